#include <mountables/CGMountablesEvent.hpp>
#include <mountables/CGUnplugMountablesJob.hpp>
#include <mountables/CSLMsgHandler.hpp>

#include <plat/fd.h>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cerrno>
#include <cstring>

namespace
{
CZyTraceScopeDef sUnplug("sys_media_mountables_CGUnplugMountablesJob", "doExecute");

std::uint32_t const kUnplugMs = 4000;

void reportUnplug(tZyUInt32 kind, tZyInt32 systemError)
{
    mountables::LauncherEventEntry entry;
    entry.kind = kind;
    entry.systemError = systemError;
    CGMountablesEvent::post(std::vector<mountables::LauncherEventEntry>(1, entry));
}
} // namespace

CGUnplugMountablesJob::CGUnplugMountablesJob(CConnectionCtrl& connections, UnplugTarget const& target)
    : CJob("UnplugMountablesJob", 10000, 6000), mConnections(connections), mTarget(target)
{
}

int CGUnplugMountablesJob::doExecute(CTimeoutHandler& timeouts)
{
    CZyTraceScope const trace(sUnplug);
    int const fd = mConnections.open(CConnectionCtrl::LAUNCHER, getName());
    if (fd == -1)
    {
        reportUnplug(mountables::LauncherEventEntry::UNPLUG_FAILED, 0);
        return 0;
    }
    // The encoding cuts the mount path to its field less one byte, so the
    // driver always gets a terminated path.
    mountables::LauncherDeviceRecord record;
    record.mountPath = mTarget.mountPath;
    record.deviceType = mTarget.deviceType;
    record.busNumber = mTarget.busNumber;
    record.deviceNumber = mTarget.deviceNumber;
    record.vendorId = mTarget.vendorId;
    record.deviceId = mTarget.deviceId;
    trace.sendFormattedMessage("unplug_device : mount path=<%s> type=%i busId=%i devno=%i vid=0x%x did=0x%x",
                               mTarget.mountPath.getBuffer(), static_cast<int>(mTarget.deviceType), mTarget.busNumber,
                               mTarget.deviceNumber, mTarget.vendorId, mTarget.deviceId);
    if (!timeouts.isAllowed(kUnplugMs))
        return 1;
    tZyUInt8 wire[mountables::LauncherDeviceRecord::kSize];
    record.encode(wire);
    int const rc = plat_devctl(fd, static_cast<int>(mountables::DEVCTL_UNPLUG), wire, sizeof wire, nullptr);
    timeouts.clearTimeout();
    if (rc == 0)
    {
        trace.sendMessage("unplug_device : sent successfully!");
        reportUnplug(mountables::LauncherEventEntry::UNPLUG_DONE, 0);
        return 0;
    }
    trace.sendFormattedWarning(
        "unplug_device : failed with <%i|%s>! (mount path=<%s> type=%i busId=%i devno=%i vid=0x%x did=0x%x)", rc,
        std::strerror(rc), mTarget.mountPath.getBuffer(), static_cast<int>(mTarget.deviceType), mTarget.busNumber,
        mTarget.deviceNumber, mTarget.vendorId, mTarget.deviceId);
    reportUnplug(mountables::LauncherEventEntry::UNPLUG_FAILED, rc);
    return 0;
}

void CGUnplugMountablesJob::onTimeBudgetExceeded()
{
    reportUnplug(mountables::LauncherEventEntry::UNPLUG_FAILED, ETIMEDOUT);
}

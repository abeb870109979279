#include <mountables/CGRemountEvent.hpp>
#include <mountables/CGRemountPathJob.hpp>

#include <plat/fsys.h>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

namespace
{
CZyTraceScopeDef sRemount("sys_media_mountables_CGRemountPathJob", "doExecute");

std::uint32_t const kMountMs = 5000;
} // namespace

CGRemountPathJob::CGRemountPathJob(CZyString const& path, bool readOnly)
    : CJob("RemountPathJob", 10000, 7500), mPath(path), mReadOnly(readOnly ? 1 : 0)
{
}

int CGRemountPathJob::doExecute(CTimeoutHandler& timeouts)
{
    CZyTraceScope const trace(sRemount);
    char const* const path = mPath.getBuffer() != nullptr ? mPath.getBuffer() : "";
    if (!timeouts.isAllowed(kMountMs))
    {
        CGRemountEvent::post(CGRemountEvent::FAILED, mPath, mReadOnly);
        trace.sendFormattedError("Invalid wdog timings : unable to mount <%s> path", path);
        return 0;
    }
    int const flags = PLAT_MOUNT_REMOUNT | (mReadOnly != 0 ? PLAT_MOUNT_READONLY : 0);
    int const rc = plat_mount(nullptr, path, flags, nullptr, nullptr, 0);
    timeouts.clearTimeout();
    if (rc != 0)
    {
        trace.sendFormattedWarning("Could not remount <%s> in '%s' mode!", path, modeName(mReadOnly != 0));
        CGRemountEvent::post(CGRemountEvent::FAILED, mPath, mReadOnly);
        return 0;
    }
    trace.sendFormattedMessage("Request to remount the path <%s> '%s' successfully!", path, modeName(mReadOnly != 0));
    CGRemountEvent::post(CGRemountEvent::REMOUNTED, mPath, mReadOnly);
    return 0;
}

void CGRemountPathJob::onTimeBudgetExceeded()
{
    CGRemountEvent::post(CGRemountEvent::FAILED, mPath, mReadOnly);
}

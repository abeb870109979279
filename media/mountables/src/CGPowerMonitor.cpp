#include <mountables/CGPowerMonitor.hpp>

#include <interfaces/DSYSMountables.hpp>

#include <plat/fd.h>

#include <corekit/ZyAssert.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cerrno>
#include <cstring>

namespace
{
CZyTraceScopeDef sWorker("sys_media_mountables_CGPowerMonitorWorker", "doExecute");
CZyTraceScopeDef sSwitch("sys_media_mountables_CGSwitchUSBPowerJob", "doExecute");
CZyTraceScopeDef sState("sys_media_mountables_CGGetPowerStateJob", "doExecute");

char const kWorkerName[] = "POWER_MONITOR";
// Left of the step budget for the rest of the step after the detection.
std::uint32_t const kStepReserveMs = 1000;

void report(mountables::PowerStatusKind kind, tZyInt32 err = 0, tZyUInt32 state = 0, tZyUInt32 mask = 0,
            tZyUInt32 changes = 0)
{
    mountables::DevicePowerStatus s;
    s.kind = kind;
    s.powerState = state;
    s.overcurrentMask = mask;
    s.overcurrentChangeMask = changes;
    s.errorNumber = err;
    CGUSBPowerEvent::post(s);
}
} // namespace

namespace mountables
{
void decodeOvercurrent(std::uint8_t const record[8], std::uint32_t& mask, std::uint32_t& changeMask,
                       std::uint32_t& ports)
{
    std::uint32_t const count = std::uint32_t(record[0]) | std::uint32_t(record[1]) << 8 |
                                std::uint32_t(record[2]) << 16 | std::uint32_t(record[3]) << 24;
    mask = 0;
    changeMask = 0;
    ports = count < 3 ? count : 3;
    for (std::uint32_t i = 0; i < ports; ++i)
    {
        std::uint8_t const bits = record[4 + i];
        unsigned const port = bits >> 4;
        if (port == 0)
        {
            continue;
        }
        if (bits & 0x1)
        {
            mask |= 1u << (port - 1);
        }
        if (bits & 0x2)
        {
            changeMask |= 1u << (port - 1);
        }
    }
}
} // namespace mountables

CGPowerMonitorWorker::CGPowerMonitorWorker(CConnectionCtrl& connections, std::uint32_t retryDelayMs)
    : CThread(kWorkerName, 4000, 4000), mConnections(connections), mFd(-1), mRetryDelayMs(retryDelayMs)
{
    ZY_ASSERT_MSG(retryDelayMs != 0, "CGPowerMonitorWorker");
}

CGPowerMonitorWorker::~CGPowerMonitorWorker()
{
    mConnections.close(CConnectionCtrl::POWER_MONITOR, kWorkerName);
}

int CGPowerMonitorWorker::doExecute(CTimeoutHandler& timeouts)
{
    CZyTraceScope const trace(sWorker);
    if (mFd == -1)
    {
        mFd = mConnections.open(CConnectionCtrl::POWER_MONITOR, kWorkerName);
        if (mFd == -1)
        {
            report(mountables::POWER_MONITOR_NOT_OPENED);
            return static_cast<int>(mRetryDelayMs);
        }
        report(mountables::POWER_MONITOR_OPENED);
    }
    std::uint32_t const remaining = timeouts.remainingMs();
    if (remaining <= kStepReserveMs)
    {
        trace.sendFormattedWarning("%s : insufficient time to block on 'DEVCTL_OVERCURRENT_DETECT'", kWorkerName);
        return 0;
    }
    std::uint8_t record[8];
    std::memset(record, 0, sizeof record);
    timeouts.armTimeout(remaining - kStepReserveMs);
    int const rc =
        plat_devctl(mFd, static_cast<int>(mountables::DEVCTL_OVERCURRENT_DETECT), record, sizeof record, nullptr);
    timeouts.clearTimeout();
    if (rc == 0)
    {
        std::uint32_t mask = 0, changes = 0, ports = 0;
        mountables::decodeOvercurrent(record, mask, changes, ports);
        trace.sendFormattedWarning(
            "%s : OC conditions change: portsCnt=%u, oc_mask=0x%08x, oc_status_change_mask=0x%08x", kWorkerName, ports,
            mask, changes);
        report(mountables::OVERCURRENT_CHANGED, 0, 0, mask, changes);
        return 0;
    }
    if (rc == ETIMEDOUT || rc == EINTR)
    {
        return 0;
    }
    trace.sendFormattedWarning("%s : 'DEVCTL_OVERCURRENT_DETECT' devctl failed with <%s>", kWorkerName,
                               std::strerror(rc));
    report(mountables::OVERCURRENT_DETECT_FAILED, rc);
    mConnections.close(CConnectionCtrl::POWER_MONITOR, kWorkerName);
    mFd = -1;
    return static_cast<int>(mRetryDelayMs);
}

CGSwitchUSBPowerJob::CGSwitchUSBPowerJob(CConnectionCtrl& connections, bool on)
    : CJob("SwitchUSBPowerJob", 30000, 6000), mConnections(connections), mOn(on)
{
}

int CGSwitchUSBPowerJob::doExecute(CTimeoutHandler& timeouts)
{
    CZyTraceScope const trace(sSwitch);
    int const fd = mConnections.open(CConnectionCtrl::POWER_MONITOR, getName());
    if (fd == -1)
    {
        report(mountables::POWER_SWITCH_FAILED);
        return 0;
    }
    if (!timeouts.isAllowed(4000))
    {
        return 1;
    }
    int const rc =
        plat_devctl(fd, static_cast<int>(mOn ? mountables::DEVCTL_USB_POWER_ON : mountables::DEVCTL_USB_POWER_OFF),
                    nullptr, 0, nullptr);
    timeouts.clearTimeout();
    if (rc != 0)
    {
        trace.sendFormattedWarning("USBPowerMonitor-SwitchPower-devctrl failed: <%d> (%s)", rc, std::strerror(rc));
        report(mountables::POWER_SWITCH_FAILED, rc);
        return 0;
    }
    trace.sendFormattedMessage("Request switch USB power <%s> successfully!", mOn ? "ON" : "OFF");
    report(mountables::POWER_SWITCHED);
    return 0;
}

void CGSwitchUSBPowerJob::onTimeBudgetExceeded()
{
    report(mountables::POWER_SWITCH_FAILED, ETIMEDOUT);
}

CGGetPowerStateJob::CGGetPowerStateJob(CConnectionCtrl& connections)
    : CJob("GetPowerStateJob", 30000, 4500), mConnections(connections)
{
}

int CGGetPowerStateJob::doExecute(CTimeoutHandler& timeouts)
{
    CZyTraceScope const trace(sState);
    int const fd = mConnections.open(CConnectionCtrl::POWER_MONITOR, getName());
    if (fd == -1)
    {
        report(mountables::POWER_STATE_NOT_READ);
        return 0;
    }
    if (!timeouts.isAllowed(3000))
    {
        return 1;
    }
    tZyUInt32 value = 0;
    int const rc = plat_devctl(fd, static_cast<int>(mountables::DEVCTL_USB_POWER_STATE), &value, sizeof value, nullptr);
    timeouts.clearTimeout();
    if (rc != 0)
    {
        trace.sendFormattedWarning("USBPowerMonitor-GetUSBPowerState-devctrl failed: <%d> (%s)", rc, std::strerror(rc));
        report(mountables::POWER_STATE_NOT_READ, rc);
        return 0;
    }
    trace.sendFormattedMessage("Request to get the USB power state successfully!");
    report(mountables::POWER_STATE_READ, 0, value == 1 ? DSYSMountables::PowerOn : DSYSMountables::PowerOff);
    return 0;
}

void CGGetPowerStateJob::onTimeBudgetExceeded()
{
    report(mountables::POWER_STATE_NOT_READ, ETIMEDOUT);
}

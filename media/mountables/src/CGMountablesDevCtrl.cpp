#include <mountables/CGMountablesDevCtrl.hpp>
#include <mountables/CGMountablesWorker.hpp>
#include <mountables/CGPowerMonitor.hpp>
#include <mountables/CGRemountPathJob.hpp>
#include <mountables/CGUnplugMountablesJob.hpp>
#include <mountables/KnownDevices.hpp>
#include <mountables/MountablesNames.hpp>
#include <mountables/getFSLabel.hpp>

#include <runtime/ZyThread.hpp>

#include <plat/dcmd_fsys.h>
#include <plat/fd.h>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <thread>

namespace
{
char const kScope[] = "sys_media_mountables_CGMountablesDevCtrl";
CZyTraceScopeDef sConstruct(kScope, "CGMountablesDevCtrl");
CZyTraceScopeDef sEject(kScope, "ejectDevice");
CZyTraceScopeDef sSwitch(kScope, "switchUSBPower");
CZyTraceScopeDef sGetState(kScope, "getUSBPowerState");
CZyTraceScopeDef sFollowBack(kScope, "followBackPath");
CZyTraceScopeDef sLabel(kScope, "getVolumeLabel");
CZyTraceScopeDef sRemount(kScope, "remountPath");
CZyTraceScopeDef sRemountEvent(kScope, "processRemountEvent");
CZyTraceScopeDef sPowerEvent(kScope, "processPowerEvent");

char const kLauncherPath[] = "/dev/mediaslotter";
char const kPowerMonitorPath[] = "/dev/usbPowerMonitor";
// Each file-system devctl of the two path queries, which run in "Main".
unsigned const kPathQueryMs = 500;
std::size_t const kTextBuffer = 1024;

// A file-system devctl's text into out: 0 or the errno.
int queryText(int fd, int code, CZyString& out)
{
    char buffer[kTextBuffer];
    int const rc = mountables::fsysDevctl(fd, code, buffer, sizeof buffer, kPathQueryMs);
    if (rc == 0)
    {
        buffer[sizeof buffer - 1] = '\0';
        out = buffer;
    }
    return rc;
}

// The path opened read-only, or -1 after the message.
int openPath(CZyTraceScope const& trace, char const* path)
{
    int const fd = mountables::openUnitPath(path);
    if (fd == -1)
    {
        int const err = errno;
        trace.sendFormattedMessage("Could NOT open the path <%s>, errno: <%d> (%s)", path, err, std::strerror(err));
    }
    return fd;
}

char const* onOff(bool on)
{
    return on ? "ON" : "OFF";
}
char const* text(CZyString const& s)
{
    return s.getBuffer() != nullptr ? s.getBuffer() : "";
}
} // namespace

CGMountablesDevCtrl::CGMountablesDevCtrl()
    : CZyComponent(), CDSYSMountablesStub(), mExecutor("UnplugMountablesJob"),
      mConnections(kLauncherPath, kPowerMonitorPath), mLastSwitchValue(0), mReadyFlag(0), mLauncherConnected(0),
      mPowerMonitorConnected(0), mRetryDelayMs(kRetryDelayMs), mWorkerThread(kNoThread), mPowerThread(kNoThread),
      mMTEventHandler(*this), mLauncherConsumer(mMTEventHandler), mPowerConsumer(*this), mRemountConsumer(*this)
{
    CZyTraceScope const trace(sConstruct);
    // Clients see a valid empty list at once; the rest is unknown yet.
    mDeviceList.clear();
    notifyAttribute(DSYSMountables::UPD_ID_DeviceList);
    sendError(DSYSMountables::UPD_ID_DetectionCounters);
    sendError(DSYSMountables::UPD_ID_Ready);
    sendError(DSYSMountables::UPD_ID_OvercurrentMask);
    CGMountablesEvent::addListener(mLauncherConsumer);
    CGUSBPowerEvent::addListener(mPowerConsumer);
    CGRemountEvent::addListener(mRemountConsumer);
    mWorkerThread = TZyThread<CGMountablesWorker>::start("MountablesWorker", mConnections, mRetryDelayMs);
    mPowerThread = TZyThread<CGPowerMonitorWorker>::start("USBPowerMonitorWorker", mConnections, mRetryDelayMs);
    if (mWorkerThread == 0 || mPowerThread == 0)
    {
        trace.sendFormattedError("Worker threads could not be started (%i, %i)", static_cast<int>(mWorkerThread),
                                 static_cast<int>(mPowerThread));
    }
}

CGMountablesDevCtrl::~CGMountablesDevCtrl()
{
    CGMountablesEvent::removeListener(mLauncherConsumer);
    CGUSBPowerEvent::removeListener(mPowerConsumer);
    CGRemountEvent::removeListener(mRemountConsumer);
    endWorker(mWorkerThread);
    endWorker(mPowerThread);
    // Queued jobs use the connections: they run to their end first.
    mExecutor.stop();
}

void CGMountablesDevCtrl::endWorker(unsigned short& thread)
{
    if (thread == kNoThread || thread == 0)
    {
        return;
    }
    // A stop that comes just before the worker blocks is missed by that
    // call: it is repeated until the thread has ended.
    while (CZyThread::stop(thread) && !CZyThread::hasTerminated(thread))
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    CZyThread::join(thread);
    thread = kNoThread;
}

bool CGMountablesDevCtrl::isValid(DSYSMountables::UpdateIdEnum id) const
{
    return mStates[static_cast<tZyUInt32>(id) - ZyServices::ATTRIBUTE_ID_FIRST] == ZyServices::DATA_STATE_VALID;
}

void CGMountablesDevCtrl::queue(CJob* job)
{
    mExecutor.execute(job, kJobPriority);
}

void CGMountablesDevCtrl::ejectDevice(CZyString const& deviceIdentifier)
{
    CZyTraceScope const trace(sEject);
    if (mReadyFlag == 0)
    {
        trace.sendMessage("Not ready for operation 'EjectDevice' yet!");
        responseEjectDevice(false);
        return;
    }
    int const index = mountables::findMountDevice(mDeviceList, text(deviceIdentifier));
    if (index >= 0)
    {
        DSYSMountables::RemovableDeviceInfo const& d = mDeviceList[static_cast<std::size_t>(index)];
        if (mountables::isEjectableType(static_cast<tZyUInt32>(d.deviceType)))
        {
            trace.sendFormattedMessage("Unplug removable media (path <%s>)!", text(deviceIdentifier));
            UnplugTarget target;
            target.deviceType = static_cast<tZyUInt32>(d.deviceType);
            target.busNumber = d.busNumber;
            target.deviceNumber = d.deviceNumber;
            target.vendorId = d.vendorId;
            target.deviceId = d.deviceId;
            target.mountPath = d.mountPath;
            queue(new CGUnplugMountablesJob(mConnections, target));
            return;
        }
        trace.sendFormattedWarning("Unable to fill device info : unexpected device type <%i|%s>",
                                   static_cast<int>(d.deviceType), mountables::deviceTypeName(d.deviceType));
    }
    trace.sendFormattedWarning("Failed to unplug removable media : <%s> path is unknown!", text(deviceIdentifier));
    responseEjectDevice(false);
}

void CGMountablesDevCtrl::switchUSBPower(bool switchValue)
{
    CZyTraceScope const trace(sSwitch);
    if (mReadyFlag == 0)
    {
        trace.sendMessage("Not ready for operation 'SwitchUSBPower' yet!");
        responseSwitchUSBPower(false);
        return;
    }
    mLastSwitchValue = switchValue ? 1 : 0;
    trace.sendFormattedMessage("Switch USB power <%s>!", onOff(switchValue));
    queue(new CGSwitchUSBPowerJob(mConnections, switchValue));
}

void CGMountablesDevCtrl::getUSBPowerState()
{
    CZyTraceScope const trace(sGetState);
    if (mReadyFlag == 0)
    {
        trace.sendMessage("Not ready for operation 'GetUSBPowerState' yet!");
        sendError(DSYSMountables::UPD_ID_responseGetUSBPowerState);
        return;
    }
    trace.sendMessage("Get USB power state!");
    queue(new CGGetPowerStateJob(mConnections));
}

void CGMountablesDevCtrl::followBackPath(DSYSMountables::PathList const& paths)
{
    CZyTraceScope const trace(sFollowBack);
    DSYSMountables::PathList at;
    DSYSMountables::PathList on;
    int const n = static_cast<int>(paths.size());
    for (int i = 0; i < n; ++i)
    {
        char const* const path = text(paths[static_cast<std::size_t>(i)]);
        trace.sendFormattedMessage("Request to follow-back the path (%d/%d) <%s>", i + 1, n, path);
        CZyString atText;
        CZyString onText;
        int const fd = openPath(trace, path);
        if (fd != -1)
        {
            int rc = queryText(fd, PLAT_DCMD_FSYS_MOUNTED_AT, atText);
            if (rc != 0)
            {
                trace.sendFormattedMessage("PathAT <%s> (%d/%d) could NOT be followed-back! (errno: <%d> (%s))", path,
                                           i + 1, n, rc, std::strerror(rc));
            }
            rc = queryText(fd, PLAT_DCMD_FSYS_MOUNTED_ON, onText);
            if (rc != 0)
            {
                trace.sendFormattedMessage("PathON <%s> (%d/%d) could NOT be followed-back! (errno: <%d> (%s))", path,
                                           i + 1, n, rc, std::strerror(rc));
            }
            plat_close(fd);
        }
        at.push_back(atText);
        on.push_back(onText);
        trace.sendFormattedMessage("Followed-back path (%d/%d) is AT: <%s>, ON: <%s>", i + 1, n, text(atText),
                                   text(onText));
    }
    responseFollowBackPath(at, on);
}

void CGMountablesDevCtrl::getVolumeLabel(DSYSMountables::PathList const& paths)
{
    CZyTraceScope const trace(sLabel);
    DSYSMountables::PathList labels;
    int const n = static_cast<int>(paths.size());
    for (int i = 0; i < n; ++i)
    {
        char const* const path = text(paths[static_cast<std::size_t>(i)]);
        trace.sendFormattedMessage("Request to get volume label (%d/%d) for <%s>", i + 1, n, path);
        CZyString label;
        int const fd = openPath(trace, path);
        if (fd != -1)
        {
            int const rc = queryText(fd, PLAT_DCMD_FSYS_LABEL, label);
            if (rc != 0)
            {
                trace.sendFormattedMessage("Volume label (%d/%d) for <%s> could NOT be determined! (errno: <%d>(%s))",
                                           i + 1, n, path, rc, std::strerror(rc));
            }
            plat_close(fd);
        }
        labels.push_back(label);
        trace.sendFormattedMessage("Volume label (%d/%d) is <%s>", i + 1, n, text(label));
    }
    responseGetVolumeLabel(labels);
}

void CGMountablesDevCtrl::remountPath(CZyString const& path, bool readOnly)
{
    CZyTraceScope const trace(sRemount);
    if (mReadyFlag == 0)
    {
        trace.sendMessage("Not ready for operation 'RemountPath' yet!");
        sendError(DSYSMountables::UPD_ID_responseRemountPath);
        return;
    }
    trace.sendFormattedMessage("Remount path <%s> '%s'!", text(path), CGRemountPathJob::modeName(readOnly));
    queue(new CGRemountPathJob(path, readOnly));
}

void CGMountablesDevCtrl::processRemountEvent(CGRemountEvent const& event)
{
    CZyTraceScope const trace(sRemountEvent);
    char const* const mode = CGRemountPathJob::modeName(event.mReadOnly != 0);
    if (event.mStatus == CGRemountEvent::REMOUNTED)
    {
        trace.sendFormattedMessage("Remounting <%s> '%s' succeeded!", text(event.mPath), mode);
        responseRemountPath(event.mPath);
    }
    else if (event.mStatus == CGRemountEvent::FAILED)
    {
        trace.sendFormattedMessage("Remounting <%s> '%s' failed!", text(event.mPath), mode);
        sendError(DSYSMountables::UPD_ID_responseRemountPath);
    }
}

void CGMountablesDevCtrl::processPowerEvent(CGUSBPowerEvent const& event)
{
    CZyTraceScope const trace(sPowerEvent);
    mountables::DevicePowerStatus const& s = event.mStatus;
    switch (s.kind)
    {
    case mountables::POWER_MONITOR_NOT_OPENED:
        trace.sendMessage("Connection to USB power monitor could not be established yet!");
        mPowerMonitorConnected = 0;
        mReadyFlag = 0;
        setReady(false);
        if (isValid(DSYSMountables::UPD_ID_OvercurrentMask))
        {
            sendError(DSYSMountables::UPD_ID_OvercurrentMask);
        }
        break;
    case mountables::POWER_MONITOR_OPENED:
        trace.sendMessage("We are connected to the USB power monitor!");
        mPowerMonitorConnected = 1;
        mReadyFlag = mLauncherConnected;
        setReady(mReadyFlag != 0);
        break;
    case mountables::POWER_STATE_READ:
        trace.sendFormattedMessage("Updated USB power state: <%s>",
                                   mountables::powerStateName(static_cast<DSYSMountables::PowerState>(s.powerState)));
        responseGetUSBPowerState(static_cast<DSYSMountables::PowerState>(s.powerState));
        break;
    case mountables::POWER_STATE_NOT_READ:
        trace.sendFormattedMessage("Retrieval of USB power state failed: <%d> (%s)!", s.errorNumber,
                                   std::strerror(s.errorNumber));
        sendError(DSYSMountables::UPD_ID_responseGetUSBPowerState);
        break;
    case mountables::POWER_SWITCHED:
        trace.sendFormattedMessage("The USB power could be switched <%s> successfully!", onOff(mLastSwitchValue != 0));
        responseSwitchUSBPower(true);
        mLastSwitchValue = 0;
        break;
    case mountables::POWER_SWITCH_FAILED:
        trace.sendFormattedMessage("The USB power could NOT be switched <%s> : <%d> (%s)!",
                                   onOff(mLastSwitchValue != 0), s.errorNumber, std::strerror(s.errorNumber));
        responseSwitchUSBPower(false);
        mLastSwitchValue = 0;
        break;
    case mountables::OVERCURRENT_CHANGED:
        trace.sendFormattedMessage("OC status update : oc_mask=0x%08x, oc_change_mask=0x%08x", s.overcurrentMask,
                                   s.overcurrentChangeMask);
        setOvercurrentMask(s.overcurrentMask);
        break;
    case mountables::OVERCURRENT_DETECT_FAILED:
        trace.sendFormattedMessage("Failure while getting overcurrent status: <%d> (%s)! Retry automatically!",
                                   s.errorNumber, std::strerror(s.errorNumber));
        sendError(DSYSMountables::UPD_ID_OvercurrentMask);
        mPowerMonitorConnected = 0;
        mReadyFlag = 0;
        setReady(false);
        break;
    default:
        break;
    }
}

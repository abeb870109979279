#include <loadercontrol/CPDiscmechWrapper.hpp>
#include <loadercontrol/CPollingThread.hpp>
#include <loadercontrol/CSPLoaderControlImpl.hpp>
#include <loadercontrol/LoaderConversion.hpp>

#include <runtime/ZyThread.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

using namespace loadercontrol;

namespace
{
const char* const kScope = "application_loadercontrolservice_CSPLoaderControlImpl";
CZyTraceScopeDef sTraceLifecycle(kScope, "lifecycle");
CZyTraceScopeDef sTraceRequest(kScope, "request");
CZyTraceScopeDef sTraceLaser(kScope, "requestGetLaserOnTime");
CZyTraceScopeDef sTraceEvent(kScope, "processEvent");

void traceLaserOnTime(const CZyTraceScope& trace, const char* prefix, const ZyDrvLaserOnTime& t)
{
    trace.sendFormattedMessage("%s.isLaserOnTimeSupported         : %x", prefix, t.isLaserOnTimeSupported);
    trace.sendFormattedMessage("%s.DVD_laser_on_time_in_min       : %x", prefix, t.DVD_laser_on_time_in_min);
    trace.sendFormattedMessage("%s.CD_laser_on_time_in_min        : %x", prefix, t.CD_laser_on_time_in_min);
    trace.sendFormattedMessage("%s.BD_HP_laser_on_time_in_min     : %x", prefix, t.BD_HP_laser_on_time_in_min);
    trace.sendFormattedMessage("%s.BD_LP_laser_on_time_in_min     : %x", prefix, t.BD_LP_laser_on_time_in_min);
    trace.sendFormattedMessage("%s.cumulated_laser_on_time_in_min : %x", prefix, t.cumulated_laser_on_time_in_min);
}

void traceHeading(const CZyTraceScope& trace, const char* heading)
{
    trace.sendMessage("<--Event from polling thread-->");
    trace.sendMessage(heading);
}
} // namespace

CSPLoaderControlImpl::CSPLoaderControlImpl() : mWrapper(CPDiscmechWrapper::getInstance())
{
    // Stored, not yet valid: a listener hears nothing before the first event.
    mConnectionStatus = CONNECTION_PROBLEM;
}

CSPLoaderControlImpl::~CSPLoaderControlImpl()
{
    CZyTraceScope const trace(sTraceLifecycle);
    trace.sendMessage("Destructor of CSPLoaderControlImpl called");
    if (mPollingThreadID != NO_THREAD && !CZyThread::join(mPollingThreadID))
        trace.sendWarning("Error joining mPollingThreadID!");
    mPollingThreadID = NO_THREAD;
    removeListeners();
}

CZyComponent* CSPLoaderControlImpl::create()
{
    return static_cast<CZyComponent*>(new CSPLoaderControlImpl());
}

CZyVersion CSPLoaderControlImpl::getImplVersion()
{
    return CZyVersion(0, 1, 0);
}

void CSPLoaderControlImpl::addListeners()
{
    if (mListening)
        return;
    mListening = true;
    CDoorStatusInfoEvent::addListener(*this);
    CDiscStatusInfoEvent::addListener(*this);
    CMechanicalStatusInfoEvent::addListener(*this);
    CSlotInfoEvent::addListener(*this);
    CDriveInfoEvent::addListener(*this);
    CDiscInfoEvent::addListener(*this);
    CErrorCodeInfoEvent::addListener(*this);
    CTemperatureInfoEvent::addListener(*this);
    CConnectionStatusInfoEvent::addListener(*this);
}

void CSPLoaderControlImpl::removeListeners()
{
    if (!mListening)
        return;
    mListening = false;
    CDoorStatusInfoEvent::removeListener(*this);
    CDiscStatusInfoEvent::removeListener(*this);
    CMechanicalStatusInfoEvent::removeListener(*this);
    CSlotInfoEvent::removeListener(*this);
    CDriveInfoEvent::removeListener(*this);
    CDiscInfoEvent::removeListener(*this);
    CErrorCodeInfoEvent::removeListener(*this);
    CTemperatureInfoEvent::removeListener(*this);
    CConnectionStatusInfoEvent::removeListener(*this);
}

void CSPLoaderControlImpl::requestStart(SPLoaderControl::LoaderControlStartParams const& params)
{
    CZyTraceScope const trace(sTraceRequest);
    trace.sendMessage("-->Start polling");
    if (mPollingThreadID != NO_THREAD)
    {
        // One polling thread per wrapper: a second would reconfigure it under the first.
        trace.sendWarning("The polling thread is running already!");
        return;
    }
    addListeners();
    SPollingOptions options;
    options.libraryPath = params.libraryPath.getBuffer();
    options.camDevice = params.camDevice;
    options.pollPeriodMs = params.pollingPeriod;
    options.verbose = params.verbose;
    options.retryCount = params.retryCount;
    mPollingThreadID = TZyThread<CPollingThread>::start("PollingThread", options);
    if (mPollingThreadID == NO_THREAD)
        trace.sendError("Error starting the polling thread!");
}

void CSPLoaderControlImpl::requestStop()
{
    CZyTraceScope const trace(sTraceRequest);
    trace.sendMessage("-->Stop");
    removeListeners();
    if (mPollingThreadID != NO_THREAD && !CZyThread::join(mPollingThreadID))
        trace.sendError("CZyThread::join  returned with error");
    mPollingThreadID = NO_THREAD;
}

template <class F> void CSPLoaderControlImpl::whenOpen(F&& call)
{
    // The wrapper's own lock orders a command against a reopen; a command
    // that meets a closed library is dropped.
    if (mWrapper.isOpen())
        (void)call(mWrapper);
}

void CSPLoaderControlImpl::requestRetract()
{
    CZyTraceScope(sTraceRequest).sendMessage("-->Retract");
    whenOpen([](CPDiscmechWrapper& w) { return w.retract(); });
}

void CSPLoaderControlImpl::requestEject()
{
    CZyTraceScope(sTraceRequest).sendMessage("-->Eject");
    whenOpen([](CPDiscmechWrapper& w) { return w.eject(); });
}

void CSPLoaderControlImpl::requestLoad()
{
    CZyTraceScope(sTraceRequest).sendMessage("-->Load");
    whenOpen([](CPDiscmechWrapper& w) { return w.load(); });
}

void CSPLoaderControlImpl::requestSelectSlot(tZyUInt8 slot)
{
    CZyTraceScope(sTraceRequest).sendFormattedMessage("-->SelectSlot(%d)", int(slot));
    whenOpen([slot](CPDiscmechWrapper& w) { return w.selectSlot(slot); });
}

void CSPLoaderControlImpl::requestEjectSlot(tZyUInt8 slot)
{
    CZyTraceScope(sTraceRequest).sendFormattedMessage("-->EjectSlot(%d)", int(slot));
    whenOpen([slot](CPDiscmechWrapper& w) { return w.ejectSlot(slot); });
}

void CSPLoaderControlImpl::requestCloseDoor()
{
    CZyTraceScope(sTraceRequest).sendMessage("-->CloseDoor");
    whenOpen([](CPDiscmechWrapper& w) { return w.closeDoor(); });
}

void CSPLoaderControlImpl::requestSetDriveAccess(bool access)
{
    CZyTraceScope(sTraceRequest).sendMessage("-->SetDriveAccess");
    uint8_t const value = access ? DISCMECH_ACCESS_ENABLE : DISCMECH_ACCESS_DISABLE;
    whenOpen([value](CPDiscmechWrapper& w) { return w.setDriveAccess(value); });
}

void CSPLoaderControlImpl::requestSetDriveSpeed(ZyDrvDriveSpeed const& speed)
{
    CZyTraceScope(sTraceRequest).sendMessage("-->SetDriveSpeed");
    whenOpen([&speed](CPDiscmechWrapper& w) { return w.setDriveSpeed(speed); });
}

void CSPLoaderControlImpl::requestDriveStop()
{
    CZyTraceScope(sTraceRequest).sendMessage("-->Stop");
    whenOpen([](CPDiscmechWrapper& w) { return w.stop(); });
}

void CSPLoaderControlImpl::requestDriveStart()
{
    CZyTraceScope(sTraceRequest).sendMessage("-->Start");
    whenOpen([](CPDiscmechWrapper& w) { return w.start(); });
}

void CSPLoaderControlImpl::requestGetLaserOnTime()
{
    CZyTraceScope const trace(sTraceLaser);
    trace.sendMessage("-->GetLaserOnTimeInfo");
    ZyDrvLaserOnTime record;
    bool valid = false;
    if (mWrapper.isOpen())
    {
        valid = mWrapper.getLaserOnTimeInfo(record);
        trace.sendMessage(" in CSPLoaderControlImpl::requestGetLaserOnTime()");
        traceLaserOnTime(trace, "laserOnTimeInfo", record);
    }
    // The attribute follows every answer, a closed library's zeros too.
    mLaserOnTime = record;
    mLaserOnTimeInfo = record;
    trace.sendMessage("Check if getAttrLaserOnTime() has the values from laserOnTimeInfo");
    traceLaserOnTime(trace, "getAttrLaserOnTime()", mLaserOnTimeInfo);
    sendNotification(SPLoaderControl::UPD_ID_LaserOnTimeInfo);
    responseGetLaserOnTime(valid, record);
}

void CSPLoaderControlImpl::notifyLoaderInfo(uint32_t changeMask)
{
    mLoaderInfo.changeMask = changeMask;
    mLoaderInfo.flag = ZYDRV_FLAG_NONE;
    sendNotification(SPLoaderControl::UPD_ID_LoaderInfo);
}

void CSPLoaderControlImpl::processEvent(CDoorStatusInfoEvent const& event)
{
    CZyTraceScope const trace(sTraceEvent);
    traceHeading(trace, "Door status changed");
    trace.sendFormattedMessage("-  Door status: %d", int(event.getPayload()));
    mLoaderInfo.doorStatus = convertDoorStatus(event.getPayload());
    notifyLoaderInfo(ZYDRV_CHANGED_DOOR_STATUS);
}

void CSPLoaderControlImpl::processEvent(CDiscStatusInfoEvent const& event)
{
    CZyTraceScope const trace(sTraceEvent);
    traceHeading(trace, "Disc status changed");
    trace.sendFormattedMessage("-  Disc status: %d", int(event.getPayload()));
    mLoaderInfo.discStatus = convertDiscStatus(event.getPayload());
    notifyLoaderInfo(ZYDRV_CHANGED_DISC_STATUS);
}

void CSPLoaderControlImpl::processEvent(CMechanicalStatusInfoEvent const& event)
{
    CZyTraceScope const trace(sTraceEvent);
    traceHeading(trace, "Mechanical status changed");
    trace.sendFormattedMessage("-  Mechanical status: %d", int(event.getPayload()));
    mLoaderInfo.mechanicalStatus = convertMechanicalStatus(event.getPayload());
    notifyLoaderInfo(ZYDRV_CHANGED_MECHANICAL);
}

void CSPLoaderControlImpl::processEvent(CSlotInfoEvent const& event)
{
    CZyTraceScope const trace(sTraceEvent);
    traceHeading(trace, "Slot info changed");
    const discmech_slot_info_t& s = event.getPayload();
    trace.sendFormattedMessage("-  Number of slots: %d, current slot: %d", int(s.num_slots), int(s.current_slot));
    applySlotInfo(mLoaderInfo, s);
    notifyLoaderInfo(ZYDRV_CHANGED_SLOT_INFO);
}

void CSPLoaderControlImpl::processEvent(CDiscInfoEvent const& event)
{
    CZyTraceScope const trace(sTraceEvent);
    traceHeading(trace, "Disc info changed");
    trace.sendFormattedMessage("-  Medium: %d", int(event.getPayload().medium));
    applyDiscInfo(mLoaderInfo, event.getPayload());
    notifyLoaderInfo(ZYDRV_CHANGED_DISC_INFO);
}

void CSPLoaderControlImpl::processEvent(CTemperatureInfoEvent const& event)
{
    CZyTraceScope const trace(sTraceEvent);
    traceHeading(trace, "Temperature info changed");
    const discmech_temperature_info_t& t = event.getPayload();
    trace.sendFormattedMessage("-  Status: %d, current: %d, highest: %d, lowest: %d", int(t.status), int(t.current),
                               int(t.highest), int(t.lowest));
    applyTemperatureInfo(mLoaderInfo, t);
    notifyLoaderInfo(ZYDRV_CHANGED_TEMPERATURE_INFO);
}

void CSPLoaderControlImpl::processEvent(CErrorCodeInfoEvent const& event)
{
    CZyTraceScope const trace(sTraceEvent);
    traceHeading(trace, "Error code changed");
    trace.sendFormattedMessage("-  Error code: %d", int(event.getPayload()));
    mLoaderInfo.errorCode = convertErrorCode(event.getPayload());
    notifyLoaderInfo(ZYDRV_CHANGED_ERROR_CODE);
}

void CSPLoaderControlImpl::processEvent(CDriveInfoEvent const& event)
{
    CZyTraceScope const trace(sTraceEvent);
    traceHeading(trace, "Drive info changed");
    const discmech_drive_info_t& d = event.getPayload();
    trace.sendFormattedMessage("-  Drive type: %d, class: %d, slots: %d", int(d.drive_type), int(d.drive_class),
                               int(d.num_slots));
    mDriveInfo = driveInfoFrom(d);
    sendNotification(SPLoaderControl::UPD_ID_DriveInfo);
}

void CSPLoaderControlImpl::processEvent(CConnectionStatusInfoEvent const& event)
{
    CZyTraceScope const trace(sTraceEvent);
    traceHeading(trace, "Connection status changed");
    trace.sendFormattedMessage("-  Connection status: %d", int(event.getPayload()));
    mConnectionStatus = event.getPayload();
    sendNotification(SPLoaderControl::UPD_ID_ConnectionStatus);
}

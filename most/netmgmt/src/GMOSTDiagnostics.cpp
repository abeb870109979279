#include <most_netmgmt/GMOSTDiagnostics.hpp>

#include <most_netmgmt/GNetworkManagementAttributes.hpp>

#include <most_config/GMostSubsystemConfig.hpp>

#include <corekit/ZyAssert.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

namespace
{
CZyTraceScopeDef sTrace("sys_most_mss_CGMOSTDiagnostics", "CGMOSTDiagnostics",
                        ZyTraceLevel::ERROR | ZyTraceLevel::WARNING, ZyTraceMedia::TRACE_CLIENT | ZyTraceMedia::SYSLOG);

typedef CGNetworkManagementAttributes A;

tZyUInt32 const kNetOnSettleMs = 10000;
tZyUInt32 const kConfigStatusMs = 15000;
tZyUInt32 const kMprMs = 100;
tZyUInt32 const kLightNotOffMs = 2000;
tZyUInt32 const kMaxCount = 0xFFFFFFFFu;

tZyUInt8 byteAt(CZyByteStream const& data, unsigned int index)
{
    return index < data.getLength() ? data.getData()[index] : 0;
}
} // namespace

CGMOSTDiagnostics::CGMOSTDiagnostics(CGMostSubsystemConfig const& config, IGNetServicesDiagnosis& netServices,
                                     CDSYSNetworkManagementStub& networkManagement)
    : mConfig(config),
      mShortUnlockState(0), mTimers{{*this, ""}, {*this, ""}, {*this, ""}, {*this, ""}, {*this, ""}, {*this, ""}},
      mCodingErrorHysteresis(0), mCodingErrorCounting(false), mCodingErrorTotal(0), mNormalShutdown(false),
      mCriticalUnlock(false), mNetServices(netServices), mNetworkManagement(networkManagement), mDefaultRegistry(),
      mConfigurationStatus(0), mNetOff(true)
{
    mNetworkManagement.setBandwidth(DSYSNetworkManagement::SBandwidth());
    mNetworkManagement.setReserved15(0);
    mNetworkManagement.setConfigPosition64(static_cast<tZyUInt16>(mConfig.getDiagnosisInitial64()));
    mNetworkManagement.setConfigPosition63(static_cast<tZyUInt16>(mConfig.getDiagnosisInitial63()));
}

CGMOSTDiagnostics::~CGMOSTDiagnostics() = default;

void CGMOSTDiagnostics::processNalEvent(CGNalEventData const& event)
{
    CZyByteStream const& data = event.getData();
    switch (event.getType())
    {
    case GNalTypes::EVENT_NetOn:
        onNetOnEvent();
        break;
    case GNalTypes::EVENT_NetOff:
        onNetOffEvent();
        break;
    case GNalTypes::EVENT_Unlock:
        onShortUnlockEvent();
        break;
    case GNalTypes::EVENT_LockStable:
        onLockStableEvent();
        break;
    case GNalTypes::EVENT_Mpr:
        onMPRChangedEvent();
        break;
    case GNalTypes::EVENT_MprChanged:
        onMPRChangedDelayedEvent(byteAt(data, 0), byteAt(data, 1));
        break;
    case GNalTypes::EVENT_RingBreakDiagInfo:
        onRingBreakDiagInfo(byteAt(data, 0));
        break;
    case GNalTypes::EVENT_Bandwidth:
    {
        DSYSNetworkManagement::SBandwidth b;
        b.value0 = byteAt(data, 0);
        b.value1 = byteAt(data, 1);
        b.value2 = byteAt(data, 2);
        b.value34 = static_cast<tZyUInt16>(byteAt(data, 3) << 8 | byteAt(data, 4));
        b.value5 = byteAt(data, 5);
        b.value6 = byteAt(data, 6);
        mNetworkManagement.setBandwidth(b);
        break;
    }
    case GNalTypes::EVENT_MostMsgNotACK:
        onMOSTMsgNotACK(data);
        break;
    case GNalTypes::EVENT_NetOnTime:
        onNetOnTimeStatus(tZyUInt32(byteAt(data, 0)) | tZyUInt32(byteAt(data, 1)) << 8 |
                          tZyUInt32(byteAt(data, 2)) << 16 | tZyUInt32(byteAt(data, 3)) << 24);
        break;
    case GNalTypes::EVENT_ShutdownRequest:
        if (byteAt(data, 0) == 2)
        {
            onNormalShutdown();
        }
        break;
    case GNalTypes::EVENT_ShutdownResult:
        if (byteAt(data, 0) == 3)
        {
            onNormalShutdown();
        }
        break;
    case GNalTypes::EVENT_AbilityToWakeChanged:
        onAbilityToWakeChanged(byteAt(data, 0));
        break;
    case GNalTypes::EVENT_Error:
        if (event.getStatus() == 77)
        {
            onCriticalUnlockEvent();
        }
        break;
    case GNalTypes::EVENT_NsError:
        onNsError(byteAt(data, 0));
        break;
    case GNalTypes::EVENT_MostChipReset:
        onMostChipReset();
        break;
    case GNalTypes::EVENT_MostCodingErrors:
        onCodingErrors(data);
        break;
    case GNalTypes::EVENT_StoreSSOResult:
        saveSSOResult(byteAt(data, 0));
        break;
    default:
        break;
    }
}

void CGMOSTDiagnostics::processEvent(CZyTimerEvent const& event)
{
    CZyTraceScope const trace(sTrace);
    trace.sendMessage("CGMOSTDiagnostics::processEvent(CZyTimerEvent&): ");
    CZyTimer const* const timer = event.getTimer();
    if (timer == &mTimers[TIMER_NET_ON])
    {
        if (mShortUnlockState == 1 || mShortUnlockState == 3)
        {
            trace.sendMessage("CGMOSTDiagnostics::processEvent(CZyTimerEvent&): Received ShortUnlock timer.");
            ++mShortUnlockState;
        }
    }
    else if (timer == &mTimers[TIMER_MPR])
    {
        if (mShortUnlockState == 5)
        {
            if (!mNormalShutdown)
            {
                increment(A::ShortUnlockCount, &CDSYSNetworkManagementStub::setShortUnlockCount);
            }
            mShortUnlockState = 4;
        }
    }
    else if (timer == &mTimers[TIMER_LIGHT_NOT_OFF])
    {
        trace.sendMessage("CGMOSTDiagnostics::processEvent(CZyTimerEvent&): Received LightNotOff timer. Report "
                          "ErrorLightNotOff.");
        increment(A::LightNotOffCount, &CDSYSNetworkManagementStub::setLightNotOffCount);
    }
    else if (timer == &mTimers[TIMER_CODING_TIMEOUT])
    {
        stopCodingErrorCounter();
    }
    else if (timer == &mTimers[TIMER_CODING_POLL])
    {
        mNetServices.readCodingErrorCounter();
        restartCodingErrorPoll();
    }
    else if (timer == &mTimers[TIMER_CONFIG_STATUS])
    {
        trace.sendMessage("CGMOSTDiagnostics::processEvent(CZyTimerEvent&): Received ConfigStatus timer. Report "
                          "ErrorTimeoutConfigStatus.");
        increment(A::ConfigStatusTimeoutCount, &CDSYSNetworkManagementStub::setConfigStatusTimeoutCount);
    }
    else
    {
        trace.sendWarning("CGMOSTDiagnostics::processEvent(CZyTimerEvent&): Received unexpected timer.");
    }
}

void CGMOSTDiagnostics::increment(tZyUInt32 CDSYSNetworkManagementStub::*counter,
                                  void (CDSYSNetworkManagementStub::*setter)(tZyUInt32))
{
    A::increment(mNetworkManagement, counter, setter);
    dumpAll();
}

void CGMOSTDiagnostics::dumpAll()
{
    CZyTraceScope const trace(sTrace);
    trace.sendMessage("CGMOSTDiagnostics::dumpAll(): ");
    trace.sendFormattedMessage("ShortUnlock      %d", int(A::get(mNetworkManagement, A::ShortUnlockCount)));
    trace.sendFormattedMessage("CriticalUnlock   %d", int(A::get(mNetworkManagement, A::CriticalUnlockCount)));
    trace.sendFormattedMessage("LightNotOff      %d", int(A::get(mNetworkManagement, A::LightNotOffCount)));
    trace.sendFormattedMessage("ConfigStatusTO   %d", int(A::get(mNetworkManagement, A::ConfigStatusTimeoutCount)));
    trace.sendFormattedMessage("SuddenLightOff   %d", int(A::get(mNetworkManagement, A::SuddenLightOffCount)));
    DSYSNetworkManagement::SMessageRecord const& n = A::msgNotAck(mNetworkManagement);
    trace.sendFormattedMessage("MsgNotACK        %d 0x%04X 0x%02X 0x%02X 0x%04X 0x%02X  ", int(n.count),
                               unsigned(n.deviceAddress), unsigned(n.fblockID), unsigned(n.instanceID),
                               unsigned(n.functionID), unsigned(n.opType));
    DSYSNetworkManagement::SMessageRecord const& d = A::deviceNoAnswer(mNetworkManagement);
    trace.sendFormattedMessage("DeviceNoAnswer   %d 0x%04X 0x%02X 0x%02X 0x%04X 0x%02X  ", int(d.count),
                               unsigned(d.deviceAddress), unsigned(d.fblockID), unsigned(d.instanceID),
                               unsigned(d.functionID), unsigned(d.opType));
}

void CGMOSTDiagnostics::reportShutdownReasons(std::vector<tZyUInt8> const&) {}

tZyUInt32 CGMOSTDiagnostics::storeDefaultRegistry()
{
    return 0;
}

DSYSMOSTTypes::Registry CGMOSTDiagnostics::getDefaultRegistry()
{
    return mDefaultRegistry;
}

tZyUInt8 CGMOSTDiagnostics::getMostDiagDelay()
{
    return 0;
}

void CGMOSTDiagnostics::controlRingbreakDiagnostic() {}

void CGMOSTDiagnostics::startCodingErrorCounter(tZyUInt32 hysteresis, tZyUInt32 timeout)
{
    CZyTraceScope const trace(sTrace);
    trace.sendFormattedMessage("CGMOSTDiagnostics::startCodingErrorCounter() hysteresis = %x, timeout = %x",
                               unsigned(hysteresis), unsigned(timeout));
    if (timeout < hysteresis)
    {
        trace.sendError("CGMOSTDiagnostics::startCodingErrorCounter(): The counting of coding errors are not started "
                        "because of wrong values of hysteresis and timeout");
        return;
    }
    mCodingErrorCounting = true;
    mCodingErrorHysteresis = hysteresis;
    resetMostCodingErrorCounter();
    if (timeout != kMaxCount)
    {
        mTimers[TIMER_CODING_TIMEOUT].start(timeout, 1);
    }
    mTimers[TIMER_CODING_POLL].start(hysteresis, 1);
    mNetworkManagement.setCodingErrorHysteresis(hysteresis);
    mNetworkManagement.setCodingErrorTimeout(timeout);
}

void CGMOSTDiagnostics::stopCodingErrorCounter()
{
    CZyTraceScope(sTrace).sendMessage("CGMOSTDiagnostics::stopCodingErrorCounter()");
    mTimers[TIMER_CODING_TIMEOUT].stop();
    mTimers[TIMER_CODING_POLL].stop();
    mCodingErrorCounting = false;
    mNetServices.readCodingErrorCounter();
}

void CGMOSTDiagnostics::getCodingErrorCounter()
{
    CZyTraceScope(sTrace).sendMessage("CGMOSTDiagnostics::getCodingErrorCounter()");
    mNetServices.readCodingErrorCounter();
}

void CGMOSTDiagnostics::resetMostCodingErrorCounter()
{
    CZyTraceScope(sTrace).sendMessage("CGMOSTDiagnostics::resetMostCodingErrorCounter()");
    mCodingErrorTotal = 0;
    mNetServices.resetCodingErrorCounter();
}

void CGMOSTDiagnostics::restartCodingErrorPoll()
{
    mTimers[TIMER_CODING_POLL].start(mCodingErrorHysteresis, 1);
}

void CGMOSTDiagnostics::onCodingErrors(CZyByteStream const& data)
{
    mCodingErrorTotal += tZyUInt32(byteAt(data, 1)) << 8 | byteAt(data, 0);
    DSYSNetworkManagement::SCodingErrorCounter answer;
    answer.Running = mCodingErrorCounting;
    answer.ErrorCounter = mCodingErrorTotal;
    mNetworkManagement.responseCodingErrorCounter(answer);
}

void CGMOSTDiagnostics::onShortUnlockEvent()
{
    if (mShortUnlockState == 4 || mShortUnlockState == 5)
    {
        CZyTraceScope(sTrace).sendFormattedMessage("CGMOSTDiagnostics::onShortUnlockEvent(): %d",
                                                   int(A::get(mNetworkManagement, A::ShortUnlockCount)));
        mTimers[TIMER_MPR].start(kMprMs, 1);
        mShortUnlockState = 5;
    }
}

void CGMOSTDiagnostics::onMPRChangedEvent()
{
    if (mShortUnlockState == 5)
    {
        mTimers[TIMER_MPR].stop();
        mShortUnlockState = 6;
    }
}

void CGMOSTDiagnostics::onMPRChangedDelayedEvent(tZyUInt8 newValue, tZyUInt8 oldValue)
{
    if (mShortUnlockState == 6)
    {
        if (newValue == oldValue && !mNormalShutdown)
        {
            increment(A::ShortUnlockCount, &CDSYSNetworkManagementStub::setShortUnlockCount);
        }
        mShortUnlockState = 4;
    }
}

void CGMOSTDiagnostics::onNetOnEvent()
{
    mNetOff = false;
    mTimers[TIMER_NET_ON].start(kNetOnSettleMs, 1);
    if (mConfigurationStatus == 0)
    {
        mTimers[TIMER_CONFIG_STATUS].start(kConfigStatusMs, 1);
        mNetServices.requestNetOnFollowUp();
    }
    if (mShortUnlockState == 0)
    {
        mShortUnlockState = 1;
    }
    else
    {
        CZyTraceScope(sTrace).sendFormattedWarning(
            "CGMOSTDiagnostics::onNetOnEvent(): ShortUnlockDetection in unexpected state %d.", mShortUnlockState);
    }
}

void CGMOSTDiagnostics::onLockStableEvent() {}

void CGMOSTDiagnostics::onNetOffEvent()
{
    CZyTraceScope(sTrace).sendMessage("CGMOSTDiagnostics::onNetOffEvent(): ");
    if (mNetOff)
    {
        return;
    }
    mNetOff = true;
    if (mNormalShutdown)
    {
        mTimers[TIMER_LIGHT_NOT_OFF].stop();
        mNormalShutdown = false;
    }
    else if (mCriticalUnlock)
    {
        mCriticalUnlock = false;
    }
    else
    {
        increment(A::SuddenLightOffCount, &CDSYSNetworkManagementStub::setSuddenLightOffCount);
    }
    mTimers[TIMER_NET_ON].stop();
    mShortUnlockState = 0;
    mTimers[TIMER_CONFIG_STATUS].stop();
    mTimers[TIMER_MPR].stop();
}

void CGMOSTDiagnostics::onCriticalUnlockEvent()
{
    CZyTraceScope(sTrace).sendMessage("CGMOSTDiagnostics::onCriticalUnlockEvent(): ");
    mCriticalUnlock = true;
    if (!mNormalShutdown)
    {
        increment(A::CriticalUnlockCount, &CDSYSNetworkManagementStub::setCriticalUnlockCount);
    }
}

void CGMOSTDiagnostics::onNormalShutdown()
{
    CZyTraceScope(sTrace).sendMessage("CGMOSTDiagnostics::onNormalShutdown(): ");
    mNormalShutdown = true;
    mTimers[TIMER_LIGHT_NOT_OFF].start(kLightNotOffMs, 1);
}

void CGMOSTDiagnostics::onMOSTMsgNotACK(CZyByteStream const& message)
{
    CZyTraceScope(sTrace).sendMessage("CGMOSTDiagnostics::onMOSTMsgNotACK():.");
    if (message.getLength() == 0)
    {
        doCheapAssert(288, "CGMOSTDiagnostics");
        return;
    }
    DSYSNetworkManagement::SMessageRecord r;
    r.deviceAddress = static_cast<tZyUInt16>(byteAt(message, 0) << 8 | byteAt(message, 1));
    r.fblockID = byteAt(message, 2);
    r.instanceID = byteAt(message, 3);
    r.functionID = static_cast<tZyUInt16>(byteAt(message, 4) << 8 | byteAt(message, 5));
    r.opType = byteAt(message, 6);
    r.count = A::msgNotAck(mNetworkManagement).count + 1;
    mNetworkManagement.setMsgNotAck(r);
    dumpAll();
}

void CGMOSTDiagnostics::onNetOnTimeStatus(tZyUInt32 info)
{
    CZyTraceScope(sTrace).sendFormattedMessage("CGMOSTDiagnostics::onNetOnTimeStatus - info=%d", int(info));
}

void CGMOSTDiagnostics::onRingBreakDiagInfo(tZyUInt8 info)
{
    CZyTraceScope const trace(sTrace);
    trace.sendMessage("CGMOSTDiagnostics::onRingBreakDiagInfo():.");
    trace.sendFormattedMessage("CGMOSTDiagnostics::onRingBreakDiagInfo - info=0x%02x.", unsigned(info));
}

void CGMOSTDiagnostics::saveSSOResult(tZyUInt8 result)
{
    CZyTraceScope(sTrace).sendFormattedMessage("CGMOSTDiagnostics::saveSSOResult - ssoResult=0x%02x.",
                                               unsigned(result));
}

void CGMOSTDiagnostics::onNsError(tZyUInt8) {}

void CGMOSTDiagnostics::reportConfigurationStatus(tZyUInt32 status)
{
    if ((status == 1 || status == 2 || status == 3) && (mShortUnlockState == 1 || mShortUnlockState == 2))
    {
        mShortUnlockState += 2;
    }
    CZyTraceScope(sTrace).sendFormattedMessage("CGMOSTDiagnostics::reportConfigurationStatus(): Status %d.",
                                               int(status));
    mConfigurationStatus = status;
    mTimers[TIMER_CONFIG_STATUS].stop();
}

void CGMOSTDiagnostics::reportDeviceNoAnswer(tZyUInt16 address, tZyUInt8 fblock, tZyUInt8 instance, tZyUInt16 function,
                                             tZyUInt8 opType)
{
    CZyTraceScope(sTrace).sendMessage("CGMOSTDiagnostics::reportDeviceNoAnswer():");
    DSYSNetworkManagement::SMessageRecord r;
    r.deviceAddress = address;
    r.fblockID = fblock;
    r.instanceID = instance;
    r.functionID = function;
    r.opType = opType;
    r.count = A::deviceNoAnswer(mNetworkManagement).count + 1;
    mNetworkManagement.setDeviceNoAnswer(r);
    dumpAll();
}

void CGMOSTDiagnostics::forwardNetServicesMode(tZyInt32 mode, int argument)
{
    if (mode == 0 || mode == 1)
    {
        mNetServices.forwardNetServicesMode(mode, argument);
    }
}

void CGMOSTDiagnostics::requestResetErrorCounters()
{
    CZyTraceScope(sTrace).sendMessage("CGMOSTDiagnostics::requestResetErrorCounters(): ");
    mNetworkManagement.setShortUnlockCount(0);
    mNetworkManagement.setCriticalUnlockCount(0);
    mNetworkManagement.setLightNotOffCount(0);
    mNetworkManagement.setConfigStatusTimeoutCount(0);
    mNetworkManagement.setSuddenLightOffCount(0);
    mNetworkManagement.setMsgNotAck(DSYSNetworkManagement::SMessageRecord());
    mNetworkManagement.setDeviceNoAnswer(DSYSNetworkManagement::SMessageRecord());
    dumpAll();
}

void CGMOSTDiagnostics::getVersionInfo()
{
    CZyTraceScope(sTrace).sendMessage("CGMOSTDiagnostics::mNetServiceWrapper.getVersionInfo: ");
    mNetServices.requestVersionInfo();
}

void CGMOSTDiagnostics::onMostChipReset() {}

void CGMOSTDiagnostics::onAbilityToWakeChanged(tZyUInt8) {}

void CGMOSTDiagnostics::storeErrorEntry(tZyUInt8) {}

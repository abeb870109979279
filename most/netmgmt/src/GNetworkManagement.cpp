#include <most_netmgmt/GNetworkManagement.hpp>

#include <most_netmgmt/GNetServiceWrapper.hpp>
#include <most_netmgmt/IGNetBlockInformation.hpp>

#include <most_config/GMostSubsystemConfig.hpp>

#include <interfaces/DSYSNetworkManagementInternalStub.hpp>

#include <model/ZyComponentMux.hpp>

#include <corekit/ZyAssert.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cstdio>
#include <cstring>

namespace
{
char const kScope[] = "sys_most_mss_CGNetworkManagement";
tZyUInt32 const kLevels = ZyTraceLevel::ERROR | ZyTraceLevel::WARNING;
tZyUInt32 const kMedia = ZyTraceMedia::TRACE_CLIENT | ZyTraceMedia::SYSLOG;
CZyTraceScopeDef sTrace(kScope, "CGNetworkManagement", kLevels, kMedia);
CZyTraceScopeDef sEventTrace(kScope, "processEvent", kLevels, kMedia);
CZyTraceScopeDef sTriggerTrace(kScope, "requestTriggerConfigurationNotOk", kLevels, kMedia);
CZyTraceScopeDef sVersionTrace(kScope, "requestVersionList", kLevels, kMedia);

// Seven words in host order: the NAL's event words.
unsigned const kVersionWords = 7;

// The three version bytes of a word, bits 16-23, 8-15 and 0-7.
CZyString versionText(tZyUInt32 value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%02X.%02X.%02X", unsigned(value >> 16 & 0xFF), unsigned(value >> 8 & 0xFF),
                  unsigned(value & 0xFF));
    return CZyString(text);
}
// The configuration's diagnostics, or the plain ones.
CGMOSTDiagnostics* createDiagnostics(IGNetworkManagementOwner& owner, CGMostSubsystemConfig const& config,
                                     IGNetServicesDiagnosis& netServices, CDSYSNetworkManagementStub& stub)
{
    CGMOSTDiagnostics* const made = owner.createMOSTDiagnostics(netServices, stub);
    return made != nullptr ? made : new CGMOSTDiagnostics(config, netServices, stub);
}
} // namespace

void CGNetworkManagement::CWrapperOperations::requestVersionInfo()
{
    if (CGNetServiceWrapper* const wrapper = mOwner.getNetServiceWrapper())
    {
        wrapper->requestVersionInfo();
    }
}

void CGNetworkManagement::CWrapperOperations::resetCodingErrorCounter()
{
    if (CGNetServiceWrapper* const wrapper = mOwner.getNetServiceWrapper())
    {
        wrapper->resetCodingErrors();
    }
}

void CGNetworkManagement::CWrapperOperations::readCodingErrorCounter()
{
    if (CGNetServiceWrapper* const wrapper = mOwner.getNetServiceWrapper())
    {
        wrapper->readCodingErrors();
    }
}

void CGNetworkManagement::CWrapperOperations::requestNetOnFollowUp()
{
    if (CGNetServiceWrapper* const wrapper = mOwner.getNetServiceWrapper())
    {
        wrapper->netOnFollowUp();
    }
}

void CGNetworkManagement::CWrapperOperations::forwardNetServicesMode(tZyInt32 mode, int)
{
    // The NAL's mode operation does nothing.
    if (CGNetServiceWrapper* const wrapper = mOwner.getNetServiceWrapper())
    {
        wrapper->setMode(static_cast<tZyUInt32>(mode));
    }
}

CGNetworkManagement::CGNetworkManagement(IGNetworkManagementOwner& owner, CGMostSubsystemConfig const& config)
    : CDSYSNetworkManagementStub(), CDSYSVersionInfoClientStub(), mOwner(owner), mWrapperOperations(owner),
      mpDiagnostics(createDiagnostics(owner, config, mWrapperOperations, *this)),
      mpNetBlock(owner.createNetBlockInformationHandler(*this)), mNetworkMasterDiagnostics(*this, mpDiagnostics.get()),
      mEnhancedTestability(owner), mpDeviceScanner(nullptr), mDeviceInfoGetSession(-1), mVersionListPending(false),
      mINICInfoPending(false)
{
    setShortUnlockCount(0);
    setCriticalUnlockCount(0);
    setLightNotOffCount(0);
    setConfigStatusTimeoutCount(0);
    setSuddenLightOffCount(0);
    setMsgNotAck(DSYSNetworkManagement::SMessageRecord());
    setDeviceNoAnswer(DSYSNetworkManagement::SMessageRecord());
    setNumberOfNodes(1);
    if (config.getNetworkManagementValue70() == 0)
    {
        CZyComponentMux::setInterfaceRegistration(
            static_cast<unsigned int>(CDSYSNetworkManagementStub::getComponentAddress().getIndex()), true);
    }
}

CGNetworkManagement::~CGNetworkManagement() = default;

void CGNetworkManagement::processEvent(CGNalEvent const& event)
{
    processNalEvent(event.getEventData());
}

void CGNetworkManagement::processNalEvent(CGNalEventData const& event)
{
    CZyByteStream const& data = event.getData();
    char const* const name = GNalTypes::getEventName(event.getType());
    CZyTraceScope(sEventTrace)
        .sendFormattedMessage("CGNetworkManagement::processEvent(%s)", name != nullptr ? name : "EVENT_Unknown");
    switch (event.getType())
    {
    case GNalTypes::EVENT_NetNotReady:
    case GNalTypes::EVENT_StopNetservices:
        setNetworkState(DSYSNetworkManagement::NET_STATE_NOT_READY);
        break;
    case GNalTypes::EVENT_NetReady:
        setNetworkState(DSYSNetworkManagement::NET_STATE_READY);
        break;
    case GNalTypes::EVENT_NetOn:
        setNetworkState(DSYSNetworkManagement::NET_STATE_ON);
        break;
    case GNalTypes::EVENT_NetOff:
        // The count first: a listener of both sees it before the state.
        setNumberOfNodes(1);
        setNetworkState(DSYSNetworkManagement::NET_STATE_OFF);
        break;
    case GNalTypes::EVENT_NetInit:
        setNetworkState(DSYSNetworkManagement::NET_STATE_INITIALISING);
        setInterfaceState(0);
        break;
    case GNalTypes::EVENT_NetIfaceOff:
        setInterfaceState(1);
        break;
    case GNalTypes::EVENT_NetIfaceOn:
        setInterfaceState(2);
        break;
    case GNalTypes::EVENT_NetIfaceRBD:
        setInterfaceState(3);
        break;
    case GNalTypes::EVENT_NetIfaceRBDResult:
        setInterfaceState(4);
        break;
    case GNalTypes::EVENT_NodePosition:
        if (data.getLength() > 0)
        {
            setOwnNodePosition(data.getData()[0]);
        }
        break;
    case GNalTypes::EVENT_NsError:
    {
        DSYSNetworkManagement::SErrorInfo info;
        if (data.getLength() > 0)
        {
            info.errorCode = data.getData()[0];
            info.data.copyTo(data.getData() + 1, data.getLength() - 1, 0);
        }
        responseErrorInfo(info);
        break;
    }
    case GNalTypes::EVENT_VersionInfo:
        onVersionInfo(data);
        break;
    case GNalTypes::EVENT_MostChipReset:
        answerResetKind(0);
        break;
    case GNalTypes::EVENT_NsResetRequest:
        answerResetKind(1);
        break;
    default:
        break;
    }
    if (mpNetBlock)
    {
        mpNetBlock->processEvent(event);
    }
    mpDiagnostics->processNalEvent(event);
    mEnhancedTestability.processNalEvent(event);
}

void CGNetworkManagement::onVersionInfo(CZyByteStream const& data)
{
    if (data.getLength() == 0)
    {
        return;
    }
    if (data.getLength() != kVersionWords * 4)
    {
        doCheapAssert(171, "CGNetworkManagement");
        return;
    }
    tZyUInt32 v[kVersionWords];
    std::memcpy(v, data.getData(), sizeof(v));
    CZyTraceScope const trace(sTrace);
    if (mVersionListPending)
    {
        DSYSVersionInfoClient::tVersionInfoList list;
        CZyString const firmware = versionText(v[1]);
        trace.sendFormattedMessage("CGNetworkManagement::INIC Firmware Version: %s", firmware.getBuffer());
        list.push_back(DSYSVersionInfoClient::SVersionInfoEntry("SYS: INIC", firmware,
                                                                DSYSVersionInfoClient::VT_SWVERSION_INTERNAL));
        CZyString const config = versionText(v[3]);
        trace.sendFormattedMessage("CGNetworkManagement::INIC Configstring Version: %s", config.getBuffer());
        list.push_back(DSYSVersionInfoClient::SVersionInfoEntry("SYS: INIC CONFIGSTRING", config,
                                                                DSYSVersionInfoClient::VT_SWVERSION_INTERNAL));
        responseVersionList(list);
        mVersionListPending = false;
    }
    if (mINICInfoPending)
    {
        responseGetINICInfo(
            DSYSNetworkManagement::SINICVersion(static_cast<tZyUInt8>(v[0]), v[1], v[2], v[5], v[3], v[4], v[6]));
        mINICInfoPending = false;
    }
}

void CGNetworkManagement::setInterfaceState(tZyUInt32 state)
{
    if (CDSYSNetworkManagementInternalStub* const internal = mOwner.getNetworkManagementInternalStub())
    {
        internal->setInterfaceState(state);
    }
}

void CGNetworkManagement::answerResetKind(tZyUInt32 kind)
{
    if (CDSYSNetworkManagementInternalStub* const internal = mOwner.getNetworkManagementInternalStub())
    {
        internal->responseResetKind(kind);
    }
}

void CGNetworkManagement::onCommunicationState(tZyUInt32 state)
{
    setMOSTCommunicationState(static_cast<DSYSMOSTTypes::eMOSTCommunicationState>(state));
    if (state == 0 && mpNetBlock)
    {
        // Their requesters would wait for ever: each gets the error answer.
        mpNetBlock->onCommunicationStateNotOK();
    }
}

void CGNetworkManagement::requestGetDeviceInfo(DSYSNetworkManagement::SGetDeviceInfoRequest const& request)
{
    CZyTraceScope(sTrace).sendMessage("CGNetworkManagement::requestGetDeviceInfo()");
    tZyUInt8 const descriptionID = static_cast<tZyUInt8>(request.DescriptionID);
    if (mpNetBlock)
    {
        mpNetBlock->getDeviceInfo(request.NetBlockInstance, descriptionID);
        return;
    }
    // Nobody would ever answer it.
    responseGetDeviceInfo(0, 0xFFFF, request.NetBlockInstance, 0xFF, CZyBuffer());
}

void CGNetworkManagement::requestReserved1() {}

void CGNetworkManagement::requestSetExclusiveMessageTransmissionMode(tZyUInt32 mode)
{
    CZyTraceScope(sTrace).sendFormattedMessage("CGNetworkManagement::requestSetExclusiveMessageTransmissionMode(%u)",
                                               unsigned(mode));
    CGNetServiceWrapper* const wrapper = mOwner.getNetServiceWrapper();
    if (wrapper != nullptr && (mode == 0 || mode == 1))
    {
        // 0 is active: the wrapper's mode on.
        wrapper->setExclusiveMode(mode == 0 ? 1 : 0);
    }
}

void CGNetworkManagement::requestSetExclusiveMessageTransmissionModeServices(
    DSYSMOSTTypes::FBlockKeyVector const& services)
{
    CZyTraceScope(sTrace).sendMessage("CGNetworkManagement::requestSetExclusiveMessageTransmissionModeServices()");
    if (CGNetServiceWrapper* const wrapper = mOwner.getNetServiceWrapper())
    {
        wrapper->registerExclusiveServices(services);
    }
}

void CGNetworkManagement::requestGetINICInfo()
{
    CZyTraceScope(sTrace).sendMessage("CGNetworkManagement::requestGetINICInfo()");
    mINICInfoPending = true;
    mpDiagnostics->getVersionInfo();
}

void CGNetworkManagement::requestTriggerConfigurationNotOk()
{
    CZyTraceScope const trace(sTriggerTrace);
    if (mpDeviceScanner != nullptr)
    {
        trace.sendMessage("MOSTNetMgr::requestTriggerConfigurationNotOk - Config.NotOk was triggered !!!");
        mpDeviceScanner->triggerConfignotOk();
        responseTriggerConfigurationNotOk(1);
        return;
    }
    trace.sendWarning("MOSTNetMgr::requestTriggerConfigurationNotOk - NWM not available !");
    responseTriggerConfigurationNotOk(0);
}

void CGNetworkManagement::requestReserved6(tZyUInt32, tZyUInt32) {}

void CGNetworkManagement::requestSendDeviceInfo(tZyInt32, tZyUInt16 target, tZyUInt8 instance, CZyBuffer const& data)
{
    CZyTraceScope(sTrace).sendMessage("CGNetworkManagement::requestSendDeviceInfo()");
    if (mpNetBlock)
    {
        mpNetBlock->sendDeviceInfo(target, instance, data);
    }
}

void CGNetworkManagement::requestSendDeviceInfoError(DSYSNetworkManagement::SDeviceInfoErrorRequest const& request)
{
    CZyTraceScope(sTrace).sendMessage("CGNetworkManagement::requestSendDeviceInfoError()");
    if (mpNetBlock)
    {
        mpNetBlock->sendNetBlockError(request.targetAddress, request.instance, static_cast<tZyInt32>(request.parameter),
                                      7);
    }
}

void CGNetworkManagement::registerDeviceInfoGetRequest()
{
    CZyTraceScope const trace(sTrace);
    trace.sendMessage("CGNetworkManagement::registerDeviceInfoGetRequest()");
    if (mDeviceInfoGetSession != -1)
    {
        trace.sendWarning("NetMG::registerDeviceInfoGetRequest - already client registered, only one client allowed! ");
        return;
    }
    mDeviceInfoGetSession = getCurrentSession();
    if (mDeviceInfoGetSession == -1)
    {
        trace.sendWarning("NetMG::registerDeviceInfoGetRequest - registerCurrentSession failed ");
        return;
    }
    if (mpNetBlock)
    {
        mpNetBlock->setDeviceInfoGetSession(mDeviceInfoGetSession);
    }
}

void CGNetworkManagement::unregisterDeviceInfoGetRequest(int sessionId)
{
    CZyTraceScope(sTrace).sendFormattedMessage("NetMG::unregisterDeviceInfoGetRequest session %d ", sessionId);
    if (sessionId == mDeviceInfoGetSession)
    {
        mDeviceInfoGetSession = -1;
        if (mpNetBlock)
        {
            mpNetBlock->setDeviceInfoGetSession(-1);
        }
    }
}

void CGNetworkManagement::registerReserved() {}

void CGNetworkManagement::unregisterReserved(int) {}

void CGNetworkManagement::requestStoreDefaultCentralRegistry()
{
    CZyTraceScope(sTrace).sendMessage("CGNetworkManagement::requestStoreDefaultCentralRegistry()");
    responseStoreDefaultCentralRegistry(static_cast<tZyUInt8>(mpDiagnostics->storeDefaultRegistry()));
}

void CGNetworkManagement::requestReadDefaultRegistry()
{
    CZyTraceScope(sTrace).sendMessage("CGNetworkManagement::requestReadDefaultRegistry()");
    responseReadDefaultRegistry(mpDiagnostics->getDefaultRegistry());
}

void CGNetworkManagement::requestStatusMostDiagDelay()
{
    CZyTraceScope(sTrace).sendMessage("CGNetworkManagement::requestStatusMostDiagDelay()");
    responseStatusMostDiagDelay(mpDiagnostics->getMostDiagDelay());
}

void CGNetworkManagement::requestControlRingbreakDiagnostic()
{
    CZyTraceScope(sTrace).sendMessage("CGNetworkManagement::requestControlRingbreakDiagnostic()");
    mpDiagnostics->controlRingbreakDiagnostic();
    responseControlRingbreakDiagnostic();
}

void CGNetworkManagement::triggerErrorStorage(tZyUInt8 diagnosisAddress)
{
    mpDiagnostics->storeErrorEntry(diagnosisAddress);
}

void CGNetworkManagement::requestStartCodingErrorCounter(tZyUInt32 hysteresis, tZyUInt32 timeout)
{
    CZyTraceScope(sTrace).sendMessage("CGNetworkManagement::requestStartCodingErrorCounter()");
    mpDiagnostics->startCodingErrorCounter(hysteresis, timeout);
}

void CGNetworkManagement::requestStopCodingErrorCounter()
{
    CZyTraceScope(sTrace).sendMessage("CGNetworkManagement::requestStopCodingErrorCounter()");
    mpDiagnostics->stopCodingErrorCounter();
}

void CGNetworkManagement::requestGetCodingErrorCounter()
{
    CZyTraceScope(sTrace).sendMessage("CGNetworkManagement::requestGetCodingErrorCounter()");
    mpDiagnostics->getCodingErrorCounter();
}

void CGNetworkManagement::requestVersionList()
{
    CZyTraceScope(sVersionTrace).sendMessage("CGNetworkManagement::requestVersionList()");
    mVersionListPending = true;
    mpDiagnostics->getVersionInfo();
}

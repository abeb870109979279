#include <conformd/SomeIPEnhancedTestabilityServiceServerImpl.hpp>

#include <someip/Logger.hpp>

using namespace SomeIP;
using namespace EnhancedTestability;

namespace
{
const char kName[] = "CSomeIPEnhancedTestabilityServiceServerImpl::";

void note(const char* what)
{
    logDebug() << kName << what << CLogger::_ENDLOG;
}
} // namespace

using Impl = CSomeIPEnhancedTestabilityServiceServerImpl;

Impl::CSomeIPEnhancedTestabilityServiceServerImpl(CSomeIPProtocolAdapter& adapter, uint16_t instanceId)
    : CSomeIPEnhancedTestabilityServiceServerBase(adapter, instanceId)
{
    mInterfaceVersion = UINT8Triple{1, 0, 0};
    CDispatcher& d = adapter.mCommEngine;
    mTriggerUINT8 = std::make_shared<CTestabilityEventTriggerHandler<0x8001>>(d, this);
    mTriggerUINT8Array = std::make_shared<CTestabilityEventTriggerHandler<0x8002>>(d, this);
    mTriggerUINT8Reliable = std::make_shared<CTestabilityEventTriggerHandler<0x8003>>(d, this);
    mTriggerUINT8E2E = std::make_shared<CTestabilityEventTriggerHandler<0x8004>>(d, this);
    mTriggerComplexE2E = std::make_shared<CTestabilityEventTriggerHandler<0x800A>>(d, this);
    mTriggerUINT8Multicast = std::make_shared<CTestabilityEventTriggerHandler<0x800B>>(d, this);
    mActivation = std::make_shared<CTestabilityDelayedActionHandler>(d, this, ETestabilityAction::ClientConnect);
    mDeactivation = std::make_shared<CTestabilityDelayedActionHandler>(d, this, ETestabilityAction::ClientDisconnect);
    mSubscription = std::make_shared<CTestabilityTimedPhaseHandler>(d, this, ETestabilityAction::SubscribeClientGroups,
                                                                    ETestabilityAction::StopClientGroups);
    mSuspension = std::make_shared<CTestabilityTimedPhaseHandler>(d, this, ETestabilityAction::SuspendBegin,
                                                                  ETestabilityAction::SuspendEnd);
    mClient =
        std::make_shared<CSomeIPEnhancedTestabilityServiceClientImplTest>(adapter, this, kClientId, kPeerInstance);
}

Impl::~CSomeIPEnhancedTestabilityServiceServerImpl()
{
    // The client calls back into this object: it goes first.
    mClient.reset();
}

// ---- Echoes ----------------------------------------------------------------

void Impl::echoBOOL(bool& v)
{
    note("echoBOOL");
    responseEchoBOOL(v);
}
void Impl::echoUINT8(uint8_t& v)
{
    note("echoUINT8");
    responseEchoUINT8(v);
}
void Impl::echoUINT8RELIABLE(uint8_t& v)
{
    note("echoUINT8RELIABLE");
    responseEchoUINT8RELIABLE(v);
}
void Impl::echoUINT8E2E(uint32_t& h1, uint32_t& h2, uint32_t& h3, uint8_t& v)
{
    note("echoUINT8E2E");
    responseEchoUINT8E2E(h1, h2, h3, v);
}
void Impl::echoUINT16(uint16_t& v)
{
    note("echoUINT16");
    responseEchoUINT16(v);
}
void Impl::echoUINT32(uint32_t& v)
{
    note("echoUINT32");
    responseEchoUINT32(v);
}
void Impl::echoUINT64(uint64_t& v)
{
    note("echoUINT64");
    responseEchoUINT64(v);
}
void Impl::echoINT8(int8_t& v)
{
    note("echoINT8");
    responseEchoINT8(v);
}
void Impl::echoINT16(int16_t& v)
{
    note("echoINT16");
    responseEchoINT16(v);
}
void Impl::echoINT32(int32_t& v)
{
    note("echoINT32");
    responseEchoINT32(v);
}
void Impl::echoINT64(int64_t& v)
{
    note("echoINT64");
    responseEchoINT64(v);
}
void Impl::echoFLOAT32(float& v)
{
    note("echoFLOAT32");
    responseEchoFLOAT32(v);
}
void Impl::echoFLOAT64(double& v)
{
    note("echoFLOAT64");
    responseEchoFLOAT64(v);
}
void Impl::echoUINT8Array(std::vector<uint8_t>& v)
{
    note("echoUINT8Array");
    responseEchoUINT8Array(v);
}
void Impl::echoStaticUINT8Array(std::vector<uint8_t>& v)
{
    note("echoStaticUINT8Array");
    responseEchoStaticUINT8Array(v);
}
void Impl::echoUINT8Array2Dim(std::vector<std::vector<uint8_t>>& v)
{
    note("echoUINT8Array2Dim");
    responseEchoUINT8Array2Dim(v);
}

void Impl::echoUINT8ArrayMinSize(std::vector<uint8_t>& v)
{
    note("echoUINT8ArrayMinSize");
    if (v.size() >= 3 && v.size() <= 255)
    {
        responseEchoUINT8ArrayMinSize(v);
        return;
    }
    CSomeIPMessage m;
    m.setProtoVersion(VERSION);
    m.setServiceID(kServiceId);
    m.setMethodID(0x0037);
    m.setClientID(mSession.mClientID);
    m.setSessionID(mSession.mSessionID);
    m.setInterfaceVersion(kMajorVersion);
    m.setMessageType(RESPONSE);
    m.setReturnCode(RC_MALFORMED_MESSAGE);
    m.setDestinationAddress(mSession.mpSourceAddress);
    mAdapter.doSend(mSession.mSenderReceiver, m);
}

void Impl::echoUTF8FIXED(std::string& v)
{
    logDebug() << kName << "echoUTF8FIXED: " << v.c_str() << CLogger::_ENDLOG;
    responseEchoUTF8FIXED(v);
}
void Impl::echoUTF16FIXED(std::string& v)
{
    note("echoUTF16FIXED");
    responseEchoUTF16FIXED(v);
}
void Impl::echoUTF8DYNAMIC(std::string& v)
{
    note("echoUTF8DYNAMIC");
    responseEchoUTF8DYNAMIC(v);
}
void Impl::echoUTF16DYNAMIC(std::string& v)
{
    note("echoUTF16DYNAMIC");
    responseEchoUTF16DYNAMIC(v);
}
void Impl::echoENUM(TestEnum& v)
{
    note("echoENUM");
    responseEchoENUM(v);
}
void Impl::echoSTRUCT(TestStruct& v)
{
    note("echoSTRUCT");
    responseEchoSTRUCT(v);
}
void Impl::echoUNION(TestUnion& v)
{
    note("echoUNION");
    responseEchoUNION(v);
}
void Impl::echoTYPEDEF(uint8_t& v)
{
    note("echoTYPEDEF");
    responseEchoTYPEDEF(v);
}
void Impl::echoCommonDatatypes(bool& b, uint8_t& u8, uint16_t& u16, uint32_t& u32, int8_t& i8, int16_t& i16,
                               int32_t& i32, float& f32, double& f64)
{
    note("echoCommonDatatypes\n");
    responseEchoCommonDatatypes(f64, f32, i32, i16, i8, u32, u16, u8, b);
}
void Impl::echoExtendedDatatypes(std::vector<ExtendedUnion>& v)
{
    note("echoExtendedDatatypes");
    responseEchoExtendedDatatypes(v);
}
void Impl::echoExtendedDatatypes8BitLengthAndTypeField(std::vector<ExtendedUnion8>& v)
{
    note("echoExtendedDatatypes8BitLengthAndTypeField\n");
    responseEchoExtendedDatatypes8BitLengthAndTypeField(v);
}
void Impl::echoExtendedDatatypes16BitLengthAndTypeField(std::vector<ExtendedUnion16>& v)
{
    note("echoExtendedDatatypes16BitLengthAndTypeField\n");
    responseEchoExtendedDatatypes16BitLengthAndTypeField(v);
}
void Impl::checkByteOrder(uint8_t& a, uint16_t& b)
{
    note("checkByteOrder\n");
    responseCheckByteOrder(static_cast<uint32_t>(b) + a);
}

// ---- Test fields -----------------------------------------------------------

void Impl::setTestFieldUINT8Request(uint8_t& v)
{
    note("setTestFieldUINT8Request");
    mTestFieldUINT8 = v;
    responseSetTestFieldUINT8Request(mTestFieldUINT8);
    sendNotification(0x8006);
}
void Impl::setTestFieldUINT8ArrayRequest(std::vector<uint8_t>& v)
{
    note("setTestFieldUINT8ArrayRequest");
    mTestFieldUINT8Array = v;
    responseSetTestFieldUINT8ArrayRequest(mTestFieldUINT8Array);
    sendNotification(0x8007);
}
void Impl::setTestFieldUINT8ReliableRequest(uint8_t& v)
{
    note("setTestFieldUINT8ReliableRequest");
    mTestFieldUINT8Reliable = v;
    responseSetTestFieldUINT8ReliableRequest(mTestFieldUINT8Reliable);
    sendNotification(0x8008);
}
void Impl::setTestFieldUINT8E2ERequest(E2EUINT8Struct& v)
{
    note("setTestFieldUINT8E2ERequest");
    mTestFieldUINT8E2E = v;
    responseSetTestFieldUINT8E2ERequest(mTestFieldUINT8E2E);
    sendNotification(0x8009);
}

// ---- Events ----------------------------------------------------------------

void Impl::sendEvent(uint16_t eventId)
{
    logDebug() << kName << "sendEvent(" << static_cast<unsigned>(eventId) << ")" << CLogger::_ENDLOG;
    switch (eventId)
    {
    case 0x8001:
        sendEventTestEventUINT8(++mEventUINT8);
        break;
    case 0x8002:
        mEventUINT8Array.push_back(static_cast<uint8_t>(mEventUINT8Array.size()));
        sendEventTestEventUINT8Array(mEventUINT8Array);
        break;
    case 0x8003:
        sendEventTestEventUINT8Reliable(++mEventUINT8Reliable);
        break;
    case 0x8004:
        ++mEventUINT8E2E;
        sendEventTestEventUINT8E2E(mE2EHeader[0], mE2EHeader[1], mE2EHeader[2], mEventUINT8E2E);
        break;
    case 0x800A:
    {
        const float values[] = {-1.11f, -2.22f, -3.33f, -4.44f};
        std::vector<ComplexE2EElement> elements;
        for (int k = 0; k < 4; ++k)
            for (int i = 0; i < 4; ++i)
                elements.push_back(ComplexE2EElement{values[k], values[k], static_cast<uint8_t>(k + 1)});
        sendEventTestEventComplexE2E(0x1234, 0x1234, 0x1234, 0xBA, elements);
        break;
    }
    case 0x800B:
        sendEventTestEventUINT8Multicast(++mEventUINT8Multicast);
        break;
    default:
        break;
    }
}

static void logTrigger(const char* name, uint8_t s, uint8_t d, uint8_t i)
{
    logDebug() << kName << name << "(start: " << static_cast<unsigned>(s) << ", duration: " << static_cast<unsigned>(d)
               << ", debounceTime: " << static_cast<unsigned>(i) << ")" << CLogger::_ENDLOG;
}

void Impl::triggerEventUINT8(uint8_t& s, uint8_t& d, uint8_t& i)
{
    logTrigger("triggerEventUINT8", s, d, i);
    mTriggerUINT8->start(s, d, i);
}
void Impl::triggerEventUINT8Array(uint8_t& s, uint8_t& d, uint8_t& i)
{
    note("triggerEventUINT8Array\n");
    mTriggerUINT8Array->start(s, d, i);
}
void Impl::triggerEventUINT8Reliable(uint8_t& s, uint8_t& d, uint8_t& i)
{
    note("triggerEventUINT8Reliable\n");
    mTriggerUINT8Reliable->start(s, d, i);
}
void Impl::triggerEventUINT8E2E(uint8_t& s, uint8_t& d, uint8_t& i)
{
    note("triggerEventUINT8E2E\n");
    mTriggerUINT8E2E->start(s, d, i);
}
void Impl::triggerEventComplexE2E(uint8_t& s, uint8_t& d, uint8_t& i)
{
    note("triggerEventComplexE2E\n");
    mTriggerComplexE2E->start(s, d, i);
}
void Impl::triggerEventUINT8Multicast(uint8_t& s, uint8_t& d, uint8_t& i)
{
    note("triggerEventUINT8Multicast\n");
    mTriggerUINT8Multicast->start(s, d, i);
}

// ---- Interface control -----------------------------------------------------

void Impl::stopTriggers()
{
    mTriggerUINT8->stop();
    mTriggerUINT8Array->stop();
    mTriggerUINT8Reliable->stop();
    mTriggerUINT8E2E->stop();
    mTriggerComplexE2E->stop();
    mTriggerUINT8Multicast->stop();
}

void Impl::suspendInterface(uint8_t& s, uint8_t& d)
{
    logDebug() << kName << "suspendInterface(start: " << static_cast<unsigned>(s)
               << ", duration: " << static_cast<unsigned>(d) << ")" << CLogger::_ENDLOG;
    mSuspension->start(s, d);
}

void Impl::resetInterface()
{
    note("resetInterface");
    mTestFieldUINT8 = 0;
    mTestFieldUINT8Array.clear();
    mTestFieldUINT8Reliable = 0;
    mTestFieldUINT8E2E = E2EUINT8Struct{};
    mEventUINT8 = 0;
    mEventUINT8Array.clear();
    mEventUINT8Multicast = 0;
    mEventUINT8Reliable = 0;
    mE2EHeader[0] = mE2EHeader[1] = mE2EHeader[2] = 0;
    mEventUINT8E2E = 0;
    stopTriggers();
    mActivation->stop();
    mDeactivation->stop();
    mSubscription->stop();
    mSuspension->stop();
}

// ---- The test client -------------------------------------------------------

void Impl::runAction(ETestabilityAction action)
{
    switch (action)
    {
    case ETestabilityAction::ClientConnect:
        mClient->connect();
        break;
    case ETestabilityAction::ClientDisconnect:
        mClient->disconnect();
        break;
    case ETestabilityAction::SubscribeClientGroups:
        for (uint16_t g : {2, 5, 6})
            mClient->subscribeEventGroup(g);
        break;
    case ETestabilityAction::StopClientGroups:
        for (uint16_t g : {2, 5, 6})
            mClient->stopSubscribeEventGroup(g);
        break;
    case ETestabilityAction::SuspendBegin:
        stopTriggers();
        hideService();
        break;
    case ETestabilityAction::SuspendEnd:
        revealService();
        break;
    }
}

void Impl::clientServiceActivate(uint8_t& delay)
{
    note("clientServiceActivate\n");
    mActivation->start(delay);
}
void Impl::clientServiceDeactivate(uint8_t& delay)
{
    note("clientServiceDeactivate\n");
    mDeactivation->start(delay);
}
void Impl::clientServiceSubscribeEventgroup(uint8_t& s, uint8_t& d)
{
    note("clientServiceSubscribeEventgroup\n");
    mSubscription->start(s, d);
    note("clientServiceSubscribeEventgroup\n");
}
void Impl::clientServiceGetLastValueOfEventUDPUnicast()
{
    note("clientServiceGetLastValueOfEventUDPUnicast\n");
    responseClientServiceGetLastValueOfEventUDPUnicast(mClient->lastTestEventUINT8());
}
void Impl::clientServiceGetLastValueOfEventTCP()
{
    note("clientServiceGetLastValueOfEventTCP\n");
    responseClientServiceGetLastValueOfEventTCP(mClient->lastTestEventUINT8Reliable());
}
void Impl::clientServiceGetLastValueOfEventUDPMulticast()
{
    note("clientServiceGetLastValueOfEventUDPMulticast\n");
    responseClientServiceGetLastValueOfEventUDPMulticast(mClient->lastTestEventUINT8Multicast());
}

void Impl::clientServiceCallEchoUINT8Array(std::vector<uint8_t>& v)
{
    note("clientServiceCallEchoUINT8Array\n");
    if (mClient->state() != CSomeIPEnhancedTestabilityServiceClientBase::CLIENTSTATE_CONNECTED)
    {
        responseClientServiceCallEchoUINT8Array(v);
        return;
    }
    mForwardedKey = mSessions.saveSession(mSession);
    mClient->requestEchoUINT8Array(v);
}

void Impl::doClientResponse(std::vector<uint8_t>& v)
{
    // An answer whose request is no longer kept would reach whoever sent the
    // last request, with that client's ids: it is dropped.
    if (!mSessions.restoreSession(mForwardedKey, mSession))
    {
        logError() << kName << "doClientResponse: no forwarded request waits for this answer; dropped"
                   << CLogger::_ENDLOG;
        return;
    }
    responseClientServiceCallEchoUINT8Array(v);
    note("doClientResponse\n");
}

// ---- Address operations: nothing to do on this unit ------------------------

void Impl::aRPSetEntry(uint8_t&, ARPEntry&)
{
    note("aRPSetEntry");
}
void Impl::aRPFlushCache()
{
    note("aRPFlushCache");
}
void Impl::aRPGetEntry(uint8_t&)
{
    note("aRPGetEntry");
    responseARPGetEntry(std::vector<ARPEntry>{});
}
void Impl::dHCPStart(uint8_t&)
{
    note("dHCPStart");
}
void Impl::dHCPStop(uint8_t&)
{
    note("dHCPStop");
}
void Impl::dHCPRenew(uint8_t&)
{
    note("dHCPRenew");
}
void Impl::dHCPRelease(uint8_t&)
{
    note("dHCPRelease");
}

// The enhanced-testability service: echoes every data type, keeps the test
// fields, sends test events on timed triggers, drives its test client of
// instance 0xABCD, and suspends or resets itself. Everything runs in the
// adapter's dispatcher thread; no lock is taken.
#pragma once

#include <conformd/SomeIPEnhancedTestabilityServiceClientImplTest.hpp>
#include <conformd/SomeIPSessionStore.hpp>
#include <conformd/TestabilityHandlers.hpp>

#include <memory>

class CSomeIPEnhancedTestabilityServiceServerImpl : public CSomeIPEnhancedTestabilityServiceServerBase,
                                                    public ISomeIPEnhancedTestabilityClientOwner
{
public:
    static constexpr uint16_t kClientId = 1;
    static constexpr uint16_t kPeerInstance = 0xABCD;

    CSomeIPEnhancedTestabilityServiceServerImpl(SomeIP::CSomeIPProtocolAdapter& adapter, uint16_t instanceId);
    ~CSomeIPEnhancedTestabilityServiceServerImpl() override;

    // Advances the event's counter or array and sends it to its subscribers.
    void sendEvent(uint16_t eventId);

    CSomeIPEnhancedTestabilityServiceClientImplTest& testClient() { return *mClient; }

    void echoBOOL(bool& value) override;
    void echoUINT8(uint8_t& value) override;
    void echoUINT8RELIABLE(uint8_t& value) override;
    void echoUINT8E2E(uint32_t& header1, uint32_t& header2, uint32_t& header3, uint8_t& value) override;
    void echoUINT16(uint16_t& value) override;
    void echoUINT32(uint32_t& value) override;
    void echoUINT64(uint64_t& value) override;
    void echoINT8(int8_t& value) override;
    void echoINT16(int16_t& value) override;
    void echoINT32(int32_t& value) override;
    void echoINT64(int64_t& value) override;
    void echoFLOAT32(float& value) override;
    void echoFLOAT64(double& value) override;
    void echoUINT8Array(std::vector<uint8_t>& value) override;
    void echoStaticUINT8Array(std::vector<uint8_t>& value) override;
    void echoUINT8Array2Dim(std::vector<std::vector<uint8_t>>& value) override;
    void echoUINT8ArrayMinSize(std::vector<uint8_t>& value) override;
    void echoUTF8FIXED(std::string& value) override;
    void echoUTF16FIXED(std::string& value) override;
    void echoUTF8DYNAMIC(std::string& value) override;
    void echoUTF16DYNAMIC(std::string& value) override;
    void echoENUM(EnhancedTestability::TestEnum& value) override;
    void echoSTRUCT(EnhancedTestability::TestStruct& value) override;
    void echoUNION(EnhancedTestability::TestUnion& value) override;
    void echoTYPEDEF(uint8_t& value) override;
    void echoCommonDatatypes(bool& b, uint8_t& u8, uint16_t& u16, uint32_t& u32, int8_t& i8, int16_t& i16, int32_t& i32,
                             float& f32, double& f64) override;
    void echoExtendedDatatypes(std::vector<EnhancedTestability::ExtendedUnion>& value) override;
    void echoExtendedDatatypes8BitLengthAndTypeField(std::vector<EnhancedTestability::ExtendedUnion8>& value) override;
    void
    echoExtendedDatatypes16BitLengthAndTypeField(std::vector<EnhancedTestability::ExtendedUnion16>& value) override;
    void checkByteOrder(uint8_t& a, uint16_t& b) override;

    void setTestFieldUINT8Request(uint8_t& value) override;
    void setTestFieldUINT8ArrayRequest(std::vector<uint8_t>& value) override;
    void setTestFieldUINT8ReliableRequest(uint8_t& value) override;
    void setTestFieldUINT8E2ERequest(EnhancedTestability::E2EUINT8Struct& value) override;

    void triggerEventUINT8(uint8_t& start, uint8_t& duration, uint8_t& debounceTime) override;
    void triggerEventUINT8Array(uint8_t& start, uint8_t& duration, uint8_t& debounceTime) override;
    void triggerEventUINT8Reliable(uint8_t& start, uint8_t& duration, uint8_t& debounceTime) override;
    void triggerEventUINT8E2E(uint8_t& start, uint8_t& duration, uint8_t& debounceTime) override;
    void triggerEventComplexE2E(uint8_t& start, uint8_t& duration, uint8_t& debounceTime) override;
    void triggerEventUINT8Multicast(uint8_t& start, uint8_t& duration, uint8_t& debounceTime) override;

    void suspendInterface(uint8_t& start, uint8_t& duration) override;
    void resetInterface() override;

    void clientServiceActivate(uint8_t& delay) override;
    void clientServiceDeactivate(uint8_t& delay) override;
    void clientServiceSubscribeEventgroup(uint8_t& start, uint8_t& duration) override;
    void clientServiceGetLastValueOfEventUDPUnicast() override;
    void clientServiceGetLastValueOfEventTCP() override;
    void clientServiceGetLastValueOfEventUDPMulticast() override;
    void clientServiceCallEchoUINT8Array(std::vector<uint8_t>& value) override;
    void doClientResponse(std::vector<uint8_t>& value) override;

    void aRPSetEntry(uint8_t& index, EnhancedTestability::ARPEntry& entry) override;
    void aRPFlushCache() override;
    void aRPGetEntry(uint8_t& index) override;
    void dHCPStart(uint8_t& value) override;
    void dHCPStop(uint8_t& value) override;
    void dHCPRenew(uint8_t& value) override;
    void dHCPRelease(uint8_t& value) override;

    // An action of a delayed or timed handler.
    void runAction(ETestabilityAction action);

private:
    void stopTriggers();

    uint8_t mEventUINT8 = 0;
    std::vector<uint8_t> mEventUINT8Array;
    uint8_t mEventUINT8Reliable = 0;
    uint32_t mE2EHeader[3] = {0, 0, 0};
    uint8_t mEventUINT8E2E = 0;
    uint8_t mEventUINT8Multicast = 0;

    std::shared_ptr<CTestabilityEventTriggerHandler<0x8001>> mTriggerUINT8;
    std::shared_ptr<CTestabilityEventTriggerHandler<0x8002>> mTriggerUINT8Array;
    std::shared_ptr<CTestabilityEventTriggerHandler<0x8003>> mTriggerUINT8Reliable;
    std::shared_ptr<CTestabilityEventTriggerHandler<0x8004>> mTriggerUINT8E2E;
    std::shared_ptr<CTestabilityEventTriggerHandler<0x800A>> mTriggerComplexE2E;
    std::shared_ptr<CTestabilityEventTriggerHandler<0x800B>> mTriggerUINT8Multicast;
    std::shared_ptr<CTestabilityDelayedActionHandler> mActivation;
    std::shared_ptr<CTestabilityDelayedActionHandler> mDeactivation;
    std::shared_ptr<CTestabilityTimedPhaseHandler> mSubscription;
    std::shared_ptr<CTestabilityTimedPhaseHandler> mSuspension;

    CSomeIPSessionStore mSessions;
    uint32_t mForwardedKey = 0;
    std::shared_ptr<CSomeIPEnhancedTestabilityServiceClientImplTest> mClient;
};

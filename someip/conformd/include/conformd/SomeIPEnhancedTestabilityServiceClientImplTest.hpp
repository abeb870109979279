// The test client the enhanced-testability service owns: connects on command
// to another instance of the same interface, keeps the last values of three
// test events, hands echo answers back to its owner and answers three
// responses with follow-up requests.
#pragma once

#include <someip_interfaces/EnhancedTestability.hpp>

#include <cstdint>
#include <vector>

// What the test client calls back: the owning service answers a forwarded
// request with the array the other instance echoed.
class ISomeIPEnhancedTestabilityClientOwner
{
public:
    virtual ~ISomeIPEnhancedTestabilityClientOwner() = default;
    virtual void doClientResponse(std::vector<uint8_t>& value) = 0;
};

class CSomeIPEnhancedTestabilityServiceClientImplTest : public CSomeIPEnhancedTestabilityServiceClientBase
{
public:
    // The service creates it with client id 1 and instance 0xABCD.
    CSomeIPEnhancedTestabilityServiceClientImplTest(SomeIP::CSomeIPProtocolAdapter& adapter,
                                                    ISomeIPEnhancedTestabilityClientOwner* owner, uint16_t clientId,
                                                    uint16_t instanceId);

    uint8_t lastTestEventUINT8() const { return mLastTestEventUINT8; }
    uint8_t lastTestEventUINT8Reliable() const { return mLastTestEventUINT8Reliable; }
    uint8_t lastTestEventUINT8Multicast() const { return mLastTestEventUINT8Multicast; }

    void connected() override;
    void connectFailed() override;
    void disconnected() override;

    void responseGetInterfaceVersion(const EnhancedTestability::UINT8Triple& value) override;
    void onInterfaceVersionChanged(const EnhancedTestability::UINT8Triple& value) override;
    void responseGetTestFieldUINT8(const uint8_t& value) override;
    void responseSetTestFieldUINT8(const uint8_t& value) override;
    void onTestFieldUINT8Changed(const uint8_t& value) override;
    void responseGetTestFieldUINT8Array(const std::vector<uint8_t>& value) override;
    void responseSetTestFieldUINT8Array(const std::vector<uint8_t>& value) override;
    void onTestFieldUINT8ArrayChanged(const std::vector<uint8_t>& value) override;
    void responseGetTestFieldUINT8Reliable(const uint8_t& value) override;
    void responseSetTestFieldUINT8Reliable(const uint8_t& value) override;
    void onTestFieldUINT8ReliableChanged(const uint8_t& value) override;
    void responseGetTestFieldUINT8E2E(const EnhancedTestability::E2EUINT8Struct& value) override;
    void responseSetTestFieldUINT8E2E(const EnhancedTestability::E2EUINT8Struct& value) override;
    void onTestFieldUINT8E2EChanged(const EnhancedTestability::E2EUINT8Struct& value) override;

    void responseEchoUINT8Array(const std::vector<uint8_t>& value) override;
    void responseClientServiceCallEchoUINT8Array(uint16_t session, const std::vector<uint8_t>& value) override;
    void responseEchoUINT64(uint16_t session, const uint64_t& value) override;
    void responseEchoExtendedDatatypes(const std::vector<EnhancedTestability::ExtendedUnion>& value) override;
    void responseARPGetEntry(const std::vector<EnhancedTestability::ARPEntry>& entries) override;

    void onEventTestEventUINT8(const uint8_t& value) override;
    void onEventTestEventUINT8Array(const std::vector<uint8_t>& value) override;
    void onEventTestEventUINT8Reliable(const uint8_t& value) override;
    void onEventTestEventUINT8E2E(const uint32_t& header1, const uint32_t& header2, const uint32_t& header3,
                                  const uint8_t& value) override;
    void onEventTestEventComplexE2E(const uint32_t& header1, const uint32_t& header2, const uint32_t& header3,
                                    const uint8_t& value,
                                    const std::vector<EnhancedTestability::ComplexE2EElement>& elements) override;
    void onEventTestEventUINT8Multicast(const uint8_t& value) override;

private:
    ISomeIPEnhancedTestabilityClientOwner* mpOwner;
    int64_t mEchoINT64Argument = 0;
    uint64_t mEchoUINT64Argument = 0;
    uint8_t mLastTestEventUINT8 = 0;
    uint8_t mLastTestEventUINT8Reliable = 0;
    uint8_t mLastTestEventUINT8Multicast = 0;
};

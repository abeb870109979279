#include <conformd/SomeIPEnhancedTestabilityServiceClientImplTest.hpp>

#include <someip/Logger.hpp>

#include <cstdio>

using namespace SomeIP;
using namespace EnhancedTestability;

namespace
{
void note(const char* what)
{
    logDebug() << "CSomeIPEnhancedTestabilityServiceClientImplTest::" << what << CLogger::_ENDLOG;
}
} // namespace

CSomeIPEnhancedTestabilityServiceClientImplTest::CSomeIPEnhancedTestabilityServiceClientImplTest(
    CSomeIPProtocolAdapter& adapter, ISomeIPEnhancedTestabilityClientOwner* owner, uint16_t clientId,
    uint16_t instanceId)
    : CSomeIPEnhancedTestabilityServiceClientBase(adapter, clientId, instanceId), mpOwner(owner)
{
}

void CSomeIPEnhancedTestabilityServiceClientImplTest::connected()
{
    note("connected");
    // Seen by a person running the service, not through the loggers.
    std::fputs("CSomeIPEnhancedTestabilityServiceClientImplTest::connected()\n", stdout);
    std::fflush(stdout);
}

void CSomeIPEnhancedTestabilityServiceClientImplTest::connectFailed()
{
    note("connectFailed");
}

void CSomeIPEnhancedTestabilityServiceClientImplTest::disconnected()
{
    note("disconnected");
}

void CSomeIPEnhancedTestabilityServiceClientImplTest::responseGetInterfaceVersion(const UINT8Triple&)
{
    note("responseGetInterfaceVersion");
}

void CSomeIPEnhancedTestabilityServiceClientImplTest::onInterfaceVersionChanged(const UINT8Triple&)
{
    note("onInterfaceVersionChanged");
}

void CSomeIPEnhancedTestabilityServiceClientImplTest::responseGetTestFieldUINT8(const uint8_t&)
{
    note("responseGetTestFieldUINT8");
}

void CSomeIPEnhancedTestabilityServiceClientImplTest::responseSetTestFieldUINT8(const uint8_t&)
{
    note("responseSetTestFieldUINT8");
}

void CSomeIPEnhancedTestabilityServiceClientImplTest::onTestFieldUINT8Changed(const uint8_t&)
{
    note("onTestFieldUINT8Changed");
}

void CSomeIPEnhancedTestabilityServiceClientImplTest::responseGetTestFieldUINT8Array(const std::vector<uint8_t>&)
{
    note("responseGetTestFieldUINT8Array");
}

void CSomeIPEnhancedTestabilityServiceClientImplTest::responseSetTestFieldUINT8Array(const std::vector<uint8_t>&)
{
    note("responseSetTestFieldUINT8Array");
}

void CSomeIPEnhancedTestabilityServiceClientImplTest::onTestFieldUINT8ArrayChanged(const std::vector<uint8_t>&)
{
    note("onTestFieldUINT8ArrayChanged");
}

void CSomeIPEnhancedTestabilityServiceClientImplTest::responseGetTestFieldUINT8Reliable(const uint8_t&)
{
    note("responseGetTestFieldUINT8Reliable");
}

void CSomeIPEnhancedTestabilityServiceClientImplTest::responseSetTestFieldUINT8Reliable(const uint8_t&)
{
    note("responseSetTestFieldUINT8Reliable");
}

void CSomeIPEnhancedTestabilityServiceClientImplTest::onTestFieldUINT8ReliableChanged(const uint8_t&)
{
    note("onTestFieldUINT8ReliableChanged");
}

void CSomeIPEnhancedTestabilityServiceClientImplTest::responseGetTestFieldUINT8E2E(const E2EUINT8Struct&)
{
    note("responseGetTestFieldUINT8E2E");
}

void CSomeIPEnhancedTestabilityServiceClientImplTest::responseSetTestFieldUINT8E2E(const E2EUINT8Struct&)
{
    note("responseSetTestFieldUINT8E2E");
}

void CSomeIPEnhancedTestabilityServiceClientImplTest::onTestFieldUINT8E2EChanged(const E2EUINT8Struct&)
{
    note("onTestFieldUINT8E2EChanged");
}

void CSomeIPEnhancedTestabilityServiceClientImplTest::responseEchoUINT8Array(const std::vector<uint8_t>& value)
{
    note("responseEchoUINT8Array");
    std::vector<uint8_t> copy = value;
    if (mpOwner)
        mpOwner->doClientResponse(copy);
}

void CSomeIPEnhancedTestabilityServiceClientImplTest::responseClientServiceCallEchoUINT8Array(
    uint16_t, const std::vector<uint8_t>& value)
{
    std::vector<uint8_t> copy = value;
    if (mpOwner)
        mpOwner->doClientResponse(copy);
}

void CSomeIPEnhancedTestabilityServiceClientImplTest::responseEchoUINT64(uint16_t, const uint64_t&)
{
    // 0xEDCBA987789ABCDF: the negation of 0x1234567887654321.
    mEchoINT64Argument = -static_cast<int64_t>(0x1234567887654321ull);
    requestEchoINT64(mEchoINT64Argument);
}

void CSomeIPEnhancedTestabilityServiceClientImplTest::responseEchoExtendedDatatypes(const std::vector<ExtendedUnion>&)
{
    note("responseEchoExtendedDatatypes");
    mEchoUINT64Argument = 0x1234567887654321ull;
    requestEchoUINT64(mEchoUINT64Argument);
}

void CSomeIPEnhancedTestabilityServiceClientImplTest::responseARPGetEntry(const std::vector<ARPEntry>&)
{
    note("responseARPGetEntry");
    requestEchoCommonDatatypes(false, 4, 776, 5000, -4, -333, -9000, 9.9f, 99.33);
}

void CSomeIPEnhancedTestabilityServiceClientImplTest::onEventTestEventUINT8(const uint8_t& value)
{
    note("onEventTestEventUINT8");
    mLastTestEventUINT8 = value;
}

void CSomeIPEnhancedTestabilityServiceClientImplTest::onEventTestEventUINT8Array(const std::vector<uint8_t>&)
{
    note("onEventTestEventUINT8Array");
}

void CSomeIPEnhancedTestabilityServiceClientImplTest::onEventTestEventUINT8Reliable(const uint8_t& value)
{
    note("onEventTestEventUINT8Reliable");
    mLastTestEventUINT8Reliable = value;
}

void CSomeIPEnhancedTestabilityServiceClientImplTest::onEventTestEventUINT8E2E(const uint32_t&, const uint32_t&,
                                                                               const uint32_t&, const uint8_t&)
{
    note("onEventTestEventUINT8E2E");
}

void CSomeIPEnhancedTestabilityServiceClientImplTest::onEventTestEventComplexE2E(const uint32_t&, const uint32_t&,
                                                                                 const uint32_t&, const uint8_t&,
                                                                                 const std::vector<ComplexE2EElement>&)
{
    note("onEventTestEventComplexE2E");
}

void CSomeIPEnhancedTestabilityServiceClientImplTest::onEventTestEventUINT8Multicast(const uint8_t& value)
{
    note("onEventTestEventUINT8Multicast");
    mLastTestEventUINT8Multicast = value;
}

// The ThermoWatch interface on the service-interface wire, against vectors
// written out: requests with their header, the responses, an error result
// without payload and the implementation version.
#include <interfaces/ThermoWatchEvents.hpp>

#include <testkit/WireStreams.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace
{
namespace TW = ThermoWatch;
using fwtest::CWireMessage;
using fwtest::tWire;
using fwtest::wireCat;
using fwtest::wireOf;
using fwtest::wireWords;

CZyServiceProxyInfo const kInfo(CZyProxyAddress(3, 1), CZyComponentAddress(0, 2));
CZyProxyAddress const kClient(3, 1);

CThermoWatchRequestEvent* request(TW::UpdateIdEnum id, tZyUInt32 sequence)
{
    CThermoWatchRequestEvent* e = new CThermoWatchRequestEvent(kInfo, id);
    e->mRecord.mUpdateId = static_cast<tZyInt32>(id);
    e->setRequestSequenceNumber(sequence);
    return e;
}

CThermoWatchResponseEvent* response(TW::UpdateIdEnum id, ZyServices::ResultType result = ZyServices::RESULT_OK)
{
    CThermoWatchResponseEvent* e = new CThermoWatchResponseEvent(kClient, result, id);
    e->mRecord.mUpdateId = static_cast<tZyInt32>(id);
    return e;
}
} // namespace

TEST(ThermoWatchWire, RequestsWriteTheirFieldsAligned)
{
    std::unique_ptr<CThermoWatchRequestEvent> reg(request(TW::UPD_ID_requestRegisterThermoWatchValue, 7));
    reg->mRecord.mRegisterThermoWatchValue.serviceId = 2;
    reg->mRecord.mRegisterThermoWatchValue.debounceTime = 10000;
    reg->mRecord.mRegisterThermoWatchValue.hysteresis = -2;
    std::unique_ptr<CThermoWatchRequestEvent> unreg(request(TW::UPD_ID_requestUnregisterThermoWatchValue, 7));
    std::unique_ptr<CThermoWatchRequestEvent> get(request(TW::UPD_ID_requestGetThermoWatchValue, 0));
    get->mRecord.mGetThermoWatchValue.serviceId = 3;
    std::unique_ptr<CThermoWatchRequestEvent> delayed(request(TW::UPD_ID_requestSetSleepStateDelayed, 0));
    delayed->mRecord.mSetSleepStateDelayed.sleepState = 5;
    delayed->mRecord.mSetSleepStateDelayed.delay = 500;
    struct
    {
        char const* what;
        CThermoWatchRequestEvent const& event;
        tWire bytes;
    } const cases[] = {
        {"register: two int32 and an int16", *reg, wireCat(wireWords({0, 256, 0, 7, 2, 10000}), {0xFE, 0xFF})},
        {"unregister: no payload", *unreg, wireWords({0, 256, 1, 7})},
        {"value request", *get, wireWords({0, 256, 2, 0, 3})},
        {"delayed sleep state", *delayed, wireWords({0, 256, 5, 0, 5, 500})},
    };
    for (auto const& c : cases)
    {
        EXPECT_EQ(c.bytes, wireOf([&](CZyDSIOStream& s) { TW::serializeRequestEventDSI(s, c.event); })) << c.what;
    }
}

TEST(ThermoWatchWire, DeserialiserReadsTheRegisterRequest)
{
    struct
    {
        tWire bytes;
        tZyInt32 serviceId, debounce;
        tZyInt16 hysteresis;
    } const cases[] = {
        {wireCat(wireWords({0, 256, 0, 4, 2, 0xFFFFFFFFu}), {0xFF, 0xFF}), 2, -1, -1},
        {wireCat(wireWords({0, 256, 0, 4, 5, 10000}), {0x14, 0x00}), 5, 10000, 20},
        {wireCat(wireWords({0, 256, 0, 4, 3, 0}), {0x00, 0x80}), 3, 0, -32768},
    };
    for (auto const& c : cases)
    {
        CWireMessage m(c.bytes);
        std::unique_ptr<CZyServiceRequestEvent> e(TW::deserializeRequestEventDSI(m.in()));
        CThermoWatchRequestEvent const* const typed = runtime_cast<CThermoWatchRequestEvent>(e.get());
        ASSERT_NE(nullptr, typed);
        EXPECT_FALSE(m.in().isReadFailed());
        EXPECT_EQ(4u, typed->getRequestSequenceNumber());
        EXPECT_EQ(c.serviceId, typed->mRecord.mRegisterThermoWatchValue.serviceId);
        EXPECT_EQ(c.debounce, typed->mRecord.mRegisterThermoWatchValue.debounceTime);
        EXPECT_EQ(c.hysteresis, typed->mRecord.mRegisterThermoWatchValue.hysteresis);
    }
    // The reserved request's two words.
    CWireMessage m(wireWords({0, 256, 3, 0, 11, 0xFFFFFFF6u}));
    std::unique_ptr<CZyServiceRequestEvent> e(TW::deserializeRequestEventDSI(m.in()));
    CThermoWatchRequestEvent const* const typed = runtime_cast<CThermoWatchRequestEvent>(e.get());
    ASSERT_NE(nullptr, typed);
    EXPECT_EQ(11, typed->mRecord.mReservedValue.reserved1);
    EXPECT_EQ(-10, typed->mRecord.mReservedValue.reserved2);
}

TEST(ThermoWatchWire, ResponsesAndErrorsAndTheVersion)
{
    std::unique_ptr<CThermoWatchResponseEvent> reg(response(TW::UPD_ID_responseRegisterThermoWatchValue));
    reg->mRecord.mRegisterThermoWatchValue.serviceId = 5;
    reg->mRecord.mRegisterThermoWatchValue.session = -128;
    reg->mRecord.mRegisterThermoWatchValue.result = 0;
    std::unique_ptr<CThermoWatchResponseEvent> info(response(TW::UPD_ID_informationThermoWatchValue));
    info->mRecord.mInformationThermoWatchValue.serviceId = 2;
    info->mRecord.mInformationThermoWatchValue.value = 470;
    std::unique_ptr<CThermoWatchResponseEvent> get(response(TW::UPD_ID_responseGetThermoWatchValue));
    get->mRecord.mGetThermoWatchValue.serviceId = 2;
    get->mRecord.mGetThermoWatchValue.value = -65535;
    std::unique_ptr<CThermoWatchResponseEvent> error(
        response(TW::UPD_ID_responseGetThermoWatchValue, ZyServices::RESULT_REQUEST_ERROR));
    error->mRecord.mGetThermoWatchValue.serviceId = 2;
    error->mRecord.mGetThermoWatchValue.value = 99;
    std::unique_ptr<CThermoWatchResponseEvent> version(
        new CThermoWatchResponseEvent(kClient, ZyServices::RESULT_DATA_OK, TW::UPD_ID_implVersion));
    version->setImplVersion(CZyVersion(0, 1, 0));
    struct
    {
        char const* what;
        CThermoWatchResponseEvent const& event;
        tWire bytes;
    } const cases[] = {
        {"registration answer", *reg, wireWords({0, 512, 0x80000000u, 0, 5, 0xFFFFFF80u, 0})},
        {"value notification", *info, wireWords({0, 512, 0x80000001u, 0, 2, 470})},
        {"value answer", *get, wireWords({0, 512, 0x80000002u, 0, 2, 0xFFFF0001u})},
        // The header's error value, not the answer's two fields.
        {"result 516: no payload", *error, wireWords({0, 516, 0x80000002u, 0, 0})},
        {"implementation version 0.1.0", *version,
         wireCat(wireWords({0, 514, 0xFFFFFFFEu, 0}), {0, 0, 1, 0, 0, 0, 0, 0})},
    };
    for (auto const& c : cases)
    {
        EXPECT_EQ(c.bytes, wireOf([&](CZyDSIOStream& s) { TW::serializeResponseEventDSI(s, c.event); })) << c.what;
    }
}

// The orvex shape's service-interface forms on the framework's wire streams:
// byte vectors of the kitchen sink's types, argument lists and events.
#include <interfaces/ZyKitchenSinkDSIForms.hpp>
#include <interfaces/ZyKitchenSinkEvents.hpp>

#include <testkit/WireStreams.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace
{
using fwtest::CWireMessage;
using fwtest::tWire;
using fwtest::wireCat;
using fwtest::wireOf;
using fwtest::wireWords;

CZyServiceProxyInfo const kWireInfo(CZyProxyAddress(3, 1), CZyComponentAddress(4, 2));
} // namespace

TEST(OrvexWireForms, TypesAndArgumentListsWriteTheirVectors)
{
    using namespace ZyKitchenSink;
    sUnionRequestEcho echo;
    echo.number = 5;
    echo.text = "ab";
    sUnionRequestEcho empty;
    empty.number = 5;
    sUnionRequestFlag flag;
    flag.on = true;
    tShorts shorts;
    shorts.push_back(1);
    shorts.push_back(2);
    tNames names;
    names.insert(2u, CZyString("b"));
    names.insert(1u, CZyString("a"));
    VChoice number, text, colour, unknown;
    number.tag = 1;
    number.number = 0x01020304u;
    text.tag = 2;
    text.text = "x";
    colour.tag = 3;
    colour.colour = COLOUR_BLUE;
    unknown.tag = 9;
    unknown.number = 0x55u;
    struct
    {
        char const* what;
        std::function<void(CZyDSIOStream&)> write;
        tWire bytes;
    } const cases[] = {
        {"u8 then u32: three padding bytes",
         [](CZyDSIOStream& s) { DSIWriteSPadded(s, SPadded(7, 0x0A0B0C0Du)); },
         {7, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A}},
        {"\"ab\" with its terminator",
         [&](CZyDSIOStream& s) { WriteRequestEchoArgList(s, echo); },
         {5, 0, 0, 0, 3, 0, 0, 0, 0x61, 0x62, 0}},
        {"the empty string: a zero length alone",
         [&](CZyDSIOStream& s) { WriteRequestEchoArgList(s, empty); },
         {5, 0, 0, 0, 0, 0, 0, 0}},
        {"a bool-only request as a word", [&](CZyDSIOStream& s) { WriteRequestFlagArgList(s, flag); }, {1, 0, 0, 0}},
        {"list<u16>", [&](CZyDSIOStream& s) { DSIWritetShorts(s, shorts); }, {2, 0, 0, 0, 1, 0, 2, 0}},
        {"a map in key order",
         [&](CZyDSIOStream& s) { DSIWritetNames(s, names); },
         {2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0x61, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0x62, 0}},
        {"variant tag 1", [&](CZyDSIOStream& s) { DSIWriteVChoice(s, number); }, {1, 0, 0, 0, 4, 3, 2, 1}},
        {"variant tag 2", [&](CZyDSIOStream& s) { DSIWriteVChoice(s, text); }, {2, 0, 0, 0, 2, 0, 0, 0, 0x78, 0}},
        {"variant tag 3", [&](CZyDSIOStream& s) { DSIWriteVChoice(s, colour); }, {3, 0, 0, 0, 7, 0}},
        {"an unknown tag carries nothing", [&](CZyDSIOStream& s) { DSIWriteVChoice(s, unknown); }, {9, 0, 0, 0}},
        {"a raw record field by field",
         [](CZyDSIOStream& s) { DSIWriteSRaw(s, SRaw(1, 0x0102)); },
         {1, 0, 0, 0, 0, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0}},
    };
    for (auto const& c : cases)
    {
        EXPECT_EQ(c.bytes, wireOf(c.write)) << c.what;
    }
}

TEST(OrvexWireForms, ReadersTakeTheVectorsAndBoundCounts)
{
    using namespace ZyKitchenSink;
    {
        CWireMessage m({5, 0, 0, 0, 3, 0, 0, 0, 0x61, 0x62, 0, 0, 2, 0, 0, 0});
        sUnionRequestEcho echo;
        ReadRequestEchoArgList(m.in(), echo);
        EXPECT_FALSE(m.in().isReadFailed());
        EXPECT_EQ(5u, echo.number);
        EXPECT_STREQ("ab", echo.text.getBuffer());
        // a word of 2 is true
        sUnionRequestFlag flag;
        ReadRequestFlagArgList(m.in(), flag);
        EXPECT_FALSE(m.in().isReadFailed());
        EXPECT_TRUE(flag.on);
    }
    {
        CWireMessage m({2, 0, 0, 0, 2, 0, 0, 0, 0x78, 0, 0, 0, 9, 0, 0, 0});
        VChoice text, unknown;
        DSIReadVChoice(m.in(), text);
        DSIReadVChoice(m.in(), unknown);
        EXPECT_FALSE(m.in().isReadFailed());
        EXPECT_EQ(2u, text.tag);
        EXPECT_STREQ("x", text.text.getBuffer());
        EXPECT_EQ(9u, unknown.tag);
        EXPECT_EQ(0u, unknown.number);
    }
    {
        // A count far beyond the bytes left fails the stream without
        // making room for it.
        CWireMessage m({0xFF, 0xFF, 0xFF, 0x7F, 1, 0});
        tShorts shorts;
        DSIReadtShorts(m.in(), shorts);
        EXPECT_TRUE(m.in().isReadFailed());
        EXPECT_LE(shorts.size(), 2u);
    }
}

TEST(OrvexWireForms, EventsWriteInformationThenTheirMember)
{
    using namespace ZyKitchenSink;
    CZyKitchenSinkRequestEvent request(kWireInfo, UPD_ID_requestEcho);
    request.mRecord.mUpdateId = UPD_ID_requestEcho;
    request.mRecord.mEcho.number = 5;
    request.mRecord.mEcho.text = "ab";
    request.setRequestSequenceNumber(4);
    CZyKitchenSinkResponseEvent invalid(CZyProxyAddress(3, 1), ZyServices::RESULT_DATA_INVALID, UPD_ID_title);
    invalid.mRecord.mUpdateId = UPD_ID_title;
    invalid.mRecord.mTitle.title = "never";
    CZyKitchenSinkResponseEvent version(CZyProxyAddress(3, 1), ZyServices::RESULT_DATA_OK, UPD_ID_implVersion);
    version.setImplVersion(CZyVersion(1, 2, 3));
    CZyKitchenSinkResponseEvent counter(CZyProxyAddress(3, 1), ZyServices::RESULT_DATA_OK, UPD_ID_counter);
    counter.mRecord.mUpdateId = UPD_ID_counter;
    counter.mRecord.mCounter.counter = 9;
    CZyKitchenSinkResponseEvent busy(CZyProxyAddress(3, 1), ZyServices::RESULT_REQUEST_BUSY, UPD_ID_requestEcho);
    // another class: the plain event information, not a framework header
    CZyServiceResponseEvent plain(CZyProxyAddress(3, 1), ZyServices::RESULT_DATA_OK, 0xC0000000u);
    CZyServiceRequestEvent notify(kWireInfo, ZyServices::REQUEST_NOTIFY, UPD_ID_counter, 0u);
    struct
    {
        char const* what;
        std::function<void(CZyDSIOStream&)> write;
        tWire bytes;
    } const cases[] = {
        {"request", [&](CZyDSIOStream& s) { serializeRequestEventDSI(s, request); },
         wireCat(wireWords({0, 256, 0, 4}), {5, 0, 0, 0, 3, 0, 0, 0, 0x61, 0x62, 0})},
        {"data invalid: the error code, no value", [&](CZyDSIOStream& s) { serializeResponseEventDSI(s, invalid); },
         wireWords({0, 515, 0xC0000002u, 0, 0})},
        {"implementation version: eight bytes", [&](CZyDSIOStream& s) { serializeResponseEventDSI(s, version); },
         wireCat(wireWords({0, 514, 0xFFFFFFFEu, 0}), {1, 0, 2, 0, 3, 0, 0, 0})},
        {"attribute value", [&](CZyDSIOStream& s) { serializeResponseEventDSI(s, counter); },
         wireWords({0, 514, 0xC0000000u, 0, 9})},
        {"busy: no member", [&](CZyDSIOStream& s) { serializeResponseEventDSI(s, busy); }, wireWords({0, 517, 0, 0})},
        {"a response of another class", [&](CZyDSIOStream& s) { serializeResponseEventDSI(s, plain); },
         wireWords({0, 514, 0xC0000000u, 0})},
        {"a request of another class", [&](CZyDSIOStream& s) { serializeRequestEventDSI(s, notify); },
         wireWords({0, 257, 0xC0000000u, 0})},
    };
    for (auto const& c : cases)
    {
        EXPECT_EQ(c.bytes, wireOf(c.write)) << c.what;
    }
}

TEST(OrvexWireForms, DeserialisersBuildTypedEvents)
{
    using namespace ZyKitchenSink;
    {
        CWireMessage m(wireCat(wireWords({0, 256, 0, 4}), {5, 0, 0, 0, 3, 0, 0, 0, 0x61, 0x62, 0}));
        std::unique_ptr<CZyServiceRequestEvent> e(deserializeRequestEventDSI(m.in()));
        CZyKitchenSinkRequestEvent const* const typed = runtime_cast<CZyKitchenSinkRequestEvent>(e.get());
        ASSERT_NE(nullptr, typed);
        EXPECT_FALSE(m.in().isReadFailed());
        EXPECT_EQ(4u, typed->getRequestSequenceNumber());
        EXPECT_EQ(static_cast<tZyInt32>(UPD_ID_requestEcho), typed->mRecord.mUpdateId);
        EXPECT_EQ(5u, typed->mRecord.mEcho.number);
        EXPECT_STREQ("ab", typed->mRecord.mEcho.text.getBuffer());
    }
    {
        // An error result carries no value: the member stays empty and
        // nothing more is read.
        CWireMessage m(wireWords({0, 515, 0xC0000002u, 0, 7, 0x99}));
        std::unique_ptr<CZyServiceResponseEvent> e(deserializeResponseEventDSI(m.in()));
        CZyKitchenSinkResponseEvent const* const typed = runtime_cast<CZyKitchenSinkResponseEvent>(e.get());
        ASSERT_NE(nullptr, typed);
        EXPECT_EQ(7u, typed->getErrorValue());
        EXPECT_STREQ("", typed->mRecord.mTitle.title.getBuffer());
        tZyUInt32 next = 0;
        m.in().read(next);
        EXPECT_EQ(0x99u, next);
    }
    {
        CWireMessage m(wireCat(wireWords({0, 512, 0x80000000u, 6}), {5, 0, 0, 0, 1, 0, 0, 0, 0}));
        std::unique_ptr<CZyServiceResponseEvent> e(deserializeResponseEventDSI(m.in()));
        CZyKitchenSinkResponseEvent const* const typed = runtime_cast<CZyKitchenSinkResponseEvent>(e.get());
        ASSERT_NE(nullptr, typed);
        EXPECT_FALSE(m.in().isReadFailed());
        EXPECT_EQ(6u, typed->getResponseSequenceNumber());
        EXPECT_EQ(5u, typed->mRecord.mEcho.number);
        // length 1: the terminator alone
        EXPECT_STREQ("", typed->mRecord.mEcho.text.getBuffer());
    }
}

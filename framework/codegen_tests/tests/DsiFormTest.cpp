// The service-interface byte form of the generated kitchen-sink classes.
#include <interfaces/ZyKitchenSinkDSIProxy.hpp>
#include <interfaces/ZyKitchenSinkDSIStub.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

using namespace ZyKitchenSink;

namespace
{
typedef std::vector<unsigned char> tBytes;

// A received message with the given payload after the event information.
CDSIIStream received(tBytes const& payload, tZyUInt32 type = 0, tZyUInt32 updateId = 0)
{
    DSI::MessageHeader header;
    header.cmd = DSI::DataResponse;
    unsigned const size = 16u + static_cast<unsigned>(payload.size());
    unsigned char* body = static_cast<unsigned char*>(std::malloc(size));
    std::memset(body, 0, 16);
    std::memcpy(body + 4, &type, 4);
    std::memcpy(body + 8, &updateId, 4);
    if (!payload.empty())
    {
        std::memcpy(body + 16, payload.data(), payload.size());
    }
    header.packetLength = size;
    return CDSIIStream(header, body, size);
}

tBytes written(std::function<void(CDSIOStream&)> const& write)
{
    CDSIOStream s;
    write(s);
    return tBytes(s.getPayload(), s.getPayload() + s.getLength());
}

VChoice choice(tZyUInt32 tag)
{
    VChoice v;
    v.tag = tag;
    v.number = 0x01020304u;
    v.text = "ab";
    v.colour = COLOUR_BLUE;
    return v;
}
} // namespace

TEST(KitchenSinkDsiForm, Vectors)
{
    tNames names;
    names.insert(9u, "x");
    names.insert(2u, "");
    tShorts shorts;
    shorts.push_back(1);
    shorts.push_back(0x0302);
    shorts.push_back(5);
    struct
    {
        char const* what;
        std::function<void(CDSIOStream&)> write;
        tBytes bytes;
    } const cases[] = {
        {"u8 then u32 pads 3",
         [](CDSIOStream& s) { DSIWriteSPadded(s, SPadded(7, 0x0A0B0C0Du)); },
         {7, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A}},
        {"string ab", [](CDSIOStream& s) { s.write(CZyString("ab")); }, {3, 0, 0, 0, 'a', 'b', 0}},
        {"empty string", [](CDSIOStream& s) { s.write(CZyString("")); }, {0, 0, 0, 0}},
        {"enum of u16", [](CDSIOStream& s) { DSIWriteeColour(s, COLOUR_BLUE); }, {7, 0}},
        {"list<u16>", [&](CDSIOStream& s) { DSIWritetShorts(s, shorts); }, {3, 0, 0, 0, 1, 0, 2, 3, 5, 0}},
        {"map in key order", [&](CDSIOStream& s) { DSIWritetNames(s, names); }, {2, 0, 0, 0, 2, 0, 0, 0, 0, 0,   0,
                                                                                 0, 9, 0, 0, 0, 2, 0, 0, 0, 'x', 0}},
        {"variant 1", [](CDSIOStream& s) { DSIWriteVChoice(s, choice(1)); }, {1, 0, 0, 0, 4, 3, 2, 1}},
        {"variant 2", [](CDSIOStream& s) { DSIWriteVChoice(s, choice(2)); }, {2, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 0}},
        {"variant 3", [](CDSIOStream& s) { DSIWriteVChoice(s, choice(3)); }, {3, 0, 0, 0, 7, 0}},
        {"variant unknown tag", [](CDSIOStream& s) { DSIWriteVChoice(s, choice(4)); }, {4, 0, 0, 0}},
        {"raw record fields aligned",
         [](CDSIOStream& s) { DSIWriteSRaw(s, SRaw(1, 2)); },
         {1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (auto const& c : cases)
    {
        EXPECT_EQ(c.bytes, written(c.write)) << c.what;
    }
}

TEST(KitchenSinkDsiForm, ReadsTheVectors)
{
    CDSIIStream in = received({3, 0, 0, 0, 1, 0, 2, 3, 5, 0});
    tShorts shorts;
    DSIReadtShorts(in, shorts);
    ASSERT_EQ(0, in.getError());
    ASSERT_EQ(3u, shorts.size());
    EXPECT_EQ(1u, shorts[0]);
    EXPECT_EQ(0x0302u, shorts[1]);
    EXPECT_EQ(5u, shorts[2]);

    CDSIIStream m = received({2, 0, 0, 0, 9, 0, 0, 0, 2, 0, 0, 0, 'x', 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0});
    tNames names;
    DSIReadtNames(m, names);
    ASSERT_EQ(0, m.getError());
    ASSERT_EQ(2u, names.size());
    EXPECT_EQ(2u, names[0].first); // kept in key order whatever the wire order
    EXPECT_STREQ("x", names[1].second.getBuffer());

    struct
    {
        tBytes bytes;
        tZyUInt32 tag;
        tZyUInt32 number;
        char const* text;
        eColour colour;
    } const variants[] = {
        {{1, 0, 0, 0, 4, 3, 2, 1}, 1, 0x01020304u, "", eColour(0)},
        {{2, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 0}, 2, 0, "ab", eColour(0)},
        {{3, 0, 0, 0, 7, 0}, 3, 0, "", COLOUR_BLUE},
        {{9, 0, 0, 0}, 9, 0, "", eColour(0)},
    };
    for (auto const& v : variants)
    {
        CDSIIStream s = received(v.bytes);
        VChoice c = choice(1);
        DSIReadVChoice(s, c);
        ASSERT_EQ(0, s.getError()) << v.tag;
        EXPECT_EQ(v.tag, c.tag);
        EXPECT_EQ(v.number, c.number);
        EXPECT_STREQ(v.text, c.text.getBuffer());
        EXPECT_EQ(v.colour, c.colour);
    }
}

TEST(KitchenSinkDsiForm, CountsBeyondTheBytesFailTheStream)
{
    // A list count far beyond the bytes left allocates nothing of that size.
    CDSIIStream in = received({0xFF, 0xFF, 0xFF, 0x7F, 1, 0});
    tShorts shorts;
    DSIReadtShorts(in, shorts);
    EXPECT_EQ(ERANGE, in.getError());
    EXPECT_LE(shorts.size(), 2u);

    CDSIIStream m = received({0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0});
    tNames names;
    DSIReadtNames(m, names);
    EXPECT_EQ(ERANGE, m.getError());
    EXPECT_TRUE(names.empty());
}

namespace
{
class CStub : public CZyKitchenSinkDSIStub
{
public:
    CStub() : CZyKitchenSinkDSIStub("sink", false, true, false) {}
    void requestEcho(tZyUInt32 number, CZyString const& text) override
    {
        mCalls.push_back("echo " + std::to_string(number) + " " + text.getBuffer());
    }
    void requestFlag(bool on) override { mCalls.push_back(on ? "flag 1" : "flag 0"); }
    void requestAll(SAll const& all) override { mCalls.push_back("all " + std::to_string(all.shorts.size())); }
    std::vector<std::string> mCalls;
};

class CProxy : public CZyKitchenSinkDSIProxy
{
public:
    CProxy() : CZyKitchenSinkDSIProxy("sink") {}
    void componentConnected() override {}
    void componentDisconnected() override {}
    void onCounterUpdate(tZyUInt32 value, DSI::DataStateType state) override
    {
        mCalls.push_back("counter " + std::to_string(value) + " " + std::to_string(state));
    }
    void requestEchoFailed(tZyUInt32 type) override { mCalls.push_back("echoFailed " + std::to_string(type)); }
    void responseEcho(tZyUInt32 number, CZyString const& text) override
    {
        mCalls.push_back("echo " + std::to_string(number) + " " + text.getBuffer());
    }
    void responseAlarm(eColour colour) override { mCalls.push_back("alarm " + std::to_string(colour)); }
    std::vector<std::string> mCalls;
};
} // namespace

TEST(KitchenSinkDsiClasses, StubReadsRequestsInIdOrder)
{
    CStub stub;
    struct
    {
        tZyUInt32 id;
        tBytes payload;
    } const requests[] = {
        {0, {5, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 0}},
        {0, {5, 0, 0, 0, 9, 0, 0, 0, 'a'}}, // short: dropped
        {1, {1, 0, 0, 0}},                  // a bool as one 32-bit word
        {1, {1}},                           // short: dropped
        {7, {}},                            // unknown id
    };
    for (auto const& r : requests)
    {
        CDSIIStream in = received(r.payload, DSI::REQUEST, r.id);
        stub.processRequest(in);
    }
    EXPECT_EQ((std::vector<std::string>{"echo 5 ab", "flag 1"}), stub.mCalls);
    EXPECT_EQ(0x80000000u, stub.getResponse(0));
    EXPECT_EQ(0xFFFFFFFFu, stub.getResponse(1));
    EXPECT_EQ(0x80000001u, stub.getResponse(2));
    EXPECT_EQ(0xFFFFFFFFu, stub.getResponse(3));
    stub.setResponseState(0x80000002u, true);
    EXPECT_TRUE(stub.getResponseState(0x80000002u));
    EXPECT_FALSE(stub.getResponseState(0x80000001u));
    stub.setResponseState(0x80000003u, true); // beyond the responses: ignored
    EXPECT_FALSE(stub.getResponseState(0x80000003u));
    EXPECT_EQ(DSI::DATA_STATE_INITIAL, stub.getAttributeState(0xC0000000u));
    stub.setCounter(4);
    EXPECT_EQ(DSI::DATA_STATE_VALID, stub.getAttributeState(0xC0000000u));
    tBytes const counter =
        written([&](CDSIOStream& s) { stub.writeAttribute(0xC0000000u, s, DSI::UpdateType(0), -1, -1); });
    EXPECT_EQ((tBytes{4, 0, 0, 0}), counter);
}

TEST(KitchenSinkDsiClasses, ProxyDispatchesByUpdateId)
{
    CProxy proxy;
    EXPECT_EQ(0xFFFFFFFFu, proxy.requestEcho(1, "x")); // not connected
    struct
    {
        tZyUInt32 type;
        tZyUInt32 id;
        tBytes payload;
        char const* call;
    } const cases[] = {
        {516, 0, {}, "echoFailed 516"},
        {512, 0x80000000u, {5, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 0}, "echo 5 ab"},
        // error answers on a response's id: its request failed, never a response
        {517, 0x80000000u, {0, 0, 0, 0}, "echoFailed 517"},
        {516, 0x80000000u, {0, 0, 0, 0}, "echoFailed 516"},
        {517, 0x80000002u, {0, 0, 0, 0}, nullptr}, // no request behind it
        {512, 0x80000000u, {5, 0, 0}, nullptr},
        {512, 0x80000002u, {1, 0}, "alarm 1"},
        {514, 0xC0000000u, {9, 0, 0, 0}, "counter 9 2"},
        {515, 0xC0000000u, {}, "counter 9 1"}, // invalid: the last value
        {512, 0x90000000u, {}, nullptr},
    };
    for (auto const& c : cases)
    {
        proxy.mCalls.clear();
        CDSIIStream in = received(c.payload, c.type, c.id);
        proxy.processResponse(in);
        if (c.call == nullptr)
        {
            EXPECT_TRUE(proxy.mCalls.empty()) << c.id;
        }
        else
        {
            ASSERT_EQ(1u, proxy.mCalls.size()) << c.call;
            EXPECT_EQ(c.call, proxy.mCalls[0]);
        }
    }
    EXPECT_STREQ("UPD_ID_responseAlarm", toString(0x80000002u));
    EXPECT_STREQ("UPD_ID_title", toString(0xC0000002u));
    EXPECT_STREQ("UPD_ID_NOP", toString(3));
}

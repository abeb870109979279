#include <interfaces/DSIStatisticsDSIProxy.hpp>
#include <interfaces/DSIStatisticsDSIStub.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace DSIStatistics;

namespace
{
// A received message with the given payload (event information zero).
CDSIIStream received(std::vector<unsigned char> const& payload, tZyUInt32 type = 0, tZyUInt32 updateId = 0)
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

std::vector<unsigned char> written(CDSIOStream const& s)
{
    return std::vector<unsigned char>(s.getPayload(), s.getPayload() + s.getLength());
}

ServiceList exampleList()
{
    InterfaceEntry entry;
    entry.insert(0x80000000u, StatisticEntry(2, 30));
    ServiceList list;
    list.push_back(ServiceEntry(PartyId(12, 7), InterfaceInformation("a.b", 1, 1), entry, false));
    return list;
}

// The example body of a responseGetStatistics from offset 16 on (the
// event information before it): start 5, end 9, one service entry.
std::vector<unsigned char> const sExample = {
    5,  0, 0, 0,    0,   0,   0,   0,              // 16 start
    9,  0, 0, 0,    0,   0,   0,   0,              // 24 end
    1,  0, 0, 0,                                   // 32 n
    12, 0, 0, 0,    7,   0,   0,   0,              // 36 low, 40 high
    4,  0, 0, 0,    'a', '.', 'b', 0,              // 44 length, 48 a.b
    1,  0, 1, 0,                                   // 52 major, 54 minor
    1,  0, 0, 0,                                   // 56 map size
    0,  0, 0, 0x80, 2,   0,   0,   0, 30, 0, 0, 0, // 60 id, 64 count, 68 bytes
    0,  0, 0, 0,                                   // 72 flag
};
} // namespace

TEST(DSIStatisticsWire, ResponseBodyExample)
{
    CDSIOStream out;
    DSIWriteTimeFrame(out, TimeFrame(5, 9));
    DSIWriteServiceList(out, exampleList());
    EXPECT_EQ(sExample, written(out));
    EXPECT_EQ(76u, 16u + out.getLength());

    CDSIIStream in = received(sExample);
    TimeFrame frame;
    ServiceList list;
    DSIReadTimeFrame(in, frame);
    DSIReadServiceList(in, list);
    ASSERT_EQ(0, in.getError());
    EXPECT_EQ(5u, frame.start);
    EXPECT_EQ(9u, frame.end);
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(12, list[0].partyId.low);
    EXPECT_EQ(7, list[0].partyId.high);
    EXPECT_STREQ("a.b", list[0].interfaceInformation.name.getBuffer());
    EXPECT_EQ(1, list[0].interfaceInformation.major);
    ASSERT_EQ(1u, list[0].interfaceEntry.size());
    EXPECT_EQ(0x80000000u, list[0].interfaceEntry[0].first);
    EXPECT_EQ(2u, list[0].interfaceEntry[0].second.count);
    EXPECT_EQ(30u, list[0].interfaceEntry[0].second.bytes);
    EXPECT_FALSE(list[0].flag);
}

TEST(DSIStatisticsWire, SmallForms)
{
    struct
    {
        char const* what;
        void (*write)(CDSIOStream&);
        std::vector<unsigned char> bytes;
    } const cases[] = {
        {"empty list", [](CDSIOStream& s) { DSIWriteServiceList(s, ServiceList()); }, {0, 0, 0, 0}},
        {"empty map", [](CDSIOStream& s) { DSIWriteInterfaceEntry(s, InterfaceEntry()); }, {0, 0, 0, 0}},
        {"empty name",
         [](CDSIOStream& s) { DSIWriteInterfaceInformation(s, InterfaceInformation("", 2, 3)); },
         {0, 0, 0, 0, 2, 0, 3, 0}},
        {"party", [](CDSIOStream& s) { DSIWritePartyId(s, PartyId(-1, 2)); }, {0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0}},
        {"entry",
         [](CDSIOStream& s) { DSIWriteStatisticEntry(s, StatisticEntry(1, 0x0102)); },
         {1, 0, 0, 0, 2, 1, 0, 0}},
    };
    for (auto const& c : cases)
    {
        CDSIOStream out;
        c.write(out);
        EXPECT_EQ(c.bytes, written(out)) << c.what;
    }

    // A time frame after a u32 starts 8 bytes later, both halves aligned.
    CDSIOStream out;
    out.write(static_cast<tZyUInt32>(0xAABBCCDDu));
    DSIWriteTimeFrame(out, TimeFrame(1, 2));
    std::vector<unsigned char> const bytes = written(out);
    ASSERT_EQ(24u, bytes.size());
    EXPECT_EQ(1, bytes[8]);
    EXPECT_EQ(2, bytes[16]);
}

TEST(DSIStatisticsWire, ShortListEndsInError)
{
    // Three entries announced, two present: the third keeps its defaults.
    CDSIOStream out;
    ServiceList two = exampleList();
    two.push_back(two[0]);
    DSIWriteServiceList(out, two);
    std::vector<unsigned char> bytes = written(out);
    bytes[0] = 3;
    CDSIIStream in = received(bytes);
    ServiceList list;
    DSIReadServiceList(in, list);
    EXPECT_EQ(ERANGE, in.getError());
    ASSERT_EQ(3u, list.size());
    EXPECT_EQ(12, list[1].partyId.low);
    EXPECT_EQ(0, list[2].partyId.low);
    EXPECT_TRUE(list[2].interfaceInformation.name.isEmpty());

    // A count far beyond the message allocates nothing of that size.
    std::vector<unsigned char> const huge = {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0};
    CDSIIStream in2 = received(huge);
    ServiceList none;
    DSIReadServiceList(in2, none);
    EXPECT_EQ(ERANGE, in2.getError());
    EXPECT_LE(none.size(), 1u);

    // A repeated update id keeps the first value; any non-zero flag is true.
    std::vector<unsigned char> const map = {2, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,
                                            5, 0, 0, 0, 9, 0, 0, 0, 9, 0, 0, 0, 7, 0, 0, 0};
    CDSIIStream in3 = received(map);
    InterfaceEntry entry;
    DSIReadInterfaceEntry(in3, entry);
    bool flag = false;
    in3.read(flag);
    ASSERT_EQ(0, in3.getError());
    ASSERT_EQ(1u, entry.size());
    EXPECT_EQ(1u, entry[0].second.count);
    EXPECT_TRUE(flag);
}

TEST(DSIStatisticsWire, UpdateIdNames)
{
    EXPECT_STREQ("UPD_ID_requestGetStatistics", toString(0));
    EXPECT_STREQ("UPD_ID_responseReset", toString(0x80000001u));
    EXPECT_STREQ("UPD_ID_implVersion", toString(0xFFFFFFFEu));
    EXPECT_STREQ("UPD_ID_NOP", toString(2));
    EXPECT_STREQ("UPD_ID_NOP", toString(0xFFFFFFFFu));
}

namespace
{
class CRecordingProxy : public CDSIStatisticsDSIProxy
{
public:
    CRecordingProxy() : CDSIStatisticsDSIProxy("stat_1") {}
    void componentConnected() override {}
    void componentDisconnected() override {}
    void requestGetStatisticsFailed(tZyUInt32 type) override { mCalls.push_back("getFailed " + std::to_string(type)); }
    void requestResetFailed(tZyUInt32 type) override { mCalls.push_back("resetFailed " + std::to_string(type)); }
    void responseInvalid(tZyUInt32 id) override { mCalls.push_back("invalid " + std::to_string(id)); }
    void responseGetStatistics(TimeFrame const& f, ServiceList const& l) override
    {
        mCalls.push_back("get " + std::to_string(f.end) + " " + std::to_string(l.size()));
    }
    void responseReset() override { mCalls.push_back("reset"); }
    std::vector<std::string> mCalls;
};

class CStub : public CDSIStatisticsDSIStub
{
public:
    CStub() : CDSIStatisticsDSIStub("stat_1", false, false, false) {}
    void requestGetStatistics(CZyString const& filter) override { mCalls.push_back(filter.getBuffer()); }
    void requestReset() override { mCalls.push_back("reset"); }
    std::vector<std::string> mCalls;
};
} // namespace

TEST(DSIStatisticsProxy, DispatchesResponses)
{
    CRecordingProxy proxy;
    EXPECT_EQ(0xFFFFFFFFu, proxy.requestGetStatistics("*")); // not connected
    EXPECT_EQ(0xFFFFFFFFu, proxy.requestReset());
    struct
    {
        tZyUInt32 type;
        tZyUInt32 id;
        std::vector<unsigned char> payload;
        char const* call;
    } const cases[] = {
        {516, 0, {0, 0, 0, 0}, "getFailed 516"},
        {517, 1, {0, 0, 0, 0}, "resetFailed 517"},
        {513, 0, {}, "invalid 0"},
        {512, 0x80000000u, sExample, "get 9 1"},
        {512, 0x80000001u, {}, "reset"},
        {512, 0x80000000u, {1, 2, 3}, nullptr}, // short: dropped
        {512, 7, {}, nullptr},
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
}

TEST(DSIStatisticsStub, RequestsAndResponseStates)
{
    CStub stub;
    CDSIIStream get = received({2, 0, 0, 0, '*', 0}, DSI::REQUEST, 0);
    stub.processRequest(get);
    CDSIIStream shortGet = received({9, 0, 0, 0, 'x'}, DSI::REQUEST, 0);
    stub.processRequest(shortGet);
    CDSIIStream reset = received({}, DSI::REQUEST, 1);
    stub.processRequest(reset);
    CDSIIStream other = received({}, DSI::REQUEST, 2);
    stub.processRequest(other);
    EXPECT_EQ((std::vector<std::string>{"*", "reset"}), stub.mCalls);

    EXPECT_EQ(0x80000000u, stub.getResponse(0));
    EXPECT_EQ(0x80000001u, stub.getResponse(1));
    EXPECT_EQ(0xFFFFFFFFu, stub.getResponse(5));
    EXPECT_FALSE(stub.getResponseState(0x80000000u));
    stub.setResponseState(0x80000001u, true);
    EXPECT_TRUE(stub.getResponseState(0x80000001u));
    EXPECT_FALSE(stub.getResponseState(0x80000000u));
    stub.setResponseState(0x80000002u, true);
    EXPECT_FALSE(stub.getResponseState(0x80000002u));
    stub.setResponseState(0x80000001u, false);
    EXPECT_FALSE(stub.getResponseState(0x80000001u));
    EXPECT_EQ(DSI::DATA_STATE_INITIAL, stub.getAttributeState(0xFFFFFFFEu));
}

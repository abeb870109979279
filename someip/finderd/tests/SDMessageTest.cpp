#include <finderd/SDMessage.hpp>
#include <finderd/SDSession.hpp>

#include <someip/InputDropCounters.hpp>
#include <someip/SDTimingConfig.hpp>
#include <someip/ServiceConfiguration.hpp>
#include <someip/SomeIPBuffer.hpp>
#include <someip/SomeIPMessage.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdint>
#include <vector>

using namespace SomeIPSD;
using SomeIP::CInputDropCounters;
using Bytes = std::vector<uint8_t>;

namespace
{

struct Read
{
    int result;
    std::vector<CSDEntry> good, bad;
    uint8_t flags = 0xAA;
};

Read readPayload(const Bytes& b)
{
    CSomeIPBuffer buf(const_cast<uint8_t*>(b.data()), static_cast<unsigned>(b.size()));
    CSomeIPIStream is(buf, 0);
    Read r{};
    r.result = CSDMessageSerializer::deserialize(is, r.good, r.bad, r.flags);
    return r;
}

// The written bytes, or empty on -1.
Bytes writePayload(const std::vector<CSDEntry>& entries, uint8_t flags, int* result = nullptr)
{
    CSomeIPBuffer buf;
    CSomeIPOStream os(buf, 0);
    const int n = CSDMessageSerializer::serialize(os, entries, flags);
    if (result)
        *result = n;
    return n < 0 ? Bytes{} : Bytes(buf.data(), buf.data() + n);
}

uint32_t ip(const char* a)
{
    return inet_addr(a);
}

CSDOption v4(const char* a, uint16_t port, uint8_t proto)
{
    return makeIPv4EndpointOption(ip(a), htons(port), proto);
}

CSDEntry entry(EntryType type, uint16_t service, uint16_t instance, uint8_t major, uint32_t minorOrGroup, uint32_t ttl,
               std::vector<CSDOption> options = {})
{
    CSDEntry e;
    e.mType = type;
    e.mServiceID = service;
    e.mInstanceID = instance;
    e.mMajorVersion = major;
    e.mMinorVersion = minorOrGroup;
    e.mTTL = ttl;
    e.mOptions = std::move(options);
    return e;
}

void expectSame(const std::vector<CSDEntry>& got, const std::vector<CSDEntry>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
    {
        EXPECT_TRUE(got[i] == want[i]) << toString(got[i]) << " vs " << toString(want[i]);
        EXPECT_EQ(got[i].mTTL, want[i].mTTL);
        EXPECT_EQ(got[i].mReserved, want[i].mReserved);
        ASSERT_EQ(got[i].mOptions.size(), want[i].mOptions.size());
        for (size_t k = 0; k < got[i].mOptions.size(); ++k)
            EXPECT_TRUE(got[i].mOptions[k] == want[i].mOptions[k]) << "option " << k; // order kept
    }
}

uint64_t dropped(CInputDropCounters::Reason r)
{
    return CInputDropCounters::snapshot()[r];
}

} // namespace

TEST(SDMessage, WholePayloadsReadAndWritten)
{
    const CSDOption tcp = v4("10.209.0.1", 30501, PROTOCOL_TCP), udp = v4("10.209.0.1", 30502, PROTOCOL_UDP);
    const CSDEntry offer = entry(ENTRYTYPE_OFFER_SERVICE, 0x1234, 1, 1, 2, 3000, {tcp, udp});
    const CSDEntry subscribe = entry(ENTRYTYPE_SUBSCRIBE_EVENTGROUP, 0x1234, 1, 1, 5, 3000,
                                     {v4("10.209.0.2", 40000, PROTOCOL_TCP), v4("10.209.0.2", 40001, PROTOCOL_UDP)});
    const CSDEntry ack = entry(ENTRYTYPE_SUBSCRIBE_EVENTGROUP_ACK, 0x1234, 1, 1, 5, 3000,
                               {makeIPv4MulticastOption(ip("239.255.77.1"), htons(30506), PROTOCOL_UDP)});
    struct Case
    {
        const char* name;
        std::vector<CSDEntry> entries;
        Bytes bytes;
    };
    const Case cases[] = {
        {"offer", {offer}, {0xC0, 0,    0,    0,    0,    0,    0,    0x10, 0x01, 0x00, 0x00, 0x20, 0x12,
                            0x34, 0x00, 0x01, 0x01, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0,    0,
                            0,    0x18, 0x00, 0x09, 0x04, 0x00, 10,   209,  0,    1,    0x00, 0x06, 0x77,
                            0x25, 0x00, 0x09, 0x04, 0x00, 10,   209,  0,    1,    0x00, 0x11, 0x77, 0x26}},
        {"find",
         {entry(ENTRYTYPE_FIND_SERVICE, 0x1234, 0xFFFF, 0xFF, 0xFFFFFFFF, 3000)},
         {0xC0, 0,    0,    0,    0,    0,    0,    0x10, 0x00, 0x00, 0x00, 0x00, 0x12, 0x34,
          0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0}},
        {"stop offer",
         {makeStopEntry(offer)},
         {0xC0, 0,    0,    0,    0,    0,    0,    0x10, 0x01, 0x00, 0x00, 0x20, 0x12, 0x34, 0x00, 0x01, 0x01, 0x00,
          0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0,    0,    0,    0x18, 0x00, 0x09, 0x04, 0x00, 10,   209,  0,    1,
          0x00, 0x06, 0x77, 0x25, 0x00, 0x09, 0x04, 0x00, 10,   209,  0,    1,    0x00, 0x11, 0x77, 0x26}},
        {"subscribe", {subscribe}, {0x40, 0,    0,    0,    0,    0,    0,    0x10, 0x06, 0x00, 0x00, 0x20, 0x12,
                                    0x34, 0x00, 0x01, 0x01, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0,    0,
                                    0,    0x18, 0x00, 0x09, 0x04, 0x00, 10,   209,  0,    2,    0x00, 0x06, 0x9C,
                                    0x40, 0x00, 0x09, 0x04, 0x00, 10,   209,  0,    2,    0x00, 0x11, 0x9C, 0x41}},
        {"ack", {ack}, {0x40, 0,    0,    0,    0,    0,    0,    0x10, 0x07, 0x00, 0x00, 0x10, 0x12, 0x34,
                        0x00, 0x01, 0x01, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0,    0,    0,    0x0C,
                        0x00, 0x09, 0x14, 0x00, 239,  255,  77,   1,    0x00, 0x11, 0x77, 0x2A}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(writePayload(c.entries, c.bytes[0]), c.bytes);
        const Read r = readPayload(c.bytes);
        EXPECT_EQ(r.result, static_cast<int>(c.bytes.size()));
        EXPECT_EQ(r.flags, c.bytes[0]);
        EXPECT_TRUE(r.bad.empty());
        expectSame(r.good, c.entries);
    }
}

// Entries of 16 bytes pointing at (index1, count1) and (index2, count2).
Bytes sdEntry(uint8_t type, uint8_t i1, uint8_t i2, uint8_t counts)
{
    return {type, i1, i2, counts, 0x12, 0x34, 0x00, 0x01, 0x01, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x05};
}

Bytes payload(const std::vector<Bytes>& entries, const Bytes& options, uint32_t optionsLength)
{
    Bytes b = {0xC0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(16 * entries.size())};
    for (const Bytes& e : entries)
        b.insert(b.end(), e.begin(), e.end());
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<uint8_t>(optionsLength >> s));
    b.insert(b.end(), options.begin(), options.end());
    return b;
}

const Bytes kTcpOption = {0x00, 0x09, 0x04, 0x00, 10, 209, 0, 2, 0x00, 0x06, 0x9C, 0x40};
const Bytes kUdpOption = {0x00, 0x09, 0x04, 0x00, 10, 209, 0, 2, 0x00, 0x11, 0x9C, 0x41};

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const Bytes& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

TEST(SDMessage, ReaderEdgeCases)
{
    Bytes unknownRun;
    for (int i = 0; i < 72; ++i)
        unknownRun.insert(unknownRun.end(), {0x00, 0x01, 0x77, 0x00});
    const Bytes config = {0x00, 0x05, 0x01, 0x00, 'a', '=', 'b', 0};
    Bytes overLength = {0xC0, 0, 0, 0, 0, 0, 0x01, 0x00}; // 256 bytes of entries claimed
    const Bytes one = sdEntry(0x06, 0, 0, 0x00);
    overLength.insert(overLength.end(), one.begin(), one.end());
    overLength.insert(overLength.end(), {0, 0, 0, 0});

    struct Case
    {
        const char* name;
        Bytes bytes;
        int result;
        size_t good, bad;
        std::vector<size_t> goodOptions; // option count of each good entry
        CInputDropCounters::Reason counted;
    };
    const auto none = CInputDropCounters::ReasonCount;
    const Case cases[] = {
        {"empty", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 12, 0, 0, {}, none},
        {"entries length 8",
         {0xC0, 0, 0, 0, 0, 0, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0},
         -1,
         0,
         0,
         {},
         CInputDropCounters::SDPayloadRefused},
        {"entries length 20",
         cat({{0xC0, 0, 0, 0, 0, 0, 0, 20}, sdEntry(1, 0, 0, 0), {0, 0, 0, 0, 0, 0, 0, 0}}),
         -1,
         0,
         0,
         {},
         CInputDropCounters::SDPayloadRefused},
        {"run 0/2 of 2", payload({sdEntry(0x06, 0, 0, 0x20)}, cat({kTcpOption, kUdpOption}), 24), 52, 1, 0, {2}, none},
        {"run 1/2 of 2",
         payload({sdEntry(0x06, 1, 0, 0x20)}, cat({kTcpOption, kUdpOption}), 24),
         52,
         0,
         1,
         {},
         CInputDropCounters::SDBadEntry},
        {"second run out",
         payload({sdEntry(0x06, 0, 2, 0x11)}, cat({kTcpOption, kUdpOption}), 24),
         52,
         0,
         1,
         {},
         CInputDropCounters::SDBadEntry},
        {"configuration skipped",
         payload({sdEntry(0x06, 1, 0, 0x10), sdEntry(0x06, 0, 0, 0x20)}, cat({config, kTcpOption}), 20),
         8 + 32 + 4 + 20,
         2,
         0,
         {1, 1},
         CInputDropCounters::SDBadOption},
        {"option overruns array",
         payload({sdEntry(0x06, 0, 0, 0x10)}, {0x00, 0x15, 0x06, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}, 12),
         28,
         0,
         1,
         {},
         CInputDropCounters::SDBadOption},
        {"300 bytes of unknown types",
         payload({sdEntry(0x06, 72, 0, 0x10)}, cat({unknownRun, kUdpOption}), 300),
         8 + 16 + 4 + 300,
         1,
         0,
         {1},
         CInputDropCounters::SDBadOption},
        {"bad protocol ends options",
         payload({sdEntry(0x06, 1, 0, 0x10)},
                 cat({{0x00, 0x09, 0x04, 0x00, 10, 0, 0, 1, 0x00, 0x07, 0x00, 0x01}, kTcpOption}), 24),
         8 + 16 + 4,
         0,
         1,
         {},
         CInputDropCounters::SDBadOption},
        {"length field beyond the bytes", overLength, 24, 1, 0, {0}, none},
        {"options array beyond the bytes",
         payload({sdEntry(0x06, 0, 0, 0x20)}, kTcpOption, 0x1000),
         8 + 16 + 4 + 12,
         0,
         1,
         {},
         CInputDropCounters::SDBadEntry},
        {"short", {0xC0, 0, 0}, 1, 0, 0, {}, none},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const uint64_t before = c.counted == none ? 0 : dropped(c.counted);
        const Read r = readPayload(c.bytes);
        EXPECT_EQ(r.result, c.result);
        ASSERT_EQ(r.good.size(), c.good);
        EXPECT_EQ(r.bad.size(), c.bad);
        for (size_t i = 0; i < c.good; ++i)
            EXPECT_EQ(r.good[i].mOptions.size(), c.goodOptions[i]);
        if (c.counted != none)
        {
            EXPECT_GT(dropped(c.counted), before);
        }
    }
    // The option after the skipped configuration option keeps its index.
    const Read r = readPayload(payload({sdEntry(0x06, 1, 0, 0x10)}, cat({config, kUdpOption}), 20));
    ASSERT_EQ(r.good.size(), 1u);
    EXPECT_TRUE(r.good[0].mOptions[0] == v4("10.209.0.2", 40001, PROTOCOL_UDP));
}

TEST(SDMessage, TtlConversions)
{
    EXPECT_EQ(ttlFromWire(0xFFFFFF), 0xFFFFFFFFu);
    EXPECT_EQ(ttlToWire(0xFFFFFFFF), 0xFFFFFFu);
    EXPECT_EQ(ttlToWire(1500), 1u);
    EXPECT_EQ(ttlToWire(1), 1u);
    EXPECT_EQ(ttlToWire(0), 0u);
    EXPECT_EQ(ttlFromWire(3), 3000u);
    EXPECT_EQ(ttlFromWire(4294967), 4294967000u);
    EXPECT_EQ(ttlFromWire(4294968), 0xFFFFFFFEu);
    EXPECT_EQ(ttlFromWire(0xFFFFFE), 0xFFFFFFFEu); // saturates, never infinite
    const Read r = readPayload(cat(
        {{0, 0, 0, 0, 0, 0, 0, 16}, {1, 0, 0, 0, 0x12, 0x34, 0, 1, 1, 0xFF, 0xFF, 0xFE, 0, 0, 0, 0}, {0, 0, 0, 0}}));
    ASSERT_EQ(r.good.size(), 1u);
    EXPECT_EQ(r.good[0].mTTL, 0xFFFFFFFEu);
}

TEST(SDMessage, WriterIndexesAndLimits)
{
    const CSDOption a = v4("10.0.0.1", 1, PROTOCOL_TCP), b = v4("10.0.0.1", 2, PROTOCOL_UDP);
    const Bytes out = writePayload({entry(ENTRYTYPE_OFFER_SERVICE, 1, 1, 1, 0, 3000, {a, b}),
                                    entry(ENTRYTYPE_OFFER_SERVICE, 2, 1, 1, 0, 3000, {a}),
                                    entry(ENTRYTYPE_FIND_SERVICE, 3, 1, 1, 0, 3000)},
                                   0x40);
    ASSERT_EQ(out.size(), 8u + 48 + 4 + 36);
    EXPECT_EQ(Bytes(out.begin() + 8, out.begin() + 12), (Bytes{0x01, 0, 0, 0x20}));
    EXPECT_EQ(Bytes(out.begin() + 24, out.begin() + 28), (Bytes{0x01, 2, 0, 0x10}));
    EXPECT_EQ(Bytes(out.begin() + 40, out.begin() + 44), (Bytes{0x00, 0, 0, 0x00}));

    int result = 0;
    writePayload({entry(ENTRYTYPE_OFFER_SERVICE, 1, 1, 1, 0, 3000, std::vector<CSDOption>(16, a))}, 0x40, &result);
    EXPECT_EQ(result, -1); // the 4-bit count would wrap
    std::vector<CSDEntry> many(17, entry(ENTRYTYPE_OFFER_SERVICE, 1, 1, 1, 0, 3000, std::vector<CSDOption>(15, a)));
    writePayload(many, 0x40, &result);
    EXPECT_GT(result, 0); // 255 positions
    many.push_back(many[0]);
    writePayload(many, 0x40, &result);
    EXPECT_EQ(result, -1); // the 8-bit index would wrap
    CSDOption config = a;
    config.mType = OPTIONTYPE_CONFIGURATION;
    writePayload({entry(ENTRYTYPE_OFFER_SERVICE, 1, 1, 1, 0, 3000, {config})}, 0x40, &result);
    EXPECT_EQ(result, -1);
}

TEST(SDMessage, DerivedEntriesAndChecks)
{
    const CSDOption tcp = v4("10.0.0.1", 30501, PROTOCOL_TCP), udp = v4("10.0.0.1", 30502, PROTOCOL_UDP);
    EXPECT_TRUE(makeStopEntry(entry(ENTRYTYPE_FIND_SERVICE, 1, 1, 1, 0, 3000, {tcp})).mOptions.empty());
    const CSDEntry stop = makeStopEntry(entry(ENTRYTYPE_OFFER_SERVICE, 1, 1, 1, 0, 3000, {tcp}));
    EXPECT_EQ(stop.mOptions.size(), 1u);
    EXPECT_EQ(stop.mTTL, 0u);

    const CSDEntry sub = entry(ENTRYTYPE_SUBSCRIBE_EVENTGROUP, 1, 1, 1, 5, 3000, {tcp});
    SomeIP::CServiceConfiguration cfg(1, 1, 1, 0);
    cfg.mMulticastTuple = SomeIP::CIPTuple(ip("239.255.77.1"), htons(30506));
    CSDEntry ack;
    prepareSubscribeAckEntry(sub, cfg, ack);
    EXPECT_EQ(ack.mType, ENTRYTYPE_SUBSCRIBE_EVENTGROUP_ACK);
    EXPECT_EQ(ack.mTTL, 3000u);
    ASSERT_EQ(ack.mOptions.size(), 1u);
    EXPECT_EQ(ack.mOptions[0].mType, OPTIONTYPE_IPV4_MULTICAST);
    CSDEntry nack;
    prepareSubscribeNackEntry(sub, nack);
    EXPECT_EQ(nack.mTTL, 0u);
    EXPECT_TRUE(nack.mOptions.empty());
    const CSDEntry made = makeSubscribeEntry(SomeIP::CEventGroupConfiguration(0x1234, 2, 7, 1),
                                             SomeIPSD::CSubscribeTimingConfig::builtInDefault());
    EXPECT_EQ(made.eventGroupID(), 7);
    EXPECT_EQ(made.mTTL, 3000u);

    CSDOption v6 = tcp;
    v6.mType = OPTIONTYPE_IPV6_ENDPOINT;
    const CSDOption mc = makeIPv4MulticastOption(ip("239.0.0.1"), htons(1), PROTOCOL_UDP);
    struct Check
    {
        EntryType type;
        std::vector<CSDOption> options;
        bool valid;
    };
    const Check checks[] = {
        {ENTRYTYPE_SUBSCRIBE_EVENTGROUP, {v4("10.0.0.1", 0, PROTOCOL_TCP), v4("10.0.0.1", 30000, PROTOCOL_UDP)}, false},
        {ENTRYTYPE_SUBSCRIBE_EVENTGROUP, {udp, v4("10.0.0.1", 1, PROTOCOL_UDP)}, false},
        {ENTRYTYPE_SUBSCRIBE_EVENTGROUP, {v4("10.0.0.1", 0, PROTOCOL_TCP)}, true},
        {ENTRYTYPE_SUBSCRIBE_EVENTGROUP, {tcp, udp}, true},
        {ENTRYTYPE_SUBSCRIBE_EVENTGROUP, {}, false},
        {ENTRYTYPE_SUBSCRIBE_EVENTGROUP, {mc}, false},
        {ENTRYTYPE_SUBSCRIBE_EVENTGROUP, {tcp, udp, tcp}, false},
        {ENTRYTYPE_OFFER_SERVICE, {mc}, false},
        {ENTRYTYPE_OFFER_SERVICE, {v6}, true},
        {ENTRYTYPE_OFFER_SERVICE, {}, false},
        {ENTRYTYPE_OFFER_SERVICE, {mc, udp}, true},
    };
    for (const Check& c : checks)
    {
        const CSDEntry e = entry(c.type, 1, 1, 1, 0, 3000, c.options);
        EXPECT_EQ(c.type == ENTRYTYPE_OFFER_SERVICE ? isValidOfferEntry(e) : isValidSubscribeEntry(e), c.valid)
            << toString(e) << " " << c.options.size();
    }
}

TEST(SDMessage, ComparisonsMatcherAndPrintedForms)
{
    const CSDOption tcp = v4("10.0.0.1", 30501, PROTOCOL_TCP), udp = v4("10.0.0.1", 30502, PROTOCOL_UDP);
    const CSDOption udp2 = v4("10.0.0.1", 30503, PROTOCOL_UDP);
    EXPECT_TRUE(optionListsEqual({tcp, udp}, {udp, tcp}));
    EXPECT_FALSE(optionListsEqual({tcp, udp}, {tcp, udp2})); // one host, another UDP port
    EXPECT_FALSE(optionListsEqual({tcp, tcp}, {tcp, udp}));
    EXPECT_FALSE(optionListsEqual({tcp}, {tcp, udp}));
    CSDOption m1 = makeIPv4MulticastOption(ip("239.0.0.1"), htons(1), PROTOCOL_UDP), m2 = m1;
    m2.mAddress[3] = 2;
    EXPECT_FALSE(m1 == m2);
    const CSDEntry a = entry(ENTRYTYPE_SUBSCRIBE_EVENTGROUP, 1, 1, 1, 5, 3000, {tcp, udp});
    CSDEntry b = a;
    b.mTTL = 0;
    b.mReserved = 9;
    EXPECT_TRUE(a == b);
    b.setEventGroupID(6);
    EXPECT_FALSE(a == b);

    const ServiceInstanceMatcher m(0x1234, 0xFFFF, 0xFF, 0xFFFFFFFF);
    EXPECT_TRUE(m(0x1234, 7, 3, 9));
    EXPECT_TRUE(m(0x1234, 0, 0, 0));
    EXPECT_FALSE(m(0x1235, 7, 3, 9));
    const ServiceInstanceMatcher exact(0x1234, 2, 1, 5);
    EXPECT_TRUE(exact(0x1234, 0xFFFF, 1, 5));
    EXPECT_FALSE(exact(0x1234, 3, 1, 5));
    EXPECT_FALSE(exact(0x1234, 2, 2, 5));
    EXPECT_FALSE(exact(0x1234, 2, 1, 4));

    EXPECT_EQ(toString(v4("10.0.0.1", 30501, PROTOCOL_UDP)), "10.0.0.1:30501 {UDP}");
    EXPECT_EQ(toString(tcp), "10.0.0.1:30501 {TCP}");
    EXPECT_EQ(toString(entry(ENTRYTYPE_OFFER_SERVICE, 4660, 1, 1, 10, 3000)),
              " type: OFFER_SERVICE serviceid: 4660 instanceid: 1 version: 0x1.0xa ttl: 3000ms");
    EXPECT_EQ(toString(entry(ENTRYTYPE_SUBSCRIBE_EVENTGROUP, 4660, 1, 1, 5, 0)),
              " type: SUBSCRIBE serviceid: 4660 instanceid: 1 version: 0x1 eventgroupid: 5 ttl: 0ms");
    EXPECT_EQ(toString(entry(static_cast<EntryType>(9), 1, 1, 1, 0, 0)),
              " type: Unknown: 9 serviceid: 1 instanceid: 1 version: 0x1.0x0 ttl: 0ms");
}

TEST(SDMessage, SessionAdvance)
{
    SDSession s;
    EXPECT_EQ(s.advance(), 1);
    EXPECT_EQ(s.flags(), 0xC0);
    while (s.mSessionId != 65534)
        s.advance();
    EXPECT_EQ(s.advance(), 65535);
    EXPECT_EQ(s.flags(), 0xC0);
    EXPECT_EQ(s.advance(), 1);
    EXPECT_EQ(s.flags(), 0x40);
    EXPECT_EQ(s.advance(), 2);
    EXPECT_EQ(s.flags(), 0x40);
}

TEST(SDMessage, WholeDatagram)
{
    SomeIP::CSomeIPMessage msg;
    const CSDEntry find = entry(ENTRYTYPE_FIND_SERVICE, 0x1234, 0xFFFF, 0xFF, 0xFFFFFFFF, 3000);
    ASSERT_EQ(writeSDMessage(msg, 0x0102, 0xC0, {find}), 28);
    const Bytes want = {0xFF, 0xFF, 0x81, 0x00, 0x00, 0x00, 0x00, 0x24, 0x00, 0x00, 0x01, 0x02, 0x01, 0x01, 0x02,
                        0x00, 0xC0, 0,    0,    0,    0,    0,    0,    0x10, 0x00, 0x00, 0x00, 0x00, 0x12, 0x34,
                        0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0};
    ASSERT_GE(msg.getBytesWritten(), want.size());
    EXPECT_EQ(Bytes(msg.getBytes(), msg.getBytes() + want.size()), want);
    EXPECT_EQ(msg.getMessageLength(), 0x24u);
}

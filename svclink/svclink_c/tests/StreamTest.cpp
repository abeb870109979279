// Stream record: byte forms of the typed writes, reads past the end, growth,
// and the segments that send and receive put on the channels.
#include <svclink_c/DSI.h>

#include <plat/neutrino.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

extern "C" int sc_c_build_sample(DSIStream* stream);

namespace
{
typedef std::vector<std::uint8_t> Bytes;

Bytes body(const DSIStream& s)
{
    const std::uint8_t* p = static_cast<const std::uint8_t*>(DSIGetDataPtr(&s));
    return Bytes(p, p + DSIGetSize(&s));
}

struct StreamGuard
{
    DSIStream s;
    StreamGuard() { DSIOpen(&s); }
    ~StreamGuard() { DSIClose(&s); }
};

TEST(DSIStreamBytes, WritesFromCLandAtFixedOffsets)
{
    StreamGuard g;
    ASSERT_EQ(52, sc_c_build_sample(&g.s));
    const Bytes b = body(g.s);
    // -1: padding, whatever the buffer held
    const int expected[52] = {0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, // event info
                              0x07, 0,    0,    0,                                                    // u32 at 16
                              0x03, 0,    0,    0,    'a',  'b',  0,                                  // "ab"
                              0x09,                                                                   // u8
                              -1,   -1,   -1,   -1,                                                   // pad to 8
                              0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,                         // u64
                              0x02, 0,    0,    0,    0xAA, 0xBB,                                     // buffer
                              -1,   -1,                                                               // pad to 4
                              0,    0,    0,    0};                                                   // null string
    for (int i = 0; i < 52; ++i)
    {
        if (expected[i] >= 0)
        {
            EXPECT_EQ(expected[i], b[i]) << "body offset " << i;
        }
    }
}

TEST(DSIStreamBytes, CapacityGrowsInMultiplesOf128)
{
    struct Case
    {
        int writeBytes; // one raw write into a fresh stream
        int capacity;
    };
    // 16 bytes of event information come first; once size + length +
    // alignment passes the capacity it becomes the next multiple of 128
    // above that sum.
    const Case cases[] = {{0, 128}, {4, 128}, {111, 128}, {112, 256}, {200, 256}, {240, 384}, {4096, 4224}};
    for (const Case& c : cases)
    {
        StreamGuard g;
        std::vector<char> data(c.writeBytes + 1, 'x');
        ASSERT_EQ(c.writeBytes, DSIWrite(&g.s, data.data(), c.writeBytes, 1));
        EXPECT_EQ(c.capacity, g.s.capacity) << c.writeBytes;
        EXPECT_EQ(16 + c.writeBytes, DSIGetSize(&g.s));
    }
    StreamGuard g;
    EXPECT_EQ(0, DSISetCapacity(&g.s, 200));
    EXPECT_EQ(256, g.s.capacity);
    EXPECT_EQ(0, DSISetCapacity(&g.s, 100)); // never shrinks
    EXPECT_EQ(256, g.s.capacity);
}

TEST(DSIStreamBytes, ReadPastTheEndBlocksTheStream)
{
    StreamGuard g;
    const std::uint16_t v = 0x1234;
    DSIWrite(&g.s, &v, 2, 2); // body: 16 + 2 bytes
    std::uint8_t info[16];
    ASSERT_EQ(16, DSIRead(&g.s, info, 16, 4));
    std::uint32_t out = 0xDEADBEEF;
    EXPECT_EQ(-1, DSIRead(&g.s, &out, 4, 4)); // only 2 left
    EXPECT_EQ(0xDEADBEEFu, out);
    EXPECT_NE(0, g.s.error);
    std::uint16_t small = 0;
    EXPECT_EQ(-1, DSIRead(&g.s, &small, 2, 2));
    EXPECT_EQ(-1, DSIWrite(&g.s, &v, 2, 2));
    EXPECT_EQ(-1, DSIWriteString2(&g.s, "x"));
}

// A body whose counts claim more than it holds: nothing is allocated
// from the count, the stream is marked and the result is -1.
TEST(DSIStreamBytes, CountsFromTheWireAreCheckedAgainstTheBody)
{
    struct Case
    {
        const char* what;
        Bytes payload;
        bool isString;
        int result;
        const char* text;
    };
    const Case cases[] = {
        {"string fits", {3, 0, 0, 0, 'a', 'b', 0}, true, 3, "ab"},
        {"empty string", {0, 0, 0, 0}, true, 0, nullptr},
        {"string count too big", {8, 0, 0, 0, 'a', 'b', 0}, true, -1, nullptr},
        {"string count huge", {0xFF, 0xFF, 0xFF, 0xFF}, true, -1, nullptr},
        {"unterminated string", {2, 0, 0, 0, 'a', 'b'}, true, 2, "a"},
        {"buffer fits", {2, 0, 0, 0, 0xAA, 0xBB}, false, 2, nullptr},
        {"buffer count too big", {3, 0, 0, 0, 0xAA, 0xBB}, false, -1, nullptr},
        {"buffer count huge", {0xF0, 0xFF, 0xFF, 0x7F}, false, -1, nullptr},
        {"count cut short", {2, 0}, false, -1, nullptr},
    };
    for (const Case& c : cases)
    {
        StreamGuard g;
        DSIWrite(&g.s, c.payload.data(), static_cast<int>(c.payload.size()), 1);
        std::uint8_t info[16];
        ASSERT_EQ(16, DSIRead(&g.s, info, 16, 4));
        if (c.isString)
        {
            char* text = reinterpret_cast<char*>(1);
            EXPECT_EQ(c.result, DSIReadString(&g.s, &text)) << c.what;
            if (c.text)
            {
                EXPECT_STREQ(c.text, text) << c.what;
            }
            else
            {
                EXPECT_EQ(nullptr, text) << c.what;
            }
            std::free(text);
        }
        else
        {
            DSIBuffer* buf = reinterpret_cast<DSIBuffer*>(1);
            EXPECT_EQ(c.result, DSIReadBuffer(&g.s, &buf)) << c.what;
            if (c.result > 0)
            {
                ASSERT_NE(nullptr, buf);
                EXPECT_EQ(c.result, buf->count);
                EXPECT_EQ(0, std::memcmp(buf->data, c.payload.data() + 4, c.result)) << c.what;
            }
            else
            {
                EXPECT_EQ(nullptr, buf) << c.what;
            }
            std::free(buf);
        }
        EXPECT_EQ(c.result < 0, g.s.error != 0) << c.what;
    }
}

TEST(DSIStreamBytes, ResetAndNullRecords)
{
    StreamGuard g;
    DSIReset(&g.s, 40);
    EXPECT_EQ(40, g.s.capacity);
    EXPECT_EQ(0, DSIGetSize(&g.s));
    DSIReset(&g.s, 0);
    EXPECT_EQ(nullptr, DSIGetDataPtr(&g.s));
    DSIReset(&g.s, -1);
    EXPECT_EQ(0, g.s.capacity);
    EXPECT_EQ(0, DSIGetSize(nullptr));
    EXPECT_EQ(nullptr, DSIGetDataPtr(nullptr));
    EXPECT_EQ(-1, DSIWrite(nullptr, "x", 1, 1));
    EXPECT_EQ(-1, DSIWrite(&g.s, nullptr, 1, 1));
    EXPECT_EQ(-1, DSIReceiveMessage(&g.s, nullptr, nullptr));
    EXPECT_EQ(ENOSYS, errno);
}

// ---- send and receive over a channel pair ----

class DSIStreamWire : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enter();
        ASSERT_EQ(0, DSIChannelCreate(&own));
        ASSERT_EQ(0, DSIChannelAttach(&peer, 0, 0, own.master, own.sub));
    }
    void TearDown() override
    {
        DSIChannelDetach(&peer);
        DSIChannelDestroy(&own);
    }

    plat::test::World world;
    DSIChannel own{-1, -1};
    DSIChannel peer{-1, -1};
};

struct Segment
{
    int chid;
    Bytes bytes; // header and segment data
};

// Receives raw segments on both channels until one without the more flag.
std::vector<Segment> rawReceive(const DSIChannel& ch)
{
    std::vector<Segment> segs;
    int chid = ch.master;
    for (;;)
    {
        std::vector<std::uint8_t> buf(40 + 4056 + 64);
        struct plat_msg_info mi;
        const int rcvid = plat_msg_receive(chid, buf.data(), buf.size(), &mi);
        if (rcvid <= 0)
            return segs;
        buf.resize(mi.msglen);
        plat_msg_reply(rcvid, 0, nullptr, 0);
        segs.push_back({chid, buf});
        std::uint32_t flags;
        std::memcpy(&flags, buf.data() + 28, 4);
        if (!(flags & 1))
            return segs;
        chid = ch.sub;
    }
}

TEST_F(DSIStreamWire, HeaderAndSegmentsOnTheChannels)
{
    struct Case
    {
        int payload; // bytes after the event information
        std::vector<std::uint32_t> lengths;
    };
    const Case cases[] = {{0, {16}}, {4040, {4056}}, {4041, {4056, 1}}, {10000 - 16, {4056, 4056, 1888}}};
    for (const Case& c : cases)
    {
        StreamGuard g;
        std::vector<std::uint8_t> data(c.payload);
        for (int i = 0; i < c.payload; ++i)
            data[i] = static_cast<std::uint8_t>(i * 7);
        if (c.payload)
            DSIWrite(&g.s, data.data(), c.payload, 1);
        const DSIEventInfo ei = {0, 256, 0x80000002u, 77};
        std::vector<Segment> segs;
        std::thread rx([&] { segs = rawReceive(own); });
        EXPECT_EQ(0, DSISend(&g.s, &peer, DSI_CMD_DATA_REQUEST, 0, 0x11, 0x22, 0x33, 0x44, &ei));
        rx.join();
        ASSERT_EQ(c.lengths.size(), segs.size()) << c.payload;
        Bytes all;
        for (size_t i = 0; i < segs.size(); ++i)
        {
            const Bytes& s = segs[i].bytes;
            const bool last = i + 1 == segs.size();
            const Bytes header = {0,
                                  0,
                                  0,
                                  0,
                                  4,
                                  0,
                                  0,
                                  0, // kind 0, version 4.0
                                  0x33,
                                  0,
                                  0,
                                  0,
                                  0x44,
                                  0,
                                  0,
                                  0, // server party
                                  0x11,
                                  0,
                                  0,
                                  0,
                                  0x22,
                                  0,
                                  0,
                                  0, // client party
                                  7,
                                  0,
                                  0,
                                  0, // DataRequest
                                  static_cast<std::uint8_t>(last ? 0 : 1),
                                  0,
                                  0,
                                  0, // flags
                                  static_cast<std::uint8_t>(c.lengths[i]),
                                  static_cast<std::uint8_t>(c.lengths[i] >> 8),
                                  0,
                                  0, // segment length
                                  0,
                                  0,
                                  0,
                                  0};
            ASSERT_EQ(40 + c.lengths[i], s.size());
            EXPECT_EQ(header, Bytes(s.begin(), s.begin() + 40)) << c.payload << " segment " << i;
            EXPECT_EQ(i == 0 ? own.master : own.sub, segs[i].chid);
            all.insert(all.end(), s.begin() + 40, s.end());
        }
        const Bytes info = {0, 0, 0, 0, 0, 1, 0, 0, 2, 0, 0, 0x80, 77, 0, 0, 0};
        EXPECT_EQ(info, Bytes(all.begin(), all.begin() + 16));
        EXPECT_EQ(data, Bytes(all.begin() + 16, all.end()));
    }
}

TEST_F(DSIStreamWire, ReceiveReassemblesTheBody)
{
    for (int payload : {0, 4040, 4041, 20000})
    {
        StreamGuard out;
        std::vector<std::uint8_t> data(payload);
        for (int i = 0; i < payload; ++i)
            data[i] = static_cast<std::uint8_t>(i * 13 + 1);
        if (payload)
            DSIWrite(&out.s, data.data(), payload, 1);
        const DSIEventInfo ei = {0, 512, 5, 6};
        std::thread tx([&] { EXPECT_EQ(0, DSISend(&out.s, &peer, DSI_CMD_DATA_RESPONSE, 0, 1, 2, 3, 4, &ei)); });
        StreamGuard in;
        struct plat_msg_info mi;
        const int rcvid = DSIReceive(&in.s, &own, &mi);
        ASSERT_GT(rcvid, 0);
        plat_msg_reply(rcvid, 0, nullptr, 0);
        tx.join();
        EXPECT_EQ(16 + payload, DSIGetSize(&in.s));
        EXPECT_EQ(8u, DSIStreamMsgHeader(&in.s)->command);
        DSIEventInfo got;
        ASSERT_EQ(16, DSIRead(&in.s, &got, 16, 4));
        EXPECT_EQ(512u, got.type);
        EXPECT_EQ(6u, got.requestId);
        std::vector<std::uint8_t> back(payload);
        if (payload)
        {
            ASSERT_EQ(payload, DSIRead(&in.s, back.data(), payload, 1));
        }
        EXPECT_EQ(data, back) << payload;
    }
}

TEST_F(DSIStreamWire, BadSegmentsAreAnsweredEinvalAndDropped)
{
    struct Case
    {
        const char* what;
        Bytes message;
    };
    Bytes v41(40, 0);
    v41[4] = 4;
    v41[6] = 1; // version 4.1
    Bytes v3(40, 0);
    v3[4] = 3;
    Bytes lies(40, 0); // announces 100 bytes, sends none
    lies[4] = 4;
    lies[32] = 100;
    Bytes huge(40, 0); // longer than a segment may be
    huge[4] = 4;
    huge[33] = 0x20;
    const Case cases[] = {{"short", Bytes(39, 0)},
                          {"version 4.1", v41},
                          {"version 3", v3},
                          {"length lies", lies},
                          {"segment too long", huge}};
    std::thread rx(
        [&]
        {
            // after the bad ones, one good pulse ends the receive
            StreamGuard in;
            struct plat_msg_info mi;
            EXPECT_EQ(0, DSIReceive(&in.s, &own, &mi));
        });
    for (const Case& c : cases)
    {
        errno = 0;
        EXPECT_EQ(-1, plat_msg_send(peer.master, c.message.data(), c.message.size(), nullptr, 0)) << c.what;
        EXPECT_EQ(EINVAL, errno) << c.what;
    }
    DSISendPulse(peer.master, 9, nullptr);
    rx.join();
}

// A sender that stops between segments does not hold the receiver: the
// message is dropped and the next one is received.
TEST_F(DSIStreamWire, MissingNextSegmentIsDropped)
{
    Bytes first(40 + 16, 0);
    first[4] = 4;
    first[24] = 7;
    first[28] = 1;  // more segments follow ...
    first[32] = 16; // ... but none is ever sent
    std::thread tx(
        [&]
        {
            EXPECT_EQ(0, plat_msg_send(peer.master, first.data(), first.size(), nullptr, 0));
            std::this_thread::sleep_for(std::chrono::milliseconds(5500));
            DSISendPulse(peer.master, 2, nullptr);
        });
    StreamGuard in;
    struct plat_msg_info mi;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, DSIReceive(&in.s, &own, &mi));
    EXPECT_EQ(ETIMEDOUT, errno);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(4900));
    EXPECT_EQ(0, DSIReceive(&in.s, &own, &mi));
    EXPECT_EQ(2, DSIStreamPulse(&in.s)->code);
    tx.join();
}

// With logging on and no system logger, a failed send still reports the
// send's own error.
TEST_F(DSIStreamWire, FailedSendKeepsItsErrno)
{
    const int level = sDSILogLevel;
    DSISetLogLevel(1);
    StreamGuard g;
    const DSIEventInfo ei = {0, 256, 1, 1};
    DSIChannel gone = peer;
    DSIChannelDetach(&peer);
    errno = 0;
    EXPECT_EQ(-1, DSISend(&g.s, &gone, DSI_CMD_DATA_REQUEST, 0, 1, 2, 3, 4, &ei));
    EXPECT_NE(0, errno);
    EXPECT_NE(ENOENT, errno);
    DSISetLogLevel(level);
}

TEST_F(DSIStreamWire, TimedReceiveAndPulses)
{
    StreamGuard in;
    struct plat_msg_info mi;
    EXPECT_EQ(-1, DSITimedReceive(&in.s, &own, &mi, 20));
    EXPECT_EQ(ETIMEDOUT, errno);
    int marker = 0;
    ASSERT_EQ(0, DSISendPulse(peer.master, 3, &marker));
    EXPECT_EQ(0, DSITimedReceive(&in.s, &own, &mi, 1000));
    EXPECT_EQ(3, DSIStreamPulse(&in.s)->code);
    EXPECT_EQ(&marker, DSIStreamPulse(&in.s)->value.sival_ptr);
}

TEST_F(DSIStreamWire, InternalEventsAsPulseAndAsMessage)
{
    ASSERT_EQ(0, DSIPostInternalEvent(own.master, 9, 5, 6, 7));
    StreamGuard in;
    struct plat_msg_info mi;
    ASSERT_EQ(0, DSIReceive(&in.s, &own, &mi));
    EXPECT_EQ(DSI_PULSE_INTERNAL_EVENT, DSIStreamPulse(&in.s)->code);
    DSIInternalEvent* ev = static_cast<DSIInternalEvent*>(DSIStreamPulse(&in.s)->value.sival_ptr);
    EXPECT_EQ(9u, ev->objectId);
    EXPECT_EQ(5, ev->code);
    EXPECT_EQ(6, ev->value1);
    EXPECT_EQ(7, ev->value2);
    std::free(ev);

    std::thread tx([&] { EXPECT_EQ(0, DSISendInternalEvent(own.master, 10, DSI_EVENT_STOP, 3, 4)); });
    const int rcvid = DSIReceive(&in.s, &own, &mi);
    ASSERT_GT(rcvid, 0);
    const Bytes header = {0, 0, 0, 0, 4,   0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0,
                          0, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0};
    const std::uint8_t* h = reinterpret_cast<const std::uint8_t*>(DSIStreamMsgHeader(&in.s));
    EXPECT_EQ(header, Bytes(h, h + 40));
    const Bytes record = {10, 0, 0, 0, 0xF6, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0, 4, 0, 0, 0};
    EXPECT_EQ(record, body(in.s));
    plat_msg_reply(rcvid, 0, nullptr, 0);
    tx.join();
}

TEST(DSIThreads, StartAndJoin)
{
    plat::test::World world;
    world.enter();
    static int ran = 0;
    const int tid = DSIStartThread([](void* p) { *static_cast<int*>(p) = 1; }, &ran);
    ASSERT_NE(0, tid);
    EXPECT_EQ(0, DSIJoinThread(tid, 0)); // 0: no limit
    EXPECT_EQ(1, ran);
    static std::atomic<bool> release;
    release = false;
    const int slow = DSIStartThread(
        [](void*)
        {
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        },
        nullptr);
    EXPECT_EQ(ETIMEDOUT, DSIJoinThread(slow, 30));
    release = true;
    EXPECT_EQ(0, DSIJoinThread(slow, 5000));
}

TEST(DSIIds, CreateIdCountsUp)
{
    const std::uint32_t a = DSICreateId();
    const std::uint32_t b = DSICreateId();
    EXPECT_EQ(a + 1, b);
}
} // namespace

// Byte forms of the streams: payload encoding, segmentation on the channels
// and what a receiver refuses.
#include <svclink/DSIStream.hpp>

#include <corekit/ZyChannelAccess.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
typedef std::vector<unsigned char> Bytes;

// Works for both directions: payload and length leave out the 16 bytes of event information at the
// start of the body.
Bytes payloadOf(CDSIStreamBase const& s)
{
    return Bytes(s.getPayload(), s.getPayload() + s.getLength());
}

// Four different numbers, so that a swap of server and client, or of the two halves of a party,
// shows in the header bytes.
SPartyID const kServer = DSI::party(0x11u, 0x22u);
SPartyID const kClient = DSI::party(0x33u, 0x44u);

// Channels of this process with a sending side attached to them.
struct Link
{
    Link()
    {
        EXPECT_TRUE(rx.create());
        EXPECT_TRUE(tx.attach(0, getpid(), rx.mMaster, rx.mSub));
    }
    // The sending side lets go first, while the channels it is attached to still exist.
    ~Link()
    {
        tx.detach();
        rx.destroy();
    }
    CDSIChannel rx;
    CDSIChannel tx;
};

// One message as it was sent, header included; sub tells which of the two channels it came in on.
struct Segment
{
    bool sub;
    Bytes bytes;
};

// Receives raw messages as they arrive: the first on the master channel,
// later ones on the sub channel while the more-segments flag is set.
std::vector<Segment> capture(CDSIChannel const& rx)
{
    std::vector<Segment> out;
    bool more = true;
    bool first = true;
    while (more)
    {
        // Twice the largest segment, which is 40 bytes of header and 4056 of body, 4096 together.
        // An oversized one would show in the length instead of being cut.
        std::vector<unsigned char> buf(8192);
        _msg_info info;
        int const rcvid = ZyChannelAccess::receive(first ? rx.mMaster : rx.mSub, buf.data(),
                                                   static_cast<int>(buf.size()), 5000, &info);
        // After five seconds without a segment the ones received so far are returned, so a lost
        // segment fails the caller's count instead of hanging the test.
        if (rcvid <= 0)
            break;
        buf.resize(static_cast<std::size_t>(info.srcmsglen));
        DSI::MessageHeader h;
        std::memcpy(&h, buf.data(), sizeof h);
        // Bit 0 of the flags announces another segment. It decides both whether the loop goes on
        // and, with first cleared below, that the next receive is on the sub channel.
        more = (h.flags & 1u) != 0u;
        out.push_back(Segment{!first, buf});
        // The sender waits for this answer before it sends its next segment, so segments can't
        // overtake each other.
        ZyChannelAccess::reply(rcvid, 0, nullptr, 0);
        first = false;
    }
    return out;
}

std::uint32_t u32At(Bytes const& b, std::size_t at)
{
    // Copied bytewise because the offset need not be aligned in memory. The value is read in the
    // machine's byte order, which the byte tables here take to be little-endian.
    std::uint32_t v;
    std::memcpy(&v, &b[at], 4);
    return v;
}
} // namespace

TEST(StreamEncoding, ValuesAreAlignedFromTheBodyStart)
{
    struct Case
    {
        char const* what;
        void (*fill)(CDSIOStream&);
        Bytes expected;
    };
    // Each value starts at a multiple of its own size. In the first case the u32 fills 0 to 3,
    // four padding bytes follow and the u64 starts at 8. The expected bytes leave out the event
    // information; its 16 bytes don't change any of these alignments.
    Case const cases[] = {
        {"u32 then u64",
         [](CDSIOStream& s)
         {
             s.write(std::uint32_t(1));
             s.write(std::uint64_t(2));
         },
         {1, 0, 0, 0, 0xCD, 0xCD, 0xCD, 0xCD, 2, 0, 0, 0, 0, 0, 0, 0}},
        {"u16 then u32",
         [](CDSIOStream& s)
         {
             s.write(std::uint16_t(0x0102));
             s.write(std::uint32_t(0x03040506));
         },
         {2, 1, 0xCD, 0xCD, 6, 5, 4, 3}},
        {"u8 u16 u8 u32",
         [](CDSIOStream& s)
         {
             // The u8 is at 0, the u16 at 2, the second u8 at 4 and the last value at 8, which
             // leaves one padding byte and then three.
             s.write(std::uint8_t(9));
             s.write(std::uint16_t(7));
             s.write(std::uint8_t(8));
             s.write(std::int32_t(-1));
         },
         {9, 0xCD, 7, 0, 8, 0xCD, 0xCD, 0xCD, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"string ab", [](CDSIOStream& s) { s.write(CZyString("ab")); }, {3, 0, 0, 0, 'a', 'b', 0}},
        {"empty string", [](CDSIOStream& s) { s.write(CZyString()); }, {0, 0, 0, 0}},
        {"string then u32",
         [](CDSIOStream& s)
         {
             // A string is a u32 length that counts the terminator, then the characters. "x" ends
             // at offset 6, so two padding bytes come before the next u32. An empty string is the
             // length 0 alone, without a terminator.
             s.write(CZyString("x"));
             s.write(std::uint32_t(5));
         },
         {2, 0, 0, 0, 'x', 0, 0xCD, 0xCD, 5, 0, 0, 0}},
        {"bools",
         [](CDSIOStream& s)
         {
             // A bool takes four bytes, like a u32.
             s.write(true);
             s.write(false);
         },
         {1, 0, 0, 0, 0, 0, 0, 0}},
        {"buffer",
         [](CDSIOStream& s)
         {
             // Unlike a string, a buffer has no terminator, so its length is just the 3 bytes of
             // content.
             CZyBuffer b;
             b.resize(3);
             std::memcpy(b.getBuffer(), "xyz", 3);
             s.write(b);
         },
         {3, 0, 0, 0, 'x', 'y', 'z'}},
        {"empty buffer", [](CDSIOStream& s) { s.write(CZyBuffer()); }, {0, 0, 0, 0}},
        {"raw bytes unaligned",
         [](CDSIOStream& s)
         {
             s.write(std::uint8_t(1));
             // Raw bytes are appended at offset 1 as they are, with neither a length nor padding.
             s.write("\x07\x08", 2u);
         },
         {1, 7, 8}},
    };
    for (Case const& c : cases)
    {
        CDSIOStream s;
        s.setFill(true); // padding shows as 0xCD
        c.fill(s);
        EXPECT_EQ(c.expected, payloadOf(s)) << c.what;
    }
}

TEST(StreamEncoding, ReadsStopAtTheEndOfTheBody)
{
    // A body: event information, then "ab", a u16 and three bytes.
    unsigned char const body[] = {0, 0, 0, 0, 0, 1,   0,   0, 7, 0,    0,    0, 9, 0, 0,
                                  0, 3, 0, 0, 0, 'a', 'b', 0, 0, 0x34, 0x12, 1, 2, 3};
    void* copy = std::malloc(sizeof body);
    std::memcpy(copy, body, sizeof body);
    DSI::MessageHeader h;
    CDSIIStream in(h, copy, sizeof body);
    // Bytes 4 to 7 are 0, 1, 0, 0, which is 256. The update id follows at 8 and the request id at
    // 12, so the payload starts at 16.
    EXPECT_EQ(256u, in.getType());
    EXPECT_EQ(7u, in.getUpdateId());
    EXPECT_EQ(9u, in.getRequestId());
    CZyString text;
    in.read(text);
    EXPECT_STREQ("ab", text.getBuffer());
    std::uint16_t v16 = 0;
    // The string ended at 23, so this read skips one padding byte and takes the u16 at 24.
    in.read(v16);
    EXPECT_EQ(0x1234u, v16);
    std::uint32_t v32 = 77u;
    in.read(v32); // aligns to 28, 1 byte left
    EXPECT_EQ(ERANGE, in.getError());
    EXPECT_EQ(77u, v32);
    bool flag = true;
    // The error sticks: later reads change nothing either, so a caller may read all its values and
    // check getError() once at the end.
    in.read(flag);
    EXPECT_TRUE(flag);
}

TEST(StreamEncoding, ShortStringsAndBuffersKeepTheirValue)
{
    struct Case
    {
        char const* what;
        Bytes body;
    };
    // Two bytes are left where nine are announced, one where the largest u32 is announced, and two
    // where the length itself needs four. The second case would also catch a bounds check that
    // adds the length to the offset and wraps around.
    Case const cases[] = {
        {"string longer than the body", {9, 0, 0, 0, 'a', 'b'}},
        {"buffer longer than the body", {0xFF, 0xFF, 0xFF, 0xFF, 'a'}},
        {"length cut", {1, 0}},
    };
    for (Case const& c : cases)
    {
        // Sixteen zero bytes take the place of the event information, so the case's bytes are the
        // first thing read.
        Bytes b(16, 0);
        b.insert(b.end(), c.body.begin(), c.body.end());
        {
            void* copy = std::malloc(b.size());
            std::memcpy(copy, b.data(), b.size());
            CDSIIStream in(DSI::MessageHeader(), copy, static_cast<unsigned>(b.size()));
            CZyString text("keep");
            in.read(text);
            EXPECT_EQ(ERANGE, in.getError()) << c.what;
            EXPECT_STREQ("keep", text.getBuffer()) << c.what;
        }
        {
            // A second stream over the same bytes, because the first one stays in error and would
            // refuse the buffer for that reason alone.
            void* copy = std::malloc(b.size());
            std::memcpy(copy, b.data(), b.size());
            CDSIIStream in(DSI::MessageHeader(), copy, static_cast<unsigned>(b.size()));
            CZyBuffer buf;
            // A size of 1 makes a change visible: a failed read must neither empty the buffer nor
            // resize it.
            buf.resize(1);
            in.read(buf);
            EXPECT_EQ(ERANGE, in.getError()) << c.what;
            EXPECT_EQ(1u, buf.getSize()) << c.what;
        }
    }
}

TEST(StreamBase, CapacityAndReset)
{
    CDSIOStream s;
    // The capacity is rounded up: 1 gives 128, and 300 gives 512 rather than 384, so it does not
    // grow in steps of 128.
    EXPECT_TRUE(s.setCapacity(1));
    EXPECT_EQ(128u, s.getCapacity());
    EXPECT_TRUE(s.setCapacity(300));
    EXPECT_EQ(512u, s.getCapacity());
    s.reset(512);
    EXPECT_EQ(512u, s.getCapacity());
    // Resetting to zero gives the memory up, so the payload pointer is null until the stream grows
    // again.
    s.reset(0);
    EXPECT_EQ(0u, s.getCapacity());
    EXPECT_EQ(nullptr, s.getPayload());
}

TEST(StreamSegments, BodiesAreCutInto4056ByteSegments)
{
    struct Case
    {
        unsigned payload;
        std::vector<unsigned> lengths;
    };
    // The 16 bytes of event information count as body. 4040 bytes of payload fill one segment
    // exactly, 4041 leave one byte for a second, and 9984 make 10000, which is two full segments
    // and 1888 bytes.
    Case const cases[] = {
        {0u, {16u}},
        {4040u, {4056u}},
        {4041u, {4056u, 1u}},
        {9984u, {4056u, 4056u, 1888u}},
    };
    for (Case const& c : cases)
    {
        Link link;
        Bytes payload(c.payload);
        for (unsigned i = 0; i < c.payload; ++i)
            payload[i] = static_cast<unsigned char>(i * 7u + 1u);
        // The receiver needs its own thread because send() waits for an answer to each segment.
        std::vector<Segment> got;
        std::thread rx([&] { got = capture(link.rx); });
        CDSIOStream out(link.tx, nullptr, -1, DSI::REQUEST, DSI::DataRequest, 0x80000001u, kClient, kServer, 5u);
        if (c.payload > 0u)
            out.write(payload.data(), c.payload);
        EXPECT_EQ(0, out.send(2000));
        rx.join();
        ASSERT_EQ(c.lengths.size(), got.size()) << c.payload;
        Bytes joined;
        for (std::size_t i = 0; i < got.size(); ++i)
        {
            Bytes const& b = got[i].bytes;
            ASSERT_EQ(40u + c.lengths[i], b.size());
            // Only the first segment uses the master channel; the rest go to the sub channel.
            EXPECT_EQ(i > 0, got[i].sub);
            // The header of every segment, byte by byte.
            Bytes const head = {0x00, 0x02, 0,    0, 4, 0, 0,    0, 0x22, 0, 0, 0, 0x11, 0,
                                0,    0,    0x44, 0, 0, 0, 0x33, 0, 0,    0, 7, 0, 0,    0};
            EXPECT_EQ(head, Bytes(b.begin(), b.begin() + 28));
            EXPECT_EQ(i + 1 < got.size() ? 1u : 0u, u32At(b, 28)) << "flags of segment " << i;
            // The length field counts this segment's body only, without the 40 bytes of header and
            // without the other segments.
            EXPECT_EQ(c.lengths[i], u32At(b, 32));
            EXPECT_EQ(0u, u32At(b, 36));
            joined.insert(joined.end(), b.begin() + 40, b.end());
        }
        // The event information appears once, at the start of the joined body: type 256, update id
        // 0x80000001 and request id 5. Later segments carry nothing but a header and more payload.
        Bytes const info = {0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0x80, 5, 0, 0, 0};
        EXPECT_EQ(info, Bytes(joined.begin(), joined.begin() + 16));
        EXPECT_EQ(payload, Bytes(joined.begin() + 16, joined.end()));
    }
}

TEST(StreamSegments, AStreamInErrorIsNotSent)
{
    Link link;
    // A growth that failed half way through writing the arguments.
    struct FailedStream : CDSIOStream
    {
        using CDSIOStream::CDSIOStream;
        // The error field is not reachable from outside, so a derived stream sets it as a failed
        // allocation would.
        void failGrowth() { mError = ENOMEM; }
    };
    FailedStream out(link.tx, nullptr, -1, DSI::REQUEST, DSI::DataRequest, 1u, kClient, kServer, 0u);
    out.write(std::uint32_t(1));
    out.failGrowth();
    out.write(std::uint32_t(2));
    // Only the value written before the error counts; the second write was ignored.
    EXPECT_EQ(4u, out.getLength());
    EXPECT_NE(0, out.send(500));
    char buf[64];
    // Nothing may have reached the channel, not even the part that was written before the error.
    EXPECT_EQ(-1, ZyChannelAccess::receive(link.rx.mMaster, buf, sizeof buf, 100));
}

TEST(StreamSegments, RequestIdZeroDrawsANewOne)
{
    // Never attached, since nothing is sent here: the id is drawn when the stream is constructed.
    // The ids are neighbours only because no other stream draws one between the two lines.
    CDSIChannel none;
    CDSIOStream a(none, nullptr, -1, DSI::REQUEST, DSI::DataRequest, 1u, kClient, kServer, 0u);
    CDSIOStream b(none, nullptr, -1, DSI::REQUEST, DSI::DataRequest, 1u, kClient, kServer, 0u);
    EXPECT_NE(0u, a.getRequestId());
    EXPECT_EQ(a.getRequestId() + 1u, b.getRequestId());
}

namespace
{
// Sends raw parts as one message; the status or -1 with errno.
int sendRaw(int coid, Bytes const& bytes)
{
    return ZyChannelAccess::send(coid, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
}

// The length is the caller's claim and is not checked against the bytes put behind the header.
// That is how the tests below build messages that announce more or less than they carry.
Bytes header(std::uint16_t major, std::uint16_t minor, std::uint32_t cmd, std::uint32_t flags, std::uint32_t length)
{
    DSI::MessageHeader h;
    h.majorVersion = major;
    h.minorVersion = minor;
    h.serverID = kServer;
    h.clientID = kClient;
    h.cmd = cmd;
    h.flags = flags;
    h.packetLength = length;
    Bytes b(40);
    std::memcpy(b.data(), &h, 40);
    return b;
}

Bytes operator+(Bytes a, Bytes const& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Event information of type 256 with update id 3 and request id 4.
Bytes const kInfo = {0, 0, 0, 0, 0, 1, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};
} // namespace

TEST(StreamReceive, MalformedSegmentsAreRefusedAndTheReceiverGoesOn)
{
    struct Case
    {
        char const* what;
        Bytes message;
    };
    // Each case breaks one rule. The 4057-byte segment really carries that many bytes, so only the
    // limit can refuse it; the last one stays below the limit but announces 100 bytes and brings
    // 16. A different minor version is refused just like a different major one.
    Case const cases[] = {
        {"version 4.1", header(4, 1, 7, 0, 16) + kInfo},
        {"version 3.0", header(3, 0, 7, 0, 16) + kInfo},
        {"shorter than a header", Bytes(39, 0)},
        {"no event information", header(4, 0, 7, 0, 16)},
        {"segment longer than 4056", header(4, 0, 7, 0, 4057) + kInfo + Bytes(4041, 1)},
        {"segment longer than sent", header(4, 0, 7, 0, 100) + kInfo},
    };
    Link link;
    for (Case const& c : cases)
    {
        CDSIIStream in(link.rx);
        int status = 0;
        int err = 0;
        std::thread tx(
            [&]
            {
                status = sendRaw(link.tx.mMaster, c.message);
                // Read at once and on the sending thread: errno belongs to the thread, and the
                // next send may change it.
                err = errno;
                // A good message behind it is still received.
                sendRaw(link.tx.mMaster, header(4, 0, 7, 0, 20) + kInfo + Bytes{1, 2, 3, 4});
            });
        // A single call answers the bad message with an error, keeps waiting and returns the good
        // one. A caller never sees the refused message.
        int const rcvid = in.receive(3000);
        ASSERT_GT(rcvid, 0) << c.what;
        // The good message announces 20 bytes, 16 of them event information.
        EXPECT_EQ(4u, in.getLength()) << c.what;
        ZyChannelAccess::reply(rcvid, 0, nullptr, 0);
        tx.join();
        EXPECT_EQ(-1, status) << c.what;
        EXPECT_EQ(EINVAL, err) << c.what;
    }
}

TEST(StreamReceive, SegmentsAreJoinedFromTheSameSenderOnly)
{
    Link link;
    CDSIChannel other;
    ASSERT_TRUE(other.attach(0, getpid(), link.rx.mMaster, link.rx.mSub));
    CDSIIStream in(link.rx);
    int first = 1, stray = 1, second = 1;
    int strayErr = 0;
    std::thread tx(
        [&]
        {
            // The flag 1 promises another segment. This send returns although the test has not
            // replied to anything yet, so receive() itself answers the segments before the last.
            first = sendRaw(link.tx.mMaster, header(4, 0, 7, 1, 20) + kInfo + Bytes{1, 2, 3, 4});
            // Another thread slips a segment onto the sub channel.
            std::thread intruder(
                [&]
                {
                    stray = sendRaw(other.mSub, header(4, 0, 7, 0, 2) + Bytes{9, 9});
                    strayErr = errno;
                });
            // Joined before the right segment is sent, so the stray one surely arrives first,
            // while the receiver waits on the sub channel.
            intruder.join();
            second = sendRaw(link.tx.mSub, header(4, 0, 7, 0, 2) + Bytes{5, 6});
        });
    int const rcvid = in.receive(3000);
    ASSERT_GT(rcvid, 0);
    // The id returned by receive() belongs to the last segment, so this reply is what lets the
    // second send return.
    ZyChannelAccess::reply(rcvid, 0, nullptr, 0);
    tx.join();
    other.detach();
    EXPECT_EQ(0, first);
    EXPECT_EQ(-1, stray);
    EXPECT_EQ(EINVAL, strayErr);
    EXPECT_EQ(0, second);
    EXPECT_EQ((Bytes{1, 2, 3, 4, 5, 6}), payloadOf(in));
}

TEST(StreamReceive, AnEmptyOrMissingLaterSegmentDropsTheMessage)
{
    Link link;
    CDSIIStream in(link.rx);
    int empty = 1;
    int emptyErr = 0;
    std::thread tx(
        [&]
        {
            sendRaw(link.tx.mMaster, header(4, 0, 7, 1, 20) + kInfo + Bytes{1, 2, 3, 4});
            // A later segment without a body is refused, and the four bytes already received are
            // dropped with it.
            empty = sendRaw(link.tx.mSub, header(4, 0, 7, 0, 0));
            emptyErr = errno;
            // The next message starts again on the master channel; its later
            // segment never comes.
            sendRaw(link.tx.mMaster, header(4, 0, 7, 1, 20) + kInfo + Bytes{1, 2, 3, 4});
        });
    // Neither message arrives whole: the receive waits in vain.
    EXPECT_EQ(-1, in.receive(1000));
    tx.join();
    EXPECT_EQ(-1, empty);
    EXPECT_EQ(EINVAL, emptyErr);
}

TEST(StreamReceive, AMessageBeyondTheSizeCapIsRefusedBeforeItGrowsFurther)
{
    Link link;
    CDSIIStream in(link.rx);
    int refusedAt = -1;
    int err = 0;
    std::thread tx(
        [&]
        {
            if (sendRaw(link.tx.mMaster, header(4, 0, 7, 1, 4056) + kInfo + Bytes(4040, 1)) != 0)
                return;
            // With the flag set in each segment the message never ends by itself; only the cap can
            // stop it.
            Bytes const more = header(4, 0, 7, 1, 4056) + Bytes(4056, 2);
            // Two more than could fit, so the loop ends even if nothing is refused; refusedAt then
            // stays -1 and the test fails.
            unsigned const limit = DSI::MAX_MESSAGE_SIZE / 4056u + 2u;
            for (unsigned i = 0; i < limit; ++i)
            {
                if (sendRaw(link.tx.mSub, more) != 0)
                {
                    refusedAt = static_cast<int>(i);
                    err = errno;
                    return;
                }
            }
        });
    EXPECT_EQ(-1, in.receive(500));
    tx.join();
    // Accepted up to the cap, then refused.
    EXPECT_EQ(static_cast<int>((DSI::MAX_MESSAGE_SIZE - 4056u) / 4056u), refusedAt);
    EXPECT_EQ(EMSGSIZE, err);
    // The capacity may be rounded up beyond the cap, but a refused segment must not have made it
    // grow further.
    EXPECT_LE(in.getCapacity(), 2u * DSI::MAX_MESSAGE_SIZE);
}

TEST(StreamReceive, BodiesOfEveryLengthArriveWholeAndAloneWithOneStream)
{
    // Around the part of a body that comes with the header, a segment's
    // length, and several segments; one stream receives them all in turn.
    unsigned const payloads[] = {0u, 1u, 111u, 112u, 113u, 127u, 128u, 129u, 4040u, 4041u, 8097u, 20000u, 300u, 2u};
    Link link;
    CDSIIStream in(link.rx);
    unsigned request = 100u;
    for (unsigned n : payloads)
    {
        Bytes payload(n);
        for (unsigned i = 0; i < n; ++i)
            payload[i] = static_cast<unsigned char>(i * 13u + n);
        int sent = -1;
        std::thread tx(
            [&]
            {
                CDSIOStream out(link.tx, nullptr, -1, DSI::REQUEST, DSI::DataRequest, 0x80000002u, kClient, kServer,
                                ++request);
                if (n > 0u)
                    out.write(payload.data(), n);
                sent = out.send(3000);
            });
        int const rcvid = in.receive(3000);
        ASSERT_GT(rcvid, 0) << n;
        EXPECT_EQ(payload, payloadOf(in)) << n;
        EXPECT_EQ(0x80000002u, in.getUpdateId()) << n;
        EXPECT_EQ(request, in.getRequestId()) << n;
        ZyChannelAccess::reply(rcvid, 0, nullptr, 0);
        tx.join();
        EXPECT_EQ(0, sent) << n;
    }
}

TEST(StreamReceive, BytesSentBeyondASegmentsLengthAreNotItsBody)
{
    struct Case
    {
        unsigned length; // of the body after the event information
        unsigned extra;  // sent behind it
    };
    // The surplus is tried small and large, behind a short body, a longer one and none at all. The
    // header announces 16 bytes plus length, and the stream must stop there however much more was
    // sent.
    Case const cases[] = {{4u, 60u}, {4u, 500u}, {300u, 500u}, {0u, 100u}};
    Link link;
    for (Case const& c : cases)
    {
        CDSIIStream in(link.rx);
        Bytes body(c.length + c.extra);
        for (std::size_t i = 0; i < body.size(); ++i)
            body[i] = static_cast<unsigned char>(i < c.length ? i + 1u : 0xEEu);
        std::thread tx([&] { sendRaw(link.tx.mMaster, header(4, 0, 7, 0, 16u + c.length) + kInfo + body); });
        int const rcvid = in.receive(3000);
        ASSERT_GT(rcvid, 0) << c.length << "+" << c.extra;
        EXPECT_EQ(Bytes(body.begin(), body.begin() + c.length), payloadOf(in)) << c.length << "+" << c.extra;
        ZyChannelAccess::reply(rcvid, 0, nullptr, 0);
        tx.join();
    }
}

TEST(StreamSegments, AMessageWrittenOnceGoesToEachPeerWithItsOwnParties)
{
    // One body, two links, and a body that spans segments on the second.
    Link first;
    Link second;
    SPartyID const otherClient = DSI::party(0x55u, 0x66u);
    SPartyID const otherServer = DSI::party(0x77u, 0x88u);
    // With the event information this is 5016 bytes, so each send takes two segments: 4056 and 960
    // bytes.
    Bytes payload(5000);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<unsigned char>(i * 3u + 1u);
    CDSIOStream out(first.tx, nullptr, -1, DSI::RESULT_DATA_OK, DSI::DataResponse, 0x9u, 0u, kClient, kServer);
    out.write(payload.data(), static_cast<unsigned>(payload.size()));
    struct Peer
    {
        Link& link;
        SPartyID client;
        SPartyID server;
    };
    // The first link comes again at the end: sending to another peer must leave nothing of that
    // peer's parties behind.
    Peer const peers[] = {{first, kClient, kServer}, {second, otherClient, otherServer}, {first, kClient, kServer}};
    for (Peer const& p : peers)
    {
        CDSIIStream in(p.link.rx);
        std::thread tx(
            [&]
            {
                // Changes only where the message goes and the parties in its header. The body is
                // not written again, so the payload, update id and type checked below must survive
                // each send.
                out.retarget(p.link.tx, nullptr, -1, p.client, p.server);
                EXPECT_EQ(0, out.send(3000));
            });
        int const rcvid = in.receive(3000);
        ASSERT_GT(rcvid, 0);
        ZyChannelAccess::reply(rcvid, 0, nullptr, 0);
        tx.join();
        EXPECT_EQ(payload, payloadOf(in));
        EXPECT_EQ(p.client, in.getHeader().clientID);
        EXPECT_EQ(p.server, in.getHeader().serverID);
        EXPECT_EQ(0x9u, in.getUpdateId());
        EXPECT_EQ(static_cast<std::uint32_t>(DSI::RESULT_DATA_OK), in.getType());
    }
}

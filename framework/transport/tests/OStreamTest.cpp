// The framework's output stream: segment vectors and the same segments as
// svclink's writer.
#include "TransportTestSupport.hpp"

#include <transport/ZyDSIOStream.hpp>

#include <svclink/DSIBase.hpp>
#include <svclink/DSIStream.hpp>

#include <gtest/gtest.h>

#include <functional>

using namespace transport_test;

namespace
{
// Checks the framework's output stream by the segments it puts on two channels: a SegmentCapture
// supplies the master and the sub channel, the stream writes through a 4096-byte buffer, and
// take() hands back what arrived. The 40-byte header leaves 4056 payload bytes a segment, the
// number the size cases turn on. The tests compare summaries, payloads, the header and, at last,
// whole segments of svclink's writer. A stream has to be flushed or destroyed before take(), or
// its last segment is still in the buffer.
SPartyID const kClient = makeParty(3u, 4u);
SPartyID const kServer = makeParty(1u, 2u);

struct SegmentSummary
{
    int channel;
    std::uint32_t flags;
    std::uint32_t length;
};

std::vector<SegmentSummary> summarise(std::vector<Segment> const& segments)
{
    std::vector<SegmentSummary> out;
    // The header holds the flags at byte 28 and the payload length at byte 32. Flags 1 marks a
    // segment that more follow, 0 the last one of a message.
    for (Segment const& s : segments)
        out.push_back(SegmentSummary{s.channel, u32At(s.bytes, 28), u32At(s.bytes, 32)});
    return out;
}

bool operator==(SegmentSummary const& a, SegmentSummary const& b)
{
    return a.channel == b.channel && a.flags == b.flags && a.length == b.length;
}

// gtest finds this by its name and prints a mismatch as readable fields instead of raw bytes.
void PrintTo(SegmentSummary const& s, std::ostream* os)
{
    *os << "{ch " << s.channel << ", flags " << s.flags << ", len " << s.length << "}";
}

tBytes payloadOf(Segment const& s)
{
    return tBytes(s.bytes.begin() + DSI::HEADER_SIZE, s.bytes.end());
}
} // namespace

TEST(DSIOStream, SegmentsAsTheyAreSent)
{
    SegmentCapture capture;
    std::uint8_t buffer[4096];
    std::vector<std::uint8_t> const bytes(8200, 0x5A);
    struct
    {
        char const* what;
        std::function<void(CZyDSIOStream&)> write;
        std::vector<SegmentSummary> segments;
    } const cases[] = {
        {"4056 bytes: one segment, by flush",
         [&](CZyDSIOStream& s) { s.doWrite(bytes.data(), 4056u); },
         {{0, 0u, 4056u}}},
        {"4057 bytes: full segment on the master channel, one byte on the sub channel",
         [&](CZyDSIOStream& s) { s.doWrite(bytes.data(), 4057u); },
         {{0, 1u, 4056u}, {1, 0u, 1u}}},
        {"three segments",
         [&](CZyDSIOStream& s) { s.doWrite(bytes.data(), 8200u); },
         {{0, 1u, 4056u}, {1, 1u, 4056u}, {1, 0u, 88u}}},
        {"a second message starts on the master channel again",
         [&](CZyDSIOStream& s)
         {
             s.doWrite(bytes.data(), 4057u);
             // The flush ends the first message, so the ten bytes open a new one on channel 0
             // instead of joining the single byte on channel 1.
             s.flush();
             s.doWrite(bytes.data(), 10u);
         },
         {{0, 1u, 4056u}, {1, 0u, 1u}, {0, 0u, 10u}}},
    };
    for (auto const& c : cases)
    {
        {
            CZyDSIOStream s(capture.master(), capture.sub(), buffer, sizeof buffer, kClient, kServer, 0u,
                            DSI::DataRequest, 0u);
            c.write(s);
            // A payload of exactly 4056 bytes fills the segment but stays in the buffer until
            // here, because only a further byte shows that more follows. So it goes out with flags
            // 0, while 4057 bytes send the same full segment with flags 1.
            s.flush();
            EXPECT_FALSE(s.errorOccured()) << c.what;
        }
        EXPECT_EQ(c.segments, summarise(capture.take())) << c.what;
    }
}

TEST(DSIOStream, HeaderAndValueVectors)
{
    SegmentCapture capture;
    std::uint8_t buffer[4096];
    std::memset(buffer, 0xEE, sizeof buffer);
    std::vector<std::uint8_t> filler(4052, 0x11);
    struct
    {
        char const* what;
        std::function<void(CZyDSIOStream&)> write;
        tBytes payload; // of the last segment
    } const cases[] = {
        {"abc", [](CZyDSIOStream& s) { s.write(CZyString("abc")); }, {4, 0, 0, 0, 'a', 'b', 'c', 0}},
        {"empty string", [](CZyDSIOStream& s) { s.write(CZyString("")); }, {0, 0, 0, 0}},
        {"bool as a u32", [](CZyDSIOStream& s) { s.write(true); }, {1, 0, 0, 0}},
        {"u16 then u32: two skipped bytes, zero",
         [](CZyDSIOStream& s)
         {
             // The u16 takes bytes 0 and 1 and the u32 is aligned to byte 4; the two bytes between
             // go out as zero.
             s.write(static_cast<std::uint16_t>(0x0102u));
             s.write(static_cast<std::uint32_t>(0x03040506u));
         },
         {2, 1, 0, 0, 6, 5, 4, 3}},
        {"buffer", [](CZyDSIOStream& s) { s.write(CZyBuffer()); }, {0, 0, 0, 0}},
        {"u64 split at the segment end",
         [&](CZyDSIOStream& s)
         {
             // 4052 bytes leave room for four more in the segment. The u64 is not moved to a
             // multiple of eight but cut: 1 to 4 close the first segment, 5 to 8 open the second.
             s.doWrite(filler.data(), 4052u);
             s << static_cast<unsigned long long>(0x0807060504030201ull);
         },
         {5, 6, 7, 8}},
        {"explicit align pads with 0x99",
         [](CZyDSIOStream& s)
         {
             // One byte is written, then three of padding up to offset 4. An explicit align()
             // fills with 0x99, unlike the zeros put before an aligned value.
             s.write(static_cast<std::uint8_t>(7u));
             s.align(4u);
         },
         {7, 0x99, 0x99, 0x99}},
    };
    for (auto const& c : cases)
    {
        {
            CZyDSIOStream s(capture.master(), capture.sub(), buffer, sizeof buffer, kClient, kServer, 0u,
                            DSI::DataResponse, 0u);
            // No flush here: the stream's destructor sends what the buffer still holds, so take()
            // must come after the scope.
            c.write(s);
        }
        std::vector<Segment> const got = capture.take();
        ASSERT_FALSE(got.empty()) << c.what;
        EXPECT_EQ(c.payload, payloadOf(got.back())) << c.what;
    }

    // The header of every segment.
    {
        CZyDSIOStream s(capture.master(), capture.sub(), buffer, sizeof buffer, kClient, kServer, 0u, DSI::DataRequest,
                        0u);
        s.write(static_cast<std::uint32_t>(9u));
    }
    std::vector<Segment> const got = capture.take();
    ASSERT_EQ(1u, got.size());
    tBytes const header(got[0].bytes.begin(), got[0].bytes.begin() + DSI::HEADER_SIZE);
    // Numbers are little-endian, and a party is stored with makeParty's second argument first:
    // makeParty(1, 2) gives 2, then 1. The length 4 counts the one u32 and leaves out the 40
    // header bytes.
    tBytes const expected = {0x00, 0x02, 0, 0, 4, 0, 0, 0, // kind, version 4.0
                             2,    0,    0, 0, 1, 0, 0, 0, // server
                             4,    0,    0, 0, 3, 0, 0, 0, // client
                             7,    0,    0, 0,             // DataRequest
                             0,    0,    0, 0,             // flags
                             4,    0,    0, 0,             // length
                             0,    0,    0, 0};
    EXPECT_EQ(expected, header);
}

TEST(DSIOStream, SendFailureStopsTheMessage)
{
    std::uint8_t buffer[4096];
    std::vector<std::uint8_t> const bytes(5000, 1);
    // Channel -1 makes the send fail. The stream finds out once 4056 bytes are in and the next one
    // needs room, so doWrite() reports 4056 of 5000. After that, writes take nothing until reset()
    // clears the error.
    CZyDSIOStream s(-1, -1, buffer, sizeof buffer, kClient, kServer, 0u, DSI::DataRequest, 0u);
    // The first segment could not be sent: what it held was taken, no more.
    EXPECT_EQ(4056u, s.doWrite(bytes.data(), 5000u));
    EXPECT_TRUE(s.errorOccured());
    EXPECT_EQ(0u, s.doWrite(bytes.data(), 10u));
    s.reset();
    EXPECT_FALSE(s.errorOccured());
}

// The framework stream and svclink's stream send the same segments for the
// same header, event information and payload.
TEST(DSIOStream, SameSegmentsAsSvclink)
{
    SegmentCapture capture;
    std::uint8_t buffer[4096];
    DSI::EventInfo info;
    info.requestType = DSI::REQUEST;
    info.updateId = 3u;
    info.requestId = 77u;
    CDSIChannel channel;
    channel.mMaster = capture.master();
    channel.mSub = capture.sub();
    for (unsigned const n : {16u, 4056u, 4057u, 10000u, 65536u})
    {
        CZyBuffer payload(n);
        for (unsigned i = 0; i < n; ++i)
            payload.getBuffer()[i] = static_cast<std::uint8_t>(i * 7u + 1u);
        for (bool const asWords : {false, true})
        {
            // The same calls on either stream.
            auto const writePayload = [&](auto& s)
            {
                if (!asWords)
                {
                    s.write(payload);
                    return;
                }
                for (unsigned i = 0; i + 4u <= n; i += 4u)
                    s.write(u32At(tBytes(payload.getData() + i, payload.getData() + i + 4u), 0));
                // The bytes past the last whole word: for 4057 the words cover 4056 and this
                // writes the one at index 4056.
                for (unsigned i = n & ~3u; i < n; ++i)
                    s.write(payload.getData()[i]);
            };
            {
                CZyDSIOStream s(capture.master(), capture.sub(), buffer, sizeof buffer, kClient, kServer, 0u,
                                DSI::DataRequest, 0u);
                // The framework stream gets the event information as the first bytes of its
                // payload, while svclink's takes the request type, update id and request id in its
                // constructor.
                s.doWrite(&info, sizeof info);
                writePayload(s);
                s.flush();
                ASSERT_FALSE(s.errorOccured());
            }
            // Taken before svclink's stream writes to the same channels, or the two sets would
            // mix.
            std::vector<Segment> const ours = capture.take();
            {
                CDSIOStream s(channel, nullptr, -1, DSI::REQUEST, DSI::DataRequest, info.updateId, kClient, kServer,
                              info.requestId);
                writePayload(s);
                ASSERT_EQ(0, s.send(5000));
            }
            std::vector<Segment> const theirs = capture.take();
            ASSERT_EQ(theirs.size(), ours.size()) << n << (asWords ? " words" : " buffer");
            for (std::size_t i = 0; i < ours.size(); ++i)
            {
                EXPECT_EQ(theirs[i].channel, ours[i].channel) << n << " segment " << i;
                // Compares whole segments, header and padding included; a plain bool keeps
                // thousands of bytes out of the failure message.
                EXPECT_TRUE(theirs[i].bytes == ours[i].bytes)
                    << n << (asWords ? " words" : " buffer") << " segment " << i;
            }
        }
    }
}

// The framework's input stream: segments fetched from a channel while
// pulses arrive, refused segments, and reads from a whole message.
#include "TransportTestSupport.hpp"

#include <transport/ZyDSICommunicationData.hpp>
#include <transport/ZyDSIIStream.hpp>
#include <transport/ZyDSITables.hpp>

#include <statistics/DSIStatisticsCounter.hpp>
#include <svclink_tap/ZyDebugDSI.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <string>

using namespace transport_test;

namespace
{
// The parties that segment() uses unless told otherwise. The fixture registers the same pair as an
// import, so a default segment belongs to a known connection.
SPartyID const kInClient = makeParty(5u, 6u);
SPartyID const kInServer = makeParty(7u, 8u);
std::uint32_t const kNotification = 42u;

// The length that the header claims and the number of bytes really present are separate, so that a
// segment can contradict itself: segment(0u, 100u, 50u, 2) claims 100 bytes and carries 50.
tBytes segment(std::uint32_t flags, std::uint32_t length, unsigned actual, std::uint8_t fill,
               SPartyID const& client = kInClient, SPartyID const& server = kInServer)
{
    _SZyDSIMessage h;
    h.majorVersion = DSI::PROTOCOL_MAJOR;
    h.minorVersion = DSI::PROTOCOL_MINOR;
    h.serverID = server;
    h.clientID = client;
    h.cmd = DSI::DataResponse;
    h.flags = flags;
    h.packetLength = length;
    // The fill covers the header's bytes as well; the copy below then overwrites them.
    tBytes b(DSI::HEADER_SIZE + actual, fill);
    std::memcpy(b.data(), &h, sizeof h);
    return b;
}

// Channels of a receiving side, and a sender's connections to them.
struct Receiver
{
    // Two channels, as the tests use them: a message's first segment goes to the master, its
    // further segments and the pulses go to the sub channel.
    Receiver()
    {
        master = plat_channel_create(0);
        sub = plat_channel_create(0);
        ZyChannelAccess::attach(toMaster, master, 0, 0u);
        ZyChannelAccess::attach(toSub, sub, 0, 0u);
    }
    ~Receiver()
    {
        // The connections go before the channels they lead to.
        plat_connect_detach(toMaster);
        plat_connect_detach(toSub);
        plat_channel_destroy(master);
        plat_channel_destroy(sub);
    }
    // The first segment as the receiver takes it: received and replied.
    void takeFirst(std::uint8_t* buffer, unsigned capacity)
    {
        _msg_info info;
        int const rcvid = ZyChannelAccess::receive(master, buffer, static_cast<int>(capacity), 5000, &info);
        // ASSERT_GT returns from the function it stands in and so needs a void one; the segment
        // therefore comes back through the caller's buffer.
        ASSERT_GT(rcvid, 0);
        // The sender is blocked in its send until this reply. Without it the sender would never
        // get to the sub channel, and a stream waiting there for the second segment would get
        // nothing.
        ZyChannelAccess::reply(rcvid, 0, nullptr, 0);
    }

    int master;
    int sub;
    int toMaster = -1;
    int toSub = -1;
};

// A failed send gives the negative errno, so a refusal can be compared with -EINVAL. Callers OR
// several results together: the sum of the sends is 0 only if each of them returned 0.
int sendBytes(int coid, tBytes const& b)
{
    int const r = ZyChannelAccess::send(coid, b.data(), static_cast<int>(b.size()), nullptr, 0);
    return r < 0 ? -errno : r;
}

class DSIIStreamChannel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        data = CZyDSICommunicationData::getInstance();
        // This entry ties the party pair to its notification number. It is what lets a stream tell
        // the disconnect pulse of its own peer from the pulses of others.
        CZyDSICommunicationData::sImportDescription d(CZyComponentAddress(1, 0), CZyProxyAddress(1, 0), 0u, 0u);
        d.serverID = kInServer;
        d.clientID = kInClient;
        d.disconnectNotificationID = kNotification;
        data->mImports.push_back(d);
    }
    void TearDown() override
    {
        // The instance is shared, so the entry is removed before the reference is given back;
        // otherwise a later test could find it.
        data->mImports.clear();
        CZyDSICommunicationData::releaseInstance();
    }

    CZyDSICommunicationData* data = nullptr;
    Receiver rx;
};
} // namespace

TEST_F(DSIIStreamChannel, ThreeSegmentsWithPulsesBetween)
{
    std::uint8_t buffer[4096];
    // The sender needs its own thread, because each send waits for the reply that the reading side
    // gives.
    std::future<int> sender = std::async(std::launch::async,
                                         [&]
                                         {
                                             // Flag 1 says that more segments follow, 0 marks the
                                             // last one. 4056 bytes is a full segment: together
                                             // with the header it fits the 4096-byte buffer.
                                             int r = sendBytes(rx.toMaster, segment(1u, 4056u, 4056u, 0x01));
                                             // Someone else's pulses: dropped while reading.
                                             ZyChannelAccess::sendPulse(rx.toSub, 3, 99);
                                             // This pulse has the code of a disconnect but another
                                             // connection's number, 43 instead of 42. Ending the
                                             // read on the code alone would break the test here.
                                             ZyChannelAccess::sendPulse(rx.toSub, 1, kNotification + 1u);
                                             r |= sendBytes(rx.toSub, segment(1u, 4056u, 4056u, 0x02));
                                             ZyChannelAccess::sendPulse(rx.toSub, 2, 12345);
                                             r |= sendBytes(rx.toSub, segment(0u, 100u, 100u, 0x03));
                                             return r;
                                         });
    // The first segment must be in the buffer before the stream is made, since the stream starts
    // from its header.
    rx.takeFirst(buffer, sizeof buffer);
    CZyDSIIStream s(rx.sub, buffer, sizeof buffer, nullptr, nullptr);
    s.setCommunicationData(data);
    std::vector<std::uint8_t> all(4056u * 2u + 100u);
    // 4056 + 4056 + 100 = 8212 bytes, returned by one call although they arrive in three segments.
    EXPECT_EQ(all.size(), s.doRead(all.data(), static_cast<unsigned>(all.size())));
    EXPECT_FALSE(s.errorOccured());
    // Each segment has its own fill, so the first byte of the first two and the last byte of all
    // show that the segments were joined in order.
    EXPECT_EQ(0x01, all[0]);
    EXPECT_EQ(0x02, all[4056]);
    EXPECT_EQ(0x03, all.back());
    EXPECT_EQ(0, sender.get());
}

TEST_F(DSIIStreamChannel, DisconnectOfTheOwnPeerEndsTheRead)
{
    std::uint8_t buffer[4096];
    std::future<int> sender = std::async(std::launch::async,
                                         [&]
                                         {
                                             int const r = sendBytes(rx.toMaster, segment(1u, 4056u, 4056u, 0x01));
                                             // The pulse carries the registered number and comes
                                             // where the second segment should. The header
                                             // promised more, so the reader is waiting on the sub
                                             // channel at this point or will be soon.
                                             ZyChannelAccess::sendPulse(rx.toSub, 1, kNotification);
                                             return r;
                                         });
    rx.takeFirst(buffer, sizeof buffer);
    CZyDSIIStream s(rx.sub, buffer, sizeof buffer, nullptr, nullptr);
    s.setCommunicationData(data);
    std::vector<std::uint8_t> all(5000u, 0xFF);
    // The read still reports the 4056 bytes that came before the disconnect; only the error state
    // shows that 5000 could not be had.
    EXPECT_EQ(4056u, s.doRead(all.data(), 5000u));
    EXPECT_TRUE(s.errorOccured());
    EXPECT_EQ(0, sender.get());
}

TEST_F(DSIIStreamChannel, FurtherSegmentsThatAreRefused)
{
    struct
    {
        char const* what;
        // All of these are marked as the last segment and differ from an acceptable one in a
        // single point. The first has the right server but a foreign client, the second really
        // carries its 4100 bytes, and the third claims twice what it holds.
        tBytes second;
    } const cases[] = {
        {"other parties", segment(0u, 10u, 10u, 2, makeParty(9u, 9u))},
        {"over 4056 bytes", segment(0u, 4100u, 4100u, 2)},
        {"longer than was sent", segment(0u, 100u, 50u, 2)},
        {"empty", segment(0u, 0u, 0u, 2)},
    };
    for (auto const& c : cases)
    {
        std::uint8_t buffer[4096];
        std::future<int> sender = std::async(std::launch::async,
                                             [&]
                                             {
                                                 sendBytes(rx.toMaster, segment(1u, 4056u, 4056u, 0x01));
                                                 // The result of the first send is dropped; the one
                                                 // that matters is the answer to the second segment.
                                                 return sendBytes(rx.toSub, c.second);
                                             });
        rx.takeFirst(buffer, sizeof buffer);
        {
            // The stream is gone before the sender's result is asked for, so even an answer given
            // as late as its destruction would release the sender.
            CZyDSIIStream s(rx.sub, buffer, sizeof buffer, nullptr, nullptr);
            s.setCommunicationData(data);
            // 4100 is more than the first segment's 4056 bytes, which forces the stream to fetch
            // the second one.
            std::vector<std::uint8_t> all(4100u);
            s.doRead(all.data(), static_cast<unsigned>(all.size()));
            EXPECT_TRUE(s.errorOccured()) << c.what;
        }
        // The sender of the refused segment is told.
        EXPECT_EQ(-EINVAL, sender.get()) << c.what;
    }
}

// Texts and buffers that span segments, read one message after another in
// one thread: each gets exactly its own bytes, whatever the message before
// it held or how it ended.
TEST_F(DSIIStreamChannel, SpanningValuesReadOneAfterAnotherKeepOnlyTheirOwnBytes)
{
    // A text of n bytes (its length word, the bytes and NUL) or a buffer.
    auto text = [](std::size_t n, char c)
    {
        tBytes v(4u + n + 1u, static_cast<std::uint8_t>(c));
        // The length word counts the closing NUL. A text of 9000 bytes has the length 9001 and a
        // payload of 9005 bytes, which travels as segments of 4056, 4056 and 893.
        std::uint32_t const length = static_cast<std::uint32_t>(n + 1u);
        std::memcpy(v.data(), &length, 4u);
        v.back() = 0;
        return v;
    };
    auto buffer = [](std::size_t n)
    {
        tBytes v(4u + n);
        std::uint32_t const length = static_cast<std::uint32_t>(n);
        std::memcpy(v.data(), &length, 4u);
        // The pattern repeats after 256 bytes, and 4056 is not a multiple of 256, so a segment
        // that is lost, doubled or swapped with its neighbour changes the bytes compared later.
        for (std::size_t i = 0; i < n; ++i)
            v[4u + i] = static_cast<std::uint8_t>(i * 7u);
        return v;
    };
    struct
    {
        char const* what;
        tBytes payload;
        bool cut; // the sender stops after the first segment
        // The length expected after reading. It is 0 for the text that is cut off: the part that
        // did arrive must not be left in the string.
        std::size_t textBytes;
        char fill;
        bool isBuffer;
    } const cases[] = {
        {"long text", text(9000u, 'a'), false, 9000u, 'a', false},
        {"shorter text", text(4500u, 'b'), false, 4500u, 'b', false},
        {"text cut off after its first segment", text(7000u, 'c'), true, 0u, 0, false},
        {"buffer", buffer(6000u), false, 0u, 0, true},
        {"text after them", text(5000u, 'd'), false, 5000u, 'd', false},
        // Past the first block a buffer's block grows while it is read.
        {"buffer one byte longer than its first block", buffer(256u * 1024u + 1u), false, 0u, 0, true},
        {"buffer of many blocks", buffer(880054u), false, 0u, 0, true},
        {"long buffer cut off after its first segment", buffer(300000u), true, 0u, 0, true},
    };
    unsigned const perSegment = 4056u;
    for (auto const& c : cases)
    {
        std::uint8_t first[4096];
        std::future<int> sender =
            std::async(std::launch::async,
                       [&]
                       {
                           int r = 0;
                           for (std::size_t at = 0; at < c.payload.size(); at += perSegment)
                           {
                               unsigned const n =
                                   static_cast<unsigned>(std::min<std::size_t>(perSegment, c.payload.size() - at));
                               // For the payload of 9005 bytes the third round starts at 8112 with
                               // n = 893; the sum reaches the end, so that segment gets flag 0.
                               bool const more = at + n < c.payload.size();
                               // With an actual size of 0 this yields just the header, which
                               // already states n bytes; the insert below supplies them.
                               tBytes seg = segment(more ? 1u : 0u, n, 0u, 0);
                               seg.insert(seg.end(), c.payload.begin() + at, c.payload.begin() + at + n);
                               r |= sendBytes(at == 0 ? rx.toMaster : rx.toSub, seg);
                               if (c.cut)
                               {
                                   // The first segment has announced more, so the reader waits for
                                   // a second. The pulse of its own peer ends that wait.
                                   ZyChannelAccess::sendPulse(rx.toSub, 1, kNotification);
                                   break;
                               }
                           }
                           return r;
                       });
        rx.takeFirst(first, sizeof first);
        CZyDSIIStream s(rx.sub, first, sizeof first, nullptr, nullptr);
        s.setCommunicationData(data);
        if (!c.isBuffer)
        {
            // The string starts out non-empty, so an empty result after a failed read shows that
            // the read cleared it.
            CZyString t("x");
            s.read(t);
            EXPECT_EQ(c.cut, s.errorOccured()) << c.what;
            // This has to be an ASSERT: the check below walks textBytes bytes of the string's
            // memory and may do so only if the string is that long.
            ASSERT_EQ(c.textBytes, t.getByteLength()) << c.what;
            char const* const got = t.getBuffer();
            EXPECT_TRUE(std::all_of(got, got + c.textBytes, [&c](char ch) { return ch == c.fill; })) << c.what;
        }
        else
        {
            CZyBuffer b(16u);
            s.read(b);
            EXPECT_EQ(c.cut, s.errorOccured()) << c.what;
            // The four bytes taken off are the length word. A buffer that was cut off must come
            // back empty, not partly filled.
            ASSERT_EQ(c.cut ? 0u : c.payload.size() - 4u, b.getSize()) << c.what;
            tBytes got(b.getSize());
            b.copyFrom(got.data(), b.getSize(), 0);
            EXPECT_TRUE(std::equal(got.begin(), got.end(), c.payload.begin() + 4)) << c.what;
        }
        // 0 is expected for the cut messages too, since the one segment they sent was taken and
        // answered.
        EXPECT_EQ(0, sender.get()) << c.what;
    }
}

// A text that spans segments ends up as the same string its whole bytes
// make at once, wherever a segment's end cuts a sequence, and ends where
// that one ends: at a NUL or a malformed sequence.
TEST_F(DSIIStreamChannel, ASpanningTextIsTheStringItsWholeBytesMake)
{
    unsigned const perSegment = 4056u;
    // Text bytes that put the first segment's end (after the length word)
    // at byte `at` of a sequence `sequence` repeated from there on.
    auto cutAt = [perSegment](std::string const& sequence, unsigned at, std::size_t total)
    {
        // The length word takes 4 of the 4056 bytes. With at = 1 there are 4051 letters, so the
        // segment's last byte is the first byte of a sequence.
        std::size_t const before = perSegment - 4u - at;
        std::string t(before, 'a');
        // Whole sequences are added until the total is reached or passed, so the text never ends
        // inside one. The rows that need a broken end append it themselves.
        while (t.size() < total)
            t += sequence;
        return t;
    };
    // UTF-8 sequences of two, three and four bytes.
    std::string const twoBytes = "\xC3\xA4", threeBytes = "\xE2\x82\xAC", fourBytes = "\xF0\x9F\x98\x80";
    struct
    {
        char const* what;
        // The NUL inside a text is built with a count, because appending the literal "\0" would
        // add nothing. 0xFF cannot occur in UTF-8, so it is malformed wherever it stands. The text
        // of 4052 letters fills the first segment together with its length word, which leaves the
        // NUL for the second.
        std::string text; // without the NUL the wire adds
    } const cases[] = {
        {"a two-byte sequence cut after its first byte", cutAt(twoBytes, 1u, 9000u)},
        {"a three-byte sequence cut after one byte", cutAt(threeBytes, 1u, 9000u)},
        {"a three-byte sequence cut after two bytes", cutAt(threeBytes, 2u, 9000u)},
        {"a four-byte sequence cut after three bytes", cutAt(fourBytes, 3u, 13000u)},
        {"a NUL in the second segment, more after it",
         cutAt(twoBytes, 1u, 4200u) + std::string(1u, '\0') + std::string(5000u, 't')},
        {"a malformed sequence in the second segment, more after it",
         cutAt(threeBytes, 1u, 4300u) + "\xFF" + std::string(5000u, 't')},
        {"a sequence cut off by the text's end", cutAt(twoBytes, 0u, 5000u) + "\xE2\x82"},
        {"only the NUL in the last segment", std::string(perSegment - 4u, 'z')},
        {"a text longer than a thread keeps gathered", cutAt(threeBytes, 2u, 300000u) + "\xFF" + "tail"},
    };
    for (auto const& c : cases)
    {
        // The text, then a word that must be read where the text ends
        // (aligned as in the segments, which hold multiples of four).
        std::uint32_t const after = 0xA5C3E2F0u;
        // The padding brings the next word to a multiple of four. For the text of 4052 bytes, 4 +
        // 4052 + 1 = 4057 leaves a remainder of 1, so 3 bytes are added and the word starts at
        // 4060.
        std::size_t const pad = (4u - (4u + c.text.size() + 1u) % 4u) % 4u;
        // The payload starts as zeros, which already provides the closing NUL and the padding.
        tBytes payload(4u + c.text.size() + 1u + pad + 4u, 0u);
        std::uint32_t const length = static_cast<std::uint32_t>(c.text.size() + 1u);
        std::memcpy(payload.data(), &length, 4u);
        std::memcpy(payload.data() + 4u, c.text.data(), c.text.size());
        std::memcpy(payload.data() + payload.size() - 4u, &after, 4u);
        std::uint8_t first[4096];
        std::future<int> sender =
            std::async(std::launch::async,
                       [&]
                       {
                           int r = 0;
                           for (std::size_t at = 0; at < payload.size(); at += perSegment)
                           {
                               unsigned const n =
                                   static_cast<unsigned>(std::min<std::size_t>(perSegment, payload.size() - at));
                               bool const more = at + n < payload.size();
                               tBytes seg = segment(more ? 1u : 0u, n, 0u, 0);
                               seg.insert(seg.end(), payload.begin() + at, payload.begin() + at + n);
                               r |= sendBytes(at == 0 ? rx.toMaster : rx.toSub, seg);
                           }
                           return r;
                       });
        rx.takeFirst(first, sizeof first);
        CZyDSIIStream s(rx.sub, first, sizeof first, nullptr, nullptr);
        s.setCommunicationData(data);
        CZyString t("x");
        s.read(t);
        // The word is found only if the read consumed the full declared length, even where the
        // string itself ended early at a NUL or a malformed sequence.
        std::uint32_t next = 0u;
        s.read(next);
        EXPECT_EQ(after, next) << c.what;
        s.sync();
        EXPECT_FALSE(s.errorOccured()) << c.what;
        // The reference string is made from the same bytes in one piece. The explicit length hands
        // over the bytes behind an inner NUL as well, so where to stop is left to the string class
        // in both cases.
        CZyString const whole(c.text.data(), static_cast<unsigned>(c.text.size()));
        EXPECT_EQ(std::string(whole.getBuffer(), whole.getByteLength()), std::string(t.getBuffer(), t.getByteLength()))
            << c.what;
        EXPECT_EQ(whole.getLength(), t.getLength()) << c.what;
        EXPECT_EQ(0, sender.get()) << c.what;
    }
}

// A message whose reading fails in its first segment is still taken whole:
// its sender is answered at once, and the next message on the channel, from
// another thread, gets its own segments and none of the failed one's.
TEST_F(DSIIStreamChannel, AMessageThatFailsToReadIsTakenWholeAndTheNextOneIsItsOwn)
{
    // A text of n bytes in segments of at most 4056 bytes.
    auto sendText = [this](std::uint32_t declared, std::size_t n)
    {
        tBytes payload(4u + n + 1u, 'z');
        std::memcpy(payload.data(), &declared, 4u);
        payload.back() = 0;
        int r = 0;
        for (std::size_t at = 0; at < payload.size(); at += 4056u)
        {
            std::size_t const part = std::min<std::size_t>(4056u, payload.size() - at);
            tBytes seg = segment(at + part < payload.size() ? 1u : 0u, static_cast<unsigned>(part), 0u, 0);
            seg.insert(seg.end(), payload.begin() + at, payload.begin() + at + part);
            r |= sendBytes(at == 0 ? rx.toMaster : rx.toSub, seg);
        }
        return r;
    };
    // Takes the next message and reads one text of it.
    auto readText = [this](bool& error)
    {
        std::uint8_t first[4096];
        rx.takeFirst(first, sizeof first);
        CZyDSIIStream in(rx.sub, first, sizeof first, nullptr, nullptr);
        in.setCommunicationData(data);
        CZyString text("x");
        in.read(text);
        in.sync();
        // The error state is copied out because the stream ends with this lambda. That end also
        // matters to the sender, whose remaining segments must have been taken by then or soon
        // after.
        error = in.errorOccured();
        return std::string(text.getBuffer(), text.getByteLength());
    };
    // The length word says more than any message holds.
    std::future<int> failed = std::async(std::launch::async, [&] { return sendText(0xFFFFFFF0u, 9000u); });
    bool error = false;
    EXPECT_EQ("", readText(error));
    EXPECT_TRUE(error);
    // The wait is bounded so that a sender that is still blocked is reported here, before get()
    // would block on it without a message.
    ASSERT_EQ(std::future_status::ready, failed.wait_for(std::chrono::seconds(5)))
        << "the failed message's further segments were never taken";
    // The rest of the failed message is answered with success: its segments were well-formed, and
    // only the value in them could not be read.
    EXPECT_EQ(0, failed.get());

    // 6001 is the true length with the NUL. The message uses the same parties and channels as the
    // failed one, so leftover segments of that one would end up in this text.
    std::future<int> next = std::async(std::launch::async, [&] { return sendText(6001u, 6000u); });
    EXPECT_EQ(std::string(6000u, 'z'), readText(error));
    EXPECT_FALSE(error);
    ASSERT_EQ(std::future_status::ready, next.wait_for(std::chrono::seconds(5)));
    EXPECT_EQ(0, next.get());
}

TEST(DSIIStreamWhole, ReadsBeyondTheMessage)
{
    // Header, event information, then 3 bytes.
    tBytes b = segment(0u, 19u, 19u, 0x07);
    // With -1 there is no channel to fetch from, so the buffer is all the stream has.
    CZyDSIIStream s(-1, b.data(), static_cast<unsigned>(b.size()), nullptr, nullptr);
    std::uint8_t info[16];
    EXPECT_EQ(16u, s.doRead(info, 16u));
    std::uint8_t dest[8];
    // The array is filled with 0xAB so that the zeros checked below must come from the read.
    std::memset(dest, 0xAB, sizeof dest);
    // Three bytes remain and 3 is returned, yet the destination ends up all zero: the three bytes
    // of 0x07 are cleared too, so the count does not mean that data was delivered.
    EXPECT_EQ(3u, s.doRead(dest, 8u));
    EXPECT_TRUE(s.errorOccured());
    for (std::uint8_t const v : dest)
        EXPECT_EQ(0u, v);
}

TEST(DSIIStreamWhole, ValuesAndLengthsFromTheWire)
{
    struct
    {
        char const* what;
        // The bytes after the event information. In the second row 4 + 5 = 9 bytes are followed by
        // three of 0x99, which must be skipped to reach the 7 at offset 12. In the bool row the
        // word is 0x100, whose lowest byte is 0, so testing one byte would give false. The failing
        // rows declare 5 bytes where 4 remain, 0x7FFFFFF0 where 1 remains, and 9 where 2 remain.
        tBytes payload;
        std::function<void(CZyDSIIStream&)> check;
        bool error;
    } const cases[] = {
        {"string abc",
         {4, 0, 0, 0, 'a', 'b', 'c', 0},
         [](CZyDSIIStream& s)
         {
             CZyString t;
             s.read(t);
             EXPECT_STREQ("abc", t.getBuffer());
         },
         false},
        {"string, then the value after it",
         {5, 0, 0, 0, 'a', 'b', 'c', 'd', 0, 0x99, 0x99, 0x99, 7, 0, 0, 0},
         [](CZyDSIIStream& s)
         {
             CZyString t;
             std::uint32_t after = 0;
             s.read(t);
             s.read(after);
             EXPECT_STREQ("abcd", t.getBuffer());
             EXPECT_EQ(7u, after);
             EXPECT_EQ(0u, s.getReadableBytes());
         },
         false},
        {"string one byte longer than the message",
         {5, 0, 0, 0, 'a', 'b', 'c', 0},
         [](CZyDSIIStream& s)
         {
             CZyString t("x");
             s.read(t);
             EXPECT_EQ(0u, t.getByteLength());
         },
         true},
        {"u16 then u32 skips two bytes",
         {2, 1, 0xAA, 0xAA, 6, 5, 4, 3},
         [](CZyDSIIStream& s)
         {
             std::uint16_t a = 0;
             std::uint32_t b = 0;
             s.read(a);
             s.read(b);
             EXPECT_EQ(0x0102u, a);
             EXPECT_EQ(0x03040506u, b);
         },
         false},
        {"bool from any non-zero word",
         {0, 1, 0, 0},
         [](CZyDSIIStream& s)
         {
             bool v = false;
             s.read(v);
             EXPECT_TRUE(v);
         },
         false},
        {"absurd string length",
         {0xF0, 0xFF, 0xFF, 0x7F, 'a'},
         [](CZyDSIIStream& s)
         {
             CZyString t("x");
             s.read(t);
             EXPECT_EQ(0u, t.getByteLength());
         },
         true},
        {"buffer longer than the message",
         {9, 0, 0, 0, 1, 2},
         [](CZyDSIIStream& s)
         {
             CZyBuffer b;
             s.read(b);
             EXPECT_EQ(0u, b.getSize());
         },
         true},
    };
    for (auto const& c : cases)
    {
        unsigned const n = DSI::EVENT_INFO_SIZE + static_cast<unsigned>(c.payload.size());
        // The header claims n bytes while only the event information is laid out so far; adding
        // the row's payload makes the two agree.
        tBytes b = segment(0u, n, DSI::EVENT_INFO_SIZE, 0);
        b.insert(b.end(), c.payload.begin(), c.payload.end());
        CZyDSIIStream s(-1, b.data(), static_cast<unsigned>(b.size()), nullptr, nullptr);
        std::uint8_t info[16];
        // The event information is consumed first, so each check starts at its own payload, on a
        // multiple of four.
        s.doRead(info, 16u);
        c.check(s);
        EXPECT_EQ(c.error, s.errorOccured()) << c.what;
    }
}

TEST(DSIIStreamWhole, FirstSegmentsThatAreInError)
{
    // A data message without its event information, and a length beyond
    // the buffer.
    tBytes shortInfo = segment(0u, 8u, 8u, 0);
    CZyDSIIStream a(-1, shortInfo.data(), static_cast<unsigned>(shortInfo.size()), nullptr, nullptr);
    EXPECT_TRUE(a.errorOccured());
    tBytes tooLong = segment(0u, 5000u, 40u, 0);
    CZyDSIIStream b(-1, tooLong.data(), static_cast<unsigned>(tooLong.size()), nullptr, nullptr);
    EXPECT_TRUE(b.errorOccured());
    // Over TCP the buffer holds the whole message: nothing is fetched.
    tBytes more = segment(1u, 16u, 16u, 0);
    CZyDSIIStream c(-1, more.data(), static_cast<unsigned>(more.size()), nullptr, nullptr);
    // Calling this is what matters, even with a null socket: the read of 20 bytes then stops at
    // the 16 in the buffer and reports an error instead of turning to a channel.
    c.setTCPSocket(nullptr);
    std::uint8_t dest[20];
    EXPECT_EQ(16u, c.doRead(dest, 20u));
    EXPECT_TRUE(c.errorOccured());
}

namespace
{
// The lookup handed to the counter gives a default-constructed description, so the name expected
// in the dump has to come from elsewhere.
SDSIInterfaceInformation noInterface(SPartyID const&)
{
    return SDSIInterfaceInformation();
}

// Entries of the counter's dump.
class CCountDumper : public CDSIStatisticsDumper, public CDSIInterfaceDumper
{
public:
    CDSIInterfaceDumper& dumpInterface(SPartyID const& client, SDSIInterfaceInformation const& info) override
    {
        clients.push_back(client);
        names.push_back(info.name.getBuffer());
        // Returning itself makes the counter deliver the interface's entries to this same object.
        return *this;
    }
    void dumpEntry(tZyUInt32 updateId, tZyUInt32 count, tZyUInt32 bytes) override
    {
        entries.push_back({updateId, count, bytes});
    }
    void dumpTimeFrame(tZyUInt64, tZyUInt64) override {}

    // clients and names grow together, one element each per interface. The entries of all
    // interfaces share one list, which is enough for a test with a single interface.
    std::vector<SPartyID> clients;
    std::vector<std::string> names;
    std::vector<std::vector<std::uint32_t>> entries;
};
} // namespace

TEST(DSIIStreamWhole, ARequestIsCountedOnceRead)
{
    CDSIStatisticsCounter* const counter = CDSIStatisticsCounter::getInstance();
    counter->activate(noInterface);
    // The counter is shared by the process, so counts from earlier tests are dropped before this
    // one starts.
    counter->reset();
    // Counting is on for interfaces whose filter asks for it.
    ZyDebug::addDSIFilter("main.Echo", ZyDebug::DSI_UPDATE_ALL, ZyDebug::DSI_FLAG_STATISTICS);
    SZyDSIExportEntry const row = {"main.Echo", CZyComponentAddress(2, 0), 1, 0, nullptr, nullptr, "main.Echo", true};
    tBytes b = segment(0u, 16u + 10u, 16u + 10u, 0);
    _SZyDSIMessage h;
    std::memcpy(&h, b.data(), sizeof h);
    // segment() builds a DataResponse, so the header is copied out, changed to a request and
    // copied back.
    h.cmd = DSI::DataRequest;
    std::memcpy(b.data(), &h, sizeof h);
    DSI::EventInfo info;
    info.requestType = DSI::REQUEST;
    info.updateId = 5u;
    std::memcpy(b.data() + DSI::HEADER_SIZE, &info, sizeof info);
    {
        // The export row names the interface that the filter above was set for. The block ends the
        // stream before the dump, so whatever is counted at its end is included.
        CZyDSIIStream s(-1, b.data(), static_cast<unsigned>(b.size()), nullptr, &row);
        std::uint8_t all[26];
        s.doRead(all, sizeof all);
    }
    CCountDumper dumper;
    counter->dump(nullptr, dumper);
    ASSERT_EQ(1u, dumper.clients.size());
    EXPECT_EQ(kInClient, dumper.clients[0]);
    EXPECT_EQ("main.Echo", dumper.names[0]);
    ASSERT_EQ(1u, dumper.entries.size());
    // Update id 5, one message, 10 bytes: of the 26 bytes read, the 16 of the event information
    // are not counted.
    EXPECT_EQ((std::vector<std::uint32_t>{5u, 1u, 10u}), dumper.entries[0]);
    counter->reset();
    ZyDebug::removeDSIFilter(CZyString(), 0);
}

// The INIC IPC frame protocol against fixed frames: the transmit step packs
// queued telegrams, the receive processing hands out their pieces.
#include <most/GIpcProtocolRxThread.hpp>
#include <most/GIpcProtocolTxThread.hpp>

#include <plat/test/World.hpp>

#include "NalTraces.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using plat::test::World;
using Bytes = std::vector<uint8_t>;

namespace
{

// Checks both versions of the frame format in both directions, byte for byte. Telegrams go through
// a queue and the transmit step into an in-memory device; the frames taken from it are compared
// with hand-built ones and then fed to the receive processing, whose output is collected as
// pieces. A piece has status 1 while more of its message follows, 0 for the last part and 2 for a
// broken version 1 frame. Packing and receiving build new protocol objects on each call, so frame
// counters start afresh, while the device and the transmit side's receiver are shared within a
// test.
struct Piece
{
    int status;
    uint16_t total;
    Bytes data;
    bool operator==(const Piece& o) const { return status == o.status && total == o.total && data == o.data; }
};

// Prints the number of bytes instead of the bytes, so pieces that differ only in content look
// alike in a failure message.
std::ostream& operator<<(std::ostream& os, const Piece& p)
{
    return os << "{" << p.status << ", " << p.total << ", " << p.data.size() << " bytes}";
}

struct Receiver : IGIpcProtocolReceiver
{
    std::vector<Piece> pieces;
    int done = 0;
    int ipcProtocolDataReceived(int status, uint16_t total, uint16_t length, const uint8_t* bytes) override
    {
        pieces.push_back(Piece{status, total, bytes ? Bytes(bytes, bytes + length) : Bytes()});
        return 1;
    }
    // Buffers come from malloc and are given away when pushed to the queue. They come back here
    // once their message is done, so this is where they are freed.
    void ipcProtocolTransmitDone(int, uint8_t* bytes, uint16_t) override
    {
        ++done;
        free(bytes);
    }
};

// Neighbouring bytes differ by 3 modulo 256, so a value returns only after 256 bytes. A part cut
// one byte too early or too late therefore does not compare equal.
Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i * 3);
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes slice(const Bytes& b, size_t from, size_t n)
{
    return Bytes(b.begin() + long(from), b.begin() + long(from + n));
}

class Frames : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enableSlog("local");
        world.enter("local");
        enableNalTraces();
    }
    // Packs the telegrams with the transmit step and returns the frames.
    std::vector<Bytes> pack(uint8_t version, const std::vector<Bytes>& telegrams)
    {
        CGIpcProtocolQueue queue;
        CGIpcProtocolTxThread tx(&rx, queue, device, 254, version);
        for (const Bytes& t : telegrams)
        {
            uint8_t* copy = static_cast<uint8_t*>(malloc(t.size()));
            memcpy(copy, t.data(), t.size());
            EXPECT_TRUE(queue.push(copy, uint16_t(t.size())));
        }
        // The extra step leaves room for a last message that runs over into a second frame, as 300
        // bytes do with a limit of 254.
        for (size_t i = 0; i < telegrams.size() + 1; ++i)
            tx.step(0);
        EXPECT_EQ(0u, queue.size());
        return device.takeFrames();
    }
    // The new receive object accepts whatever counter its first frame carries, so a test may start
    // at 7 or 255.
    std::vector<Piece> receive(uint8_t version, const std::vector<Bytes>& frames)
    {
        Receiver r;
        CGIpcProtocolRxThread thread(&r, device, version);
        for (const Bytes& f : frames)
            thread.processFrame(f.data(), f.size());
        return r.pieces;
    }
    bool logged(const std::string& text) const
    {
        for (const auto& r : world.slog("local"))
            if (r.text.find(text) != std::string::npos)
                return true;
        return false;
    }

    World world;
    CGIpcMemoryFrameDevice device;
    Receiver rx;
};

// A version 2 frame is counter, telegram count, then L, a flag byte, the data and the trailer FA
// DE. L counts the flag byte and what follows up to the trailer: 249 = 1 + 2 + 246, the 2 being
// the total length 0x012C = 300 that a split message carries in its first part. Flag 0x01 marks
// the start and 0x04 the end, so a whole message has 0x05 and needs no length field. The second
// piece still reports 300, remembered from the first.
TEST_F(Frames, Version2SplitsALongMessageAndKeepsAShortOneWhole)
{
    const Bytes m300 = pattern(300, 1), m200 = pattern(200, 7);
    auto frames = pack(2, {m300});
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(cat({{0x00, 0x01, 249, 0x01, 0x01, 0x2C}, slice(m300, 0, 246), {0xFA, 0xDE}}), frames[0]);
    EXPECT_EQ(254u, frames[0].size());
    EXPECT_EQ(cat({{0x01, 0x01, 55, 0x04}, slice(m300, 246, 54), {0xFA, 0xDE}}), frames[1]);
    EXPECT_EQ(1, rx.done);
    EXPECT_EQ((std::vector<Piece>{{1, 300, slice(m300, 0, 246)}, {0, 300, slice(m300, 246, 54)}}), receive(2, frames));

    frames = pack(2, {m200});
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(cat({{0x00, 0x01, 201, 0x05}, m200, {0xFA, 0xDE}}), frames[0]);
    EXPECT_EQ((std::vector<Piece>{{0, 200, m200}}), receive(2, frames));
}

// Version 1 has no flag byte. The low bits of the second byte count the telegrams closed by FA DE,
// and 0x80 says that one more is left open at the end, so 0x82 is two closed and one open. The
// first frame is full at 2 + 5 + 4 + 1 + 242 = 254 bytes. No total length is sent: an open part
// reports 0 and the closing part only its own 58.
TEST_F(Frames, Version1PacksTelegramsAndContinuesTheLastInTheNextFrame)
{
    const Bytes a = {0x61, 0x62}, c = {0x63}, big = pattern(300, 9);
    auto frames = pack(1, {a, c, big});
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(cat({{0x00, 0x82, 2, 0x61, 0x62, 0xFA, 0xDE, 1, 0x63, 0xFA, 0xDE, 242}, slice(big, 0, 242)}), frames[0]);
    EXPECT_EQ(cat({{0x01, 0x01, 58}, slice(big, 242, 58), {0xFA, 0xDE}}), frames[1]);
    EXPECT_EQ((std::vector<Piece>{{0, 2, a}, {0, 1, c}, {1, 0, slice(big, 0, 242)}, {0, 58, slice(big, 242, 58)}}),
              receive(1, frames));

    // A message that fills its frame exactly is closed by an empty telegram.
    const Bytes full = pattern(251, 3);
    // Counter, count and length byte take 3 of the 254 bytes, so 251 data bytes leave no room for
    // the trailer and the telegram stays open.
    frames = pack(1, {full});
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(cat({{0x00, 0x80, 251}, full}), frames[0]);
    EXPECT_EQ((Bytes{0x01, 0x01, 0x00, 0xFA, 0xDE}), frames[1]);
    EXPECT_EQ((std::vector<Piece>{{1, 0, full}, {0, 0, {}}}), receive(1, frames));
}

TEST_F(Frames, CounterGapDropsAVersion2FrameAndOnlyTracesInVersion1)
{
    const std::vector<Bytes> frames = {
        {7, 1, 2, 5, 0x11, 0xFA, 0xDE}, {9, 1, 2, 5, 0x22, 0xFA, 0xDE}, {10, 1, 2, 5, 0x33, 0xFA, 0xDE}};
    // After 7 the receiver expects 8 and drops 9, but then expects 10, so a gap costs one frame
    // and not all that follow.
    EXPECT_EQ((std::vector<Piece>{{0, 1, {0x11}}, {0, 1, {0x33}}}), receive(2, frames));
    EXPECT_TRUE(logged("wrong frame cnt (rcv: 9, exp: 8)"));
    const std::vector<Bytes> v1 = {{7, 1, 1, 0x11, 0xFA, 0xDE}, {9, 1, 1, 0x22, 0xFA, 0xDE}};
    EXPECT_EQ((std::vector<Piece>{{0, 1, {0x11}}, {0, 1, {0x22}}}), receive(1, v1));
    // 255 is followed by 0.
    const std::vector<Bytes> wrap = {{255, 1, 2, 5, 0x44, 0xFA, 0xDE}, {0, 1, 2, 5, 0x55, 0xFA, 0xDE}};
    EXPECT_EQ((std::vector<Piece>{{0, 1, {0x44}}, {0, 1, {0x55}}}), receive(2, wrap));
}

TEST_F(Frames, TransmitCounterWrapsAfter255)
{
    CGIpcProtocolQueue queue;
    CGIpcProtocolTxThread tx(&rx, queue, device, 254, 2);
    // Each message is sent before the next is queued, so it gets a frame of its own and the
    // frame's index matches its counter until the wrap.
    for (int i = 0; i < 257; ++i)
    {
        uint8_t* b = static_cast<uint8_t*>(malloc(1));
        b[0] = uint8_t(i);
        ASSERT_TRUE(queue.push(b, 1));
        tx.step(0);
        tx.step(0);
    }
    auto frames = device.takeFrames();
    ASSERT_EQ(257u, frames.size());
    EXPECT_EQ(255, frames[255][0]);
    EXPECT_EQ(0, frames[256][0]);
}

TEST_F(Frames, BadFramesAreDroppedAndTheNextOneIsDecoded)
{
    struct Case
    {
        const char* name;
        uint8_t version;
        Bytes bad;
        const char* error;
        std::vector<Piece> before; // what the bad frame gave before the error
    };
    // Version 2 only traces these errors, while version 1 also hands out an empty piece of status
    // 2. A complete telegram ahead of the fault is still delivered, as 0xAA is in the truncated
    // case.
    const Case cases[] = {
        {"v2 continuation without START", 2, {0, 1, 3, 0x02, 0xAA, 0xBB, 0xFA, 0xDE}, "wrong telegram received", {}},
        {"v2 L past the end", 2, {0, 1, 40, 0x05, 0xAA, 0xFA, 0xDE}, "invalid frame length", {}},
        {"v2 truncated telegram",
         2,
         {0, 2, 2, 0x05, 0xAA, 0xFA, 0xDE, 5, 0x05},
         "invalid frame length",
         {{0, 1, {0xAA}}}},
        {"v2 missing trailer", 2, {0, 1, 2, 0x05, 0xAA, 0xFA, 0xDF}, "0xFADE expected but not received", {}},
        {"v1 L past the end", 1, {0, 1, 40, 0xAA, 0xFA, 0xDE}, "0xFADE expected but not received", {{2, 0, {}}}},
        {"v1 missing trailer", 1, {0, 1, 1, 0xAA, 0xDE, 0xFA}, "0xFADE expected but not received", {{2, 0, {}}}},
        {"v1 continued part past the end", 1, {0, 0x80, 9, 0xAA}, "0xFADE expected but not received", {{2, 0, {}}}},
    };
    for (const Case& c : cases)
    {
        // Several cases expect the same error text, so each gets a world with an empty log;
        // otherwise an earlier case's trace could satisfy a later one.
        World w;
        w.enableSlog("local");
        w.enter("local");
        // Counter 1 follows the bad frame's 0, so the version 2 gap check does not drop this
        // frame.
        Bytes next = c.version == 1 ? Bytes{1, 1, 1, 0x77, 0xFA, 0xDE} : Bytes{1, 1, 2, 0x05, 0x77, 0xFA, 0xDE};
        auto got = receive(c.version, {c.bad, next});
        auto want = c.before;
        want.push_back(Piece{0, 1, {0x77}});
        EXPECT_EQ(want, got) << c.name;
        bool found = false;
        for (const auto& r : w.slog("local"))
            found = found || r.text.find(c.error) != std::string::npos;
        EXPECT_TRUE(found) << c.name;
    }
    world.enter("local");
}

} // namespace

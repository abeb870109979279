// A frame device's take of every waiting frame, as a model's request uses
// it: read order, the room it is given, the frames it leaves.
#include <devsim/FrameQueueDevice.hpp>

#include <gtest/gtest.h>

#include <mutex>
#include <string>

namespace
{

std::string hex(const devsim::Bytes& b)
{
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t c : b)
    {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

TEST(FrameQueueDevice, ATakeHandsOverTheFramesInReadOrderWithinItsRoom)
{
    // Lengths are u32 in this host's order (x86-64: little-endian).
    struct
    {
        size_t room;
        size_t taken;
        const char* out;
        size_t left;
    } const cases[] = {
        {64, 3, "01000000CC02000000AA0102000000BB02", 0},
        {14, 2, "01000000CC02000000AA01", 1}, // the packet after them does not fit
        {8, 1, "01000000CC", 2},
        {4, 0, "", 3}, // not even the first
    };
    for (auto const& c : cases)
    {
        devsim::FrameQueueDevice d("/dev/frames0");
        ASSERT_TRUE(d.pushPacket({0xAA, 0x01}));
        ASSERT_TRUE(d.pushControl({0xCC}));
        ASSERT_TRUE(d.pushPacket({0xBB, 0x02}));
        std::lock_guard<std::mutex> g(d.mutex());
        devsim::Bytes out;
        EXPECT_EQ(c.taken, d.takeFramesLocked(out, c.room)) << c.room;
        EXPECT_EQ(c.out, hex(out)) << c.room;
        EXPECT_EQ(c.left, d.framesWaitingLocked()) << c.room;
    }
}

} // namespace

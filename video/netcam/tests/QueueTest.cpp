// The packet queue between the capture thread and the video thread.
#include "NetcamFixture.hpp"

#include <netcam/EthernetPacketQueue.hpp>

#include <chrono>
#include <ctime>

namespace
{
using netcam::test::NetcamTest;

// Checks the packet queue's limits: what a full ring drops, which sizes it takes and how long a
// pop waits. The helper here turns a delay into the absolute monotonic time that pop takes as its
// deadline.
timespec after(long ms)
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += (ms % 1000) * 1000000;
    // Keeps tv_nsec below one second: 950000000 plus 100 ms gives 1050000000, which becomes one
    // more second and 50000000.
    if (t.tv_nsec >= 1000000000)
    {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000;
    }
    return t;
}

class QueueTest : public NetcamTest
{
};

TEST_F(QueueTest, FullRingKeepsTheNewest255)
{
    CEthernetPacketQueue q;
    ASSERT_EQ(q.init(), 0);
    // One packet more than the ring holds, so packet 0 is overwritten and reading starts at 1.
    for (uint32_t i = 0; i < 256; ++i)
    {
        uint8_t p[64] = {uint8_t(i)};
        ASSERT_EQ(q.push(1 + i % 60, p), 0);
    }
    EXPECT_EQ(q.size(), 255u);
    EXPECT_TRUE(logged("CEthernetPacketQueue::push: queue is full. Overwrite the oldest(mHead) packet!"));
    uint8_t out[CEthernetPacketQueue::kMaxPacket];
    uint32_t n = 0;
    for (uint32_t i = 1; i < 256; ++i)
    {
        // The deadline is already reached, yet a queued packet must still be handed out.
        ASSERT_EQ(q.pop(after(0), &n, out), 0);
        EXPECT_EQ(out[0], uint8_t(i));
        EXPECT_EQ(n, 1 + i % 60);
    }
    EXPECT_EQ(q.size(), 0u);
}

TEST_F(QueueTest, SizesAndMissingBuffers)
{
    CEthernetPacketQueue q;
    static uint8_t big[1519];
    EXPECT_EQ(q.push(10, big), EINVAL); // not initialised
    ASSERT_EQ(q.init(), 0);
    EXPECT_EQ(q.push(1519, big), EINVAL);
    EXPECT_TRUE(logged("CEthernetPacketQueue::push: packet size(1519) is too big"));
    EXPECT_EQ(q.push(10, nullptr), EINVAL);
    EXPECT_EQ(q.push(1518, big), 0);
    EXPECT_EQ(q.size(), 1u);
}

TEST_F(QueueTest, PopWaitsForItsDeadline)
{
    CEthernetPacketQueue q;
    ASSERT_EQ(q.init(), 0);
    uint8_t out[CEthernetPacketQueue::kMaxPacket];
    uint32_t n = 0;
    auto t0 = std::chrono::steady_clock::now();
    // Nothing was pushed, so the pop runs into its deadline and reports EINVAL.
    EXPECT_EQ(q.pop(after(100), &n, out), EINVAL);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
    // A packet pushed while a pop waits ends the wait.
    std::thread pusher(
        [&]
        {
            uint8_t p[3] = {7, 8, 9};
            q.push(3, p);
        });
    // The long deadline is only an upper bound; the pop succeeds whether the push lands before or
    // during the wait.
    EXPECT_EQ(q.pop(after(10000), &n, out), 0);
    pusher.join();
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(out[2], 9);
}

} // namespace

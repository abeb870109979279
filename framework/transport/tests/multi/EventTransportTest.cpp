// The event transport between the processes of fw_multi_app: events from a
// thread of the root to a consumer thread of a child, through the block's
// transfer areas (one page each here, so 4 KiB and more take chunks).
#include "MultiTestSupport.hpp"

#include <corekit/ZyChannelAccess.hpp>

#include <plat/neutrino.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>

using multi_test::FwMultiWorld;
using multi_test::kMultiWait;
using plat::test::Process;

namespace
{
// Events are sent without waiting for the root's "event sent": the child's
// line may come first, and waiting would pass over it.

// What the consumer of child 1 prints for a whole event of n bytes.
std::string arrivedWhole(char const* className, unsigned n)
{
    std::uint32_t sum = 0u;
    for (unsigned i = 0; i < n; ++i)
        sum += static_cast<std::uint8_t>(7u * i);
    // Context id 19: child 1's consumer thread.
    return std::string("child 1 got ") + className + " " + std::to_string(n) + " " + std::to_string(sum) + " in 19";
}

TEST_F(FwMultiWorld, EventsReachTheirThreadInTheOtherProcessWholeAlsoInChunks)
{
    std::unique_ptr<Process> r = root();
    // 16 bytes, exactly one area with the event's own 28 bytes, three and
    // seventeen chunks.
    unsigned const lengths[] = {16u, 4096u - 28u - 4u, 10000u, 65536u};
    for (unsigned n : lengths)
    {
        SCOPED_TRACE(n);
        ASSERT_TRUE(r->writeLine("event 1 " + std::to_string(n) + " blob"));
        ASSERT_TRUE(r->expect(arrivedWhole("CBlobEvent", n), nullptr, kMultiWait));
    }
    EXPECT_EQ(1, slogCount("spawning child process fwmp_child1"));
    EXPECT_EQ(0, slogCount("Error while trying to send"));
    ASSERT_TRUE(r->writeLine("quit"));
    EXPECT_TRUE(r->expect("root end", nullptr, kMultiWait));
    EXPECT_EQ(0, r->wait());
}

TEST_F(FwMultiWorld, EventsOfOneThreadArriveInTheirOrderQueuedOrTransferredByTheSender)
{
    std::unique_ptr<Process> r = root();
    // The first of the burst starts the child in the sender thread and the
    // rest queue behind it; the second burst finds the child connected and
    // an empty queue, so the posting thread transfers each event itself.
    struct Burst
    {
        unsigned first;
        unsigned count;
    } const bursts[] = {{16u, 40u}, {100u, 40u}};
    for (Burst const& b : bursts)
    {
        SCOPED_TRACE(b.first);
        ASSERT_TRUE(r->writeLine("events 1 " + std::to_string(b.first) + " " + std::to_string(b.count)));
        // Each line is looked for after the one before: one out of its
        // place is passed over and missed.
        for (unsigned i = 0; i < b.count; ++i)
            ASSERT_TRUE(r->expect(arrivedWhole("CBlobEvent", b.first + i), nullptr, kMultiWait)) << i;
    }
    EXPECT_EQ(1, slogCount("spawning child process fwmp_child1"));
    EXPECT_EQ(0, slogCount("Error while trying to send"));
    ASSERT_TRUE(r->writeLine("quit"));
    EXPECT_TRUE(r->expect("root end", nullptr, kMultiWait));
}

TEST_F(FwMultiWorld, ReadersThatDisagreeWithTheWriterAndUnknownIdsAreReported)
{
    std::unique_ptr<Process> r = root();
    struct Case
    {
        char const* what;
        char const* kind;
        unsigned length;
        char const* trace;
    } const cases[] = {
        {"reads more than was sent", "greedy", 100u, "Error while trying to send a CGreedyBlobEvent to process 1"},
        {"stops before the last chunk", "short", 10000u, "Error while trying to send a CShortBlobEvent to process 1"},
        {"an id without a reader", "unknown", 16u, "Could not find deserialization function for id 7"},
        {"an id without a reader, the sender's side", "unknown", 16u, "CZySenderThread: transfer denied"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        int const before = slogCount(c.trace);
        ASSERT_TRUE(r->writeLine("event 1 " + std::to_string(c.length) + " " + c.kind));
        EXPECT_TRUE(fwtest::waitUntil([&] { return slogCount(c.trace) > before; }, kMultiWait));
        // Later transfers are not disturbed.
        ASSERT_TRUE(r->writeLine("event 1 5000 blob"));
        ASSERT_TRUE(r->expect(arrivedWhole("CBlobEvent", 5000u), nullptr, kMultiWait));
    }
    EXPECT_GE(slogCount("CZyReceiverThread: cannot find transfer area for process 0 or deserialization function"), 2);
    ASSERT_TRUE(r->writeLine("quit"));
    EXPECT_TRUE(r->expect("root end", nullptr, kMultiWait));
}

TEST_F(FwMultiWorld, AProcessThatCouldNotBeReachedIsNotTriedAgain)
{
    std::unique_ptr<Process> r = root({"--missing", "2"});
    ASSERT_TRUE(r->writeLine("event 2 16 blob"));
    ASSERT_TRUE(r->writeLine("event 2 16 blob"));
    // Events are sent in order: once child 1 has its event, both are handled.
    ASSERT_TRUE(r->writeLine("event 1 16 blob"));
    ASSERT_TRUE(r->expect(arrivedWhole("CBlobEvent", 16u), nullptr, kMultiWait));
    EXPECT_EQ(1, slogCount("spawning child process fwmp_child2"));
    EXPECT_EQ(1, slogCount("CZySenderThread: process 2 cannot be started"));
    ASSERT_TRUE(r->writeLine("quit"));
    EXPECT_TRUE(r->expect("root end", nullptr, kMultiWait));
}

TEST_F(FwMultiWorld, ForeignSendersAreRefusedAndQuitEndsTheReceiver)
{
    std::unique_ptr<Process> r = root();
    ASSERT_TRUE(r->writeLine("event 1 16 blob"));
    std::string up;
    ASSERT_TRUE(r->expect("child 1 up", &up, kMultiWait));
    int pid = 0, master = -1, allocation = -1;
    ASSERT_EQ(3, std::sscanf(up.c_str(), "child 1 up %d %d %d", &pid, &master, &allocation));
    ASSERT_TRUE(r->expect(arrivedWhole("CBlobEvent", 16u), nullptr, kMultiWait));

    int coid = -1;
    ASSERT_TRUE(ZyChannelAccess::attach(coid, allocation, pid, 0u));
    struct Case
    {
        char const* what;
        std::uint32_t message[3];
    } const cases[] = {
        {"a transfer request", {7u, 0u, 0u}},
        {"a transfer request naming process 1", {7u, 1u, 0u}},
        {"quit", {6u, 0xFFFFFFFEu, 0u}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(-1, ZyChannelAccess::send(coid, c.message, sizeof c.message, nullptr, 0));
        EXPECT_EQ(EPERM, errno);
    }
    plat_connect_detach(coid);
    ASSERT_TRUE(r->writeLine("event 1 16 blob"));
    ASSERT_TRUE(r->expect(arrivedWhole("CBlobEvent", 16u), nullptr, kMultiWait));

    // The child's own quit ends the loop and takes the channel down.
    ASSERT_EQ(0, ::kill(pid, SIGUSR1));
    ASSERT_TRUE(r->expect("child 1 receiver ended", nullptr, kMultiWait));
    coid = -1;
    EXPECT_FALSE(ZyChannelAccess::attach(coid, allocation, pid, 0u));
    ASSERT_TRUE(r->writeLine("quit"));
    EXPECT_TRUE(r->expect("root end", nullptr, kMultiWait));
}
TEST_F(FwMultiWorld, TransfersOfTheApplicationAreCheckedBeforeTheAreaIsRead)
{
    std::unique_ptr<Process> r = root();
    ASSERT_TRUE(r->writeLine("event 1 16 blob"));
    ASSERT_TRUE(r->expect(arrivedWhole("CBlobEvent", 16u), nullptr, kMultiWait));
    // From the root itself: "transfer 1 <process> <id> [<chunk bytes>]".
    struct Case
    {
        char const* what;
        char const* command;
        char const* answer;
    } const cases[] = {
        {"a process index out of range", "transfer 1 7 0", "transfer 1 -2"},
        {"the index of another process", "transfer 1 2 0", "transfer 1 -2"},
        {"a serialisation id out of range", "transfer 1 0 99", "transfer 1 -2"},
        // The receiver stops the exchange at once and drops what it read.
        {"a chunk larger than the area", "transfer 1 0 0 4097", "transfer 0 1"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string line;
        ask(*r, c.command, "transfer ", &line);
        EXPECT_EQ(c.answer, line);
    }
    char const* const dropped = "CZyReceiverThread: transfer from process 0 broken, event dropped";
    EXPECT_TRUE(fwtest::waitUntil([&] { return slogCount(dropped) >= 1; }, kMultiWait));
    EXPECT_EQ(1, slogCount(dropped));
    ASSERT_TRUE(r->writeLine("event 1 16 blob"));
    ASSERT_TRUE(r->expect(arrivedWhole("CBlobEvent", 16u), nullptr, kMultiWait));
    ASSERT_TRUE(r->writeLine("quit"));
    EXPECT_TRUE(r->expect("root end", nullptr, kMultiWait));
}
} // namespace

// Dispatch layer inside one process: pulses, message types, native fds,
// unblock and time-out of a blocked dispatch thread.
#include <plat/dispatch.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

// What a handler saw. The loop thread writes it while the test thread reads it, hence the atomics.
// onPulse and onSelect raise calls last, so a test that has waited for the count also sees the
// other fields of that call.
struct Seen
{
    std::atomic<int> calls{0};
    std::atomic<int> code{0};
    std::atomic<intptr_t> value{0};
    std::atomic<unsigned> flags{0};
};

int onPulse(plat_message_context_t* ctp, int code, unsigned, void* handle)
{
    Seen* s = (Seen*)handle;
    s->code = code;
    s->value = (intptr_t)ctp->msg->pulse.value.sival_ptr;
    ++s->calls;
    return 0;
}

// Answers the sender itself with twice the value plus the type: 20 sent as type 0x2001 gives 40 +
// 8193 = 8233. The sender stays blocked until this reply.
int onMessage(plat_message_context_t* ctp, int type, unsigned, void* handle)
{
    ++((Seen*)handle)->calls;
    int32_t v = 0;
    // The value lies behind two 16-bit fields, type and subtype, so at byte 4. The sending test's
    // struct has to keep that layout.
    memcpy(&v, (char*)ctp->msg + 4, sizeof v);
    int32_t out = v * 2 + type;
    plat_msg_reply(ctp->rcvid, 0, &out, sizeof out);
    return 0;
}

int onSelect(plat_select_context_t*, int fd, unsigned flags, void* handle)
{
    Seen* s = (Seen*)handle;
    char c;
    // Takes the byte out of the pipe. Left there, it would keep the descriptor readable and a
    // rearmed select could fire again for the same byte.
    if (flags & PLAT_SELECT_FLAG_READ)
        (void)read(fd, &c, 1);
    s->flags = flags;
    ++s->calls;
    return 0;
}

// Checks every 5 ms for up to 5 seconds and gives false if the count isn't reached. More calls
// than n also pass, so tests that need an exact count compare it themselves.
bool waitCalls(const Seen& s, int n)
{
    auto t0 = Clock::now();
    while (s.calls < n && Clock::now() - t0 < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return s.calls >= n;
}

// One dispatch layer with one context for each test. Tests of handlers call startLoop, which hands
// the context to a thread; tests of blocking itself leave the loop off and call
// plat_dispatch_block on the context directly.
class RmDispatch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enter();
        dpp = plat_dispatch_create();
        ASSERT_NE(nullptr, dpp);
        ctp = plat_dispatch_context_alloc(dpp);
        ASSERT_NE(nullptr, ctp);
    }
    void TearDown() override
    {
        // The loop thread uses both the context and the dispatch layer, so it must be joined
        // before either is freed.
        stopLoop();
        plat_dispatch_context_free(ctp);
        plat_dispatch_destroy(dpp);
    }
    void startLoop()
    {
        loop = std::thread(
            [this]
            {
                // A null from the block means there is nothing to handle; the loop then just looks
                // at stop again.
                while (!stop)
                    if (plat_dispatch_block(ctp))
                        plat_dispatch_handler(ctp);
            });
    }
    void stopLoop()
    {
        if (!loop.joinable())
            return;
        // Set before the unblock. The other way round, the loop could wake, find stop still false
        // and block again, and the join would hang.
        stop = true;
        plat_dispatch_unblock(ctp);
        loop.join();
    }

    plat::test::World world;
    plat_dispatch_t* dpp = nullptr;
    plat_dispatch_context_t* ctp = nullptr;
    std::thread loop;
    std::atomic<bool> stop{false};
};

TEST_F(RmDispatch, PulsesReachTheirHandlers)
{
    Seen fixed, alloc1, alloc2;
    EXPECT_EQ(5, plat_pulse_attach(dpp, 0, 5, onPulse, &fixed));
    EXPECT_EQ(-1, plat_pulse_attach(dpp, 0, 5, onPulse, &fixed));
    EXPECT_EQ(EBUSY, errno);
    // With the allocation flag the layer picks the code and returns it, so the test sends to c2
    // rather than to a number of its own.
    int c1 = plat_pulse_attach(dpp, PLAT_MSG_FLAG_ALLOC_PULSE, 0, onPulse, &alloc1);
    int c2 = plat_pulse_attach(dpp, PLAT_MSG_FLAG_ALLOC_PULSE, 0, onPulse, &alloc2);
    EXPECT_GE(c1, PLAT_PULSE_CODE_MINAVAIL);
    EXPECT_NE(c1, c2);
    EXPECT_NE(5, c1);
    EXPECT_EQ(-1, plat_pulse_attach(dpp, 0, PLAT_PULSE_CODE_MAXAVAIL, onPulse, &fixed)); // the layer's own
    startLoop();
    int coid = plat_message_connect(dpp, 0);
    ASSERT_GE(coid, 0);
    ASSERT_EQ(0, plat_msg_send_pulse(coid, 10, 5, 77));
    ASSERT_EQ(0, plat_msg_send_pulse(coid, 10, c2, 78));
    // Sending a pulse doesn't wait for its handler, so the results are read only once the counts
    // have arrived.
    ASSERT_TRUE(waitCalls(fixed, 1));
    ASSERT_TRUE(waitCalls(alloc2, 1));
    EXPECT_EQ(77, fixed.value);
    EXPECT_EQ(c2, alloc2.code);
    EXPECT_EQ(0, alloc1.calls);
    plat_connect_detach(coid);
}

TEST_F(RmDispatch, MessageTypesOutsideTheResourceManagerRange)
{
    Seen seen;
    plat_message_attr_t attr = {0, 1, 512};
    EXPECT_EQ(-1, plat_message_attach(dpp, &attr, 0x100, 0x110, onMessage, &seen)); // resource-manager types
    ASSERT_EQ(0, plat_message_attach(dpp, &attr, 0x2000, 0x20ff, onMessage, &seen));
    startLoop();
    int coid = plat_message_connect(dpp, 0);
    ASSERT_GE(coid, 0);
    struct
    {
        uint16_t type, sub;
        int32_t v;
    } m = {0x2001, 0, 20};
    int32_t out = 0;
    // No waitCalls is needed here: the send returns only after the handler has replied, with the
    // reply's status as its result and the value in out.
    ASSERT_EQ(0, plat_msg_send(coid, &m, sizeof m, &out, sizeof out));
    EXPECT_EQ(20 * 2 + 0x2001, out);
    m.type = 0x3000; // nobody's
    // A type without a handler is answered with an error, so its sender isn't left blocked.
    EXPECT_EQ(-1, plat_msg_send(coid, &m, sizeof m, &out, sizeof out));
    EXPECT_EQ(ENOSYS, errno);
    plat_connect_detach(coid);
}

TEST_F(RmDispatch, SelectOnANativeFdOnceOrRearmed)
{
    int once[2], again[2];
    ASSERT_EQ(0, pipe(once));
    ASSERT_EQ(0, pipe(again));
    Seen s1, s2;
    ASSERT_EQ(0, plat_select_attach(dpp, nullptr, once[0], PLAT_SELECT_FLAG_READ, onSelect, &s1));
    ASSERT_EQ(
        0, plat_select_attach(dpp, nullptr, again[0], PLAT_SELECT_FLAG_READ | PLAT_SELECT_FLAG_REARM, onSelect, &s2));
    startLoop();
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_EQ(1, write(once[1], "x", 1));
        ASSERT_EQ(1, write(again[1], "x", 1));
        // Only the rearmed side is waited for: s2 goes to 1, 2, 3, while s1 gets no call after its
        // first, though its pipe is written in each round.
        ASSERT_TRUE(waitCalls(s2, i + 1));
    }
    EXPECT_EQ(1, s1.calls); // one-shot
    // The handler is told what became ready; the rearm flag given at the attach is not passed on.
    EXPECT_EQ(PLAT_SELECT_FLAG_READ, s2.flags);
    EXPECT_EQ(0, plat_select_detach(dpp, again[0]));
    EXPECT_EQ(-1, plat_select_detach(dpp, again[0]));
    for (int fd : {once[0], once[1], again[0], again[1]})
        close(fd);
}

TEST_F(RmDispatch, BlockEndsOnUnblockAndOnTimeout)
{
    std::atomic<int> err{0};
    // errno belongs to a thread, so it is picked up inside the thread that blocked.
    std::thread t([&] { err = plat_dispatch_block(ctp) ? 0 : errno; });
    // Gives the thread time to be inside the block before it is unblocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(0, plat_dispatch_unblock(ctp));
    t.join();
    EXPECT_EQ(EINTR, err);
    struct timespec ts = {0, 100 * 1000 * 1000};
    // The time-out is set on the dispatch layer before the block it limits: 100 ms, with 5 ms of
    // slack in the check below.
    ASSERT_EQ(0, plat_dispatch_timeout(dpp, &ts));
    auto t0 = Clock::now();
    EXPECT_EQ(nullptr, plat_dispatch_block(ctp));
    EXPECT_EQ(ETIMEDOUT, errno);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(95));
}

} // namespace

namespace
{

TEST_F(RmDispatch, UnblockReachesTheRightOneOfTwoBlockedContexts)
{
    plat_dispatch_context_t* other = plat_dispatch_context_alloc(dpp);
    ASSERT_NE(nullptr, other);
    // -1 stands for "has not returned", 0 for an event and a positive number for the errno of the
    // block.
    std::atomic<int> done1{-1}, done2{-1};
    std::thread t1([&] { done1 = plat_dispatch_block(ctp) ? 0 : errno; });
    std::thread t2([&] { done2 = plat_dispatch_block(other) ? 0 : errno; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The first round frees the second context and the next one the first, so both threads can be
    // joined. That the other thread still blocks can be checked only in round 0; in round 1 it has
    // already returned.
    for (int round = 0; round < 2; ++round)
    {
        plat_dispatch_context_t* target = round == 0 ? other : ctp;
        ASSERT_EQ(0, plat_dispatch_unblock(target));
        std::atomic<int>& mine = round == 0 ? done2 : done1;
        std::atomic<int>& theirs = round == 0 ? done1 : done2;
        auto t0 = Clock::now();
        while (mine == -1 && Clock::now() - t0 < std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(EINTR, mine) << round;
        if (round == 0)
        {
            // A wake-up that went to the wrong context gets time to show before the check.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(-1, theirs); // still blocked
        }
    }
    t1.join();
    t2.join();
    plat_dispatch_context_free(other);
}

} // namespace

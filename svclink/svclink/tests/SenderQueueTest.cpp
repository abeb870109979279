// The sender thread's in-process queue: priority order, the wake of a
// sleeping sender, synchronous sends and what a closed queue does.
#include "helpers/EchoInterface.hpp"

#include <svclink/DSISenderTransport.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
intptr_t recorder(std::vector<int>& log, int value)
{
    return reinterpret_cast<intptr_t>(new echo::Job([&log, value] { log.push_back(value); }));
}

// Whether the thread sleeps (state S in its stat line).
bool sleeping(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(in, line);
    std::size_t const end = line.rfind(')');
    return end != std::string::npos && end + 2u < line.size() && line[end + 2u] == 'S';
}

class SenderQueue : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enter();
        ASSERT_TRUE(queue.open());
    }
    void dispatchAll()
    {
        while (queue.haveDataToDispatch())
            queue.singleDispatch(connection);
    }
    plat::test::World world;
    CDSIConnection connection; // only dispatches, never started
    CDSISenderTransportQueue queue;
    std::vector<int> log;
};
} // namespace

TEST_F(SenderQueue, ItemsLeaveByPriorityThenInOrder)
{
    struct
    {
        int priority;
        int value;
    } const posts[] = {{10, 1}, {10, 2}, {20, 3}, {5, 4}, {20, 5}, {10, 6}};
    for (auto const& p : posts)
        ASSERT_TRUE(queue.post(p.priority, DSI::PULSE_SEND_GENERIC_EVENT, recorder(log, p.value)));
    queue.readInputQueue(0);
    dispatchAll();
    EXPECT_EQ((std::vector<int>{3, 5, 1, 2, 6, 4}), log);
    // Posted while a batch is being dispatched: handled in the next round.
    ASSERT_TRUE(queue.post(10, DSI::PULSE_SEND_GENERIC_EVENT, recorder(log, 7)));
    EXPECT_FALSE(queue.haveDataToDispatch());
    queue.readInputQueue(0);
    dispatchAll();
    EXPECT_EQ(7, log.back());
}

TEST_F(SenderQueue, ASleepingSenderWakesForAPostAndTimesOutWithout)
{
    auto const t0 = std::chrono::steady_clock::now();
    queue.readInputQueue(60);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(55));
    EXPECT_FALSE(queue.haveDataToDispatch());

    std::atomic<bool> posted(false);
    std::thread other([&] { posted = queue.post(DSI::PULSE_SEND_GENERIC_EVENT, recorder(log, 1)); });
    auto const t1 = std::chrono::steady_clock::now();
    // Waits for the post, not for the 30 s time-out.
    while (!queue.haveDataToDispatch() && std::chrono::steady_clock::now() - t1 < std::chrono::seconds(30))
        queue.readInputQueue(30000);
    other.join();
    ASSERT_TRUE(posted.load());
    EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(20));
    dispatchAll();
    EXPECT_EQ((std::vector<int>{1}), log);
}

// A receiver answers the message's sender between its post and the wake of
// the sleeping sender thread; a post of another thread in between waits for
// that one wake too.
TEST_F(SenderQueue, AWakeLeftToTheReceiverStillReachesTheSleepingSender)
{
    std::atomic<pid_t> sender(0);
    std::thread receiver(
        [&]
        {
            while (sender.load() == 0)
                std::this_thread::yield();
            // Posted once the sender sleeps in its wait (bounded: posting
            // earlier only makes the wake unneeded).
            auto const t = std::chrono::steady_clock::now();
            while (!sleeping(sender.load()) && std::chrono::steady_clock::now() - t < std::chrono::seconds(5))
                std::this_thread::yield();
            EXPECT_TRUE(queue.postUnwoken(10, DSI::PULSE_SEND_GENERIC_EVENT, recorder(log, 1)));
            EXPECT_TRUE(queue.post(10, DSI::PULSE_SEND_GENERIC_EVENT, recorder(log, 2)));
            queue.wakeSender();
            queue.wakeSender(); // no wake held: nothing
        });
    sender = static_cast<pid_t>(syscall(SYS_gettid));
    auto const t0 = std::chrono::steady_clock::now();
    while (log.size() < 2u && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(30))
    {
        queue.readInputQueue(30000);
        dispatchAll();
    }
    receiver.join();
    EXPECT_EQ((std::vector<int>{1, 2}), log);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20)); // woken, not timed out

    // The socket pair has no wake of its own to hold: the post wakes.
    CDSISenderTransportSocket socketPair;
    ASSERT_TRUE(socketPair.open());
    EXPECT_TRUE(socketPair.postUnwoken(10, DSI::PULSE_SEND_GENERIC_EVENT, recorder(log, 3)));
    socketPair.readInputQueue(-1);
    ASSERT_TRUE(socketPair.haveDataToDispatch());
    socketPair.singleDispatch(connection);
    EXPECT_EQ(3, log.back());
}

extern "C" int plat__spin_us(int us);

// Posts at least 10 ms apart and a spin of 1 ms before each sleep: a sender
// that spun each time would burn a tenth of a CPU.
TEST_F(SenderQueue, ASenderWhosePostsComeSeldomSleepsAtOnce)
{
    int const us = plat__spin_us(1000);
    int const posts = 100;
    std::thread poster(
        [&]
        {
            // The gaps between the posts are what this test is about: never
            // shorter than 10 ms, even when a busy machine delays one (no
            // catching up, which would make short waits that rightly spin).
            for (int i = 0; i < posts; ++i)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                EXPECT_TRUE(queue.post(10, DSI::PULSE_SEND_GENERIC_EVENT, recorder(log, i)));
            }
        });
    timespec t0, t1;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
    auto const start = std::chrono::steady_clock::now();
    while (log.size() < static_cast<std::size_t>(posts) &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
    {
        queue.readInputQueue(30000);
        dispatchAll();
    }
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
    poster.join();
    plat__spin_us(us);
    EXPECT_EQ(static_cast<std::size_t>(posts), log.size());
    double const cpuMs =
        static_cast<double>(t1.tv_sec - t0.tv_sec) * 1e3 + static_cast<double>(t1.tv_nsec - t0.tv_nsec) / 1e6;
    // 100 spins of 1 ms would be 100 ms; eight misses and eight tries in
    // each 1.024 s make about 24, 32 if the run takes three periods.
    EXPECT_LT(cpuMs, 60.0);
}

TEST(SenderQueueConnection, ASendReturnsOnceItsEventWasHandled)
{
    plat::test::World world;
    world.enter();
    CDSIConnection connection;
    echo::Server server("main", false);
    connection.add(server);
    std::vector<int> events;
    server.mOnInternalEvent = [&](int event, void*) { events.push_back(event); };
    ASSERT_TRUE(connection.init());
    std::atomic<bool> returned(false);
    int result = -2;
    std::thread other(
        [&]
        {
            result = connection.sendInternalEvent(DSI::PULSE_INTERNAL_EVENT_SERVER, static_cast<int>(server.getId()), 3,
                                                  nullptr);
            returned = true;
        });
    auto const t0 = std::chrono::steady_clock::now();
    while (!connection.haveDataToDispatch() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(30))
    {
        std::this_thread::yield();
        connection.readInputQueue();
    }
    ASSERT_TRUE(connection.haveDataToDispatch());
    EXPECT_FALSE(returned.load()); // not before it was handled here
    connection.singleDispatch();
    other.join();
    EXPECT_EQ(0, result);
    EXPECT_EQ((std::vector<int>{3}), events);
    connection.deinit();
    connection.remove(server);
}

TEST_F(SenderQueue, ClosingAnswersBlockedSendsAndRefusesPosts)
{
    int results[2] = {-2, -2};
    std::vector<std::thread> senders;
    for (int i = 0; i < 2; ++i)
        senders.emplace_back(
            [&, i]
            {
                struct plat_pulse p = {};
                p.code = DSI::PULSE_INTERNAL_EVENT_SERVER;
                results[i] = queue.send(&p, sizeof p);
            });
    // One send taken into the sender's batch, the other still queued, or
    // both in the batch: close() answers either.
    while (!queue.haveDataToDispatch())
        queue.readInputQueue(30000);
    queue.close();
    for (std::thread& t : senders)
        t.join();
    EXPECT_EQ(-1, results[0]);
    EXPECT_EQ(-1, results[1]);
    errno = 0;
    EXPECT_FALSE(queue.post(DSI::PULSE_STOP, 0));
    EXPECT_EQ(ESRCH, errno);
    struct plat_pulse p = {};
    EXPECT_EQ(-1, queue.send(&p, sizeof p));
}

TEST(SenderQueueConnection, NotificationsGoToTheReceiveChannel)
{
    plat::test::World world;
    world.enter();
    CDSIConnection connection;
    ASSERT_TRUE(connection.init());
    EXPECT_EQ(connection.getReceiveChannel().mMaster, connection.getNotificationChid());
    connection.deinit();
}

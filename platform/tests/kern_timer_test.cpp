// Timers: pulse and signal events, one-shot and periodic, overruns.
#include <plat/neutrino.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{

// Arms platform timers and checks the pulses or signals they send, when these come and how missed
// expiries are counted. The fixture gives a test its own channel, a connection to it and a timer
// whose pulses carry code 7 and value 77. Tests arm with the values ms() builds and collect with
// pulse(), where a wait of 0 asks only for what is already queued. Where a receiver runs in a
// second thread, asleep() holds the test back until that thread blocks. now_ms() reads the
// monotonic clock, so a change of the wall clock cannot upset the deadlines.
int64_t now_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Splits milliseconds so that tv_nsec stays below one second: 1500 becomes 1 s and 500000000 ns. A
// first of 0 disarms the timer, a period of 0 makes it one-shot.
itimerspec ms(long first, long period)
{
    itimerspec v{};
    v.it_value.tv_sec = first / 1000;
    v.it_value.tv_nsec = (first % 1000) * 1000000;
    v.it_interval.tv_sec = period / 1000;
    v.it_interval.tv_nsec = (period % 1000) * 1000000;
    return v;
}

// Receives one pulse, or returns false when none comes within wait_ms.
bool pulse(int chid, plat_pulse* p, uint64_t wait_ms)
{
    uint64_t ns = wait_ms * 1000000ULL;
    plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_RECEIVE, nullptr, &ns, nullptr);
    return plat_msg_receive_pulse(chid, p, sizeof *p, nullptr) == 0;
}

// The timer event names the connection and the connection names the channel, so SetUp builds them
// in the order channel, connection, timer and TearDown undoes them in reverse. A test that deletes
// the timer itself sets id to -1, so that TearDown does not name it again.
class KernTimer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        chid = plat_channel_create(0);
        coid = plat_connect_attach(0, 0, chid, PLAT_NTO_SIDE_CHANNEL, 0);
        plat_sigevent ev;
        PLAT_SIGEV_PULSE_INIT(&ev, coid, 10, 7, 77);
        id = plat_timer_create(CLOCK_MONOTONIC, &ev);
        ASSERT_GT(id, 0);
    }
    void TearDown() override
    {
        plat_timer_delete(id);
        plat_connect_detach(coid);
        plat_channel_destroy(chid);
    }
    plat::test::World world;
    int chid = -1, coid = -1, id = -1;
};

TEST_F(KernTimer, OneShotPulseArrivesAfterItsTime)
{
    int64_t t0 = now_ms();
    auto v = ms(60, 0);
    ASSERT_EQ(0, plat_timer_settime(id, 0, &v, nullptr));
    plat_pulse p;
    ASSERT_TRUE(pulse(chid, &p, 2000));
    EXPECT_GE(now_ms() - t0, 55);
    EXPECT_EQ(7, p.code);
    EXPECT_EQ(77, intptr_t(p.value.sival_ptr));
    EXPECT_FALSE(pulse(chid, &p, 150)) << "one-shot fires once";
}

TEST_F(KernTimer, PeriodicPulseIsNotQueuedTwiceAndCountsOverruns)
{
    auto v = ms(20, 20);
    ASSERT_EQ(0, plat_timer_settime(id, 0, &v, nullptr));
    // Nobody receives: once the first pulse is queued, every expiry is an
    // overrun. The expiries reach the channel as the pump gets to them, which
    // a loaded machine delays, so wait for the count rather than for a time.
    int overruns = 0;
    for (int64_t end = now_ms() + 10000; overruns < 5 && now_ms() < end;)
    {
        usleep(20000);
        const int n = plat_timer_getoverrun(id);
        ASSERT_GE(n, 0);
        overruns += n;
    }
    auto off = ms(0, 0);
    // Disarmed before the last reads, since an expiry between them would make the second one
    // non-zero.
    ASSERT_EQ(0, plat_timer_settime(id, 0, &off, nullptr));
    overruns += plat_timer_getoverrun(id);
    EXPECT_EQ(0, plat_timer_getoverrun(id)) << "reading the count resets it";
    EXPECT_GE(overruns, 5);
    plat_pulse p;
    ASSERT_TRUE(pulse(chid, &p, 5000));
    EXPECT_FALSE(pulse(chid, &p, 0)) << "expiries while the pulse waited are overruns, not pulses";
}

TEST_F(KernTimer, PeriodicKeepsFiringWhileReceived)
{
    auto v = ms(10, 10);
    ASSERT_EQ(0, plat_timer_settime(id, 0, &v, nullptr));
    plat_pulse p;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(pulse(chid, &p, 1000)) << i;
    itimerspec cur;
    ASSERT_EQ(0, plat_timer_gettime(id, &cur));
    EXPECT_EQ(10000000, cur.it_interval.tv_nsec);
}

TEST_F(KernTimer, DisarmAndDeleteLeaveAQueuedPulse)
{
    auto v = ms(10, 0);
    ASSERT_EQ(0, plat_timer_settime(id, 0, &v, nullptr));
    usleep(80000);
    // The 80 ms sleep gave the 10 ms timer time to queue its pulse. Deleting the timer must not
    // take it back, so a receive that does not wait still finds it.
    ASSERT_EQ(0, plat_timer_delete(id));
    id = -1;
    plat_pulse p;
    EXPECT_TRUE(pulse(chid, &p, 0));
    EXPECT_EQ(-1, plat_timer_settime(12345, 0, &v, nullptr));
    EXPECT_EQ(EINVAL, errno);
}

// A thread of this process by its name (which it sets once started), 0 when
// none has it within 10 s.
int task_named(const char* name)
{
    for (int64_t end = now_ms() + 10000; now_ms() < end; usleep(1000))
    {
        DIR* d = opendir("/proc/self/task");
        if (!d)
            continue;
        int tid = 0;
        while (dirent* e = readdir(d))
        {
            // A thread can end while the folder is read; its file then gives no line and is passed
            // over. The entry ".." leads to the process's own comm, but atoi turns it into 0,
            // which means no thread.
            std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string comm;
            if (std::getline(f, comm) && comm == name)
                tid = atoi(e->d_name);
        }
        closedir(d);
        if (tid)
            return tid;
    }
    return 0;
}

// How often a thread went to sleep.
long sleeps_of(int tid)
{
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(f, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return atol(line.c_str() + strlen("voluntary_ctxt_switches:"));
    return -1;
}

// Waits (10 s at most) until the thread sleeps.
bool asleep(const std::atomic<int>& tid)
{
    for (int64_t end = now_ms() + 10000; now_ms() < end; usleep(1000))
    {
        if (!tid)
            continue;
        std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
        std::string stat;
        std::getline(f, stat);
        // The name in parentheses may hold spaces and parentheses itself, so the last one is taken
        // and the state letter stands two places on: in "7 (x y) S" the parenthesis is at 6 and
        // the S at 8.
        const size_t paren = stat.rfind(')');
        if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'S')
            return true;
    }
    return false;
}

TEST_F(KernTimer, PulseToAChannelOfTheProcessComesWithoutThePump)
{
    // A pulse sent by a timer that the pump serves wakes the pump first.
    plat_sigevent ev;
    PLAT_SIGEV_SIGNAL_INIT(&ev, SIGURG);
    signal(SIGURG, SIG_IGN);
    const int other = plat_timer_create(CLOCK_MONOTONIC, &ev);
    ASSERT_GT(other, 0);
    const int pump = task_named("plat-pump");
    ASSERT_NE(0, pump);
    const long before = sleeps_of(pump);
    const int rounds = 20;
    for (int i = 0; i < rounds; ++i)
    {
        timespec t0;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        auto v = ms(2, 0);
        ASSERT_EQ(0, plat_timer_settime(id, 0, &v, nullptr));
        plat_pulse p;
        ASSERT_TRUE(pulse(chid, &p, 5000)) << i;
        timespec t1;
        clock_gettime(CLOCK_MONOTONIC, &t1);
        EXPECT_GE((t1.tv_sec - t0.tv_sec) * 1000000000LL + t1.tv_nsec - t0.tv_nsec, 2000000) << "never early";
        EXPECT_EQ(7, p.code);
    }
    // Had the pump sent the 20 pulses, it would have gone back to sleep about once for each. Fewer
    // than 10 leaves room for wakes that have other causes.
    EXPECT_LT(sleeps_of(pump) - before, rounds / 2);
    // The pump still serves the other kind.
    auto v = ms(1, 0);
    ASSERT_EQ(0, plat_timer_settime(other, 0, &v, nullptr));
    for (int64_t end = now_ms() + 10000; sleeps_of(pump) == before && now_ms() < end;)
        usleep(1000);
    EXPECT_GT(sleeps_of(pump), before);
    plat_timer_delete(other);
    signal(SIGURG, SIG_DFL);
}

TEST_F(KernTimer, ArmingEarlierFromAnotherThreadWakesTheSleepingReceiver)
{
    // Once with a later expiry armed, once with none.
    for (long first : {60000L, 0L})
    {
        auto later = ms(first, 0);
        ASSERT_EQ(0, plat_timer_settime(id, 0, &later, nullptr));
        std::atomic<int> tid{0};
        std::atomic<int64_t> got{-1};
        std::thread receiver(
            [&]
            {
                tid = gettid();
                plat_pulse p;
                got = pulse(chid, &p, 30000) ? now_ms() : 0;
            });
        // Arming before the receiver sleeps would let it find the 20 ms setting by itself, and the
        // wake-up would go untested.
        ASSERT_TRUE(asleep(tid));
        const int64_t armed = now_ms();
        auto soon = ms(20, 0);
        ASSERT_EQ(0, plat_timer_settime(id, 0, &soon, nullptr));
        receiver.join();
        // A receiver that got nothing stored 0, which makes the difference negative and fails
        // here. The upper bound stays well under its 30000 ms wait, so only a real wake-up passes.
        EXPECT_GE(got - armed, 19) << first;
        EXPECT_LT(got - armed, 10000) << first;
    }
}

TEST_F(KernTimer, AReceiverWaitingBehindAnotherGetsThePulse)
{
    auto v = ms(300, 0);
    ASSERT_EQ(0, plat_timer_settime(id, 0, &v, nullptr));
    // The first receiver gives up before the expiry; the second, which waited
    // behind it, is the one there when the timer fires.
    std::atomic<int> first{0}, second{0};
    std::atomic<bool> first_got{true}, second_got{false};
    std::thread a(
        [&]
        {
            plat_pulse p;
            pulse(chid, &p, 0); // the thread's first call sets it up
            // The id is published only after the set-up call, so asleep() cannot mistake a pause
            // in that call for the real wait.
            first = gettid();
            first_got = pulse(chid, &p, 50);
        });
    // The first receiver must be waiting before the second starts, or their order would be open.
    // Its 50 ms end well before the expiry at 300 ms.
    ASSERT_TRUE(asleep(first));
    std::thread b(
        [&]
        {
            plat_pulse p;
            pulse(chid, &p, 0);
            second = gettid();
            second_got = pulse(chid, &p, 10000);
        });
    ASSERT_TRUE(asleep(second));
    a.join();
    b.join();
    EXPECT_FALSE(first_got);
    EXPECT_TRUE(second_got);
}

TEST_F(KernTimer, DeleteWhileArmedAndReceivedSendsNothing)
{
    auto v = ms(100, 0);
    ASSERT_EQ(0, plat_timer_settime(id, 0, &v, nullptr));
    std::atomic<int> tid{0};
    std::atomic<bool> got{true};
    std::thread receiver(
        [&]
        {
            tid = gettid();
            plat_pulse p;
            // Waits past the 100 ms at which the deleted timer would have fired, so a stray pulse
            // would be caught.
            got = pulse(chid, &p, 400);
        });
    ASSERT_TRUE(asleep(tid));
    ASSERT_EQ(0, plat_timer_delete(id));
    id = -1;
    receiver.join();
    EXPECT_FALSE(got);
}

TEST_F(KernTimer, ReArmingKeepsAnExpiryNobodyReceivedYet)
{
    auto v = ms(5, 0);
    ASSERT_EQ(0, plat_timer_settime(id, 0, &v, nullptr));
    itimerspec cur{};
    for (int64_t end = now_ms() + 10000; now_ms() < end; usleep(1000))
    {
        // A one-shot timer shows no time left once it has expired, which tells the test so without
        // receiving the pulse.
        ASSERT_EQ(0, plat_timer_gettime(id, &cur));
        if (cur.it_value.tv_sec == 0 && cur.it_value.tv_nsec == 0)
            break;
    }
    auto later = ms(60000, 0);
    ASSERT_EQ(0, plat_timer_settime(id, 0, &later, nullptr));
    plat_pulse p;
    EXPECT_TRUE(pulse(chid, &p, 0)) << "the first expiry's pulse";
    EXPECT_FALSE(pulse(chid, &p, 0));
}

TEST_F(KernTimer, TimeLeftPreviousSettingAndBadValues)
{
    auto v = ms(10000, 2000);
    ASSERT_EQ(0, plat_timer_settime(id, 0, &v, nullptr));
    itimerspec cur{};
    ASSERT_EQ(0, plat_timer_gettime(id, &cur));
    EXPECT_GT(cur.it_value.tv_sec * 1000 + cur.it_value.tv_nsec / 1000000, 9000);
    EXPECT_LE(cur.it_value.tv_sec * 1000 + cur.it_value.tv_nsec / 1000000, 10000);
    EXPECT_EQ(2, cur.it_interval.tv_sec);
    // Far in the future stays in the future.
    itimerspec far{};
    // 10^12 s are 10^21 ns, more than the roughly 9.2 * 10^18 a signed 64-bit count can hold. A
    // wrapped value could fire at once, so the checks ask for more than 10^9 s left and for no
    // pulse.
    far.it_value.tv_sec = 1000000000000LL;
    itimerspec old{};
    ASSERT_EQ(0, plat_timer_settime(id, 0, &far, &old));
    EXPECT_GT(old.it_value.tv_sec * 1000 + old.it_value.tv_nsec / 1000000, 9000);
    EXPECT_EQ(2, old.it_interval.tv_sec);
    ASSERT_EQ(0, plat_timer_gettime(id, &cur));
    EXPECT_GT(cur.it_value.tv_sec, 1000000000);
    plat_pulse p;
    EXPECT_FALSE(pulse(chid, &p, 50));
    itimerspec bad = ms(10, 0);
    // tv_nsec must stay below 1000000000, so this is one too many. The refused call leaves the far
    // setting in place, as the next call's old value shows.
    bad.it_value.tv_nsec = 1000000000;
    errno = 0;
    EXPECT_EQ(-1, plat_timer_settime(id, 0, &bad, nullptr));
    EXPECT_EQ(EINVAL, errno);
    auto off = ms(0, 0);
    ASSERT_EQ(0, plat_timer_settime(id, 0, &off, &old));
    EXPECT_GT(old.it_value.tv_sec, 1000000000) << "the far setting stayed";
    ASSERT_EQ(0, plat_timer_gettime(id, &cur));
    EXPECT_EQ(0, cur.it_value.tv_sec + cur.it_value.tv_nsec + cur.it_interval.tv_sec + cur.it_interval.tv_nsec);
}

TEST_F(KernTimer, PulsesFollowTheConnectionNotTheChannelItHadFirst)
{
    const int other = plat_channel_create(0);
    ASSERT_GT(other, 0);
    const int conn = plat_connect_attach(0, 0, chid, 0, 0);
    ASSERT_GE(conn, 0);
    plat_sigevent ev;
    PLAT_SIGEV_PULSE_INIT(&ev, conn, 10, 9, 99);
    const int t = plat_timer_create(CLOCK_MONOTONIC, &ev);
    ASSERT_GT(t, 0);
    // Detached: an expiry has nowhere to go.
    ASSERT_EQ(0, plat_connect_detach(conn));
    auto v = ms(20, 0);
    ASSERT_EQ(0, plat_timer_settime(t, 0, &v, nullptr));
    plat_pulse p;
    EXPECT_FALSE(pulse(chid, &p, 300));
    // The same number attached to another channel: the pulses go there.
    const int again = plat_connect_attach(0, 0, other, 0, 0);
    // Attach may hand out another number, and then there is nothing to compare, so these checks
    // depend on a match.
    if (again == conn)
    {
        ASSERT_EQ(0, plat_timer_settime(t, 0, &v, nullptr));
        ASSERT_TRUE(pulse(other, &p, 5000));
        EXPECT_EQ(9, p.code);
        EXPECT_FALSE(pulse(chid, &p, 0));
    }
    plat_timer_delete(t);
    if (again >= 0)
        plat_connect_detach(again);
    plat_channel_destroy(other);
}

std::atomic<int> g_sigs{0};
void on_sig(int)
{
    ++g_sigs;
}

TEST_F(KernTimer, SignalEvent)
{
    struct sigaction sa = {};
    sa.sa_handler = on_sig;
    // Installed before the timer is armed, because an unhandled SIGUSR2 ends the process.
    sigaction(SIGUSR2, &sa, nullptr);
    plat_sigevent ev;
    PLAT_SIGEV_SIGNAL_INIT(&ev, SIGUSR2);
    int t = plat_timer_create(CLOCK_MONOTONIC, &ev);
    ASSERT_GT(t, 0);
    auto v = ms(20, 0);
    ASSERT_EQ(0, plat_timer_settime(t, 0, &v, nullptr));
    // Up to 200 sleeps of 5 ms, about a second in all; the signal may cut one short, and the
    // condition is then tested again.
    for (int i = 0; i < 200 && g_sigs == 0; ++i)
        usleep(5000);
    EXPECT_EQ(1, g_sigs.load());
    plat_timer_delete(t);
    signal(SIGUSR2, SIG_DFL);
}

} // namespace

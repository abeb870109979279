// Timers: pulse and signal events, one-shot and periodic, overruns.
#include <plat/neutrino.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace
{

int64_t now_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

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
    ASSERT_EQ(0, plat_timer_delete(id));
    id = -1;
    plat_pulse p;
    EXPECT_TRUE(pulse(chid, &p, 0));
    EXPECT_EQ(-1, plat_timer_settime(12345, 0, &v, nullptr));
    EXPECT_EQ(EINVAL, errno);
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
    sigaction(SIGUSR2, &sa, nullptr);
    plat_sigevent ev;
    PLAT_SIGEV_SIGNAL_INIT(&ev, SIGUSR2);
    int t = plat_timer_create(CLOCK_MONOTONIC, &ev);
    ASSERT_GT(t, 0);
    auto v = ms(20, 0);
    ASSERT_EQ(0, plat_timer_settime(t, 0, &v, nullptr));
    for (int i = 0; i < 200 && g_sigs == 0; ++i)
        usleep(5000);
    EXPECT_EQ(1, g_sigs.load());
    plat_timer_delete(t);
    signal(SIGUSR2, SIG_DFL);
}

} // namespace

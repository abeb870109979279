// When a waiter spins before it sleeps: only while enough of its recent
// waits were within a few spins' length.
#include <plat/neutrino.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <ctime>
#include <string>
#include <thread>
#include <vector>
#include <sys/resource.h>
#include <unistd.h>

extern "C" int plat__spin_us(int us);

using plat::test::Process;
using plat::test::World;

namespace kern_spin
{

int64_t now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A wait that lasts ns (its event comes that late); whether it began
// with a spin.
bool wait_for_ns(plat_spinner_t& s, int64_t ns)
{
    const bool spun = plat_spin_begin(&s) != 0;
    const int64_t end = now_ns() + ns;
    while (now_ns() < end)
    {
    }
    plat_spin_end(&s);
    return spun;
}

class KernSpin : public ::testing::Test
{
protected:
    void SetUp() override { m_us = plat__spin_us(20); }
    void TearDown() override { plat__spin_us(m_us); }
    int m_us = -1;
};

// Preemptions of the calling thread so far: a wait that was preempted
// lasted longer than it meant to.
long preemptions()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_nivcsw;
}

// Runs a few milliseconds of timed waits until a run was not preempted (a
// preempted wait lasted longer than it meant to); false if none was within
// the bound. pass returns what it got wrong.
bool unpreempted(std::function<std::vector<std::string>()> const& pass, std::vector<std::string>& faults)
{
    auto const bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < bound)
    {
        long const p0 = preemptions();
        faults = pass();
        if (preemptions() == p0)
            return true;
    }
    return false;
}

// Long waits in a row until the waiter has stopped spinning.
void stop_spinning(plat_spinner_t& s)
{
    for (int i = 0; i < 8; ++i)
        wait_for_ns(s, 200000);
}

TEST_F(KernSpin, AWaiterSpinsWhileItsWaitsAreShortAndProbesWhileTheyAreLong)
{
    plat_spinner_t s{};
    std::vector<std::string> faults;
    bool const clean = unpreempted(
        [&]
        {
            std::vector<std::string> f;
            s = plat_spinner_t{};
            int64_t const before = now_ns();
            int64_t const until = plat_spin_begin(&s);
            if (until < before + 20000 || until > now_ns() + 20000)
                f.push_back("the first wait spins one spin");
            plat_spin_end(&s);
            // waits of a few spins keep it spinning
            for (int i = 1; i <= 8; ++i)
                if (!wait_for_ns(s, 100000))
                    f.push_back("short wait " + std::to_string(i) + " spins");
            // a few long waits are not yet a pattern; the eighth in a row is
            for (int i = 1; i <= 8; ++i)
                if (!wait_for_ns(s, 200000))
                    f.push_back("long wait " + std::to_string(i) + " spins");
            return f;
        },
        faults);
    if (!clean)
        GTEST_SKIP() << "every run was preempted: the machine is too busy to time the waits";
    for (std::string const& f : faults)
        ADD_FAILURE() << f;
    // then it sleeps at once, but for the first eight waits of each period
    // of 1024 spins (20.48 ms) of the monotonic clock; waits made longer by
    // a busy machine are long all the same
    int64_t const period = 1024 * 20000;
    int spun = 0;
    int64_t last = -1;
    int inPeriod = 0;
    int64_t const end = now_ns() + 3 * period;
    while (now_ns() < end)
    {
        int64_t const p = now_ns() / period;
        inPeriod = p == last ? inPeriod + 1 : 1;
        bool const first = last < 0;
        last = p;
        if (wait_for_ns(s, 400000))
        {
            ++spun;
            EXPECT_FALSE(first) << "not in the period of the misses";
            EXPECT_LE(inPeriod, 8);
        }
    }
    EXPECT_GE(spun, 16);
    EXPECT_LE(spun, 24);
    // a wait that would have been caught, even one slept through, brings the
    // spin back; half of the waits short, as a server's waits for answers
    // that come now sooner, now later: it keeps spinning
    ASSERT_TRUE(unpreempted(
        [&]
        {
            std::vector<std::string> f;
            stop_spinning(s);
            plat_spin_begin(&s);
            plat_spin_end(&s);
            if (plat_spin_begin(&s) == 0)
                f.push_back("a caught wait brings the spin back");
            plat_spin_end(&s);
            for (int i = 0; i < 20; ++i)
                if (!wait_for_ns(s, i % 2 ? 200000 : 0))
                    f.push_back("mixed wait " + std::to_string(i) + " spins");
            return f;
        },
        faults))
        << "every run was preempted";
    for (std::string const& f : faults)
        ADD_FAILURE() << f;
}

TEST_F(KernSpin, NoSpinWhenSpinningIsOff)
{
    plat__spin_us(0);
    plat_spinner_t s{};
    for (int i = 0; i < 20; ++i)
    {
        EXPECT_EQ(plat_spin_begin(&s), 0);
        plat_spin_end(&s);
    }
    EXPECT_EQ(plat_spin_us(), 0);
}

// A sender in the server's own process whose replies come a few µs after
// its message: it catches them spinning instead of sleeping for each. The
// server answers 3 µs after it took the message, later than the sender needs
// to reach its sleep, so without the spin every send sleeps. Only sends that
// kept their CPU and whose message the server took within 10 µs count: a
// busy machine delays the server, not the rule.
TEST_F(KernSpin, ALocalSenderWhoseRepliesComeSoonCatchesThemSpinning)
{
    int const chid = plat_channel_create(0);
    ASSERT_GE(chid, 0);
    int const coid = plat_connect_attach(0, getpid(), chid, PLAT_NTO_SIDE_CHANNEL, 0);
    ASSERT_GE(coid, 0);
    struct SMsg
    {
        bool last;
        int64_t sent;
    };
    // the reply: how long after its sending the server took the message
    std::thread server(
        [chid]
        {
            for (;;)
            {
                SMsg m{};
                struct plat_msg_info info;
                int const r = plat_msg_receive(chid, &m, sizeof m, &info);
                if (r <= 0)
                    continue;
                int64_t const took = now_ns();
                int64_t const late = took - m.sent;
                while (now_ns() < took + 3000)
                {
                }
                plat_msg_reply(r, 1, &late, sizeof late);
                if (m.last)
                    return;
            }
        });
    int counted = 0, slept = 0;
    auto const bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < bound && counted < 200)
    {
        rusage u0{}, u1{};
        getrusage(RUSAGE_THREAD, &u0);
        SMsg const m{false, now_ns()};
        int64_t late = -1;
        ASSERT_EQ(plat_msg_send(coid, &m, sizeof m, &late, sizeof late), 1);
        getrusage(RUSAGE_THREAD, &u1);
        if (u1.ru_nivcsw != u0.ru_nivcsw || late < 0 || late > 10000)
            continue;
        ++counted;
        slept += u1.ru_nvcsw != u0.ru_nvcsw;
    }
    SMsg const q{true, now_ns()};
    int64_t late = -1;
    ASSERT_EQ(plat_msg_send(coid, &q, sizeof q, &late, sizeof late), 1);
    server.join();
    plat_connect_detach(coid);
    plat_channel_destroy(chid);
    if (counted < 20)
        GTEST_SKIP() << "only " << counted
                     << " sends kept their CPU and found the server prompt: the machine is too busy";
    EXPECT_LT(slept * 2, counted) << slept << " of " << counted << " sends slept";
}

// A server process whose messages come 10 ms apart, with a spin of 1 ms
// before each sleep: spinning each time would burn a tenth of a CPU. A twin
// server without the spin gets the same messages at the same times, so what
// the load of the machine adds to both cancels out.
TEST(KernSpinProcess, AReceiverWhoseMessagesComeSeldomSleepsAtOnce)
{
    World world;
    world.enter();
    struct SServer
    {
        std::unique_ptr<Process> process;
        int coid = -1;
        clockid_t clock{};
        timespec t0{};
    };
    char rb[8];
    SServer servers[2];
    char const* const spins[2] = {"PLAT_SPIN_US=1000", "PLAT_SPIN_US=0"};
    for (int k = 0; k < 2; ++k)
    {
        SServer& sv = servers[k];
        sv.process = world.spawn("local", {"plat_probe", "chan", "serve:101"}, {spins[k]});
        std::string l;
        ASSERT_TRUE(sv.process->expect("chid ", &l));
        int const chid = std::stoi(l.substr(5));
        sv.coid = plat_connect_attach(0, sv.process->pid(), chid, PLAT_NTO_SIDE_CHANNEL, 0);
        ASSERT_GE(sv.coid, 0);
        ASSERT_EQ(clock_getcpuclockid(sv.process->pid(), &sv.clock), 0);
        ASSERT_EQ(plat_msg_send(sv.coid, "go", 2, rb, sizeof rb), 2); // the server is up and serving
    }
    for (SServer& sv : servers)
        clock_gettime(sv.clock, &sv.t0);
    // The gaps between the messages are what this test is about: never
    // shorter than 10 ms, even when a busy machine delays one (no catching up).
    for (int i = 0; i < 100; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (SServer& sv : servers)
            ASSERT_EQ(plat_msg_send(sv.coid, "msg", 3, rb, sizeof rb), 3) << i;
    }
    double cpu_ms[2];
    for (int k = 0; k < 2; ++k)
    {
        timespec t1;
        clock_gettime(servers[k].clock, &t1);
        cpu_ms[k] = double(t1.tv_sec - servers[k].t0.tv_sec) * 1e3 + double(t1.tv_nsec - servers[k].t0.tv_nsec) / 1e6;
    }
    // 100 spins of 1 ms would be 100 ms more; eight misses and eight tries
    // in each 1.024 s make about 24, 32 if the run takes three periods.
    EXPECT_LT(cpu_ms[0] - cpu_ms[1], 60.0) << "with the spin " << cpu_ms[0] << " ms, without " << cpu_ms[1] << " ms";
    for (SServer& sv : servers)
    {
        EXPECT_TRUE(sv.process->expect("served 101"));
        plat_connect_detach(sv.coid);
    }
}

} // namespace kern_spin

// When a waiter spins before it sleeps: only while enough of its recent
// waits were within a few spins' length.
#include <plat/neutrino.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

extern "C" int plat__spin_us(int us);
extern "C" void plat__spin_counts(uint64_t* spun, uint64_t* held);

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

// The most that a timed wait of this thread outlasted what it meant to
// (the host can stall a virtual CPU unseen by the preemption count).
thread_local int64_t t_overrun_ns = 0;

void ended_wait(plat_spinner_t const& s, int64_t ns)
{
    t_overrun_ns = std::max(t_overrun_ns, now_ns() - s.start_ns - ns);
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
    ended_wait(s, ns);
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

// Runs a few milliseconds of timed waits until a run was neither preempted
// nor stalled (such a wait lasted longer than it meant to); false if none
// was within the bound. pass returns what it got wrong.
bool unpreempted(std::function<std::vector<std::string>()> const& pass, std::vector<std::string>& faults)
{
    auto const bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < bound)
    {
        long const p0 = preemptions();
        t_overrun_ns = 0;
        faults = pass();
        if (preemptions() == p0 && t_overrun_ns < 20000)
            return true;
    }
    return false;
}

struct SSpins
{
    uint64_t spun = 0;
    uint64_t held = 0;
};

// The calling thread's waits so far that spun, and that the waker's CPU held back.
SSpins spins()
{
    SSpins s;
    plat__spin_counts(&s.spun, &s.held);
    return s;
}

// Keeps the calling thread (and the threads and processes it starts) on the
// n-th CPU of its set (or of from) while it lives; cpu is -1 when the set
// is smaller.
class CPinned
{
public:
    explicit CPinned(int n = 0, cpu_set_t const* from = nullptr)
    {
        sched_getaffinity(0, sizeof m_before, &m_before);
        cpu_set_t const& set = from ? *from : m_before;
        for (int c = 0, k = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set) && k++ == n)
            {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(c, &one);
                if (sched_setaffinity(0, sizeof one, &one) == 0)
                    cpu = c;
                break;
            }
    }
    ~CPinned() { sched_setaffinity(0, sizeof m_before, &m_before); }
    CPinned(CPinned const&) = delete;
    CPinned& operator=(CPinned const&) = delete;
    cpu_set_t const& before() const { return m_before; }
    int cpu = -1;

private:
    cpu_set_t m_before;
};

// A channel of this process and a connection to it, for its lifetime.
struct SLocalChannel
{
    SLocalChannel() = default;
    SLocalChannel(SLocalChannel const&) = delete;
    SLocalChannel& operator=(SLocalChannel const&) = delete;
    ~SLocalChannel()
    {
        if (coid >= 0)
            plat_connect_detach(coid);
        if (chid >= 0)
            plat_channel_destroy(chid);
    }
    int chid = plat_channel_create(0);
    int coid = chid >= 0 ? plat_connect_attach(0, getpid(), chid, PLAT_NTO_SIDE_CHANNEL, 0) : -1;
};

// A message that says when it was sent; the last one ends its server.
struct SMsg
{
    bool last;
    int64_t sent;
};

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
            // waits that its spins catch keep it spinning
            for (int i = 1; i <= 8; ++i)
                if (!wait_for_ns(s, 10000))
                    f.push_back("short wait " + std::to_string(i) + " spins");
            // a few missed waits are not yet a pattern; the eighth in a row is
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
    // a busy machine are long all the same. A busy machine may leave fewer
    // than eight waits in a period, or none: each period is judged by the
    // waits that began in it.
    int64_t const period = 1024 * 20000;
    int64_t const missed = s.period;                // the period in which it stopped spinning
    std::map<int64_t, std::pair<int, int>> periods; // waits and spins by period
    int64_t const end = now_ns() + 3 * period;
    // Three periods, and on a machine too busy for eight waits in any of
    // them, more until one had them (bounded).
    int64_t const bound = now_ns() + 100 * period;
    auto const oneHadEight = [&]
    {
        for (auto const& [p, w] : periods)
            if (p != missed && w.first >= 8)
                return true;
        return false;
    };
    while (now_ns() < end || (!oneHadEight() && now_ns() < bound))
    {
        bool const spun = wait_for_ns(s, 400000);
        std::pair<int, int>& p = periods[s.start_ns / period];
        ++p.first;
        p.second += spun ? 1 : 0;
    }
    int probed = 0;
    for (auto const& [p, w] : periods)
    {
        if (p == missed)
            EXPECT_EQ(w.second, 0) << "a spin in the period of the misses";
        else
        {
            EXPECT_EQ(w.second, std::min(w.first, 8)) << w.first << " waits in period " << p;
            probed += w.first >= 8 ? 1 : 0;
        }
    }
    EXPECT_GE(probed, 1) << "no period after the misses had eight waits";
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

// How long the next wait spins, in ns.
int64_t next_spin_ns(plat_spinner_t& s)
{
    const int64_t until = plat_spin_begin(&s);
    plat_spin_end(&s);
    return until == 0 ? 0 : until - s.start_ns;
}

// A wait that lasts ns, busy; how long it lasted (the machine can take the
// CPU away unseen, so a wait can last longer than asked).
int64_t busy_wait(plat_spinner_t& s, int64_t ns)
{
    plat_spin_begin(&s);
    const int64_t end = now_ns() + ns;
    while (now_ns() < end)
    {
    }
    const int64_t lasted = now_ns() - s.start_ns;
    plat_spin_end(&s);
    ended_wait(s, ns);
    return lasted;
}

TEST_F(KernSpin, AWaiterSpinsThroughWaitsAsLongAsItsRecentOnesUpTo400us)
{
    // A pass of timed waits at a spin of us, until one ran unpreempted.
    auto timed = [](int us, std::function<std::vector<std::string>()> const& pass)
    {
        plat__spin_us(us);
        std::vector<std::string> faults;
        ASSERT_TRUE(unpreempted(pass, faults)) << "every run was preempted";
        for (std::string const& f : faults)
            ADD_FAILURE() << f;
    };
    auto within = [](plat_spinner_t& s, std::vector<std::string>& f, char const* what, int64_t lo, int64_t hi)
    {
        const int64_t ns = next_spin_ns(s);
        if (ns < lo || ns > hi)
            f.push_back(std::string(what) + ": spins " + std::to_string(ns) + " ns");
    };
    // spin 60 us: waits of 200 us are spun through, 350 us too but for the
    // bound of 400 us; after many waits that ended at once the spin is back
    // to its base; one of 450 us (short, but past the bound) and one of
    // 600 us (a long one) teach nothing
    timed(60,
          [&]
          {
              std::vector<std::string> f;
              plat_spinner_t s{};
              within(s, f, "the first wait", 60000, 80000);
              int64_t longest = 0;
              for (int i = 0; i < 4; ++i)
                  longest = std::max(longest, busy_wait(s, 200000));
              within(s, f, "after waits of 200 us", 249000, longest + longest / 4 + 10000);
              for (int i = 0; i < 4; ++i)
                  busy_wait(s, 350000);
              within(s, f, "after waits of 350 us", 400000, 410000);
              for (int i = 0; i < 80; ++i)
                  busy_wait(s, 0);
              within(s, f, "after 80 waits that ended at once", 60000, 80000);
              busy_wait(s, 450000);
              within(s, f, "after a wait of 450 us", 60000, 80000);
              busy_wait(s, 600000);
              within(s, f, "after a long wait", 60000, 80000);
              return f;
          });
    // spin 20 us: once the waits are long it sleeps, and its tries in the
    // next period spin one spin, whatever the reach of the short ones
    timed(20,
          [&]
          {
              std::vector<std::string> f;
              plat_spinner_t s{};
              for (int i = 0; i < 4; ++i)
                  busy_wait(s, 150000);
              for (int i = 0; i < 8; ++i)
                  busy_wait(s, 200000);
              int64_t const period = 1024 * 20000;
              int64_t const next = (int64_t(s.period) + 1) * period;
              std::this_thread::sleep_for(std::chrono::nanoseconds(std::max<int64_t>(next - now_ns(), 0)));
              within(s, f, "a try after the long waits", 20000, 40000);
              return f;
          });
}

// Waits of a few spins that every spin misses (at a spin of 100 us, waits of
// 600 us: past the longest a spin reaches, 400 us) stop the spin after a run
// of them, as waits past eight spins do: a spin that never catches its event
// only keeps a CPU from others.
TEST_F(KernSpin, AWaiterWhoseSpinsMissStopsSpinning)
{
    plat__spin_us(100);
    std::vector<std::string> faults;
    ASSERT_TRUE(unpreempted(
        [&]
        {
            std::vector<std::string> f;
            plat_spinner_t s{};
            for (int i = 1; i <= 8; ++i)
                if (!wait_for_ns(s, 600000))
                    f.push_back("missed wait " + std::to_string(i) + " spins");
            const int64_t until = plat_spin_begin(&s);
            plat_spin_end(&s);
            // but for a try, should a new period have begun meanwhile
            if (until != 0 && s.probes == 0)
                f.push_back("a spin after eight misses");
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
    int32_t place = 0;
    for (int i = 0; i < 20; ++i)
    {
        EXPECT_EQ(plat_spin_begin(&s), 0);
        plat_spin_end(&s);
        EXPECT_EQ(plat_spin_begin_near(&s, &place), 0);
        plat_spin_end(&s);
    }
    EXPECT_EQ(plat_spin_us(), 0);
}

// Without PLAT_SPIN_US a waiter spins 50 us when its process may run on two
// CPUs or more, and not at all on one, where the thread it waits for would
// need its CPU.
TEST_F(KernSpin, TheDefaultSpinIsFiftyMicrosecondsFromTwoCPUsAndNoneOnOne)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &allowed))
            cpus.push_back(c);
    if (cpus.size() < 2)
        GTEST_SKIP() << "one CPU only";
    char const* const set = getenv("PLAT_SPIN_US");
    std::string const saved = set ? set : "";
    unsetenv("PLAT_SPIN_US");
    for (std::size_t n : {std::size_t(1), std::size_t(2), cpus.size()})
    {
        cpu_set_t some;
        CPU_ZERO(&some);
        for (std::size_t i = 0; i < n; ++i)
            CPU_SET(cpus[i], &some);
        ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
        plat__spin_us(-1);
        EXPECT_EQ(plat_spin_us(), n >= 2 ? 50 : 0) << "on " << n << " CPUs";
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
    if (set)
        setenv("PLAT_SPIN_US", saved.c_str(), 1);
}
// The waker that marked the place last ran on the waiter's CPU: it would
// need that CPU to end the wait, so the waiter sleeps at once. A waker on
// another CPU, or none seen yet, leaves the spin to the waiter's record.
TEST_F(KernSpin, AWaiterWhoseWakerRunsOnItsOwnCPUDoesNotSpin)
{
    CPinned const pinned;
    ASSERT_GE(pinned.cpu, 0);
    plat_spinner_t s{};
    int32_t place = 0;
    SSpins const before = spins();
    EXPECT_NE(plat_spin_begin_near(&s, &place), 0) << "no waker seen yet";
    plat_spin_end(&s);
    plat_spin_mark(&place);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(plat_spin_begin_near(&s, &place), 0) << "the waker on this CPU";
        plat_spin_end(&s);
    }
    SSpins const after = spins();
    EXPECT_EQ(after.spun - before.spun, 1u);
    EXPECT_EQ(after.held - before.held, 3u);
    // a waker pinned to another CPU of the set
    std::thread other(
        [&place, &pinned]
        {
            CPinned const there(1, &pinned.before());
            if (there.cpu >= 0)
                plat_spin_mark(&place);
        });
    other.join();
    if (__atomic_load_n(&place, __ATOMIC_RELAXED) == pinned.cpu + 1)
        GTEST_SKIP() << "one CPU only: no waker elsewhere to try";
    EXPECT_NE(plat_spin_begin_near(&s, &place), 0) << "the waker on another CPU";
    plat_spin_end(&s);
}

// A sender and a server thread of one process on one CPU: neither waits by
// spinning, since each spin would only keep the other off the CPU it needs.
// Only the first waits, before either has seen the other run, may spin.
TEST_F(KernSpin, ALocalPairOnOneCPUWaitsWithoutSpinning)
{
    CPinned const pinned;
    ASSERT_GE(pinned.cpu, 0);
    SLocalChannel const channel;
    ASSERT_GE(channel.coid, 0); // and so its channel
    int const chid = channel.chid, coid = channel.coid;
    int const rounds = 200;
    SSpins served;
    std::thread server(
        [&]
        {
            SSpins const before = spins();
            for (int done = 0; done < rounds;)
            {
                int n = 0;
                int const r = plat_msg_receive(chid, &n, sizeof n, nullptr);
                if (r <= 0)
                    continue;
                plat_msg_reply(r, n + 1, nullptr, 0);
                ++done;
            }
            served.spun = spins().spun - before.spun;
            served.held = spins().held - before.held;
        });
    SSpins const before = spins();
    for (int i = 0; i < rounds; ++i)
        ASSERT_EQ(plat_msg_send(coid, &i, sizeof i, nullptr, 0), i + 1);
    SSpins const sent{spins().spun - before.spun, spins().held - before.held};
    server.join();
    EXPECT_LE(sent.spun, 2u) << sent.held << " held back";
    EXPECT_GT(sent.held, 0u);
    // the server may find each message there before it waits
    EXPECT_LE(served.spun, 2u) << served.held << " held back";
}

// A sender in the server's own process whose replies come a few µs after
// its message: it catches them spinning instead of sleeping for each. The
// server answers 3 µs after it took the message, later than the sender needs
// to reach its sleep, so without the spin every send sleeps. The two keep to
// two CPUs of the set: a server on the sender's CPU is waited for without a
// spin, and a busy machine moves the two together. Only sends count that
// kept their CPU, whose message the server took within 10 µs and that came
// after eight sends of under 100 µs: a busy machine delays the server, and
// the long waits it makes rightly stop the spin for a while.
TEST_F(KernSpin, ALocalSenderWhoseRepliesComeSoonCatchesThemSpinning)
{
    CPinned const sending(1);
    if (sending.cpu < 0)
        GTEST_SKIP() << "one CPU only";
    SLocalChannel const channel;
    ASSERT_GE(channel.coid, 0); // and so its channel
    int const chid = channel.chid, coid = channel.coid;
    std::atomic<bool> apart{false};
    // the reply: how long after its sending the server took the message
    std::thread server(
        [&]
        {
            CPinned const serving(0, &sending.before());
            apart = serving.cpu >= 0;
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
    int counted = 0, slept = 0, shortOnes = 0; // shortOnes: sends in a row that ended within 100 µs
    auto const bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < bound && counted < 200)
    {
        rusage u0{}, u1{};
        getrusage(RUSAGE_THREAD, &u0);
        SSpins const s0 = spins();
        SMsg const m{false, now_ns()};
        int64_t late = -1;
        ASSERT_EQ(plat_msg_send(coid, &m, sizeof m, &late, sizeof late), 1);
        int64_t const took = now_ns() - m.sent;
        getrusage(RUSAGE_THREAD, &u1);
        const bool counts =
            shortOnes >= 8 && u1.ru_nivcsw == u0.ru_nivcsw && late >= 0 && late <= 10000 && spins().held == s0.held;
        shortOnes = took < 100000 ? shortOnes + 1 : 0;
        if (!counts)
            continue;
        ++counted;
        slept += u1.ru_nvcsw != u0.ru_nvcsw;
    }
    SMsg const q{true, now_ns()};
    int64_t late = -1;
    ASSERT_EQ(plat_msg_send(coid, &q, sizeof q, &late, sizeof late), 1);
    server.join();
    ASSERT_TRUE(apart.load()) << "the server could not keep to a CPU of its own";
    if (counted < 20)
        GTEST_SKIP() << "only " << counted
                     << " sends kept their CPU and found the server prompt: the machine is too busy";
    EXPECT_LT(slept * 2, counted) << slept << " of " << counted << " sends slept";
}

// A local server thread whose messages come a few µs after it began to
// wait catches them spinning instead of sleeping for each: the sender sends
// 5 µs after the server began its receive, later than it needs to reach its
// sleep. The two keep to two CPUs of the set: a sender on the server's CPU
// is waited for without a spin, and a busy machine moves the two together.
// Only receives count that kept their CPU, whose message was sent within
// 15 µs of their beginning and that came after eight receives of under
// 100 µs: a busy machine delays the sender or takes the server's CPU (the
// spin hands it to any thread waiting there), and the long waits it makes
// rightly stop the spin for a while; the short waits keep it.
TEST_F(KernSpin, ALocalReceiverWhoseMessagesComeSoonCatchesThemSpinning)
{
    CPinned const sending(1);
    if (sending.cpu < 0)
        GTEST_SKIP() << "one CPU only";
    SLocalChannel const channel;
    ASSERT_GE(channel.coid, 0); // and so its channel
    int const chid = channel.chid, coid = channel.coid;
    std::atomic<int64_t> waiting{0}; // when the server began its receive
    std::atomic<int> counted{0}, slept{0};
    std::atomic<bool> apart{false};
    std::thread server(
        [&]
        {
            CPinned const serving(0, &sending.before());
            apart = serving.cpu >= 0;
            int shortOnes = 0; // receives in a row that ended within 100 µs
            for (;;)
            {
                SMsg m{};
                rusage u0{}, u1{};
                getrusage(RUSAGE_THREAD, &u0);
                SSpins const s0 = spins();
                int64_t const t0 = now_ns();
                waiting.store(t0);
                int const r = plat_msg_receive(chid, &m, sizeof m, nullptr);
                int64_t const took = now_ns() - t0;
                getrusage(RUSAGE_THREAD, &u1);
                if (r <= 0)
                {
                    shortOnes = 0;
                    continue;
                }
                if (!m.last && shortOnes >= 8 && u1.ru_nivcsw == u0.ru_nivcsw && spins().held == s0.held &&
                    m.sent > t0 && m.sent - t0 < 15000)
                {
                    ++counted;
                    slept += u1.ru_nvcsw != u0.ru_nvcsw;
                }
                shortOnes = took < 100000 ? shortOnes + 1 : 0;
                plat_msg_reply(r, 1, nullptr, 0);
                if (m.last)
                    return;
            }
        });
    auto const bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int sends = 0;
    while (std::chrono::steady_clock::now() < bound && sends < 2000)
    {
        int64_t began;
        while ((began = waiting.exchange(0)) == 0)
        {
        }
        while (now_ns() < began + 5000)
        {
        }
        SMsg const m{false, now_ns()};
        ASSERT_EQ(plat_msg_send(coid, &m, sizeof m, nullptr, 0), 1);
        ++sends;
        if (counted.load() >= 200)
            break;
    }
    while (waiting.exchange(0) == 0)
    {
    }
    SMsg const q{true, now_ns()};
    ASSERT_EQ(plat_msg_send(coid, &q, sizeof q, nullptr, 0), 1);
    server.join();
    ASSERT_TRUE(apart.load()) << "the server could not keep to a CPU of its own";
    if (counted.load() < 20)
        GTEST_SKIP() << "only " << counted.load() << " of " << sends
                     << " receives kept their CPU and got their message promptly: the machine is too busy";
    EXPECT_LT(slept.load() * 2, counted.load()) << slept.load() << " of " << counted.load() << " receives slept";
}

// A client and a server process on one CPU: the client's waits for replies
// in its slot and the server's waits on its doorbell do not spin, since
// each would keep the other off the CPU. Only the first waits, before either
// has seen the other run, may.
TEST(KernSpinProcess, AClientAndServerOnOneCPUWaitWithoutSpinning)
{
    int const us = plat__spin_us(20);
    {
        World world;
        world.enter();
        CPinned const pinned; // the server inherits it
        ASSERT_GE(pinned.cpu, 0);
        auto server = world.spawn("local", {"plat_probe", "chan", "serve:201", "spins"}, {"PLAT_SPIN_US=20"});
        std::string l;
        ASSERT_TRUE(server->expect("chid ", &l));
        int const coid = plat_connect_attach(0, server->pid(), std::stoi(l.substr(5)), PLAT_NTO_SIDE_CHANNEL, 0);
        ASSERT_GE(coid, 0);
        char rb[8];
        ASSERT_EQ(plat_msg_send(coid, "go", 2, rb, sizeof rb), 2);
        SSpins const before = spins();
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ(plat_msg_send(coid, "msg", 3, rb, sizeof rb), 3) << i;
        SSpins const after = spins();
        EXPECT_TRUE(server->expect("served 201"));
        ASSERT_TRUE(server->expect("spins ", &l));
        unsigned long long spun = 0, held = 0;
        ASSERT_EQ(sscanf(l.c_str(), "spins %llu %llu", &spun, &held), 2) << l;
        EXPECT_LE(after.spun - before.spun, 1u) << after.held - before.held << " held back";
        EXPECT_GT(after.held - before.held, 0u);
        // the server may find each message there before it waits
        EXPECT_LE(spun, 3u) << held << " held back";
        plat_connect_detach(coid);
    }
    plat__spin_us(us);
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

// A spinner and a thread that has just become ready to run on its CPU:
// the spinner lets it run within a few microseconds instead of keeping the
// CPU until the scheduler takes it away (a slice, a millisecond or more).
// That thread is often the one whose answer the spinner waits for. What
// the spinner used of its CPU until the answer came tells the two apart
// also while other processes share the CPU: their time is not its own.
TEST_F(KernSpin, ASpinnerLetsAThreadWaitingForItsCPURun)
{
    CPinned const pinned;
    ASSERT_GE(pinned.cpu, 0);
    auto const cpuNs = []
    {
        timespec ts;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    };
    std::vector<int64_t> used;
    for (int i = 0; i < 11; ++i)
    {
        std::atomic<bool> done{false};
        // Started on this CPU, it runs once this thread lets it.
        std::thread peer([&done] { done.store(true, std::memory_order_release); });
        int64_t const start = cpuNs();
        bool const came = plat_spin_until(
            now_ns() + 200000000,
            [](void* d) -> int { return static_cast<std::atomic<bool>*>(d)->load(std::memory_order_acquire); }, &done);
        used.push_back(cpuNs() - start);
        peer.join();
        ASSERT_TRUE(came) << "the peer did not run within 200 ms";
    }
    std::sort(used.begin(), used.end());
    // The median: now and then the peer may have had to wait for a tick.
    EXPECT_LT(used[used.size() / 2], 300000)
        << "the spinner kept its CPU " << used[used.size() / 2] / 1000 << " us before the peer ran";
}

} // namespace kern_spin

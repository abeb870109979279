// Partitions of a node and its clock period, seen by the node's processes.
#include <plat/neutrino.h>
#include <plat/sched.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using plat::test::World;

namespace
{

// The kernel's thread id by raw syscall, a different number space from the platform ids that
// plat_thread_create hands out in the last test.
int ownTid()
{
    return int(syscall(SYS_gettid));
}

// Puts both outcomes in one int: the partition id, or the negated errno, so an unknown thread
// gives -ESRCH. Zeros for pid and tid ask about the caller. The preset -5 shows up as the result
// if a call succeeds without filling in the id.
int partitionOf(int pid, int tid)
{
    plat_aps_thread_parms q{pid, tid, -5, -5};
    return plat_sched_ctl(PLAT_SCHED_APS_QUERY_THREAD, &q, sizeof q) == 0 ? q.id : -errno;
}

// A failed call is recorded but does not stop the test; the preset thread count of -1 then makes
// the caller's own comparison fail as well.
plat_aps_partition_stats statsOf(int id)
{
    plat_aps_partition_stats s{id, -1, 0};
    EXPECT_EQ(0, plat_sched_ctl(PLAT_SCHED_APS_PARTITION_STATS, &s, sizeof s));
    return s;
}

} // namespace

TEST(Sched, PartitionQueries)
{
    World w;
    // The comment and the blank line take no id, the percent sign is optional and a missing budget
    // counts as 0. Ids follow the order of the lines from 1, and System, not named here, is 0 with
    // what is left: 100 - 30 - 20 - 0 = 50. That makes four partitions.
    w.writeFile("local", "aps.conf", "# name budget\nMedia 30%\nNavigationPartitionX 20\n\nPhone\n");
    plat_aps_parms parms{-1};
    ASSERT_EQ(0, plat_sched_ctl(PLAT_SCHED_APS_QUERY_PARMS, &parms, sizeof parms));
    EXPECT_EQ(4, parms.num_partitions);

    struct
    {
        int id;
        const char* name;
        int budget;
    } cases[] = {{0, "System", 50}, {1, "Media", 30}, {2, "NavigationPartitionX", 20}, {3, "Phone", 0}};
    for (auto& c : cases)
    {
        plat_aps_partition_info info{c.id, {}, -1};
        ASSERT_EQ(0, plat_sched_ctl(PLAT_SCHED_APS_QUERY_PARTITION, &info, sizeof info)) << c.id;
        EXPECT_STREQ(c.name, info.name);
        EXPECT_EQ(c.budget, info.budget_percent) << c.name;
        // The way back: the name just reported must lead to the same id.
        plat_aps_lookup_parms l{c.name, -1};
        ASSERT_EQ(0, plat_sched_ctl(PLAT_SCHED_APS_LOOKUP, &l, sizeof l));
        EXPECT_EQ(c.id, l.id);
    }

    // One fault per row: id 4 is one past the last, -1 lies below the first, 4 bytes are too short
    // for the struct, and 99 is no known command although its other arguments are good.
    struct
    {
        int cmd;
        plat_aps_partition_info info;
        unsigned length;
        int err;
    } bad[] = {{PLAT_SCHED_APS_QUERY_PARTITION, {4, {}, 0}, sizeof(plat_aps_partition_info), EINVAL},
               {PLAT_SCHED_APS_QUERY_PARTITION, {-1, {}, 0}, sizeof(plat_aps_partition_info), EINVAL},
               {PLAT_SCHED_APS_QUERY_PARTITION, {0, {}, 0}, 4, EINVAL},
               {99, {0, {}, 0}, sizeof(plat_aps_partition_info), EINVAL}};
    for (auto& b : bad)
    {
        // Cleared for each row, or the EINVAL of the row before could satisfy the check.
        errno = 0;
        EXPECT_EQ(-1, plat_sched_ctl(b.cmd, &b.info, b.length));
        EXPECT_EQ(b.err, errno);
    }
    plat_aps_lookup_parms none{"Radio", -1};
    EXPECT_EQ(-1, plat_sched_ctl(PLAT_SCHED_APS_LOOKUP, &none, sizeof none));
    plat_aps_join_parms j{4, 0, 0};
    EXPECT_EQ(-1, plat_sched_ctl(PLAT_SCHED_APS_JOIN_PARTITION, &j, sizeof j));
    EXPECT_EQ(EINVAL, errno);
}

TEST(Sched, ThreadAndProcessMembershipAndCritical)
{
    World w;
    w.writeFile("local", "aps.conf", "System 40\nMedia 30\nNavi 30\n");
    const int pid = getpid(), tid = ownTid();
    EXPECT_EQ(0, partitionOf(0, 0));

    // A tid of -1 means all threads of the process and a pid of 0 the calling process. The check
    // after it names both ids outright, so zeros and real ids must lead to the same thread.
    plat_aps_join_parms whole{1, 0, -1};
    ASSERT_EQ(0, plat_sched_ctl(PLAT_SCHED_APS_JOIN_PARTITION, &whole, sizeof whole));
    EXPECT_EQ(1, partitionOf(pid, tid));
    // A join of a single thread overrides the partition that the process-wide join gave it.
    plat_aps_join_parms one{2, pid, tid};
    ASSERT_EQ(0, plat_sched_ctl(PLAT_SCHED_APS_JOIN_PARTITION, &one, sizeof one));
    EXPECT_EQ(2, partitionOf(0, 0));
    EXPECT_EQ(1, statsOf(2).threads);

    plat_aps_thread_parms c{0, 0, 0, 0};
    ASSERT_EQ(0, plat_sched_ctl(PLAT_SCHED_APS_MARK_CRITICAL, &c, sizeof c));
    // Preset to -1 so that both answers must come from the query. The id is still 2 afterwards:
    // marking a thread critical does not move it.
    plat_aps_thread_parms q{0, 0, -1, -1};
    ASSERT_EQ(0, plat_sched_ctl(PLAT_SCHED_APS_QUERY_THREAD, &q, sizeof q));
    EXPECT_EQ(2, q.id);
    EXPECT_EQ(1, q.critical);
    ASSERT_EQ(0, plat_sched_ctl(PLAT_SCHED_APS_CLEAR_CRITICAL, &c, sizeof c));
    // critical still holds 1 from the query before, so a 0 can come only from this call.
    ASSERT_EQ(0, plat_sched_ctl(PLAT_SCHED_APS_QUERY_THREAD, &q, sizeof q));
    EXPECT_EQ(0, q.critical);

    // A whole-process join moves its threads too.
    ASSERT_EQ(0, plat_sched_ctl(PLAT_SCHED_APS_JOIN_PARTITION, &whole, sizeof whole));
    EXPECT_EQ(1, partitionOf(0, 0));
    EXPECT_EQ(0, statsOf(2).threads);

    // 0x3fffffff lies above the highest id Linux gives out, so it can't name a live thread or
    // process by chance.
    EXPECT_EQ(-ESRCH, partitionOf(pid, 0x3fffffff));
    plat_aps_join_parms gone{1, 0x3fffffff, -1};
    EXPECT_EQ(-1, plat_sched_ctl(PLAT_SCHED_APS_JOIN_PARTITION, &gone, sizeof gone));
    EXPECT_EQ(ESRCH, errno);
}

TEST(Sched, AnEndedThreadNoLongerCounts)
{
    World w;
    w.writeFile("local", "aps.conf", "Media 30\n");
    std::mutex mu;
    std::condition_variable cv;
    int tid = 0;
    bool joined = false, leave = false;
    std::thread t(
        [&]
        {
            // Zeros for both ids join the calling thread alone, so the main thread does not add to
            // the count of 1 expected below.
            plat_aps_join_parms j{1, 0, 0};
            const int rc = plat_sched_ctl(PLAT_SCHED_APS_JOIN_PARTITION, &j, sizeof j);
            // volatile keeps the compiler from dropping the loop, which would leave the run time
            // check with next to nothing to measure.
            volatile unsigned long spin = 0; // some CPU time to count
            for (int i = 0; i < 200000; ++i)
                spin = spin + 1;
            std::unique_lock<std::mutex> l(mu);
            // A failed join is passed on as -1, so the main thread wakes and fails its check
            // instead of waiting for good.
            tid = rc == 0 ? ownTid() : -1;
            joined = true;
            cv.notify_all();
            // Stays alive until told to leave, because the figures are to be read while the thread
            // is still a member.
            cv.wait(l, [&] { return leave; });
        });
    {
        std::unique_lock<std::mutex> l(mu);
        cv.wait(l, [&] { return joined; });
    }
    ASSERT_GT(tid, 0);
    EXPECT_EQ(1, partitionOf(getpid(), tid));
    const plat_aps_partition_stats before = statsOf(1);
    EXPECT_EQ(1, before.threads);
    EXPECT_GT(before.run_time_ns, 0u);
    {
        // Set under the mutex, so the change can't fall between the thread's test of leave and its
        // going to sleep, where the wakeup would be lost.
        std::lock_guard<std::mutex> l(mu);
        leave = true;
    }
    cv.notify_all();
    t.join();
    EXPECT_EQ(0, statsOf(1).threads);
    // The run time goes with the thread: the partition does not keep the time of members that have
    // ended.
    EXPECT_EQ(0u, statsOf(1).run_time_ns);
}

TEST(Sched, MembershipAcrossProcesses)
{
    World w;
    w.writeFile("local", "aps.conf", "Media 30\nNavi 20\n");
    auto p = w.spawn("local", {World::binary("plat_probe"), "aps-join:2", "wait"});
    std::string line;
    ASSERT_TRUE(p->expect("aps-joined 0 0 ", &line));
    // The probe prints its own thread id after the two zeros; skipping the prefix leaves the
    // number for atoi.
    const int tid = atoi(line.c_str() + strlen("aps-joined 0 0 "));
    EXPECT_EQ(2, partitionOf(p->pid(), tid));
    EXPECT_EQ(1, statsOf(2).threads);
    // A join of another process's thread from here.
    plat_aps_join_parms j{1, p->pid(), tid};
    ASSERT_EQ(0, plat_sched_ctl(PLAT_SCHED_APS_JOIN_PARTITION, &j, sizeof j));
    EXPECT_EQ(1, partitionOf(p->pid(), tid));
    ASSERT_TRUE(p->writeLine("go"));
    ASSERT_TRUE(p->expect("go"));
    EXPECT_EQ(0, p->wait());
    // The probe never left partition 1 itself; its exit alone must take it out of the count.
    EXPECT_EQ(0, statsOf(1).threads);
}

TEST(Sched, ClockPeriodRangesAndNodeWideValue)
{
    World w;
    plat_clockperiod old{0, -1};
    ASSERT_EQ(0, plat_clock_period(CLOCK_MONOTONIC, nullptr, &old));
    EXPECT_EQ(PLAT_CLOCK_PERIOD_DEFAULT_NS, old.nsec);
    EXPECT_EQ(0, old.fract);

    // Both ends of the range, 10000 and 10000000 ns, are accepted and one step beyond either is
    // refused. The last row has a good period, so its clock must be the reason for the refusal.
    struct
    {
        int clock;
        uint32_t ns;
        int rc;
    } cases[] = {{CLOCK_REALTIME, 9999, -1},      {CLOCK_REALTIME, 10000, 0}, {CLOCK_MONOTONIC, 10000000, 0},
                 {CLOCK_MONOTONIC, 10000001, -1}, {CLOCK_MONOTONIC, 0, -1},   {CLOCK_PROCESS_CPUTIME_ID, 500000, -1}};
    // The period the next accepted call must report as the old one. After the refused 9999 the row
    // with 10000 still reads the default; the row with 10000000 then reads 10000, though it names
    // the other clock.
    uint32_t expect = PLAT_CLOCK_PERIOD_DEFAULT_NS;
    for (auto& c : cases)
    {
        plat_clockperiod n{c.ns, 0}, o{0, 0};
        EXPECT_EQ(c.rc, plat_clock_period(c.clock, &n, &o)) << c.ns;
        if (c.rc == 0)
        {
            EXPECT_EQ(expect, o.nsec) << c.ns;
            expect = c.ns;
        }
        else
            EXPECT_EQ(EINVAL, errno);
    }

    plat_clockperiod n{250000, 0};
    ASSERT_EQ(0, plat_clock_period(CLOCK_MONOTONIC, &n, nullptr));
    // The second step sets 500000 but prints the value it replaced, which is why both lines show
    // 250000. The new value is then read back in this process.
    auto p = w.spawn("local", {World::binary("plat_probe"), "period", "period:500000"});
    EXPECT_TRUE(p->expect("period 0 250000"));
    EXPECT_TRUE(p->expect("period 0 250000"));
    EXPECT_EQ(0, p->wait());
    ASSERT_EQ(0, plat_clock_period(CLOCK_REALTIME, nullptr, &old));
    EXPECT_EQ(500000u, old.nsec);
}

TEST(Sched, OwnThreadsByTheirPlatformIds)
{
    World w;
    w.writeFile("local", "aps.conf", "Media 30\nNavi 20\n");
    // Lives on this stack frame and is used by the new thread, so the thread must be joined before
    // the test returns.
    struct Shared
    {
        std::mutex mu;
        std::condition_variable cv;
        int ktid = 0;
        bool leave = false;
    } s;
    int ptid = 0;
    ASSERT_EQ(0, plat_thread_create(
                     &ptid, nullptr,
                     [](void* p) -> void*
                     {
                         auto* sh = static_cast<Shared*>(p);
                         std::unique_lock<std::mutex> l(sh->mu);
                         sh->ktid = ownTid();
                         sh->cv.notify_all();
                         sh->cv.wait(l, [&] { return sh->leave; });
                         return nullptr;
                     },
                     &s));
    // joined by its platform id right after the create, as a framework thread is
    plat_aps_join_parms j{2, 0, ptid};
    // The thread may not have stored its kernel id yet, so the call has to resolve the platform id
    // without help from the test.
    EXPECT_EQ(0, plat_sched_ctl(PLAT_SCHED_APS_JOIN_PARTITION, &j, sizeof j));
    {
        std::unique_lock<std::mutex> l(s.mu);
        s.cv.wait(l, [&] { return s.ktid != 0; });
    }
    // Asked by kernel id, to show that both ids name the same thread.
    EXPECT_EQ(2, partitionOf(getpid(), s.ktid));
    {
        std::lock_guard<std::mutex> l(s.mu);
        s.leave = true;
    }
    s.cv.notify_all();
    EXPECT_EQ(0, plat_thread_join(ptid, nullptr));
}

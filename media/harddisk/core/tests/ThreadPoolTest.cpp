// The core's thread pool: quotas, the pending list, timers, configuration
// errors, stopping, the watchdog lines and the kernel hook.
#include "PoolFixture.hpp"

#include <csignal>
#include <memory>
#include <set>

namespace
{

using namespace pool_test;

class CorePool : public PoolTest
{
protected:
    // A pool with a kernel hook context (FSM) and one context "Work" of
    // QUEUE_EVENT, PARTITION_EVENT and TIMER_EVENT under the given quotas.
    void build(uint8_t maxThreads, int queueQuota = -1, uint8_t workMax = 0, int hookQuota = -1)
    {
        const CThreadPool::tECHandle fsm = pool.addExecutionContext("FSM", 0);
        pool.registerKernelHookEvent(fsm, &hook, hookQuota);
        work = pool.addExecutionContext("Work", workMax);
        pool.registerQueueEvent(work, &queue, queueQuota);
        pool.registerPartitionEvent(work, &partition, pool.addQuota(1, 1));
        pool.registerTimerEvent(work, &timer, pool.addQuota(1, 1));
        ASSERT_EQ(0, pool.initThreadPool(maxThreads, 16384));
    }
    // Receives one pulse on a probe timer of the test's own, once its delay passed.
    void waitProbe(int ms)
    {
        const int chid = plat_channel_create(0);
        const int coid = plat_connect_attach(0, 0, chid, PLAT_NTO_SIDE_CHANNEL, 0);
        plat_sigevent ev;
        PLAT_SIGEV_PULSE_INIT(&ev, coid, 10, 1, 0);
        const int id = plat_timer_create(CLOCK_MONOTONIC, &ev);
        itimerspec v{};
        v.it_value.tv_nsec = long(ms) * 1000000L;
        plat_timer_settime(id, 0, &v, nullptr);
        plat_pulse p;
        EXPECT_EQ(0, plat_msg_receive_pulse(chid, &p, sizeof p, nullptr));
        plat_timer_delete(id);
        plat_connect_detach(coid);
        plat_channel_destroy(chid);
    }
    CThreadPool pool;
    CThreadPool::tECHandle work = -1;
};

TEST_F(CorePool, QuotasDecideWhichEventsRunAndWhichWait)
{
    struct Case
    {
        const char* name;
        int privates, maximum; // the queue event's quota, -1: none
        uint8_t contextMax;
        uint8_t maxThreads;
        int hookPrivates;           // a quota of the kernel hook that takes private threads
        int sent, running, pending; // the pool keeps a thread more than run, which takes the waiting ones
    };
    const Case cases[] = {
        {"three private, unlimited: privates and shared", 3, 0, 0, 7, 2, 6, 5, 1},
        {"one of one", 1, 1, 0, 7, 0, 3, 1, 2},
        {"no private, at most two", 0, 2, 0, 7, 0, 3, 2, 1},
        {"no quota, context at most one", -1, -1, 1, 7, 0, 3, 1, 2},
        {"no quota, context at most three", -1, -1, 3, 7, 0, 4, 3, 1},
        {"no quota, two shared threads left", -1, -1, 0, 4, 2, 3, 2, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CRecord rec;
        TConsumer<KERNEL_HOOK_EVENT> h(rec);
        TConsumer<QUEUE_EVENT> q(rec);
        auto p = std::make_unique<CThreadPool>();
        const CThreadPool::tECHandle fsm = p->addExecutionContext("FSM", 0);
        p->registerKernelHookEvent(fsm, &h, c.hookPrivates ? p->addQuota(uint8_t(c.hookPrivates), 0) : -1);
        const CThreadPool::tECHandle ec = p->addExecutionContext("Work", c.contextMax);
        p->registerQueueEvent(ec, &q, c.privates < 0 ? -1 : p->addQuota(uint8_t(c.privates), uint8_t(c.maximum)));
        ASSERT_EQ(0, p->initThreadPool(c.maxThreads, 16384));
        rec.hold();
        for (int i = 0; i < c.sent; ++i)
            ASSERT_EQ(0, p->sendEvent(ec, QUEUE_EVENT, i));
        ASSERT_TRUE(waitUntil([&] { return rec.inside() == c.running && p->pendingEventsCount() == c.pending; }))
            << "inside " << rec.inside() << " pending " << p->pendingEventsCount();
        rec.release();
        ASSERT_TRUE(rec.waitDone(c.sent));
        EXPECT_EQ(0, p->pendingEventsCount());
        p->stop();
    }
}

TEST_F(CorePool, ASecondPartitionEventWaitsAndRunsOnTheSameThread)
{
    build(5);
    record.hold();
    ASSERT_EQ(0, pool.sendEvent(work, PARTITION_EVENT, 0));
    ASSERT_TRUE(record.waitInside(1));
    ASSERT_EQ(0, pool.sendEvent(work, PARTITION_EVENT, 2));
    ASSERT_TRUE(waitUntil([&] { return pool.pendingEventsCount() == 1; }));
    record.release();
    ASSERT_TRUE(record.waitDone(2));
    const auto calls = record.calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(0, calls[0].value);
    EXPECT_EQ(2, calls[1].value);
    EXPECT_EQ(calls[0].tid, calls[1].tid);
}

TEST_F(CorePool, KillTimerRemovesItsPendingExpiries)
{
    build(5);
    record.hold();
    const int first = pool.addTimer(work, 1, 0);
    ASSERT_GT(first, 0);
    ASSERT_TRUE(record.waitInside(1));
    const int second = pool.addTimer(work, 1, 0);
    ASSERT_GT(second, 0);
    ASSERT_TRUE(waitUntil([&] { return pool.pendingEventsCount() == 1; }));
    EXPECT_EQ(0, pool.killTimer(second));
    EXPECT_EQ(0, pool.pendingEventsCount());
    EXPECT_EQ(1, logCount("Destroyed timer [id: " + std::to_string(second) + " pending_cnt 1 ]"));
    EXPECT_EQ(EINVAL, pool.killTimer(second));
    EXPECT_EQ(EINVAL, pool.setTimer(-1, 1, 0));
    record.release();
    ASSERT_TRUE(record.waitDone(1));
    pool.stop();
    const auto calls = record.calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(first, calls[0].value);
    EXPECT_EQ(TIMER_EVENT, calls[0].type);
}

TEST_F(CorePool, AnExpiryInTheChannelWhenKillOrSetReturnsIsDropped)
{
    // Every pool thread is held, so the expiry waits in the channel.
    enum EAfter
    {
        KILL,
        KILL_AND_ADD,
        SET_AGAIN,
    };
    int dropped = 0;
    for (EAfter after : {KILL, KILL_AND_ADD, SET_AGAIN})
    {
        SCOPED_TRACE(int(after));
        CRecord rec;
        TConsumer<KERNEL_HOOK_EVENT> h(rec);
        TConsumer<QUEUE_EVENT> q(rec);
        TConsumer<TIMER_EVENT> t(rec);
        auto p = std::make_unique<CThreadPool>();
        p->registerKernelHookEvent(p->addExecutionContext("FSM", 0), &h, -1);
        const CThreadPool::tECHandle ec = p->addExecutionContext("Work", 0);
        p->registerQueueEvent(ec, &q, -1);
        p->registerTimerEvent(ec, &t, -1);
        ASSERT_EQ(0, p->initThreadPool(2, 16384));
        rec.hold();
        ASSERT_EQ(0, p->sendEvent(ec, QUEUE_EVENT, 1));
        ASSERT_EQ(0, p->sendEvent(ec, QUEUE_EVENT, 2));
        ASSERT_TRUE(rec.waitInside(2));
        const int id = p->addTimer(ec, 1, 0);
        ASSERT_GT(id, 0);
        waitProbe(30); // well past the timer's expiry
        if (after == KILL)
            EXPECT_EQ(0, p->killTimer(id));
        else if (after == KILL_AND_ADD)
        {
            EXPECT_EQ(0, p->killTimer(id));
            EXPECT_EQ(id, p->addTimer(ec, 60000, 0)); // the same slot
        }
        else
            EXPECT_EQ(0, p->setTimer(id, 60000, 0));
        rec.release();
        ASSERT_TRUE(rec.waitDone(2));
        // The stale expiry is handled once its drop is logged; a stop before
        // that would take it away unseen.
        ++dropped;
        ASSERT_TRUE(waitUntil([&] { return logCount("Dropped stale expiry of timer slot 0") == dropped; }));
        p->stop();
        for (const SCall& c : rec.calls())
            EXPECT_NE(TIMER_EVENT, c.type);
    }
    EXPECT_EQ(3, logCount("Dropped stale expiry of timer slot 0"));
}

TEST_F(CorePool, PulseCode127AndForeignMessagesAreRefused)
{
    build(5);
    const int coid = plat_connect_attach(0, 0, pool.channelId(), PLAT_NTO_SIDE_CHANNEL, 0);
    ASSERT_GE(coid, 0);
    ASSERT_EQ(0, plat_msg_send_pulse(coid, 10, 127, 0));
    ASSERT_TRUE(waitLog("invalid pulse code 127"));
    const uint32_t word = 7;
    EXPECT_EQ(-1, plat_msg_send(coid, &word, sizeof word, nullptr, 0));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(1, logCount("Got spurious message [type: 7"));
    EXPECT_EQ(0u, record.calls().size());
    plat_connect_detach(coid);
}

TEST_F(CorePool, TheEightyFirstPendingEventIsDropped)
{
    build(5, int(pool.addQuota(1, 1)));
    record.hold();
    ASSERT_EQ(0, pool.sendEvent(work, QUEUE_EVENT, 0));
    ASSERT_TRUE(record.waitInside(1));
    for (int i = 1; i <= 81; ++i)
        ASSERT_EQ(0, pool.sendEvent(work, QUEUE_EVENT, i));
    ASSERT_TRUE(waitLog("Pending event list is full !!!"));
    EXPECT_EQ(80, pool.pendingEventsCount());
    EXPECT_EQ(1, logCount("Section 4 : pending events :"));
    EXPECT_EQ(1, logCount("[queue entry 79] : execution context <Work>, event type <QUEUE_EVENT>, event data = "));
    record.release();
    ASSERT_TRUE(record.waitDone(81));
    pool.stop();
    // Several pool threads take the pulses, so the arrival order of close
    // ones is theirs: 81 distinct events ran, one was lost.
    std::set<int32_t> values;
    for (const SCall& c : record.calls())
        values.insert(c.value);
    EXPECT_EQ(81u, values.size());
    EXPECT_EQ(81u, record.calls().size());
    EXPECT_EQ(0, *values.begin());
}

TEST_F(CorePool, ConfigurationErrors)
{
    struct Case
    {
        const char* name;
        std::function<void(CThreadPool&)> configure;
        uint8_t maxThreads;
        int32_t stack;
        const char* log; // nullptr: accepted
    };
    auto contexts = [this](CThreadPool& p, int full, int lastEvents)
    {
        // Contexts of five events each, then one of lastEvents events.
        const EEventType types[] = {KERNEL_HOOK_EVENT, TIMER_EVENT, QUEUE_EVENT, PARTITION_EVENT, DSI_DIAG_EVENT};
        for (int c = 0; c <= full; ++c)
        {
            const int n = c < full ? 5 : lastEvents;
            if (n == 0)
                break;
            const CThreadPool::tECHandle ec = p.addExecutionContext("Many", 0);
            for (int e = 0; e < n; ++e)
                p.doRegisterECEvent(ec, types[e], &hook, -1);
        }
    };
    const Case cases[] = {
        {"no contexts", [](CThreadPool&) {}, 5, 16384, "ERROR: No execution contexts were configured"},
        {"a context without events",
         [this](CThreadPool& p)
         {
             p.registerKernelHookEvent(p.addExecutionContext("FSM", 0), &hook, -1);
             p.addExecutionContext("Empty", 0);
         },
         5, 16384, "ERROR: EC <Empty> : no events"},
        {"codes 0 to 126", [&](CThreadPool& p) { contexts(p, 25, 2); }, 5, 16384, nullptr},
        {"code 127 needed", [&](CThreadPool& p) { contexts(p, 25, 3); }, 5, 16384, "ERROR: Not enough pulse codes"},
        {"more than 127 codes", [&](CThreadPool& p) { contexts(p, 26, 0); }, 5, 16384, "ERROR: Not enough pulse codes"},
        {"private threads of quota minus one",
         [this](CThreadPool& p)
         {
             const CThreadPool::tECHandle ec = p.addExecutionContext("Tight", 3);
             p.registerKernelHookEvent(ec, &hook, p.addQuota(2, 2));
         },
         5, 16384, "ERROR: EC <Tight> : too many private threads"},
        {"private threads of quota minus two",
         [this](CThreadPool& p)
         {
             const CThreadPool::tECHandle ec = p.addExecutionContext("Tight", 3);
             p.registerKernelHookEvent(ec, &hook, p.addQuota(1, 1));
         },
         5, 16384, nullptr},
        {"no kernel hook consumer",
         [this](CThreadPool& p) { p.registerQueueEvent(p.addExecutionContext("Jobs", 0), &queue, -1); }, 5, 16384,
         "ERROR: Unable to find kernel hook event consumer!"},
        {"no threads", [this](CThreadPool& p) { p.registerKernelHookEvent(p.addExecutionContext("F", 0), &hook, -1); },
         0, 16384, ""},
        {"a stack below 1024",
         [this](CThreadPool& p) { p.registerKernelHookEvent(p.addExecutionContext("F", 0), &hook, -1); }, 5, 1023, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int before = c.log && *c.log ? logCount(std::string("CThreadPool : ") + c.log) : 0;
        CThreadPool p;
        c.configure(p);
        const int rc = p.initThreadPool(c.maxThreads, c.stack);
        if (!c.log)
        {
            EXPECT_EQ(0, rc);
            p.stop();
            continue;
        }
        EXPECT_EQ(EINVAL, rc);
        if (*c.log)
        {
            EXPECT_EQ(before + 1, logCount(std::string("CThreadPool : ") + c.log));
        }
    }
}

TEST_F(CorePool, SixteenTimerSlotsAndAFailedArmingFreesItsSlot)
{
    build(5);
    EXPECT_EQ(-EINVAL, pool.addTimer(work, -1, 0));
    EXPECT_EQ(1, logCount("TimerSettime_r() failed with <"));
    std::vector<int> ids;
    for (int i = 0; i < 16; ++i)
    {
        ids.push_back(pool.addTimer(work, 60000, 0));
        ASSERT_GT(ids.back(), 0);
    }
    EXPECT_EQ(-ENOMEM, pool.addTimer(work, 60000, 0));
    EXPECT_EQ(1, logCount("Unable to find empty timer slot!"));
    for (int id : ids)
        EXPECT_EQ(0, pool.killTimer(id));
    pool.stop();
    EXPECT_TRUE(record.calls().empty());
}

TEST_F(CorePool, StopDropsPendingEventsAndDestroysTimers)
{
    build(5, int(pool.addQuota(1, 1)));
    record.hold();
    ASSERT_EQ(0, pool.sendEvent(work, QUEUE_EVENT, 0));
    ASSERT_TRUE(record.waitInside(1));
    ASSERT_EQ(0, pool.sendEvent(work, QUEUE_EVENT, 1));
    ASSERT_EQ(0, pool.sendEvent(work, QUEUE_EVENT, 2));
    ASSERT_TRUE(waitUntil([&] { return pool.pendingEventsCount() == 2; }));
    const int id = pool.addTimer(work, 60000, 0);
    ASSERT_GT(id, 0);
    std::thread stopper([&] { pool.stop(); });
    ASSERT_TRUE(waitLog("Removed 2 pending events"));
    ASSERT_TRUE(waitLog("Destroyed timer [id: " + std::to_string(id) + "]"));
    record.release();
    stopper.join();
    EXPECT_EQ(1, logCount("Stop and destroy thread pool... OK"));
    EXPECT_EQ(0, pool.pendingEventsCount());
    EXPECT_EQ(0, pool.addTimer(work, 1, 0));
    EXPECT_EQ(1u, record.calls().size());
}

TEST_F(CorePool, WatchdogLinesOfABusyConsumer)
{
    build(5);
    record.hold();
    ASSERT_EQ(0, pool.sendEvent(work, PARTITION_EVENT, 3));
    ASSERT_TRUE(record.waitInside(1));
    const int tid = record.calls()[0].tid;
    pool.printConfiguration();
    EXPECT_EQ(1, logCount("Max allowed threads : 5, shared threads : 3"));
    EXPECT_EQ(1, logCount("Section 2.1.1 : event <PARTITION_EVENT>, quota : 0"));
    EXPECT_EQ(1, logCount("Section 3.1 : ind = 1, private threads : 1, max allowed : 1"));
    EXPECT_EQ(1, logCount("[wdog entry 0] : tid=" + std::to_string(tid) +
                          ", execution context <Work>, event type <PARTITION_EVENT>, operation time="));
    record.release();
}

TEST_F(CorePool, KernelHookOfAnotherProcessAndTheSimulatedOne)
{
    build(5);
    ASSERT_EQ(0, pool.registerPathSpaceNotification());
    ASSERT_EQ(0, pool.simulatePathSpaceNotification());
    ASSERT_TRUE(record.waitDone(1));
    auto attacher = world.spawn("local", {"hddmgr_core_attacher", "/dev/hd9"});
    std::string line;
    ASSERT_TRUE(attacher->readLine(line));
    ASSERT_EQ("ready", line);
    ASSERT_TRUE(record.waitDone(2));
    const int before = record.done();
    attacher->writeLine("go");
    ASSERT_TRUE(attacher->readLine(line));
    ASSERT_TRUE(record.waitDone(before + 1));
    for (const SCall& c : record.calls())
    {
        EXPECT_EQ(KERNEL_HOOK_EVENT, c.type);
        EXPECT_EQ(42367, c.value);
    }
    plat_procmgr_event_notify(0, nullptr);
}

// Reads the signal mask of the pool thread that runs it.
class CMaskProbe : public IEventConsumer<QUEUE_EVENT>
{
public:
    void processEvent(const SEventData&) override
    {
        sigset_t mask;
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        std::lock_guard<std::mutex> g(mutex);
        blocked = sigismember(&mask, SIGTERM) == 1 && sigismember(&mask, SIGINT) == 1 &&
                  sigismember(&mask, SIGUSR1) == 1 && sigismember(&mask, SIGALRM) == 1;
        done = true;
    }
    std::mutex mutex;
    bool done = false;
    bool blocked = false;
};

TEST_F(CorePool, PoolThreadsBlockEverySignal)
{
    CMaskProbe probe;
    pool.registerKernelHookEvent(pool.addExecutionContext("FSM", 0), &hook, -1);
    const CThreadPool::tECHandle ec = pool.addExecutionContext("Probe", 0);
    pool.registerQueueEvent(ec, &probe, -1);
    ASSERT_EQ(0, pool.initThreadPool(5, 16384));
    ASSERT_EQ(0, pool.sendEvent(ec, QUEUE_EVENT, 1));
    ASSERT_TRUE(waitUntil(
        [&]
        {
            std::lock_guard<std::mutex> g(probe.mutex);
            return probe.done;
        }));
    EXPECT_TRUE(probe.blocked);
}

TEST(CorePoolBare, PathSpaceWithoutAChannel)
{
    CThreadPool p;
    EXPECT_EQ(ENOSYS, p.registerPathSpaceNotification());
}

} // namespace

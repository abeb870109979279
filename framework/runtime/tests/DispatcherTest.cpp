#include "EventTestSupport.hpp"

#include <runtime/ZyDispatcherInfo.hpp>
#include <runtime/ZyEventSchedulerThread.hpp>
#include <runtime/ZyInterThreadComm.hpp>
#include <testkit/FrameworkTest.hpp>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>

// The platform's spin before a sleep, set by the test (libplat, internal).
extern "C" int plat__spin_us(int us);

using evtest::CNoteEvent;
using evtest::CRecorder;
using fwtest::FrameworkTest;

namespace
{
typedef std::vector<std::string> Log;

CNoteEvent* note(std::string text, std::function<void(CZyDispatcher&)> onDispatch = nullptr)
{
    CNoteEvent* const e = new CNoteEvent(std::move(text));
    e->mOnDispatch = std::move(onDispatch);
    return e;
}

// State letter ('R' running, 'S' sleeping, ...), voluntary context
// switches (waits that ended in sleep) and involuntary ones (preemptions) of
// a thread of this process.
struct SThreadState
{
    char state = '?';
    long sleeps = -1;
    long preempted = -1;
};

SThreadState threadState(long tid)
{
    SThreadState result;
    std::string const task = "/proc/self/task/" + std::to_string(tid);
    std::ifstream stat(task + "/stat");
    std::string line;
    std::getline(stat, line);
    std::string::size_type const end = line.rfind(')');
    if (end != std::string::npos && end + 2 < line.size())
        result.state = line[end + 2];
    std::ifstream status(task + "/status");
    static char const kKey[] = "voluntary_ctxt_switches:";
    static char const kForcedKey[] = "nonvoluntary_ctxt_switches:";
    while (std::getline(status, line))
        if (line.compare(0, sizeof kKey - 1, kKey) == 0)
            result.sleeps = std::atol(line.c_str() + sizeof kKey - 1);
        else if (line.compare(0, sizeof kForcedKey - 1, kForcedKey) == 0)
            result.preempted = std::atol(line.c_str() + sizeof kForcedKey - 1);
    return result;
}

class CSpinSetting
{
public:
    explicit CSpinSetting(int us) : mBefore(plat__spin_us(us)) {}
    ~CSpinSetting() { plat__spin_us(mBefore); }

private:
    int mBefore;
};

struct SOrderCase
{
    char const* name;
    std::function<void()> queue; // in the event thread, before it drains
    Log expected;
};
} // namespace

TEST_F(FrameworkTest, InternalQueueOrder)
{
    unsigned short const a = startEventThread("EvA");
    Log log;
    std::unique_ptr<CRecorder> recorder;
    runIn(a,
          [&]
          {
              recorder.reset(new CRecorder("r", log));
              CNoteEvent::addListener(*recorder);
          });
    std::vector<SOrderCase> const cases = {
        {"a first-queue event overtakes a waiting second-queue event",
         []
         {
             note("second")->send(65535, true);
             note("first")->send(65535, false);
         },
         {"r:first", "r:second"}},
        {"second-queue events interleave one at a time with full drains of the first",
         []
         {
             note("s1", [](CZyDispatcher&) { note("f2")->send(65535, false); })->send(65535, true);
             note("s2")->send(65535, true);
             note("f1")->send(65535, false);
         },
         {"r:f1", "r:s1", "r:f2", "r:s2"}},
        {"a pushed event goes in front of its queue",
         []
         {
             note("s1")->send(65535, true);
             CZyDispatcher::current()->pushIntEvent(*note("pushed"), true);
         },
         {"r:pushed", "r:s1"}},
    };
    for (SOrderCase const& c : cases)
    {
        log.clear();
        runIn(a,
              [&]
              {
                  c.queue();
                  CZyDispatcher::current()->dispatchInternalEvents();
              });
        EXPECT_EQ(c.expected, log) << c.name;
    }

    // External events: each is followed by a full drain of the internal queues.
    log.clear();
    for (char const* name : {"x", "y"})
    {
        std::string const text = name;
        CNoteEvent* const e = note(text, [text](CZyDispatcher&) { note(text + "-int")->send(65535, false); });
        ASSERT_TRUE(e->send(a));
    }
    runIn(a, [] {});
    EXPECT_EQ((Log{"r:x", "r:x-int", "r:y", "r:y-int"}), log);
    runIn(a, [&] { recorder.reset(); });
}

TEST_F(FrameworkTest, InternalAppendReportsAForeignTargetAndAForeignCreator)
{
    unsigned short const a = startEventThread("EvA");
    unsigned short const b = startEventThread("EvB");
    Log log;
    std::unique_ptr<CRecorder> ofB;
    CNoteEvent* madeInB = nullptr;
    runIn(b,
          [&]
          {
              ofB.reset(new CRecorder("b", log));
              madeInB = note("made in b");
          });

    // A target of another thread is reported; the event is queued all the
    // same, and its delivery neither takes b's reference nor stays silent.
    ASSERT_TRUE(fwtest::setTraceLevel("sys_orvex_comm_component_CZyComponent_CZyComponentReferenceSingleton",
                                      "setComponentReference", ZyTraceLevel::WARNING));
    runIn(a,
          [&]
          {
              CNoteEvent* const e = note("to b's consumer");
              e->setTargetConsumer(ofB.get());
              EXPECT_TRUE(e->send());
          });
    std::uint32_t reference = 0;
    runIn(a, [&] { reference = CZyComponentReferenceSingleton::getComponentReference(); });
    fwtest::setTraceLevel("sys_orvex_comm_component_CZyComponent_CZyComponentReferenceSingleton",
                          "setComponentReference", 0);
    EXPECT_EQ(Log({"b:to b's consumer"}), log);
    EXPECT_EQ(1, fwtest::countSlog(world(), "failed in CZyDispatcher"));
    EXPECT_EQ(1, fwtest::countSlog(world(), "Component running in wrong thread"));
    EXPECT_EQ(static_cast<std::uint32_t>(a), reference & 0xFFFFu);

    // With the diagnostic on, appending another thread's event is reported.
    ASSERT_TRUE(fwtest::setTraceLevel("sys_orvex_comm_itc_CZyDispatcher", "addIntEvent", 0x08));
    runIn(a, [&] { CZyDispatcher::current()->addIntEvent(*madeInB, false); });
    runIn(a, [] {});
    fwtest::setTraceLevel("sys_orvex_comm_itc_CZyDispatcher", "addIntEvent", 0);
    EXPECT_EQ(1, fwtest::countSlog(world(), "CZyDispatcher::addIntEvent:  event created in Thread " +
                                                std::to_string(b) + " and used in Thread " + std::to_string(a)));
    runIn(b, [&] { ofB.reset(); });
}

TEST_F(FrameworkTest, StopFromAnotherThreadWakesASleepingLoop)
{
    unsigned short const a = startEventThread("EvA");
    runIn(a, [] {});
    EXPECT_TRUE(CZyThread::stop(a));
    ASSERT_TRUE(fwtest::waitUntil([&] { return CZyThread::hasTerminated(a); }));
    EXPECT_TRUE(joinThread(a));
}

namespace
{
// An event loop that begins only once the test lets it.
struct SLateStart
{
    ZyTimer::SZyTimerServer* server;
    std::promise<void> go;
};

class CLateLoop : public fwtest::CEventThread
{
public:
    explicit CLateLoop(SLateStart& start) : fwtest::CEventThread(*start.server), mStart(start) {}
    void run() override
    {
        mStart.go.get_future().wait();
        fwtest::CEventThread::run();
    }

private:
    SLateStart& mStart;
};

void lateLoop(void* argument, CZyThread&)
{
    CLateLoop loop(*static_cast<SLateStart*>(argument));
    CZyThread::run(loop);
}
} // namespace

// A loop stopped before its first pass (a shutdown right after the sends)
// handles nothing: its queued events go with its dispatcher, and the system
// log says how many.
TEST_F(FrameworkTest, EventsLeftWhenALoopEndsAreReportedAsDiscarded)
{
    SLateStart start = {&timerServer(), {}};
    unsigned short const id = CZyThread::start(&lateLoop, &start, "EvA");
    ASSERT_NE(CZyThread::INVALID_CONTEXT_ID, id);
    int destroyed = 0;
    std::atomic<int> dispatched{0};
    for (char const* text : {"first", "second"})
    {
        CNoteEvent* const e = new CNoteEvent(text, &destroyed);
        e->mOnDispatch = [&dispatched](CZyDispatcher&) { ++dispatched; };
        ASSERT_TRUE(e->send(id));
    }
    EXPECT_TRUE(CZyThread::stop(id));
    start.go.set_value();
    EXPECT_TRUE(joinThread(id));
    EXPECT_EQ(0, dispatched.load());
    EXPECT_EQ(2, destroyed);
    std::string const report =
        "thread " + std::to_string(id) + " ended with 2 unhandled events (2 from other threads), discarded";
    int reports = 0;
    for (plat::test::SlogRecord const& record : world().slog("local"))
    {
        if (record.text.find(report) != std::string::npos)
        {
            ++reports;
            EXPECT_EQ(3, record.severity);
        }
    }
    EXPECT_EQ(1, reports);
}

// An event loop spins as long as the platform's waiters before it sleeps: an
// event that follows the last one quickly is taken without a sleep, and an
// idle loop still goes to sleep. The poster spins for each event's end and
// posts the next at once, so the loop's spin has only to outlast a few
// microseconds while both threads run; a set of rounds in which either was
// preempted (a busy machine) says nothing and is run again. Without the spin,
// each event is posted once the loop sleeps.
TEST_F(FrameworkTest, AnEventLoopTakesAQuickEventSpinningAndSleepsWhenIdle)
{
    struct SCase
    {
        int spinUs;
        bool spins;
    };
    SCase const cases[] = {{0, false}, {1000, true}};
    int const rounds = 10;
    long const poster = ::syscall(SYS_gettid);
    for (SCase const& c : cases)
    {
        SCOPED_TRACE("spin " + std::to_string(c.spinUs) + " us");
        CSpinSetting const spin(c.spinUs);
        unsigned short const a = startEventThread(c.spins ? "EvB" : "EvA");
        long tid = 0;
        runIn(a, [&] { tid = ::syscall(SYS_gettid); });
        auto asleep = [&] { return threadState(tid).state == 'S'; };
        std::atomic<int> ran(0);
        long slept = -1;
        bool clean = false;
        std::chrono::steady_clock::time_point const bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!clean && std::chrono::steady_clock::now() < bound)
        {
            ASSERT_TRUE(fwtest::waitUntil(asleep, 5000)) << "state " << threadState(tid).state;
            SThreadState const loopBefore = threadState(tid);
            long const posterBefore = threadState(poster).preempted;
            ASSERT_GE(loopBefore.sleeps, 0);
            ASSERT_GE(posterBefore, 0);
            for (int i = 0; i < rounds; ++i)
            {
                if (!c.spins)
                {
                    ASSERT_TRUE(fwtest::waitUntil(asleep, 5000)) << "round " << i;
                }
                int const target = ran.load() + 1;
                ASSERT_TRUE(note("round", [&](CZyDispatcher&) { ran.fetch_add(1); })->send(a));
                std::chrono::steady_clock::time_point const roundBound =
                    std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (ran.load() != target)
                {
                    ASSERT_LT(std::chrono::steady_clock::now(), roundBound) << "round " << i;
                }
            }
            SThreadState const loopAfter = threadState(tid);
            slept = loopAfter.sleeps - loopBefore.sleeps;
            clean = !c.spins ||
                    (loopAfter.preempted == loopBefore.preempted && threadState(poster).preempted == posterBefore);
        }
        if (!clean)
        {
            // Both threads never had a CPU at once for a whole set.
            GTEST_SKIP() << "every set of rounds was preempted: the machine is too busy to show the spin";
        }
        // Without the spin every event found the loop asleep (the last one
        // may not have gone back to sleep yet).
        if (c.spins)
            EXPECT_LT(slept, rounds / 2);
        else
            EXPECT_GE(slept, rounds - 1);
        EXPECT_TRUE(fwtest::waitUntil(asleep, 5000)) << "state " << threadState(tid).state;
    }
}

TEST_F(FrameworkTest, SkipDeletionKeepsTheEventUntilANormalDispatch)
{
    unsigned short const a = startEventThread("EvA");
    int destroyed = 0;
    CNoteEvent* kept = nullptr;
    runIn(a,
          [&]
          {
              kept = new CNoteEvent("kept", &destroyed);
              kept->mOnDispatch = [](CZyDispatcher& d) { d.setSkipDeletion(); };
              kept->send();
              CNoteEvent* const normal = new CNoteEvent("normal", &destroyed);
              normal->send();
              CZyDispatcher::current()->dispatchInternalEvents();
          });
    EXPECT_EQ(1, destroyed);
    kept->mOnDispatch = nullptr;
    runIn(a,
          [&]
          {
              kept->send();
              CZyDispatcher::current()->dispatchInternalEvents();
          });
    EXPECT_EQ(2, destroyed);
}

namespace
{
// Posts through its ancestor's dispatcher: an event it creates for its
// own context id runs in the ancestor's thread.
class CPoster : public CZyInheritedDispatcherThread
{
public:
    explicit CPoster(std::atomic<int>& ranIn) : mRanIn(ranIn) {}
    void run() override
    {
        note("posted", [this](CZyDispatcher&) { mRanIn = CZyThread::currentContextID(); })->send(65535, false);
        while (!mStop.load())
        {
            mWake.lock(-1);
        }
    }
    void stop() override
    {
        mStop = true;
        mWake.unlock();
    }

private:
    std::atomic<int>& mRanIn;
    std::atomic<bool> mStop{false};
    CZyBinarySemaphore mWake{false};
};
} // namespace

TEST_F(FrameworkTest, InheritedDispatcherRunsTheEventsInTheAncestorsThread)
{
    unsigned short const a = startEventThread("EvA");
    std::atomic<int> ranIn(-1);
    unsigned short child = 32767;
    runIn(a, [&] { child = TZyThread<CPoster>::start("EvB", ranIn); });
    ASSERT_EQ(2, child);
    EXPECT_EQ(a, CZyThread::parentContextID(child));
    ASSERT_TRUE(fwtest::waitUntil([&] { return ranIn.load() != -1; }));
    EXPECT_EQ(a, ranIn.load());
    EXPECT_EQ(CZyInterThreadComm::sInstance.getDeliveryDispatcher(a),
              CZyInterThreadComm::sInstance.getDeliveryDispatcher(child));
    EXPECT_TRUE(CZyThread::join(child));
}

namespace
{
struct SSeen
{
    std::atomic<unsigned int> internalMaximum{0xFFFFFFFF};
    std::atomic<int> handledIn{-1};
};

// An event that notes the internal high-water mark where it ran, then the
// thread it ran in.
CNoteEvent* seenEvent(char const* text, SSeen& seen)
{
    return note(text,
                [&seen](CZyDispatcher& d)
                {
                    CZyQueueState state;
                    d.getInternalQueueState(state);
                    seen.internalMaximum = state.maximum;
                    // last: the test waits for it, then reads the mark
                    seen.handledIn = CZyThread::currentContextID();
                });
}
} // namespace

TEST_F(FrameworkTest, AnEventCreatedInBAndPostedByCGoesToBsExternalQueue)
{
    unsigned short const b = startEventThread("EvB");
    unsigned short const c = startEventThread("EvC");
    CNoteEvent* created = nullptr;
    SSeen seen;
    runIn(b, [&] { created = seenEvent("fromC", seen); });
    ASSERT_EQ(b, created->getCreatorContextID());
    runIn(c, [&] { EXPECT_TRUE(created->send(b)); });
    ASSERT_TRUE(fwtest::waitUntil([&] { return seen.handledIn.load() != -1; }));
    EXPECT_EQ(b, seen.handledIn.load());
    EXPECT_EQ(0u, seen.internalMaximum.load());

    // A thread outside the framework that names b as the creator is no
    // owner of b's queues either.
    SSeen fromOutside;
    std::thread outside(
        [&]
        {
            CNoteEvent* const e = seenEvent("fromOutside", fromOutside);
            e->setCreatorContextID(b);
            EXPECT_TRUE(e->send(b));
        });
    outside.join();
    ASSERT_TRUE(fwtest::waitUntil([&] { return fromOutside.handledIn.load() != -1; }));
    EXPECT_EQ(b, fromOutside.handledIn.load());
    EXPECT_EQ(0u, fromOutside.internalMaximum.load());
}

namespace
{
class CSequenceEvent : public CZyInternalEvent
{
public:
    CSequenceEvent(int sender, int number) : mSender(sender), mNumber(number) {}
    void dispatchSelf(CZyDispatcher&) const override;
    int mSender;
    int mNumber;
};

struct SSequenceLog
{
    int next[4] = {0, 0, 0, 0};
    int outOfOrder = 0;
    std::atomic<int> total{0};
};
SSequenceLog* gSequenceLog = nullptr;

void CSequenceEvent::dispatchSelf(CZyDispatcher&) const
{
    if (gSequenceLog->next[mSender] != mNumber)
    {
        ++gSequenceLog->outOfOrder;
    }
    gSequenceLog->next[mSender] = mNumber + 1;
    gSequenceLog->total.fetch_add(1, std::memory_order_release);
}
} // namespace

TEST_F(FrameworkTest, FourSendersEachDeliverAllTheirEventsOnceAndInOrder)
{
    int const perSender = 100000;
    SSequenceLog log;
    gSequenceLog = &log;
    unsigned short const target = startEventThread("EvA");
    unsigned short senders[4];
    char const* const names[] = {"EvB", "EvC", "EvD", "EvE"};
    for (int i = 0; i < 4; ++i)
    {
        senders[i] = startEventThread(names[i]);
        ASSERT_NE(32767, senders[i]);
    }
    std::vector<std::thread> drivers;
    for (int i = 0; i < 4; ++i)
    {
        drivers.emplace_back(
            [&, i]
            {
                runIn(senders[i],
                      [&, i]
                      {
                          for (int n = 0; n < perSender; ++n)
                          {
                              (new CSequenceEvent(i, n))->send(target);
                          }
                      });
            });
    }
    for (std::thread& t : drivers)
    {
        t.join();
    }
    ASSERT_TRUE(fwtest::waitUntil([&] { return log.total.load(std::memory_order_acquire) == 4 * perSender; }, 60000));
    runIn(target, [] {});
    EXPECT_EQ(0, log.outOfOrder);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(perSender, log.next[i]);
    }
    CZyQueueState state;
    ASSERT_TRUE(CZyInterThreadComm::sInstance.getExternalQueueState(target, state));
    EXPECT_TRUE(state.external);
    EXPECT_GE(state.maximum, 1u);
    gSequenceLog = nullptr;
}

namespace
{
class CCountedEvent : public CZyInternalEvent
{
public:
    explicit CCountedEvent(std::atomic<int>& destroyed) : mDestroyed(destroyed) {}
    ~CCountedEvent() override { mDestroyed.fetch_add(1, std::memory_order_relaxed); }
    void dispatchSelf(CZyDispatcher&) const override {}

private:
    std::atomic<int>& mDestroyed;
};

// An event loop whose dispatcher lives on the heap: a sender that reaches it
// after it went away touches freed memory, which the sanitizers see.
void heapLoop(void* server, CZyThread&)
{
    std::unique_ptr<fwtest::CEventThread> const loop(
        new fwtest::CEventThread(*static_cast<ZyTimer::SZyTimerServer*>(server)));
    CZyThread::run(*loop);
}

struct SSendKind
{
    char const* name;
    bool (*send)(CZyEvent& event, unsigned short target);
};
} // namespace

// Threads outside the framework send to a loop while it ends, and one reads
// its queue state: each event is delivered, discarded with the dispatcher,
// or refused (send false, event deleted) once the dispatcher is gone; no
// thread reaches it after it went away.
TEST_F(FrameworkTest, SendsRacingTheEndOfTheTargetsDispatcherAreDeliveredOrRefused)
{
    static SSendKind const kinds[] = {
        {"by the target's id", [](CZyEvent& e, unsigned short target) { return e.send(target); }},
        {"as an event the target created",
         [](CZyEvent& e, unsigned short target)
         {
             e.setCreatorContextID(target);
             return e.send();
         }},
    };
    int const senderCount = 3;
    for (int round = 0; round < 100; ++round)
    {
        unsigned short const target = CZyThread::start(&heapLoop, &timerServer(), "EvA");
        ASSERT_NE(CZyThread::INVALID_CONTEXT_ID, target);
        std::atomic<int> sent{0};
        std::atomic<int> refused{0};
        std::atomic<int> destroyed{0};
        std::vector<std::thread> senders;
        for (int s = 0; s < senderCount; ++s)
        {
            SSendKind const& kind = kinds[(round + s) % 2];
            senders.emplace_back(
                [&, kind]
                {
                    for (;;)
                    {
                        if (!kind.send(*new CCountedEvent(destroyed), target))
                        {
                            refused.fetch_add(1);
                            return;
                        }
                        sent.fetch_add(1);
                    }
                });
        }
        ASSERT_TRUE(fwtest::waitUntil([&] { return sent.load() >= senderCount; }));
        // The queue-state command reads the same dispatcher until it is gone.
        std::thread reader(
            [target]
            {
                CZyQueueState state;
                while (CZyInterThreadComm::sInstance.getExternalQueueState(target, state))
                {
                }
            });
        EXPECT_TRUE(CZyThread::stop(target));
        EXPECT_TRUE(CZyThread::join(target));
        reader.join();
        for (std::thread& t : senders)
        {
            t.join();
        }
        ASSERT_EQ(senderCount, refused.load()) << "round " << round;
        ASSERT_EQ(sent.load() + senderCount, destroyed.load()) << "round " << round;
    }
}

TEST_F(FrameworkTest, DispatcherInfoOfRegisteredThreads)
{
    for (char const* name : {"EvA", "EvB", "EvC"})
    {
        ASSERT_NE(32767, startEventThread(name));
    }
    SZyDispatcherInfo infos[4];
    EXPECT_EQ(2u, CZyInterThreadComm::sInstance.getLocalDispatcherInfo(infos, 2));
    EXPECT_EQ(1, infos[0].contextId);
    EXPECT_EQ(2, infos[1].contextId);
    EXPECT_EQ(3u, CZyInterThreadComm::sInstance.getLocalDispatcherInfo(infos, 4));
    EXPECT_EQ(0u, CZyInterThreadComm::sInstance.getLocalDispatcherInfo(nullptr, 4));
    CZyQueueState state;
    EXPECT_FALSE(CZyInterThreadComm::sInstance.getInternalQueueState(0, state)); // the root has none
    EXPECT_FALSE(CZyInterThreadComm::sInstance.getInternalQueueState(40000, state));
    EXPECT_TRUE(CZyInterThreadComm::sInstance.getInternalQueueState(3, state));

    std::vector<std::uint64_t> buffer(8, 0);
    SZyDispatcherInfoArray* const array = reinterpret_cast<SZyDispatcherInfoArray*>(buffer.data());
    array->count = 1;
    array->infos[0] = infos[0];
    CZyDispatcherInfoVector vector(*array);
    CZyDispatcherInfoVector const copy(vector);
    ASSERT_EQ(1u, copy.size());
    EXPECT_EQ(1, copy[0].contextId);
    for (int bad : {-1, 1})
    {
        CZyDispatcherInfo const& record = copy[bad];
        EXPECT_EQ(32767, record.contextId);
        EXPECT_EQ(0u, record.internalQueue.maximum);
        EXPECT_EQ(0u, record.externalQueue.current);
    }
}

TEST_F(FrameworkTest, DispatcherTableRefusals)
{
    CZyDispatcher loose;
    EXPECT_FALSE(CZyInterThreadComm::sInstance.registerDispatcher(32767, loose));
    EXPECT_FALSE(CZyInterThreadComm::sInstance.registerDispatcher(16, loose)); // beyond the table
    unsigned short const a = startEventThread("EvA");
    EXPECT_FALSE(CZyInterThreadComm::sInstance.registerDispatcher(a, loose)); // already has one
    EXPECT_EQ(nullptr, CZyDispatcher::current());
}

// send() goes to the creator's full id: one past 16 bits names no thread,
// not the thread of its low half.
TEST_F(FrameworkTest, SendToACreatorIdPastSixteenBitsIsRefused)
{
    unsigned short const a = startEventThread("EvA");
    int destroyed = 0;
    bool sent = true;
    runIn(a,
          [&]
          {
              CNoteEvent* const e = new CNoteEvent("wide", &destroyed);
              e->setCreatorContextID(0x10000u + a);
              sent = e->send();
              CZyDispatcher::current()->dispatchInternalEvents();
          });
    EXPECT_FALSE(sent);
    EXPECT_EQ(1, destroyed);
}

TEST(EventQueue, IntrusiveFifoWithSwapAndTargetedRemoval)
{
    std::vector<std::string> log;
    CRecorder keep("k", log), drop("d", log);
    int destroyed = 0;
    CZyEventQueue a, b;
    CNoteEvent* const e1 = new CNoteEvent("1", &destroyed);
    CNoteEvent* const e2 = new CNoteEvent("2", &destroyed);
    CNoteEvent* const e3 = new CNoteEvent("3", &destroyed);
    e2->setTargetConsumer(&drop);
    EXPECT_EQ(1, a.insert(*e1));
    EXPECT_EQ(2, a.insert(*e2));
    EXPECT_EQ(3, a.insert(*e3));
    EXPECT_EQ(1, a.removeConsumer(&drop));
    EXPECT_EQ(1, destroyed);
    swap(a, b);
    EXPECT_EQ(0, a.getSize());
    EXPECT_EQ(2, b.getSize());
    CNoteEvent* const e4 = new CNoteEvent("4", &destroyed);
    b.insert(*e4); // the insert position moved with the swap
    EXPECT_EQ(e1, b.pop());
    EXPECT_EQ(e3, b.pop());
    EXPECT_EQ(e4, b.pop());
    EXPECT_EQ(nullptr, b.pop());
    CZyEventQueue::tPredicate const none = nullptr;
    b.insert(*e1);
    EXPECT_EQ(0, b.removeSpecificConsumer(nullptr, &none, nullptr));
    EXPECT_EQ(0, b.removeSpecificConsumer(nullptr, nullptr, nullptr));
    delete e3;
    delete e4;
    EXPECT_EQ(3, destroyed);
}

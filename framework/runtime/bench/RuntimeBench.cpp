// Figures of the runtime's hot paths, each against a baseline of the same run:
//
// CrossThreadEvent: an event posted to a registered consumer of another
//   framework thread and answered, per round trip, against a bare mutex and
//   condition-variable hand-off round trip (MutexCondvarRoundTrip); one
//   hand-off is also set against a local message round trip of the platform
//   (PlatMsgRoundTrip).
// EventLoopWatchdog: the same ping-pong between threads whose watchdogs run
//   (limit 1000 ms) against rallies of the same two threads with their
//   watchdogs taken off the loop, in turns with them (EventLoopWatchdog/plain):
//   the median of the pairs' ratios.
// OwnThreadEvent: an event to the own thread's target consumer, reused
//   through skip-deletion, against a virtual call plus a deque push and pop
//   (VirtualCallDeque); beside it the same without delivery
//   (OwnThreadSendDispatch) and without send (OwnThreadQueueDispatch), which
//   split the figure into its steps, a fresh event per iteration and delivery
//   through the class registry. OwnThreadEventReusedInTurns takes the event
//   and the baseline in blocks in turns (/plain): the median of the blocks'
//   ratios.
// JobHandOff: a job handed to an executor until its first step runs on the
//   executor thread (one-way latency) against a one-way mutex and
//   condition-variable hand-off between two threads, taken in turns with it
//   (JobHandOff/plain): the median of the iterations' ratios of medians.
//   MutexCondvarHandOff is that hand-off alone (median).
// Timer: start+stop of a timer that is not the earliest, and of one that
//   re-arms the thread's timer, against a timerfd arm+disarm pair
//   (TimerfdArmDisarm); the lateness of a 1 ms one-shot (median) against a
//   thread blocked in read on a timerfd (TimerfdLateness).
// DeviceRead (DeviceBench.cpp): a client's read answered by a component
//   through its device against the same read answered in the
//   resource-manager callback (DirectRead), N = 16, 4096, 65536 bytes, both
//   read in blocks in turns (DeviceReadInTurns, /plain: the direct reads).
//   The median of the blocks' ratios.
#include <runtime/ZyComponentReference.hpp>
#include <runtime/ZyDispatcher.hpp>
#include <runtime/ZyInterThreadComm.hpp>
#include <runtime/ZyIntraThreadComm.hpp>
#include <runtime/ZyJobExecutor.hpp>
#include <runtime/ZyThread.hpp>
#include <runtime/ZyTimer.hpp>
#include <runtime/ZyTimerManager.hpp>
#include <runtime/ZyTimerServer.hpp>
#include <testkit/FrameworkTest.hpp>

#include "InTurns.hpp"
#include "MutexCondvarRoundTrip.hpp"
#include "PingPongEvents.hpp"

#include <corekit/ZyBinarySemaphore.hpp>
#include <corekit/ZyOperatingSystem.hpp>
#include <plat/neutrino.h>
#include <plat/test/World.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <sched.h>
#include <string>
#include <sys/timerfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// ---- the framework process ----

struct SProcess
{
    std::unique_ptr<plat::test::World> world;
    std::unique_ptr<fwtest::CTableConfigurator> configurator;
    ZyTimer::SZyTimerServer* server = nullptr;
    std::unique_ptr<CZyIntraThreadComm> rootBlock;
};
SProcess gProcess;

void eventThread(void* server, CZyThread&)
{
    fwtest::CEventThread loop(*static_cast<ZyTimer::SZyTimerServer*>(server));
    CZyThread::run(loop);
}

// An event loop whose watchdog can be taken off and put back, in its thread.
class CSwitchableLoop : public fwtest::CEventThread
{
public:
    using fwtest::CEventThread::CEventThread;
    // From an event of this loop, between the loop's resume and suspend.
    void watch(bool on)
    {
        if (on)
        {
            mpWatchdog = &CZyThread::getCurrentThread()->getWatchdog();
        }
        else if (mpWatchdog != nullptr)
        {
            // Left suspended: its check stops as for a waiting thread.
            mpWatchdog->suspend();
            mpWatchdog = nullptr;
        }
    }
};
thread_local CSwitchableLoop* tpSwitchableLoop = nullptr;

void switchableEventThread(void* server, CZyThread&)
{
    CSwitchableLoop loop(*static_cast<ZyTimer::SZyTimerServer*>(server));
    tpSwitchableLoop = &loop;
    CZyThread::run(loop);
    tpSwitchableLoop = nullptr;
}

// ---- cross-thread ping-pong ----

using fwbench::CBall;
using fwbench::CPlayer;

struct SPingPong
{
    unsigned short a = 32767;
    unsigned short b = 32767;
    CPlayer* playerA = nullptr;
    CPlayer* playerB = nullptr;
};
SPingPong gPing; // event threads without watchdog
SPingPong gDog;  // event threads with a watchdog of 1000 ms

void runInThread(unsigned short thread, std::function<void()> fn)
{
    // The root posts a closure and waits for it.
    struct CClosure : public CZyInternalEvent
    {
        std::function<void()> fn;
        CZyBinarySemaphore* done;
        void dispatchSelf(CZyDispatcher&) const override
        {
            fn();
            done->unlock();
        }
    };
    CZyBinarySemaphore done(false);
    CClosure* const event = new CClosure;
    event->fn = std::move(fn);
    event->done = &done;
    event->send(thread);
    done.lock(-1);
}

constexpr long kRally = 1000;

// One rally of kRally round trips, served by the pair's first player.
void playRally(SPingPong& pair, CZyBinarySemaphore& done)
{
    runInThread(pair.a,
                [&]
                {
                    pair.playerA->remaining = kRally;
                    pair.playerA->done = &done;
                    (new CBall)->send(pair.b);
                });
    done.lock(-1);
}

void CrossThreadEvent(benchmark::State& state)
{
    CZyBinarySemaphore done(false);
    for (auto _ : state)
    {
        playRally(gPing, done);
    }
    state.SetItemsProcessed(state.iterations() * kRally);
}

// The same ping-pong between threads whose watchdogs run, each rally timed
// beside one of the same two threads with their watchdogs off the loop: where
// a process's threads run moves a rally's time by more than the watchdog
// costs, and another pair of threads lands elsewhere. Order alternates.
void EventLoopWatchdog(benchmark::State& state)
{
    CZyBinarySemaphore done(false);
    bool watched = true;
    auto const watch = [&](bool on)
    {
        if (on != watched)
        {
            for (unsigned short const thread : {gDog.a, gDog.b})
            {
                runInThread(thread, [on] { tpSwitchableLoop->watch(on); });
            }
            watched = on;
        }
    };
    fwbench::timeInTurns(
        state, kRally, [&](bool) { playRally(gDog, done); }, watch);
    watch(true);
    std::uint32_t measurements = 0;
    runInThread(gDog.a, [&] { measurements = CZyThread::getCurrentThread()->getWatchdog().getSequence(); });
    if (measurements == 0)
    {
        state.SkipWithError("the watchdog of DogA never ran");
    }
}

void MutexCondvarRoundTrip(benchmark::State& state)
{
    fwbench::mutexCondvarRoundTrips(state, kRally);
}

void PlatMsgRoundTrip(benchmark::State& state)
{
    int const chid = plat_channel_create(0);
    int const coid = plat_connect_attach(0, 0, chid, PLAT_NTO_SIDE_CHANNEL, 0);
    std::atomic<bool> stop(false);
    std::thread server(
        [&]
        {
            char buffer[64];
            for (;;)
            {
                int const rcvid = plat_msg_receive(chid, buffer, sizeof buffer, nullptr);
                if (rcvid < 0 || (rcvid == 0 && stop.load()))
                {
                    return;
                }
                if (rcvid > 0)
                {
                    plat_msg_reply(rcvid, 0, buffer, 8);
                }
            }
        });
    char message[8] = {0};
    char reply[8];
    for (auto _ : state)
    {
        plat_msg_send(coid, message, sizeof message, reply, sizeof reply);
    }
    stop = true;
    plat_msg_send_pulse(coid, 1, 1, 0);
    server.join();
    plat_connect_detach(coid);
    plat_channel_destroy(chid);
    state.SetItemsProcessed(state.iterations());
}

// ---- own-thread events (in the root, which has a block of its own) ----
} // namespace

// Consumers and handlers have external linkage, so the compiler cannot see
// every class of the hierarchy and devirtualise the calls under test.
namespace fwbench
{
class CSelfEvent;
class ISelfConsumer : public IZyEventConsumer
{
public:
    virtual void processEvent(CSelfEvent const& event) = 0;
};

class CSelfEvent : public CZyInternalEvent
{
public:
    explicit CSelfEvent(bool reused) : mReused(reused) {}
    void* castToPtr(CZyClassID const& id) override { return id == sClassID ? this : CZyInternalEvent::castToPtr(id); }
    void dispatchSelf(CZyDispatcher& dispatcher) const override
    {
        CZyEvent::dispatchSelf(dispatcher);
        deliverEvent(dispatcher, sClassID, &deliverFunc);
        if (mReused)
        {
            dispatcher.setSkipDeletion();
        }
    }
    static void deliverFunc(CZyEvent const& event, IZyEventConsumer& consumer)
    {
        static_cast<ISelfConsumer&>(consumer).processEvent(static_cast<CSelfEvent const&>(event));
    }
    bool mReused;
    static CZyClassID const sClassID;
};
CZyClassID const CSelfEvent::sClassID("CSelfEvent");

// Dispatched without delivery: the queue and dispatch steps alone.
class CBareEvent : public CZyInternalEvent
{
public:
    void dispatchSelf(CZyDispatcher& dispatcher) const override
    {
        ++dispatched;
        dispatcher.setSkipDeletion();
    }
    mutable long dispatched = 0;
};

class CCounter : public ISelfConsumer
{
public:
    // Out of line on both sides: a handler body is never inlined into the
    // path under test (the compiler would guess the target and inline it).
    __attribute__((noinline)) void processEvent(CSelfEvent const&) override { benchmark::DoNotOptimize(++count); }
    long count = 0;
};

struct IHandler
{
    virtual ~IHandler() {}
    virtual void handle(int value) = 0;
};
struct CHandler : IHandler
{
    __attribute__((noinline)) void handle(int value) override { benchmark::DoNotOptimize(count += value); }
    long count = 0;
};
} // namespace fwbench

namespace
{
using fwbench::CBareEvent;
using fwbench::CCounter;
using fwbench::CSelfEvent;

// One reused event targeted at a consumer of the root, sent (or queued by
// the dispatcher directly) and dispatched per iteration; returns how often
// the consumer ran.
template <bool kSend> inline void ownThreadRound(CZyDispatcher& dispatcher, CZyEvent& event)
{
    if (kSend)
    {
        event.send();
    }
    else
    {
        dispatcher.addIntEvent(event, false);
    }
    dispatcher.dispatchInternalEvents();
}

template <bool kSend> long reusedTargeted(benchmark::State& state, CZyEvent& event)
{
    CZyDispatcher& dispatcher = gProcess.rootBlock->getDispatcher();
    CCounter consumer;
    event.setTargetConsumer(&consumer);
    for (auto _ : state)
    {
        ownThreadRound<kSend>(dispatcher, event);
    }
    event.setTargetConsumer(nullptr);
    return consumer.count;
}

// Every iteration must have gone the own thread's way to its end.
void expectEvery(benchmark::State& state, long count)
{
    if (count != static_cast<long>(state.iterations()))
    {
        state.SkipWithError("an iteration missed the own-thread path");
    }
}

void OwnThreadEventReused(benchmark::State& state)
{
    CSelfEvent* const event = new CSelfEvent(true);
    expectEvery(state, reusedTargeted<true>(state, *event));
    delete event;
}

// The same event without its delivery: send, queue and dispatch.
void OwnThreadSendDispatch(benchmark::State& state)
{
    CBareEvent* const event = new CBareEvent;
    reusedTargeted<true>(state, *event);
    expectEvery(state, event->dispatched);
    delete event;
}

// Queued by the dispatcher directly: the queue and dispatch steps alone.
void OwnThreadQueueDispatch(benchmark::State& state)
{
    CBareEvent* const event = new CBareEvent;
    reusedTargeted<false>(state, *event);
    expectEvery(state, event->dispatched);
    delete event;
}

void OwnThreadEventFresh(benchmark::State& state)
{
    CZyDispatcher& dispatcher = gProcess.rootBlock->getDispatcher();
    CCounter consumer;
    for (auto _ : state)
    {
        CSelfEvent* const event = new CSelfEvent(false);
        event->setTargetConsumer(&consumer);
        event->send();
        dispatcher.dispatchInternalEvents();
    }
    expectEvery(state, consumer.count);
}

void OwnThreadEventRegistry(benchmark::State& state)
{
    CZyDispatcher& dispatcher = gProcess.rootBlock->getDispatcher();
    CCounter consumer;
    CZyEvent::addListener(CSelfEvent::sClassID, consumer);
    CSelfEvent* const event = new CSelfEvent(true);
    for (auto _ : state)
    {
        event->send();
        dispatcher.dispatchInternalEvents();
    }
    delete event;
    CZyEvent::removeListener(CSelfEvent::sClassID, consumer);
    expectEvery(state, consumer.count);
}

inline void virtualCallDequeRound(fwbench::IHandler* handler, std::deque<int>& queue)
{
    // The compiler may not know the target: a real indirect call.
    benchmark::DoNotOptimize(handler);
    queue.push_back(1);
    int const value = queue.front();
    queue.pop_front();
    handler->handle(value);
}

void VirtualCallDeque(benchmark::State& state)
{
    fwbench::CHandler concrete;
    fwbench::IHandler* handler = &concrete;
    std::deque<int> queue;
    for (auto _ : state)
    {
        virtualCallDequeRound(handler, queue);
    }
}

// OwnThreadEventReused and VirtualCallDeque in blocks taken in turns: this
// machine runs a loop of a few nanoseconds at one speed for a while and at
// about 1.7 times that for another (in one process, with the same addresses),
// so cases measured a second apart can land in different phases. Order
// alternates; the figure is the median of the blocks' ratios.
void OwnThreadEventReusedInTurns(benchmark::State& state)
{
    constexpr int kBlock = 4000;
    CZyDispatcher& dispatcher = gProcess.rootBlock->getDispatcher();
    CSelfEvent* const event = new CSelfEvent(true);
    CCounter consumer;
    event->setTargetConsumer(&consumer);
    fwbench::CHandler concrete;
    fwbench::IHandler* handler = &concrete;
    std::deque<int> queue;
    fwbench::timeInTurns(state, kBlock,
                         [&](bool own)
                         {
                             for (int i = 0; i < kBlock; ++i)
                             {
                                 if (own)
                                 {
                                     ownThreadRound<true>(dispatcher, *event);
                                 }
                                 else
                                 {
                                     virtualCallDequeRound(handler, queue);
                                 }
                             }
                         });
    event->setTargetConsumer(nullptr);
    delete event;
    if (consumer.count != static_cast<long>(state.iterations()) * kBlock)
    {
        state.SkipWithError("an iteration missed the own-thread path");
    }
}

// ---- job hand-off (one-way latency, median of the iterations) ----

std::uint64_t median(std::vector<std::uint64_t> values);

// When and where a woken thread ran.
struct SRan
{
    std::uint64_t at = 0;
    int cpu = -1;
    void stamp()
    {
        at = ZyOperatingSystem::getMonotonicTime();
        cpu = sched_getcpu();
    }
    // Nanoseconds since handedAt; local: it ran on the CPU of the hand-off.
    std::uint64_t since(std::uint64_t handedAt, int handedOn, bool& local) const
    {
        local = cpu == handedOn;
        return at > handedAt ? at - handedAt : 0;
    }
};

class CStampJob : public CZyJob
{
public:
    CStampJob(SRan& ran, CZyBinarySemaphore& done) : mRan(ran), mDone(done) {}
    bool execute(int&) override
    {
        mRan.stamp();
        mDone.unlock();
        return true;
    }

private:
    SRan& mRan;
    CZyBinarySemaphore& mDone;
};

CZyJobExecutor* gExecutor = nullptr;

// Nanoseconds from handing a job to the executor until it runs there.
std::uint64_t handJob(SRan& ran, CZyBinarySemaphore& done, bool& local)
{
    CStampJob* const job = new CStampJob(ran, done);
    int const cpu = sched_getcpu();
    std::uint64_t const handedAt = ZyOperatingSystem::getMonotonicTime();
    gExecutor->execute(job, 5);
    done.lock(-1);
    return ran.since(handedAt, cpu, local);
}

// A thread woken by a mutex and condition-variable hand-off.
class CCondvarPeer
{
public:
    CCondvarPeer() : mPeer([this] { run(); }) {}
    ~CCondvarPeer()
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mStop = true;
        }
        mCondition.notify_one();
        mPeer.join();
    }
    // Nanoseconds from the hand-off until the peer runs.
    std::uint64_t handOff(bool& local)
    {
        int const cpu = sched_getcpu();
        std::uint64_t const handedAt = ZyOperatingSystem::getMonotonicTime();
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mHanded = true;
        }
        mCondition.notify_one();
        mDone.lock(-1);
        return mRan.since(handedAt, cpu, local);
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(mMutex);
        for (;;)
        {
            mCondition.wait(lock, [this] { return mHanded || mStop; });
            if (mStop)
            {
                return;
            }
            mHanded = false;
            mRan.stamp();
            mDone.unlock();
        }
    }
    std::mutex mMutex;
    std::condition_variable mCondition;
    bool mHanded = false;
    bool mStop = false;
    SRan mRan;
    CZyBinarySemaphore mDone{false};
    std::thread mPeer; // last: it starts with the rest in place
};

// Each iteration hands kTurns jobs to the executor and as many times to a
// condition-variable peer, in turns with the order alternating: where the
// threads run moves a hand-off by more than the executor costs (separate
// phases gave 1.06 and 1.54 in two runs of one build), and hand-offs taken in
// turns see the same placement. A single pair's ratio moves with which of
// the two went first; an iteration's ratio of medians does not.
constexpr int kTurns = 8;

void JobHandOff(benchmark::State& state)
{
    SRan ran;
    CZyBinarySemaphore done(false);
    CCondvarPeer plain;
    std::vector<std::uint64_t> latency;
    std::vector<std::uint64_t> plainLatency;
    std::vector<double> ratios;
    std::uint64_t jobLocal = 0;
    std::uint64_t plainLocal = 0;
    for (auto _ : state)
    {
        std::vector<std::uint64_t> turn[2]; // job, plain
        for (int i = 0; i < 2 * kTurns; ++i)
        {
            bool local = false;
            bool const job = (i % 4 == 0) || (i % 4 == 3); // job, plain, plain, job, ...
            turn[job ? 0 : 1].push_back(job ? handJob(ran, done, local) : plain.handOff(local));
            (job ? jobLocal : plainLocal) += local ? 1u : 0u;
        }
        latency.insert(latency.end(), turn[0].begin(), turn[0].end());
        plainLatency.insert(plainLatency.end(), turn[1].begin(), turn[1].end());
        std::uint64_t const jobMedian = median(turn[0]);
        std::uint64_t const plainMedian = median(turn[1]);
        ratios.push_back(static_cast<double>(jobMedian) / static_cast<double>(plainMedian > 0 ? plainMedian : 1));
        state.SetIterationTime(static_cast<double>(jobMedian) / 1e9);
    }
    double const n = static_cast<double>(latency.size() > 0 ? latency.size() : 1u);
    state.counters["median_ns"] = static_cast<double>(median(latency));
    state.counters["plain_ns"] = static_cast<double>(median(plainLatency));
    // Shares of the hand-offs whose woken thread ran on the hander's CPU.
    state.counters["job_local"] = static_cast<double>(jobLocal) / n;
    state.counters["plain_local"] = static_cast<double>(plainLocal) / n;
    std::sort(ratios.begin(), ratios.end());
    state.counters["pair_ratio"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
}

void MutexCondvarHandOff(benchmark::State& state)
{
    CCondvarPeer peer;
    std::vector<std::uint64_t> latency;
    for (auto _ : state)
    {
        bool local = false;
        latency.push_back(peer.handOff(local));
        state.SetIterationTime(static_cast<double>(latency.back()) / 1e9);
    }
    state.counters["median_ns"] = static_cast<double>(median(latency));
}

// ---- timers (in the root) ----

class CTimerSink : public IZyTimerConsumer
{
public:
    void processEvent(CZyTimerEvent const&) override
    {
        firedAt = ZyOperatingSystem::getMonotonicTime();
        fired = true;
    }
    std::uint64_t firedAt = 0;
    bool fired = false;
};

void TimerStartStopNotEarliest(benchmark::State& state)
{
    CTimerSink sink;
    CZyTimer anchor(sink, "anchor");
    CZyTimer timer(sink, "timer");
    anchor.start(3600000, 1);
    for (auto _ : state)
    {
        timer.start(7200000, 1);
        timer.stop();
    }
    anchor.stop();
}

void TimerStartStopRearm(benchmark::State& state)
{
    CTimerSink sink;
    CZyTimer timer(sink, "timer");
    for (auto _ : state)
    {
        timer.start(3600000, 1);
        timer.stop();
    }
}

void TimerfdArmDisarm(benchmark::State& state)
{
    int const fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    itimerspec arm = {{0, 0}, {3600, 0}};
    itimerspec disarm = {{0, 0}, {0, 0}};
    for (auto _ : state)
    {
        timerfd_settime(fd, 0, &arm, nullptr);
        timerfd_settime(fd, 0, &disarm, nullptr);
    }
    close(fd);
}

std::uint64_t median(std::vector<std::uint64_t> values)
{
    if (values.empty())
    {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void TimerLateness(benchmark::State& state)
{
    CZyDispatcher& dispatcher = gProcess.rootBlock->getDispatcher();
    CZyTimerManager& manager = gProcess.rootBlock->getTimerManager();
    CTimerSink sink;
    CZyTimer timer(sink, "late");
    std::vector<std::uint64_t> late;
    for (auto _ : state)
    {
        sink.fired = false;
        timer.start(1, 1);
        std::uint64_t const due = ZyOperatingSystem::getMonotonicBias() + timer.getNextExpiry() * 1000000ull;
        while (!sink.fired)
        {
            dispatcher.waitForTrigger();
            manager.processTick();
        }
        late.push_back(sink.firedAt > due ? sink.firedAt - due : 0);
    }
    state.counters["median_ns"] = static_cast<double>(median(late));
}

void TimerfdLateness(benchmark::State& state)
{
    int const fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    std::vector<std::uint64_t> late;
    for (auto _ : state)
    {
        std::uint64_t const due = ZyOperatingSystem::getMonotonicTime() + 1000000ull;
        itimerspec arm = {{0, 0}, {static_cast<time_t>(due / 1000000000ull), static_cast<long>(due % 1000000000ull)}};
        timerfd_settime(fd, TFD_TIMER_ABSTIME, &arm, nullptr);
        std::uint64_t expirations = 0;
        if (read(fd, &expirations, sizeof expirations) != sizeof expirations)
        {
            state.SkipWithError("timerfd read");
            break;
        }
        std::uint64_t const now = ZyOperatingSystem::getMonotonicTime();
        late.push_back(now > due ? now - due : 0);
    }
    close(fd);
    state.counters["median_ns"] = static_cast<double>(median(late));
}

// ---- ratios ----

class CRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(std::vector<Run> const& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (Run const& run : runs)
        {
            // With repetitions only their medians count.
            if (run.run_type == Run::RT_Aggregate ? run.aggregate_name != "median" : run.repetitions > 1)
            {
                continue;
            }
            // One-thread cases count their CPU time (on a loaded machine the
            // wall time adds whatever else ran meanwhile); cases of several
            // threads count wall time and compare with wall time.
            bool const wall = !run.run_name.time_type.empty();
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty())
            {
                name += "/" + run.run_name.args;
            }
            if (wall)
            {
                name += "/" + run.run_name.time_type;
            }
            double perItem = wall ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
            auto const items = run.counters.find("items_per_second");
            if (items != run.counters.end() && items->second.value > 0)
            {
                perItem = 1e9 / items->second.value;
            }
            mPerItemNs[name] = perItem;
            auto const m = run.counters.find("median_ns");
            if (m != run.counters.end())
            {
                mMedianNs[name] = m->second.value;
            }
            auto const plain = run.counters.find("plain_ns");
            if (plain != run.counters.end())
            {
                std::string const args = run.run_name.args.empty() ? "" : "/" + run.run_name.args;
                mPerItemNs[run.run_name.function_name + args + "/plain"] = plain->second.value;
            }
            auto const pair = run.counters.find("pair_ratio");
            if (pair != run.counters.end())
            {
                mPairRatio[name] = pair->second.value;
            }
        }
    }

    void printRatios() const
    {
        std::printf("\nRatios to the baselines of this run:\n");
        ratio("CrossThreadEvent/real_time", "MutexCondvarRoundTrip/real_time", mPerItemNs, "goal <= 1.3");
        handoff();
        pairRatio("EventLoopWatchdog/manual_time", "EventLoopWatchdog/plain", mPerItemNs, "goal <= 1.1 (median pair)");
        pairRatio("JobHandOff/manual_time", "JobHandOff/plain", mMedianNs, "goal <= 1.3 (median pair)");
        ratio("JobHandOff/manual_time", "MutexCondvarHandOff/manual_time", mMedianNs, "separate phases (medians)");
        pairRatio("OwnThreadEventReusedInTurns/manual_time", "OwnThreadEventReusedInTurns/plain", mPerItemNs,
                  "goal <= 3 (median pair)");
        ratio("OwnThreadEventReused", "VirtualCallDeque", mPerItemNs, "separate phases");
        ratio("OwnThreadSendDispatch", "VirtualCallDeque", mPerItemNs, "without delivery");
        ratio("OwnThreadQueueDispatch", "VirtualCallDeque", mPerItemNs, "without send, delivery");
        ratio("OwnThreadEventFresh", "VirtualCallDeque", mPerItemNs, "reported");
        ratio("OwnThreadEventRegistry", "VirtualCallDeque", mPerItemNs, "reported");
        ratio("TimerStartStopNotEarliest", "TimerfdArmDisarm", mPerItemNs, "goal <= 1");
        ratio("TimerStartStopRearm/real_time", "TimerfdArmDisarm/real_time", mPerItemNs, "goal <= 20");
        ratio("TimerLateness/real_time", "TimerfdLateness/real_time", mMedianNs, "goal <= 2 (medians)");
        for (char const* n : {"16", "4096", "65536"})
        {
            std::string const turns = std::string("DeviceReadInTurns/") + n;
            pairRatio((turns + "/manual_time").c_str(), (turns + "/plain").c_str(), mPerItemNs,
                      "goal <= 2 (median pair)");
            std::string const device = std::string("BM_DeviceRead/") + n + "/real_time";
            std::string const direct = std::string("BM_DirectRead/") + n + "/real_time";
            ratio(device.c_str(), direct.c_str(), mPerItemNs, "separate phases (medians)");
        }
    }

private:
    typedef std::map<std::string, double> Figures;
    static void ratio(char const* name, char const* baseline, Figures const& figures, char const* goal)
    {
        auto const a = figures.find(name);
        auto const b = figures.find(baseline);
        if (a == figures.end() || b == figures.end() || b->second <= 0)
        {
            return;
        }
        std::printf("  %-36s / %-32s = %7.3f   (%.1f ns / %.1f ns; %s)\n", name, baseline, a->second / b->second,
                    a->second, b->second, goal);
    }
    // A case that sets each of its iterations against a baseline taken in
    // turns with it: the median of those ratios.
    void pairRatio(char const* name, char const* baseline, Figures const& figures, char const* goal) const
    {
        auto const r = mPairRatio.find(name);
        auto const a = figures.find(name);
        auto const b = mPerItemNs.find(baseline);
        if (r == mPairRatio.end() || a == figures.end() || b == mPerItemNs.end())
        {
            return;
        }
        std::printf("  %-36s / %-32s = %7.3f   (%.1f ns / %.1f ns; %s)\n", name, baseline, r->second, a->second,
                    b->second, goal);
    }
    void handoff() const
    {
        auto const a = mPerItemNs.find("CrossThreadEvent/real_time");
        auto const b = mPerItemNs.find("PlatMsgRoundTrip/real_time");
        if (a == mPerItemNs.end() || b == mPerItemNs.end() || b->second <= 0)
        {
            return;
        }
        std::printf("  one hand-off (CrossThreadEvent/2) / PlatMsgRoundTrip = %7.3f   (no goal)\n",
                    a->second / 2 / b->second);
    }

    Figures mPerItemNs;
    Figures mMedianNs;
    Figures mPairRatio;
};

bool startPair(SPingPong& pair, char const* a, char const* b, CZyThread::tThreadFunction loop)
{
    pair.a = CZyThread::start(loop, gProcess.server, a);
    pair.b = CZyThread::start(loop, gProcess.server, b);
    if (pair.a == 32767 || pair.b == 32767)
    {
        return false;
    }
    runInThread(pair.a,
                [&pair]
                {
                    pair.playerA = new CPlayer;
                    pair.playerA->peer = pair.b;
                    CZyEvent::addListener(CBall::sClassID, *pair.playerA);
                });
    runInThread(pair.b,
                [&pair]
                {
                    pair.playerB = new CPlayer;
                    pair.playerB->peer = pair.a;
                    CZyEvent::addListener(CBall::sClassID, *pair.playerB);
                });
    return true;
}

void stopPair(SPingPong& pair)
{
    runInThread(pair.a, [&pair] { delete pair.playerA; });
    runInThread(pair.b, [&pair] { delete pair.playerB; });
    CZyThread::join(pair.a);
    CZyThread::join(pair.b);
}

bool bringUp()
{
    gProcess.world.reset(new plat::test::World());
    gProcess.world->enter();
    ZyOSTypes::SZyThreadParam watched = fwtest::defaultParam();
    watched.watchdogLimit = 1000;
    std::vector<fwtest::SThreadRow> rows = {{"Root", 0, fwtest::defaultParam(), ""},
                                            {"PingA", 1, fwtest::defaultParam(), ""},
                                            {"PingB", 2, fwtest::defaultParam(), ""},
                                            {"DogA", 3, watched, ""},
                                            {"DogB", 4, watched, ""},
                                            {"JobExec", 5, fwtest::defaultParam(), ""},
                                            {"DevBenchOwner", 6, fwtest::defaultParam(), ""},
                                            {"DevBenchServer", 7, fwtest::defaultParam(), ""}};
    gProcess.configurator.reset(new fwtest::CTableConfigurator(rows));
    gProcess.server = ZyTimer::createTimerServer(16);
    if (gProcess.server == nullptr)
    {
        return false;
    }
    CZyInterThreadComm::sInstance.setUp(8);
    // Watchdogs run where a thread's limit is not 0: the Dog threads.
    CZyThread::SZySetupParams params = {"Root", "fw_runtime_bench",         8, -1, 0, gProcess.server, true,
                                        0,      gProcess.configurator.get()};
    if (!CZyThread::setUp(params))
    {
        return false;
    }
    gProcess.rootBlock.reset(new CZyIntraThreadComm(*gProcess.server));
    if (!gProcess.rootBlock->setUp())
    {
        return false;
    }
    // The root's own consumers belong to it, as an event loop's would.
    CZyComponentReferenceSingleton::setComponentReference(0xFFFF0000u | CZyThread::currentContextID());
    if (!startPair(gPing, "PingA", "PingB", &eventThread) || !startPair(gDog, "DogA", "DogB", &switchableEventThread))
    {
        return false;
    }
    gExecutor = new CZyJobExecutor("JobExec");
    return gExecutor->getStartState() == CZyJobExecutor::STARTED;
}

void bringDown()
{
    delete gExecutor;
    stopPair(gPing);
    stopPair(gDog);
    gProcess.rootBlock.reset();
    CZyThread::tearDown();
    CZyInterThreadComm::sInstance.tearDown();
    ZyTimer::destroyTimerServer(gProcess.server);
}
} // namespace

// A pair's figure moves with where its two threads run: medians of five.
BENCHMARK(CrossThreadEvent)->UseRealTime()->Repetitions(5);
BENCHMARK(EventLoopWatchdog)->UseManualTime()->Repetitions(5);
BENCHMARK(MutexCondvarRoundTrip)->UseRealTime()->Repetitions(5);
BENCHMARK(PlatMsgRoundTrip)->UseRealTime();
BENCHMARK(OwnThreadEventReused);
BENCHMARK(OwnThreadSendDispatch);
BENCHMARK(OwnThreadQueueDispatch);
BENCHMARK(OwnThreadEventFresh);
BENCHMARK(OwnThreadEventRegistry);
BENCHMARK(VirtualCallDeque);
BENCHMARK(OwnThreadEventReusedInTurns)->UseManualTime();
BENCHMARK(TimerStartStopNotEarliest);
BENCHMARK(TimerStartStopRearm)->UseRealTime();
BENCHMARK(TimerfdArmDisarm);
BENCHMARK(TimerfdArmDisarm)->UseRealTime();
BENCHMARK(JobHandOff)->Iterations(500)->UseManualTime();
BENCHMARK(MutexCondvarHandOff)->Iterations(2000)->UseManualTime();
BENCHMARK(TimerLateness)->Iterations(500)->UseRealTime();
BENCHMARK(TimerfdLateness)->Iterations(500)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
    {
        return 1;
    }
    if (!bringUp())
    {
        std::fprintf(stderr, "fw_runtime_bench: cannot bring the framework process up\n");
        return 1;
    }
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    bringDown();
    benchmark::Shutdown();
    return 0;
}

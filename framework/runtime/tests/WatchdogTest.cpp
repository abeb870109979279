#include <testkit/FrameworkTest.hpp>

#include <runtime/ZyDispatcherInfo.hpp>
#include <runtime/ZyInterThreadComm.hpp>
#include <runtime/ZyKernelTrace.hpp>
#include <runtime/ZyStartupWatchdogSuppressor.hpp>
#include <runtime/ZyTimer.hpp>
#include <runtime/ZyWorkerThread.hpp>

#include <corekit/ZyChannelAccess.hpp>
#include <corekit/ZySemaphoreAccess.hpp>
#include <plat/neutrino.h>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <atomic>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using fwtest::FrameworkTest;
using fwtest::SThreadRow;
using fwtest::waitUntil;

namespace
{
typedef std::vector<unsigned char> Bytes;

// The process's error channel as the error-handler thread serves it.
class CErrorChannel
{
public:
    CErrorChannel()
    {
        mChannel = plat_channel_create(0);
        ZyChannelAccess::attach(mConnection, mChannel, 0, 0);
        mThread = std::thread([this] { serve(); });
    }
    ~CErrorChannel()
    {
        mStop = true;
        mThread.join();
        plat_connect_detach(mConnection);
        plat_channel_destroy(mChannel);
    }
    int connection() const { return mConnection; }
    std::vector<Bytes> messages()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mMessages;
    }
    std::size_t count() { return messages().size(); }

private:
    void serve()
    {
        while (!mStop)
        {
            unsigned char buffer[64];
            _msg_info info;
            int const rcvid = ZyChannelAccess::receive(mChannel, buffer, sizeof buffer, 20, &info);
            if (rcvid > 0)
            {
                {
                    std::lock_guard<std::mutex> lock(mMutex);
                    mMessages.emplace_back(buffer, buffer + (info.msglen < 64 ? info.msglen : 64));
                }
                ZyChannelAccess::reply(rcvid, 0, nullptr, 0);
            }
        }
    }

    int mChannel = -1;
    int mConnection = -1;
    std::atomic<bool> mStop{false};
    std::mutex mMutex;
    std::vector<Bytes> mMessages;
    std::thread mThread;
};

// The stack of the calling thread in bytes; 0 when it cannot be read.
std::size_t ownStackSize()
{
    pthread_attr_t attr;
    std::size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0)
    {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    return size;
}

struct SGate
{
    ZyOSTypes::SEMHANDLE semaphore;
    std::atomic<bool> entered{false};
    std::atomic<std::size_t> stack{0};
    std::atomic<std::uint32_t> timerHandle{0};
    std::atomic<CZyWDog*> watchdog{nullptr};
};

// A work step that blocks on a semaphore the test holds, once.
class CStuckWorker : public CZyWorkerThread
{
public:
    explicit CStuckWorker(SGate& gate) : mGate(gate)
    {
        mGate.timerHandle = CZyThread::getCurrentThread()->getTimerHandle();
        mGate.watchdog = &CZyThread::getCurrentThread()->getWatchdog();
    }
    int execute() override
    {
        if (!mDone)
        {
            mDone = true;
            mGate.stack = ownStackSize();
            mGate.entered = true;
            ZySemaphoreAccess::lock(mGate.semaphore, -1);
        }
        return -1;
    }

private:
    SGate& mGate;
    bool mDone = false;
};

struct SRecordingHandler : IZyWatchdogHandler
{
    std::atomic<int> warnings{0};
    std::atomic<int> errors{0};
    void timeoutError(CZyWDog const&) override { ++errors; }
    void timeoutWarning(CZyWDog const&) override { ++warnings; }
};

ZyOSTypes::SZyThreadParam watchedParam(unsigned int limitMs)
{
    ZyOSTypes::SZyThreadParam p = fwtest::defaultParam();
    p.watchdogLimit = limitMs;
    return p;
}

std::uint32_t slotState(ZyTimer::SZyTimerServer& server, std::uint32_t handle)
{
    return __atomic_load_n(&server.slots[handle].state, __ATOMIC_ACQUIRE);
}

// Warning at half of 150 ms, error at 150 ms; "Off" has the watchdog off.
class WatchdogTest : public FrameworkTest
{
protected:
    void SetUp() override
    {
        mChannel.reset(new CErrorChannel());
        watchdogSetup().errorChannelConnection = mChannel->connection();
        watchdogSetup().warningPercentage = 50;
        watchdogSetup().enabled = true;
        std::vector<SThreadRow> rows = defaultRows();
        rows.push_back({"Stuck", 20, watchedParam(150), ""});
        rows.push_back({"Off", 21, watchedParam(0), ""});
        rows.push_back({"Looped", 9, watchedParam(400), ""});
        // The smallest stack a program's table asks for.
        ZyOSTypes::SZyThreadParam small = watchedParam(150);
        small.stackSize = 8192;
        rows.push_back({"SmallStack", 22, small, ""});
        bringUp(rows);
        ZySemaphoreAccess::create(mGate.semaphore, 0, 1, false);
    }
    void TearDown() override
    {
        // A test that failed before it released the stuck thread: the
        // thread ends before its gate goes (a post beyond one is dropped).
        ZySemaphoreAccess::unlock(mGate.semaphore);
        bringDown();
        ZySemaphoreAccess::destroy(mGate.semaphore);
        mChannel.reset();
    }
    unsigned short startStuck(char const* name)
    {
        unsigned short const id = TZyThread<CStuckWorker>::start(name, mGate);
        return id;
    }

    std::unique_ptr<CErrorChannel> mChannel;
    SGate mGate;
};
} // namespace

TEST_F(WatchdogTest, WarningPercentageOutsideOneToHundredPutsTheWarningAtTheLimit)
{
    struct
    {
        unsigned int limit;
        int percentage;
        unsigned int warning;
    } const cases[] = {{100, 0, 100}, {100, 150, 100}, {100, 50, 50}, {100, 100, 100}, {200, 1, 2}, {0, 50, 0}};
    SRecordingHandler handler;
    for (auto const& c : cases)
    {
        CZyWDog watchdog(timerServer(), 1, handler, c.limit, c.percentage);
        EXPECT_EQ(c.warning, watchdog.getWarningTime()) << c.limit << " " << c.percentage;
    }
}

TEST_F(WatchdogTest, LimitZeroArmsNothing)
{
    unsigned short const id = startStuck("Off");
    ASSERT_EQ(21, id);
    ASSERT_TRUE(waitUntil([&] { return mGate.entered.load(); }));
    // The step was resumed and blocks; its thread's check slot stays unarmed.
    EXPECT_EQ(ZyTimer::SLOT_CREATED, slotState(timerServer(), mGate.timerHandle));
    ZySemaphoreAccess::unlock(mGate.semaphore);
    EXPECT_TRUE(joinThread(id));
    EXPECT_EQ(0u, mChannel->count());
}

TEST_F(WatchdogTest, SuspendBeforeTheWarningReportsNothingAndTheNextResumeReArms)
{
    std::uint32_t const handle = ZyTimer::createTimer(timerServer());
    ASSERT_NE(ZyTimer::INVALID_HANDLE, handle);
    SRecordingHandler handler;
    {
        CZyWDog watchdog(timerServer(), handle, handler, 200, 50);
        watchdog.resume();
        EXPECT_EQ(ZyTimer::SLOT_ARMED, slotState(timerServer(), handle));
        watchdog.suspend();
        // The check finds the thread waiting and lets its timer run out.
        ASSERT_TRUE(waitUntil([&] { return slotState(timerServer(), handle) == ZyTimer::SLOT_CREATED; }));
        EXPECT_EQ(0, handler.warnings + handler.errors);
        // Armed by the resume, or by the check still deciding, which then
        // finds the thread working again and goes on.
        watchdog.resume();
        ASSERT_TRUE(waitUntil([&] { return slotState(timerServer(), handle) == ZyTimer::SLOT_ARMED; }));
        watchdog.suspend();
        ASSERT_TRUE(waitUntil([&] { return slotState(timerServer(), handle) == ZyTimer::SLOT_CREATED; }));
        EXPECT_EQ(0, handler.warnings + handler.errors);
    }
    EXPECT_TRUE(ZyTimer::destroyTimer(timerServer(), handle));
}

TEST_F(WatchdogTest, ACheckAfterTheWarningButBeforeTheLimitStillLeadsToTheError)
{
    unsigned short const id = startStuck("Stuck");
    ASSERT_EQ(20, id);
    ASSERT_TRUE(waitUntil([&] { return mChannel->count() >= 1; }));
    // The check set for the limit, made to come early, as it does when the
    // server's clock reading is older than the check's own.
    ASSERT_TRUE(ZyTimer::setTimer(timerServer(), mGate.timerHandle, 0, &CZyWDog::timeOutFunc, mGate.watchdog.load()));
    // Released either way, so that a lost error fails without a hang.
    EXPECT_TRUE(waitUntil([&] { return mChannel->count() >= 2; }));
    ZySemaphoreAccess::unlock(mGate.semaphore);
    EXPECT_TRUE(joinThread(id));
    std::vector<Bytes> const messages = mChannel->messages();
    ASSERT_EQ(2u, messages.size());
    EXPECT_EQ((Bytes{0x01, 0, 0, 0, 20, 0, 0, 0}), messages[1]);
}

namespace
{
std::uint32_t ownMeasurement()
{
    return CZyThread::getCurrentThread()->getWatchdog().getSequence();
}

// On its expiry, notes its thread's measurement and holds the round until an
// event from another thread waits in the thread's queue.
struct SHoldingTimerSink : IZyTimerConsumer
{
    std::atomic<bool> entered{false};
    std::atomic<std::uint32_t> measurement{0};
    void processEvent(CZyTimerEvent const&) override
    {
        measurement = ownMeasurement();
        entered = true;
        waitUntil(
            []
            {
                CZyQueueState state;
                return CZyInterThreadComm::sInstance.getExternalQueueState(CZyThread::CURRENT_CONTEXT_ID, state) &&
                       state.current > 0;
            });
    }
};
} // namespace

// An event loop's round measures its timers apart from its event: the event
// that the round dispatches after its timer handler runs in a measurement of
// its own, so the two never add up towards the warning.
TEST_F(WatchdogTest, ALoopRoundMeasuresItsTimersApartFromItsEvent)
{
    unsigned short const id = startEventThread("Looped");
    ASSERT_EQ(9, id);
    SHoldingTimerSink sink;
    std::unique_ptr<CZyTimer> timer;
    runIn(id,
          [&]
          {
              timer.reset(new CZyTimer(sink, "holding"));
              timer->start(1, 1);
          });
    ASSERT_TRUE(waitUntil([&] { return sink.entered.load(); }));
    // Queued while the handler holds the round: the same round dispatches it.
    std::uint32_t eventMeasurement = 0;
    runIn(id, [&] { eventMeasurement = ownMeasurement(); });
    EXPECT_EQ(sink.measurement.load() + 1u, eventMeasurement);
    runIn(id, [&] { timer.reset(); });
}

TEST_F(WatchdogTest, StuckThreadIsReportedOnceAsWarningThenErrorAndJoinsWhenReleased)
{
    unsigned short const id = startStuck("Stuck");
    ASSERT_EQ(20, id);
    ASSERT_TRUE(waitUntil([&] { return mChannel->count() >= 2; }));
    std::vector<Bytes> const messages = mChannel->messages();
    EXPECT_EQ((Bytes{0x02, 0, 0, 0, 20, 0, 0, 0}), messages[0]);
    EXPECT_EQ((Bytes{0x01, 0, 0, 0, 20, 0, 0, 0}), messages[1]);
    EXPECT_FALSE(CZyThread::hasTerminated(id));

    bool errorLine = false;
    bool threadLine = false;
    ASSERT_TRUE(waitUntil(
        [&]
        {
            for (plat::test::SlogRecord const& r : world().slog("local"))
            {
                errorLine =
                    errorLine ||
                    (r.severity == 5 && r.text.find("Watchdog error timeout reached: timeDiff=") != std::string::npos &&
                     r.text.find(" ms, expected=150 ms") != std::string::npos);
                threadLine =
                    threadLine ||
                    (r.severity == 1 && r.text.find("thread 20 (Stuck) exceeded watchdog time") != std::string::npos);
            }
            return errorLine && threadLine;
        }))
        << [&]
    {
        std::string all;
        for (plat::test::SlogRecord const& r : world().slog("local"))
        {
            all += std::to_string(r.severity) + " " + r.text + "\n";
        }
        return all;
    }();

    ZySemaphoreAccess::unlock(mGate.semaphore);
    EXPECT_TRUE(joinThread(id));
    EXPECT_EQ(2u, mChannel->count());
}

namespace
{
struct SHookRecord
{
    bool connected = false;
    bool activated = false;
    int stops = 0;
    std::vector<std::vector<int>> clientErrors;
};
SHookRecord* spHookRecord = nullptr;

CZyWatchdogHandler::SHooks const sRecordingHooks = {
    [] { return spHookRecord->connected; }, [] { return spHookRecord->activated; }, [] { ++spHookRecord->stops; },
    [](int pid, int tid, int error, int reserved)
    {
        spHookRecord->clientErrors.push_back({pid, tid, error, reserved});
        return 0;
    }};
} // namespace

TEST_F(WatchdogTest, HeartbeatAndAdapterAreToldAsTheirStateAsks)
{
    struct
    {
        bool connected;
        bool activated;
        std::vector<int> warningErrors; // error values reported to the adapter
        std::vector<int> errorErrors;
        int stops;
    } const cases[] = {
        {false, false, {}, {}, 0},
        {true, false, {0}, {}, 0},
        {false, true, {}, {}, 1},
        {true, true, {0}, {1}, 1},
    };
    CZyThread& self = *CZyThread::getCurrentThread();
    int const pid = static_cast<int>(getpid());
    int const tid = static_cast<int>(self.getOSThreadID());
    SRecordingHandler unused;
    CZyWDog watchdog(timerServer(), 1, unused, 0, 0);
    CZyWatchdogHandler::setHooks(&sRecordingHooks);
    std::size_t sent = 0;
    for (auto const& c : cases)
    {
        SHookRecord record;
        record.connected = c.connected;
        record.activated = c.activated;
        spHookRecord = &record;
        CZyWatchdogHandler handler(self, mChannel->connection());
        handler.timeoutWarning(watchdog);
        std::vector<std::vector<int>> expected;
        for (int e : c.warningErrors)
        {
            expected.push_back({pid, tid, e, 0});
        }
        EXPECT_EQ(expected, record.clientErrors);
        handler.timeoutError(watchdog);
        for (int e : c.errorErrors)
        {
            expected.push_back({pid, tid, e, 0});
        }
        EXPECT_EQ(expected, record.clientErrors) << c.connected << c.activated;
        EXPECT_EQ(c.stops, record.stops);
        sent += 2;
        EXPECT_EQ(sent, mChannel->count());
    }
    // Without a connection nothing is reported at all.
    SHookRecord record;
    record.connected = record.activated = true;
    spHookRecord = &record;
    CZyWatchdogHandler silent(self, -1);
    silent.timeoutWarning(watchdog);
    silent.timeoutError(watchdog);
    EXPECT_TRUE(record.clientErrors.empty());
    EXPECT_EQ(sent, mChannel->count());
    CZyWatchdogHandler::setHooks(nullptr);
    spHookRecord = nullptr;
}

TEST_F(WatchdogTest, DuringTheStartUpPeriodAnOverrunRestartsTheMeasurementSilently)
{
    CZyStartupWatchdogSuppressor& suppressor = CZyStartupWatchdogSuppressor::getInstance();
    ASSERT_TRUE(suppressor.setUp(true, 3600, timerServer()));
    ASSERT_FALSE(suppressor.isEnabled());
    world().enableKtrace("local");
    ZyKernelTrace::USE_KERNEL_EVENTS = true;
    auto errorEvents = [&]
    {
        int n = 0;
        for (plat::test::KtraceRecord const& r : world().ktrace("local"))
        {
            n += (r.kind == 'S' && r.event == 10) ? 1 : 0;
        }
        return n;
    };
    unsigned short const id = startStuck("Stuck");
    ASSERT_EQ(20, id);
    // Two error limits passed, each time measured anew without a report.
    ASSERT_TRUE(waitUntil([&] { return errorEvents() >= 2; }));
    EXPECT_EQ(0u, mChannel->count());
    EXPECT_EQ(-1, CZyStartupWatchdogSuppressor::enableWatchdogs(&suppressor));
    EXPECT_TRUE(suppressor.isEnabled());
    // The next limit is reported. Its warning only when it came after the
    // switch: one that passed before it, while the test got to the switch,
    // stays unreported. Released either way, so that a lost error fails
    // without a hang.
    Bytes const warning{0x02, 0, 0, 0, 20, 0, 0, 0};
    Bytes const error{0x01, 0, 0, 0, 20, 0, 0, 0};
    EXPECT_TRUE(waitUntil(
        [&]
        {
            std::vector<Bytes> const messages = mChannel->messages();
            return !messages.empty() && messages.back() == error;
        }));
    ZyKernelTrace::USE_KERNEL_EVENTS = false;
    ZySemaphoreAccess::unlock(mGate.semaphore);
    EXPECT_TRUE(joinThread(id));
    std::vector<Bytes> const messages = mChannel->messages();
    EXPECT_TRUE(messages == std::vector<Bytes>{error} || messages == (std::vector<Bytes>{warning, error}))
        << messages.size() << " messages";
    EXPECT_TRUE(suppressor.tearDown(timerServer()));
    EXPECT_EQ(ZyTimer::INVALID_HANDLE, suppressor.getTimerId());
}

TEST_F(WatchdogTest, SuppressorSetUpWithoutSuppressionOrWithATimerChangesNothing)
{
    CZyStartupWatchdogSuppressor& suppressor = CZyStartupWatchdogSuppressor::getInstance();
    EXPECT_TRUE(suppressor.setUp(false, 10, timerServer()));
    EXPECT_TRUE(suppressor.isEnabled());
    EXPECT_EQ(ZyTimer::INVALID_HANDLE, suppressor.getTimerId());
    ASSERT_TRUE(suppressor.setUp(true, 3600, timerServer()));
    std::uint32_t const timer = suppressor.getTimerId();
    EXPECT_NE(ZyTimer::INVALID_HANDLE, timer);
    EXPECT_FALSE(suppressor.isEnabled());
    CZyStartupWatchdogSuppressor::enableWatchdogs(&suppressor);
    EXPECT_TRUE(suppressor.setUp(true, 3600, timerServer()));
    EXPECT_EQ(timer, suppressor.getTimerId());
    EXPECT_TRUE(suppressor.isEnabled());
    EXPECT_TRUE(suppressor.tearDown(timerServer()));
    EXPECT_EQ(ZyTimer::INVALID_HANDLE, suppressor.getTimerId());
}

namespace
{
CZyTraceScopeDef gsStackTestScope("test_watchdog_stacks", "timerCallback");

struct STracingCallback
{
    std::atomic<std::size_t> stack{0};
    std::atomic<int> calls{0};
};

int tracingCallback(void* argument)
{
    STracingCallback& record = *static_cast<STracingCallback*>(argument);
    record.stack = ownStackSize();
    CZyTraceScope(gsStackTestScope)
        .sendFormattedMessage("traced from the timer server: %s %d %f", std::string(300, 'x').c_str(), 42, 0.5);
    ++record.calls;
    return -1;
}
} // namespace

// The heaviest work of the timer server's callbacks (a watchdog error with its
// system-log lines, kernel trace event and error message; a formatted trace to
// the system log) on the stacks the tables ask for, which the platform raises
// to its floor. Too small a stack shows as a crash of the test.
TEST_F(WatchdogTest, TheHeaviestCallbacksRunOnStacksOfThePlatformsFloor)
{
    world().enableKtrace("local");
    ZyKernelTrace::USE_KERNEL_EVENTS = true;
    ASSERT_TRUE(fwtest::setTraceLevel("test_watchdog_stacks", "timerCallback", 0xFF));

    STracingCallback traced;
    std::uint32_t const timer = ZyTimer::createTimer(timerServer());
    ASSERT_NE(ZyTimer::INVALID_HANDLE, timer);
    ASSERT_TRUE(ZyTimer::setTimer(timerServer(), timer, 1, &tracingCallback, &traced));
    ASSERT_TRUE(waitUntil([&] { return traced.calls.load() == 1; }));
    EXPECT_TRUE(waitUntil([&] { return fwtest::countSlog(world(), "traced from the timer server: xxx") == 1; }));
    EXPECT_GE(traced.stack.load(), PLAT_THREAD_STACK_FLOOR) << "the timer server asks for 8 KiB";

    unsigned short const id = startStuck("SmallStack");
    ASSERT_EQ(22, id);
    ASSERT_TRUE(waitUntil([&] { return mChannel->count() >= 2; }));
    EXPECT_TRUE(
        waitUntil([&] { return fwtest::countSlog(world(), "thread 22 (SmallStack) exceeded watchdog time") == 1; }));
    EXPECT_EQ(1, fwtest::countSlog(world(), "Watchdog error timeout reached: timeDiff="));
    bool kernelEvent = false;
    for (plat::test::KtraceRecord const& r : world().ktrace("local"))
    {
        kernelEvent = kernelEvent || (r.kind == 'S' && r.event == 10);
    }
    EXPECT_TRUE(kernelEvent) << "the watchdog error's kernel trace event";
    EXPECT_GE(mGate.stack.load(), PLAT_THREAD_STACK_FLOOR) << "its table asks for 8 KiB";

    ZyKernelTrace::USE_KERNEL_EVENTS = false;
    fwtest::setTraceLevel("test_watchdog_stacks", "timerCallback", 0);
    ZySemaphoreAccess::unlock(mGate.semaphore);
    EXPECT_TRUE(joinThread(id));
    EXPECT_TRUE(ZyTimer::destroyTimer(timerServer(), timer));
}

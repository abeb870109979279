// The environment multiplexer on a real pool: the early watch of the drive's
// accessibility and temperature, and the routing after the early phase.
#include "PoolFixture.hpp"
#include "Staged.hpp"

#include <hddmgr_core/DtcReporter.hpp>
#include <hddmgr_core/EideAccess.hpp>
#include <hddmgr_core/HMEnvMux.hpp>
#include <hddmgr_core/ITCGate.hpp>
#include <hddmgr_core/KernelHookHandler.hpp>
#include <hddmgr_core/Monitor.hpp>

#include <hddmgr_safemode/SMServiceImplLimited.hpp>

#include <fstream>
#include <iterator>
#include <memory>

#include <sys/syscall.h>
#include <unistd.h>

namespace
{

using namespace pool_test;
using staged::rec;

// Whether the thread of this process sleeps (state S in its stat line).
bool sleeping(int tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

// The FSM context's kernel hook consumer hands every event to the multiplexer.
// Its processKernelHook is recorded (Staged.cpp); the steps are never reached.
class CStagedHook : public CKernelHookHandlerBase
{
    int checkEideConnection() override { return -1; }
    int checkPartitions() override { return 0; }
    void onEideAvailable() override {}
    void onEideNotAvailable() override {}
    void onPartitionsAvailable() override {}
};

class CHookForward : public IEventConsumer<KERNEL_HOOK_EVENT>
{
public:
    CHMEnvMux* mux = nullptr;
    void processEvent(const SEventData&) override
    {
        if (mux)
            mux->notifyKernelHook();
    }
};

class EnvMux : public PoolTest
{
protected:
    void SetUp() override
    {
        PoolTest::SetUp();
        rec().reset();
    }
    void TearDown() override
    {
        rec().releaseRead();
        drop();
        PoolTest::TearDown();
    }
    void drop()
    {
        if (mux)
            mux->stop();
        if (pool)
            pool->stop();
        forward.mux = nullptr;
        mux.reset();
        gate.reset();
        pool.reset();
    }
    void make(bool ignoreExtremeCold)
    {
        pool.reset(new CThreadPool);
        gate.reset(new CITCGate(*pool));
        const CThreadPool::tECHandle monitor = pool->addExecutionContext("Monitor", 0);
        const CThreadPool::tECHandle fsm = pool->addExecutionContext("FSM", 0);
        mux.reset(new CHMEnvMux(*gate, drive, dtc, safeMode, monitorObj, ignoreExtremeCold));
        forward.mux = mux.get();
        pool->registerTimerEvent(monitor, mux.get(), pool->addQuota(3, 3));
        pool->registerKernelHookEvent(fsm, &forward, pool->addQuota(1, 1));
        ASSERT_EQ(0, pool->initThreadPool(13, 16384));
        gate->setContexts(fsm, -1, monitor, -1, -1, -1);
    }

    std::unique_ptr<CThreadPool> pool;
    std::unique_ptr<CITCGate> gate;
    CEideAccess drive;
    CDtcReporter dtc;
    staged::CSafeModeRecorder safeMode;
    CMonitor monitorObj;
    CStagedHook handler;
    CHookForward forward;
    std::unique_ptr<CHMEnvMux> mux;
};

TEST_F(EnvMux, StartWatchesTemperatureUnlessIgnoringExtremeCold)
{
    for (bool ignore : {false, true})
    {
        SCOPED_TRACE(ignore ? "-f" : "default");
        drop();
        rec().reset();
        make(ignore);
        mux->start();
        ASSERT_TRUE(rec().waitFor("safemode available")); // the first, simulated kernel hook
        ASSERT_TRUE(waitUntil([&] { return mux->accessState() == CHMEnvMux::ACCESS_OK; }));
        if (ignore)
        {
            EXPECT_EQ(-1, mux->timerId());
            EXPECT_EQ((std::vector<std::string>{"safemode available"}), rec().take());
        }
        else
        {
            ASSERT_TRUE(rec().waitFor("safemode TEMP_STATE_NORMAL"));
            EXPECT_GT(mux->timerId(), 0);
            EXPECT_EQ((std::vector<std::string>{"safemode available", "drive read 250", "dtc NonCriticalTemp",
                                                "safemode TEMP_STATE_NORMAL"}),
                      rec().take());
        }
    }
}

TEST_F(EnvMux, TemperatureReadingsAgainstTheColdLimit)
{
    make(true);
    struct Case
    {
        int rc;
        int32_t value;
        std::vector<std::string> reports;
    };
    const Case cases[] = {
        {0, -271, {"dtc CriticalTemp", "safemode TEMP_STATE_TOO_LOW"}},
        {0, -270, {"dtc NonCriticalTemp", "safemode TEMP_STATE_NORMAL"}},
        {0, 400, {}},
        {0, -300, {"dtc CriticalTemp", "safemode TEMP_STATE_TOO_LOW"}},
        {5, 0, {"safemode TEMP_STATE_SENSOR_ERROR"}},
        {-1, 0, {}},
        {0, -280, {}}, // still too low
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.rc) + " " + std::to_string(c.value));
        {
            std::lock_guard<std::mutex> g(rec().mutex);
            rec().temperatures = {{c.rc, c.value}};
        }
        mux->doUpdateTempState();
        auto calls = rec().take();
        ASSERT_FALSE(calls.empty());
        calls.erase(calls.begin()); // the read
        EXPECT_EQ(c.reports, calls);
    }
    EXPECT_EQ(1, logCount("P[diskwardd] WARNING: EarlyStartup: Unexpected TEMP_NORMAL -> TEMP_CRITICAL transition!"));
    EXPECT_EQ(1, logCount("P[diskwardd] WARNING: EarlyStartup: Temperature sensor error!"));
}

TEST_F(EnvMux, AccessibilityChangesGoToTheSafeModeService)
{
    make(true);
    mux->start();
    ASSERT_TRUE(rec().waitFor("safemode available"));
    rec().take();
    {
        std::lock_guard<std::mutex> g(rec().mutex);
        rec().connection = {9};
        rec().reopen = {2};
    }
    mux->notifyKernelHook(); // down: reopened once, still down
    EXPECT_EQ((std::vector<std::string>{"drive reopen", "safemode unavailable"}), rec().take());
    mux->notifyKernelHook(); // no change
    EXPECT_EQ((std::vector<std::string>{"drive reopen"}), rec().take());
    {
        std::lock_guard<std::mutex> g(rec().mutex);
        rec().connection = {9, 0}; // up again after the reopen
    }
    mux->notifyKernelHook();
    EXPECT_EQ((std::vector<std::string>{"drive reopen", "safemode available"}), rec().take());
    EXPECT_EQ(1, logCount("P[diskwardd] EarlyStartup: HDD access state changed to <UNAVAILABLE>"));
}

TEST_F(EnvMux, AnUpdateWaitsForTheOneHeldInItsRead)
{
    make(true);
    {
        std::lock_guard<std::mutex> g(rec().mutex);
        rec().temperatures = {{0, -300}, {0, 200}};
        rec().holdRead = true;
    }
    std::thread first([&] { mux->doUpdateTempState(); });
    ASSERT_TRUE(rec().waitFor("drive read -300"));
    std::atomic<int> secondTid{0};
    std::thread second(
        [&]
        {
            secondTid = int(syscall(SYS_gettid));
            mux->doUpdateTempState();
        });
    // The second update sleeps (on the update lock) while the first is held in its read.
    ASSERT_TRUE(waitUntil([&] { return secondTid.load() != 0 && sleeping(secondTid.load()); }));
    EXPECT_EQ(0u, rec().count("drive read 200"));
    rec().releaseRead();
    first.join();
    second.join();
    EXPECT_FALSE(rec().overlapped);
    EXPECT_EQ((std::vector<std::string>{"drive read -300", "dtc CriticalTemp", "safemode TEMP_STATE_TOO_LOW",
                                        "drive read 200", "dtc NonCriticalTemp", "safemode TEMP_STATE_NORMAL"}),
              rec().take());
    EXPECT_EQ(CHMEnvMux::TEMP_NORMAL, mux->tempState());
}

TEST_F(EnvMux, AfterTheEarlyPhaseTimersGoToTheMonitorAndHooksToTheHandler)
{
    make(false);
    mux->start();
    ASSERT_TRUE(rec().waitFor("safemode TEMP_STATE_NORMAL"));
    const int timer = mux->timerId();
    ASSERT_GT(timer, 0);
    mux->notifyKernelHook(); // early, no change
    rec().take();
    mux->endEarlyPhase();
    EXPECT_EQ((std::vector<std::string>{"dtc EIDEAccessOk"}), rec().take());
    EXPECT_EQ(-1, mux->timerId());
    EXPECT_EQ(EINVAL, pool->killTimer(timer)); // killed
    mux->notifyKernelHook();                   // no handler yet
    mux->setKernelHookHandler(&handler);
    gate->simulatePathSpaceKernelHook();
    ASSERT_TRUE(rec().waitFor("kernel hook handler"));
    const int t = gate->addTimer(CITCGate::TC_MONITOR, 1, 0);
    ASSERT_GT(t, 0);
    ASSERT_TRUE(rec().waitFor("monitor " + std::to_string(t)));
    EXPECT_EQ((std::vector<std::string>{"kernel hook handler", "monitor " + std::to_string(t)}), rec().take());
    mux->stop();
    mux->notifyKernelHook();
    mux->processEvent(SEventData{t});
    EXPECT_TRUE(rec().take().empty());
}

} // namespace

// The start-up waits for the drive and its partitions, their timer in the
// FSM context, and the early safe-mode status.
#include "PoolFixture.hpp"
#include "Staged.hpp"

#include <hddmgr_core/EarlySafeModeStatus.hpp>
#include <hddmgr_core/HddTimeoutCtrl.hpp>
#include <hddmgr_core/ITCGate.hpp>

namespace
{

using namespace pool_test;
typedef CHddTimeoutCtrl C;

class CRecordingActions : public IHddTimeoutActionHandler
{
public:
    void doActionStartWaitTimer(int32_t ms) override { log += "start " + std::to_string(ms) + ";"; }
    void doActionStopWaitTimer() override { log += "stop;"; }
    std::string log;
};

// a activate, h HDD detected, w partitions wait, p partitions detected,
// x postpone, s start the postponed wait, e timer expiry.
void apply(CHddTimeoutCtrl& ctrl, const std::string& ops, std::string* results)
{
    for (char op : ops)
        switch (op)
        {
        case 'a':
            ctrl.activate();
            break;
        case 'h':
            ctrl.reportHddDetected();
            break;
        case 'w':
            ctrl.activatePartitionsWait();
            break;
        case 'p':
            ctrl.reportPartitionsDetected();
            break;
        case 'x':
            ctrl.postponeHddWait();
            break;
        case 's':
            ctrl.startPostponedHddWait();
            break;
        case 'e':
            *results += std::to_string(ctrl.processTimerExpiry());
            break;
        }
}

class StartupWait : public PoolTest
{
};

TEST_F(StartupWait, OperationSequencesAgainstFlagsAndResults)
{
    struct Case
    {
        const char* ops;
        unsigned flags;
        const char* actions;
        const char* results;
    };
    const unsigned A = C::FG_ST_ACTIVE, P = C::FG_ST_HDD_WAIT_POSTPONED, WP = C::FG_ST_HDD_WAIT_WAS_POSTPONED,
                   HR = C::FG_ST_HDD_WAIT_RUNNING, HD = C::FG_ST_HDD_WAIT_DONE, PR = C::FG_ST_PARTITIONS_WAIT_RUNNING,
                   PD = C::FG_ST_PARTITIONS_WAIT_DONE, F = C::FG_ST_FINISHED;
    const Case cases[] = {
        {"", 0, "", ""},
        {"he", 0, "stop;", "2"}, // nothing before activation
        {"a", A | HR, "start 32000;", ""},
        {"ah", A | HD, "start 32000;stop;", ""},
        {"ahw", A | HD | PR, "start 32000;stop;start 33000;", ""},
        {"ahwp", A | HD | PD | F, "start 32000;stop;start 33000;stop;", ""},
        {"ahwpwh", A | HD | PD | F, "start 32000;stop;start 33000;stop;", ""},
        {"ax", A | P | WP, "start 32000;stop;", ""},
        {"axs", A | WP | HR, "start 32000;stop;start 32000;", ""},
        {"axsx", A | WP | HR, "start 32000;stop;start 32000;", ""}, // postponed once only
        {"axh", A | WP | HD, "start 32000;stop;", ""},
        {"ae", A | HD, "start 32000;stop;", "0"},
        {"aewe", A | HD | PD | F, "start 32000;stop;start 33000;stop;", "01"},
        {"ahwee", A | HD | PD | F, "start 32000;stop;start 33000;stop;stop;", "12"},
        {"ahwep", A | HD | PD | F, "start 32000;stop;start 33000;stop;", "1"}, // a late partitions report
        {"axe", A | P | WP, "start 32000;stop;stop;", "2"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.ops);
        CRecordingActions actions;
        CHddTimeoutCtrl ctrl(actions);
        std::string results;
        apply(ctrl, c.ops, &results);
        EXPECT_EQ(c.flags, ctrl.flags());
        EXPECT_EQ(c.actions, actions.log);
        EXPECT_EQ(c.results, results);
    }
    EXPECT_GE(logCount("HDD wait timer has expired!"), 1);
    EXPECT_GE(logCount("[SM] Early notification : no EIDE wait timer to postpone"), 1);
}

TEST_F(StartupWait, ThePartitionsWaitBeforeTheDriveIsFatal)
{
    EXPECT_EXIT(
        {
            CRecordingActions actions;
            CHddTimeoutCtrl ctrl(actions);
            ctrl.activate();
            ctrl.activatePartitionsWait();
        },
        ::testing::ExitedWithCode(255), "");
    EXPECT_EQ(1, logCount("Fatal error : 'mFlags & FG_ST_HDD_WAIT_DONE' is not true!"));
}

TEST_F(StartupWait, TheWaitIsAOneShotTimerOfTheFsmContext)
{
    CThreadPool pool;
    const CThreadPool::tECHandle fsm = pool.addExecutionContext("FSM", 0);
    pool.registerKernelHookEvent(fsm, &hook, -1);
    pool.registerTimerEvent(fsm, &timer, pool.addQuota(1, 1));
    ASSERT_EQ(0, pool.initThreadPool(5, 16384));
    CITCGate gate(pool);
    gate.setContexts(fsm, -1, -1, -1, -1, -1);
    CHddTimeoutActionHandler handler(gate);
    handler.doActionStartWaitTimer(5);
    const int id = handler.timerId();
    ASSERT_GT(id, 0);
    handler.doActionStartWaitTimer(5);
    EXPECT_EQ(1, logCount("HDD/partitions availability timer : already active (req=5 ms)"));
    ASSERT_TRUE(record.waitDone(1));
    handler.doActionStopWaitTimer();
    EXPECT_EQ(-1, handler.timerId());
    EXPECT_EQ(EINVAL, pool.killTimer(id));
    const auto calls = record.calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(TIMER_EVENT, calls[0].type);
    EXPECT_EQ(id, calls[0].value);
    pool.stop();
}

class EarlySafeMode : public PoolTest
{
protected:
    void SetUp() override
    {
        PoolTest::SetUp();
        staged::rec().reset();
        ctrl.activate(); // the HDD wait runs
    }
    CRecordingActions actions;
    CHddTimeoutCtrl ctrl{actions};
    CDtcReporter dtc;
    CEarlySafeModeStatus status{dtc, ctrl};
};

TEST_F(EarlySafeMode, OnAfterTheDriveWasFoundIsUnrealistic)
{
    status.reportHddDetected();
    status.reportSafeModeStatus(true);
    EXPECT_EQ(1, logCount("[SM] Ignore HDD safe mode <ON> status : unrealistic, HDD has been discovered"));
    EXPECT_TRUE(staged::rec().take().empty());
    EXPECT_EQ(unsigned(C::FG_ST_ACTIVE | C::FG_ST_HDD_WAIT_RUNNING), ctrl.flags());
    EXPECT_FALSE(status.statusOn());
}

TEST_F(EarlySafeMode, OnBeforeTheDriveLocksDtcsAndPostponesUntilDetectionOrOff)
{
    for (bool byDetection : {true, false})
    {
        SCOPED_TRACE(byDetection ? "detection" : "off");
        CRecordingActions a;
        CHddTimeoutCtrl c(a);
        c.activate();
        CEarlySafeModeStatus s(dtc, c);
        staged::rec().reset();
        s.reportSafeModeStatus(true);
        EXPECT_EQ((std::vector<std::string>{"dtc lock"}), staged::rec().take());
        EXPECT_TRUE(c.flags() & C::FG_ST_HDD_WAIT_POSTPONED);
        if (byDetection)
        {
            s.reportHddDetected();
            EXPECT_EQ((std::vector<std::string>{"dtc unlock"}), staged::rec().take());
            EXPECT_EQ(1, logCount("[SM] HDD has been detected while reported HDD safe mode status is <ON>!"));
        }
        else
        {
            s.reportSafeModeStatus(false);
            EXPECT_EQ((std::vector<std::string>{"dtc unlock"}), staged::rec().take());
            EXPECT_TRUE(c.flags() & C::FG_ST_HDD_WAIT_RUNNING); // the postponed wait runs again
            EXPECT_FALSE(s.statusOn());
        }
        EXPECT_FALSE(s.flags() & CEarlySafeModeStatus::FG_DTC_LOCKED);
    }
    EXPECT_EQ(2, logCount("[SM] HDD safe mode status is <ON>! Stop waiting for EIDE, block DTC access!"));
}

TEST_F(EarlySafeMode, ASecondOnTakesEffectAtTheNextStart)
{
    status.reportSafeModeStatus(true);
    staged::rec().take();
    status.reportSafeModeStatus(true);
    EXPECT_EQ(1, logCount("[SM] HDD safe mode is to be activated on next startup ... "));
    EXPECT_TRUE(staged::rec().take().empty());
}

} // namespace

/*
 * Feeds strings of one-letter events to a CGDmsSqlFSM and compares the state it ends in, and the
 * actions it called on the way, with a table. The machine reports through a CMachineActionLog that
 * turns each callback into a word of one string, so the order and the number of calls are checked
 * too. Two kinds of misuse are covered apart: events sent before initFSM() are refused and counted
 * as assertions, while an event raised from inside an action ends the process and so runs in a
 * death test. CZyFSMProbe tries the base class on its own, without the state table.
 */
#include <sqlstored/GDmsSqlFSM.hpp>

#include <runtime/ZyTimer.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyError.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
// Records every action; an action may be given a body to misbehave.
class CMachineActionLog : public IGDmsSqlFSMActions
{
public:
    void enterStartup() override { note("enterStartup"); }
    void onInitDone() override { note("onInitDone"); }
    void enterReady() override { note("enterReady"); }
    void enterInit() override { note("enterInit"); }
    void enterStartSuspending() override { note("enterStartSuspending"); }
    void enterSuspended() override { note("enterSuspended"); }
    void enterSaveDatabase() override { note("enterSaveDatabase"); }
    void rollbackAndFinishAll() override { note("rollbackAndFinishAll"); }
    void enterStartupFailed() override { note("enterStartupFailed"); }
    void enterShutdown() override { note("enterShutdown"); }
    void setNextState() override { note("setNextState"); }

    // Action names in call order, separated by single spaces. The table test clears it after
    // initFSM(), so "enterInit" is not part of the expected texts.
    std::string log;
    // Empty unless a test sets it. It runs inside enterReady, while the event that led there is
    // still being handled.
    std::function<void()> onReady;

private:
    void note(char const* name)
    {
        log += log.empty() ? name : std::string(" ") + name;
        // The name is logged before the body runs, so the log still shows enterReady when the body
        // does not return. The std::string makes this a comparison of text, not of pointers.
        if (onReady && std::string(name) == "enterReady")
        {
            onReady();
        }
    }
};

// The letters are case-sensitive: 'F' reports a failed startup, 'f' a finished step.
void fireMachineEvent(CGDmsSqlFSM& m, char e)
{
    switch (e)
    {
    case 'u':
        m.startup();
        break;
    case 'i':
        m.initdone();
        break;
    case 'F':
        m.setStartupFailed();
        break;
    case 'R':
        m.setReadyState();
        break;
    case 's':
        m.startSuspending();
        break;
    case 'e':
        m.endSuspended();
        break;
    case 'L':
        // 'L' and 'c' differ in the argument alone. With true the machine goes through
        // eWaitSuspendSave and eSaveDatabase and needs two 'f' to reach eSuspended; with false it
        // waits in eWaitSuspend and needs one.
        m.saveContext(true);
        break;
    case 'c':
        m.saveContext(false);
        break;
    case 'f':
        m.finished();
        break;
    case 'x':
        m.setShutdown();
        break;
    default:
        // FAIL() returns from this helper alone, which must therefore be void; the caller's loop
        // goes on with the next letter.
        FAIL() << "unknown event " << e;
    }
}

class CZyFSMProbe : public CZyFSMBase
{
public:
    explicit CZyFSMProbe(char const* name) : CZyFSMBase("CZyFSMProbe", CZyString(name), nullptr) {}
    // Enters the handler and never leaves it, so a first call returns true and a second one looks
    // like a call from within an action.
    bool guard() { return enterHandler("probe( )"); }
    void init() { setCurrentState(0); }
};
} // namespace

// Events u startup, i initdone, F setStartupFailed, R setReadyState,
// s startSuspending, e endSuspended, L saveContext(true), c saveContext(false),
// f finished, x setShutdown; every sequence starts in Init.
TEST(SqlstoredLifeCycleMachine, TransitionTableFromInit)
{
    struct SCase
    {
        char const* events;
        int state;
        // Calls expected after initFSM(), in order; an event that does not apply in its state adds
        // nothing.
        char const* actions;
    } const cases[] = {
        {"", CGDmsSqlFSM::eInit, ""},
        {"i", CGDmsSqlFSM::eReady, "onInitDone enterReady"},
        {"u", CGDmsSqlFSM::eStartup, "enterStartup"},
        {"ui", CGDmsSqlFSM::eReady, "enterStartup onInitDone enterReady"},
        {"uF", CGDmsSqlFSM::eStartupFailed, "enterStartup enterStartupFailed"},
        {"uFR", CGDmsSqlFSM::eReady, "enterStartup enterStartupFailed enterReady"},
        {"uFi", CGDmsSqlFSM::eStartupFailed, "enterStartup enterStartupFailed"},
        {"F", CGDmsSqlFSM::eInit, ""},
        {"s", CGDmsSqlFSM::eInit, ""},
        {"is", CGDmsSqlFSM::eStartSuspending, "onInitDone enterReady enterStartSuspending"},
        {"isc", CGDmsSqlFSM::eWaitSuspend,
         "onInitDone enterReady enterStartSuspending rollbackAndFinishAll setNextState"},
        {"iscf", CGDmsSqlFSM::eSuspended,
         "onInitDone enterReady enterStartSuspending rollbackAndFinishAll setNextState enterSuspended"},
        {"iscfe", CGDmsSqlFSM::eReady,
         "onInitDone enterReady enterStartSuspending rollbackAndFinishAll setNextState enterSuspended enterReady"},
        {"iscfs", CGDmsSqlFSM::eStartSuspending,
         "onInitDone enterReady enterStartSuspending rollbackAndFinishAll setNextState enterSuspended "
         "enterStartSuspending"},
        {"isL", CGDmsSqlFSM::eWaitSuspendSave,
         "onInitDone enterReady enterStartSuspending rollbackAndFinishAll setNextState"},
        {"isLf", CGDmsSqlFSM::eSaveDatabase,
         "onInitDone enterReady enterStartSuspending rollbackAndFinishAll setNextState enterSaveDatabase"},
        {"isLff", CGDmsSqlFSM::eSuspended,
         "onInitDone enterReady enterStartSuspending rollbackAndFinishAll setNextState enterSaveDatabase "
         "enterSuspended"},
        {"iscx", CGDmsSqlFSM::eShutdown,
         "onInitDone enterReady enterStartSuspending rollbackAndFinishAll setNextState enterShutdown"},
        {"isLx", CGDmsSqlFSM::eShutdown,
         "onInitDone enterReady enterStartSuspending rollbackAndFinishAll setNextState enterShutdown"},
        // Echoes that come in a state where their event does not apply.
        {"isf", CGDmsSqlFSM::eStartSuspending, "onInitDone enterReady enterStartSuspending"},
        {"isx", CGDmsSqlFSM::eStartSuspending, "onInitDone enterReady enterStartSuspending"},
        {"isLfx", CGDmsSqlFSM::eSaveDatabase,
         "onInitDone enterReady enterStartSuspending rollbackAndFinishAll setNextState enterSaveDatabase"},
        {"iscxfsei", CGDmsSqlFSM::eShutdown,
         "onInitDone enterReady enterStartSuspending rollbackAndFinishAll setNextState enterShutdown"},
        {"ie", CGDmsSqlFSM::eReady, "onInitDone enterReady"},
    };
    for (SCase const& c : cases)
    {
        CMachineActionLog actions;
        CGDmsSqlFSM machine(actions);
        // Before initFSM() the active child already reads eInit, although getCurrentState() is
        // still -1 at that point, as the next test shows.
        EXPECT_EQ(CGDmsSqlFSM::eInit, machine.getActiveChild(CGDmsSqlFSM::eGDmsSql));
        machine.initFSM();
        EXPECT_EQ("enterInit", actions.log) << c.events;
        actions.log.clear();
        // For "isLf", i logs onInitDone and enterReady, s logs enterStartSuspending, L logs
        // rollbackAndFinishAll and setNextState and waits in eWaitSuspendSave, and f logs
        // enterSaveDatabase and ends in eSaveDatabase.
        for (char const* e = c.events; *e != '\0'; ++e)
        {
            fireMachineEvent(machine, *e);
        }
        EXPECT_EQ(c.state, machine.getCurrentState()) << c.events;
        EXPECT_EQ(c.state, machine.getActiveChild(CGDmsSqlFSM::eGDmsSql)) << c.events;
        EXPECT_EQ(c.actions, actions.log) << c.events;
        // Ignored events must release the handler as well, since one left entered would make the
        // next event fatal.
        EXPECT_FALSE(machine.isInHandler()) << c.events;
    }
}

TEST(SqlstoredLifeCycleMachine, EventsBeforeInitAreRefusedAndReported)
{
    CMachineActionLog actions;
    CGDmsSqlFSM machine(actions);
    // The counter is static and may already hold assertions of earlier tests, so the checks below
    // use differences from this value.
    std::uint32_t const before = CZyAsserter::getOccuredAssertions();
    machine.initdone();
    machine.startup();
    EXPECT_EQ(-1, machine.getCurrentState());
    EXPECT_EQ("", actions.log);
    EXPECT_FALSE(machine.isInHandler());
    // One assertion for each of the two refused events.
    EXPECT_EQ(before + 2u, CZyAsserter::getOccuredAssertions());
    machine.initFSM();
    EXPECT_EQ(CGDmsSqlFSM::eInit, machine.getCurrentState());
    // A second init is reported and changes nothing.
    machine.initFSM();
    EXPECT_EQ(before + 3u, CZyAsserter::getOccuredAssertions());
    EXPECT_EQ("enterInit", actions.log);
}

// The dying child is a fresh run of this binary, not a fork of a process
// whose other threads may hold a lock (allocator, stdio, log) at that moment.
// It ends at once after the critical error: exit() would run the static
// destructors and the leak check over a stack that never unwound, which
// under load takes minutes.
class SqlstoredLifeCycleMachineDeathTest : public ::testing::Test
{
protected:
    // The re-run child goes through SetUp() too, so it has the handler in place before its fatal
    // call.
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ZyError::setErrorHandler([](void*) { _exit(EXIT_FAILURE); }, nullptr);
    }
    void TearDown() override { ZyError::setErrorHandler(nullptr, nullptr); }
};

TEST_F(SqlstoredLifeCycleMachineDeathTest, AnEventRaisedFromAnActionIsFatal)
{
    // The machine lives inside the statement, so it runs in the child alone. initdone() enters
    // Ready, enterReady calls onReady, and that calls startSuspending() before initdone() has
    // returned. The parentheses are escaped because the expected text is a regular expression.
    EXPECT_DEATH(
        {
            CMachineActionLog actions;
            CGDmsSqlFSM machine(actions);
            actions.onReady = [&machine] { machine.startSuspending(); };
            machine.initFSM();
            machine.initdone();
        },
        "CZyFSMBase:105: FATAL ERROR \"Illegal call to CGDmsSqlFSM::startSuspending\\( \\) from an action handler "
        "call!\"");
}

TEST_F(SqlstoredLifeCycleMachineDeathTest, MessagesCarryTheInstanceNameOnlyWhenGiven)
{
    CZyFSMProbe unnamed("");
    EXPECT_STREQ("", unnamed.getMessagePrefix().getBuffer());
    CZyFSMProbe named("Dms");
    // The prefix carries its own trailing space, so it can stand directly before a message.
    EXPECT_STREQ("[Dms] ", named.getMessagePrefix().getBuffer());
    named.init();
    // This call leaves the handler entered, which is what makes the guard() in the next line
    // fatal.
    EXPECT_TRUE(named.guard());
    EXPECT_DEATH(named.guard(), "FATAL ERROR \"\\[Dms\\] Illegal call to CZyFSMProbe::probe\\( \\) from an action");
    CZyTimerEvent const stray(CZyTimerData(), false);
    // The class name follows the opening quote directly, which shows that an empty name adds no
    // brackets or space.
    EXPECT_DEATH(unnamed.processEvent(stray), "CZyFSMBase:51: FATAL ERROR \"CZyFSMProbe: received invalid event!\"");
}

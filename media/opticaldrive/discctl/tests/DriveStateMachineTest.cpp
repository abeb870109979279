/*
 * Drives the optical drive state machine with short strings of one-letter events and compares the
 * state it ends in and the actions it called with a table. fire() turns each letter into a call on
 * the machine, and CActionLog, passed to the machine as its action interface, writes the callbacks
 * into one string. Further tests cover the state tables and names and the misuse of the machine.
 * An event before initFSM() or a second initFSM() is reported and changes nothing, whereas an
 * event sent from inside an action ends the process.
 */
#include <discctl/CGSysOptDriveIntFSM.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyError.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include <unistd.h>

namespace
{
typedef CGSysOptDriveIntFSM M;

// Records every action; an action may be given a body to misbehave.
class CActionLog : public IGSysOptDriveIntFSMActions
{
public:
    void onConnected(const bool& isConnected) override { note(isConnected ? "connected(1)" : "connected(0)"); }
    void onScheduleRequest(const RequestId& request, const int& slotPos) override
    {
        // The request appears as its number: requestEject reads 1 and requestSelect 2, so an eject
        // without a slot is logged as "schedule(1,-1)".
        note("schedule(" + std::to_string(request) + "," + std::to_string(slotPos) + ")");
    }
    void onEnterNormalOperation() override { note("normal"); }
    void onEnterReinitialization() override { note("reinit"); }
    void onEnterParkMode() override { note("park"); }

    std::string log;
    // Runs inside the machine's callback, after the action has been logged. An event sent from
    // here therefore reaches a machine that is still handling the previous one.
    std::function<void()> inAction;

private:
    void note(std::string const& text)
    {
        // Entries are separated by one space with none in front, so the log can be compared
        // directly with a literal such as "connected(1) normal".
        log += log.empty() ? text : " " + text;
        if (inAction)
            inAction();
    }
};

// Events: C connected(true), D connected(false), T driveType(2), N driveType(0),
// digits currentSlot(n), - currentSlot(-1), i/s/e mechanical status
// INITIALISING/STEADY/EJECTING, E scheduleRequest(requestEject, -1),
// S scheduleRequest(requestSelect, 2).
void fire(M& m, char e)
{
    switch (e)
    {
    case 'C':
        m.connected(true);
        break;
    case 'D':
        m.connected(false);
        break;
    case 'T':
        m.driveType(2u);
        break;
    case 'N':
        m.driveType(0u);
        break;
    case '-':
        m.currentSlot(-1);
        break;
    case 'i':
        m.setMechanicalStatus(MECHANICAL_STATUS_INITIALISING);
        break;
    case 's':
        m.setMechanicalStatus(MECHANICAL_STATUS_STEADY);
        break;
    case 'e':
        m.setMechanicalStatus(MECHANICAL_STATUS_EJECTING);
        break;
    case 'E':
        m.scheduleRequest(DSYSOpticalDriveCtrl::UPD_ID_requestEject, -1);
        break;
    case 'S':
        m.scheduleRequest(DSYSOpticalDriveCtrl::UPD_ID_requestSelect, 2);
        break;
    default:
        // The slot events cover one digit only: '3' becomes currentSlot(3). A mistyped letter in a
        // table row fails here and is not silently skipped.
        ASSERT_TRUE(e >= '0' && e <= '9') << "unknown event " << e;
        m.currentSlot(e - '0');
    }
}
} // namespace

TEST(DriveStateMachine, EventSequences)
{
    // Each row gives the events, the leaf state after the last one and the complete action log.
    // For "CT0i-1" the drive connects, reports its type and slot 0 and enters normal operation.
    // Losing the slot while initialising leads to re-initialisation, and slot 1 leads back, so the
    // log reads "connected(1) normal reinit normal".
    struct SCase
    {
        char const* events;
        int leaf;
        char const* actions;
    } const cases[] = {
        {"", M::eNotConnected, ""},
        {"C", M::eStartup, "connected(1)"},
        {"CT", M::eDriveAvailable, "connected(1)"},
        {"CN", M::eDriveUnavailable, "connected(1)"},
        {"CT0", M::eNormalOperation, "connected(1) normal"},
        // only the mechanism's status decides what a lost slot means
        {"CT0e-", M::eNormalOperation, "connected(1) normal"},
        {"CT0i-", M::eReinitialization, "connected(1) normal reinit"},
        {"CT0s-", M::eParkMode, "connected(1) normal park"},
        {"CTs-", M::eParkMode, "connected(1) park"},
        {"CTs-3", M::eNormalOperation, "connected(1) park normal"},
        {"CT0i-1", M::eNormalOperation, "connected(1) normal reinit normal"},
        // DriveUnavailable is left by a disconnection only
        {"CN3s-T", M::eDriveUnavailable, "connected(1)"},
        {"CN3D", M::eNotConnected, "connected(1) connected(0)"},
        // requests run in normal operation and park mode, in
        // re-initialisation only when they name a slot
        {"ESCTES", M::eDriveAvailable, "connected(1)"},
        {"CT0i-ES", M::eReinitialization, "connected(1) normal reinit schedule(2,2)"},
        {"CT0s-E", M::eParkMode, "connected(1) normal park schedule(1,-1)"},
        {"CT0E", M::eNormalOperation, "connected(1) normal schedule(1,-1)"},
        // a reconnection passes through Startup again
        {"CT0s-D", M::eNotConnected, "connected(1) normal park connected(0)"},
        {"CT0s-DC", M::eStartup, "connected(1) normal park connected(0) connected(1)"},
        {"CT0s-DCT1", M::eNormalOperation, "connected(1) normal park connected(0) connected(1) normal"},
        // repeated reports change nothing
        {"CCT2T", M::eNormalOperation, "connected(1) normal"},
        {"DD", M::eNotConnected, ""},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.events);
        CActionLog actions;
        M machine(&actions, CZyString());
        // Construction enters no state. Only initFSM() does, and the row without events shows that
        // entering NotConnected calls no action.
        EXPECT_EQ(-1, machine.getCurrentState());
        machine.initFSM();
        for (char const* e = c.events; *e != '\0'; ++e)
            fire(machine, *e);
        EXPECT_EQ(c.leaf, machine.getCurrentState()) << M::stateName(machine.getCurrentState());
        EXPECT_EQ(c.actions, actions.log);
        // The handler mark has to be cleared after each event, otherwise the next event would be
        // taken for one sent from an action.
        EXPECT_FALSE(machine.isInHandler());
        // isIn: the leaf and its ancestors only
        for (int s = 0; s < M::eStateCount; ++s)
        {
            // The comparison relies on the order of the enumeration: the states below Connected
            // are numbered from eStartup upwards. For ParkMode, isIn() must hold for the root,
            // Connected and ParkMode itself; for NotConnected only for the root and itself.
            bool const ancestor = s == c.leaf || s == M::eRoot || (s == M::eConnected && c.leaf >= M::eStartup);
            EXPECT_EQ(ancestor, machine.isIn(s)) << M::stateName(s);
        }
        EXPECT_EQ(c.leaf == M::eNotConnected ? M::eNotConnected : M::eConnected, machine.getActiveChild(M::eRoot));
    }
}

TEST(DriveStateMachine, TablesAndNames)
{
    CActionLog actions;
    M machine(&actions, CZyString());
    // Before initFSM() the two composite states already name their initial children, although
    // isIn() still denies even the root.
    EXPECT_EQ(M::eNotConnected, machine.getActiveChild(M::eRoot));
    EXPECT_EQ(M::eStartup, machine.getActiveChild(M::eConnected));
    // Leaf states have no child, and indexes outside the table, -1 and eStateCount, get the same
    // answer.
    for (int s : {int(M::eNotConnected), int(M::eStartup), int(M::eParkMode), -1, int(M::eStateCount)})
        EXPECT_EQ(-1, machine.getActiveChild(s));
    EXPECT_STREQ("GSysOptDriveInt_0", M::stateName(M::eRoot));
    EXPECT_STREQ("Reinitialization_42", M::stateName(M::eReinitialization));
    EXPECT_STREQ("ParkMode_63", M::stateName(M::eParkMode));
    // An index without a state gives an empty string and not a null pointer, so the result can go
    // straight into a message.
    EXPECT_STREQ("", M::stateName(9));
    EXPECT_STREQ("CGSysOptDriveIntFSM", machine.getClassName());
    EXPECT_EQ(MECHANICAL_STATUS_UNKNOWN, machine.getMechanicalStatus());
    EXPECT_FALSE(machine.isIn(M::eRoot)) << "before initFSM";
}

TEST(DriveStateMachine, EventsBeforeInitAndASecondInitAreReported)
{
    CActionLog actions;
    M machine(&actions, CZyString());
    // The counter is shared by the whole process and may already be above zero, so the checks
    // below count from this value.
    std::uint32_t const before = CZyAsserter::getOccuredAssertions();
    testing::internal::CaptureStderr();
    machine.connected(true);
    machine.scheduleRequest(DSYSOpticalDriveCtrl::UPD_ID_requestInsert, 0);
    std::string const early = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, early.find("CZyFSMBase:101: ASSERTION \"Call to CGSysOptDriveIntFSM::connected( "
                                            "isConnected ) while not being in a valid state (e.g. before initFSM() "
                                            "has been called)\" failed"))
        << early;
    EXPECT_NE(std::string::npos, early.find("Call to CGSysOptDriveIntFSM::scheduleRequest( request, slotPos )"))
        << early;
    // The assertion does not stop the program: both events are dropped, no action runs and no
    // state is entered.
    EXPECT_EQ(-1, machine.getCurrentState());
    EXPECT_EQ("", actions.log);
    EXPECT_FALSE(machine.isInHandler());
    EXPECT_EQ(before + 2u, CZyAsserter::getOccuredAssertions());

    machine.initFSM();
    machine.connected(true);
    machine.driveType(1u);
    EXPECT_EQ(before + 2u, CZyAsserter::getOccuredAssertions());
    testing::internal::CaptureStderr();
    machine.initFSM();
    std::string const second = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, second.find("CGSysOptDriveIntFSM.cpp:113: ASSERTION failed")) << second;
    EXPECT_EQ(before + 3u, CZyAsserter::getOccuredAssertions());
    // The second initFSM() does not restart the machine. It stays in DriveAvailable, and
    // "connected(1)" is not logged again.
    EXPECT_EQ(M::eDriveAvailable, machine.getCurrentState());
    EXPECT_EQ("connected(1)", actions.log);
}

// The dying child is a fresh run of this binary; it ends at once after the
// fatal error, as the process's error handler does.
class DriveStateMachineDeathTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // In this style the child runs the binary again from its start and does not continue from
        // a fork of a process that may have threads.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // _exit ends the child without running exit handlers or destructors. The status has to be
        // nonzero, because EXPECT_DEATH does not accept a normal exit.
        ZyError::setErrorHandler([](void*) { _exit(EXIT_FAILURE); }, nullptr);
    }
    void TearDown() override { ZyError::setErrorHandler(nullptr, nullptr); }
};

TEST_F(DriveStateMachineDeathTest, AnEventFromAnActionIsFatal)
{
    // connected(true) calls onConnected, whose note() runs inAction, and that sends currentSlot(0)
    // while the first event is still in progress. The block runs in the child only. The expected
    // text is a regular expression, hence the escaped brackets and parentheses.
    EXPECT_DEATH(
        {
            CActionLog actions;
            M machine(&actions, CZyString("Drive"));
            actions.inAction = [&machine] { machine.currentSlot(0); };
            machine.initFSM();
            machine.connected(true);
        },
        "CZyFSMBase:105: FATAL ERROR \"\\[Drive\\] Illegal call to CGSysOptDriveIntFSM::currentSlot\\( slotNb \\) "
        "from an action handler call!\"");
}

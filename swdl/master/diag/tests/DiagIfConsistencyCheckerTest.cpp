// The request order of a programming session: every state against every
// check, and the trace of a refusal.
#include <swdldiag/DiagIfConsistencyChecker.hpp>
#include <swdldiag/DiagSession.hpp>

#include <testkit/FrameworkTest.hpp>

#include <tapclient/ZyTraceScopeDef.hpp>

#include <gtest/gtest.h>

#include <string>

namespace
{
class DiagOrderTest : public fwtest::FrameworkTest
{
};

typedef bool (CDiagIfConsistencyChecker::*tCheck)();

std::string refusal(int from, int to)
{
    return "Cannot go from State " + std::to_string(from) + " of DiagIf to State " + std::to_string(to) + ".";
}
} // namespace

TEST_F(DiagOrderTest, EveryStateAgainstEveryRequest)
{
    ASSERT_TRUE(fwtest::setTraceLevel("SwdlControlRoot_CDiagIfConsistencyChecker", "setErrorMsg", ZyTraceLevel::ERROR));
    struct
    {
        int target;
        tCheck check;
        char const* from; // '1' where the request may follow that state, by state 0 to 6
    } const rows[] = {
        {DIAGIF_PROG_SESSION, &CDiagIfConsistencyChecker::checkProgSession, "1000000"},
        {DIAGIF_ERASE_MEMORY, &CDiagIfConsistencyChecker::checkEraseMemory, "1111100"},
        {DIAGIF_DOWNLOAD, &CDiagIfConsistencyChecker::checkDownload, "0010000"},
        {DIAGIF_TRANSFER_DATA, &CDiagIfConsistencyChecker::checkTransferData, "0001100"},
        {DIAGIF_TRANSFER_EXIT, &CDiagIfConsistencyChecker::checkTransferExit, "0000100"},
        {DIAGIF_CHECK_MEMORY, &CDiagIfConsistencyChecker::checkCheckMemory, "0000010"},
    };
    CDiagIfConsistencyChecker checker;
    EXPECT_EQ(0u, checker.getCurrentState());
    for (auto const& row : rows)
    {
        for (int state = 0; state <= 6; ++state)
        {
            SCOPED_TRACE("state " + std::to_string(state) + " to " + std::to_string(row.target));
            checker.setCurrentState(9, static_cast<tZyUInt32>(state));
            EXPECT_EQ(row.from[state] == '1', (checker.*row.check)());
            // a check never moves the state
            EXPECT_EQ(static_cast<tZyUInt32>(state), checker.getCurrentState());
        }
    }
    for (auto const& row : rows)
    {
        for (int state = 0; state <= 6; ++state)
        {
            EXPECT_EQ(row.from[state] == '1' ? 0 : 1, fwtest::countSlog(world(), refusal(state, row.target)))
                << state << " to " << row.target;
        }
    }
    // the way back to idle is always open
    for (int state = 0; state <= 6; ++state)
    {
        checker.setCurrentState(0, static_cast<tZyUInt32>(state));
        checker.setCurrentState(0, DIAGIF_IDLE);
        EXPECT_EQ(0u, checker.getCurrentState());
        EXPECT_TRUE(checker.checkProgSession());
    }
}

TEST_F(DiagOrderTest, SessionRecordAndItsWarning)
{
    ASSERT_TRUE(fwtest::setTraceLevel("SwdlControlRoot_CDiagSession", "setActive", ZyTraceLevel::WARNING));
    CDiagSession session;
    EXPECT_FALSE(session.isActive());
    EXPECT_EQ(0u, session.getSessionId());
    EXPECT_EQ(0u, session.getSize());
    session.setSessionId(0x81);
    session.setAddress(0x1000);
    session.setSize(4096);
    session.setActive(true);
    EXPECT_TRUE(session.isActive());
    EXPECT_EQ(0x81u, session.getSessionId());
    EXPECT_EQ(4096u, session.getSize());
    session.setActive(false);
    EXPECT_FALSE(session.isActive());
    EXPECT_EQ(1, fwtest::countSlog(world(), "CDiagSession::setActive - set to --> 1"));
    EXPECT_EQ(1, fwtest::countSlog(world(), "CDiagSession::setActive - set to --> 0"));
}

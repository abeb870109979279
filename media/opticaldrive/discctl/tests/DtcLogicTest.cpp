/*
 * Feeds the diagnostic logic with scripted steps and compares the trouble code reports it sends
 * and the timer commands it asks for. CFixture::run() translates each step into one call and then
 * collects the timer command, while CRecordingSink turns each report into a line of text. The
 * cases show that results found before the error memory connects are held back, that an unchanged
 * result is not sent twice during normal events, and that an inactive result can be postponed. The
 * last tests look at postponed results directly and at explicit tests, which report regardless of
 * both rules.
 */
#include <discctl/DtcLogic.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
typedef DtcLogic L;

// Each report as "<id>=<result>[:<environment bytes>]", checking the fixed
// reporter name and parameters on the way.
class CRecordingSink : public IDtcReportSink
{
public:
    void setDTC(tZyUInt32 dtcId, tZyUInt32 testResult, CZyBuffer const& environment, char const* reporter,
                tZyUInt16 param1, tZyUInt16 param2) override
    {
        EXPECT_STREQ("GOptDriveIntCtrl", reporter);
        EXPECT_EQ(1, param1);
        EXPECT_EQ(0, param2);
        char text[64];
        std::snprintf(text, sizeof text, "%08X=%s", dtcId, L::resultName(testResult));
        std::string line = text;
        // Without environment data the line ends after the result name. With it, a failed disc
        // test reads "04B30005=TEST_FAILED:27 42 01 00 00".
        if (environment.getSize() > 0)
        {
            line += ":";
            for (unsigned int i = 0; i < environment.getSize(); ++i)
            {
                std::snprintf(text, sizeof text, "%s%02x", i ? " " : "", environment.getData()[i]);
                line += text;
            }
        }
        reports.push_back(line);
    }
    std::vector<std::string> reports;
};

// Written out as text and not built with dtcId(), so the reports also check the identifiers
// themselves.
char const* const kDisc = "04B30005";
char const* const kMech = "24B34002";
char const* const kInit = "04B37C03";
char const* const kComm = "24B37C04";

std::string rep(char const* id, char const* result)
{
    return std::string(id) + "=" + result;
}

// Steps: 'M' the error memory connects; 'm' it disconnects; 'w' + state a
// worker state; 't' + medium a disc type; 's' + status a disc status;
// 'e' + code an error code; 'X' the software-reset timer expires.
struct SStep
{
    char what;
    // Ignored for 'M', 'm' and 'X', where the tables put 0.
    tZyUInt32 value;
};

struct CFixture
{
    CRecordingSink sink;
    // Takes a reference to the sink, so the sink has to stay declared before it: members are
    // initialised in the order of their declaration.
    L logic{sink};
    std::vector<int> timer;

    // May be called several times on one fixture; the logic keeps its state from one call to the
    // next.
    void run(std::vector<SStep> const& steps)
    {
        for (SStep const& s : steps)
        {
            switch (s.what)
            {
            case 'M':
                logic.onErrorMemoryConnected();
                break;
            case 'm':
                logic.onErrorMemoryDisconnected();
                break;
            case 'w':
                logic.onWorkerState(s.value);
                break;
            case 't':
                logic.onDiscType(s.value);
                break;
            case 's':
                logic.onDiscStatus(s.value);
                break;
            case 'e':
                logic.onErrorCode(s.value);
                break;
            case 'X':
                logic.onTimerExpired();
                break;
            }
            // Collected after every step so that a start and a later stop are recorded separately.
            // Taking the command must also clear it, otherwise the case of the lasting reset would
            // list TIMER_START again for the steps that follow.
            const L::ETimerControl control = logic.takeTimerControl();
            if (control != L::TIMER_NOTHING)
                timer.push_back(control);
        }
    }
};
} // namespace

TEST(DtcLogicTest, EventSequencesGiveTheirReports)
{
    // On the first connection all four codes are reported as inactive, in this order. Later
    // connections use the same order but send the results known by then.
    std::vector<std::string> const connectedReports = {rep(kDisc, "TEST_INACTIVE"), rep(kMech, "TEST_INACTIVE"),
                                                       rep(kInit, "TEST_INACTIVE"), rep(kComm, "TEST_INACTIVE")};
    struct SCase
    {
        char const* what;
        std::vector<SStep> steps;
        // In the reconnection case an invalid medium fails the disc test and an unknown medium
        // only postpones "inactive". While the error memory is away, "no disc" passes the
        // mechanical test without a report. The second 'M' then sends four lines: disc inactive,
        // mechanics passed and the other two still inactive.
        std::vector<std::string> reports;
        // A stop is expected only while the timer still runs. Once it has expired, the end of the
        // reset passes the communication test again without a TIMER_STOP.
        std::vector<int> timer;
    } const cases[] = {
        {"the connection reports all four", {{'M', 0}}, connectedReports, {}},
        {"no report before the error memory is there",
         {{'w', WORKER_CONNECTED}, {'t', MEDIUM_DVD}, {'s', DISC_STATUS_DISC_LOADED}},
         {},
         {}},
        {"never connected",
         {{'M', 0}, {'w', WORKER_CONNECTING}, {'w', WORKER_NOT_CONNECTED}},
         {rep(kInit, "TEST_FAILED")},
         {}},
        {"connected once decides both",
         {{'M', 0}, {'w', WORKER_CONNECTED}, {'w', WORKER_CONNECTING}, {'w', WORKER_NOT_CONNECTED}},
         {rep(kInit, "TEST_PASSED"), rep(kComm, "TEST_PASSED"), rep(kComm, "TEST_FAILED")},
         {}},
        {"a software reset that ends in time",
         {{'M', 0}, {'w', WORKER_CONNECTED}, {'e', ERROR_SW_RESET}, {'e', ERROR_NONE}},
         {rep(kInit, "TEST_PASSED"), rep(kComm, "TEST_PASSED")},
         {L::TIMER_START, L::TIMER_STOP}},
        {"a software reset that lasts",
         {{'M', 0}, {'w', WORKER_CONNECTED}, {'e', ERROR_SW_RESET}, {'X', 0}, {'e', ERROR_NONE}},
         {rep(kInit, "TEST_PASSED"), rep(kComm, "TEST_PASSED"), rep(kComm, "TEST_FAILED"), rep(kComm, "TEST_PASSED")},
         {L::TIMER_START}},
        {"an expiry without a reset is ignored",
         {{'M', 0}, {'w', WORKER_CONNECTED}, {'X', 0}, {'e', ERROR_MECHANICAL}},
         {rep(kInit, "TEST_PASSED"), rep(kComm, "TEST_PASSED")},
         {}},
        {"a disconnection ends the reset",
         {{'M', 0}, {'w', WORKER_CONNECTED}, {'e', ERROR_SW_RESET}, {'w', WORKER_NOT_CONNECTED}, {'X', 0}},
         {rep(kInit, "TEST_PASSED"), rep(kComm, "TEST_PASSED"), rep(kComm, "TEST_FAILED")},
         {L::TIMER_START, L::TIMER_STOP}},
        {"an unknown medium after a pass only postpones",
         {{'M', 0}, {'t', MEDIUM_CD}, {'t', MEDIUM_UNKNOWN}, {'t', MEDIUM_DVD}, {'t', MEDIUM_INVALID}},
         {rep(kDisc, "TEST_PASSED"), rep(kDisc, "TEST_FAILED") + ":27 42 01 00 00"},
         {}},
        {"disc status",
         {{'M', 0}, {'s', DISC_STATUS_NO_DISC}, {'s', DISC_STATUS_INITIALISING}, {'s', DISC_STATUS_LOAD_EJECT_FAILURE}},
         {rep(kMech, "TEST_PASSED"), rep(kMech, "TEST_FAILED")},
         {}},
        {"a reconnection sends the postponed inactive result",
         {{'M', 0}, {'t', MEDIUM_INVALID}, {'t', MEDIUM_UNKNOWN}, {'m', 0}, {'s', DISC_STATUS_NO_DISC}, {'M', 0}},
         {rep(kDisc, "TEST_FAILED") + ":27 42 01 00 00", rep(kDisc, "TEST_INACTIVE"), rep(kMech, "TEST_PASSED"),
          rep(kInit, "TEST_INACTIVE"), rep(kComm, "TEST_INACTIVE")},
         {}},
    };
    for (SCase const& c : cases)
    {
        CFixture f;
        f.run(c.steps);
        std::vector<std::string> reports = f.sink.reports;
        // Leave out the first connection's four reports where the case has its own.
        if (!c.steps.empty() && c.steps[0].what == 'M' && c.steps.size() > 1)
            reports.erase(reports.begin(), reports.begin() + 4);
        EXPECT_EQ(c.reports, reports) << c.what;
        EXPECT_EQ(c.timer, f.timer) << c.what;
    }
}

TEST(DtcLogicTest, PostponedResultsStayUntilCancelledOrAsked)
{
    CFixture f;
    f.run({{'M', 0}, {'t', MEDIUM_BD}, {'t', MEDIUM_UNKNOWN}});
    // Postponing leaves the stored result alone: it still reads as passed while the inactive
    // result waits.
    EXPECT_EQ(L::TEST_PASSED, f.logic.result(L::DVD_DISC_ERROR));
    EXPECT_TRUE(f.logic.isPostponed(L::DVD_DISC_ERROR));
    f.run({{'t', MEDIUM_DVD}});
    EXPECT_FALSE(f.logic.isPostponed(L::DVD_DISC_ERROR));
    EXPECT_EQ(L::TEST_PASSED, f.logic.result(L::DVD_DISC_ERROR));
    // Four reports from the connection and one pass for the first disc. The unknown medium is only
    // postponed, and the second pass cancels that without being a change worth a report.
    EXPECT_EQ(5u, f.sink.reports.size());
}

TEST(DtcLogicTest, ExplicitTestsRunLastToFirstAndSkipUnknownIds)
{
    CFixture f;
    // There is no 'M' step, so these events only change the stored results. The explicit test
    // below reports them even though the error memory never connected.
    f.run({{'w', WORKER_CONNECTED}, {'t', MEDIUM_INVALID}, {'s', DISC_STATUS_NO_DISC}, {'s', DISC_STATUS_UNKNOWN}});
    f.sink.reports.clear();
    // Worked through from the end: communication, mechanics, then the unknown identifier, which is
    // skipped, and finally the disc. The mechanical test had passed with "no disc", but the
    // unknown status postponed an inactive result; asking for it sends TEST_INACTIVE and clears
    // the postponement.
    tZyUInt32 const ids[] = {L::dtcId(L::DVD_DISC_ERROR), 0x12345678u, L::dtcId(L::DVD_MECHANICAL_ERROR),
                             L::dtcId(L::DVD_COMMUNICATION_ERROR)};
    f.logic.explicitTest(ids, 4);
    std::vector<std::string> const expected = {rep(kComm, "TEST_PASSED"), rep(kMech, "TEST_INACTIVE"),
                                               rep(kDisc, "TEST_FAILED") + ":27 42 01 00 00"};
    EXPECT_EQ(expected, f.sink.reports);
    EXPECT_FALSE(f.logic.isPostponed(L::DVD_MECHANICAL_ERROR));

    // An unchanged result is reported again; an unknown id alone does nothing.
    f.sink.reports.clear();
    f.logic.explicitTest(ids + 3, 1);
    f.logic.explicitTest(ids + 1, 1);
    // A null list is accepted together with a count of zero and gives no report.
    f.logic.explicitTest(nullptr, 0);
    EXPECT_EQ(std::vector<std::string>{rep(kComm, "TEST_PASSED")}, f.sink.reports);
}

TEST(DtcLogicTest, ResultNames)
{
    EXPECT_STREQ("TEST_PASSED", L::resultName(0));
    EXPECT_STREQ("TEST_INACTIVE", L::resultName(2));
    EXPECT_STREQ("TEST_ABORT", L::resultName(3));
}

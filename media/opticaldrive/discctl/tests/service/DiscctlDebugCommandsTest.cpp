// discctl's debug commands through the trace tools: each becomes a request
// of the service's own proxies, traced by its interface implementation.
#include "DiscctlService.hpp"

#include <testkit/TraceTool.hpp>

#include <tapclient/ZyTraceScopeDef.hpp>

#include <algorithm>

namespace
{
using discctltest::DiscctlService;

unsigned const kAll = ZyTraceLevel::ERROR | ZyTraceLevel::WARNING | ZyTraceLevel::MESSAGE;

class DiscctlDebugCommands : public DiscctlService
{
protected:
    // discctl registered at the tool, with the interface's and the
    // commands' scopes on; with sync, a status print shows that they are.
    void startTraced(bool sync = true)
    {
        // The tool runs before the service is spawned, and scope levels are set by pid, so the
        // process has to be known at the tool before the loop.
        ASSERT_TRUE(tool.start());
        startService();
        int const pid = service->pid();
        ASSERT_TRUE(tool.waitForProcess(pid));
        for (char const* scope :
             {"sys_media_optdriveint_CGOpticalDriveCtrlIf_request", "sys_media_optdriveint_CGOpticalDriveCtrlIf_update",
              "sys_media_optdriveint_CGOpticalDriveCtrlIf_response", "sys_media_optdriveint_callbacks_common"})
            ASSERT_TRUE(tool.setScopeLevel(pid, scope, kAll)) << scope;
        if (sync)
        {
            ASSERT_TRUE(tool.callWith(pid, "sys_media_DriveDevCtrl_getIfStatus", "").answered);
            ASSERT_TRUE(tool.waitForText(pid, "<< OnOffState: "));
        }
    }

    fwtest::CTraceTool tool{world};
};
} // namespace

TEST_F(DiscctlDebugCommands, StatusBeforeTheFirstConnectionIsPostponedThenPrintsEveryInvalidText)
{
    // No drive handler: every drive attribute is still invalid.
    startTraced(false);
    // The status print of startTraced's sync would be the first request and use up the postponed
    // delivery, so it is switched off and the call below is the first one.
    int const pid = service->pid();
    fwtest::CTraceTool::SResult const r = tool.callWith(pid, "sys_media_DriveDevCtrl_getIfStatus", "");
    ASSERT_TRUE(r.answered);
    EXPECT_EQ(0, r.value);
    std::vector<std::string> texts;
    ASSERT_TRUE(tool.textsSinceCall(pid, "<< invalid driveErrors", texts));
    std::vector<std::string> const expected = {
        "[CB] Delivery of <CB_INT_GET_INTERFACE_STATUS> callback has been postponed. Should be delivered soon...",
        "[CB] OptDrive connected...",
        "[CB] Deliver <CB_INT_GET_INTERFACE_STATUS> postponed callback",
        "[CB] Deliver <CB_INT_GET_INTERFACE_STATUS> callback...",
        "<< OnOffState: Init",
        "<< invalid driveInformation",
        "<< invalid pickupInformation",
        "<< invalid slotInformation",
        "<< invalid loaderInformation",
        "<< invalid temperature",
        "<< invalid laserDiodeOn",
        "<< invalid driveErrors"};
    // Keeps the texts that match an expected line, in order of arrival. Unrelated traces drop out,
    // while a missing, repeated or swapped line still fails: a second "<< OnOffState: Init" would
    // give 13 entries against 12.
    std::vector<std::string> seen;
    for (std::string const& t : texts)
        for (std::string const& e : expected)
            if (t == e)
                seen.push_back(t);
    EXPECT_EQ(expected, seen);
}

TEST_F(DiscctlDebugCommands, CommandsTravelAsRequestsWithTheirParameters)
{
    startStandin();
    startProbe();
    startTraced();
    ASSERT_TRUE(probe->waitFor("attr state Connected"));
    tell(idleLoader(1));
    // The commands need this state; before it, requests are answered with RESULT_WRONG_STATE.
    ASSERT_TRUE(probe->waitFor("attr state FullyOperable"));
    int const pid = service->pid();
    struct
    {
        char const* command;
        char const* arguments;
        char const* request;
        char const* response;
    } const cases[] = {
        {"sys_media_DriveDevCtrl_requestSetDriveSpeed", "", ">> setDriveSpeed(SPEEDMODE_HIGH)",
         "<< responseSetDriveSpeed: OpResult=RESULT_SUCCESS"},
        {"sys_media_DriveDevCtrl_requestSetDriveSpeed", "speedModeIn=0", ">> setDriveSpeed(SPEEDMODE_STANDARD)",
         "<< responseSetDriveSpeed: OpResult=RESULT_SUCCESS"},
        {"sys_media_DriveDevCtrl_requestInsert", "Slot=0 LoadToPickup=1", ">> insert(slotPos=0, loadToPickup=false)",
         "<< responseInsert: OpResult=RESULT_DRIVE_SLOT_OCCUPIED"},
        {"sys_media_DriveDevCtrl_requestEject", "Slot=0", ">> eject(slotPos=0, loadToPickup=true, allowInsert=true)",
         "<< responseEject: OpResult=RESULT_SUCCESS"},
        {"sys_media_DriveDevCtrl_requestSwitchDiode", "onIn=1", ">> switchDiode(false)",
         "<< responseSwitchDiode: OpResult=RESULT_SUCCESS"},
        {"sys_media_DriveDevCtrl_requestTriggerNewState", "stateIn=Sleeping",
         ">> requestTriggerNewState: state=Sleeping", "<< responseTriggerNewState: NOK"},
        {"sys_media_DriveDevCtrl_requestGetLaserOnTime", "", ">> getLaserOnTime",
         "<< responseGetLaserOnTime: OpResult=RESULT_SUCCESS, dvdOnTime=11, cdOnTime=22, bd_hp_OnTime=33, "
         "bd_lp_OnTime=44"},
    };
    for (auto const& c : cases)
    {
        fwtest::CTraceTool::SResult const r = tool.callWith(pid, c.command, c.arguments);
        ASSERT_TRUE(r.answered) << c.command;
        EXPECT_EQ(0, r.value);
        std::vector<std::string> texts;
        // Waiting for the response first makes sure that the request line, traced before it, is
        // among the texts.
        ASSERT_TRUE(tool.textsSinceCall(pid, c.response, texts)) << c.command << " " << c.arguments;
        int requests = 0;
        // Counts the lines that begin with ">> ", so a command that sent a second request fails
        // even when the expected one is present.
        for (std::string const& t : texts)
            requests += t.compare(0, 3, ">> ") == 0 ? 1 : 0;
        EXPECT_EQ(1, requests) << c.command;
        EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), c.request)) << c.command << " " << c.arguments;
    }
    // The client sees what the commands changed.
    EXPECT_TRUE(probe->waitFor("attr diode false"));
}

// The rows that send only a change trace only a change; the others trace
// every update, and the generated setter still sends only a change.
TEST_F(DiscctlDebugCommands, UnchangedAttributesAreTracedByTheirRuleAndNeverSent)
{
    startStandin();
    startProbe();
    startTraced();
    ASSERT_TRUE(probe->waitFor("attr state Connected"));
    tell(idleLoader(1));
    ASSERT_TRUE(probe->waitFor("attr state FullyOperable"));
    int const pid = service->pid();
    // The same temperature and slot block twice, then a new temperature.
    tell("loader mask=0x28 temp=41 mech=5 disc=4 door=2 medium=1 current=1 slots=1 slot1=1");
    // Waiting here lets the first report reach the client before the repeat is sent, so the two
    // are handled as separate updates.
    ASSERT_TRUE(probe->waitFor("attr temperature 41"));
    tell("loader mask=0x28 temp=41 mech=5 disc=4 door=2 medium=1 current=1 slots=1 slot1=1 error=1");
    tell("loader mask=0x20 temp=42 mech=5 disc=4 door=2 medium=1 current=1 slots=1 slot1=1");
    // The new temperature marks the end: once it arrives, the repeated report before it has been
    // handled, and the counts below cannot miss a late line.
    ASSERT_TRUE(probe->waitFor("attr temperature 42"));
    std::vector<std::string> texts;
    ASSERT_TRUE(tool.textsSinceCall(pid, "<< temperature: 42", texts));
    // Temperature 41 was reported twice and is traced twice, yet the client receives it once; the
    // unchanged slot block is both traced and sent once.
    EXPECT_EQ(2, std::count(texts.begin(), texts.end(), "<< temperature: 41"));
    EXPECT_EQ(1, std::count(texts.begin(), texts.end(), "   slotInfo[0]=SLOTSTATUS_DISCIN"));
    EXPECT_EQ(1u, probe->since(0, "attr temperature 41").size());
    EXPECT_EQ(1u, probe->since(0, "attr slots SLOTSTATUS_DISCIN").size());
    EXPECT_EQ(1u, probe->since(0, "attr loader 0 LOADERSTATUS_IDLE").size());
    EXPECT_EQ(
        1, std::count(texts.begin(), texts.end(), "<< loaderInformation: slotPos=0, loaderStatus=LOADERSTATUS_IDLE"));
}

// A disc type reported after the service loaded the disc shows the detection
// first, then the loader idle with the disc's type.
TEST_F(DiscctlDebugCommands, ADiscTypeDuringALoadShowsTheDetectionThenIdle)
{
    startAll(1);
    // The disc waits in its slot: the executor loads it.
    tell("loader mask=0x80 mech=5 disc=5 door=2 current=1 slots=1 slot1=1");
    ASSERT_TRUE(fwtest::waitUntil(
        [&]
        {
            // commands() hands out a command once, so this poll sees what is new since the
            // previous one; startAll has already consumed those of the start-up.
            std::vector<std::string> const c = commands();
            return std::find(c.begin(), c.end(), "LOAD") != c.end();
        }));
    std::size_t const mark = probe->mark();
    tell("loader mask=0x10 mech=5 disc=4 door=2 medium=2 current=1 slots=1 slot1=1");
    // waitFor skips lines that do not match, so these two waits also fix an order: the pickup's
    // disc type has to come before the idle loader.
    ASSERT_TRUE(probe->waitFor("attr pickup 0 DISCTYPE_CD"));
    ASSERT_TRUE(probe->waitFor("attr loader 0 LOADERSTATUS_IDLE"));
    std::vector<std::string> const loader = probe->since(mark, "attr loader ");
    // front() on an empty vector is undefined, so the list is checked before it is used.
    ASSERT_FALSE(loader.empty());
    EXPECT_EQ("attr loader 0 LOADERSTATUS_DISC_DETECTION", loader.front());
}

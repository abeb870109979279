// discctl's debug commands through the trace tools: each becomes a request
// of the service's own proxies, traced by its interface implementation.
#include "DiscctlService.hpp"

#include <testkit/TraceTool.hpp>

#include <tapclient/ZyTraceScopeDef.hpp>

namespace
{
using discctltest::DiscctlService;

unsigned const kAll = ZyTraceLevel::ERROR | ZyTraceLevel::WARNING | ZyTraceLevel::MESSAGE;

class DiscctlDebugCommands : public DiscctlService
{
protected:
    // discctl registered at the tool, with the interface's and the
    // commands' scopes on.
    void startTraced()
    {
        ASSERT_TRUE(tool.start());
        startService();
        int const pid = service->pid();
        ASSERT_TRUE(tool.waitForProcess(pid));
        for (char const* scope :
             {"sys_media_optdriveint_CGOpticalDriveCtrlIf_request", "sys_media_optdriveint_CGOpticalDriveCtrlIf_update",
              "sys_media_optdriveint_CGOpticalDriveCtrlIf_response", "sys_media_optdriveint_callbacks_common"})
            ASSERT_TRUE(tool.setScopeLevel(pid, scope, kAll)) << scope;
    }

    fwtest::CTraceTool tool{world};
};
} // namespace

TEST_F(DiscctlDebugCommands, StatusBeforeTheFirstConnectionIsPostponedThenPrintsEveryInvalidText)
{
    // No drive handler: every drive attribute is still invalid.
    startTraced();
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
        ASSERT_TRUE(tool.textsSinceCall(pid, c.response, texts)) << c.command << " " << c.arguments;
        int requests = 0;
        for (std::string const& t : texts)
            requests += t.compare(0, 3, ">> ") == 0 ? 1 : 0;
        EXPECT_EQ(1, requests) << c.command;
        EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), c.request)) << c.command << " " << c.arguments;
    }
    // The client sees what the commands changed.
    EXPECT_TRUE(probe->waitFor("attr diode false"));
}

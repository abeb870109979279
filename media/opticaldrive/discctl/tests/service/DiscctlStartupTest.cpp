// discctl's start-up between real processes: its system-log lines, the
// operating states a client sees, the life-cycle triggers and the ends.
#include "DiscctlService.hpp"

#include <sys/wait.h>

namespace
{
using discctltest::DiscctlService;
using discctltest::kBound;
} // namespace

TEST_F(DiscctlService, StartsThroughTheOperatingStatesToFullyOperable)
{
    // Without a drive handler the worker keeps trying: the client sees
    // "Init" until the handler appears. The first attempts report no state of
    // their own; "Connecting" comes with a reconnection (see the life cycle).
    startProbe();
    startService();
    ASSERT_TRUE(probe->waitFor("attr state Init"));
    startStandin();
    std::string next;
    ASSERT_TRUE(probe->waitFor("attr state ", &next));
    EXPECT_EQ("attr state Connected", next);
    std::size_t const connected = probe->mark();
    tell(idleLoader(1));
    ASSERT_TRUE(probe->waitFor("attr state FullyOperable"));
    ASSERT_TRUE(probe->waitFor("attr loader 0 LOADERSTATUS_IDLE"));
    EXPECT_EQ(1u, probe->since(connected, "attr slots SLOTSTATUS_DISCIN").size());
    EXPECT_EQ(1u, probe->since(0, "attr pickup 0 DISCTYPE_DVD").size());
    EXPECT_EQ(
        1u, probe->since(0, "attr drive slots=1 type=DRIVETYPE_INT_SINGLE class=DRIVE_CLASS_BD_ROM laser=true").size());

    std::vector<std::string> const texts = fwtest::slogTexts(world, service->pid());
    std::vector<std::string> const expected = {"vrpl_media_loader[discctl]: wait for framework boot request...",
                                               "vrpl_media_loader[discctl]: load component ...",
                                               "vrpl_media_loader[discctl]: <GOptDriveIntCtrl."};
    std::size_t at = 0;
    for (std::string const& e : expected)
    {
        while (at < texts.size() && texts[at].find(e) == std::string::npos)
            ++at;
        EXPECT_LT(at, texts.size()) << e;
    }
    EXPECT_GE(fwtest::countSlog(world, service->pid(), "application discctl started"), 1);
}

TEST_F(DiscctlService, TriggersStopAndRestartTheConnection)
{
    startAll();
    struct
    {
        char const* state;
        char const* answer;
    } const cases[] = {{"FullyOperable", "OK"}, {"Sleeping", "NOK"}};
    for (auto const& c : cases)
        EXPECT_EQ(c.answer, ask(std::string("trigger ") + c.state, "trigger")) << c.state;

    EXPECT_EQ("OK", ask("trigger Disconnected", "trigger"));
    // The worker sees the request once its pending read returns.
    tell(idleLoader(1));
    ASSERT_TRUE(probe->waitFor("attr state Disconnected"));
    EXPECT_EQ("RESULT_WRONG_STATE", ask("stop", "stop"));

    EXPECT_EQ("OK", ask("trigger FullyOperable", "trigger"));
    ASSERT_TRUE(probe->waitFor("attr state Connecting"));
    ASSERT_TRUE(probe->waitFor("attr state Connected"));
    tell(idleLoader(1));
    ASSERT_TRUE(probe->waitFor("attr state FullyOperable"));
    EXPECT_EQ("RESULT_SUCCESS", ask("stop", "stop"));
}

TEST_F(DiscctlService, AKilledClientLeavesTheServiceServingTheNext)
{
    startAll();
    ASSERT_TRUE(probe->process().kill(SIGKILL));
    probe->process().wait(kBound);
    startProbe();
    ASSERT_TRUE(probe->waitFor("attr state FullyOperable"));
    EXPECT_EQ("RESULT_SUCCESS", ask("stop", "stop"));

    // Without the drive handler the worker's pending read ends at once.
    host.reset();
    ASSERT_TRUE(service->kill(SIGTERM));
    int const status = service->wait(kBound);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
    service.reset();
}

TEST_F(DiscctlService, SigtermEndsItWhileTheWorkersReadWaitsOnTheDriveHandler)
{
    startAll();
    // The read after the first loader information is held: nothing queued.
    ASSERT_TRUE(waitForQueuedReads(2));
    expectSigtermEndsItSoon();
}

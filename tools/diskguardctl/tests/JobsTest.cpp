// The jobs as processes: -s against a test server of DSYSHDDSafeModeAdmin
// under a role of its own, -p against the environment-periphery stand-in
// on the hard-disk model's power pin; signals while a job waits.
#include "TestSupport.hpp"

#include <devsim/test/Host.hpp>

#include <plat/fd.h>
#include <plat/test/Probe.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <csignal>
#include <fstream>
#include <memory>

namespace
{

using plat::test::Process;
using plat::test::World;

// Upper limit for a single wait, in milliseconds. It has to exceed the 7000 ms after which a
// waiting job gives up, so that a test sees the tool's own exit code and not the end of its own
// patience.
const int kBound = 30000;

// Every test gets the name registry; the servers are started by the tests that need them, so that
// their absence can be tested as well.
class DiskGuardJobs : public ::testing::Test
{
protected:
    DiskGuardJobs()
    {
        world.enableSlog("local");
        world.enter();
    }
    // Not in the constructor, because the fatal ASSERT macros of GoogleTest return from the
    // function and can't be used there.
    void SetUp() override
    {
        registry = world.spawn("local", {World::binary("nameregistry"), "-d", "-p", "/srv/nameregistry"});
        // The process exists before its path does. The registry counts as up once the path can be
        // opened; a server or tool started earlier might not find it.
        ASSERT_TRUE(plat::test::waitUntil(
            []
            {
                const int fd = plat_open("/srv/nameregistry", O_RDONLY);
                // Only the success of the open matters, and each successful try gives its
                // descriptor back. The number is still used for the result after the close.
                if (fd >= 0)
                    plat_close(fd);
                return fd >= 0;
            },
            plat::test::scaledTimeout(kBound)));
    }
    // The role is the one kSafeModeOn passes with -r. The assignment starts the new process before
    // it releases the old one, so a test that starts a second server has to reset the first, or
    // both would run under the same role.
    void startServer(const std::string& answer)
    {
        server = world.spawn(
            "local", {World::binary("diskguardctl_safemode_server"), "--role", "HddMgrTest", "--answer", answer});
        ASSERT_TRUE(server->expect("ready", nullptr, kBound));
    }
    void startPeriphery()
    {
        std::string const file = world.dir() + "/test.disk";
        std::ofstream(file) << "model M\nserial S\nfirmware F\ncapacity 4096\n";
        model.reset(new devsim::test::HostProcess(world, "local", {"hdd-model", "--disk", file}));
        ASSERT_TRUE(model->ready());
        periphery = world.spawn("local", {World::binary("envperiphery-standin"), "--hdd-model=/dev/devsim/hdd-model"});
        ASSERT_TRUE(periphery->expect("boot", nullptr, kBound));
    }
    // For runs that end by themselves: it returns the exit code and both outputs together. Tests
    // that act while the tool is still waiting use start().
    toolstest::ToolRun run(const std::vector<std::string>& args) { return dgctest::runTool(world, args, kBound); }
    std::unique_ptr<toolstest::ToolProcess> start(const std::vector<std::string>& args)
    {
        return std::unique_ptr<toolstest::ToolProcess>(
            new toolstest::ToolProcess(dgctest::runDir(world), dgctest::toolArgv(args)));
    }

    // Members are destroyed in reverse order: the model first, then the periphery, the server and
    // the registry, and the world last.
    World world;
    std::unique_ptr<Process> registry, server, periphery;
    std::unique_ptr<devsim::test::HostProcess> model;
};

const std::vector<std::string> kSafeModeOn = {"-s", "on", "-r", "DSYSHDDSafeModeAdmin:HddMgrTest"};

// "on" reaches the server as request 1 and "off" as request 2, and the word is accepted in any mix
// of cases. Answer 0 is success; the other answers end with 4 and differ only in the result name.
// 7 has no name of its own and is shown as RESULT_UNKNOWN.
TEST_F(DiskGuardJobs, SafeModeAnswers)
{
    struct Case
    {
        const char* answer;
        std::vector<std::string> args;
        int status;
        const char* request; // what the server got
        const char* err;
    } const cases[] = {
        {"0", kSafeModeOn, 0, "request 1", ""},
        {"0", {"-s", "OFF", "-r", "DSYSHDDSafeModeAdmin:HddMgrTest"}, 0, "request 2", ""},
        {"1", kSafeModeOn, 4, "request 1",
         "Error: CSafeModeCtlJob: failed to change HDD Safe Mode to <SAFEMODE_STATE_ENABLED>, result "
         "<RESULT_FAILED>\n"},
        {"2",
         {"-s", "Off", "-r", "DSYSHDDSafeModeAdmin:HddMgrTest"},
         4,
         "request 2",
         "Error: CSafeModeCtlJob: failed to change HDD Safe Mode to <SAFEMODE_STATE_DISABLED>, result "
         "<RESULT_FAILED_EINVAL>\n"},
        {"7", kSafeModeOn, 4, "request 1",
         "Error: CSafeModeCtlJob: failed to change HDD Safe Mode to <SAFEMODE_STATE_ENABLED>, result "
         "<RESULT_UNKNOWN>\n"},
    };
    for (const Case& c : cases)
    {
        // args[1] is the on or off word, which tells rows with the same answer apart.
        SCOPED_TRACE(std::string(c.answer) + " " + c.args[1]);
        startServer(c.answer);
        toolstest::ToolRun const r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        // The tool has ended by now; this confirms that the server received the expected value,
        // which the exit code alone would not show.
        EXPECT_TRUE(server->expect(c.request, nullptr, kBound));
        // Ends this server before the next row starts one with another answer under the same role.
        server.reset();
    }
}

// Verbose: the job's steps on standard output, in order.
TEST_F(DiskGuardJobs, SafeModeStepsInVerboseMode)
{
    startServer("0");
    toolstest::ToolRun const r = run({"-v", "-s", "on", "-r", "DSYSHDDSafeModeAdmin:HddMgrTest"});
    EXPECT_EQ(r.status, 0);
    // The two attribute updates arrive after the request but do not complete the job, even though
    // they report a state: only the response moves it to STATE_JOB_DONE. The planned mode is
    // reported before the current one.
    EXPECT_EQ(r.out, "diskguardctl version 1.0.2 (build 'DMBUILDID:DISKWARDD:4') started ...\n"
                     "Info: CJobManager[jobName=SafeModeCtlJob,jobTimeout=7000]: start\n"
                     "Info: CSafeModeCtlJob: connection status update: <AVAILABLE>\n"
                     "Info: CSafeModeCtlJob: requestControlHddSafeMode(<SAFEMODE_STATE_ENABLED>)\n"
                     "Info: CSafeModeCtlJob: [STATE_WAIT_CONNECTION] -> [STATE_WAIT_RESPONSE_CONTROLHDDSAFEMODE]\n"
                     "Info: CSafeModeCtlJob: 'PlannedHddSafeMode' update: <SAFEMODE_STATE_DISABLED>\n"
                     "Info: CSafeModeCtlJob: 'CurrentHddSafeMode' update: <SAFEMODE_STATE_DISABLED>\n"
                     "Info: CSafeModeCtlJob: responseControlHddSafeMode(<RESULT_SUCCESS>)\n"
                     "Info: CSafeModeCtlJob: [STATE_WAIT_RESPONSE_CONTROLHDDSAFEMODE] -> [STATE_JOB_DONE]\n"
                     "Info: CJobManager[jobName=SafeModeCtlJob,jobTimeout=7000]: done\n"
                     "Info: diskguardctl version 1.0.2 (build 'DMBUILDID:DISKWARDD:4'): normal exit\n");
}

// The real time-out of the job family: 7 s; the bound is larger.
TEST_F(DiskGuardJobs, SafeModeWithoutAnswerTimesOut)
{
    // With "none" the server takes the request and stays silent, so the state in the message is
    // the wait for the response and not the wait for the connection.
    startServer("none");
    toolstest::ToolRun const r = run(kSafeModeOn);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "Error: CSafeModeCtlJob: timeout, state=STATE_WAIT_RESPONSE_CONTROLHDDSAFEMODE\n");
}

TEST_F(DiskGuardJobs, SafeModeServerLostWhileWaiting)
{
    startServer("none");
    auto tool = start(kSafeModeOn);
    // The server may only be killed once it has the request. Before that the job would still be
    // waiting for a connection, and would end with the time-out code 3 instead of 5.
    ASSERT_TRUE(server->expect("request 1", nullptr, kBound));
    server->kill(SIGKILL);
    EXPECT_EQ(tool->wait(kBound), 5);
    EXPECT_EQ(tool->err(), "Error: CSafeModeCtlJob: No response, DSYSHDDSafeModeAdmin not available!\n");
}

// Runs the tool twice against a server that holds its answer back: SIGTERM leaves the job able to
// finish normally, SIGINT ends it with 2.
TEST_F(DiskGuardJobs, SignalsWhileTheJobWaits)
{
    startServer("hold");
    auto tool = start({"-v", "-s", "on", "-r", "DSYSHDDSafeModeAdmin:HddMgrTest"});
    ASSERT_TRUE(server->expect("request 1", nullptr, kBound));
    ASSERT_EQ(::kill(tool->pid(), SIGTERM), 0);
    // The answer is released only after the warning has appeared, so the signal has been handled
    // while the job was still waiting.
    ASSERT_TRUE(
        toolstest::waitForText([&] { return tool->err(); }, "Warning: Got <Terminated>(15) signal, ignore...\n"));
    ASSERT_TRUE(server->writeLine("answer 0"));
    EXPECT_EQ(tool->wait(kBound), 0);
    EXPECT_NE(tool->out().find("responseControlHddSafeMode(<RESULT_SUCCESS>)"), std::string::npos);

    // The second half needs a server without a pending request, and the old one must be gone
    // before its role is used again.
    server.reset();
    startServer("hold");
    tool = start({"-v", "-s", "off", "-r", "DSYSHDDSafeModeAdmin:HddMgrTest"});
    ASSERT_TRUE(server->expect("request 2", nullptr, kBound));
    ASSERT_EQ(::kill(tool->pid(), SIGINT), 0);
    EXPECT_EQ(tool->wait(kBound), 2);
    EXPECT_EQ(tool->err(), "Warning: Got <Interrupt>(2) signal, terminate...\n");
    std::string const out = tool->out();
    // The last "Info:" is searched from the end, because the verbose steps before it start with
    // the same word.
    EXPECT_EQ(out.substr(out.rfind("Info:")),
              "Info: diskguardctl version 1.0.2 (build 'DMBUILDID:DISKWARDD:4'): interrupted\n");
}

// A response after the job has its answer: the second of two that the server
// sends to the same client. The tool's standard output is a pipe of one page
// that the test fills, so that the job's thread waits in its report of the
// first response while the second one arrives; it then finds the job done.
TEST_F(DiskGuardJobs, LateResponseIsNotExpected)
{
    startServer("hold");
    dgctest::CPipedTool tool(world, {"-v", "-s", "on", "-r", "DSYSHDDSafeModeAdmin:HddMgrTest"});
    ASSERT_GT(tool.pid(), 0);
    ASSERT_TRUE(server->expect("request 1", nullptr, kBound));
    // This update is the last line before the response, as the verbose test above shows. Once it
    // is read the job prints nothing until the answer comes, so the pipe can be filled without a
    // line of the tool getting in between.
    ASSERT_TRUE(toolstest::waitForText([&] { return tool.drain(); }, "'CurrentHddSafeMode' update"));
    ASSERT_TRUE(tool.fill());
    ASSERT_TRUE(server->writeLine("twice 0"));
    // Both responses must be on their way before the pipe is emptied, otherwise the job could end
    // after the first and never see the second.
    ASSERT_TRUE(server->expect("answered twice 0", nullptr, kBound));
    // The late response leaves the result alone: the exit code is the one of the first answer, and
    // the second only causes the warning checked below.
    EXPECT_EQ(tool.wait(kBound), 0);
    EXPECT_NE(
        tool.drain().find("Info: CSafeModeCtlJob: [STATE_WAIT_RESPONSE_CONTROLHDDSAFEMODE] -> [STATE_JOB_DONE]\n"),
        std::string::npos)
        << tool.drain();
    EXPECT_EQ(tool.err(), "Warning: CSafeModeCtlJob: job state <STATE_JOB_DONE>, "
                          "responseControlHddSafeMode(<RESULT_SUCCESS>) - not expected\n");
}

// The steps build on each other: the pin starts on, is switched off and on again, and is on when
// the contradiction is set up.
TEST_F(DiskGuardJobs, PowerPin)
{
    startPeriphery();
    // The pin is on at the start: nothing is requested.
    toolstest::ToolRun r = run({"-v", "-p", "on"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Info: CHddPowerCtlJob: requested HDD power state is already set\n"), std::string::npos);
    // Confirmed both ways.
    r = run({"-p", "off"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The "already set" run sent no request: the first is this one.
    std::string line;
    // Asks for the beginning of the line only and looks at the rest afterwards. A request sent by
    // the first run would turn up here as "power on".
    ASSERT_TRUE(periphery->expect("power", &line, kBound));
    EXPECT_EQ(line, "power off");
    ASSERT_TRUE(periphery->expect("pin off", nullptr, kBound));
    r = run({"-v", "-p", "ON"});
    EXPECT_EQ(r.status, 0);
    // One search text over four lines, so they must follow each other directly: the job waits for
    // the new state after its request and ends only on the update that confirms it.
    EXPECT_NE(r.out.find("Info: CHddPowerCtlJob: request activation of HDD power pin\n"
                         "Info: CHddPowerCtlJob: [STATE_WAIT_CURRENT_PWR_STATE] -> [STATE_WAIT_REQUESTED_PWR_STATE]\n"
                         "Info: CHddPowerCtlJob: power state update: <HDD_POWER_ON>\n"
                         "Info: CHddPowerCtlJob: requested HDD power state has been confirmed\n"),
              std::string::npos)
        << r.out;
    ASSERT_TRUE(periphery->expect("power on", nullptr, kBound));
    // Contradicted: the pin stays on.
    ASSERT_TRUE(periphery->writeLine("contradict"));
    ASSERT_TRUE(periphery->expect("contradict", nullptr, kBound));
    r = run({"-p", "off"});
    // An update with the wrong state ends the job with the time-out code 3 but with a fatal error
    // text of its own, unlike the run that gets no update at all in the next test.
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(dgctest::fixed(r.err), "Error: FATAL ERROR[file=HddPowerCtlJob.cpp,line=N]: CHddPowerCtlJob: HDD power "
                                     "state switch request failed!\n");
}

// With "stuck" the request is taken but no new state follows. The first run shows the time-out,
// the second the loss of the service during the same wait.
TEST_F(DiskGuardJobs, PowerPinLeftOrLost)
{
    startPeriphery();
    ASSERT_TRUE(periphery->writeLine("stuck"));
    ASSERT_TRUE(periphery->expect("stuck", nullptr, kBound));
    toolstest::ToolRun const r = run({"-p", "off"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "Error: CHddPowerCtlJob: timeout, state=STATE_WAIT_REQUESTED_PWR_STATE\n");

    auto tool = start({"-p", "off"});
    // The first of these lines belongs to the run that timed out, the second to the tool now
    // running. With only one wait the kill could come before this tool has sent its request.
    ASSERT_TRUE(periphery->expect("power off", nullptr, kBound));
    ASSERT_TRUE(periphery->expect("power off", nullptr, kBound));
    periphery->kill(SIGKILL);
    EXPECT_EQ(tool->wait(kBound), 5);
    EXPECT_EQ(dgctest::fixed(tool->err()),
              "Error: FATAL ERROR[file=HddPowerCtlJob.cpp,line=N]: CHddPowerCtlJob: can`t confirm HDD power state "
              "change, lost connection to DSYSEnvPeriphery\n");
}

TEST_F(DiskGuardJobs, NoServerTimesOut)
{
    // No server has this role, so the job never leaves its first state, and the time-out names the
    // wait for the connection.
    toolstest::ToolRun const r = run({"-p", "on", "-r", "DSYSEnvPeriphery:Nobody"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "Error: CHddPowerCtlJob: timeout, state=STATE_WAIT_CONNECTION\n");
}

} // namespace

namespace
{

// The settings side: the settings server's stand-in and PageMirror, which
// writes what the stand-in sends into the page.
class DiskGuardKeyJobs : public DiskGuardJobs
{
protected:
    void startSettings(bool mirror = true)
    {
        standin = world.spawn("local", {World::binary("sysetsrv-standin")});
        ASSERT_TRUE(standin->expect("boot", nullptr, kBound));
        if (mirror)
        {
            pageMirror = world.spawn("local", {World::binary("PageMirror")});
            ASSERT_TRUE(standin->expect("register", nullptr, kBound));
        }
    }
    // Spells out the complete text of -i, tabs included, so a change in the layout of the report
    // has to be made here too.
    static std::string report(const char* complete, const char* current, const char* planned, const char* adminStatus,
                              const char* key, const char* keyStatus, const char* power, const char* powerStatus)
    {
        return std::string("Status info ") + complete + ":\n  HddSafeMode: \t\tCurrent=<" + current + ">, Planned=<" +
               planned + "> [if=DSYSHDDSafeModeAdmin,status=" + adminStatus + "]\n  HddSafeMode SS key: \t<" + key +
               "> [status=" + keyStatus + "]\n  HDD Power state: \t<" + power +
               "> [if=DSYSEnvPeriphery,status=" + powerStatus + "]\n";
    }
    // As members of the derived class these two processes end before the registry and the world of
    // the base class.
    std::unique_ptr<Process> standin, pageMirror;
};

TEST_F(DiskGuardKeyJobs, KeyStoredAndConfirmedThroughThePage)
{
    startSettings();
    // Not in the page: the default (disabled); the store goes to the server.
    toolstest::ToolRun r = run({"-v", "-k", "on"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Info: CSafeModeKeyCtlJob: request HDD Safe mode syset key change: <SAFEMODE_STATE_DISABLED> "
                         "-> <SAFEMODE_STATE_ENABLED>\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Info: CSafeModeKeyCtlJob: <SAFEMODE_STATE_ENABLED> safe mode state value has been confirmed\n"
                         "Info: CSafeModeKeyCtlJob: [STATE_WAIT_KEYUPDATE] -> [STATE_JOB_DONE]\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(standin->expect("store 1", nullptr, kBound));
    // Already so: done before any connection.
    r = run({"-v", "-k", "ON"});
    EXPECT_EQ(r.status, 0);
    // The full comparison shows that no connection status is reported: the job compares the key
    // first and goes straight from its initial state to done.
    EXPECT_EQ(r.out, "diskguardctl version 1.0.2 (build 'DMBUILDID:DISKWARDD:4') started ...\n"
                     "Info: CJobManager[jobName=SafeModeKeyCtlJob,jobTimeout=3000]: start\n"
                     "Info: CSafeModeKeyCtlJob: Requested HDD Safe mode key is already set, nothing to do "
                     "(<SAFEMODE_STATE_ENABLED>)\n"
                     "Info: CSafeModeKeyCtlJob: [STATE_WAIT_CONNECTION] -> [STATE_JOB_DONE]\n"
                     "Info: diskguardctl version 1.0.2 (build 'DMBUILDID:DISKWARDD:4'): normal exit\n");
    // -i without the manager and the periphery: the key from the page.
    r = run({"-i"});
    // A status run that times out is still a success. It prints what it has, with the unknown
    // states for the services that did not answer.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, report("[timed out]", "SAFEMODE_STATE_UNKNOWN", "SAFEMODE_STATE_UNKNOWN", "not connected",
                            "SAFEMODE_STATE_ENABLED", "connected", "HDD_POWER_STATE_UNKNOWN", "not connected"));
    r = run({"-k", "off"});
    EXPECT_EQ(r.status, 0);
    // Without -v a successful change prints nothing.
    EXPECT_EQ(r.out, "");
    std::string line;
    ASSERT_TRUE(standin->expect("store", &line, kBound));
    EXPECT_EQ(line, "store 1"); // the second -k on stored nothing
}

TEST_F(DiskGuardKeyJobs, StoreSideLostWhileWaiting)
{
    startSettings();
    ASSERT_TRUE(standin->writeLine("hold"));
    ASSERT_TRUE(standin->expect("hold", nullptr, kBound));
    auto tool = start({"-k", "on"});
    ASSERT_TRUE(standin->expect("held", nullptr, kBound));
    standin->kill(SIGKILL);
    EXPECT_EQ(tool->wait(kBound), 5);
    EXPECT_EQ(tool->err(), "Error: SystemSettings server disconnected, unable to confirm key change!\n");
}

// One of the two key-control servers is enough for the key line's status.
TEST_F(DiskGuardKeyJobs, StatusWithOneKeyServer)
{
    startSettings(false);
    toolstest::ToolRun const r = run({"-i"});
    EXPECT_EQ(r.status, 0);
    // Nothing fills the page in this run, so the key shows its default, disabled.
    EXPECT_EQ(r.out, report("[timed out]", "SAFEMODE_STATE_UNKNOWN", "SAFEMODE_STATE_UNKNOWN", "not connected",
                            "SAFEMODE_STATE_DISABLED", "connected", "HDD_POWER_STATE_UNKNOWN", "not connected"));
}

// The settings pair, the periphery and the admin server all run before the tool starts, so each
// line of the report can be filled and the job has no reason to wait for its time-out.
TEST_F(DiskGuardKeyJobs, StatusCompleteBeforeTheTimeout)
{
    startSettings();
    startPeriphery();
    startServer("0");
    toolstest::ToolRun const r = run({"-v", "-i", "-r", "DSYSHDDSafeModeAdmin:HddMgrTest"});
    EXPECT_EQ(r.status, 0);
    // Searched as a part of the output, because -v puts other lines around the report.
    EXPECT_NE(r.out.find(report("[complete]", "SAFEMODE_STATE_DISABLED", "SAFEMODE_STATE_DISABLED", "connected",
                                "SAFEMODE_STATE_DISABLED", "connected", "HDD_POWER_ON", "connected")),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("execution timeout"), std::string::npos) << r.out;
}

} // namespace

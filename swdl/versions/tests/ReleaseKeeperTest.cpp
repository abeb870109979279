// ReleaseKeeper between real processes: the name registry, providers
// (versioninfo-probe serve with scripts), the version manager and its
// client releasekeeper-probe; the collector's traces reach the system log.
#include "FlashDriver.hpp"

#include <testkit/FrameworkTest.hpp>
#include <testkit/TraceTool.hpp>

#include <gtest/gtest.h>

#include <plat/test/World.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace rktest
{
using plat::test::Process;
using plat::test::World;

// Each test gets a world of its own with a running name registry. The keeper is not started here,
// because tests first put files and providers in place that its first pass should find.
class ReleaseKeeperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Enabled before any process is spawned, as many checks count lines of this log.
        mWorld.enableSlog("local");
        mWorld.enter();
        mRegistry = fwtest::startNameregistry(mWorld);
        ASSERT_TRUE(mRegistry);
        mTraceFile = mWorld.dir() + "/releasekeeper.tp";
        // Handed to the keeper through --tp; it lets the collector's traces reach the system log,
        // on which slog() and waitSlog() rely.
        std::ofstream(mTraceFile) << "ZyTracePersistence 1.1.0\n"
                                     "platform_devctrl_collect_versioninfo ff 04\n";
    }
    void TearDown() override
    {
        // Prints the keeper's own log lines, picked by process id, and only after a failure.
        // mKeeper is null when a test failed before starting it.
        if (HasFailure() && mKeeper)
        {
            for (plat::test::SlogRecord const& r : mWorld.slog("local"))
                if (r.pid == mKeeper->pid())
                    std::printf("ReleaseKeeper: %s\n", r.text.c_str());
        }
    }

    void writeUnitFile(std::string const& unitPath, std::string const& text)
    {
        std::string const path = mWorld.fsRoot("local") + unitPath;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << text;
    }

    // Starts a provider whose script lines answer successive requests, and returns once it reports
    // ready, so a keeper started afterwards finds it registered. EXPECT is used since ASSERT can't
    // be used in a function that returns a value.
    std::unique_ptr<Process> provider(std::string const& role, std::vector<std::string> const& script)
    {
        std::string const file = mWorld.dir() + "/" + role + ".script";
        std::ofstream out(file);
        for (std::string const& line : script)
            out << line << "\n";
        // Closed before the spawn, so the script is fully written when the provider reads it.
        out.close();
        std::unique_ptr<Process> p =
            mWorld.spawn("local", {World::binary("versioninfo-probe"), "serve", "--role=" + role, "--script=" + file});
        EXPECT_TRUE(p->expect("ready", nullptr, 30000)) << role;
        return p;
    }

    // env: more of the keeper's environment, e.g. a time scale of its timers.
    void startKeeper(std::vector<std::string> const& env = {})
    {
        mKeeper = mWorld.spawn("local", {World::binary("ReleaseKeeper"), "--tp=" + mTraceFile}, env);
    }

    // The client, attached to the collector.
    std::unique_ptr<Process> client()
    {
        // Waiting for "connected" also covers the keeper's start, for which startKeeper() doesn't
        // wait.
        std::unique_ptr<Process> c = mWorld.spawn("local", {World::binary("releasekeeper-probe")});
        EXPECT_TRUE(c->expect("ready", nullptr, 30000));
        EXPECT_TRUE(c->expect("connected", nullptr, 30000));
        return c;
    }

    // The next answer of the client: a list's lines, or one "get" line.
    static std::vector<std::string> answer(Process& c, int timeoutMs = 20000)
    {
        // The closing "list end" line is kept in the result, so a comparison checks the count too.
        // The timeout applies to each line, not to the whole answer.
        std::vector<std::string> lines;
        std::string line;
        while (c.readLine(line, timeoutMs))
        {
            // Notices to a watching client can fall between the lines of an answer and are passed
            // over here.
            if (line.compare(0, 14, "VersionsReady ") == 0)
                continue;
            if (line.compare(0, 4, "get ") == 0 || line.compare(0, 7, "failed ") == 0)
                return {line};
            lines.push_back(line);
            if (line.compare(0, 9, "list end ") == 0)
                return lines;
        }
        // Added on a timeout or at the end of output, so the comparison in the test fails and
        // shows what had arrived.
        lines.push_back("no answer");
        return lines;
    }

    // Counts what is logged at this moment without waiting; use waitSlog() for a line that may
    // still be on its way.
    int slog(std::string const& needle) { return fwtest::countSlog(mWorld, needle); }
    bool waitSlog(std::string const& needle, int timeoutMs = 30000)
    {
        return fwtest::waitUntil([&] { return slog(needle) > 0; }, plat::test::scaledTimeout(timeoutMs));
    }

    // Declared before the processes and therefore destroyed after them, as they run inside it.
    World mWorld;
    std::unique_ptr<Process> mRegistry, mKeeper;
    std::string mTraceFile;
};

TEST_F(ReleaseKeeperTest, MergedTableAndDeferredRequests)
{
    writeUnitFile("/Zyproject/filelist.txt", "Base: 0.1\n");
    // "Late" asks to be asked again first: "Early"'s pair of the same name is stored first.
    std::unique_ptr<Process> late = provider("Late", {"list X=@$INITIALISING$500:1", "list Same=late:1 bb=1:1"});
    std::unique_ptr<Process> early = provider("Early", {"list Same=early:1 aa=2:1 IPL=3:1 IFS=4:1"});
    startKeeper();
    std::unique_ptr<Process> c = client();
    // Sent before the pass can complete, answered in arrival order when it does.
    ASSERT_TRUE(c->writeLine("get aa"));
    ASSERT_TRUE(c->writeLine("list"));
    ASSERT_TRUE(c->writeLine("get Nothing"));
    ASSERT_EQ(std::vector<std::string>({"get aa -> 2"}), answer(*c));
    // Six pairs: "Same" keeps the value of "Early", which was stored while "Late" was waiting out
    // its 500 ms, and the X of the waiting answer is no entry. "Base" comes from the file list.
    EXPECT_EQ(std::vector<std::string>(
                  {"bb -> 1", "aa -> 2", "Same -> early", "IPL -> 3", "IFS -> 4", "Base -> 0.1", "list end 6"}),
              answer(*c));
    EXPECT_EQ(std::vector<std::string>({"get Nothing -> "}), answer(*c));
    EXPECT_TRUE(late->expect("request 2"));
    // All three lines were held back until the pass was complete.
    EXPECT_EQ(1, slog("requests: 3"));
    // Once ready, answered at once.
    ASSERT_TRUE(c->writeLine("get Same"));
    EXPECT_EQ(std::vector<std::string>({"get Same -> early"}), answer(*c));

    mKeeper->kill(SIGTERM);
    int const status = mKeeper->wait(30000);
    // A normal exit with status 0 shows that SIGTERM is handled and not simply fatal.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST_F(ReleaseKeeperTest, ProviderCommands)
{
    // One line more than the twelve requests expected, so a thirteenth request would still find an
    // answer and show up in the output.
    std::vector<std::string> const initialising(13, "list V=@$INITIALISING$500:1");
    std::unique_ptr<Process> slow = provider("Slow", initialising);
    std::unique_ptr<Process> err = provider("Err", {"list Item=@$ERROR$read%20failed:1"});
    std::unique_ptr<Process> absent = provider("Absent", {"list Gone=@$NOTPRESENT$:1 Odd=@$WHATEVER$x:1"});
    std::unique_ptr<Process> odd = provider("Odd", {"list Odd2=@$WHATEVER$x:1"});
    // The wait command comes second here, after an ordinary pair. The pair is stored and the
    // command brings no second request.
    std::unique_ptr<Process> once = provider("Once", {"list Plain=1.0:1 Then=@$INITIALISING$3000:1"});
    // Asks for 20 s, but the keeper waits no longer than 10 s.
    std::unique_ptr<Process> capped = provider("Capped", {"list C=@$INITIALISING$20000:1", "list C=ok:1"});
    startKeeper();
    std::unique_ptr<Process> c = client();
    ASSERT_TRUE(c->writeLine("list"));
    ASSERT_TRUE(capped->expect("request 1", nullptr, 30000));
    auto const answered = std::chrono::steady_clock::now();
    ASSERT_TRUE(capped->expect("request 2", nullptr, 30000));
    // Slightly below 10 s, since the clock starts when the test has read the line, which is a
    // little after the request itself.
    EXPECT_GE(std::chrono::steady_clock::now() - answered, std::chrono::milliseconds(9900));

    // Three pairs are left: the error text is stored as the value of its item, with %20 turned
    // into a space, while the absent, unknown and still initialising items are missing.
    EXPECT_EQ(std::vector<std::string>({"Plain -> 1.0", "Item -> read failed", "C -> ok", "list end 3"}), answer(*c));
    for (int i = 1; i <= 12; ++i)
        EXPECT_TRUE(slow->expect("request " + std::to_string(i))) << i;
    EXPECT_EQ(1, slog("[RELEASEKEEPER] CLIENT Slow.DSYSVersionInfoClient exceeds its reQuestioning cycles...."));
    EXPECT_EQ(1, slog("waittime for Capped.DSYSVersionInfoClient is 20000 ms -- should be <10 seconds!! Set to "
                      "10 seconds"));
    EXPECT_EQ(1, slog("CLIENT Err.DSYSVersionInfoClient Add ERROR to Versionlist: Item -> read failed"));
    EXPECT_EQ(1, slog("CLIENT Absent.DSYSVersionInfoClient Version ist not present. Ingonre it"));
    EXPECT_EQ(1, slog("CLIENT Odd.DSYSVersionInfoClient Unknown command $WHATEVER"));
    EXPECT_EQ(0, slog("reSENT (9 left) request for VersionList to Once."));
    // The rest of the output: no thirteenth request, no second one to "Once".
    slow->writeLine("quit");
    once->writeLine("quit");
    std::string line, rest;
    // The twelve requests of "Slow" were read above, so it should add nothing. The single "request
    // 1;" is the one from "Once".
    while (slow->readLine(line, 10000))
        rest += line + ";";
    while (once->readLine(line, 10000))
        rest += line + ";";
    EXPECT_EQ("request 1;", rest);
}

TEST_F(ReleaseKeeperTest, SilentAndKilledProviders)
{
    std::unique_ptr<Process> mute = provider("Mute", {"silent"});
    std::unique_ptr<Process> dying = provider("Dying", {"silent"});
    startKeeper();
    std::unique_ptr<Process> c = client();
    ASSERT_TRUE(c->writeLine("list"));
    // Killed only after its request arrived, so it dies while the keeper is waiting for its
    // answer.
    ASSERT_TRUE(dying->expect("request 1", nullptr, 30000));
    dying->kill(SIGKILL);
    dying->wait();
    EXPECT_EQ(std::vector<std::string>({"list end 0"}), answer(*c));
    EXPECT_EQ(1, slog("client Mute.DSYSVersionInfoClient didn't answer for 10 seconds... shutdown request"));
    // A provider that died is dropped for its death; only "Mute" runs into the 10 seconds.
    EXPECT_EQ(0, slog("client Dying.DSYSVersionInfoClient didn't answer"));
}

TEST_F(ReleaseKeeperTest, ProvidersThatComeAndGo)
{
    startKeeper();
    std::unique_ptr<Process> c = client();
    ASSERT_TRUE(c->writeLine("watch"));
    ASSERT_TRUE(c->writeLine("list"));
    // With no provider and no file list the pass still completes, with an empty table.
    EXPECT_EQ(std::vector<std::string>({"list end 0"}), answer(*c));
    ASSERT_TRUE(c->expect("VersionsReady 1", nullptr, 30000));

    std::unique_ptr<Process> fresh = provider("Fresh", {"list New=1.0:1"});
    // A new provider makes the table incomplete until it has answered, so 0 must come before 1.
    ASSERT_TRUE(c->expect("VersionsReady 0", nullptr, 30000));
    ASSERT_TRUE(c->expect("VersionsReady 1", nullptr, 30000));
    ASSERT_TRUE(c->writeLine("list"));
    EXPECT_EQ(std::vector<std::string>({"New -> 1.0", "list end 1"}), answer(*c));

    fresh->kill(SIGKILL);
    fresh->wait();
    // Waited for, so that the request below is sent after the removal; the stored pair outlives
    // its provider.
    ASSERT_TRUE(waitSlog("CLIENT Fresh.DSYSVersionInfoClient - was removed from the client list"));
    ASSERT_TRUE(c->writeLine("get New"));
    EXPECT_EQ(std::vector<std::string>({"get New -> 1.0"}), answer(*c));
    // A change that only removed a provider leaves the table complete.
    std::unique_ptr<Process> later = client();
    ASSERT_TRUE(later->writeLine("watch"));
    std::string line;
    // Reads the very next line, so a "VersionsReady 0" sent first would fail the test.
    ASSERT_TRUE(later->readLine(line, 30000));
    EXPECT_EQ("VersionsReady 1", line);
}

TEST_F(ReleaseKeeperTest, BasicProviderAndDebugCommand)
{
    versions_test::tBytes image(0x200000, 0xFF);
    // The explicit lengths keep the null bytes: 12 characters and 2 nulls make 14. Without a
    // length the string would end at the first null.
    versions_test::put(image, 512, std::string("PLABEL=IPL_7\0\0", 14));
    // This offset is the 40000 of the "ADR IFS" line below, which is read as hexadecimal.
    versions_test::put(image, 0x40000, std::string("\xEB\x7E\xFF\x00", 4));
    versions_test::put(image, 0x40000 + 68, std::string("\x61\xB1\xB6\x11", 4));
    std::unique_ptr<Process> flash = versions_test::startFlashDriver(mWorld, image);
    ASSERT_TRUE(flash);
    writeUnitFile("/Zyproject/filelist.txt",
                  "Zeta 1\nTXT x Alpha 2.0\nFILE x x /Zyproject/more.txt\nADR IPL IPL 0\nADR IFS IFS 40000\n");
    // Reached only through the FILE line of the first list. Its VT_SYSTEM shows as type 2 in the
    // answer, where the other entries have type 1.
    writeUnitFile("/Zyproject/more.txt", "Mid 3 VT_SYSTEM\n");
    writeUnitFile("/Zypersistence/filelist.txt", "Persist 2.0\n");
    fwtest::CTraceTool tool(mWorld);
    ASSERT_TRUE(tool.start());
    startKeeper();
    // Asks the built-in provider directly, without the collector. "Persist" is not in this answer;
    // it appears in the collector's trace further down.
    std::unique_ptr<Process> ask =
        mWorld.spawn("local", {World::binary("versioninfo-probe"), "ask", "GHUBasicVersionProvider"});
    ASSERT_TRUE(ask->expect("ready"));
    std::vector<std::string> lines;
    std::string line;
    while (ask->readLine(line, 30000))
    {
        lines.push_back(line);
        if (line.compare(0, 7, "result ") == 0)
            break;
    }
    EXPECT_EQ(std::vector<std::string>(
                  {"Zeta=1:1", "Alpha=2.0:1", "Mid=3:2", "IPL=IPL_7:1", "IFS=Appl_13_45_3_B_a:1", "result 512"}),
              lines);

    ASSERT_TRUE(tool.waitForProcess(mKeeper->pid(), 30000));
    // Raised before the call, because the trace checked at the end is written during it.
    ASSERT_TRUE(
        tool.setScopeLevel(mKeeper->pid(), "platform_devctrl_collect_versioninfo_CVersionCollector_callback", 0xFF));
    fwtest::CTraceTool::SResult const r =
        tool.call(mKeeper->pid(), "platform_devctrl_collect_versioninfo_collectVersions");
    EXPECT_TRUE(r.answered);
    EXPECT_EQ(1, r.value);
    // The scope's traces go to the system log (the trace settings of the fixture).
    EXPECT_TRUE(waitSlog("Persist: 2.0 1"));
}

TEST_F(ReleaseKeeperTest, CollectorCreatedAfterBoot)
{
    // Without a request the root service loads the collector 44 s after boot:
    // its timer runs ten times faster here.
    startKeeper({"ZY_TIME_SCALE=10"});
    auto const start = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitSlog("CGReleaseKeeper()", 90000));
    // 44 s at ten times the speed is 4.4 s, so a collector loaded sooner than that fails the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(44000 / 10));
}
} // namespace rktest

// The probe takes framework options only: anything else is refused before
// the framework starts, with the usage and status 2.
TEST(ReleaseKeeperProbe, RefusesWhatIsNoFrameworkOption)
{
    // A plain world without a name registry is enough, as the probe should stop before it needs
    // one.
    plat::test::World world;
    for (std::string const arg : {"-x", "list", "--"})
    {
        // The shell merges the error output into the one stream and prints the exit status as a
        // last line, so message, usage and status can be read in order. Passing program and
        // argument as $0 and $1 avoids quoting them.
        std::unique_ptr<plat::test::Process> p =
            world.spawn("local", {"/bin/sh", "-c", "\"$0\" \"$1\" 2>&1; echo rc=$?",
                                  plat::test::World::binary("releasekeeper-probe"), arg});
        std::string line;
        ASSERT_TRUE(p->readLine(line)) << arg;
        EXPECT_NE(std::string::npos, line.find(": unknown argument '" + arg + "'")) << line;
        ASSERT_TRUE(p->readLine(line)) << arg;
        EXPECT_EQ(0u, line.find("usage: releasekeeper-probe")) << line;
        EXPECT_TRUE(p->expect("rc=", &line)) << arg;
        EXPECT_EQ("rc=2", line) << arg;
    }
}

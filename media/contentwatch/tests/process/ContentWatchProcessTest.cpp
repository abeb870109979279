// ContentWatch between real processes: the name registry, the launcher
// model with its media-content detector, the service and contentwatch-probe
// clients. What the service did is read from the probes' lines and its
// traces in the system log.
#include <devsim/test/Host.hpp>

#include <testkit/FrameworkTest.hpp>
#include <testkit/TraceTool.hpp>

#include <plat/test/Images.hpp>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace
{
using plat::test::Process;
using plat::test::World;

// Statuses as the probe prints them.
char const kMatch[] = "0";
char const kUnmatch[] = "1";
char const kInit[] = "2";

// A probe's lines, kept so that a test can look back at what came before.
class CProbe
{
public:
    explicit CProbe(std::unique_ptr<Process> p) : mProcess(std::move(p)) {}
    Process& process() { return *mProcess; }
    bool say(std::string const& line) { return mProcess->writeLine(line); }
    // Reads until a line equal to want; the lines read on the way are kept.
    bool until(std::string const& want, int timeoutMs = 15000)
    {
        for (std::size_t i = mRead; i < mLines.size(); ++i)
        {
            if (mLines[i] == want)
            {
                mRead = i + 1;
                return true;
            }
        }
        mRead = mLines.size();
        std::string l;
        while (mProcess->readLine(l, timeoutMs))
        {
            mLines.push_back(l);
            if (l == want)
            {
                mRead = mLines.size();
                return true;
            }
        }
        return false;
    }
    // The lines read so far that start with prefix.
    std::vector<std::string> with(std::string const& prefix) const
    {
        std::vector<std::string> out;
        for (std::string const& l : mLines)
            if (l.compare(0, prefix.size(), prefix) == 0)
                out.push_back(l);
        return out;
    }
    std::string all() const
    {
        std::string out;
        for (std::string const& l : mLines)
            out += l + "\n";
        return out;
    }

private:
    std::unique_ptr<Process> mProcess;
    std::vector<std::string> mLines;
    std::size_t mRead = 0;
};

std::string media(int session, char const* status, std::string const& rule, std::string const& path)
{
    return "media " + std::to_string(session) + " " + status + " " + rule + " " + path;
}
std::string initialising(int session, std::string const& rule)
{
    return "rule " + std::to_string(session) + " " + kInit + " " + rule + " -";
}

class ContentWatchProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mWorld.enableSlog("local");
        mWorld.enter();
        mRegistry = fwtest::startNameregistry(mWorld);
        ASSERT_TRUE(mRegistry);
        std::string const root = mWorld.fsRoot("local");
        std::string const song = mWorld.dir() + "/song.mp3";
        std::ofstream(song) << "ID3";
        // A stick with music, a stick with music and an update.
        ASSERT_TRUE(plat::test::makeLabelledVfat(root + "/dev/umass0t12", "MUSIC"));
        ASSERT_EQ(0, plat::test::runProgram({"mcopy", "-i", root + "/dev/umass0t12", song, "::/song.mp3"}));
        ASSERT_TRUE(plat::test::makeLabelledExt2(root + "/dev/umass1t131", "UPD"));
        ASSERT_TRUE(plat::test::debugfsWrite(root + "/dev/umass1t131",
                                             {"write " + song + " update.odx", "write " + song + " b.mp3"}));
        mRules = mWorld.dir() + "/rules";
        std::ofstream(mRules) << "MusicFiles *.mp3\nSW_ODX_UPD *.odx\nVideos *.mkv\n";
        mTraceFile = mWorld.dir() + "/contentwatch.tp";
        std::ofstream(mTraceFile) << "ZyTracePersistence 1.1.0\nContentWatch ff 04\n";
    }
    void TearDown() override
    {
        if (HasFailure() && mService)
        {
            for (std::string const& t : fwtest::slogTexts(mWorld, mService->pid()))
                std::printf("ContentWatch: %s\n", t.c_str());
        }
    }

    void startModel()
    {
        mModel.reset(
            new devsim::test::HostProcess(mWorld, "local", {World::binary("mediaslot-model"), "--mcd", mRules}));
        ASSERT_TRUE(mModel->ready());
    }
    void model(std::string const& command) { ASSERT_EQ("ok", mModel->command(command)) << command; }
    void startService() { mService = mWorld.spawn("local", {World::binary("ContentWatch"), "--tp=" + mTraceFile}); }
    std::unique_ptr<CProbe> probe()
    {
        std::unique_ptr<CProbe> p(new CProbe(mWorld.spawn("local", {World::binary("contentwatch-probe")})));
        EXPECT_TRUE(p->until("ready"));
        EXPECT_TRUE(p->until("connected"));
        return p;
    }
    std::unique_ptr<CProbe> readyService()
    {
        startModel();
        startService();
        return probe();
    }
    // The model detects each medium on its own: the next step waits until
    // its rules hold it, so that back-to-back insertions keep their order.
    bool holds(std::string const& rule, std::string const& path)
    {
        std::string const want = "/dev/mcd/" + rule + " mcd ";
        return fwtest::waitUntil(
            [&]
            {
                std::string status;
                plat::test::runProgram({World::binary("plat-cat"), "/dev/devsim/mediaslot-model"}, &status);
                std::size_t const at = status.find(want);
                return at != std::string::npos &&
                       status.compare(status.find(" content=", at) + 9, path.size() + 1, path + "\n") == 0;
            },
            plat::test::scaledTimeout(15000));
    }
    void insertMusic()
    {
        model("insert usb /dev/umass0t12 /fs/usb0 vfat");
        ASSERT_TRUE(holds("MusicFiles", "/fs/usb0"));
    }
    void insertUpdate()
    {
        model("insert usb /dev/umass1t131 /fs/usb1 ext2 bus=1 dev=3");
        ASSERT_TRUE(holds("MusicFiles", "/fs/usb1"));
        ASSERT_TRUE(holds("SW_ODX_UPD", "/fs/usb1"));
    }

    int slog(std::string const& needle) { return fwtest::countSlog(mWorld, mService->pid(), needle); }
    bool waitSlog(std::string const& needle, int count = 1)
    {
        return fwtest::waitUntil([&] { return slog(needle) >= count; }, plat::test::scaledTimeout(15000));
    }
    void stopsCleanly()
    {
        ASSERT_TRUE(mService->kill(SIGTERM));
        int const status = mService->wait(plat::test::scaledTimeout(10000));
        EXPECT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(0, WEXITSTATUS(status));
    }

    World mWorld;
    std::unique_ptr<Process> mRegistry;
    std::unique_ptr<devsim::test::HostProcess> mModel;
    std::unique_ptr<Process> mService;
    std::string mRules;
    std::string mTraceFile;
};
} // namespace

TEST_F(ContentWatchProcess, RegistrationAnswersTheRulesThenWhatAlreadyMatches)
{
    startModel();
    insertMusic();
    insertUpdate();
    startService();
    std::unique_ptr<CProbe> p = probe();

    ASSERT_TRUE(p->say("register 1 MusicFiles SW_ODX_UPD"));
    ASSERT_TRUE(p->until("rules 1 2")) << p->all();
    ASSERT_TRUE(p->until(initialising(1, "MusicFiles"))) << p->all();
    ASSERT_TRUE(p->until(initialising(1, "SW_ODX_UPD"))) << p->all();
    // The music rule holds the latest medium that matched it.
    ASSERT_TRUE(p->until(media(1, kMatch, "MusicFiles", "/fs/usb1"))) << p->all();
    ASSERT_TRUE(p->until(media(1, kMatch, "SW_ODX_UPD", "/fs/usb1"))) << p->all();

    // Names the session has, empty lists and names that are no single
    // path component are left out; none of the latter is opened.
    struct
    {
        char const* command;
        char const* answer;
    } const cases[] = {
        {"register 1 MusicFiles Videos", "rules 1 1"},
        {"register 2", "rules 2 0"},
        {"register 3 a/b . ..", "rules 3 0"},
    };
    for (auto const& c : cases)
    {
        ASSERT_TRUE(p->say(c.command));
        ASSERT_TRUE(p->until(c.answer)) << c.command << "\n" << p->all();
    }
    EXPECT_EQ(1u, p->with(initialising(1, "Videos")).size()) << p->all();
    EXPECT_EQ(1u, p->with("rule 1 2 MusicFiles").size()) << p->all();
    EXPECT_EQ(0, slog("failed to open /dev/mcd/a/b"));
    EXPECT_EQ(0, slog("/dev/mcd/. "));
    EXPECT_EQ(0, slog("/dev/mcd/.. "));

    // A second client on a rule the first uses: initialising, then its
    // current match.
    std::unique_ptr<CProbe> q = probe();
    ASSERT_TRUE(q->say("register 1 SW_ODX_UPD"));
    ASSERT_TRUE(q->until("rules 1 1")) << q->all();
    ASSERT_TRUE(q->until(initialising(1, "SW_ODX_UPD"))) << q->all();
    ASSERT_TRUE(q->until(media(1, kMatch, "SW_ODX_UPD", "/fs/usb1"))) << q->all();
    EXPECT_EQ(1u, p->with("media 1 0 MusicFiles").size()) << p->all();
    stopsCleanly();
}

TEST_F(ContentWatchProcess, InsertionsAndRemovalsReachTheSessionsOfTheirRules)
{
    std::unique_ptr<CProbe> p = readyService();
    ASSERT_TRUE(p->say("register 1 MusicFiles"));
    ASSERT_TRUE(p->until("rules 1 1")) << p->all();
    ASSERT_TRUE(p->say("register 2 SW_ODX_UPD"));
    ASSERT_TRUE(p->until("rules 2 1")) << p->all();
    std::unique_ptr<CProbe> ejects = probe();
    ASSERT_TRUE(ejects->say("register 7 MMEMediumEjected"));
    ASSERT_TRUE(ejects->until("rules 7 1")) << ejects->all();

    // Music only: session 1 alone.
    insertMusic();
    ASSERT_TRUE(p->until(media(1, kMatch, "MusicFiles", "/fs/usb0"))) << p->all();
    // Both rules: each rule's session.
    insertUpdate();
    ASSERT_TRUE(p->until(media(1, kMatch, "MusicFiles", "/fs/usb1"))) << p->all();
    ASSERT_TRUE(p->until(media(2, kMatch, "SW_ODX_UPD", "/fs/usb1"))) << p->all();

    // The music rule's device empties when usb1 goes: only the eject rule
    // tells, to the sessions of every rule that had matched usb1.
    model("remove /fs/usb1");
    ASSERT_TRUE(p->until(media(1, kUnmatch, "MusicFiles", "/fs/usb1"))) << p->all();
    ASSERT_TRUE(p->until(media(2, kUnmatch, "SW_ODX_UPD", "/fs/usb1"))) << p->all();
    ASSERT_TRUE(ejects->until(media(7, kMatch, "MMEMediumEjected", "/fs/usb1"))) << ejects->all();
    model("remove /fs/usb0");
    ASSERT_TRUE(p->until(media(1, kUnmatch, "MusicFiles", "/fs/usb0"))) << p->all();
    ASSERT_TRUE(ejects->until(media(7, kMatch, "MMEMediumEjected", "/fs/usb0"))) << ejects->all();

    // A medium inserted again matches again; the update rule's session had
    // its one medium's two lines only.
    insertMusic();
    ASSERT_TRUE(p->until(media(1, kMatch, "MusicFiles", "/fs/usb0"))) << p->all();
    EXPECT_EQ(2u, p->with("media 2 ").size()) << p->all();
    EXPECT_TRUE(p->with("media 1 0 MMEMediumEjected").empty()) << p->all();
    EXPECT_EQ(0, slog("MusicFiles: status <MCDSTATUS_RULE_UNMATCH>, path <> "));
    stopsCleanly();
}

TEST_F(ContentWatchProcess, SessionsEndByUnregisterOrWithTheirClient)
{
    std::unique_ptr<CProbe> p = readyService();
    std::unique_ptr<CProbe> q = probe();
    for (CProbe* c : {p.get(), q.get()})
    {
        ASSERT_TRUE(c->say("register 1 MusicFiles"));
        ASSERT_TRUE(c->until("rules 1 1")) << c->all();
        ASSERT_TRUE(c->say("register 2 MusicFiles"));
        ASSERT_TRUE(c->until("rules 2 1")) << c->all();
    }
    // Session 1 of p ends; a number without a session changes nothing.
    ASSERT_TRUE(p->say("unregister 1"));
    ASSERT_TRUE(p->say("unregister 9"));
    ASSERT_TRUE(p->until("unregistered 9"));
    insertMusic();
    ASSERT_TRUE(p->until(media(2, kMatch, "MusicFiles", "/fs/usb0"))) << p->all();
    ASSERT_TRUE(q->until(media(1, kMatch, "MusicFiles", "/fs/usb0"))) << q->all();
    ASSERT_TRUE(q->until(media(2, kMatch, "MusicFiles", "/fs/usb0"))) << q->all();
    EXPECT_TRUE(p->with("media 1 ").empty()) << p->all();

    // A killed client's sessions go with it.
    ASSERT_TRUE(q->process().kill(SIGKILL));
    q->process().wait(plat::test::scaledTimeout(10000));
    ASSERT_TRUE(waitSlog("removeClient : sessionId", 3)) << "one unregister and the two of the killed client";
    model("remove /fs/usb0");
    insertUpdate();
    ASSERT_TRUE(p->until(media(2, kMatch, "MusicFiles", "/fs/usb1"))) << p->all();
    EXPECT_TRUE(waitSlog("Rule <MusicFiles>: status <MCDSTATUS_RULE_MATCH>, path </fs/usb1> notify_cnt 1"));
    stopsCleanly();
}

TEST_F(ContentWatchProcess, DetectorTroubleKeepsTheRuleStates)
{
    std::unique_ptr<CProbe> p = readyService();
    model("gone Videos");
    // Each registration wakes the worker for one more attempt; the rule
    // stays initialising for every new session.
    for (int session = 1; session <= 10; ++session)
    {
        ASSERT_TRUE(p->say("register " + std::to_string(session) + " Videos"));
        ASSERT_TRUE(p->until("rules " + std::to_string(session) + " 1")) << p->all();
        ASSERT_TRUE(p->until(initialising(session, "Videos"))) << p->all();
        ASSERT_TRUE(
            waitSlog("Rule <Videos>: initRule : try to initialize for the " + std::to_string(session) + " time"))
            << session;
    }
    ASSERT_TRUE(p->say("register 11 Videos"));
    ASSERT_TRUE(waitSlog("Rule <Videos>: initRule : maximum retry number to initialise has been exceeded (max=10, "
                         "cur=10)"));
    model("back Videos");
    ASSERT_TRUE(p->say("register 12 MusicFiles"));
    ASSERT_TRUE(p->until("rules 12 1")) << p->all();

    // A failing read keeps the music rule's status and paths.
    insertMusic();
    ASSERT_TRUE(p->until(media(12, kMatch, "MusicFiles", "/fs/usb0"))) << p->all();
    model("fail-read MusicFiles EIO");
    insertUpdate();
    ASSERT_TRUE(waitSlog("Rule <MusicFiles>: updateRule : failed due to I/O error"));
    model("fail-read MusicFiles off");
    model("remove /fs/usb0");
    ASSERT_TRUE(p->until(media(12, kUnmatch, "MusicFiles", "/fs/usb0"))) << p->all();
    // Steps have run since the device came back: no more opens.
    EXPECT_EQ(0, slog("/dev/mcd/Videos -> "));
    EXPECT_EQ(0, slog("try to initialize for the 11 time"));
    stopsCleanly();
}

TEST_F(ContentWatchProcess, LogsItsStartAndEndsOnSigterm)
{
    startModel();
    startService();
    std::unique_ptr<CProbe> p = probe();
    for (char const* line :
         {"vrpl_media_loader[ContentWatch]: wait for framework boot request...",
          "vrpl_media_loader[ContentWatch]: load component ...", "vrpl_media_loader[ContentWatch]: <"})
        EXPECT_TRUE(waitSlog(line)) << line;
    // The worker runs once a client registered; the stop joins it.
    ASSERT_TRUE(p->say("register 1 MusicFiles"));
    ASSERT_TRUE(p->until("rules 1 1")) << p->all();
    ASSERT_TRUE(waitSlog("helperBlockAllSignals() successful"));
    // The previous mask as 64 bits, once.
    std::regex const mask("helperBlockAllSignals\\(\\) successful, previously signal mask was 0x[0-9a-f]{16}$");
    int masks = 0;
    for (std::string const& t : fwtest::slogTexts(mWorld, mService->pid()))
        masks += std::regex_search(t, mask) ? 1 : 0;
    EXPECT_EQ(1, masks);
    stopsCleanly();
}

TEST_F(ContentWatchProcess, DebugCommandsDriveTheOwnTestClient)
{
    fwtest::CTraceTool tool(mWorld);
    ASSERT_TRUE(tool.start());
    startModel();
    startService();
    int const pid = mService->pid();
    ASSERT_TRUE(tool.waitForProcess(pid));
    insertMusic();

    tool.call(pid, "ContentWatch_unregisterMcdRules", 0);
    ASSERT_TRUE(waitSlog("[CB] No ContentWatch proxy available!"));
    tool.callWith(pid, "ContentWatch_registerMcdRules", "ruleStr=\"MusicFiles SW_ODX_UPD\"");
    ASSERT_TRUE(waitSlog("[CB][SessionId=1] Registered for notification on 2 rules (<MusicFiles SW_ODX_UPD>)"));
    ASSERT_TRUE(waitSlog("[CB][SessionId=1] responseMcdRules : 2 rule entries"));
    ASSERT_TRUE(waitSlog("[CB][SessionId=1] 2 : name=<SW_ODX_UPD>, state=<MCDSTATUS_INITIALIZING>, path=<>"));
    ASSERT_TRUE(waitSlog("[CB][SessionId=1] informationMedia: rule <MusicFiles>: oldDeviceCnt=0: status "
                         "MCDSTATUS_RULE_MATCH path=</fs/usb0>"));
    // A second register opens another session on the same proxy.
    tool.callWith(pid, "ContentWatch_registerMcdRules", "ruleStr=\"MusicFiles\"");
    ASSERT_TRUE(waitSlog("[CB][SessionId=2] informationMedia: rule <MusicFiles>: oldDeviceCnt=0"));

    model("remove /fs/usb0");
    ASSERT_TRUE(waitSlog("[CB][SessionId=1] informationMedia: rule <MusicFiles>: oldDeviceCnt=1: status "
                         "MCDSTATUS_RULE_UNMATCH path=</fs/usb0>"));
    insertUpdate();
    ASSERT_TRUE(waitSlog("[CB][SessionId=1] informationMedia: rule <SW_ODX_UPD>: oldDeviceCnt=0: status "
                         "MCDSTATUS_RULE_MATCH path=</fs/usb1>"));
    ASSERT_TRUE(waitSlog("[CB][SessionId=2] informationMedia: rule <MusicFiles>: oldDeviceCnt=0: status "
                         "MCDSTATUS_RULE_MATCH path=</fs/usb1>"));
    tool.call(pid, "ContentWatch_printSessionInfos", 0);
    for (char const* line : {"[CB] 2 client sessions registered. See sections 1 - 2 for more info",
                             "[CB] Section 1. Session id 1, 2 rules registered. See sections 1.1 - 1.2",
                             "[CB] Section 1.1 Rule <MusicFiles> : 1 matched devices. See sections 1.1.1 - 1.1.1",
                             "[CB] Section 1.1.1 Rule <MusicFiles> MATCH for path </fs/usb1>",
                             "[CB] Section 1.2.1 Rule <SW_ODX_UPD> MATCH for path </fs/usb1>",
                             "[CB] Section 2. Session id 2, 1 rules registered. See sections 2.1 - 2.1"})
        EXPECT_TRUE(waitSlog(line)) << line;

    tool.call(pid, "ContentWatch_unregisterMcdRules", 0);
    ASSERT_TRUE(waitSlog("[CB] Unregister ALL 2 sessions"));
    tool.call(pid, "ContentWatch_unregisterMcdRules", 0);
    ASSERT_TRUE(waitSlog("[CB] No sessions to unregister"));
    stopsCleanly();
}

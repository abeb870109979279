// The detection worker's step in a framework thread, and the rule list it
// uses, on rule devices the launcher model serves: no wait without two
// ready rules, none for a descriptor beyond the read set, the wait's
// time-out, the signals blocked once, and the updates of reads and ejects.
#include <contentwatch/CGContentWatchWorker.hpp>
#include <contentwatch/CRuleListMgr.hpp>

#include <testkit/FrameworkTest.hpp>

#include <devsim/test/Host.hpp>
#include <plat/test/Images.hpp>

#include <runtime/ZyThread.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <plat/fd.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#include <vector>

using fwtest::FrameworkTest;

namespace
{
// The model's change reached the device of fd.
bool readable(int fd)
{
    pollfd p = {fd, POLLIN, 0};
    return plat_poll(&p, 1, 10000) == 1 && (p.revents & POLLIN) != 0;
}

class ContentWatchWorker : public FrameworkTest
{
protected:
    void SetUp() override
    {
        auto rows = defaultRows();
        rows.push_back({"ContentWatchWorker", 9, fwtest::defaultParam(), ""});
        bringUp(rows);
        std::string const rules = world().dir() + "/rules";
        std::ofstream(rules) << "MusicFiles *.mp3\nSW_ODX_UPD *.odx\n";
        host.reset(new devsim::test::HostProcess(world(), "local", {"mediaslot-model", "--mcd", rules}));
        ASSERT_TRUE(host->ready());
        thread = startEventThread("EvA");
        ASSERT_NE(thread, 32767);
    }
    void TearDown() override
    {
        host.reset();
        FrameworkTest::TearDown();
    }
    // One step of a worker on list in the event thread; the step's result.
    int step(CGContentWatchWorker& worker)
    {
        int result = -1;
        runIn(thread, [&] { result = worker.execute(); });
        return result;
    }

    std::unique_ptr<devsim::test::HostProcess> host;
    unsigned short thread = 32767;
};
} // namespace

TEST_F(ContentWatchWorker, StepsWaitOnlyOnTwoReadyRulesWithinTheReadSet)
{
    CRuleListMgr list;
    CGContentWatchWorker worker(&list);
    // Without rules, and with the eject rule alone: no wait.
    EXPECT_EQ(CGContentWatchWorker::WAIT_MS, step(worker));
    runIn(thread, [&] { EXPECT_TRUE(list.initEjectRule(CZyString(CRuleListMgr::sEjectRuleName))); });
    EXPECT_EQ(CGContentWatchWorker::WAIT_MS, step(worker));
    // Two ready rules and nothing to read: the wait times out.
    runIn(thread, [&] { EXPECT_TRUE(list.addClient(CZyString("MusicFiles"), 1)); });
    EXPECT_EQ(0, step(worker));

    // A rule device opened at a descriptor above the read set ends the step.
    std::vector<int> held;
    for (int fd = ::dup(0); fd >= 0 && fd < CGContentWatchWorker::FD_LIMIT; fd = ::dup(0))
        held.push_back(fd);
    runIn(thread, [&] { EXPECT_TRUE(list.addClient(CZyString("SW_ODX_UPD"), 1)); });
    EXPECT_EQ(CGContentWatchWorker::WAIT_MS, step(worker));
    std::vector<int> fds;
    runIn(thread, [&] { EXPECT_TRUE(list.getRulesToMonitor(fds)); });
    ASSERT_EQ(3u, fds.size());
    EXPECT_GE(fds[2], CGContentWatchWorker::FD_LIMIT);
    for (int fd : held)
        ::close(fd);
}

TEST_F(ContentWatchWorker, SignalsAreBlockedOnceInTheWorkersThread)
{
    CRuleListMgr list;
    CGContentWatchWorker worker(&list);
    EXPECT_FALSE(worker.signalsBlocked());
    sigset_t after;
    sigemptyset(&after);
    runIn(thread,
          [&]
          {
              worker.execute();
              pthread_sigmask(SIG_BLOCK, nullptr, &after);
          });
    EXPECT_TRUE(worker.signalsBlocked());
    for (int s : {SIGTERM, SIGINT, SIGUSR1, SIGRTMIN})
        EXPECT_EQ(1, sigismember(&after, s)) << s;
    // The test's own thread keeps its signals.
    sigset_t mine;
    pthread_sigmask(SIG_BLOCK, nullptr, &mine);
    EXPECT_EQ(0, sigismember(&mine, SIGUSR1));
}

// The rule list on the model's devices, read directly: a path read twice is
// listed once but is an update each time, a device that empties changes
// the status only, and the eject report unmatches.
TEST_F(ContentWatchWorker, RuleUpdatesFromTheDevicesAndTheEjectReport)
{
    std::string const root = world().fsRoot("local");
    std::string const song = world().dir() + "/song.mp3";
    std::ofstream(song) << "ID3";
    ASSERT_TRUE(plat::test::makeLabelledVfat(root + "/dev/umass0t12", "MUSIC"));
    ASSERT_EQ(0, plat::test::runProgram({"mcopy", "-i", root + "/dev/umass0t12", song, "::/song.mp3"}));
    CRuleListMgr list;
    std::vector<int> fds;
    tMcdRuleStates updates;
    runIn(thread,
          [&]
          {
              EXPECT_TRUE(list.initEjectRule(CZyString(CRuleListMgr::sEjectRuleName)));
              EXPECT_TRUE(list.addClient(CZyString("MusicFiles"), 4));
              EXPECT_FALSE(list.addClient(CZyString("MusicFiles"), 4)) << "a session once per rule";
              EXPECT_TRUE(list.getRulesToMonitor(fds));
          });
    ASSERT_EQ(2u, fds.size());
    int const eject = fds[0];
    int const music = fds[1];
    ASSERT_EQ("ok", host->command("insert usb /dev/umass0t12 /fs/usb0 vfat"));
    ASSERT_TRUE(readable(music));
    TZyVector<CZyString> paths;
    for (int read = 1; read <= 2; ++read)
    {
        updates.clear();
        ASSERT_TRUE(list.processRuleUpdates({music}, updates)) << read;
        ASSERT_EQ(1u, updates.size());
        EXPECT_EQ(ContentWatch::MCDSTATUS_RULE_MATCH, updates[0].status);
        EXPECT_EQ(CZyString("/fs/usb0"), updates[0].path);
        EXPECT_EQ(CZyString("MusicFiles"), updates[0].ruleName);
        list.getMatchedDevices(CZyString("MusicFiles"), paths);
        EXPECT_EQ(1u, paths.size()) << read;
    }
    ASSERT_EQ("ok", host->command("remove /fs/usb0"));
    ASSERT_TRUE(readable(music));
    ASSERT_TRUE(readable(eject));
    updates.clear();
    EXPECT_FALSE(list.processRuleUpdates({music}, updates)) << "an emptied device tells nothing";
    list.getMatchedDevices(CZyString("MusicFiles"), paths);
    EXPECT_EQ(1u, paths.size());
    ASSERT_TRUE(list.processRuleUpdates({eject}, updates));
    ASSERT_EQ(2u, updates.size());
    EXPECT_EQ(ContentWatch::MCDSTATUS_RULE_UNMATCH, updates[0].status);
    EXPECT_EQ(CZyString("MusicFiles"), updates[0].ruleName);
    EXPECT_EQ(ContentWatch::MCDSTATUS_RULE_MATCH, updates[1].status);
    EXPECT_EQ(CZyString(CRuleListMgr::sEjectRuleName), updates[1].ruleName);
    EXPECT_EQ(CZyString("/fs/usb0"), updates[1].path);
    list.getMatchedDevices(CZyString("MusicFiles"), paths);
    EXPECT_EQ(0u, paths.size());
    // An index beyond the list has no sessions.
    McdRuleState outside = updates[0];
    outside.ruleIndex = 9;
    EXPECT_EQ(nullptr, list.sessionsOf(outside));
    ASSERT_NE(nullptr, list.sessionsOf(updates[0]));
    EXPECT_EQ(std::vector<tZyInt32>{4}, *list.sessionsOf(updates[0]));
}

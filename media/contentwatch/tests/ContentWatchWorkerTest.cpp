// The detection worker's step in a framework thread, on a rule list whose
// rule devices the launcher model serves: no wait without two ready rules,
// none for a descriptor beyond the read set, the wait's time-out and the
// signals blocked once.
#include <contentwatch/CGContentWatchWorker.hpp>
#include <contentwatch/CRuleListMgr.hpp>

#include <testkit/FrameworkTest.hpp>

#include <devsim/test/Host.hpp>

#include <runtime/ZyThread.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <pthread.h>
#include <unistd.h>
#include <vector>

using fwtest::FrameworkTest;

namespace
{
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

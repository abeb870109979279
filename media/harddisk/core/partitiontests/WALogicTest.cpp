// The write-access quotas against an action handler that records and mounts
// as the partition handler would: read-write on a grant, read-only on a
// restore, each reported back as a mount-state notification.
#include <hddmgr_core/WALogic.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace
{

using NHddMgrGeneral::CWALogic;
using NHddMgrGeneral::CWALogicActionHandler;
using NHddMgrGeneral::requestorInfo;

// Records each action as text and plays the handler's part. Grant and restore call
// notifyMountState() from inside the action, so CWALogic must accept that call while its own
// request or tick is still running. The mutex covers the calls and both restore flags, as one test
// uses several threads.
class CActions : public CWALogicActionHandler
{
public:
    // Set after construction, since the logic is built from this object; it must be set before the
    // first grant or restore.
    CWALogic* logic = nullptr;
    std::vector<std::string> calls;
    std::mutex mu;
    std::condition_variable cond;
    bool holdRestore = false;
    bool inRestore = false;

    void add(const std::string& c)
    {
        std::lock_guard<std::mutex> g(mu);
        calls.push_back(c);
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> g(mu);
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
    static std::string list(const tQuotas& q)
    {
        std::string s;
        // Joins the quotas in the order given, for example "nav=60,media=30"; an empty list gives
        // an empty string.
        for (const requestorInfo* r : q)
            s += std::string(s.empty() ? "" : ",") + r->name.getBuffer() + "=" + std::to_string(r->seconds);
        return s;
    }

    int grantWriteAccess(int p, int&, const requestorInfo& r) override
    {
        add("grant " + std::to_string(p) + " " + r.name.getBuffer());
        // The new mode is reported before the grant returns, as a successful mount would do. The
        // errno argument is left alone.
        logic->notifyMountState(p, CWALogic::MODE_RW);
        return 0;
    }
    void restoreReadOnly(int p) override
    {
        // Recorded before the lock is taken, because add() locks the same mutex.
        add("restore " + std::to_string(p));
        std::unique_lock<std::mutex> l(mu);
        inRestore = true;
        cond.notify_all();
        // Passes at once unless a test has set holdRestore; otherwise it keeps the restore open
        // until the test clears the flag and notifies.
        cond.wait(l, [&] { return !holdRestore; });
        // Released for the notification, because the logic may answer with an action that calls
        // add(), which would then deadlock on this mutex.
        l.unlock();
        logic->notifyMountState(p, CWALogic::MODE_RO);
        l.lock();
        inRestore = false;
    }
    void setTick(bool on) override { add(on ? "tick on" : "tick off"); }
    void reportExpired(int p, const tQuotas& active, const tQuotas& expired) override
    {
        add("expired " + std::to_string(p) + " [" + list(expired) + "] active [" + list(active) + "]");
    }
    void reportDiscarded(int p, const tQuotas& q) override
    {
        add("discarded " + std::to_string(p) + " [" + list(q) + "]");
    }
    void reportExtended(int p, const requestorInfo& r) override
    {
        add("extended " + std::to_string(p) + " " + r.name.getBuffer() + "=" + std::to_string(r.seconds));
    }
    void reportAdded(int p, const requestorInfo& r) override
    {
        add("added " + std::to_string(p) + " " + r.name.getBuffer() + "=" + std::to_string(r.seconds));
    }
};

std::unique_ptr<requestorInfo> req(const char* name, uint32_t seconds)
{
    std::unique_ptr<requestorInfo> r(new requestorInfo);
    r->name = name;
    r->seconds = seconds;
    return r;
}

class WALogicTest : public ::testing::Test
{
protected:
    // Declared before the logic, which takes a reference to it, so it is built first and destroyed
    // last.
    CActions actions;
    CWALogic logic{actions};
    int err = 0;

    void SetUp() override
    {
        actions.logic = &logic;
        // The starting point of every test: partition 0 is mounted read-only, 1 is known but not
        // mounted, and any other index has never been reported.
        logic.notifyMountState(0, CWALogic::MODE_NOT_MOUNTED);
        logic.notifyMountState(0, CWALogic::MODE_RO);
        logic.notifyMountState(1, CWALogic::MODE_NOT_MOUNTED);
    }
    void ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            logic.tick();
    }
};

TEST_F(WALogicTest, TwoQuotasExpireInTurnAndReadOnlyComesBack)
{
    EXPECT_EQ(logic.requestWriteAccess(0, req("nav", 60), err), 0);
    EXPECT_EQ(logic.requestWriteAccess(0, req("media", 30), err), 0);
    // Only the first request causes a grant and starts the tick; the second finds the partition
    // writable and is just added.
    EXPECT_EQ(actions.take(), (std::vector<std::string>{"grant 0 nav", "tick on", "added 0 media=30"}));
    // After 29 ticks "media" still has one second, so nothing may be reported. The 30th brings it
    // to 0 and leaves "nav" at 60 - 30 = 30.
    ticks(29);
    EXPECT_TRUE(actions.take().empty());
    ticks(1);
    EXPECT_EQ(actions.take(), (std::vector<std::string>{"expired 0 [media=0] active [nav=30]"}));
    ticks(30);
    // The tick stops before the restore begins, so no tick is due while the partition is being
    // remounted.
    EXPECT_EQ(actions.take(), (std::vector<std::string>{"expired 0 [nav=0] active []", "tick off", "restore 0"}));
    EXPECT_EQ(logic.quotaCount(0), 0u);
    // Read-only again: the next request is a new grant.
    EXPECT_EQ(logic.requestWriteAccess(0, req("nav", 5), err), 0);
    EXPECT_EQ(actions.take(), (std::vector<std::string>{"grant 0 nav", "tick on"}));
}

TEST_F(WALogicTest, QuotaArithmetic)
{
    ASSERT_EQ(logic.requestWriteAccess(0, req("nav", 10), err), 0);
    actions.take();
    // The same requestor adds its seconds; the sum saturates.
    EXPECT_EQ(logic.requestWriteAccess(0, req("nav", 20), err), 0);
    EXPECT_EQ(logic.quotaOf(0, "nav"), 30u);
    // 30 + 4294967295 does not fit into 32 bits and would wrap to 29, cutting the quota short; it
    // has to stop at the maximum.
    EXPECT_EQ(logic.requestWriteAccess(0, req("nav", 4294967295u), err), 0);
    EXPECT_EQ(logic.quotaOf(0, "nav"), 4294967295u);
    EXPECT_EQ(actions.take(), (std::vector<std::string>{"extended 0 nav=30", "extended 0 nav=4294967295"}));
    // Zero seconds without a quota: nothing held, nothing granted.
    EXPECT_EQ(logic.requestWriteAccess(0, req("media", 0), err), 0);
    EXPECT_EQ(logic.quotaCount(0), 1u);
    EXPECT_TRUE(actions.take().empty());
    // Zero seconds release a quota; the last one restores read-only.
    EXPECT_EQ(logic.requestWriteAccess(0, req("nav", 0), err), 0);
    // A released quota is reported as expired with the seconds it still had, here the saturated
    // value, not 0.
    EXPECT_EQ(actions.take(),
              (std::vector<std::string>{"expired 0 [nav=4294967295] active []", "tick off", "restore 0"}));
    // An unmounted partition refuses even a request for zero seconds, with the same code as a real
    // one.
    EXPECT_EQ(logic.requestWriteAccess(1, req("media", 0), err), 14);
    EXPECT_EQ(logic.requestWriteAccess(1, req("nav", 9), err), 14);
    EXPECT_EQ(logic.requestWriteAccess(5, req("nav", 9), err), 14); // never reported
}

TEST_F(WALogicTest, ReadOnlyRemountDiscardsAllAndTheTickStops)
{
    ASSERT_EQ(logic.requestWriteAccess(0, req("nav", 60), err), 0);
    ASSERT_EQ(logic.requestWriteAccess(0, req("media", 30), err), 0);
    actions.take();
    logic.notifyMountState(0, CWALogic::MODE_RO);
    // No "restore 0" here, because the partition is read-only already. The tick is not stopped by
    // the notification but by the next tick, which finds no quota left.
    EXPECT_EQ(actions.take(), (std::vector<std::string>{"discarded 0 [nav=60,media=30]"}));
    ticks(1);
    EXPECT_EQ(actions.take(), (std::vector<std::string>{"tick off"}));
    // A partition made read-write by someone else is not switched back.
    logic.notifyMountState(0, CWALogic::MODE_RW);
    ASSERT_EQ(logic.requestWriteAccess(0, req("nav", 1), err), 0);
    ticks(1);
    // "added" in place of "grant" shows that the logic did not switch the mode itself; for that
    // reason no "restore 0" follows when the quota runs out.
    EXPECT_EQ(actions.take(),
              (std::vector<std::string>{"added 0 nav=1", "tick on", "expired 0 [nav=0] active []", "tick off"}));
}

TEST_F(WALogicTest, ARequestDuringTheRestoreWaitsAndGetsANewGrant)
{
    ASSERT_EQ(logic.requestWriteAccess(0, req("nav", 1), err), 0);
    actions.take();
    {
        // Set under the mutex, since the restore reads the flag on the ticker's thread.
        std::lock_guard<std::mutex> g(actions.mu);
        actions.holdRestore = true;
    }
    // tick() stays inside the held restore, so it must not run on the test's own thread, which has
    // to release it.
    auto ticker = std::async(std::launch::async, [&] { logic.tick(); });
    {
        std::unique_lock<std::mutex> l(actions.mu);
        // Waits until the restore is really under way; a request sent earlier could still find the
        // partition writable and the quota in place.
        ASSERT_TRUE(actions.cond.wait_for(l, std::chrono::milliseconds(plat::test::scaledTimeout(5000)),
                                          [&] { return actions.inRestore; }));
    }
    auto request = std::async(std::launch::async,
                              [&]
                              {
                                  int e = 0;
                                  return logic.requestWriteAccess(0, req("media", 20), e);
                              });
    // The request cannot finish while the restore is held.
    EXPECT_EQ(request.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    {
        std::lock_guard<std::mutex> g(actions.mu);
        actions.holdRestore = false;
        actions.cond.notify_all();
    }
    ticker.get();
    EXPECT_EQ(request.get(), 0);
    EXPECT_EQ(logic.quotaOf(0, "media"), 20u);
    std::vector<std::string> const calls = actions.take();
    // Guards the index size() - 2 below. Only the first call and the last two are fixed: the old
    // quota expires first, and the new grant comes at the end, followed by its tick.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0], "expired 0 [nav=0] active []");
    EXPECT_EQ(calls.back(), "tick on");
    EXPECT_EQ(calls[calls.size() - 2], "grant 0 media");
}

} // namespace

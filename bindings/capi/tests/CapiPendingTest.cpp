// Time-outs of pending requests: the manager against recording proxies, and
// its periodic call in a self-hosted factory.
#include "CapiTestSupport.hpp"

#include <capi/DSIFactory.hpp>
#include <capi/DSIPendingRequestManager.hpp>
#include <capi/DSIProxy.hpp>
#include <capi/DSIRuntime.hpp>
#include <capi/DSIStubAdapter.hpp>

#include <capi_runtime/MainLoop.hpp>

#include <plat/test/World.hpp>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

namespace
{
using CommonAPI::DSI::PendingRequestManager;
// The arguments of handleRequestTimeout in their order: key, second, timedOut.
typedef std::tuple<std::int32_t, std::int32_t, bool> tTimeoutCall;

// A proxy that records the time-outs it is told of.
class CTimeoutRecorder : public CommonAPI::DSI::Proxy
{
public:
    CTimeoutRecorder() : mVersion(1u, 0u) {}
    std::string const& getDomain() const override { return mName; }
    std::string const& getServiceId() const override { return mName; }
    std::string const& getInstanceId() const override { return mName; }
    bool isAvailable() const override { return false; }
    InterfaceVersionAttribute& getInterfaceVersionAttribute() override { return mVersion; }
    void handleRequestTimeout(std::int32_t key, std::int32_t second, bool timedOut) override
    {
        // In the self-hosted tests a call would come from the factory's thread while the test
        // reads, hence the lock here and in calls().
        std::lock_guard<std::mutex> guard(mCallsMutex);
        mCalls.emplace_back(key, second, timedOut);
    }
    void dispose() override {}

    std::vector<tTimeoutCall> calls()
    {
        std::lock_guard<std::mutex> guard(mCallsMutex);
        // Returns a copy made under the lock, so the caller can compare it while further calls
        // arrive.
        return mCalls;
    }

private:
    std::string const mName = "x";
    CommonAPI::DSI::StaticInterfaceVersionAttribute mVersion;
    std::mutex mCallsMutex;
    std::vector<tTimeoutCall> mCalls;
};

// Compares addresses: the manager is itself the Timeout object it puts into the context.
bool registeredAsTimeout(CommonAPI::MainLoopContext const& context, PendingRequestManager& manager)
{
    std::vector<CommonAPI::Timeout*> const t = context.getTimeouts();
    return std::find(t.begin(), t.end(), &manager) != t.end();
}

// Runs the loop until done holds (bounded); done's last value.
template <class P> bool runUntil(CommonAPI::MainLoop& loop, P done)
{
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < end)
        loop.runOnce(50);
    // Asks once more, so a condition met in the last round before the deadline still counts.
    return done();
}

// With the variable unset the interval is -1 and the manager stays out of the context.
TEST(CapiPendingRequests, TimeoutsOffQueueNothing)
{
    capitest::CScopedEnv off("COMMONAPI_DSI_TIMEOUT_MILLIS", nullptr);
    std::shared_ptr<CommonAPI::MainLoopContext> const context = std::make_shared<CommonAPI::MainLoopContext>();
    std::shared_ptr<CTimeoutRecorder> const proxy = std::make_shared<CTimeoutRecorder>();
    PendingRequestManager manager(context);
    EXPECT_EQ(-1, manager.getTimeoutInterval());
    EXPECT_FALSE(registeredAsTimeout(*context, manager));
    manager.add(proxy, 1, 2);
    EXPECT_TRUE(manager.remove(1));
    // Key 99 was never added. With time-outs off remove() has no queue to consult and returns true
    // for it as well.
    EXPECT_TRUE(manager.remove(99));
    manager.add(proxy, 3, 4);
    // Called by hand, since no loop would do it; request 3 was not queued, so the proxy hears
    // nothing.
    manager.handleTimeout();
    EXPECT_TRUE(proxy->calls().empty());
}

TEST(CapiPendingRequests, DueRequestsReachTheirProxiesInOrder)
{
    capitest::CScopedEnv on("COMMONAPI_DSI_TIMEOUT_MILLIS", "30");
    std::shared_ptr<CommonAPI::MainLoopContext> const context = std::make_shared<CommonAPI::MainLoopContext>();
    CommonAPI::MainLoop loop(context);
    std::shared_ptr<CTimeoutRecorder> const proxy = std::make_shared<CTimeoutRecorder>();
    std::shared_ptr<CTimeoutRecorder> gone = std::make_shared<CTimeoutRecorder>();
    {
        // The inner block ends the manager before the context, so that its leaving can be checked
        // afterwards.
        PendingRequestManager manager(context);
        EXPECT_TRUE(registeredAsTimeout(*context, manager));
        manager.add(proxy, 7, 42);
        manager.add(gone, 5, 1);
        manager.add(proxy, 8, 43);
        manager.add(proxy, -1, 0); // no key: not queued
        manager.add(proxy, 9, 44);
        EXPECT_TRUE(manager.remove(8));
        // With time-outs on, the result tells whether the key was still queued: true the first
        // time, false once it is gone.
        EXPECT_FALSE(manager.remove(8));
        // Gone before its request is due: skipped.
        gone.reset();
        ASSERT_TRUE(runUntil(loop, [&] { return proxy->calls().size() >= 2u; }));
        // Of the keys 7, 5, 8, -1 and 9, 8 was removed, 5 lost its proxy and -1 was not queued.
        // That leaves 7 and 9, in the order they were added.
        EXPECT_EQ((std::vector<tTimeoutCall>{tTimeoutCall(7, 42, true), tTimeoutCall(9, 44, true)}), proxy->calls());
    }
    // Destroyed, it left the context.
    EXPECT_TRUE(context->getTimeouts().empty());
}

// A self-hosted factory's manager, as its connection calls it.
class CapiSelfHosted : public ::testing::Test
{
protected:
    void SetUp() override { world.enter(); }

    // The null main loop context makes the factory self-hosted: it runs its connection on a thread
    // of its own.
    std::shared_ptr<CommonAPI::DSI::Factory> factory()
    {
        return std::make_shared<CommonAPI::DSI::Factory>(std::shared_ptr<CommonAPI::Runtime>(),
                                                         &CommonAPI::DSI::middlewareInfo,
                                                         std::shared_ptr<CommonAPI::MainLoopContext>());
    }
    // A round through the connection's dispatch thread.
    static bool barrier(CommonAPI::DSI::Factory& f)
    {
        // Set on the dispatch thread and polled here, so it has to be atomic. What the answer
        // contains does not matter, just that it came.
        std::atomic<bool> done(false);
        f.getAvailableServiceInstancesAsync([&done](std::vector<std::string>&) { done = true; }, "x", "remote");
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done;
    }

    // The kernel's names of this process's threads.
    static int threadsNamed(std::string const& name)
    {
        int n = 0;
        DIR* const tasks = opendir("/proc/self/task");
        // -1 fails both kinds of check in these tests, at least 1 and exactly 0, so an unreadable
        // directory cannot pass for "no threads".
        if (tasks == nullptr)
            return -1;
        while (dirent* const e = readdir(tasks))
        {
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string line;
            // Skips "." and "..". A thread that ended after readdir returned its entry has no name
            // left to read and is not counted.
            if (e->d_name[0] != '.' && std::getline(comm, line) && line == name)
                ++n;
        }
        closedir(tasks);
        return n;
    }

    // A fixture member, so it outlives the factories, which are locals of the test bodies.
    plat::test::World world;
};

// For an interval of 1000 ms the manager is due to be called about every 100 ms.
TEST_F(CapiSelfHosted, ATenthOfTheIntervalApart)
{
    capitest::CScopedEnv on("COMMONAPI_DSI_TIMEOUT_MILLIS", "1000");
    std::shared_ptr<CommonAPI::DSI::Factory> const f = factory();
    PendingRequestManager& manager = f->getPendingRequestManager();
    // Each call sets the next ready time; a change is a call.
    std::vector<std::int64_t> seen;
    std::vector<std::int64_t> at;
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen.size() < 4u && std::chrono::steady_clock::now() < end)
    {
        std::int64_t const ready = manager.getReadyTime();
        // 0 means that no call has set a ready time yet. Equal readings belong to the same call,
        // as the loop polls far more often than the period.
        if (ready != 0 && (seen.empty() || ready != seen.back()))
        {
            seen.push_back(ready);
            // The time the change was noticed, which can lag the call itself by the polling sleep.
            at.push_back(PendingRequestManager::now());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Four readings give three gaps to check.
    ASSERT_EQ(4u, seen.size());
    for (std::size_t i = 1; i < seen.size(); ++i)
    {
        // No traffic: only the period wakes the connection.
        EXPECT_GE(at[i] - at[i - 1], 80) << i;
        // The gap's lower bound of 80 leaves 20 ms for late polling; there is no upper bound, so a
        // busy machine does not fail it. This line checks that the next ready time is no further
        // off than the whole interval.
        EXPECT_LE(seen[i] - at[i], 1000) << i;
    }
}

// A tenth of 5 ms is less than one whole millisecond, so there is no usable period. The interval
// itself still reads 5.
TEST_F(CapiSelfHosted, NoPeriodicCallBelowTenMilliseconds)
{
    capitest::CScopedEnv on("COMMONAPI_DSI_TIMEOUT_MILLIS", "5");
    std::shared_ptr<CommonAPI::DSI::Factory> const f = factory();
    std::shared_ptr<CTimeoutRecorder> const proxy = std::make_shared<CTimeoutRecorder>();
    PendingRequestManager& manager = f->getPendingRequestManager();
    EXPECT_EQ(5, manager.getTimeoutInterval());
    // Threads it starts inherit the kernel name.
    EXPECT_GE(threadsNamed("CA_DSI_mainloop"), 1);
    manager.add(proxy, 1, 1);
    // The connection's loop would call the manager on every round: once the
    // request is due, two rounds show that nobody called it.
    std::int64_t const due = PendingRequestManager::now() + manager.getTimeoutInterval();
    // due is taken after add(), so the request's own time has passed once the clock is beyond it.
    while (PendingRequestManager::now() <= due)
        ASSERT_TRUE(barrier(*f));
    ASSERT_TRUE(barrier(*f));
    ASSERT_TRUE(barrier(*f));
    // Still 0, so the manager was not called even once.
    EXPECT_EQ(0, manager.getReadyTime());
    EXPECT_TRUE(proxy->calls().empty());
    // True here means that the overdue request is still queued, which agrees with the proxy having
    // heard nothing.
    EXPECT_TRUE(manager.remove(1));
}

TEST_F(CapiSelfHosted, TheLoopThreadLivesAsLongAsTheFactory)
{
    std::shared_ptr<CommonAPI::DSI::Factory> f = factory();
    // Threads it starts inherit the kernel name.
    EXPECT_GE(threadsNamed("CA_DSI_mainloop"), 1);
    // f is the sole owner, so this destroys the factory.
    f.reset();
    // Checked at once and without waiting: the destructor must have ended the thread, and those
    // that inherited its name, before reset() returns. The name has 15 characters, the most Linux
    // keeps, so it compares in full.
    EXPECT_EQ(0, threadsNamed("CA_DSI_mainloop"));
}
} // namespace

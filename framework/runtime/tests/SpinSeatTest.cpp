#include "EventTestSupport.hpp"

#include <runtime/ZyJobExecutor.hpp>
#include <runtime/ZySpinSeat.hpp>
#include <testkit/FrameworkTest.hpp>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// The platform's spin before a sleep, set by the test (libplat, internal).
extern "C" int plat__spin_us(int us);

using evtest::CNoteEvent;
using fwtest::FrameworkTest;
using fwtest::SThreadRow;

namespace
{
class CFunctionJob : public CZyJob
{
public:
    explicit CFunctionJob(std::function<void()> fn) : mFn(std::move(fn)) {}
    bool execute(int&) override
    {
        mFn();
        return true;
    }

private:
    std::function<void()> mFn;
};

bool pinTo(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

class SpinSeatTest : public FrameworkTest
{
protected:
    void SetUp() override
    {
        std::vector<SThreadRow> rows = defaultRows();
        rows.push_back({"Jobs", 30, fwtest::defaultParam(), ""});
        bringUp(rows);
        sched_getaffinity(0, sizeof mAllowed, &mAllowed);
        for (mCpu = 0; mCpu < CPU_SETSIZE && !CPU_ISSET(mCpu, &mAllowed); ++mCpu)
        {
        }
    }
    void TearDown() override
    {
        sched_setaffinity(0, sizeof mAllowed, &mAllowed);
        bringDown();
    }
    cpu_set_t mAllowed;
    int mCpu = 0;
};

// A waiter spinning for an event or a job on the CPU of the thread that
// hands it over would run only at its spin's next yield, microseconds
// later: the thread gives it the CPU as soon as it waits itself. All three
// threads share one CPU, so the waiter can have run by the time the
// poster's hand-over returns only if the poster yielded to it. A round in
// which another task took the CPU instead shows nothing and is run again.
TEST_F(SpinSeatTest, AWaiterSpinningOnTheHandingThreadsCpuRunsAtThatThreadsNextWait)
{
    struct SSpin
    {
        int const before = plat__spin_us(1000);
        ~SSpin() { plat__spin_us(before); }
    } const spin;
    unsigned short const loop = startEventThread("EvA");
    CZyJobExecutor executor("Jobs");
    std::atomic<int> pinned{0};
    runIn(loop, [&] { pinned.fetch_add(pinTo(mCpu) ? 1 : 0); });
    executor.execute(new CFunctionJob([&] { pinned.fetch_add(pinTo(mCpu) ? 1 : 0); }), 5);
    ASSERT_TRUE(fwtest::waitUntil([&] { return pinned.load() == 2; }, 10000)) << "waiters not pinned";
    ASSERT_TRUE(pinTo(mCpu));

    struct SCase
    {
        char const* what;
        std::function<void(std::atomic<int>&)> hand;
    };
    SCase const cases[] = {
        {"an event to an event loop",
         [&](std::atomic<int>& ran)
         {
             CNoteEvent* const e = new CNoteEvent("hand");
             e->mOnDispatch = [&ran](CZyDispatcher&) { ran.store(1); };
             e->send(loop);
         }},
        {"a job to a job executor",
         [&](std::atomic<int>& ran) { executor.execute(new CFunctionJob([&ran] { ran.store(1); }), 5); }},
    };
    int const wanted = 5;
    for (SCase const& c : cases)
    {
        SCOPED_TRACE(c.what);
        int shown = 0;
        auto const bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (shown < wanted && std::chrono::steady_clock::now() < bound)
        {
            std::atomic<int> ran{0};
            c.hand(ran);
            CZySpinSeat::handOver();
            shown += ran.load();
            // The waiter takes the CPU once this thread gives it up.
            while (ran.load() == 0)
            {
                std::this_thread::yield();
            }
        }
        EXPECT_EQ(wanted, shown);
    }
}
} // namespace

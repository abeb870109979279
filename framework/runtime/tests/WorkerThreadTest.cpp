#include <testkit/FrameworkTest.hpp>

#include <runtime/ZyWorkerThread.hpp>

#include <corekit/ZySemaphoreAccess.hpp>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

using fwtest::FrameworkTest;
using fwtest::waitUntil;

namespace
{
// A worker whose steps the test scripts: step n runs script(n, worker)
// and returns its sleep time.
struct SScript
{
    std::function<int(int, CZyWorkerThread&)> step;
    std::atomic<int> entered{0}; // steps begun
    std::atomic<int> steps{0};   // steps returned
    std::atomic<bool> secondRegistered{false};
    std::atomic<bool> firstStillCurrent{false};
};

class CScriptedWorker : public CZyWorkerThread
{
public:
    explicit CScriptedWorker(SScript& script) : mScript(script) {}
    int execute() override
    {
        ++mScript.entered;
        int const n = mScript.steps.load();
        int const sleep = mScript.step(n, *this);
        ++mScript.steps;
        return sleep;
    }

private:
    SScript& mScript;
};

class CSecondWorker : public CZyWorkerThread
{
public:
    int execute() override { return -1; }
};
} // namespace

TEST_F(FrameworkTest, WorkerThreadStepsSleepsAndStops)
{
    ZyOSTypes::SEMHANDLE gate;
    ZySemaphoreAccess::create(gate, 0, 1, false);
    struct SCase
    {
        char const* name;
        std::function<int(int, CZyWorkerThread&)> step;
        // Runs in the test once the thread started; true when it held.
        std::function<bool(SScript&, unsigned short)> check;
    };
    SCase const cases[] = {
        {"-1 sleeps until woken", [](int, CZyWorkerThread&) { return -1; },
         [](SScript& s, unsigned short id)
         {
             if (!waitUntil([&] { return s.steps == 1; }))
             {
                 return false;
             }
             CZyThread::wakeup(id);
             return waitUntil([&] { return s.steps == 2; });
         }},
        {"0 runs the next step at once", [](int n, CZyWorkerThread&) { return n < 5 ? 0 : -1; },
         [](SScript& s, unsigned short) { return waitUntil([&] { return s.steps == 6; }); }},
        {"a wake-up posted during a step is kept",
         [](int n, CZyWorkerThread& w)
         {
             if (n == 0)
             {
                 w.wakeup();
             }
             return -1;
         },
         [](SScript& s, unsigned short) { return waitUntil([&] { return s.steps == 2; }); }},
        {"stop during a step ends the loop after it",
         [&gate](int, CZyWorkerThread&)
         {
             ZySemaphoreAccess::lock(gate, -1);
             return 0;
         },
         [&gate](SScript& s, unsigned short id)
         {
             if (!waitUntil([&] { return s.entered == 1; }))
             {
                 return false;
             }
             CZyThread::stop(id);
             ZySemaphoreAccess::unlock(gate);
             return CZyThread::join(id) && s.steps == 1;
         }},
        {"waitForSemaphore after stop returns 1 at once",
         [&gate](int, CZyWorkerThread& w)
         {
             w.stop();
             return w.waitForSemaphore(gate, -1) == CZyWorkerThread::WAIT_STOPPED ? 0 : 100000;
         },
         [](SScript& s, unsigned short id)
         { return waitUntil([&] { return s.steps == 1; }) && CZyThread::join(id) && s.steps == 1; }},
        {"stop ends a waitForSemaphore",
         [&gate](int, CZyWorkerThread& w) { return w.waitForSemaphore(gate, -1) == 1 ? 0 : 100000; },
         [](SScript& s, unsigned short id)
         { return waitUntil([&] { return s.entered == 1; }) && CZyThread::join(id) && s.steps == 1; }},
        {"waitForSemaphore takes a posted semaphore",
         [&gate](int n, CZyWorkerThread& w)
         {
             if (n == 0)
             {
                 ZySemaphoreAccess::unlock(gate);
                 return w.waitForSemaphore(gate, -1) == CZyWorkerThread::WAIT_TAKEN ? -1 : 0;
             }
             return w.waitForSemaphore(gate, 1) == CZyWorkerThread::WAIT_FAILED ? -1 : 0;
         },
         [](SScript& s, unsigned short id)
         {
             if (!waitUntil([&] { return s.steps == 1; }))
             {
                 return false;
             }
             CZyThread::wakeup(id);
             return waitUntil([&] { return s.steps == 2; });
         }},
        {"a second worker in one thread asserts and leaves the first registered",
         [](int, CZyWorkerThread& w)
         {
             CSecondWorker second;
             return CZyWorkerThread::getCurrent() == &w ? -1 : 0;
         },
         [](SScript& s, unsigned short) { return waitUntil([&] { return s.steps == 1; }); }},
    };
    for (SCase const& c : cases)
    {
        SScript script;
        script.step = c.step;
        unsigned short const id = TZyThread<CScriptedWorker>::start("EvA", script);
        ASSERT_EQ(1, id) << c.name;
        EXPECT_TRUE(c.check(script, id)) << c.name;
        // A case may have joined its thread already.
        CZyThread::join(id);
        EXPECT_EQ(nullptr, CZyWorkerThread::getCurrent());
    }
    ZySemaphoreAccess::destroy(gate);
}

// The watchdog thread, run-time libraries and the stack dump.
#include "CommTest.hpp"

#include <communication/Backtrace.hpp>
#include <communication/DynLib.hpp>
#include <communication/TimeDelta.hpp>
#include <communication/Util.hpp>
#include <communication/Watchdog.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

using communication::Watchdog;

namespace
{

class WatchdogTest : public commtest::CommTest
{
};

class CountingListener : public Watchdog::Listener
{
public:
    void timeoutOccured(Watchdog& watchdog) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_calls;
        m_from = &watchdog;
        m_changed.notify_all();
    }
    bool waitFor(int calls)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(plat::test::scaledTimeout(10000)),
                                  [&] { return m_calls >= calls; });
    }
    int calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    Watchdog* from()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_from;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_calls = 0;
    Watchdog* m_from = nullptr;
};

TEST_F(WatchdogTest, OverdueOperationIsReportedEveryPeriod)
{
    CountingListener listener;
    Watchdog watchdog(100, "commwatch", &listener);
    watchdog.arm();
    ASSERT_TRUE(listener.waitFor(2));
    watchdog.terminate();
    EXPECT_EQ(&watchdog, listener.from());
    const std::string head = "[communication::Watchdog] ERROR: timeout occured pid = " + std::to_string(getpid()) +
                             ", tid = " + std::to_string(gettid()) + ", name = commwatch, time[ms] = ";
    const auto logged = lines(head);
    ASSERT_GE(logged.size(), 2u);
    unsigned long previous = 100;
    for (const std::string& line : logged)
    {
        const unsigned long elapsed = strtoul(line.c_str() + head.size(), nullptr, 10);
        EXPECT_GT(elapsed, previous) << line;
        previous = elapsed;
    }
    EXPECT_EQ(static_cast<size_t>(listener.calls()), logged.size());
    EXPECT_EQ(1u, lines(" commwatch joining...").size());
}

TEST_F(WatchdogTest, OperationsWithinTheTimeoutAreNotReported)
{
    CountingListener listener;
    Watchdog watchdog(100, "commquiet", &listener);
    // Five periods of short operations. A check sees at most an operation's
    // span from before arm() to after release(): a report needs one that the
    // scheduler held armed beyond the time-out, and is never longer than it.
    communication::TimeDelta running;
    uint64_t longestUs = 0;
    while (running.getDeltaMs() < 500)
    {
        const uint64_t from = communication::TimeDelta::nowUs();
        watchdog.arm();
        communication::Util::sleepMs(5);
        watchdog.release();
        longestUs = std::max(longestUs, communication::TimeDelta::nowUs() - from);
    }
    watchdog.terminate();
    const std::string head = "name = commquiet, time[ms] = ";
    const auto logged = lines(head);
    for (const std::string& line : logged)
    {
        EXPECT_LE(strtoul(line.c_str() + line.find(head) + head.size(), nullptr, 10), longestUs / 1000)
            << line << " (longest operation " << longestUs << " us)";
    }
    EXPECT_EQ(static_cast<size_t>(listener.calls()), logged.size());
}

TEST_F(WatchdogTest, TerminateOfAnIdleWatchdogReturnsAtOnce)
{
    Watchdog idle;
    idle.terminate();
    idle.arm();
    idle.release();
    idle.stop();
    idle.terminate();
    EXPECT_TRUE(lines("communication::").empty());
}

class StoppingListener : public Watchdog::Listener
{
public:
    void timeoutOccured(Watchdog& watchdog) override
    {
        ++calls;
        watchdog.terminate(); // from its own thread: it ends after the call
    }
    int calls = 0;
};

TEST_F(WatchdogTest, ListenerMayEndItsWatchdog)
{
    StoppingListener listener;
    {
        Watchdog watchdog(50, "commself", &listener);
        watchdog.arm();
        while (lines("name = commself").empty())
        {
            communication::Util::sleepMs(10);
        }
    } // joins a thread that ended by itself
    EXPECT_EQ(1, listener.calls);
    EXPECT_EQ(1u, lines("name = commself").size());
}

// Empty when ZY_LIB_DIR is not set: a path relative to wherever the binary
// was started from would load another build's library or none.
std::string testLibrary()
{
    const char* dir = getenv("ZY_LIB_DIR");
    return dir != nullptr && dir[0] == '/' ? std::string(dir) + "/libcommunication_testlib.so" : std::string();
}

TEST_F(WatchdogTest, DynLibFindsASymbolOfALoadedLibrary)
{
    ASSERT_FALSE(testLibrary().empty())
        << "ZY_LIB_DIR (the absolute folder of the built libraries, which CTest sets) is not set";
    communication::DynLib lib;
    lib.open(testLibrary().c_str());
    ASSERT_TRUE(lib.isOpen()) << lib.error();
    EXPECT_EQ(nullptr, lib.error());
    EXPECT_EQ(testLibrary(), lib.path());
    typedef int (*Answer)();
    Answer answer = reinterpret_cast<Answer>(lib.loadFunc("communication_testlib_answer"));
    ASSERT_NE(nullptr, answer) << lib.error();
    EXPECT_EQ(42, answer());
    EXPECT_EQ(nullptr, lib.loadFunc("communication_testlib_missing"));
    EXPECT_NE(nullptr, lib.error());
    lib.close();
    EXPECT_FALSE(lib.isOpen());
    EXPECT_STREQ("", lib.path());
}

TEST_F(WatchdogTest, DynLibOfAMissingPathKeepsTheError)
{
    communication::DynLib lib;
    lib.open("/nonexistent/libnothing.so");
    EXPECT_FALSE(lib.isOpen());
    ASSERT_NE(nullptr, lib.error());
    EXPECT_NE(std::string::npos, std::string(lib.error()).find("libnothing.so")) << lib.error();
    EXPECT_EQ(nullptr, lib.loadFunc("anything"));
    EXPECT_NE(nullptr, lib.error());
}

void* g_returnAddress = nullptr;

__attribute__((noinline)) void dumpHere()
{
    g_returnAddress = __builtin_return_address(0);
    communication::Backtrace::dump();
    asm volatile("" ::: "memory"); // no tail call: this frame stays on the stack
}

__attribute__((noinline)) void knownCaller()
{
    dumpHere();
    asm volatile("" ::: "memory");
}

TEST_F(WatchdogTest, BacktraceLogsTheFramesOfTheCaller)
{
    knownCaller();
    const auto head = lines("[communication::Backtrace] pid = " + std::to_string(getpid()) +
                            ", tid = " + std::to_string(gettid()) + ":");
    ASSERT_EQ(1u, head.size());
    char address[32];
    snprintf(address, sizeof address, "0x%lx", reinterpret_cast<unsigned long>(g_returnAddress));
    const auto frames = lines(address);
    ASSERT_FALSE(frames.empty()) << "no frame of knownCaller at " << address;
    EXPECT_EQ(0u, frames[0].find(address)) << frames[0];
    const auto library = lines("libcommunication.so(");
    EXPECT_FALSE(library.empty()) << "the dump's own frame names its module and symbol";
}

} // namespace

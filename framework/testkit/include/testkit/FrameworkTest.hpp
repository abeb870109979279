// Test fixture of the framework: brings a framework process up inside a test
// case (timer server, thread table over a table of thread rows, dispatcher
// table) and down again, starts event threads by name and runs closures in
// them.
#pragma once

#include <runtime/ZyEventSchedulerThread.hpp>
#include <runtime/ZyThread.hpp>
#include <runtime/ZyTimerServer.hpp>

#include <gtest/gtest.h>
#include <plat/test/World.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fwtest
{
struct SThreadRow
{
    std::string name;
    unsigned short contextId;
    ZyOSTypes::SZyThreadParam param;
    std::string runName; // empty: runs under its own name
};

// Priority 10, 256 KiB stack, no watchdog, no partition, no component.
ZyOSTypes::SZyThreadParam defaultParam(int priority = 10);

class CTableConfigurator : public IZyThreadConfigurator
{
public:
    explicit CTableConfigurator(std::vector<SThreadRow> rows) : mRows(std::move(rows)) {}
    unsigned short getContextID(char const* name) override;
    ZyOSTypes::SZyThreadParam const* getThreadParam(unsigned short contextId) override;
    char const* getThreadName(char const* name) override;
    std::vector<SThreadRow> const& rows() const { return mRows; }

private:
    std::vector<SThreadRow> mRows;
};

// An event thread that owns its block: the block is built in the new
// thread before the loop that sets it up.
struct SIntraThreadCommHolder
{
    explicit SIntraThreadCommHolder(ZyTimer::SZyTimerServer& server) : mHeldBlock(server) {}
    CZyIntraThreadComm mHeldBlock;
};

class CEventThread : private SIntraThreadCommHolder, public CZyEventSchedulerThread
{
public:
    explicit CEventThread(ZyTimer::SZyTimerServer& server)
        : SIntraThreadCommHolder(server), CZyEventSchedulerThread(mHeldBlock)
    {
    }
};

class FrameworkTest : public ::testing::Test
{
protected:
    // Rows "Root" (0) and "EvA" ... "EvH" (1 ... 8).
    static std::vector<SThreadRow> defaultRows();

    // Override to change the process; the default calls bringUp(defaultRows()).
    void SetUp() override;
    void TearDown() override;

    void bringUp(std::vector<SThreadRow> rows, unsigned int timerSlots = 64, unsigned int dispatchers = 16);
    void bringDown();

    // Starts an event thread; 32767 on failure. Joined at tear-down.
    unsigned short startEventThread(char const* name);
    // Joins a thread started by this fixture (also any other by id).
    bool joinThread(unsigned short contextId);
    // Runs fn in the event thread and waits until it returned; inline
    // when the thread is the caller.
    void runIn(unsigned short contextId, std::function<void()> fn);

    // Watchdog settings of the next bringUp (default: off, no error channel).
    struct SWatchdogSetup
    {
        int errorChannelConnection = -1;
        int warningPercentage = 0;
        bool enabled = false;
    };
    SWatchdogSetup& watchdogSetup() { return mWatchdogSetup; }
    // The world of the next bringUp from topology.conf text (default: the
    // one node "local"); the test process enters its first node.
    void setTopology(std::string topology) { mTopology = std::move(topology); }

    plat::test::World& world() { return *mWorld; }
    ZyTimer::SZyTimerServer& timerServer() { return *mServer; }
    CTableConfigurator& configurator() { return *mConfigurator; }

private:
    std::unique_ptr<plat::test::World> mWorld;
    std::unique_ptr<CTableConfigurator> mConfigurator;
    ZyTimer::SZyTimerServer* mServer = nullptr;
    std::vector<unsigned short> mStarted;
    bool mUp = false;
    SWatchdogSetup mWatchdogSetup;
    std::string mTopology;
};

// Runs fn in the event thread and waits until it returned (inline when the
// thread is the caller); false when the thread has no dispatcher.
bool runInThread(unsigned short contextId, std::function<void()> fn);

// System-log records of the test's node whose text contains needle.
int countSlog(plat::test::World& world, std::string const& needle);
// The texts of one process's records of the node "local", in order, and
// how many of them contain needle.
std::vector<std::string> slogTexts(plat::test::World const& world, pid_t pid);
int countSlog(plat::test::World const& world, pid_t pid, std::string const& needle);

// Sets a trace point's level with every level enabled and output to the
// system log; 0 switches it off again. False when there is no such point.
bool setTraceLevel(char const* scope, char const* point, unsigned char level);

// The same for every point of the scopes whose name begins with the
// prefix; the number of points set.
int setTraceLevels(char const* scopePrefix, unsigned char level);

// Checks cond every millisecond until it holds; false after timeoutMs.
bool waitUntil(std::function<bool()> const& cond, int timeoutMs = 10000);

// The name registry of the world's node "local", once it can be opened
// (within timeoutMs); null when it could not be.
std::unique_ptr<plat::test::Process> startNameregistry(plat::test::World& world, int timeoutMs = 30000);
} // namespace fwtest

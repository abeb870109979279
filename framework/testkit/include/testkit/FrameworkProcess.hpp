// The start-up of a framework test program, in the order of an application's
// start-up: timer server, thread table, component environment, dispatchers,
// the receive channels "dsircvMasterChannel" and "dsircvSubChannel", the
// sender thread "DSISend" (which starts "DSIReceive") with its start
// configuration, the service threads, the export registration request and
// last the release of the receivers; stop() joins in the reverse order.
//
//   fwtest::SProcessSetup setup;
//   setup.rows = {{"MainThread", 0, fwtest::defaultParam(), ""},
//                 {"DSISend", 1, fwtest::defaultParam(), ""},
//                 {"DSIReceive", 2, fwtest::defaultParam(), ""},
//                 {"Service", 3, fwtest::defaultParam(), ""}};
//   setup.serviceThreads = {{"Service", creators, creatorCount}};
//   setup.registry = CZyComponentRegistry(entries, entryCount);
//   setup.dsi = &dsiTables; // senderContextId 1, exports and imports
//   fwtest::CFrameworkProcess process(setup);
//   if (!process.start()) return 1;
//   ... // the process serves until told to stop
//   return process.stop();
//
// The world is the caller's (a program started by plat::test::World has it
// in its environment). Options ("--SBWaitTime=", "--dsitrace=", ...) are read
// from the process's own arguments.
#pragma once

#include <testkit/FrameworkTest.hpp>

#include <model/ZyComponent.hpp>
#include <model/ZyComponentMux.hpp>
#include <model/ZyComponentRegistry.hpp>

#include <transport/ZyDSITables.hpp>

#include <runtime/ZySystemConfig.hpp>

#include <corekit/ZyBinarySemaphore.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CZyIntraThreadComm;
class CZyProcessContextBlock;

namespace fwtest
{
// A served interface: its stub in a component of its own (create is the
// component's creator), reached by a test program's script through sStub
// while it exists.
template <class Stub> class TServed : public CZyComponent
{
public:
    TServed() { sStub.store(&stub); }
    ~TServed() override { sStub.store(nullptr); }
    static CZyComponent* create() { return new TServed; }
    Stub stub;
    static inline std::atomic<Stub*> sStub{nullptr};
};

struct SServiceThreadSetup
{
    std::string name;
    CZyComponentMux::tCreator const* creators;
    int count;
};

struct SProcessSetup
{
    std::string processName = "fwtest";
    // Context ids and parameters by thread name; the first row is the
    // calling thread's, and rows named "DSISend" and "DSIReceive" exist.
    std::vector<SThreadRow> rows;
    std::vector<SServiceThreadSetup> serviceThreads;
    CZyComponentRegistry registry;
    ZyApplication::SZyDSIConfig* dsi = nullptr;
    CZyComponentAddress loadNotification;
    // Send the export registration request once the threads run.
    bool registerExports = true;
    // Runs after the service threads start and before the receivers are
    // released (an application's own start-up calls go here); false fails
    // the start.
    std::function<bool(unsigned short senderContextId)> beforeRelease;
    // A process of a multi-process application: its block (null: a
    // single-process one) and index, and the application's whole thread
    // table (empty: every row is this process's). The channels of the own
    // record in the block become the receiver's.
    CZyProcessContextBlock* contextBlock = nullptr;
    int processIndex = 0;
    std::vector<ZySystemConfig::SZyThreadEntry> threadTable;
    unsigned int timerSlots = 64;
    unsigned int dispatchers = 32;
};

class CFrameworkProcess
{
public:
    explicit CFrameworkProcess(SProcessSetup setup);
    ~CFrameworkProcess();

    // False (with the reason on stderr) when a step failed; what was
    // started is taken down again by stop().
    bool start();
    // 0 when every step and join succeeded, else -1.
    int stop();

    unsigned short senderContextId() const { return mSenderId; }
    unsigned short serviceContextId(std::size_t index) const;
    ZyTimer::SZyTimerServer* timerServer() const { return mServer; }

    CFrameworkProcess(CFrameworkProcess const&) = delete;
    CFrameworkProcess& operator=(CFrameworkProcess const&) = delete;

private:
    bool fail(char const* text);

    SProcessSetup mSetup;
    std::unique_ptr<CTableConfigurator> mConfigurator;
    ZyTimer::SZyTimerServer* mServer = nullptr;
    std::vector<std::unique_ptr<CZyIntraThreadComm>> mBlocks;
    std::vector<ZySystemConfig::SZyThreadEntry> mThreadEntries;
    ZySystemConfig::SZyThreadConfig mThreadConfig = {0u, nullptr};
    int mMasterChannel = -1;
    int mSubChannel = -1;
    std::unique_ptr<CZyBinarySemaphore> mChannelRelease;
    std::unique_ptr<CZyBinarySemaphore> mTCPRelease;
    unsigned short mSenderId;
    std::vector<unsigned short> mServiceIds;
    bool mThreadsUp = false;
    bool mInterThreadUp = false;
    bool mReleased = false;
    int mResult = 0;
};

// Waits until every entry of the process's export table has its server id
// from the name registry, so that a client started later finds it at once.
// False when some are still unregistered after timeoutMs.
bool waitExportsRegistered(int timeoutMs);

// The command line "--serve|--call [--name=value framework options]" of a
// peer program: -1 when one of the two was given (serve says which), else
// the exit code (0 after the usage, 2 after a message on stderr).
int parseServeOrCall(int argc, char** argv, bool& serve);
} // namespace fwtest

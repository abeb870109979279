// The job tests' process: a framework process in a fresh world with
// FlashAgent's thread names, its DSYSOnOff import ("EnvOnOffClient"), the
// head unit's job classes, and the configuration and update handler on the
// service thread "RootThread". A job runs as the slave runs it: made by the
// real factory (or by the test) and queued, so that it runs on its queue's
// executor or in the service thread; its data object records the progress
// percentages and the result.
#pragma once

#include <swdljobs/testkit/RecordingObjects.hpp>

#include <swdl_slave/PSwdlDevCtrlConfig.hpp>

#include <swdl_common/ZySWDLEvents.hpp>
#include <swdl_common/ZySWDLFileAccessHelper.hpp>
#include <swdl_common/ZySWDLJobBase.hpp>
#include <swdl_common/ZySWDLUpdateHandler.hpp>

#include <testkit/FrameworkTest.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fwtest
{
class CFrameworkProcess;
}

namespace swdljobtest
{
// Context ids of FlashAgent's threads.
enum : unsigned short
{
    ROOT_THREAD = 0,
    DSI_SEND = 27,
    MAIN_THREAD = 31
};

class HuJobsTest : public ::testing::Test
{
protected:
    HuJobsTest();
    ~HuJobsTest() override;
    void SetUp() override;
    void TearDown() override;

    // Set in a derived constructor: the world's topology (empty: one node
    // "local"), the node the process runs on, and whether the world has a
    // name registry (needed to reach a service such as onoff-standin).
    std::string mTopology;
    std::string mNode = "local";
    bool mNameregistry = false;

    // Runs in SetUp after the world is up and before the first
    // configuration reads its files (the key table, "/etc/swdl/keys").
    virtual void beforeConfiguration() {}

    plat::test::World& world() { return *mWorld; }
    std::string fsRoot() { return mWorld->fsRoot(mNode); }
    // Runs fn in the framework thread and waits for its end.
    void runIn(unsigned short contextId, std::function<void()> fn);

    // A stream object with the master's parameters (the first "Tag" is its tag).
    CRecordingStream* object(std::string const& payload, tParams const& params, std::string const& targetPath = "",
                             std::string const& name = "obj");
    // Queues the job the factory makes of name for o, as the slave does; the
    // class name is what the factory built.
    void post(IZySWDLBaseData* o, std::string const& name, std::string* className = nullptr);
    // Queues a job the test made (in the service thread: make receives its thread).
    void post(std::function<CZySWDLJobBase*()> make);
    // The first result of o, -1 when none came in time; an error result
    // puts the handler into error mode, which is reset for the next job.
    template <class O> int result(O* o, int timeoutMs = 10000)
    {
        return waitResult([o] { return o->results(); }, timeoutMs);
    }
    int run(CRecordingStream* o, std::string const& name, int timeoutMs = 10000);
    // The test's object, kept until the process is down (an executor may
    // still be in its finish when the result is seen).
    template <class O> O* keep(O* o)
    {
        mObjects.emplace_back(o);
        return o;
    }
    // Puts the framework's timer clock of this process ms ahead of the real
    // one and returns once the service thread's timers due by then have
    // fired and their events are handled: a time-out of a job in the
    // service thread is reached without waiting for it.
    void setClockAheadMs(std::uint64_t ms);
    // System-log lines of the node holding needle; errorsOnly: error traces
    // alone (an error that ends a job is also a system-log line of its own).
    int slog(std::string const& needle, bool errorsOnly = false);

    unsigned short mService = ROOT_THREAD;
    std::unique_ptr<CPSwdlDevCtrlConfig> mConfig;
    std::unique_ptr<CZySWDLUpdateHandler> mHandler;

private:
    int waitResult(std::function<std::vector<int>()> const& results, int timeoutMs);

    struct STables;
    struct SPoke;
    std::unique_ptr<STables> mTables;
    std::unique_ptr<SPoke> mPoke;
    std::unique_ptr<plat::test::World> mWorld;
    std::unique_ptr<plat::test::Process> mRegistry;
    std::unique_ptr<fwtest::CFrameworkProcess> mProcess;
    std::vector<std::unique_ptr<IZySWDLBaseData>> mObjects;
};
} // namespace swdljobtest

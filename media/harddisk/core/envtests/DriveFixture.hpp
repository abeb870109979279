// A pool with the contexts of the environment objects, over the hard-disk
// model: the monitor's and the diagnosis processor's expiries are delivered
// by the test through the gate, the pool's own are only counted.
#pragma once

#include <Links.hpp>

#include <hddmgr_core/DiagRequestProcessor.hpp>
#include <hddmgr_core/DtcReporter.hpp>
#include <hddmgr_core/EideAccess.hpp>
#include <hddmgr_core/EnvironmentController.hpp>
#include <hddmgr_core/ITCGate.hpp>
#include <hddmgr_core/Monitor.hpp>
#include <hddmgr_core/ThreadPool.hpp>

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_common/HddCommonIO.hpp>
#include <hddmgr_testkit/Wait.hpp>

#include <devsim/test/Host.hpp>

#include <plat/test/Probe.hpp>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>

namespace drive_test
{

using namespace NHddMgrGeneral;

// Attribute 194 carries 35, which the temperature poll reports as 350 in tenths of a degree.
// Attribute 5 stands at 100 against a threshold of 36, so a test turns the SMART status bad by
// lowering it below 36.
const char* const kDisk = R"(model EIDE TEST DISK
serial S1
firmware F1
capacity 4096
attribute 1 0x000F 100 100 0
attribute 5 0x0033 100 100 0
attribute 194 0x0022 35 40 35
threshold 1 6
threshold 5 36
polling 30 2 60
)";

template <int N> class CIgnore : public IEventConsumer<N>
{
public:
    // Atomic because a pool thread raises it while the test's thread may read it.
    std::atomic<int> count{0};
    void processEvent(const SEventData&) override { ++count; }
};

// The consumer a test delivers the monitor's expiries to.
class CToMonitor : public IEventConsumer<TIMER_EVENT>
{
public:
    // Null until start() sets it, so deliver() may be called only after start() has run to its
    // end.
    CMonitor* monitor = nullptr;
    void processEvent(const SEventData& data) override { monitor->processEvent(data); }
};

// A derived fixture changes the disk by overriding disk(), which SetUp() hands to start().
class DriveTest : public ::testing::Test
{
protected:
    void SetUp() override { start(disk()); }
    virtual std::string disk() const { return kDisk; }
    void TearDown() override
    {
        // The monitor, the diagnosis processor and the other objects declared after the pool are
        // destroyed before it, so the pool is stopped while they still exist.
        pool.stop();
        HMCommon::setVerbosity(1);
    }
    void start(const std::string& disk)
    {
        const std::string file = world.dir() + "/test.disk";
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before the model process is started with it.
        std::ofstream(file) << disk;
        host.reset(new devsim::test::HostProcess(world, "local", {"hdd-model", "--disk", file}));
        ASSERT_TRUE(host->ready());
        world.enter("local");
        world.enableSlog("local");
        HMCommon::setVerbosity(4);
        links::rec().reset();
        // The contexts and their consumers are registered before initThreadPool() starts the pool,
        // and the gate learns the handles last.
        const CThreadPool::tECHandle fsm = pool.addExecutionContext("FSM", 0);
        const CThreadPool::tECHandle mon = pool.addExecutionContext("Monitor", 0);
        const CThreadPool::tECHandle envc = pool.addExecutionContext("EnvController", 0);
        const CThreadPool::tECHandle dg = pool.addExecutionContext("DIAG", 0);
        pool.registerKernelHookEvent(fsm, &hook, pool.addQuota(1, 1));
        // A counting consumer stands where the monitor's own would be: a real expiry during a test
        // then can't run a poll beside the one that deliver() runs.
        pool.registerTimerEvent(mon, &realMonitorExpiries, pool.addQuota(1, 1));
        pool.registerTimerEvent(envc, &realEnvExpiries, pool.addQuota(1, 1));
        pool.registerTimerEvent(dg, &realDiagExpiries, pool.addQuota(1, 1));
        ASSERT_EQ(0, pool.initThreadPool(13, 16384));
        // A role without a context here is passed as -1.
        gate.setContexts(fsm, -1, mon, envc, dg, -1);
        toMonitor.monitor = &monitor;
    }
    // An expiry of timer id, as the pool delivers it.
    void deliver(int id) { CITCGate::helperTransferEvent(TIMER_EVENT, &toMonitor, id); }
    void deliverDiag(int id) { CITCGate::helperTransferEvent(TIMER_EVENT, &diag, id); }
    std::string cmd(const std::string& line) { return host->command(line); }
    std::string modelLog() const { return devsim::test::logPath(world, "local", "hdd-model"); }
    // Records of the model's log that contain part.
    int modelCount(const std::string& part) const
    {
        // Counts records, not occurrences: a record that contains part twice adds one.
        int n = 0;
        for (const std::string& t : devsim::test::logTexts(modelLog()))
            if (t.find(part) != std::string::npos)
                ++n;
        return n;
    }
    int logged(const std::string& part) { return hddmgr_test::logCount(world, part); }
    bool waitLogged(const std::string& part, int n = 1)
    {
        // Satisfied by n records or more, so extra ones don't make it fail.
        return plat::test::waitUntil([&] { return logged(part) >= n; });
    }
    // armed(3, 5000, 5000) gives "Set timer [id: 3, delay: 5000, interval: 5000]", the line for a
    // timer that is set again; added() builds the one for a new timer.
    std::string armed(int id, int delay, int interval)
    {
        return "Set timer [id: " + std::to_string(id) + ", delay: " + std::to_string(delay) +
               ", interval: " + std::to_string(interval) + "]";
    }
    std::string added(const char* context, int id, int delay, int interval)
    {
        return std::string("<") + context + "> : added timer [id: " + std::to_string(id) +
               ", delay: " + std::to_string(delay) + ", interval: " + std::to_string(interval) + "]";
    }

    // The order of the members matters: those below take references or pointers to those above,
    // and destruction runs the other way, so the model process ends before its world goes.
    plat::test::World world;
    std::unique_ptr<devsim::test::HostProcess> host;
    CIgnore<KERNEL_HOOK_EVENT> hook;
    CIgnore<TIMER_EVENT> realMonitorExpiries;
    CIgnore<TIMER_EVENT> realEnvExpiries;
    CIgnore<TIMER_EVENT> realDiagExpiries;
    CThreadPool pool;
    CITCGate gate{pool};
    CEnvironmentController env{gate};
    CDtcReporter dtc{SDTCSetup{true, true, true}, false, &env};
    CEideAccess drive{3, nullptr, nullptr, &dtc};
    CHDDMgrDiagRequestProcessor diag{gate, drive};
    CMonitor monitor{CMonitor::SConfig(), gate, drive, env, dtc, &diag};
    CToMonitor toMonitor;
};

} // namespace drive_test

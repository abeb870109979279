// The state machine with the real service objects in one process: the
// thread pool, the drive access over hdd-model, the partition handler on a
// real ext4 image, the monitor, the environment controller, the job
// processor and the on/off logic. Only the service-interface layer, the
// safe-mode service and the termination sequence are recorded.
#pragma once

#include "Staged.hpp"

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_core/ConfigData.hpp>
#include <hddmgr_core/DiagRequestProcessor.hpp>
#include <hddmgr_core/DtcReporter.hpp>
#include <hddmgr_core/EideAccess.hpp>
#include <hddmgr_core/EnvironmentController.hpp>
#include <hddmgr_core/HMEnvMux.hpp>
#include <hddmgr_core/HddMgrFsm.hpp>
#include <hddmgr_core/HddTimeoutCtrl.hpp>
#include <hddmgr_core/ITCGate.hpp>
#include <hddmgr_core/JobProcessor.hpp>
#include <hddmgr_core/Monitor.hpp>
#include <hddmgr_core/OnOffStateImpl.hpp>
#include <hddmgr_core/PartitionHandler.hpp>
#include <hddmgr_core/ThreadPool.hpp>
#include <hddmgr_safemode/SMServiceImplLimited.hpp>
#include <hddmgr_testkit/Wait.hpp>

#include <devsim/test/Host.hpp>

#include <plat/neutrino.h>
#include <plat/test/Images.hpp>
#include <plat/test/Probe.hpp>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fsm_test
{

using namespace NHddMgrGeneral;
using NHddMgrConfigurationData::CConfigData;
using NHddMgrConfigurationData::SPartitionParams;
using NHddMgrConfigurationData::SUtilParams;

// The model's partition line takes this number as it stands, 8192, while makeExt4 is given half of
// it, 4096. Both are derived from the one constant so that the file system and the partition
// around it change together.
const uint32_t kSectors = 8192;
// Serves as the device name in the partition table and, appended to the world's file-system root,
// as the path of the image file. The leading slash is what joins the two parts. Its t1 ending has
// to match the "partition t1" line given to the model.
const char kDevice[] = "/dev/hd0t1";
const char kMountPoint[] = "/mnt/data";

// The defaults describe a run that reaches Ready without help: a drive with one partition, no
// permit to wait for, and a short persistency wait. A test changes only the fields its case
// depends on.
struct SOptions
{
    bool dummy = false;
    bool strict = false;
    bool drive = true;     // hdd-model runs
    bool partition = true; // with one ext4 partition
    // This wait and the next are longer than waitState()'s default of 20000 ms, so they normally
    // stay out of the way; tests of the expiry set 200 or 300 instead.
    int32_t hddWaitMs = 32000;
    int32_t partitionsWaitMs = 33000;
    int32_t persistencyWaitMs = 200;
};

// A fatal path names its reason on stderr before the process ends.
inline plat::test::World*& fatalWorld()
{
    // The terminate hook is a plain function that receives only an exit code, so the world has to
    // be reachable from outside the fixture. A static inside an inline function is one object for
    // the whole program, even if several sources include this header.
    static plat::test::World* w = nullptr;
    return w;
}
inline void dumpAndExit(int code)
{
    if (fatalWorld())
    {
        const auto records = fatalWorld()->slog("local");
        // Only the last 20 records are printed: with 25 records the loop starts at 5, with 12 at
        // 0. The comparison comes first because the unsigned subtraction 12 - 20 would wrap to a
        // huge index.
        const size_t from = records.size() > 20 ? records.size() - 20 : 0;
        for (size_t i = from; i < records.size(); ++i)
            fprintf(stderr, "slog: %s\n", records[i].text.c_str());
    }
    // Ends the process without running destructors or exit handlers, which could otherwise wait
    // for service threads that are still at work.
    _exit(code);
}

class FsmTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The world pointer is set before the hook is installed, so a fatal path during the rest
        // of the set-up can already print the log.
        fatalWorld() = &world;
        HMCommon::setTerminateHook(&dumpAndExit);
        world.enter("local");
        world.enableSlog("local");
        HMCommon::setVerbosity(3);
        // The recorder is reached through a function and not owned by the fixture, so what an
        // earlier test or an earlier round left in it has to be cleared here.
        rec().reset();
    }
    void TearDown() override
    {
        // The pool's threads stop before the machine they serve is destroyed. The pool is null
        // when start() did not get as far as creating it. Some tests call TearDown() themselves,
        // so it runs more than once on one fixture.
        if (pool)
            pool->stop();
        fsm.reset();
        HMCommon::setVerbosity(1);
        HMCommon::setTerminateHook(nullptr);
        fatalWorld() = nullptr;
    }

    // Builds the whole process: the model first, then the configuration, the services and last the
    // machine. It returns void because the ASSERT macros of gtest need that.
    void start(const SOptions& o = SOptions())
    {
        options = o;
        if (o.drive)
        {
            std::string desc = "model TEST DISK\nserial S1\nfirmware F1\ncapacity 65536\n";
            if (o.partition)
            {
                ASSERT_TRUE(plat::test::makeExt4(world.fsRoot("local") + kDevice, kSectors / 2));
                desc += "partition t1 " + std::to_string(kSectors) + "\n";
            }
            const std::string file = world.dir() + "/test.disk";
            // The temporary stream is closed at the end of this statement, so the description is
            // completely written before the model opens it.
            std::ofstream(file) << desc;
            hdd.reset(new devsim::test::HostProcess(world, "local", {"hdd-model", "--disk", file}));
            ASSERT_TRUE(hdd->ready());
            world.enter("local");
        }
        // One real partition, then an entry of nulls and zeros that marks the end, since the
        // configuration gets only a pointer and no length. The vectors are members because that
        // pointer must stay valid while the services run.
        parts = {SPartitionParams{kDevice, kMountPoint, "ext4", nullptr, 0x20, EUCLEAN, 0x1},
                 SPartitionParams{nullptr, nullptr, nullptr, nullptr, 0, 0, 0}};
        utils = {SUtilParams{0, 0, nullptr}};
        config = NHddMgrConfigurationData::configData();
        config.partitionParams = parts.data();
        config.checkUtils = utils.data();
        config.formatUtils = utils.data();

        // The order follows the constructor arguments: each object refers to ones created above
        // it. The job processor comes before the partition handler, the monitor and the on/off
        // logic, and therefore gets them through setters.
        pool.reset(new CThreadPool);
        gate.reset(new CITCGate(*pool));
        env.reset(new CEnvironmentController(*gate));
        dtc.reset(new CDtcReporter(SDTCSetup{true, true, true}, o.dummy, env.get()));
        drive.reset(new CEideAccess(3, nullptr, nullptr, dtc.get()));
        jobs.reset(new CJobProcessor(5, *gate));
        partitions.reset(new CPartitionHandler(config, *gate, *dtc, *drive));
        diag.reset(new CHDDMgrDiagRequestProcessor(*gate, *drive));
        monitor.reset(new CMonitor(CMonitor::SConfig(), *gate, *drive, *env, *dtc, diag.get()));
        onOff.reset(new COnOffStateImpl(o.strict, *env));
        envMux.reset(new CHMEnvMux(*gate, *drive, *dtc, safeMode, *monitor, true));
        jobs->setPartitionHandler(partitions.get());
        jobs->setDtcReporter(dtc.get());
        jobs->setEnvironment(monitor.get(), env.get(), diag.get());
        jobs->setServiceInfo(pool.get(), o.dummy, false);
        jobs->setOnOff(onOff.get());
        jobs->setDrive(drive.get());

        // These are borrowed pointers; ownership stays with the fixture's members. The structure
        // is filled only after all of the services exist.
        SHddMgrServices s;
        s.pool = pool.get();
        s.gate = gate.get();
        s.jobs = jobs.get();
        s.partitions = partitions.get();
        s.monitor = monitor.get();
        s.env = env.get();
        s.drive = drive.get();
        s.dtc = dtc.get();
        s.diag = diag.get();
        s.onOff = onOff.get();
        s.envMux = envMux.get();
        s.safeMode = &safeMode;
        s.dummyMode = o.dummy;
        s.persistencyWaitMs = o.persistencyWaitMs;
        s.hddWaitMs = o.hddWaitMs;
        s.partitionsWaitMs = o.partitionsWaitMs;
        fsm.reset(new CHddMgrFsm("Default", s));
        // Strict mode is set in two places that have to agree, the on/off logic above and the
        // machine's configuration here. Other fields of fsmConfig keep what a test wrote before
        // calling start().
        fsmConfig.waitForOnOffPermit = o.strict ? 1 : 0;
        ASSERT_EQ(0, fsm->initFSM(fsmConfig));
    }

    bool waitState(int state, int ms = 20000)
    {
        return plat::test::waitUntil([&] { return fsm->state() == state; }, plat::test::scaledTimeout(ms));
    }
    // The thread sets Initializing inside the start-up trigger and counts the
    // trigger only after its entry work: raise() counts from that count.
    bool waitStarted()
    {
        return waitState(Initializing) &&
               plat::test::waitUntil([&] { return fsm->pulsesTaken() >= 1; }, plat::test::scaledTimeout(10000));
    }
    // Raises the triggers, then waits until the thread took them all.
    void raise(std::initializer_list<EHddMgrFsmTriggers> triggers)
    {
        // The target is computed before the first trigger is sent, because the thread may take a
        // pulse while the loop still runs. With 1 pulse taken and two triggers the wait is for 3.
        const unsigned want = fsm->pulsesTaken() + unsigned(triggers.size());
        for (EHddMgrFsmTriggers t : triggers)
            ASSERT_EQ(0, CHddMgrFsm::raiseTrigger(t));
        ASSERT_TRUE(
            plat::test::waitUntil([&] { return fsm->pulsesTaken() >= want; }, plat::test::scaledTimeout(10000)));
    }
    // Start-up with the drive and its partition up to Ready.
    void toReady(const SOptions& o = SOptions())
    {
        start(o);
        ASSERT_TRUE(waitStarted());
        // The one trigger raised by hand. Drive and partition are reported from the running model,
        // and mounting follows when the persistency wait has ended start-up mode.
        raise({trigExitEarlyStartup});
        ASSERT_TRUE(waitState(Ready)) << CHddMgrFsm::stateName(fsm->state());
    }
    std::string mounts()
    {
        std::string out;
        plat::test::runProgram({plat::test::World::binary("plat-mount"), "list"}, &out);
        return out;
    }
    std::string cmd(const std::string& line) { return hdd->command(line); }
    int logged(const std::string& part) { return hddmgr_test::logCount(world, part); }
    // The system-log lines that contain any of the parts, in order.
    std::vector<std::string> logLines(const std::vector<std::string>& wanted)
    {
        std::vector<std::string> out;
        for (const plat::test::SlogRecord& r : world.slog("local"))
            for (const std::string& p : wanted)
                if (r.text.find(p) != std::string::npos)
                {
                    out.push_back(r.text);
                    break;
                }
        return out;
    }
    // How often the trigger was left unserviced (the thread logs one trigger at a time).
    int unserviced(const std::string& trigger)
    {
        const std::vector<std::string> lines = logLines({"Trigger <", "Leaving trigger... "});
        int n = 0;
        // A match is two neighbouring lines of the filtered log, the activation and an unserviced
        // end. Writing i + 1 < size keeps an empty log from wrapping around, as size - 1 would.
        for (size_t i = 0; i + 1 < lines.size(); ++i)
            if (lines[i] == "Trigger <" + trigger + "> activated..." && lines[i + 1] == "Leaving trigger... UNSERVICED")
                ++n;
        return n;
    }
    // The model's EIDE devctl lines.
    std::vector<std::string> modelEide()
    {
        std::vector<std::string> out;
        for (const std::string& t : devsim::test::logTexts(devsim::test::logPath(world, "local", "hdd-model")))
            if (t.find("eide") != std::string::npos)
                out.push_back(t);
        return out;
    }

    // Members are destroyed in reverse order, so the machine goes first, the pool after the
    // services that refer to it, and the world last.
    plat::test::World world;
    SOptions options;
    CHddMgrFsm::Config fsmConfig;
    std::unique_ptr<devsim::test::HostProcess> hdd;
    std::vector<SPartitionParams> parts;
    std::vector<SUtilParams> utils;
    CConfigData config{};
    CSafeModeRecorder safeMode;
    std::unique_ptr<CThreadPool> pool;
    std::unique_ptr<CITCGate> gate;
    std::unique_ptr<CEnvironmentController> env;
    std::unique_ptr<CDtcReporter> dtc;
    std::unique_ptr<CEideAccess> drive;
    std::unique_ptr<CJobProcessor> jobs;
    std::unique_ptr<CPartitionHandler> partitions;
    std::unique_ptr<CHDDMgrDiagRequestProcessor> diag;
    std::unique_ptr<CMonitor> monitor;
    std::unique_ptr<COnOffStateImpl> onOff;
    std::unique_ptr<CHMEnvMux> envMux;
    std::unique_ptr<CHddMgrFsm> fsm;
};

} // namespace fsm_test

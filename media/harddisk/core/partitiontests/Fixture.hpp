// A partition handler in the thread pool of the "PartitionHandler" context,
// with hdd-model serving the partitions, images made by the real tools and a
// configuration each test builds.
#pragma once

#include "Recorders.hpp"

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_core/ConfigData.hpp>
#include <hddmgr_core/DtcReporter.hpp>
#include <hddmgr_core/EideAccess.hpp>
#include <hddmgr_core/ITCGate.hpp>
#include <hddmgr_core/PartitionHandler.hpp>
#include <hddmgr_core/ThreadPool.hpp>
#include <hddmgr_testkit/Wait.hpp>

#include <devsim/test/Host.hpp>

#include <plat/fd.h>
#include <plat/fsys.h>
#include <plat/syspath.h>
#include <plat/test/Images.hpp>
#include <plat/test/Probe.hpp>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace partition_test
{

using namespace NHddMgrGeneral;
using NHddMgrConfigurationData::CConfigData;
using NHddMgrConfigurationData::SPartitionParams;
using NHddMgrConfigurationData::SUtilParams;
typedef CPartitionHandler H;

// The image helpers get half this number, 4096, so the partition size the model announces and the
// image size change together.
const uint32_t kSectors = 8192; // 4 MiB partitions

// The pool wants a kernel hook consumer; the tests call the handler's hook themselves.
class CNoHook : public IEventConsumer<KERNEL_HOOK_EVENT>
{
public:
    void processEvent(const SEventData&) override {}
};

// A test makes its images, starts the model, adds partitions and utilities, calls startHandler
// once and then sends events. Whatever is added after startHandler lands behind the table ends it
// appends.
class PartitionTest : public ::testing::Test
{
protected:
    // Declared first and so destroyed last: the host processes below run inside this world.
    plat::test::World world;
    std::unique_ptr<devsim::test::HostProcess> hdd;
    std::unique_ptr<devsim::test::HostProcess> extra;
    std::unique_ptr<CThreadPool> pool;
    std::unique_ptr<CITCGate> gate;
    std::unique_ptr<CEideAccess> drive;
    CDtcReporter dtc;
    CNoHook noHook;
    std::unique_ptr<CPartitionHandler> handler;

    // A deque, because push_back leaves its elements where they are. In a vector, growth would
    // move short strings and break the c_str() pointers that the tables already hold.
    std::deque<std::string> strings;
    std::vector<SPartitionParams> parts;
    std::deque<std::vector<const char*>> utilArgs;
    std::vector<SUtilParams> checks, formats;
    CConfigData config{};
    // Copied into the configuration by startHandler, so a test sets it before that call. With -5 a
    // utility runs at the test's own nice value plus 5, at most 19.
    int32_t checkPriority = 0;

    void SetUp() override
    {
        world.enter("local");
        world.enableSlog("local");
        HMCommon::setVerbosity(4);
        rec().reset();
        std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
        // The directories go at the end, so tools found earlier in PATH keep precedence. The
        // change outlives the test, and this check keeps later tests from appending again.
        if (path.find("/usr/sbin") == std::string::npos)
            ::setenv("PATH", (path + ":/usr/sbin:/sbin").c_str(), 1);
    }
    void TearDown() override
    {
        // Comes first, so that no late SIGCHLD is forwarded to a gate whose pool is stopping.
        forwardSigchld(nullptr);
        // A helper left by a failed test would hold a pool thread in its wait.
        for (const std::string& dev : devices)
        {
            std::ifstream f(image(dev) + ".running");
            int pid = 0;
            // With WNOHANG a running child gives result 0 and si_pid 0, while a pid that is no
            // child of ours fails the call. WNOWAIT leaves an ended child to be reaped by its own
            // waiter.
            siginfo_t si{};
            // Only a child still running: a reaped pid may be another process's by now.
            if (f >> pid && pid > 0 && ::waitid(P_PID, id_t(pid), &si, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                si.si_pid == 0)
                ::kill(pid, SIGKILL);
        }
        // The threads stop before the handler goes, since they call its consumers. A test without
        // startHandler has no pool.
        if (pool)
            pool->stop();
        handler.reset();
        HMCommon::setVerbosity(1);
    }

    const char* keep(const std::string& s)
    {
        strings.push_back(s);
        return strings.back().c_str();
    }
    std::string image(const std::string& device) { return world.fsRoot("local") + device; }
    std::string helper() { return plat::test::World::binary("hddmgr_partitions_blocker"); }

    // hdd-model with partition nodes t<N> of kSectors each.
    void startModel(const std::vector<std::string>& suffixes)
    {
        std::string desc = "model TEST DISK\nserial S1\nfirmware F1\ncapacity 65536\n";
        for (const std::string& s : suffixes)
            desc += "partition " + s + " " + std::to_string(kSectors) + "\n";
        std::string const file = world.dir() + "/test.disk";
        std::ofstream(file) << desc;
        // The new process is constructed before reset drops the old one. A test that starts the
        // model repeatedly therefore resets hdd first, or two models would overlap.
        hdd.reset(new devsim::test::HostProcess(world, "local", {"hdd-model", "--disk", file}));
        ASSERT_TRUE(hdd->ready());
        world.enter("local");
    }
    // Block devices of their own images at other paths (dependent
    // partitions); image= names the image when it lies elsewhere.
    void serveExtra(const std::vector<std::string>& paths, const std::string& imagePath = std::string())
    {
        std::string board;
        for (const std::string& p : paths)
            board += "device block " + p + " image=" + (imagePath.empty() ? p : imagePath) + "\n";
        world.writeFile("local", "extra.txt", board);
        extra.reset(new devsim::test::HostProcess(
            world, "local", {"devsim-host", "--board", "extra", "--file", world.nodeDir("local") + "/extra.txt"}));
        ASSERT_TRUE(extra->ready());
        world.enter("local");
    }
    // A failed ASSERT leaves only this helper: the failure is recorded, but the calling test runs
    // on.
    void ext4(const std::string& device) { ASSERT_TRUE(plat::test::makeExt4(image(device), kSectors / 2)); }
    void zeroed(const std::string& device) { ASSERT_TRUE(plat::test::zeroImage(image(device), kSectors / 2)); }
    void damaged(const std::string& device)
    {
        ext4(device);
        ASSERT_TRUE(plat::test::damageExt(image(device)));
    }

    // The order of the calls gives the index that flags() and checkPartition() take, starting at
    // 0. Mount flags 0x20 give "rw,noatime" and 0x21 "ro,noatime". EUCLEAN is the mount error that
    // the error-specific automatisms react to, as when 0x101 formats a damaged image.
    void addPartition(const std::string& device, const std::string& mountPoint, uint32_t mountFlags,
                      uint32_t automatismFlags, const std::string& type = "ext4")
    {
        devices.push_back(device);
        parts.push_back(SPartitionParams{keep(device), keep(mountPoint), keep(type), nullptr, mountFlags, EUCLEAN,
                                         automatismFlags});
    }
    // argv: command, argv[0], arguments, with "" for the device.
    void addUtility(bool check, const std::string& type, const std::vector<std::string>& argv, int ok = 0,
                    int specific = 1)
    {
        // The type leads and a null pointer ends the list: {"e2fsck", "e2fsck", "-p", ""} for ext4
        // becomes "ext4", "e2fsck", "e2fsck", "-p", "", null.
        std::vector<const char*> list{keep(type)};
        for (const std::string& a : argv)
            list.push_back(keep(a));
        list.push_back(nullptr);
        // The entry must point into this stored copy, because the local list dies on return.
        utilArgs.push_back(list);
        (check ? checks : formats).push_back(SUtilParams{ok, specific, utilArgs.back().data()});
    }
    void realUtilities()
    {
        addUtility(true, "ext4", {"e2fsck", "e2fsck", "-p", ""}, 0, 1);
        addUtility(false, "ext4", {"mke2fs", "mke2fs", "-q", "-F", "-t", "ext4", ""}, 0, 0);
    }
    void startHandler()
    {
        // An all-null entry ends each table, so even a test without partitions passes a valid,
        // empty one.
        parts.push_back(SPartitionParams{nullptr, nullptr, nullptr, nullptr, 0, 0, 0});
        checks.push_back(SUtilParams{0, 0, nullptr});
        formats.push_back(SUtilParams{0, 0, nullptr});
        config = CConfigData{};
        // Taken only after the last push_back, which may move the vectors' storage.
        config.partitionParams = parts.data();
        config.checkUtils = checks.data();
        config.formatUtils = formats.data();
        config.checkRelPriority = checkPriority;
        pool.reset(new CThreadPool);
        gate.reset(new CITCGate(*pool));
        drive.reset(new CEideAccess(3, nullptr, nullptr, &dtc));
        handler.reset(new CPartitionHandler(config, *gate, dtc, *drive));
        // Partition events and timers share this one context; the gate is given the same handle
        // below, so its pulses arrive here.
        CThreadPool::tECHandle const ctx = pool->addExecutionContext("PartitionHandler", 0);
        pool->registerPartitionEvent(ctx, &handler->partitionConsumer(), pool->addQuota(1, 1));
        pool->registerTimerEvent(ctx, &handler->timerConsumer(), pool->addQuota(1, 1));
        CThreadPool::tECHandle const fsm = pool->addExecutionContext("FSM", 0);
        pool->registerKernelHookEvent(fsm, &noHook, pool->addQuota(1, 1));
        // All consumers are registered before the threads start.
        ASSERT_EQ(0, pool->initThreadPool(13, 16384));
        gate->setContexts(-1, ctx, -1, -1, -1, -1);
        // Last, when the gate knows the context to send to.
        forwardSigchld(gate.get());
    }
    // Only queues the event; the caller waits for its effect, such as "trigger 8" after a start or
    // "trigger 9" after a cancel or unmount.
    void event(int e) { gate->sendPartitionEventPulse(e); }
    // The devices as the kernel hook finds them, then the automatisms.
    bool startAndWait()
    {
        handler->processKernelHook();
        event(H::START_AUTOMATISM);
        return rec().waitFor("trigger 8");
    }
    bool waitRunning(const std::string& device)
    {
        std::string const f = image(device) + ".running";
        return plat::test::waitUntil(
            [&]
            {
                // An existing but empty file is not enough, as helperPid would read 0 from it. A
                // file left from an earlier round ends the wait at once, so a test that loops
                // unlinks it.
                struct stat st;
                return ::stat(f.c_str(), &st) == 0 && st.st_size > 0;
            },
            plat::test::scaledTimeout(10000));
    }
    int helperPid(const std::string& device)
    {
        // Gives 0 when there is no pid to read, and kill() takes 0 as the whole process group.
        // Call waitRunning first.
        std::ifstream f(image(device) + ".running");
        int pid = 0;
        f >> pid;
        return pid;
    }
    std::string mounts()
    {
        std::string out;
        plat::test::runProgram({plat::test::World::binary("plat-mount"), "list"}, &out);
        return out;
    }
    // Counts over the whole test, not since the last call: a message logged at the start and again
    // later gives 2.
    int logCount(const std::string& part) { return hddmgr_test::logCount(world, part); }
    // The system-log lines that contain any of the parts, in order.
    std::vector<std::string> logLines(const std::vector<std::string>& parts)
    {
        std::vector<std::string> out;
        for (const plat::test::SlogRecord& r : world.slog("local"))
            for (const std::string& p : parts)
                if (r.text.find(p) != std::string::npos)
                {
                    out.push_back(r.text);
                    // A line that matches several parts is listed once.
                    break;
                }
        return out;
    }
    uint32_t flags(int i) { return handler->stateFlags(i); }

    // Filled by addPartition alone; TearDown looks for leftover helpers only on these.
    std::vector<std::string> devices;
};

} // namespace partition_test

// Cancelling the automatisms and unmounting all partitions, with helpers
// that block until signalled or ignore SIGTERM, and the devices appearing
// and disappearing.
#include "Fixture.hpp"

#include <algorithm>
#include <chrono>
#include <sys/resource.h>
#include <future>

#include <plat/dirent.h>

namespace partition_test
{
namespace
{

class CancelTest : public PartitionTest
{
protected:
    // t177: checked before its mount by the helper; t178: mounted at once.
    void setUpTwo(const std::vector<std::string>& helperArgs, uint32_t automatisms = 0x5)
    {
        ext4("/dev/hd0t177");
        ext4("/dev/hd0t178");
        startModel({"t177", "t178"});
        addPartition("/dev/hd0t177", "/mnt/data", 0x20, automatisms);
        addPartition("/dev/hd0t178", "/mnt/share", 0x20, 0x1);
        std::vector<std::string> argv{helper(), "blocker"};
        argv.insert(argv.end(), helperArgs.begin(), helperArgs.end());
        argv.push_back("");
        addUtility(true, "ext4", argv);
        addUtility(false, "ext4", {"mke2fs", "mke2fs", "-q", "-F", "-t", "ext4", ""}, 0, 0);
        startHandler();
        handler->processKernelHook();
    }
    // The log lines about pid, in order.
    std::vector<std::string> pidLines(int pid)
    {
        std::string const p = std::to_string(pid);
        return logLines(
            {"send SIGTERM signal to " + p + " process", "Send SIGKILL signal to pid " + p, "(pid " + p + ") reaped"});
    }
};

TEST_F(CancelTest, ACancelDuringACheckEndsItAndUnmountsAll)
{
    setUpTwo({});
    event(H::START_AUTOMATISM);
    ASSERT_TRUE(waitRunning("/dev/hd0t177"));
    int const pid = helperPid("/dev/hd0t177");
    ASSERT_TRUE(plat::test::waitUntil([&] { return (flags(1) & 0x6) != 0; }));
    EXPECT_EQ(mounts(), "/dev/hd0t178 on /mnt/share type ext4 (rw,noatime)\n");
    // Its automatisms hold the partition against requests.
    int err = 0;
    EXPECT_EQ(handler->checkPartition(0, err), H::RES_BUSY);
    EXPECT_EQ(handler->setMountMode(0, H::MOUNT_RO, err), H::RES_BUSY);

    event(H::CANCEL_AUTOMATISM);
    ASSERT_TRUE(rec().waitFor("trigger 9"));
    EXPECT_EQ(rec().count("trigger 8"), 0u);
    EXPECT_EQ(handler->state(), H::STATE_NOT_OPERATING);
    EXPECT_EQ(pidLines(pid),
              (std::vector<std::string>{"send SIGTERM signal to " + std::to_string(pid) + " process",
                                        "</mnt/data> partition utility (pid " + std::to_string(pid) + ") reaped"}));
    EXPECT_EQ(logCount("Automatisms interrupted"), 1);
    EXPECT_EQ(mounts(), "");
    EXPECT_EQ(flags(0), uint32_t(H::PARTITION_FG_PRESENT));
    EXPECT_EQ(flags(1), uint32_t(H::PARTITION_FG_PRESENT));
    EXPECT_NE(::kill(pid, 0), 0); // reaped
}

// A lower relative priority is a higher nice value of the utility.
TEST_F(CancelTest, ARelativePriorityIsTheUtilitysNiceValue)
{
    checkPriority = -5;
    setUpTwo({});
    event(H::START_AUTOMATISM);
    ASSERT_TRUE(waitRunning("/dev/hd0t177"));
    ASSERT_TRUE(plat::test::waitUntil([&] { return logCount("utility runs at nice") > 0; }));
    errno = 0;
    int const own = getpriority(PRIO_PROCESS, 0);
    int const nice = getpriority(PRIO_PROCESS, id_t(helperPid("/dev/hd0t177")));
    EXPECT_EQ(nice, std::min(19, own + 5));
    EXPECT_EQ(logCount("</mnt/data> partition : " + helper() + " utility runs at nice " + std::to_string(nice) +
                       " (relative priority -5)"),
              1);
    event(H::CANCEL_AUTOMATISM);
    ASSERT_TRUE(rec().waitFor("trigger 9"));
}

// The helper ignores SIGTERM: the exit timer kills it 3000 ms later, and
// no SIGKILL for its pid follows its reap.
TEST_F(CancelTest, AHelperIgnoringSigtermIsKilledLater)
{
    setUpTwo({"--ignore-term"});
    event(H::START_AUTOMATISM);
    ASSERT_TRUE(waitRunning("/dev/hd0t177"));
    int const pid = helperPid("/dev/hd0t177");
    auto const t0 = std::chrono::steady_clock::now();
    event(H::CANCEL_AUTOMATISM);
    ASSERT_TRUE(rec().waitFor("trigger 9"));
    auto const ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 2900);
    std::string const p = std::to_string(pid);
    EXPECT_EQ(pidLines(pid),
              (std::vector<std::string>{"send SIGTERM signal to " + p + " process", "Send SIGKILL signal to pid " + p,
                                        "</mnt/data> partition utility (pid " + p + ") reaped"}));
    EXPECT_EQ(mounts(), "");
}

// The helper ends on its SIGTERM just about when the exit timer fires: its
// pid is never signalled once it was reaped.
TEST_F(CancelTest, NoSigkillReachesAReapedHelper)
{
    for (int linger : {2990, 3000, 3010})
    {
        SCOPED_TRACE(linger);
        rec().reset();
        setUpTwo({"--exit-after-term", std::to_string(linger)});
        event(H::START_AUTOMATISM);
        ASSERT_TRUE(waitRunning("/dev/hd0t177"));
        int const pid = helperPid("/dev/hd0t177");
        event(H::CANCEL_AUTOMATISM);
        ASSERT_TRUE(rec().waitFor("trigger 9"));
        std::vector<std::string> const lines = pidLines(pid);
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find("reaped"), std::string::npos) << lines.back();
        forwardSigchld(nullptr);
        pool->stop();
        handler.reset();
        pool.reset();
        hdd.reset();
        parts.clear();
        checks.clear();
        formats.clear();
        ::unlink((image("/dev/hd0t177") + ".running").c_str());
    }
}

// A check request whose helper ignores SIGTERM runs when the unmount
// begins: the request finishes with its partition unmounted and hands it to
// the unmount, which completes once the exit timer killed the helper.
TEST_F(CancelTest, ARequestRunningAtTheStopHandsOverItsPartition)
{
    // Operating with both mounted: the check runs on request only.
    setUpTwo({"--ignore-term"}, 0x1);
    event(H::START_AUTOMATISM);
    ASSERT_TRUE(rec().waitFor("trigger 8"));
    ASSERT_EQ(mounts(), "/dev/hd0t177 on /mnt/data type ext4 (rw,noatime)\n"
                        "/dev/hd0t178 on /mnt/share type ext4 (rw,noatime)\n");

    int err = -1;
    auto request = std::async(std::launch::async, [&] { return handler->checkPartition(0, err); });
    ASSERT_TRUE(waitRunning("/dev/hd0t177"));
    event(H::UNMOUNT_PARTITIONS);
    EXPECT_EQ(request.get(), H::RES_SIGNALLED);
    EXPECT_EQ(err, EINTR);
    ASSERT_TRUE(rec().waitFor("trigger 9"));
    EXPECT_EQ(mounts(), "");
    EXPECT_EQ(handler->state(), H::STATE_NOT_OPERATING);
    EXPECT_EQ(flags(0), uint32_t(H::PARTITION_FG_PRESENT));
    EXPECT_EQ(logCount("Send SIGKILL signal to pid " + std::to_string(helperPid("/dev/hd0t177"))), 1);
}

// Devices the other tests do not use, so that no stray file of that name
// can stand in for a withdrawn device.
typedef PartitionTest KernelHookTest;

// The hard disk's names that a listing of "/dev" shows.
std::vector<std::string> listedDisks()
{
    std::vector<std::string> out;
    plat_dir_t* const dir = plat_opendir("/dev");
    if (dir == nullptr)
        return out;
    struct dirent entry;
    struct dirent* got = nullptr;
    while (plat_readdir_r(dir, &entry, &got) == 0 && got != nullptr)
        if (std::string(got->d_name).rfind("hd0", 0) == 0)
            out.push_back(got->d_name);
    plat_closedir(dir);
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(KernelHookTest, PowerOffAndOnReportsThePartitions)
{
    ext4("/dev/hd0t179");
    zeroed("/dev/hd0t180");
    startModel({"t179", "t180"});
    addPartition("/dev/hd0t179", "/mnt/data", 0x20, 0x1);
    addPartition("/dev/hd0t180", "/mnt/share", 0x20, 0x1);
    realUtilities();
    startHandler();
    ASSERT_TRUE(startAndWait());
    EXPECT_EQ(rec().count("overview 2 mask 4"), 1u);
    rec().take();

    const std::vector<std::string> all = {"hd0", "hd0t179", "hd0t180"};
    EXPECT_EQ(listedDisks(), all);
    ASSERT_EQ(hdd->command("pin off"), "ok");
    struct stat st;
    ASSERT_TRUE(plat::test::waitUntil([&] { return plat_stat("/dev/hd0t179", &st) != 0; }));
    // No image of a withdrawn partition stays behind to be listed.
    EXPECT_EQ(listedDisks(), std::vector<std::string>{});
    EXPECT_EQ(handler->processKernelHook(), 0);
    EXPECT_EQ(logCount("Partition disappeared : no partition device for </mnt/data> partition"), 1);
    EXPECT_EQ(logCount("Partition disappeared : no partition device for </mnt/share> partition"), 1);
    EXPECT_EQ(rec().take(), (std::vector<std::string>{"overview 1 mask 4", "partitions"}));
    {
        std::lock_guard<std::mutex> g(rec().mutex);
        ASSERT_EQ(rec().partitions.size(), 2u);
        EXPECT_EQ(rec().partitions[0].firstState, 0u);
        EXPECT_EQ(rec().partitions[1].firstState, 0u);
    }

    ASSERT_EQ(hdd->command("pin on"), "ok");
    ASSERT_TRUE(plat::test::waitUntil([&] { return plat_stat("/dev/hd0t179", &st) == 0; }));
    EXPECT_EQ(listedDisks(), all);
    EXPECT_EQ(handler->processKernelHook(), 1);
    EXPECT_EQ(logCount("Found partition device for </mnt/data> master partition, marked it and 0 slave partitions as "
                       "available"),
              2); // at the start, and now
    EXPECT_EQ(rec().take(), (std::vector<std::string>{"partitions"}));
    {
        std::lock_guard<std::mutex> g(rec().mutex);
        EXPECT_EQ(rec().partitions[0].firstState, 2u);
        EXPECT_EQ(rec().partitions[0].secondState, 1u);
    }
    // Nothing changed: nothing sent.
    EXPECT_EQ(handler->processKernelHook(), 1);
    EXPECT_TRUE(rec().take().empty());

    // The next start finds the mount still recorded on the device.
    event(H::UNMOUNT_PARTITIONS);
    ASSERT_TRUE(rec().waitFor("trigger 9"));
    event(H::START_AUTOMATISM);
    ASSERT_TRUE(rec().waitFor("trigger 8"));
    EXPECT_EQ(rec().count("overview 2 mask 4"), 1u);

    // A drive that is gone leaves nothing listed, and the next hook says so.
    rec().take();
    ASSERT_EQ(hdd->command("remove"), "ok");
    EXPECT_EQ(listedDisks(), std::vector<std::string>{});
    EXPECT_EQ(handler->processKernelHook(), 0);
    EXPECT_EQ(logCount("Partition disappeared : no partition device for </mnt/data> partition"), 2);
    EXPECT_EQ(rec().take(), (std::vector<std::string>{"overview 1 mask 4", "partitions"}));
}

} // namespace
} // namespace partition_test

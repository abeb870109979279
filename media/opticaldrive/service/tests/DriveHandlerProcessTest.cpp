// discmechd as a process in a fresh world with the name registry and
// odd-model: its options, the devctls from a client's own open and from
// zydrv-probe processes, the notification queues, the laser-on time, the
// version list and the end at SIGTERM.
#include <zydrv/ZyDrv.h>

#include <testkit/FrameworkTest.hpp>

#include <devsim/test/Host.hpp>

#include <plat/fd.h>
#include <plat/neutrino.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using fwtest::waitUntil;
using plat::test::Process;
using plat::test::World;

namespace
{
class DriveHandlerProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enableSlog("local");
        world.enter();
        registry = fwtest::startNameregistry(world);
        ASSERT_TRUE(registry);
        traceFile = world.dir() + "/discmechd.tp";
        std::ofstream(traceFile) << "ZyTracePersistence 1.1.0\n"
                                    "application_drivehandler ff 04\n";
    }
    // Stops the daemon that is left and checks how it ended: a crash or a
    // sanitizer report at its exit fails the test.
    void TearDown() override
    {
        for (int fd : fds)
            plat_close(fd);
        fds.clear();
        if (daemon)
        {
            if (daemon->running())
            {
                EXPECT_TRUE(daemon->kill(SIGTERM));
            }
            int const status = daemon->wait(20000);
            EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
            EXPECT_EQ(expectedExit, WEXITSTATUS(status));
        }
        if (HasFailure() && daemon)
            for (plat::test::SlogRecord const& r : world.slog("local"))
                if (r.pid == daemon->pid())
                    std::printf("discmechd: %s\n", r.text.c_str());
    }

    void startModel(const std::string& profile = "6")
    {
        model.reset(new devsim::test::HostProcess(world, "local", {"odd-model", "--profile=" + profile}));
        ASSERT_TRUE(model->ready());
        ASSERT_EQ(model->command("timing load=0 eject=0"), "ok");
    }
    std::vector<std::string> daemonArgs(std::vector<std::string> const& options)
    {
        std::vector<std::string> argv = {World::binary("discmechd"), "--tp=" + traceFile};
        argv.insert(argv.end(), options.begin(), options.end());
        return argv;
    }
    void startDaemon(std::vector<std::string> const& options = {"-l", DISCMECH_LIB, "-t", "100"})
    {
        daemon = world.spawn("local", daemonArgs(options));
    }
    int open(const std::string& path = "/srv/zydrv0")
    {
        int fd = -1;
        waitUntil([&] { return (fd = plat_open(path.c_str(), O_RDWR)) >= 0 || !daemon->running(); }, 20000);
        if (fd >= 0)
            fds.push_back(fd);
        return fd;
    }
    // The drive is connected and its loader and drive information complete.
    int openReady()
    {
        int const fd = open();
        ZyDrvLoaderInfo info;
        ZyDrvDriveInfo drive;
        EXPECT_TRUE(waitUntil(
            [&]
            {
                return plat_devctl(fd, int(DCMD_ZYDRV_GETLOADERINFO), &info, sizeof info, nullptr) == 0 &&
                       plat_devctl(fd, int(DCMD_ZYDRV_GETDRIVEINFO), &drive, sizeof drive, nullptr) == 0;
            },
            20000));
        return fd;
    }
    // A probe's output lines, until it ends.
    std::vector<std::string> probe(std::vector<std::string> const& args)
    {
        std::vector<std::string> argv = {World::binary("zydrv-probe")};
        argv.insert(argv.end(), args.begin(), args.end());
        std::unique_ptr<Process> p = world.spawn("local", argv);
        std::vector<std::string> lines;
        std::string line;
        while (p->readLine(line, 20000))
            lines.push_back(line);
        p->wait();
        return lines;
    }
    static int readQueued(int fd, uint32_t handle, ZyDrvLoaderInfo& info)
    {
        info.mechanicalStatus = handle; // the first word names the queue
        return plat_devctl(fd, int(DCMD_ZYDRV_GETLOADERINFO_QUEUED), &info, sizeof info, nullptr);
    }
    // The sensor set to c, and the drive's report reached it.
    bool reachTemperature(int fd, int c)
    {
        if (model->command("temperature " + std::to_string(c)) != "ok")
            return false;
        return waitUntil(
            [&]
            {
                ZyDrvLoaderInfo info;
                return plat_devctl(fd, int(DCMD_ZYDRV_GETLOADERINFO), &info, sizeof info, nullptr) == 0 &&
                       info.temperatureValue == c;
            },
            20000);
    }
    int slog(std::string const& needle) { return fwtest::countSlog(world, needle); }
    bool waitSlog(std::string const& needle, int count = 1)
    {
        return waitUntil([&] { return slog(needle) >= count; }, 20000);
    }

    World world;
    std::unique_ptr<Process> registry;
    std::unique_ptr<Process> daemon;
    std::unique_ptr<devsim::test::HostProcess> model;
    std::string traceFile;
    std::vector<int> fds;
    int expectedExit = 0; // of the daemon left at the end
};

template <class T> T at(const void* record, size_t offset)
{
    T v;
    std::memcpy(&v, static_cast<const uint8_t*>(record) + offset, sizeof v);
    return v;
}

// Options as the settings trace and the served path show them; none stops
// the program.
TEST_F(DriveHandlerProcessTest, OptionsGiveTheirSettings)
{
    struct Case
    {
        std::vector<std::string> options;
        const char* path;
        int period;
        int retries;
    } const cases[] = {
        {{"-d", "1", "-r", "9", "-t200"}, "/srv/zydrv1", 200, 5},
        {{"-d", "12", "-r", "12", "-t", "0"}, "/srv/zydrv0", 500, 0},
        {{"-d", "x", "-t", "abc"}, "/srv/zydrvx", 500, 0},
        {{"-t-5"}, "/srv/zydrv0", 500, 0},
        {{}, "/srv/zydrv0", 500, 0},
    };
    for (Case const& c : cases)
    {
        std::vector<std::string> options = {"-l", DISCMECH_LIB};
        options.insert(options.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(c.path + std::string(" ") + std::to_string(c.period));
        startDaemon(options);
        ASSERT_GE(open(c.path), 0);
        pid_t const pid = daemon->pid();
        EXPECT_EQ(1, fwtest::countSlog(world, pid, std::string("-  ResourceManagerName: ") + c.path));
        EXPECT_EQ(1, fwtest::countSlog(world, pid, "-  Polling frequency: " + std::to_string(c.period)));
        if (c.retries)
            EXPECT_EQ(1, fwtest::countSlog(world, pid,
                                           "-  Additional retry attempts (as defined by drive firmware retry "
                                           "strategy): " +
                                               std::to_string(c.retries)));
        else
            EXPECT_EQ(1, fwtest::countSlog(world, pid, "-  Retry Behavior: Firmware Default"));
        for (int fd : fds)
            plat_close(fd);
        fds.clear();
        ASSERT_TRUE(daemon->kill(SIGTERM));
        EXPECT_EQ(0, daemon->wait(20000));
    }
}

// A library path that is missing or names no file ends the program with its
// message.
TEST_F(DriveHandlerProcessTest, MissingLibraryShutsDown)
{
    struct Case
    {
        std::string options;
        std::string message;
    } const cases[] = {
        {"-l -x", "Error: you must specify a DLL path name!"},
        {"-l /nonexistent/libdiscmech.so", "Error: /nonexistent/libdiscmech.so cannot be found!"},
    };
    for (Case const& c : cases)
    {
        std::string const command = "exec " + World::binary("discmechd") + " " + c.options + " 2>&1";
        daemon = world.spawn("local", {"/bin/sh", "-c", command});
        std::string line;
        EXPECT_TRUE(daemon->expect(c.message, &line, 20000)) << c.options;
        int const status = daemon->wait(20000);
        EXPECT_TRUE(WIFEXITED(status)) << c.options;
    }
}

// -h and --help print the usage with the program's name and end with 0.
TEST_F(DriveHandlerProcessTest, HelpPrintsTheUsage)
{
    for (const char* option : {"-h", "--help"})
    {
        daemon = world.spawn("local", {World::binary("discmechd"), option});
        EXPECT_TRUE(daemon->expect("discmechd [-l <DLL path and name>] [-d <device number>]")) << option;
        EXPECT_TRUE(daemon->expect("discmechd -l /mnt/local/libdiscmech.so -d 0 -r 2")) << option;
        EXPECT_EQ(0, daemon->wait(20000)) << option;
    }
}

// zydrv-probe reads its arguments before it opens the device: help and
// arguments that make no command give the usage without a drive handler.
TEST_F(DriveHandlerProcessTest, ProbeUsageComesBeforeTheDevice)
{
    struct Case
    {
        std::string args;
        int exit;
    } const cases[] = {{"--help", 0}, {"-h", 0}, {"frobnicate", 2}, {"slot", 2}, {"speed 1", 2}, {"-d /srv/x", 2}};
    for (Case const& c : cases)
    {
        std::unique_ptr<Process> p =
            world.spawn("local", {"/bin/sh", "-c", "exec " + World::binary("zydrv-probe") + " " + c.args + " 2>&1"});
        std::vector<std::string> lines;
        std::string line;
        while (p->readLine(line, 20000))
            lines.push_back(line);
        int const status = p->wait(20000);
        ASSERT_EQ(1u, lines.size()) << c.args;
        EXPECT_EQ(0u, lines[0].rfind("usage: zydrv-probe [-d PATH] info|", 0)) << c.args << ": " << lines[0];
        EXPECT_TRUE(WIFEXITED(status)) << c.args;
        EXPECT_EQ(c.exit, WEXITSTATUS(status)) << c.args;
    }
    EXPECT_EQ(1u, probe({"--help"}).size()) << "help goes to standard output";
}

// The answers of a connected drive, read at their offsets.
TEST_F(DriveHandlerProcessTest, DevctlsAnswerFromTheDrive)
{
    startModel("11");
    startDaemon();
    int const fd = openReady();
    ASSERT_GE(fd, 0);

    ZyDrvLoaderInfo info;
    ASSERT_EQ(0, plat_devctl(fd, int(DCMD_ZYDRV_GETLOADERINFO), &info, sizeof info, nullptr));
    EXPECT_EQ(uint32_t(ZYDRV_CURRENT_INFO), at<uint32_t>(&info, 260));

    ZyDrvDriveInfo drive;
    ASSERT_EQ(0, plat_devctl(fd, int(DCMD_ZYDRV_GETDRIVEINFO), &drive, sizeof drive, nullptr));
    EXPECT_STREQ("3.23", reinterpret_cast<const char*>(&drive) + 128);
    EXPECT_STREQ("03 Sep 2013", reinterpret_cast<const char*>(&drive) + 0);
    std::string const product(reinterpret_cast<const char*>(&drive) + 354);
    EXPECT_FALSE(product.empty());

    ZyDrvDriveInfoExtended ext;
    ASSERT_EQ(0, plat_devctl(fd, int(DCMD_ZYDRV_GETDRIVEINFO_EXTENDED), &ext, sizeof ext, nullptr));
    EXPECT_EQ(product, std::string(reinterpret_cast<const char*>(&ext) + 354));
    // This drive's model data is its serial number, its version digits the date.
    EXPECT_EQ(std::string("DV53U010MODL"), std::string(reinterpret_cast<const char*>(&ext) + 377));
    EXPECT_EQ(std::string("01020304"), std::string(reinterpret_cast<const char*>(&ext) + 398));
    EXPECT_EQ(2u, at<uint32_t>(&ext, 408)) << "a DVD-ROM drive";

    uint32_t access = 7;
    EXPECT_EQ(0, plat_devctl(fd, int(DCMD_ZYDRV_SETDRIVEACCESS), &access, sizeof access, nullptr));
    access = 0;
    EXPECT_EQ(0, plat_devctl(fd, int(DCMD_ZYDRV_GETDRIVEACCESS), &access, sizeof access, nullptr));
    EXPECT_EQ(uint32_t(ZYDRV_DRIVE_ACCESS_DISABLED), access);

    EXPECT_EQ(ENOSYS, plat_devctl(fd, int(0x00000520u), nullptr, 0, nullptr));

    // Short data is no value: refused, and nothing reaches the drive.
    uint32_t two = ZYDRV_DRIVE_ACCESS_ENABLED;
    EXPECT_EQ(EINVAL, plat_devctl(fd, int(DCMD_ZYDRV_SETDRIVEACCESS), &two, 2, nullptr));
    access = 0;
    EXPECT_EQ(0, plat_devctl(fd, int(DCMD_ZYDRV_GETDRIVEACCESS), &access, sizeof access, nullptr));
    EXPECT_EQ(uint32_t(ZYDRV_DRIVE_ACCESS_DISABLED), access) << "the earlier value stays";
    ZyDrvDriveSpeed speed{ZYDRV_MEDIUM_CD, 1};
    EXPECT_EQ(EINVAL, plat_devctl(fd, int(DCMD_ZYDRV_SETDRIVESPEED), &speed, 4, nullptr));
    EXPECT_EQ(EINVAL, plat_devctl(fd, int(DCMD_ZYDRV_GETLOADERINFO_QUEUED), &info, 2, nullptr));

    EXPECT_EQ(std::vector<std::string>{"ok"}, probe({"load"}));
    EXPECT_EQ(std::vector<std::string>{"access 0"}, probe({"access", "0"}));
    std::vector<std::string> const lot = probe({"lot"});
    ASSERT_EQ(1u, lot.size());
    EXPECT_EQ(0u, lot[0].rfind("lot 1 ", 0)) << lot[0];
}

// Without the drive every drive command is EIO; the queue commands work.
TEST_F(DriveHandlerProcessTest, WithoutTheDriveCommandsGiveEio)
{
    startDaemon();
    int const fd = open();
    ASSERT_GE(fd, 0);
    for (const char* cmd : {"load", "eject", "insert", "door", "start", "stop", "info", "drive", "lot"})
        EXPECT_EQ(std::vector<std::string>{"error EIO"}, probe({cmd})) << cmd;
    EXPECT_EQ(std::vector<std::string>{"error EIO"}, probe({"slot", "2"}));
    uint32_t handle = 4;
    EXPECT_EQ(0, plat_devctl(fd, int(DCMD_ZYDRV_CREATE_NOTIFICATION_BUF), &handle, sizeof handle, nullptr));
    EXPECT_EQ(1u, handle);
    EXPECT_EQ(0, plat_devctl(fd, int(DCMD_ZYDRV_DESTROY_NOTIFICATION_BUF), &handle, sizeof handle, nullptr));
}

// Queue sizes and handles: 0 is refused, big sizes are cut, handles count
// on and are never reused; an unknown handle destroys fine and reads EINVAL.
TEST_F(DriveHandlerProcessTest, QueueHandles)
{
    startModel();
    startDaemon();
    int const fd = openReady();
    ASSERT_GE(fd, 0);
    auto create = [&](uint32_t n, uint32_t& handle)
    {
        handle = n;
        return plat_devctl(fd, int(DCMD_ZYDRV_CREATE_NOTIFICATION_BUF), &handle, sizeof handle, nullptr);
    };
    auto destroy = [&](uint32_t handle)
    { return plat_devctl(fd, int(DCMD_ZYDRV_DESTROY_NOTIFICATION_BUF), &handle, sizeof handle, nullptr); };
    uint32_t h = 0;
    EXPECT_EQ(EIO, create(0, h));
    ASSERT_EQ(0, create(513, h));
    EXPECT_EQ(1u, h);
    ASSERT_EQ(0, create(100000, h));
    EXPECT_EQ(2u, h);
    EXPECT_EQ(2, slog("Created queue with 512 entries"));
    // The unreasonable size's sender is this process.
    EXPECT_EQ(2, slog("createNotificationBuffer rcvid=")) << "traced once each";
    EXPECT_EQ(2, slog(" pid=" + std::to_string(getpid()) + " tid="));
    EXPECT_EQ(0, destroy(1));
    EXPECT_EQ(0, destroy(1)) << "a handle that names nothing";
    ASSERT_EQ(0, create(4, h));
    EXPECT_EQ(3u, h) << "never reused";
    ZyDrvLoaderInfo info;
    uint32_t const unknown = 77;
    info.mechanicalStatus = unknown;
    EXPECT_EQ(EINVAL, plat_devctl(fd, int(DCMD_ZYDRV_GETLOADERINFO_QUEUED), &info, sizeof info, nullptr));
}

// A queue of 4 that is not read keeps the first three changes and then the
// latest state flagged as an overflow, as a big queue of the same changes
// shows; each entry carries its one change bit.
TEST_F(DriveHandlerProcessTest, FullQueueKeepsTheLatestStateFlagged)
{
    startModel();
    startDaemon();
    int const fd = openReady();
    ASSERT_GE(fd, 0);
    uint32_t small = 4, big = 64;
    ASSERT_EQ(0, plat_devctl(fd, int(DCMD_ZYDRV_CREATE_NOTIFICATION_BUF), &small, sizeof small, nullptr));
    ASSERT_EQ(0, plat_devctl(fd, int(DCMD_ZYDRV_CREATE_NOTIFICATION_BUF), &big, sizeof big, nullptr));
    // The library follows the sensor in steps: each target gives several changes.
    for (int t : {50, 70})
        ASSERT_TRUE(reachTemperature(fd, t));
    std::vector<ZyDrvLoaderInfo> all;
    for (;;)
    {
        ZyDrvLoaderInfo info;
        ASSERT_EQ(0, readQueued(fd, big, info));
        all.push_back(info);
        if (info.temperatureValue == 70)
            break;
    }
    ASSERT_GE(all.size(), 6u);
    for (size_t i = 0; i < 4; ++i)
    {
        ZyDrvLoaderInfo info;
        ASSERT_EQ(0, readQueued(fd, small, info));
        EXPECT_EQ(uint32_t(ZYDRV_CHANGED_TEMPERATURE_INFO), info.changeMask) << i;
        if (i < 3)
        {
            EXPECT_EQ(ZYDRV_FLAG_NONE, info.flag) << i;
            EXPECT_TRUE(info == all[i]) << i;
        }
        else
        {
            EXPECT_EQ(ZYDRV_FLAG_BUFFER_OVERFLOW, info.flag);
            EXPECT_EQ(70, info.temperatureValue) << "the latest state";
        }
    }
}

// A blocked read wakes at the next change, and a second waiter on the one
// entry waits for the one after; the client's time-out gives EINTR and the
// drive's loss EIO.
TEST_F(DriveHandlerProcessTest, BlockedReadersWakeOnChangeTimeOutAndLoss)
{
    startModel();
    startDaemon();
    int const fd = openReady();
    ASSERT_GE(fd, 0);
    uint32_t handle = 8;
    ASSERT_EQ(0, plat_devctl(fd, int(DCMD_ZYDRV_CREATE_NOTIFICATION_BUF), &handle, sizeof handle, nullptr));
    int rc1 = -1, rc2 = -1;
    ZyDrvLoaderInfo a, b;
    int const fd2 = open();
    std::thread first([&] { rc1 = readQueued(fd, handle, a); });
    ASSERT_TRUE(waitSlog("Added client with openId", 1));
    std::thread second([&] { rc2 = readQueued(fd2, handle, b); });
    ASSERT_TRUE(waitSlog("Added client with openId", 2));
    ASSERT_EQ("ok", model->command("temperature 70"));
    first.join();
    second.join();
    EXPECT_EQ(0, rc1);
    EXPECT_EQ(0, rc2) << "the second waiter stayed for the next change";
    EXPECT_NE(a.temperatureValue, b.temperatureValue);
    ASSERT_TRUE(reachTemperature(fd, 70));

    // A fresh queue: the client's kernel time-out ends its read.
    uint32_t fresh = 8;
    ASSERT_EQ(0, plat_devctl(fd, int(DCMD_ZYDRV_CREATE_NOTIFICATION_BUF), &fresh, sizeof fresh, nullptr));
    std::thread timed(
        [&]
        {
            uint64_t const ns = 200000000;
            plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_SEND | PLAT_NTO_TIMEOUT_REPLY, nullptr, &ns, nullptr);
            rc1 = readQueued(fd, fresh, a);
        });
    timed.join();
    EXPECT_EQ(EINTR, rc1);
    EXPECT_TRUE(waitSlog("from list of waiting clients"));

    // The drive goes: the blocked reader gets EIO.
    int const added = slog("Added client with openId");
    std::thread lost([&] { rc1 = readQueued(fd, fresh, a); });
    ASSERT_TRUE(waitSlog("Added client with openId", added + 1));
    ASSERT_EQ(0, model->stop());
    lost.join();
    EXPECT_EQ(EIO, rc1);
}

// A drive without laser-on time answers flag 0. A destroyed queue answers
// its waiter EINVAL; a client that goes leaves
// the waiting list; entries queued before the drive's loss stay readable
// once it is back.
TEST_F(DriveHandlerProcessTest, QueuesAcrossDestroyCloseAndLoss)
{
    startModel();
    startDaemon();
    int const fd = openReady();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(std::vector<std::string>{"lot 0 dvd 0 cd 0 bdhigh 0 bdlow 0 total 0"}, probe({"lot"}))
        << "this drive has no laser-on time";
    uint32_t doomed = 4;
    ASSERT_EQ(0, plat_devctl(fd, int(DCMD_ZYDRV_CREATE_NOTIFICATION_BUF), &doomed, sizeof doomed, nullptr));
    int rc = -1;
    ZyDrvLoaderInfo info;
    std::thread waiter([&] { rc = readQueued(fd, doomed, info); });
    ASSERT_TRUE(waitSlog("Added client with openId", 1));
    int const other = open();
    ASSERT_EQ(0, plat_devctl(other, int(DCMD_ZYDRV_DESTROY_NOTIFICATION_BUF), &doomed, sizeof doomed, nullptr));
    waiter.join();
    EXPECT_EQ(EINVAL, rc);

    std::unique_ptr<Process> watch = world.spawn("local", {World::binary("zydrv-probe"), "watch", "4"});
    ASSERT_TRUE(watch->expect("queue "));
    ASSERT_TRUE(waitSlog("Added client with openId", 2));
    ASSERT_TRUE(watch->kill(SIGKILL));
    watch->wait();
    EXPECT_TRUE(waitSlog("from list of waiting clients"));

    uint32_t kept = 16;
    ASSERT_EQ(0, plat_devctl(fd, int(DCMD_ZYDRV_CREATE_NOTIFICATION_BUF), &kept, sizeof kept, nullptr));
    ASSERT_TRUE(reachTemperature(fd, 60));
    ASSERT_EQ(0, model->stop());
    EXPECT_TRUE(waitUntil(
        [&] { return plat_devctl(fd, int(DCMD_ZYDRV_GETLOADERINFO), &info, sizeof info, nullptr) == EIO; }, 20000));
    EXPECT_EQ(EIO, readQueued(fd, kept, info)) << "no reads while the drive is away";
    startModel();
    ASSERT_GE(openReady(), 0);
    ASSERT_EQ(0, readQueued(fd, kept, info));
    EXPECT_EQ(uint32_t(ZYDRV_CHANGED_TEMPERATURE_INFO), info.changeMask) << "the first change before the loss";
}

// A queue goes with the opening that made it, when the opening closes and
// when its process dies, and one opening holds a bounded number. A thousand
// clients with a full-size queue each leave the daemon's size and queue
// count where they were.
TEST_F(DriveHandlerProcessTest, QueuesGoWithTheOpeningThatMadeThem)
{
    startModel();
    // Freed blocks are not held back for the size to show them freed.
    const char* const asan = std::getenv("ASAN_OPTIONS");
    daemon = world.spawn("local", daemonArgs({"-l", DISCMECH_LIB, "-t", "100"}),
                         {std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":quarantine_size_mb=1"});
    int const fd = openReady();
    ASSERT_GE(fd, 0);
    auto create = [](int on, uint32_t n)
    { return plat_devctl(on, int(DCMD_ZYDRV_CREATE_NOTIFICATION_BUF), &n, sizeof n, nullptr); };
    // The number the last deletion traced.
    auto queues = [&]
    {
        std::string const key = "Number of remained queues = ";
        int n = -1;
        for (std::string const& t : fwtest::slogTexts(world, daemon->pid()))
            if (size_t const at = t.find(key); at != std::string::npos)
                n = std::atoi(t.c_str() + at + key.size());
        return n;
    };
    auto rssKb = [&]
    {
        std::ifstream status("/proc/" + std::to_string(daemon->pid()) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmRSS:", 0) == 0)
                return std::atol(line.c_str() + 6);
        return -1L;
    };

    // The cap refuses the ninth, never the first; a freed place serves again.
    for (size_t i = 0; i < 8; ++i)
        ASSERT_EQ(0, create(fd, 4)) << i;
    EXPECT_EQ(ENOMEM, create(fd, 4));
    uint32_t first = 1;
    ASSERT_EQ(0, plat_devctl(fd, int(DCMD_ZYDRV_DESTROY_NOTIFICATION_BUF), &first, sizeof first, nullptr));
    EXPECT_EQ(7, queues());
    EXPECT_EQ(0, create(fd, 4));
    int const other = open();
    EXPECT_EQ(0, create(other, 4)) << "the cap is per opening";

    // A client process that dies takes its queue along.
    std::unique_ptr<Process> watch = world.spawn("local", {World::binary("zydrv-probe"), "watch", "512"});
    ASSERT_TRUE(watch->expect("queue "));
    ASSERT_TRUE(watch->kill(SIGKILL));
    watch->wait();
    EXPECT_TRUE(waitUntil([&] { return queues() == 9; }, 20000)) << queues();

    // Clients that open, make a queue and close; the drive's changes go on.
    auto clients = [&](int count)
    {
        for (int i = 0; i < count; ++i)
        {
            int const c = plat_open("/srv/zydrv0", O_RDWR);
            ASSERT_GE(c, 0) << i;
            ASSERT_EQ(0, create(c, 512)) << i;
            plat_close(c);
            if (i % 100 == 0)
            {
                ASSERT_EQ("ok", model->command("temperature " + std::to_string(40 + i / 100)));
            }
        }
    };
    clients(100);
    ASSERT_TRUE(waitUntil([&] { return queues() == 9; }, 20000)) << queues();
    long const before = rssKb();
    clients(1000);
    ASSERT_TRUE(waitUntil([&] { return queues() == 9; }, 20000)) << queues();
    long const after = rssKb();
    ASSERT_GT(before, 0);
    // Kept, 1,000 queues of 512 entries would be 134 MB.
    EXPECT_LT(after - before, 8 * 1024) << before << " kB before, " << after << " kB after";
}

// Two clients asking while one request is under way share its answer.
TEST_F(DriveHandlerProcessTest, LaserOnTimeIsOneRequestForWaitingClients)
{
    startModel("1");
    startDaemon();
    ASSERT_GE(openReady(), 0);
    ASSERT_EQ("ok", model->command("laser 600 1200 60 120"));
    ASSERT_EQ("ok", model->command("hold op=F0"));
    std::vector<std::string> one, two;
    std::thread a([&] { one = probe({"lot"}); });
    ASSERT_TRUE(waitSlog("DCMD_ZYDRV_GETLASERONTIME command called"));
    std::thread b([&] { two = probe({"lot"}); });
    ASSERT_TRUE(waitSlog("[LoT] Response to GetLaserOnTime request is to be delivered by LoaderControl"));
    ASSERT_EQ("ok", model->command("release"));
    a.join();
    b.join();
    ASSERT_EQ(1u, one.size());
    EXPECT_EQ(one, two);
    EXPECT_EQ(0u, one[0].rfind("lot 1 ", 0)) << one[0];
}

// The version list: initialising ten times while the drive is away, then
// not present; the drive's ids once it answers, and the count starts anew.
TEST_F(DriveHandlerProcessTest, VersionsFollowTheDrive)
{
    startDaemon();
    ASSERT_GE(open(), 0);
    auto ask = [&]
    {
        std::unique_ptr<Process> p = world.spawn("local", {World::binary("versioninfo-probe"), "ask", "DriveHandler"});
        std::vector<std::string> lines;
        std::string line;
        while (p->readLine(line, 30000))
        {
            if (line == "ready")
                continue;
            lines.push_back(line);
            if (line.rfind("result ", 0) == 0)
                break;
        }
        return lines;
    };
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(std::vector<std::string>({"ODDProductId=@$INITIALISING$5000:1", "result 512"}), ask()) << i;
    EXPECT_EQ(std::vector<std::string>({"ODDProductId=@$NOTPRESENT:1", "result 512"}), ask());
    startModel();
    ASSERT_GE(openReady(), 0);
    std::vector<std::string> const ready = ask();
    ASSERT_EQ(3u, ready.size());
    EXPECT_EQ(0u, ready[0].rfind("ODDProductId=", 0));
    EXPECT_EQ(0u, ready[1].rfind("ODDProductVersion=", 0));
}

// SIGTERM ends the program with 0 and takes its path away; with standard
// input closed its own open may be descriptor 0 and is still closed.
TEST_F(DriveHandlerProcessTest, SigtermEndsAndClosesItsOwnDescriptor)
{
    std::string const command =
        "exec " + World::binary("discmechd") + " --tp=" + traceFile + " -l " + DISCMECH_LIB + " -t 100 <&-";
    daemon = world.spawn("local", {"/bin/sh", "-c", command});
    int const fd = open();
    ASSERT_GE(fd, 0);
    plat_close(fd);
    fds.clear();
    ASSERT_TRUE(daemon->kill(SIGTERM));
    EXPECT_EQ(0, daemon->wait(20000));
    EXPECT_EQ(1, slog("Device /srv/zydrv0 successfully closed!"));
    EXPECT_LT(plat_open("/srv/zydrv0", O_RDWR), 0);
    EXPECT_EQ(ENOENT, errno);
}

// The changer: a slot change and a slot's eject through the probe, as the
// watching probe sees the model's loader states.
TEST_F(DriveHandlerProcessTest, ChangerSlotsThroughTheProbe)
{
    startModel("2");
    ASSERT_EQ("ok", model->command("drive phase-ms 0"));
    startDaemon();
    ASSERT_GE(openReady(), 0);
    std::unique_ptr<Process> watch = world.spawn("local", {World::binary("zydrv-probe"), "watch", "64"});
    ASSERT_TRUE(watch->expect("queue "));
    auto until = [&](std::string const& part)
    {
        std::string line;
        while (watch->readLine(line, 20000))
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_EQ(std::vector<std::string>{"ok"}, probe({"slot", "3"}));
    EXPECT_TRUE(until("mech CHANGING_SLOT"));
    EXPECT_TRUE(until("mech STEADY disc NO_DISC door CLOSED medium UNKNOWN"));
    std::vector<std::string> const info = probe({"info"});
    ASSERT_EQ(1u, info.size());
    EXPECT_NE(std::string::npos, info[0].find(" slot 3/6")) << info[0];
    EXPECT_EQ(std::vector<std::string>{"ok"}, probe({"ejectslot", "3"}));
    EXPECT_TRUE(until("door OPEN"));
}

} // namespace

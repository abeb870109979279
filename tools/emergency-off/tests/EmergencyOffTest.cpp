// emergency-off as a process in a world with a served serial console: the
// unmount lines, the driver it stops, the waiting message on the console and
// in the marker, and the alarm that bounds it all.
#include <devsim/Board.hpp>
#include <devsim/SerialPort.hpp>
#include <devsim/test/Host.hpp>
#include <toolstest/RunTool.hpp>

#include <plat/test/Images.hpp>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{
using plat::test::World;
using toolstest::ToolProcess;

const std::string kWaiting = "System is now waiting that someone else is doing a shutdown\n";
const std::string kWaitingReset = "System is now waiting that someone else is resetting it...\n";
// The alarm comes after 5 or 6 s: a bound well past it.
const int kAlarmBound = 20000;

std::string cannot(const std::string& point)
{
    return "cannot unmount " + point + ": (errno=22,Invalid argument)\n";
}

class EmergencyOff : public ::testing::Test
{
protected:
    EmergencyOff() { world.enter(); }

    // The serial console "/dev/ser1"; what the tool writes collects in console().
    void serveConsole()
    {
        board.reset(new devsim::Board("console"));
        port = &board->emplace<devsim::SerialPort>("/dev/ser1");
        port->setReceiver(
            [this](const devsim::Bytes& b)
            {
                std::lock_guard<std::mutex> lock(mu);
                text.append(b.begin(), b.end());
            });
        ASSERT_EQ(board->start(), 0);
    }
    std::string console()
    {
        std::lock_guard<std::mutex> lock(mu);
        return text;
    }
    void clearConsole()
    {
        std::lock_guard<std::mutex> lock(mu);
        text.clear();
    }
    std::unique_ptr<ToolProcess> start(const std::vector<std::string>& args = {},
                                       const std::vector<std::string>& env = {"HOSTNAME"})
    {
        std::vector<std::string> argv = {World::binary("emergency-off")};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::unique_ptr<ToolProcess>(new ToolProcess(world.dir(), argv, env));
    }
    bool consoleHas(const std::string& s, int n = 1, int timeout_ms = 10000)
    {
        return toolstest::waitForText([this] { return console(); }, s, n, timeout_ms);
    }
    std::string marker() const { return toolstest::readFile(world.nodeDir("local") + "/shm/sysshutdowncomplete"); }
    // The marker is written after the console: wait until it holds the message.
    std::string markerOnceWritten(const std::string& message)
    {
        toolstest::waitForText([this] { return marker(); }, message);
        return marker();
    }
    std::unique_ptr<plat::test::Process> driver(bool stay = false)
    {
        std::vector<std::string> argv = {World::binary("devb-sdmmc-omap5evm")};
        if (stay)
            argv.push_back("--stay");
        auto p = world.spawn("local", argv);
        EXPECT_TRUE(p->expect("ready"));
        return p;
    }
    std::string unmountLines(size_t n = 5)
    {
        std::string s;
        for (const char* p : {"/fs/sda0", "/fs/sda1", "/fs/sda2", "/fs/sda31", "/fs/sda32", "/fs/sda4"})
            if (n-- > 0)
                s += cannot(p);
        return s;
    }

    World world;
    std::unique_ptr<devsim::Board> board;
    devsim::SerialPort* port = nullptr;
    std::mutex mu;
    std::string text;
};

TEST_F(EmergencyOff, MountListAndMessageByHostAndMode)
{
    serveConsole();
    struct Case
    {
        std::vector<std::string> env, args;
        size_t points;
        const std::string& waiting;
    } cases[] = {
        {{"HOSTNAME"}, {}, 5, kWaiting},
        {{"HOSTNAME=hu-rse"}, {}, 5, kWaiting},
        {{"HOSTNAME=rse7"}, {}, 6, kWaiting},
        {{"HOSTNAME=RSE"}, {"x", "-r"}, 6, kWaitingReset},
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.env[0]);
        clearConsole();
        unlink((world.nodeDir("local") + "/shm/sysshutdowncomplete").c_str());
        auto tool = start(c.args, c.env);
        ASSERT_TRUE(consoleHas(c.waiting));
        // Nothing goes anywhere but the console; the tool waits on.
        EXPECT_EQ(console(), unmountLines(c.points) + c.waiting);
        EXPECT_EQ(markerOnceWritten(c.waiting), c.waiting);
        EXPECT_EQ(tool->err(), "");
        EXPECT_TRUE(tool->running());
        tool->killAndWait();
    }
}

TEST_F(EmergencyOff, MountedPointsAreUnmounted)
{
    serveConsole();
    const std::string root = world.fsRoot("local");
    ASSERT_TRUE(plat::test::makeExt4(root + "/dev/hd0t77", 1024));
    ASSERT_TRUE(plat::test::makeExt4(root + "/dev/hd0t78", 1024));
    world.writeFile("local", "disk.txt",
                    "device block /dev/hd0t77 image=/dev/hd0t77\n"
                    "device block /dev/hd0t78 image=/dev/hd0t78\n");
    devsim::test::HostProcess disk(world, "local",
                                   {"devsim-host", "--board", "disk", "--file", world.nodeDir("local") + "/disk.txt"});
    ASSERT_TRUE(disk.ready());
    const std::string mountTool = World::binary("plat-mount");
    for (auto& m : {std::make_pair("/dev/hd0t77", "/fs/sda0"), std::make_pair("/dev/hd0t78", "/fs/sda32")})
        ASSERT_EQ(toolstest::runTool(world.dir(), {mountTool, "mount", "-t", "ext4", m.first, m.second}).status, 0);
    ASSERT_NE(toolstest::runTool(world.dir(), {mountTool, "list"}).out, "");

    auto tool = start();
    ASSERT_TRUE(consoleHas(kWaiting));
    EXPECT_EQ(console(), "/fs/sda0 unmounted\n" + cannot("/fs/sda1") + cannot("/fs/sda2") + cannot("/fs/sda31") +
                             "/fs/sda32 unmounted\n" + kWaiting);
    auto listed = toolstest::runTool(world.dir(), {mountTool, "list"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out, "");
    tool->killAndWait();
}

TEST_F(EmergencyOff, OnlyTheLowerDriverIsStopped)
{
    serveConsole();
    // A driver of another world is none of this node's.
    World other;
    auto outside = other.spawn("local", {World::binary("devb-sdmmc-omap5evm")});
    ASSERT_TRUE(outside->expect("ready"));
    world.enter();
    auto a = driver(), b = driver();
    plat::test::Process& lower = a->pid() < b->pid() ? *a : *b;
    plat::test::Process& higher = a->pid() < b->pid() ? *b : *a;
    auto tool = start();
    ASSERT_TRUE(consoleHas(kWaiting));
    EXPECT_EQ(console(),
              unmountLines() + "NAND driver (PID " + std::to_string(lower.pid()) + ") terminated\n" + kWaiting);
    const int st = lower.wait();
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) << st;
    EXPECT_TRUE(higher.running());
    EXPECT_TRUE(outside->running());
    EXPECT_TRUE(tool->running());
    tool->killAndWait();
}

TEST_F(EmergencyOff, AlarmRepeatsTheWaitingMessage)
{
    serveConsole();
    auto tool = start();
    ASSERT_TRUE(consoleHas(kWaiting));
    EXPECT_EQ(markerOnceWritten(kWaiting), kWaiting);
    // The alarm is not cancelled: it writes the message again, the marker
    // again from its start.
    ASSERT_TRUE(consoleHas(kWaiting, 2, kAlarmBound));
    EXPECT_EQ(console(), unmountLines() + kWaiting + kWaiting);
    EXPECT_EQ(markerOnceWritten(kWaiting), kWaiting);
    EXPECT_TRUE(tool->running());
    tool->killAndWait();
}

TEST_F(EmergencyOff, AlarmEndsTheWaitForADriverThatStays)
{
    serveConsole();
    auto stays = driver(true);
    auto tool = start();
    ASSERT_TRUE(consoleHas(kWaiting, 1, kAlarmBound));
    EXPECT_EQ(console(), unmountLines() + kWaiting);
    EXPECT_EQ(markerOnceWritten(kWaiting), kWaiting);
    EXPECT_TRUE(stays->running());
    EXPECT_TRUE(tool->running());
    tool->killAndWait();
}

TEST_F(EmergencyOff, WithoutConsoleTheLinesGoToStandardError)
{
    auto tool = start({"-r"});
    ASSERT_TRUE(toolstest::waitForText([&tool] { return tool->err(); }, kWaitingReset));
    EXPECT_EQ(tool->err(), unmountLines() + kWaitingReset);
    EXPECT_EQ(markerOnceWritten(kWaitingReset), kWaitingReset);
    EXPECT_TRUE(tool->running());
    tool->killAndWait();
}
} // namespace

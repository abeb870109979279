// External command tools: their exec-command devices and the lines that
// arrive through them.
#include "hub_fixture.hpp"

using namespace hubtest;

namespace
{
// The stand-in runner of the test folder comes before the real one.
std::vector<std::string> testRunner()
{
    return {"LD_LIBRARY_PATH=" + libDir() + "/testhook:" + libDir()};
}

int deviceOf(const std::string& text)
{
    size_t at = text.find("device ");
    return at == std::string::npos ? -2 : atoi(text.c_str() + at + 7);
}

int openExec(int n)
{
    const std::string path = std::string(TOOLHUB_EXTERNTOOL_DEVICE) + "/" + std::to_string(n);
    int fd = plat_open(path.c_str(), O_WRONLY);
    EXPECT_GE(fd, 0) << path << ": " << strerror(errno);
    return fd;
}

void put(int fd, const std::string& s)
{
    ASSERT_EQ(ssize_t(s.size()), plat_write(fd, s.data(), s.size()));
}
} // namespace

TEST_F(Hub, ExecDevicesKeepTheirOwnHalfLines)
{
    auto hub = start({}, testRunner());
    int a = openCmd(), b = openCmd();
    EXPECT_EQ(0, startTool(a, "runhook_a", "cmdA", TOOLHUB_SINK_CLIENT));
    EXPECT_EQ(0, startTool(b, "runhook_b", "cmdB", TOOLHUB_SINK_CLIENT));
    const int na = deviceOf(readUntil(a, "\n[runhook_a] device"));
    const std::string rb = readUntil(b, "\n[runhook_b] device");
    const int nb = deviceOf(rb.substr(rb.find("device")));
    ASSERT_GT(na, 0);
    ASSERT_GT(nb, 0);
    EXPECT_NE(na, nb);
    int fa = openExec(na), fb = openExec(nb);
    put(fa, "hel");
    put(fb, "wor");
    put(fa, "lo\nsec");
    put(fb, "ld\n");
    put(fa, "ond\n");
    EXPECT_NE(std::string::npos,
              readUntil(a, "second\n").find("[runhook_a] [cmdA] hello\n[runhook_a] [cmdA] second\n"));
    EXPECT_NE(std::string::npos, readUntil(b, "world\n").find("[runhook_b] [cmdB] world\n"));
    EXPECT_EQ(0, nameCommand(a, TOOL_STOP, "runhook_a"));
    // A device whose tool is not running takes nothing.
    EXPECT_EQ(0, plat_write(fa, "x\n", 2));
    EXPECT_EQ(0, nameCommand(b, TOOL_STOP, "runhook_b"));
    plat_close(fa);
    plat_close(fb);
    plat_close(a);
    plat_close(b);
}

TEST_F(Hub, ThirtySixthExternalToolGetsNoDevice)
{
    auto hub = start({}, testRunner());
    int cmd = openCmd();
    for (int i = 1; i <= 36; ++i)
    {
        const std::string name = "runhook" + std::to_string(i);
        EXPECT_EQ(0, startTool(cmd, name, "c", TOOLHUB_SINK_CONSOLE)) << name;
        std::string line;
        ASSERT_TRUE(hub->expect("[" + name + "] device", &line));
        EXPECT_EQ(i <= 35 ? i : -1, deviceOf(line)) << line;
    }
    EXPECT_TRUE(logged("[toolhub] get_runhook_device(): too many devices 41"));
    char buf[200] = {};
    ASSERT_EQ(0, plat_devctl(cmd, TOOL_STOP_ALL, buf, sizeof buf, nullptr));
    EXPECT_EQ(0, buf[0]);
    // Released devices are taken again.
    EXPECT_EQ(0, startTool(cmd, "runhook1", "c", TOOLHUB_SINK_CONSOLE));
    std::string line;
    ASSERT_TRUE(hub->expect("[runhook1] device", &line));
    EXPECT_EQ(1, deviceOf(line));
    EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "runhook1"));
    plat_close(cmd);
}

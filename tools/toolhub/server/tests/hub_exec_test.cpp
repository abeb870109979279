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

// A write header that claims nbytes, followed by the bytes of data only:
// the reply's status, or -errno.
long claimWrite(int fd, int32_t nbytes, const std::string& data)
{
    std::vector<char> m(sizeof(plat_io_write_t) + data.size());
    plat_io_write_t h;
    memset(&h, 0, sizeof h);
    h.type = PLAT_IO_WRITE;
    h.nbytes = nbytes;
    memcpy(m.data(), &h, sizeof h);
    memcpy(m.data() + sizeof h, data.data(), data.size());
    const long r = plat_msg_send(fd, m.data(), m.size(), nullptr, 0);
    return r < 0 ? -errno : r;
}

class ExecHub : public Hub
{
protected:
    // A started runhook tool on the client sink of cmd, and its device open.
    static int startExec(int cmd, const std::string& name)
    {
        EXPECT_EQ(0, startTool(cmd, name, "cmd", TOOLHUB_SINK_CLIENT));
        const std::string got = readUntil(cmd, "\n[" + name + "] device");
        const size_t at = got.find("[" + name + "] device");
        const int n = at == std::string::npos ? -2 : deviceOf(got.substr(at));
        EXPECT_GT(n, 0) << got;
        return n > 0 ? openExec(n) : -1;
    }
};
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

// The write's length is the client's word: checked against the bytes sent
// and a cap before anything is taken.
TEST_F(ExecHub, ExecDeviceRefusesLengthsItWasNotSent)
{
    auto hub = start({}, testRunner());
    int cmd = openCmd();
    const int dev = startExec(cmd, "runhook_len");
    ASSERT_GE(dev, 0);
    const struct
    {
        int32_t claimed;
        std::string sent;
        long result;
    } cases[] = {
        {-1, "", -EINVAL},
        {0x7fffffff, "x\n", -EINVAL},
        {5, "ab\n", -EINVAL},
        {3, "ok\n", 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.result, claimWrite(dev, c.claimed, c.sent)) << c.claimed;
    const std::string big(1024 * 1024 + 1, 'b');
    errno = 0;
    EXPECT_EQ(-1, plat_write(dev, big.data(), big.size()));
    EXPECT_EQ(EMSGSIZE, errno);
    put(dev, "still here\n");
    const std::string got = readUntil(cmd, "still here\n");
    EXPECT_NE(std::string::npos, got.find("[runhook_len] [cmd] ok\n[runhook_len] [cmd] still here\n")) << got;
    EXPECT_EQ(std::string::npos, got.find("bbbb"));
    EXPECT_TRUE(hub->running());
    plat_close(dev);
    EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "runhook_len"));
    plat_close(cmd);
}

// A writer without newlines: its text leaves as lines of the limit (64 KiB)
// and never piles up; a line of exactly the limit arrives whole.
TEST_F(ExecHub, ExecDeviceLineHasALimit)
{
    auto hub = start({}, testRunner());
    int cmd = openCmd();
    const int dev = startExec(cmd, "runhook_long");
    ASSERT_GE(dev, 0);
    const size_t limit = 64 * 1024;
    const std::string piece(4096, 'x');
    for (size_t sent = 0; sent < limit; sent += piece.size())
        put(dev, piece);
    put(dev, "\n");
    for (size_t sent = 0; sent < 2 * limit; sent += piece.size())
        put(dev, std::string(piece.size(), 'y'));
    put(dev, "tail\n");
    const std::string got = readUntil(cmd, "tail\n");
    const std::string head = "[runhook_long] [cmd] ";
    const std::string want = head + std::string(limit, 'x') + "\n" + head + std::string(limit, 'y') + "\n" + head +
                             std::string(limit, 'y') + "\n" + head + "tail\n";
    EXPECT_NE(std::string::npos, got.find(want)) << got.size();
    plat_close(dev);
    EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "runhook_long"));
    plat_close(cmd);
}

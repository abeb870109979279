/*
 * Speaks the daemon's framed protocol over raw sockets and runs the daemon itself, so a test can
 * play the PC side byte by byte. opening() or msgHeader() builds a block, frame() puts the length
 * header before it, and sendBytes() writes it to a descriptor from connectTo(); readFrame() undoes
 * the framing of a reply. The fixture needs its calls in order: SetUp() makes the world, then
 * start() launches the daemon in it and fills in the four ports that connections use. status() and
 * the slog calls observe the daemon through its device and the system log.
 */
#include "BridgeFixture.hpp"

#include <plat/fd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace pcbtest
{
using plat::test::Process;
using plat::test::World;

// Low byte first: 0x1234 at 4 puts 0x34 in b[4] and 0x12 in b[5]. The buffer must already hold at
// + 4 bytes.
void le32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
    {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

std::uint32_t rd32(Bytes const& b, std::size_t at)
{
    // The top byte is widened to unsigned before its shift; as a promoted int, a value of 0x80 or
    // more would reach the sign bit.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

Bytes frame(Bytes const& payload)
{
    // Read back by rd32(), the first four bytes are the 0x4B504351 that readFrame() demands. A
    // 32-byte payload makes a 48-byte frame with 32 at offset 4.
    Bytes f = {0x51, 0x43, 0x50, 0x4B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    le32(f, 4, static_cast<std::uint32_t>(payload.size()));
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

Bytes opening(std::uint16_t kind, std::uint32_t node, std::int32_t pid, std::int32_t chid)
{
    Bytes b(32, 0);
    le32(b, 0, 0x00011508u);
    b[6] = static_cast<std::uint8_t>(kind);
    le32(b, 16, node);
    le32(b, 20, static_cast<std::uint32_t>(pid));
    le32(b, 24, static_cast<std::uint32_t>(chid));
    return b;
}

Bytes msgHeader(std::int32_t src, std::int32_t dst)
{
    Bytes h(56, 0);
    le32(h, 40, static_cast<std::uint32_t>(src));
    le32(h, 44, static_cast<std::uint32_t>(dst));
    return h;
}

int connectTo(int port, char const* from)
{
    int const s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (from != nullptr)
    {
        // The port stays 0, so the kernel picks the source port and only the address is fixed.
        sockaddr_in b{};
        b.sin_family = AF_INET;
        inet_pton(AF_INET, from, &b.sin_addr);
        EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&b), sizeof b), 0) << strerror(errno);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << strerror(errno);
    return s;
}

bool sendBytes(int fd, Bytes const& b)
{
    // MSG_NOSIGNAL turns a send to a closed peer into a false result instead of a SIGPIPE that
    // would end the test process.
    return send(fd, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
}

namespace
{
bool readExactly(int fd, std::uint8_t* out, std::size_t n, int timeoutMs)
{
    // One deadline covers the whole read, so a peer that trickles bytes can't extend it. With n of
    // 0 the loop is skipped and the result is true.
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t done = 0;
    while (done < n)
    {
        int const left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0)
        {
            return false;
        }
        ssize_t const r = recv(fd, out + done, n - done, 0);
        if (r <= 0)
        {
            return false;
        }
        done += static_cast<std::size_t>(r);
    }
    return true;
}
} // namespace

bool readFrame(int fd, Bytes& payload, int timeoutMs)
{
    Bytes h(16);
    if (!readExactly(fd, h.data(), 16, timeoutMs) || rd32(h, 0) != 0x4B504351u)
    {
        return false;
    }
    payload.assign(rd32(h, 4), 0);
    // The payload gets a fresh timeoutMs after the header's, so a call can take up to twice that.
    return readExactly(fd, payload.data(), payload.size(), timeoutMs);
}

bool closedWithoutData(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, plat::test::scaledTimeout(timeoutMs)) <= 0)
    {
        return false;
    }
    char c;
    ssize_t const r = recv(fd, &c, 1, 0);
    // A reset counts as a close too: TCP may send one when the peer closes with our bytes still
    // unread.
    return r == 0 || (r < 0 && errno == ECONNRESET);
}

bool waitForPath(char const* path)
{
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(plat::test::scaledTimeout(10000));
    while (std::chrono::steady_clock::now() < end)
    {
        int const fd = plat_open(path, O_RDONLY);
        if (fd >= 0)
        {
            plat_close(fd);
            return true;
        }
        usleep(20 * 1000);
    }
    return false;
}

void PcBridgeDaemon::SetUp()
{
    world.reset(new World());
    world->enableSlog("local");
    world->enter("local");
}

std::unique_ptr<Process> PcBridgeDaemon::spawn(std::vector<std::string> argv)
{
    return world->spawn("local", argv);
}

void PcBridgeDaemon::start(std::vector<std::string> extra, std::vector<std::string> env)
{
    // Port 0 four times lets the system choose free ports; the "ready" line then reports them in
    // the order connection, channel, resource, command.
    std::vector<std::string> argv = {World::binary("pcbridged"), "-nd", "-p", "0,0,0,0"};
    if (extra.empty())
    {
        extra = {"-vvvv"};
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    daemon = world->spawn("local", argv, env);
    std::string line;
    ASSERT_TRUE(daemon->expect("ready ", &line));
    ASSERT_EQ(sscanf(line.c_str(), "ready %d %d %d %d", &connPort, &chanPort, &resPort, &cmdPort), 4) << line;
}

std::unique_ptr<Process> PcBridgeDaemon::echoServer(int* pid, int* chid)
{
    auto p = spawn({World::binary("pcbridge_echo")});
    std::string line;
    EXPECT_TRUE(p->expect("pid ", &line));
    EXPECT_EQ(sscanf(line.c_str(), "pid %d chid %d", pid, chid), 2);
    return p;
}

std::string PcBridgeDaemon::status()
{
    int const fd = plat_open("/dev/pcbridge", O_RDONLY);
    EXPECT_GE(fd, 0);
    std::string text;
    char buf[256];
    for (;;)
    {
        ssize_t const n = plat_read(fd, buf, sizeof buf);
        if (n <= 0)
        {
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    plat_close(fd);
    return text;
}

bool PcBridgeDaemon::slogHas(std::string const& text)
{
    // A single look at the log without waiting; waitForSlog() repeats it until its deadline.
    for (auto const& r : world->slog("local"))
    {
        if (r.text.find(text) != std::string::npos)
        {
            return true;
        }
    }
    return false;
}
bool PcBridgeDaemon::waitForSlog(std::string const& text)
{
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(plat::test::scaledTimeout(10000));
    while (!slogHas(text))
    {
        if (std::chrono::steady_clock::now() >= end)
        {
            return false;
        }
        usleep(10 * 1000);
    }
    return true;
}
} // namespace pcbtest

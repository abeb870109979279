// The socket IPC with real processes: most-sipc-peer on node slave as the
// other processor's end, this test's socket IPC on node local.
#include <most/GSocketIPC.hpp>

#include <most/test/SipcLoop.hpp>

#include <plat/test/World.hpp>

#include "NalTraces.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using plat::test::Process;

// A loopback port that this test holds (bound, not listening) while the
// servers it starts bind it too.
class HeldPort
{
public:
    HeldPort()
    {
        mFd = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(mFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (bind(mFd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(mFd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
            mPort = ntohs(a.sin_port);
    }
    ~HeldPort() { close(mFd); }
    std::string address() const { return "127.0.0.1:" + std::to_string(mPort); }
    int port() const { return mPort; }

private:
    int mFd = -1;
    int mPort = 0;
};
using plat::test::World;

namespace
{

// Lines of the test's own socket IPC loop.
class SipcLines
{
public:
    void push(std::string const& line)
    {
        std::lock_guard<std::mutex> lock(mLock);
        mLines.push_back(line);
        mWake.notify_all();
    }
    // The next line, or "" after the time-out.
    std::string next(int ms = 10000)
    {
        std::unique_lock<std::mutex> lock(mLock);
        if (!mWake.wait_for(lock, std::chrono::milliseconds(plat::test::scaledTimeout(ms)),
                            [this] { return !mLines.empty(); }))
            return "";
        std::string l = mLines.front();
        mLines.pop_front();
        return l;
    }
    std::size_t size()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mLines.size();
    }

private:
    std::mutex mLock;
    std::condition_variable mWake;
    std::deque<std::string> mLines;
};

class SocketIpc : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.reset(new World("node local 1\nnode slave 2\n"));
        world->enableSlog("local");
        world->enableSlog("slave");
        world->enter("local");
        enableNalTraces();
        // The transmitter's trace of each write, and the queue's errors.
        CZyTraceScopeManager::getInstance()->configureScopesByName(
            "sys_most_mss_NAL_SocketIPC", ZyTraceLevel::ERROR | ZyTraceLevel::WARNING | ZyTraceLevel::MESSAGE,
            ZyTraceMedia::TRACE_CLIENT | ZyTraceMedia::SYSLOG);
    }
    void TearDown() override
    {
        loop.reset();
        unsetenv("IPC_IP_ADDRESS");
    }
    std::unique_ptr<Process> peer(std::string const& mode, std::string const& protocol = "tcp",
                                  std::string const& address = "127.0.0.1:0")
    {
        std::unique_ptr<Process> p =
            world->spawn("slave", {World::binary("most-sipc-peer"), mode, protocol}, {"IPC_IP_ADDRESS=" + address});
        EXPECT_TRUE(p->expect("ready"));
        return p;
    }
    // The port a server of node slave listens on, from its system log.
    int listenPort(std::size_t nth = 1)
    {
        std::string const key = "[NAL-SIPC] IPCWorkerRX(server) - listens on 127.0.0.1:";
        for (int i = 0; i < plat::test::scaledTimeout(1000); ++i)
        {
            std::size_t seen = 0;
            for (auto const& r : world->slog("slave"))
            {
                std::string::size_type const at = r.text.find(key);
                if (at != std::string::npos && ++seen == nth)
                    return atoi(r.text.c_str() + at + key.size());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    int slogCount(std::string const& node, std::string const& text)
    {
        int n = 0;
        for (auto const& r : world->slog(node))
            n += r.text.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    bool waitSlog(std::string const& node, std::string const& text, int count = 1, int ms = 10000)
    {
        for (int i = 0; i < plat::test::scaledTimeout(ms) / 10; ++i)
        {
            if (slogCount(node, text) >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void client(std::string const& address, int protocol = CGSocketIPC::PROTOCOL_TCP, bool start = true)
    {
        setenv("IPC_IP_ADDRESS", address.c_str(), 1);
        loop.reset(new most_test::SipcLoop([this](std::string const& l) { lines.push(l); }));
        if (start)
            loop->open(CGSocketIPC::MODE_CLIENT, protocol);
    }
    static DSYSMOSTTypes::MessageType* telegram(unsigned handle)
    {
        char line[96];
        snprintf(line, sizeof line, "0 2 4 2001 0101 52 01 123 C %X %02X", handle, handle & 0xFF);
        return most_test::parseTelegram(line);
    }
    static std::string received(unsigned handle)
    {
        char line[128];
        snprintf(line, sizeof line,
                 "rx tt=0 tag=2 val=4 tgt=2001 src=0101 fb=52 inst=01 func=123 op=C h=%08X payload=%02X", handle,
                 handle & 0xFF);
        return line;
    }
    // The peer prints handles from..to-1 in order.
    void expectReceived(Process& p, unsigned from, unsigned to)
    {
        for (unsigned h = from; h < to; ++h)
        {
            std::string l;
            ASSERT_TRUE(p.readLine(l)) << "handle " << h;
            ASSERT_EQ(received(h), l);
        }
    }

    std::unique_ptr<World> world;
    SipcLines lines;
    std::unique_ptr<most_test::SipcLoop> loop;
};

TEST_F(SocketIpc, QueuedMessagesLeaveInBatchesOfFifty)
{
    std::unique_ptr<Process> server = peer("server");
    int const port = listenPort();
    ASSERT_GT(port, 0);
    EXPECT_NE(5555, port);

    client("127.0.0.1:" + std::to_string(port), CGSocketIPC::PROTOCOL_TCP, false);
    // Queued before the receiver starts: the connection's start sends them.
    most_test::SipcLoop& l = *loop;
    std::unique_ptr<CGSocketIPC> ipc(
        new CGSocketIPC(CGSocketIPC::MODE_CLIENT, CGSocketIPC::PROTOCOL_TCP, nullptr, nullptr, &l));
    for (unsigned h = 1; h <= 60; ++h)
        ipc->processMessage(telegram(h));
    ipc->start();
    std::string c;
    ASSERT_TRUE(server->readLine(c));
    EXPECT_EQ("connection pulse", c);
    expectReceived(*server, 1, 61);
    EXPECT_EQ(1, slogCount("local", "[NAL-SIPC] IPCWorkerTX - writev 50 messages"));
    EXPECT_EQ(1, slogCount("local", "[NAL-SIPC] IPCWorkerTX - writev 10 messages"));

    // The other way: the peer's telegrams reach this side's receive pulse.
    ipc.reset();
    loop->open(CGSocketIPC::MODE_CLIENT, CGSocketIPC::PROTOCOL_TCP);
    ASSERT_TRUE(server->writeLine("repeat 3 0 2 5 1000 2002 40 01 200 1 77 0102"));
    for (unsigned h = 0x77; h < 0x7A; ++h)
    {
        char want[128];
        snprintf(want, sizeof want,
                 "rx tt=0 tag=2 val=5 tgt=1000 src=2002 fb=40 inst=01 func=200 op=1 h=%08X payload=0102", h);
        EXPECT_EQ(want, lines.next());
    }
    EXPECT_EQ(0, slogCount("local", "connection pulse"));
    loop->close();
    server->kill(SIGTERM);
    EXPECT_EQ(0, server->wait());
    EXPECT_EQ(1, slogCount("slave", "[NAL-SIPC] IPCWorkerRX(server) - listens on")) << "logged once";
}

TEST_F(SocketIpc, PeerRestartGetsTheQueueAndTheCapDrops)
{
    std::unique_ptr<Process> server = peer("server");
    int const port = listenPort();
    ASSERT_GT(port, 0);
    std::string const address = "127.0.0.1:" + std::to_string(port);
    client(address);
    std::string c;
    ASSERT_TRUE(server->readLine(c));
    ASSERT_EQ("connection pulse", c);
    loop->ipc().processMessage(telegram(1));
    expectReceived(*server, 1, 2); // the lone one waits for the timer

    server->kill(SIGTERM);
    ASSERT_EQ(0, server->wait());
    ASSERT_TRUE(waitSlog("local", "[NAL-SIPC] IPCWorkerRX(server) - connection closed by client"));
    for (unsigned h = 2; h < 2 + 1005; ++h)
        loop->ipc().processMessage(telegram(h));
    EXPECT_EQ(5u, loop->ipc().getDroppedCount());
    EXPECT_EQ(5, slogCount("local", "[NAL-SIPC] Transmit queue full (1000 messages), message dropped"));

    server = peer("server", "tcp", address);
    ASSERT_TRUE(server->readLine(c));
    ASSERT_EQ("connection pulse", c);
    expectReceived(*server, 2, 1002);
    EXPECT_TRUE(waitSlog("local", "[SIPC] Stat TX 1: MsgCnt=1000, DataCnt=33000, Dropped=5"));

    loop->ipc().processMessage(telegram(0x500));
    expectReceived(*server, 0x500, 0x501);
}

TEST_F(SocketIpc, ServerRaisesItsConnectionPulseOnce)
{
    std::unique_ptr<Process> server = peer("server");
    int const port = listenPort();
    ASSERT_GT(port, 0);
    std::string const address = "127.0.0.1:" + std::to_string(port);
    for (int round = 0; round < 2; ++round)
    {
        client(address);
        loop->ipc().processMessage(telegram(round + 1u));
        if (round == 0)
        {
            std::string c;
            ASSERT_TRUE(server->readLine(c));
            EXPECT_EQ("connection pulse", c);
        }
        expectReceived(*server, round + 1u, round + 2u);
        loop.reset();
    }
}

TEST_F(SocketIpc, RawStreamOverTheRingSimulatorFallsBackToTcp)
{
    HeldPort port;
    ASSERT_GT(port.port(), 0);
    std::unique_ptr<Process> sim =
        world->spawn("local", {World::binary("most-ringsim"), "--ring", "local,slave", "--nraw", "local,slave"});
    ASSERT_TRUE(sim->expect("ready"));

    // The other end is not open yet: reads give 0 bytes.
    client(port.address(), CGSocketIPC::PROTOCOL_RAW);
    ASSERT_TRUE(waitSlog("local", "[NAL-SIPC] NRAW Counterpart not yet available !"));
    EXPECT_TRUE(loop->ipc().isRaw());

    std::unique_ptr<Process> server = peer("server", "raw", port.address());
    std::string c;
    ASSERT_TRUE(server->readLine(c));
    EXPECT_EQ("connection pulse", c);
    loop->ipc().processMessage(telegram(0x31));
    expectReceived(*server, 0x31, 0x32);
    ASSERT_TRUE(server->writeLine("0 2 4 2001 0101 52 01 123 C 32 32"));
    EXPECT_EQ(received(0x32), lines.next());

    // Without the device both ends go over to TCP and find each other.
    sim->kill(SIGTERM);
    EXPECT_EQ(0, sim->wait());
    ASSERT_TRUE(waitSlog("slave", "[NAL-SIPC] IPCWorkerRX(server) - connection closed, switching to tcp fallback"));
    ASSERT_TRUE(waitSlog("local", "[NAL-SIPC] IPCWorkerRX(client) - connection closed"));
    EXPECT_FALSE(loop->ipc().isRaw());
    loop->ipc().processMessage(telegram(0x33));
    expectReceived(*server, 0x33, 0x34);
}

TEST_F(SocketIpc, MissingRawDeviceFallsBackAfterTenTries)
{
    std::unique_ptr<Process> server = peer("server");
    int const port = listenPort();
    ASSERT_GT(port, 0);
    client("127.0.0.1:" + std::to_string(port), CGSocketIPC::PROTOCOL_RAW);
    ASSERT_TRUE(waitSlog("local", "[NAL-SIPC] Switching to tcp fallback", 1, 20000));
    EXPECT_EQ(10, slogCount("local", "[NAL-SIPC] NRAW open failed ("));
    std::string c;
    ASSERT_TRUE(server->readLine(c));
    EXPECT_EQ("connection pulse", c);
    loop->ipc().processMessage(telegram(0x41));
    expectReceived(*server, 0x41, 0x42);
}

} // namespace

// A SOME/IP call through the protocol adapter against a raw echo of the
// same bytes, both to someip-echo-peer in a process of its own on loopback.
// The benchmark thread dispatches its own adapter: it sends a request and
// steps the dispatcher until the response has reached its client.
#include <someip/Dispatcher.hpp>
#include <someip/Logger.hpp>
#include <someip/ServiceConfigurationManager.hpp>
#include <someip/SomeIPProtocolAdapter.hpp>

#include <zybench/RatioReporter.hpp>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace SomeIP;

namespace
{

const unsigned short kService = 0x1234;

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// Holds a loopback port number that is free for TCP and UDP while the
// configuration naming it is written and the peer starts (a bound TCP
// socket with address reuse, as the transports use it, that never listens).
struct HeldPort
{
    HeldPort()
    {
        for (int tries = 0; tries < 20 && port == 0; ++tries)
        {
            fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int one = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in a = loopback(0);
            socklen_t len = sizeof a;
            if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            {
                const int u = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                if (bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
                    port = ntohs(a.sin_port);
                close(u);
            }
            if (port == 0)
                close(fd);
        }
    }
    ~HeldPort()
    {
        if (port != 0)
            close(fd);
    }
    int fd = -1;
    uint16_t port = 0;
};

// someip-echo-peer with its configuration, started at first use.
class Peer
{
public:
    static Peer& get()
    {
        static Peer peer;
        return peer;
    }
    ~Peer()
    {
        if (mPid > 0)
        {
            kill(mPid, SIGTERM);
            int status = 0;
            waitpid(mPid, &status, 0);
        }
        if (!mConf.empty())
        {
            unlink(mConf.c_str());
            rmdir(mDir.c_str());
        }
    }
    bool ok() const { return mRawUdp != 0; }
    const std::string& conf() const { return mConf; }
    uint16_t rawUdp() const { return mRawUdp; }
    uint16_t rawTcp() const { return mRawTcp; }

private:
    Peer()
    {
        char dir[] = "/tmp/someip_rt_bench.XXXXXX";
        if (!mkdtemp(dir))
            return;
        mDir = dir;
        mConf = mDir + "/echo.conf";
        HeldPort tcp, udp;
        if (tcp.port == 0 || udp.port == 0)
            return;
        std::ofstream(mConf) << kService << " 1 127.0.0.1 " << tcp.port << " 127.0.0.1 " << udp.port << " 0.0.0.0 0\n";
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::string path = SOMEIP_ECHO_PEER;
        std::vector<char*> argv = {&path[0], const_cast<char*>("-c"), &mConf[0], nullptr};
        const int rc = posix_spawn(&mPid, path.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        if (rc != 0)
        {
            mPid = -1;
            close(out[0]);
            return;
        }
        std::string line;
        pollfd p{out[0], POLLIN, 0};
        char c;
        while (line.find('\n') == std::string::npos && poll(&p, 1, 10000) == 1 && read(out[0], &c, 1) == 1)
            line += c;
        close(out[0]);
        unsigned int u = 0, t = 0;
        if (std::sscanf(line.c_str(), "ready raw-udp=%u raw-tcp=%u", &u, &t) == 2)
        {
            mRawUdp = static_cast<uint16_t>(u);
            mRawTcp = static_cast<uint16_t>(t);
        }
    }

    pid_t mPid = -1;
    std::string mDir;
    std::string mConf;
    uint16_t mRawUdp = 0;
    uint16_t mRawTcp = 0;
};

class CountingClient : public CClient
{
public:
    using CClient::CClient;
    void handlePeerDisconnect(std::weak_ptr<sender_receiver_t>) override {}
    int handleServiceResolved(std::vector<std::shared_ptr<CServiceConfiguration>>&) override { return 0; }
    void handleServiceStopped(unsigned short, unsigned short) override {}
    void handleClientConnected(unsigned short, unsigned short, std::weak_ptr<tcp_connector_t> t,
                               std::weak_ptr<udp_connector_t> u) override
    {
        if (auto c = t.lock())
            via = c;
        else
            via = u.lock();
        connected = true;
    }
    void handleClientConnectFailed(unsigned short, unsigned short) override { failed = true; }
    void handleClientDisconnected(unsigned short, unsigned short) override {}
    void handleSubscriptionAck(unsigned short, unsigned short, unsigned short) override {}
    void handleSubscriptionNegativeAck(unsigned short, unsigned short, unsigned short) override {}
    void handleResponse(CSomeIPMessage* msg) override
    {
        ++responses;
        lastLength = msg->getBytesWritten();
        lastCode = msg->getReturnCode();
    }
    void handleErrorResponse(CSomeIPMessage*) override { ++responses; }
    void handleNotification(CSomeIPMessage*) override {}

    std::weak_ptr<sender_receiver_t> via;
    bool connected = false;
    bool failed = false;
    long responses = 0;
    unsigned int lastLength = 0;
    unsigned char lastCode = 0;
};

// The benchmark thread's adapter with one client over UDP and one over TCP.
class Caller
{
public:
    static Caller& get()
    {
        static Caller caller;
        return caller;
    }
    std::shared_ptr<CountingClient> client(bool tcp) { return tcp ? mTcp : mUdp; }
    CSomeIPProtocolAdapter& adapter() { return mAdapter; }
    void step() { mDisp.step(); }

private:
    Caller() : mAdapter(mDisp)
    {
        mDisp.initRun();
        mDisp.step();
        if (!Peer::get().ok() || CServiceConfigurationManager::loadConf(Peer::get().conf().c_str()) <= 0)
            return;
        auto instance = CServiceConfigurationManager::getConfig(kService, 1);
        mUdp = connect(0x0A, instance, false);
        mTcp = connect(0x0B, instance, true);
        for (int i = 0; i < 100 && !(mUdp->connected && mTcp->connected) && !(mUdp->failed || mTcp->failed); ++i)
            mDisp.step();
        if (!mUdp->connected || !mTcp->connected)
            mUdp.reset(), mTcp.reset();
    }
    std::shared_ptr<CountingClient> connect(unsigned short id, const std::shared_ptr<CServiceConfiguration>& instance,
                                            bool tcp)
    {
        auto c = std::make_shared<CountingClient>(mAdapter);
        mLocal.emplace_back(new CServiceClientConfiguration(kService, id, 1, 1, 0));
        CConnectionConfiguration cfg;
        cfg.mpClientConfig = mLocal.back().get();
        cfg.mspServiceConfig = std::make_shared<CServiceConfiguration>(*instance);
        (tcp ? cfg.mspServiceConfig->mUDPTuple : cfg.mspServiceConfig->mTCPTuple) = CIPTuple();
        mAdapter.connectClient(cfg, c);
        return c;
    }

    CDispatcher mDisp{128};
    CSomeIPProtocolAdapter mAdapter;
    std::vector<std::unique_ptr<CServiceClientConfiguration>> mLocal;
    std::shared_ptr<CountingClient> mUdp;
    std::shared_ptr<CountingClient> mTcp;
};

std::vector<unsigned char> request(unsigned short client, size_t payload)
{
    const uint32_t length = static_cast<uint32_t>(payload) + 8;
    std::vector<unsigned char> b = {0x12,
                                    0x34,
                                    0x00,
                                    0x01,
                                    static_cast<unsigned char>(length >> 24),
                                    static_cast<unsigned char>(length >> 16),
                                    static_cast<unsigned char>(length >> 8),
                                    static_cast<unsigned char>(length),
                                    static_cast<unsigned char>(client >> 8),
                                    static_cast<unsigned char>(client),
                                    0x00,
                                    0x01,
                                    0x01,
                                    0x01,
                                    REQUEST,
                                    0x00};
    for (size_t i = 0; i < payload; ++i)
        b.push_back(static_cast<unsigned char>(i));
    return b;
}

void someipCall(benchmark::State& state, bool tcp)
{
    Caller& caller = Caller::get();
    auto client = caller.client(tcp);
    if (!client)
    {
        state.SkipWithError("the echo peer is not connected");
        return;
    }
    const size_t payload = static_cast<size_t>(state.range(0));
    std::vector<unsigned char> bytes = request(tcp ? 0x0B : 0x0A, payload);
    CSomeIPMessage msg(bytes.data(), static_cast<unsigned int>(bytes.size()));
    unsigned short session = 1;
    for (auto _ : state)
    {
        if (++session == 0)
            session = 1;
        msg.setSessionID(session);
        const long before = client->responses;
        if (caller.adapter().doSendMessage(client->via, msg) < 0)
        {
            state.SkipWithError("send failed");
            break;
        }
        while (client->responses == before)
            caller.step();
    }
    if (client->lastCode != 0 || client->lastLength != bytes.size())
        state.SkipWithError("the answer is not the echo");
    state.SetItemsProcessed(state.iterations());
}

void BM_SomeIPCallUdp(benchmark::State& state)
{
    someipCall(state, false);
}
void BM_SomeIPCallTcp(benchmark::State& state)
{
    someipCall(state, true);
}
BENCHMARK(BM_SomeIPCallUdp)->Arg(16)->Arg(1024)->UseRealTime();
BENCHMARK(BM_SomeIPCallTcp)->Arg(16)->Arg(1024)->UseRealTime();

// The same bytes (a 16-byte header and the payload) echoed raw, with a
// blocking send and receive in this thread.
void rawPingPong(benchmark::State& state, bool tcp)
{
    const uint16_t port = tcp ? Peer::get().rawTcp() : Peer::get().rawUdp();
    const int s = socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    sockaddr_in to = loopback(port);
    const int one = 1;
    if (tcp)
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (port == 0 || connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
    {
        close(s);
        state.SkipWithError("the echo peer does not answer");
        return;
    }
    std::vector<unsigned char> out = request(0x0A, static_cast<size_t>(state.range(0)));
    std::vector<unsigned char> in(out.size());
    for (auto _ : state)
    {
        if (send(s, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size()))
        {
            state.SkipWithError("send failed");
            break;
        }
        size_t got = 0;
        while (got < in.size())
        {
            const ssize_t n = recv(s, in.data() + got, in.size() - got, 0);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        if (got != in.size())
        {
            state.SkipWithError("short echo");
            break;
        }
    }
    close(s);
    state.SetItemsProcessed(state.iterations());
}

void BM_RawUdpPingPong(benchmark::State& state)
{
    rawPingPong(state, false);
}
void BM_RawTcpPingPong(benchmark::State& state)
{
    rawPingPong(state, true);
}
BENCHMARK(BM_RawUdpPingPong)->Arg(16)->Arg(1024)->UseRealTime();
BENCHMARK(BM_RawTcpPingPong)->Arg(16)->Arg(1024)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> storage;
    if (!zybench::initInterleaved(argc, argv, storage))
        return 1;
    CLogger::init(std::cerr, 1);
    CServiceConfigurationManager::useServiceDiscovery = false;
    zybench::CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* size : {"16", "1024"})
    {
        reporter.printRatio(std::string("BM_SomeIPCallUdp/") + size, std::string("BM_RawUdpPingPong/") + size, 1.5);
        reporter.printRatio(std::string("BM_SomeIPCallTcp/") + size, std::string("BM_RawTcpPingPong/") + size, 1.5);
    }
    benchmark::Shutdown();
    return 0;
}

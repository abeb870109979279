// someip-echo-peer: serves an echo method over SOME/IP on the endpoints of a
// configuration file, and raw UDP and TCP echo sockets on loopback, each
// answered by a blocking thread. Prints "ready raw-udp=P raw-tcp=P" once all
// listen; SIGTERM or SIGINT ends it with 0.
#include <someip/Dispatcher.hpp>
#include <someip/Logger.hpp>
#include <someip/ServiceConfigurationManager.hpp>
#include <someip/SomeIPProtocolAdapter.hpp>

#include "ToolOptions.hpp"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace SomeIP;
using someip_tools::number;

namespace
{

const char* kUsage = "usage: someip-echo-peer -c FILE [--service ID] [--instance ID] [-v N]\n"
                     "  -c FILE        SOME/IP configuration naming the echo service's endpoints\n"
                     "  --service ID   service id of the echo service (default 4660)\n"
                     "  --instance ID  its instance id (default 1)\n"
                     "  -v N           the library's log verbosity on stderr (default 1)\n";

// Every REQUEST is answered with a RESPONSE carrying its payload.
class EchoServer : public CServer
{
public:
    // handleRequest finds the sender and its address in mSession, which the base class reaches
    // through mpSession.
    explicit EchoServer(CSomeIPProtocolAdapter& a) : mAdapter(a) { mpSession = &mSession; }
    void handleRequest(CSomeIPMessage* msg) override
    {
        if (msg->getMsgType() != REQUEST)
            return;
        // Built from the whole request, header included, so ids and payload carry over and only
        // the type has to change.
        CSomeIPMessage answer(msg->getBytes(), msg->getBytesWritten());
        answer.setMessageType(RESPONSE);
        answer.setDestinationAddress(mSession.mpSourceAddress);
        mAdapter.doSend(mSession.mSenderReceiver, answer);
    }

private:
    CSomeIPProtocolAdapter& mAdapter;
    CSomeIPSession mSession;
};

// Returns a loopback socket of the given type on a port the kernel chose, and stores that port in
// host order. Any failure ends the process with 1, so callers get a usable descriptor and need no
// check.
int listenOn(int type, uint16_t& port)
{
    const int s = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The order matters: a failed socket stops the chain first, only a stream socket listens, and
    // getsockname can report the chosen port only after bind.
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        (type == SOCK_STREAM && listen(s, 8) != 0) || getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    {
        std::perror("someip-echo-peer: raw socket");
        std::exit(1);
    }
    port = ntohs(a.sin_port);
    return s;
}

void udpEcho(int s)
{
    // Larger than the biggest UDP payload over IPv4 (65507 bytes), so no datagram is cut short.
    unsigned char buf[65536];
    for (;;)
    {
        sockaddr_in from{};
        // recvfrom overwrites len with the size of the address, so it is set again for each
        // datagram.
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        // Zero is a valid length: an empty datagram is answered with an empty one. Errors are
        // skipped and the loop goes on.
        if (n >= 0)
            sendto(s, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
}

// Owns c and closes it on both ways out: when the peer ends or recv fails, and when a send fails.
void tcpEchoConnection(int c)
{
    const int one = 1;
    // Small echoes leave at once instead of waiting for earlier data to be acknowledged.
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    unsigned char buf[65536];
    for (;;)
    {
        const ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        // send may take only part of the data. With n = 1000 and a first w of 600, the next round
        // sends the 400 bytes from buf + 600.
        for (ssize_t sent = 0; sent < n;)
        {
            // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise
            // SIGPIPE and end the whole process.
            const ssize_t w = send(c, buf + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
            if (w <= 0)
                return (void)close(c);
            sent += w;
        }
    }
    close(c);
}

// A connection gets a thread of its own, so a peer that stalls does not hold up the others or the
// accept loop.
void tcpEcho(int l)
{
    for (;;)
    {
        const int c = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0)
            std::thread(tcpEchoConnection, c).detach();
    }
}

} // namespace

int main(int argc, char** argv)
{
    const char* conf = nullptr;
    unsigned long service = 4660, instance = 1, verbosity = 1;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help")
        {
            std::fputs(kUsage, stdout);
            return 0;
        }
        const bool takesValue = a == "-c" || a == "--service" || a == "--instance" || a == "-v";
        // Apart from help, each option needs a value, so one test catches an unknown option as
        // well as a known one standing last.
        if (!takesValue || i + 1 >= argc)
        {
            std::fprintf(stderr, "someip-echo-peer: %s: %s\n%s", a.c_str(),
                         takesValue ? "needs a value" : "unknown option", kUsage);
            return 2;
        }
        const char* v = argv[++i];
        bool ok = true;
        if (a == "-c")
            conf = v;
        else if (a == "--service")
            ok = number(v, 0xFFFE, service);
        else if (a == "--instance")
            ok = number(v, 0xFFFE, instance);
        else
            ok = number(v, 4, verbosity);
        if (!ok)
        {
            std::fprintf(stderr, "someip-echo-peer: %s: bad value \"%s\"\n", a.c_str(), v);
            return 2;
        }
    }
    if (!conf)
    {
        std::fprintf(stderr, "someip-echo-peer: -c FILE is needed\n%s", kUsage);
        return 2;
    }
    // The signals are taken by one thread; every other inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // This has to come before the first thread is started, since a thread copies the mask of its
    // creator. A thread with the signals unblocked would take the default action and end the
    // process before sigwait saw them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    CLogger::init(std::cerr, static_cast<int>(verbosity));
    CServiceConfigurationManager::useServiceDiscovery = false;
    if (CServiceConfigurationManager::loadConf(conf) <= 0)
    {
        std::fprintf(stderr, "someip-echo-peer: %s: no records\n", conf);
        return 1;
    }
    CDispatcher disp(128);
    CSomeIPProtocolAdapter adapter(disp);
    // This thread dispatches from the first step on.
    disp.initRun();
    disp.step();
    auto server = std::make_shared<EchoServer>(adapter);
    CServiceConfiguration cfg(static_cast<unsigned short>(service), static_cast<unsigned short>(instance), 1, 0);
    if (adapter.addServer(&cfg, server) != 0)
    {
        std::fprintf(stderr, "someip-echo-peer: the echo service does not start on its endpoints\n");
        return 1;
    }
    uint16_t udpPort = 0, tcpPort = 0;
    // Both sockets are bound, and the TCP one listens, before the ready line names their ports, so
    // a reader of that line can use them at once.
    const int udp = listenOn(SOCK_DGRAM, udpPort);
    const int tcp = listenOn(SOCK_STREAM, tcpPort);
    std::thread(udpEcho, udp).detach();
    std::thread(tcpEcho, tcp).detach();
    std::thread(
        [&]
        {
            // The lambda uses stopSignals and disp of main by reference; main stays in disp.run()
            // until the stop call here ends the loop.
            int sig = 0;
            sigwait(&stopSignals, &sig);
            disp.stop();
        })
        .detach();
    std::printf("ready raw-udp=%u raw-tcp=%u\n", udpPort, tcpPort);
    // On a pipe stdout is fully buffered, so without the flush the waiting reader would not see
    // the line.
    std::fflush(stdout);
    disp.run();
    // The loop has ended; its thread takes its descriptors down directly
    // (a stopped dispatcher would have each removal posted to it and waited for).
    disp.mThreadId = CDispatcher::currentThreadId();
    adapter.removeServer(cfg.mServiceID, cfg.mInstanceID);
    return 0;
}

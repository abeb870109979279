// pcbridged: the unit's end of the PC bridge. The main thread keeps the four
// listeners, the trusted-peer check and every connection's frame deadline;
// each accepted connection runs in a thread of its own.
#include "Daemon.hpp"

#include <corekit_net/ZyIODispatcher.hpp>
#include <corekit_net/ZyIOStallWatch.hpp>

#include <plat/procmgr.h>
#include <plat/syspath.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace pcbridge
{
namespace
{
struct Trusted
{
    std::uint32_t net; // host order
    std::uint32_t mask;
};

bool parseCidr(std::string const& text, Trusted* t)
{
    std::string addr = text;
    int bits = 32;
    std::size_t const slash = text.find('/');
    if (slash != std::string::npos)
    {
        addr = text.substr(0, slash);
        char* end = nullptr;
        long const b = strtol(text.c_str() + slash + 1, &end, 10);
        if (end == text.c_str() + slash + 1 || *end != 0 || b < 0 || b > 32)
        {
            return false;
        }
        bits = static_cast<int>(b);
    }
    in_addr a;
    if (inet_pton(AF_INET, addr.c_str(), &a) != 1)
    {
        return false;
    }
    t->mask = bits == 0 ? 0 : ~0u << (32 - bits);
    t->net = ntohl(a.s_addr) & t->mask;
    return true;
}

// One service's listener.
struct Listener
{
    char const* name;
    int port;
    int fd = -1;
    void (*start)(Handle*);
};

// The connection's entry in the stall watch: a passed deadline shuts its
// socket down; the connection's thread then sees the close.
class StallEntry final : public ZyIO::StallWatch::Entry
{
public:
    explicit StallEntry(Handle& h) : mHandle(h) {}
    ~StallEntry() override = default;

private:
    void handleStalled() override
    {
        logWarn(1, "peer closed: no complete frame within its bound");
        mHandle.stalled = true;
        shutdown(mHandle.sock, SHUT_RDWR);
    }
    Handle& mHandle;
};

class Daemon final : public StallGuard
{
public:
    Daemon(std::vector<Listener>& listeners, std::vector<Trusted> trusted)
        : mListeners(listeners), mTrusted(std::move(trusted)), mWake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
    }

    // The listeners' thread closes them and ends the process with 0.
    void terminate()
    {
        postAsync(
            [this]
            {
                for (Listener const& l : mListeners)
                {
                    mDispatcher.doRemoveAll(l.fd);
                    close(l.fd);
                }
                _exit(0);
            });
    }

    int run()
    {
        mThread = std::this_thread::get_id();
        if (!mDispatcher.isValid() || !mPause.isValid() || mWake < 0)
        {
            logErr("no dispatcher for the listeners");
            return -1;
        }
        mDispatcher.enqueueEvent(mWake, reader([this](int, short) { return drain(); }));
        for (Listener& l : mListeners)
        {
            Listener* const lp = &l;
            if (!mPause.armSoon([this, lp] { arm(*lp); }))
            {
                arm(l);
            }
        }
        return mDispatcher.run();
    }

    void watch(void* entry, unsigned int ms) override
    {
        if (entry != nullptr)
        {
            postAsync([=] { mStalls.watch(*static_cast<StallEntry*>(entry), ms); });
        }
    }
    void unwatch(void* entry) override
    {
        if (entry != nullptr)
        {
            postAsync([=] { mStalls.unwatch(*static_cast<StallEntry*>(entry)); });
        }
    }
    void detach(void* entry) override
    {
        if (std::this_thread::get_id() == mThread)
        {
            delete static_cast<StallEntry*>(entry);
            return;
        }
        post(
            [=]() -> void*
            {
                delete static_cast<StallEntry*>(entry);
                return nullptr;
            });
    }

private:
    template <class F> class Reader final : public ZyIO::HandlerBase
    {
    public:
        typedef ZyIO::ReadEventTraits EventTraits;
        explicit Reader(F f) : mF(f) {}
        bool eval(int fd, short revents) override { return mF(fd, revents); }

    private:
        F mF;
    };
    template <class F> static Reader<F>* reader(F f) { return new Reader<F>(f); }

    void* adopt(Handle& h, unsigned int firstMs)
    {
        StallEntry* e = new StallEntry(h);
        if (!mStalls.watch(*e, firstMs))
        {
            logErr("no timer for a peer's deadline");
            delete e;
            shutdown(h.sock, SHUT_RDWR);
            return nullptr;
        }
        return e;
    }

    // Runs f on the listeners' thread and waits for its result.
    void* post(std::function<void*()> f)
    {
        struct Slot
        {
            std::mutex m;
            std::condition_variable c;
            bool done = false;
            void* result = nullptr;
        };
        auto slot = std::make_shared<Slot>();
        postAsync(
            [slot, f]
            {
                void* r = f();
                std::lock_guard<std::mutex> g(slot->m);
                slot->result = r;
                slot->done = true;
                slot->c.notify_one();
            });
        std::unique_lock<std::mutex> g(slot->m);
        slot->c.wait(g, [&] { return slot->done; });
        return slot->result;
    }

    void postAsync(std::function<void()> f)
    {
        {
            std::lock_guard<std::mutex> g(mQueueLock);
            mQueue.push_back(std::move(f));
        }
        std::uint64_t const one = 1;
        while (write(mWake, &one, sizeof one) < 0 && errno == EINTR)
        {
        }
    }

    bool drain()
    {
        std::uint64_t n;
        while (read(mWake, &n, sizeof n) < 0 && errno == EINTR)
        {
        }
        std::deque<std::function<void()>> work;
        {
            std::lock_guard<std::mutex> g(mQueueLock);
            work.swap(mQueue);
        }
        for (auto& f : work)
        {
            f();
        }
        return true;
    }

    void arm(Listener& l)
    {
        Listener* const lp = &l;
        mDispatcher.enqueueEvent(l.fd, reader([this, lp](int, short) { return onAccept(*lp); }));
    }

    bool trusted(sockaddr_in const& peer) const
    {
        std::uint32_t const a = ntohl(peer.sin_addr.s_addr);
        for (Trusted const& t : mTrusted)
        {
            if ((a & t.mask) == t.net)
            {
                return true;
            }
        }
        return false;
    }

    bool onAccept(Listener& l)
    {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        int const c = accept4(l.fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (c < 0)
        {
            int const err = errno;
            if (err == EAGAIN || err == EINTR || err == ECONNABORTED)
            {
                return true;
            }
            Listener* const lp = &l;
            if (mPause.pause(err, l.name, [this, lp] { arm(*lp); }))
            {
                return false;
            }
            logErr("%s stopped accepting (errno %d)", l.name, err);
            return false;
        }
        if (!trusted(peer))
        {
            char a[INET_ADDRSTRLEN] = "?";
            inet_ntop(AF_INET, &peer.sin_addr, a, sizeof a);
            logWarn(0, "%s: untrusted peer %s closed", l.name, a);
            close(c);
            return true;
        }
        Handle* h = HandlePool::instance().take(c, peer);
        if (h == nullptr)
        {
            logWarn(0, "%s: no free handle, connection closed", l.name);
            close(c);
            return true;
        }
        StallEntry* e = static_cast<StallEntry*>(adopt(*h, 3000u));
        if (e == nullptr)
        {
            HandlePool::instance().release(h);
            return true;
        }
        h->stall = e;
        h->watching = true; // the opening's bound
        l.start(h);
        return true;
    }

    std::vector<Listener>& mListeners;
    std::vector<Trusted> mTrusted;
    ZyIO::Dispatcher mDispatcher{16};
    ZyIO::AcceptPause mPause{mDispatcher};
    ZyIO::StallWatch mStalls{mDispatcher};
    int mWake;
    std::thread::id mThread;
    std::mutex mQueueLock;
    std::deque<std::function<void()>> mQueue;
};

Daemon* gDaemon = nullptr;

void usage(FILE* out, char const* argv0)
{
    fprintf(out,
            "%s provides QNX Message Passing between a Windows PC and a QNX Target\n"
            "%s [-v] [-nd] [-a ADDR] [-T FILE] [-p C,H,R,M] [-r DIR]\n"
            "-v  increases verbosity (more 'v' -> more verbosity)\n"
            "-nd do not start in daemon mode\n"
            "-a  the listen address (default 127.0.0.1)\n"
            "-T  the trusted peers, one IPv4 address or CIDR block a line\n"
            "-p  the ports of the connection, channel, device access and command\n"
            "    services (default 1508,1608,1708,1808; 0 picks a free one)\n"
            "-r  the transfer root: every file path of a PC lies beneath it\n",
            argv0, argv0);
}

int badUsage()
{
    fputs("bad usage\n", stderr);
    return 255;
}

// SIGTERM is blocked in every thread and taken here, whatever the other
// threads wait in.
void waitForTerm(sigset_t set)
{
    int sig = 0;
    while (sigwait(&set, &sig) != 0)
    {
    }
    gDaemon->terminate();
}
} // namespace

StallGuard& stallGuard()
{
    return *gDaemon;
}
} // namespace pcbridge

using namespace pcbridge;

int main(int argc, char** argv)
{
    // Before any thread starts, so that all of them inherit the mask.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);

    bool foreground = false;
    std::string address = "127.0.0.1";
    std::string trustedFile;
    std::string root = plat_system_path("/var/opt/pcbridge");
    int ports[4] = {1508, 1608, 1708, 1808};
    for (int i = 1; i < argc; ++i)
    {
        std::string const a = argv[i];
        if (a == "-h" || a == "--help")
        {
            usage(stdout, argv[0]);
            return 0;
        }
        if (a.compare(0, 2, "-v") == 0)
        {
            gVerbosity = static_cast<int>(a.size()) - 1;
        }
        else if (a.compare(0, 3, "-nd") == 0)
        {
            foreground = true;
        }
        else if ((a == "-a" || a == "-T" || a == "-p" || a == "-r") && i + 1 < argc)
        {
            std::string const v = argv[++i];
            if (a == "-a")
            {
                address = v;
            }
            else if (a == "-T")
            {
                trustedFile = v;
            }
            else if (a == "-r")
            {
                root = v;
            }
            else
            {
                int n = 0;
                char const* p = v.c_str();
                for (; n < 4; ++n)
                {
                    char* end = nullptr;
                    long const port = strtol(p, &end, 10);
                    if (end == p || port < 0 || port > 65535 || (n < 3 ? *end != ',' : *end != 0))
                    {
                        return badUsage();
                    }
                    ports[n] = static_cast<int>(port);
                    p = end + 1;
                }
            }
        }
        else
        {
            return badUsage();
        }
    }
    in_addr listenAddr;
    if (inet_pton(AF_INET, address.c_str(), &listenAddr) != 1)
    {
        fprintf(stderr, "%s: bad address '%s'\n", argv[0], address.c_str());
        return 255;
    }
    std::vector<Trusted> trusted;
    if (!trustedFile.empty())
    {
        std::ifstream in(trustedFile);
        if (!in)
        {
            fprintf(stderr, "%s: cannot read the trusted list '%s'\n", argv[0], trustedFile.c_str());
            return 255;
        }
        std::string line;
        while (std::getline(in, line))
        {
            std::size_t const b = line.find_first_not_of(" \t\r");
            if (b == std::string::npos || line[b] == '#')
            {
                continue;
            }
            line = line.substr(b, line.find_last_not_of(" \t\r") - b + 1);
            Trusted t;
            if (!parseCidr(line, &t))
            {
                fprintf(stderr, "%s: bad trusted entry '%s'\n", argv[0], line.c_str());
                return 255;
            }
            trusted.push_back(t);
        }
    }
    else if ((ntohl(listenAddr.s_addr) >> 24) != 127)
    {
        fprintf(stderr, "%s: listening on %s needs a trusted list (-T)\n", argv[0], address.c_str());
        return 255;
    }
    else
    {
        Trusted t;
        parseCidr("127.0.0.0/8", &t);
        trusted.push_back(t);
    }

    if (!foreground && plat_procmgr_daemon(0, PLAT_PROCMGR_DAEMON_NOCHDIR | PLAT_PROCMGR_DAEMON_NOCLOSE) < 0)
    {
        fprintf(stderr, "%s: cannot detach: %s\n", argv[0], strerror(errno));
        return 255;
    }

    if (!openTransferRoot(root))
    {
        fprintf(stderr, "%s: cannot open the transfer root '%s': %s\n", argv[0], root.c_str(), strerror(errno));
        return 255;
    }

    static std::vector<Listener> listeners = {{"ChannelServer", ports[1], -1, startChannelBridge},
                                              {"ConnectionServer", ports[0], -1, startConnectionBridge},
                                              {"ResMgrServer", ports[2], -1, startDeviceBridge},
                                              {"CommandServer", ports[3], -1, startCommandBridge}};
    for (Listener& l : listeners)
    {
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(static_cast<std::uint16_t>(l.port));
        sin.sin_addr = listenAddr;
        l.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        int const one = 1;
        if (l.fd < 0 || setsockopt(l.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
            bind(l.fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 || listen(l.fd, 1024) != 0)
        {
            logErr("%s::start(): createing socket failed(errno: %d)", l.name, errno);
            return 255;
        }
        socklen_t len = sizeof sin;
        getsockname(l.fd, reinterpret_cast<sockaddr*>(&sin), &len);
        l.port = ntohs(sin.sin_port);
        logMsg(1, "%s started on port %d", l.name, l.port);
    }
    signal(SIGPIPE, SIG_IGN);

    static Daemon daemon(listeners, trusted);
    gDaemon = &daemon;
    std::thread(waitForTerm, term).detach();
    startStatusDevice();
    printf("ready %d %d %d %d\n", listeners[1].port, listeners[0].port, listeners[2].port, listeners[3].port);
    fflush(stdout);
    return daemon.run() == 0 ? 0 : 255;
}

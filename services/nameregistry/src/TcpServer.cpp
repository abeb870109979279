/*
 * Runs one thread around an event dispatcher that serves slave registries on the master port, a
 * status page on loopback and the master's notification links on the slave port. A slave sends
 * credentials, then one frame at a time; the core handles each, and the answer goes back at once
 * or, when deferred, through a Job pointer on the pipe or from the tick. Connection state has no
 * lock, as the server thread alone touches it after start; other threads use the pipe and the
 * stopping flag. Losing an acceptor makes run() bind the listeners again.
 */
#include "TcpServer.hpp"

#include "ConnectionContext.hpp"
#include "FrameMessageContext.hpp"
#include "Job.hpp"
#include "Log.hpp"
#include "MasterProtocol.hpp"
#include "Nameregistry.hpp"
#include "TCPMasterNotificationReceiver.hpp"
#include "RuntimeCommands.hpp"
#include "Wire.hpp"

#include <corekit/ZyOTextStream.hpp>
#include <corekit_net/NetworkMonitor.hpp>
#include <corekit_net/ZyIODispatcher.hpp>
#include <corekit_net/ZyIOStallWatch.hpp>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <list>
#include <plat/neutrino.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
using MasterProtocol::kFrameHeaderBytes;
const std::uint32_t kLoopback = 0x7F000001u;

// SB_SLAVE_RECONNECT_DELAY in ms, read once; unset or negative: 0.
int reconnectDelayMs()
{
    static const int delay = []
    {
        const char* v = std::getenv("SB_SLAVE_RECONNECT_DELAY");
        const int d = v ? std::atoi(v) : 0;
        return d > 0 ? d : 0;
    }();
    return delay;
}

// A steady clock, so that setting the system time neither expires nor stretches a deadline.
std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int portOf(const char* variable, int fallback)
{
    const char* v = std::getenv(variable);
    if (!v || !*v)
        return fallback;
    // atoi gives 0 for text without a number too, so port 0 needs the exact text '0': 'abc' and
    // '70000' yield the fallback, '8080' yields 8080.
    const int p = std::atoi(v);
    // 0: a free port, chosen at bind time and logged.
    return (p > 0 && p < 65536) || std::strcmp(v, "0") == 0 ? p : fallback;
}

// Reads the port the kernel gave the socket, which is how a configured 0 becomes a real number; -1
// when the query fails.
int boundPort(int fd)
{
    sockaddr_in sa;
    socklen_t len = sizeof sa;
    return getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0 ? ntohs(sa.sin_port) : -1;
}

std::string dotted(std::uint32_t a)
{
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (a >> 24) & 0xFF, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
    return text;
}

bool setNonBlocking(int fd)
{
    const int fl = fcntl(fd, F_GETFL, 0);
    return fl >= 0 && fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0;
}

// Returns a non-blocking listening socket, or -1 with nothing left open. For addresses other than
// loopback, bindAll takes the failure as a sign that the address may still appear.
int listenOn(std::uint32_t address, int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    // Lets a rebind take the same port while connections of the former listener linger in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address);
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 10) != 0)
    {
        Log::msg(1, "Cannot bind to %s:%d.", dotted(address).c_str(), port);
        close(fd);
        return -1;
    }
    return fd;
}

// A read-kind or write-kind handler that calls back into its owner.
template <class Traits, class F> class Handler : public ZyIO::HandlerBase
{
public:
    typedef Traits EventTraits;
    explicit Handler(F f) : mF(f) {}
    // The result tells the dispatcher whether to keep the handler: true leaves it armed, false
    // ends it.
    bool eval(int fd, short revents) override { return mF(fd, revents); }

private:
    F mF;
};

template <class F> Handler<ZyIO::ReadEventTraits, F>* reader(F f)
{
    return new Handler<ZyIO::ReadEventTraits, F>(f);
}
// Sends what is left of size bytes from sent on without blocking: 1 when
// all is sent, 0 when the socket takes no more for now, -1 on an error
// (errno).
int sendRest(int fd, const void* data, std::size_t size, std::size_t& sent)
{
    // The count in sent lives in the connection and carries over between calls: if the socket
    // takes 60 of 100 bytes, this returns 0 with sent at 60 and the next call goes on from there.
    // A size of 0 returns 1 at once.
    while (sent < size)
    {
        const ssize_t n = send(fd, static_cast<const char*>(data) + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return 0;
        if (n <= 0)
            return -1;
        sent += static_cast<std::size_t>(n);
    }
    return 1;
}

template <class F> Handler<ZyIO::WriteEventTraits, F>* writer(F f)
{
    return new Handler<ZyIO::WriteEventTraits, F>(f);
}
} // namespace

// A slave registry's TCP connection as the core sees it.
class TcpSlaveInfo : public SocketConnectionInfo
{
public:
    using SocketConnectionInfo::SocketConnectionInfo;
};

// Owned by the slaves list; handlers and onStall hold weak pointers, so a connection dropped from
// the list goes away even if a callback is still registered.
struct SlaveConnection : ZyIO::StallWatch::Entry
{
    // A frame begun and not finished in time (closes the connection).
    std::function<void()> onStall;
    void handleStalled() override { onStall(); }

    // HEADER and PAYLOAD collect a request, WAITING holds one whose answer is deferred, and
    // WRITING sends the answer, after which the state returns to HEADER. Nothing is read from the
    // socket in WAITING or WRITING, so answers keep the order of the requests.
    enum State
    {
        HEADER = 0,
        PAYLOAD = 1,
        WRITING = 2,
        WAITING = 3
    };
    int fd = -1;
    std::shared_ptr<TcpSlaveInfo> info;
    // Its size is the read target: the header length first, then header plus payload, so a recv
    // cannot run into the next frame.
    std::vector<std::uint8_t> in;
    std::size_t have = 0;
    std::vector<std::uint8_t> out;
    std::size_t sent = 0;
    int state = HEADER;
    bool credentials = false;
    std::uint32_t pid = 0;
    std::int64_t lastMessage = 0;
    std::int64_t lastCheck = 0;
    std::int64_t deadline = 0;
    std::int64_t deferredPingReplyAt = 0; // 0: none
    bool closed = false;
};

// The master's notification connection on the slave port: it may stay idle,
// but a message begun must be whole within the stall bound.
struct SlavePortLink : ZyIO::StallWatch::Entry
{
    explicit SlavePortLink(TCPMasterNotificationReceiver* r) : receiver(r) {}
    std::function<void()> onStall;
    void handleStalled() override { onStall(); }
    std::unique_ptr<TCPMasterNotificationReceiver> receiver;
};

// An empty reply marks a peer whose request is not whole yet; onHttpAccept picks the one to give
// up by that.
struct HttpConnection
{
    int fd = -1;
    char request[513] = {0};
    std::size_t received = 0;
    std::uint32_t peer = 0;
    std::string reply;
    std::size_t sent = 0;
    std::int64_t deadline = 0; // a request, or the taking of its answer, ends by then
    bool closed = false;
};

// A peer gets this long to send its request and to take the answer, and
// only this many pages are served at once: idle peers cannot hold the
// descriptors that the master port and local clients need.
const std::int64_t kHttpDeadlineMs = 3000;
const std::size_t kMaxHttpConnections = 16;
// Notification links on the slave port that have sent nothing whole yet: a
// newcomer beyond these closes the oldest, so idle peers leave the registry
// the descriptors its own work needs.
const std::size_t kMaxIdleLinks = 16;

// Holds the listeners, the connections and the thread's loop. The dispatcher stands before the
// members built on it, so it is destroyed after them.
struct TcpServer::Impl
{
    explicit Impl(const Options& o) : options(o) {}

    Options options;
    ZyIO::Dispatcher dispatcher{64};
    // A listener whose accept failed (descriptors exhausted) rests here.
    ZyIO::AcceptPause acceptPause{dispatcher};
    // The deadlines of the slaves' frames begun; outlives the slaves.
    ZyIO::StallWatch stalls{dispatcher};
    std::atomic<bool> stopping{false};
    int pipe[2] = {-1, -1};
    std::vector<int> acceptors;
    int httpAcceptor = -1;
    int slaveAcceptor = -1;
    // Connection to the own channel, made at the first accept on the slave port and shared by all
    // receivers, so it is detached after they are gone.
    int pulseCoid = -1;
    std::list<std::unique_ptr<SlavePortLink>> receivers;
    std::list<std::shared_ptr<SlaveConnection>> slaves; // identified ones first
    std::list<std::shared_ptr<HttpConnection>> https;
    std::unique_ptr<ZyIO::NativeTimer> tick;
    int supervisionMs = 21000;
    // Set by acceptOne; makes run() leave its poll loop and call bindAll again.
    bool lostAcceptor = false;
    // The slave port rests until the registry's own channel exists.
    bool slaveWaitsForChannel = false;
    std::unique_ptr<NetworkMonitor> monitor;
    // The ports as configured; a 0 becomes the port first bound, so that a
    // rebind keeps it.
    int masterPort = -1;
    int httpPort = -1;
    int slavePort = -1;

    void run();
    bool bindAll();
    void closeAcceptors();
    // One connection from an acceptor: false when the acceptor is lost or
    // paused (descriptors exhausted: the acceptors are armed again after the
    // pause); s is -1 when there was nothing to take.
    bool acceptOne(int fd, sockaddr_in& sa, int& s, const char* what, bool masterPort);
    // Arms every acceptor that waits for no connection.
    void armIdleAcceptors();
    bool onAccept(int fd);
    void acceptOn(int fd);
    static void onAddress(void* self, unsigned int address, void* data);
    bool onPipe(int fd);
    bool onTick();

    void startSlave(int fd, std::uint32_t peer, std::uint32_t local);
    bool onSlaveReadable(const std::shared_ptr<SlaveConnection>& c);
    void handleFrame(const std::shared_ptr<SlaveConnection>& c);
    void sendReply(const std::shared_ptr<SlaveConnection>& c);
    bool onSlaveWritable(const std::shared_ptr<SlaveConnection>& c);
    // Calls onWritable whenever the connection's socket takes output again,
    // while it returns true.
    template <class C>
    void writeWhenReady(const std::shared_ptr<C>& c, bool (Impl::*onWritable)(const std::shared_ptr<C>&));
    void closeSlave(const std::shared_ptr<SlaveConnection>& c, const char* why, int code);
    // A request frame begun must be complete this long after: the link's
    // supervision time-out, or the configured stall bound.
    int frameTimeoutMs() const { return static_cast<int>(ZyIO::stallTimeoutMs(static_cast<unsigned>(supervisionMs))); }

    bool onHttpAccept(int fd);
    bool onSlavePortAccept(int fd);
    // Stops serving a notification connection and closes it.
    void dropSlavePortLink(SlavePortLink* link, int fd);
    // Closes the oldest notification link that never sent a whole message;
    // false when there is none.
    bool dropOldestIdleLink();
    bool onHttpReadable(const std::shared_ptr<HttpConnection>& h);
    void answerHttp(const std::shared_ptr<HttpConnection>& h);
    bool onHttpWritable(const std::shared_ptr<HttpConnection>& h);
    void closeHttp(const std::shared_ptr<HttpConnection>& h);
};

std::vector<std::uint32_t> TcpServer::bindAddresses(const std::string& list)
{
    std::vector<std::uint32_t> out;
    out.push_back(kLoopback);
    std::size_t at = 0;
    while (at <= list.size() && !list.empty())
    {
        std::size_t comma = list.find(',', at);
        if (comma == std::string::npos)
            comma = list.size();
        const std::string item = list.substr(at, comma - at);
        at = comma + 1;
        if (item.empty())
            continue;
        in_addr a;
        if (inet_pton(AF_INET, item.c_str(), &a) != 1)
        {
            Log::err("Invalid IP address to bind: %s", item.c_str());
            continue;
        }
        const std::uint32_t host = ntohl(a.s_addr);
        bool known = false;
        for (std::uint32_t v : out)
            known = known || v == host;
        if (!known)
            out.push_back(host);
    }
    return out;
}

TcpServer::TcpServer(const Options& options) : mImpl(new Impl(options)) {}

// The thread is joined before the pipe and the acceptors are closed, because it uses them until
// run() returns.
TcpServer::~TcpServer()
{
    stop();
    if (mThread.joinable())
        mThread.join();
    Impl& i = *mImpl;
    i.closeAcceptors();
    for (int fd : i.pipe)
        if (fd >= 0)
            close(fd);
}

bool TcpServer::start()
{
    Impl& i = *mImpl;
    if (!i.dispatcher.isValid() || pipe2(i.pipe, O_CLOEXEC) != 0)
        return false;
    // onPipe reads until the pipe is empty, so a blocking read end would hang the server thread
    // there.
    setNonBlocking(i.pipe[0]);
    Log::msg(4, "Created command pipe fd[0]=%d, fd[1]=%d", i.pipe[0], i.pipe[1]);
    const Log::Settings& s = Log::settings();
    // Without a configured value the bound is the sum of both message time-outs plus a second:
    // 10000 and 10000 ms give 21000.
    i.supervisionMs = i.options.supervisionMs > 0 ? i.options.supervisionMs : s.recvTimeoutMs + s.sendTimeoutMs + 1000;
    mThread = std::thread([this] { mImpl->run(); });
    return true;
}

// Sets the flag before writing, so the woken thread finds it set. The exchange lets just the first
// call write; the destructor's call after an earlier stop() does nothing. Called before start(),
// it leaves the flag set, and a later run() ends without binding.
void TcpServer::stop()
{
    Impl& i = *mImpl;
    if (i.stopping.exchange(true) || i.pipe[1] < 0)
        return;
    Job* none = nullptr; // a null job wakes the thread to stop
    ssize_t n;
    do
        n = write(i.pipe[1], &none, sizeof none);
    while (n < 0 && errno == EINTR);
}

// Each descriptor leaves the dispatcher before it is closed; otherwise a new socket given the same
// number could meet the old handler. A second call finds nothing to close, so bindAll can begin
// with it.
void TcpServer::Impl::closeAcceptors()
{
    for (int fd : acceptors)
    {
        dispatcher.doRemoveAll(fd);
        close(fd);
    }
    acceptors.clear();
    if (httpAcceptor >= 0)
    {
        dispatcher.doRemoveAll(httpAcceptor);
        close(httpAcceptor);
        httpAcceptor = -1;
    }
    if (slaveAcceptor >= 0)
    {
        dispatcher.doRemoveAll(slaveAcceptor);
        close(slaveAcceptor);
        slaveAcceptor = -1;
    }
}

void TcpServer::Impl::acceptOn(int fd)
{
    acceptors.push_back(fd);
    armIdleAcceptors();
}

// Can be called repeatedly: an acceptor already waiting for POLLIN is passed over and so does not
// get a second handler. It serves new acceptors as well as those that rested after a failed
// accept.
void TcpServer::Impl::armIdleAcceptors()
{
    for (int fd : acceptors)
        if ((dispatcher.getMask(fd) & POLLIN) == 0)
            dispatcher.enqueueEvent(fd, reader([this](int f, short) { return onAccept(f); }));
    if (httpAcceptor >= 0 && (dispatcher.getMask(httpAcceptor) & POLLIN) == 0)
        dispatcher.enqueueEvent(httpAcceptor, reader([this](int f, short) { return onHttpAccept(f); }));
    if (slaveAcceptor >= 0 && (dispatcher.getMask(slaveAcceptor) & POLLIN) == 0)
        dispatcher.enqueueEvent(slaveAcceptor, reader([this](int f, short) { return onSlavePortAccept(f); }));
}

// Callback of the network monitor for an awaited address that has appeared; self is the Impl. The
// port is settled here, because the loopback bind has replaced a 0 before the monitor is created.
void TcpServer::Impl::onAddress(void* self, unsigned int address, void*)
{
    Impl& i = *static_cast<Impl*>(self);
    const std::string text = dotted(address) + ":" + std::to_string(i.masterPort);
    Log::msg(4, "Got IP %s from network notification, trying to bind serversocket on it", text.c_str());
    const int fd = listenOn(address, i.masterPort);
    if (fd < 0)
        Log::err("Failed to bind to address %s after network notification", text.c_str());
    else
        i.acceptOn(fd);
}

// Drops the old listeners and monitor first, so a repeated call starts afresh; established
// connections are left alone. False makes run() try again after a second.
bool TcpServer::Impl::bindAll()
{
    closeAcceptors();
    if (monitor)
    {
        dispatcher.doRemoveAll(monitor->getDescriptor());
        monitor.reset();
    }
    if (options.masterPort)
    {
        if (masterPort < 0)
            masterPort = portOf("SB_MASTER_PORT", 3746);
        for (std::uint32_t a : TcpServer::bindAddresses(options.bindList))
        {
            Log::msg(1, "Binding to IP %s", dotted(a).c_str());
            const int fd = listenOn(a, masterPort);
            if (fd >= 0)
            {
                // Loopback is the first address, so the port chosen for it is the one the other
                // addresses are then bound to.
                if (masterPort == 0)
                    masterPort = boundPort(fd);
                Log::msg(1, "Listening on %s:%d (master port)", dotted(a).c_str(), masterPort);
                acceptOn(fd);
                continue;
            }
            // Only the loopback acceptor is required; the others are bound
            // when their address appears on an interface.
            if (a == kLoopback)
                return false;
            if (!monitor)
            {
                monitor.reset(new NetworkMonitor(&Impl::onAddress, this));
                if (monitor->isValid())
                    dispatcher.enqueueEvent(monitor->getDescriptor(),
                                            reader(
                                                [this](int, short)
                                                {
                                                    if (!monitor->handleDataAvailable())
                                                        Log::err("Failed to resolve network notification event: %d",
                                                                 errno);
                                                    return true;
                                                }));
            }
            monitor->addAwaitedAddress(a);
        }
    }
    if (options.http)
    {
        if (httpPort < 0)
            httpPort = portOf("SB_HTTP_PORT", 3744);
        httpAcceptor = listenOn(kLoopback, httpPort);
        if (httpAcceptor < 0)
            return false;
        httpPort = boundPort(httpAcceptor);
        Log::msg(1, "Listening on 127.0.0.1:%d (status page)", httpPort);
    }
    if (options.slavePort)
    {
        // The master connects from its own host: any address.
        if (slavePort < 0)
            slavePort = portOf("SB_SLAVE_PORT", 3747);
        slaveAcceptor = listenOn(0, slavePort);
        if (slaveAcceptor < 0)
            return false;
        // Reported at the first bind of a configured 0; afterwards slavePort holds the real number
        // and a rebind does not report again.
        if (slavePort == 0 && options.slavePortBound)
            options.slavePortBound(boundPort(slaveAcceptor));
        slavePort = boundPort(slaveAcceptor);
        Log::msg(1, "Listening on port %d (slave port)", slavePort);
    }
    // Through the path a pause after a failed accept takes.
    if (!acceptPause.armSoon([this] { armIdleAcceptors(); }))
        armIdleAcceptors();
    return true;
}

bool TcpServer::Impl::acceptOne(int fd, sockaddr_in& sa, int& s, const char* what, bool masterPort)
{
    socklen_t len = sizeof sa;
    // The new socket is non-blocking from the start, as one slow peer must not hold up the thread
    // that serves all. EAGAIN, EINTR and ECONNABORTED concern a single attempt, so the listener
    // stays armed.
    s = accept4(fd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (s >= 0 || errno == EAGAIN || errno == EINTR || errno == ECONNABORTED)
        return true;
    const int err = errno;
    // Idle peers on the slave port must not keep a peer that talks out
    // while descriptors run short: the oldest of them gives its descriptor
    // up, and the backlog, still readable, is taken on the next round.
    if ((err == EMFILE || err == ENFILE) && dropOldestIdleLink())
        return true;
    // The backlog stays readable while descriptors are exhausted: the
    // listener rests instead of spinning, and is not closed (its peers wait).
    if (ZyIO::isResourceShortage(err) && acceptPause.pause(err, what, [this] { armIdleAcceptors(); }))
        return false;
    errno = err;
    if (errno == EBADF)
        Log::err("Lost %s acceptor. Re-initializing it.", what);
    else if (masterPort)
        Log::err("Error on accepting TCP sockets: %d", errno);
    else
        Log::err("Lost %s acceptor: %d", what, errno);
    // Ends the poll loop in run(), which then closes and binds every listener, not this one alone.
    lostAcceptor = true;
    return false;
}

bool TcpServer::Impl::onSlavePortAccept(int fd)
{
    // Notifications become pulses on the registry's own channel: until it
    // exists, peers wait in the backlog instead of being closed unheard.
    const int chid = options.ownChannel ? options.ownChannel() : -1;
    if (pulseCoid < 0 && chid >= 0)
        pulseCoid = plat_connect_attach(PLAT_ND_LOCAL_NODE, getpid(), chid, PLAT_NTO_SIDE_CHANNEL, 0);
    if (pulseCoid < 0)
    {
        // The handler ends here and the listener stays unarmed; onTick arms it again once
        // ownChannel() gives a channel.
        slaveWaitsForChannel = true;
        return false;
    }
    sockaddr_in sa;
    int s = -1;
    if (!acceptOne(fd, sa, s, "TCP", false))
        return false;
    if (s < 0)
        return true;
    const int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Log::msg(3, "Connected pulse socket from master %s", dotted(ntohl(sa.sin_addr.s_addr)).c_str());
    // Links that have delivered a whole message are neither counted nor closed here. With 16 idle
    // ones the oldest goes before the newcomer is added, so the idle ones stay at 16.
    std::size_t idle = 0;
    for (const std::unique_ptr<SlavePortLink>& link : receivers)
        idle += link->receiver->delivered() ? 0u : 1u;
    if (idle >= kMaxIdleLinks)
        dropOldestIdleLink();
    receivers.emplace_back(new SlavePortLink(new TCPMasterNotificationReceiver(s, pulseCoid, 10)));
    SlavePortLink* link = receivers.back().get();
    // The descriptor is captured along with the link because the receiver sets its own copy to -1
    // when it closes the socket.
    link->onStall = [this, link, s]
    {
        Log::err("Notification not complete within %u ms. Closing connection.", ZyIO::stallTimeoutMs());
        dropSlavePortLink(link, s);
    };
    dispatcher.enqueueEvent(s, reader(
                                   [this, link, s](int, short)
                                   {
                                       if (!link->receiver->onReadable())
                                       {
                                           dropSlavePortLink(link, s);
                                           return false;
                                       }
                                       // The deadline runs from the first bytes of a message and
                                       // is not renewed by later ones; it is lifted when the
                                       // message is whole. A link between messages has no
                                       // deadline.
                                       if (!link->receiver->partial())
                                           stalls.unwatch(*link);
                                       else if (!link->isWatched() && !stalls.watch(*link, ZyIO::stallTimeoutMs()))
                                       {
                                           dropSlavePortLink(link, s);
                                           return false;
                                       }
                                       return true;
                                   }));
    return true;
}

// Unregisters the descriptor before erasing the link, whose receiver closes the socket if it is
// still open. The link pointer is dead afterwards.
void TcpServer::Impl::dropSlavePortLink(SlavePortLink* link, int fd)
{
    dispatcher.doRemoveAll(fd);
    for (auto it = receivers.begin(); it != receivers.end(); ++it)
        if (it->get() == link)
        {
            receivers.erase(it);
            break;
        }
}

bool TcpServer::Impl::dropOldestIdleLink()
{
    // In the order of their accepts: the first idle one is the oldest.
    for (const std::unique_ptr<SlavePortLink>& link : receivers)
        if (!link->receiver->delivered() && link->receiver->socket() >= 0)
        {
            Log::msg(3, "Closing the oldest idle notification connection");
            // Erasing the link ends the validity of the loop's iterator, hence the immediate
            // return.
            dropSlavePortLink(link.get(), link->receiver->socket());
            return true;
        }
    return false;
}

// Finds which own address the host would use to reach the master. Connecting a datagram socket
// sends nothing; it makes the kernel choose a route and source address, which getsockname then
// reads. The result is in host order, 0 when a step fails.
std::uint32_t TcpServer::localAddressTowards(std::uint32_t master)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(master);
    sa.sin_port = htons(1025);
    std::uint32_t local = 0;
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0)
    {
        socklen_t len = sizeof sa;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
            local = ntohl(sa.sin_addr.s_addr);
    }
    close(fd);
    return local;
}

// Body of the server thread. The pipe and the tick are registered once and survive rebinding; the
// outer loop binds the listeners again after a lost acceptor or a failed poll, keeping the
// connections. The clean-up at the end runs on this thread too, so no handler can run beside it.
void TcpServer::Impl::run()
{
    dispatcher.enqueueEvent(pipe[0], reader([this](int f, short) { return onPipe(f); }));
    tick.reset(new ZyIO::NativeTimer(dispatcher));
    // Supervision and deferred answers are checked on this tick.
    const unsigned period = 50;
    tick->start(period, [this](ZyIO::error_code) { return onTick(); });
    while (!stopping)
    {
        lostAcceptor = false;
        if (!bindAll())
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            continue;
        }
        while (!stopping && !lostAcceptor)
        {
            if (dispatcher.poll(1000) != 0)
            {
                Log::err("POLL FAILED: errno=%d", errno);
                break;
            }
        }
        if (!stopping)
            Log::msg(1, "Will re-initialize acceptor sockets.");
    }
    for (auto& c : std::list<std::shared_ptr<SlaveConnection>>(slaves))
        closeSlave(c, nullptr, 0);
    for (auto& h : std::list<std::shared_ptr<HttpConnection>>(https))
        closeHttp(h);
    // Receivers close their sockets when destroyed, so the descriptors leave the dispatcher first,
    // and the channel connection they send on is detached last.
    for (auto& r : receivers)
        if (r->receiver->socket() >= 0)
            dispatcher.doRemoveAll(r->receiver->socket());
    receivers.clear();
    if (pulseCoid >= 0)
        plat_connect_detach(pulseCoid);
    tick.reset();
    if (monitor)
        dispatcher.doRemoveAll(monitor->getDescriptor());
    monitor.reset();
    dispatcher.doRemoveAll(pipe[0]);
    closeAcceptors();
}

bool TcpServer::Impl::onAccept(int fd)
{
    sockaddr_in sa;
    int s = -1;
    if (!acceptOne(fd, sa, s, "TCP", true))
        return false;
    if (s < 0)
        return true;
    const int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in local;
    socklen_t llen = sizeof local;
    getsockname(s, reinterpret_cast<sockaddr*>(&local), &llen);
    const std::uint32_t peer = ntohl(sa.sin_addr.s_addr);
    Log::msg(3, "Connected slave from %s", dotted(peer).c_str());
    startSlave(s, peer, ntohl(local.sin_addr.s_addr));
    return true;
}

// The link starts out waiting for credentials, with the supervision deadline already running, so a
// peer that sends nothing is closed too: with 21000 ms, at the first tick from then.
void TcpServer::Impl::startSlave(int fd, std::uint32_t peer, std::uint32_t local)
{
    auto c = std::make_shared<SlaveConnection>();
    c->fd = fd;
    c->info = std::make_shared<TcpSlaveInfo>(std::make_shared<ConnectionContext>(), peer, local);
    c->in.resize(kFrameHeaderBytes);
    c->lastMessage = c->lastCheck = nowMs();
    c->deadline = c->lastMessage + supervisionMs;
    Log::msg(4, "Initially starting timer with timeout=%d ms", supervisionMs);
    slaves.push_back(c);
    // onStall lies inside the connection itself: a shared pointer there would keep the object
    // alive for good. Each callback locks the weak pointer for the time of its call.
    std::weak_ptr<SlaveConnection> weak = c;
    c->onStall = [this, weak]
    {
        if (std::shared_ptr<SlaveConnection> s = weak.lock())
            closeSlave(s, "Request frame not complete within %d ms. Closing connection.", frameTimeoutMs());
    };
    dispatcher.enqueueEvent(fd, reader(
                                    [this, weak](int, short)
                                    {
                                        std::shared_ptr<SlaveConnection> s = weak.lock();
                                        return s && !s->closed && onSlaveReadable(s);
                                    }));
}

bool TcpServer::Impl::onSlaveReadable(const std::shared_ptr<SlaveConnection>& c)
{
    if (!c->credentials)
    {
        std::uint8_t cred[MasterProtocol::kCredentialsBytes];
        const ssize_t n = recv(c->fd, cred, sizeof cred, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return true;
        if (n != static_cast<ssize_t>(sizeof cred) || !MasterProtocol::getCredentials(cred, c->pid))
        {
            closeSlave(c, "NameregistryClient::handleCredentials: Closing connection due to  %d", -2);
            return false;
        }
        c->credentials = true;
        c->lastMessage = nowMs();
        return true;
    }
    if (c->state == SlaveConnection::WRITING || c->state == SlaveConnection::WAITING)
        return true; // one request in flight: the next is read after the answer
    const ssize_t n = recv(c->fd, c->in.data() + c->have, c->in.size() - c->have, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return true;
    if (n <= 0)
    {
        closeSlave(c, "NameregistryClientBase::handleRead: Closing connection due to  %d", n == 0 ? -1 : errno);
        return false;
    }
    c->lastMessage = nowMs();
    // A slave that keeps a frame half sent is closed even while bytes trickle.
    if (c->have == 0 && !stalls.watch(*c, static_cast<unsigned>(frameTimeoutMs())))
    {
        closeSlave(c, "No timer for a request frame's deadline (errno %d). Closing connection.", errno);
        return false;
    }
    c->have += static_cast<std::size_t>(n);
    // Until here the input buffer has just the header's size, so have cannot exceed it. A payload
    // length of 0 makes in.size() equal have, and the next test handles the frame in the same
    // call.
    if (c->state == SlaveConnection::HEADER && c->have == kFrameHeaderBytes)
    {
        MasterProtocol::FrameHeader h;
        const MasterProtocol::FrameCheck check = MasterProtocol::checkRequestHeader(c->in.data(), h);
        if (check == MasterProtocol::FrameBadMagic)
        {
            closeSlave(c, "Invalid request frame magic detected. Closing connection.", 0);
            return false;
        }
        // No registry request is larger; a bigger length is not ours.
        if (check == MasterProtocol::FrameTooLong)
        {
            Log::err("Request frame of %u bytes exceeds %u. Closing connection.", h.length,
                     MasterProtocol::kMaxRequestBytes);
            closeSlave(c, nullptr, 0);
            return false;
        }
        c->in.resize(kFrameHeaderBytes + h.length);
        c->state = SlaveConnection::PAYLOAD;
    }
    if (c->state == SlaveConnection::PAYLOAD && c->have == c->in.size())
    {
        // Unwatched before handling: the deadline covers receiving the frame, not the core's work
        // or the answer.
        stalls.unwatch(*c);
        handleFrame(c);
        return !c->closed;
    }
    return true;
}

// Runs one whole request through the core and arranges its answer. The core's dispatcher works on
// ctx; unless that is left DEFERRED, its output is copied to out, as ctx ends with this function.
void TcpServer::Impl::handleFrame(const std::shared_ptr<SlaveConnection>& c)
{
    const std::uint32_t code = Wire::getU32(c->in.data() + 8);
    // The pipe's write end goes along so that a deferred answer can come back to onPipe.
    SocketMessageContext ctx(c->info, c->in.data(), c->in.size(), pipe[1]);
    ConnectionContext& cc = c->info->context();
    if (!Nameregistry::instance().handleDevctl(code, ctx, cc))
    {
        Log::msg(1, "Received unknown request '%d'\n", static_cast<int>(code));
        ctx.finish(12, true);
    }
    bool closedOlder = false;
    // A ping that leaves slaveId set identifies the slave. Other links with that id are leftovers
    // of the same slave and are closed; the copy of the list is needed since closeSlave changes
    // it.
    if (code == DCMD_FND_MASTER_PING_ID && cc.slaveId != 0)
    {
        for (auto& other : std::list<std::shared_ptr<SlaveConnection>>(slaves))
        {
            if (other == c || other->closed || other->info->context().slaveId != cc.slaveId)
                continue;
            Log::msg(1, "formerly remove od possibly dangling client OCB [%d] with id=%d",
                     static_cast<int>(other->info->number()), static_cast<int>(cc.slaveId));
            closeSlave(other, nullptr, 0);
            closedOlder = true;
        }
        slaves.remove(c);
        slaves.push_front(c);
        if (closedOlder && reconnectDelayMs() > 0)
        {
            // Give the older link's clean-up time before the slave goes on.
            Log::msg(1, "Will defer response on DCMD_MASTER_PING_ID for slave extendedID=%d",
                     static_cast<int>(cc.slaveId));
            ctx.defer(true);
            // onTick sends this answer: with a delay of 500 ms, on the first tick 500 ms or more
            // from now.
            c->deferredPingReplyAt = nowMs() + reconnectDelayMs();
        }
    }
    c->in.assign(kFrameHeaderBytes, 0);
    c->have = 0;
    if (ctx.state() == MessageContext::DEFERRED)
    {
        c->state = SlaveConnection::WAITING;
        return;
    }
    c->out.assign(ctx.output(), ctx.output() + ctx.outputBytes());
    sendReply(c);
}

// Tries to send at once and registers a write handler just for what the socket did not take, so
// short answers need no further dispatcher round. onSlaveWritable returns false both when done and
// when closed.
void TcpServer::Impl::sendReply(const std::shared_ptr<SlaveConnection>& c)
{
    c->sent = 0;
    c->state = SlaveConnection::WRITING;
    if (!onSlaveWritable(c) || c->closed)
        return;
    if (c->state == SlaveConnection::WRITING)
        writeWhenReady(c, &Impl::onSlaveWritable);
}

template <class C>
void TcpServer::Impl::writeWhenReady(const std::shared_ptr<C>& c, bool (Impl::*onWritable)(const std::shared_ptr<C>&))
{
    std::weak_ptr<C> weak = c;
    dispatcher.enqueueEvent(c->fd, writer(
                                       [this, weak, onWritable](int, short)
                                       {
                                           std::shared_ptr<C> s = weak.lock();
                                           return s && !s->closed && (this->*onWritable)(s);
                                       }));
}

// True while output remains.
bool TcpServer::Impl::onSlaveWritable(const std::shared_ptr<SlaveConnection>& c)
{
    const int rc = sendRest(c->fd, c->out.data(), c->out.size(), c->sent);
    if (rc == 0)
        return true;
    if (rc < 0)
    {
        closeSlave(c, "evaluateWriteResult Closing connection due to  %d", errno);
        return false;
    }
    c->out.clear();
    c->state = SlaveConnection::HEADER;
    // Frames that came in while this one was answered wait in the socket.
    return false;
}

// Ends a slave's link in one place and does nothing on a second call. The text in why is a format
// with at most one %d for code, or null for no log line. Callers pass a pointer of their own
// rather than an element of slaves, since remove() destroys the element.
void TcpServer::Impl::closeSlave(const std::shared_ptr<SlaveConnection>& c, const char* why, int code)
{
    if (c->closed)
        return;
    if (why)
        Log::err(why, code);
    c->closed = true;
    stalls.unwatch(*c);
    slaves.remove(c);
    Log::msg(2, ">TCP IOCLOSE OCB [%d](%p)", static_cast<int>(c->info->number()), static_cast<void*>(c.get()));
    c->info->context().handleClosed(*c->info, c->info->registryLink);
    dispatcher.doRemoveAll(c->fd);
    close(c->fd);
    c->fd = -1;
}

// Takes finished jobs from the pipe and sends their answers on the server thread. A pipe does not
// split writes this small, so a read yields a whole pointer or nothing.
bool TcpServer::Impl::onPipe(int fd)
{
    for (;;)
    {
        Job* job = nullptr;
        const ssize_t n = read(fd, &job, sizeof job);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != static_cast<ssize_t>(sizeof job))
            return true;
        if (!job)
            return true; // the stop request; the loop sees the flag
        Log::msg(5, "Finished job in socket context: status=%d, ret_val=%d", static_cast<int>(job->status),
                 static_cast<int>(job->retVal));
        // The slave may have closed while the job ran. Its connection is then not in the list,
        // owner stays empty and the answer is dropped, but the job is still destroyed.
        std::shared_ptr<SlaveConnection> owner;
        for (auto& c : slaves)
            if (job->context && &job->context->connection() == c->info.get())
                owner = c;
        if (owner && owner->state == SlaveConnection::WAITING)
        {
            FrameBuffer<512> frame;
            SocketMessageContext::jobFrame(*job, frame);
            owner->out.assign(frame.data(), frame.data() + frame.size());
            sendReply(owner);
        }
        Job::destroy(job);
    }
}

// Does the work that no descriptor announces: arming the slave port once the channel exists,
// sending delayed ping answers, supervising slaves and ending overdue HTTP exchanges. Both loops
// go over copies, as closing changes the lists.
bool TcpServer::Impl::onTick()
{
    const std::int64_t now = nowMs();
    if (slaveWaitsForChannel && slaveAcceptor >= 0 && options.ownChannel && options.ownChannel() >= 0)
    {
        slaveWaitsForChannel = false;
        if ((dispatcher.getMask(slaveAcceptor) & POLLIN) == 0)
            dispatcher.enqueueEvent(slaveAcceptor, reader([this](int f, short) { return onSlavePortAccept(f); }));
    }
    for (auto& c : std::list<std::shared_ptr<SlaveConnection>>(slaves))
    {
        if (!c->closed && c->deferredPingReplyAt != 0 && now >= c->deferredPingReplyAt)
        {
            Log::msg(1, "Timeout for DCMD_MASTER_PING_ID reply exceeded. Sending response...");
            c->deferredPingReplyAt = 0;
            c->out.assign(MasterProtocol::kFrameHeaderBytes, 0);
            MasterProtocol::putFrameHeader(c->out.data(), 0, 0);
            sendReply(c);
        }
        if (c->closed || now < c->deadline)
            continue;
        Log::msg(5, "Having timer timeout");
        // Nothing came since the previous check, so the slave is taken for dead. With 21000 ms and
        // a last message at 5000, the check at 21000 sets the deadline to 26000; if nothing
        // arrives until then, the link is closed 21000 ms after that message.
        if (c->lastMessage <= c->lastCheck)
        {
            Log::warn(2, "Got timeout on TCP/IP: will close the connection");
            closeSlave(c, nullptr, 0);
            continue;
        }
        const std::int64_t ago = now - c->lastMessage;
        Log::msg(5, "Last message from slave was %d ms ago\n", static_cast<int>(ago));
        std::int64_t next = supervisionMs - ago;
        if (next < 0)
            next = supervisionMs;
        Log::msg(4, "Starting timer with timeout=%d ms", static_cast<int>(next));
        c->deadline = now + next;
        c->lastCheck = c->lastMessage;
    }
    for (auto& h : std::list<std::shared_ptr<HttpConnection>>(https))
    {
        if (!h->closed && now >= h->deadline)
        {
            Log::msg(2, "HTTP connection from %s closed: no complete request in time", dotted(h->peer).c_str());
            closeHttp(h);
        }
    }
    return !stopping;
}

// ---- HTTP status page ----

bool TcpServer::Impl::onHttpAccept(int fd)
{
    sockaddr_in sa;
    int s = -1;
    if (!acceptOne(fd, sa, s, "HTTP", false))
        return false;
    if (s < 0)
        return true;
    if (https.size() >= kMaxHttpConnections)
    {
        // The oldest peer still without a whole request gives way: a stream
        // of idle peers would otherwise take every freed slot, and a real
        // request would never be served.
        std::shared_ptr<HttpConnection> oldest;
        for (const auto& o : https)
            if (!o->closed && o->reply.empty())
            {
                oldest = o;
                break;
            }
        // Every open page has its request and is being answered, so the newcomer is turned away.
        if (!oldest)
        {
            Log::err("HTTP connection from %s refused: %zu pages open", dotted(ntohl(sa.sin_addr.s_addr)).c_str(),
                     https.size());
            close(s);
            return true;
        }
        Log::msg(2, "HTTP connection from %s closed: no complete request, %zu pages open", dotted(oldest->peer).c_str(),
                 https.size());
        closeHttp(oldest);
    }
    auto h = std::make_shared<HttpConnection>();
    h->fd = s;
    h->deadline = nowMs() + kHttpDeadlineMs;
    h->peer = ntohl(sa.sin_addr.s_addr);
    https.push_back(h);
    std::weak_ptr<HttpConnection> weak = h;
    dispatcher.enqueueEvent(s, reader(
                                   [this, weak](int, short)
                                   {
                                       std::shared_ptr<HttpConnection> c = weak.lock();
                                       return c && !c->closed && onHttpReadable(c);
                                   }));
    return true;
}

namespace
{
// Returns the number behind the first 'content-length' in any letter case, as 12 for
// 'Content-Length: 12', or -1 when the text has none. With -1, onHttpReadable takes a request as
// complete at its blank line.
long contentLength(const char* text)
{
    for (const char* p = text; *p; ++p)
    {
        if (strncasecmp(p, "content-length", 14) != 0)
            continue;
        p += 14;
        while (*p == ':' || *p == ' ' || *p == '\t')
            ++p;
        return std::strtol(p, nullptr, 10);
    }
    return -1;
}
} // namespace

bool TcpServer::Impl::onHttpReadable(const std::shared_ptr<HttpConnection>& h)
{
    // At least 1: a full buffer counts as complete below and ends the reading.
    const std::size_t room = sizeof h->request - 1 - h->received;
    const ssize_t n = recv(h->fd, h->request + h->received, room, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return true;
    if (n <= 0)
    {
        closeHttp(h);
        return false;
    }
    h->received += static_cast<std::size_t>(n);
    h->request[h->received] = '\0';
    const bool full = h->received == sizeof h->request - 1;
    const char* blank = std::strstr(h->request, "\r\n\r\n");
    bool complete = full;
    if (blank)
    {
        const char* body = blank + 4;
        // A request starting with 'P' carries a body and is whole when as many bytes follow the
        // blank line as its header states; others end at the blank line. A full buffer ends both,
        // as nothing more fits.
        if (h->request[0] == 'P')
            complete = full || static_cast<long>(h->request + h->received - body) >= contentLength(h->request);
        else
            complete = true;
    }
    if (!complete)
        return true;
    // From here the write path carries the exchange on, so this read handler ends whether or not
    // the reply is out.
    answerHttp(h);
    return false;
}

// Builds the whole reply in memory, then starts sending it. A request starting with 'P' brings
// commands joined by '&'; for others the path picks a report. Each outcome is sent with status
// 200, so OK and FAIL differ in the body alone.
void TcpServer::Impl::answerHttp(const std::shared_ptr<HttpConnection>& h)
{
    std::string body;
    // A request that fills the buffer may be cut short, so a POST of that size runs no command and
    // gets FAIL.
    const bool full = h->received == sizeof h->request - 1;
    const char* blank = std::strstr(h->request, "\r\n\r\n");
    Nameregistry& core = Nameregistry::instance();
    if (h->request[0] == 'P')
    {
        // Runtime commands change the daemon: only from this host.
        if (h->peer != kLoopback && (h->peer >> 24) != 127)
        {
            Log::err("HTTP POST from %s refused", dotted(h->peer).c_str());
            body = "FAIL";
        }
        else if (blank && !full)
        {
            // For the body ' verbose=3&console=1' and a line end, the blanks are cut and
            // runCommand is called with 'verbose=3' and then 'console=1'. Empty pieces between two
            // '&' are skipped.
            std::string text(blank + 4);
            std::size_t at = text.find_first_not_of(" \t\r\n");
            text = at == std::string::npos ? std::string() : text.substr(at);
            while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
                text.pop_back();
            std::size_t from = 0;
            while (from <= text.size())
            {
                std::size_t amp = text.find('&', from);
                if (amp == std::string::npos)
                    amp = text.size();
                const std::string cmd = text.substr(from, amp - from);
                if (!cmd.empty())
                    RuntimeCommands::runCommand(cmd.c_str());
                from = amp + 1;
            }
            body = "OK";
        }
        else
            body = "FAIL";
    }
    else
    {
        const char* eol = std::strpbrk(h->request, "\r\n");
        const char* begin = h->request;
        const std::string line(begin, eol ? eol : begin + h->received);
        std::string path;
        if (line.size() >= 5)
        {
            const std::size_t sp = line.find(' ');
            if (sp != std::string::npos)
            {
                const std::size_t end = line.find(' ', sp + 1);
                // 'GET /cl HTTP/1.1' has blanks at 3 and 7 and gives '/cl'; without a second blank
                // the path runs to the end of the line.
                path = line.substr(sp + 1, end == std::string::npos ? std::string::npos : end - sp - 1);
            }
        }
        if (!path.empty())
        {
            CZyOTextStream out;
            // The second character chooses the report and a third one sets more: '/c' prints
            // server connects, '/cl' the cache, and '/' alone the status.
            const char second = path.size() > 1 ? path[1] : '\0';
            const bool more = path.size() > 2;
            switch (second)
            {
            case 'a':
                core.printClients(out);
                break;
            case 'c':
                if (more)
                    core.printCache(out);
                else
                    core.printServerConnect(out);
                break;
            case 'd':
                if (more)
                    core.printClientDetach(out);
                else
                    core.printServerDisconnect(out);
                break;
            case 'f':
                break;
            case 's':
                core.printServers(out);
                break;
            default:
                core.printStatus(out);
                break;
            }
            body.assign(out.data(), out.length());
        }
    }
    char header[256];
    std::snprintf(header, sizeof header,
                  "HTTP/1.1 200 OK\r\nContent-type: text/plain\r\nContent-transfer-encoding: 7-bit\r\n"
                  "Content-length: %zu\r\nConnection: close\r\n\r\n",
                  body.size());
    h->reply = std::string(header) + body;
    h->sent = 0;
    // A fresh time limit for taking the answer; what the request used up does not count.
    h->deadline = nowMs() + kHttpDeadlineMs;
    if (onHttpWritable(h))
        writeWhenReady(h, &Impl::onHttpWritable);
}

// Done and failed are alike here: both close the connection, which the reply's 'Connection: close'
// has announced. True asks for another call when the socket takes output again.
bool TcpServer::Impl::onHttpWritable(const std::shared_ptr<HttpConnection>& h)
{
    if (sendRest(h->fd, h->reply.data(), h->reply.size(), h->sent) == 0)
        return true;
    closeHttp(h);
    return false;
}

// Frees the slot in https as well, so another peer can be served; callers hold their own pointer
// across the call, since remove() destroys the list's.
void TcpServer::Impl::closeHttp(const std::shared_ptr<HttpConnection>& h)
{
    if (h->closed)
        return;
    h->closed = true;
    dispatcher.doRemoveAll(h->fd);
    close(h->fd);
    https.remove(h);
}

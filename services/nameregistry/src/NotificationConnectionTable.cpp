/*
 * Opens, shares, uses and closes the connections that notifications are sent over: TCP sockets,
 * IPC ports and pulse channels. The caller gets a plain integer descriptor from open, passes it to
 * send as often as needed and gives it back once with release. Neither call is told the kind
 * again; both find it by looking the descriptor up in the table's lists. Sockets, and pulse
 * connections under strategy 2, are shared by reference count, and a released socket may linger
 * for reuse until a sweep closes it. No lock is taken here, so calls on one table must not
 * overlap.
 */
#include "NotificationConnectionTable.hpp"

#include "IpcDevice.hpp"
#include "Log.hpp"

#include <plat/fd.h>
#include <plat/neutrino.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <vector>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace
{
// The monotonic clock keeps deadlines and release delays unaffected by changes to the system time.
std::uint64_t nowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

void closeRetry(int fd)
{
    while (::close(fd) < 0 && errno == EINTR)
    {
    }
}

// Address and port are in network order. A returned descriptor does not mean success: err is 0
// when connected, EINPROGRESS while pending, and otherwise the failure, in which case the caller
// still has to close the descriptor.
int connectNonBlocking(std::uint32_t addressNet, std::uint32_t portNet, int& err)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        err = errno;
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    // The socket stays non-blocking for its whole life, which is why send has to deal with EAGAIN.
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = addressNet;
    sa.sin_port = static_cast<in_port_t>(portNet);
    int rc;
    do
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    while (rc < 0 && errno == EINTR);
    err = rc == 0 ? 0 : errno;
    return fd;
}
} // namespace

NotificationConnectionTable::NotificationConnectionTable(int releaseDelayMs) : mReleaseDelayMs(releaseDelayMs) {}

// Everything is closed whatever its reference count, so no descriptor from this table may be used
// afterwards.
NotificationConnectionTable::~NotificationConnectionTable()
{
    for (const PulseEntry& e : mPulsePool)
        plat_connect_detach(e.coid);
    for (const PulseEntry& e : mPulseIds)
        plat_connect_detach(e.coid);
    for (const SocketEntry& e : mSocketPool)
        closeRetry(e.fd);
    for (int fd : mIpcSet)
        plat_close(fd);
}

void NotificationConnectionTable::sweep(std::uint64_t now)
{
    const std::uint64_t delay = static_cast<std::uint64_t>(mReleaseDelayMs) * 1000000ull;
    // Going from the back keeps the indexes still to be visited valid when an entry is erased.
    for (int i = static_cast<int>(mSocketPool.size()) - 1; i >= 0; --i)
    {
        SocketEntry& e = mSocketPool[static_cast<std::size_t>(i)];
        // A releaseTime of 0 marks a socket in use, which is never swept.
        if (e.releaseTime != 0 && now - e.releaseTime >= delay)
        {
            Log::msg(4, "Timeout on pulse channel/socket fd=%d. Closing it.", e.fd);
            closeRetry(e.fd);
            mSocketPool.erase(i);
        }
    }
}

namespace
{
// Whether the address (network order) is one of DSI_IP_TRUSTED_ADDRESSES;
// read on every new connection, which is rare.
bool isTrusted(std::uint32_t addressNet)
{
    const std::vector<std::uint32_t> trusted = []
    {
        std::vector<std::uint32_t> out;
        const char* list = std::getenv("DSI_IP_TRUSTED_ADDRESSES");
        std::string text = list ? list : "";
        std::size_t at = 0;
        while (at < text.size())
        {
            std::size_t comma = text.find(',', at);
            // The last entry has no comma after it; taking the end of the text sets at past the
            // end and stops the loop.
            if (comma == std::string::npos)
                comma = text.size();
            in_addr a;
            // Entries that do not parse, including empty ones as in "a,,b", are skipped. An unset
            // variable leaves the list empty, so no address matches.
            if (inet_pton(AF_INET, text.substr(at, comma - at).c_str(), &a) == 1)
                out.push_back(a.s_addr);
            at = comma + 1;
        }
        return out;
    }();
    for (std::uint32_t t : trusted)
        if (t == addressNet)
            return true;
    return false;
}
} // namespace

int NotificationConnectionTable::openSocket(std::uint32_t peer, std::uint32_t announced, std::uint32_t port)
{
    for (SocketEntry& e : mSocketPool)
    {
        // The key is what the client asked for, not the address finally connected to.
        if (e.peer == peer && e.announced == announced && e.port == port)
        {
            ++e.refs;
            // Reuse ends the waiting period; otherwise a later sweep would close a socket that is
            // in use again.
            e.releaseTime = 0;
            return e.fd;
        }
    }
    // peer comes in host order but announced in network order, so peer is converted before the two
    // are compared.
    const std::uint32_t peerNet = htonl(peer);
    // A peer may announce another address only when that one is trusted;
    // otherwise any host could make this registry connect anywhere.
    const bool hasAnnounced = announced != 0xFFFFFFFFu && (announced == peerNet || isTrusted(announced));
    if (announced != 0xFFFFFFFFu && !hasAnnounced)
        Log::warn(1, "Notification address of peer %u.%u.%u.%u is not trusted; using the peer's own",
                  (peer >> 24) & 0xFF, (peer >> 16) & 0xFF, (peer >> 8) & 0xFF, peer & 0xFF);
    std::uint32_t target = hasAnnounced ? announced : peerNet;
    int err = 0;
    int fd = connectNonBlocking(target, port, err);
    // Only a failure reported at once falls back to the peer's own address. One that shows up
    // while waiting below ends the attempt.
    if (fd >= 0 && err != 0 && err != EINPROGRESS && hasAnnounced)
    {
        closeRetry(fd);
        target = peerNet;
        fd = connectNonBlocking(target, port, err);
    }
    if (fd >= 0 && err == EINPROGRESS)
    {
        Log::msg(4, "Waiting for establishing a notification connection...");
        const std::uint64_t deadline =
            nowNs() + static_cast<std::uint64_t>(Log::settings().sendTimeoutMs.load()) * 1000000ull;
        err = ETIMEDOUT;
        for (;;)
        {
            // Remaining time is worked out afresh on each pass, so interrupted polls do not
            // stretch the total wait.
            const std::uint64_t now = nowNs();
            if (now >= deadline)
            {
                err = EAGAIN;
                break;
            }
            pollfd p{fd, POLLOUT, 0};
            // Rounded up to whole milliseconds: with 400000 ns left, poll waits 1 ms, where plain
            // division would give 0 and spin until the deadline.
            const int rc = ::poll(&p, 1, static_cast<int>((deadline - now + 999999ull) / 1000000ull));
            if (rc < 0 && errno == EINTR)
                continue;
            if (rc <= 0)
            {
                err = rc == 0 ? EAGAIN : errno;
                break;
            }
            int soerr = 0;
            socklen_t len = sizeof soerr;
            // A socket also turns writable when its connect fails; SO_ERROR tells the two apart,
            // with 0 meaning connected.
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
            err = soerr;
            break;
        }
    }
    if (fd < 0 || err != 0)
    {
        in_addr a;
        a.s_addr = target;
        char text[40];
        snprintf(text, sizeof text, "%s:%d", inet_ntoa(a), static_cast<int>(ntohs(static_cast<std::uint16_t>(port))));
        Log::warn(0, "Cannot connect to %s: errorcode=%d", text, err);
        if (fd >= 0)
            closeRetry(fd);
        return -1;
    }
    const int one = 1;
    // Messages are only 8 bytes long, and without this the stack could hold them back to merge
    // them with later ones.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The announced address is stored even if the fallback was used, so the next request with the
    // same values finds this entry.
    mSocketPool.push_back(SocketEntry{peer, announced, port, fd, 1, 0});
    return fd;
}

int NotificationConnectionTable::open(int kind, std::uint32_t peer, std::uint32_t address, std::uint32_t portOrChid)
{
    if (mReleaseDelayMs > 0)
    {
        const std::uint64_t now = nowNs();
        // Idle sockets are swept only when the previous open lies at least the release delay back.
        // With a delay of 0 release closes them itself, leaving nothing to sweep.
        if (now - mLastOpen >= static_cast<std::uint64_t>(mReleaseDelayMs) * 1000000ull)
            sweep(now);
        mLastOpen = now;
    }
    switch (kind)
    {
    case TCP:
        return openSocket(peer, address, portOrChid);
    case IPC:
    {
        const int fd = IpcDevice::open(static_cast<int>(address), O_WRONLY);
        // Each open gets its own port descriptor, with no sharing. Recording it here is what lets
        // send and release recognise it as IPC.
        if (fd >= 0)
            mIpcSet.push_back(fd);
        return fd;
    }
    default:
    {
        // Strategy 2 shares one connection per nd, pid and chid; the others attach anew for each
        // open and keep the entry in mPulseIds, without counting users.
        const bool pooled = Log::settings().strategy.load() == 2;
        if (pooled)
        {
            for (PulseEntry& e : mPulsePool)
            {
                if (e.nd == peer && e.pid == address && e.chid == portOrChid)
                {
                    ++e.refs;
                    return e.descriptor;
                }
            }
        }
        const int coid = plat_connect_attach(peer, static_cast<pid_t>(address), static_cast<int>(portOrChid),
                                             PLAT_NTO_SIDE_CHANNEL, PLAT_NTO_COF_CLOEXEC);
        if (coid < 0)
            return -1;
        // Sockets and pulse connections share one descriptor space here.
        const int descriptor = coid | PLAT_NTO_SIDE_CHANNEL;
        // Both numbers are kept: callers hold descriptor, while sending and detaching need the
        // coid.
        const PulseEntry entry{peer, address, portOrChid, coid, descriptor, 1};
        if (pooled)
            mPulsePool.push_back(entry);
        else
            mPulseIds.push_back(entry);
        return descriptor;
    }
    }
}

int NotificationConnectionTable::findPulse(const TZyVector<PulseEntry>& pool, int descriptor) const
{
    for (std::size_t i = 0; i < pool.size(); ++i)
        if (pool[i].descriptor == descriptor)
            return static_cast<int>(i);
    return -1;
}

// Returns nothing; failures are at most logged. A descriptor found in none of the lists is treated
// as a TCP socket, so it must be one that open returned and that has not been given back since.
void NotificationConnectionTable::send(int descriptor, int priority, std::uint32_t notificationId, std::uint32_t code,
                                       std::uint32_t value)
{
    if (mIpcSet.find(descriptor) >= 0)
    {
        std::uint8_t msg[16];
        std::uint32_t low = 0, high = 0;
        IpcDevice::session(low, high);
        const std::uint32_t words[4] = {code, value, low, high};
        // Words go out low byte first whatever the host's byte order: 0x12345678 becomes 78 56 34
        // 12.
        for (int w = 0; w < 4; ++w)
            for (int i = 0; i < 4; ++i)
                msg[4 * w + i] = static_cast<std::uint8_t>(words[w] >> (8 * i));
        ssize_t n;
        do
            n = plat_write(descriptor, msg, sizeof msg);
        while (n < 0 && errno == EINTR);
        // EPIPE alone is passed over without a log line.
        if (n < 0 && errno != EPIPE)
            Log::warn(0, " Error sending notification -%d- (ipc_write errno: %d)", static_cast<int>(notificationId),
                      errno);
        return;
    }
    int at = findPulse(mPulsePool, descriptor);
    const PulseEntry* pulse = at >= 0 ? &mPulsePool[static_cast<std::size_t>(at)] : nullptr;
    if (!pulse && (at = findPulse(mPulseIds, descriptor)) >= 0)
        pulse = &mPulseIds[static_cast<std::size_t>(at)];
    if (pulse)
    {
        if (plat_msg_send_pulse(pulse->coid, priority, static_cast<int>(code), static_cast<intptr_t>(value)) < 0)
            Log::warn(0, " Error sending notification -%d- (MsgSendPulse errno: %d)", static_cast<int>(notificationId),
                      errno);
        return;
    }
    std::uint8_t msg[8];
    for (int i = 0; i < 4; ++i)
    {
        msg[i] = static_cast<std::uint8_t>(code >> (8 * i));
        msg[4 + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    // The stream may accept only part of the message, so the loop goes on from the first unsent
    // byte.
    std::size_t sent = 0;
    while (sent < sizeof msg)
    {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that could end
        // the process.
        const ssize_t n = ::send(descriptor, msg + sent, sizeof msg - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
        {
            pollfd p{descriptor, POLLOUT, 0};
            // This can hold up the caller for the send timeout, and the full time applies again at
            // each wait.
            if (::poll(&p, 1, Log::settings().sendTimeoutMs.load()) > 0)
                continue;
            // poll may have changed errno, so it is set again for the log line below.
            errno = EAGAIN;
        }
        if (n <= 0)
        {
            Log::err(" Error sending notification -%d- (TCP send errno: %d)", static_cast<int>(notificationId), errno);
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
}

void NotificationConnectionTable::release(int descriptor)
{
    // Accepts the -1 of a notification that was never connected.
    if (descriptor < 0)
        return;
    const int ipc = mIpcSet.find(descriptor);
    if (ipc >= 0)
    {
        plat_close(descriptor);
        mIpcSet.erase(ipc);
        return;
    }
    const int pooled = findPulse(mPulsePool, descriptor);
    if (pooled >= 0)
    {
        PulseEntry& e = mPulsePool[static_cast<std::size_t>(pooled)];
        // The connection is detached with its last user; unlike sockets, pulse connections do not
        // linger. After the erase e is no longer valid.
        if (--e.refs <= 0)
        {
            plat_connect_detach(e.coid);
            mPulsePool.erase(pooled);
        }
        return;
    }
    const int plain = findPulse(mPulseIds, descriptor);
    if (plain >= 0)
    {
        // Entries in mPulseIds have a single user, so one release is enough to detach.
        plat_connect_detach(mPulseIds[static_cast<std::size_t>(plain)].coid);
        mPulseIds.erase(plain);
        return;
    }
    for (std::size_t i = 0; i < mSocketPool.size(); ++i)
    {
        SocketEntry& e = mSocketPool[i];
        if (e.fd != descriptor)
            continue;
        if (--e.refs <= 0)
        {
            // With a delay the socket stays open at zero references, and openSocket can take it up
            // again, raising refs from 0 to 1, until a sweep finds it expired.
            if (mReleaseDelayMs > 0)
                e.releaseTime = nowNs();
            else
            {
                closeRetry(e.fd);
                mSocketPool.erase(static_cast<int>(i));
            }
        }
        return;
    }
}

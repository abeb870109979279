#include "Daemon.hpp"

#include <corekit_net/ZyIOStallWatch.hpp>
#include <plat/neutrino.h>
#include <svclink/DSI.hpp>
#include <plat/slog.h>

#include <arpa/inet.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace pcbridge
{
// The rewriting reads the service-interface messages of libsvclink.
static_assert(offsetof(DSI::MessageHeader, cmd) == kDsiCommand, "command word");
static_assert(DSI::ConnectRequest == kDsiConnectRequest, "connect request");
static_assert(sizeof(DSI::MessageHeader) + offsetof(DSI::ConnectRequestInfo, masterChid) == kDsiReqMaster &&
                  sizeof(DSI::MessageHeader) + offsetof(DSI::ConnectRequestInfo, subChid) == kDsiReqSub &&
                  sizeof(DSI::MessageHeader) + offsetof(DSI::ConnectRequestInfo, pid) == kDsiReqPid &&
                  sizeof(DSI::MessageHeader) + offsetof(DSI::ConnectRequestInfo, nd) == kDsiReqNd,
              "the request's addressing");
static_assert(offsetof(DSI::ConnectRequestInfo, masterChid) == kDsiRepMaster &&
                  offsetof(DSI::ConnectRequestInfo, subChid) == kDsiRepSub &&
                  offsetof(DSI::ConnectRequestInfo, pid) == kDsiRepPid &&
                  offsetof(DSI::ConnectRequestInfo, nd) == kDsiRepNd,
              "the reply's addressing");

std::atomic<int> gVerbosity{0};

namespace
{
std::size_t const kLineMax = 510;

void logLine(int level, char const* kind, int severity, char const* fmt, va_list ap)
{
    char text[kLineMax + 1];
    vsnprintf(text, sizeof text, fmt, ap);
    plat_slogf(4, severity, "%s", text);
    if (gVerbosity.load() > 0)
    {
        char line[kLineMax + 64];
        int const n =
            snprintf(line, sizeof line, "%06d %d%c %s: %s", static_cast<int>(getpid()), level, 'U', kind, text);
        // A line holds at most kLineMax characters.
        std::size_t const len = std::min<std::size_t>(n < 0 ? 0 : static_cast<std::size_t>(n), kLineMax);
        line[len] = '\n';
        fwrite(line, 1, len + 1, stderr);
    }
}

std::mutex gSendLock;

} // namespace

void logMsg(int level, char const* fmt, ...)
{
    if (level > gVerbosity.load())
    {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    logLine(level, "MSG", PLAT_SLOG_INFO, fmt, ap);
    va_end(ap);
}

void logWarn(int level, char const* fmt, ...)
{
    if (level > gVerbosity.load())
    {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    logLine(level, "WRN", PLAT_SLOG_WARNING, fmt, ap);
    va_end(ap);
}

void logErr(char const* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    logLine(0, "ERR", PLAT_SLOG_ERROR, fmt, ap);
    va_end(ap);
}

// ---- handle pool ----
std::string Handle::peerText() const
{
    char a[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &peer.sin_addr, a, sizeof a);
    return std::string(a) + ":" + std::to_string(ntohs(peer.sin_port));
}

HandlePool& HandlePool::instance()
{
    static HandlePool* pool = new HandlePool();
    return *pool;
}

Handle* HandlePool::take(int sock, sockaddr_in const& peer)
{
    std::lock_guard<std::mutex> guard(mLock);
    for (std::size_t k = 1; k <= kPoolSlots; ++k)
    {
        std::size_t const i = (mLast + k) % kPoolSlots;
        if (mSlots[i].sock < 0)
        {
            mLast = i;
            mSlots[i].sock = sock;
            mSlots[i].unread = 0;
            mSlots[i].stall = nullptr;
            mSlots[i].watching = false;
            mSlots[i].stalled = false;
            mSlots[i].peer = peer;
            return &mSlots[i];
        }
    }
    return nullptr;
}

void HandlePool::release(Handle* h)
{
    if (h->stall != nullptr)
    {
        stallGuard().detach(h->stall);
        h->stall = nullptr;
    }
    std::lock_guard<std::mutex> guard(mLock);
    close(h->sock);
    h->sock = -1;
    h->unread = 0;
}

// ---- frame I/O ----
namespace
{
bool sendAll(int sock, iovec* iov, int parts)
{
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = static_cast<std::size_t>(parts);
    while (m.msg_iovlen > 0)
    {
        ssize_t const n = sendmsg(sock, &m, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            return false;
        }
        std::size_t left = static_cast<std::size_t>(n);
        while (m.msg_iovlen > 0 && left >= m.msg_iov->iov_len)
        {
            left -= m.msg_iov->iov_len;
            ++m.msg_iov;
            --m.msg_iovlen;
        }
        if (m.msg_iovlen > 0)
        {
            m.msg_iov->iov_base = static_cast<char*>(m.msg_iov->iov_base) + left;
            m.msg_iov->iov_len -= left;
        }
    }
    return true;
}

// Exactly n bytes, or false.
bool recvAll(int sock, void* out, std::size_t n)
{
    std::size_t done = 0;
    while (done < n)
    {
        ssize_t const r = recv(sock, static_cast<char*>(out) + done, n - done, 0);
        if (r < 0 && errno == EINTR)
        {
            continue;
        }
        if (r <= 0)
        {
            return false;
        }
        done += static_cast<std::size_t>(r);
    }
    return true;
}

// The whole next frame is in the socket's receive queue.
bool frameArrived(int sock)
{
    int avail = 0;
    std::uint8_t head[kFrameHeaderSize];
    std::uint32_t length = 0;
    if (ioctl(sock, FIONREAD, &avail) != 0 || avail < static_cast<int>(kFrameHeaderSize) ||
        recv(sock, head, sizeof head, MSG_PEEK | MSG_DONTWAIT) != static_cast<ssize_t>(sizeof head) ||
        decodeFrameHeader(head, sizeof head, &length) != FrameCheck::OK)
    {
        return false;
    }
    return static_cast<std::uint64_t>(avail) >= kFrameHeaderSize + length;
}
} // namespace

bool sendBytes(Handle& h, void const* p, std::size_t n)
{
    iovec iov = {const_cast<void*>(p), n};
    return sendAll(h.sock, &iov, 1);
}

bool sendFrame(Handle& h, void const* a, std::size_t na, void const* b, std::size_t nb)
{
    std::uint8_t head[kFrameHeaderSize];
    encodeFrameHeader(static_cast<std::uint32_t>(na + nb), head);
    iovec iov[3] = {{head, sizeof head}, {const_cast<void*>(a), na}, {const_cast<void*>(b), nb}};
    std::lock_guard<std::mutex> guard(gSendLock);
    return sendAll(h.sock, iov, nb > 0 ? 3 : 2);
}

ReadResult readFrameHeader(Handle& h)
{
    if (!skipPayload(h))
    {
        return ReadResult::CLOSED;
    }
    // A frame that is already here whole needs no deadline: the listeners'
    // thread is only asked for one when a read could wait, from the frame's
    // first byte.
    if (!h.watching && !frameArrived(h.sock))
    {
        pollfd p{h.sock, POLLIN, 0};
        while (poll(&p, 1, -1) < 0)
        {
            if (errno != EINTR)
            {
                return ReadResult::CLOSED;
            }
        }
    }
    if (!h.watching && !frameArrived(h.sock))
    {
        stallGuard().watch(h.stall, ZyIO::stallTimeoutMs());
        h.watching = true;
    }
    std::uint8_t head[kFrameHeaderSize];
    if (!recvAll(h.sock, head, sizeof head))
    {
        return ReadResult::CLOSED;
    }
    std::uint32_t length = 0;
    switch (decodeFrameHeader(head, sizeof head, &length))
    {
    case FrameCheck::OK:
        h.unread = length;
        return ReadResult::OK;
    case FrameCheck::TOO_LARGE:
        logErr("frame of %u bytes from %s is above the cap of %u", length, h.peerText().c_str(), kMaxMessage);
        return ReadResult::BAD;
    default:
        logErr("bad frame magic from %s", h.peerText().c_str());
        return ReadResult::BAD;
    }
}

long readPayload(Handle& h, void* out, std::size_t n)
{
    std::size_t const take = std::min<std::size_t>(n, h.unread);
    if (!recvAll(h.sock, out, take))
    {
        return -1;
    }
    h.unread -= static_cast<std::uint32_t>(take);
    return static_cast<long>(take);
}

bool skipPayload(Handle& h)
{
    std::uint8_t sink[4096];
    while (h.unread > 0)
    {
        if (readPayload(h, sink, sizeof sink) < 0)
        {
            return false;
        }
    }
    return true;
}

void frameDone(Handle& h)
{
    if (!h.watching)
    {
        return;
    }
    h.watching = false;
    stallGuard().unwatch(h.stall);
}

// ---- threads ----
namespace
{
int const kServicePriority = 10;
std::size_t const kServiceStack = 32 * 1024; // raised to the platform's floor

struct ThreadStart
{
    void* (*fn)(void*);
    void* arg;
};

void* serviceThread(void* p)
{
    ThreadStart const s = *static_cast<ThreadStart*>(p);
    delete static_cast<ThreadStart*>(p);
    plat_thread_set_priority(plat_thread_self(), kServicePriority);
    return s.fn(s.arg);
}
} // namespace

bool startServiceThread(void* (*fn)(void*), void* arg)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kServiceStack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    ThreadStart* const s = new ThreadStart{fn, arg};
    int tid = 0;
    int const rc = plat_thread_create(&tid, &attr, serviceThread, s);
    pthread_attr_destroy(&attr);
    if (rc != 0)
    {
        delete s;
        logErr("cannot start a service thread (errno %d)", rc);
        return false;
    }
    return true;
}

// ---- connection list ----
Bridge::~Bridge()
{
    ConnectionList::instance().remove(this);
    HandlePool::instance().release(mHandle);
}

bool Bridge::readOpening(std::uint16_t kind, Opening* o, std::string* text, std::size_t textMax)
{
    if (readFrameHeader(*mHandle) != ReadResult::OK)
    {
        return false;
    }
    std::uint8_t block[kOpeningSize];
    if (readPayload(*mHandle, block, sizeof block) != static_cast<long>(sizeof block) ||
        !decodeOpening(block, sizeof block, o) || o->kind != kind)
    {
        logWarn(1, "bad opening from %s", mHandle->peerText().c_str());
        return false;
    }
    std::string t(std::min<std::size_t>(mHandle->unread, textMax), '\0');
    if (readPayload(*mHandle, &t[0], t.size()) != static_cast<long>(t.size()) || !skipPayload(*mHandle))
    {
        return false;
    }
    frameDone(*mHandle);
    *text = t.substr(0, t.find('\0'));
    return true;
}

ConnectionList& ConnectionList::instance()
{
    static ConnectionList* list = new ConnectionList();
    return *list;
}

void ConnectionList::add(Bridge* b)
{
    std::lock_guard<std::mutex> guard(mLock);
    mList.push_back(b);
}

void ConnectionList::remove(Bridge* b)
{
    std::lock_guard<std::mutex> guard(mLock);
    mList.erase(std::remove(mList.begin(), mList.end(), b), mList.end());
}

std::string ConnectionList::status() const
{
    std::string out = "pcbridged - Version 1.0, build: " __DATE__ ", " __TIME__ "\n\n";
    std::lock_guard<std::mutex> guard(mLock);
    for (Bridge const* b : mList)
    {
        b->describe(out);
    }
    return out;
}

// ---- proxy-channel table ----
ProxyTable& ProxyTable::instance()
{
    static ProxyTable* table = new ProxyTable();
    return *table;
}

void ProxyTable::add(ProxyEntry const& e)
{
    std::lock_guard<std::mutex> guard(mLock);
    mEntries.push_back(e);
}

void ProxyTable::removeLocal(std::int32_t pid, std::int32_t chid)
{
    std::lock_guard<std::mutex> guard(mLock);
    mEntries.erase(std::remove_if(mEntries.begin(), mEntries.end(),
                                  [&](ProxyEntry const& e) { return e.localPid == pid && e.localChid == chid; }),
                   mEntries.end());
}

bool ProxyTable::pcToUnit(std::int32_t pcPid, std::int32_t pcChid, ProxyEntry* out) const
{
    std::lock_guard<std::mutex> guard(mLock);
    for (auto it = mEntries.rbegin(); it != mEntries.rend(); ++it)
    {
        if (it->pcPid == pcPid && it->pcChid == pcChid)
        {
            *out = *it;
            return true;
        }
    }
    return false;
}

bool ProxyTable::unitToPc(std::int32_t localPid, std::int32_t localChid, ProxyEntry* out) const
{
    std::lock_guard<std::mutex> guard(mLock);
    for (auto it = mEntries.rbegin(); it != mEntries.rend(); ++it)
    {
        if (it->localPid == localPid && it->localChid == localChid)
        {
            *out = *it;
            return true;
        }
    }
    return false;
}

// ---- connect rewriting ----
namespace
{
// Both pairs (pid, master) and (pid, sub) at the given offsets are proxied:
// they are written with the unit's values and nd.
bool translateToUnit(std::uint8_t* p, std::size_t master, std::size_t sub, std::size_t pid, std::size_t nd,
                     int remoteNd, char const* what)
{
    std::int32_t const m = static_cast<std::int32_t>(get32(p + master));
    std::int32_t const s = static_cast<std::int32_t>(get32(p + sub));
    std::int32_t const id = static_cast<std::int32_t>(get32(p + pid));
    logMsg(2, "PlugIn %s 1: master:%d, sub:%d, pid:%d, nid:%d", what, m, s, id, static_cast<int>(get32(p + nd)));
    ProxyEntry em, es;
    if (!ProxyTable::instance().pcToUnit(id, m, &em) || !ProxyTable::instance().pcToUnit(id, s, &es))
    {
        return false;
    }
    int const localNd = plat_netmgr_remote_nd(remoteNd, static_cast<int>(PLAT_ND_LOCAL_NODE));
    put32(p + master, static_cast<std::uint32_t>(em.localChid));
    put32(p + sub, static_cast<std::uint32_t>(es.localChid));
    put32(p + pid, static_cast<std::uint32_t>(em.localPid));
    put32(p + nd, static_cast<std::uint32_t>(localNd < 0 ? 0 : localNd));
    logMsg(2, "PlugIn %s 2: master:%d, sub:%d, pid:%d, nid:%d", what, em.localChid, es.localChid, em.localPid, localNd);
    return true;
}
} // namespace

void ConnectRewrite::callFromHost(std::uint8_t* msg, std::size_t n, int targetNd)
{
    if (!on || n < kDsiReqNd + 4 || get32(msg + kDsiCommand) != kDsiConnectRequest)
    {
        return;
    }
    translateToUnit(msg, kDsiReqMaster, kDsiReqSub, kDsiReqPid, kDsiReqNd, targetNd, "CALL_FROM_HOST");
    state = kDsiConnectRequest;
}

void ConnectRewrite::returnToHost(std::uint8_t* reply, std::size_t n, std::uint32_t headerNd)
{
    if (!on || state != kDsiConnectRequest)
    {
        return;
    }
    if (n >= kDsiRepNd + 4)
    {
        logMsg(2, "PlugIn RETURN_TO_HOST");
        put32(reply + kDsiRepNd, headerNd);
    }
    state = 0;
}

void ConnectRewrite::callToHost(std::uint8_t* msg, std::size_t n, std::uint32_t pcNodeWord)
{
    if (!on || n < kDsiReqNd + 4 || get32(msg + kDsiCommand) != kDsiConnectRequest)
    {
        return;
    }
    logMsg(2, "PlugIn CALL_TO_HOST");
    put32(msg + kDsiReqNd, (get32(msg + kDsiReqNd) << 16) | pcNodeWord);
    state = kDsiConnectRequest;
}

void ConnectRewrite::returnFromHost(std::uint8_t* reply, std::size_t n, int clientNd)
{
    if (!on || state != kDsiConnectRequest)
    {
        return;
    }
    if (n >= kDsiRepNd + 4)
    {
        translateToUnit(reply, kDsiRepMaster, kDsiRepSub, kDsiRepPid, kDsiRepNd, clientNd, "RETURN_FROM_HOST");
    }
    state = 0;
}
} // namespace pcbridge

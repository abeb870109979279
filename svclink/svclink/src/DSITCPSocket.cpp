#include "DSITCPTransport.hpp"

#include <svclink/DSIConnectRequestSM.hpp>
#include <svclink/DSITCPSocket.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyAutoLock.hpp>
#include <corekit/ZyBinder.hpp>
#include <corekit_net/ZyIOPipe.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

CZyTraceScopeDef gsTraceServerScopeDef_sys_marlock_dsi_CDSITCPSocket_global("sys_marlock_dsi_CDSITCPSocket", "global");
CZyTraceScopeDef gsTraceServerScopeDef_sys_marlock_dsi_CDSITCPSocketImpl_global("sys_marlock_dsi_CDSITCPSocketImpl",
                                                                                "global");
namespace
{
CZyTraceScope const sTrace(gsTraceServerScopeDef_sys_marlock_dsi_CDSITCPSocket_global);
CZyTraceScope const sImpl(gsTraceServerScopeDef_sys_marlock_dsi_CDSITCPSocketImpl_global);

// The wake-up of the TCP thread: one byte per queued event.
class NotificationHandler : public ZyIO::HandlerBase
{
public:
    typedef ZyIO::ReadEventTraits EventTraits;

    NotificationHandler(IONotifiableEventQueue& queue, IONotifiableEventQueue::tHandler handler, void* context)
        : mQueue(queue), mHandler(handler), mContext(context)
    {
    }

    bool eval(int fd, short revents) override
    {
        if ((revents & 5) == 0)
            return true;
        char byte = 0;
        long n;
        do
            n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
        if (n == 1)
        {
            mQueue.eventTaken();
            if (SocketEvent* e = mQueue.pop())
            {
                mHandler(mContext, *e);
                delete e;
            }
        }
        return true;
    }

private:
    IONotifiableEventQueue& mQueue;
    IONotifiableEventQueue::tHandler mHandler;
    void* mContext;
};
} // namespace

// ---- helpers ----

bool DSITCP::bindSource(tDSIStreamSocket& socket)
{
    std::uint32_t const address = configuredSourceAddress();
    if (address == 0u)
        return true;
    tDSIEndpoint const local(static_cast<int>(address), 0);
    return ::bind(socket.getDescriptor(), local.data(), local.size()) == 0;
}

ZyIO::error_code DSITCP::openOutgoing(tDSIStreamSocket& socket)
{
    ZyIO::error_code const ec = socket.open();
    if (ec != 0)
        return ec;
    if (!bindSource(socket))
    {
        int const err = errno;
        socket.close();
        return ZyIO::ZyPrivate::to_error_code(err);
    }
    return 0;
}

bool DSITCP::applySocketEvent(SocketEvent& event, ZyIO::Dispatcher& reactor)
{
    switch (event.kind)
    {
    case SocketEvent::WRITE:
    {
        CDSITCPSocketImpl& s = *event.socket;
        if (s.mSocket.getDescriptor() < 0)
        {
            s.mPending.fetch_sub(1u);
            return true;
        }
        // A socket may have been made under an earlier TCP thread.
        s.mSocket.setDispatcher(&reactor);
        if (s.mSocket.async_write_all(event.bytes, event.length,
                                      binder1st(&CDSITCPSocketImpl::handleSentData, event.socket),
                                      "CDSITCPSocket") == 0u)
            s.mPending.fetch_sub(1u);
        return true;
    }
    case SocketEvent::CLOSE:
        event.socket->mSocket.setDispatcher(&reactor);
        event.socket->closeAfterWrites();
        return true;
    case SocketEvent::STOP:
        reactor.stop(0);
        return true;
    case SocketEvent::FUNCTION:
        if (event.function != nullptr)
            event.function(event.first, event.second);
        return true;
    default:
        return false;
    }
}

// ---- CDSITCPSocketImpl ----

CDSITCPSocketImpl::CDSITCPSocketImpl(int fd, ZyIO::Dispatcher* reactor)
    : mSocket(reactor, fd), mPending(0u), mCloseRequested(false)
{
    if (reactor == nullptr)
        doCheapAssert(15, "CDSITCPSocketImpl");
}

CDSITCPSocketImpl::~CDSITCPSocketImpl()
{
    closeDirect();
}

bool CDSITCPSocketImpl::handleSentData(unsigned, unsigned, ZyIO::error_code ec)
{
    if (ec != 0)
        sImpl.sendFormattedError("Failed to send DSI data on socket fd=%d", mSocket.getDescriptor());
    if (mPending.fetch_sub(1u) == 1u && mCloseRequested)
        mSocket.close();
    return false;
}

void CDSITCPSocketImpl::closeAfterWrites()
{
    if (mSocket.getDescriptor() < 0)
        return;
    if (mPending.load() == 0u)
        mSocket.close();
    else
        mCloseRequested = true;
}

void CDSITCPSocketImpl::closeDirect()
{
    int const fd = mSocket.release();
    if (fd >= 0)
        ::close(fd);
}

// ---- IONotifiableEventQueue ----

IONotifiableEventQueue::IONotifiableEventQueue() : mReactor(nullptr), mDetached(false), mOwed(0u)
{
    mPipe[0] = -1;
    mPipe[1] = -1;
    while (!ZyIO::Pipe::create(mPipe))
        usleep(100000);
}

IONotifiableEventQueue::~IONotifiableEventQueue()
{
    while (SocketEvent* e = pop())
    {
        finalizeEvent(*e);
        delete e;
    }
    ZyIO::Pipe::destroy(mPipe);
}

void IONotifiableEventQueue::push(SocketEvent* event)
{
    {
        TZyAutoLock<CZyCriticalSection> guard(mLock);
        if (!mDetached)
        {
            mEvents.push_back(event);
            event = nullptr;
        }
    }
    if (event != nullptr)
    {
        finalizeEvent(*event);
        delete event;
        return;
    }
    // Never waits: a wake-up that does not fit is owed and written by the
    // TCP thread once it has taken a byte.
    TZyAutoLock<CZyCriticalSection> guard(mLock);
    char const byte = 1;
    long r;
    do
        r = ::send(mPipe[1], &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (r < 0 && errno == EINTR);
    if (r != 1)
        ++mOwed;
}

void IONotifiableEventQueue::eventTaken()
{
    TZyAutoLock<CZyCriticalSection> guard(mLock);
    if (mOwed == 0u)
        return;
    char const byte = 1;
    long r;
    do
        r = ::send(mPipe[1], &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (r < 0 && errno == EINTR);
    if (r == 1)
        --mOwed;
}

SocketEvent* IONotifiableEventQueue::pop()
{
    TZyAutoLock<CZyCriticalSection> guard(mLock);
    if (mEvents.empty())
        return nullptr;
    SocketEvent* e = mEvents.front();
    mEvents.pop_front();
    return e;
}

bool IONotifiableEventQueue::empty()
{
    TZyAutoLock<CZyCriticalSection> guard(mLock);
    return mEvents.empty();
}

void IONotifiableEventQueue::notifyOnEvent(ZyIO::Dispatcher* reactor, tHandler handler, void* context)
{
    if (reactor == nullptr)
    {
        doCheapAssert(161, "CDSIConnection");
        return;
    }
    {
        TZyAutoLock<CZyCriticalSection> guard(mLock);
        mReactor = reactor;
        mDetached = false;
    }
    reactor->enqueueEvent(mPipe[0], new NotificationHandler(*this, handler, context));
}

void IONotifiableEventQueue::detach()
{
    TZyAutoLock<CZyCriticalSection> guard(mLock);
    if (mReactor != nullptr)
        mReactor->doRemoveAll(mPipe[0]);
    mReactor = nullptr;
    mDetached = true;
    mOwed = 0u;
    char buffer[256];
    while (::recv(mPipe[0], buffer, sizeof buffer, MSG_DONTWAIT) > 0)
    {
    }
}

void IONotifiableEventQueue::reopen()
{
    TZyAutoLock<CZyCriticalSection> guard(mLock);
    mDetached = false;
}

void IONotifiableEventQueue::finalizeEvent(SocketEvent& event)
{
    switch (event.kind)
    {
    case SocketEvent::WRITE:
        if (!event.socket.isNull())
            event.socket->mPending.fetch_sub(1u);
        break;
    case SocketEvent::CLOSE:
        if (!event.socket.isNull())
            event.socket->closeDirect();
        break;
    case SocketEvent::GENERIC:
        // Its connect can no longer run: it ends as a failed TCP attempt.
        if (event.sm != nullptr)
            event.sm->abandonTCP();
        break;
    case SocketEvent::FUNCTION:
        // The function finds no reactor and ends its work without one.
        if (event.function != nullptr)
            event.function(event.first, event.second);
        break;
    default:
        break;
    }
}

// ---- CDSITCPSocket ----

CDSITCPSocket::CDSITCPSocket() : mQueue(nullptr) {}

CDSITCPSocket::~CDSITCPSocket()
{
    close();
}

CDSITCPSocket& CDSITCPSocket::operator=(ZyIO::StreamSocket<ZyIO::IPv4::Endpoint>& socket)
{
    close();
    ZyIO::Dispatcher* const reactor = socket.getDispatcher();
    int const fd = socket.release();
    mImpl = new CDSITCPSocketImpl(fd, reactor);
    return *this;
}

void CDSITCPSocket::setEventQueue(void* queue)
{
    if (queue == nullptr)
        doCheapAssert(192, "CDSITCPSocket");
    mQueue = queue;
}

bool CDSITCPSocket::isValid() const
{
    return !mImpl.isNull() && mImpl->mSocket.getDescriptor() >= 0;
}

int CDSITCPSocket::fd() const
{
    return mImpl.isNull() ? -1 : mImpl->mSocket.getDescriptor();
}

int CDSITCPSocket::getLocalPort() const
{
    return isValid() ? mImpl->mSocket.getEndpoint().getPort() : 0;
}

int CDSITCPSocket::send(void const* data, unsigned length)
{
    iovec part;
    part.iov_base = const_cast<void*>(data);
    part.iov_len = length;
    return send(&part, 1);
}

int CDSITCPSocket::send(iovec const* parts, int count)
{
    if (!isValid())
    {
        errno = ENOTCONN;
        return -1;
    }
    int err = 0;
    long const sent =
        CDSITCPSocketImpl::sendOrQueue(mImpl, static_cast<IONotifiableEventQueue*>(mQueue), parts, count, err);
    if (sent < 0)
        return -1;
    unsigned total = 0u;
    for (int i = 0; i < count; ++i)
        if (parts[i].iov_base != nullptr)
            total += static_cast<unsigned>(parts[i].iov_len);
    return static_cast<int>(total);
}

long CDSITCPSocketImpl::sendOrQueue(TZySharedPtr<CDSITCPSocketImpl> const& self, IONotifiableEventQueue* queue,
                                    iovec const* parts, int count, int& err)
{
    err = 0;
    iovec used[16];
    int n = 0;
    unsigned total = 0u;
    for (int i = 0; i < count; ++i)
    {
        if (parts[i].iov_base == nullptr)
            continue;
        if (n == 16)
        {
            doCheapAssert(230, "CDSITCPSocket");
            errno = EINVAL;
            return -1;
        }
        used[n++] = parts[i];
        total += static_cast<unsigned>(parts[i].iov_len);
    }
    int const fd = self->mSocket.getDescriptor();
    unsigned sent = 0u;
    if (self->mPending.load() == 0u)
    {
        msghdr m;
        std::memset(&m, 0, sizeof m);
        m.msg_iov = used;
        m.msg_iovlen = static_cast<std::size_t>(n);
        long r;
        do
            r = ::sendmsg(fd, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
        while (r < 0 && errno == EINTR);
        if (r < 0)
        {
            err = errno;
            // A broken connection is an error for the caller; only a full
            // socket buffer is worked off by the TCP thread.
            if (errno != EAGAIN && errno != EWOULDBLOCK)
            {
                sTrace.sendFormattedError("Failed to send DSI data on socket fd=%d: errno=%d", fd, errno);
                return -1;
            }
            r = 0;
        }
        sent = static_cast<unsigned>(r);
        if (sent == total)
            return static_cast<long>(total);
    }
    if (queue == nullptr)
    {
        sTrace.sendFormattedError("No TCP queue for socket fd=%d: %u bytes not sent", fd, total - sent);
        errno = EPIPE;
        return -1;
    }
    unsigned const rest = total - sent;
    SocketEvent* e = new SocketEvent(SocketEvent::WRITE);
    e->socket = self;
    e->length = rest;
    e->bytes.reset(new char[rest]);
    char* out = e->bytes.get();
    unsigned skip = sent;
    for (int i = 0; i < n; ++i)
    {
        unsigned const len = static_cast<unsigned>(used[i].iov_len);
        if (skip >= len)
        {
            skip -= len;
            continue;
        }
        std::memcpy(out, static_cast<char const*>(used[i].iov_base) + skip, len - skip);
        out += len - skip;
        skip = 0u;
    }
    self->mPending.fetch_add(1u);
    queue->push(e);
    return static_cast<long>(sent);
}

void CDSITCPSocket::close()
{
    if (!isValid())
    {
        mImpl = TZySharedPtr<CDSITCPSocketImpl>();
        return;
    }
    if (mQueue == nullptr)
        mImpl->closeDirect();
    else
    {
        // Nothing queued: the peer sees the end at once. The descriptor
        // itself is closed by the TCP thread, after what was queued before.
        if (mImpl->mPending.load() == 0u)
            ::shutdown(mImpl->mSocket.getDescriptor(), SHUT_RDWR);
        SocketEvent* e = new SocketEvent(SocketEvent::CLOSE);
        e->socket = mImpl;
        static_cast<IONotifiableEventQueue*>(mQueue)->push(e);
    }
    mImpl = TZySharedPtr<CDSITCPSocketImpl>();
}

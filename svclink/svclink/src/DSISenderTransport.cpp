#include <svclink/DSIConnection.hpp>
#include <svclink/DSISenderTransport.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyAutoLock.hpp>
#include <corekit/ZyChannelAccess.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

extern CZyTraceScopeDef gsTraceServerScopeDef_sys_marlock_dsi_CDSIConnection_readInputQueue;

namespace
{
struct SRecordHead
{
    std::uint32_t kind; // 1 posted, 2 sent
    std::uint32_t length;
};

void makePulse(struct plat_pulse& p, int code, intptr_t value)
{
    std::memset(&p, 0, sizeof p);
    p.code = static_cast<std::int8_t>(code);
    p.value.sival_ptr = reinterpret_cast<void*>(value);
}

ssize_t retryRecv(int fd, void* buf, std::size_t n)
{
    ssize_t r;
    do
        r = recv(fd, buf, n, MSG_WAITALL | MSG_NOSIGNAL);
    while (r < 0 && errno == EINTR);
    return r;
}

ssize_t retryWrite(int fd, void const* buf, std::size_t n)
{
    ssize_t r;
    do
        r = ::send(fd, buf, n, MSG_NOSIGNAL);
    while (r < 0 && errno == EINTR);
    return r;
}

void closeRetry(int& fd)
{
    if (fd < 0)
        return;
    while (::close(fd) < 0 && errno == EINTR)
    {
    }
    fd = -1;
}
} // namespace

// ---- channel ----

CDSISenderTransportChannel::CDSISenderTransportChannel() : mChid(-1), mCoid(-1), mReceiveId(-1)
{
    std::memset(&mPulse, 0, sizeof mPulse);
}

bool CDSISenderTransportChannel::open()
{
    mChid = plat_channel_create(PLAT_NTO_CHF_UNBLOCK);
    if (mChid < 0 || !ZyChannelAccess::attach(mCoid, mChid, 0, 0u))
    {
        close();
        return false;
    }
    return true;
}

void CDSISenderTransportChannel::close()
{
    if (mCoid >= 0)
        plat_connect_detach(mCoid);
    if (mChid >= 0)
        plat_channel_destroy(mChid);
    mCoid = -1;
    mChid = -1;
    mReceiveId = -1;
}

int CDSISenderTransportChannel::send(void const* item, int length)
{
    return ZyChannelAccess::send(mCoid, item, length, nullptr, 0);
}

bool CDSISenderTransportChannel::post(int code, intptr_t value)
{
    return ZyChannelAccess::sendPulse(mCoid, code, value);
}

bool CDSISenderTransportChannel::post(int priority, int code, intptr_t value)
{
    return ZyChannelAccess::sendPulse(mCoid, priority, code, value);
}

bool CDSISenderTransportChannel::singleDispatch(CDSIConnection& connection)
{
    if (mReceiveId == -1)
    {
        doCheapAssert(287, "CDSIConnection");
        return false;
    }
    int const rcvid = mReceiveId;
    mReceiveId = -1;
    connection.handleData(rcvid, mPulse);
    return false;
}

int CDSISenderTransportChannel::getInputQueueFd()
{
    doCheapAssert(298, "CDSIConnection");
    return -1;
}

void CDSISenderTransportChannel::readInputQueue(int timeoutMs)
{
    int const r = ZyChannelAccess::receiveMessageOrPulse(mChid, &mPulse, sizeof mPulse, timeoutMs);
    if (r < 0)
    {
        if (errno != ETIMEDOUT)
            CZyTraceScope(gsTraceServerScopeDef_sys_marlock_dsi_CDSIConnection_readInputQueue)
                .sendFormattedError("CDSIConnection::sender: MsgReceive failed: errno = %d", errno);
        mReceiveId = -1;
        return;
    }
    mReceiveId = r;
}

void CDSISenderTransportChannel::reply(int receiveId, int status)
{
    ZyChannelAccess::reply(receiveId, status, nullptr, 0);
}

// ---- socket pair ----

CDSISenderTransportSocket::CDSISenderTransportSocket() : mWriteFd(-1), mReadFd(-1), mNotificationChid(-1)
{
    mReading.receiveId = -1;
    std::memset(&mReading.pulse, 0, sizeof mReading.pulse);
}

bool CDSISenderTransportSocket::open()
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) < 0)
        return false;
    mWriteFd = sv[0];
    mReadFd = sv[1];
    return true;
}

void CDSISenderTransportSocket::close()
{
    closeRetry(mWriteFd);
    closeRetry(mReadFd);
}

int CDSISenderTransportSocket::send(void const* item, int length)
{
    if (length < 0 || static_cast<std::size_t>(length) > sizeof(struct plat_pulse))
        return -1;
    TZyAutoLock<CZyCriticalSection> guard(mSendLock);
    SRecordHead head = {2u, static_cast<std::uint32_t>(length)};
    iovec iov[2];
    iov[0].iov_base = &head;
    iov[0].iov_len = sizeof head;
    iov[1].iov_base = const_cast<void*>(item);
    iov[1].iov_len = static_cast<std::size_t>(length);
    msghdr msg;
    std::memset(&msg, 0, sizeof msg);
    msg.msg_iov = iov;
    msg.msg_iovlen = 2;
    ssize_t w;
    do
        w = sendmsg(mWriteFd, &msg, MSG_NOSIGNAL);
    while (w < 0 && errno == EINTR);
    if (w != static_cast<ssize_t>(sizeof head) + length)
        return -1;
    std::int32_t status = -1;
    if (retryRecv(mWriteFd, &status, sizeof status) != static_cast<ssize_t>(sizeof status))
        return -1;
    return status;
}

bool CDSISenderTransportSocket::post(int code, intptr_t value)
{
    struct
    {
        SRecordHead head;
        struct plat_pulse pulse;
    } rec;
    rec.head.kind = 1u;
    rec.head.length = sizeof rec.pulse;
    makePulse(rec.pulse, code, value);
    return retryWrite(mWriteFd, &rec, sizeof rec) == static_cast<ssize_t>(sizeof rec);
}

bool CDSISenderTransportSocket::post(int, int code, intptr_t value)
{
    return post(code, value);
}

bool CDSISenderTransportSocket::haveDataToDispatch()
{
    TZyAutoLock<CZyCriticalSection> guard(mQueueLock);
    return !mQueue.empty();
}

bool CDSISenderTransportSocket::singleDispatch(CDSIConnection& connection)
{
    QueuedElement e;
    e.receiveId = -1;
    bool more = false;
    {
        TZyAutoLock<CZyCriticalSection> guard(mQueueLock);
        if (!mQueue.empty())
        {
            e = mQueue.front();
            mQueue.pop_front();
        }
        more = !mQueue.empty();
    }
    if (e.receiveId >= 0)
        connection.handleData(e.receiveId, e.pulse);
    return more;
}

void CDSISenderTransportSocket::readInputQueue(int)
{
    mReading.receiveId = -1;
    SRecordHead head;
    if (retryRecv(mReadFd, &head, sizeof head) != static_cast<ssize_t>(sizeof head))
        return;
    std::memset(&mReading.pulse, 0, sizeof mReading.pulse);
    if (head.length > sizeof mReading.pulse)
    {
        // No writer makes such a record: skip its bytes and answer a sent
        // one, so that its sender is not left blocked.
        doCheapAssert(459, "CDSIConnection");
        char skip[256];
        std::uint32_t left = head.length;
        while (left > 0u)
        {
            std::size_t const n = left < sizeof skip ? left : sizeof skip;
            if (retryRecv(mReadFd, skip, n) != static_cast<ssize_t>(n))
                return;
            left -= static_cast<std::uint32_t>(n);
        }
        if (head.kind != 1u)
            reply(1, -1);
        return;
    }
    if (head.length > 0u && retryRecv(mReadFd, &mReading.pulse, head.length) != static_cast<ssize_t>(head.length))
    {
        doCheapAssert(479, "CDSIConnection");
        return;
    }
    mReading.receiveId = head.kind == 1u ? 0 : 1;
    TZyAutoLock<CZyCriticalSection> guard(mQueueLock);
    mQueue.push_back(mReading);
}

void CDSISenderTransportSocket::reply(int, int status)
{
    std::int32_t const s = status;
    retryWrite(mReadFd, &s, sizeof s);
}

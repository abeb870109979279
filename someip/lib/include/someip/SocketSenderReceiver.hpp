// The base of every transport endpoint: the send path with its queue, the
// TCP framing that cuts a byte stream into SOME/IP messages, and the system
// call wrappers. A template on the dispatcher and protocol-adapter types.
//
// The adapter type provides:
//   int validateHeader(std::shared_ptr<E> sender, unsigned char* header, sockaddr* from, bool shortLimit);
//   int handleData(std::shared_ptr<E> sender, sockaddr* from, sockaddr* to, unsigned char* msg, unsigned int len);
// (msg is a new[] array that becomes the adapter's), and for the endpoints
// handleConnected, handleConnectFailed, handleSocketError and
// sendErrorHeader; E is the endpoint's own type or one of its bases.
#pragma once

#include <someip/InputDropCounters.hpp>
#include <someip/IPTuple.hpp>
#include <someip/Logger.hpp>
#include <someip/Socket.hpp>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <sys/ioctl.h>

namespace SomeIP
{

// One TCP message, header included, is at most this long: the receive
// array of a message is allocated once, at its exact size, within it.
const unsigned int kMaxTcpMessageBytes = 4u * 1024u * 1024u;

extern const unsigned char CLIENT_MAGIC_COOKIE[16];
extern const unsigned char SERVER_MAGIC_COOKIE[16];

enum
{
    READY_TO_RECV_HDR = 0,
    READY_TO_RECV_PLD = 1,
    RECVING_HDR = 2,
    RECVING_PLD = 3,
    // A bad header with a usable length: its payload is skipped exactly.
    SKIPPING_PLD = 4,
    // A length that cannot be skipped: bytes are dropped up to a cookie.
    RESYNCING = 5,
};

struct SocketRecvBuffer
{
    int state = READY_TO_RECV_HDR;
    uint32_t payload_len = 0;
    uint32_t header_received = 0;
    uint32_t payload_received = 0;
    unsigned char header_buff[16] = {};
    unsigned char* payload_buff = nullptr;
    uint32_t skip_left = 0;
    // The last bytes of a resynchronising read: a cookie may start there.
    unsigned char resync_tail[15] = {};
    uint32_t resync_tail_len = 0;
};

// One queued message: this fixed part, then its bytes in the same block.
struct SocketSendBuffer
{
    uint32_t size;
    uint32_t completed;
    sockaddr* dest;

    unsigned char* data() { return reinterpret_cast<unsigned char*>(this + 1); }
    // Null when the block cannot be obtained.
    static SocketSendBuffer* create(const unsigned char* data, unsigned int size, const sockaddr* dest,
                                    unsigned int completed);
    static void release(SocketSendBuffer* b);
};

namespace transport
{

enum ErrorClass
{
    ERR_IGNORED,
    ERR_FATAL,
    ERR_UNHANDLED
};
ErrorClass classify(int err);
// The position of a client or server cookie in p, or -1.
long findCookie(const unsigned char* p, size_t n);
void logIoFailure(const char* what, const void* buf, unsigned int len, int err);
void logBadHeader(const unsigned char* header, const char* why, unsigned int value);
bool isSet(const sockaddr_in& a);

} // namespace transport

template <class DispatcherT, class ProtocolAdapterT>
class CSocketSenderReceiver : public CHandler,
                              public std::enable_shared_from_this<CSocketSenderReceiver<DispatcherT, ProtocolAdapterT>>
{
public:
    CSocketSenderReceiver(DispatcherT& d, ProtocolAdapterT& a, unsigned int localIP, unsigned short localPort,
                          unsigned int peerIP, unsigned short peerPort)
        : mLocalIP(localIP), mLocalPort(localPort), mPeerIP(peerIP), mPeerPort(peerPort), mDispatcher(d), mAdapter(a)
    {
        std::memset(&mDefaultDest, 0, sizeof mDefaultDest);
    }
    ~CSocketSenderReceiver() override
    {
        clearQueue();
        resetReceive();
    }
    CSocketSenderReceiver(const CSocketSenderReceiver&) = delete;
    CSocketSenderReceiver& operator=(const CSocketSenderReceiver&) = delete;

    int exec(int fd, int flags) override = 0;
    virtual unsigned int getLocalIP() const { return mLocalIP; }
    virtual unsigned short getLocalPort() const { return mLocalPort; }
    virtual unsigned int getPeerIP() const { return mPeerIP; }
    virtual unsigned short getPeerPort() const { return mPeerPort; }
    virtual int handlePeerDisconnect() = 0;
    virtual int handleSocketError(int err) = 0;

    // Written at once while nothing is queued, else queued behind. Any thread
    // may send: the emptiness test and the write happen under the queue lock,
    // held for one call on the non-blocking socket.
    int send(sockaddr* dest, unsigned char* buf, unsigned int len)
    {
        logDebug() << "CSocketSenderReceiver::send" << CLogger::_ENDLOG;
        int n;
        int e;
        {
            TLockGuard<CRecursiveMutex> g(mSendQueueMutex);
            if (!mSendQueueEmpty)
            {
                addToQueue(dest, buf, len, 0);
                logDebug() << "CSocketSenderReceiver::send: queued behind others " << __LINE__ << CLogger::_ENDLOG;
                return 0;
            }
            n = writeAny(dest, buf, len);
            e = errno;
            if (n == static_cast<int>(len))
            {
                logDebug() << "CSocketSenderReceiver::send:" << 169 << " free: " << static_cast<const void*>(buf)
                           << CLogger::_ENDLOG;
                return n;
            }
            if (n > 0)
            {
                logWarning() << "send busy" << n << " " << e << CLogger::_ENDLOG;
                addToQueue(dest, buf, len, static_cast<unsigned int>(n));
                logDebug() << "CSocketSenderReceiver::send: partial " << __LINE__ << CLogger::_ENDLOG;
                return n;
            }
            if (e == EAGAIN)
            {
                logWarning() << "send busy" << n << " " << e << CLogger::_ENDLOG;
                addToQueue(dest, buf, len, 0);
                logDebug() << "CSocketSenderReceiver::send: busy " << __LINE__ << CLogger::_ENDLOG;
                return 0;
            }
        }
        logError() << "send failure" << n << " " << e << CLogger::_ENDLOG;
        handleSocketError(e);
        logDebug() << "CSocketSenderReceiver::send: failed " << __LINE__ << CLogger::_ENDLOG;
        return n;
    }

    int write(const unsigned char* buf, unsigned int len)
    {
        const int n = static_cast<int>(::send(mFd, buf, len, MSG_NOSIGNAL));
        if (n < 0 && errno != EAGAIN)
            transport::logIoFailure("CSocketSenderReceiver::write(", buf, len, errno);
        return n;
    }
    int writeto(const sockaddr& dest, const unsigned char* buf, unsigned int len)
    {
        const int n = static_cast<int>(::sendto(mFd, buf, len, 0, &dest, sizeof(sockaddr_in)));
        if (n < 0 && errno != EAGAIN)
            transport::logIoFailure("CSocketSenderReceiver::writeto(", buf, len, errno);
        const int e = errno;
        logDebug() << "CSocketSenderReceiver::writeto : buffsize: " << len << ", sent: " << n << CLogger::_ENDLOG;
        errno = e;
        return n;
    }
    int read(unsigned char* buf, unsigned int len)
    {
        const int n = static_cast<int>(::recv(mFd, buf, len, 0));
        if (n < 0 && errno != EAGAIN)
            transport::logIoFailure("CSocketSenderReceiver::read(", buf, len, errno);
        return n;
    }

    void addToQueue(sockaddr* dest, const unsigned char* buf, unsigned int total, unsigned int completed)
    {
        TLockGuard<CRecursiveMutex> g(mSendQueueMutex);
        logDebug() << "CSocketSenderReceiver::addToQueue buff: " << static_cast<const void*>(buf)
                   << ", total: " << total << " bytes, completed: " << completed << " bytes"
                   << "queue_size:" << static_cast<unsigned long>(mSendQueue.size()) << CLogger::_ENDLOG;
        SocketSendBuffer* rec = SocketSendBuffer::create(buf, total, dest, completed);
        if (!rec)
            return;
        mSendQueue.push_back(rec);
        if (mSendQueueEmpty && mFd >= 0)
            mDispatcher.addFD(mFd, WATCH_READ_WRITE, weakHandler());
        mSendQueueEmpty = false;
    }

    // Drains the queue while the socket takes output.
    int doSend()
    {
        int n = -1;
        for (;;)
        {
            int err = 0;
            bool failed = false;
            bool empty;
            {
                TLockGuard<CRecursiveMutex> g(mSendQueueMutex);
                if (mSendQueue.empty())
                    break;
                SocketSendBuffer* rec = mSendQueue.front();
                const unsigned int rest = rec->size - rec->completed;
                n = writeAny(rec->dest, rec->data() + rec->completed, rest);
                err = errno;
                if (n <= 0)
                    failed = true;
                else if (n == static_cast<int>(rest))
                {
                    mSendQueue.pop_front();
                    mSendQueueEmpty = mSendQueue.empty();
                    SocketSendBuffer::release(rec);
                    logDebug() << "CSocketSenderReceiver::send:" << 281 << CLogger::_ENDLOG;
                }
                else
                    rec->completed += static_cast<unsigned int>(n);
                empty = mSendQueueEmpty;
            }
            if (failed)
            {
                logWarning() << "doSend failure" << CLogger::_ENDLOG;
                handleSocketError(err);
                break;
            }
            if (empty)
                break;
        }
        TLockGuard<CRecursiveMutex> g(mSendQueueMutex);
        if (mSendQueueEmpty && mFd >= 0)
            mDispatcher.addFD(mFd, WATCH_READ, weakHandler());
        return n;
    }

    // One read per call.
    int doRecv()
    {
        SocketRecvBuffer& b = mRecvBuffer;
        int result = -1;
        switch (b.state)
        {
        case READY_TO_RECV_HDR:
        {
            const int n = read(b.header_buff, 16);
            if (n < 0)
            {
                logError() << "(0 > nRecv) doRecv failure" << CLogger::_ENDLOG;
                handleSocketError(errno);
                result = -1;
            }
            else if (n == 0)
            {
                logError() << "(0 == nRecv) doRecv failure" << CLogger::_ENDLOG;
                handleSocketError(ECONNRESET);
                result = 0;
            }
            else
            {
                result = n;
                if (n < 16)
                {
                    b.header_received = static_cast<uint32_t>(n);
                    b.state = RECVING_HDR;
                }
                else
                    headerComplete("READY_TO_RECV_HDR");
            }
            break;
        }
        case RECVING_HDR:
        {
            const int n = read(b.header_buff + b.header_received, 16 - b.header_received);
            result = n;
            if (!readFailed(n))
            {
                b.header_received += static_cast<uint32_t>(n);
                if (b.header_received == 16)
                    headerComplete("RECVING_HDR");
            }
            break;
        }
        case READY_TO_RECV_PLD:
        {
            const uint32_t length = be32(b.header_buff + 4);
            b.payload_len = length - 8;
            delete[] b.payload_buff;
            // The length was bounded by kMaxTcpMessageBytes when the header came.
            b.payload_buff = new (std::nothrow) unsigned char[length + 8];
            if (!b.payload_buff)
            {
                logError() << "CSocketSenderReceiver::doRecv(): READY_TO_RECV_PLD: mRecvBuffer.payload_buff is 0"
                           << CLogger::_ENDLOG;
                skipPayload(b.payload_len);
                result = -1;
                break;
            }
            std::memcpy(b.payload_buff, b.header_buff, 16);
            const int n = read(b.payload_buff + 16, b.payload_len);
            result = n;
            if (!readFailed(n))
            {
                b.payload_received = static_cast<uint32_t>(n);
                if (b.payload_received == b.payload_len)
                    deliverPayload();
                else
                    b.state = RECVING_PLD;
            }
            break;
        }
        case RECVING_PLD:
        {
            const int n = read(b.payload_buff + 16 + b.payload_received, b.payload_len - b.payload_received);
            result = n;
            if (!readFailed(n))
            {
                b.payload_received += static_cast<uint32_t>(n);
                if (b.payload_received == b.payload_len)
                    deliverPayload();
            }
            break;
        }
        case SKIPPING_PLD:
        {
            unsigned char scratch[2048];
            const int n = read(scratch, b.skip_left < sizeof scratch ? b.skip_left : sizeof scratch);
            result = n;
            if (!readFailed(n))
            {
                b.skip_left -= static_cast<uint32_t>(n);
                if (b.skip_left == 0)
                    b.state = READY_TO_RECV_HDR;
            }
            break;
        }
        case RESYNCING:
            result = resyncStep();
            break;
        default:
            break;
        }
        logDebug() << "CSocketSenderReceiver::doRecv(): result: " << result << CLogger::_ENDLOG;
        return result;
    }

    void clearQueue()
    {
        TLockGuard<CRecursiveMutex> g(mSendQueueMutex);
        for (SocketSendBuffer* rec : mSendQueue)
            SocketSendBuffer::release(rec);
        mSendQueue.clear();
        mSendQueueEmpty = true;
    }

    // For tests and diagnostics.
    int recvState() const { return mRecvBuffer.state; }
    size_t queuedMessages()
    {
        TLockGuard<CRecursiveMutex> g(mSendQueueMutex);
        return mSendQueue.size();
    }
    int fd() const { return mFd; }
    // True once a whole message came: a peer that never sent one is idle.
    bool frameSeen() const { return mFrameSeen; }

protected:
    using self_t = CSocketSenderReceiver<DispatcherT, ProtocolAdapterT>;

    std::weak_ptr<CHandler> weakHandler() { return std::static_pointer_cast<CHandler>(this->shared_from_this()); }
    bool sendQueueEmpty()
    {
        TLockGuard<CRecursiveMutex> g(mSendQueueMutex);
        return mSendQueueEmpty;
    }
    // A connected stream's readiness, in the order: hang-up, error, data,
    // output. A hang-up that comes with readable data reads the data first;
    // the read of 0 that follows reports the close.
    int streamReadiness(int flags, const char* errorHead)
    {
        if (OS_Specific::isHangUP(flags) && !OS_Specific::isDataAvailable(flags))
        {
            handleSocketError(ECONNRESET);
            return -1;
        }
        if (OS_Specific::isError(flags))
        {
            logError() << errorHead << std::hex << flags << std::dec << ") is true" << CLogger::_ENDLOG;
            handleSocketError(EBADF);
            return -1;
        }
        if (OS_Specific::isDataAvailable(flags))
            return doRecv();
        if (OS_Specific::isOutputBufAvaialable(flags))
            return doSend();
        return -1;
    }
    // A stream that starts again (a reconnect) starts at a header; a half
    // received message is released.
    void resetReceive()
    {
        delete[] mRecvBuffer.payload_buff;
        mRecvBuffer = SocketRecvBuffer();
    }

    sockaddr_in mDefaultDest;
    uint32_t mLocalIP;
    uint16_t mLocalPort;
    uint32_t mPeerIP;
    uint16_t mPeerPort;
    int mFd = -1;
    DispatcherT& mDispatcher;
    ProtocolAdapterT& mAdapter;
    std::deque<SocketSendBuffer*> mSendQueue;
    bool mSendQueueEmpty = true;
    CRecursiveMutex mSendQueueMutex;
    SocketRecvBuffer mRecvBuffer;
    bool mFrameSeen = false;

private:
    static uint32_t be32(const unsigned char* p)
    {
        return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
               static_cast<uint32_t>(p[2]) << 8 | p[3];
    }

    int writeAny(const sockaddr* dest, const unsigned char* buf, unsigned int len)
    {
        if (dest)
            return writeto(*dest, buf, len);
        if (transport::isSet(mDefaultDest))
            return writeto(reinterpret_cast<const sockaddr&>(mDefaultDest), buf, len);
        return write(buf, len);
    }

    // true (after reporting) for a failed read or a closed peer.
    bool readFailed(int n)
    {
        if (n < 0)
        {
            logError() << "doRecv failure" << CLogger::_ENDLOG;
            handleSocketError(errno);
            return true;
        }
        if (n == 0)
        {
            logError() << "doRecv failure" << CLogger::_ENDLOG;
            handleSocketError(ECONNRESET);
            return true;
        }
        return false;
    }

    void skipPayload(uint32_t n)
    {
        mRecvBuffer.skip_left = n;
        mRecvBuffer.state = n ? SKIPPING_PLD : READY_TO_RECV_HDR;
    }

    void headerComplete(const char* from)
    {
        SocketRecvBuffer& b = mRecvBuffer;
        const uint32_t length = be32(b.header_buff + 4);
        if (length < 8 || length > kMaxTcpMessageBytes - 8)
        {
            // Cannot be skipped: its end is unknown.
            CInputDropCounters::add(CInputDropCounters::OutOfRangeLength);
            transport::logBadHeader(b.header_buff, "length out of range, looking for a magic cookie:", length);
            b.resync_tail_len = 0;
            b.state = RESYNCING;
            int left = 0;
            if (ioctl(mFd, FIONREAD, &left) == 0 && left == 0)
            {
                // No message has this length and no cookie follows it: the
                // peer is refused now rather than waited for.
                logError() << "CSocketSenderReceiver::doRecv(): no message has this length, closing"
                           << CLogger::_ENDLOG;
                handleSocketError(EPROTO);
            }
            return;
        }
        const int valid = mAdapter.validateHeader(this->shared_from_this(), b.header_buff, nullptr, false);
        if (valid != 0)
        {
            // Skipping exactly its payload keeps the stream in step.
            CInputDropCounters::add(CInputDropCounters::forHeaderResult(valid));
            transport::logBadHeader(b.header_buff, "skipping its payload bytes:", length - 8);
            skipPayload(length - 8);
            return;
        }
        if (length == 8)
        {
            b.state = READY_TO_RECV_HDR;
            unsigned char* msg = new (std::nothrow) unsigned char[16];
            if (!msg)
            {
                logError() << "CSocketSenderReceiver::doRecv(): " << from << ": mRecvBuffer.payload_buff is 0"
                           << CLogger::_ENDLOG;
                return;
            }
            std::memcpy(msg, b.header_buff, 16);
            mFrameSeen = true;
            mAdapter.handleData(this->shared_from_this(), nullptr, nullptr, msg, 16);
            return;
        }
        b.state = READY_TO_RECV_PLD;
    }

    void deliverPayload()
    {
        SocketRecvBuffer& b = mRecvBuffer;
        b.state = READY_TO_RECV_HDR;
        unsigned char* msg = b.payload_buff;
        b.payload_buff = nullptr;
        mFrameSeen = true;
        mAdapter.handleData(this->shared_from_this(), nullptr, nullptr, msg, b.payload_len + 16);
    }

    // Looks at what the socket holds, behind the kept tail, and consumes up
    // to and including the first cookie, or all of it.
    int resyncStep()
    {
        SocketRecvBuffer& b = mRecvBuffer;
        unsigned char win[sizeof b.resync_tail + 2048];
        std::memcpy(win, b.resync_tail, b.resync_tail_len);
        const int n = static_cast<int>(::recv(mFd, win + b.resync_tail_len, 2048, MSG_PEEK));
        if (n < 0 && errno != EAGAIN)
            transport::logIoFailure("CSocketSenderReceiver::read(", win, 2048, errno);
        if (readFailed(n))
            return n;
        const size_t total = b.resync_tail_len + static_cast<size_t>(n);
        const long at = transport::findCookie(win, total);
        size_t consume;
        if (at >= 0)
        {
            consume = static_cast<size_t>(at) + 16 - b.resync_tail_len;
            CInputDropCounters::add(CInputDropCounters::ResyncBytesSkipped, static_cast<uint64_t>(at));
            logError() << "CSocketSenderReceiver::doRecv(): resynchronised on a magic cookie, dropped " << at
                       << " bytes" << CLogger::_ENDLOG;
            b.resync_tail_len = 0;
            b.state = READY_TO_RECV_HDR;
        }
        else
        {
            consume = static_cast<size_t>(n);
            const size_t keep = total < sizeof b.resync_tail ? total : sizeof b.resync_tail;
            CInputDropCounters::add(CInputDropCounters::ResyncBytesSkipped, total - keep);
            std::memmove(b.resync_tail, win + total - keep, keep);
            b.resync_tail_len = static_cast<uint32_t>(keep);
        }
        unsigned char scratch[2048];
        const int consumed = static_cast<int>(::recv(mFd, scratch, consume, 0));
        int left = 0;
        if (b.state == RESYNCING && consumed == static_cast<int>(consume) && ioctl(mFd, FIONREAD, &left) == 0 &&
            left == 0)
        {
            // Nothing more to look at and no cookie in what came: a peer that
            // sends none would never be answered again. Closed, so that it
            // connects anew.
            logError() << "CSocketSenderReceiver::doRecv(): no magic cookie after a lost message boundary, closing"
                       << CLogger::_ENDLOG;
            handleSocketError(EPROTO);
        }
        return consumed;
    }
};

} // namespace SomeIP

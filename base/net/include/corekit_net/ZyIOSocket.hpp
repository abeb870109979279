#ifndef COREKIT_NET_ZYIOSOCKET_HPP
#define COREKIT_NET_ZYIOSOCKET_HPP

// Sockets bound to a reactor and their asynchronous operations. Callbacks
// are bound member functions (TZyBinderFirst, TZyPointerBinderFirst) or any
// other callable of the signature below, called in the dispatcher's thread:
//   read all     bool (unsigned int count, error_code)      true: read again
//   read some    bool (unsigned int count, error_code)      true: read again
//   write all    bool (unsigned int id, unsigned int count, error_code)
//   accept       bool (Endpoint const& peer, error_code)     true: keep accepting
//   connect      void (error_code)                           one-shot
// Every operation returns its operation id (0 when the socket is closed:
// the callback is then never called); Dispatcher::removeEvent cancels it.
// The templates are thin: the descriptor work lives in the library.
#include <corekit_net/ZyAutoArray.hpp>
#include <corekit_net/ZyIODescriptorDevice.hpp>
#include <corekit_net/ZyIODispatcher.hpp>
#include <corekit_net/ZyIOEndpoint.hpp>

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace ZyIO
{
namespace ZyPrivate
{
struct StreamTraits
{
    static const int TYPE = SOCK_STREAM;
};

// Non-blocking transfers that never raise SIGPIPE.
struct IOImpl
{
    static const int FLAGS = MSG_DONTWAIT | MSG_NOSIGNAL;
    static long read(int fd, void* buffer, unsigned int size);
    static long write(int fd, void const* data, unsigned int size);
};

// POLLERR -2, POLLHUP -1, POLLNVAL 9 (tested in this order); 0: none.
error_code pollErrorCode(short revents);
// Reports a misuse of an asynchronous operation as the user's source.
void reportMisuse(unsigned int line, char const* sourceFile);

// Descriptor-level parts of the socket operations.
error_code openSocket(int& fd, int family, int type);
error_code readAllBlocking(int fd, void* buffer, unsigned int size);
error_code writeAllBlocking(int fd, void const* data, unsigned int size);
unsigned int writeSome(int fd, void const* data, unsigned int size, error_code& ec, int flags);
error_code connectPlain(int fd, sockaddr const* address, socklen_t length);
error_code tryNonblockingConnect(int fd, sockaddr const* address, socklen_t length);
error_code connectWithTimeout(int fd, sockaddr const* address, socklen_t length, int timeoutMs);
error_code socketError(int fd);
// accept(2) repeated on EINTR; the new descriptor or -1 (errno set).
int acceptPeer(int fd, sockaddr* address, socklen_t& length);
bool setNonBlocking(int fd);

template <class TTraits, class TCallback> class IOHandler : public HandlerBase
{
public:
    typedef TTraits EventTraits;

    explicit IOHandler(TCallback const& callback) : mCallback(callback) {}

    bool eval(int fd, short revents) override
    {
        if ((revents & TTraits::READY_BITS) != 0)
        {
            return doEval(fd);
        }
        error_code const ec = pollErrorCode(revents);
        return ec != 0 ? callWithError(ec) : false;
    }

protected:
    virtual bool doEval(int fd) = 0;
    // The caller policy: count 0 and the error (write kinds add the id).
    virtual bool callWithError(error_code ec) = 0;

    TCallback mCallback;
};

template <class TTraits, class TCallback> class IOAllHandler : public IOHandler<TTraits, TCallback>
{
public:
    IOAllHandler(unsigned char* start, unsigned int size, TCallback const& callback)
        : IOHandler<TTraits, TCallback>(callback), mStart(start), mSize(size), mPosition(start)
    {
    }

protected:
    void rewind()
    {
        mPosition = mStart;
        mDone = 0;
    }

    unsigned char* mStart;
    unsigned int mSize;
    unsigned char* mPosition;
    unsigned int mDone = 0;
};

template <class TCallback, class TSocket> class ReadAllHandler : public IOAllHandler<ReadEventTraits, TCallback>
{
    typedef IOAllHandler<ReadEventTraits, TCallback> Base;

public:
    ReadAllHandler(void* buffer, unsigned int size, TCallback const& callback)
        : Base(static_cast<unsigned char*>(buffer), size, callback)
    {
    }

protected:
    bool doEval(int fd) override
    {
        long n;
        do
        {
            n = IOImpl::read(fd, this->mPosition, this->mSize - this->mDone);
        } while (n < 0 && errno == EINTR);
        error_code ec;
        if (n > 0)
        {
            this->mPosition += n;
            this->mDone += static_cast<unsigned int>(n);
            if (this->mDone < this->mSize)
            {
                return true;
            }
            ec = 0;
        }
        else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            return true;
        }
        else
        {
            ec = n == 0 ? error_code(ERROR_END_OF_STREAM) : to_error_code(errno);
        }
        if (!this->mCallback(this->mDone, ec))
        {
            return false;
        }
        this->rewind();
        return true;
    }

    bool callWithError(error_code ec) override { return this->mCallback(0u, ec); }
};

// One read of whatever is there, up to the buffer size.
template <class TCallback, class TSocket> class ReadSomeHandler : public IOHandler<ReadEventTraits, TCallback>
{
    typedef IOHandler<ReadEventTraits, TCallback> Base;

public:
    ReadSomeHandler(void* buffer, unsigned int size, TCallback const& callback)
        : Base(callback), mBuffer(buffer), mSize(size)
    {
    }

protected:
    bool doEval(int fd) override
    {
        long n;
        do
        {
            n = IOImpl::read(fd, mBuffer, mSize);
        } while (n < 0 && errno == EINTR);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            return true;
        }
        error_code const ec = n > 0 ? 0 : (n == 0 ? error_code(ERROR_END_OF_STREAM) : to_error_code(errno));
        return this->mCallback(n > 0 ? static_cast<unsigned int>(n) : 0u, ec);
    }

    bool callWithError(error_code ec) override { return this->mCallback(0u, ec); }

private:
    void* mBuffer;
    unsigned int mSize;
};

// Holds the bytes of a write: a pointer the caller keeps alive, or
// an owned array.
template <class TBuffer> struct WriteBuffer
{
    explicit WriteBuffer(TBuffer data) : mData(data) {}
    unsigned char* bytes() const
    {
        return reinterpret_cast<unsigned char*>(const_cast<void*>(static_cast<void const*>(mData)));
    }
    TBuffer mData;
};

template <class T> struct WriteBuffer<TZyAutoArray<T>>
{
    explicit WriteBuffer(TZyAutoArray<T>& data) : mData(data.release()) {}
    unsigned char* bytes() const { return reinterpret_cast<unsigned char*>(mData.get()); }
    TZyAutoArray<T> mData;
};

template <class TBuffer, class TCallback, class TSocket>
class WriteAllHandler : private WriteBuffer<TBuffer>, public IOAllHandler<WriteEventTraits, TCallback>
{
    typedef IOAllHandler<WriteEventTraits, TCallback> Base;

public:
    template <class TArg>
    WriteAllHandler(TArg& buffer, unsigned int size, TCallback const& callback)
        : WriteBuffer<TBuffer>(buffer), Base(WriteBuffer<TBuffer>::bytes(), size, callback)
    {
    }

protected:
    bool doEval(int fd) override
    {
        error_code ec = 0;
        while (this->mDone < this->mSize)
        {
            long const n = IOImpl::write(fd, this->mPosition, this->mSize - this->mDone);
            if (n > 0)
            {
                this->mPosition += n;
                this->mDone += static_cast<unsigned int>(n);
                if (this->mDone < this->mSize)
                {
                    return true;
                }
            }
            else if (n < 0 && errno == EINTR)
            {
                continue;
            }
            else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            {
                // Readiness was taken by another writer of the
                // descriptor: wait for the next one, lose nothing.
                return true;
            }
            else
            {
                ec = n < 0 ? to_error_code(errno) : error_code(ERROR_OTHER);
                break;
            }
        }
        if (!this->mCallback(this->id, this->mDone, ec))
        {
            return false;
        }
        this->rewind();
        return true;
    }

    bool callWithError(error_code ec) override { return this->mCallback(this->id, 0u, ec); }
};

template <class TSocket, class TCallback> class AcceptHandler : public HandlerBase
{
public:
    typedef ReadEventTraits EventTraits;
    typedef typename TSocket::endpoint_type endpoint_type;

    AcceptHandler(TSocket& target, TCallback const& callback) : mTarget(&target), mCallback(callback) {}

    bool eval(int fd, short revents) override
    {
        endpoint_type peer;
        if ((revents & POLLIN) == 0)
        {
            error_code const ec = pollErrorCode(revents);
            return ec != 0 ? mCallback(static_cast<endpoint_type const&>(peer), ec) : false;
        }
        socklen_t length = peer.capacity();
        int const accepted = acceptPeer(fd, peer.data(), length);
        if (accepted < 0)
        {
            if (errno == ECONNABORTED || errno == EAGAIN || errno == EWOULDBLOCK)
            {
                // The client gave up before we got to it.
                return true;
            }
            return mCallback(static_cast<endpoint_type const&>(peer), to_error_code(errno));
        }
        peer.setSize(length);
        mTarget->adoptDescriptor(accepted);
        return mCallback(static_cast<endpoint_type const&>(peer), error_code(0));
    }

private:
    TSocket* mTarget;
    TCallback mCallback;
};

class ConnectHandlerBase : public HandlerBase
{
public:
    typedef WriteEventTraits EventTraits;

    explicit ConnectHandlerBase(error_code startCode) : mStartCode(startCode) {}

protected:
    // The outcome of the connect once the descriptor is writable or
    // reports an error.
    error_code doEval(int fd) const { return mStartCode != EINPROGRESS ? mStartCode : socketError(fd); }

    error_code mStartCode;
};

template <class TCallback> class ConnectHandler : public ConnectHandlerBase
{
public:
    ConnectHandler(error_code startCode, TCallback const& callback) : ConnectHandlerBase(startCode), mCallback(callback)
    {
    }

    bool eval(int fd, short) override
    {
        mCallback(doEval(fd));
        return false;
    }

private:
    TCallback mCallback;
};
} // namespace ZyPrivate

namespace IPv4
{
// TCP_NODELAY on or off.
class SocketTcpNoDelayOption
{
public:
    explicit SocketTcpNoDelayOption(bool on) : mValue(on ? 1 : 0) {}
    int level() const { return IPPROTO_TCP; }
    int name() const { return TCP_NODELAY; }
    void const* data() const { return &mValue; }
    socklen_t size() const { return sizeof(mValue); }

private:
    int mValue;
};
} // namespace IPv4

// SO_REUSEADDR on or off.
class SocketReuseAddressOption
{
public:
    explicit SocketReuseAddressOption(bool on) : mValue(on ? 1 : 0) {}
    int level() const { return SOL_SOCKET; }
    int name() const { return SO_REUSEADDR; }
    void const* data() const { return &mValue; }
    socklen_t size() const { return sizeof(mValue); }

private:
    int mValue;
};

// A socket of one endpoint type served by a dispatcher. It owns its
// descriptor: destroying an open socket closes it (pending operations
// are dropped first), so an open socket must not outlive its
// dispatcher. Sockets move, they do not copy; release() hands the
// descriptor over.
template <class TEndpoint, class TTraits = ZyPrivate::StreamTraits> class Socket : public DescriptorDevice
{
public:
    typedef TEndpoint endpoint_type;

    explicit Socket(Dispatcher* dispatcher = nullptr) : DescriptorDevice(dispatcher, -1) {}
    Socket(Dispatcher* dispatcher, int fd) : DescriptorDevice(dispatcher, fd) {}
    ~Socket() { DescriptorDevice::close(); }
    Socket(Socket const&) = delete;
    Socket& operator=(Socket const&) = delete;
    Socket(Socket&& other) noexcept : DescriptorDevice(other.mDispatcher, other.release()) {}
    Socket& operator=(Socket&& other) noexcept
    {
        if (this != &other)
        {
            DescriptorDevice::close();
            mDispatcher = other.mDispatcher;
            mFd = other.release();
        }
        return *this;
    }

    error_code open()
    {
        close();
        return ZyPrivate::openSocket(mFd, TEndpoint::FAMILY, TTraits::TYPE);
    }
    error_code close() { return DescriptorDevice::close(); }

    error_code connect(TEndpoint const& endpoint)
    {
        return ZyPrivate::connectPlain(mFd, endpoint.data(), endpoint.size());
    }

    TEndpoint getEndpoint() const
    {
        TEndpoint endpoint;
        socklen_t length = endpoint.capacity();
        if (::getsockname(mFd, endpoint.data(), &length) == 0)
        {
            endpoint.setSize(length);
        }
        else
        {
            endpoint = TEndpoint();
        }
        return endpoint;
    }
    TEndpoint getPeerEndpoint() const
    {
        TEndpoint endpoint;
        socklen_t length = endpoint.capacity();
        if (::getpeername(mFd, endpoint.data(), &length) == 0)
        {
            endpoint.setSize(length);
        }
        else
        {
            endpoint = TEndpoint();
        }
        return endpoint;
    }

    // Blocking transfers of the whole buffer (MSG_NOSIGNAL).
    error_code read_all(void* buffer, unsigned int size, error_code& ec)
    {
        return ec = ZyPrivate::readAllBlocking(mFd, buffer, size);
    }
    error_code write_all(void const* data, unsigned int size, error_code& ec)
    {
        return ec = ZyPrivate::writeAllBlocking(mFd, data, size);
    }
    unsigned int write_some(void const* data, unsigned int size, error_code& ec, int flags = 0)
    {
        return ZyPrivate::writeSome(mFd, data, size, ec, flags);
    }

    template <class TOption> error_code setSocketOption(TOption const& option)
    {
        return ::setsockopt(mFd, option.level(), option.name(), option.data(), option.size()) == 0
                   ? 0
                   : ZyPrivate::to_error_code(errno);
    }

    // Reads exactly size bytes, then calls back; true reads the next block.
    template <class TCallback>
    unsigned int async_read_all(void* buffer, unsigned int size, TCallback const& callback,
                                char const* sourceFile = __BASE_FILE__)
    {
        if (mDispatcher == nullptr)
        {
            ZyPrivate::reportMisuse(281, sourceFile);
            return 0;
        }
        if (size == 0)
        {
            ZyPrivate::reportMisuse(194, sourceFile);
            return 0;
        }
        return mDispatcher->enqueueEvent(mFd, new ZyPrivate::ReadAllHandler<TCallback, Socket>(buffer, size, callback));
    }

    // One read of what is there (at most size bytes), then calls back
    // with the count; true reads again into the same buffer.
    template <class TCallback>
    unsigned int async_read_some(void* buffer, unsigned int size, TCallback const& callback,
                                 char const* sourceFile = __BASE_FILE__)
    {
        if (mDispatcher == nullptr)
        {
            ZyPrivate::reportMisuse(281, sourceFile);
            return 0;
        }
        if (size == 0)
        {
            ZyPrivate::reportMisuse(194, sourceFile);
            return 0;
        }
        return mDispatcher->enqueueEvent(mFd,
                                         new ZyPrivate::ReadSomeHandler<TCallback, Socket>(buffer, size, callback));
    }

    // Writes all bytes, then calls back; the caller keeps data alive.
    template <class TData, class TCallback>
    unsigned int async_write_all(TData const* data, unsigned int size, TCallback const& callback,
                                 char const* sourceFile = __BASE_FILE__)
    {
        TData const* buffer = data;
        return queueWrite<TData const*>(buffer, size, callback, sourceFile);
    }

    // Takes the array over; it is freed with the finished handler.
    template <class TCallback>
    unsigned int async_write_all(TZyAutoArray<char>& data, unsigned int size, TCallback const& callback,
                                 char const* sourceFile = __BASE_FILE__)
    {
        return queueWrite<TZyAutoArray<char>>(data, size, callback, sourceFile);
    }

    // The accepted descriptor goes here; any previous one is overwritten.
    void adoptDescriptor(int fd) { mFd = fd; }

private:
    template <class TBuffer, class TArg, class TCallback>
    unsigned int queueWrite(TArg& data, unsigned int size, TCallback const& callback, char const* sourceFile)
    {
        if (mDispatcher == nullptr)
        {
            ZyPrivate::reportMisuse(306, sourceFile);
            return 0;
        }
        return mDispatcher->enqueueEvent(
            mFd, new ZyPrivate::WriteAllHandler<TBuffer, TCallback, Socket>(data, size, callback));
    }
};

template <class TEndpoint> class StreamSocket : public Socket<TEndpoint, ZyPrivate::StreamTraits>
{
    typedef Socket<TEndpoint, ZyPrivate::StreamTraits> Base;

public:
    explicit StreamSocket(Dispatcher* dispatcher = nullptr) : Base(dispatcher) {}
    StreamSocket(Dispatcher* dispatcher, int fd) : Base(dispatcher, fd) {}
    StreamSocket(StreamSocket&&) noexcept = default;
    StreamSocket& operator=(StreamSocket&&) noexcept = default;

    using Base::connect;

    // 0 connected at once, EINPROGRESS, or another code; the socket's
    // blocking mode is as before.
    error_code try_nonblocking_connect(TEndpoint const& endpoint)
    {
        return ZyPrivate::tryNonblockingConnect(this->mFd, endpoint.data(), endpoint.size());
    }

    // Blocking connect of at most timeoutMs (-1: no limit); EAGAIN when
    // the time ran out.
    error_code connect(TEndpoint const& endpoint, int timeoutMs)
    {
        return ZyPrivate::connectWithTimeout(this->mFd, endpoint.data(), endpoint.size(), timeoutMs);
    }

    template <class TCallback>
    unsigned int async_connect(TEndpoint const& endpoint, TCallback const& callback,
                               char const* sourceFile = __BASE_FILE__)
    {
        if (this->mDispatcher == nullptr)
        {
            ZyPrivate::reportMisuse(152, sourceFile);
            return 0;
        }
        error_code const start = this->mFd == -1 ? error_code(EBADF) : try_nonblocking_connect(endpoint);
        return this->mDispatcher->enqueueEvent(this->mFd, new ZyPrivate::ConnectHandler<TCallback>(start, callback));
    }
};

// A listening socket. It opens its socket at once (SO_REUSEADDR set).
template <class TEndpoint> class Acceptor : public Socket<TEndpoint, ZyPrivate::StreamTraits>
{
    typedef Socket<TEndpoint, ZyPrivate::StreamTraits> Base;

public:
    explicit Acceptor(Dispatcher* dispatcher = nullptr) : Base(dispatcher)
    {
        if (this->open() == 0)
        {
            this->setSocketOption(SocketReuseAddressOption(true));
        }
    }
    Acceptor(Acceptor&&) noexcept = default;
    Acceptor& operator=(Acceptor&&) noexcept = default;

    error_code bind(TEndpoint const& endpoint)
    {
        return ::bind(this->mFd, endpoint.data(), endpoint.size()) == 0 ? 0 : ZyPrivate::to_error_code(errno);
    }
    error_code listen(int backlog) { return ::listen(this->mFd, backlog) == 0 ? 0 : ZyPrivate::to_error_code(errno); }

    // Accepts into target's descriptor (overwritten, not closed) and
    // calls back; true keeps accepting, after the callback has moved
    // the descriptor out of target.
    template <class TCallback>
    unsigned int async_accept(StreamSocket<TEndpoint>& target, TCallback const& callback,
                              char const* sourceFile = __BASE_FILE__)
    {
        if (this->mDispatcher == nullptr)
        {
            ZyPrivate::reportMisuse(139, sourceFile);
            return 0;
        }
        // A readiness that no longer has a client must not block the loop.
        ZyPrivate::setNonBlocking(this->mFd);
        return this->mDispatcher->enqueueEvent(
            this->mFd, new ZyPrivate::AcceptHandler<StreamSocket<TEndpoint>, TCallback>(target, callback));
    }
};
} // namespace ZyIO

#endif

// A client's TCP connection to a remote service, non-blocking or blocking,
// with a client magic cookie every 10 s while nothing is queued.
#pragma once

#include <someip/SocketSenderReceiver.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace SomeIP
{

enum
{
    TCP_CONN_STATE_IDLE = 0,
    TCP_CONN_STATE_CONNECTING = 1,
    TCP_CONN_STATE_CONNECTED = 2,
};

const unsigned int kMagicCookieIntervalMs = 10000;

template <class DispatcherT, class ProtocolAdapterT>
class CTCPConnector : public CSocketSenderReceiver<DispatcherT, ProtocolAdapterT>, public CReferenceCounted
{
    using Base = CSocketSenderReceiver<DispatcherT, ProtocolAdapterT>;

public:
    CTCPConnector(DispatcherT& d, ProtocolAdapterT& a, unsigned int peerIP, unsigned short peerPort,
                  unsigned int localIP, unsigned short localPort)
        : Base(d, a, localIP, localPort, peerIP, peerPort), mConfiguredLocalIP(localIP), mConfiguredLocalPort(localPort)
    {
        logDebug() << "CTCPConnector::CTCPConnector: " << local() << "->" << peer() << CLogger::_ENDLOG;
    }
    ~CTCPConnector() override
    {
        logDebug() << "CTCPConnector::~CTCPConnector: " << configured() << "(" << local() << ")->" << peer()
                   << CLogger::_ENDLOG;
        if (mCookieTimer != -1)
            this->mDispatcher.deleteTimer(mCookieTimer);
        if (this->mFd >= 0)
        {
            this->mDispatcher.removeFD(this->mFd);
            closeRetrying(this->mFd);
        }
    }

    int exec(int fd, int flags) override
    {
        logDebug() << "CTCPConnector::exec: " << configured() << "(" << local() << ")->" << peer() << CLogger::_ENDLOG;
        if (fd == mCookieTimer && this->sendQueueEmpty())
            return sendMagicCookie();
        if (fd != this->mFd)
        {
            logWarning() << "CTCPConnector::exec: unknown fd: " << fd << CLogger::_ENDLOG;
            return -1;
        }
        switch (mConnState)
        {
        case TCP_CONN_STATE_CONNECTING:
            if (OS_Specific::isOutputBufAvaialable(flags) && getSocketError(this->mFd) == 0)
                handleConnected();
            else
                handleConnectFailed();
            return 0;
        case TCP_CONN_STATE_IDLE:
            return -1;
        default:
            break;
        }
        return this->streamReadiness(flags, "CTCPConnector::exec(): OS_Specific::isError(0x");
    }

    int handlePeerDisconnect() override { return 0; }

    int handleSocketError(int err) override
    {
        const transport::ErrorClass c = transport::classify(err);
        if (c == transport::ERR_IGNORED)
        {
            logWarning() << "CTCPConnector::handleSocketError: received non fatal error: " << err << ":"
                         << strerror(err) << CLogger::_ENDLOG;
            return 0;
        }
        logError() << (c == transport::ERR_FATAL ? "CTCPConnector::handleSocketError: Stopping because of fatal error: "
                                                 : "CTCPConnector::handleSocketError: Stopping because of unhandled "
                                                   "error: ")
                   << err << ":" << strerror(err) << CLogger::_ENDLOG;
        auto self = this->shared_from_this();
        disconnect();
        this->mAdapter.handleSocketError(self, err);
        return 0;
    }

    int connect()
    {
        logDebug() << "CTCPConnector::connect: " << configured() << "(" << local() << ")->" << peer()
                   << CLogger::_ENDLOG;
        // A reconnect gets a new local end: read it anew.
        this->mLocalIP = mConfiguredLocalIP;
        this->mLocalPort = mConfiguredLocalPort;
        this->resetReceive();
        this->mFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (this->mFd < 0)
        {
            logError() << "CTCPConnector::connect(): when doing socket():" << strerror(errno) << CLogger::_ENDLOG;
            return -1;
        }
        if (setSockOpts() != 0)
        {
            logError() << "CTCPConnector::connect(): when doing setsockopt():" << strerror(errno) << CLogger::_ENDLOG;
            return -1;
        }
        if (this->mLocalIP && this->mLocalPort)
        {
            const int rc = bindConfigured();
            if (rc != 0)
            {
                const int e = errno;
                char t[16];
                logError() << "CTCPConnector::connect(): when doing bind(" << dotted(mConfiguredLocalIP, t) << ":"
                           << ntohs(mConfiguredLocalPort) << "):"
                           << "errno: " << e << ":" << strerror(e) << CLogger::_ENDLOG;
                return rc;
            }
        }
        sockaddr_in to;
        init(to, this->mPeerIP, this->mPeerPort);
        if (::connect(this->mFd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
        {
            handleConnected();
            return 0;
        }
        const int e = errno;
        if (e == EINPROGRESS)
        {
            logWarning() << "CTCPConnector::connect(): switch to state TCP_CONN_STATE_CONNECTING" << CLogger::_ENDLOG;
            mConnState = TCP_CONN_STATE_CONNECTING;
            this->mDispatcher.addFD(this->mFd, WATCH_WRITE, this->weakHandler());
            return 0;
        }
        logConnectFailure("CTCPConnector::connect(): when doing connect(", e);
        return -1;
    }

    int connectBlocking()
    {
        logDebug() << "CTCPConnector::connectBlocking: " << configured() << "(" << local() << ")->" << peer()
                   << CLogger::_ENDLOG;
        this->mLocalIP = mConfiguredLocalIP;
        this->mLocalPort = mConfiguredLocalPort;
        this->resetReceive();
        int& fd = this->mFd;
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
        {
            logError() << "CTCPConnector::connectBlocking(): when doing socket():" << strerror(errno)
                       << CLogger::_ENDLOG;
            return failBlocking();
        }
        if (setReuseAddr(fd) != 0)
        {
            logError() << "CTCPConnector::connectBlocking(): when doing setsockopt():" << strerror(errno)
                       << CLogger::_ENDLOG;
            return failBlocking();
        }
        if (this->mLocalIP && this->mLocalPort && bindConfigured() != 0)
        {
            const int e = errno;
            char t[16];
            logError() << "CTCPConnector::connectBlocking(): when doing bind(" << dotted(mConfiguredLocalIP, t) << ":"
                       << ntohs(mConfiguredLocalPort) << "):"
                       << "errno: " << e << ":" << strerror(e) << CLogger::_ENDLOG;
            return failBlocking();
        }
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
            logError() << "TCPConnector: (0) connecting set non blocking on  on  fd=" << fd
                       << " failed: error=" << errno << CLogger::_ENDLOG;
        sockaddr_in to;
        init(to, this->mPeerIP, this->mPeerPort);
        int rc;
        do
            rc = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        while (rc != 0 && errno == EINTR);
        if (rc != 0 && errno != EINPROGRESS)
        {
            const int e = errno;
            const int r = fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            logDebug() << "TCPConnector: (0) connecting  on  fd=" << fd << "succeeded: set blocking;" << r
                       << CLogger::_ENDLOG;
            logConnectFailure("CTCPConnector::connectBlocking(): when doing connect(", e);
            return failBlocking();
        }
        if (rc == 0)
        {
            const int r = fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            logDebug() << "TCPConnector: (0) connecting  on  fd=" << fd << "succeeded: set blocking;" << r
                       << CLogger::_ENDLOG;
        }
        else
        {
            logWarning() << "TCPConnector: (0) start poll" << CLogger::_ENDLOG;
            pollfd p{fd, POLLOUT, 0};
            int timeout = 10000;
            int pr;
            for (;;)
            {
                pr = ::poll(&p, 1, timeout);
                if (pr >= 0 || errno != EINTR)
                    break;
                timeout -= 3000;
                if (timeout <= 0)
                    break;
            }
            logWarning() << "TCPConnector: (0) end poll:" << pr << CLogger::_ENDLOG;
            if (pr == 0)
            {
                logError() << "TCPConnector: (0) connecting on  on  fd=" << fd << "failed: error(timeout)=" << errno
                           << CLogger::_ENDLOG;
                logConnectFailure("CTCPConnector::connectBlocking(): when doing connect(", ETIMEDOUT);
                return failBlocking();
            }
            if (pr < 0 || !(p.revents & POLLOUT))
            {
                logError() << "TCPConnector: (0) connecting on  on  fd=" << fd << "failed:" << pr << " error=" << errno
                           << CLogger::_ENDLOG;
                logConnectFailure("CTCPConnector::connectBlocking(): when doing connect(", errno);
                return failBlocking();
            }
            int value = -1;
            socklen_t len = sizeof value;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &value, &len) == 0 && len == 4 && value == 0)
                fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            else
                logError() << "TCPConnector: (0) set non blocking  on  fd=" << fd << "failed: error=" << errno << " "
                           << value << CLogger::_ENDLOG;
            logWarning() << "TCPConnector: (0) connecting  on  fd=" << fd << "succeeded: " << CLogger::_ENDLOG;
            if (value != 0)
            {
                logConnectFailure("CTCPConnector::connectBlocking(): when doing connect(", value);
                return failBlocking();
            }
        }
        if ((this->mLocalIP == 0 || this->mLocalPort == 0) && !readLocalAddress())
        {
            logError() << "CTCPConnector::connect(): when doing getsockname():" << strerror(errno) << CLogger::_ENDLOG;
            return failBlocking();
        }
        mConnState = TCP_CONN_STATE_CONNECTED;
        if (setSockOpts() != 0)
            return failBlocking();
        this->mDispatcher.addFD(fd, WATCH_READ, this->weakHandler());
        startCookieTimer();
        return 0;
    }

    int disconnect()
    {
        logDebug() << "CTCPConnector::disconnect: " << configured() << "(" << local() << ")->" << peer()
                   << CLogger::_ENDLOG;
        mConnState = TCP_CONN_STATE_IDLE;
        this->clearQueue();
        if (this->mFd >= 0)
        {
            this->mDispatcher.removeFD(this->mFd);
            closeRetrying(this->mFd);
            this->mFd = -1;
        }
        if (mCookieTimer != -1)
        {
            this->mDispatcher.deleteTimer(mCookieTimer);
            mCookieTimer = -1;
        }
        return 0;
    }

    int checkConnection()
    {
        logDebug() << "CTCPConnector::checkConnection: " << configured() << "(" << local() << ")->" << peer()
                   << CLogger::_ENDLOG;
        if (mConnState != TCP_CONN_STATE_CONNECTED || this->mFd < 0)
            return -1;
        // A reset connection is writable too, with its error.
        pollfd p{this->mFd, POLLOUT, 0};
        if (::poll(&p, 1, 100) == 1 && (p.revents & POLLOUT) && !(p.revents & (POLLERR | POLLHUP)))
            return 0;
        logWarning() << "CTCPConnector::checkConnection() connection is bad" << CLogger::_ENDLOG;
        return -1;
    }

    int sendMagicCookie()
    {
        logDebug() << "CTCPConnector::sendMagicCookie: " << configured() << "(" << local() << ")->" << peer()
                   << CLogger::_ENDLOG;
        unsigned char cookie[16];
        std::memcpy(cookie, CLIENT_MAGIC_COOKIE, 16);
        return this->send(nullptr, cookie, 16);
    }

    int getConnState() const { return mConnState; }

private:
    CIPTuple local() const { return CIPTuple(this->mLocalIP, this->mLocalPort); }
    CIPTuple peer() const { return CIPTuple(this->mPeerIP, this->mPeerPort); }
    CIPTuple configured() const { return CIPTuple(mConfiguredLocalIP, mConfiguredLocalPort); }

    int setSockOpts()
    {
        if (setNonBlocking(this->mFd) != 0 || setTCPNoDelay(this->mFd) != 0 || setIPTTL(this->mFd) != 0)
            return -1;
        return 0;
    }

    int bindConfigured()
    {
        sockaddr_in a;
        init(a, mConfiguredLocalIP, mConfiguredLocalPort);
        return ::bind(this->mFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }

    bool readLocalAddress()
    {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        if (getsockname(this->mFd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return false;
        this->mLocalIP = a.sin_addr.s_addr;
        this->mLocalPort = a.sin_port;
        return true;
    }

    void logConnectFailure(const char* what, int e)
    {
        char t[16];
        logError() << what << dotted(this->mPeerIP, t) << ":" << this->mPeerIP << ":" << ntohs(this->mPeerPort) << "):"
                   << "errno: " << e << ":" << strerror(e) << ":" << e << CLogger::_ENDLOG;
    }

    int failBlocking()
    {
        if (this->mFd >= 0)
            closeRetrying(this->mFd);
        this->mFd = -1;
        mConnState = TCP_CONN_STATE_IDLE;
        return -1;
    }

    void startCookieTimer()
    {
        if (mCookieTimer != -1)
            this->mDispatcher.deleteTimer(mCookieTimer);
        mCookieTimer = this->mDispatcher.addTimer(kMagicCookieIntervalMs, this->weakHandler(), true);
    }

    void handleConnected()
    {
        logDebug() << "CTCPConnector::handleConnected: " << configured() << "(" << local() << ")->" << peer()
                   << CLogger::_ENDLOG;
        mConnState = TCP_CONN_STATE_CONNECTED;
        this->mDispatcher.addFD(this->mFd, WATCH_READ, this->weakHandler());
        startCookieTimer();
        // A configured address without a port is not bound either: the
        // port (a subscription's endpoint) is the system's choice.
        if ((mConfiguredLocalIP == 0 || mConfiguredLocalPort == 0) && !readLocalAddress())
            logError() << "CTCPConnector::handleConnected(): when doing getsockname():" << strerror(errno)
                       << CLogger::_ENDLOG;
        this->mAdapter.handleConnected(self());
    }

    void handleConnectFailed()
    {
        logWarning() << "CTCPConnector::handleConnectFailed: " << configured() << "->" << peer() << CLogger::_ENDLOG;
        mConnState = TCP_CONN_STATE_IDLE;
        disconnect();
        this->mAdapter.handleConnectFailed(self());
    }

    std::shared_ptr<CTCPConnector> self() { return std::static_pointer_cast<CTCPConnector>(this->shared_from_this()); }

    int mCookieTimer = -1;
    uint32_t mConfiguredLocalIP;
    uint16_t mConfiguredLocalPort;
    int mConnState = TCP_CONN_STATE_IDLE;
};

} // namespace SomeIP

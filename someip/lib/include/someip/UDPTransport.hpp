// The datagram endpoints: a service's UDP listener, a client's connected UDP
// socket and the IPv4 multicast handler. A datagram may carry several
// SOME/IP messages back to back; each is handed on in its own array.
#pragma once

#include <someip/SocketSenderReceiver.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

namespace SomeIP
{

namespace transport
{

enum DatagramKind
{
    DG_LISTENER,
    DG_CONNECTOR,
    DG_MULTICAST
};

uint32_t lengthField(const unsigned char* header);
uint16_t serviceId(const unsigned char* header);

// The walk over one datagram's messages, common to the three endpoints.
// The header check never reads past the datagram: a header is taken only
// where 16 bytes remain.
template <class Endpoint, class Adapter>
int walkDatagram(Endpoint& e, Adapter& adapter, DatagramKind kind, unsigned char* data, unsigned int length,
                 sockaddr_in& from, sockaddr* to)
{
    if (length < 16)
    {
        CInputDropCounters::add(CInputDropCounters::ShortDatagram);
        return 0;
    }
    sockaddr* sender = reinterpret_cast<sockaddr*>(&from);
    auto self = e.shared_from_this();
    int result = 0;
    unsigned int offset = 0;
    while (offset + 16 <= length)
    {
        unsigned char* h = data + offset;
        const int valid =
            adapter.validateHeader(self, h, kind == DG_CONNECTOR ? nullptr : sender, kind == DG_MULTICAST);
        if (valid != 0)
        {
            CInputDropCounters::add(CInputDropCounters::forHeaderResult(valid));
            logError() << (kind == DG_MULTICAST ? "CMulticastHandler<DispatcherT, ProtocolAdapterT>::handleRecv(): "
                                                  "header is not valid, abandoning whole UDP packet"
                                                : "CUDPListener<DispatcherT, ProtocolAdapterT>::handleRecv(): header "
                                                  "is not valid, abandoning whole UDP packet")
                       << CLogger::_ENDLOG;
            return result;
        }
        const uint64_t size = static_cast<uint64_t>(lengthField(h)) + 8;
        const unsigned int remaining = length - offset;
        if (size > remaining)
        {
            if (kind == DG_MULTICAST && serviceId(h) == 0xFFFF)
            {
                logWarning() << "Accepting message with bad message length because service id is SOME/IP-SD"
                             << CLogger::_ENDLOG;
                unsigned char* msg = new unsigned char[remaining];
                std::memcpy(msg, h, remaining);
                return adapter.handleData(self, sender, to, msg, remaining);
            }
            CInputDropCounters::add(CInputDropCounters::LengthOverrun);
            const char* head = kind == DG_MULTICAST ? "CMulticastHandler<DispatcherT, ProtocolAdapterT>::handleRecv(): "
                                                      "msg length "
                                                    : "CUDPListener<DispatcherT, ProtocolAdapterT>::handleRecv(): msg "
                                                      "length ";
            logError() << head << static_cast<unsigned long>(size) << " greater than remaining data size: " << remaining
                       << (kind == DG_LISTENER ? " abandoning whole UDP packet" : ", abandoning whole UDP packet")
                       << CLogger::_ENDLOG;
            if (kind != DG_CONNECTOR)
                adapter.sendErrorHeader(self, h, static_cast<unsigned char>(0x09), sender);
            return result;
        }
        if (kind == DG_CONNECTOR)
            logDebug() << "CUDPConnector<DispatcherT, ProtocolAdapterT>::handleRecv: msg size: "
                       << static_cast<unsigned long>(size) << " bytes" << CLogger::_ENDLOG;
        else
            logDebug() << "Rec " << length << " " << static_cast<unsigned long>(size) << " " << ntohs(from.sin_port)
                       << CLogger::_ENDLOG;
        unsigned char* msg = new unsigned char[size];
        std::memcpy(msg, h, size);
        result = adapter.handleData(self, sender, to, msg, static_cast<unsigned int>(size));
        offset += static_cast<unsigned int>(size);
    }
    return result;
}

} // namespace transport

// Shared by the three: readiness handling and the error table.
template <class DispatcherT, class ProtocolAdapterT>
class CDatagramEndpoint : public CSocketSenderReceiver<DispatcherT, ProtocolAdapterT>, public CReferenceCounted
{
    using Base = CSocketSenderReceiver<DispatcherT, ProtocolAdapterT>;

public:
    using Base::Base;
    int handlePeerDisconnect() override { return 0; }

protected:
    virtual int handleRecv() = 0;
    virtual void close() = 0;

    int dispatchReadiness(int flags, const char* errorHead)
    {
        if (OS_Specific::isError(flags))
        {
            logError() << errorHead << std::hex << flags << std::dec << ") is true" << CLogger::_ENDLOG;
            this->handleSocketError(EBADF);
            return -1;
        }
        if (OS_Specific::isDataAvailable(flags))
            return handleRecv();
        if (OS_Specific::isOutputBufAvaialable(flags))
            return this->doSend();
        return -1;
    }

    int socketError(int err, const char* who, bool multicast)
    {
        transport::ErrorClass c = transport::classify(err);
        if (multicast && err == EAFNOSUPPORT)
            c = transport::ERR_IGNORED;
        if (c == transport::ERR_IGNORED)
        {
            logWarning() << who << "::handleSocketError: ignoring error: " << err << " : " << strerror(err)
                         << CLogger::_ENDLOG;
            return 0;
        }
        logError() << who
                   << (c == transport::ERR_FATAL ? "::handleSocketError: Stopping because of fatal error: "
                                                 : "::handleSocketError: Stopping because of unhandled error: ")
                   << err << " : " << strerror(err) << CLogger::_ENDLOG;
        auto self = this->shared_from_this();
        close();
        this->mAdapter.handleSocketError(self, err);
        return 0;
    }

    void closeSocket()
    {
        this->clearQueue();
        if (this->mFd >= 0)
        {
            this->mDispatcher.removeFD(this->mFd);
            closeRetrying(this->mFd);
            this->mFd = -1;
        }
    }

    int failOpen()
    {
        if (this->mFd >= 0)
            closeRetrying(this->mFd);
        this->mFd = -1;
        return -1;
    }

    int bindTo(unsigned int ip, unsigned short port)
    {
        sockaddr_in a;
        init(a, ip, port);
        return ::bind(this->mFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
};

template <class DispatcherT, class ProtocolAdapterT>
class CUDPListener : public CDatagramEndpoint<DispatcherT, ProtocolAdapterT>
{
    using Base = CDatagramEndpoint<DispatcherT, ProtocolAdapterT>;

public:
    CUDPListener(DispatcherT& d, ProtocolAdapterT& a, unsigned int localIP, unsigned short localPort)
        : Base(d, a, localIP, localPort, 0, 0)
    {
    }
    ~CUDPListener() override { this->closeSocket(); }

    int start()
    {
        this->mFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (this->mFd < 0)
        {
            logError() << "CUDPListener::start(): when doing socket():" << strerror(errno) << CLogger::_ENDLOG;
            return this->failOpen();
        }
        if (setNonBlocking(this->mFd) != 0 || setIPTTL(this->mFd) != 0 || setReuseAddr(this->mFd) != 0)
        {
            logError() << "CUDPListener::start(): setSockOpts() failed" << CLogger::_ENDLOG;
            return this->failOpen();
        }
        if (this->bindTo(this->mLocalIP, this->mLocalPort) != 0)
        {
            char t[16];
            logError() << "CUDPListener::start(): when doing bind(" << dotted(this->mLocalIP, t) << ":"
                       << ntohs(this->mLocalPort) << "):" << strerror(errno) << CLogger::_ENDLOG;
            return this->failOpen();
        }
        this->mDispatcher.addFD(this->mFd, WATCH_READ, this->weakHandler());
        return 0;
    }
    int stop()
    {
        this->closeSocket();
        return 0;
    }

    int exec(int, int flags) override
    {
        logDebug() << "CUDPListener::exec:" << flags << CLogger::_ENDLOG;
        return this->dispatchReadiness(flags, "CUDPListener::exec(): OS_Specific::isError(0x");
    }
    int handleSocketError(int err) override { return this->socketError(err, "CUDPConnector", false); }

protected:
    int handleRecv() override
    {
        logDebug() << "CUDPListener<DispatcherT, ProtocolAdapterT>::handleRecv" << CLogger::_ENDLOG;
        unsigned char buf[1472];
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        const int n =
            static_cast<int>(::recvfrom(this->mFd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl));
        if (n < 0)
        {
            this->handleSocketError(errno);
            return -1;
        }
        logDebug() << "CUDPListener<DispatcherT, ProtocolAdapterT>::handleRecv: " << n << "bytes received"
                   << CLogger::_ENDLOG;
        return transport::walkDatagram(*this, this->mAdapter, transport::DG_LISTENER, buf, static_cast<unsigned int>(n),
                                       from, nullptr);
    }
    void close() override { stop(); }
};

template <class DispatcherT, class ProtocolAdapterT>
class CUDPConnector : public CDatagramEndpoint<DispatcherT, ProtocolAdapterT>
{
    using Base = CDatagramEndpoint<DispatcherT, ProtocolAdapterT>;

public:
    CUDPConnector(DispatcherT& d, ProtocolAdapterT& a, unsigned int peerIP, unsigned short peerPort,
                  unsigned int localIP, unsigned short localPort)
        : Base(d, a, localIP, localPort, peerIP, peerPort)
    {
    }
    ~CUDPConnector() override { disconnect(); }

    int connect()
    {
        char t[16];
        logDebug() << "CUDPConnector::connect(): (" << dotted(this->mPeerIP, t) << ":" << ntohs(this->mPeerPort) << ")"
                   << CLogger::_ENDLOG;
        this->mFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (this->mFd < 0)
        {
            logError() << "CUDPConnector::connect(): when doing socket():" << strerror(errno) << CLogger::_ENDLOG;
            return fail();
        }
        if (setNonBlocking(this->mFd) != 0 || setIPTTL(this->mFd) != 0)
        {
            logError() << "CUDPConnector::connect(): setSockOpts() failed" << CLogger::_ENDLOG;
            return fail();
        }
        if (this->mLocalIP && this->mLocalPort && this->bindTo(this->mLocalIP, this->mLocalPort) != 0)
        {
            logError() << "CUDPConnector::connect(): when doing bind(" << dotted(this->mLocalIP, t) << ":"
                       << ntohs(this->mLocalPort) << "):" << strerror(errno) << CLogger::_ENDLOG;
            return fail();
        }
        sockaddr_in to;
        init(to, this->mPeerIP, this->mPeerPort);
        if (::connect(this->mFd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        {
            logError() << "CUDPConnector::connect(): when doing connect(" << dotted(this->mPeerIP, t) << ":"
                       << ntohs(this->mPeerPort) << "):" << strerror(errno) << CLogger::_ENDLOG;
            return fail();
        }
        if (this->mLocalIP == 0 || this->mLocalPort == 0)
        {
            sockaddr_in a{};
            socklen_t len = sizeof a;
            if (getsockname(this->mFd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            {
                logError() << "CUDPConnector::connect(): when doing getsockname():" << strerror(errno)
                           << CLogger::_ENDLOG;
                return fail();
            }
            this->mLocalIP = a.sin_addr.s_addr;
            this->mLocalPort = a.sin_port;
        }
        this->mDispatcher.addFD(this->mFd, WATCH_READ, this->weakHandler());
        logDebug() << "CUDPConnector::connect(): LOCAL: (" << dotted(this->mLocalIP, t) << ":"
                   << ntohs(this->mLocalPort) << ")" << CLogger::_ENDLOG;
        mConnected = true;
        return 0;
    }
    void disconnect()
    {
        this->closeSocket();
        mConnected = false;
    }
    bool isConnected() const { return mConnected; }

    int exec(int fd, int flags) override
    {
        logDebug() << "CUDPConnector<DispatcherT, ProtocolAdapterT>::exec(" << fd << ", " << flags << ")"
                   << CLogger::_ENDLOG;
        if (fd != this->mFd)
            return -1;
        return this->dispatchReadiness(flags, "CUDPConnector::exec(): OS_Specific::isError(0x");
    }
    int handleSocketError(int err) override { return this->socketError(err, "CUDPConnector", false); }

protected:
    int handleRecv() override
    {
        unsigned char buf[1536];
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        const int n = static_cast<int>(
            ::recvfrom(this->mFd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl));
        if (n < 0)
        {
            this->handleSocketError(errno);
            return -1;
        }
        logDebug() << "CUDPConnector<DispatcherT, ProtocolAdapterT>::handleRecv: " << n << " bytes received"
                   << CLogger::_ENDLOG;
        return transport::walkDatagram(*this, this->mAdapter, transport::DG_CONNECTOR, buf,
                                       static_cast<unsigned int>(n), from, nullptr);
    }
    void close() override { disconnect(); }

private:
    int fail()
    {
        mConnected = false;
        return this->failOpen();
    }

    bool mConnected = false;
};

template <class DispatcherT, class ProtocolAdapterT>
class CMulticastHandler : public CDatagramEndpoint<DispatcherT, ProtocolAdapterT>
{
    using Base = CDatagramEndpoint<DispatcherT, ProtocolAdapterT>;

public:
    CMulticastHandler(DispatcherT& d, ProtocolAdapterT& a, unsigned int groupIP, unsigned short port)
        : Base(d, a, groupIP, port, 0, 0)
    {
    }
    ~CMulticastHandler() override { this->closeSocket(); }

    int start()
    {
        this->mFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (this->mFd < 0)
        {
            logError() << "CMulticastHandler::start(): when doing socket():" << strerror(errno) << CLogger::_ENDLOG;
            return fail();
        }
        if (setSockOpts() != 0)
        {
            logError() << "CMulticastHandler::start(): setSockOpts() failed" << CLogger::_ENDLOG;
            return fail();
        }
        if (this->bindTo(INADDR_ANY, this->mLocalPort) != 0)
        {
            char t[16];
            logError() << "CMulticastHandler::start(): when doing bind(" << dotted(this->mLocalIP, t) << ":"
                       << ntohs(this->mLocalPort) << "):" << strerror(errno) << CLogger::_ENDLOG;
            return fail();
        }
        init(this->mDefaultDest, this->mLocalIP, this->mLocalPort);
        this->mDispatcher.addFD(this->mFd, WATCH_READ, this->weakHandler());
        return 0;
    }
    int stop()
    {
        this->closeSocket();
        return 0;
    }

    int exec(int fd, int flags) override
    {
        if (fd != this->mFd)
            return -1;
        return this->dispatchReadiness(flags, "CMulticastHandler::exec(): OS_Specific::isError(0x");
    }
    int handleSocketError(int err) override { return this->socketError(err, "CMulticastHandler", true); }

protected:
    int handleRecv() override
    {
        unsigned char buf[1536];
        unsigned char control[256];
        sockaddr_in from{};
        iovec iov{buf, sizeof buf};
        msghdr mh{};
        mh.msg_name = &from;
        mh.msg_namelen = sizeof from;
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        mh.msg_control = control;
        mh.msg_controllen = sizeof control;
        const int n = static_cast<int>(::recvmsg(this->mFd, &mh, 0));
        if (n < 0)
        {
            this->handleSocketError(errno);
            return -1;
        }
        sockaddr_in to;
        init(to, 0, 0);
        // IP_PKTINFO stands in for the destination-address option here.
        for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c))
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
            {
                in_pktinfo info;
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                to.sin_addr = info.ipi_addr;
            }
        return transport::walkDatagram(*this, this->mAdapter, transport::DG_MULTICAST, buf,
                                       static_cast<unsigned int>(n), from, reinterpret_cast<sockaddr*>(&to));
    }
    void close() override { stop(); }

private:
    int fail()
    {
        logError() << "CMulticastHandler::start(): encountered error. Closing socket" << CLogger::_ENDLOG;
        return this->failOpen();
    }

    int option(int level, int name, const void* v, socklen_t len, const char* line)
    {
        if (::setsockopt(this->mFd, level, name, v, len) == 0)
            return 0;
        logError() << line << strerror(errno) << CLogger::_ENDLOG;
        return -1;
    }

    int setSockOpts()
    {
        if (setNonBlocking(this->mFd) != 0)
        {
            logError() << "CMulticastHandler::setSockOpts(): when doing setNonBlocking(): " << strerror(errno)
                       << CLogger::_ENDLOG;
            return -1;
        }
        ip_mreq m{};
        m.imr_multiaddr.s_addr = this->mLocalIP;
        m.imr_interface.s_addr = INADDR_ANY;
        const unsigned char loop = 0;
        const int one = 1;
        if (option(IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m,
                   "CMulticastHandler::setSockOpts(): when doing setsockopt(IPPROTO_IP, IP_ADD_MEMBERSHIP): ") ||
            option(IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop,
                   "CMulticastHandler::setSockOpts(): when doing setsockopt(IPPROTO_IP, IP_MULTICAST_LOOP): ") ||
            option(IPPROTO_IP, IP_MULTICAST_TTL, &one, sizeof one,
                   "CMulticastHandler::setSockOpts(): when doing setsockopt(IPPROTO_IP, IP_MULTICAST_TTL): ") ||
            option(IPPROTO_IP, IP_TTL, &one, sizeof one,
                   "CMulticastHandler::setSockOpts(): when doing setsockopt(IPPROTO_IP, IP_TTL): ") ||
            option(SOL_SOCKET, SO_REUSEADDR, &one, sizeof one,
                   "CMulticastHandler::setSockOpts(): when doing setsockopt(SOL_SOCKET, SO_REUSEADDR): ") ||
            option(SOL_SOCKET, SO_REUSEPORT, &one, sizeof one,
                   "CMulticastHandler::setSockOpts(): when doing setsockopt(SOL_SOCKET, SO_REUSEPORT): ") ||
            option(IPPROTO_IP, IP_PKTINFO, &one, sizeof one,
                   "CMulticastHandler::setSockOpts(): when doing setsockopt(IPPROTO_IP, "
                   "____SOMEIP_PKTINFO_FLAG____): "))
            return -1;
        return 0;
    }
};

} // namespace SomeIP

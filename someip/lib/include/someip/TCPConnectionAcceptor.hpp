// A server's TCP listener and the data receivers of its accepted
// connections, each with a server magic cookie every 10 s while idle.
#pragma once

#include <someip/TCPConnector.hpp>

#include <corekit_net/ZyIOStallWatch.hpp>

#include <list>
#include <sys/resource.h>

namespace SomeIP
{

// How long the listener pauses when accept() runs out of descriptors.
const unsigned int kAcceptPauseMs = 100;
// Descriptors kept free for the program's own work (its connections, files,
// the sanitizers' pipes): an accept that reaches into them closes an idle peer.
const int kDescriptorReserve = 16;

// Owns one accepted connection. doAccept() builds it and calls start(), which registers the socket
// and the cookie timer with the dispatcher; from then on exec() is the entry point for readiness
// and timer events alike. A failing connection leaves through drop(), which closes it and has the
// acceptor take it off its list. -1 in mFd or in a timer field means "not held", and stop() relies
// on that.
template <class DispatcherT, class ProtocolAdapterT, class AcceptorT>
class CTCPDataReciever : public CSocketSenderReceiver<DispatcherT, ProtocolAdapterT>
{
    using Base = CSocketSenderReceiver<DispatcherT, ProtocolAdapterT>;

public:
    CTCPDataReciever(DispatcherT& d, ProtocolAdapterT& a, AcceptorT& acceptor, int fd, unsigned int peerIP,
                     unsigned short peerPort)
        : Base(d, a, acceptor.getLocalIP(), acceptor.getLocalPort(), peerIP, peerPort), mAcceptor(acceptor)
    {
        // From here the object owns the descriptor: stop() closes it, at the latest from the
        // destructor. A receiver whose start() failed therefore needs no separate close in
        // doAccept().
        this->mFd = fd;
    }
    ~CTCPDataReciever() override { stop(); }

    // Must run on an object already held by a shared_ptr, as the dispatcher is given a weak
    // handler; this is why registration isn't done in the constructor.
    int start()
    {
        logDebug() << "CTCPDataReciever::start()" << CLogger::_ENDLOG;
        // On Linux an accepted socket does not inherit non-blocking mode from the listener, so it
        // is set here, before the dispatcher can report the first event.
        if (setNonBlocking(this->mFd) != 0 || setTCPNoDelay(this->mFd) != 0 || setIPTTL(this->mFd) != 0)
            return -1;
        logDebug() << "CTCPDataReciever:: addFD...." << CLogger::_ENDLOG;
        this->mDispatcher.addFD(this->mFd, WATCH_READ, this->weakHandler());
        mCookieTimer = this->mDispatcher.addTimer(kMagicCookieIntervalMs, this->weakHandler(), true);
        return 0;
    }

    // Can be called repeatedly: each resource is released behind a check and its field then set to
    // -1. The destructor calls it again after drop() or after the acceptor's stop(). It tells
    // neither the acceptor nor the adapter; drop() does that.
    void stop()
    {
        this->clearQueue();
        logDebug() << "CTCPDataReciever::stop() this: " << static_cast<const void*>(this) << CLogger::_ENDLOG;
        if (this->mFd >= 0)
        {
            // Removed before the close, because the kernel may hand the same number to the next
            // socket opened, and a late removal would then hit that one.
            this->mDispatcher.removeFD(this->mFd);
            closeRetrying(this->mFd);
            this->mFd = -1;
        }
        if (mCookieTimer != -1)
        {
            this->mDispatcher.deleteTimer(mCookieTimer);
            mCookieTimer = -1;
        }
        if (mStallTimer != -1)
        {
            this->mDispatcher.deleteTimer(mStallTimer);
            mStallTimer = -1;
        }
    }

    // The one integer carries either a socket or a timer id, so it is compared with both timers
    // before it is taken for the socket.
    int exec(int fd, int flags) override
    {
        logDebug() << "CTCPDataReciever::exec" << CLogger::_ENDLOG;
        if (fd == mCookieTimer && this->sendQueueEmpty())
        {
            unsigned char cookie[16];
            std::memcpy(cookie, SERVER_MAGIC_COOKIE, 16);
            const int r = this->send(nullptr, cookie, 16);
            logDebug() << "CTCPDataReciever::sendMagicCookie " << r << CLogger::_ENDLOG;
            return r;
        }
        if (fd == mStallTimer && mStallTimer != -1)
        {
            // The timer is one-shot and has just fired. Clearing the id first keeps stop(),
            // reached through drop(), from deleting it again.
            mStallTimer = -1;
            logError() << "CTCPDataReciever: no whole message within " << ZyIO::stallTimeoutMs()
                       << " ms of its first byte, closing" << CLogger::_ENDLOG;
            CInputDropCounters::add(CInputDropCounters::StalledMessage);
            drop(ETIMEDOUT);
            return 0;
        }
        if (fd != this->mFd)
        {
            logWarning() << "CTCPDataReciever::exec: unknown fd: " << fd << CLogger::_ENDLOG;
            return -1;
        }
        const int r = this->streamReadiness(flags, "CTCPDataReciever::exec(): OS_Specific::isError(0x");
        // Runs after the read, since only then does the receive state show whether a message was
        // left half received.
        watchStall();
        return r;
    }

    int handlePeerDisconnect() override { return 0; }

    // Ignored errors leave the connection open; fatal and unhandled ones both close it and differ
    // only in the log text. The result is 0 either way, so a caller can't tell from it whether the
    // connection is gone; mFd is -1 if it is.
    int handleSocketError(int err) override
    {
        const transport::ErrorClass c = transport::classify(err);
        if (c == transport::ERR_IGNORED)
        {
            logWarning() << "CTCPDataReciever::handleSocketError: ignoring error: " << err << " : " << strerror(err)
                         << CLogger::_ENDLOG;
            return 0;
        }
        logError() << (c == transport::ERR_FATAL
                           ? "CTCPDataReciever::handleSocketError: Stopping because of fatal error: "
                           : "CTCPDataReciever::handleSocketError: Stopping because of unhandled error: ")
                   << err << " : " << strerror(err) << " this: " << static_cast<const void*>(this) << CLogger::_ENDLOG;
        drop(err);
        return 0;
    }

    // Stops and leaves the acceptor, which tells the adapter.
    void drop(int err)
    {
        // The acceptor's list may hold the last reference. This one keeps the object alive until
        // the acceptor and the adapter are done with it.
        auto self = std::static_pointer_cast<CTCPDataReciever>(this->shared_from_this());
        stop();
        mAcceptor.handleSocketError(std::weak_ptr<CTCPDataReciever>(self), err);
    }

private:
    // A message begun must be whole within the stall bound of its first
    // byte; a peer that sends nothing is left to the accept path.
    void watchStall()
    {
        // Handling the event may have closed the connection. Without this check a timer could be
        // armed for a stopped receiver.
        if (this->mFd < 0)
            return;
        const bool partial = this->recvState() != READY_TO_RECV_HDR;
        // Armed once per partial state and not extended by later bytes, so a peer that trickles
        // single bytes still runs into the bound.
        if (partial && mStallTimer == -1)
            mStallTimer = this->mDispatcher.addTimer(ZyIO::stallTimeoutMs(), this->weakHandler(), false);
        else if (!partial && mStallTimer != -1)
        {
            this->mDispatcher.deleteTimer(mStallTimer);
            mStallTimer = -1;
        }
    }

    // A plain reference: the receiver does not keep its acceptor alive. After construction it is
    // used by drop(), not by stop().
    AcceptorT& mAcceptor;
    int mCookieTimer = -1;
    int mStallTimer = -1;
};

// Listens on one address and owns the receivers of the connections it accepts. start() opens and
// registers the socket, exec() accepts on readiness, and failures go through handleAcceptError(),
// which drops an idle peer, pauses, ignores the error, or stops the listener and tells the
// adapter. When descriptors run short, peers that have sent no whole message make room for new
// ones.
template <class DispatcherT, class ProtocolAdapterT>
class CTCPConnectionAcceptor
    : public CHandler,
      public CReferenceCounted,
      public std::enable_shared_from_this<CTCPConnectionAcceptor<DispatcherT, ProtocolAdapterT>>
{
public:
    using receive_handler_t = CTCPDataReciever<DispatcherT, ProtocolAdapterT, CTCPConnectionAcceptor>;

    CTCPConnectionAcceptor(DispatcherT& d, ProtocolAdapterT& a, unsigned int localIP, unsigned short localPort)
        : mLocalIP(localIP), mLocalPort(localPort), mDispatcher(d), mAdapter(a)
    {
    }
    ~CTCPConnectionAcceptor() override { stop(); }
    CTCPConnectionAcceptor(const CTCPConnectionAcceptor&) = delete;
    CTCPConnectionAcceptor& operator=(const CTCPConnectionAcceptor&) = delete;

    virtual unsigned int getLocalIP() const { return mLocalIP; }
    virtual unsigned short getLocalPort() const { return mLocalPort; }
    virtual unsigned int getPeerIP() const { return mPeerIP; }
    virtual unsigned short getPeerPort() const { return mPeerPort; }

    int start()
    {
        char t[16];
        logDebug() << " CTCPConnectionAcceptor::start() " << dotted(mLocalIP, t) << ":" << ntohs(mLocalPort)
                   << CLogger::_ENDLOG;
        mListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (mListenFd < 0)
        {
            logError() << "CTCPConnectionAcceptor::start(): when doing socket():" << strerror(errno)
                       << CLogger::_ENDLOG;
            return failStart();
        }
        // Done before bind(), where the reuse option takes effect.
        if (setSockOpts() != 0)
        {
            logError() << "CTCPConnectionAcceptor::start(): setSockOpts failed" << CLogger::_ENDLOG;
            return failStart();
        }
        sockaddr_in a;
        init(a, mLocalIP, mLocalPort);
        // The system's backlog: with one slot, clients that connect at once
        // wait for TCP's retry of their handshake.
        if (::bind(mListenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(mListenFd, SOMAXCONN) != 0)
        {
            logError() << "CTCPConnectionAcceptor::start(): when doing bind(" << dotted(mLocalIP, t) << ":"
                       << ntohs(mLocalPort) << "):" << strerror(errno) << CLogger::_ENDLOG;
            return failStart();
        }
        rlimit lim{};
        // The soft limit is read once, at start. -1 stands for unlimited or unknown and switches
        // off the reserve check in doAccept().
        mDescriptorLimit =
            getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY ? static_cast<long>(lim.rlim_cur) : -1;
        mDispatcher.addFD(mListenFd, WATCH_READ, weakHandler());
        return 0;
    }

    int stop()
    {
        char t[16];
        logDebug() << "CTCPConnectionAcceptor::stop() " << dotted(mLocalIP, t) << ":" << ntohs(mLocalPort)
                   << CLogger::_ENDLOG;
        if (mListenFd >= 0)
        {
            // pause() has already taken the socket out of the dispatcher, so it is removed here
            // only when accepting is active.
            if (!mPaused)
                mDispatcher.removeFD(mListenFd);
            closeRetrying(mListenFd);
            mListenFd = -1;
        }
        if (mPauseTimer != -1)
        {
            mDispatcher.deleteTimer(mPauseTimer);
            mPauseTimer = -1;
        }
        mPaused = false;
        // Calls stop() rather than drop(): drop() would erase entries from the list while this
        // loop walks it, and would report each peer to the adapter. Receivers still referenced
        // elsewhere end up closed too.
        for (auto& r : recvHandlers)
            r->stop();
        recvHandlers.clear();
        return 0;
    }

    int exec(int fd, int flags) override
    {
        logWarning() << "CTCPConnectionAcceptor::exec" << CLogger::_ENDLOG;
        if (fd == mPauseTimer && mPauseTimer != -1)
            return resume();
        if (fd != mListenFd || mListenFd < 0)
            return -1;
        if (OS_Specific::isError(flags))
        {
            logError() << "CTCPConnectionAcceptor::exec(): OS_Specific::isError(0x" << std::hex << flags << std::dec
                       << ") is true" << CLogger::_ENDLOG;
            // EBADF selects the stopping branch, so an error flag on the listening socket ends the
            // listener and is reported to the adapter.
            handleAcceptError(EBADF);
            return -1;
        }
        if (OS_Specific::isDataAvailable(flags))
            return doAccept();
        return -1;
    }

    // Expects the port in network byte order, as accept4() delivered it: port 30509 (0x772D) reads
    // as 11639 (0x2D77) on a little-endian host. The result is weak, so holding it does not keep a
    // dropped connection alive, and it is empty if no peer matches.
    std::weak_ptr<receive_handler_t> findAcceptedHandler(unsigned int ip, unsigned short port)
    {
        for (auto& r : recvHandlers)
            if (r->getPeerIP() == ip && r->getPeerPort() == port)
                return r;
        return std::weak_ptr<receive_handler_t>();
    }

    void handleSocketError(std::weak_ptr<receive_handler_t> receiver, int err)
    {
        auto r = receiver.lock();
        logDebug() << "CTCPConnectionAcceptor::handleSocketError() " << (r ? 0 : 1) << ":" << err << CLogger::_ENDLOG;
        if (!r)
            return;
        // Taken off the list before the adapter is told, so a lookup made from its callback no
        // longer finds this peer. The local r keeps the receiver alive meanwhile.
        recvHandlers.remove(r);
        mAdapter.handleSocketError(std::static_pointer_cast<CSocketSenderReceiver<DispatcherT, ProtocolAdapterT>>(r),
                                   err);
    }

    bool isPaused() const { return mPaused; }
    size_t acceptedCount() const { return recvHandlers.size(); }

private:
    // Weak, so that a registration with the dispatcher does not keep the acceptor alive. It needs
    // a shared_ptr owner, hence start() can't be called from a constructor.
    std::weak_ptr<CHandler> weakHandler() { return std::static_pointer_cast<CHandler>(this->shared_from_this()); }

    int setSockOpts()
    {
        if (setNonBlocking(mListenFd) != 0 || setTCPNoDelay(mListenFd) != 0 || setIPTTL(mListenFd) != 0 ||
            setReuseAddr(mListenFd) != 0)
        {
            logError() << "CTCPConnectionAcceptor::setSockOpts(): failed " << CLogger::_ENDLOG;
            return -1;
        }
        logDebug() << "CTCPConnectionAcceptor::setSockOpts(): succeed " << CLogger::_ENDLOG;
        return 0;
    }

    // Used before the socket is registered, so closing it is enough. With mListenFd back at -1, a
    // later stop() leaves it alone.
    int failStart()
    {
        if (mListenFd >= 0)
            closeRetrying(mListenFd);
        mListenFd = -1;
        return -1;
    }

    // Takes one connection per call; others in the backlog wait for the next readiness event.
    int doAccept()
    {
        logWarning() << "CTCPConnectionAcceptor::doAccept" << CLogger::_ENDLOG;
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept4(mListenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        int result = -1;
        if (fd < 0)
        {
            // Saved at once, since the logging below may change errno.
            const int e = errno;
            logError() << "CTCPConnectionAcceptor::doAccept(): when doing accept(): " << strerror(e)
                       << CLogger::_ENDLOG;
            handleAcceptError(e);
        }
        else
        {
            auto r = std::make_shared<receive_handler_t>(mDispatcher, mAdapter, *this, fd, peer.sin_addr.s_addr,
                                                         peer.sin_port);
            // A receiver that fails to start is not listed; its last reference ends with this
            // block and its destructor closes the socket.
            if (r->start() != 0)
                logWarning() << "CTCPConnectionAcceptor::doAccept: receive_handler_t::start() failed"
                             << CLogger::_ENDLOG;
            else
            {
                // Descriptors are given lowest first: one in the reserve
                // means at most the reserve is left. The peers open then are
                // what the table holds; more take an idle peer's place.
                const bool reserveReached = mDescriptorLimit > 0 && fd >= mDescriptorLimit - kDescriptorReserve;
                // With a limit of 1024 the reserve starts at descriptor 1008. If that number
                // arrives with 990 peers listed, the cap becomes 990; one idle peer goes and the
                // new one brings the list back to 990. Later accepts then make room even when
                // their descriptor is a lower number. The cap is only ever lowered.
                if (reserveReached && recvHandlers.size() < mPeerCap)
                    mPeerCap = recvHandlers.size();
                // Runs before the new receiver is listed, otherwise the newcomer, which has sent
                // nothing yet, could be chosen itself. If no peer is idle, the new one is still
                // added and the list grows past the cap.
                if (reserveReached || recvHandlers.size() >= mPeerCap)
                    dropOldestIdle();
                recvHandlers.push_back(r);
                result = 0;
            }
        }
        logInfo() << "CTCPConnectionAcceptor::doAccept: recvHandlers.size(): "
                  << static_cast<unsigned long>(recvHandlers.size()) << CLogger::_ENDLOG;
        return result;
    }

    void handleAcceptError(int err)
    {
        logDebug() << " CTCPConnectionAcceptor::handleAcceptError() " << err << CLogger::_ENDLOG;
        switch (err)
        {
        case EMFILE:
        case ENFILE:
            // A peer that never sent a message gives its descriptor up
            // first; the backlog is then taken on. Without one the
            // listening socket stays readable: watching it now would spin.
            if (!dropOldestIdle())
                pause(err);
            return;
        case EINTR:
        case ENOMEM:
        case EFAULT:
        case EPROTO:
        case ECONNABORTED:
        case ENOBUFS:
            logWarning() << "CTCPConnectionAcceptor::handleAcceptError: ignoring error: " << err << " : "
                         << strerror(err) << CLogger::_ENDLOG;
            return;
        case EBADF:
        case EINVAL:
        case EOPNOTSUPP:
        case ENOTSOCK:
            logError() << "CTCPConnectionAcceptor::handleAcceptError: Stopping because of error: " << err << " : "
                       << strerror(err) << CLogger::_ENDLOG;
            break;
        default:
            logError() << "CTCPConnectionAcceptor::handleAcceptError: Stopping because of unhandled error: " << err
                       << " : " << strerror(err) << CLogger::_ENDLOG;
            break;
        }
        // Keeps the acceptor alive through stop() and the adapter's callback, which may let go of
        // its own reference.
        auto self = this->shared_from_this();
        stop();
        mAdapter.handleSocketError(self, err);
    }

    void pause(int err)
    {
        CInputDropCounters::add(CInputDropCounters::AcceptPaused);
        logWarning() << "CTCPConnectionAcceptor::handleAcceptError: out of descriptors, pausing accept for "
                     << kAcceptPauseMs << " ms: " << err << " : " << strerror(err) << CLogger::_ENDLOG;
        if (mPaused)
            return;
        // The socket stays open and listening while unwatched, so clients can still queue in the
        // backlog during the pause.
        mDispatcher.removeFD(mListenFd);
        mPaused = true;
        mPauseTimer = mDispatcher.addTimer(kAcceptPauseMs, weakHandler(), false);
    }

    // The longest connected peer that has sent no whole message.
    bool dropOldestIdle()
    {
        // New receivers are appended at the back, so the first match from the front is the one
        // connected longest.
        for (auto& r : recvHandlers)
        {
            if (r->frameSeen())
                continue;
            CInputDropCounters::add(CInputDropCounters::IdlePeerDropped);
            logWarning() << "CTCPConnectionAcceptor: out of descriptors, closing an idle peer of "
                         << static_cast<unsigned long>(recvHandlers.size()) << CLogger::_ENDLOG;
            // A copy, not the reference r: drop() erases this list element, which would leave r
            // dangling. The loop is left right after for the same reason.
            std::shared_ptr<receive_handler_t> idle = r;
            idle->drop(ECONNABORTED);
            return true;
        }
        return false;
    }

    // Runs when the one-shot pause timer fires, so its id is just cleared. If descriptors are
    // still short, the next accept fails and pauses again, which gives about one try per 100 ms.
    int resume()
    {
        mPauseTimer = -1;
        mPaused = false;
        if (mListenFd >= 0)
            mDispatcher.addFD(mListenFd, WATCH_READ, weakHandler());
        return 0;
    }

    uint32_t mLocalIP;
    uint16_t mLocalPort;
    // Nothing assigns the peer fields, as a listener has no single peer; both getters return 0.
    uint32_t mPeerIP = 0;
    uint16_t mPeerPort = 0;
    int mListenFd = -1;
    DispatcherT& mDispatcher;
    ProtocolAdapterT& mAdapter;
    // Kept in order of connection, which dropOldestIdle() depends on.
    std::list<std::shared_ptr<receive_handler_t>> recvHandlers;
    int mPauseTimer = -1;
    bool mPaused = false;
    long mDescriptorLimit = -1;
    // Starts at the largest size_t, meaning no cap until a descriptor first reaches the reserve.
    size_t mPeerCap = static_cast<size_t>(-1);
};

} // namespace SomeIP

/*
 * Runs a TCP connection for DSI. The asynchronous connect and the read of the peer's answer run
 * directly when the calling thread is marked as the reactor's, otherwise they travel as function
 * events through mQueue; their outcome reaches mObserver. Writes without delay go through a shared
 * writer bound to the present descriptor, so that writer is dropped before each close made here.
 */
#include <transport/ZyDSICommunicationData.hpp>
#include <transport/ZyDSIFunctionCallEvent.hpp>
#include <transport/ZyOrvexTCPSocket.hpp>

#include <svclink/DSIListenAddresses.hpp>
#include <svclink/DSITCPQueue.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyBinder.hpp>
#include <corekit/ZySyslog.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

CZyTraceScopeDef
    gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyOrvexTCPSocket_global("sys_orvex_comm_dsi_CZyOrvexTCPSocket", "global");
CZyTraceScopeDef
    gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyOrvexTCPSocket_write("sys_orvex_comm_dsi_CZyOrvexTCPSocket", "write");

namespace
{
CZyTraceScope const sGlobal(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyOrvexTCPSocket_global);
CZyTraceScope const sWrite(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyOrvexTCPSocket_write);

// Each thread has its own copy, false until setReactorThread(true) runs on that very thread. It
// decides whether connect and readConnectResponse call their handler directly or post it.
thread_local bool tReactorThread = false;
} // namespace

// The event copies the function and both pointers, so the command itself may be a local, as in
// CZyOrvexTCPSocket::post. What the pointers refer to must live until the event runs.
void CZyDSIFunctionCallEvent::post(IONotifiableEventQueue& queue) const
{
    SocketEvent* e = new SocketEvent(SocketEvent::FUNCTION);
    e->function = mFunction;
    e->first = mFirst;
    e->second = mSecond;
    queue.push(e);
}

namespace ZyPrivate
{
// Both pointers may be null: without a queue posted work runs at once in the caller's thread,
// without an observer no outcome is reported.
CZyOrvexTCPSocket::CZyOrvexTCPSocket(IONotifiableEventQueue* queue, IZyTCPSocketObserver* observer)
    : mNoWrite(0u), mQueue(queue), mObserver(observer)
{
    mConnectAnswer.address = 0u;
    mConnectAnswer.port = 0u;
    bindOwnAddress();
}

void CZyOrvexTCPSocket::bindOwnAddress()
{
    // Leaves from the node's own address: the peer connects back to it.
    if (isOpen() && !DSITCP::bindSource(*this))
        sGlobal.sendFormattedError("DSI TCP: cannot bind the own address (%d)", errno);
}

CZyOrvexTCPSocket::~CZyOrvexTCPSocket()
{
    // Before the close: the system may hand the same descriptor number out again, and a queued
    // write must not reach its new owner.
    resetWriter();
    close();
}

void CZyOrvexTCPSocket::setReactorThread(bool on)
{
    tReactorThread = on;
}

void CZyOrvexTCPSocket::resetWriter()
{
    if (mWriter.isNull())
        return;
    // The descriptor is this socket's: queued writes still to come find
    // none and are dropped.
    mWriter->mSocket.release();
    mWriter = TZySharedPtr<CDSITCPSocketImpl>();
}

// The function gets this socket as its first argument. With no queue it has already run when this
// returns, so a caller must not touch what the function may have freed.
void CZyOrvexTCPSocket::post(void (*function)(void*, void*), void* second)
{
    CZyDSIFunctionCallEvent const command(function, this, second);
    if (mQueue == nullptr)
    {
        // No TCP receiver at all: run as at its end.
        command.eval();
        return;
    }
    command.post(*mQueue);
}

// There are three outcomes. True means connected. False with EAGAIN in error means a new attempt
// was handed on for the reactor, and the observer learns the result, possibly before this returns.
// False with another value, such as ECONNREFUSED, is final and the observer is not called.
bool CZyOrvexTCPSocket::connect(CZyIPv4Address const& address, int port, int& error)
{
    ZyIO::IPv4::Endpoint const endpoint(static_cast<int>(address.getHostOrder()), port);
    error = 0;
    error = ZyIO::StreamSocket<ZyIO::IPv4::Endpoint>::connect(endpoint, 50);
    if (error == EAGAIN)
    {
        resetWriter();
        if (tReactorThread)
            close();
        else
        {
            // The reactor's tables belong to its thread, and it holds nothing
            // of this socket yet (a connect from another thread is the
            // socket's first use of it): the half-connected descriptor closes
            // without it.
            ZyIO::Dispatcher* const reactor = getDispatcher();
            setDispatcher(nullptr);
            close();
            setDispatcher(reactor);
        }
        open();
        bindOwnAddress();
        // The handler may run after this function has returned, so it gets a heap copy and deletes
        // it.
        ZyIO::IPv4::Endpoint* copy = new ZyIO::IPv4::Endpoint(endpoint);
        if (tReactorThread)
            handleConnectRequirement(this, copy);
        else
            post(&CZyOrvexTCPSocket::handleConnectRequirement, copy);
        return false;
    }
    if (error == 0)
        mConnected = true;
    return error == 0;
}

bool CZyOrvexTCPSocket::reopen()
{
    resetWriter();
    close();
    mConnected = false;
    mReadPending = false;
    mNoWrite = 0u;
    if (!open())
        return false;
    bindOwnAddress();
    setNoDelay(true);
    setRecvTimeout(CZyDSICommunicationData::getClientSetRecvTimeout());
    setSendTimeout(CZyDSICommunicationData::getClientSetSendTimeoutSlice());
    return true;
}

bool CZyOrvexTCPSocket::connectBlocking(CZyIPv4Address const& address, int port, int timeoutMs)
{
    ZyIO::IPv4::Endpoint const endpoint(static_cast<int>(address.getHostOrder()), port);
    bool const ok = ZyIO::StreamSocket<ZyIO::IPv4::Endpoint>::connect(endpoint, timeoutMs) == 0;
    // A failed attempt does not clear a connection already noted; only open, close and reopen do
    // that.
    mConnected = mConnected || ok;
    return ok;
}

bool CZyOrvexTCPSocket::connectNoDelay(CZyIPv4Address const& address, int port)
{
    return connectBlocking(address, port, 10000);
}

bool CZyOrvexTCPSocket::connectShortDelay(CZyIPv4Address const& address, int port)
{
    return connectBlocking(address, port, 10);
}

void CZyOrvexTCPSocket::handleConnectRequirement(void* socket, void* endpoint)
{
    CZyOrvexTCPSocket& self = *static_cast<CZyOrvexTCPSocket*>(socket);
    ZyIO::IPv4::Endpoint* const e = static_cast<ZyIO::IPv4::Endpoint*>(endpoint);
    unsigned const address = e->raw().sin_addr.s_addr;
    int const port = e->raw().sin_port;
    sGlobal.sendFormattedMessage("DSI TCP RECV: handleConnectRequirement %x %d %p %p\n", address, port, socket,
                                 endpoint);
    ZySyslog::logMsg(0, static_cast<ZySyslog::Severity>(2), "DSI TCCP RECV: handleConnectRequirement %x %d %p %p",
                     address, port, socket, endpoint);
    // Without a reactor (the TCP receiver is gone) the connect cannot go on.
    if (self.getDispatcher() == nullptr ||
        self.async_connect(*e, binder1st(&CZyOrvexTCPSocket::handleConnected, self), "CZyOrvexTCPSocket") == 0u)
    {
        delete e;
        if (self.mObserver != nullptr)
            self.mObserver->handleConnectFailed(self, ENOTCONN);
        return;
    }
    delete e;
}

void CZyOrvexTCPSocket::handleConnected(ZyIO::error_code ec)
{
    if (ec == 0 || ec == EISCONN)
    {
        sGlobal.sendFormattedWarning("DSI BASE:handleConnected %p", static_cast<void*>(this));
        mConnected = true;
        if (mObserver != nullptr)
            mObserver->handleConnectSucceeded(*this);
        return;
    }
    if (mObserver != nullptr)
        mObserver->handleConnectFailed(*this, ec);
}

// On return error is always 0; the real outcome goes to the observer. The peer's address is
// fetched only for the handler's log lines.
void CZyOrvexTCPSocket::readConnectResponse(int& error)
{
    CZyIPv4Address address;
    int port = 0;
    getPeerAddress(address, port);
    ZyIO::IPv4::Endpoint* copy = new ZyIO::IPv4::Endpoint(static_cast<int>(address.getHostOrder()), port);
    error = 0;
    // Set before the handler is called: on the reactor thread the handler can fail and clear the
    // flag within the call, and setting it later would leave it true with no read under way.
    mReadPending = true;
    if (tReactorThread)
        handleReadConnectResponseRequirement(this, copy);
    else
        post(&CZyOrvexTCPSocket::handleReadConnectResponseRequirement, copy);
}

void CZyOrvexTCPSocket::handleReadConnectResponseRequirement(void* socket, void* endpoint)
{
    CZyOrvexTCPSocket& self = *static_cast<CZyOrvexTCPSocket*>(socket);
    ZyIO::IPv4::Endpoint* const e = static_cast<ZyIO::IPv4::Endpoint*>(endpoint);
    unsigned const address = e->raw().sin_addr.s_addr;
    int const port = e->raw().sin_port;
    sGlobal.sendFormattedWarning("DSI TCP RECV: handleReadConnectResponseRequirement %x %d %p %p\n", address, port,
                                 socket, endpoint);
    ZySyslog::logMsg(0, static_cast<ZySyslog::Severity>(2),
                     "DSI TCCP RECV: handleReadConnectResponseRequirement %x %d %p %p", address, port, socket,
                     endpoint);
    delete e;
    if (self.getDispatcher() == nullptr)
        doCheapAssert(__LINE__, "CZyTCPSocket");
    // Without a reactor, or if the read cannot start, the completion is called by hand with 0
    // bytes and an error, so mReadPending is cleared and the observer still hears of the failure.
    if (self.getDispatcher() == nullptr ||
        self.async_read_all(&self.mConnectAnswer, static_cast<unsigned>(sizeof self.mConnectAnswer),
                            binder1st(&CZyOrvexTCPSocket::handleReadConnectInfo, self), "CZyOrvexTCPSocket") == 0u)
        self.handleReadConnectInfo(0u, ZyIO::ERROR_OTHER);
}

bool CZyOrvexTCPSocket::handleReadConnectInfo(unsigned count, ZyIO::error_code ec)
{
    sGlobal.sendFormattedWarning("DSI TCP RECV: handleReadConnectInfo %d", static_cast<int>(ec));
    mReadPending = false;
    ZySyslog::logMsg(0, static_cast<ZySyslog::Severity>(2), "DSI TCP RECV: handleReadConnectInfo %d %d %d",
                     static_cast<int>(ec), static_cast<int>(count), static_cast<int>(sizeof mConnectAnswer));
    if (ec == 0 && count == sizeof mConnectAnswer)
    {
        if (mObserver != nullptr)
            mObserver->handleReadRequestResponseSucceeded(*this);
        return false;
    }
    sGlobal.sendFormattedWarning("DSI BASE:handleReadConnectInfo %p ( %d, %d) ", static_cast<void*>(this),
                                 static_cast<int>(ec), static_cast<int>(count));
    // A short read with ec 0 also ends here; the observer then gets ERROR_OTHER, not a failure
    // that carries the code for success.
    if (mObserver != nullptr)
        mObserver->handleReadRequestResponseFailed(*this, ec != 0 ? ec : ZyIO::ERROR_OTHER);
    return false;
}

unsigned CZyOrvexTCPSocket::getPendingWrites() const
{
    return mWriter.isNull() ? 0u : mWriter->mPending.load();
}

// Returns the bytes sent at once, which can be fewer than length without being a failure; only -1
// is one, with the reason in error.
int CZyOrvexTCPSocket::writeNoDelay(void const* bytes, int length, int& error)
{
    error = 0;
    if (mWriter.isNull())
        mWriter = TZySharedPtr<CDSITCPSocketImpl>(new CDSITCPSocketImpl(getDescriptor(), getDispatcher()));
    iovec part;
    part.iov_base = const_cast<void*>(bytes);
    part.iov_len = static_cast<std::size_t>(length);
    bool const queuedBefore = mWriter->mPending.load() != 0u;
    long const sent = CDSITCPSocketImpl::sendOrQueue(mWriter, mQueue, &part, 1, error);
    if (sent < 0)
    {
        if (error == 0)
            error = errno;
        sWrite.sendFormattedError("DSI SEND: failed %d fd=%d", error, getDescriptor());
        return -1;
    }
    if (queuedBefore || sent < length)
        sWrite.sendFormattedWarning("DSI SEND: send (%d/%d) fd=%d, %d", static_cast<int>(sent), length, getDescriptor(),
                                    mQueue != nullptr ? mQueue->readFd() : -1);
    return static_cast<int>(sent);
}

// All or nothing: the result is length or 0, also when a part was sent before the error. A retry
// count of 0 or less, or a set mNoWrite, refuses the write without touching the socket.
int CZyOrvexTCPSocket::writeNRepeatedTimeout(void const* bytes, int length)
{
    if (bytes == nullptr || length <= 0 || CZyDSICommunicationData::getClientSetSendTimeoutRetryCount() <= 0 ||
        mNoWrite != 0u)
        return 0;
    ZyIO::error_code ec = 0;
    write_all(bytes, static_cast<unsigned>(length), ec);
    if (ec == 0)
        return length;
    // Tracing may change errno, and callers get it back as the write left it.
    int const err = errno;
    sWrite.sendFormattedError("DSI SEND: Error sending on DSI socket %d %d", -1, err);
    errno = err;
    return 0;
}

// The socket must not be used after this call: the delete runs later from the queue, or within the
// call when there is no queue.
void CZyOrvexTCPSocket::doDelete()
{
    post(&CZyOrvexTCPSocket::handleDeleteRequirement, nullptr);
}

void CZyOrvexTCPSocket::handleDeleteRequirement(void* socket, void*)
{
    delete static_cast<CZyOrvexTCPSocket*>(socket);
}
} // namespace ZyPrivate

// The TCP side of a connection: listener, TCP thread and command queue.
#include "DSIConnectionPrivate.hpp"
#include "DSITCPTransport.hpp"

#include <svclink/DSIConnectRequestSM.hpp>
#include <svclink/DSIConnection.hpp>
#include <svclink/DSIListenAddresses.hpp>

#include <corekit/ZyBinder.hpp>
#include <corekit/ZyChannelAccess.hpp>
#include <corekit/ZySyslog.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

// Runs the TCP listeners of a connection, and the thread that serves them, on one reactor.
// startTCP binds the sockets, readies the command queue and sends a pulse to the receive channel;
// receiverLoopTCP then arms the acceptors, runs the reactor and tears everything down after it
// returns. Other threads hand over work through the queue, whose events reach
// handleTCPOutputEvent, while accepted connections go to a reader each. The listen descriptor
// marks whether TCP is started: -1 lets startTCP begin again, and changes to it are made under the
// mutex.
extern CZyTraceScopeDef gsTraceServerScopeDef_sys_marlock_dsi_CDSIConnection_receiverLoopTCP;

namespace
{
CZyTraceScope const sTCP(gsTraceServerScopeDef_sys_marlock_dsi_CDSIConnection_receiverLoopTCP);

std::uint32_t const LOOPBACK = DSITCP::LOOPBACK_ADDRESS;

// Pause after a failed accept before the listeners are armed again.
unsigned const ACCEPT_RETRY_MS = 100u;

// The acceptors of the TCP side that wait for no connection are armed.
struct ArmIdleAcceptors
{
    // Works on a copy of the list, so the main acceptor can be appended without changing
    // extraAcceptors. POLLIN in the reactor's mask means an accept is already pending, and such an
    // acceptor is skipped rather than armed twice.
    void operator()() const
    {
        std::vector<tDSIAcceptor*> all(tcp->extraAcceptors);
        if (tcp->mainAcceptor != nullptr)
            all.push_back(tcp->mainAcceptor);
        for (tDSIAcceptor* a : all)
            if ((tcp->reactor->getMask(a->getDescriptor()) & POLLIN) == 0)
                tcp->armAcceptor(*a);
    }
    CDSITCPSide* tcp;
};

using DSITCP::bindAndListen;
} // namespace

CDSITCPSide::CDSITCPSide()
    : reactor(nullptr), mainAcceptor(nullptr), monitor(nullptr), queue(nullptr), readers(nullptr), acceptPause(nullptr),
      stalls(nullptr), threadFailed(false)
{
}

// Frees only what can exist without a running loop. The reactor, readers, pause and stall watch
// are created and released by receiverLoopTCP, so that loop must have ended before this runs.
CDSITCPSide::~CDSITCPSide()
{
    for (tDSIAcceptor* a : extraAcceptors)
        delete a;
    delete mainAcceptor;
    delete monitor;
    delete queue;
}

void CDSIConnection::startTCP()
{
    // Covers the check of mTCPListenFd and the whole setup, so two concurrent callers cannot both
    // create listeners.
    CZyMutex& m = mPrivate->mutex;
    m.lock();
    if (mTCPListenFd != -1)
    {
        m.unlock();
        return;
    }
    if (mPrivate->tcp == nullptr)
        mPrivate->tcp = new CDSITCPSide();
    CDSITCPSide& tcp = *mPrivate->tcp;
    tcp.listen = DSITCP::listenAddresses(sTCP, "");
    std::vector<std::uint32_t> const& addresses = tcp.listen.addresses;

    delete tcp.mainAcceptor;
    tcp.mainAcceptor = new tDSIAcceptor(nullptr);
    std::uint32_t main = addresses[0];
    // Port 0 lets the system pick a free port. Each failure costs a 100 ms pause and a fresh
    // acceptor; the 50th failure, after 49 pauses or about 4.9 s, switches to loopback, which is
    // then retried until it binds.
    for (int attempt = 1; !bindAndListen(*tcp.mainAcceptor, main, 0); ++attempt)
    {
        // A configured address that is not this host's would be retried
        // for ever: after 5 s the listener takes loopback instead.
        if (attempt == 50 && main != LOOPBACK)
        {
            sTCP.sendFormattedError("Cannot bind the TCP listener to %s (errno %d), listening on 127.0.0.1",
                                    DSI::getLocalIpAddressString().getBuffer(), errno);
            main = LOOPBACK;
        }
        usleep(100000);
        delete tcp.mainAcceptor;
        tcp.mainAcceptor = new tDSIAcceptor(nullptr);
    }
    mTCPPort = tcp.mainAcceptor->getEndpoint().getPort();
    // One port must serve every address, so a port already taken on another address is swapped for
    // a new one. The replacement is bound while the old acceptor still holds its port, which keeps
    // the system from handing out the same one again. If that bind fails, the earlier port is
    // kept.
    for (int pick = 1; pick < DSITCP::MAX_PORT_PICKS && DSITCP::portTakenOnOthers(addresses, mTCPPort); ++pick)
    {
        tDSIAcceptor* again = new tDSIAcceptor(nullptr);
        if (!bindAndListen(*again, main, 0))
        {
            delete again;
            break;
        }
        delete tcp.mainAcceptor;
        tcp.mainAcceptor = again;
        mTCPPort = again->getEndpoint().getPort();
    }
    mTCPListenFd = tcp.mainAcceptor->getDescriptor();
    // The queue outlives a stopped loop, which left it detached; a restart reopens it instead of
    // replacing the object that getTCPCommandQueue has given out.
    if (tcp.queue == nullptr)
        tcp.queue = new IONotifiableEventQueue();
    else
        tcp.queue->reopen();

    // Index 0 is the main listener, so the countdown stops at 1: three addresses give i = 2, then
    // 1, and a single address gives no pass.
    for (std::size_t i = addresses.size(); i-- > 1u;)
    {
        tDSIAcceptor* a = new tDSIAcceptor(nullptr);
        bool bound = bindAndListen(*a, addresses[i], mTCPPort);
        // The first failure creates the monitor and then binds once more, because the interface
        // may have come up between the failed bind and the start of monitoring. From here on the
        // monitor exists, so the failure path below can use it unchecked.
        if (!bound && tcp.monitor == nullptr)
        {
            tcp.monitor = new NetworkMonitor(&CDSIConnection::handleNewNetworkInterface, this);
            delete a;
            a = new tDSIAcceptor(nullptr);
            bound = bindAndListen(*a, addresses[i], mTCPPort);
        }
        if (bound)
        {
            tcp.extraAcceptors.push_back(a);
            continue;
        }
        delete a;
        tcp.monitor->addAwaitedAddress(addresses[i]);
        sTCP.sendFormattedMessage("Cannot bind server socket to address %d.%d.%d.%d, waiting for interface.",
                                  static_cast<int>(addresses[i] >> 24), static_cast<int>((addresses[i] >> 16) & 0xFF),
                                  static_cast<int>((addresses[i] >> 8) & 0xFF), static_cast<int>(addresses[i] & 0xFF));
    }
    // Released before the pulse, since dropUnstartedTCP takes the same mutex in the failure
    // branch.
    m.unlock();

    int coid = -1;
    if (ZyChannelAccess::attach(coid, mReceiveChannel.mMaster, 0, 0u))
    {
        ZyChannelAccess::sendPulse(coid, DSI::PULSE_START_TCPIP, 0);
        plat_connect_detach(coid);
    }
    else
    {
        sTCP.sendError("CDSIConnection::startTCP: cannot reach the receiver thread");
        dropUnstartedTCP();
    }
}

// Undoes startTCP when no loop will serve the listeners. The queue object itself is kept, so
// pushes after this still have a target and a later startTCP can reopen it.
void CDSIConnection::dropUnstartedTCP()
{
    CDSITCPSide* const tcp = mPrivate->tcp;
    if (tcp == nullptr || tcp->queue == nullptr)
        return;
    // Later events are applied at once; a queued connect attempt ends as a
    // failed one instead of waiting for ever.
    tcp->queue->detach();
    // Drained after the detach, so no event can slip in behind the loop and stay queued.
    while (SocketEvent* e = tcp->queue->pop())
    {
        IONotifiableEventQueue::finalizeEvent(*e);
        delete e;
    }
    CMutexGuard g(mPrivate->mutex);
    for (tDSIAcceptor* a : tcp->extraAcceptors)
        delete a;
    tcp->extraAcceptors.clear();
    delete tcp->monitor;
    tcp->monitor = nullptr;
    delete tcp->mainAcceptor;
    tcp->mainAcceptor = nullptr;
    mTCPListenFd = -1;
    mTCPPort = 0;
}

// Starts TCP on demand. The result is 0 when the start was undone, because dropUnstartedTCP resets
// the port.
int CDSIConnection::getIPPort()
{
    if (mTCPListenFd == -1)
        startTCP();
    return mTCPPort;
}

void* CDSIConnection::getTCPCommandQueue()
{
    return mPrivate->tcp != nullptr ? mPrivate->tcp->queue : nullptr;
}

// startTCP comes first because it creates the queue. The event carries only a pointer, so sm has
// to stay alive until its attempt is finished.
void CDSIConnection::attachInterfaceTCP(CDSIConnectRequestSM& sm)
{
    startTCP();
    SocketEvent* e = new SocketEvent(SocketEvent::GENERIC);
    e->sm = &sm;
    mPrivate->tcp->queue->push(e);
}

void CDSIConnection::stopTCP()
{
    if (mPrivate->tcp != nullptr && mPrivate->tcp->queue != nullptr)
        mPrivate->tcp->queue->push(new SocketEvent(SocketEvent::STOP));
}

// Blocks for as long as the reactor runs. Expects startTCP to have created the queue and the main
// acceptor.
void CDSIConnection::receiverLoopTCP()
{
    CDSITCPSide& tcp = *mPrivate->tcp;
    sTCP.sendFormattedMessage("CDSIConnection::receiverLoopTCP() %s:%d", DSI::getLocalIpAddressString().getBuffer(),
                              mTCPPort.load());
    ZyIO::Dispatcher* reactor = new ZyIO::Dispatcher(32);
    if (!reactor->isValid())
    {
        // No descriptors left: TCP stays off and waiting attempts fail
        // instead of waiting for a thread that never serves them.
        sTCP.sendFormattedError("CDSIConnection::receiverLoopTCP(): cannot create the reactor (errno %d)", errno);
        delete reactor;
        tcp.threadFailed = true;
        dropUnstartedTCP();
        return;
    }
    tcp.reactor = reactor;
    tcp.acceptPause = new ZyIO::AcceptPause(*reactor, ACCEPT_RETRY_MS);
    tcp.stalls = new ZyIO::StallWatch(*reactor);
    tcp.queue->notifyOnEvent(reactor, &CDSIPrivate::outputEvent, mPrivate);
    tcp.accepted.setDispatcher(reactor);
    tcp.mainAcceptor->setDispatcher(reactor);
    // Every acceptor delivers into the one shared socket, tcp.accepted, and to the same handler.
    tcp.armAcceptor = [this](tDSIAcceptor& a)
    { a.async_accept(mPrivate->tcp->accepted, binder1st(&CDSIPrivate::handleTCPAccept, *mPrivate)); };
    if (tcp.monitor != nullptr && tcp.monitor->isValid())
    {
        // checkNow may lead to handleNewNetworkInterface, which needs the reactor, and the
        // accepted socket attached to it; both are set above for that reason. An acceptor added
        // that way is already armed, and ArmIdleAcceptors passes over it.
        reactor->enqueueEvent(tcp.monitor->getDescriptor(), new CDSINetworkNotificationEvent(*tcp.monitor));
        // An interface that came up meanwhile.
        tcp.monitor->checkNow();
    }
    for (std::size_t i = tcp.extraAcceptors.size(); i-- > 0u;)
        tcp.extraAcceptors[i]->setDispatcher(reactor);
    // When the delayed arming cannot be set up, the acceptors are armed directly; otherwise none
    // would ever accept.
    if (!tcp.acceptPause->armSoon(ArmIdleAcceptors{&tcp}))
        ArmIdleAcceptors{&tcp}();
    mTCPRunning = true;
    reactor->run();
    mTCPRunning = false;

    // Detached first, as the reactor that the queue notifies is about to go away.
    tcp.queue->detach();
    while (SocketEvent* e = tcp.queue->pop())
    {
        IONotifiableEventQueue::finalizeEvent(*e);
        delete e;
    }
    // Attempts and readers hold sockets of this reactor.
    while (!tcp.attempts.empty())
        tcp.attempts.back()->abandonTCP();
    // Ends only because deleting a reader moves the list head on, which is the work of
    // tcpReaderRemoved.
    while (tcp.readers != nullptr)
        delete tcp.readers;
    // Goes after the readers, which were started with a reference to it.
    delete tcp.stalls;
    tcp.stalls = nullptr;
    delete tcp.acceptPause;
    tcp.acceptPause = nullptr;
    for (tDSIAcceptor* a : tcp.extraAcceptors)
        delete a;
    tcp.extraAcceptors.clear();
    delete tcp.monitor;
    tcp.monitor = nullptr;
    tcp.accepted.close();
    tcp.accepted.setDispatcher(nullptr);
    // startTCP tests the descriptor under this mutex, so it sees either the running listener or a
    // fully reset one.
    mPrivate->mutex.lock();
    mTCPListenFd = -1;
    mTCPPort = 0;
    sTCP.sendMessage("CDSIConnection::receiverLoopTCP() stopped");
    delete tcp.mainAcceptor;
    tcp.mainAcceptor = nullptr;
    mPrivate->mutex.unlock();
    tcp.reactor = nullptr;
    delete reactor;
}

// Returns false after an error, leaving re-arming to the pause, and true otherwise. A refused peer
// also yields true: only its connection is closed, and the listener carries on.
bool CDSIConnection::CDSIPrivate::handleTCPAccept(ZyIO::IPv4::Endpoint const& peer, ZyIO::error_code ec)
{
    if (ec != 0)
    {
        // The listener stays readable while the error lasts: accepting is
        // paused, then every acceptor without a pending accept is armed again.
        if (tcp->acceptPause != nullptr)
            tcp->acceptPause->pause(ec, "the service-interface TCP listener", ArmIdleAcceptors{tcp});
        return false;
    }
    char text[tDSIEndpoint::STRING_SIZE];
    {
        if (!tcp->listen.accepts(peer.getAddress()))
        {
            sTCP.sendFormattedError("Refused TCP connection from untrusted peer %s", peer.toString(text));
            tcp->accepted.close();
            return true;
        }
    }
    sTCP.sendFormattedMessage("Accepted TCP connection from %s", peer.toString(text));
    (new CDSITCPReader(owner, tcp->accepted))->start(*tcp->stalls);
    return true;
}

void CDSIConnection::CDSIPrivate::outputEvent(void* context, SocketEvent& event)
{
    static_cast<CDSIPrivate*>(context)->handleTCPOutputEvent(event);
}

void CDSIConnection::CDSIPrivate::handleTCPOutputEvent(SocketEvent& event)
{
    if (DSITCP::applySocketEvent(event, *tcp->reactor) || event.sm == nullptr)
        return;
    // Listed before prepareTCP runs, so an attempt that ends inside that call is found and removed
    // by endTCPAttempt instead of leaving a stale pointer behind.
    tcp->attempts.push_back(event.sm);
    event.sm->prepareTCP(*tcp->reactor);
}

void CDSIConnection::handleNewNetworkInterface(void* context, unsigned address, void*)
{
    if (context != nullptr)
        static_cast<CDSIConnection*>(context)->handleNewNetworkInterface(address);
}

void CDSIConnection::handleNewNetworkInterface(unsigned address)
{
    CDSITCPSide& tcp = *mPrivate->tcp;
    // The first octet sits in the top byte: 0x7F000001 splits into 127, 0, 0 and 1.
    int const a = static_cast<int>(address >> 24);
    int const b = static_cast<int>((address >> 16) & 0xFF);
    int const c = static_cast<int>((address >> 8) & 0xFF);
    int const d = static_cast<int>(address & 0xFF);
    // Binds to the port the main listener already has, so the new interface is reached under the
    // same number. The accept is armed right here, since the arming at loop start may be long
    // past.
    tDSIAcceptor* acceptor = new tDSIAcceptor(tcp.reactor);
    if (tcp.reactor == nullptr || !bindAndListen(*acceptor, address, mTCPPort))
    {
        sTCP.sendFormattedError("Cannot bind socket to new network interface %d.%d.%d.%d", a, b, c, d);
        delete acceptor;
        return;
    }
    sTCP.sendFormattedMessage("Bound socket to new network interface %d.%d.%d.%d", a, b, c, d);
    acceptor->async_accept(tcp.accepted, binder1st(&CDSIPrivate::handleTCPAccept, *mPrivate));
    tcp.extraAcceptors.push_back(acceptor);
}

// Links the reader in at the head of a list threaded through the readers themselves, so no
// allocation is needed.
void CDSIConnection::tcpReaderAdded(CDSITCPReader& reader)
{
    CDSITCPSide& tcp = *mPrivate->tcp;
    reader.mPrev = nullptr;
    reader.mNext = tcp.readers;
    if (tcp.readers != nullptr)
        tcp.readers->mPrev = &reader;
    tcp.readers = &reader;
}

// The head moves only if it is this reader. One that is not linked has null links and is not the
// head, so a second call changes nothing.
void CDSIConnection::tcpReaderRemoved(CDSITCPReader& reader)
{
    CDSITCPSide& tcp = *mPrivate->tcp;
    if (reader.mPrev != nullptr)
        reader.mPrev->mNext = reader.mNext;
    else if (tcp.readers == &reader)
        tcp.readers = reader.mNext;
    if (reader.mNext != nullptr)
        reader.mNext->mPrev = reader.mPrev;
    reader.mNext = nullptr;
    reader.mPrev = nullptr;
}

// Takes the attempt off the list without deleting it. The loop end in receiverLoopTCP repeats
// until this list is empty, so an abandoned attempt must be removed from it. An unknown sm is
// ignored.
void CDSIConnection::endTCPAttempt(CDSIConnectRequestSM& sm)
{
    if (mPrivate->tcp == nullptr)
        return;
    std::vector<CDSIConnectRequestSM*>& list = mPrivate->tcp->attempts;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i] == &sm)
        {
            list.erase(list.begin() + static_cast<long>(i));
            return;
        }
}

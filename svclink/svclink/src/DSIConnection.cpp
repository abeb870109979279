/*
 * Joins the servers and clients of a process to one receive channel. The receiver thread takes
 * messages and pulses from it and queues most of them in the transport; the sender thread, which
 * called start(), takes them out and calls the servers and clients. Queued records live on the
 * heap and belong to the queue once posted, so handlePulse(), handleData() or, at shutdown,
 * discard() frees them. Clients are used under mClientsMutex; servers are found under serversMutex
 * and then held by a CServerRef, which remove() waits for. start() runs init(), senderLoop() and
 * deinit() in that order.
 */
#include "DSIConnectionPrivate.hpp"
#include "DSITCPTransport.hpp"

#include <svclink/DSIClient.hpp>
#include <svclink/DSIConnectRequestSM.hpp>
#include <svclink/DSIConnection.hpp>
#include <svclink/DSIHandshake.hpp>
#include <svclink/DSIIPC.hpp>
#include <svclink/DSINameregistry.hpp>
#include <svclink/DSISenderTransport.hpp>
#include <svclink/DSIServer.hpp>
#include <svclink/DSIServiceRegistry.hpp>
#include <svclink/DSITCPSocket.hpp>
#include <svclink/DSITapHooks.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyAutoLock.hpp>
#include <corekit/ZyChannelAccess.hpp>
#include <corekit/ZyOperatingSystem.hpp>
#include <corekit/ZySyslog.hpp>
#include <plat/neutrino.h>
#include <plat/sched.h>
#include <sbclient/SBClient.h>
#include <tapclient/ZyTraceScope.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <unistd.h>

// Defines one trace scope per point. The point is pasted into the variable's name and also becomes
// its text, so DSI_SCOPE(aps) defines a variable ending in _aps with the text "aps".
#define DSI_SCOPE(point)                                                                                               \
    CZyTraceScopeDef gsTraceServerScopeDef_sys_marlock_dsi_CDSIConnection_##point("sys_marlock_dsi_CDSIConnection",    \
                                                                                  #point)
DSI_SCOPE(global);
DSI_SCOPE(senderLoop);
DSI_SCOPE(receiverLoop);
DSI_SCOPE(receiverLoopTCP);
DSI_SCOPE(handleMessage);
DSI_SCOPE(handlePulse);
DSI_SCOPE(aps);
DSI_SCOPE(readInputQueue);

namespace
{
CZyTraceScope const sTrace(gsTraceServerScopeDef_sys_marlock_dsi_CDSIConnection_global);
CZyTraceScope const sSender(gsTraceServerScopeDef_sys_marlock_dsi_CDSIConnection_senderLoop);
CZyTraceScope const sReceiver(gsTraceServerScopeDef_sys_marlock_dsi_CDSIConnection_receiverLoop);
CZyTraceScope const sMessage(gsTraceServerScopeDef_sys_marlock_dsi_CDSIConnection_handleMessage);
CZyTraceScope const sPulse(gsTraceServerScopeDef_sys_marlock_dsi_CDSIConnection_handlePulse);
CZyTraceScope const sAps(gsTraceServerScopeDef_sys_marlock_dsi_CDSIConnection_aps);

// Applies to each join on its own: with receiver, TCP and IPC threads all hanging, deinit() could
// take 15 seconds.
int const JOIN_TIMEOUT_MS = 5000;

// Posted by pointer and deleted after dispatch. Deleting it doesn't free what data points to. The
// target is an id and not a pointer, because it may be removed while the event is queued.
struct SInternalEvent
{
    int targetId;
    int event;
    void* data;
};

// Carries its own copy of the connection. The server is named by id, as it may be gone when the
// event is dispatched.
struct AddClientConnectionEvent
{
    int serverId;
    CDSIServer::ClientConnection connection;
};

// A client connection that no server takes: its links and its detach
// notification go with it.
void dropClientConnection(CDSIServer::ClientConnection& c)
{
    // Closes whichever link the connection has and clears the descriptor and the notification id,
    // so the record no longer names anything that was released.
    c.channel.detach();
    dsi_ipc_close(c.ipcFd);
    c.ipcFd = -1;
    if (!c.socket.isNull())
        c.socket->close();
    if (c.detachNotificationId != 0u)
        CDSINameregistry::clearNotification(c.detachNotificationId);
    c.detachNotificationId = 0u;
}

int hi(SPartyID const& p)
{
    return static_cast<int>(p.high);
}
int lo(SPartyID const& p)
{
    return static_cast<int>(p.low);
}

bool statisticsLookup(SPartyID const& party, CZyString& name, int& major, int& minor)
{
    // The placeholders are set before the lookup, and the result is true whether or not the party
    // is known.
    name = "_._";
    major = 0;
    minor = 0;
    DSIServiceRegistry::get(party, name, major, minor);
    return true;
}

// Returns 0 when no thread was started, which is also how the thread fields say that none is
// running. The runner is deleted here only in that case; a started thread still uses it.
template <class F> int startThread(CDSIConnection* self, F function, char const* name)
{
    ThreadRunner<CDSIConnection*, F>* runner = new ThreadRunner<CDSIConnection*, F>(self, function, name);
    int const tid =
        CZyThreadCtrl::startThread(*runner, false, CZyThreadCtrl::DEFAULTPRIORITY, CZyThreadCtrl::DEFAULTSTACKSIZE);
    if (tid <= 0)
        delete runner;
    return tid > 0 ? tid : 0;
}
} // namespace

CDSIConnection::CDSIConnection()
{
    construct(false);
}

CDSIConnection::CDSIConnection(bool socketTransport)
{
    construct(socketTransport);
}

// Sets the state in which nothing runs, and chooses the transport. A thread id of 0 and a listen
// descriptor of -1 stand for "none".
void CDSIConnection::construct(bool socketTransport)
{
    mReceiverThread = 0;
    mTCPThread = 0;
    mIPCThread = 0;
    mSenderThread = 0;
    mRunning = false;
    mTCPRunning = false;
    mIPCRunning = false;
    mNotificationChid = 0;
    mTCPListenFd = -1;
    mTCPPort = 0;
    mMultithreaded = false;
    mPrivate = new CDSIPrivate(*this);
    // The priority of the constructing thread becomes the one the receiver thread posts messages
    // with, if it can be read.
    int const prio = CZyThreadCtrl::getPriority(CZyThreadCtrl::getCurrentThreadId());
    if (prio > 0)
        mPrivate->senderPriority = prio;
    if (socketTransport)
        mPrivate->transport = new CDSISenderTransportSocket();
    else
        mPrivate->transport = new CDSISenderTransportQueue();
}

CDSIConnection::~CDSIConnection()
{
    {
        // Servers and clients are not owned. They lose their pointer to this connection, so that
        // they may outlive it and be added to another one.
        CMutexGuard g(mPrivate->serversMutex);
        for (std::size_t i = 0; i < mServers.size(); ++i)
            mServers[i]->setDSIConnection(nullptr);
    }
    {
        CMutexGuard g(mClientsMutex);
        for (std::size_t i = 0; i < mClients.size(); ++i)
            mClients[i]->mConnection = nullptr;
    }
    delete mPrivate->statisticsStub;
    delete mPrivate->spareStream.exchange(nullptr);
    // Before the transport: an attempt still queued for TCP hands its end
    // to the transport.
    delete mPrivate->tcp;
    delete mPrivate->transport;
    // Peers' writes to the channel fail as busy from now on.
    dsi_ipc_close(mPrivate->ipcFd);
    delete mPrivate;
}

// The plain registration comes last: a client attaches to that one first and then asks for the IPC
// or TCP one, which must exist by then.
void CDSIConnection::registerServer(CDSIServer& server)
{
    if (server.isTCPEnabled())
        server.registerInterfaceTCP(DSI::getLocalIpAddress(), getIPPort());
    if (server.isIPCEnabled())
        server.registerInterfaceIPC(getIpcChannelId());
    server.registerInterface(mReceiveChannel.mMaster);
}

// Returns false if already running or if a step fails, after undoing the earlier steps. Servers
// are registered only after the receiver thread has started, so that requests from the first
// clients find someone to take them.
bool CDSIConnection::init()
{
    sTrace.sendMessage("CDSIConnection::init()");
    if (mReceiverThread != 0)
        return false;
    if (!mReceiveChannel.create())
    {
        sTrace.sendError("Error creating DSI Connection");
        return false;
    }
    mPrivate->transport->setNotificationChid(mReceiveChannel.mMaster);
    if (std::getenv("DSI_FORCE_STATISTICS") != nullptr)
        activateInterfaceStatistics();
    if (DSITap::hooks().statisticsActive())
    {
        dropStatisticsServer();
        // mRunning is still false, so add() only enters the server in the list; it is registered
        // with the others below.
        mPrivate->statisticsStub = DSITap::hooks().createStatisticsServer();
        if (mPrivate->statisticsStub != nullptr)
            add(*mPrivate->statisticsStub);
    }
    if (!mPrivate->transport->open())
    {
        mReceiveChannel.destroy();
        return false;
    }
    mNotificationChid = mPrivate->transport->notificationChid();
    mTCPRunning = false;
    // Set before the thread starts and taken back if it doesn't.
    mRunning = true;
    mIPCRunning = false;
    mReceiverThread = startThread(this, &CDSIConnection::receiverLoop, "DSI_receiverThread");
    if (mReceiverThread == 0)
    {
        sTrace.sendError("Error creating DSI Connection: no receiver thread");
        mRunning = false;
        mPrivate->transport->close();
        mReceiveChannel.destroy();
        return false;
    }
    if (char const* aps = std::getenv("DSI_APS_PARTITION_NAME"))
        setAPSMode(mReceiverThread, aps);
    // Whoever calls init() counts as the sender thread from now on. remove() and
    // sendInternalEvent() compare against it to avoid waiting for themselves.
    mSenderThread = CZyThreadCtrl::getCurrentThreadId();
    {
        CMutexGuard g(mPrivate->serversMutex);
        for (std::size_t i = 0; i < mServers.size(); ++i)
            registerServer(*mServers[i]);
    }
    {
        CMutexGuard g(mClientsMutex);
        // Connecting starts here: when a client's server is available, PULSE_SERVER_AVAILABLE
        // arrives and handlePulse() attaches the client.
        for (std::size_t i = 0; i < mClients.size(); ++i)
            mClients[i]->setServerAvailableNotification(getNotificationChid());
    }
    mPrivate->watchRegistry(mReceiveChannel.mMaster);
    return true;
}

// Asks for a PULSE_REGISTRY_BACK on the receive channel when the registry returns. Failing is not
// fatal: everything but the recovery after a registry restart works without it.
void CDSIConnection::CDSIPrivate::watchRegistry(int chid)
{
    registryWatch = SBWatchRegistry(CDSINameregistry::path(), chid, DSI::PULSE_REGISTRY_BACK, 0u);
    if (registryWatch <= 0)
    {
        sTrace.sendError("DSIConnection: no watch on the name registry; a restart of it goes unnoticed");
        registryWatch = 0;
    }
}

void CDSIConnection::CDSIPrivate::unwatchRegistry()
{
    if (registryWatch > 0)
        SBUnwatchRegistry(registryWatch);
    registryWatch = 0;
}

// In the sender thread: registrations and notifications that went with the
// old registry are made again at the new one.
void CDSIConnection::CDSIPrivate::registryBack()
{
    // The registry is reopened first, as everything below registers there. The servers lock is
    // released before the clients lock is taken, so the two are not held together here.
    unsigned const generation = CDSINameregistry::reopenIfGone();
    sTrace.sendFormattedMessage("CDSIConnection: name registry back (handle %u)", generation);
    {
        CMutexGuard g(serversMutex);
        TZyPtrVector<CDSIServer>& servers = owner.mServers;
        for (std::size_t i = 0; i < servers.size(); ++i)
            if (servers[i]->needsRegistration())
            {
                servers[i]->forgetRegistration();
                owner.registerServer(*servers[i]);
            }
    }
    CMutexGuard g(owner.mClientsMutex);
    for (std::size_t i = 0; i < owner.mClients.size(); ++i)
        owner.mClients[i]->rearm();
}

int CDSIConnection::start()
{
    return start(nullptr, nullptr, nullptr);
}

int CDSIConnection::start(void (*startup)())
{
    return start(startup, nullptr, nullptr);
}

int CDSIConnection::start(void (*function)(void*), void* argument)
{
    return start(nullptr, function, argument);
}

// Blocks until stop() takes effect and returns its exit code, or -1 if init() failed. The two
// functions run after the registration but before the first dispatch, so what peers send meanwhile
// waits in the queue.
int CDSIConnection::start(void (*startup)(), void (*function)(void*), void* argument)
{
    if (!init())
        return -1;
    if (startup != nullptr)
        startup();
    if (function != nullptr)
        function(argument);
    int const code = senderLoop();
    // From here on add() no longer registers and remove() no longer unregisters; deinit() takes
    // care of whatever is still listed.
    mRunning = false;
    deinit();
    return code;
}

// Only queues the request and returns at once. The loop ends when the sender thread reaches it;
// false means it could not be queued and the loop goes on.
bool CDSIConnection::stop(int exitCode)
{
    sTrace.sendMessage("CDSIConnection::stop()");
    return mPrivate->transport->post(DSI::PULSE_STOP, exitCode);
}

// Each round waits for input, dispatches until the queue is empty, then runs the periodic callback
// and ends overdue IPC attempts.
int CDSIConnection::senderLoop()
{
    sSender.sendMessage("CDSIConnection::senderLoop()");
    mPrivate->senderRunning = true;
    mPrivate->exitCode = 0;
    while (mPrivate->senderRunning)
    {
        // The period is the longest wait, not a fixed beat: with a period of 100 ms and a message
        // after 30 ms, the callback already runs after those 30 ms.
        mPrivate->transport->readInputQueue(static_cast<int>(mPrivate->periodMs));
        // The flag is tested before each item, so that whatever is queued behind a stop stays
        // there for drainQueue().
        while (mPrivate->senderRunning && mPrivate->transport->haveDataToDispatch())
            mPrivate->transport->singleDispatch(*this);
        if (mPrivate->callback != nullptr)
            (*mPrivate->callback)();
        checkWaitingIPCClients();
    }
    return mPrivate->exitCode;
}

// Frees an item without acting on it. What the pointer holds depends on the code, so each code
// that carries a heap record needs its case here as well as in handlePulse() or handleData(). The
// other codes carry plain numbers and need nothing.
void CDSIConnection::discard(int receiveId, struct plat_pulse& pulse)
{
    void* const ptr = pulse.value.sival_ptr;
    if (receiveId != 0)
    {
        // Not handled: the sender keeps and frees its record.
        mPrivate->transport->reply(receiveId, -1);
        return;
    }
    switch (pulse.code)
    {
    case DSI::PULSE_MESSAGE:
        delete static_cast<CDSIIStream*>(ptr);
        break;
    case DSI::PULSE_INTERNAL_EVENT_CLIENT:
    case DSI::PULSE_INTERNAL_EVENT_SERVER:
        delete static_cast<SInternalEvent*>(ptr);
        break;
    case DSI::PULSE_ADD_CLIENTCONNECTION:
        if (AddClientConnectionEvent* e = static_cast<AddClientConnectionEvent*>(ptr))
        {
            dropClientConnection(e->connection);
            delete e;
        }
        break;
    case DSI::PULSE_SEND_GENERIC_EVENT:
        delete static_cast<CDSIGenericFunction*>(ptr);
        break;
    case DSI::PULSE_FINALIZE_CONNECT_REQUEST:
        // An attempt can't simply be deleted here: finalize() also releases the client, for which
        // remove() may be waiting.
        if (ptr != nullptr)
            static_cast<CDSIConnectRequestSM*>(ptr)->finalize();
        break;
    default:
        break;
    }
}

void CDSIConnection::drainQueue()
{
    // Makes handleData() pass each item to discard() instead of the normal handlers.
    mPrivate->draining = true;
    for (;;)
    {
        // The socket transport is polled with no wait first, so that it is read only when
        // something is there. For the other transport the descriptor stays -1 and the read with
        // timeout 0 decides.
        int const fd = dynamic_cast<CDSISenderTransportSocket*>(mPrivate->transport) != nullptr
                           ? mPrivate->transport->getInputQueueFd()
                           : -1;
        if (fd >= 0)
        {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0)
                break;
        }
        if (!mPrivate->transport->haveDataToDispatch())
        {
            mPrivate->transport->readInputQueue(0);
            if (!mPrivate->transport->haveDataToDispatch())
                break;
        }
        while (mPrivate->transport->haveDataToDispatch())
            mPrivate->transport->singleDispatch(*this);
    }
    mPrivate->draining = false;
}

// Receives each item the transport dispatches. A receiveId other than 0 means that the poster is
// blocked in send(); it gets its reply only after the event was handled.
void CDSIConnection::handleData(int receiveId, struct plat_pulse& pulse)
{
    if (mPrivate->draining)
    {
        discard(receiveId, pulse);
        return;
    }
    if (receiveId != 0)
    {
        handlePulse(pulse);
        mPrivate->transport->reply(receiveId, 0);
        return;
    }
    switch (pulse.code)
    {
    case DSI::PULSE_MESSAGE:
    {
        CDSIIStream* stream = static_cast<CDSIIStream*>(pulse.value.sival_ptr);
        if (stream != nullptr)
        {
            handleMessage(*stream);
            if (stream->receivesOn(mReceiveChannel))
            {
                stream->finish();
                // One finished stream is kept for the receiver thread to use again. The exchange
                // returns the one kept before, if there was one, and that is deleted, so there is
                // never more than one spare. Streams not made for this channel, such as those from
                // TCP, are not kept.
                stream = mPrivate->spareStream.exchange(stream);
            }
            delete stream;
        }
        break;
    }
    case DSI::PULSE_STOP:
        // The exit code travels in the pointer value itself; there is no record to free.
        mPrivate->exitCode = static_cast<int>(reinterpret_cast<intptr_t>(pulse.value.sival_ptr));
        mPrivate->senderRunning = false;
        break;
    default:
        handlePulse(pulse);
        break;
    }
}

// Depending on the code, the value is an id or a pointer to a record that must be deleted here.
// Clients and servers are looked up by id each time, and an event whose target has gone has no
// effect.
void CDSIConnection::handlePulse(struct plat_pulse& pulse)
{
    int const code = pulse.code;
    void* const ptr = pulse.value.sival_ptr;
    intptr_t const value = reinterpret_cast<intptr_t>(ptr);
    sPulse.sendFormattedMessage("CDSIConnection::handlePulse() %s", DSI::toString(static_cast<DSI::PulseCode>(code)));
    switch (code)
    {
    case DSI::PULSE_SERVER_AVAILABLE:
    {
        CMutexGuard g(mClientsMutex);
        if (CDSIClient* c = findClient(static_cast<int>(value)))
        {
            if (!c->isConnected())
                c->attachInterface();
            else
                c->rearm(); // its server is back at a restarted registry
        }
        break;
    }
    case DSI::PULSE_REGISTRY_BACK:
        mPrivate->registryBack();
        break;
    case DSI::PULSE_SERVER_DISCONNECT:
    {
        CMutexGuard g(mClientsMutex);
        if (CDSIClient* c = findClient(static_cast<int>(value)))
        {
            c->mServerDisconnectId = 0u; // it has fired
            c->detachInterface(true);
        }
        break;
    }
    case DSI::PULSE_CLIENT_DETACHED:
    {
        // The value is a notification id, not a server id, so the servers are asked in turn until
        // one knows it.
        CMutexGuard g(mPrivate->serversMutex);
        for (std::size_t i = 0; i < mServers.size(); ++i)
            if (mServers[i]->handleClientDetached(static_cast<unsigned>(value)))
                break;
        break;
    }
    case DSI::PULSE_INTERNAL_EVENT_CLIENT:
    {
        SInternalEvent* e = static_cast<SInternalEvent*>(ptr);
        if (e == nullptr)
            break;
        {
            // The lock is held while the client handles the event, which keeps another thread from
            // removing it meanwhile. For servers the CServerRef does this without a lock.
            CMutexGuard g(mClientsMutex);
            if (CDSIClient* c = findClient(e->targetId))
                c->processInternalEvent(e->event, e->data);
        }
        delete e;
        break;
    }
    case DSI::PULSE_INTERNAL_EVENT_SERVER:
    {
        SInternalEvent* e = static_cast<SInternalEvent*>(ptr);
        if (e == nullptr)
            break;
        if (CServerRef s = findServer(e->targetId))
            s->processInternalEvent(e->event, e->data);
        delete e;
        break;
    }
    case DSI::PULSE_FINALIZE_CONNECT_REQUEST:
        if (ptr != nullptr)
            static_cast<CDSIConnectRequestSM*>(ptr)->finalize();
        break;
    case DSI::PULSE_ADD_CLIENTCONNECTION:
    {
        AddClientConnectionEvent* e = static_cast<AddClientConnectionEvent*>(ptr);
        if (e == nullptr)
        {
            doCheapAssert(2031, "CDSIConnection");
            break;
        }
        // Either the server takes the connection over or its links are closed here; deleting the
        // event alone would leave them open.
        if (CServerRef s = findServer(e->serverId))
            s->addClientConnection(e->connection);
        else
            dropClientConnection(e->connection); // its server went meanwhile
        delete e;
        break;
    }
    case DSI::PULSE_SEND_GENERIC_EVENT:
    {
        CDSIGenericFunction* f = static_cast<CDSIGenericFunction*>(ptr);
        if (f != nullptr)
        {
            (*f)();
            delete f;
        }
        break;
    }
    default:
        break;
    }
}

// Tells whether a message really comes from the client it names. The client must be connected to
// this server, and the link must match: with a tcpPeer on one side and 0 on the other, the answer
// is false.
bool CDSIConnection::isRequestFromClient(CDSIServer& server, CDSIIStream& stream)
{
    CDSIServer::ClientConnection cc;
    if (!server.findClientConnection(stream.getHeader().clientID, cc))
        return false;
    // A client connected over TCP sends from its own address and over TCP
    // only; no TCP peer speaks for a client of another link.
    if (cc.tcpPeer != 0u || stream.getTcpPeer() != 0u)
        return cc.tcpPeer == stream.getTcpPeer();
    // Over message passing the sender must be the process that connected.
    _msg_info const& info = stream.getMessageInfo();
    // A pid is unique only within its node, so both are compared. A pid of 0 on either side means
    // there is nothing to compare.
    if (cc.peerPid != 0 && info.pid != 0)
        return info.pid == cc.peerPid && info.nd == cc.peerNd;
    return true;
}

// Passes a message on by its command: requests go to the server, answers to the client. A message
// whose ids match nobody, or whose sender doesn't fit, is dropped; the stream stays the caller's
// in every case.
void CDSIConnection::handleMessage(CDSIIStream& stream)
{
    DSI::MessageHeader const& h = stream.getHeader();
    sMessage.sendFormattedMessage("CDSIConnection::handleMessage() %s c:<%d.%d> s:<%d.%d>",
                                  DSI::toString(static_cast<DSI::Command>(h.cmd)), hi(h.clientID), lo(h.clientID),
                                  hi(h.serverID), lo(h.serverID));
    switch (h.cmd)
    {
    case DSI::DataRequest:
    {
        CServerRef s = findServer(h.serverID);
        if (!s)
        {
            sMessage.sendFormattedError("CDSIConnection: Unknown Server: s:<%d.%d> (c:<%d.%d>)", hi(h.serverID),
                                        lo(h.serverID), hi(h.clientID), lo(h.clientID));
            break;
        }
        if (!isRequestFromClient(*s, stream))
        {
            sMessage.sendFormattedError("CDSIConnection: request of a client not connected here dropped: "
                                        "c:<%d.%d> (s:<%d.%d>, pid %d)",
                                        hi(h.clientID), lo(h.clientID), hi(h.serverID), lo(h.serverID),
                                        static_cast<int>(stream.getMessageInfo().pid));
            break;
        }
        s->handleDataRequest(stream);
        break;
    }
    case DSI::DataResponse:
    {
        // Held through handleDataResponse(), since a client, unlike a server, has no use count to
        // protect it from remove().
        CMutexGuard g(mClientsMutex);
        CDSIClient* c = findClient(h.clientID);
        if (c == nullptr)
        {
            sMessage.sendFormattedError("CDSIConnection: Unknown Client: c:<%d.%d> (s:<%d.%d>)", hi(h.clientID),
                                        lo(h.clientID), hi(h.serverID), lo(h.serverID));
            break;
        }
        // Over TCP the server answers from its own address only, and no TCP
        // peer answers for a server of another link.
        if (c->getServerParty() != h.serverID || c->getTcpServer() != stream.getTcpPeer())
        {
            sMessage.sendFormattedError("CDSIConnection: response from a server the client is not connected to: "
                                        "c:<%d.%d> (s:<%d.%d>)",
                                        hi(h.clientID), lo(h.clientID), hi(h.serverID), lo(h.serverID));
            break;
        }
        c->handleDataResponse(stream);
        break;
    }
    case DSI::DisconnectRequest:
        if (CServerRef s = findServer(h.serverID))
        {
            CDSIServer::ClientConnection cc;
            if (isRequestFromClient(*s, stream))
                s->handleDisconnectRequest(h.clientID);
        }
        break;
    case DSI::ConnectRequestResponse:
    {
        CMutexGuard g(mClientsMutex);
        // The client is told only if the payload could be read as a connect answer.
        DSI::IPCConnectRequestInfo info = {0u};
        if (!DSI::readIPCConnectInfo(static_cast<unsigned char const*>(stream.getPayload()), stream.getLength(), info))
        {
            // Not an answer to go by: channel 0 is not what it names.
            sReceiver.sendFormattedError("IPC connect answer of %u bytes for c:<%d.%d> dropped", stream.getLength(),
                                         hi(h.clientID), lo(h.clientID));
            break;
        }
        if (CDSIClient* c = findClient(h.clientID))
            c->handleConnectRequestResponseIPC(info);
        break;
    }
    default:
        break;
    }
}

// Blocks on the channel until a stop pulse arrives or the channel is gone. Connect requests are
// handled in this thread and other messages are queued for the sender thread. Pulses either start
// the TCP and IPC threads or are passed on.
void CDSIConnection::receiverLoop()
{
    sReceiver.sendMessage("CDSIConnection::receiverLoop()");
    CDSIIStream* stream = nullptr;
    // A failing receive is retried after a pause that doubles up to a
    // second; a channel that is gone ends the loop.
    unsigned pauseMs = 0u;
    for (;;)
    {
        if (stream == nullptr)
        {
            stream = mPrivate->spareStream.exchange(nullptr);
            // The spare may stem from a channel of an earlier init(); such a stream can't be used
            // for this one.
            if (stream != nullptr && !stream->receivesOn(mReceiveChannel))
            {
                delete stream;
                stream = nullptr;
            }
            if (stream == nullptr)
                stream = new CDSIIStream(mReceiveChannel);
        }
        int const rcvid = stream->receive(-1);
        if (rcvid < 0)
        {
            int const err = errno;
            if (err == EINTR)
                continue;
            if (err == ESRCH || err == EINVAL)
            {
                sReceiver.sendFormattedError("CDSIConnection::receiver: the receive channel is gone (errno = %d)", err);
                break;
            }
            pauseMs = pauseMs == 0u ? 1u : (pauseMs < 1000u ? pauseMs * 2u : 1000u);
            sReceiver.sendFormattedError("CDSIConnection::receiver: MsgReceive failed: errno = %d, again in %u ms", err,
                                         pauseMs);
            usleep(pauseMs * 1000u);
            continue;
        }
        // A receive that works ends the series; the next failure starts again with 1 ms.
        pauseMs = 0u;
        if (rcvid > 0)
        {
            if (stream->getHeader().cmd == DSI::ConnectRequest)
            {
                // Not queued: the handler gets the rcvid of the waiting sender. For an unknown
                // server an error is replied here, as the sender would otherwise stay blocked.
                CServerRef s = findServer(stream->getHeader().serverID);
                if (!s)
                {
                    sReceiver.sendFormattedError("CDSIConnection: ConnectRequest to unknown server <%d.%d>",
                                                 hi(stream->getHeader().serverID), lo(stream->getHeader().serverID));
                    ZyChannelAccess::errorReply(rcvid, ENOENT);
                }
                else
                    s->handleConnectRequest(*stream, rcvid, mReceiveChannel);
                delete stream;
                stream = nullptr;
                continue;
            }
            // An attribute's value goes to every listener in turn, its sender
            // waiting on each: it is released before the sender thread is
            // woken. Anything else is one exchange whose handler comes next.
            std::uint32_t const type = stream->getType();
            // Worked out before posting. Once posted, the stream belongs to the sender thread,
            // which may already have deleted it.
            bool const releaseFirst = stream->getHeader().cmd == DSI::DataResponse &&
                                      (type == DSI::RESULT_DATA_OK || type == DSI::RESULT_DATA_INVALID);
            bool const posted = releaseFirst
                                    ? mPrivate->transport->postUnwoken(mPrivate->senderPriority, DSI::PULSE_MESSAGE,
                                                                       reinterpret_cast<intptr_t>(stream))
                                    : mPrivate->transport->post(mPrivate->senderPriority, DSI::PULSE_MESSAGE,
                                                                reinterpret_cast<intptr_t>(stream));
            if (!posted)
                delete stream;
            stream = nullptr;
            // The sender is released as soon as the message is queued and doesn't wait for its
            // handling. A status other than 0 tells it that the message was not taken.
            ZyChannelAccess::reply(rcvid, posted ? 0 : 5, nullptr, 0);
            if (releaseFirst)
                mPrivate->transport->wakeSender();
            continue;
        }
        struct plat_pulse const& p = stream->getPulse();
        int const code = p.code;
        if (code == DSI::PULSE_STOP)
            break;
        switch (code)
        {
        case DSI::PULSE_START_TCPIP:
            // A TCP thread that ended with a failure still has its id in mTCPThread. It is joined
            // and cleared here so that the next start request can create a new one. The exchange
            // resets the flag, so each failure is cleaned up once.
            if (mTCPThread != 0 && mPrivate->tcp != nullptr && mPrivate->tcp->threadFailed.exchange(false))
            {
                CZyThreadCtrl::join(mTCPThread, JOIN_TIMEOUT_MS);
                mTCPThread = 0;
            }
            if (mTCPThread == 0)
            {
                mTCPThread = startThread(this, &CDSIConnection::receiverLoopTCP, "DSITCP_receiverThread");
                if (mTCPThread != 0)
                    if (char const* aps = std::getenv("DSI_APS_PARTITION_NAME"))
                        setAPSMode(mTCPThread, aps);
            }
            break;
        case DSI::PULSE_START_IPC:
            if (mIPCThread == 0)
            {
                // Set before the start, so that the new thread finds it true; deinit() ends the
                // thread by clearing it.
                mIPCRunning = true;
                mIPCThread = startThread(this, &CDSIConnection::receiverLoopIPC, "DSIIPC_receiverThread");
                if (mIPCThread == 0)
                    mIPCRunning = false;
                else if (char const* aps = std::getenv("DSI_APS_PARTITION_NAME"))
                    setAPSMode(mIPCThread, aps);
            }
            break;
        case DSI::PULSE_SERVER_AVAILABLE:
        case DSI::PULSE_SERVER_DISCONNECT:
        case DSI::PULSE_CLIENT_DETACHED:
        case DSI::PULSE_REGISTRY_BACK:
            // Passed on unchanged, because the attaching, detaching and registering they cause
            // belongs in the sender thread.
            mPrivate->transport->post(code, reinterpret_cast<intptr_t>(p.value.sival_ptr));
            break;
        default:
            break;
        }
    }
    sReceiver.sendMessage("CDSIConnection::receiverLoop() stopped");
    delete stream;
}

// Undoes init() and leaves the connection ready for another one. Registrations and clients go
// first, then the threads, then the queue, and last the channel, which the threads and queued
// streams use until then. Without a running receiver thread it does nothing.
void CDSIConnection::deinit()
{
    sTrace.sendMessage("CDSIConnection::deinit()");
    if (mReceiverThread == 0)
        return;
    mPrivate->unwatchRegistry();
    {
        CMutexGuard g(mClientsMutex);
        for (std::size_t i = 0; i < mClients.size(); ++i)
            mClients[i]->removeNotification();
    }
    {
        CMutexGuard g(mPrivate->serversMutex);
        for (std::size_t i = 0; i < mServers.size(); ++i)
            mServers[i]->unregisterInterface();
    }
    {
        CMutexGuard g(mClientsMutex);
        for (std::size_t i = 0; i < mClients.size(); ++i)
            mClients[i]->detachInterface(false);
    }
    int coid = -1;
    // The receiver thread waits without a timeout, so it has to be woken by a pulse to its own
    // channel. Pid 0 and node 0 stand for this process.
    if (ZyChannelAccess::attach(coid, mReceiveChannel.mMaster, 0, 0u))
    {
        ZyChannelAccess::sendPulse(coid, DSI::PULSE_STOP, 0);
        plat_connect_detach(coid);
    }
    CZyThreadCtrl::join(mReceiverThread, JOIN_TIMEOUT_MS);
    if (mTCPThread != 0)
    {
        stopTCP();
        CZyThreadCtrl::join(mTCPThread, JOIN_TIMEOUT_MS);
        mTCPThread = 0;
    }
    else
        dropUnstartedTCP(); // asked for after the receiver thread's last pulse
    if (mIPCThread != 0)
    {
        mIPCRunning = false;
        CZyThreadCtrl::join(mIPCThread, JOIN_TIMEOUT_MS);
        mIPCThread = 0;
    }
    // The channel stays this connection's; the next init reads it again.
    {
        // Lets the IPC thread be asked for again after the next init().
        std::lock_guard<std::mutex> guard(mPrivate->ipcStartMutex);
        mPrivate->ipcThreadRequested = false;
    }
    // Items queued behind the stop (messages, events, functions) own heap
    // records: free them instead of leaving them in a closed queue.
    drainQueue();
    mPrivate->transport->close();
    mReceiverThread = 0;
    mSenderThread = 0;
    mNotificationChid = 0;
    mRunning = false;
    mReceiveChannel.destroy();
    dropStatisticsServer();
}

// Unlike other servers, this one belongs to the connection, so it is deleted after it was removed
// from the list.
void CDSIConnection::dropStatisticsServer()
{
    CDSIServer* stub = mPrivate->statisticsStub;
    if (stub == nullptr)
        return;
    mPrivate->statisticsStub = nullptr;
    remove(*stub);
    delete stub;
}

// Refuses a client that already belongs to a connection. The client is not owned and must be
// removed before it is destroyed. Before init() it is only listed; init() then sets its
// notification.
bool CDSIConnection::add(CDSIClient& client)
{
    sTrace.sendFormattedMessage("CDSIConnection::add() client %s %d.%d", client.getFullName(), client.getMajorVersion(),
                                client.getMinorVersion());
    if (client.mConnection != nullptr)
        return false;
    CMutexGuard g(mClientsMutex);
    mClients.push_back(&client);
    client.mConnection = this;
    if (mRunning)
        client.setServerAvailableNotification(getNotificationChid());
    return true;
}

// As for clients: a server can belong to one connection only, stays the caller's, and is
// registered at once only while the connection runs.
bool CDSIConnection::add(CDSIServer& server)
{
    sTrace.sendFormattedMessage("CDSIConnection::add() server %s %d.%d", server.getFullName(), server.getMajorVersion(),
                                server.getMinorVersion());
    if (server.mConnection != nullptr)
        return false;
    CMutexGuard g(mPrivate->serversMutex);
    mServers.push_back(&server);
    server.setDSIConnection(this);
    if (mRunning)
        registerServer(server);
    return true;
}

// Ends a connect attempt first, then detaches the client. In the sender thread the attempt is
// abandoned; any other thread waits for it to end.
bool CDSIConnection::remove(CDSIClient& client)
{
    sTrace.sendFormattedMessage("CDSIConnection::remove() client %s %d.%d", client.getFullName(),
                                client.getMajorVersion(), client.getMinorVersion());
    if (client.mConnection != this)
        return false;
    if (CZyThreadCtrl::getCurrentThreadId() == mSenderThread && client.mConnectSM != nullptr)
    {
        // Its finish is queued for this very thread: waiting would never end.
        client.mConnectSM->abandon();
        client.mConnected = false;
    }
    // Waits before taking the lock below, because finalize() needs that same lock to end the
    // attempt.
    while (client.hasConnectRequest())
        usleep(5000);
    CMutexGuard g(mClientsMutex);
    mClients.remove(&client);
    if (mRunning)
    {
        client.removeNotification();
        client.detachInterface(false);
    }
    client.mConnection = nullptr;
    return true;
}

// Works in three steps: take the server off the list so that no new reference arises, wait for
// existing ones, then unregister it. When it returns, no other thread is using the server, and the
// caller may destroy it.
bool CDSIConnection::remove(CDSIServer& server)
{
    sTrace.sendFormattedMessage("CDSIConnection::remove() server %s %d.%d", server.getFullName(),
                                server.getMajorVersion(), server.getMinorVersion());
    if (server.mConnection != this)
        return false;
    {
        CMutexGuard g(mPrivate->serversMutex);
        mServers.remove(&server);
    }
    // No thread finds it any more; the ones using it are let finish.
    mPrivate->waitUnused(&server);
    CMutexGuard g(mPrivate->serversMutex);
    if (mRunning)
        server.unregisterInterface();
    server.setDSIConnection(nullptr);
    return true;
}

// The caller must hold mClientsMutex, and for as long as it uses the result. The same goes for the
// search by party below.
CDSIClient* CDSIConnection::findClient(int id)
{
    for (std::size_t i = 0; i < mClients.size(); ++i)
        if (static_cast<int>(mClients[i]->getId()) == id)
            return mClients[i];
    return nullptr;
}

CDSIClient* CDSIConnection::findClient(SPartyID const& party)
{
    for (std::size_t i = 0; i < mClients.size(); ++i)
        if (mClients[i]->getClientParty() == party)
            return mClients[i];
    return nullptr;
}

// Makes the same three comparisons as handleMessage() does for a DataResponse: client, server
// party and TCP peer. It takes the lock itself and returns only a yes or no, so no client pointer
// leaves the lock.
bool CDSIConnection::answersOwnClient(DSI::MessageHeader const& header, std::uint32_t tcpPeer)
{
    if (header.cmd != DSI::DataResponse)
        return false;
    CMutexGuard g(mClientsMutex);
    CDSIClient const* c = findClient(header.clientID);
    return c != nullptr && c->getServerParty() == header.serverID && c->getTcpServer() == tcpPeer;
}

// The source is emptied, so that the use is released once and not by both objects.
CDSIConnection::CServerRef::CServerRef(CServerRef&& other) noexcept : mOwner(other.mOwner), mServer(other.mServer)
{
    other.mServer = nullptr;
}

// Must run in the thread that called findServer(), since a use is recorded together with its
// thread.
CDSIConnection::CServerRef::~CServerRef()
{
    if (mServer != nullptr)
        mOwner->mPrivate->release(mServer);
}

// Adds one entry per reference, so a thread that finds the same server twice has two entries.
void CDSIConnection::CDSIPrivate::use(CDSIServer* server)
{
    std::lock_guard<std::mutex> g(usesMutex);
    uses.emplace_back(server, std::this_thread::get_id());
}

// Erases a single matching entry: with two references in one thread, the other still counts. All
// waiters are woken, as they may be waiting for different servers.
void CDSIConnection::CDSIPrivate::release(CDSIServer* server)
{
    std::lock_guard<std::mutex> g(usesMutex);
    auto const me = std::make_pair(server, std::this_thread::get_id());
    for (auto it = uses.begin(); it != uses.end(); ++it)
        if (*it == me)
        {
            uses.erase(it);
            break;
        }
    usesEnded.notify_all();
}

// Blocks until no other thread holds a reference to the server. The caller's own entries are
// skipped; a server removed from within its own handler would otherwise wait for itself forever.
void CDSIConnection::CDSIPrivate::waitUnused(CDSIServer* server)
{
    std::thread::id const me = std::this_thread::get_id();
    std::unique_lock<std::mutex> g(usesMutex);
    usesEnded.wait(g,
                   [&]
                   {
                       for (auto const& u : uses)
                           if (u.first == server && u.second != me)
                               return false;
                       return true;
                   });
}

// The use is recorded while serversMutex is still held, so remove() can't take the server away
// between the search and the record. The result may be empty and must be tested.
CDSIConnection::CServerRef CDSIConnection::findServer(int id)
{
    CMutexGuard g(mPrivate->serversMutex);
    for (std::size_t i = 0; i < mServers.size(); ++i)
        if (static_cast<int>(mServers[i]->getId()) == id)
        {
            mPrivate->use(mServers[i]);
            return CServerRef(this, mServers[i]);
        }
    return CServerRef(this, nullptr);
}

// A server has a party for each of its three registrations, and a match on the low half of one of
// them is enough. Current parties of all servers are searched before older ones, so a present
// registration wins.
CDSIConnection::CServerRef CDSIConnection::findServer(SPartyID const& party)
{
    CMutexGuard g(mPrivate->serversMutex);
    for (std::size_t i = 0; i < mServers.size(); ++i)
    {
        CDSIServer* s = mServers[i];
        if (s->getServerParty().low == party.low || s->getTCPParty().low == party.low ||
            s->getIPCParty().low == party.low)
        {
            mPrivate->use(s);
            return CServerRef(this, s);
        }
    }
    // A client connected before the registry restarted.
    for (std::size_t i = 0; i < mServers.size(); ++i)
        if (mServers[i]->hadParty(party))
        {
            mPrivate->use(mServers[i]);
            return CServerRef(this, mServers[i]);
        }
    return CServerRef(this, nullptr);
}

// Queues an event and returns without waiting: 0, or -1 with errno set. The last error is preset
// to EINVAL for the early return. On failure the record is deleted here, but data stays the
// caller's.
int CDSIConnection::postInternalEvent(int code, int id, int event, void* data)
{
    sTrace.sendFormattedMessage("CDSIConnection::postInternalEvent( code:%d )", event);
    ZyOperatingSystem::setLastError(EINVAL);
    if (mSenderThread == 0)
    {
        sTrace.sendError("DSIConnection: postInternalEvent: sender thread not running");
        return -1;
    }
    SInternalEvent* e = new SInternalEvent{id, event, data};
    if (mPrivate->transport->post(code, reinterpret_cast<intptr_t>(e)))
        return 0;
    // Kept aside, as tracing and delete may change errno before the caller reads it.
    int const err = errno;
    sTrace.sendFormattedError("DSIConnection: error posting internal event: errno=%d", err);
    delete e;
    errno = err;
    return -1;
}

// Like postInternalEvent(), but waits until the sender thread has handled the event and returns
// its status. Called from the sender thread it would wait for itself, so it is refused there.
int CDSIConnection::sendInternalEvent(int code, int id, int event, void* data)
{
    sTrace.sendFormattedMessage("CDSIConnection::sendInternalEvent( code:%d )", event);
    ZyOperatingSystem::setLastError(EINVAL);
    if (mSenderThread == 0)
    {
        sTrace.sendError("DSIConnection: sendInternalEvent: sender thread not running");
        return -1;
    }
    if (mSenderThread == CZyThreadCtrl::getCurrentThreadId())
    {
        sTrace.sendError("DSIConnection: sendInternalEvent: not allowed from sender thread");
        return -1;
    }
    SInternalEvent* e = new SInternalEvent{id, event, data};
    struct plat_pulse p;
    std::memset(&p, 0, sizeof p);
    p.code = static_cast<std::int8_t>(code);
    p.value.sival_ptr = e;
    // The pulse may lie on the stack, because the call returns only when the other side is done
    // with it.
    int const r = mPrivate->transport->send(&p, sizeof p);
    if (r == 0)
        return 0;
    int const err = errno;
    sTrace.sendFormattedError("DSIConnection: error sending internal event: errno=%d", err);
    // A record the sender side took (status other than -1) is already freed.
    if (r < 0)
        delete e;
    errno = err;
    return r;
}

// After true the queue owns the function and deletes it once it ran or was discarded. After false
// it is still the caller's.
bool CDSIConnection::enqueueGenericFunction(CDSIGenericFunction* function)
{
    return mPrivate->transport->post(DSI::PULSE_SEND_GENERIC_EVENT, reinterpret_cast<intptr_t>(function));
}

// Only the address is kept, so the callback must live as long as the loop runs. The period also
// becomes the loop's longest wait for input.
void CDSIConnection::enablePeriodicCallback(unsigned periodMs, CDSIGenericFunction& callback)
{
    mPrivate->periodMs = periodMs;
    mPrivate->callback = &callback;
}

// clientConnection must point to a CDSIServer::ClientConnection, which is copied into the event.
// If posting fails only that copy is deleted; its links are not closed, as they are still the
// caller's.
bool CDSIConnection::addClientConnection(CDSIServer& server, void* clientConnection)
{
    AddClientConnectionEvent* e = new AddClientConnectionEvent;
    e->serverId = static_cast<int>(server.getId());
    e->connection = *static_cast<CDSIServer::ClientConnection*>(clientConnection);
    if (mPrivate->transport->post(DSI::PULSE_ADD_CLIENTCONNECTION, reinterpret_cast<intptr_t>(e)))
        return true;
    delete e;
    return false;
}

// On false the attempt was not queued, and handOver() finishes it in its own thread.
bool CDSIConnection::finalizeConnectRequest(CDSIConnectRequestSM& sm)
{
    return mPrivate->transport->post(DSI::PULSE_FINALIZE_CONNECT_REQUEST, reinterpret_cast<intptr_t>(&sm));
}

// Appended at the end, so the first entry is the one that has waited longest;
// checkWaitingIPCClients() looks at no other.
void CDSIConnection::addClientWaitingForIPCConnection(CDSIConnectRequestSM& sm)
{
    CMutexGuard g(mPrivate->waitingMutex);
    mClientsWaitingForIPC.push_back(&sm);
}

// An attempt that is not in the list is ignored. That is needed because both the answer and the
// destructor remove it.
void CDSIConnection::removeClientWaitingForIPCConnection(CDSIConnectRequestSM& sm)
{
    CMutexGuard g(mPrivate->waitingMutex);
    int const i = mClientsWaitingForIPC.find(&sm);
    if (i >= 0)
        mClientsWaitingForIPC.erase(i);
}

// Ends the attempts that waited too long, oldest first, and stops at the first one still in time.
// With a start at 100 and a timeout of 50, an attempt is still waiting at 150 and is ended at 151.
void CDSIConnection::checkWaitingIPCClients()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::int64_t const now = static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    for (;;)
    {
        CDSIConnectRequestSM* sm = nullptr;
        {
            // Finalized without the lock: it takes itself out of the list.
            CMutexGuard g(mPrivate->waitingMutex);
            if (mClientsWaitingForIPC.empty() ||
                mClientsWaitingForIPC[0]->getStartTime() + dsiIpcConnectTimeoutNs() >= now)
                break;
            sm = mClientsWaitingForIPC[0];
            mClientsWaitingForIPC.erase(0);
        }
        sm->finalize();
    }
}

// Brings in a message that did not come through the receive channel. The peer's address is set
// before posting, since isRequestFromClient() and handleMessage() check the sender by it. A
// message that can't be queued is dropped.
void CDSIConnection::handleDSIMessage(DSI::MessageHeader const& header, void* payload, unsigned length,
                                      std::uint32_t tcpPeer)
{
    CDSIIStream* s = new CDSIIStream(header, payload, length);
    s->setTcpPeer(tcpPeer);
    if (!mPrivate->transport->post(DSI::PULSE_MESSAGE, reinterpret_cast<intptr_t>(s)))
        delete s;
}

int CDSIConnection::getNotificationChid()
{
    return mPrivate->transport->notificationChid();
}

int CDSIConnection::getInputQueueFd()
{
    return mPrivate->transport->getInputQueueFd();
}

// Reads without waiting. Together with the next two functions it lets a program dispatch from a
// loop of its own instead of calling start().
void CDSIConnection::readInputQueue()
{
    mPrivate->transport->readInputQueue(0);
}

bool CDSIConnection::haveDataToDispatch()
{
    return mPrivate->transport->haveDataToDispatch();
}

bool CDSIConnection::singleDispatch()
{
    // The thread that dispatches is the sender thread, even if another one called init().
    mSenderThread = CZyThreadCtrl::getCurrentThreadId();
    return mPrivate->transport->singleDispatch(*this);
}

// Looks up the partition's id by name and then moves the thread into it. A failure is only logged,
// and the thread goes on in the partition it was in.
void CDSIConnection::setAPSMode(int threadId, char const* partitionName)
{
    if (partitionName == nullptr)
        return;
    CZyString const name(partitionName);
    plat_aps_lookup_parms lookup;
    lookup.name = name.getBuffer();
    lookup.id = -1;
    if (plat_sched_ctl(PLAT_SCHED_APS_LOOKUP, &lookup, sizeof lookup) != 0)
    {
        // Saved at once, because the logging calls below may change errno.
        int const err = errno;
        ZySyslog::logMsg(0, ZySyslog::INFO, "APS partition name: %s could not be found %d", name.getBuffer(), err);
        sAps.sendFormattedError("Retrieve APSID Name: %s MappedName:%s ID: %d failed %d", partitionName,
                                name.getBuffer(), lookup.id, err);
        return;
    }
    sAps.sendFormattedMessage("Retrieve APSID Name: %s MappedName:%s ID: %d", partitionName, name.getBuffer(),
                              lookup.id);
    if (lookup.id < 0)
        return;
    plat_aps_join_parms join;
    join.id = lookup.id;
    // Pid 0 stands for the calling process, to which the thread belongs.
    join.pid = 0;
    join.tid = threadId;
    if (plat_sched_ctl(PLAT_SCHED_APS_JOIN_PARTITION, &join, sizeof join) != 0)
    {
        sAps.sendFormattedError("APS partition ID: %d could not be set", lookup.id);
        ZySyslog::logMsg(0, ZySyslog::INFO, "APS partition ID: %d could not be set", lookup.id);
        return;
    }
    sAps.sendFormattedMessage("APS partition ID: %d was set successfully", lookup.id);
}

// Has an effect only while no sender thread is known, that is before init() or after deinit().
// init() itself calls it before it sets mSenderThread.
bool CDSIConnection::activateInterfaceStatistics()
{
    if (mSenderThread != 0)
        return false;
    return DSITap::hooks().activateStatistics(&statisticsLookup);
}

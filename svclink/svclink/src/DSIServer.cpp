/*
 * Implements the server side of a DSI interface: it registers the interface, keeps the list of
 * connected clients and distributes requests, responses and attribute notifications. A connect
 * request adds a client connection; handleDataRequest() then records who waits for what in
 * mListeners, and the sending methods turn those entries into output targets. Requests can be
 * deferred with unblockRequest() and taken up again with prepareResponse(). Where both are needed,
 * the connection mutex is taken before the listener mutex. Parties and notification ids hold for
 * one registry generation, so after a registry restart forgetRegistration() sets them aside before
 * registering anew.
 */
#include <svclink/DSIConnection.hpp>
#include <svclink/DSIHandshake.hpp>
#include <svclink/DSIIPC.hpp>
#include <svclink/DSINameregistry.hpp>
#include <svclink/DSIRegistryClient.hpp>
#include <svclink/DSIServer.hpp>
#include <svclink/DSIServiceRegistry.hpp>
#include <svclink/DSITCPSocket.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyChannelAccess.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <unistd.h>
#include <mutex>
#include <unordered_map>
#include <vector>

CZyTraceScopeDef gsTraceServerScopeDef_sys_marlock_dsi_CDSIServer_global("sys_marlock_dsi_CDSIServer", "global");
CZyTraceScopeDef gsTraceServerScopeDef_sys_marlock_dsi_CDSIServer_handleDataRequest("sys_marlock_dsi_CDSIServer",
                                                                                    "handleDataRequest");
CZyTraceScopeDef gsTraceServerScopeDef_sys_marlock_dsi_CDSIServer_sendNotification("sys_marlock_dsi_CDSIServer",
                                                                                   "sendNotification");
CZyTraceScopeDef gsTraceServerScopeDef_sys_marlock_dsi_CDSIServer_removeNotification("sys_marlock_dsi_CDSIServer",
                                                                                     "removeNotification");

namespace
{
CZyTraceScope const sTrace(gsTraceServerScopeDef_sys_marlock_dsi_CDSIServer_global);
CZyTraceScope const sRequest(gsTraceServerScopeDef_sys_marlock_dsi_CDSIServer_handleDataRequest);
CZyTraceScope const sNotify(gsTraceServerScopeDef_sys_marlock_dsi_CDSIServer_sendNotification);
CZyTraceScope const sRemove(gsTraceServerScopeDef_sys_marlock_dsi_CDSIServer_removeNotification);

// Keeps the mutex it locked, so it unlocks that same one even if the server's mutex pointer
// changes in between.
class CLock
{
public:
    explicit CLock(CDSIServer::MutexBase* m) : mMutex(m) { mMutex->lock(); }
    ~CLock() { mMutex->unlock(); }

private:
    CDSIServer::MutexBase* mMutex;
};

int hi(SPartyID const& p)
{
    return static_cast<int>(p.high);
}
int lo(SPartyID const& p)
{
    return static_cast<int>(p.low);
}
} // namespace

// Holds the locks and the lookup index for connections. The two pointers select the real or the
// fake mutexes. Methods lock again what their callers already hold, for example sendNotification()
// and getOutputStreamInfo(), so the real mutexes have to be recursive.
struct CDSIServer::CDSIPrivate
{
    CDSIPrivate() : listenerMutex(&realListener), connectionMutex(&realConnection) {}
    RealMutex realListener;
    RealMutex realConnection;
    FakeMutex fakeListener;
    FakeMutex fakeConnection;
    MutexBase* listenerMutex;
    MutexBase* connectionMutex;
    // Runs parallel to mClientConnections: entry i serialises output on connection i, so both
    // lists must be changed together.
    TZyVector<tMutexPtr> connectionMutexes;

    // The first connection of each client party and, per connection, the
    // next one of the same party (-1: none), rebuilt after the list changed:
    // a notification to N listeners finds each in constant time, and so does
    // a request or its response.
    std::unordered_map<std::uint64_t, int> byParty;
    std::vector<int> nextOfParty;
    // Must be set after every insertion or removal in the connection list. next() does not check
    // it, so a walk begins with find() and must not change the list on the way.
    bool byPartyStale = true;
    // The index of the client's first connection, or -1 (connection mutex held).
    int find(TZyVector<ClientConnection> const& connections, SPartyID const& client)
    {
        if (byPartyStale)
        {
            byParty.clear();
            nextOfParty.assign(connections.size(), -1);
            // From the back, so that each party ends at its first connection.
            for (std::size_t i = connections.size(); i-- > 0u;)
            {
                int& first = byParty[key(connections[i].clientParty)]; // index + 1, 0: none yet
                // For parties A, B, A at 0, 1, 2 the walk from the back gives next values 2, -1,
                // -1. find(A) is then 0, next(0) is 2 and next(2) ends the chain with -1.
                nextOfParty[i] = first - 1;
                first = static_cast<int>(i) + 1;
            }
            byPartyStale = false;
        }
        auto const f = byParty.find(key(client));
        return f == byParty.end() ? -1 : f->second - 1;
    }
    // The connection after i of the same party, or -1.
    int next(int i) const { return nextOfParty[static_cast<std::size_t>(i)]; }
    static std::uint64_t key(SPartyID const& p)
    {
        // Puts both halves into one number: high 1 and low 2 give 4294967298. The cast of low
        // keeps a sign extension from spilling into the high half.
        return (static_cast<std::uint64_t>(p.high) << 32) | static_cast<std::uint32_t>(p.low);
    }

    // Parties of registries that have gone: clients connected before a
    // restart still address the server by them (guarded by formerMutex).
    mutable std::mutex formerMutex;
    std::vector<SPartyID> former;
};

CDSIServer::ClientConnection::ClientConnection()
    : cookie(0u), clientParty(DSI::NULL_PARTY), serverParty(DSI::NULL_PARTY), detachNotificationId(0u), ipcFd(-1),
      peerPid(0), peerNd(0u), tcpPeer(0u)
{
}

// Sets up the state but registers nothing; that takes a connection and a call to the register
// methods. A current response id of -1 means that no request awaiting a response is being handled.
CDSIServer::CDSIServer(char const* interfaceName, char const* roleName, int major, int minor, bool tcpEnabled,
                       bool rejectWhileBusy, bool ipcEnabled)
    : CDSIBase(interfaceName, roleName, major, minor), mCurrentResponseId(-1), mTCPParty(DSI::NULL_PARTY),
      mTCPEnabled(tcpEnabled), mIPCParty(DSI::NULL_PARTY), mIPCEnabled(ipcEnabled), mRejectWhileBusy(rejectWhileBusy),
      mPrivate(new CDSIPrivate())
{
    sTrace.sendFormattedMessage("CDSIServer::CDSIServer() %s %d.%d", mFullName, major, minor);
}

CDSIServer::~CDSIServer()
{
    // Comes before the private data is deleted, so the connection does not keep a server whose
    // locks are gone.
    if (mConnection != nullptr)
        mConnection->remove(*this);
    delete mPrivate;
}

void CDSIServer::processInternalEvent(int, void*) {}

void CDSIServer::cleanup() {}

// Attaches the server to a connection and selects the mutexes to match its threading. The mutex of
// a client connection is cloned from the connection mutex in use when the client is added, so this
// belongs before the first client connects. A null connection leaves the selection as it is.
void CDSIServer::setDSIConnection(CDSIConnection* connection)
{
    mConnection = connection;
    if (connection == nullptr)
        return;
    bool const real = mPrivate->listenerMutex == &mPrivate->realListener;
    // Nothing to exchange when the present choice already fits.
    if (connection->isMultithreaded() == real)
        return;
    MutexBase* oldConnection = mPrivate->connectionMutex;
    MutexBase* oldListener = mPrivate->listenerMutex;
    // Both old mutexes are held during the exchange, so no other thread is inside a section they
    // guard. They are released through the saved pointers because the members already name the new
    // ones.
    oldConnection->lock();
    oldListener->lock();
    if (connection->isMultithreaded())
    {
        mPrivate->connectionMutex = &mPrivate->realConnection;
        mPrivate->listenerMutex = &mPrivate->realListener;
    }
    else
    {
        mPrivate->connectionMutex = &mPrivate->fakeConnection;
        mPrivate->listenerMutex = &mPrivate->fakeListener;
    }
    oldListener->unlock();
    oldConnection->unlock();
}

// Registers the interface for local clients. On failure the error is logged and
// needsRegistration() stays true as long as there is no server party.
void CDSIServer::registerInterface(int chid)
{
    sTrace.sendFormattedMessage("CDSIServer::registerInterface() %s %d.%d", mFullName, mMajorVersion, mMinorVersion);
    if (!hasRegistrableName())
    {
        sTrace.sendFormattedError("Error registering %s %d.%d (name of 256 bytes or more)", mFullName, mMajorVersion,
                                  mMinorVersion);
        return;
    }
    if (CDSINameregistry::registerInterface(*this, chid, mGroupName))
    {
        // Read after the call, not before: the call itself may have opened a new handle and raised
        // the generation.
        mRegistryGeneration = CDSINameregistry::generation();
        DSIServiceRegistry::add(mServerParty, mFullName, mMajorVersion, mMinorVersion);
    }
    else
        sTrace.sendFormattedError("Error registering %s %d.%d", mFullName, mMajorVersion, mMinorVersion);
}

// Does nothing when TCP is disabled or the port is below 1. The TCP party is separate from the
// local one, so one interface can be known under several parties.
void CDSIServer::registerInterfaceTCP(unsigned ipAddress, int port)
{
    sTrace.sendFormattedMessage("CDSIServer::registerInterfaceTCP() %s %d.%d, enabled = %s", mFullName, mMajorVersion,
                                mMinorVersion, mTCPEnabled ? "true" : "false");
    if (!mTCPEnabled || port < 1)
        return;
    if (CDSINameregistry::registerInterfaceTCP(*this, ipAddress, static_cast<unsigned>(port), mTCPParty))
    {
        mRegistryGeneration = CDSINameregistry::generation();
        DSIServiceRegistry::add(mTCPParty, mFullName, mMajorVersion, mMinorVersion);
    }
    else
        sTrace.sendFormattedError("Error registering %s %d.%d", mFullName, mMajorVersion, mMinorVersion);
}

void CDSIServer::registerInterfaceIPC(int ipcChannel)
{
    sTrace.sendFormattedMessage("CDSIServer::registerInterfaceIPC() %s %d.%d, enabled = %s", mFullName, mMajorVersion,
                                mMinorVersion, mIPCEnabled ? "true" : "false");
    // A negative channel is what CDSINameregistry::getIPCChannel() returns on failure.
    if (!mIPCEnabled || ipcChannel < 0)
        return;
    if (CDSINameregistry::registerInterfaceIPC(*this, ipcChannel, mIPCParty))
    {
        mRegistryGeneration = CDSINameregistry::generation();
        DSIServiceRegistry::add(mIPCParty, mFullName, mMajorVersion, mMinorVersion);
    }
    else
        sTrace.sendFormattedError("Error registering %s %d.%d for IPC", mFullName, mMajorVersion, mMinorVersion);
}

// Closes the links of one connection and removes it together with its listeners. The callers hold
// both mutexes. The detach notification is not cleared here; callers do that first where it is
// still pending.
void CDSIServer::eraseConnection(int index)
{
    ClientConnection& c = mClientConnections[static_cast<std::size_t>(index)];
    c.channel.detach();
    if (c.ipcFd >= 0)
    {
        dsi_ipc_close(c.ipcFd);
        c.ipcFd = -1;
    }
    if (!c.socket.isNull())
        c.socket->close();
    // Must come before the erase, since c refers to the element that is about to disappear.
    removeClientListeners(c.clientParty);
    mClientConnections.erase(index);
    mPrivate->byPartyStale = true;
    // Removes the mutex at the same index, which keeps the two lists parallel.
    if (index < static_cast<int>(mPrivate->connectionMutexes.size()))
        mPrivate->connectionMutexes.erase(index);
}

// Drops all clients and withdraws each party that is set. Afterwards the parties are null, so a
// second call finds nothing to withdraw.
void CDSIServer::unregisterInterface()
{
    sTrace.sendFormattedMessage("CDSIServer::unregisterInterface() %s %d.%d", mFullName, mMajorVersion, mMinorVersion);
    {
        CLock c(mPrivate->connectionMutex);
        CLock l(mPrivate->listenerMutex);
        // From the back, so that an erase does not shift the entries still to come.
        for (int i = static_cast<int>(mClientConnections.size()) - 1; i >= 0; --i)
        {
            ClientConnection& cc = mClientConnections[static_cast<std::size_t>(i)];
            if (cc.detachNotificationId != 0u)
                CDSINameregistry::clearNotification(cc.detachNotificationId);
            eraseConnection(i);
        }
    }
    // Ids of a registry that has gone may name another party at the new one.
    bool const current = mRegistryGeneration == CDSINameregistry::generation();
    // Pointers rather than copies, so that the loop resets the members themselves.
    SPartyID* parties[3] = {&mServerParty, &mTCPParty, &mIPCParty};
    for (SPartyID* p : parties)
    {
        if (DSI::isNull(*p))
            continue;
        DSIServiceRegistry::remove(*p);
        if (current)
            CDSINameregistry::unregisterInterface(*p);
        *p = DSI::NULL_PARTY;
    }
    // Parties of earlier registries were entered in the service registry as well and are removed
    // from it here.
    std::lock_guard<std::mutex> g(mPrivate->formerMutex);
    for (SPartyID const& p : mPrivate->former)
        DSIServiceRegistry::remove(p);
    mPrivate->former.clear();
}

// True when the handle has been reopened since the last successful registration, or when there is
// no server party, for example after a failed attempt.
bool CDSIServer::needsRegistration() const
{
    return mRegistryGeneration != CDSINameregistry::generation() || DSI::isNull(mServerParty);
}

// Prepares for registering again at a new registry. Must run before the register methods, which
// would otherwise overwrite the old parties before they are saved for hadParty().
void CDSIServer::forgetRegistration()
{
    {
        CLock c(mPrivate->connectionMutex);
        // The ids belong to the registry that has gone and are dropped without a clear call, as
        // the same number may mean something else at the new one. Clients get a new notification
        // when they send REQUEST_REGISTRY_CLIENT.
        for (std::size_t i = 0; i < mClientConnections.size(); ++i)
            mClientConnections[i].detachNotificationId = 0u;
    }
    std::lock_guard<std::mutex> g(mPrivate->formerMutex);
    SPartyID* parties[3] = {&mServerParty, &mTCPParty, &mIPCParty};
    for (SPartyID* p : parties)
        if (!DSI::isNull(*p))
        {
            mPrivate->former.push_back(*p);
            *p = DSI::NULL_PARTY;
        }
}

// Tells whether a party was this server's own at an earlier registry. Only the low half is
// compared.
bool CDSIServer::hadParty(SPartyID const& party) const
{
    std::lock_guard<std::mutex> g(mPrivate->formerMutex);
    for (SPartyID const& p : mPrivate->former)
        if (p.low == party.low)
            return true;
    return false;
}

// Handles a connect request that arrived by message. The client is blocked until it is answered,
// so each way out replies to receiveId once, with an error or with the server's channels.
void CDSIServer::handleConnectRequest(CDSIIStream& request, int receiveId, CDSIChannel& ownChannels)
{
    DSI::MessageHeader const& h = request.getHeader();
    sTrace.sendFormattedMessage("CDSIServer::handleConnectRequest() %s %d.%d - s:<%d.%d> c:<%d.%d>", mFullName,
                                mMajorVersion, mMinorVersion, hi(h.serverID), lo(h.serverID), hi(h.clientID),
                                lo(h.clientID));
    if (mConnection == nullptr)
    {
        ZyChannelAccess::errorReply(receiveId, ENOENT);
        return;
    }
    DSI::ConnectRequestInfo info;
    std::memcpy(static_cast<void*>(&info), &request.getEventInfo(), sizeof info);
    _msg_info const& sender = request.getMessageInfo();
    // The channels to connect back to must be the sender's own.
    if (static_cast<pid_t>(info.pid) != sender.pid || info.nd != sender.nd)
    {
        sTrace.sendFormattedError("Connect request for channels of pid %d from pid %d refused",
                                  static_cast<int>(info.pid), static_cast<int>(sender.pid));
        ZyChannelAccess::errorReply(receiveId, EPERM);
        return;
    }
    ClientConnection cc;
    if (!cc.channel.attach(static_cast<int>(info.nd), static_cast<int>(info.pid), static_cast<int>(info.masterChid),
                           static_cast<int>(info.subChid)))
    {
        sTrace.sendFormattedError("Error connecting to Client Channel. nd:%d, pid%d, mchid:%d, schid:%d",
                                  static_cast<int>(info.nd), static_cast<int>(info.pid),
                                  static_cast<int>(info.masterChid), static_cast<int>(info.subChid));
        ZyChannelAccess::errorReply(receiveId, ENOENT);
        return;
    }
    // The cookie identifies this one connection. It is given to the registry as the value of the
    // detach notification and leads handleClientDetached() back to the entry.
    cc.cookie = DSI::createId();
    cc.clientParty = h.clientID;
    cc.serverParty = h.serverID;
    cc.peerPid = static_cast<int>(info.pid);
    cc.peerNd = info.nd;
    cc.detachNotificationId =
        CDSINameregistry::setClientDetachNotification(cc.clientParty, mConnection->getNotificationChid(), cc.cookie);
    // Done before the reply, so that the connection is on its way in before the client can send
    // its first request. On failure the notification and the channel are given back, since nothing
    // else would release them.
    if (!mConnection->addClientConnection(*this, &cc))
    {
        if (cc.detachNotificationId != 0u)
            CDSINameregistry::clearNotification(cc.detachNotificationId);
        cc.channel.detach();
        ZyChannelAccess::errorReply(receiveId, ENOENT);
        return;
    }
    DSI::ConnectRequestInfo answer;
    // Tells the client which channels of this process to connect to.
    answer.masterChid = static_cast<std::uint32_t>(ownChannels.mMaster);
    answer.subChid = static_cast<std::uint32_t>(ownChannels.mSub);
    answer.pid = static_cast<std::uint32_t>(getpid());
    answer.nd = sender.srcnd;
    ZyChannelAccess::reply(receiveId, 0, &answer, sizeof answer);
}

// Takes over ipcFd: it is closed here if the connection cannot be added, and otherwise by
// eraseConnection() when the entry goes.
void CDSIServer::handleConnectRequestIPC(int ipcFd, DSI::MessageHeader const& header)
{
    sTrace.sendFormattedMessage("CDSIServer::handleConnectRequestIPC() %s %d.%d - s:<%d.%d> c:<%d.%d>", mFullName,
                                mMajorVersion, mMinorVersion, hi(header.serverID), lo(header.serverID),
                                hi(header.clientID), lo(header.clientID));
    if (mConnection == nullptr)
    {
        doCheapAssert(__LINE__, "CDSIServer");
        dsi_ipc_close(ipcFd);
        return;
    }
    ClientConnection cc;
    cc.cookie = DSI::createId();
    cc.clientParty = header.clientID;
    cc.serverParty = header.serverID;
    cc.ipcFd = ipcFd;
    cc.detachNotificationId =
        CDSINameregistry::setClientDetachNotification(cc.clientParty, mConnection->getNotificationChid(), cc.cookie);
    // Queued before the answer is written, so the client connection exists
    // before the client's first request reaches the sender thread.
    if (!mConnection->addClientConnection(*this, &cc))
    {
        if (cc.detachNotificationId != 0u)
            CDSINameregistry::clearNotification(cc.detachNotificationId);
        dsi_ipc_close(ipcFd);
        return;
    }
    unsigned char answer[DSI::IPC_CONNECT_MAX_SIZE];
    unsigned const size =
        DSI::buildIPCConnectAnswer(answer, header, static_cast<std::uint32_t>(mConnection->getIpcChannelId()), false);
    // A failed write is only logged. The entry stays until a disconnect, a detach or
    // unregisterInterface() removes it.
    if (dsi_ipc_write(ipcFd, answer, static_cast<int>(size), -1) < 0)
        sTrace.sendFormattedError("Failed to answer IPC connect request of c:<%d.%d>: errno=%d", hi(header.clientID),
                                  lo(header.clientID), errno);
}

// Connection and mutex are appended in one locked section so that their indexes agree, and the
// party index is marked for rebuilding.
void CDSIServer::addClientConnection(ClientConnection const& connection)
{
    CLock c(mPrivate->connectionMutex);
    mClientConnections.push_back(connection);
    mPrivate->connectionMutexes.push_back(tMutexPtr(mPrivate->connectionMutex->clone()));
    mPrivate->byPartyStale = true;
}

// Gives out a copy, because a reference into the list could not be used after the lock is
// released. With several connections of the party it is the first one.
bool CDSIServer::findClientConnection(SPartyID const& client, ClientConnection& out)
{
    CLock c(mPrivate->connectionMutex);
    int const i = mPrivate->find(mClientConnections, client);
    if (i < 0)
        return false;
    out = mClientConnections[static_cast<std::size_t>(i)];
    return true;
}

// Removes the first connection of the party and stops there; an unknown client is ignored.
void CDSIServer::handleDisconnectRequest(SPartyID const& client)
{
    CLock c(mPrivate->connectionMutex);
    for (std::size_t i = 0; i < mClientConnections.size(); ++i)
    {
        ClientConnection& cc = mClientConnections[i];
        if (cc.clientParty != client)
            continue;
        sTrace.sendFormattedMessage("CDSIServer::handleDisconnectRequest() %s %d.%d - s:<%d.%d> c:<%d.%d>", mFullName,
                                    mMajorVersion, mMinorVersion, hi(cc.serverParty), lo(cc.serverParty), hi(client),
                                    lo(client));
        // Without this the registry could later report the detach of a connection that no longer
        // exists.
        if (cc.detachNotificationId != 0u)
            CDSINameregistry::clearNotification(cc.detachNotificationId);
        // Taken second, in the order connection then listener that the other methods keep.
        CLock l(mPrivate->listenerMutex);
        eraseConnection(static_cast<int>(i));
        return;
    }
}

// Searches by cookie, not by party, since one party can have several connections. The notification
// has already fired and is not cleared. False means that no connection of this server has the
// cookie.
bool CDSIServer::handleClientDetached(unsigned cookie)
{
    CLock c(mPrivate->connectionMutex);
    for (std::size_t i = 0; i < mClientConnections.size(); ++i)
    {
        ClientConnection& cc = mClientConnections[i];
        if (cc.cookie != cookie)
            continue;
        sTrace.sendFormattedMessage("CDSIServer::handleClientDetached() %s %d.%d - s:<%d.%d> c:<%d.%d>", mFullName,
                                    mMajorVersion, mMinorVersion, hi(cc.serverParty), lo(cc.serverParty),
                                    hi(cc.clientParty), lo(cc.clientParty));
        CLock l(mPrivate->listenerMutex);
        eraseConnection(static_cast<int>(i));
        return true;
    }
    return false;
}

// Removes the party's entries of every kind: pending requests, plain notifications and session
// notifications.
void CDSIServer::removeClientListeners(SPartyID const& client)
{
    CLock l(mPrivate->listenerMutex);
    for (int i = static_cast<int>(mListeners.size()) - 1; i >= 0; --i)
        if (mListeners[static_cast<std::size_t>(i)].clientParty == client)
            mListeners.erase(i);
}

// Distributes one client message by its type. The client is identified by the party in the message
// header, which is also the key for its connection and listeners.
void CDSIServer::handleDataRequest(CDSIIStream& stream)
{
    DSI::MessageHeader const& h = stream.getHeader();
    std::uint32_t const type = stream.getType();
    std::uint32_t const updateId = stream.getUpdateId();
    std::uint32_t const requestId = stream.getRequestId();
    sRequest.sendFormattedMessage("CDSIServer::handleDataRequest() %s %d.%d  %s - %s (0x%08X), seq:%d", mFullName,
                                  mMajorVersion, mMinorVersion, DSI::toString(static_cast<DSI::RequestType>(type)),
                                  getUpdateIDString(updateId), updateId, static_cast<int>(requestId));
    SPartyID const client = h.clientID;
    switch (type)
    {
    case DSI::REQUEST:
    {
        unsigned const response = getResponse(updateId);
        // Set before processRequest(), because unblockRequest() uses it to find the request to
        // defer.
        mCurrentResponseId = static_cast<int>(response);
        if (response != DSI::UPDATE_ID_NONE)
        {
            // In this mode one request per response id may be open: while the response state is
            // set, further ones are refused at once and leave no listener entry.
            if (mRejectWhileBusy && getResponseState(response))
            {
                sendErrorToClient(client, updateId, DSI::RESULT_REQUEST_BUSY, requestId);
                mCurrentResponseId = -1;
                return;
            }
            {
                CLock l(mPrivate->listenerMutex);
                // Session -1 with a request id other than 0 marks a one-time entry:
                // getOutputStreamInfo() erases it when it collects the targets of the response.
                Notification n = {-1, client, requestId, response};
                mListeners.push_back(n);
            }
            setResponseState(response, true);
        }
        // Valid only while processRequest() runs and reset afterwards. Work that outlasts the call
        // needs a ticket from unblockRequest().
        mClientParty = client;
        mCurrentRequestId = requestId;
        processRequest(stream);
        // unblockRequest() clears the response state, so a deferred request does not come in here.
        // With mRejectWhileBusy the state is left set, and it is what turns away the next request.
        if (!mRejectWhileBusy && response != DSI::UPDATE_ID_NONE && getResponseState(response))
        {
            // Neither answered nor deferred: the client is not left waiting.
            // The answer goes out after the listener lock is released, since
            // sending takes the connection lock, which comes first.
            bool found = false;
            std::uint32_t busyRequestId = 0u;
            {
                CLock l(mPrivate->listenerMutex);
                // Searched from the back to find the entry added last, the one for this request.
                for (int i = static_cast<int>(mListeners.size()) - 1; i >= 0; --i)
                {
                    Notification const n = mListeners[static_cast<std::size_t>(i)];
                    if (n.updateId == response && n.sessionId == -1 && n.clientParty == client)
                    {
                        found = true;
                        busyRequestId = n.requestId;
                        mListeners.erase(i);
                        break;
                    }
                }
            }
            if (found)
                sendErrorToClient(client, response, DSI::RESULT_REQUEST_BUSY, busyRequestId);
            setResponseState(response, false);
        }
        mCurrentResponseId = -1;
        mClientParty = DSI::NULL_PARTY;
        mCurrentRequestId = 0u;
        break;
    }
    case DSI::REQUEST_NOTIFY:
        handleNotifyRequest(stream, false);
        break;
    case DSI::REQUEST_REGISTER_NOTIFY:
        handleNotifyRequest(stream, true);
        break;
    case DSI::REQUEST_STOP_NOTIFY:
        removeNotification(client, updateId);
        break;
    case DSI::REQUEST_STOP_ALL_NOTIFY:
        removeNotification(client, DSI::UPDATE_ID_NONE);
        break;
    case DSI::REQUEST_STOP_REGISTER_NOTIFY:
    {
        // The client names its session by the request id it registered with; the server's own
        // session id is looked up from it. An unknown one is ignored.
        int const session = findSessionId(static_cast<int>(requestId), client);
        if (session >= 0)
            removeNotification(client, session, updateId);
        break;
    }
    case DSI::REQUEST_STOP_ALL_REGISTER_NOTIFY:
    {
        int const session = findSessionId(static_cast<int>(requestId), client);
        if (session >= 0)
            removeSessionNotifications(session);
        break;
    }
    case DSI::REQUEST_REGISTRY_CLIENT:
    {
        // The low half comes first in the message, although DSI::party() takes the high half
        // first.
        std::uint32_t low = 0u;
        std::uint32_t high = 0u;
        stream.read(low);
        stream.read(high);
        SPartyID const atRegistry = DSI::party(high, low);
        if (stream.getError() != 0 || DSI::isNull(atRegistry) || mConnection == nullptr)
            break;
        // A client connected before a registry restart names its party at
        // the new registry: the detach notification is set again on that one.
        sTrace.sendFormattedMessage("CDSIServer: %s %d.%d - c:<%d.%d> is <%d.%d> at the registry now", mFullName,
                                    mMajorVersion, mMinorVersion, hi(client), lo(client), hi(atRegistry),
                                    lo(atRegistry));
        CLock c(mPrivate->connectionMutex);
        // Covers each connection of the party. The cookie and clientParty stay as they were: the
        // cookie still leads to the entry, and the client goes on using its old party in message
        // headers.
        for (int i = mPrivate->find(mClientConnections, client); i >= 0; i = mPrivate->next(i))
        {
            ClientConnection& cc = mClientConnections[static_cast<std::size_t>(i)];
            // One notification a connection: a second re-arm replaces the first.
            if (cc.detachNotificationId != 0u)
                CDSINameregistry::clearNotification(cc.detachNotificationId);
            cc.detachNotificationId = CDSINameregistry::setClientDetachNotification(
                atRegistry, mConnection->getNotificationChid(), cc.cookie);
        }
        break;
    }
    default:
        break; // REQUEST_LOAD_COMPONENT and unknown types
    }
}

// Enters the client as a listener for an update id and, if it is an attribute with a valid value,
// sends that value right away, so the client need not wait for the next change.
void CDSIServer::handleNotifyRequest(CDSIIStream& stream, bool session)
{
    SPartyID const client = stream.getHeader().clientID;
    std::uint32_t const updateId = stream.getUpdateId();
    // Plain notifications carry request id 0. This is what keeps them in the list when
    // getOutputStreamInfo() erases the one-time entries, whose id is not 0.
    std::uint32_t const requestId = session ? stream.getRequestId() : 0u;
    CLock c(mPrivate->connectionMutex);
    {
        CLock l(mPrivate->listenerMutex);
        int sessionId = -1;
        if (session)
        {
            // A second registration with the same request id joins the existing session instead of
            // opening a new one.
            sessionId = findSessionId(static_cast<int>(requestId), client);
            if (sessionId < 0)
            {
                SessionData s = {static_cast<int>(DSI::createId()), client, requestId};
                mSessions.push_back(s);
                sessionId = s.sessionId;
            }
        }
        bool exists = false;
        for (std::size_t i = 0; i < mListeners.size() && !exists; ++i)
        {
            Notification const& n = mListeners[i];
            // Keeps a repeated registration from doubling the messages. For a plain one, any entry
            // of this client for the update id will do; a session needs the same request id as
            // well.
            exists = n.clientParty == client && n.updateId == updateId && (!session || n.requestId == requestId);
        }
        if (!exists)
        {
            Notification n = {sessionId, client, requestId, updateId};
            mListeners.push_back(n);
        }
    }
    // Ids below the first attribute have no stored value to send. An attribute that is not valid
    // yet sends nothing now; the client hears of it through sendNotification().
    if (updateId >= DSI::UPDATE_ID_FIRST_ATTRIBUTE && getAttributeState(updateId) == DSI::DATA_STATE_VALID)
    {
        OutputStreamInfo info;
        if (getOutputStreamInfo(client, info))
        {
            sendAttribute(info, updateId, DSI::UpdateType(0), -1, -1, true);
            sNotify.sendFormattedMessage("CDSIServer::sendNotification() c:<%d.%d> %s (0x%08X) DATA_OK", hi(client),
                                         lo(client), getUpdateIDString(updateId), updateId);
        }
    }
}

// Sends one attribute to one target. If the attribute is not valid, onlyValid decides between
// silence and a DATA_INVALID message without a value.
void CDSIServer::sendAttribute(OutputStreamInfo const& info, unsigned attributeId, DSI::UpdateType type, short a,
                               short b, bool onlyValid)
{
    // Held over building and sending, so that messages of several threads to the same client do
    // not mix.
    info.mutex->lock();
    if (getAttributeState(attributeId) == DSI::DATA_STATE_VALID)
    {
        CDSIOStream s(info.channel, info.socket, info.ipcFd, DSI::RESULT_DATA_OK, DSI::DataResponse, attributeId, 0u,
                      info.clientParty, info.serverParty);
        writeAttribute(attributeId, s, type, a, b);
        s.send(-1);
    }
    else if (!onlyValid)
    {
        CDSIOStream s(info.channel, info.socket, info.ipcFd, DSI::RESULT_DATA_INVALID, DSI::DataResponse, attributeId,
                      0u, info.clientParty, info.serverParty);
        s.send(-1);
    }
    info.mutex->unlock();
}

// Sends a result code without data to one client, echoing the request id so that it can be matched
// to the request. If the client has gone in the meantime, nothing is sent.
void CDSIServer::sendErrorToClient(SPartyID const& client, unsigned updateId, DSI::ResultType result,
                                   unsigned requestId)
{
    OutputStreamInfo info;
    if (!getOutputStreamInfo(client, info))
        return;
    info.mutex->lock();
    CDSIOStream s(info.channel, info.socket, info.ipcFd, result, DSI::DataResponse, updateId, requestId, client,
                  info.serverParty);
    s.write(static_cast<std::uint32_t>(0u));
    s.send(-1);
    info.mutex->unlock();
}

// Sends an attribute's present value, or the news that it is invalid, to each listener that has a
// connection. Without such a listener the value is not even read.
void CDSIServer::sendNotification(unsigned attributeId, DSI::UpdateType type, short a, short b)
{
    CLock c(mPrivate->connectionMutex);
    CLock l(mPrivate->listenerMutex);
    // A copy: sending may not change the list, but a handler could.
    TZyVector<Notification> const listeners(mListeners);
    // Every listener gets the same message but for its parties and links:
    // the value is read and written once, for the first of them.
    bool valid = false;
    std::optional<CDSIOStream> message;
    for (std::size_t i = 0; i < listeners.size(); ++i)
    {
        Notification const& n = listeners[i];
        if (n.updateId != attributeId)
            continue;
        OutputStreamInfo info;
        // A listener can be present without a connection; it is passed over and does not end the
        // round.
        if (!getOutputStreamInfo(n.clientParty, info))
            continue;
        if (!message)
        {
            // Read once and kept, so that all listeners of this round get the same result code.
            valid = getAttributeState(attributeId) == DSI::DATA_STATE_VALID;
            message.emplace(info.channel, info.socket, info.ipcFd,
                            valid ? DSI::RESULT_DATA_OK : DSI::RESULT_DATA_INVALID, DSI::DataResponse, attributeId, 0u,
                            info.clientParty, info.serverParty);
            if (valid)
                writeAttribute(attributeId, *message, type, a, b);
        }
        else
            message->retarget(info.channel, info.socket, info.ipcFd, info.clientParty, info.serverParty);
        info.mutex->lock();
        message->send(-1);
        info.mutex->unlock();
        sNotify.sendFormattedMessage("CDSIServer::sendNotification() c:<%d.%d> %s (0x%08X) %s", hi(n.clientParty),
                                     lo(n.clientParty), getUpdateIDString(attributeId), attributeId,
                                     valid ? "RESULT_DATA_OK" : "RESULT_DATA_INVALID");
    }
}

// Fills in the output target for a client's first connection. The request id is 0, as for a
// message that answers no particular request.
bool CDSIServer::getOutputStreamInfo(SPartyID const& client, OutputStreamInfo& out)
{
    CLock c(mPrivate->connectionMutex);
    int const i = mPrivate->find(mClientConnections, client);
    if (i < 0)
        return false;
    ClientConnection const& cc = mClientConnections[static_cast<std::size_t>(i)];
    out.channel = cc.channel;
    // A borrowed pointer: it may be used only as long as the connection stays in the list.
    out.socket = cc.socket.get();
    out.ipcFd = cc.ipcFd;
    out.updateId = DSI::UPDATE_ID_NONE;
    out.requestId = 0u;
    out.clientParty = cc.clientParty;
    out.serverParty = cc.serverParty;
    out.mutex = mPrivate->connectionMutexes[static_cast<std::size_t>(i)];
    return true;
}

// Collects the targets of a response and uses up the one-time entries. Take three entries for it:
// client A with request 7, A again with request 0, and B in an inactive session. If A has one
// connection, two targets result, the first entry is erased and the other two stay. The caller
// should pass an empty list, since out is not cleared and the result only tells whether it holds
// anything.
bool CDSIServer::getOutputStreamInfo(unsigned responseId, TZyVector<OutputStreamInfo>& out)
{
    CLock c(mPrivate->connectionMutex);
    CLock l(mPrivate->listenerMutex);
    for (int i = static_cast<int>(mListeners.size()) - 1; i >= 0; --i)
    {
        Notification const& n = mListeners[static_cast<std::size_t>(i)];
        if (n.updateId != responseId)
            continue;
        // Session entries count only while their session is in the active list; they are kept, not
        // erased, when it is not.
        if (n.sessionId != -1 && !isSessionActive(n.sessionId))
            continue;
        for (int k = mPrivate->find(mClientConnections, n.clientParty); k >= 0; k = mPrivate->next(k))
        {
            ClientConnection const& cc = mClientConnections[static_cast<std::size_t>(k)];
            OutputStreamInfo info;
            info.channel = cc.channel;
            info.socket = cc.socket.get();
            info.ipcFd = cc.ipcFd;
            info.updateId = n.updateId;
            info.requestId = n.requestId;
            info.clientParty = cc.clientParty;
            info.serverParty = cc.serverParty;
            info.mutex = mPrivate->connectionMutexes[static_cast<std::size_t>(k)];
            out.push_back(info);
        }
        // Going from the back, an erase leaves the entries still to visit
        // where they are.
        if (n.sessionId == -1 && n.requestId != 0u)
            mListeners.erase(i);
    }
    return !out.empty();
}

// Finds the latest entry for the response, removes it and returns its request id, so a second call
// yields the next older one. 0 means that there was none.
std::uint32_t CDSIServer::getSequenceNumberForResponse(unsigned responseId)
{
    if (responseId == DSI::UPDATE_ID_NONE)
        return 0u;
    CLock l(mPrivate->listenerMutex);
    for (int i = static_cast<int>(mListeners.size()) - 1; i >= 0; --i)
    {
        Notification const n = mListeners[static_cast<std::size_t>(i)];
        if (n.updateId == responseId && n.requestId != 0xFFFFFFFFu)
        {
            mListeners.erase(i);
            return n.requestId;
        }
    }
    return 0u;
}

// Defers the answer to the current request. Its listener entry moves to mBlockedRequests under a
// new ticket, which prepareResponse() later exchanges back. Called outside a request, or a second
// time in the same one, it returns -1.
int CDSIServer::unblockRequest()
{
    if (mCurrentResponseId == -1)
        return -1;
    unsigned const response = static_cast<unsigned>(mCurrentResponseId);
    int ticket = -1;
    {
        CLock l(mPrivate->listenerMutex);
        for (int i = static_cast<int>(mListeners.size()) - 1; i >= 0; --i)
        {
            Notification const n = mListeners[static_cast<std::size_t>(i)];
            if (n.updateId == response && n.sessionId == -1 && n.clientParty == mClientParty)
            {
                ticket = static_cast<int>(DSI::createId());
                mBlockedRequests.set(ticket, n);
                mListeners.erase(i);
                break;
            }
        }
    }
    // Frees the response id, so that further requests for it are accepted and handleDataRequest()
    // does not report this one as busy.
    setResponseState(response, false);
    mCurrentResponseId = -1;
    return ticket;
}

// Puts a deferred request back as if it were the current one, so that its response can be sent. A
// ticket works once; an unknown or used one returns -1 and changes nothing.
int CDSIServer::prepareResponse(int ticket)
{
    Notification n;
    {
        CLock l(mPrivate->listenerMutex);
        int const i = mBlockedRequests.find(ticket);
        if (i < 0)
            return -1;
        // Copied before the erase, since the members set below still need it after the lock is
        // released.
        n = mBlockedRequests[static_cast<std::size_t>(i)].second;
        mBlockedRequests.erase(i);
        mListeners.push_back(n);
    }
    mCurrentResponseId = static_cast<int>(n.updateId);
    mClientParty = n.clientParty;
    setResponseState(n.updateId, true);
    return 0;
}

// Translates the pair of request id and client into the server's session id, or -1. Both must
// match, because two clients may use the same request id.
int CDSIServer::findSessionId(int requestId, SPartyID const& client)
{
    if (requestId < 0)
        return -1;
    for (int i = static_cast<int>(mSessions.size()) - 1; i >= 0; --i)
    {
        SessionData const& s = mSessions[static_cast<std::size_t>(i)];
        if (s.requestId == static_cast<std::uint32_t>(requestId) && s.clientParty == client)
            return s.sessionId;
    }
    return -1;
}

// Adds a session to those that receive responses; the check keeps it from being listed twice. The
// list stays in force until clearActiveSessions().
void CDSIServer::addActiveSession(int session)
{
    if (mActiveSessions.find(session) < 0)
        mActiveSessions.push_back(session);
}

bool CDSIServer::isSessionActive(int session) const
{
    return mActiveSessions.find(session) >= 0;
}

void CDSIServer::clearActiveSessions()
{
    mActiveSessions.clear();
}

// Leaves the session's record in mSessions, so a later registration with the same request id gets
// the same session id again.
void CDSIServer::removeSessionNotifications(int session)
{
    CLock l(mPrivate->listenerMutex);
    for (int i = static_cast<int>(mListeners.size()) - 1; i >= 0; --i)
        if (mListeners[static_cast<std::size_t>(i)].sessionId == session)
            mListeners.erase(i);
}

void CDSIServer::removeSession(int session)
{
    // The listeners go first, then the record, so no entry is left that refers to a forgotten
    // session.
    removeSessionNotifications(session);
    for (int i = static_cast<int>(mSessions.size()) - 1; i >= 0; --i)
    {
        if (mSessions[static_cast<std::size_t>(i)].sessionId == session)
        {
            mSessions.erase(i);
            return;
        }
    }
}

// UPDATE_ID_NONE matches all update ids, which is how REQUEST_STOP_ALL_NOTIFY is carried out.
// Sessions are not considered, so session entries of the client are removed too.
void CDSIServer::removeNotification(SPartyID const& client, unsigned updateId)
{
    CLock l(mPrivate->listenerMutex);
    for (int i = static_cast<int>(mListeners.size()) - 1; i >= 0; --i)
    {
        Notification const& n = mListeners[static_cast<std::size_t>(i)];
        if (n.clientParty == client && (updateId == DSI::UPDATE_ID_NONE || n.updateId == updateId))
        {
            // Traced before the erase, because n refers to the element in the list.
            sRemove.sendFormattedMessage("CDSIServer::removeNotification() %s %d.%d - c:<%d.%d> %s", mFullName,
                                         mMajorVersion, mMinorVersion, hi(client), lo(client),
                                         getUpdateIDString(n.updateId));
            mListeners.erase(i);
        }
    }
}

// Like the variant above but limited to one session, so the client's plain notifications and its
// other sessions are untouched.
void CDSIServer::removeNotification(SPartyID const& client, int session, unsigned updateId)
{
    CLock l(mPrivate->listenerMutex);
    for (int i = static_cast<int>(mListeners.size()) - 1; i >= 0; --i)
    {
        Notification const& n = mListeners[static_cast<std::size_t>(i)];
        if (n.clientParty == client && n.sessionId == session &&
            (updateId == DSI::UPDATE_ID_NONE || n.updateId == updateId))
        {
            sRemove.sendFormattedMessage("CDSIServer::removeNotification() %s %d.%d - c:<%d.%d> %s %d", mFullName,
                                         mMajorVersion, mMinorVersion, hi(client), lo(client),
                                         getUpdateIDString(n.updateId), session);
            mListeners.erase(i);
        }
    }
}

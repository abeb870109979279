/*
 * Runs one connect attempt of a client, from the attach at the name registry to the connected
 * client or back to waiting for a server. prepare() picks the link: IPC and TCP in the configured
 * order, with message passing as the fallback. The TCP steps are reactor callbacks that start one
 * another. An attempt ends in finalize(), which runs the step stored in mFinalize under the
 * clients lock and deletes the object, or in finalizeConnectRequestIPC() when an IPC answer
 * arrives. A client id still set in mAttachInfo, mIPCInfo or mTCPInfo is an attach this object
 * owns; it is zeroed once the client has it or it is detached.
 */
#include "DSITCPTransport.hpp"

#include <svclink/DSIClient.hpp>
#include <svclink/DSIConnectRequestSM.hpp>
#include <svclink/DSIHandshake.hpp>
#include <svclink/DSIConnection.hpp>
#include <svclink/DSIIPC.hpp>
#include <svclink/DSINameregistry.hpp>
#include <svclink/DSIServiceRegistry.hpp>
#include <svclink/DSITCPSocket.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyBinder.hpp>
#include <corekit/ZyChannelAccess.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <cstdlib>
#include <cstring>
#include <ctime>

CZyTraceScopeDef
    gsTraceServerScopeDef_sys_marlock_dsi_CDSIConnectRequestSM_global("sys_marlock_dsi_CDSIConnectRequestSM", "global");
namespace
{
CZyTraceScope const sTrace(gsTraceServerScopeDef_sys_marlock_dsi_CDSIConnectRequestSM_global);

// Used when the environment gives no positive number. The 10 seconds cover the whole TCP attempt,
// both connects and the exchange between them, as the timer is started once in prepareTCP().
int const TCP_CONNECT_TIMEOUT_MS = 10000;

enum Link
{
    LINK_IPC = 1,
    LINK_TCP = 2
};

// Monotonic, so that setting the wall clock moves no timeout; checkWaitingIPCClients() reads the
// same clock. The seconds are widened before the multiplication: 5 s and 20 ns give 5000000020,
// which 32 bits can't hold.
std::int64_t nowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// An unset variable and a text without a leading number both give 0; "2x" gives 2.
int readDecimal(char const* name)
{
    char const* value = std::getenv(name);
    return value != nullptr ? std::atoi(value) : 0;
}

// Read at the first call and kept for the life of the process; a later change of the environment
// has no effect. prepare() takes values from 1 up as force, so 0 and negative numbers leave the
// choice to the server's node.
int forceTCP()
{
    static int const value = readDecimal("DSI_FORCE_TCP");
    return value;
}

int forceIPC()
{
    static int const value = readDecimal("DSI_FORCE_IPC");
    return value;
}

// The whole text must match: "tcp,ipc" gives 3, while "tcp, ipc" with a blank is unknown and gives
// 4, the same as an unset variable. Code 0 makes prepare() skip both links and go straight to
// message passing.
int loadOrderCode()
{
    char const* value = std::getenv("DSI_TRANSPORT_LOAD_ORDER");
    if (value == nullptr)
        return 4;
    struct
    {
        char const* text;
        int code;
    } const codes[] = {{"mp", 0}, {"tcp", 1}, {"ipc", 2}, {"tcp,ipc", 3}, {"ipc,tcp", 4}};
    for (auto const& c : codes)
        if (std::strcmp(value, c.text) == 0)
            return c.code;
    return 4;
}

// The links of the first code other than 0 seen by this process.
struct LinkOrder
{
    int count;
    int links[2];
};

// The static is filled by the first call, and the code of later calls is not looked at: after a
// first call with 1, a call with 4 still returns TCP alone. prepare() doesn't call this for code
// 0.
LinkOrder const& linkOrder(int code)
{
    static LinkOrder const order = [code]
    {
        LinkOrder o = {0, {0, 0}};
        switch (code)
        {
        case 1:
            o = {1, {LINK_TCP, 0}};
            break;
        case 2:
            o = {1, {LINK_IPC, 0}};
            break;
        case 3:
            o = {2, {LINK_TCP, LINK_IPC}};
            break;
        // Code 4 ends here, so IPC is tried before TCP.
        default:
            o = {2, {LINK_IPC, LINK_TCP}};
            break;
        }
        return o;
    }();
    return order;
}

// "2500" gives 2500; "0", "-1" and "abc" give the default of 10000. The cast comes after the test
// for a positive value, so a negative number can't turn into a huge timeout.
unsigned tcpTimeoutMs()
{
    char const* value = std::getenv("DSI_TCP_CONNECT_TIMEOUT_MS");
    int const ms = value != nullptr ? std::atoi(value) : 0;
    return static_cast<unsigned>(ms > 0 ? ms : TCP_CONNECT_TIMEOUT_MS);
}

} // namespace

// Does no connecting yet; prepare() does. mConnection keeps the pointer of this moment, while most
// of the final steps read mClient.mConnection again, which is null once the client was removed or
// the connection destroyed.
CDSIConnectRequestSM::CDSIConnectRequestSM(CDSIClient& client)
    : mClient(client), mConnection(client.mConnection), mSocket(nullptr), mTimer(nullptr), mReactor(nullptr),
      mOperation(0u), mFinalize(nullptr), mIpcFd(-1), mStartNs(nowNs()), mConnected(false), mAbandoned(false),
      mTCPRunning(false), mTCPCameUp(false)
{
    std::memset(&mAttachInfo, 0, sizeof mAttachInfo);
    std::memset(&mIPCInfo, 0, sizeof mIPCInfo);
    std::memset(&mTCPInfo, 0, sizeof mTCPInfo);
    std::memset(mRequest, 0, sizeof mRequest);
    // The request buffer starts with a default header and zeros behind it; handleConnected() fills
    // in the rest.
    DSI::MessageHeader const h;
    std::memcpy(mRequest, &h, sizeof h);
    // Called for their effect alone: both flags are fixed from the environment by the time the
    // first object exists.
    forceTCP();
    forceIPC();
}

// Gives back whatever was not passed on: the socket, the IPC descriptor and the attaches. A step
// that hands one of these to the client must therefore reset the field here, or it would be closed
// or detached under the client.
CDSIConnectRequestSM::~CDSIConnectRequestSM()
{
    // The TCP parts were cancelled in the TCP thread before the end was
    // handed over; what is left holds nothing of the reactor.
    delete mTimer;
    if (mSocket != nullptr)
    {
        // The descriptor is taken out of the socket object first and closed directly, as this may
        // run outside the reactor's thread.
        int const fd = mSocket->release();
        if (fd >= 0)
            ::close(fd);
        delete mSocket;
    }
    // After abandon() the client may already be destroyed, so mClient must not be touched.
    // abandon() has done this part of the work itself.
    if (!mAbandoned)
    {
        if (mClient.mConnectSM == this)
            mClient.mConnectSM = nullptr;
        if (mConnection != nullptr)
            mConnection->removeClientWaitingForIPCConnection(*this);
    }
    if (mIpcFd >= 0)
        dsi_ipc_close(mIpcFd);
    // Attaches that no client took over.
    if (!DSI::isNull(mTCPInfo.clientId))
        CDSINameregistry::detachInterface(mTCPInfo.clientId);
    if (!DSI::isNull(mIPCInfo.clientId))
        CDSINameregistry::detachInterface(mIPCInfo.clientId);
    if (!DSI::isNull(mAttachInfo.clientId))
        CDSINameregistry::detachInterface(mAttachInfo.clientId);
}

// Attaches at the registry, then walks through the configured links until one is under way. With
// neither link started it connects by message passing at once. Once an attempt is waiting for an
// IPC answer or handed to TCP it returns without touching the object again.
void CDSIConnectRequestSM::prepare()
{
    CDSIConnection* connection = mConnection;
    sTrace.sendFormattedMessage("CDSIClient::attachInterface() %s %d.%d", mClient.getFullName(),
                                mClient.getMajorVersion(), mClient.getMinorVersion());
    // The IPC timeout counts from here, not from construction.
    mStartNs = nowNs();
    // The availability notification has fired; a stale one must not attach
    // a second time.
    mClient.removeNotification();
    SFNDInterfaceDescription d;
    mClient.getDescription(d);
    int const r = mClient.hasRegistrableName() ? CDSINameregistry::attachInterface(d, mAttachInfo) : -1;
    if (r != 0)
    {
        sTrace.sendFormattedError("Error attaching to interface %s %d", mClient.getFullName(), r);
        // Zeroed so that the destructor doesn't detach something that was never attached.
        // mConnected is still false, so the final step puts the client back to waiting.
        std::memset(&mAttachInfo, 0, sizeof mAttachInfo);
        handOver(&CDSIConnectRequestSM::finalizeMessagePassing);
        return;
    }
    sTrace.sendFormattedMessage("Attaching service: nid %d pid %d chid %d\n", static_cast<int>(mAttachInfo.nd),
                                static_cast<int>(mAttachInfo.pid), static_cast<int>(mAttachInfo.chid));
    mClient.mServerPid = mAttachInfo.pid;
    mClient.mServerNd = mAttachInfo.nd;
    mClient.mRegistryGeneration = CDSINameregistry::generation();
    int const code = loadOrderCode();
    if (code != 0 && connection != nullptr)
    {
        LinkOrder const& order = linkOrder(code);
        for (int i = 0; i < order.count; ++i)
        {
            // Node 0 is the local node, where message passing is used unless a link is forced.
            // With order "ipc,tcp" and nothing forced, a server on node 0 fails both tests and
            // falls through to message passing; one on node 3 gets IPC first and TCP if that can't
            // be started.
            if (order.links[i] == LINK_IPC && (forceIPC() >= 1 || mAttachInfo.nd != 0u))
            {
                sTrace.sendMessage("Attaching IPC\n");
                if (CDSINameregistry::attachInterfaceIPC(d, mIPCInfo) == 0 && connectViaIPC())
                    return;
            }
            else if (order.links[i] == LINK_TCP && (forceTCP() >= 1 || mAttachInfo.nd != 0u))
            {
                sTrace.sendMessage("Attaching TCP\n");
                if (CDSINameregistry::attachInterfaceTCP(d, mTCPInfo) == 0)
                {
                    // Set before the call, because afterwards the TCP thread may already be
                    // changing this object.
                    mTCPRunning = true;
                    // From here the TCP thread owns this until it hands
                    // the end to the sender thread.
                    connection->attachInterfaceTCP(*this);
                    return;
                }
                std::memset(&mTCPInfo, 0, sizeof mTCPInfo);
            }
        }
    }
    // The result need not be checked here: it is kept in mConnected, where
    // finalizeMessagePassing() reads it.
    connectViaMessagePassing();
    handOver(&CDSIConnectRequestSM::finalizeMessagePassing);
}

// The step is stored before posting, as the sender thread may run it at once. If there is no
// connection or the queue refuses, finalize() runs here in the calling thread. Either way the
// object may be deleted on return, so callers must leave without reading a member.
void CDSIConnectRequestSM::handOver(tFinalize function)
{
    mFinalize = function;
    CDSIConnection* connection = mConnection;
    if (connection == nullptr || !connection->finalizeConnectRequest(*this))
        finalize();
}

// Opens a channel connection to the server, sends the connect request and closes that connection
// again. Returns false with mConnected false on any failure; parties already given to the client
// are then undone by finalizeMessagePassing(), which has to follow this call.
bool CDSIConnectRequestSM::connectViaMessagePassing()
{
    mConnected = false;
    if (DSI::isNull(mAttachInfo.serverId) && DSI::isNull(mAttachInfo.clientId))
        return false;
    int coid = -1;
    if (!ZyChannelAccess::attach(coid, mAttachInfo.chid, mAttachInfo.pid, mAttachInfo.nd))
    {
        sTrace.sendFormattedError("Error attaching to interface %s: Invalid Channel (%d, %d, %d)",
                                  mClient.getFullName(), static_cast<int>(mAttachInfo.nd),
                                  static_cast<int>(mAttachInfo.pid), static_cast<int>(mAttachInfo.chid));
        if (!DSI::isNull(mClient.mClientParty))
            doCheapAssert(554, "CDSIConnectRequestSM");
        // The client takes the attach over to undo it.
        mClient.mServerParty = mAttachInfo.serverId;
        mClient.mClientParty = mAttachInfo.clientId;
        std::memset(&mAttachInfo, 0, sizeof mAttachInfo);
        return false;
    }
    mClient.mServerParty = mAttachInfo.serverId;
    mClient.mClientParty = mAttachInfo.clientId;
    // The client owns the attach from here on; zeroing the id keeps the destructor from detaching
    // it a second time.
    std::memset(&mAttachInfo.clientId, 0, sizeof mAttachInfo.clientId);
    DSIServiceRegistry::add(mClient.mClientParty, mClient.getFullName(), mClient.getMajorVersion(),
                            mClient.getMinorVersion());
    mConnected = mClient.sendConnectRequest(static_cast<int>(mAttachInfo.nd), coid);
    // This connection serves the request alone and is dropped whether or not the request got
    // through.
    plat_connect_detach(coid);
    if (mConnected)
        sTrace.sendFormattedMessage("Connected service %s %d.%d via QNX Message Passing", mClient.getFullName(),
                                    mClient.getMajorVersion(), mClient.getMinorVersion());
    else
    {
        sTrace.sendFormattedError("Error sending ConnectRequest to interface %s", mClient.getFullName());
        DSIServiceRegistry::remove(mClient.mClientParty);
    }
    return mConnected;
}

// Ends an attempt over message passing in either way. On success the disconnect notification is
// set and mConnected is true before componentConnected() runs, so the client's code finds a
// complete state.
void CDSIConnectRequestSM::finalizeMessagePassing()
{
    CDSIClient& client = mClient;
    CDSIConnection* connection = client.mConnection;
    if (mConnected && connection != nullptr)
    {
        client.mServerDisconnectId = CDSINameregistry::setServerDisconnectNotification(
            client.mServerParty, connection->getNotificationChid(), client.getId());
        client.mConnected = true;
        client.componentConnected();
        return;
    }
    // Undo a half attach. A server that is registered but could not be
    // connected is not asked again at once (that would spin): the client
    // waits until that registration goes, then for the next server.
    client.mChannel.detach();
    // Saved before the parties are cleared below; waitForServer() needs to know which registration
    // to watch. It is null when the registry attach itself failed.
    SPartyID const refused = client.mServerParty;
    if (!DSI::isNull(client.mClientParty))
    {
        CDSINameregistry::detachInterface(client.mClientParty);
        client.mClientParty = DSI::NULL_PARTY;
    }
    client.mServerParty = DSI::NULL_PARTY;
    waitForServer(refused);
}

// Arms one of two notifications. After a refusal it watches for that server's registration to go;
// the resulting PULSE_SERVER_DISCONNECT clears the id and detaches the client. If no such watch is
// in place (id 0), the client waits for a server to become available. Nothing is armed once the
// connection no longer runs.
void CDSIConnectRequestSM::waitForServer(SPartyID const& refused)
{
    CDSIConnection* connection = mClient.mConnection;
    if (connection == nullptr || !connection->isRunning())
        return;
    if (!DSI::isNull(refused))
        mClient.mServerDisconnectId = CDSINameregistry::setServerDisconnectNotification(
            refused, connection->getNotificationChid(), mClient.getId());
    if (mClient.mServerDisconnectId == 0u)
        mClient.setServerAvailableNotification(connection->getNotificationChid());
}

// ---- IPC ----

bool CDSIConnectRequestSM::connectViaIPC()
{
    // Returns true when the request is out and the answer is awaited. Before returning false it
    // undoes its own attach, the registry entry and the client's parties, so that prepare() can go
    // on to the next link as if IPC had not been tried.
    sTrace.sendMessage("Connecting via IPC");
    CDSIConnection* connection = mClient.mConnection;
    int const fd = dsi_ipc_open(static_cast<int>(mIPCInfo.ipcChannel), DSI_IPC_O_WRITE);
    if (fd < 0 || connection == nullptr)
    {
        dsi_ipc_close(fd);
        CDSINameregistry::detachInterface(mIPCInfo.clientId);
        std::memset(&mIPCInfo, 0, sizeof mIPCInfo);
        return false;
    }
    mClient.mServerParty = mIPCInfo.serverId;
    mClient.mClientParty = mIPCInfo.clientId;
    DSIServiceRegistry::add(mClient.mClientParty, mClient.getFullName(), mClient.getMajorVersion(),
                            mClient.getMinorVersion());
    if (mClient.sendConnectRequestIPC(fd))
    {
        // From here two things can end the wait: an answer through finalizeConnectRequestIPC(), or
        // checkWaitingIPCClients(), which calls finalize() after the timeout. The latter needs
        // mFinalize, so it is set before the object enters the list.
        mIpcFd = fd;
        mFinalize = &CDSIConnectRequestSM::finalizeOnIPCFailure;
        connection->addClientWaitingForIPCConnection(*this);
        return true;
    }
    dsi_ipc_close(fd);
    DSIServiceRegistry::remove(mClient.mClientParty);
    mClient.mServerParty = DSI::NULL_PARTY;
    mClient.mClientParty = DSI::NULL_PARTY;
    CDSINameregistry::detachInterface(mIPCInfo.clientId);
    std::memset(&mIPCInfo, 0, sizeof mIPCInfo);
    return false;
}

// Takes the server's answer in the sender thread. It counts only while mFinalize names the IPC
// timeout step; an answer at another time is logged and dropped. Otherwise the object deletes
// itself here, without finalize(), so the caller must not use it afterwards.
void CDSIConnectRequestSM::finalizeConnectRequestIPC(DSI::IPCConnectRequestInfo const& info)
{
    if (mFinalize != &CDSIConnectRequestSM::finalizeOnIPCFailure)
    {
        sTrace.sendFormattedError("IPC answer for %s while not waiting for one", mClient.getFullName());
        return;
    }
    CDSIConnection* connection = mConnection;
    // The server may name another channel than the one the request went to. With a request on
    // channel 4, the answer 4 keeps the open descriptor, while 9 closes it and opens channel 9.
    if (info.ipcChannel != mIPCInfo.ipcChannel)
    {
        dsi_ipc_close(mIpcFd);
        mIpcFd = dsi_ipc_open(static_cast<int>(info.ipcChannel), DSI_IPC_O_WRITE);
    }
    if (connection != nullptr)
        connection->removeClientWaitingForIPCConnection(*this);
    if (mIpcFd >= 0 && connection != nullptr)
    {
        // The IPC attach replaces the plain one, which has served its purpose as the fallback.
        CDSINameregistry::detachInterface(mAttachInfo.clientId);
        std::memset(&mAttachInfo.clientId, 0, sizeof mAttachInfo.clientId);
        std::memset(&mIPCInfo.clientId, 0, sizeof mIPCInfo.clientId); // the client's now
        sTrace.sendFormattedMessage("Connected service %s %d.%d via IPC", mClient.getFullName(),
                                    mClient.getMajorVersion(), mClient.getMinorVersion());
        // The descriptor changes owner; -1 keeps the destructor from closing it.
        mClient.mIpcFd = mIpcFd;
        mIpcFd = -1;
        mClient.mServerDisconnectId = CDSINameregistry::setServerDisconnectNotification(
            mClient.mServerParty, connection->getNotificationChid(), mClient.getId());
        mClient.mConnected = true;
        mClient.componentConnected();
    }
    if (mClient.mConnectSM == this)
        mClient.mConnectSM = nullptr;
    delete this;
}

// Reached through finalize() when no answer came in time. The IPC attach is undone and the
// client's parties are cleared first, since connectViaMessagePassing() asserts that the client has
// none. The plain attach in mAttachInfo was kept for this case.
void CDSIConnectRequestSM::finalizeOnIPCFailure()
{
    sTrace.sendWarning("Failed to connect via IPC due to timeout");
    DSIServiceRegistry::remove(mClient.mClientParty);
    mClient.mServerParty = DSI::NULL_PARTY;
    mClient.mClientParty = DSI::NULL_PARTY;
    CDSINameregistry::detachInterface(mIPCInfo.clientId);
    std::memset(&mIPCInfo, 0, sizeof mIPCInfo);
    dsi_ipc_close(mIpcFd);
    mIpcFd = -1;
    connectViaMessagePassing();
    finalizeMessagePassing();
}

// ---- TCP (in the TCP thread up to the hand-over) ----

void CDSIConnectRequestSM::prepareTCP(ZyIO::Dispatcher& reactor)
{
    // Starts a chain: connect, send the request, read the answer, then connect again to the
    // address the answer names. mOperation holds the pending operation so that endTCP() can cancel
    // it; an asynchronous call that returns 0 did not start, and since no callback will come, the
    // failure is handled on the spot.
    mReactor = &reactor;
    mTimer = new ZyIO::NativeTimer(reactor);
    if (!mTimer->start(tcpTimeoutMs(), binder1st(&CDSIConnectRequestSM::handleTimerTimeout, *this)))
    {
        // Without a timer the attempt still goes on; it then ends only through its own results.
        delete mTimer;
        mTimer = nullptr;
    }
    mSocket = new tDSIStreamSocket(&reactor);
    if (DSITCP::openOutgoing(*mSocket) != 0)
    {
        handleFailure(ZyIO::ERROR_OTHER);
        return;
    }
    tDSIEndpoint const server(static_cast<int>(mTCPInfo.ipAddress), mTCPInfo.port);
    char text[tDSIEndpoint::STRING_SIZE];
    sTrace.sendFormattedMessage("Preparing TCP connect to %s", server.toString(text));
    mOperation = mSocket->async_connect(server, binder1st(&CDSIConnectRequestSM::handleConnected, *this));
    if (mOperation == 0u)
        handleFailure(ZyIO::ERROR_OTHER);
}

void CDSIConnectRequestSM::handleConnected(ZyIO::error_code ec)
{
    // The operation is over, so its number is forgotten before anything else; endTCP() would
    // otherwise try to remove it. The other callbacks do the same.
    mOperation = 0u;
    if (ec != 0)
    {
        handleFailure(ec);
        return;
    }
    sTrace.sendMessage("Connected TCP");
    mSocket->setSocketOption(ZyIO::IPv4::SocketTcpNoDelayOption(true));
    mTCPCameUp = true;
    int const port = mConnection != nullptr ? mConnection->getIPPort() : 0;
    DSI::buildTCPConnectRequest(mRequest, mTCPInfo.serverId, mTCPInfo.clientId, mSocket->getEndpoint().getAddress(),
                                static_cast<std::uint32_t>(port > 0 ? port : 0));
    // The buffer is a member because the write goes on after this function returns.
    mOperation = mSocket->async_write_all(
        mRequest, sizeof mRequest, binder1st(&CDSIConnectRequestSM::handleRequestSent, *this), "CDSIConnectRequestSM");
    if (mOperation == 0u)
        handleFailure(ZyIO::ERROR_OTHER);
}

bool CDSIConnectRequestSM::handleRequestSent(unsigned, unsigned, ZyIO::error_code ec)
{
    mOperation = 0u;
    if (ec != 0)
    {
        handleFailure(ec);
        return false;
    }
    sTrace.sendMessage("Connect request was sent");
    // The answer has no header: it is read over the request's payload, behind the header that is
    // already in the buffer.
    mOperation = mSocket->async_read_all(mRequest + sizeof(DSI::MessageHeader), sizeof(DSITCP::TCPConnectRequestInfo),
                                         binder1st(&CDSIConnectRequestSM::handleResponseReceived, *this),
                                         "CDSIConnectRequestSM");
    if (mOperation == 0u)
        handleFailure(ZyIO::ERROR_OTHER);
    return false;
}

// Reads the address the server offers for the real connection and starts the second connect. The
// first connection carried only the handshake.
bool CDSIConnectRequestSM::handleResponseReceived(unsigned, ZyIO::error_code ec)
{
    mOperation = 0u;
    if (ec != 0)
    {
        handleFailure(ec);
        return false;
    }
    sTrace.sendMessage("Response from connect request received");
    DSITCP::TCPConnectRequestInfo answer;
    std::memcpy(&answer, mRequest + sizeof(DSI::MessageHeader), sizeof answer);
    // This ends the server's reader of the handshake connection.
    mSocket->close();
    if (DSITCP::openOutgoing(*mSocket) != 0)
    {
        handleFailure(0);
        return false;
    }
    tDSIEndpoint const server(static_cast<int>(answer.address), static_cast<int>(answer.port));
    char text[tDSIEndpoint::STRING_SIZE];
    sTrace.sendFormattedMessage("Finally connecting to %s", server.toString(text));
    // Tested before the port check below, which would otherwise report this refusal as an invalid
    // port.
    if (answer.address == 0u && answer.port == 0u)
    {
        // The server refused.
        handleFailure(ECONNREFUSED);
        return false;
    }
    // For example, 65616 cut to 16 bits would be port 80.
    if (answer.port == 0u || answer.port > 65535u)
    {
        // Cut to 16 bits it would name some other port.
        sTrace.sendFormattedError("TCP connect answer names port %u: not a port", answer.port);
        handleFailure(EINVAL);
        return false;
    }
    mOperation = mSocket->async_connect(server, binder1st(&CDSIConnectRequestSM::handleFinallyConnected, *this));
    if (mOperation == 0u)
        handleFailure(ZyIO::ERROR_OTHER);
    return false;
}

void CDSIConnectRequestSM::handleFinallyConnected(ZyIO::error_code ec)
{
    mOperation = 0u;
    if (ec != 0)
    {
        handleFailure(ec);
        return;
    }
    sTrace.sendMessage("Finally connected to DSI server");
    mSocket->setSocketOption(ZyIO::IPv4::SocketTcpNoDelayOption(true));
    // The timer has to go before the hand-over; if it fired later it would act on an object that
    // belongs to the sender thread. The socket stays open for finalizeOnTcp().
    endTCP(true);
    handOver(&CDSIConnectRequestSM::finalizeOnTcp);
}

bool CDSIConnectRequestSM::handleTimerTimeout(ZyIO::error_code)
{
    sTrace.sendMessage("Failed to connect TCP: timeout");
    handleFailure(ZyIO::ERROR_OTHER);
    return false;
}

// The common end of failed TCP steps. The address in the trace is the one from the registry, even
// if it was the second connect that failed. The object may be gone when this returns.
void CDSIConnectRequestSM::handleFailure(ZyIO::error_code ec)
{
    char text[tDSIEndpoint::STRING_SIZE];
    tDSIEndpoint const server(static_cast<int>(mTCPInfo.ipAddress), mTCPInfo.port);
    sTrace.sendFormattedWarning("Failed to connect TCP to %s: ec=%d", server.toString(text), static_cast<int>(ec));
    endTCP(false);
    handOver(&CDSIConnectRequestSM::finalizeOnTcpFailure);
}

// Must run in the reactor's thread. With keepSocket the connected socket survives for the client;
// otherwise it is closed here.
void CDSIConnectRequestSM::endTCP(bool keepSocket)
{
    // Nothing of this attempt may complete later: the operation, the timer
    // and (on failure) the socket go now, in the reactor's thread.
    if (mTimer != nullptr)
    {
        mTimer->stop();
        delete mTimer;
        mTimer = nullptr;
    }
    if (mSocket != nullptr)
    {
        // Done while the socket still has its descriptor, which the reactor needs to find the
        // event.
        if (mOperation != 0u && mReactor != nullptr)
            mReactor->removeEvent(mSocket->getDescriptor(), mOperation);
        mOperation = 0u;
        if (!keepSocket)
            mSocket->close();
    }
    if (mConnection != nullptr)
        mConnection->endTCPAttempt(*this);
    mTCPRunning = false;
}

// Ends the attempt without an error of its own to log. The client still gets its try over message
// passing if the connection is running by then.
void CDSIConnectRequestSM::abandonTCP()
{
    endTCP(false);
    handOver(&CDSIConnectRequestSM::finalizeOnTcpFailure);
}

// ---- the end, in the sender thread ----

void CDSIConnectRequestSM::finalizeOnTcp()
{
    // The connection may have stopped while this step was queued. The new link is then given up
    // and the failure path releases both attaches.
    CDSIConnection* connection = mClient.mConnection;
    if (connection == nullptr || !connection->isRunning())
    {
        finalizeOnTcpFailure();
        return;
    }
    if (mClient.mSocket == nullptr)
        mClient.mSocket = new CDSITCPSocket();
    *mClient.mSocket = *mSocket;
    mClient.mSocket->setEventQueue(connection->getTCPCommandQueue());
    mClient.mTcpServer = mTCPInfo.ipAddress;
    // The TCP attach takes the place of the plain one, which is no longer needed as a fallback.
    CDSINameregistry::detachInterface(mAttachInfo.clientId);
    std::memset(&mAttachInfo.clientId, 0, sizeof mAttachInfo.clientId);
    mClient.mServerParty = mTCPInfo.serverId;
    mClient.mClientParty = mTCPInfo.clientId;
    std::memset(&mTCPInfo.clientId, 0, sizeof mTCPInfo.clientId); // the client's now
    DSIServiceRegistry::add(mClient.mClientParty, mClient.getFullName(), mClient.getMajorVersion(),
                            mClient.getMinorVersion());
    sTrace.sendFormattedMessage("Connected service %s %d.%d via TCP/IP", mClient.getFullName(),
                                mClient.getMajorVersion(), mClient.getMinorVersion());
    mClient.mServerDisconnectId = CDSINameregistry::setServerDisconnectNotification(
        mClient.mServerParty, connection->getNotificationChid(), mClient.getId());
    mClient.mConnected = true;
    mClient.componentConnected();
}

// Gives up the TCP attach and falls back to message passing with the plain attach. finalizeOnTcp()
// also comes here at shutdown.
void CDSIConnectRequestSM::finalizeOnTcpFailure()
{
    sTrace.sendWarning("Failed to connect via TCP");
    if (!DSI::isNull(mTCPInfo.clientId))
    {
        CDSINameregistry::detachInterface(mTCPInfo.clientId);
        // Zeroed at once, so that the destructor doesn't detach it again.
        std::memset(&mTCPInfo.clientId, 0, sizeof mTCPInfo.clientId);
    }
    CDSIConnection* connection = mClient.mConnection;
    if (connection == nullptr || !connection->isRunning())
    {
        // Shutting down: nothing more to try.
        if (!DSI::isNull(mAttachInfo.clientId))
            CDSINameregistry::detachInterface(mAttachInfo.clientId);
        std::memset(&mAttachInfo, 0, sizeof mAttachInfo);
        return;
    }
    connectViaMessagePassing();
    finalizeMessagePassing();
}

// Called when the client goes before its attempt has ended. An attempt in the TCP thread or in the
// queue is still pointed to from there, so it is only marked and finalize() deletes it later. One
// waiting for IPC is deleted here. In both cases the caller must drop its pointer.
void CDSIConnectRequestSM::abandon()
{
    mAbandoned = true;
    mClient.mConnectSM = nullptr;
    if (mFinalize == &CDSIConnectRequestSM::finalizeOnIPCFailure && !mTCPRunning)
    {
        // Waiting for an IPC answer: nothing else holds this. The parties
        // it gave the client go with its IPC attach.
        if (mConnection != nullptr)
            mConnection->removeClientWaitingForIPCConnection(*this);
        // Removed while the client still has the party, which is the key of the entry. The attach
        // itself is released by the destructor.
        DSIServiceRegistry::remove(mClient.mClientParty);
        mClient.mServerParty = DSI::NULL_PARTY;
        mClient.mClientParty = DSI::NULL_PARTY;
        delete this;
    }
}

void CDSIConnectRequestSM::finalize()
{
    // Comes first, because an abandoned attempt may have outlived its client and nothing below may
    // then be reached.
    if (mAbandoned)
    {
        delete this;
        return;
    }
    if (mFinalize == nullptr)
    {
        doCheapAssert(437, "CDSIConnectRequestSM");
        delete this;
        return;
    }
    // Cleared before the step runs, so an IPC answer is no longer accepted from here on.
    tFinalize const f = mFinalize;
    mFinalize = nullptr;
    // The end changes the client's parties, which the TCP reader asks under
    // the clients lock: it runs under that lock, as the sender thread's other
    // changes of a client's state do.
    CDSIConnection* const connection = mClient.mConnection;
    CZyMutex* const clients = connection != nullptr ? &connection->getClientsMutex() : nullptr;
    if (clients != nullptr)
        clients->lock();
    (this->*f)();
    if (mClient.mConnectSM == this)
        mClient.mConnectSM = nullptr;
    if (clients != nullptr)
        clients->unlock();
    delete this;
}

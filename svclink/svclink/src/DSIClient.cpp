#include <svclink/DSIClient.hpp>
#include <svclink/DSIConnectRequestSM.hpp>
#include <svclink/DSIHandshake.hpp>
#include <svclink/DSIConnection.hpp>
#include <svclink/DSIIPC.hpp>
#include <svclink/DSINameregistry.hpp>
#include <svclink/DSIRegistryClient.hpp>
#include <svclink/DSIServiceRegistry.hpp>
#include <svclink/DSITCPSocket.hpp>
#include <svclink/DSITapHooks.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyAutoLock.hpp>
#include <corekit/ZyChannelAccess.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <unistd.h>

CZyTraceScopeDef gsTraceServerScopeDef_sys_marlock_dsi_CDSIClient_global("sys_marlock_dsi_CDSIClient", "global");
CZyTraceScopeDef gsTraceServerScopeDef_sys_marlock_dsi_CDSIClient_handleDataResponse("sys_marlock_dsi_CDSIClient",
                                                                                     "handleDataResponse");
namespace
{
CZyTraceScope const sTrace(gsTraceServerScopeDef_sys_marlock_dsi_CDSIClient_global);
CZyTraceScope const sResponse(gsTraceServerScopeDef_sys_marlock_dsi_CDSIClient_handleDataResponse);
} // namespace

CDSIClient::CDSIClient(char const* interfaceName, char const* roleName, int major, int minor)
    : CDSIBase(interfaceName, roleName, major, minor), mServerAvailableId(0u), mConnected(false), mSocket(nullptr),
      mTcpServer(0u), mIpcFd(-1), mConnectSM(nullptr), mDetachLock(new CZyCriticalSection()), mServerDisconnectId(0u),
      mServerPid(0), mServerNd(0u), mRegistryParty(DSI::NULL_PARTY), mRearmed(false)
{
}

CDSIClient::~CDSIClient()
{
    if (mConnection != nullptr)
    {
        mServerParty = DSI::NULL_PARTY;
        mConnection->remove(*this);
    }
    if (mConnectSM != nullptr)
        doCheapAssert(90, "CDSIClient");
    delete mDetachLock;
    delete mSocket;
}

void CDSIClient::processInternalEvent(int, void*) {}

void CDSIClient::cleanup() {}

void CDSIClient::attachInterface()
{
    if (mConnectSM != nullptr)
    {
        sTrace.sendError("Internal state machine error, multiple simultaneous attaches");
        // Its end may still be on its way (from the TCP thread, or queued for
        // the sender thread): it is deleted there, and touches this client
        // no more.
        mConnectSM->abandon();
        mConnectSM = nullptr;
    }
    // An earlier attach still held (connected, or handed to this client by
    // the abandoned state machine) is given up first: its party would stay
    // attached at the registry and at the server, and the new attach takes
    // the client's parties over. The component hears of it only when it
    // was told it was connected.
    if (mConnected || !DSI::isNull(mClientParty) || !DSI::isNull(mServerParty))
        detach(false, mConnected);
    mConnectSM = new CDSIConnectRequestSM(*this);
    mConnectSM->prepare();
}

DSI::MessageHeader CDSIClient::partiesHeader(std::uint32_t cmd, std::uint32_t length) const
{
    DSI::MessageHeader h;
    h.majorVersion = DSI::PROTOCOL_MAJOR;
    h.minorVersion = DSI::PROTOCOL_MINOR;
    h.cmd = cmd;
    h.serverID = mServerParty;
    h.clientID = mClientParty;
    h.packetLength = length;
    return h;
}

bool CDSIClient::sendConnectRequest(int nd, int coid)
{
    sTrace.sendFormattedMessage("CDSIClient::sendConnectRequest() %s %d.%d", mFullName, mMajorVersion, mMinorVersion);
    if (mConnection == nullptr)
        return false;
    DSI::ConnectRequestInfo info;
    info.masterChid = static_cast<std::uint32_t>(mConnection->getReceiveChannel().mMaster);
    info.subChid = static_cast<std::uint32_t>(mConnection->getReceiveChannel().mSub);
    info.pid = static_cast<std::uint32_t>(getpid());
    info.nd = static_cast<std::uint32_t>(nd == 0 ? 0 : plat_netmgr_remote_nd(nd, 0));
    sTrace.sendFormattedMessage(" nd:%d, pid:%d, mchid:%d, schid:%d", static_cast<int>(info.nd),
                                static_cast<int>(info.pid), static_cast<int>(info.masterChid),
                                static_cast<int>(info.subChid));
    unsigned char request[DSI::CHANNEL_CONNECT_REQUEST_SIZE];
    DSI::buildChannelConnectRequest(request, mServerParty, mClientParty, info);
    iovec parts[2];
    PLAT_SETIOV(&parts[0], request, DSI::HEADER_SIZE);
    PLAT_SETIOV(&parts[1], request + DSI::HEADER_SIZE, sizeof info);
    void* record = nullptr;
    CZyString name;
    int major = 0;
    int minor = 0;
    if (DSIServiceRegistry::get(mClientParty, name, major, minor) &&
        (DSITap::hooks().consoleOpen(&record, name.getBuffer(), major, minor, DSI::UPDATE_ID_NONE, true) &
         DSITap::CONSOLE_OUT))
        DSITap::hooks().consoleWrite(record, parts, 2, true);
    if (record != nullptr)
        DSITap::hooks().consoleClose(record);
    DSI::ConnectRequestInfo answer;
    iovec reply;
    PLAT_SETIOV(&reply, &answer, sizeof answer);
    if (ZyChannelAccess::sendv(coid, parts, 2, &reply, 1) != 0)
        return false;
    return mChannel.attach(nd, static_cast<int>(answer.pid), static_cast<int>(answer.masterChid),
                           static_cast<int>(answer.subChid));
}

bool CDSIClient::sendConnectRequestIPC(int ipcFd)
{
    sTrace.sendFormattedMessage("CDSIClient::sendConnectRequestIPC() %s %d.%d", mFullName, mMajorVersion,
                                mMinorVersion);
    if (mConnection == nullptr)
        return false;
    int const own = mConnection->getIpcChannelId();
    if (own < 0)
        return false; // no channel for the answer
    sTrace.sendFormattedMessage(" ipc channel id=%d", own);
    unsigned char request[DSI::IPC_CONNECT_MAX_SIZE];
    unsigned const size =
        DSI::buildIPCConnectRequest(request, mServerParty, mClientParty, static_cast<std::uint32_t>(own), false);
    return dsi_ipc_write(ipcFd, request, static_cast<int>(size), -1) == static_cast<int>(size);
}

void CDSIClient::handleConnectRequestResponseIPC(DSI::IPCConnectRequestInfo const& info)
{
    if (mConnectSM == nullptr)
    {
        sTrace.sendFormattedError("Failed to finalize IPC connect request for %s %d.%d", mFullName, mMajorVersion,
                                  mMinorVersion);
        return;
    }
    mConnectSM->finalizeIPC(info);
}

int CDSIClient::sendDisconnectRequest()
{
    sTrace.sendFormattedMessage("CDSIClient::sendDisconnectRequest() %s %d.%d", mFullName, mMajorVersion,
                                mMinorVersion);
    if (mChannel.mMaster >= 0 && mChannel.mSub >= 0)
    {
        DSI::MessageHeader h = partiesHeader(DSI::DisconnectRequest, 0u);
        ZyChannelAccess::send(mChannel.mMaster, &h, sizeof h, nullptr, 0);
        mChannel.detach();
    }
    if (mSocket != nullptr)
        mSocket->close();
    mTcpServer = 0u;
    if (mIpcFd >= 0)
    {
        dsi_ipc_close(mIpcFd);
        mIpcFd = -1;
    }
    return 0;
}

void CDSIClient::detachInterface(bool waitForServer)
{
    detach(waitForServer, true);
}

void CDSIClient::detach(bool waitForServer, bool tellComponent)
{
    TZyAutoLock<CZyCriticalSection> guard(*mDetachLock);
    sTrace.sendFormattedMessage("CDSIClient::detachInterface() %s %d.%d", mFullName, mMajorVersion, mMinorVersion);
    mConnected = false;
    removeNotification();
    // Ids of a registry that has gone may name another party at the new one.
    bool const current = registryCurrent();
    if (mServerDisconnectId != 0u)
    {
        if (current)
            CDSINameregistry::clearNotification(mServerDisconnectId);
        mServerDisconnectId = 0u;
    }
    sendDisconnectRequest();
    if (!DSI::isNull(mClientParty))
    {
        DSIServiceRegistry::remove(mClientParty);
        SPartyID const atRegistry = mRearmed ? mRegistryParty : mClientParty;
        if (current && !DSI::isNull(atRegistry))
            CDSINameregistry::detachInterface(atRegistry);
        mClientParty = DSI::NULL_PARTY;
    }
    mRegistryParty = DSI::NULL_PARTY;
    mRearmed = false;
    if (!DSI::isNull(mServerParty))
    {
        if (tellComponent)
            componentDisconnected();
        mServerParty = DSI::NULL_PARTY;
    }
    if (waitForServer && mConnection != nullptr)
        setServerAvailableNotification(mConnection->getNotificationChid());
}

std::uint32_t CDSIClient::setServerAvailableNotification(int chid)
{
    sTrace.sendFormattedMessage("CDSIClient::setServerAvailableNotification() %s %d.%d", mFullName, mMajorVersion,
                                mMinorVersion);
    // One notification at a time: a second one would attach twice.
    removeNotification();
    if (!registryCurrent() && !mConnected && DSI::isNull(mClientParty))
        mRegistryGeneration = CDSINameregistry::generation(); // holds no other id
    SFNDInterfaceDescription d;
    getDescription(d);
    if (!hasRegistrableName())
        mServerAvailableId = 0u;
    else
        mServerAvailableId = CDSINameregistry::setServerAvailableNotification(d, chid, static_cast<int>(mId));
    if (mServerAvailableId == 0u)
        sTrace.sendFormattedError("Error setting server available notification %s %d.%d", mFullName, mMajorVersion,
                                  mMinorVersion);
    return mServerAvailableId;
}

void CDSIClient::removeNotification()
{
    if (mServerAvailableId == 0u)
        return;
    sTrace.sendFormattedMessage("CDSIClient::removeNotification() %s %d.%d - %d", mFullName, mMajorVersion,
                                mMinorVersion, static_cast<int>(mServerAvailableId));
    if (registryCurrent())
        CDSINameregistry::clearNotification(mServerAvailableId);
    mServerAvailableId = 0u;
}

bool CDSIClient::registryCurrent() const
{
    return mRegistryGeneration == CDSINameregistry::generation();
}

void CDSIClient::rearm()
{
    if (mConnection == nullptr || mConnectSM != nullptr)
        return; // an attach under way ends in a notification of its own
    int const chid = mConnection->getNotificationChid();
    if (!registryCurrent())
    {
        // What the old registry gave is gone with it.
        mServerAvailableId = 0u;
        mServerDisconnectId = 0u;
        mRegistryParty = DSI::NULL_PARTY;
        mRearmed = mConnected;
        mRegistryGeneration = CDSINameregistry::generation();
    }
    if (!mConnected)
    {
        if (mServerAvailableId == 0u)
            setServerAvailableNotification(chid);
        return;
    }
    if (!mRearmed || !DSI::isNull(mRegistryParty))
        return; // armed at this registry
    sTrace.sendFormattedMessage("CDSIClient::rearm() %s %d.%d", mFullName, mMajorVersion, mMinorVersion);
    SFNDInterfaceDescription d;
    getDescription(d);
    SConnectionInfo info;
    if (CDSINameregistry::attachInterface(d, info) != 0)
    {
        // Not registered again yet: its registration tells.
        if (mServerAvailableId == 0u)
            setServerAvailableNotification(chid);
        return;
    }
    removeNotification();
    if (info.pid != mServerPid || info.nd != mServerNd)
    {
        // Another server has the name: ours ended while the registry was away.
        CDSINameregistry::detachInterface(info.clientId);
        detachInterface(true);
        return;
    }
    mRegistryParty = info.clientId;
    mServerDisconnectId = CDSINameregistry::setServerDisconnectNotification(info.serverId, chid, mId);
    // The server knows this client by the party of the old registry: it is
    // told the new one, so that it hears of this client's end again.
    CDSIOStream s(mChannel, mSocket, mIpcFd, DSI::REQUEST_REGISTRY_CLIENT, DSI::DataRequest, DSI::UPDATE_ID_NONE,
                  mClientParty, mServerParty, 0u);
    s.write(mRegistryParty.low);
    s.write(mRegistryParty.high);
    if (sendRequest(DSI::REQUEST_REGISTRY_CLIENT, DSI::UPDATE_ID_NONE, &s) < 0)
        sTrace.sendFormattedError("CDSIClient::rearm() %s %d.%d: the server was not told the new party", mFullName,
                                  mMajorVersion, mMinorVersion);
}

int CDSIClient::sendRequest(DSI::RequestType type, unsigned updateId, CDSIOStream* filled)
{
    if (!mConnected)
        return -1;
    if (filled != nullptr)
        return filled->send(-1) == 0 ? static_cast<int>(filled->getRequestId()) : -1;
    CDSIOStream s(mChannel, mSocket, mIpcFd, type, DSI::DataRequest, updateId, mClientParty, mServerParty, 0u);
    return s.send(-1) == 0 ? static_cast<int>(s.getRequestId()) : -1;
}

void CDSIClient::setNotification(unsigned updateId)
{
    sTrace.sendFormattedMessage("CDSIClient::setNotification() %s %d.%d - %s (0x%08X)", mFullName, mMajorVersion,
                                mMinorVersion, getUpdateIDString(updateId), updateId);
    sendRequest(DSI::REQUEST_NOTIFY, updateId);
}

void CDSIClient::clearNotification(unsigned updateId)
{
    sTrace.sendFormattedMessage("CDSIClient::clearNotification() %s %d.%d - %s (0x%08X)", mFullName, mMajorVersion,
                                mMinorVersion, getUpdateIDString(updateId), updateId);
    sendRequest(DSI::REQUEST_STOP_NOTIFY, updateId);
}

void CDSIClient::clearAllNotifications()
{
    sTrace.sendFormattedMessage("CDSIClient::clearAllNotifications() %s %d.%d", mFullName, mMajorVersion,
                                mMinorVersion);
    sendRequest(DSI::REQUEST_STOP_ALL_NOTIFY, DSI::UPDATE_ID_NONE);
}

void CDSIClient::handleDataResponse(CDSIIStream& stream)
{
    mCurrentRequestId = stream.getRequestId();
    sResponse.sendFormattedMessage(
        "CDSIClient::handleDataResponse() %s %d.%d  %s - %s (0x%08X), seq:%d", mFullName, mMajorVersion, mMinorVersion,
        DSI::toString(static_cast<DSI::ResultType>(stream.getType())), getUpdateIDString(stream.getUpdateId()),
        stream.getUpdateId(), static_cast<int>(mCurrentRequestId));
    processResponse(stream);
    mCurrentRequestId = 0u;
}

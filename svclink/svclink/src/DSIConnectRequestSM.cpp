#include <svclink/DSIClient.hpp>
#include <svclink/DSIConnectRequestSM.hpp>
#include <svclink/DSIConnection.hpp>
#include <svclink/DSINameregistry.hpp>
#include <svclink/DSIServiceRegistry.hpp>

#include <corekit/ZyChannelAccess.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <ctime>

CZyTraceScopeDef
    gsTraceServerScopeDef_sys_marlock_dsi_CDSIConnectRequestSM_global("sys_marlock_dsi_CDSIConnectRequestSM", "global");
namespace
{
CZyTraceScope const sTrace(gsTraceServerScopeDef_sys_marlock_dsi_CDSIConnectRequestSM_global);

std::int64_t nowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
} // namespace

CDSIConnectRequestSM::CDSIConnectRequestSM(CDSIClient& client)
    : mClient(client), mConnected(false), mAbandoned(false), mStartNs(nowNs()), mServerParty(DSI::NULL_PARTY),
      mClientParty(DSI::NULL_PARTY)
{
}

void CDSIConnectRequestSM::prepare()
{
    CDSIConnection* connection = mClient.mConnection;
    // The availability notification has fired; a stale one must not attach
    // a second time.
    mClient.removeNotification();
    SFNDInterfaceDescription d;
    mClient.getDescription(d);
    SConnectionInfo info;
    int const r = mClient.hasRegistrableName() ? CDSINameregistry::attachInterface(d, info) : -1;
    if (r == 0)
    {
        mServerParty = info.serverId;
        mClientParty = info.clientId;
        mClient.mServerParty = info.serverId;
        mClient.mClientParty = info.clientId;
        int coid = -1;
        if (ZyChannelAccess::attach(coid, info.chid, info.pid, info.nd))
        {
            mConnected = mClient.sendConnectRequest(static_cast<int>(info.nd), coid);
            plat_connect_detach(coid);
        }
        if (!mConnected)
            sTrace.sendFormattedError("Connect request to %s %d.%d failed", mClient.getFullName(),
                                      mClient.getMajorVersion(), mClient.getMinorVersion());
    }
    else
    {
        sTrace.sendFormattedError("Attach to %s %d.%d failed: %d", mClient.getFullName(), mClient.getMajorVersion(),
                                  mClient.getMinorVersion(), r);
    }
    if (connection == nullptr || !connection->finalizeConnectRequest(*this))
        finalize();
}

void CDSIConnectRequestSM::abandon()
{
    mAbandoned = true;
    mClient.mConnectSM = nullptr;
}

void CDSIConnectRequestSM::finalize()
{
    if (mAbandoned)
    {
        delete this;
        return;
    }
    CDSIClient& client = mClient;
    CDSIConnection* connection = client.mConnection;
    bool const connected = mConnected;
    client.mConnectSM = nullptr;
    delete this;
    if (connected && connection != nullptr)
    {
        DSIServiceRegistry::add(client.mClientParty, client.getFullName(), client.getMajorVersion(),
                                client.getMinorVersion());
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
    SPartyID const refused = client.mServerParty;
    if (!DSI::isNull(client.mClientParty))
    {
        CDSINameregistry::detachInterface(client.mClientParty);
        client.mClientParty = DSI::NULL_PARTY;
    }
    client.mServerParty = DSI::NULL_PARTY;
    if (connection == nullptr || !connection->isRunning())
        return;
    if (!DSI::isNull(refused))
        client.mServerDisconnectId = CDSINameregistry::setServerDisconnectNotification(
            refused, connection->getNotificationChid(), client.getId());
    if (client.mServerDisconnectId == 0u)
        client.setServerAvailableNotification(connection->getNotificationChid());
}

void CDSIConnectRequestSM::finalizeIPC(DSI::IPCConnectRequestInfo const&)
{
    finalize();
}

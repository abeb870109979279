// The adapter's clients: service lookup, connecting and disconnecting.
#include "AdapterPrivate.hpp"

#include <someip/LocalSDClient.hpp>
#include <someip/Logger.hpp>
#include <someip/ServiceConfigurationManager.hpp>

#include <algorithm>

namespace SomeIP
{

namespace
{
const int kFindQueued = 12289;

bool wanted(const CIPTuple& peer)
{
    return peer.mIPAddress != 0 && peer.mPort != 0;
}

void logFind(const char* what, unsigned short serviceId, unsigned short instanceId, unsigned char major,
             unsigned int minor, unsigned short clientId)
{
    logWarning() << what << serviceId << "," << instanceId << "," << static_cast<unsigned int>(major) << "." << minor
                 << " from client: " << clientId << CLogger::_ENDLOG;
}
} // namespace

unsigned short CSomeIPProtocolAdapter::newSessionId()
{
    // 0 says "no session" on the wire: after 65535 comes 1.
    if (++mSessionCounter == 0)
        ++mSessionCounter;
    return mSessionCounter;
}

int CSomeIPProtocolAdapter::findService(unsigned short serviceId, unsigned short instanceId, unsigned char major,
                                        unsigned int minor, unsigned short clientId,
                                        const std::shared_ptr<CClient>& client)
{
    logFind("CSomeIPProtocolAdapter::findService", serviceId, instanceId, major, minor, clientId);
    if (!client)
        return -2;
    enqueue(std::make_shared<FindServiceCommand>(serviceId, instanceId, major, minor, clientId, client));
    return kFindQueued;
}

int CSomeIPProtocolAdapter::_findService(unsigned short serviceId, unsigned short instanceId, unsigned char major,
                                         unsigned int minor, unsigned short clientId,
                                         const std::weak_ptr<CClient>& client)
{
    logFind("CSomeIPProtocolAdapter::_findService", serviceId, instanceId, major, minor, clientId);
    auto c = client.lock();
    if (!c)
        return -1;
    int result = -1;
    if (mUseServiceDiscovery)
    {
        auto it = std::find_if(mFindServiceWaitHandles.begin(), mFindServiceWaitHandles.end(),
                               FindParamMatcher(serviceId, instanceId, major, minor));
        bool send = false;
        if (it == mFindServiceWaitHandles.end())
        {
            mFindServiceWaitHandles.emplace_back(serviceId, instanceId, major, static_cast<unsigned char>(minor),
                                                 newSessionId());
            it = std::prev(mFindServiceWaitHandles.end());
            it->mActiveClients[clientId] = client;
            send = true;
        }
        else if (!it->mActiveClients.count(clientId))
        {
            send = it->mActiveClients.empty();
            it->mInactiveClients.erase(clientId);
            it->mActiveClients[clientId] = client;
        }
        // A search the daemon never got leaves its client inactive: the
        // next findService of the same values sends it again.
        if (send && getLocalSDClient()->findService(it->mID, serviceId, instanceId, major, minor) != 0)
        {
            it->mActiveClients.erase(clientId);
            it->mInactiveClients[clientId] = client;
        }
        result = kFindQueued;
    }
    else
    {
        std::vector<std::shared_ptr<CServiceConfiguration>> configs;
        CServiceConfigurationManager::getConfigs(serviceId, instanceId, major, minor, configs);
        if (!configs.empty())
            c->handleServiceResolved(configs);
    }
    logWarning() << "CSomeIPProtocolAdapter::_findService done: " << serviceId << "," << instanceId << "," << result
                 << CLogger::_ENDLOG;
    return result;
}

int CSomeIPProtocolAdapter::stopFindService(unsigned short serviceId, unsigned short instanceId, unsigned char major,
                                            unsigned int minor, unsigned short clientId)
{
    logDebug() << "CSomeIPProtocolAdapter::stopFindService" << CLogger::_ENDLOG;
    if (mUseServiceDiscovery)
        enqueue(std::make_shared<StopFindServiceCommand>(serviceId, instanceId, major, minor, clientId));
    return kFindQueued;
}

int CSomeIPProtocolAdapter::_stopFindService(unsigned short serviceId, unsigned short instanceId, unsigned char major,
                                             unsigned int minor, unsigned short clientId)
{
    logDebug() << "CSomeIPProtocolAdapter::_stopFindService" << CLogger::_ENDLOG;
    auto it = std::find_if(mFindServiceWaitHandles.begin(), mFindServiceWaitHandles.end(),
                           FindParamMatcher(serviceId, instanceId, major, minor));
    if (it == mFindServiceWaitHandles.end())
        return 0;
    auto active = it->mActiveClients.find(clientId);
    if (active != it->mActiveClients.end())
    {
        // Still told when a found instance stops.
        if (!active->second.expired())
            it->mInactiveClients[clientId] = active->second;
        it->mActiveClients.erase(active);
    }
    // The last active client gone: the daemon stops the search, which stays
    // listed while inactive clients are left.
    else
        return 0;
    if (mUseServiceDiscovery && it->mActiveClients.empty())
        getLocalSDClient()->stopFindService(it->mID, serviceId, instanceId, major, minor);
    return 0;
}

int CSomeIPProtocolAdapter::connectClient(const CConnectionConfiguration& connCfg,
                                          const std::shared_ptr<CClient>& client)
{
    if (!connCfg.mspServiceConfig)
    {
        logError() << "CSomeIPProtocolAdapter::connectClient connCfg.mspServiceConfig" << CLogger::_ENDLOG;
        return -1;
    }
    if (!client)
    {
        logError() << "CSomeIPProtocolAdapter::connectClient client is bad" << CLogger::_ENDLOG;
        return -1;
    }
    // Without the client's own configuration there are no ids to route by.
    if (!connCfg.mpClientConfig)
    {
        logError() << "CSomeIPProtocolAdapter::connectClient connCfg.mpClientConfig" << CLogger::_ENDLOG;
        return -1;
    }
    const CServiceConfiguration& s = *connCfg.mspServiceConfig;
    const CServiceClientConfiguration& c = *connCfg.mpClientConfig;
    logDebug() << "CSomeIPProtocolAdapter::connectClient " << s.mServiceID << " " << s.mInstanceID << " " << c.mClientID
               << " tcp: " << c.mLocalTCPTuple << "->" << s.mTCPTuple << " udp: " << c.mLocalUDPTuple << "->"
               << s.mUDPTuple << CLogger::_ENDLOG;
    const ConnectionCommand conn(CONNECT_CLIENT, s.mServiceID, s.mInstanceID, c.mClientID, c.mLocalTCPTuple,
                                 s.mTCPTuple, c.mLocalUDPTuple, s.mUDPTuple);
    enqueue(std::make_shared<ConnectClientCommand>(conn, client));
    return 0;
}

void CSomeIPProtocolAdapter::clientConnected(const ConnectClientCommand& cmd, const std::shared_ptr<CClient>& client,
                                             const std::shared_ptr<tcp_connector_t>& tcp,
                                             const std::shared_ptr<udp_connector_t>& udp)
{
    mspPrivate->mClients[std::make_pair(cmd.mServiceID, cmd.mClientID)] = client;
    client->handleClientConnected(cmd.mServiceID, cmd.mInstanceID, tcp, udp);
}

int CSomeIPProtocolAdapter::connectedOverTcp(const ConnectClientCommand& cmd, const std::shared_ptr<CClient>& client,
                                             const std::shared_ptr<tcp_connector_t>& tcp)
{
    std::shared_ptr<udp_connector_t> udp;
    if (wanted(cmd.mPeerUDPTuple))
    {
        udp = connectUDPConnector(cmd.mLocalUDPTuple, cmd.mPeerUDPTuple);
        if (!udp)
        {
            // The connection fails as a whole.
            disconnectTCPConnector(cmd.mLocalTCPTuple, cmd.mPeerTCPTuple);
            client->handleClientConnectFailed(cmd.mServiceID, cmd.mInstanceID);
            return -1;
        }
    }
    clientConnected(cmd, client, tcp, udp);
    return 0;
}

int CSomeIPProtocolAdapter::_connectClient(const ConnectClientCommand& cmd)
{
    logDebug() << "CSomeIPProtocolAdapter::_connectClient " << cmd.mServiceID << " " << cmd.mInstanceID << " "
               << cmd.mClientID << " tcp: " << cmd.mLocalTCPTuple << "->" << cmd.mPeerTCPTuple
               << " udp: " << cmd.mLocalUDPTuple << "->" << cmd.mPeerUDPTuple << CLogger::_ENDLOG;
    auto client = cmd.mClient.lock();
    if (!client)
    {
        logError() << "CSomeIPProtocolAdapter::_connectClient pClient = 0" << CLogger::_ENDLOG;
        return -1;
    }
    if (!wanted(cmd.mPeerTCPTuple))
    {
        auto udp = connectUDPConnector(cmd.mLocalUDPTuple, cmd.mPeerUDPTuple);
        if (!udp)
        {
            client->handleClientConnectFailed(cmd.mServiceID, cmd.mInstanceID);
            return -1;
        }
        clientConnected(cmd, client, nullptr, udp);
        return 0;
    }
    auto tcp = connectTCPConnector(cmd.mLocalTCPTuple, cmd.mPeerTCPTuple, true);
    switch (tcp ? tcp->getConnState() : TCP_CONN_STATE_IDLE)
    {
    case TCP_CONN_STATE_CONNECTING:
        mspPrivate->mPendingConnects[tcp].push_back(cmd);
        return 0;
    case TCP_CONN_STATE_CONNECTED:
        return connectedOverTcp(cmd, client, tcp);
    case TCP_CONN_STATE_IDLE:
        disconnectTCPConnector(cmd.mLocalTCPTuple, cmd.mPeerTCPTuple);
        client->handleClientConnectFailed(cmd.mServiceID, cmd.mInstanceID);
        return -1;
    default:
        return -1;
    }
}

std::list<ConnectClientCommand>
CSomeIPProtocolAdapter::takePendingConnects(const std::shared_ptr<sender_receiver_t>& sr)
{
    std::list<ConnectClientCommand> waiting;
    auto it = mspPrivate->mPendingConnects.find(sr);
    if (it == mspPrivate->mPendingConnects.end())
        return waiting;
    // Taken out first: a client's callback may connect again.
    waiting = std::move(it->second);
    mspPrivate->mPendingConnects.erase(it);
    return waiting;
}

void CSomeIPProtocolAdapter::_handleConnected(const std::shared_ptr<sender_receiver_t>& sr)
{
    logDebug() << "CSomeIPProtocolAdapter::_handleConnected" << CLogger::_ENDLOG;
    const std::list<ConnectClientCommand> waiting = takePendingConnects(sr);
    auto tcp = std::dynamic_pointer_cast<tcp_connector_t>(sr);
    for (const auto& cmd : waiting)
    {
        if (auto client = cmd.mClient.lock())
            connectedOverTcp(cmd, client, tcp);
    }
}

void CSomeIPProtocolAdapter::_handleConnectFailed(const std::shared_ptr<sender_receiver_t>& sr)
{
    logWarning() << "CSomeIPProtocolAdapter::_handleConnectFailed" << CLogger::_ENDLOG;
    for (const auto& cmd : takePendingConnects(sr))
    {
        disconnectTCPConnector(cmd.mLocalTCPTuple, cmd.mPeerTCPTuple);
        if (auto client = cmd.mClient.lock())
            client->handleClientConnectFailed(cmd.mServiceID, cmd.mInstanceID);
    }
}

int CSomeIPProtocolAdapter::disconnectClient(const CConnectionConfiguration& connCfg)
{
    if (!connCfg.mpClientConfig)
    {
        logError() << "CSomeIPProtocolAdapter::disconnectClient connCfg.mpClientConfig" << CLogger::_ENDLOG;
        return -1;
    }
    const CServiceClientConfiguration& c = *connCfg.mpClientConfig;
    const CServiceConfiguration none;
    const CServiceConfiguration& s = connCfg.mspServiceConfig ? *connCfg.mspServiceConfig : none;
    const ConnectionCommand conn(DISCONNECT_CLIENT, c.mServiceID, s.mInstanceID, c.mClientID, c.mLocalTCPTuple,
                                 connCfg.mspServiceConfig ? s.mTCPTuple : CIPTuple(), c.mLocalUDPTuple,
                                 connCfg.mspServiceConfig ? s.mUDPTuple : CIPTuple());
    if (canDispatchInThisThread())
        return _disconnectClient(conn);
    auto cmd = std::make_shared<DisconnectClientCommand>(conn);
    return waitForResult(cmd, cmd->mSem, cmd->mResult, "disconnectClient 5 seconds expired");
}

int CSomeIPProtocolAdapter::_disconnectClient(const ConnectionCommand& cmd)
{
    logDebug() << "CSomeIPProtocolAdapter::_disconnectClient" << CLogger::_ENDLOG;
    disconnectTCPConnector(cmd.mLocalTCPTuple, cmd.mPeerTCPTuple);
    disconnectUDPConnector(cmd.mLocalUDPTuple, cmd.mPeerUDPTuple);
    mspPrivate->mClients.erase(std::make_pair(cmd.mServiceID, cmd.mClientID));
    for (auto& h : mFindServiceWaitHandles)
        if (h.mServiceID == cmd.mServiceID)
        {
            h.mActiveClients.erase(cmd.mClientID);
            h.mInactiveClients.erase(cmd.mClientID);
            if (mUseServiceDiscovery && h.isEmpty())
                getLocalSDClient()->clearSession(h.mID);
        }
    mFindServiceWaitHandles.remove_if([](const FindServiceWaitHandle& h) { return h.isEmpty(); });
    dropSubscriptions(
        cmd.mServiceID, cmd.mClientID,
        "CSomeIPProtocolAdapter::_disconnectClient(*_matchedSubscription).mMulticastGroupTuple.mPort =  ");
    return 0;
}

} // namespace SomeIP

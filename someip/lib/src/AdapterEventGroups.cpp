// The adapter's end of the discovery daemon: the local client's connection,
// event-group subscriptions of its clients, subscribers of its servers, and
// the daemon's answers to its searches.
#include "AdapterPrivate.hpp"

#include <someip/LocalSDClient.hpp>
#include <someip/Logger.hpp>
#include <someip/ServiceConfigurationManager.hpp>

#include <algorithm>
#include <cassert>
#include <netinet/in.h>
#include <unistd.h>

namespace SomeIP
{

namespace
{
const unsigned int kConnectAttempts = 20;
const unsigned int kConnectPauseUs = 100000;
const unsigned int kResubscribeDelayMs = 10;
const unsigned short kSD = 0xFFFF;

std::shared_ptr<CServiceConfiguration> daemonConfig()
{
    return CServiceConfigurationManager::getConfig(kSD, kSD);
}

CIPTuple localEnd(const std::weak_ptr<sender_receiver_t>& w)
{
    auto s = w.lock();
    return s ? CIPTuple(s->getLocalIP(), s->getLocalPort()) : CIPTuple();
}
} // namespace

// ---- The local discovery client ------------------------------------------------

int CSomeIPProtocolAdapter::startLocalSDClient()
{
    auto cfg = daemonConfig();
    if (!cfg)
    {
        logDebug() << "CSomeIPProtocolAdapter::startLocalSDClient(): configuration for local sd server:{serviceid : "
                   << 65535u << " , instanceid: " << 65535u << " } not found " << CLogger::_ENDLOG;
        return -1;
    }
    if (auto c = mLocalSDClient->mSDConnection.lock())
    {
        if (c->getConnState() == TCP_CONN_STATE_CONNECTED)
            return -1;
        // Down but still held somewhere: given up, and connected anew.
        disconnectTCPConnector(CIPTuple(), cfg->mTCPTuple);
        mLocalSDClient->mSDConnection.reset();
    }
    for (unsigned int attempt = 0; attempt < kConnectAttempts; ++attempt)
    {
        auto c = connectTCPConnector(CIPTuple(), cfg->mTCPTuple, false);
        if (c && c->getConnState() == TCP_CONN_STATE_CONNECTED)
        {
            mLocalSDClient->mSDConnection = c;
            return -1;
        }
        logError() << "Could not connect to SD daemon: " << *cfg << " " << attempt << CLogger::_ENDLOG;
        usleep(kConnectPauseUs);
    }
    return -1;
}

std::shared_ptr<SomeIPSD::CSomeIPLocalSDClient>& CSomeIPProtocolAdapter::getLocalSDClient()
{
    assert(canDispatchInThisThread() && "canDispatchInThisThread()");
    startLocalSDClient();
    return mLocalSDClient;
}

int CSomeIPProtocolAdapter::destroyLocalSDClient()
{
    if (auto cfg = daemonConfig())
        if (mLocalSDClient && !mLocalSDClient->mSDConnection.expired())
            disconnectTCPConnector(CIPTuple(), cfg->mTCPTuple);
    return 0;
}

std::shared_ptr<SomeIPSD::CSomeIPLocalSDClient>
CSomeIPProtocolAdapter::daemonClientFor(const std::shared_ptr<sender_receiver_t>& sr, CSomeIPMessage& msg)
{
    auto daemon = mLocalSDClient ? mLocalSDClient->mSDConnection.lock() : nullptr;
    if (daemon && static_cast<const void*>(daemon.get()) == static_cast<const void*>(sr.get()))
        return mLocalSDClient;
    dropDiscoveryMessage(sr, msg);
    return nullptr;
}

// ---- Client side ------------------------------------------------------------------

int CSomeIPProtocolAdapter::subscribeEventGroup(unsigned short eventGroup, bool useTCP, bool useUDP,
                                                const CConnectionConfiguration& connCfg)
{
    if (!mUseServiceDiscovery || !connCfg.mspServiceConfig || !connCfg.mpClientConfig)
        return -1;
    const std::weak_ptr<sender_receiver_t> tcp = useTCP ? connCfg.mTCPConnection : std::weak_ptr<sender_receiver_t>();
    const std::weak_ptr<sender_receiver_t> udp = useUDP ? connCfg.mUDPConnection : std::weak_ptr<sender_receiver_t>();
    const unsigned short service = connCfg.mspServiceConfig->mServiceID;
    const unsigned short instance = connCfg.mspServiceConfig->mInstanceID;
    const unsigned short client = connCfg.mpClientConfig->mClientID;
    if (canDispatchInThisThread())
        return _subscribeEventGroup(service, client, eventGroup, instance, tcp, udp);
    enqueue(std::make_shared<SubscribeCommand>(service, client, eventGroup, instance, tcp, udp));
    return 0;
}

int CSomeIPProtocolAdapter::_subscribeEventGroup(unsigned short serviceId, unsigned short clientId,
                                                 unsigned short eventGroup, unsigned short instanceId,
                                                 const std::weak_ptr<sender_receiver_t>& tcp,
                                                 const std::weak_ptr<sender_receiver_t>& udp)
{
    logDebug() << "CSomeIPProtocolAdapter::_subscribeEventGroup: " << eventGroup << " " << serviceId << " " << clientId
               << CLogger::_ENDLOG;
    const bool exists =
        std::any_of(mSubscriptions.begin(), mSubscriptions.end(),
                    [&](const Subscription& s)
                    { return s.mServiceID == serviceId && s.mClientID == clientId && s.mEventGroupID == eventGroup; });
    if (exists)
    {
        logWarning() << "CSomeIPProtocolAdapter::_subscribeEventGroup: "
                     << " eventgroupid: " << eventGroup << " serviceID: " << serviceId << " instanceID: " << instanceId
                     << " clientID: " << clientId << " already exists" << CLogger::_ENDLOG;
        return 0;
    }
    const CIPTuple tcpEnd = localEnd(tcp);
    const CIPTuple udpEnd = localEnd(udp);
    const unsigned short session = newSessionId();
    mSubscriptions.emplace_back(serviceId, clientId, eventGroup, instanceId, session, tcpEnd, udpEnd);
    getLocalSDClient()->subscribeEventGroup(session, eventGroup, serviceId, instanceId, udpEnd, tcpEnd, 0);
    return 0;
}

int CSomeIPProtocolAdapter::stopsubscribeEventGroup(unsigned short eventGroup, const CConnectionConfiguration& connCfg)
{
    if (!mUseServiceDiscovery || !connCfg.mpClientConfig)
        return -1;
    const unsigned short service = connCfg.mpClientConfig->mServiceID;
    const unsigned short client = connCfg.mpClientConfig->mClientID;
    if (canDispatchInThisThread())
        return _stopsubscribeEventGroup(service, client, eventGroup);
    enqueue(std::make_shared<StopSubscribeCommand>(service, client, eventGroup));
    return 0;
}

int CSomeIPProtocolAdapter::_stopsubscribeEventGroup(unsigned short serviceId, unsigned short clientId,
                                                     unsigned short eventGroup)
{
    logDebug() << "CSomeIPProtocolAdapter::_stopsubscribeEventGroup: " << serviceId << " " << clientId << " "
               << eventGroup << CLogger::_ENDLOG;
    auto it =
        std::find_if(mSubscriptions.begin(), mSubscriptions.end(),
                     [&](const Subscription& s)
                     { return s.mServiceID == serviceId && s.mClientID == clientId && s.mEventGroupID == eventGroup; });
    if (it == mSubscriptions.end())
        return -1;
    getLocalSDClient()->stopsubscribeEventGroup(it->mSessionID);
    logDebug()
        << "CSomeIPProtocolAdapter::_stopsubscribeEventGroup (*_matchedSubscription).mMulticastGroupTuple.mPort =  "
        << it->mMulticastGroupTuple.mPort << CLogger::_ENDLOG;
    if (it->mMulticastGroupTuple.mPort != 0)
        stopMulticastHandler(it->mMulticastGroupTuple);
    mSubscriptions.erase(it);
    return 0;
}

void CSomeIPProtocolAdapter::dropSubscriptions(unsigned short serviceId, unsigned short clientId, const char* what)
{
    for (auto it = mSubscriptions.begin(); it != mSubscriptions.end();)
    {
        if (it->mServiceID != serviceId || it->mClientID != clientId)
        {
            ++it;
            continue;
        }
        logDebug() << what << it->mMulticastGroupTuple.mPort << CLogger::_ENDLOG;
        if (it->mMulticastGroupTuple.mPort != 0)
            stopMulticastHandler(it->mMulticastGroupTuple);
        it = mSubscriptions.erase(it);
    }
}

int CSomeIPProtocolAdapter::onSubscribeEventGroupAck(unsigned short session, CIPTuple multicast)
{
    assert(canDispatchInThisThread() && "canDispatchInThisThread()");
    logDebug() << "CSomeIPProtocolAdapter::onSubscribeEventGroupAck" << CLogger::_ENDLOG;
    auto it = std::find_if(mSubscriptions.begin(), mSubscriptions.end(),
                           [&](const Subscription& s) { return s.mSessionID == session; });
    if (it == mSubscriptions.end())
    {
        logWarning() << "Received ACK for unknown subscription" << CLogger::_ENDLOG;
        return 0;
    }
    auto client = findClient(it->mServiceID, it->mClientID).lock();
    if (!client)
    {
        logWarning() << "Received ACK for subscribe, but client was dead: "
                     << " service id: " << it->mServiceID << " client id: " << it->mClientID << CLogger::_ENDLOG;
        return 0;
    }
    const unsigned short group = it->mEventGroupID, service = it->mServiceID, instance = it->mInstanceID;
    // One listener per subscription and group: a renewal's acknowledgement
    // of the same group adds no user, so the last stop closes the socket.
    if (multicast.mPort != 0 && multicast != it->mMulticastGroupTuple)
    {
        if (it->mMulticastGroupTuple.mPort != 0)
            stopMulticastHandler(it->mMulticastGroupTuple);
        it->mMulticastGroupTuple = CIPTuple();
        logDebug()
            << "CSomeIPProtocolAdapter::onSubscribeEventGroupAck (*_matchedSubscription).mMulticastGroupTuple.mPort =  "
            << multicast.mPort << CLogger::_ENDLOG;
        if (startMulticastHandler(multicast))
            it->mMulticastGroupTuple = multicast;
    }
    // Told last: the callback may stop the subscription.
    client->handleSubscriptionAck(group, service, instance);
    return 0;
}

int CSomeIPProtocolAdapter::onSubscribeEventGroupNack(unsigned short session)
{
    assert(canDispatchInThisThread() && "canDispatchInThisThread()");
    logWarning() << "CSomeIPProtocolAdapter::onSubscribeEventGroupNack: sessionID: " << session << CLogger::_ENDLOG;
    auto it = std::find_if(mSubscriptions.begin(), mSubscriptions.end(),
                           [&](const Subscription& s) { return s.mSessionID == session; });
    if (it == mSubscriptions.end())
        return 0;
    Subscription& s = *it;
    logWarning() << "CSomeIPProtocolAdapter::onSubscribeEventGroupNack: eventGroupID" << s.mEventGroupID
                 << " ServiceID " << s.mServiceID << " InstanceID " << s.mInstanceID << " TCPTuple " << s.mTCPTuple
                 << " UDPTuple " << s.mUDPTuple << CLogger::_ENDLOG;
    if (s.mTCPTuple.mIPAddress == 0 || s.mTCPTuple.mPort == 0)
        return 0;
    logDebug() << "CSomeIPProtocolAdapter::onSubscribeEventGroupNack: TCP connection is involved" << CLogger::_ENDLOG;
    std::shared_ptr<tcp_connector_t> conn;
    for (const auto& c : mTCPConnectorsByPeerIPTuple)
    {
        if (!c)
        {
            logWarning()
                << "CSomeIPProtocolAdapter::onSubscribeEventGroupNack: invalid entry in mTCPConnectorsByPeerIPTuple"
                << CLogger::_ENDLOG;
            continue;
        }
        if (c->getLocalIP() == s.mTCPTuple.mIPAddress && c->getLocalPort() == s.mTCPTuple.mPort)
        {
            conn = c;
            break;
        }
    }
    if (!conn)
    {
        logWarning() << "CSomeIPProtocolAdapter::onSubscribeEventGroupNack: No connection found" << CLogger::_ENDLOG;
        return 0;
    }
    if (conn->checkConnection() == 0)
    {
        logWarning() << "CSomeIPProtocolAdapter::onSubscribeEventGroupNack: connection OK, will not do anything"
                     << CLogger::_ENDLOG;
        return 0;
    }
    logWarning() << "CSomeIPProtocolAdapter::onSubscribeEventGroupNack: checkConnection failed" << CLogger::_ENDLOG;
    conn->disconnect();
    if (conn->connectBlocking() != 0)
    {
        logWarning() << "CSomeIPProtocolAdapter::onSubscribeEventGroupNack: reconnect failed" << CLogger::_ENDLOG;
        return 0;
    }
    s.mTCPTuple = CIPTuple(conn->getLocalIP(), conn->getLocalPort());
    auto& sd = getLocalSDClient();
    sd->stopsubscribeEventGroup(s.mSessionID);
    sd->subscribeEventGroup(s.mSessionID, s.mEventGroupID, s.mServiceID, s.mInstanceID, s.mUDPTuple, s.mTCPTuple,
                            kResubscribeDelayMs);
    return 0;
}

// ---- Searches answered ---------------------------------------------------------------

int CSomeIPProtocolAdapter::onOfferService(unsigned short session,
                                           std::vector<std::shared_ptr<CServiceConfiguration>>& configs)
{
    assert(canDispatchInThisThread() && "canDispatchInThisThread()");
    auto it = std::find_if(mFindServiceWaitHandles.begin(), mFindServiceWaitHandles.end(),
                           [&](const FindServiceWaitHandle& h) { return h.mID == session; });
    if (it == mFindServiceWaitHandles.end())
        return 0;
    // A snapshot: a client's callback may stop or start searches.
    const auto active = it->mActiveClients;
    for (const auto& e : active)
        if (auto c = e.second.lock())
            c->handleServiceResolved(configs);
    return 0;
}

int CSomeIPProtocolAdapter::onStopOfferService(unsigned short session)
{
    assert(canDispatchInThisThread() && "canDispatchInThisThread()");
    auto it = std::find_if(mFindServiceWaitHandles.begin(), mFindServiceWaitHandles.end(),
                           [&](const FindServiceWaitHandle& h) { return h.mID == session; });
    if (it == mFindServiceWaitHandles.end())
        return 0;
    for (const auto& e : it->mActiveClients)
        it->mInactiveClients.insert(e);
    logDebug() << "CSomeIPProtocolAdapter::onStopOfferService sizeof fwh.mInactiveClients "
               << static_cast<unsigned int>(it->mInactiveClients.size()) << CLogger::_ENDLOG;
    const unsigned short service = it->mServiceID, instance = it->mInstanceID;
    std::vector<ClientCallBack> told;
    for (const auto& e : it->mInactiveClients)
        told.push_back(ClientCallBack{e.first, e.second});
    for (const auto& cb : told)
    {
        auto c = cb.mClient.lock();
        if (!c)
            continue;
        c->handleServiceStopped(service, instance);
        logDebug() << "CSomeIPProtocolAdapter::onStopOfferService .sid and cid +++++++++++ =  " << service << " "
                   << cb.mClientID << CLogger::_ENDLOG;
        dropSubscriptions(
            service, cb.mClientID,
            "CSomeIPProtocolAdapter::onStopOfferService(*_matchedSubscription).mMulticastGroupTuple.mPort =  ");
    }
    return 0;
}

// ---- Server side --------------------------------------------------------------------

int CSomeIPProtocolAdapter::onSubscribeEventGroup(unsigned short session, unsigned short eventGroup,
                                                  unsigned short serviceId, unsigned short instanceId, CIPTuple& udp,
                                                  CIPTuple& tcp)
{
    assert(canDispatchInThisThread() && "canDispatchInThisThread()");
    logDebug() << "CSomeIPProtocolAdapter::onSubscribeEventGroup"
               << " sessionID: " << session << " eventGroupID: " << eventGroup << " serviceID: " << serviceId
               << " instanceID: " << instanceId << CLogger::_ENDLOG;
    auto server = findServer(serviceId, instanceId).lock();
    if (!server)
    {
        logError() << "CSomeIPProtocolAdapter::onSubscribeEventGroup: ERROR: Could not find server" << CLogger::_ENDLOG;
        return -1;
    }
    mSubscribeAckWaitHandles[session] =
        std::make_shared<SubscribeAckWaitHandle>(serviceId, instanceId, eventGroup, server);
    server->handleSubscribeEventGroupRequest(session, eventGroup, udp, tcp);
    return 0;
}

int CSomeIPProtocolAdapter::onStopSubscribeEventGroup(unsigned short eventGroup, unsigned short serviceId,
                                                      unsigned short instanceId, unsigned short session)
{
    assert(canDispatchInThisThread() && "canDispatchInThisThread()");
    logDebug() << "CSomeIPProtocolAdapter::onStopSubscribeEventGroup" << CLogger::_ENDLOG;
    if (auto server = findServer(serviceId, instanceId).lock())
        server->handleStopSubscribeEventGroupRequest(session, eventGroup);
    return 0;
}

int CSomeIPProtocolAdapter::onSubscribeEventGroupAckResponse(unsigned short session)
{
    assert(canDispatchInThisThread() && "canDispatchInThisThread()");
    logDebug() << "CSomeIPProtocolAdapter::onSubscribeEventGroupAckResponse" << CLogger::_ENDLOG;
    auto it = mSubscribeAckWaitHandles.find(session);
    if (it == mSubscribeAckWaitHandles.end())
        return 0;
    const std::shared_ptr<SubscribeAckWaitHandle> h = it->second;
    mSubscribeAckWaitHandles.erase(it);
    if (auto server = h ? h->mServer.lock() : nullptr)
        server->handleSubscriptionAckWait(session, h->mEventGroupID);
    return 0;
}

int CSomeIPProtocolAdapter::subscribeEventGroupAck(unsigned short session, const CIPTuple& multicast,
                                                   const std::weak_ptr<CServer>& server, unsigned short eventGroup)
{
    if (canDispatchInThisThread())
        return _subscribeEventGroupAck(session, multicast, server, eventGroup);
    enqueue(std::make_shared<SubscribeAckCommand>(session, multicast, server, eventGroup));
    return 0;
}

int CSomeIPProtocolAdapter::_subscribeEventGroupAck(unsigned short session, const CIPTuple& multicast,
                                                    const std::weak_ptr<CServer>&, unsigned short)
{
    logDebug() << "CSomeIPProtocolAdapter::_subscribeEventGroupAck, multicast: " << multicast << CLogger::_ENDLOG;
    getLocalSDClient()->subscribeEventGroupAck(session, multicast);
    return 0;
}

int CSomeIPProtocolAdapter::subscribeEventGroupNegativeAck(unsigned short session)
{
    logDebug() << "CSomeIPProtocolAdapter::subscribeEventGroupNack" << CLogger::_ENDLOG;
    return getLocalSDClient()->subscribeEventGroupNegativeAck(session);
}

int CSomeIPProtocolAdapter::connectSubcribedClient(CSubscriberHandle<CSomeIPProtocolAdapter>& handle)
{
    if (canDispatchInThisThread())
        return _connectSubscribedClient(handle);
    auto cmd = std::make_shared<ConnectSubscribedClientCommand>(&handle);
    return waitForResult(cmd, cmd->mSem, cmd->mResult, "connectSubcribedClient 5 seconds expired");
}

int CSomeIPProtocolAdapter::_connectSubscribedClient(CSubscriberHandle<CSomeIPProtocolAdapter>& handle)
{
    if (handle.mTCPTuple.mPort != 0)
    {
        auto r = findAcceptedHandler(handle.mTCPTuple);
        if (!r)
        {
            logError() << "CSomeIPProtocolAdapter::_connectSubscribedClient Cannot find tcp connection"
                       << CLogger::_ENDLOG;
            return -1;
        }
        handle.mTCPConnection = r;
    }
    if (handle.mUDPTuple.mPort == 0)
        return 0;
    auto a = std::make_unique<sockaddr_in>();
    *a = sockaddr_in{};
    a->sin_family = AF_INET;
    a->sin_port = handle.mUDPTuple.mPort;
    a->sin_addr.s_addr = handle.mUDPTuple.mIPAddress;
    handle.mpUDPDestination = std::move(a);
    return 0;
}

int CSomeIPProtocolAdapter::disconnectSubcribedClient(CConnectionConfiguration* cfg,
                                                      CSubscriberHandle<CSomeIPProtocolAdapter>* handle, bool, bool)
{
    return _disconnectSubscribedClient(cfg, handle);
}

int CSomeIPProtocolAdapter::_disconnectSubscribedClient(CConnectionConfiguration* cfg,
                                                        CSubscriberHandle<CSomeIPProtocolAdapter>* handle)
{
    if (!cfg || !handle)
        return -1;
    handle->mTCPConnection.reset();
    return 0;
}

} // namespace SomeIP

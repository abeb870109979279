// The local discovery client: requests to the daemon and its notifications.
#include <someip/LocalSDClient.hpp>
#include <someip/LocalSDSerializer.hpp>
#include <someip/Logger.hpp>

namespace SomeIPSD
{

using namespace SomeIP;
using Private::LocalSDSerializer;

namespace
{
template <class T> bool put(CSomeIPMessage& msg, const T& v)
{
    return LocalSDSerializer<T>::serialize(msg.getPayLoadOStream(), v) >= 0;
}
template <class T> bool get(CSomeIPMessage& msg, T& v)
{
    return LocalSDSerializer<T>::deserialize(msg.getPayLoadIStream(), v) >= 0;
}
} // namespace

CSomeIPLocalSDClient::CSomeIPLocalSDClient(CSomeIPProtocolAdapter& adapter) : CClient(adapter) {}

void CSomeIPLocalSDClient::prepareSDMessage(CSomeIPMessage& msg, unsigned short methodId)
{
    msg.setServiceID(0xFFFF);
    msg.setMethodID(methodId);
    msg.setClientID(1);
    msg.setProtoVersion(VERSION);
    msg.setInterfaceVersion(1);
    msg.setMessageType(REQUEST);
}

int CSomeIPLocalSDClient::send(CSomeIPMessage& msg)
{
    return mAdapter.doSendMessage(mSDConnection, msg) < 0 ? -1 : 0;
}

int CSomeIPLocalSDClient::offerService(const CServiceConfiguration& cfg)
{
    logDebug() << "CSomeIPLocalSDClient<ProtocolAdapterT>::offerService: " << cfg << CLogger::_ENDLOG;
    CSomeIPMessage msg;
    prepareSDMessage(msg, eMethodID_SomeIPLocalSD_OfferService);
    msg.setSessionID(0);
    if (!put(msg, cfg))
        return -1;
    return send(msg);
}

int CSomeIPLocalSDClient::stopOfferService(const CServiceConfiguration& cfg)
{
    logDebug() << "CSomeIPLocalSDClient<ProtocolAdapterT>::stopOfferService: " << cfg << CLogger::_ENDLOG;
    CSomeIPMessage msg;
    prepareSDMessage(msg, eMethodID_SomeIPLocalSD_StopOfferService);
    msg.setSessionID(0);
    if (!put(msg, cfg.mServiceID) || !put(msg, cfg.mInstanceID))
        return -1;
    return send(msg);
}

int CSomeIPLocalSDClient::sendSearch(unsigned short methodId, unsigned short session, unsigned short service,
                                     unsigned short instance, unsigned char major, unsigned int minor)
{
    CSomeIPMessage msg;
    prepareSDMessage(msg, methodId);
    msg.setSessionID(session);
    if (!put(msg, service) || !put(msg, instance) || !put(msg, major) || !put(msg, minor))
        return -1;
    return send(msg);
}

int CSomeIPLocalSDClient::findService(unsigned short session, unsigned short service, unsigned short instance,
                                      unsigned char major, unsigned int minor)
{
    logDebug() << "CSomeIPLocalSDClient<ProtocolAdapterT>::findService" << CLogger::_ENDLOG;
    logDebug() << "\tSession: " << session << CLogger::_ENDLOG;
    logDebug() << "\tServiceID: " << service << CLogger::_ENDLOG;
    logDebug() << "\tInstanceID: " << instance << CLogger::_ENDLOG;
    logDebug() << "\tInterfaceVersionMajor: " << major << CLogger::_ENDLOG;
    logDebug() << "\tInterfaceVersionMinor: " << minor << CLogger::_ENDLOG;
    return sendSearch(eMethodID_SomeIPLocalSD_FindService, session, service, instance, major, minor);
}

int CSomeIPLocalSDClient::stopFindService(unsigned short session, unsigned short service, unsigned short instance,
                                          unsigned char major, unsigned int minor)
{
    logDebug() << "CSomeIPLocalSDClient<ProtocolAdapterT>::stopFindService sessionid: " << session << CLogger::_ENDLOG;
    return sendSearch(eMethodID_SomeIPLocalSD_StopFindService, session, service, instance, major, minor);
}

int CSomeIPLocalSDClient::sendBare(unsigned short methodId, unsigned short session)
{
    CSomeIPMessage msg;
    prepareSDMessage(msg, methodId);
    msg.setSessionID(session);
    return send(msg);
}

int CSomeIPLocalSDClient::clearSession(unsigned short session)
{
    logDebug() << "CSomeIPLocalSDClient<ProtocolAdapterT>::clearSession sessionid: " << session << CLogger::_ENDLOG;
    return sendBare(eMethodID_SomeIPLocalSD_ClearSession, session);
}

int CSomeIPLocalSDClient::sendSubscribe(const Subscribe& s)
{
    CSomeIPMessage msg;
    prepareSDMessage(msg, eMethodID_SomeIPLocalSD_SubscribeEventGroup);
    msg.setSessionID(s.mSessionID);
    // The library subscribes to any major version.
    const CEventGroupConfiguration group(s.mServiceID, s.mInstanceID, s.mEventGroupID, 0);
    if (!put(msg, group) || !put(msg, s.mTCPTuple) || !put(msg, s.mUDPTuple))
        return -1;
    return send(msg);
}

int CSomeIPLocalSDClient::subscribeEventGroup(unsigned short session, unsigned short eventGroup, unsigned short service,
                                              unsigned short instance, const CIPTuple& udp, const CIPTuple& tcp,
                                              unsigned int delayMs)
{
    logDebug() << "CSomeIPLocalSDClient<ProtocolAdapterT>::subscribeEventGroup sessionid: " << session
               << " delay: " << delayMs << CLogger::_ENDLOG;
    const Subscribe s{session, eventGroup, service, instance, udp, tcp};
    if (delayMs == 0)
        return sendSubscribe(s);
    TLockGuard<CRecursiveMutex> g(mDelayedSubscribesMutex);
    const int timer = mAdapter.mCommEngine.addTimer(delayMs, shared_from_this(), false);
    mDelayedSubscribes[timer] = s;
    return 0;
}

int CSomeIPLocalSDClient::exec(int timerId, int)
{
    Subscribe s;
    {
        TLockGuard<CRecursiveMutex> g(mDelayedSubscribesMutex);
        auto it = mDelayedSubscribes.find(timerId);
        if (it == mDelayedSubscribes.end())
            return 0;
        s = it->second;
        mDelayedSubscribes.erase(it);
    }
    mAdapter.mCommEngine.deleteTimer(timerId);
    // Through the adapter, which connects first when needed.
    mAdapter.getLocalSDClient();
    sendSubscribe(s);
    return 0;
}

size_t CSomeIPLocalSDClient::delayedSubscribes()
{
    TLockGuard<CRecursiveMutex> g(mDelayedSubscribesMutex);
    return mDelayedSubscribes.size();
}

int CSomeIPLocalSDClient::stopsubscribeEventGroup(unsigned short session)
{
    logDebug() << "CSomeIPLocalSDClient<ProtocolAdapterT, CommEngineT>::stopsubscribeEventGroup sessionid: " << session
               << CLogger::_ENDLOG;
    return sendBare(eMethodID_SomeIPLocalSD_StopSubscribeEventGroup, session);
}

int CSomeIPLocalSDClient::subscribeEventGroupAck(unsigned short session, const CIPTuple& multicast)
{
    logDebug() << "CSomeIPLocalSDClient<ProtocolAdapterT, CommEngineT>::subscribeEventGroupAck sessionid: " << session
               << CLogger::_ENDLOG;
    CSomeIPMessage msg;
    prepareSDMessage(msg, eMethodID_SomeIPLocalSD_SubscribeEventGroupAck);
    msg.setSessionID(session);
    if (!put(msg, multicast))
        return -1;
    return send(msg);
}

int CSomeIPLocalSDClient::subscribeEventGroupNegativeAck(unsigned short session)
{
    logDebug() << "CSomeIPLocalSDClient<ProtocolAdapterT, CommEngineT>::subscribeEventGroupNegativeAck sessionid: "
               << session << CLogger::_ENDLOG;
    return sendBare(eMethodID_SomeIPLocalSD_SubscribeEventGroupNegativeAck, session);
}

// ---- From the daemon ----------------------------------------------------------

void CSomeIPLocalSDClient::handleResponse(CSomeIPMessage* msg)
{
    logDebug() << "CSomeIPLocalSDClient<ProtocolAdapterT>::handleResponse" << CLogger::_ENDLOG;
    if (msg->getMethodID() != eMethodID_SomeIPLocalSD_SubscribeEventGroupAck)
        return;
    logDebug()
        << "CSomeIPLocalSDClient<ProtocolAdapterT>::handleResponse: eMethodID_SomeIPLocalSD_SubscribeEventGroupAck"
        << CLogger::_ENDLOG;
    mAdapter.onSubscribeEventGroupAckResponse(msg->getSessionID());
}

void CSomeIPLocalSDClient::handleErrorResponse(CSomeIPMessage*)
{
    logDebug() << "CSomeIPLocalSDClient<ProtocolAdapterT>::handleErrorResponse" << CLogger::_ENDLOG;
}

void CSomeIPLocalSDClient::handleNotification(CSomeIPMessage* msg)
{
    logDebug() << "CSomeIPLocalSDClient<ProtocolAdapterT>::handleNotification" << CLogger::_ENDLOG;
    switch (msg->getMethodID())
    {
    case eMethodID_SomeIPLocalSD_StopOfferService:
        logDebug() << "CSomeIPLocalSDClient<ProtocolAdapterT>::handleNotification: StopOfferService"
                   << CLogger::_ENDLOG;
        handleStopOfferService(*msg);
        break;
    case eMethodID_SomeIPLocalSD_SubscribeEventGroup:
        logDebug() << "CSomeIPLocalSDClient<ProtocolAdapterT>::handleResponse: SubscribeEventGroup" << CLogger::_ENDLOG;
        handleSubscribeEventGroup(*msg);
        break;
    case eMethodID_SomeIPLocalSD_StopSubscribeEventGroup:
        logDebug() << "CSomeIPLocalSDClient<ProtocolAdapterT>::handleResponse: StopSubscribeEventGroup"
                   << CLogger::_ENDLOG;
        handleStopSubscribeEventGroup(*msg);
        break;
    case eMethodID_SomeIPLocalSD_SubscribeEventGroupAck:
        logDebug() << "CSomeIPLocalSDClient<ProtocolAdapterT>::handleResponse: SubscribeEventGroupAck"
                   << CLogger::_ENDLOG;
        handleSubscribeEventGroupAck(*msg);
        break;
    case eMethodID_SomeIPLocalSD_SubscribeEventGroupNegativeAck:
        logDebug() << "CSomeIPLocalSDClient<ProtocolAdapterT>::handleResponse: SubscribeEventGroupNegativeAck"
                   << CLogger::_ENDLOG;
        handleSubscribeEventGroupNegativeAck(*msg);
        break;
    case eMethodID_SomeIPLocalSD_FindServiceResponse:
        logDebug() << "CSomeIPLocalSDClient<ProtocolAdapterT>::handleNotification: FindServiceResponse"
                   << CLogger::_ENDLOG;
        handleFindServiceResponse(*msg);
        break;
    default:
        break;
    }
}

void CSomeIPLocalSDClient::handleFindServiceResponse(CSomeIPMessage& msg)
{
    logDebug() << "CSomeIPLocalSDClient::handleFindServiceResponse" << CLogger::_ENDLOG;
    std::vector<std::shared_ptr<CServiceConfiguration>> configs;
    if (Private::ConfigListSerializer::deserialize(msg.getPayLoadIStream(), configs) < 0)
    {
        logError() << "CSomeIPLocalSDClient::handleFindServiceResponse: could not deserialize" << CLogger::_ENDLOG;
        return;
    }
    if (configs.empty())
    {
        logWarning() << "CSomeIPLocalSDClient::handleFindServiceResponse: 0 configs found" << CLogger::_ENDLOG;
        return;
    }
    mAdapter.onOfferService(msg.getSessionID(), configs);
}

void CSomeIPLocalSDClient::handleStopOfferService(CSomeIPMessage& msg)
{
    logDebug() << "CSomeIPLocalSDClient::handleStopOfferService" << CLogger::_ENDLOG;
    mAdapter.onStopOfferService(msg.getSessionID());
}

void CSomeIPLocalSDClient::handleSubscribeEventGroup(CSomeIPMessage& msg)
{
    logDebug() << "CSomeIPLocalSDClient::handleSubscribeEventGroup" << CLogger::_ENDLOG;
    CEventGroupConfiguration group;
    CIPTuple udp, tcp;
    if (!get(msg, group) || !get(msg, udp) || !get(msg, tcp))
        return;
    mAdapter.onSubscribeEventGroup(msg.getSessionID(), group.mEventGroupID, group.mServiceID, group.mInstanceID, udp,
                                   tcp);
}

void CSomeIPLocalSDClient::handleStopSubscribeEventGroup(CSomeIPMessage& msg)
{
    logDebug() << "CSomeIPLocalSDClient::handleStopSubscribeEventGroup" << CLogger::_ENDLOG;
    CEventGroupConfiguration group;
    if (!get(msg, group))
        return;
    mAdapter.onStopSubscribeEventGroup(group.mEventGroupID, group.mServiceID, group.mInstanceID, msg.getSessionID());
}

void CSomeIPLocalSDClient::handleSubscribeEventGroupAck(CSomeIPMessage& msg)
{
    logDebug() << "CSomeIPLocalSDClient::handleSubscribeEventGroupAck" << CLogger::_ENDLOG;
    CIPTuple multicast;
    if (!get(msg, multicast))
        return;
    mAdapter.onSubscribeEventGroupAck(msg.getSessionID(), multicast);
}

void CSomeIPLocalSDClient::handleSubscribeEventGroupNegativeAck(CSomeIPMessage& msg)
{
    logDebug() << "CSomeIPLocalSDClient::handleSubscribeEventGroupNegativeAck" << CLogger::_ENDLOG;
    mAdapter.onSubscribeEventGroupNack(msg.getSessionID());
}

} // namespace SomeIPSD

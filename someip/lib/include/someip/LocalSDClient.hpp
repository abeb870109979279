// A program's end of the local discovery protocol: offers, searches and
// event-group subscriptions go to the unit's discovery daemon over one TCP
// connection; the daemon's notifications come back as calls on the adapter.
// Used in the dispatch thread only. It keeps no thread or timer of its own
// for connecting: each use through the adapter connects when needed.
#pragma once

#include <someip/Dispatcher.hpp>
#include <someip/IPTuple.hpp>
#include <someip/RecursiveMutex.hpp>
#include <someip/SomeIPProtocolAdapter.hpp>

#include <map>
#include <memory>

namespace SomeIPSD
{

// A subscription waiting for its timer.
struct Subscribe
{
    unsigned short mSessionID;
    unsigned short mEventGroupID;
    unsigned short mServiceID;
    unsigned short mInstanceID;
    SomeIP::CIPTuple mUDPTuple;
    SomeIP::CIPTuple mTCPTuple;
};

class __attribute__((visibility("default"))) CSomeIPLocalSDClient
    : public SomeIP::CClient,
      public SomeIP::CHandler,
      public std::enable_shared_from_this<CSomeIPLocalSDClient>
{
public:
    explicit CSomeIPLocalSDClient(SomeIP::CSomeIPProtocolAdapter& adapter);
    ~CSomeIPLocalSDClient() override = default;

    void handlePeerDisconnect(std::weak_ptr<SomeIP::sender_receiver_t>) override {}
    int handleServiceResolved(std::vector<std::shared_ptr<SomeIP::CServiceConfiguration>>&) override { return 0; }
    void handleServiceStopped(unsigned short, unsigned short) override {}
    void handleClientConnected(unsigned short, unsigned short, std::weak_ptr<SomeIP::tcp_connector_t>,
                               std::weak_ptr<SomeIP::udp_connector_t>) override
    {
    }
    void handleClientConnectFailed(unsigned short, unsigned short) override {}
    void handleClientDisconnected(unsigned short, unsigned short) override {}
    void handleSubscriptionAck(unsigned short, unsigned short, unsigned short) override {}
    void handleSubscriptionNegativeAck(unsigned short, unsigned short, unsigned short) override {}
    void handleResponse(SomeIP::CSomeIPMessage* msg) override;
    void handleErrorResponse(SomeIP::CSomeIPMessage* msg) override;
    void handleNotification(SomeIP::CSomeIPMessage* msg) override;
    // A delayed subscription's timer.
    int exec(int timerId, int flags) override;

    // Requests: 0 when handed to the connection, -1 when it failed.
    int offerService(const SomeIP::CServiceConfiguration& cfg);
    int stopOfferService(const SomeIP::CServiceConfiguration& cfg);
    int findService(unsigned short session, unsigned short service, unsigned short instance, unsigned char major,
                    unsigned int minor);
    int stopFindService(unsigned short session, unsigned short service, unsigned short instance, unsigned char major,
                        unsigned int minor);
    int clearSession(unsigned short session);
    int subscribeEventGroup(unsigned short session, unsigned short eventGroup, unsigned short service,
                            unsigned short instance, const SomeIP::CIPTuple& udp, const SomeIP::CIPTuple& tcp,
                            unsigned int delayMs);
    int stopsubscribeEventGroup(unsigned short session);
    int subscribeEventGroupAck(unsigned short session, const SomeIP::CIPTuple& multicast);
    int subscribeEventGroupNegativeAck(unsigned short session);
    void prepareSDMessage(SomeIP::CSomeIPMessage& msg, unsigned short methodId);

    void handleFindServiceResponse(SomeIP::CSomeIPMessage& msg);
    void handleStopOfferService(SomeIP::CSomeIPMessage& msg);
    void handleSubscribeEventGroup(SomeIP::CSomeIPMessage& msg);
    void handleStopSubscribeEventGroup(SomeIP::CSomeIPMessage& msg);
    void handleSubscribeEventGroupAck(SomeIP::CSomeIPMessage& msg);
    void handleSubscribeEventGroupNegativeAck(SomeIP::CSomeIPMessage& msg);

    // The delayed subscriptions not sent yet.
    size_t delayedSubscribes();

    std::weak_ptr<SomeIP::tcp_connector_t> mSDConnection;
    std::map<int, Subscribe> mDelayedSubscribes;
    SomeIP::CRecursiveMutex mDelayedSubscribesMutex;

private:
    int send(SomeIP::CSomeIPMessage& msg);
    int sendSubscribe(const Subscribe& s);
    int sendSearch(unsigned short methodId, unsigned short session, unsigned short service, unsigned short instance,
                   unsigned char major, unsigned int minor);
    int sendBare(unsigned short methodId, unsigned short session);
};

} // namespace SomeIPSD

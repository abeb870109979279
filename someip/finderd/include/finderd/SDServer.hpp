// The discovery daemon's server: registered at its own protocol adapter as
// the server of service 0xFFFF, instance 0xFFFF, it takes the local users'
// requests (over their TCP connections) and the SD messages of the network
// (method 0x8100), keeps the tables of offers, finds and peers, and sends the
// numbered SD messages of the announce machines.
#pragma once

#include <finderd/AnnounceSTM.hpp>
#include <finderd/SDMessage.hpp>
#include <finderd/SDSession.hpp>
#include <finderd/SubscribeSTM.hpp>

#include <someip/SomeIPProtocolAdapter.hpp>

#include <cstdint>
#include <list>
#include <memory>
#include <netinet/in.h>
#include <vector>

namespace SomeIPSD
{

using protocol_adapter_t = SomeIP::CSomeIPProtocolAdapter;
using connection_t = std::weak_ptr<SomeIP::sender_receiver_t>;

// One remote SD peer, keyed by its address.
struct HostHandle
{
    sockaddr_in mAddress{};
    uint8_t mLastMulticastRebootFlag = 0;
    uint8_t mLastUnicastRebootFlag = 0;
    uint16_t mLastMulticastSessionId = 0;
    uint16_t mLastUnicastSessionId = 0;
    SDSession mOutgoing;
    bool mMulticastSeen = false;
    bool mUnicastSeen = false;
};

// The four values the tables are searched by (wildcards allowed).
struct ServiceKey
{
    uint16_t mServiceID;
    uint16_t mInstanceID;
    uint8_t mMajorVersion;
    uint32_t mMinorVersion;

    ServiceInstanceMatcher matcher() const
    {
        return ServiceInstanceMatcher(mServiceID, mInstanceID, mMajorVersion, mMinorVersion);
    }
};

// One local offer. The machine points at the entry and the timing record:
// records live in lists, so neither moves.
struct ServerOfferServiceHandle
{
    CSDEntry mOfferEntry;
    SomeIP::CServiceConfiguration mConfiguration;
    std::shared_ptr<COfferServiceAnnounceSTM> mSTM; // empty for a local-only offer
    connection_t mOfferingUser;
};

// One remote offer or fixed service.
struct ClientOfferServiceHandle
{
    enum State
    {
        eUnknown = 0,
        eRunning = 1,
        eStopped = 2
    };
    int mState = eUnknown;
    CSDEntry mEntry;
    SomeIP::CServiceConfiguration mConfiguration;
    std::unique_ptr<sockaddr_in> mSource; // null for fixed services
    int mTTLTimer = -1;
    bool mFixed = false;
};

// One local user's find.
struct FindRequester
{
    uint16_t mInstanceID;
    uint8_t mMajorVersion;
    uint32_t mMinorVersion;
    uint16_t mSessionID;
    connection_t mConnection;
    bool mActive;
    bool mUses8BitMinor;
};

// One local find, shared by every requester of a matching key.
struct ServerFindServiceHandle
{
    CSDEntry mFindEntry;
    std::shared_ptr<CFindServiceAnnounceSTM> mSTM;
    std::vector<FindRequester> mRequesters;
};

// One local user's subscription. The counter is the entry's reserved field.
struct ServerSubscribeHandle
{
    CSDEntry mEntry;
    SomeIP::CEventGroupConfiguration mIdentification;
    // Empty for subscriptions to local and to fixed services.
    std::shared_ptr<CSubscribeEventAnnounceSTM> mSTM;
    connection_t mUser;
    uint16_t mClientID = 0;
    uint16_t mSessionID = 0;
    bool mRepeated = false;
};

// Another node's subscription to a local service.
struct ClientSubscribeHandle
{
    CSDEntry mEntry;
    SomeIP::CEventGroupConfiguration mIdentification;
    sockaddr_in mSubscriber{};
    uint16_t mForwardSession = 0;
    int mTTLTimer = -1;
    bool mAcknowledged = false;
};

// A subscription of the configuration ('U' lines), made by the daemon.
struct FixedSubscribeHandle
{
    CSDEntry mEntry;
    std::shared_ptr<CSubscribeEventAnnounceSTM> mSTM; // only for other nodes' services
    const SomeIP::CFixedSubscribe* mConfiguration = nullptr;
    int mResendTimer = -1; // while a local server has not acknowledged
    bool mRepeated = false;
};

// The environment switches of subscriptions: "SOMEIP_ENABLE_SIP_SD_844"
// (read once) and "SOMEIP_ENABLE_RESERVED_FIELD_INCREMENT" (read each time).
bool enableSIP_SD_844();
bool isReservedFieldIncrementEnabled();

class CSDServer : public SomeIP::CHandler, public SomeIP::CServer, public ISDSender
{
public:
    explicit CSDServer(protocol_adapter_t& adapter);
    ~CSDServer() override;
    CSDServer(const CSDServer&) = delete;
    CSDServer& operator=(const CSDServer&) = delete;

    // Made through here, so mSelf is set.
    static std::shared_ptr<CSDServer> create(protocol_adapter_t& adapter);

    void revealService();
    // The SD sender or the unicast listener was closed (a socket error): it
    // is started again every 123 ms until it is up; after the SD sender the
    // announcing machines are re-attached. One line per change of state.
    void sdSenderLost();
    void restartSDSender();
    void unicastListenerLost();
    void restartUnicastListener();
    int exec(int timerId, int flags) override;

    void handleRequest(SomeIP::CSomeIPMessage* msg) override;
    void handleSubscribeEventGroupRequest(unsigned short, unsigned short, const SomeIP::CIPTuple&,
                                          const SomeIP::CIPTuple&) override
    {
    }
    void handleStopSubscribeEventGroupRequest(unsigned short, unsigned short) override {}
    void handlePeerDisconnect(std::weak_ptr<SomeIP::sender_receiver_t> sr) override;

    // The dispatch of one request whose connection was checked; the fuzz
    // target enters here.
    void dispatchRequest(const connection_t& connection, SomeIP::CSomeIPMessage& msg);

    void handleStopRun();
    void handleResumeRun();

    // Entries sent in one SD message (0 when stopped, empty or failed).
    int multicastEntries(const std::vector<CSDEntry>& entries);
    int unicastEntries(const std::vector<CSDEntry>& entries, const sockaddr* destination);

    // ISDSender
    int multicastEntry(const CSDEntry& entry) override { return multicastEntries({entry}) ? 1 : 0; }
    int unicastEntry(const CSDEntry& entry, const sockaddr* destination) override
    {
        return unicastEntries({entry}, destination) ? 1 : 0;
    }
    SomeIP::CDispatcher& dispatcher() override { return mAdapter.mCommEngine; }

    int startTimer(int& timerId, uint32_t intervalMs, bool cyclic);
    void cancelTimer(int& timerId);

    void dumpTables();

    // Local requests (the handlers of the local protocol).
    void handleLocalOfferService(const connection_t& c, SomeIP::CSomeIPMessage& msg);
    void handleLocalOfferService_8bit_vmin(const connection_t& c, SomeIP::CSomeIPMessage& msg);
    void handleLocalStopOfferService(const connection_t& c, SomeIP::CSomeIPMessage& msg);
    void handleLocalFindService(const connection_t& c, SomeIP::CSomeIPMessage& msg);
    void handleLocalFindService_8bit_vmin(const connection_t& c, SomeIP::CSomeIPMessage& msg);
    void handleLocalStopFindService(const connection_t& c, SomeIP::CSomeIPMessage& msg);
    void handleLocalStopFindService_8bit_vmin(const connection_t& c, SomeIP::CSomeIPMessage& msg);
    void clearSession(const connection_t& c, uint16_t sessionId);

    void onLocalFindService(const connection_t& c, uint16_t service, uint16_t instance, uint8_t major, uint32_t minor,
                            bool uses8Bit, uint16_t sessionId);
    // Waiting local finders learn of an available service.
    void replyLocalFindService(const SomeIP::CServiceConfiguration& cfg);
    // One find response.
    void replyLocalFindService(const std::vector<std::shared_ptr<SomeIP::CServiceConfiguration>>& configs,
                               uint16_t sessionId, bool uses8Bit, const connection_t& c);
    // The local finders of a service that stopped are told.
    void sendStopOfferServiceLocal(const CSDEntry& offer);
    void stopLocalOffer(ServerOfferServiceHandle& record);
    // Its finders are told; the record stays, stopped.
    void stopRemoteOffer(ClientOfferServiceHandle& record);

    // SD messages from the network.
    void handleSDMessage(const connection_t& c, SomeIP::CSomeIPMessage& msg);
    // The entries of a message whose header passed, in message order.
    void sendNegativeAck(const std::vector<CSDEntry>& bad, const sockaddr* source);
    void handleRemoteEntries(const std::vector<CSDEntry>& good, const SomeIP::CSomeIPMessage& m, uint8_t flags);
    // From the session id and reboot flag of the peer's channel.
    bool hasRebooted(const sockaddr_in* source, uint8_t flags, uint16_t sessionId, bool unicast);
    void handleReboot(const sockaddr_in* source);
    void handleRemoteOfferService(const CSDEntry& e, const sockaddr_in* source);
    void handleRemoteStopOfferService(const CSDEntry& e, const sockaddr_in* source);
    void handleRemoteFindService(const CSDEntry& e, uint16_t sessionId, const sockaddr_in* source, bool unicast);
    void replyRemoteFindService(const std::vector<ServerOfferServiceHandle*>& offers, uint16_t sessionId,
                                const sockaddr_in* finder, bool unicast);

    // The fixed services' records, kept up or down by their hosts' reachability.
    void insertFixedConfigs();

    // Subscriptions: the local protocol's methods 15 to 18.
    void handleLocalSubscribeEventGroup(const connection_t& c, SomeIP::CSomeIPMessage& msg);
    void handleLocalStopSubscribeEventGroup(const connection_t& c, SomeIP::CSomeIPMessage& msg);
    void handleLocalSubscribeEventGroupAck(const connection_t& c, SomeIP::CSomeIPMessage& msg);
    void handleLocalSubscribeEventGroupNegativeAck(const connection_t& c, SomeIP::CSomeIPMessage& msg);
    // Good SUBSCRIBE and SUBSCRIBE_ACK entries of other nodes.
    void handleRemoteSubscribeEventGroup(const CSDEntry& e, const sockaddr_in* source);
    void handleRemoteStopSubscribeEventGroup(const CSDEntry& e, const sockaddr_in* source);
    void handleRemoteSubscribeEventGroupAck(const CSDEntry& e, const sockaddr_in* source);
    void handleRemoteSubscribeEventGroupNegativeAck(const CSDEntry& e, const sockaddr_in* source);
    // A running remote offer came again: its subscriptions are sent again.
    void repeatSubscribes(const ClientOfferServiceHandle& offer);
    // A service became available: the configured subscriptions of it.
    void sendFixedSubscribes(const ClientOfferServiceHandle& offer);
    void sendFixedSubscribes(const ServerOfferServiceHandle& offer);
    // A service went away: its finders told, its subscriptions dropped.
    void cleanupService(const CSDEntry& offer);
    void stopFixedSubscribes(const CSDEntry& offer);
    void cleanupSubscribers(const CSDEntry& offer);
    void handleStopRun_remoteSubscribes();
    // The SD sender is back: every subscribe machine takes it again.
    void networkUpSubscriptions();
    // A user's subscriptions end (of one session, or all when null).
    void clearSubscriptions(const connection_t& c, const uint16_t* session);

    // Caps on what the network can make the daemon keep.
    static const size_t kMaxRemoteSubscriptions = 4096;

    // Caps on what the network can make the daemon keep.
    static const size_t kMaxRemoteOffers = 4096;
    static const size_t kMaxHostHandles = 1024;

    // The tables, in the order they are released.
    std::list<ServerOfferServiceHandle> ServerOSHs;
    std::list<ClientOfferServiceHandle> mClientOSHs;
    std::list<ServerFindServiceHandle> mServerFSH;
    std::list<HostHandle> HostHandles;
    std::list<ServerSubscribeHandle> ServerSHs;
    std::list<ClientSubscribeHandle> ClientSHs;
    std::list<FixedSubscribeHandle> mFixedSHs;
    uint16_t mForwardSessionCounter = 1;

    uint16_t mSDPort = 0; // network order
    SDSession mMulticastSession;
    SDSession mUnicastSession;
    bool mStopped = false;
    int mRevealRetryTimer = -1;
    // A listening socket of the SD endpoint being started again.
    struct ListenerRecovery
    {
        const char* mName;
        int mTimer = -1;
        unsigned mFailures = 0;
    };
    void listenerLost(ListenerRecovery& r);
    // false: not started, tried again later.
    bool listenerRestarted(ListenerRecovery& r, bool started);
    ListenerRecovery mSenderRecovery{"SD sender"};
    ListenerRecovery mUnicastRecovery{"unicast listener"};
    int mLinkCheckTimer = -1;
    uint32_t mLinkCheckPeriod = 100; // ms, doubled after each check up to 6400

private:
    void offerService(const connection_t& c, const SomeIP::CServiceConfiguration& cfg);
    void stopFindService(const connection_t& c, uint16_t service, uint16_t instance, uint8_t major, uint32_t minor,
                         uint16_t sessionId);
    // The next session of unicasts to that peer.
    SDSession& nextUnicastSession(const sockaddr_in& destination);
    int sendSDMessage(const std::vector<CSDEntry>& entries, SDSession& session, const sockaddr_in* destination);
    bool sendLocal(const connection_t& c, SomeIP::CSomeIPMessage& msg);
    uint16_t nextForwardSession() { return ++mForwardSessionCounter; }
    // The smallest of 16 counters that no other subscription of its event
    // group uses (0 when all are in use).
    uint16_t getNextCounter(const CSDEntry& entry, const void* self);
    // A local user's subscription to a local service, forwarded under that
    // session id.
    bool forwardedAs(const ServerSubscribeHandle& r, uint16_t session);
    ServerOfferServiceHandle* localOffer(uint16_t service, uint16_t instance);
    ClientOfferServiceHandle* remoteOffer(uint16_t service, uint16_t instance);
    void forwardLocalSubscribeEventGroupLocal(const ServerSubscribeHandle& r, const SomeIP::CIPTuple& tcp,
                                              const SomeIP::CIPTuple& udp);
    void forwardRemoteSubscribeEventGroupLocal(const ClientSubscribeHandle& r, const SomeIP::CIPTuple& tcp,
                                               const SomeIP::CIPTuple& udp);
    void forwardLocalStopSubscribeEventGroupLocal(const ServerSubscribeHandle& r);
    void forwardRemoteStopSubscribeEventGroupLocal(const ClientSubscribeHandle& r);
    void sendFixedSubscribe(const ClientOfferServiceHandle& offer, const SomeIP::CFixedSubscribe& cfg);
    // Method 15 of a fixed subscription to its local server.
    void sendFixedSubscribeLocal(const FixedSubscribeHandle& r);
    // The subscriptions of a user's connection (and session) that end.
    template <class Pred> void stopLocalSubscriptions(Pred matches);
    void sendSubscribeNack(const CSDEntry& subscribe, const sockaddr_in* to, const char* failure);
    // Expiries of the subscription timers; false when the id is none of them.
    bool execSubscriptionTimer(int timerId);
    void dumpSubscriptions();
    // Removes the requesters that match and stops machines left without any.
    template <class Pred> void dropRequesters(const char* where, Pred matches);

    protocol_adapter_t& mAdapter;
    std::weak_ptr<CSDServer> mSelf;
    SomeIP::CSomeIPSession mSession;
    SomeIP::CServiceConfiguration mOwnConfiguration;
};

// The offer entry of a local offer: TCP option, then UDP option, each only
// when its port is not 0.
CSDEntry makeOfferEntry(const SomeIP::CServiceConfiguration& cfg, const CAnnounceDelayConfig& timing);
// Service, instance and versions of the entry; the first TCP and the first
// UDP IPv4 endpoint as its tuples.
SomeIP::CServiceConfiguration configFromOfferEntry(const CSDEntry& e);
// Address and port equal: one SD peer.
bool sameAddress(const sockaddr_in& a, const sockaddr_in& b);
// The offer timing of a service instance: the file's, else the built-in one.
const COfferServiceTimingConfig& offerTimingOf(uint16_t service, uint16_t instance);
// An offer entry with an endpoint on 127.0.0.1: never announced.
bool isLocalOnly(const CSDEntry& offer);

} // namespace SomeIPSD

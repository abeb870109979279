// The object through which a program uses SOME/IP: its servers, the
// transports they share, the requests that wait for responses. All state is
// touched in the dispatch thread only; calls from other threads become
// commands that the dispatcher runs in order.
#pragma once

#include <someip/Dispatcher.hpp>
#include <someip/IPTuple.hpp>
#include <someip/RecursiveMutex.hpp>
#include <someip/Semaphore.hpp>
#include <someip/ServiceConfiguration.hpp>
#include <someip/SomeIPMessage.hpp>
#include <someip/TCPConnectionAcceptor.hpp>
#include <someip/TCPConnector.hpp>
#include <someip/UDPTransport.hpp>

#include <atomic>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <pthread.h>
#include <vector>

struct sockaddr;
struct sockaddr_in;

namespace SomeIPSD
{
class CSomeIPLocalSDClient;
}

namespace SomeIP
{

class CSomeIPProtocolAdapter;

using sender_receiver_t = CSocketSenderReceiver<CDispatcher, CSomeIPProtocolAdapter>;
using tcp_acceptor_t = CTCPConnectionAcceptor<CDispatcher, CSomeIPProtocolAdapter>;
using tcp_datareceiver_t = tcp_acceptor_t::receive_handler_t;
using tcp_connector_t = CTCPConnector<CDispatcher, CSomeIPProtocolAdapter>;
using udp_listener_t = CUDPListener<CDispatcher, CSomeIPProtocolAdapter>;
using udp_connector_t = CUDPConnector<CDispatcher, CSomeIPProtocolAdapter>;
using multicast_handler_t = CMulticastHandler<CDispatcher, CSomeIPProtocolAdapter>;

// The context of the request a server is handling; replaced on each request.
class CSomeIPSession
{
public:
    CSomeIPSession() = default;
    ~CSomeIPSession();
    CSomeIPSession(const CSomeIPSession&) = delete;
    CSomeIPSession& operator=(const CSomeIPSession&) = delete;

    void storeSession(const std::weak_ptr<sender_receiver_t>& sr, CSomeIPMessage* msg);

    std::weak_ptr<sender_receiver_t> mSenderReceiver;
    unsigned short mMethodID = 0;
    unsigned short mClientID = 0;
    unsigned short mSessionID = 0;
    sockaddr* mpSourceAddress = nullptr; // owned copy, null when the request had none
};

// The base of a program's server objects; the adapter holds them weakly.
class CServer
{
public:
    virtual ~CServer() = default;
    virtual void handlePeerDisconnect(std::weak_ptr<sender_receiver_t> /*sr*/) {}
    virtual void handleRequest(CSomeIPMessage* msg) = 0;
    // A subscriber of one of its event groups; the server connects it and
    // answers with subscribeEventGroupAck or subscribeEventGroupNegativeAck.
    virtual void handleSubscribeEventGroupRequest(unsigned short /*session*/, unsigned short /*eventGroup*/,
                                                  const CIPTuple& /*udp*/, const CIPTuple& /*tcp*/)
    {
    }
    virtual void handleStopSubscribeEventGroupRequest(unsigned short /*session*/, unsigned short /*eventGroup*/) {}
    // The daemon passed the acknowledgement on.
    virtual void handleSubscriptionAckWait(unsigned short /*session*/, unsigned short /*eventGroup*/) {}

    void processRequest(const std::weak_ptr<sender_receiver_t>& sr, CSomeIPMessage* msg);

    CSomeIPSession* mpSession = nullptr;
    std::weak_ptr<sender_receiver_t> mUDPSenderReceiver;
    std::weak_ptr<sender_receiver_t> mEventSenderReceiver;
};

// The base of a program's client objects. The adapter holds them weakly and
// calls them in the dispatch thread only.
class CClient
{
public:
    explicit CClient(CSomeIPProtocolAdapter& adapter) : mAdapter(adapter) {}
    virtual ~CClient() = default;
    virtual void handlePeerDisconnect(std::weak_ptr<sender_receiver_t> sr) = 0;
    // The instances a search found; the adapter ignores the result.
    virtual int handleServiceResolved(std::vector<std::shared_ptr<CServiceConfiguration>>& configs) = 0;
    virtual void handleServiceStopped(unsigned short serviceId, unsigned short instanceId) = 0;
    // Either connector may be empty.
    virtual void handleClientConnected(unsigned short serviceId, unsigned short instanceId,
                                       std::weak_ptr<tcp_connector_t> tcp, std::weak_ptr<udp_connector_t> udp) = 0;
    virtual void handleClientConnectFailed(unsigned short serviceId, unsigned short instanceId) = 0;
    // Not called by the adapter.
    virtual void handleClientDisconnected(unsigned short serviceId, unsigned short instanceId) = 0;
    virtual void handleSubscriptionAck(unsigned short eventGroupId, unsigned short serviceId,
                                       unsigned short instanceId) = 0;
    // Not called by the adapter.
    virtual void handleSubscriptionNegativeAck(unsigned short eventGroupId, unsigned short serviceId,
                                               unsigned short instanceId) = 0;
    virtual void handleResponse(CSomeIPMessage* msg) = 0;
    virtual void handleErrorResponse(CSomeIPMessage* msg) = 0;
    virtual void handleNotification(CSomeIPMessage* msg) = 0;

    CSomeIPProtocolAdapter& mAdapter;
    // The program's own; the library never sets or reads it.
    std::shared_ptr<void> mspUserData;
};

// What a client hands to connectClient and disconnectClient; only read.
struct CConnectionConfiguration
{
    CServiceClientConfiguration* mpClientConfig = nullptr;
    std::shared_ptr<CServiceConfiguration> mspServiceConfig; // one of those handleServiceResolved gave
    std::weak_ptr<sender_receiver_t> mTCPConnection;         // kept by the client from handleClientConnected
    std::weak_ptr<sender_receiver_t> mUDPConnection;
};

// One search for a service instance and version, shared by the clients
// asking for the same thing.
struct FindServiceWaitHandle
{
    FindServiceWaitHandle(unsigned short s, unsigned short i, unsigned char major, unsigned char minor,
                          unsigned short id)
        : mServiceID(s), mInstanceID(i), mMajorVersion(major), mMinorVersion(minor), mID(id)
    {
    }
    bool isEmpty() const { return mActiveClients.empty() && mInactiveClients.empty(); }

    unsigned short mServiceID;
    unsigned short mInstanceID;
    unsigned char mMajorVersion;
    unsigned char mMinorVersion; // low 8 bits of the searched minor version
    unsigned short mID;          // session id of the search at the daemon
    std::map<unsigned short, std::weak_ptr<CClient>> mActiveClients;
    std::map<unsigned short, std::weak_ptr<CClient>> mInactiveClients;
};

// A search of that service, instance and major version whose minor version
// equals the low 8 bits of the given one.
struct FindParamMatcher
{
    FindParamMatcher(unsigned short s, unsigned short i, unsigned char major, unsigned int minor)
        : mServiceID(s), mInstanceID(i), mMajorVersion(major), mMinorVersion(static_cast<unsigned char>(minor))
    {
    }
    bool operator()(const FindServiceWaitHandle& h) const
    {
        return h.mServiceID == mServiceID && h.mInstanceID == mInstanceID && h.mMajorVersion == mMajorVersion &&
               h.mMinorVersion == mMinorVersion;
    }
    unsigned short mServiceID;
    unsigned short mInstanceID;
    unsigned char mMajorVersion;
    unsigned char mMinorVersion;
};

// A client to be told of a stopped offer.
struct ClientCallBack
{
    unsigned short mClientID;
    std::weak_ptr<CClient> mClient;
};

// A caller's function object, run in the dispatch thread.
class GenericFunction
{
public:
    virtual ~GenericFunction() = default;
    virtual void operator()() = 0;
};

// One request waiting for its response.
struct PendingRequestHandle
{
    PendingRequestHandle(std::shared_ptr<sender_receiver_t> sr, const unsigned char* header);
    ~PendingRequestHandle();
    PendingRequestHandle(const PendingRequestHandle&) = delete;
    PendingRequestHandle& operator=(const PendingRequestHandle&) = delete;

    std::shared_ptr<sender_receiver_t> mSenderReceiver;
    unsigned char* mpHeader; // owned 16-byte copy
};

typedef int PACommandType;
enum
{
    ADD_SERVER = 0,
    REMOVE_SERVER = 1,
    CONNECT_CLIENT = 2,
    DISCONNECT_CLIENT = 3,
    FIND_SERVICE = 4,
    STOP_FIND_SERVICE = 5,
    SUBSCRIBE = 6,
    STOP_SUBSCRIBE = 7,
    SUBSCRIBE_ACK = 8,
    CONNECT_SUBSCRIBED_CLIENT = 10,
    HANDLE_SOCKET_ERROR = 12,
    HANDLE_DATA = 13,
    ENQUEUE_GENERIC_FUNCTION = 14,
    HANDLE_TCP_CONNECTED = 15,
    HANDLE_TCP_CONNECT_FAILED = 16,
};

struct PACommand
{
    explicit PACommand(PACommandType t) : mType(t) {}
    virtual ~PACommand() = default;
    PACommandType mType;
};

struct AddServerCommand : PACommand
{
    AddServerCommand(std::weak_ptr<CServer> s, CServiceConfiguration* c)
        : PACommand(ADD_SERVER), mServer(std::move(s)), mpConfig(c)
    {
    }
    std::weak_ptr<CServer> mServer;
    CServiceConfiguration* mpConfig; // the caller's, kept alive by the caller
};

struct RemoveServerCommand : PACommand
{
    RemoveServerCommand(unsigned short s, unsigned short i) : PACommand(REMOVE_SERVER), mServiceID(s), mInstanceID(i) {}
    unsigned short mServiceID;
    unsigned short mInstanceID;
    CSemaphore mSem;
    int mResult = -1;
};

struct FindServiceCommandBase : PACommand
{
    explicit FindServiceCommandBase(PACommandType t) : PACommand(t) {}
};

struct FindServiceCommand : FindServiceCommandBase
{
    FindServiceCommand(unsigned short s, unsigned short i, unsigned char major, unsigned int minor,
                       unsigned short clientId, std::weak_ptr<CClient> client)
        : FindServiceCommandBase(FIND_SERVICE), mServiceID(s), mInstanceID(i), mMajorVersion(major),
          mMinorVersion(minor), mClientID(clientId), mClient(std::move(client))
    {
    }
    unsigned short mServiceID;
    unsigned short mInstanceID;
    unsigned char mMajorVersion;
    unsigned int mMinorVersion;
    unsigned short mClientID;
    std::weak_ptr<CClient> mClient;
};

struct StopFindServiceCommand : FindServiceCommandBase
{
    StopFindServiceCommand(unsigned short s, unsigned short i, unsigned char major, unsigned int minor,
                           unsigned short clientId)
        : FindServiceCommandBase(STOP_FIND_SERVICE), mServiceID(s), mInstanceID(i), mMajorVersion(major),
          mMinorVersion(minor), mClientID(clientId)
    {
    }
    unsigned short mServiceID;
    unsigned short mInstanceID;
    unsigned char mMajorVersion;
    unsigned int mMinorVersion;
    unsigned short mClientID;
};

struct ConnectionCommand : PACommand
{
    ConnectionCommand(PACommandType t, unsigned short s, unsigned short i, unsigned short c, const CIPTuple& localTcp,
                      const CIPTuple& peerTcp, const CIPTuple& localUdp, const CIPTuple& peerUdp)
        : PACommand(t), mServiceID(s), mInstanceID(i), mClientID(c), mLocalTCPTuple(localTcp), mPeerTCPTuple(peerTcp),
          mLocalUDPTuple(localUdp), mPeerUDPTuple(peerUdp)
    {
    }
    unsigned short mServiceID;
    unsigned short mInstanceID;
    unsigned short mClientID;
    CIPTuple mLocalTCPTuple;
    CIPTuple mPeerTCPTuple;
    CIPTuple mLocalUDPTuple;
    CIPTuple mPeerUDPTuple;
};

struct ConnectClientCommand : ConnectionCommand
{
    ConnectClientCommand(const ConnectionCommand& c, std::weak_ptr<CClient> client)
        : ConnectionCommand(c), mClient(std::move(client))
    {
        mType = CONNECT_CLIENT;
    }
    std::weak_ptr<CClient> mClient;
};

struct DisconnectClientCommand : ConnectionCommand
{
    explicit DisconnectClientCommand(const ConnectionCommand& c) : ConnectionCommand(c) { mType = DISCONNECT_CLIENT; }
    CSemaphore mSem;
    int mResult = -1;
};

struct HandleSocketErrorCommand : PACommand
{
    HandleSocketErrorCommand(std::shared_ptr<sender_receiver_t> sr, int err);
    std::shared_ptr<sender_receiver_t> mSenderReceiver;
    std::shared_ptr<tcp_acceptor_t> mAcceptor; // set instead for a listening socket's error
    int mErrno;
    unsigned int mLocalIP;
    unsigned short mLocalPort;
    unsigned int mPeerIP;
    unsigned short mPeerPort;
};

struct HandleDataCommand : PACommand
{
    HandleDataCommand(std::weak_ptr<sender_receiver_t> sr, unsigned char* data, unsigned int len, sockaddr* from,
                      sockaddr* to);
    ~HandleDataCommand() override;
    std::weak_ptr<sender_receiver_t> mSenderReceiver;
    unsigned char* mpData; // owned until handled
    unsigned int mLength;
    sockaddr* mpFrom; // owned copies, may be null
    sockaddr* mpTo;
};

struct GenericFunctionCommand : PACommand
{
    explicit GenericFunctionCommand(GenericFunction* f) : PACommand(ENQUEUE_GENERIC_FUNCTION), mpFunction(f) {}
    ~GenericFunctionCommand() override { delete mpFunction; }
    GenericFunction* mpFunction;
};

struct HandleTCPConnectedCommand : PACommand
{
    explicit HandleTCPConnectedCommand(std::shared_ptr<sender_receiver_t> sr)
        : PACommand(HANDLE_TCP_CONNECTED), mSenderReceiver(std::move(sr))
    {
    }
    std::shared_ptr<sender_receiver_t> mSenderReceiver;
};

struct HandleTCPConnectFailedCommand : PACommand
{
    explicit HandleTCPConnectFailedCommand(std::shared_ptr<sender_receiver_t> sr)
        : PACommand(HANDLE_TCP_CONNECT_FAILED), mSenderReceiver(std::move(sr))
    {
    }
    std::shared_ptr<sender_receiver_t> mSenderReceiver;
};

// One event-group subscription of one of the program's clients.
struct Subscription
{
    Subscription(unsigned short service, unsigned short client, unsigned short eventGroup, unsigned short instance,
                 unsigned short session, const CIPTuple& tcp, const CIPTuple& udp)
        : mServiceID(service), mClientID(client), mEventGroupID(eventGroup), mInstanceID(instance), mSessionID(session),
          mTCPTuple(tcp), mUDPTuple(udp)
    {
    }
    unsigned short mServiceID;
    unsigned short mClientID;
    unsigned short mEventGroupID;
    unsigned short mInstanceID;
    unsigned short mSessionID; // its id at the daemon
    CIPTuple mTCPTuple;        // the client's own ends, zero when none
    CIPTuple mUDPTuple;
    CIPTuple mMulticastGroupTuple; // named by the acknowledgement
};

// A subscription to one of the program's servers whose acknowledgement the
// daemon has still to confirm.
struct SubscribeAckWaitHandle
{
    SubscribeAckWaitHandle(unsigned short s, unsigned short i, unsigned short g, std::weak_ptr<CServer> server)
        : mServiceID(s), mInstanceID(i), mEventGroupID(g), mServer(std::move(server))
    {
    }
    unsigned short mServiceID;
    unsigned short mInstanceID;
    unsigned short mEventGroupID;
    std::weak_ptr<CServer> mServer;
};

// A subscriber as a server keeps it; connectSubcribedClient fills the
// destinations events go to.
template <class ProtocolAdapterT> struct CSubscriberHandle
{
    CSubscriberHandle() = default;
    CSubscriberHandle(unsigned short id, const CIPTuple& tcp, const CIPTuple& udp)
        : mSubscriptionID(id), mTCPTuple(tcp), mUDPTuple(udp)
    {
    }
    unsigned short mSubscriptionID = 0;
    CIPTuple mTCPTuple;
    CIPTuple mUDPTuple;
    std::unique_ptr<sockaddr_in> mpUDPDestination;
    std::weak_ptr<sender_receiver_t> mTCPConnection;
};

struct SubscribeCommand : PACommand
{
    SubscribeCommand(unsigned short s, unsigned short c, unsigned short g, unsigned short i,
                     std::weak_ptr<sender_receiver_t> tcp, std::weak_ptr<sender_receiver_t> udp)
        : PACommand(SUBSCRIBE), mServiceID(s), mClientID(c), mEventGroupID(g), mInstanceID(i),
          mTCPConnection(std::move(tcp)), mUDPConnection(std::move(udp))
    {
    }
    unsigned short mServiceID;
    unsigned short mClientID;
    unsigned short mEventGroupID;
    unsigned short mInstanceID;
    std::weak_ptr<sender_receiver_t> mTCPConnection;
    std::weak_ptr<sender_receiver_t> mUDPConnection;
};

struct StopSubscribeCommand : PACommand
{
    StopSubscribeCommand(unsigned short s, unsigned short c, unsigned short g)
        : PACommand(STOP_SUBSCRIBE), mServiceID(s), mClientID(c), mEventGroupID(g)
    {
    }
    unsigned short mServiceID;
    unsigned short mClientID;
    unsigned short mEventGroupID;
};

struct SubscribeAckCommand : PACommand
{
    SubscribeAckCommand(unsigned short session, const CIPTuple& multicast, std::weak_ptr<CServer> server,
                        unsigned short g)
        : PACommand(SUBSCRIBE_ACK), mSessionID(session), mMulticastTuple(multicast), mServer(std::move(server)),
          mEventGroupID(g)
    {
    }
    unsigned short mSessionID;
    CIPTuple mMulticastTuple;
    std::weak_ptr<CServer> mServer;
    unsigned short mEventGroupID;
};

class CSomeIPProtocolAdapter;

struct ConnectSubscribedClientCommand : PACommand
{
    explicit ConnectSubscribedClientCommand(CSubscriberHandle<CSomeIPProtocolAdapter>* h)
        : PACommand(CONNECT_SUBSCRIBED_CLIENT), mpHandle(h)
    {
    }
    CSemaphore mSem;
    int mResult = 0;
    CSubscriberHandle<CSomeIPProtocolAdapter>* mpHandle;
};

// A connector matches when it exists, the local tuple's address and port are
// each 0 or equal to its local side, and the peer tuple equals its peer side.
struct SocketHandlerMatcher
{
    SocketHandlerMatcher(const CIPTuple& local, const CIPTuple& peer) : mLocal(local), mPeer(peer) {}
    template <class T> bool operator()(const std::shared_ptr<T>& c) const
    {
        return c && (mLocal.mIPAddress == 0 || mLocal.mIPAddress == c->getLocalIP()) &&
               (mLocal.mPort == 0 || mLocal.mPort == c->getLocalPort()) && mPeer.mIPAddress == c->getPeerIP() &&
               mPeer.mPort == c->getPeerPort();
    }
    CIPTuple mLocal;
    CIPTuple mPeer;
};

// Orders the servers map: service, instance, versions, then the three tuples.
struct ServiceConfigurationLess
{
    bool operator()(const CServiceConfiguration& a, const CServiceConfiguration& b) const;
};
using ServerMap = std::map<CServiceConfiguration, std::weak_ptr<CServer>, ServiceConfigurationLess>;

// A server entry of that service whose TCP or UDP tuple is (ip, port).
struct ServerMatcher
{
    ServerMatcher(unsigned short s, unsigned int ip, unsigned short port) : mServiceID(s), mTuple(ip, port) {}
    bool operator()(const ServerMap::value_type& e) const
    {
        return e.first.mServiceID == mServiceID && (e.first.mTCPTuple == mTuple || e.first.mUDPTuple == mTuple);
    }
    unsigned short mServiceID;
    CIPTuple mTuple;
};

// A server entry of that service and instance (0xFFFF: any instance).
struct ServerInstanceMatcher
{
    ServerInstanceMatcher(unsigned short s, unsigned short i) : mServiceID(s), mInstanceID(i) {}
    bool operator()(const ServerMap::value_type& e) const
    {
        return e.first.mServiceID == mServiceID && (mInstanceID == 0xFFFF || e.first.mInstanceID == mInstanceID);
    }
    unsigned short mServiceID;
    unsigned short mInstanceID;
};

// A map entry whose listener is that very sender-receiver.
struct PointerMatcher
{
    explicit PointerMatcher(const sender_receiver_t* p) : mPointer(p) {}
    template <class T> bool operator()(const std::shared_ptr<T>& v) const
    {
        return static_cast<const void*>(v.get()) == static_cast<const void*>(mPointer);
    }
    const sender_receiver_t* mPointer;
};
struct PairMatcher
{
    explicit PairMatcher(PointerMatcher m) : mMatcher(m) {}
    template <class P> bool operator()(const P& pair) const { return mMatcher(pair.second); }
    PointerMatcher mMatcher;
};

class __attribute__((visibility("default"))) CSomeIPProtocolAdapter
    : public Dispatchable,
      public std::enable_shared_from_this<CSomeIPProtocolAdapter>
{
public:
    explicit CSomeIPProtocolAdapter(CDispatcher& engine);
    ~CSomeIPProtocolAdapter() override;
    CSomeIPProtocolAdapter(const CSomeIPProtocolAdapter&) = delete;
    CSomeIPProtocolAdapter& operator=(const CSomeIPProtocolAdapter&) = delete;

    // Command queue.
    int singleDispatch() override;
    bool isReadyToDispatch() override { return haveQueueData(); }
    bool haveQueueData();
    void enqueue(const std::shared_ptr<PACommand>& cmd);
    std::shared_ptr<PACommand> dequeue(bool& last);
    void removeCmdFromQueue(const std::shared_ptr<PACommand>& cmd);
    void enqueueGenericFunction(GenericFunction* f);
    bool canDispatchInThisThread() const;
    static pthread_t currentThreadId();
    CSomeIPProtocolAdapter& self() { return *this; }
    void setWakeupModeActiv(bool) {}
    size_t queuedCommands();

    // Servers.
    int addServer(CServiceConfiguration* cfg, const std::weak_ptr<CServer>& server);
    int _addServer(CServiceConfiguration& cfg, const std::weak_ptr<CServer>& server);
    int removeServer(unsigned short serviceId, unsigned short instanceId);
    int _removeServer(unsigned short serviceId, unsigned short instanceId);
    std::weak_ptr<CServer> findServer(unsigned short serviceId, unsigned int ip, unsigned short port);
    std::weak_ptr<CServer> findServer(unsigned short serviceId, unsigned short instanceId);
    std::weak_ptr<CServer> findServer(unsigned short serviceId) { return findServer(serviceId, 0xFFFF); }
    void findServers(unsigned int ip, unsigned short port, std::list<std::weak_ptr<CServer>>& out);
    std::weak_ptr<CClient> findClient(unsigned short serviceId, unsigned short clientId);

    // Clients and service lookup.
    int findService(unsigned short serviceId, unsigned short instanceId, unsigned char major, unsigned int minor,
                    unsigned short clientId, const std::shared_ptr<CClient>& client);
    int _findService(unsigned short serviceId, unsigned short instanceId, unsigned char major, unsigned int minor,
                     unsigned short clientId, const std::weak_ptr<CClient>& client);
    int stopFindService(unsigned short serviceId, unsigned short instanceId, unsigned char major, unsigned int minor,
                        unsigned short clientId);
    int _stopFindService(unsigned short serviceId, unsigned short instanceId, unsigned char major, unsigned int minor,
                         unsigned short clientId);
    int connectClient(const CConnectionConfiguration& connCfg, const std::shared_ptr<CClient>& client);
    int _connectClient(const ConnectClientCommand& cmd);
    int disconnectClient(const CConnectionConfiguration& connCfg);
    int _disconnectClient(const ConnectionCommand& cmd);
    // Searches and subscriptions number from here; 0 is never handed out.
    unsigned short newSessionId();

    // The local discovery client; getLocalSDClient connects it when needed
    // (dispatch thread only).
    int startLocalSDClient();
    std::shared_ptr<SomeIPSD::CSomeIPLocalSDClient>& getLocalSDClient();
    int destroyLocalSDClient();

    // Event groups, client side.
    int subscribeEventGroup(unsigned short eventGroup, bool useTCP, bool useUDP,
                            const CConnectionConfiguration& connCfg);
    int _subscribeEventGroup(unsigned short serviceId, unsigned short clientId, unsigned short eventGroup,
                             unsigned short instanceId, const std::weak_ptr<sender_receiver_t>& tcp,
                             const std::weak_ptr<sender_receiver_t>& udp);
    int stopsubscribeEventGroup(unsigned short eventGroup, const CConnectionConfiguration& connCfg);
    // 0 when a subscription was stopped, -1 when none matched.
    int _stopsubscribeEventGroup(unsigned short serviceId, unsigned short clientId, unsigned short eventGroup);

    // Event groups, server side.
    int subscribeEventGroupAck(unsigned short session, const CIPTuple& multicast, const std::weak_ptr<CServer>& server,
                               unsigned short eventGroup);
    int _subscribeEventGroupAck(unsigned short session, const CIPTuple& multicast, const std::weak_ptr<CServer>& server,
                                unsigned short eventGroup);
    // Dispatch thread only.
    int subscribeEventGroupNegativeAck(unsigned short session);
    int _subscribeEventGroupNegativeAck(unsigned short) { return 0; }
    int connectSubcribedClient(CSubscriberHandle<CSomeIPProtocolAdapter>& handle);
    int _connectSubscribedClient(CSubscriberHandle<CSomeIPProtocolAdapter>& handle);
    int disconnectSubcribedClient(CConnectionConfiguration* cfg, CSubscriberHandle<CSomeIPProtocolAdapter>* handle,
                                  bool, bool);
    int _disconnectSubscribedClient(CConnectionConfiguration* cfg, CSubscriberHandle<CSomeIPProtocolAdapter>* handle);

    // From the local discovery client, in the dispatch thread.
    int onOfferService(unsigned short session, std::vector<std::shared_ptr<CServiceConfiguration>>& configs);
    int onStopOfferService(unsigned short session);
    int onSubscribeEventGroupAck(unsigned short session, CIPTuple multicast);
    int onSubscribeEventGroupNack(unsigned short session);
    int onSubscribeEventGroup(unsigned short session, unsigned short eventGroup, unsigned short serviceId,
                              unsigned short instanceId, CIPTuple& udp, CIPTuple& tcp);
    int onStopSubscribeEventGroup(unsigned short eventGroup, unsigned short serviceId, unsigned short instanceId,
                                  unsigned short session);
    int onSubscribeEventGroupAckResponse(unsigned short session);

    // Listeners and connectors, shared and counted.
    std::shared_ptr<tcp_acceptor_t> startTCPAcceptor(const CIPTuple& t);
    std::shared_ptr<udp_listener_t> startUDPAcceptor(const CIPTuple& t);
    std::shared_ptr<multicast_handler_t> startMulticastHandler(const CIPTuple& t);
    int stopTCPAcceptor(const CIPTuple& t);
    int stopUDPAcceptor(const CIPTuple& t);
    int stopMulticastHandler(const CIPTuple& t);
    std::shared_ptr<tcp_connector_t> connectTCPConnector(const CIPTuple& local, const CIPTuple& peer,
                                                         bool dropOnFailure, bool async);
    std::shared_ptr<tcp_connector_t> connectTCPConnector(const CIPTuple& local, const CIPTuple& peer, bool async)
    {
        return connectTCPConnector(local, peer, false, async);
    }
    std::shared_ptr<tcp_connector_t> reconnectTCPConnector(const CIPTuple& local, const CIPTuple& peer);
    int disconnectTCPConnector(const CIPTuple& local, const CIPTuple& peer);
    std::shared_ptr<udp_connector_t> connectUDPConnector(const CIPTuple& local, const CIPTuple& peer);
    int disconnectUDPConnector(const CIPTuple& local, const CIPTuple& peer);
    std::shared_ptr<tcp_datareceiver_t> findAcceptedHandler(const CIPTuple& peer);

    // Reports from transports.
    void handleConnected(const std::shared_ptr<sender_receiver_t>& sr);
    void handleConnectFailed(const std::shared_ptr<sender_receiver_t>& sr);
    int handleSocketError(const std::shared_ptr<sender_receiver_t>& sr, int err);
    int handleSocketError(const std::shared_ptr<tcp_acceptor_t>& acceptor, int err);
    void _handleConnected(const std::shared_ptr<sender_receiver_t>& sr);
    void _handleConnectFailed(const std::shared_ptr<sender_receiver_t>& sr);
    int _handleSocketError(const std::shared_ptr<sender_receiver_t>& sr, int err, unsigned int localIP,
                           unsigned short localPort, unsigned int peerIP, unsigned short peerPort);
    int _handlePeerDisconnect(const std::shared_ptr<sender_receiver_t>& sr);
    int _handleAcceptorError(const std::shared_ptr<tcp_acceptor_t>& acceptor, int err);

    // Incoming messages.
    int handleData(const std::shared_ptr<sender_receiver_t>& sr, sockaddr* sender, sockaddr* receiver,
                   unsigned char* data, unsigned int length);
    int _handleData(const std::shared_ptr<sender_receiver_t>& sr, unsigned char* data, unsigned int length,
                    sockaddr* sender, sockaddr* receiver);
    int validateHeader(const std::shared_ptr<sender_receiver_t>& sr, unsigned char* header, sockaddr* address,
                       bool shortLimit);
    int sendErrorHeader(const std::shared_ptr<sender_receiver_t>& sr, unsigned char* header, unsigned char returnCode,
                        sockaddr* destination);
    int handleMessage(const std::shared_ptr<sender_receiver_t>& sr, CSomeIPMessage& msg);

    // Sending.
    int doSend(const std::weak_ptr<sender_receiver_t>& sr, CSomeIPMessage& msg);
    int doSendMessage(const std::weak_ptr<sender_receiver_t>& sr, CSomeIPMessage& msg);

    // At most 1024 bytes, 16 to a line, through the message logger.
    static void dumpMessage(const char* title, const unsigned char* bytes, unsigned int length);

    class CZyPrivate;

private:
    // A client connected over its connectors (either may be empty): entered
    // in the clients and told.
    void clientConnected(const ConnectClientCommand& cmd, const std::shared_ptr<CClient>& client,
                         const std::shared_ptr<tcp_connector_t>& tcp, const std::shared_ptr<udp_connector_t>& udp);
    // A client whose TCP connector is up: its UDP connector too when it has a
    // peer UDP endpoint, then connected; 0, or -1 after handleClientConnectFailed.
    int connectedOverTcp(const ConnectClientCommand& cmd, const std::shared_ptr<CClient>& client,
                         const std::shared_ptr<tcp_connector_t>& tcp);
    // The client connections that waited for a connector, taken from the list.
    std::list<ConnectClientCommand> takePendingConnects(const std::shared_ptr<sender_receiver_t>& sr);
    template <class L> std::shared_ptr<L> startListener(const CIPTuple& t, std::map<CIPTuple, std::shared_ptr<L>>& m);
    template <class L> int stopListener(const CIPTuple& t, std::map<CIPTuple, std::shared_ptr<L>>& m);
    void tellServers(unsigned int localIP, unsigned short localPort, const std::weak_ptr<sender_receiver_t>& sr);
    template <class L> bool forgetListener(const sender_receiver_t* sr, std::map<CIPTuple, std::shared_ptr<L>>& m);
    int handleRequestMessage(const std::shared_ptr<sender_receiver_t>& sr, CSomeIPMessage& msg);
    int handleResponseMessage(const std::shared_ptr<sender_receiver_t>& sr, CSomeIPMessage& msg);
    int handleErrorMessage(const std::shared_ptr<sender_receiver_t>& sr, CSomeIPMessage& msg);
    int handleNotificationMessage(const std::shared_ptr<sender_receiver_t>& sr, CSomeIPMessage& msg);
    // The local discovery client when sr is its connection to the daemon;
    // otherwise the 0xFFFF message is dropped and counted.
    std::shared_ptr<SomeIPSD::CSomeIPLocalSDClient> daemonClientFor(const std::shared_ptr<sender_receiver_t>& sr,
                                                                    CSomeIPMessage& msg);
    // The subscriptions of a client gone, their multicast listeners stopped.
    void dropSubscriptions(unsigned short serviceId, unsigned short clientId, const char* what);
    // The client a response or error goes to; counted and logged when none.
    std::shared_ptr<CClient> clientOf(CSomeIPMessage& msg);
    void dropDiscoveryMessage(const std::shared_ptr<sender_receiver_t>& sr, CSomeIPMessage& msg);
    int waitForResult(const std::shared_ptr<PACommand>& cmd, CSemaphore& sem, int& result, const char* what);
    int sendBytes(const std::weak_ptr<sender_receiver_t>& sr, CSomeIPMessage& msg, bool recordRequest);

public:
    bool mUseServiceDiscovery;
    unsigned short mSessionCounter = 1;
    CDispatcher& mCommEngine;
    std::list<FindServiceWaitHandle> mFindServiceWaitHandles;
    std::map<CIPTuple, std::shared_ptr<tcp_acceptor_t>> mTCPAcceptorsByIPTuple;
    std::map<CIPTuple, std::shared_ptr<udp_listener_t>> mUDPAcceptorsByIPTuple;
    std::map<CIPTuple, std::shared_ptr<multicast_handler_t>> mMulticastHandlersByIPTuple;
    std::list<std::shared_ptr<tcp_connector_t>> mTCPConnectorsByPeerIPTuple;
    std::list<std::shared_ptr<udp_connector_t>> mUDPConnectorsByPeerIPTuple;
    ServerMap mServers;
    std::list<Subscription> mSubscriptions;
    std::map<unsigned short, std::shared_ptr<SubscribeAckWaitHandle>> mSubscribeAckWaitHandles;
    std::shared_ptr<SomeIPSD::CSomeIPLocalSDClient> mLocalSDClient;

private:
    CRecursiveMutex mQueueMutex;
    std::deque<std::shared_ptr<PACommand>> mCommandQueue;
    std::atomic<pthread_t> mDispatchThreadId{0};

public:
    std::shared_ptr<CZyPrivate> mspPrivate;
};

} // namespace SomeIP

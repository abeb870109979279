#ifndef SVCLINK_DSICONNECTION_HPP
#define SVCLINK_DSICONNECTION_HPP

// The hub of the class library: the receive channel, the receiver thread and
// the one sender thread in which every handler of its servers and clients
// runs.
#include <svclink/DSIBase.hpp>

#include <corekit/ZyMutex.hpp>
#include <corekit/ZyThreadCtrl.hpp>
#include <corekit/ZyVector.hpp>

#include <plat/neutrino.h>

#include <atomic>
#include <cstdint>

class CDSIClient;
class CDSIServer;
class CDSIIStream;
class CDSIConnectRequestSM;
class CDSITCPReader;

class CDSIGenericFunction
{
public:
    virtual ~CDSIGenericFunction() {}
    virtual void operator()() = 0;
};

template <class O, class F> class ThreadRunner : public CZyThreadCtrl::IRunnable
{
public:
    ThreadRunner(O object, F function, char const* name) : mObject(object), mFunction(function), mName(name) {}
    void run() override
    {
        CZyThreadCtrl::setThreadName(CZyThreadCtrl::getCurrentThreadId(), mName);
        O object = mObject;
        F function = mFunction;
        delete this;
        (object->*function)();
    }

private:
    O mObject;
    F mFunction;
    char const* mName;
};

class CDSIConnection
{
public:
    CDSIConnection();
    explicit CDSIConnection(bool socketTransport);
    virtual ~CDSIConnection();

    bool init();
    int start();
    int start(void (*startup)());
    int start(void (*function)(void*), void* argument);
    int start(void (*startup)(), void (*function)(void*), void* argument);
    bool stop(int exitCode);
    void deinit();

    bool add(CDSIClient& client);
    bool add(CDSIServer& server);
    bool remove(CDSIClient& client);
    bool remove(CDSIServer& server);
    // The caller holds the clients mutex.
    CDSIClient* findClient(int id);
    CDSIClient* findClient(SPartyID const& party);
    // Whether the message answers a client of ours from the TCP server that
    // client is connected to (takes the clients mutex).
    bool answersOwnClient(DSI::MessageHeader const& header, std::uint32_t tcpPeer);

    // A found server (or none), kept from removal while the reference
    // lives: a remove() in another thread waits until it is let go. The
    // server's own code may still add or remove servers meanwhile.
    class CServerRef
    {
    public:
        CServerRef(CDSIConnection* owner, CDSIServer* server) : mOwner(owner), mServer(server) {}
        CServerRef(CServerRef&& other) noexcept;
        ~CServerRef();
        CServerRef(CServerRef const&) = delete;
        CServerRef& operator=(CServerRef const&) = delete;
        CServerRef& operator=(CServerRef&&) = delete;

        explicit operator bool() const { return mServer != nullptr; }
        CDSIServer* operator->() const { return mServer; }
        CDSIServer& operator*() const { return *mServer; }
        CDSIServer* get() const { return mServer; }

    private:
        CDSIConnection* mOwner;
        CDSIServer* mServer;
    };
    CServerRef findServer(int id);
    CServerRef findServer(SPartyID const& party);

    int postInternalEvent(int code, int id, int event, void* data);
    int sendInternalEvent(int code, int id, int event, void* data);
    bool enqueueGenericFunction(CDSIGenericFunction* function);
    void enablePeriodicCallback(unsigned periodMs, CDSIGenericFunction& callback);
    bool addClientConnection(CDSIServer& server, void* clientConnection);
    bool finalizeConnectRequest(CDSIConnectRequestSM& sm);
    void addClientWaitingForIPCConnection(CDSIConnectRequestSM& sm);
    void removeClientWaitingForIPCConnection(CDSIConnectRequestSM& sm);
    void checkWaitingIPCClients();
    void handleTimeout() { checkWaitingIPCClients(); }
    // tcpPeer: the sender's address when the message came over TCP.
    void handleDSIMessage(DSI::MessageHeader const& header, void* payload, unsigned length, std::uint32_t tcpPeer = 0u);

    int getNotificationChid();
    int getInputQueueFd();
    void readInputQueue();
    bool haveDataToDispatch();
    bool singleDispatch();

    // The port of this connection's TCP listener (host order); starts TCP
    // when it is not running yet.
    //
    // The listener binds DSI_IP_ADDRESS, or 127.0.0.1 without it. With
    // DSI_IP_TRUSTED_ADDRESSES (dotted addresses separated by ",") it binds
    // 127.0.0.1 and each of them instead, on one port, and accepts peers
    // with one of these addresses only. Outgoing TCP connections leave from
    // DSI_IP_ADDRESS when it is set.
    int getIPPort();
    void startTCP();
    // Queues the TCP connect of a client for the TCP thread.
    void attachInterfaceTCP(CDSIConnectRequestSM& sm);
    // For CDSITCPSocket::setEventQueue; null before TCP was started.
    void* getTCPCommandQueue();
    // A network interface with an awaited address came up (TCP thread).
    void handleNewNetworkInterface(unsigned address);
    static void handleNewNetworkInterface(void* context, unsigned address, void* unused);
    // Book-keeping of the TCP thread.
    void tcpReaderAdded(CDSITCPReader& reader);
    void tcpReaderRemoved(CDSITCPReader& reader);
    void endTCPAttempt(CDSIConnectRequestSM& sm);
    // Starts the IPC side while the channel is unknown; the channel or -1.
    int getIpcChannelId();

    void setMultithreaded(bool on = true) { mMultithreaded = on; }
    bool isMultithreaded() const { return mMultithreaded; }
    void setAPSMode(int threadId, char const* partitionName);
    bool activateInterfaceStatistics();

    CDSIChannel const& getReceiveChannel() const { return mReceiveChannel; }
    bool isRunning() const { return mRunning; }
    int getSenderThread() const { return mSenderThread; }

    // Called by the transport for each item.
    void handleData(int receiveId, struct plat_pulse& pulse);

    CZyMutex& getClientsMutex() { return mClientsMutex; }

private:
    void dropStatisticsServer();
    struct CDSIPrivate;

    void construct(bool socketTransport);
    int senderLoop();
    void receiverLoop();
    void startIPC();
    void receiverLoopIPC();
    void receiverLoopTCP();
    void stopTCP();
    // The TCP thread will not run: what was queued for it ends, the
    // listener goes.
    void dropUnstartedTCP();
    bool isWaitingIPCClientDue();
    void handlePulse(struct plat_pulse& pulse);
    void discard(int receiveId, struct plat_pulse& pulse);
    void drainQueue();
    void handleMessage(CDSIIStream& stream);
    void registerServer(CDSIServer& server);
    bool isRequestFromClient(CDSIServer& server, CDSIIStream& stream);

    int mReceiverThread;
    int mTCPThread;
    int mIPCThread;
    int mSenderThread;
    // Read by other threads than the one that sets them.
    std::atomic<bool> mRunning;
    std::atomic<bool> mTCPRunning;
    std::atomic<bool> mIPCRunning;
    CDSIChannel mReceiveChannel;
    int mNotificationChid;
    TZyPtrVector<CDSIClient> mClients;
    CZyMutex mClientsMutex;
    TZyPtrVector<CDSIServer> mServers;
    CDSIPrivate* mPrivate;
    std::atomic<int> mTCPListenFd;
    std::atomic<int> mTCPPort;
    TZyPtrVector<CDSIConnectRequestSM> mClientsWaitingForIPC;
    bool mMultithreaded;
};

#endif

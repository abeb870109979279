#ifndef TRANSPORT_ZYDSISENDERTHREAD_HPP
#define TRANSPORT_ZYDSISENDERTHREAD_HPP

// "DSISend", the process's one sender thread: starts the receivers,
// registers the exports at the name registry, builds and tears down the
// connections of imports, and serialises requests and responses for other
// processes in the calling thread under one send mutex.
#include <transport/ZyDSIBaseThread.hpp>

#include <model/ZyComponentEvent.hpp>
#include <model/ZyComponentRegistry.hpp>
#include <model/ZyProxyEvent.hpp>

#include <runtime/ZyEventSchedulerThread.hpp>
#include <runtime/ZySystemConfig.hpp>
#include <runtime/ZyThread.hpp>
#include <runtime/ZyTimer.hpp>

#include <corekit/ZyBinarySemaphore.hpp>

#include <atomic>
#include <cstdint>

class CZyDSISendEvent;
class CZyProcessContextBlock;
class CZyServiceRequestEvent;
class CZyServiceResponseEvent;

class IZyDSISendConsumer : public IZyEventConsumer
{
public:
    virtual void processEvent(CZyDSISendEvent const& event) = 0;
};

// Connection work handed to the sender thread.
class CZyDSISendEvent : public CZyEvent
{
public:
    enum PulseCmd : std::uint32_t
    {
        PULSE_NONE = 0,
        PULSE_SERVER_AVAILABLE = 1,
        PULSE_SERVER_DISCONNECT = 2,
        PULSE_REGISTRY_BACK = 3
    };

    // A TCP socket finished its connect, or (response) its connect answer
    // was read; ConnectRequest, or DisconnectRequest when it failed.
    CZyDSISendEvent(std::uint32_t command, STCPSocketInfo const& address, ZyPrivate::CZyOrvexTCPSocket* socket,
                    bool response);
    // A name-registry notification.
    CZyDSISendEvent(std::int32_t notificationValue, PulseCmd pulse);
    // An IPC connect request to be sent, or an IPC connect answer.
    CZyDSISendEvent(CZyDSICommunicationData::sImportDescription const& description, std::uint32_t command,
                    SIPCChannelInfo const& ipc);
    // A TCP connect request to be sent.
    CZyDSISendEvent(CZyDSICommunicationData::sImportDescription const& description, std::uint32_t command,
                    STCPSocketInfo const& address);
    // A channel connect request the sender thread sends.
    CZyDSISendEvent(CZyDSICommunicationData::sImportDescription const& description, std::int32_t chid,
                    std::uint32_t command, std::int32_t pid, std::uint32_t nd);

    void dispatchSelf(CZyDispatcher& dispatcher) const override;
    static bool addListener(IZyDSISendConsumer& consumer);
    static bool removeListener(IZyDSISendConsumer const& consumer);

    CZyDSICommunicationData::sImportDescription mDescription;
    std::int32_t mChannelId;
    std::uint32_t mCommand;
    std::int32_t mProcessId;
    std::uint32_t mNodeDescriptor;
    STCPSocketInfo mTCPAddress;
    SIPCChannelInfo mIPCInfo;
    bool mTCP;
    PulseCmd mPulseCommand;
    std::int32_t mNotificationValue;
    bool mPulse;
    bool mIPC;
    ZyPrivate::CZyOrvexTCPSocket* mSocket;
    bool mResponse;
};

class CZyDSISenderThread : public CZyDSIBaseThread,
                           public CZyEventSchedulerThread,
                           public IZyDSISendConsumer,
                           public IZyComponentConsumer,
                           public IZyProxyConsumer,
                           public IZyTimerConsumer
{
public:
    // Filled by the start-up before the sender thread starts.
    struct SStartConfig
    {
        ZySystemConfig::SZyThreadConfig const* threadConfig;
        std::int32_t const* masterChannel;
        std::int32_t const* subChannel;
        CZyComponentRegistry const* registry;
        CZyBinarySemaphore* channelStartSemaphore;
        char const* channelReceiverName;
        CZyBinarySemaphore* tcpStartSemaphore;
        char const* tcpReceiverName;
        std::uint32_t transportsAllowed;
        std::uint32_t singleProcess;
        std::uint32_t childProcess;
    };
    static SStartConfig sStartConfig;

    CZyDSISenderThread(TZyThreadArg<CZyIntraThreadComm> const& block, int processIndex,
                       ZyApplication::SZyDSIConfig const& config, SStartConfig const& start,
                       CZyProcessContextBlock* contextBlock);
    ~CZyDSISenderThread() override;

    // From any thread; false without a sender thread. The request or
    // response is serialised and sent in the calling thread.
    static bool sendServiceRequestEvent(CZyServiceRequestEvent const* event);
    static bool sendServiceResponseEvent(CZyServiceResponseEvent const* event);
    static std::atomic<CZyDSISenderThread*> spInstance;
    // Requests the process could not send (process-wide).
    static std::uint32_t getSendFailureCount();

    void handleServiceRequestEvent(CZyServiceRequestEvent const* event);
    void handleServiceResponseEvent(CZyServiceResponseEvent const* event);

    void fillExportTable();
    void startDSIReceiverThread();
    bool resumeSB();
    void registerExportComponents();
    void registerTCPExportComponents();
    void registerExportComponent(int componentIndex, unsigned short contextId, bool doRegister);
    void unRegisterExportComponents();

    void buildupConnection(CZyServiceRequestEvent const& event);
    void buildupConnection(tImport& description, bool fromResume);
    void teardownConnection(CZyServiceRequestEvent const& event);
    SPartyID getNewClientID(tImport& description);
    // The TCP lists: one connect request at a time per socket.
    void handleNextConnect();
    bool isValidEntry(tImport const& description);
    void handleServerAvailableNotification(int componentIndex);
    void handleServerDisconnectNotification(std::uint32_t notificationId);

    void processEvent(CZyTimerEvent const& event) override;
    void processEvent(CZyComponentEvent const& event) override;
    void processEvent(CZyProxyEvent const& event) override;
    void clearConsumer(void*) override {}
    void processEvent(CZyDSISendEvent const& event) override;

private:
    void setOwnComponentReference() const;
    // Registers the three lists (TCP, IPC, plain rows), each in one call,
    // and after the first failure every entry alone; the caller holds the
    // export lock. tcpPass: IPC rows alone go to the IPC channel only with
    // the IPC transport.
    void registerBatch(CZyNameregistry::tExportEntries const& tcp, CZyNameregistry::tExportEntries const& ipc,
                       CZyNameregistry::tExportEntries const& plain, bool tcpPass);
    // The channel connect of one description from the sender thread; files
    // it as not connected when no answer came.
    void connectOverChannel(tImport& description, int chid, int pid, unsigned int nd);
    // The transport steps of the configured order after a successful
    // attach; false when none was taken (the channel is next). The caller
    // holds the import lock, which is released around each step.
    bool connectInOrder(tImport& description, CZyComponentAddress const& address, unsigned int nd);
    // Gives TCP and IPC connections filed meanwhile their server's
    // disconnect notification.
    void watchNewConnections();
    // Socket events: a connect finished or failed, an answer arrived.
    void handleSocketEvent(CZyDSISendEvent const& event);
    void startIPC();
    void answerUndeliverable(CZyServiceRequestEvent const& event) const;
    // Serialises and sends one event (and its dump with the trace level's
    // bit 2) through the send buffer; the caller holds the send mutex.
    struct STransport
    {
        bool tcp;
        ZyPrivate::CZyOrvexTCPSocket* socket;
        bool ipc;
        int ipcDescriptor;
    };
    bool sendEvent(int master, int sub, SPartyID const& client, SPartyID const& server, std::uint32_t command,
                   SZyDSIImportEntry const* importRow, SZyDSIExportEntry const* exportRow, tZyDSISerializer serializer,
                   CZyIPCEvent const& event, STransport const& transport);

    CZyMutex mSendMutex;
    bool mExportsRegistered;
    bool mWaitingForRegistry;
    bool mRegistrationDeferred;
    bool mRegistryResumed;
    CZyTimer mRegistryTimer;
    // Imports whose server has not registered again after a restart are
    // asked again with back-off.
    CZyTimer mRearmTimer;
    unsigned mRearmDelayMs = 0u;
    // So are exports that could not register again.
    CZyTimer mReregisterTimer;
    // A while after the start: a registry still out of reach is told on the
    // terminal, once.
    CZyTimer mRegistryToldTimer{*this, ""};
    unsigned mReregisterDelayMs = 0u;
    // The registry watch that pulses CZyNameregistry::PULSE_REGISTRY_BACK
    // to the master channel.
    int mRegistryWatch = 0;
    void watchRegistry();
    void registryBack();
    // Registers the exports at the registry that came back; a try again
    // later while one is not registered.
    void registerAgain();
    // An export the registry should hold and does not.
    bool exportMissing();
    void rearmImports(unsigned generation);
    // Tells the server of an import its client's party at a restarted registry.
    void tellRegistryParty(tImport const& import, SPartyID const& atRegistry);
    SStartConfig mStartConfig;
    unsigned short mTCPReceiverContextID;
    unsigned short mIPCReceiverContextID;
    CZyBinarySemaphore mIPCStartSemaphore;
    CZyTimer mIPCStartTimer;
    unsigned short mChannelReceiverContextID;
    bool mSingleProcess;
    bool mChildProcess;
    CZyProcessContextBlock* mpContextBlock;
};

#endif

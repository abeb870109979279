#ifndef TRANSPORT_ZYDSIRECEIVERTHREAD_HPP
#define TRANSPORT_ZYDSIRECEIVERTHREAD_HPP

// The receivers: the shared handlers (data messages to the target thread,
// the server side of connect requests, disconnects, client detaches) and
// "DSIReceive", which serves the process's master channel. It answers every
// message at once: a data message of one segment once its event is handed
// on, the first segment of a longer one before it is read.
#include <transport/ZyDSIBaseThread.hpp>

#include <model/ZyComponentRegistry.hpp>

#include <runtime/ZyRunnable.hpp>
#include <runtime/ZySystemConfig.hpp>

#include <corekit/ZyBinarySemaphore.hpp>

#include <atomic>
#include <cstdint>

struct plat_msg_info;
class CZyDSIChildForwarder;
class CZyProcessContextBlock;

class CZyDSIReceiverBaseThread : public CZyDSIBaseThread, public IZyRunnable
{
public:
    typedef ZyIO::StreamSocket<ZyIO::IPv4::Endpoint> tConnection;

    CZyDSIReceiverBaseThread(ZySystemConfig::SZyThreadConfig const& threads, CZyComponentRegistry const& registry,
                             CZyBinarySemaphore* startSemaphore, ZyApplication::SZyDSIConfig const& config);
    ~CZyDSIReceiverBaseThread() override;

    // Messages whose payload could not be read (process-wide).
    static std::uint32_t getDeserializationErrorCount();

    virtual int establishMPConnection(int processIndex, _SZyDSIMessage const& message, _SDSIConnectRequestInfo& info);

    // The block of the multi-process application this process is a child
    // of (null: none). Forwarded requests are taken only from its root.
    static void setApplicationBlock(CZyProcessContextBlock const* block);

protected:
    // Where the server side of a connect request leads; decided under the
    // export lock from a placeholder, else from the export entries.
    enum EConnectTarget
    {
        CONNECT_UNKNOWN, // no export entry has the server id (traced)
        CONNECT_HERE,    // record is the new connection's start
        CONNECT_OTHER    // processIndex runs the stub (traced)
    };
    EConnectTarget resolveConnect(_SZyDSIMessage const& message, tExport& record, bool& placeholder,
                                  int& processIndex) const;
    // True when pid is the root process of this child's application.
    static bool isFromApplicationRoot(int pid);

    // Where a data message came from: the sending process, or the peer
    // host of a TCP connection, or the IPC device.
    struct SDataSource
    {
        enum Kind
        {
            CHANNEL,
            TCP,
            IPC
        } kind;
        int pid;
        int tid;
        std::uint32_t peerAddress;
    };

    // The received message is in the buffer; info is its sender.
    void handleDataRequest(_SZyDSIMessage const& message, bool isResponse, struct plat_msg_info const& info);
    // A whole message of the TCP transport (from a peer host, host byte
    // order) or of the IPC device.
    void handleDataMessage(_SZyDSIMessage const& message, bool isResponse, unsigned char const* body, unsigned length,
                           bool tcp, std::uint32_t peerAddress);
    void deliverData(_SZyDSIMessage const& message, bool isResponse, std::uint8_t* buffer, unsigned size,
                     SDataSource const& source);
    bool isFromPeer(SDataSource const& source, std::int32_t pid, bool tcp, bool ipc,
                    ZyPrivate::CZyOrvexTCPSocket* socket) const;

    // The TCP server side. tcp: in, where the client listens (from the
    // request); out, this server's answer. True: answer now.
    bool handleTCPConnectRequest(_SZyDSIMessage const& message, unsigned char const* body, unsigned length,
                                 STCPSocketInfo& tcp, tConnection& connection);
    // A pending TCP connection whose connect towards the client finished.
    static void handleTCPConnectRequestAfterConnect(tExport const& record, ZyPrivate::CZyOrvexTCPSocket& socket);
    void handleTCPDisconnectRequest(_SZyDSIMessage const& message, std::uint32_t peerAddress);
    // The IPC server side; answers over the device.
    void handleIPCConnectRequest(_SZyDSIMessage const& message, unsigned char const* body, unsigned length);
    // Opens the device towards the client, forwards to the process that
    // runs the stub and answers with that process's IPC channel.
    void forwardIPCConnectRequest(int processIndex, _SZyDSIMessage const& message, SIPCChannelInfo const& client);
    // The IPC client side: a server's answer.
    void handleIPCConnectRequestResponse(_SZyDSIMessage const& message, unsigned char const* body, unsigned length);
    virtual int establishMPTCPConnection(int processIndex, _SZyDSIMessage const& message, STCPSocketInfo& tcp);
    virtual int establishMPIPCConnection(int processIndex, _SZyDSIMessage const& message, SIPCChannelInfo& ipc);
    // Which connect path answers: their traces differ.
    enum EAnswerPath
    {
        ANSWER_PLACEHOLDER, // a placeholder's pending connection
        ANSWER_NEW_SERVICE, // a new record, connected
        ANSWER_LATER        // any other answer
    };
    static STCPSocketInfo ownTCPAnswer(ZyPrivate::CZyOrvexTCPSocket& socket, CZyDSICommunicationData& data,
                                       EAnswerPath path);
    // Registers the client-detach notification of a new server-side record.
    void watchClient(tExport& record, char const* trace);
    // A client connected before a registry restart names its party at the
    // new registry (the payload of the request): its detach notification is
    // set there again.
    void rearmClientDetach(_SZyDSIMessage const& message, std::uint8_t const* buffer, unsigned size);
    // The process index of the thread that runs address's component.
    int processIndexOf(CZyComponentAddress const& address) const;
    // The first export entry of the server id's first word; -1 when none.
    int findExportEntryOf(SPartyID const& server) const;
    void handleConnectRequest(_SZyDSIMessage const& message, struct plat_msg_info const& info, int length);
    // Requests the application's root forwards to a child (commands 16
    // and 17) and its export table (15); each answers the sender itself.
    void handleConnectRequestFromTCP(_SZyDSIMessage const& message, struct plat_msg_info const& info, int length);
    void handleConnectRequestFromIPC(_SZyDSIMessage const& message, struct plat_msg_info const& info, int length);
    void handleExportTable(_SZyDSIMessage const& message, struct plat_msg_info const& info);
    // A forwarded request from the root with this protocol version; else
    // refused (EPERM, ENOSYS) and false.
    bool acceptForwarded(_SZyDSIMessage const& message, struct plat_msg_info const& info, char const* transport,
                         char const* badVersion);
    void handleDisconnectRequest(_SZyDSIMessage const& message, struct plat_msg_info const& info);
    void handleClientDetachNotification(std::uint32_t notificationId);
    // Detaches, clears the notifications and tells the stub; the caller
    // holds the export lock and erases the record.
    void dropExport(tExport const& record);

    CZyComponentRegistry mRegistry;
    ZySystemConfig::SZyThreadConfig mThreads;
    CZyBinarySemaphore* mpStartSemaphore;
    bool mTCP;
};

class CZyDSIReceiverThread : public CZyDSIReceiverBaseThread
{
public:
    CZyDSIReceiverThread(ZySystemConfig::SZyThreadConfig const& threads, std::int32_t masterChannel,
                         std::int32_t subChannel, CZyComponentRegistry const& registry,
                         CZyBinarySemaphore* startSemaphore, ZyApplication::SZyDSIConfig const& config, bool tcpInUse);
    ~CZyDSIReceiverThread() override;

    void run() override;
    void stop() override;

    void handlePulse(int code, std::uint32_t value);
    void handleServerAvailableNotification(std::uint32_t id);
    void handleServerDisconnectNotification(std::uint32_t id);
    void fillExportTable() {}
    void registerExportComponents() {}
    void unRegisterExportComponents();

protected:
    bool mRegistered;
    std::atomic<bool> mStop;
    int mMasterChannel;
};

// The channel receiver of a single-process application.
class CZyDSISingleReceiverThread : public CZyDSIReceiverThread
{
public:
    CZyDSISingleReceiverThread(ZySystemConfig::SZyThreadConfig const& threads, std::int32_t masterChannel,
                               std::int32_t subChannel, CZyComponentRegistry const& registry,
                               CZyBinarySemaphore* startSemaphore, ZyApplication::SZyDSIConfig const& config,
                               bool tcpInUse);
    ~CZyDSISingleReceiverThread() override;
};

// The channel receiver of the root process of a multi-process application:
// it serves the root's channels from the block and forwards connect
// requests for a child's interfaces to that child.
class CZyDSIRootReceiverThread : public CZyDSIReceiverThread
{
public:
    CZyDSIRootReceiverThread(ZySystemConfig::SZyThreadConfig const& threads, CZyProcessContextBlock& block,
                             CZyComponentRegistry const& registry, CZyBinarySemaphore* startSemaphore,
                             ZyApplication::SZyDSIConfig const& config, bool tcpInUse);
    ~CZyDSIRootReceiverThread() override;

    int establishMPConnection(int processIndex, _SZyDSIMessage const& message, _SDSIConnectRequestInfo& info) override;

private:
    CZyProcessContextBlock& mBlock;
    CZyDSIChildForwarder& mForwarder;
};

#endif

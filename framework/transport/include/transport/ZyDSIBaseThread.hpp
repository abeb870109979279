#ifndef TRANSPORT_ZYDSIBASETHREAD_HPP
#define TRANSPORT_ZYDSIBASETHREAD_HPP

// The common part of the transport threads: a receive buffer, the shared
// communication data, the client side of connection set-up over channels,
// the books of the name-registry notifications and the events by which the
// transport speaks to proxies and stubs.
#include <transport/ZyDSICommunicationData.hpp>
#include <transport/ZyDSIMessage.hpp>
#include <transport/ZyDSITables.hpp>
#include <transport/ZyNameregistry.hpp>

#include <cstdint>

class CZyDSIBaseThread
{
public:
    typedef CZyDSICommunicationData::sImportDescription tImport;
    typedef CZyDSICommunicationData::sExportDescription tExport;

    explicit CZyDSIBaseThread(ZyApplication::SZyDSIConfig const& config);
    virtual ~CZyDSIBaseThread();

    static CZyNameregistry sNameregistry;

    int GetSBHandle();
    void shutdownApplication();
    // The registry can be opened now.
    static bool isRegistryReachable();

    // The import row of an interface index (configured rows first, then the
    // rows added for wildcard imports); null when there is none.
    SZyDSIImportEntry const* getImportDescription(int index) const;
    SZyDSIExportEntry const* getExportDescription(CZyComponentAddress const& address) const;

    // Attaches at the name registry; true when the registry knew the server.
    bool attachToImportedInterface(CZyComponentAddress const& address, tImport& description, int& chid, int& pid,
                                   unsigned int& nd);

    bool attachToImportedTCPInterface(CZyComponentAddress const& address, tImport& description, STCPSocketInfo& tcp);
    bool attachToImportedIPCInterface(CZyComponentAddress const& address, tImport& description, SIPCChannelInfo& ipc);

    // The client's TCP phases. The first connect goes to the address the
    // registry gave; a server that answers with another address of its own
    // is connected again there before the connection is filed.
    void sendConnectTCPRequest(tImport& description, STCPSocketInfo const& tcp, bool doSend);
    void sendConnectTCPRequestAfterFirstConnect(tImport& description, ZyPrivate::CZyOrvexTCPSocket* socket);
    void receivedConnectTCPRequestResponseAfterFirstConnect(tImport& description, ZyPrivate::CZyOrvexTCPSocket* socket);
    void sendConnectTCPRequestAfterSecondConnect(tImport& description, ZyPrivate::CZyOrvexTCPSocket* socket,
                                                 bool connected);
    // A new client id on the description's existing socket.
    void sendConnectTCPRequest(tImport& description);

    // The IPC connect: on the description's own descriptor, or on one
    // opened for the request (with doSend the sender thread does it).
    void sendConnectIPCRequest(tImport& description);
    void sendConnectIPCRequest(tImport& description, SIPCChannelInfo const& ipc, bool doSend);
    // Files the requested description as connected over the device,
    // writing to the server's channel.
    void handleIPCConnectRequestReponse(tImport const& description, SIPCChannelInfo const& server);

    // Over the description's own master connection, answered at once.
    void sendConnectRequest(tImport& description);
    // Over a temporary connection to the server's master channel; with
    // doSend the sender thread does it later. False when no answer came.
    bool sendConnectRequest(tImport& description, int chid, int pid, unsigned int nd, bool doSend);

    bool setServerAvailableNotification(CZyComponentAddress const& address);
    void removeServerAvailableNotification(CZyComponentAddress const& address);
    void rememberServerAvailableNotification(std::int32_t componentId, std::uint32_t handle);
    std::uint32_t forgetServerAvailableNotification(std::int32_t componentId);
    bool setServerDisconnectNotification(CZyComponentAddress const& address, SPartyID const& server,
                                         std::uint32_t notificationId);
    void removeServerDisconnectNotification(CZyComponentAddress const& address, std::uint32_t notificationId);
    void rememberServerDisconnectNotification(std::uint32_t notificationId, SPartyID const& server,
                                              std::uint32_t handle, std::uint32_t second);
    std::uint32_t forgetServerDisconnectNotification(std::uint32_t notificationId, std::uint32_t* second = nullptr);
    // The books at the "serverNotifications" point, one line an entry.
    void dumpServerAvailableNotifications();
    void dumpServerDisconnectNotifications();

    void sendConnectInformation(bool connected, CZyProxyAddress const& proxy);
    void sendStopAll(CZyComponentAddress const& component, CZyProxyAddress const& proxy);
    void sendConnectStarResponse(CZyProxyAddress const& proxy, CZyComponentAddress const& component,
                                 CZyString const& roleName);

    // Dumps to the multicore console of the entry's interface when its
    // filter names the direction: the header at the start of the receive
    // buffer, or a connect request's header and connect information.
    void traceDSICommunication(SZyDSIExportEntry const& entry, bool incoming) const;
    void traceDSICommunication(SZyDSIImportEntry const& entry, bool incoming) const;
    void traceDSICommunication(SZyDSIExportEntry const& entry, bool incoming, _SZyDSIMessage const& message,
                               _SDSIConnectRequestInfo const& connectInformation) const;
    void traceDSICommunication(SZyDSIImportEntry const& entry, bool incoming, _SZyDSIMessage const& message,
                               _SDSIConnectRequestInfo const& connectInformation) const;

    CZyDSIBaseThread(CZyDSIBaseThread const&) = delete;
    CZyDSIBaseThread& operator=(CZyDSIBaseThread const&) = delete;

protected:
    enum
    {
        BUFFER_SIZE = 4096
    };

    // Files the answer of a channel connect: attaches to the server's
    // channels and moves the requested description to connected.
    void handleConnectRequest(_SZyDSIMessage const& request, _SDSIConnectRequestInfo const& answer);
    // Attaches the description's connections to the server's channels of a
    // connect answer; false (both ids -1) when one attach failed.
    // throughSender: the answer came to the sender thread's connect (its texts).
    bool attachToServer(tImport& description, _SDSIConnectRequestInfo const& answer, bool throughSender);
    void buildConnectRequest(std::uint8_t* message, tImport const& description) const;
    // The console dump of a built connect request, outgoing.
    void traceConnectRequest(tImport const& description, std::uint8_t const* message) const;
    // The 48-byte IPC request: own channel, then a zero word.
    unsigned buildIPCConnectRequest(std::uint8_t* message, tImport const& description) const;
    // Moves the requested description of these parties; the caller holds
    // the import lock. False when it is not requested (any more).
    bool fileRequested(SPartyID const& server, SPartyID const& client, bool connected, tImport* filed);
    // A description filed as connected; the caller holds the import lock.
    void fileConnected(tImport const& description);
    void fileNotConnected(tImport const& description);

    std::uint8_t* mBuffer;
    std::uint32_t mBufferSize;
    CZyDSICommunicationData* mpCommunicationData;
    int mProcessIndex;
    int mProcessId;
    ZyApplication::SZyDSIConfig const* mpConfig;
    int mReceiveId;
    int mDSITraceLevel;
};

#endif

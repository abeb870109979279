#ifndef TRANSPORT_ZYDSICOMMUNICATIONDATA_HPP
#define TRANSPORT_ZYDSICOMMUNICATIONDATA_HPP

// The one object per process that the transport threads and streams share:
// own channels, connection records as client and server, export entries,
// name-registry notification books, time-outs and transport order.
#include <transport/ZyDSIMessage.hpp>
#include <transport/ZyDSITables.hpp>

#include <model/ZyComponentAddress.hpp>

#include <corekit/ZyMutex.hpp>
#include <corekit/ZyString.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include <transport/ZyOrvexTCPSocket.hpp>

class IONotifiableEventQueue;
namespace ZyIO
{
class Dispatcher;
}

class CZyDSICommunicationData : public ZyPrivate::IZyTCPSocketObserver
{
public:
    enum eDSITransportOrder
    {
        eMP = 0,
        eTCP = 1,
        eIPC = 2,
        eTCP_IPC = 3,
        eIPC_TCP = 4
    };

    // A connection of this process as a client.
    struct sImportDescription
    {
        sImportDescription();
        sImportDescription(CZyComponentAddress const& component, CZyProxyAddress const& proxy, std::uint32_t serverWord,
                           std::uint32_t clientWord);
        // Each side may leave an address or party open with -1 in its first word.
        bool operator==(sImportDescription const& other) const;

        CZyComponentAddress componentAddress;
        CZyProxyAddress proxyAddress;
        SPartyID serverID;
        SPartyID clientID;
        std::int32_t masterConnection;
        std::int32_t subConnection;
        std::int32_t thirdConnection;
        ZyPrivate::CZyOrvexTCPSocket* socket;
        std::int32_t spare1;
        std::int32_t ipcDescriptor;
        std::int32_t spare2;
        std::uint16_t serverMajor;
        std::uint16_t serverMinor;
        std::uint32_t disconnectNotificationID;
        std::uint32_t serverNode;
        bool tcp;
        bool ipc;
        // CZyNameregistry::generation() at which the disconnect notification
        // was set again after a registry restart; 0 none.
        unsigned rearmedGeneration;
    };

    // A connection of a client to one of this process's exports.
    struct sExportDescription
    {
        sExportDescription();
        sExportDescription(CZyProxyAddress const& relay, std::uint32_t serverWord, std::uint32_t clientWord);
        bool operator==(sExportDescription const& other) const;

        CZyComponentAddress componentAddress;
        CZyProxyAddress relayProxyAddress;
        SPartyID serverID;
        SPartyID clientID;
        std::int32_t clientDetachResult;
        std::uint32_t clientDetachNotificationID;
        std::int32_t masterConnection;
        std::int32_t subConnection;
        std::int32_t thirdConnection;
        ZyPrivate::CZyOrvexTCPSocket* socket;
        std::int32_t spare1;
        std::int32_t ipcDescriptor;
        std::int32_t spare2;
        bool tcp;
        bool ipc;
        std::uint32_t clientDetachSecondWord;
        ZyIO::StreamSocket<ZyIO::IPv4::Endpoint> const* answerSocket;
    };

    // One row of the export table as the transport keeps it.
    struct sExportEntry
    {
        sExportEntry();
        sExportEntry(char const* declared, CZyComponentAddress const& address, std::uint16_t majorVersion,
                     std::uint16_t minorVersion, char const* effective);
        bool operator==(sExportEntry const& other) const;

        char const* name;
        CZyComponentAddress componentAddress;
        SPartyID serverID;
        std::uint16_t major;
        std::uint16_t minor;
        char const* effectiveName;
        bool toBeRegistered;
        bool registered;
        bool tcpExport;
        bool ipcExport;
        bool notToBeRegistered;
        bool hasTCPRow;
        bool hasIPCRow;
        // CZyNameregistry::generation() of the registration serverID
        // names; 0 before the first.
        unsigned registryGeneration;
    };

    struct sDisconnectEntry
    {
        SPartyID serverID;
        std::uint32_t notificationHandle;
        std::uint32_t secondWord;
    };

    struct CZyEntry
    {
        CZyString interfaceName;
        CZyComponentAddress componentAddress;
    };

    // The TCP sockets by peer (host byte order).
    struct sSocketKey
    {
        std::uint32_t address;
        std::uint32_t port;
        bool operator<(sSocketKey const& other) const
        {
            return address != other.address ? address < other.address : port < other.port;
        }
    };
    struct sSocketData
    {
        ZyPrivate::CZyOrvexTCPSocket* socket;
        std::uint32_t referenceCount;
    };

    typedef std::vector<sImportDescription> tImports;
    typedef std::vector<sExportDescription> tExports;

    // The first call creates the object; every call counts one holder.
    static CZyDSICommunicationData* getInstance();
    // The last holder's release destroys it.
    static void releaseInstance();

    // Process-wide, in ms; read from the environment when an instance is built.
    static int getClientSetSendTimeout();
    static int getClientSetRecvTimeout();
    static int getClientSetSendTimeoutSlice();
    static int getClientSetSendTimeoutRetryCount();

    static eDSITransportOrder resolve(char const* text);
    std::uint32_t getNextNotificationID();
    eDSITransportOrder getTransportOrder() const { return mTransportOrder; }

    // Look-ups: the index, or -1. Callers hold the matching lock.
    static int findExportDescription(tExports const& list, SPartyID const& server, SPartyID const& client);
    int findExportDescription(SPartyID const& server, SPartyID const& client) const;
    int findExportDescription(CZyProxyAddress const& relay) const;
    int findClientExportDescription(std::uint32_t notificationID) const;
    static int findImportDescription(tImports const& list, std::uint32_t notificationID, int start = 0);
    static int findImportDescription(tImports const& list, SPartyID const& server);
    static int findImportDescription(tImports const& list, SPartyID const& server, SPartyID const& client);
    static int findImportDescription(tImports const& list, CZyComponentAddress const& component,
                                     CZyProxyAddress const& proxy);
    int findExportTableEntry(CZyComponentAddress const& address) const;
    int findExportTableEntry(CZyComponentAddress const& address, bool tcp) const;
    // Takes the import lock itself.
    bool isStarImport(CZyComponentAddress const& address);

    // The socket of the key, counted once more; false when it was made now
    // (connect result in error; EAGAIN: later through the callbacks).
    bool addSocket(sSocketKey const& key, ZyPrivate::CZyOrvexTCPSocket*& socket, int& error);
    void addSocket(ZyPrivate::CZyOrvexTCPSocket* socket);
    // The last reference deletes the socket in the TCP receiver thread.
    void removeSocket(ZyPrivate::CZyOrvexTCPSocket* socket);
    sSocketKey getSocket(ZyPrivate::CZyOrvexTCPSocket const* socket);
    // The TCP receiver's reactor; null also clears it in every socket.
    void setDispatcher(ZyIO::Dispatcher* dispatcher);
    ZyIO::Dispatcher* getDispatcher() const { return mDispatcher.load(); }
    // The TCP receiver's command queue; made at the first call, lives as
    // long as this object.
    IONotifiableEventQueue& getCommandQueue();

    // The server side's continuation once the connect towards a client of
    // a pending export description succeeded (the TCP receiver sets it).
    typedef void (*tTCPConnectedHook)(sExportDescription const& record, ZyPrivate::CZyOrvexTCPSocket& socket);
    static tTCPConnectedHook sTCPConnectedHook;

    // Socket outcomes, in the TCP receiver thread.
    void handleConnectSucceeded(ZyPrivate::CZyOrvexTCPSocket& socket) override;
    void handleConnectFailed(ZyPrivate::CZyOrvexTCPSocket& socket, int error) override;
    void handleReadRequestResponseSucceeded(ZyPrivate::CZyOrvexTCPSocket& socket) override;
    void handleReadRequestResponseFailed(ZyPrivate::CZyOrvexTCPSocket& socket, int error) override;

    std::atomic<int> mMasterChannelID;
    std::atomic<int> mSubChannelID;
    std::atomic<std::uint16_t> mChannelReceiverContextID;
    std::atomic<std::uint16_t> mTCPReceiverContextID;
    std::atomic<std::uint16_t> mIPCReceiverContextID;
    std::atomic<std::uint16_t> mSenderContextID;

    tImports mImports;          // connected
    tImports mWaitImports;      // not connected, waiting for the server
    tImports mDelayedImports;   // asked for while the registry was awaited
    tImports mWaitReadyImports; // attached, connect request under way
    tImports mTCPConnectingImports;
    tImports mTCPSocketBusyImports;
    tImports mTCPReconnectingImports;
    tImports mTCPReconnectedImports;
    tImports mTCPAnswerImports;
    tImports mTCPSecondAnswerImports;
    CZyMutex mImportLock;

    tExports mExports;
    tExports mPendingExports;
    CZyMutex mExportLock;
    std::vector<sExportEntry> mExportEntries;

    std::map<std::int32_t, std::uint32_t> mServerAvailableNotifications;
    std::map<std::uint32_t, sDisconnectEntry> mServerDisconnectNotifications;
    CZyMutex mNotificationLock;

    std::atomic<std::uint32_t> mOwnIPAddress;
    std::atomic<std::uint32_t> mOwnTCPPort;
    std::atomic<int> mIPCChannel;
    std::atomic<int> mIPCDescriptor;
    std::atomic<std::uint32_t> mRelayProxyCounter;

    std::atomic<bool> mForceTCP;
    std::atomic<bool> mUseTCP;
    std::atomic<bool> mForceIPC;
    std::atomic<bool> mUseIPC;

    // Import rows added for wildcard imports; a deque keeps their addresses.
    std::deque<SZyDSIImportEntry> mDynamicImportRows;
    std::vector<CZyEntry> mStarImports;
    std::atomic<bool> mTCPRegistrationPending;
    std::atomic<bool> mTCPServerBound;
    int mCommandPipe[2];
    std::map<sSocketKey, sSocketData> mSockets;
    CZyMutex mSocketLock;

    CZyDSICommunicationData(CZyDSICommunicationData const&) = delete;
    CZyDSICommunicationData& operator=(CZyDSICommunicationData const&) = delete;

private:
    CZyDSICommunicationData();
    virtual ~CZyDSICommunicationData();

    void sendSocketEvent(ZyPrivate::CZyOrvexTCPSocket& socket, std::uint32_t command, bool response);

    std::atomic<ZyIO::Dispatcher*> mDispatcher;
    IONotifiableEventQueue* mCommandQueue;
    std::atomic<std::uint32_t> mReferenceCount;
    std::atomic<std::uint32_t> mNotificationIDCounter;
    eDSITransportOrder mTransportOrder;
};

#endif

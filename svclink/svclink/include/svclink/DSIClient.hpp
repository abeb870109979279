#ifndef SVCLINK_DSICLIENT_HPP
#define SVCLINK_DSICLIENT_HPP

// The client side of one service interface; generated proxies derive from it.
#include <svclink/DSIBase.hpp>
#include <svclink/DSIStream.hpp>

#include <corekit/ZyCriticalSection.hpp>

#include <atomic>

class CDSIConnectRequestSM;

class CDSIClient : public CDSIBase
{
public:
    CDSIClient(char const* interfaceName, char const* roleName, int major, int minor);
    ~CDSIClient() override;

    virtual void componentConnected() = 0;
    virtual void componentDisconnected() = 0;
    virtual void processInternalEvent(int event, void* data);
    virtual void cleanup();
    virtual void processResponse(CDSIIStream& stream) = 0;

    void attachInterface();
    bool sendConnectRequest(int nd, int coid);
    bool sendConnectRequestIPC(int ipcFd);
    void handleConnectRequestResponseIPC(DSI::IPCConnectRequestInfo const& info);
    int sendDisconnectRequest();
    void detachInterface(bool waitForServer);
    std::uint32_t setServerAvailableNotification(int chid);
    void removeNotification();
    void setNotification(unsigned updateId);
    void clearNotification(unsigned updateId);
    void clearAllNotifications();
    void handleDataResponse(CDSIIStream& stream);

    bool isConnected() const { return mConnected; }
    std::uint32_t getTcpServer() const { return mTcpServer; }
    bool hasConnectRequest() const { return mConnectSM != nullptr; }
    std::uint32_t getServerAvailableNotificationId() const { return mServerAvailableId; }

protected:
    // A header of this client's parties for a command without event info.
    DSI::MessageHeader partiesHeader(std::uint32_t cmd, std::uint32_t length) const;
    // A request in one message to the server; the request id, or -1 while
    // not connected or when the send failed.
    int sendRequest(DSI::RequestType type, unsigned updateId, CDSIOStream* filled = nullptr);

    std::uint32_t mServerAvailableId;
    // Set in the sender thread, read by any thread that sends requests.
    std::atomic<bool> mConnected;
    CDSIChannel mChannel;
    CDSITCPSocket* mSocket;
    // The server's address while connected over TCP (host order), else 0:
    // its responses must come from there.
    std::uint32_t mTcpServer;
    int mIpcFd;
    CDSIConnectRequestSM* mConnectSM;
    CZyCriticalSection* mDetachLock;
    std::uint32_t mServerDisconnectId;
    // Registry restarts: the server the connection reaches (as its attach
    // named it), and, once the client re-armed at a new registry, the
    // client party that registry gave (the connection keeps its parties).
    int mServerPid;
    std::uint32_t mServerNd;
    SPartyID mRegistryParty;
    bool mRearmed;

    friend class CDSIConnectRequestSM;

private:
    // detachInterface; componentDisconnected only with tellComponent.
    void detach(bool waitForServer, bool tellComponent);
    // The registry is back after a restart: what it lost is set again; a
    // connected client keeps its connection.
    void rearm();
    bool registryCurrent() const;

protected:
    friend class CDSIConnection;
};

#endif

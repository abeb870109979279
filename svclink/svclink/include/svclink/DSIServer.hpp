/*
 * Declares the base class that tracks one service's clients, their sessions and the notifications
 * they asked for, and leaves the service's own requests, attributes and responses to a derived
 * stub. A connect request adds a client's links and parties to the connection list. Answers and
 * notifications then need an OutputStreamInfo, whose links and parties are what a CDSIOStream is
 * built from or retargeted to. A disconnect names the client by party, a detach by cookie.
 */
#ifndef SVCLINK_DSISERVER_HPP
#define SVCLINK_DSISERVER_HPP

// The server side of one service interface; generated stubs derive from it.
#include <svclink/DSIBase.hpp>
#include <svclink/DSIStream.hpp>
#include <svclink/DSITCPSocket.hpp>

#include <corekit/ZyMap.hpp>
#include <corekit/ZyMutex.hpp>
#include <corekit/ZySharedPtr.hpp>
#include <corekit/ZyString.hpp>
#include <corekit/ZyVector.hpp>

class CDSIServer : public CDSIBase
{
public:
    // Lets code that holds only this base lock without knowing whether locking is real.
    class MutexBase
    {
    public:
        virtual ~MutexBase() {}
        virtual void lock() = 0;
        virtual void unlock() = 0;
        // Gives a new, unlocked object of the same kind, not a second handle on this one: holding
        // the clone does not exclude holders of the original. The caller owns the result.
        virtual MutexBase* clone() const = 0;
    };
    class RealMutex : public MutexBase
    {
    public:
        // Recursive, so the owning thread may lock again without blocking itself, but two lock()
        // calls need two unlock() calls before another thread gets in.
        RealMutex() : mMutex(true, CZyMutex::RECURSIVE) {}
        void lock() override { mMutex.lock(); }
        void unlock() override { mMutex.unlock(); }
        MutexBase* clone() const override { return new RealMutex(); }

    private:
        CZyMutex mMutex;
    };
    class FakeMutex : public MutexBase
    {
    public:
        void lock() override {}
        void unlock() override {}
        MutexBase* clone() const override { return new FakeMutex(); }
    };
    typedef TZySharedPtr<MutexBase> tMutexPtr;

    struct ClientConnection
    {
        // The plain integer fields have no initialisers of their own, so a newly added one needs
        // its start value in this constructor.
        ClientConnection();
        std::uint32_t cookie;
        SPartyID clientParty;
        // A server can hold separate parties for channels, TCP and IPC, so the one this client
        // uses is kept with the connection.
        SPartyID serverParty;
        std::uint32_t detachNotificationId;
        CDSIChannel channel;
        // Shared ownership: a copy of this record keeps the socket object alive even after the
        // record leaves the server's list.
        TZySharedPtr<CDSITCPSocket> socket;
        int ipcFd;
        // The client process over message passing (pid 0: not known), so
        // that its requests can be told from forged ones.
        int peerPid;
        unsigned peerNd;
        // The client's address over TCP (host order; 0: not over TCP): its
        // requests must come from there.
        std::uint32_t tcpPeer;
    };

    // Has no constructor: the integers are indeterminate in a default-initialised object, so set
    // every field before storing it.
    struct Notification
    {
        int sessionId;
        SPartyID clientParty;
        std::uint32_t requestId;
        std::uint32_t updateId;
    };

    struct SessionData
    {
        int sessionId;
        SPartyID clientParty;
        std::uint32_t requestId;
    };

    struct OutputStreamInfo
    {
        CDSIChannel channel;
        // A plain pointer, unlike the shared one in ClientConnection: it does not keep the socket
        // alive, so something else must hold the socket while this is in use.
        CDSITCPSocket* socket;
        int ipcFd;
        std::uint32_t updateId;
        std::uint32_t requestId;
        SPartyID clientParty;
        SPartyID serverParty;
        tMutexPtr mutex;
    };

    CDSIServer(char const* interfaceName, char const* roleName, int major, int minor, bool tcpEnabled = false,
               bool rejectWhileBusy = false, bool ipcEnabled = false);
    ~CDSIServer() override;

    virtual void processInternalEvent(int event, void* data);
    // A call made from ~CDSIServer reaches this class's version, not an override, because the
    // derived part is already destroyed by then.
    virtual void cleanup();
    // This and the six pure virtuals below must all be implemented before a stub can be
    // instantiated.
    virtual void processRequest(CDSIIStream& stream) = 0;
    virtual DSI::DataStateType getAttributeState(unsigned attributeId) = 0;
    virtual void setAttributeState(unsigned attributeId, DSI::DataStateType state) = 0;
    virtual void writeAttribute(unsigned attributeId, CDSIOStream& stream, DSI::UpdateType type, short a, short b) = 0;
    virtual unsigned getResponse(unsigned requestUpdateId) = 0;
    virtual bool getResponseState(unsigned responseId) = 0;
    virtual void setResponseState(unsigned responseId, bool pending) = 0;

    void setDSIConnection(CDSIConnection* connection);
    void setGroupName(CZyString const& group) { mGroupName = group; }
    bool isTCPEnabled() const { return mTCPEnabled; }
    bool isIPCEnabled() const { return mIPCEnabled; }
    SPartyID const& getTCPParty() const { return mTCPParty; }
    SPartyID const& getIPCParty() const { return mIPCParty; }

    void registerInterface(int chid);
    void registerInterfaceTCP(unsigned ipAddress, int port);
    void registerInterfaceIPC(int ipcChannel);
    void unregisterInterface();
    // Registry restarts: whether the registry that holds this server's
    // registration has gone (or it never was registered); the parties of
    // that registry kept for the clients that still use them; whether a
    // message's server party is one of those.
    bool needsRegistration() const;
    void forgetRegistration();
    bool hadParty(SPartyID const& party) const;

    // In the receiver thread; replies to the connect request itself.
    void handleConnectRequest(CDSIIStream& request, int receiveId, CDSIChannel& ownChannels);
    // Takes no receive id, unlike the channel form, because the IPC answer is a message of its own
    // and not a reply.
    void handleConnectRequestIPC(int ipcFd, DSI::MessageHeader const& header);
    void addClientConnection(ClientConnection const& connection);
    bool findClientConnection(SPartyID const& client, ClientConnection& out);
    void handleDisconnectRequest(SPartyID const& client);
    bool handleClientDetached(unsigned cookie);

    void handleDataRequest(CDSIIStream& stream);
    void sendErrorToClient(SPartyID const& client, unsigned updateId, DSI::ResultType result, unsigned requestId);
    void sendNotification(unsigned attributeId, DSI::UpdateType type = DSI::UpdateType(0), short a = -1, short b = -1);
    bool getOutputStreamInfo(SPartyID const& client, OutputStreamInfo& out);
    bool getOutputStreamInfo(unsigned responseId, TZyVector<OutputStreamInfo>& out);
    std::uint32_t getSequenceNumberForResponse(unsigned responseId);
    int unblockRequest();
    int prepareResponse(int ticket);

    int findSessionId(int requestId, SPartyID const& client);
    void addActiveSession(int session);
    bool isSessionActive(int session) const;
    void clearActiveSessions();
    void removeSessionNotifications(int session);
    void removeSession(int session);
    void removeNotification(SPartyID const& client, unsigned updateId);
    void removeNotification(SPartyID const& client, int session, unsigned updateId);

    // For tests and dumps.
    int getListenerCount() const { return static_cast<int>(mListeners.size()); }
    int getClientConnectionCount() const { return static_cast<int>(mClientConnections.size()); }

private:
    struct CDSIPrivate;

    void removeClientListeners(SPartyID const& client);
    // Erasing shifts the later entries down, so an index found earlier must not be reused
    // afterwards.
    void eraseConnection(int index);
    void sendAttribute(OutputStreamInfo const& info, unsigned attributeId, DSI::UpdateType type, short a, short b,
                       bool onlyValid);
    void handleNotifyRequest(CDSIIStream& stream, bool session);

    int mCurrentResponseId;
    TZyVector<ClientConnection> mClientConnections;
    TZyVector<Notification> mListeners;
    TZyMap<int, Notification> mBlockedRequests;
    TZyVector<SessionData> mSessions;
    TZyVector<int> mActiveSessions;
    CZyString mGroupName;
    SPartyID mTCPParty;
    bool mTCPEnabled;
    SPartyID mIPCParty;
    bool mIPCEnabled;
    bool mRejectWhileBusy;
    CDSIPrivate* mPrivate;
};

#endif

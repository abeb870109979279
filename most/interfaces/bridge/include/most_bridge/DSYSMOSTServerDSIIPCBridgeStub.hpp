#ifndef MOST_BRIDGE_DSYSMOSTSERVERDSIIPCBRIDGESTUB_HPP
#define MOST_BRIDGE_DSYSMOSTSERVERDSIIPCBRIDGESTUB_HPP

// The IPC bridge: the other processor reaches this process's MOST server
// over one IPC channel. Requests read from the channel go to the server
// through an ordinary DSYSMOSTServer client; every answer, information and
// attribute update of that client goes back as one message of a 20-byte
// header and the native stream forms of the MOST types.
#include <most_bridge/DSYSMOSTServerDSIIPCBridgeConfigObject.hpp>
#include <most_bridge/ZyBridgeMessageHeader.hpp>

#include <interfaces/DSYSMOSTServerClientBase.hpp>
#include <interfaces/ZyDaemonInterfaceStub.hpp>

#include <model/ZyComponent.hpp>
#include <runtime/ZyEvent.hpp>
#include <runtime/ZyEventConsumer.hpp>
#include <runtime/ZyTimer.hpp>
#include <runtime/ZyWorkerThread.hpp>

#include <corekit/ZyByteStream.hpp>

#include <atomic>
#include <sys/uio.h>

class CDSYSMOSTServerDSIIPCBridgeStubEvent;

class IDSYSMOSTServerDSIIPCBridgeStubEventConsumer : public IZyEventConsumer
{
public:
    virtual void processEvent(CDSYSMOSTServerDSIIPCBridgeStubEvent const& event) = 0;
};

// One received message; the event owns it.
class CDSYSMOSTServerDSIIPCBridgeStubEvent : public CZyInternalEvent
{
public:
    CDSYSMOSTServerDSIIPCBridgeStubEvent(tZyUInt8* message, int count) : mMessage(message), mCount(count) {}
    ~CDSYSMOSTServerDSIIPCBridgeStubEvent() override { delete[] mMessage; }

    void* castToPtr(CZyClassID const& id) override;
    void dispatchSelf(CZyDispatcher& dispatcher) const override;
    tZyUInt8 const* getMessage() const { return mMessage; }
    int getCount() const { return mCount; }

    static CZyClassID const sClassID;

private:
    static void deliver(CZyEvent const& event, IZyEventConsumer& consumer);
    tZyUInt8* mMessage;
    int mCount;
};

// An outgoing message: the header and up to three serialised parts, written
// as one gather write without copying them together.
class CZyBridgeOutMessage
{
public:
    enum
    {
        MAX_PARTS = 3
    };
    CZyBridgeOutMessage(tZyUInt16 handle, tZyUInt32 updateId, tZyUInt16 cfKey);

    // The next part to serialise into.
    CZyByteStream& addPart();
    // A u16 with the byte size of the vector part that follows, then that part.
    CZyByteStream& addCountedPart();
    unsigned int getTotalSize() const;
    int getPartCount() const { return mCount; }
    CZyByteStream const& getPart(int i) const { return mParts[i]; }
    // Sets length to the total size; the iovecs of header and parts in order.
    int gather(struct iovec* out, int max);
    tZyUInt8 const* getHeaderBytes() const { return mHeaderBytes; }
    // The first max bytes of the parts, as CZyByteStream dumps them.
    void dumpParts(CZyString& out, unsigned int max) const;
    void dumpAll(CZyString& out) const;

private:
    SZyBridgeMessageHeader mHeader;
    tZyUInt8 mHeaderBytes[SZyBridgeMessageHeader::SIZE];
    CZyByteStream mParts[MAX_PARTS];
    int mCount;
    int mCountedAt;
};

// The reader "CDSYSMOSTServerDSIIPCBridgeStubIPCThread": reads the channel
// and hands each message to the bridge's thread.
class CDSYSMOSTServerDSIIPCBridgeStubIPCThread : public CZyWorkerThread
{
public:
    CDSYSMOSTServerDSIIPCBridgeStubIPCThread(std::atomic<int>& descriptor, unsigned int& maxPayload, int& wakeFd);
    int execute() override { return IPCReadThread(); }
    int IPCReadThread();

private:
    std::atomic<int>& mDescriptor;
    unsigned int mMaxPayload;
    int mWakeFd;
};

class CDSYSMOSTServerDSIIPCBridgeStub : public CZyComponent,
                                        public CDSYSMOSTServerClientBase,
                                        public CZyDaemonInterfaceStub,
                                        public IDSYSMOSTServerDSIIPCBridgeStubEventConsumer,
                                        public IZyTimerConsumer
{
public:
    enum
    {
        NO_READER = 0x7FFF,
        PATH_SIZE = 128
    };
    static tZyUInt32 const NO_HANDLE = 0xFFFFFFFFu;

    explicit CDSYSMOSTServerDSIIPCBridgeStub(CDSYSMOSTServerDSIIPCBridgeConfigObject* configuration);
    ~CDSYSMOSTServerDSIIPCBridgeStub() override;

    void componentConnected(CZyProxyBase& proxy) override;
    void componentDisconnected(CZyProxyBase& proxy) override;
    void responseMOSTClient(tZyUInt32 clientID, tZyUInt16 clientAddress) override;
    void informationProcessMessage(DSYSMOSTTypes::MessageType const& message) override;
    void informationChangeInstID(tZyUInt16 fblockKey, tZyUInt8 newInstID) override;
    void informationConnect(DSYSMOSTServer::DeviceInfoVector const& devices) override;
    void informationDisconnect(DSYSMOSTTypes::FBlockKeyVector const& fblockKeys) override;
    void informationActivate(DSYSMOSTTypes::FBlockKeyVector const& fblockKeys) override;
    void informationDeactivate(DSYSMOSTTypes::FBlockKeyVector const& fblockKeys) override;
    void informationCleanUp(DSYSMOSTServer::CleanUpRequest cleanUpRequest, tZyUInt16 devCtrlKey,
                            tZyUInt16 deviceAddress) override;
    void responseMOSTSubnet(tZyUInt32 clientID) override;
    void informationRegistry(DSYSMOSTTypes::Registry const& registryEntries) override;
    void onMOSTCommunicationStateUpdate(DSYSMOSTTypes::eMOSTCommunicationState const& value,
                                        ZyServices::DataStateType const& state) override;
    void onRegistryUpdate(DSYSMOSTTypes::Registry const& value, ZyServices::DataStateType const& state) override;
    void onDeviceIDUpdate(tZyUInt16 const& value, ZyServices::DataStateType const& state) override;
    void onCommunicationCtrlUpdate(DSYSMOSTServer::CommCtrlMode const& value,
                                   ZyServices::DataStateType const& state) override;
    void onExtDeviceIDUpdate(tZyUInt16 const& value, ZyServices::DataStateType const& state) override;

    void processEvent(CDSYSMOSTServerDSIIPCBridgeStubEvent const& event) override;
    void processEvent(CZyTimerEvent const& event) override;
    using CDSYSMOSTServerClientBase::processEvent;
    using CZyDaemonInterfaceStub::processEvent;

    // The register sessions the bridge opens for the peer.
    enum
    {
        CLIENT_SESSION = 1,
        SUBNET_SESSION = 2,
        CLIENT_EXT_SESSION = 3
    };

private:
    // What a message's texts say: the name in its dump line, the name in
    // all others, and whether the system-log form of its retry line has two
    // blanks after the colon.
    struct SNames
    {
        char const* full;
        char const* name;
        bool twoBlanks;
    };

    void copyChannelPath();
    void open();
    void close();
    void sendComponentConnected();
    void sendComponentDisconnected();
    void sendConnection(tZyUInt32 updateId, SNames const& names);
    void send(CZyBridgeOutMessage& message, SNames const& names);
    void writeLoop(CZyBridgeOutMessage& message, SNames const& names);
    void linkLost(SNames const& names, int error);
    void decode(SZyBridgeMessageHeader const& header, tZyUInt8 const* payload, unsigned int size);
    void unknownUpdateId(tZyUInt32 id, tZyUInt16 cfKey);
    void registerSession(int session, tZyUInt32 answerId);
    void sendKeys(tZyUInt32 id, SNames const& names, DSYSMOSTTypes::FBlockKeyVector const& keys);
    void sendRegistry(tZyUInt32 id, SNames const& names, DSYSMOSTTypes::Registry const& entries);

    CDSYSMOSTServerDSIIPCBridgeConfigObject* mpConfiguration;
    std::atomic<int> mDescriptor;
    char mChannelPath[PATH_SIZE];
    tZyUInt32 mClientHandle;
    tZyUInt32 mSubnetHandle;
    tZyUInt32 mClientExtHandle;
    tZyUInt16 mLastCfKey;
    tZyUInt16 mHandle;
    bool mServerConnected;
    CZyTimer mRetryTimer;
    bool mChannelOpen;
    tZyInt32 mOpenAttempts;
    unsigned short mReader;
    // The reader's select watches it too: close wakes the reader at once.
    int mWake[2];
    unsigned int mMaxPayload;
    // An open that announces the server: a lost link there waits for the
    // retry timer instead of opening again at once.
    bool mInOpen;
};

#endif

#ifndef MOST_NETMGMT_GNETSERVICEWRAPPER_HPP
#define MOST_NETMGMT_GNETSERVICEWRAPPER_HPP

// Where the MOST sub-system meets the NAL: routing requests become NAL
// operations answered on their completion events, NAL events keep the MOST
// state current, and messages go out through the NAL in small batches. Runs
// in the sub-system's framework thread only.
#include <most_netmgmt/IGMostNetworkSide.hpp>

#include <most/GQNXNal.hpp>
#include <most_registry/GFBlockEntryTable.hpp>

#include <runtime/ZyTimer.hpp>

#include <corekit/ZyTypes.hpp>

class CGMostSubsystemConfig;
class CGNalFactory;

#include <functional>
#include <memory>
#include <utility>
#include <vector>

// A channel descriptor of the routing interface: kind 0 empty, 1 a channel
// list, 2 a connection label.
struct SGChannelDescriptor
{
    tZyUInt8 kind = 0;
    tZyUInt16 label = 0;
    std::vector<tZyUInt8> channels;
};

// What the wrapper needs of the sub-system base: the routing stub's answers
// (each with the request id the stub gave), the communication state, the
// MOST server and the name registry. Diagnostics, the network-master shadow
// and the device scanner may be absent: their defaults do nothing.
class IGNetServiceWrapperOwner
{
public:
    virtual ~IGNetServiceWrapperOwner() = default;

    virtual void responseSourceInit(tZyUInt32 requestID, tZyUInt32 handle, SGChannelDescriptor const& descriptor,
                                    tZyUInt8 status, std::vector<tZyUInt8> const& statusInfo) = 0;
    virtual void responseSinkInit(tZyUInt32 requestID, tZyUInt32 sinkHandle, tZyUInt32 sourceHandle,
                                  SGChannelDescriptor const& descriptor, tZyUInt8 status,
                                  std::vector<tZyUInt8> const& statusInfo) = 0;
    virtual void responseSourceDeInit(tZyUInt32 requestID, tZyUInt32 handle, tZyUInt8 status,
                                      std::vector<tZyUInt8> const& statusInfo) = 0;
    virtual void responseSinkDeInit(tZyUInt32 requestID, tZyUInt32 handle, tZyUInt8 status,
                                    std::vector<tZyUInt8> const& statusInfo) = 0;
    virtual void responseDeallocateChannels(tZyUInt32 requestID, tZyUInt16 label, tZyUInt8 status) = 0;
    virtual void responseSetBoundary(tZyUInt8 status) = 0;
    virtual void responseSourceDrop(tZyUInt32 handle, tZyUInt8 status) = 0;
    virtual void informNodeDelay(tZyUInt8 delay) = 0;
    virtual void informSyncChannelsAvailable(tZyUInt8 channels) = 0;

    virtual tZyUInt8 getMOSTCommunicationState() const = 0;
    virtual void setMOSTCommunicationState(tZyUInt8 state) = 0;

    // MOST server: registration on behalf of the NAL (client 0x7FFFFFFF).
    virtual void registerFBlocks(std::vector<tZyUInt16> const& keys) = 0;
    virtual void unregisterFBlocks(std::vector<tZyUInt16> const& keys) = 0;

    // Name registry.
    virtual std::vector<tZyUInt16> getLocalFBlockKeys() const = 0;
    virtual CGFBlockEntryTable const& getPublicRegistry() const = 0;
    virtual TZyVector<SDeviceControllerEntry> const& getDeviceCtrlRegistry() const = 0;
    virtual void requestMostDeviceChange(tZyUInt16 fblockKey, tZyUInt8 newInstance) = 0;

    // Optional parts.
    virtual void reportConfigurationStatus(tZyUInt8) {}
    // The diagnostics: a source was allocated (the resource, its status info).
    virtual void reportSourceAllocated(CGNalResource const&, std::vector<tZyUInt8> const&) {}
    // false: there is no network-master shadow.
    virtual bool getNetworkMasterAddress(tZyUInt16&) const { return false; }
    virtual void onDeviceChangeRequested(tZyUInt16) {}
};

class CGNetServiceWrapper : public IZyTimerConsumer, public IGMostNetworkSide, public IGMOSTMsgSink
{
public:
    enum NetState : tZyUInt32
    {
        NET_NOT_READY = 0,
        NET_ON = 3,
        NET_OFF = 4
    };
    static constexpr tZyUInt32 NAL_CLIENT_ID = 0x7FFFFFFF;

    // The NAL is not owned: its maker calls its deinit after the wrapper.
    CGNetServiceWrapper(IGNetServiceWrapperOwner& owner, IGNal& nal, tZyUInt16 txThreshold = 1,
                        tZyUInt32 txDelayMs = 1);
    // Over the NAL of the configuration's factory, which the wrapper then
    // owns, with the configuration's transmit threshold and delay; null
    // when the factory makes no NAL. Built in the thread that takes the
    // NAL's events.
    static std::unique_ptr<CGNetServiceWrapper> create(IGNetServiceWrapperOwner& owner, CGNalFactory& factory,
                                                       CGMostSubsystemConfig const& config);
    ~CGNetServiceWrapper() override;
    CGNetServiceWrapper(CGNetServiceWrapper const&) = delete;
    CGNetServiceWrapper& operator=(CGNetServiceWrapper const&) = delete;

    // Routing requests.
    void requestSourceInit(tZyUInt32 requestID, tZyUInt32 handle, SGChannelDescriptor const& descriptor,
                           CZyBuffer const& data, CZyBuffer const& additional, tZyUInt32 kind = 0);
    void requestSinkInit(tZyUInt32 requestID, tZyUInt32 handle, CZyBuffer const& data, tZyUInt32 kind = 0);
    void requestSourceDeinit(tZyUInt32 requestID, tZyUInt32 handle);
    void requestSinkDeInit(tZyUInt32 requestID, tZyUInt32 handle);
    void deallocateChannels(tZyUInt32 requestID, tZyUInt16 label);
    void requestResourceConfig(std::vector<CGNalResManager::SResourceConfig>& out);

    // Every NAL event, after the sub-system base has handled it.
    void processEvent(CGNalEventData const& event);
    // Name-registry update ids 0xC0000004, 0xC0000005, 0xC0000007.
    void onRegistryUpdate(tZyUInt32 updateID);
    void setSyncChannelsAvailable(bool available);
    void onNetState(tZyUInt32 status);
    tZyUInt32 addFBlock(tZyUInt8 fblockID, tZyUInt8 instanceID);
    tZyUInt32 removeFBlock(tZyUInt8 fblockID, tZyUInt8 instanceID);

    void sendMOSTMessage(tZyUInt16 target, tZyUInt8 fblockID, tZyUInt8 instanceID, tZyUInt16 functionID,
                         tZyUInt8 opType, std::vector<tZyUInt8> const& payload);
    void sendShutdownRequest(tZyUInt32 mode);
    void sendShutdownResult(tZyUInt16 requester, tZyUInt32 reason);

    // The NAL forwarders (table in most/README.md).
    void connect(tZyUInt8 ownSubnetID) { mNal.initNetServices(ownSubnetID); }
    void start(tZyUInt32 a, bool flag) { mNal.startNetwork(a, flag ? 2 : 0); }
    void shutdown() { mNal.shutdownNetwork(); }
    void disconnect() { mNal.stopNetServices(); }
    void setBoundary(tZyUInt8 boundary) { mNal.setBoundary(boundary); }
    void readCodingErrors() { mNal.readCodingErrors(); }
    void resetCodingErrors() { mNal.resetCodingErrors(); }
    void requestVersionInfo() { mNal.requestVersionInfo(); }
    void netOnFollowUp() { mNal.netOnFollowUp(); }
    void setConfigurationStatus(tZyUInt32 status) { mNal.setConfigurationStatus(status); }
    void setNetworkMasterAddress(tZyUInt16 device) { mNal.setFBlockRequestFilter(device); }
    void sendFBlockIDsStatus(tZyUInt16 target);
    void setOwnConfigInvalid(tZyUInt8 suspend) { mNal.setFBlockRequestSuspend(suspend); }
    void setInicResetHandling(tZyUInt8 busy) { mNal.setFBlockKeysBusy(busy); }
    bool isFBlockListAnswered() const { return mNal.isFBlockListAnswered(); }
    void setExclusiveMode(tZyUInt8 mode) { mNal.setExclusiveMode(mode); }
    void registerExclusiveServices(TZyVector<tZyUInt16> const& keys) { mNal.registerExclusiveServices(keys); }
    tZyUInt32 getCapability(tZyUInt32 number, tZyUInt32 value) { return mNal.getCapability(number, value); }
    void setMode(tZyUInt32) {}
    void requestAllocTable() {}
    // Stores the NAL-status enable: 1 for a non-zero value.
    tZyUInt32 setNalStatusEnable(tZyUInt32 value);

    // IGMostNetworkSide
    void sendToNetwork(DSYSMOSTTypes::MessageType const& message) override;
    void changeFBlockRequest(tZyUInt16 deviceAddress, tZyUInt16 fblockKey, tZyUInt8 newInstanceID) override;
    void registerSubnet(tZyUInt16 subnetAddress, tZyUInt32 clientID, tZyUInt32 handle) override;
    void setNetState(tZyUInt8 state) override { onNetState(state); }
    IGMOSTMsgSink* getMessageSink() override { return this; }

    // IGMOSTMsgSink: a message of the server side for the network.
    tZyInt32 deliver(DSYSMOSTTypes::MessageType const& message, tZyUInt16 subnetAddress) override;

    // IZyTimerConsumer
    void processEvent(CZyTimerEvent const& event) override;

    tZyUInt32 getNetState() const { return mNetState; }
    tZyUInt16 getOwnDeviceAddress() const { return mOwnAddress; }
    tZyUInt8 getNodePosition() const { return mNodePosition; }
    CGFBlockEntryTable const& getOwnFBlocks() const { return mOwnFBlocks; }
    size_t getPendingCount() const { return mPending.size(); }
    bool isTransmitTimerRunning() const { return mTxTimer.isRunning(); }

private:
    CGNetServiceWrapper(IGNetServiceWrapperOwner& owner, std::unique_ptr<CGQNXNal> nal, tZyUInt16 txThreshold,
                        tZyUInt32 txDelayMs);

    enum Kind
    {
        K_SOURCE_INIT,
        K_SINK_INIT,
        K_SOURCE_DEINIT,
        K_SINK_DEINIT
    };
    bool insertPending(tZyUInt32 key, tZyUInt32 requestID);
    // The request id of key, removed; false when none waits.
    bool takePending(tZyUInt32 key, tZyUInt32& requestID);
    void failRouting(Kind kind, tZyUInt32 requestID, tZyUInt32 handle, SGChannelDescriptor const& descriptor);
    void startRouting(Kind kind, tZyUInt32 requestID, tZyUInt32 handle, SGChannelDescriptor const& descriptor,
                      std::function<tZyUInt32()> call);
    SGChannelDescriptor readDescriptor(tZyUInt8 const* rest, size_t length);
    void onCompletion(Kind kind, CGNalEventData const& event);
    // The markers of the resource, the diagnostics and its FBlock key.
    void onResourceCompleted(Kind kind, tZyUInt32 handle, std::vector<tZyUInt8> const& info);
    void onDeallocateCompleted(CGNalEventData const& event);
    void onChangeFBlock(tZyUInt8 const* data);
    void answerSourceHandles(tZyUInt16 requester, tZyUInt8 instance, tZyUInt8 label);
    void sendNetBlockError(tZyUInt16 target, tZyUInt8 code, tZyUInt8 info);
    void transmitMessage(DSYSMOSTTypes::MessageType const& message);
    void marker(char const* format, ...) __attribute__((format(printf, 2, 3)));
    void setNetStateNotReady();

    IGNetServiceWrapperOwner& mOwner;
    std::unique_ptr<CGQNXNal> mOwnedNal; // from the factory; null when handed in
    IGNal& mNal;
    tZyUInt16 const mTxThreshold;
    tZyUInt32 const mTxDelayMs;
    tZyUInt32 mNalStatusEnable = 1;
    CGFBlockEntryTable mOwnFBlocks;
    bool mSyncChannels = false;
    tZyUInt8 mSyncBandwidth = 0;
    std::vector<std::pair<tZyUInt32, tZyUInt32>> mPending; // sorted by key
    CZyTimer mTxTimer;
    tZyUInt16 mQueued = 0;
    tZyUInt16 mOwnAddress = 0xFFFF;
    tZyUInt8 mNodePosition = 0;
    tZyUInt32 mNetState = NET_NOT_READY;
};

#endif

// most-server-host --nal: the network side is the NetServices wrapper over
// a NAL on a channel of its own (the node's simulated INIC when
// MOST_INIC_DEVICE names it). The host is the wrapper's owner in place of
// the sub-system base: routing answers and informations become lines.
#pragma once

#include <most_netmgmt/GNalFactory.hpp>
#include <most_netmgmt/GNetServiceWrapper.hpp>

#include <most_registry/GMOSTNameRegistryEvent.hpp>

#include <memory>
#include <string>
#include <vector>

class CGMostSubsystemConfig;
class CGNetworkMasterShadow;

namespace mostserver
{
class CServerAssembly;
}

namespace mostserverhost
{
class CHostNalSide : public IGNetServiceWrapperOwner,
                     public IGNalEventConsumer,
                     public IGNalMessageEventConsumer,
                     public IGMOSTNameRegistryEventConsumer
{
public:
    // Built in the MOST thread: the NAL raises its events to it.
    // ipcBase: the IPC decoder's device base ("" none).
    CHostNalSide(CGMostSubsystemConfig const& config, tZyUInt16 ownSubnet, tZyUInt16 sipcTarget,
                 std::string const& ipcBase);
    ~CHostNalSide() override;
    CHostNalSide(CHostNalSide const&) = delete;
    CHostNalSide& operator=(CHostNalSide const&) = delete;

    // False when the factory made no NAL.
    bool isReady() const { return mWrapper != nullptr; }
    IGMostNetworkSide& network() { return *mWrapper; }
    // For the host's other parts (network management) beside the server.
    CGNetServiceWrapper& wrapper() { return *mWrapper; }
    // Starts listening and connects the NetServices; the network is
    // started once they are ready.
    void start(mostserver::CServerAssembly& assembly);
    // The routing requests of stdin ("sourceinit", ...); false for another verb.
    bool command(std::string const& verb, std::vector<std::string> const& args);

    // IGNetServiceWrapperOwner
    void responseSourceInit(tZyUInt32 requestID, tZyUInt32 handle, SGChannelDescriptor const& descriptor,
                            tZyUInt8 status, std::vector<tZyUInt8> const& statusInfo) override;
    void responseSinkInit(tZyUInt32 requestID, tZyUInt32 sinkHandle, tZyUInt32 sourceHandle,
                          SGChannelDescriptor const& descriptor, tZyUInt8 status,
                          std::vector<tZyUInt8> const& statusInfo) override;
    void responseSourceDeInit(tZyUInt32 requestID, tZyUInt32 handle, tZyUInt8 status,
                              std::vector<tZyUInt8> const& statusInfo) override;
    void responseSinkDeInit(tZyUInt32 requestID, tZyUInt32 handle, tZyUInt8 status,
                            std::vector<tZyUInt8> const& statusInfo) override;
    void responseDeallocateChannels(tZyUInt32 requestID, tZyUInt16 label, tZyUInt8 status) override;
    void responseSetBoundary(tZyUInt8 status) override;
    void responseSourceDrop(tZyUInt32 handle, tZyUInt8 status) override;
    void informNodeDelay(tZyUInt8 delay) override;
    void informSyncChannelsAvailable(tZyUInt8 channels) override;
    tZyUInt8 getMOSTCommunicationState() const override;
    void setMOSTCommunicationState(tZyUInt8 state) override;
    void registerFBlocks(std::vector<tZyUInt16> const& keys) override;
    void unregisterFBlocks(std::vector<tZyUInt16> const& keys) override;
    std::vector<tZyUInt16> getLocalFBlockKeys() const override;
    CGFBlockEntryTable const& getPublicRegistry() const override;
    TZyVector<SDeviceControllerEntry> const& getDeviceCtrlRegistry() const override;
    void requestMostDeviceChange(tZyUInt16 fblockKey, tZyUInt8 newInstance) override;
    bool getNetworkMasterAddress(tZyUInt16& address) const override;

    // --slave: the shadow gets the NAL events after the wrapper and the
    // changes of the local FBlocks; null takes it away.
    void setShadow(CGNetworkMasterShadow* shadow) { mShadow = shadow; }

    // The NAL's events and batches, and the name registry's updates.
    void processEvent(CGNalEvent const& event) override;
    void processEvent(CGNalMessageEvent const& event) override;
    void processEvent(CGMOSTNameRegistryEvent const& event) override;

private:
    tZyUInt16 const mOwnSubnet;
    mostserver::CServerAssembly* mAssembly = nullptr;
    CGNalFactory mFactory;
    std::unique_ptr<CGNetServiceWrapper> mWrapper;
    bool mListening = false;
    tZyUInt32 mRequestID = 0;
    CGNetworkMasterShadow* mShadow = nullptr;
};
} // namespace mostserverhost

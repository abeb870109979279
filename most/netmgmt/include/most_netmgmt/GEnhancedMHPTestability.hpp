#ifndef MOST_NETMGMT_GENHANCEDMHPTESTABILITY_HPP
#define MOST_NETMGMT_GENHANCEDMHPTESTABILITY_HPP

// The packet-data tests of the EnhancedTestability FBlock over MHP: the data
// source sends fixed test blocks, one per acknowledgement from the tester;
// the data sink answers the CRC-32 and the length of what it received; DSI
// hold; and the MHP limit property. The device takes the node position as
// its instance, from the network layer's events and from the network
// management's own-node-position information. MOST thread only.
#include <most_netmgmt/GEnhancedTestabilityDevice.hpp>
#include <most_netmgmt/IGNetworkManagementOwner.hpp>

#include <most/ZyMOSTAdapter.hpp>

#include <interfaces/DSYSNetworkManagementClientBase.hpp>

#include <vector>

// The reflected CRC-32 (0xEDB88320, initial 0xFFFFFFFF, final complement).
tZyUInt32 getETCrc32(tZyUInt8 const* data, std::size_t length);

class CGEnhancedMHPTestability : public IZyDeviceInfoConsumer,
                                 public IZyLogDevInfoConsumer,
                                 public CDSYSNetworkManagementClientBase,
                                 public IGETLogDevListener
{
public:
    // Size of every data-source block: two session bytes and 8192 counting bytes.
    static constexpr std::size_t TEST_DATA_SIZE = 8194;

    struct SConnection
    {
        tZyUInt64 session;
        tZyUInt32 flag;
        tZyUInt32 mode;
        tZyUInt16 remaining;
        std::vector<tZyUInt8> connectionId; // FBlock, instance, function high, low, operation type
    };

    // The role of the network management it follows when none is given.
    static constexpr char const* DEFAULT_ROLE = "MOSTSubSystemServer";

    // The test blocks go out through the owner's NetServices wrapper.
    // role: the server role name, or null or empty for DEFAULT_ROLE.
    CGEnhancedMHPTestability(IGNetworkManagementOwner& owner, CZyMOSTAdapter& adapter, char const* role = nullptr);
    ~CGEnhancedMHPTestability() override;
    CGEnhancedMHPTestability(CGEnhancedMHPTestability const&) = delete;
    CGEnhancedMHPTestability& operator=(CGEnhancedMHPTestability const&) = delete;

    // state: the data state of the position; only 2 (valid) counts.
    void onNodePositionUpdate(tZyUInt8 position, tZyUInt32 state);
    void onMaxMhpRxTx(tZyUInt16 first, tZyUInt16 second);

    void onDeviceInfoEvent(CZyDeviceInfoEvent const& event) override;
    void onLogDevInfoEvent(CZyDeviceInfoEvent const& event) override;
    void onLogDevMessage(DSYSMOSTTypes::MessageType const& message) override;

    // The network management's proxy: its connect sets the notification of
    // the own node position, whose updates reach onNodePositionUpdate.
    void componentConnected(CZyProxyBase& proxy) override;
    void componentDisconnected(CZyProxyBase& proxy) override;
    void onOwnNodePositionUpdate(tZyUInt8 const& value, ZyServices::DataStateType const& state) override;

    CZyDeviceBase* getDevice() const { return mDevice; }
    std::vector<SConnection> const& getConnections() const { return mConnections; }
    tZyUInt8 getNodePosition() const { return mNodePosition; }

private:
    CZyFunctionMethod* method(tZyUInt16 functionId) const;
    void onActivated();
    void onDSOSTARTACK(tZyUInt64 session, tZyUInt16 requester);
    void onDSISTARTRESULTACK(tZyUInt64 session, tZyUInt16 requester, CZyFunctionMethod& function);
    void onNetOffCleanup();
    void sendBlock(SConnection const& connection, tZyUInt16 target, tZyUInt32 txControl);
    void setMhpLimits();

    CZyMOSTAdapter& mAdapter;
    IGNetworkManagementOwner& mOwner;
    CZyDeviceBase* mDevice;
    CGEnhancedTestabilityLogDev* mLogDev;
    tZyUInt8 mNodePosition = 0;
    std::vector<tZyUInt8> mTestData;
    std::vector<SConnection> mConnections;
    tZyUInt8 mMhpLimits[2] = {0, 0};
};

#endif

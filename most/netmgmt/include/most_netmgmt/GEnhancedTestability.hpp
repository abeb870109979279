#ifndef MOST_NETMGMT_GENHANCEDTESTABILITY_HPP
#define MOST_NETMGMT_GENHANCEDTESTABILITY_HPP

// The ring's EnhancedTestability FBlock (0x0F) on this node: its commands,
// reported by the network layer as NAL events, go as requests to the
// testability service under "MOSTPower"; the service's results go back onto
// the ring and its voltage level to the network layer. MOST thread only.
#include <most_netmgmt/IGNetworkManagementOwner.hpp>

#include <interfaces/DSYSEnhancedTestabilityProxy.hpp>

#include <most/GNalTypes.hpp>

#include <memory>

class CGEnhancedMHPTestability;

class CGEnhancedTestability : public IDSYSEnhancedTestabilityNotificationConsumer, public IZyProxyConnectListener
{
public:
    explicit CGEnhancedTestability(IGNetworkManagementOwner& owner);
    ~CGEnhancedTestability() override;

    CGEnhancedTestability(CGEnhancedTestability const&) = delete;
    CGEnhancedTestability& operator=(CGEnhancedTestability const&) = delete;

    void processNalEvent(CGNalEventData const& event);
    void processEvent(CDSYSEnhancedTestabilityNotificationEvent const& delivery) override;
    // The notifications are set once the service is reached: a proxy
    // without a connect listener would never build the connection.
    void componentConnected(CZyProxyBase& proxy) override;
    void componentDisconnected(CZyProxyBase& proxy) override;

    tZyUInt8 getNodePosition() const { return mNodePosition; }
    // The MHP tests, made on the first network readiness when the
    // configuration asks for them; null before.
    CGEnhancedMHPTestability* getMHPTestability() const { return mMHP.get(); }

private:
    void onNodePositionUpdate(tZyUInt8 position);
    void createMHPTestability();
    void onVoltageLevelUpdate();
    // One result message to the response's device.
    void sendResult(tZyUInt16 functionID, tZyUInt8 const* data, unsigned int length);

    IGNetworkManagementOwner& mOwner;
    tZyUInt8 mNodePosition;
    CDSYSEnhancedTestabilityProxy* mpProxy;
    std::unique_ptr<CGEnhancedMHPTestability> mMHP;
};

#endif

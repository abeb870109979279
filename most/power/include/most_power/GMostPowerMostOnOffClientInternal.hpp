#ifndef MOST_POWER_GMOSTPOWERMOSTONOFFCLIENTINTERNAL_HPP
#define MOST_POWER_GMOSTPOWERMOSTONOFFCLIENTINTERNAL_HPP

// The power component's client of the sub-system's internal network
// management: connects, starts, stops and disconnects the network and turns
// the answers into result codes for the power server.
#include <interfaces/DSYSNetworkManagementInternalClientBase.hpp>

class CGMostPowerComponent;

class CGMostPowerMostOnOffClientInternal : public CDSYSNetworkManagementInternalClientBase
{
public:
    explicit CGMostPowerMostOnOffClientInternal(CGMostPowerComponent& component);
    ~CGMostPowerMostOnOffClientInternal() override;

    CGMostPowerMostOnOffClientInternal(CGMostPowerMostOnOffClientInternal const&) = delete;
    CGMostPowerMostOnOffClientInternal& operator=(CGMostPowerMostOnOffClientInternal const&) = delete;

    void sendConnectNetworkRequest(tZyUInt32 deviceMode);
    void triggerStartup(tZyUInt32 diagnosis);
    void triggerShutdown(tZyUInt32 diagnosis);
    void disconnectNetwork();

    bool isConnected() const { return mConnected; }

    void componentConnected(CZyProxyBase& proxy) override;
    void componentDisconnected(CZyProxyBase& proxy) override;

    using CDSYSNetworkManagementInternalClientBase::processEvent;
    // The framework's failures of the four power requests, which have no
    // response of their own, reach the client here.
    void processEvent(CDSYSNetworkManagementInternalNotificationEvent const& delivery) override;

    void responseConnectNetwork(DSYSNetworkManagementInternal::SConnectResult const& result) override;
    void responseDisconnectNetwork(tZyUInt32 status) override;
    void responseStartNetwork(tZyUInt32 errStatus) override;
    void responseStopNetwork(tZyUInt32 errStatus) override;

    void requestConnectNetworkFailed(ZyServices::ResultType result);
    void requestDisconnectNetworkFailed(ZyServices::ResultType result);
    void requestStartNetworkFailed(ZyServices::ResultType result);
    void requestStopNetworkFailed(ZyServices::ResultType result);

private:
    bool mConnected;
    CGMostPowerComponent& mComponent;
};

#endif

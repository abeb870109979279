// most-probe's client of DSYSNetworkManagement ("MOSTSubSystem"): the
// DeviceInfo of another node, the answers to other nodes' DeviceInfo
// requests, and the attributes as they change, each as a line.
#pragma once

#include <interfaces/DSYSNetworkManagementClientBase.hpp>

#include <string>
#include <vector>

namespace mostprobe
{
class CProbeNetworkManagement : public CDSYSNetworkManagementClientBase
{
public:
    static constexpr int REGISTER_ID = 1;

    explicit CProbeNetworkManagement(void (*say)(std::string const&));

    // deviceinfo INST DESC | deviceinfo-serve | nmwatch; false for another verb.
    bool command(std::string const& verb, std::vector<std::string> const& args);

    void componentConnected(CZyProxyBase&) override;
    void componentDisconnected(CZyProxyBase&) override;

    void responseGetDeviceInfo(tZyUInt32 status, tZyUInt16 devID, tZyUInt8 instance, tZyUInt32 descriptionID,
                               CZyBuffer const& description) override;
    void requestGetDeviceInfoFailed(ZyServices::ResultType result) override;
    void responseDevInfoGet(DSYSNetworkManagement::SDevInfoGetData const& request) override;

    void onNumberOfNodesUpdate(tZyUInt8 const& value, ZyServices::DataStateType const& state) override;
    void onMOSTCommunicationStateUpdate(DSYSMOSTTypes::eMOSTCommunicationState const& value,
                                        ZyServices::DataStateType const& state) override;
    void onReserved2Update(tZyUInt16 const& value, ZyServices::DataStateType const& state) override;
    void onLightNotOffCountUpdate(tZyUInt32 const& value, ZyServices::DataStateType const& state) override;
    void onCriticalUnlockCountUpdate(tZyUInt32 const& value, ZyServices::DataStateType const& state) override;
    void onSuddenLightOffCountUpdate(tZyUInt32 const& value, ZyServices::DataStateType const& state) override;
    void onShortUnlockCountUpdate(tZyUInt32 const& value, ZyServices::DataStateType const& state) override;
    void onConfigStatusTimeoutCountUpdate(tZyUInt32 const& value, ZyServices::DataStateType const& state) override;
    void onMsgNotAckUpdate(DSYSNetworkManagement::SMessageRecord const& value,
                           ZyServices::DataStateType const& state) override;
    void onDeviceNoAnswerUpdate(DSYSNetworkManagement::SMessageRecord const& value,
                                ZyServices::DataStateType const& state) override;
    void onNetworkStateUpdate(DSYSNetworkManagement::eNetworkState const& value,
                              ZyServices::DataStateType const& state) override;
    void onConfigOkCountUpdate(tZyUInt32 const& value, ZyServices::DataStateType const& state) override;
    void onConfigNewCountUpdate(tZyUInt32 const& value, ZyServices::DataStateType const& state) override;
    void onConfigInvalidCountUpdate(tZyUInt32 const& value, ZyServices::DataStateType const& state) override;
    void onConfigNewEmptyCountUpdate(tZyUInt32 const& value, ZyServices::DataStateType const& state) override;
    void onDeviceRequestTimeoutCountUpdate(tZyUInt32 const& value, ZyServices::DataStateType const& state) override;
    void onDeviceIDTableUpdate(DSYSNetworkManagement::DeviceIDVector const& value,
                               ZyServices::DataStateType const& state) override;
    void onBandwidthUpdate(DSYSNetworkManagement::SBandwidth const& value,
                           ZyServices::DataStateType const& state) override;
    void onOwnNodePositionUpdate(tZyUInt8 const& value, ZyServices::DataStateType const& state) override;
    void onConfigPosition64Update(tZyUInt16 const& value, ZyServices::DataStateType const& state) override;
    void onConfigPosition63Update(tZyUInt16 const& value, ZyServices::DataStateType const& state) override;
    void onReserved15Update(tZyUInt8 const& value, ZyServices::DataStateType const& state) override;
    void onCodingErrorHysteresisUpdate(tZyUInt32 const& value, ZyServices::DataStateType const& state) override;
    void onCodingErrorTimeoutUpdate(tZyUInt32 const& value, ZyServices::DataStateType const& state) override;

private:
    void deviceInfo(std::vector<std::string> const& args);
    void watch();
    void serve();
    // "nm NAME FIELDS..." for a valid value.
    void attribute(ZyServices::DataStateType state, std::vector<std::string> fields);
    void count(char const* name, tZyUInt32 value, ZyServices::DataStateType state);

    void (*mSay)(std::string const&);
    bool mConnected = false;
    bool mWatching = false;
    bool mServing = false;
};
} // namespace mostprobe

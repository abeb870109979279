#include "ProbeNetworkManagement.hpp"

#include <most_tools/LineFields.hpp>

#include <cstring>

namespace mostprobe
{
using mostlines::hex;
using mostlines::number;
using mostlines::tabbed;

namespace
{
// What deviceinfo-serve answers, after the description id.
char const kDeviceInfoText[] = "most-probe";

DSYSNetworkManagement::UpdateIdEnum const kAttributes[] = {
    DSYSNetworkManagement::UPD_ID_NumberOfNodes,
    DSYSNetworkManagement::UPD_ID_MOSTCommunicationState,
    DSYSNetworkManagement::UPD_ID_Reserved2,
    DSYSNetworkManagement::UPD_ID_LightNotOffCount,
    DSYSNetworkManagement::UPD_ID_CriticalUnlockCount,
    DSYSNetworkManagement::UPD_ID_SuddenLightOffCount,
    DSYSNetworkManagement::UPD_ID_ShortUnlockCount,
    DSYSNetworkManagement::UPD_ID_ConfigStatusTimeoutCount,
    DSYSNetworkManagement::UPD_ID_MsgNotAck,
    DSYSNetworkManagement::UPD_ID_DeviceNoAnswer,
    DSYSNetworkManagement::UPD_ID_NetworkState,
    DSYSNetworkManagement::UPD_ID_ConfigOkCount,
    DSYSNetworkManagement::UPD_ID_ConfigNewCount,
    DSYSNetworkManagement::UPD_ID_ConfigInvalidCount,
    DSYSNetworkManagement::UPD_ID_ConfigNewEmptyCount,
    DSYSNetworkManagement::UPD_ID_DeviceRequestTimeoutCount,
    DSYSNetworkManagement::UPD_ID_DeviceIDTable,
    DSYSNetworkManagement::UPD_ID_Bandwidth,
    DSYSNetworkManagement::UPD_ID_OwnNodePosition,
    DSYSNetworkManagement::UPD_ID_ConfigPosition64,
    DSYSNetworkManagement::UPD_ID_ConfigPosition63,
    DSYSNetworkManagement::UPD_ID_Reserved15,
    DSYSNetworkManagement::UPD_ID_CodingErrorHysteresis,
    DSYSNetworkManagement::UPD_ID_CodingErrorTimeout,
};

std::vector<std::string> messageRecord(char const* name, DSYSNetworkManagement::SMessageRecord const& r)
{
    return {name,
            std::to_string(r.count),
            hex(r.deviceAddress),
            hex(r.fblockID, 2),
            hex(r.instanceID, 2),
            hex(r.functionID, 3),
            hex(r.opType, 1)};
}
} // namespace

CProbeNetworkManagement::CProbeNetworkManagement(void (*say)(std::string const&))
    : CDSYSNetworkManagementClientBase("MOSTSubSystem"), mSay(say)
{
}

bool CProbeNetworkManagement::command(std::string const& verb, std::vector<std::string> const& args)
{
    if (verb == "deviceinfo")
        deviceInfo(args);
    else if (verb == "deviceinfo-serve" && args.empty())
        serve();
    else if (verb == "nmwatch" && args.empty())
        watch();
    else
        return false;
    return true;
}

// Notifications and the registration belong to a connection: a new one
// sets them again.
void CProbeNetworkManagement::componentConnected(CZyProxyBase&)
{
    mConnected = true;
    mSay("nmconnected");
    if (mWatching)
        watch();
    if (mServing)
        serve();
}

void CProbeNetworkManagement::componentDisconnected(CZyProxyBase&)
{
    mConnected = false;
    mSay("nmdisconnected");
}

void CProbeNetworkManagement::deviceInfo(std::vector<std::string> const& args)
{
    unsigned long instance = 0, description = 0;
    if (args.size() != 2 || !number(args[0], instance) || !number(args[1], description) || instance > 0xFF ||
        description > 0xFF)
    {
        mSay(tabbed({"error", "usage: deviceinfo INST DESC"}));
        return;
    }
    DSYSNetworkManagement::SGetDeviceInfoRequest request;
    request.NetBlockInstance = static_cast<tZyUInt8>(instance);
    request.DescriptionID = static_cast<tZyUInt32>(description);
    if (mpProxy->requestGetDeviceInfo(*this, request) < 0)
        mSay(tabbed({"deviceinfo", "not sent"}));
}

void CProbeNetworkManagement::watch()
{
    mWatching = true;
    if (!mConnected)
        return;
    for (DSYSNetworkManagement::UpdateIdEnum id : kAttributes)
        notifyOn(id, true);
}

void CProbeNetworkManagement::serve()
{
    mServing = true;
    if (!mConnected)
        return;
    notifyOn(DSYSNetworkManagement::UPD_ID_responseDevInfoGet, true, REGISTER_ID);
    mpProxy->registerDeviceInfoGetRequest(REGISTER_ID);
}

void CProbeNetworkManagement::responseGetDeviceInfo(tZyUInt32 status, tZyUInt16 devID, tZyUInt8 instance,
                                                    tZyUInt32 descriptionID, CZyBuffer const& description)
{
    mSay(tabbed({"deviceinfo", std::to_string(status), hex(devID), hex(instance, 2), hex(descriptionID, 2),
                 mostlines::bytesHex(description)}));
}

void CProbeNetworkManagement::requestGetDeviceInfoFailed(ZyServices::ResultType result)
{
    mSay(tabbed({"deviceinfo", "failed", std::to_string(static_cast<int>(result))}));
}

// The answer starts with the description id it answers.
void CProbeNetworkManagement::responseDevInfoGet(DSYSNetworkManagement::SDevInfoGetData const& request)
{
    mSay(
        tabbed({"devinfoget", hex(request.requesterAddress), hex(request.instance, 2), hex(request.descriptionID, 2)}));
    std::size_t const length = std::strlen(kDeviceInfoText);
    CZyBuffer answer(static_cast<unsigned>(1 + length));
    tZyUInt8 const id = static_cast<tZyUInt8>(request.descriptionID);
    answer.copyTo(&id, 1, 0);
    answer.copyTo(reinterpret_cast<tZyUInt8 const*>(kDeviceInfoText), static_cast<unsigned>(length), 1);
    mpProxy->requestSendDeviceInfo(0, request.requesterAddress, request.instance, answer);
}

void CProbeNetworkManagement::attribute(ZyServices::DataStateType state, std::vector<std::string> fields)
{
    if (state != ZyServices::DATA_STATE_VALID)
        return;
    fields.insert(fields.begin(), "nm");
    mSay(tabbed(fields));
}

void CProbeNetworkManagement::count(char const* name, tZyUInt32 value, ZyServices::DataStateType state)
{
    attribute(state, {name, std::to_string(value)});
}

void CProbeNetworkManagement::onNumberOfNodesUpdate(tZyUInt8 const& value, ZyServices::DataStateType const& state)
{
    count("NumberOfNodes", value, state);
}
void CProbeNetworkManagement::onMOSTCommunicationStateUpdate(DSYSMOSTTypes::eMOSTCommunicationState const& value,
                                                             ZyServices::DataStateType const& state)
{
    count("MOSTCommunicationState", static_cast<tZyUInt32>(value), state);
}
void CProbeNetworkManagement::onReserved2Update(tZyUInt16 const& value, ZyServices::DataStateType const& state)
{
    attribute(state, {"Reserved2", hex(value)});
}
void CProbeNetworkManagement::onLightNotOffCountUpdate(tZyUInt32 const& value, ZyServices::DataStateType const& state)
{
    count("LightNotOffCount", value, state);
}
void CProbeNetworkManagement::onCriticalUnlockCountUpdate(tZyUInt32 const& value,
                                                          ZyServices::DataStateType const& state)
{
    count("CriticalUnlockCount", value, state);
}
void CProbeNetworkManagement::onSuddenLightOffCountUpdate(tZyUInt32 const& value,
                                                          ZyServices::DataStateType const& state)
{
    count("SuddenLightOffCount", value, state);
}
void CProbeNetworkManagement::onShortUnlockCountUpdate(tZyUInt32 const& value, ZyServices::DataStateType const& state)
{
    count("ShortUnlockCount", value, state);
}
void CProbeNetworkManagement::onConfigStatusTimeoutCountUpdate(tZyUInt32 const& value,
                                                               ZyServices::DataStateType const& state)
{
    count("ConfigStatusTimeoutCount", value, state);
}
void CProbeNetworkManagement::onMsgNotAckUpdate(DSYSNetworkManagement::SMessageRecord const& value,
                                                ZyServices::DataStateType const& state)
{
    attribute(state, messageRecord("MsgNotAck", value));
}
void CProbeNetworkManagement::onDeviceNoAnswerUpdate(DSYSNetworkManagement::SMessageRecord const& value,
                                                     ZyServices::DataStateType const& state)
{
    attribute(state, messageRecord("DeviceNoAnswer", value));
}
void CProbeNetworkManagement::onNetworkStateUpdate(DSYSNetworkManagement::eNetworkState const& value,
                                                   ZyServices::DataStateType const& state)
{
    count("NetworkState", static_cast<tZyUInt32>(value), state);
}
void CProbeNetworkManagement::onConfigOkCountUpdate(tZyUInt32 const& value, ZyServices::DataStateType const& state)
{
    count("ConfigOkCount", value, state);
}
void CProbeNetworkManagement::onConfigNewCountUpdate(tZyUInt32 const& value, ZyServices::DataStateType const& state)
{
    count("ConfigNewCount", value, state);
}
void CProbeNetworkManagement::onConfigInvalidCountUpdate(tZyUInt32 const& value, ZyServices::DataStateType const& state)
{
    count("ConfigInvalidCount", value, state);
}
void CProbeNetworkManagement::onConfigNewEmptyCountUpdate(tZyUInt32 const& value,
                                                          ZyServices::DataStateType const& state)
{
    count("ConfigNewEmptyCount", value, state);
}
void CProbeNetworkManagement::onDeviceRequestTimeoutCountUpdate(tZyUInt32 const& value,
                                                                ZyServices::DataStateType const& state)
{
    count("DeviceRequestTimeoutCount", value, state);
}
void CProbeNetworkManagement::onDeviceIDTableUpdate(DSYSNetworkManagement::DeviceIDVector const& value,
                                                    ZyServices::DataStateType const& state)
{
    std::vector<std::string> fields = {"DeviceIDTable"};
    for (tZyUInt16 id : value)
        fields.push_back(hex(id));
    attribute(state, fields);
}
void CProbeNetworkManagement::onBandwidthUpdate(DSYSNetworkManagement::SBandwidth const& value,
                                                ZyServices::DataStateType const& state)
{
    attribute(state,
              {"Bandwidth", std::to_string(value.value0), std::to_string(value.value1), std::to_string(value.value2),
               std::to_string(value.value34), std::to_string(value.value5), std::to_string(value.value6)});
}
void CProbeNetworkManagement::onOwnNodePositionUpdate(tZyUInt8 const& value, ZyServices::DataStateType const& state)
{
    count("OwnNodePosition", value, state);
}
void CProbeNetworkManagement::onConfigPosition64Update(tZyUInt16 const& value, ZyServices::DataStateType const& state)
{
    attribute(state, {"ConfigPosition64", hex(value)});
}
void CProbeNetworkManagement::onConfigPosition63Update(tZyUInt16 const& value, ZyServices::DataStateType const& state)
{
    attribute(state, {"ConfigPosition63", hex(value)});
}
void CProbeNetworkManagement::onReserved15Update(tZyUInt8 const& value, ZyServices::DataStateType const& state)
{
    attribute(state, {"Reserved15", hex(value, 2)});
}
void CProbeNetworkManagement::onCodingErrorHysteresisUpdate(tZyUInt32 const& value,
                                                            ZyServices::DataStateType const& state)
{
    count("CodingErrorHysteresis", value, state);
}
void CProbeNetworkManagement::onCodingErrorTimeoutUpdate(tZyUInt32 const& value, ZyServices::DataStateType const& state)
{
    count("CodingErrorTimeout", value, state);
}
} // namespace mostprobe

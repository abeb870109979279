#include <most_console/MOSTServerConsole.hpp>

#include <most_bintrace/MOSTBinaryTrace.hpp>

#include <interfaces/DSYSMOSTRoutingClientBase.hpp>
#include <interfaces/DSYSMOSTServerClientBase.hpp>
#include <interfaces/DSYSNetworkManagementClientBase.hpp>
#include <interfaces/DSYSNetworkManagementInternalClientBase.hpp>

#include <model/ZyComponent.hpp>
#include <runtime/ZyComponentReference.hpp>
#include <runtime/ZyThread.hpp>
#include <runtime/ZyTypedEvent.hpp>

#include <tapclient/ZyTraceCallbackDef.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <corekit/ZyByteStream.hpp>
#include <corekit/ZyOperatingSystem.hpp>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
CZyTraceScopeDef sTrace("sys_most_mss_MOSTServerCB", "CGMOSTSubSystemBase");

char const* const DEFAULT_ROLE = "MOSTSubSystem";
unsigned char const ROUTING_TRACE_BIT = 0x40;

// One command's work, run in the sub-system's thread.
class CConsoleJobEvent : public TZyTypedEvent<CConsoleJobEvent>
{
public:
    static CZyClassID const sClassID;
    std::function<void()> job;
};
} // namespace

CZyClassID const CConsoleJobEvent::sClassID("CMOSTServerConsoleJobEvent");

namespace
{
CZyTraceScope trace()
{
    return CZyTraceScope(sTrace);
}

std::string roleOrDefault(CZyString const& role)
{
    return role.getByteLength() == 0 ? std::string(DEFAULT_ROLE) : std::string(role.getBuffer());
}

class CMOSTServerCBClient;
class CMOSTRoutingCBClient;
class CNetworkManagementInternalCBClient;
class CDSYSNetworkManagementClientBaseDummy;

// The console's state; touched only in the sub-system's thread.
struct SConsoleState
{
    std::unique_ptr<CMOSTRoutingCBClient> routing;
    std::unique_ptr<CMOSTServerCBClient> server;
    std::unique_ptr<CNetworkManagementInternalCBClient> internal;
    std::unique_ptr<CDSYSNetworkManagementClientBaseDummy> nwm;
    tZyUInt32 clientID = 0;
    tZyUInt16 ownAddress = 0;
    bool autoStatus = false;
};
SConsoleState sState;

// ---- clients ----

class CMOSTServerCBClient : public CDSYSMOSTServerClientBase
{
public:
    // The proxy is optional: a role the process does not know is the
    // console user's typo, not a reason to end the process.
    explicit CMOSTServerCBClient(char const* role) : CDSYSMOSTServerClientBase(role, true)
    {
        mpProxy = CDSYSMOSTServerProxy::createOptionalProxy(role, *this);
    }
    CDSYSMOSTServerProxy* proxy() const { return mpProxy; }

    bool isConnected() const { return mpProxy != nullptr && mpProxy->isConnected(); }

    void componentConnected(CZyProxyBase&) override
    {
        trace().sendFormattedMessage("MOSTServerCB::componentConnected, registering client at server.");
        DSYSMOSTServer::UpdateIdEnum const ids[] = {
            DSYSMOSTServer::UPD_ID_informationProcessMessage, DSYSMOSTServer::UPD_ID_informationChangeInstID,
            DSYSMOSTServer::UPD_ID_informationCleanUp,        DSYSMOSTServer::UPD_ID_informationConnect,
            DSYSMOSTServer::UPD_ID_informationDisconnect,     DSYSMOSTServer::UPD_ID_informationActivate,
            DSYSMOSTServer::UPD_ID_informationDeactivate};
        notifyOn(DSYSMOSTServer::UPD_ID_responseMOSTClient, true, REGISTER_ID);
        for (DSYSMOSTServer::UpdateIdEnum id : ids)
        {
            notifyOn(id, true, REGISTER_ID);
        }
        CZyComponentInfo const* const info = CZyComponentInfo::getCurrent();
        std::string const name = std::string(program_invocation_short_name) + "-" +
                                 (info != nullptr && info->getName() != nullptr ? info->getName() : "");
        mpProxy->registerMOSTClientExt(REGISTER_ID, CZyString(name.c_str()));
        notifyOn(DSYSMOSTServer::UPD_ID_Registry, true);
        notifyOn(DSYSMOSTServer::UPD_ID_MOSTCommunicationState, true);
    }
    void componentDisconnected(CZyProxyBase&) override {}

    void responseMOSTClient(tZyUInt32 clientID, tZyUInt16 clientAddress) override
    {
        trace().sendFormattedMessage("MOSTServerCB::Response register most client, clientID=%d, deviceID=0x%04X !",
                                     static_cast<int>(clientID), clientAddress);
        sState.clientID = clientID;
        sState.ownAddress = clientAddress;
    }

    void onMOSTCommunicationStateUpdate(DSYSMOSTTypes::eMOSTCommunicationState const& value,
                                        ZyServices::DataStateType const& state) override
    {
        if (state == ZyServices::DATA_STATE_VALID)
        {
            trace().sendFormattedMessage("MOSTServerCB::MOSTCommunicationStateUpdate=0x%02X",
                                         static_cast<unsigned>(value) & 0xFFu);
        }
    }

    void onRegistryUpdate(DSYSMOSTTypes::Registry const& value, ZyServices::DataStateType const& state) override
    {
        mRegistry = value;
        if (state != ZyServices::DATA_STATE_VALID)
        {
            return;
        }
        trace().sendFormattedMessage("MOSTServerCB::RegistryUpdate:");
        int const count = static_cast<int>(value.size());
        for (int i = 0; i < count; ++i)
        {
            trace().sendFormattedMessage("(%d/%d) DevID=%04X FBKey=%04X", i + 1, count,
                                         value[static_cast<unsigned>(i)].deviceAddress,
                                         value[static_cast<unsigned>(i)].fblockKey);
        }
    }

    void informationConnect(DSYSMOSTServer::DeviceInfoVector const& devices) override
    {
        for (unsigned i = 0; i < devices.size(); ++i)
        {
            trace().sendFormattedMessage("MOSTServerCB::Connect FBKey=0x%04X (DevID=0x%04X)", devices[i].fblockKey,
                                         devices[i].deviceAddress);
        }
    }
    void informationDisconnect(DSYSMOSTTypes::FBlockKeyVector const& keys) override
    {
        traceKeys("MOSTServerCB::Disconnect FBKey=0x%04X", keys);
    }
    void informationActivate(DSYSMOSTTypes::FBlockKeyVector const& keys) override
    {
        traceKeys("MOSTServerCB::Activate FBKey=0x%04X", keys);
    }
    void informationDeactivate(DSYSMOSTTypes::FBlockKeyVector const& keys) override
    {
        traceKeys("MOSTServerCB::Deactivate FBKey=0x%04X", keys);
    }

    void informationCleanUp(DSYSMOSTServer::CleanUpRequest request, tZyUInt16 devCtrlKey, tZyUInt16) override
    {
        trace().sendFormattedMessage("MOSTServerCB::CleanUp Request %d received for devCtrl 0x%04X",
                                     static_cast<int>(request), devCtrlKey);
        mpProxy->requestCleanUp(sState.clientID);
    }

    void informationChangeInstID(tZyUInt16 key, tZyUInt8 instance) override
    {
        trace().sendFormattedMessage("MOSTServerCB::ChangeInstID FBKey=0x%04X, newInstID=0x%02X", key, instance);
        mpProxy->requestChangeInstID(sState.clientID, key, instance);
    }

    void informationProcessMessage(DSYSMOSTTypes::MessageType const& m) override;

    DSYSMOSTTypes::Registry const& registry() const { return mRegistry; }

private:
    // A registration of its own in the thread's shared proxy of the server:
    // the MOST component's client registers there under 0x4D43, and a
    // second register of one id would take that client's session.
    static int const REGISTER_ID = 0x4342;

    static void traceKeys(char const* format, DSYSMOSTTypes::FBlockKeyVector const& keys)
    {
        for (unsigned i = 0; i < keys.size(); ++i)
        {
            trace().sendFormattedMessage(format, keys[i]);
        }
    }

    DSYSMOSTTypes::Registry mRegistry;
};

void CMOSTServerCBClient::informationProcessMessage(DSYSMOSTTypes::MessageType const& m)
{
    trace().sendFormattedMessage("MOSTServerCB::MsgRx %04X->%04X %02X%02X %04X %02X %04X", m.sourceAddress,
                                 m.targetAddress, m.fblockID, m.instanceID, m.functionID, m.opType,
                                 m.payload.getSize());
    if (sState.server == nullptr)
    {
        trace().sendFormattedError("MOSTServerCB::informationProcessMessage: check for null pointer failed!");
        return;
    }
    if (!sState.autoStatus || m.opType > 8)
    {
        return;
    }
    DSYSMOSTTypes::MessageType const answer(DSYSMOSTTypes::TRANSMISSION_CONTROL,
                                            DSYSMOSTTypes::TransmissionVariant(1, 0), m.sourceAddress, m.targetAddress,
                                            m.fblockID, m.instanceID, m.functionID, 12, 0, m.payload);
    mpProxy->requestProcessMessage(sState.clientID, answer);
}

std::string dumpOf(CZyBuffer const& bytes)
{
    CZyString text;
    CZyByteStream(bytes).dump(text);
    return text.getBuffer() != nullptr ? text.getBuffer() : "";
}

class CMOSTRoutingCBClient : public CDSYSMOSTRoutingClientBase
{
public:
    explicit CMOSTRoutingCBClient(char const* role) : CDSYSMOSTRoutingClientBase(role, true)
    {
        mpProxy = CDSYSMOSTRoutingProxy::createOptionalProxy(role, *this);
    }
    CDSYSMOSTRoutingProxy* proxy() const { return mpProxy; }
    void componentConnected(CZyProxyBase&) override {}
    void componentDisconnected(CZyProxyBase&) override {}

    void responseSourceInit(tZyUInt32 srcID, DSYSMOSTRouting::ChannelDescriptor const& channels,
                            DSYSMOSTRouting::eRoutingStatus status, CZyBuffer const& info) override
    {
        if (!sTrace.isFlagSet(ROUTING_TRACE_BIT))
        {
            return;
        }
        trace().sendFormattedMessage("MSSBase::responseSourceInit - SrcID=%d, status=0x%x, statusInfo=0x%s",
                                     static_cast<int>(srcID), static_cast<unsigned>(status), dumpOf(info).c_str());
        if (channels.tag == CHANNEL_LIST)
        {
            trace().sendFormattedMessage("MSSBase::responseSourceInit - channels=%s",
                                         dumpOf(channels.channelList).c_str());
        }
        else if (channels.tag == CONNECTION_LABEL)
        {
            tZyUInt8 const label[2] = {static_cast<tZyUInt8>(channels.connectionLabel & 0xFFu),
                                       static_cast<tZyUInt8>(channels.connectionLabel >> 8)};
            CZyBuffer bytes;
            bytes.copyTo(label, 2, 0);
            trace().sendFormattedMessage("MSSBase::responseSourceInit - label=%s", dumpOf(bytes).c_str());
        }
    }
    void responseSinkInit(tZyUInt32 sinkID, tZyUInt32 srcID, DSYSMOSTRouting::ChannelDescriptor const& channels,
                          DSYSMOSTRouting::eRoutingStatus status, CZyBuffer const& info) override
    {
        if (!sTrace.isFlagSet(ROUTING_TRACE_BIT))
        {
            return;
        }
        trace().sendFormattedMessage("MSSBase::responseSinkInit - SinkID=%d, SrcID=%d, status=0x%x, statusInfo=0x%s",
                                     static_cast<int>(sinkID), static_cast<int>(srcID), static_cast<unsigned>(status),
                                     dumpOf(info).c_str());
        if (channels.tag == CHANNEL_LIST)
        {
            trace().sendFormattedMessage("MSSBase::responseSinkInit - channels=%s",
                                         dumpOf(channels.channelList).c_str());
        }
        else if (channels.tag == CONNECTION_LABEL)
        {
            trace().sendFormattedMessage("MSSBase::responseSinkInit - label=%d", channels.connectionLabel);
        }
    }
    void responseSourceDeInit(tZyUInt32 srcID, DSYSMOSTRouting::eRoutingStatus status, CZyBuffer const& info) override
    {
        if (sTrace.isFlagSet(ROUTING_TRACE_BIT))
        {
            trace().sendFormattedMessage("MSSBase::responseSourceDeInit - SrcID=%d, status=0x%x, statusInfo=0x%s",
                                         static_cast<int>(srcID), static_cast<unsigned>(status), dumpOf(info).c_str());
        }
    }
    void responseSinkDeInit(tZyUInt32 sinkID, DSYSMOSTRouting::eRoutingStatus status, CZyBuffer const& info) override
    {
        if (sTrace.isFlagSet(ROUTING_TRACE_BIT))
        {
            trace().sendFormattedMessage("MSSBase::responseSinkDeInit - SinkID=%d, status=0x%x, statusInfo=0x%s",
                                         static_cast<int>(sinkID), static_cast<unsigned>(status), dumpOf(info).c_str());
        }
    }
    void responseDeallocateChannels(DSYSMOSTRouting::DeallocateResult const&) override {}
    void responseSetBoundary(DSYSMOSTRouting::eBoundaryResult) override {}

    static tZyUInt32 const CHANNEL_LIST = 1;
    static tZyUInt32 const CONNECTION_LABEL = 2;
};

class CNetworkManagementInternalCBClient : public CDSYSNetworkManagementInternalClientBase
{
public:
    explicit CNetworkManagementInternalCBClient(char const* role) : CDSYSNetworkManagementInternalClientBase(role, true)
    {
        mpProxy = CDSYSNetworkManagementInternalProxy::createOptionalProxy(role, *this);
    }
    CDSYSNetworkManagementInternalProxy* proxy() const { return mpProxy; }
    void componentConnected(CZyProxyBase&) override {}
    void componentDisconnected(CZyProxyBase&) override {}
};

class CDSYSNetworkManagementClientBaseDummy : public CDSYSNetworkManagementClientBase
{
public:
    explicit CDSYSNetworkManagementClientBaseDummy(char const* role) : CDSYSNetworkManagementClientBase(role, true)
    {
        mpProxy = CDSYSNetworkManagementProxy::createOptionalProxy(role, *this);
    }
    CDSYSNetworkManagementProxy* proxy() const { return mpProxy; }
    void componentConnected(CZyProxyBase&) override {}
    void componentDisconnected(CZyProxyBase&) override {}

    void responseStoreDefaultCentralRegistry(tZyUInt8 delayTime) override
    {
        trace().sendFormattedMessage(
            "CDSYSNetworkManagementClientBaseDummy::responseStoreDefaultCentralRegistry: delayTime = %d", delayTime);
    }
    void responseStatusMostDiagDelay(tZyUInt8 delay) override
    {
        trace().sendFormattedMessage(
            "CDSYSNetworkManagementClientBaseDummy::responseStatusMostDiagDelay: delayTime = %d", delay);
    }
    void responseReadDefaultRegistry(DSYSMOSTTypes::Registry const&) override {}
    void responseControlRingbreakDiagnostic() override {}
};

// A client of the role, kept in slot; none (with the error) when the
// process has no such service.
template <class C> void makeClient(std::unique_ptr<C>& slot, std::string const& role)
{
    if (slot != nullptr)
    {
        return;
    }
    std::unique_ptr<C> client(new C(role.c_str()));
    if (client->proxy() == nullptr)
    {
        trace().sendFormattedError("MOSTServerCB: no service of the role %s", role.c_str());
        return;
    }
    slot = std::move(client);
}

// ---- the thread of the clients ----

// Runs the commands' work in the thread that made it.
class CConsoleHost : public IZyTypedEventConsumer<CConsoleJobEvent>
{
public:
    CConsoleHost() { CConsoleJobEvent::addListener(*this); }
    ~CConsoleHost() override { CConsoleJobEvent::removeListener(*this); }
    void processEvent(CConsoleJobEvent const& event) override { event.job(); }
};

CConsoleHost* spHost = nullptr;
// The context of the clients' thread, -1 without it. The trace thread reads
// only this: work sent while the sub-system detaches finds no listener and is
// dropped with its event.
std::atomic<int> sContext{-1};

// Hands the work to the clients' thread; without the sub-system it is lost.
int post(std::function<void()> job)
{
    int const context = sContext.load();
    if (context < 0)
    {
        trace().sendFormattedError("MOSTServerCB: the MOST sub-system is not running");
        return -1;
    }
    CConsoleJobEvent* const event = new CConsoleJobEvent;
    event->job = std::move(job);
    event->send(static_cast<unsigned short>(context));
    return 0;
}

// ---- parameters ----

int intOf(CZyTraceCallbackDef const& def, CZyTraceCallbackParam const& param)
{
    int value = 0;
    def.getInt(param, value);
    return value;
}

std::string textOf(CZyTraceCallbackDef const& def, CZyTraceCallbackParam const& param)
{
    CZyString value;
    def.getString(param, value);
    return value.getBuffer() != nullptr ? std::string(value.getBuffer()) : std::string();
}

std::vector<tZyUInt8> bytesOf(CZyTraceCallbackDef const& def, CZyTraceCallbackParam const& param)
{
    unsigned char const* data = nullptr;
    unsigned short length = 0;
    if (!def.getArray(param, data, length) || data == nullptr)
    {
        return {};
    }
    return std::vector<tZyUInt8>(data, data + length);
}

// Pairs of bytes as keys, the first byte high; false for an odd length.
bool keysOf(std::vector<tZyUInt8> const& bytes, DSYSMOSTTypes::FBlockKeyVector& keys, char const* adding)
{
    if (bytes.size() % 2 != 0)
    {
        return false;
    }
    for (std::size_t i = 0; i < bytes.size(); i += 2)
    {
        if (adding != nullptr)
        {
            trace().sendFormattedMessage(adding, bytes[i], bytes[i + 1]);
        }
        keys.push_back(static_cast<tZyUInt16>(bytes[i] << 8 | bytes[i + 1]));
    }
    return true;
}

// The MOST server client and its connection, else the command's error.
CMOSTServerCBClient* connectedServer(char const* command, bool pleasePrefix = false)
{
    if (sState.server == nullptr)
    {
        trace().sendFormattedError("MOSTServerCB::%s: %sPlease register a MOST Client before calling this CB!", command,
                                   pleasePrefix ? "P" : "");
        return nullptr;
    }
    if (!sState.server->isConnected())
    {
        trace().sendFormattedError("MOSTServerCB::%s: MOST Client is registered but not connected!", command);
        return nullptr;
    }
    return sState.server.get();
}

// The fields of a message from the byte streams of the sending commands;
// false (with the error traced) when one is too short.
struct SMessageFields
{
    std::vector<tZyUInt8> device, fblock, function, op;
};

bool messageOf(char const* command, SMessageFields const& f, DSYSMOSTTypes::MessageType& m)
{
    struct
    {
        char const* name;
        std::vector<tZyUInt8> const& bytes;
        std::size_t need;
    } const checks[] = {
        {"deviceID", f.device, 2}, {"fBlockKey", f.fblock, 2}, {"functionID", f.function, 2}, {"opType", f.op, 1}};
    for (auto const& c : checks)
    {
        if (c.bytes.size() < c.need)
        {
            trace().sendFormattedError("MOSTServerCB::%s: parameter %s too short", command, c.name);
            return false;
        }
    }
    m.targetAddress = static_cast<tZyUInt16>(f.device[0] << 8 | f.device[1]);
    m.sourceAddress = sState.ownAddress;
    m.fblockID = f.fblock[0];
    m.instanceID = f.fblock[1];
    m.functionID = static_cast<tZyUInt16>(f.function[0] << 8 | f.function[1]);
    m.opType = f.op[0];
    m.transmissionInfo = DSYSMOSTTypes::TransmissionVariant(1, 0);
    return true;
}

CZyBuffer bufferOf(std::vector<tZyUInt8> const& bytes)
{
    CZyBuffer buffer;
    if (!bytes.empty())
    {
        buffer.copyTo(bytes.data(), static_cast<unsigned>(bytes.size()), 0);
    }
    return buffer;
}

int const MAX_STRESS_PAYLOAD = 0xFFFF;
char const* const NO_ROLE = "MOSTServer::CB MOSTSubsystem rolename not set !!!";
char const* const NO_ROLE_NWM = "NetworkManagement::CB MOSTSubsystem rolename not set !!!";

// ---- commands, in the order of their definition ----

int setMOSTSubsystemRolename(int);
int deallocateChannels(int);
int sourceInit(int);
int sourceDeInit(int);
int sinkInitMost25(int);
int sinkInitMost150(int);
int sinkDeInit(int);
int setBoundary(int);
int cleanUpMOSTRouting(int);
int registerMOSTClient(int);
int setCommunicationControl(int);
int getRegistry(int);
int toggleMsgAutoStatus(int);
int registerMOSTApps(int);
int unregisterMOSTApps(int);
int setNotification(int);
int sendMOSTMessage(int);
int sendMOSTMessageMHP(int);
int mostMessageStress(int);
int setMOSTSubsystemRolenameNwm(int);
int setControlRingbreakDiagnostic(int);
int setStoreDefaultCentralRegistry(int);
int setReadDefaultRegistry(int);
int setStatusMostDiagDelay(int);
int startCodingErrorCounter(int);
int stopCodingErrorCounter(int);
int getCodingErrorCounter(int);
int setExclusiveTransmissionModeServices(int);
int setExclusiveTransmissionModeActive(int);
int setExclusiveTransmissionModeInActive(int);
int setMaxTraceMsgLenForConsoleB(int);
int getMaxTraceMsgLenForConsoleB(int);
int registerNetworkManagementInternalClient(int);
int disconnectExtMOST(int);

using Type = unsigned char;
Type const INTEGER = ZyTraceCallbackType::INTEGER;
Type const TEXT = ZyTraceCallbackType::STRING;
Type const BYTES = ZyTraceCallbackType::ARRAY;

CZyTraceCallbackDef gsRoleDef(&setMOSTSubsystemRolename, "sys_most_setMOSTSubsystemRolename",
                              "Set MOSTSubSystem rolename. Default: MOSTSubSystem ");
CZyTraceCallbackParam gsRoleName(gsRoleDef, "rolename", TEXT);

CZyTraceCallbackDef gsDeallocDef(&deallocateChannels, "sys_most_DeallocateChannels", "Deallocate channels.");
CZyTraceCallbackParam gsDeallocLabel(gsDeallocDef, "label", INTEGER);

CZyTraceCallbackDef gsSrcInitDef(&sourceInit, "sys_most_SourceInit", "Initialize a source.");
CZyTraceCallbackParam gsSrcInitId(gsSrcInitDef, "srcID", INTEGER);
CZyTraceCallbackParam gsSrcInitChannels(gsSrcInitDef, "channels", BYTES);
CZyTraceCallbackParam gsSrcInitData(gsSrcInitDef, "addData", BYTES);

CZyTraceCallbackDef gsSrcDeInitDef(&sourceDeInit, "sys_most_SourceDeInit", "Deinitialize a sync resource.");
CZyTraceCallbackParam gsSrcDeInitId(gsSrcDeInitDef, "srcID", INTEGER);

CZyTraceCallbackDef gsSink25Def(&sinkInitMost25, "sys_most_SinkInit_Most25", "Initialize a sink.");
CZyTraceCallbackParam gsSink25Id(gsSink25Def, "sinkID", INTEGER);
CZyTraceCallbackParam gsSink25Channels(gsSink25Def, "channels", BYTES);

CZyTraceCallbackDef gsSink150Def(&sinkInitMost150, "sys_most_SinkInit_Most150", "Initialize a sink.");
CZyTraceCallbackParam gsSink150Id(gsSink150Def, "sinkID", INTEGER);
CZyTraceCallbackParam gsSink150Label(gsSink150Def, "label", INTEGER);

CZyTraceCallbackDef gsSinkDeInitDef(&sinkDeInit, "sys_most_SinkDeInit", "Deinitialize a sink resource.");
CZyTraceCallbackParam gsSinkDeInitId(gsSinkDeInitDef, "sinkID1", INTEGER);

CZyTraceCallbackDef gsBoundaryDef(&setBoundary, "sys_most_SetBoundary", "Set the most boundary.");
CZyTraceCallbackParam gsBoundaryValue(gsBoundaryDef, "boundary", INTEGER);

CZyTraceCallbackDef gsCleanUpDef(&cleanUpMOSTRouting, "sys_most_CleanUpMOSTRouting", "Clean up most routing.");

CZyTraceCallbackDef gsClientDef(&registerMOSTClient, "sys_most_RegisterMOSTClient", "Register MOST Client.");
CZyTraceCallbackParam gsClientRole(gsClientDef, "rolename", TEXT);

CZyTraceCallbackDef gsCommCtrlDef(&setCommunicationControl, "sys_most_setCommunicationControl",
                                  "Set Communication Control 0: DSYSMOSTServer::COMM_CTRL_ENABLE, 1: "
                                  "DSYSMOSTServer::COMM_CTRL_DISABLE ");
CZyTraceCallbackParam gsCommCtrlValue(gsCommCtrlDef, "commCtrl", INTEGER);

CZyTraceCallbackDef gsRegistryDef(&getRegistry, "sys_most_GetRegistry", "Retrieves the current registry.");

CZyTraceCallbackDef gsAutoDef(&toggleMsgAutoStatus, "sys_most_ToggleMsgAutoStatus",
                              "Toggles message auto status behaviour.");

CZyTraceCallbackDef gsAppsDef(&registerMOSTApps, "sys_most_RegisterMOSTApps",
                              "Register MOST devices/device controllers.");
CZyTraceCallbackParam gsAppsDevices(gsAppsDef, "mostDevices", BYTES);
CZyTraceCallbackParam gsAppsControllers(gsAppsDef, "mostDeviceControllers", BYTES);

CZyTraceCallbackDef gsUnappsDef(&unregisterMOSTApps, "sys_most_UnregisterMOSTApps",
                                "Unregister MOST devices/device controllers.");
CZyTraceCallbackParam gsUnappsDevices(gsUnappsDef, "mostDevices", BYTES);
CZyTraceCallbackParam gsUnappsControllers(gsUnappsDef, "mostDeviceControllers", BYTES);

CZyTraceCallbackDef gsNotifyDef(&setNotification, "sys_most_SetNotification",
                                "Sets notifications in a function block.");
CZyTraceCallbackParam gsNotifyKey(gsNotifyDef, "fBlockKey", BYTES);
CZyTraceCallbackParam gsNotifyFunction(gsNotifyDef, "functionID", BYTES);

CZyTraceCallbackDef gsSendDef(&sendMOSTMessage, "sys_most_SendMOSTMessage",
                              "Sends a most message. (Use FFFF for no data !!!)");
CZyTraceCallbackParam gsSendDevice(gsSendDef, "deviceID", BYTES);
CZyTraceCallbackParam gsSendKey(gsSendDef, "fBlockKey", BYTES);
CZyTraceCallbackParam gsSendFunction(gsSendDef, "functionID", BYTES);
CZyTraceCallbackParam gsSendOp(gsSendDef, "opType", BYTES);
CZyTraceCallbackParam gsSendData(gsSendDef, "mostData", BYTES);

CZyTraceCallbackDef gsMhpDef(&sendMOSTMessageMHP, "sys_most_SendMOSTMessageMHP",
                             "Sends a most message on MHP. (Use FFFF for no data !!!)");
CZyTraceCallbackParam gsMhpDevice(gsMhpDef, "deviceID", BYTES);
CZyTraceCallbackParam gsMhpKey(gsMhpDef, "fBlockKey", BYTES);
CZyTraceCallbackParam gsMhpFunction(gsMhpDef, "functionID", BYTES);
CZyTraceCallbackParam gsMhpOp(gsMhpDef, "opType", BYTES);
CZyTraceCallbackParam gsMhpData(gsMhpDef, "mostData", BYTES);
CZyTraceCallbackParam gsMhpHold(gsMhpDef, "setInfiniteHold", INTEGER);

CZyTraceCallbackDef gsStressDef(&mostMessageStress, "sys_most_MOSTMessageStress",
                                "Sends most stress messages. All ByteStream parameter should have following format: "
                                "XXXX");
CZyTraceCallbackParam gsStressDevice(gsStressDef, "deviceID", BYTES);
CZyTraceCallbackParam gsStressKey(gsStressDef, "fBlockKey", BYTES);
CZyTraceCallbackParam gsStressFunction(gsStressDef, "functionID", BYTES);
CZyTraceCallbackParam gsStressOp(gsStressDef, "opType", BYTES);
CZyTraceCallbackParam gsStressSize(gsStressDef, "mostDataSize", INTEGER);
CZyTraceCallbackParam gsStressType(gsStressDef, "transmissionType", INTEGER);
CZyTraceCallbackParam gsStressCount(gsStressDef, "count", INTEGER);
CZyTraceCallbackParam gsStressSleep(gsStressDef, "sleep", INTEGER);
CZyTraceCallbackParam gsStressBundle(gsStressDef, "bundleCnt", INTEGER);

CZyTraceCallbackDef gsNwmRoleDef(&setMOSTSubsystemRolenameNwm, "sys_most_setMOSTSubsystemRolenameNwm",
                                 "Set MOSTSubSystem rolename. Default: MOSTSubSystem ");
CZyTraceCallbackParam gsNwmRoleName(gsNwmRoleDef, "rolename", TEXT);

CZyTraceCallbackDef gsRingbreakDef(&setControlRingbreakDiagnostic, "sys_most_setControlRingbreakDiagnostic",
                                   "Set Ringbreak DTC.");
CZyTraceCallbackDef gsStoreRegDef(&setStoreDefaultCentralRegistry, "sys_most_setStoreDefaultCentralRegistry",
                                  "Store registry in persistency.");
CZyTraceCallbackDef gsReadRegDef(&setReadDefaultRegistry, "sys_most_setReadDefaultRegistry",
                                 "Store registry in persistency.");
CZyTraceCallbackDef gsDiagDelayDef(&setStatusMostDiagDelay, "sys_most_setStatusMostDiagDelay", "Get delay time.");

CZyTraceCallbackDef gsStartCodingDef(&startCodingErrorCounter, "sys_most_startCodingErrorCounter",
                                     "Start counting of coding errors.");
CZyTraceCallbackParam gsStartCodingHysteresis(gsStartCodingDef, "hysteresis", INTEGER);
CZyTraceCallbackParam gsStartCodingTimeout(gsStartCodingDef, "timeout", INTEGER);

CZyTraceCallbackDef gsStopCodingDef(&stopCodingErrorCounter, "sys_most_stopCodingErrorCounter",
                                    "Stop counting of coding errors.");
CZyTraceCallbackDef gsGetCodingDef(&getCodingErrorCounter, "sys_most_getCodingErrorCounter",
                                   "Stop counting of coding errors.");

CZyTraceCallbackDef gsExclServicesDef(&setExclusiveTransmissionModeServices,
                                      "sys_most_setExclusiveTransmissionModeServices",
                                      "Registers services that are allowed to communicate in exclusive message "
                                      "transmission mode.");
CZyTraceCallbackParam gsExclServicesDevices(gsExclServicesDef, "mostDevices", BYTES);

CZyTraceCallbackDef gsExclActiveDef(&setExclusiveTransmissionModeActive, "sys_most_setExclusiveTransmissionModeActive",
                                    "Sets exclusive transmission mode active.");
CZyTraceCallbackDef gsExclInactiveDef(&setExclusiveTransmissionModeInActive,
                                      "sys_most_setExclusiveTransmissionModeInActive",
                                      "Sets exclusive transmission mode inactive.");

CZyTraceCallbackDef gsSetMaxDef(&setMaxTraceMsgLenForConsoleB, "sys_most_setMaxTraceMsgLenForConsoleB",
                                "Set the maximum Message lenght to trace over console B.");
CZyTraceCallbackParam gsSetMaxLen(gsSetMaxDef, "maxLen", INTEGER);

CZyTraceCallbackDef gsGetMaxDef(&getMaxTraceMsgLenForConsoleB, "sys_most_getMaxTraceMsgLenForConsoleB",
                                "Get the maximum Message lenght to trace over console B.");

CZyTraceCallbackDef gsInternalDef(&registerNetworkManagementInternalClient,
                                  "sys_most_RegisterNetworkManagementInternalClient",
                                  "Register NetworkManagement internal Client.");
CZyTraceCallbackParam gsInternalRole(gsInternalDef, "rolename", TEXT);

CZyTraceCallbackDef gsDisconnectDef(&disconnectExtMOST, "sys_most_disconnectExtMOST",
                                    "Disconnects from external most bus.");

// ---- routing ----

// The routing client, else the error.
CMOSTRoutingCBClient* routing()
{
    if (sState.routing == nullptr || sState.routing->proxy() == nullptr)
    {
        trace().sendFormattedError("%s", NO_ROLE);
        return nullptr;
    }
    return sState.routing.get();
}

int setMOSTSubsystemRolename(int)
{
    std::string const role = roleOrDefault(CZyString(textOf(gsRoleDef, gsRoleName).c_str()));
    return post([role] { makeClient(sState.routing, role); });
}

// Traces what the command names, then runs request with the routing client.
int routingRequest(char const* name, int value, std::function<void(CMOSTRoutingCBClient&)> request)
{
    std::string const text = std::string(name) + ": " + std::to_string(value);
    return post(
        [text, request]
        {
            trace().sendFormattedMessage("%s", text.c_str());
            if (CMOSTRoutingCBClient* const r = routing())
            {
                request(*r);
            }
        });
}

int deallocateChannels(int)
{
    int const label = intOf(gsDeallocDef, gsDeallocLabel);
    return routingRequest("Label", label,
                          [label](CMOSTRoutingCBClient& r)
                          { r.proxy()->requestDeallocateChannels(r, static_cast<tZyUInt16>(label & 0xFFFF)); });
}

DSYSMOSTRouting::ChannelDescriptor channelList(std::vector<tZyUInt8> const& bytes)
{
    DSYSMOSTRouting::ChannelDescriptor channels;
    channels.tag = CMOSTRoutingCBClient::CHANNEL_LIST;
    channels.channelList = bufferOf(bytes);
    return channels;
}

int sourceInit(int)
{
    int const id = intOf(gsSrcInitDef, gsSrcInitId);
    std::vector<tZyUInt8> const channels = bytesOf(gsSrcInitDef, gsSrcInitChannels);
    std::vector<tZyUInt8> const data = bytesOf(gsSrcInitDef, gsSrcInitData);
    return routingRequest(
        "SrcID", id,
        [id, channels, data](CMOSTRoutingCBClient& r)
        { r.proxy()->requestSourceInit(r, static_cast<tZyUInt32>(id), channelList(channels), bufferOf(data)); });
}

int sourceDeInit(int)
{
    int const id = intOf(gsSrcDeInitDef, gsSrcDeInitId);
    return routingRequest(
        "SrcID", id, [id](CMOSTRoutingCBClient& r) { r.proxy()->requestSourceDeInit(r, static_cast<tZyUInt32>(id)); });
}

int sinkInitMost25(int)
{
    int const id = intOf(gsSink25Def, gsSink25Id);
    std::vector<tZyUInt8> const channels = bytesOf(gsSink25Def, gsSink25Channels);
    return routingRequest("SinkID", id,
                          [id, channels](CMOSTRoutingCBClient& r)
                          { r.proxy()->requestSinkInit(r, static_cast<tZyUInt32>(id), channelList(channels)); });
}

int sinkInitMost150(int)
{
    int const id = intOf(gsSink150Def, gsSink150Id);
    int const label = intOf(gsSink150Def, gsSink150Label);
    return routingRequest("SinkID", id,
                          [id, label](CMOSTRoutingCBClient& r)
                          {
                              DSYSMOSTRouting::ChannelDescriptor channels;
                              channels.tag = CMOSTRoutingCBClient::CONNECTION_LABEL;
                              channels.connectionLabel = static_cast<tZyUInt16>(label & 0xFFFF);
                              r.proxy()->requestSinkInit(r, static_cast<tZyUInt32>(id), channels);
                          });
}

int sinkDeInit(int)
{
    int const id = intOf(gsSinkDeInitDef, gsSinkDeInitId);
    return routingRequest(
        "SinkID", id, [id](CMOSTRoutingCBClient& r) { r.proxy()->requestSinkDeInit(r, static_cast<tZyUInt32>(id)); });
}

int setBoundary(int)
{
    int const boundary = intOf(gsBoundaryDef, gsBoundaryValue);
    return routingRequest("Boundary", boundary,
                          [boundary](CMOSTRoutingCBClient& r)
                          { r.proxy()->requestSetBoundary(r, static_cast<tZyUInt32>(boundary)); });
}

int cleanUpMOSTRouting(int)
{
    return post([] { sState.routing.reset(); });
}

// ---- the MOST server client ----

void makeInternalClient(std::string const& role)
{
    makeClient(sState.internal, role);
}

int registerMOSTClient(int)
{
    std::string const role = roleOrDefault(CZyString(textOf(gsClientDef, gsClientRole).c_str()));
    return post(
        [role]
        {
            trace().sendFormattedMessage("MOSTServerCB::Register most client (Rolename=%s)...", role.c_str());
            makeClient(sState.server, role);
            makeInternalClient(role);
        });
}

int setCommunicationControl(int)
{
    int const value = intOf(gsCommCtrlDef, gsCommCtrlValue);
    return post(
        [value]
        {
            if (sState.server == nullptr || sState.server->getProxy() == nullptr)
            {
                trace().sendFormattedWarning("MOSTServerCB::setCommunicationControl - register MOSTClient first!!");
                return;
            }
            if (value != DSYSMOSTServer::COMM_CTRL_ENABLE && value != DSYSMOSTServer::COMM_CTRL_DISABLE)
            {
                trace().sendFormattedWarning("MOSTServerCB::setCommunicationControl CommCtrl=%d, expected 0: "
                                             "DSYSMOSTServer::COMM_CTRL_ENABLE or 1: "
                                             "DSYSMOSTServer::COMM_CTRL_DISABLE",
                                             value);
                return;
            }
            sState.server->getProxy()->requestSetCommunicationCtrl(static_cast<DSYSMOSTServer::CommCtrlMode>(value));
        });
}

int getRegistry(int)
{
    return post(
        []
        {
            if (CMOSTServerCBClient* const s = connectedServer("GetRegistry"))
            {
                s->notifyOn(DSYSMOSTServer::UPD_ID_Registry, false);
                s->notifyOn(DSYSMOSTServer::UPD_ID_Registry, true);
            }
        });
}

int toggleMsgAutoStatus(int)
{
    return post(
        []
        {
            trace().sendFormattedMessage(sState.autoStatus ? "MOSTServerCB::Switch message message auto status off !"
                                                           : "MOSTServerCB::Switch message message auto status on !");
            sState.autoStatus = !sState.autoStatus;
        });
}

// The two key lists of the register commands, each on its own.
void appsRequest(char const* command, std::vector<tZyUInt8> const& devices, std::vector<tZyUInt8> const& controllers,
                 bool registering)
{
    CMOSTServerCBClient* const s = connectedServer(command);
    if (s == nullptr)
    {
        return;
    }
    DSYSMOSTTypes::FBlockKeyVector keys;
    if (!keysOf(devices, keys, registering ? "Adding device: 0x%02X%02X" : nullptr))
    {
        trace().sendFormattedError("MOSTServer::CB Invalid most device list !!!");
    }
    else if (!keys.empty())
    {
        if (registering)
            s->getProxy()->requestRegisterDevices(sState.clientID, keys);
        else
            s->getProxy()->requestUnregisterDevices(sState.clientID, keys);
    }
    keys.clear();
    if (!keysOf(controllers, keys, registering ? "Adding device controller: 0x%02X%02X" : nullptr))
    {
        trace().sendFormattedError("MOSTServer::CB Invalid most device controller list !!!");
    }
    else if (!keys.empty())
    {
        if (registering)
            s->getProxy()->requestRegisterDevCtrls(sState.clientID, keys);
        else
            s->getProxy()->requestUnregisterDevCtrls(sState.clientID, keys);
    }
}

int registerMOSTApps(int)
{
    std::vector<tZyUInt8> const devices = bytesOf(gsAppsDef, gsAppsDevices);
    std::vector<tZyUInt8> const controllers = bytesOf(gsAppsDef, gsAppsControllers);
    return post([devices, controllers] { appsRequest("RegisterMOSTApps", devices, controllers, true); });
}

int unregisterMOSTApps(int)
{
    std::vector<tZyUInt8> const devices = bytesOf(gsUnappsDef, gsUnappsDevices);
    std::vector<tZyUInt8> const controllers = bytesOf(gsUnappsDef, gsUnappsControllers);
    return post([devices, controllers] { appsRequest("UnregisterMOSTApps", devices, controllers, false); });
}

int setNotification(int)
{
    std::vector<tZyUInt8> const key = bytesOf(gsNotifyDef, gsNotifyKey);
    std::vector<tZyUInt8> const function = bytesOf(gsNotifyDef, gsNotifyFunction);
    return post(
        [key, function]
        {
            CMOSTServerCBClient* const s = connectedServer("SetNotification");
            if (s == nullptr)
            {
                return;
            }
            if (key.size() < 2 || function.size() < 2)
            {
                trace().sendFormattedError("MOSTServerCB::SetNotification: parameter %s too short",
                                           key.size() < 2 ? "fBlockKey" : "functionID");
                return;
            }
            tZyUInt16 const wanted = static_cast<tZyUInt16>(key[0] << 8 | key[1]);
            tZyUInt16 target = 0xFFFF;
            DSYSMOSTTypes::Registry const& registry = s->registry();
            for (unsigned i = 0; i < registry.size(); ++i)
            {
                if (registry[i].fblockKey == wanted)
                {
                    target = registry[i].deviceAddress;
                }
            }
            if (target == 0xFFFF)
            {
                trace().sendFormattedError(
                    "MOSTServerCB::MOST target device ID could not be resolved, skipping notification !!!");
                return;
            }
            std::vector<tZyUInt8> const payload = {1, static_cast<tZyUInt8>(sState.ownAddress >> 8),
                                                   static_cast<tZyUInt8>(sState.ownAddress & 0xFFu), function[0],
                                                   function[1]};
            DSYSMOSTTypes::MessageType const m(DSYSMOSTTypes::TRANSMISSION_CONTROL,
                                               DSYSMOSTTypes::TransmissionVariant(1, 0), target, sState.ownAddress,
                                               key[0], key[1], 1, 0, 0, bufferOf(payload));
            s->getProxy()->requestProcessMessage(sState.clientID, m);
        });
}

SMessageFields fieldsOf(CZyTraceCallbackDef const& def, CZyTraceCallbackParam const& device,
                        CZyTraceCallbackParam const& key, CZyTraceCallbackParam const& function,
                        CZyTraceCallbackParam const& op)
{
    return SMessageFields{bytesOf(def, device), bytesOf(def, key), bytesOf(def, function), bytesOf(def, op)};
}

// One message of the two sending commands.
void sendOne(char const* command, SMessageFields const& fields, std::vector<tZyUInt8> const& data,
             DSYSMOSTTypes::eTransmissionType type, tZyUInt32 control)
{
    CMOSTServerCBClient* const s = connectedServer(command);
    DSYSMOSTTypes::MessageType m;
    if (s == nullptr || !messageOf(command, fields, m))
    {
        return;
    }
    m.transmissionType = type;
    m.transmissionInfo.value = control;
    bool const none = data.size() == 2 && data[0] == 0xFF && data[1] == 0xFF;
    m.payload = none ? CZyBuffer() : bufferOf(data);
    s->getProxy()->requestProcessMessage(sState.clientID, m);
}

int sendMOSTMessage(int)
{
    SMessageFields const fields = fieldsOf(gsSendDef, gsSendDevice, gsSendKey, gsSendFunction, gsSendOp);
    std::vector<tZyUInt8> const data = bytesOf(gsSendDef, gsSendData);
    return post([fields, data] { sendOne("SendMOSTMessage", fields, data, DSYSMOSTTypes::TRANSMISSION_CONTROL, 0); });
}

int sendMOSTMessageMHP(int)
{
    SMessageFields const fields = fieldsOf(gsMhpDef, gsMhpDevice, gsMhpKey, gsMhpFunction, gsMhpOp);
    std::vector<tZyUInt8> const data = bytesOf(gsMhpDef, gsMhpData);
    tZyUInt32 const hold = intOf(gsMhpDef, gsMhpHold) == 1 ? 128 : 0;
    return post([fields, data, hold]
                { sendOne("SendMOSTMessageMHP", fields, data, DSYSMOSTTypes::TRANSMISSION_PACKET, hold); });
}

int mostMessageStress(int)
{
    SMessageFields const fields = fieldsOf(gsStressDef, gsStressDevice, gsStressKey, gsStressFunction, gsStressOp);
    int const size = intOf(gsStressDef, gsStressSize);
    int const type = intOf(gsStressDef, gsStressType);
    int const count = intOf(gsStressDef, gsStressCount);
    int const sleep = intOf(gsStressDef, gsStressSleep);
    int const bundle = intOf(gsStressDef, gsStressBundle);
    return post(
        [fields, size, type, count, sleep, bundle]
        {
            if (sState.server == nullptr)
            {
                connectedServer("MOSTMessageStress", true);
                return;
            }
            CMOSTServerCBClient* const s = connectedServer("MOSTMessageStress");
            DSYSMOSTTypes::MessageType m;
            if (s == nullptr || !messageOf("MOSTMessageStress", fields, m))
            {
                return;
            }
            // A MOST message carries at most a 16-bit length.
            if (size > MAX_STRESS_PAYLOAD)
            {
                trace().sendFormattedError("MOSTServerCB::MOSTMessageStress: parameter mostDataSize above %d",
                                           MAX_STRESS_PAYLOAD);
                return;
            }
            m.transmissionType = static_cast<DSYSMOSTTypes::eTransmissionType>(type);
            std::vector<tZyUInt8> payload(size > 0 ? static_cast<std::size_t>(size) : 0);
            for (std::size_t i = 0; i < payload.size(); ++i)
            {
                payload[i] = static_cast<tZyUInt8>(i & 0xFFu);
            }
            m.payload = bufferOf(payload);
            for (int sent = 0; sent < count;)
            {
                if (bundle < 2)
                {
                    s->getProxy()->requestProcessMessage(sState.clientID, m);
                    ++sent;
                }
                else
                {
                    DSYSMOSTTypes::MessageVector messages;
                    for (int i = 0; i < bundle && sent < count; ++i, ++sent)
                    {
                        messages.push_back(m);
                    }
                    s->getProxy()->requestProcessMessageVector(sState.clientID, messages);
                }
                ZyOperatingSystem::sleepMs(static_cast<unsigned>(sleep > 0 ? sleep : 0));
            }
        });
}

// ---- network management ----

int setMOSTSubsystemRolenameNwm(int)
{
    std::string const role = roleOrDefault(CZyString(textOf(gsNwmRoleDef, gsNwmRoleName).c_str()));
    return post([role] { makeClient(sState.nwm, role); });
}

// Runs request with the network-management client, else traces missing.
int nwmRequest(char const* before, char const* missing,
               std::function<void(CDSYSNetworkManagementClientBaseDummy&)> request)
{
    std::string const text = before != nullptr ? before : "";
    return post(
        [text, missing, request]
        {
            if (!text.empty())
            {
                trace().sendFormattedMessage("%s", text.c_str());
            }
            if (sState.nwm == nullptr || sState.nwm->proxy() == nullptr)
            {
                trace().sendFormattedError("%s", missing);
                return;
            }
            request(*sState.nwm);
        });
}

int setControlRingbreakDiagnostic(int)
{
    return nwmRequest("setControlRingbreakDiagnostic", NO_ROLE,
                      [](CDSYSNetworkManagementClientBaseDummy& c)
                      { c.proxy()->requestControlRingbreakDiagnostic(c); });
}

int setStoreDefaultCentralRegistry(int)
{
    return nwmRequest("setStoreDefaultCentralRegistry", NO_ROLE,
                      [](CDSYSNetworkManagementClientBaseDummy& c)
                      { c.proxy()->requestStoreDefaultCentralRegistry(c); });
}

int setReadDefaultRegistry(int)
{
    return nwmRequest("setReadDefaultRegistry", NO_ROLE,
                      [](CDSYSNetworkManagementClientBaseDummy& c) { c.proxy()->requestReadDefaultRegistry(c); });
}

int setStatusMostDiagDelay(int)
{
    return nwmRequest(nullptr, NO_ROLE,
                      [](CDSYSNetworkManagementClientBaseDummy& c) { c.proxy()->requestStatusMostDiagDelay(c); });
}

int startCodingErrorCounter(int)
{
    tZyUInt32 const hysteresis = static_cast<tZyUInt32>(intOf(gsStartCodingDef, gsStartCodingHysteresis));
    tZyUInt32 const timeout = static_cast<tZyUInt32>(intOf(gsStartCodingDef, gsStartCodingTimeout));
    return nwmRequest("startCodingErrorCounter", NO_ROLE,
                      [hysteresis, timeout](CDSYSNetworkManagementClientBaseDummy& c)
                      { c.proxy()->requestStartCodingErrorCounter(hysteresis, timeout); });
}

int stopCodingErrorCounter(int)
{
    return nwmRequest("stopCodingErrorCounter", NO_ROLE,
                      [](CDSYSNetworkManagementClientBaseDummy& c) { c.proxy()->requestStopCodingErrorCounter(); });
}

int getCodingErrorCounter(int)
{
    return nwmRequest("getCodingErrorCounter", NO_ROLE,
                      [](CDSYSNetworkManagementClientBaseDummy& c) { c.proxy()->requestGetCodingErrorCounter(); });
}

int setExclusiveTransmissionModeServices(int)
{
    std::vector<tZyUInt8> const devices = bytesOf(gsExclServicesDef, gsExclServicesDevices);
    return nwmRequest("SetExclusiveMessageTransmissionModeServices()", NO_ROLE_NWM,
                      [devices](CDSYSNetworkManagementClientBaseDummy& c)
                      {
                          DSYSMOSTTypes::FBlockKeyVector keys;
                          if (!keysOf(devices, keys, nullptr))
                          {
                              trace().sendFormattedError("NetworkManagement::CB Invalid most device list !!!");
                          }
                          else if (!keys.empty())
                          {
                              c.proxy()->requestSetExclusiveMessageTransmissionModeServices(keys);
                          }
                      });
}

int setExclusiveTransmissionModeActive(int)
{
    return nwmRequest(nullptr, NO_ROLE_NWM,
                      [](CDSYSNetworkManagementClientBaseDummy& c)
                      { c.proxy()->requestSetExclusiveMessageTransmissionMode(0); });
}

int setExclusiveTransmissionModeInActive(int)
{
    return nwmRequest(nullptr, NO_ROLE_NWM,
                      [](CDSYSNetworkManagementClientBaseDummy& c)
                      { c.proxy()->requestSetExclusiveMessageTransmissionMode(1); });
}

// ---- binary trace length ----

int setMaxTraceMsgLenForConsoleB(int)
{
    tZyUInt16 const length = static_cast<tZyUInt16>(intOf(gsSetMaxDef, gsSetMaxLen) & 0xFFFF);
    trace().sendFormattedMessage("MOSTServer::CB Set new max length for console B to %d", length);
    trcSetMaxTraceMsgLen(length);
    return 0;
}

int getMaxTraceMsgLenForConsoleB(int)
{
    trace().sendFormattedMessage("MOSTServer::CB current max length for console B is %d", trcGetMaxTraceMsgLen());
    return 0;
}

// ---- network management internal ----

int registerNetworkManagementInternalClient(int)
{
    std::string const role = roleOrDefault(CZyString(textOf(gsInternalDef, gsInternalRole).c_str()));
    return post(
        [role]
        {
            makeInternalClient(role);
            trace().sendFormattedMessage("MOSTServerCB::Register networkmanagement internal client (Rolename=%s)...",
                                         role.c_str());
        });
}

int disconnectExtMOST(int)
{
    return post(
        []
        {
            trace().sendFormattedMessage("MOSTServer::CB disconnect");
            if (sState.internal == nullptr || sState.internal->proxy() == nullptr)
            {
                trace().sendFormattedError("MOSTServer::CB - First register a network management internal client !!!");
                return;
            }
            sState.internal->proxy()->requestDisconnectNetwork();
        });
}
} // namespace

namespace mostconsole
{
void attach()
{
    if (spHost == nullptr)
    {
        // The host and the clients it makes run as the thread itself, not
        // as the component that attaches: that component's role mappings
        // (MOSTSubSystem to MOSTSubSystemServer) and registry limits are not
        // the console's, which reaches the process's own services.
        std::uint32_t const caller = CZyComponentReferenceSingleton::getComponentReference();
        CZyComponentReferenceSingleton::setComponentReference(0xFFFF0000u | CZyThread::currentContextID());
        spHost = new CConsoleHost;
        CZyComponentReferenceSingleton::setComponentReference(caller);
        sContext.store(CZyThread::currentContextID());
    }
}

void detach()
{
    sContext.store(-1);
    sState.routing.reset();
    sState.server.reset();
    sState.internal.reset();
    sState.nwm.reset();
    delete spHost;
    spHost = nullptr;
}
} // namespace mostconsole

#include <most_netmgmt/GNetworkMasterShadow.hpp>

#include <most_netmgmt/GMOSTDiagnostics.hpp>
#include <most_netmgmt/GNetServiceWrapper.hpp>
#include <most_netmgmt/IGNetworkManagementOwner.hpp>

#include <most_config/GMostSubsystemConfig.hpp>
#include <most_registry/GMOSTNameRegistryImpl.hpp>

#include <most/GMOSTTXMessage.hpp>
#include <most/ZyMOSTConfig.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <algorithm>

namespace
{
#define NWMS_POINT(var, name)                                                                                          \
    CZyTraceScopeDef var("sys_most_mss_CGNetworkMasterShadow", name, ZyTraceLevel::ERROR | ZyTraceLevel::WARNING,      \
                         ZyTraceMedia::TRACE_CLIENT | ZyTraceMedia::SYSLOG)
NWMS_POINT(sEvent, "processEvent");
NWMS_POINT(sRegistry, "onNWMCentralRegistryMsg");
NWMS_POINT(sConfiguration, "onNWMConfigurationStatus");
NWMS_POINT(sInvalid, "onConfigInvalidMsg");
NWMS_POINT(sNew, "onConfigNewMsg");
NWMS_POINT(sGet, "sendCentralRegistryGet");
NWMS_POINT(sOn, "changeToStateOn");
NWMS_POINT(sOff, "changeToStateOff");
NWMS_POINT(sFBlockIDs, "sendFBlockIDsStatus");
#undef NWMS_POINT

tZyUInt8 const kFBlockNetworkMaster = 0x02;
tZyUInt16 const kFuncConfiguration = 0xA00;
tZyUInt16 const kFuncCentralRegistry = 0xA01;
tZyUInt16 const kFuncOwnConfigInvalid = 0xA03;

enum : tZyUInt8
{
    OP_GET = 0x1,
    OP_START_RESULT_ACK = 0x6,
    OP_STATUS = 0xC,
    OP_RESULT_ACK = 0xD,
    OP_ERROR = 0xF
};

enum : tZyUInt8
{
    CONFIG_NOT_OK = 0,
    CONFIG_OK = 1,
    CONFIG_INVALID = 2,
    CONFIG_NEW = 3,
    CONFIG_NEW_EXT = 4
};

tZyUInt16 word(tZyUInt8 const* d)
{
    return static_cast<tZyUInt16>(d[0] << 8 | d[1]);
}

tZyUInt32 variant()
{
    return ZySystemConfig::getMOSTConfig().getMOSTVariant();
}
} // namespace

CGNetworkMasterShadow::CGNetworkMasterShadow(IGNetworkManagementOwner& owner, CGNetServiceWrapper& wrapper,
                                             CGMOSTNameRegistryImpl& nameRegistry, CGMOSTDiagnostics* diagnostics)
    : mOwner(owner), mNetworkMasterAddress(0xFFFF), mState(STATE_OFF), mWrapper(wrapper), mNameRegistry(nameRegistry),
      mNotify(false), mCentralRegistryTimer(*this, ""), mCentralRegistrySendCount(0), mDiagnostics(diagnostics),
      mOwnDeviceAddress(0xFFFF), mOwnConfigInvalidTimer(*this, ""), mSenderHandle(0)
{
}

CGNetworkMasterShadow::~CGNetworkMasterShadow() = default;

void CGNetworkMasterShadow::send(tZyUInt16 function, tZyUInt8 opType, std::vector<tZyUInt8> const& payload)
{
    CZyBuffer buffer;
    if (!payload.empty())
    {
        buffer.copyTo(payload.data(), static_cast<unsigned int>(payload.size()), 0);
    }
    mOwner.sendTXMessage(
        CGMOSTTXMessage(mNetworkMasterAddress, 0, kFBlockNetworkMaster, 0x00, function, opType, buffer));
}

void CGNetworkMasterShadow::processMessage(DSYSMOSTTypes::MessageType const& message)
{
    switch (message.functionID)
    {
    case kFuncCentralRegistry:
        if (message.opType == OP_STATUS)
        {
            onNWMCentralRegistryMsg(message);
        }
        else if (message.opType == OP_ERROR)
        {
            onNWMCentralRegistryError(message);
        }
        break;
    case kFuncOwnConfigInvalid:
        if (message.opType == OP_RESULT_ACK)
        {
            onOwnConfigInvalidResult(message);
        }
        break;
    case kFuncConfiguration:
        onNWMConfigurationMsg(message);
        break;
    default:
        break;
    }
}

void CGNetworkMasterShadow::processEvent(CGNalEventData const& event)
{
    CZyByteStream const& stream = event.getData();
    unsigned int const n = stream.getData() != nullptr ? stream.getLength() : 0;
    tZyUInt8 const* const d = stream.getData();
    switch (event.getType())
    {
    case GNalTypes::EVENT_NetOff:
        changeToStateOff();
        break;
    case GNalTypes::EVENT_ShutdownResult:
        if (n >= 3 && d[0] == 2)
        {
            changeToStateOff();
        }
        break;
    case GNalTypes::EVENT_FBlockKeysRequested:
        onFBlockKeysRequested(d, n);
        break;
    case GNalTypes::EVENT_ChangeFBlock:
        if (mState == STATE_OFF && n >= 2)
        {
            mNetworkMasterAddress = word(d);
            changeToStateOn();
        }
        break;
    case GNalTypes::EVENT_DeviceIDChanged:
        if (n >= 2)
        {
            mOwnDeviceAddress = word(d);
        }
        break;
    case GNalTypes::EVENT_MostChipReset:
        CZyTraceScope(sEvent).sendMessage("NWMS::processEvent -  activating FBlockRequestHandlingAfterInicReset");
        mWrapper.setInicResetHandling(1);
        break;
    default:
        break;
    }
}

void CGNetworkMasterShadow::onFBlockKeysRequested(tZyUInt8 const* d, unsigned int n)
{
    CZyTraceScope const trace(sEvent);
    if (mOwnConfigInvalidTimer.isRunning() && n >= 3 && d[2] != 0)
    {
        mOwnConfigInvalidTimer.stop();
        mWrapper.setOwnConfigInvalid(0);
        trace.sendMessage("NWMS::processEvent - Stopped OwnConfigInvalid Handling due to FblockIdsGet request");
        restartCentralRegistry();
    }
    if (n >= 2 && mState != STATE_CONFIG_OK)
    {
        mNetworkMasterAddress = word(d);
    }
    if (n >= 4 && d[3] != 0)
    {
        trace.sendMessage("NWMS::processEvent -  Inic was reset. Sending full list");
        sendFBlockIDsStatus();
        mWrapper.setInicResetHandling(0);
    }
    // The stack answered from the NAL's list in the NAL's thread: own
    // FBlocks announced already but added after that answer are still owed.
    if (mNotify && !mWrapper.isFBlockListAnswered())
    {
        trace.sendFormattedMessage("NWMS::processEvent CZyMOSTEvent 0x%04X - FBlock Keys Requested - answer without "
                                   "the latest own FBlocks, mNotify = true, state: %X",
                                   unsigned(GNalTypes::EVENT_FBlockKeysRequested), unsigned(mState));
        return;
    }
    trace.sendFormattedMessage("NWMS::processEvent CZyMOSTEvent 0x%04X - FBlock Keys Requested - mNotify = false, "
                               "state: %X",
                               unsigned(GNalTypes::EVENT_FBlockKeysRequested), unsigned(mState));
    mNotify = false;
}

void CGNetworkMasterShadow::onLocalFBlocksChanged()
{
    if (mState == STATE_OFF)
    {
        CZyTraceScope(sEvent).sendMessage("NWMS::processEvent - CZyMOSTNameRegistryNotificationEvent - mNotify = true");
        mNotify = true;
    }
    else if (!mOwnConfigInvalidTimer.isRunning())
    {
        sendFBlockIDsStatus();
    }
}

void CGNetworkMasterShadow::sendFBlockIDsStatus()
{
    CZyTraceScope(sFBlockIDs)
        .sendMessage("NWMS::sendFBlockIDsStatus - Sending FBlockIDs.Status message to networkmaster");
    mWrapper.sendFBlockIDsStatus(mNetworkMasterAddress);
}

void CGNetworkMasterShadow::sendCentralRegistryGet()
{
    CZyTraceScope const trace(sGet);
    trace.sendFormattedMessage("NWMS::sendCentralRegistryGet - size: %d", int(mRequestedKeys.size()));
    if (mRequestedKeys.empty() || mCentralRegistryTimer.isRunning() || mOwnConfigInvalidTimer.isRunning() ||
        mState == STATE_OFF)
    {
        return;
    }
    tZyUInt16 const key = mRequestedKeys.front();
    if (key == ALL_KEYS && mOwner.getSubsystemConfig().getShadowValue35() == 0)
    {
        trace.sendMessage("NWMS::sendCentralRegistryGet Requesting Entire Registry");
        send(kFuncCentralRegistry, OP_GET, {});
    }
    else
    {
        trace.sendFormattedMessage("NWMS::sendCentralRegistryGet Requesting Registry for Perticular FBlock: 0x%02X "
                                   "INST: 0x%02X",
                                   unsigned(key >> 8), unsigned(key & 0xFF));
        send(kFuncCentralRegistry, OP_GET, {tZyUInt8(key >> 8), tZyUInt8(key)});
    }
    ++mCentralRegistrySendCount;
    mCentralRegistryTimer.start(CENTRAL_REGISTRY_TIMEOUT_MS, 1);
}

void CGNetworkMasterShadow::restartCentralRegistry()
{
    mCentralRegistryTimer.stop();
    mCentralRegistrySendCount = 0;
    mRequestedKeys.assign(1, ALL_KEYS);
    sendCentralRegistryGet();
}

void CGNetworkMasterShadow::onNWMCentralRegistryMsg(DSYSMOSTTypes::MessageType const& message)
{
    CZyTraceScope(sRegistry).sendMessage("NWMS::onNWMCentralRegistryMsg() Processing nwm central registry message...");
    mCentralRegistryTimer.stop();
    mCentralRegistrySendCount = 0;
    if (!mRequestedKeys.empty() && mRequestedKeys.front() == ALL_KEYS)
    {
        mRequestedKeys.erase(mRequestedKeys.begin());
    }
    processRegistry(message.payload.getData(), message.payload.getSize(), 0);
    sendCentralRegistryGet();
}

bool CGNetworkMasterShadow::removeKey(tZyUInt16 key)
{
    auto const it = std::find(mRequestedKeys.begin(), mRequestedKeys.end(), key);
    if (it == mRequestedKeys.end())
    {
        return false;
    }
    mRequestedKeys.erase(it);
    return true;
}

void CGNetworkMasterShadow::processRegistry(tZyUInt8 const* data, unsigned int length, unsigned int offset)
{
    CZyTraceScope const trace(sRegistry);
    if (data == nullptr)
    {
        length = 0;
    }
    if (length % 4 != offset)
    {
        trace.sendWarning("NWMS::processRegistry() - invalid data format!");
        return;
    }
    CGMostSubsystemDefaultConfig const& config = mOwner.getSubsystemConfig();
    CGFBlockEntryTable const& internal = mNameRegistry.getInternalDevices();
    CGFBlockEntryTable entries;
    for (unsigned int at = offset; at + 4 <= length; at += 4)
    {
        tZyUInt16 const device = word(data + at);
        tZyUInt8 const fblock = data[at + 2];
        tZyUInt8 const instance = data[at + 3];
        if (instance == 0xFF || (fblock >= 0xF0 && config.getShadowValue41() != 0))
        {
            continue;
        }
        tZyUInt16 const key = static_cast<tZyUInt16>(fblock << 8 | instance);
        if (removeKey(key))
        {
            trace.sendFormattedMessage("NWMS::processRegistry - Deleting Entry FBKey: 0x%04X", unsigned(key));
        }
        else
        {
            tZyUInt16 const all = static_cast<tZyUInt16>(fblock << 8 | 0xFF);
            removeKey(all);
            trace.sendFormattedMessage("NWMS::processRegistry - Deleting Entry fbKeyAll: 0x%04X", unsigned(all));
        }
        SFBlockEntry entry(CENTRAL_CLIENT, key, device, 1);
        if (device == mOwnDeviceAddress)
        {
            int const found = internal.findKey(key);
            if (found < 0)
            {
                trace.sendFormattedError("NWMS::onNWMCentralRegistryMsg() - Internal device 0x%04X not found",
                                         unsigned(key));
                continue;
            }
            entry.deviceAddress = internal.get(found).deviceAddress;
            entry.clientID = internal.get(found).clientID;
        }
        entries.insert(entry);
    }
    if (!entries.empty())
    {
        mNameRegistry.requestRegisterMostDevice(entries, false, false);
        trace.sendMessage("NWMS::processRegistry() - New reg entries registered");
    }
}

void CGNetworkMasterShadow::onNWMCentralRegistryError(DSYSMOSTTypes::MessageType const& message)
{
    CZyTraceScope const trace(sRegistry);
    trace.sendMessage("NWMS::onNWMCentralRegistryMsg() Processing nwm central registry Error...");
    unsigned int const n = message.payload.getData() != nullptr ? message.payload.getSize() : 0;
    tZyUInt8 const* const d = message.payload.getData();
    if (n == 0)
    {
        return;
    }
    switch (d[0])
    {
    case 0x07:
        if (mRequestedKeys.empty())
        {
            trace.sendMessage("NWMS::onNWMCentralRegistryError() - FBlock not requested; empty request vector; not "
                              "expected NMW error 0x07!");
        }
        else if (n >= 3)
        {
            tZyUInt8 const fblock = static_cast<tZyUInt8>(mRequestedKeys.front() >> 8);
            if (d[2] == fblock)
            {
                trace.sendFormattedMessage("NWMS::onNWMCentralRegistryError() - FBlock 0x%02X not available in CenReg "
                                           "at the moment (ConfigNew awaiting), proceed with next fblockKey",
                                           unsigned(fblock));
                mCentralRegistryTimer.stop();
                mCentralRegistrySendCount = 0;
                if (fblock != 0xFF)
                {
                    mRequestedKeys.erase(mRequestedKeys.begin());
                    sendCentralRegistryGet();
                }
            }
            else
            {
                trace.sendFormattedMessage("NWMS::onNWMCentralRegistryError() - FBlock 0x%02X not found in request "
                                           "vector, not expected NMW error!",
                                           unsigned(d[2]));
            }
        }
        break;
    case 0x41:
        if (mOwner.getSubsystemConfig().isCentralRegistryErrorHandling())
        {
            changeToStateOff();
            mWrapper.onNetState(0);
        }
        break;
    case 0x01:
        trace.sendWarning("NWMS::onNWMCentralRegistryError() - NWM Fblock not available, switch to state off!");
        changeToStateOff();
        break;
    default:
        trace.sendWarning("NWMS::onNWMCentralRegistryError() - not expected NMW error, nothing to do!");
        break;
    }
}

bool CGNetworkMasterShadow::isExpected(tZyUInt16 source) const
{
    return source == mNetworkMasterAddress && !mOwnConfigInvalidTimer.isRunning();
}

void CGNetworkMasterShadow::onNWMConfigurationMsg(DSYSMOSTTypes::MessageType const& message)
{
    if (message.opType != OP_STATUS)
    {
        return;
    }
    CZyTraceScope const trace(sConfiguration);
    unsigned int const n = message.payload.getData() != nullptr ? message.payload.getSize() : 0;
    tZyUInt8 const* const d = message.payload.getData();
    if (n == 0)
    {
        trace.sendWarning("NWMS::onNWMConfigurationMsg() - invalid data format!");
        return;
    }
    tZyUInt16 const source = message.sourceAddress;
    // Invalid, New and NewExt: handled from the known master in CONFIG_OK,
    // ignored from another node there, and a Configuration OK elsewhere.
    struct SKind
    {
        char const* processing;
        char const* ignore;
        char const* toOK;
    };
    SKind kind = {nullptr, nullptr, nullptr};
    switch (d[0])
    {
    case CONFIG_NOT_OK:
        trace.sendMessage("NWMS::onNWMConfigurationMsg() - Processing Config(NOTOK)...");
        mNetworkMasterAddress = 0xFFFF;
        mWrapper.setNetworkMasterAddress(0xFFFF);
        mWrapper.onNetState(0);
        changeToStateOff();
        return;
    case CONFIG_OK:
        trace.sendMessage("NWMS::onNWMConfigurationMsg() - Processing Config(OK)...");
        onConfigOKMsg(source);
        return;
    case CONFIG_INVALID:
        kind = {"NWMS::onNWMConfigurationMsg() - Processing Config(INVALID)...",
                "NWMS::onNWMConfigurationMsg() - ignore Config(INVALID) expected: 0x%04X, received from 0x%04X ",
                "NWMS::onNWMConfigurationMsg() - Processing Config(INVALID) switch to ConfigOK"};
        break;
    case CONFIG_NEW:
        if (variant() != 0)
        {
            return;
        }
        kind = {"NWMS::onNWMConfigurationMsg() - Processing Config(NEW)...",
                "NWMS::onNWMConfigurationMsg() - ignore Config(NEW) expected: 0x%04X, received from 0x%04X ",
                "NWMS::onNWMConfigurationMsg() - Processing Config(NEW) switch to ConfigOK"};
        break;
    case CONFIG_NEW_EXT:
        if (variant() != 1)
        {
            return;
        }
        kind = {"NWMS::onNWMConfigurationMsg() - Processing Config(NEW_EXT)...",
                "NWMS::onNWMConfigurationMsg() - ignore Config(NEW_EXT) expected: 0x%04X, received from 0x%04X ",
                "NWMS::onNWMConfigurationMsg() - Processing Config(NEW_EXT) switch to ConfigOK"};
        break;
    default:
        return;
    }
    if (mState != STATE_CONFIG_OK)
    {
        trace.sendMessage(kind.toOK);
        onConfigOKMsg(source);
        return;
    }
    if (!isExpected(source))
    {
        trace.sendFormattedMessage(kind.ignore, unsigned(mNetworkMasterAddress), unsigned(source));
        return;
    }
    trace.sendMessage(kind.processing);
    mWrapper.onNetState(d[0]);
    if (d[0] == CONFIG_INVALID)
    {
        onConfigInvalidMsg(d, n);
    }
    else if (d[0] == CONFIG_NEW)
    {
        onConfigNewMsg(d, n);
    }
    else
    {
        processRegistry(d, n, 1);
        if (!mRequestedKeys.empty() && mRequestedKeys.front() != ALL_KEYS && !mCentralRegistryTimer.isRunning())
        {
            sendCentralRegistryGet();
        }
    }
}

void CGNetworkMasterShadow::onConfigOKMsg(tZyUInt16 source)
{
    CZyTraceScope const trace(sConfiguration);
    trace.sendFormattedMessage("NWMS::onConfigOKMsg - nwmDevId: 0x%04X, received from: 0x%04X",
                               unsigned(mNetworkMasterAddress), unsigned(source));
    if (mState == STATE_CONFIG_OK)
    {
        trace.sendMessage("NWMS::onConfigOKMsg - Network Master is ignored we are already in config ok state");
        return;
    }
    if (source != mNetworkMasterAddress && !mNotify)
    {
        trace.sendMessage("NWMS::onConfigOKMsg mNotify = true");
        mNotify = true;
    }
    mNetworkMasterAddress = source;
    mWrapper.setNetworkMasterAddress(source);
    mState = STATE_CONFIG_OK;
    // A slave's communication is OK from the master's OK on: without it
    // the server keeps its clients' FBlocks inactive.
    mWrapper.onNetState(CONFIG_OK);
    if (mNotify)
    {
        sendFBlockIDsStatus();
        mNotify = false;
    }
    restartCentralRegistry();
}

void CGNetworkMasterShadow::onConfigNewMsg(tZyUInt8 const* d, unsigned int n)
{
    CZyTraceScope const trace(sNew);
    for (unsigned int at = 1; at + 2 <= n; at += 2)
    {
        tZyUInt16 const key = word(d + at);
        if (std::find(mRequestedKeys.begin(), mRequestedKeys.end(), key) == mRequestedKeys.end())
        {
            mRequestedKeys.push_back(key);
            trace.sendFormattedMessage("NWMS::New FBlockKey 0x%04X new inserted in FBlockKeys !", unsigned(key));
        }
        else
        {
            trace.sendFormattedMessage("NWMS::New FBlockKey 0x%04X new not inserted and present already in vector!",
                                       unsigned(key));
        }
    }
    sendCentralRegistryGet();
}

void CGNetworkMasterShadow::onConfigInvalidMsg(tZyUInt8 const* d, unsigned int n)
{
    CZyTraceScope const trace(sInvalid);
    if (n < 3)
    {
        trace.sendWarning("NWMS::onConfigInvalidMsg() - invalid data format!");
        return;
    }
    CGFBlockEntryTable const& registry = mNameRegistry.getFullRegistry();
    CGFBlockEntryTable withdrawn;
    bool ownInvalidated = false;
    for (unsigned int at = 1; at + 2 <= n; at += 2)
    {
        tZyUInt16 const key = word(d + at);
        int const found = registry.findKey(key);
        if (found < 0)
        {
            continue;
        }
        SFBlockEntry const& entry = registry.get(found);
        if (entry.clientID == CENTRAL_CLIENT)
        {
            trace.sendFormattedMessage("NWMS::onConfigInvalidMsg - Unregistering (FBlockKey: 0x%04X, Context: "
                                       "0x%08X, DeviceID: 0x%04X)",
                                       unsigned(key), unsigned(entry.clientID), unsigned(entry.deviceAddress));
            withdrawn.insert(entry);
        }
        else
        {
            ownInvalidated = true;
        }
    }
    if (ownInvalidated)
    {
        tZyUInt32 const time = mOwner.getSubsystemConfig().getShadowTime();
        if (mOwnConfigInvalidTimer.isRunning())
        {
            mOwnConfigInvalidTimer.stop();
            mOwnConfigInvalidTimer.start(time, 1);
        }
        else
        {
            trace.sendMessage("NWMS::onConfigInvalidMsg - OwnConfigInvalid handling activated ");
            mWrapper.setOwnConfigInvalid(1);
            if (variant() == 1)
            {
                trace.sendMessage("NWMS::sendOwnConfigInvalidStartResult");
                ++mSenderHandle;
                send(kFuncOwnConfigInvalid, OP_START_RESULT_ACK,
                     {tZyUInt8(mSenderHandle >> 8), tZyUInt8(mSenderHandle), 0x00, tZyUInt8(mOwnDeviceAddress >> 8),
                      tZyUInt8(mOwnDeviceAddress)});
            }
            sendFBlockIDsStatus();
            mOwnConfigInvalidTimer.start(time, 1);
        }
    }
    if (!withdrawn.empty())
    {
        mNameRegistry.requestUnregisterMostDevice(withdrawn, false);
    }
}

void CGNetworkMasterShadow::onOwnConfigInvalidResult(DSYSMOSTTypes::MessageType const& message)
{
    unsigned int const n = message.payload.getData() != nullptr ? message.payload.getSize() : 0;
    tZyUInt8 const* const d = message.payload.getData();
    if (n <= 4)
    {
        return;
    }
    tZyUInt16 const handle = word(d);
    if (d[2] == 1 && mState == STATE_CONFIG_OK && mOwnConfigInvalidTimer.isRunning() && handle == mSenderHandle)
    {
        // The handling ends here: its timer would else keep the registry
        // request from going out and end the handling a second time.
        mOwnConfigInvalidTimer.stop();
        endOwnConfigInvalid();
    }
}

void CGNetworkMasterShadow::endOwnConfigInvalid()
{
    mWrapper.setOwnConfigInvalid(0);
    sendFBlockIDsStatus();
    restartCentralRegistry();
}

void CGNetworkMasterShadow::processEvent(CZyTimerEvent const& event)
{
    CZyTraceScope const trace(sEvent);
    if (event.getTimer() == &mCentralRegistryTimer)
    {
        trace.sendMessage("NWMS::processEvent - Central Registry request timeout");
        if (mCentralRegistrySendCount <= MAX_CENTRAL_REGISTRY_RETRIES)
        {
            sendCentralRegistryGet();
        }
        else
        {
            trace.sendMessage("NWMS::processEvent - Set Device no answer error for central registry request.");
            if (mDiagnostics != nullptr)
            {
                mDiagnostics->reportDeviceNoAnswer(mNetworkMasterAddress, kFBlockNetworkMaster, 0x00,
                                                   kFuncCentralRegistry, OP_GET);
            }
            mCentralRegistrySendCount = 0;
        }
    }
    else if (event.getTimer() == &mOwnConfigInvalidTimer)
    {
        trace.sendMessage("NWMS::processEvent - OwnConfigInvalid handling timed out");
        endOwnConfigInvalid();
    }
}

void CGNetworkMasterShadow::changeToStateOn()
{
    CZyTraceScope const trace(sOn);
    if (mState != STATE_OFF)
    {
        trace.sendError("NWMS::changeToStateOn - This method should only be called if we are not yet in STATE_ON !");
        return;
    }
    trace.sendMessage("NWMS::changeToStateOn - Changing to state ON.");
    mState = STATE_ON;
    mRequestedKeys.assign(1, ALL_KEYS);
}

void CGNetworkMasterShadow::changeToStateOff()
{
    CZyTraceScope const trace(sOff);
    mOwnConfigInvalidTimer.stop();
    mWrapper.setOwnConfigInvalid(0);
    if (mState == STATE_OFF)
    {
        trace.sendError("NWMS::changeToStateOff - This method should only be called if we are not yet in STATE_OFF !");
        return;
    }
    trace.sendMessage("NWMS::changeToStateOff - Changing to state OFF.");
    mNetworkMasterAddress = 0xFFFF;
    mState = STATE_OFF;
    mNotify = false;
    mWrapper.setNetworkMasterAddress(0xFFFF);
    mNameRegistry.requestInvalidateService(CENTRAL_CLIENT, 2);
    mCentralRegistryTimer.stop();
    mCentralRegistrySendCount = 0;
}

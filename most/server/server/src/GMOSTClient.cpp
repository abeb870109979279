#include <most_server/GMOSTClient.hpp>

#include <most_bintrace/MOSTBinaryTrace.hpp>
#include <most_registry/GDispatchDataBase.hpp>
#include <most_registry/GMOSTNameRegistryImpl.hpp>
#include <most_registry/GRegistryEntries.hpp>

#include <most/DSYSMOSTTypesUtil.hpp>
#include <most/ZyMOSTConfig.hpp>

#include <interfaces/DSYSMOSTServerStub.hpp>

#include <corekit/ZyBuffer.hpp>
#include <corekit/ZyByteStream.hpp>
#include <corekit/ZyOStream.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <algorithm>
#include <cstdio>

using DSYSMOSTTypes::FBlockKeyVector;
using DSYSMOSTTypes::MessageType;

namespace
{
// Errors and warnings also go to the system log.
constexpr unsigned char kLevel = ZyTraceLevel::ERROR | ZyTraceLevel::WARNING;
constexpr unsigned char kMedia = ZyTraceMedia::TRACE_CLIENT | ZyTraceMedia::SYSLOG;
char const* const kScope = "sys_most_mss_CGMOSTClient";
CZyTraceScopeDef sMisc(kScope, "misc", kLevel, kMedia);
CZyTraceScopeDef sAddDevice(kScope, "addDevice", kLevel, kMedia);
CZyTraceScopeDef sChangeDevice(kScope, "responseChangeInstID", kLevel, kMedia);
CZyTraceScopeDef sCheckChange(kScope, "checkForDeviceChange", kLevel, kMedia);
CZyTraceScopeDef sProcessMessage(kScope, "requestProcessMessage", kLevel, kMedia);
CZyTraceScopeDef sRegisterDev(kScope, "REGISTERDEV", kLevel, kMedia);
CZyTraceScopeDef sUnregisterDev(kScope, "UNREGISTERDEV", kLevel, kMedia);
CZyTraceScopeDef sRegisterDevCtrl(kScope, "REGISTERDEVCTRL", kLevel, kMedia);
CZyTraceScopeDef sActivate(kScope, "ACTIVATE", kLevel, kMedia);
CZyTraceScopeDef sDeactivate(kScope, "DEACTIVATE", kLevel, kMedia);
CZyTraceScopeDef sConnect(kScope, "CONNECT", kLevel, kMedia);
CZyTraceScopeDef sDisconnect(kScope, "DISCONNECT", kLevel, kMedia);
CZyTraceScopeDef sPropertyProxy(kScope, "addPropertyProxy", kLevel, kMedia);
CZyTraceScopeDef sDump("sys_most_mss_MOSTServerCB", "CGMOSTClient", kLevel, kMedia);

constexpr tZyUInt16 kPropertyProxyKey = 0x0500;
constexpr tZyUInt16 kMainSubnet = 0x1000;
constexpr tZyUInt8 kAnyInstance = 0x00;
constexpr tZyUInt8 kAllInstances = 0xFF;
constexpr tZyUInt16 kNotification = 0x001;
constexpr tZyUInt8 kSetFunction = 1;
constexpr tZyUInt8 kClearFunction = 3;

void appendf(std::string& text, char const* format, unsigned a, unsigned b = 0)
{
    char item[32];
    std::snprintf(item, sizeof item, format, a, b);
    text += item;
}

std::string keyText(FBlockKeyVector const& keys)
{
    std::string text;
    for (tZyUInt16 key : keys)
    {
        appendf(text, "%04X ", key);
    }
    return text;
}

char const* str(CZyString const& text)
{
    return text.getBuffer() != nullptr ? text.getBuffer() : "";
}

bool instanceZeroReal()
{
    return ZySystemConfig::getMOSTConfig().isInstanceZeroReal();
}

tZyUInt16 anyInstanceKey(tZyUInt16 key)
{
    return static_cast<tZyUInt16>(key & 0xFF00u);
}

// The payload with bytes 1 and 2 replaced by address: the buffer may be shared.
CZyBuffer withAddressAt1(CZyBuffer const& payload, tZyUInt16 address)
{
    CZyBuffer copy(payload.getSize());
    copy.copyTo(payload.getData(), payload.getSize(), 0);
    tZyUInt8 const bytes[2] = {static_cast<tZyUInt8>(address >> 8), static_cast<tZyUInt8>(address & 0xFFu)};
    copy.copyTo(bytes, 2, 1);
    return copy;
}
} // namespace

CGMOSTClient::CGMOSTClient(tZyInt32 clientID, CDSYSMOSTServerStub& server, CGMOSTNameRegistryImpl& nameRegistry,
                           tZyUInt16 deviceAddress, tZyUInt16 subnet, tZyUInt16 ownAddress, tGMOSTNameList* nameList,
                           CZyString const& name, bool directRegistration)
    : mClientID(clientID), mDeviceAddress(deviceAddress), mSubnet(subnet), mOwnAddress(ownAddress),
      mRemote((deviceAddress & 0xF000u) != subnet), mRegistryChanged(false), mNameList(nameList), mName(name),
      mServer(server), mNameRegistry(nameRegistry),
      mTracePrefix(mRemote ? "MSSClient::MOSTClient" : "MSSServer::MOSTClient"), mPendingSubnetRegistration(false),
      mDirectRegistration(directRegistration), mStatic(deviceAddress == subnet)
{
}

CGMOSTClient::~CGMOSTClient()
{
    mDispatchDataBase.reset();
    FBlockKeyVector controllers;
    getDeviceControllerKeys(controllers);
    removeDeviceController(controllers);
    FBlockKeyVector devices;
    for (auto const& device : mDevices)
    {
        devices.push_back(device.first);
    }
    removeDevice(devices);
}

template <class F> void CGMOSTClient::toClient(F const& send)
{
    mServer.addActiveSession(mClientID);
    send();
    mServer.clearActiveSessions();
}

void CGMOSTClient::addDevice(DSYSMOSTTypes::FBlockKeyStringVector const& devices, bool usePersistency,
                             bool persistencyReady)
{
    if (mStatic && !mDirectRegistration)
    {
        return;
    }
    CZyTraceScope const trace(sAddDevice);
    CGFBlockEntryTable table;
    std::string text;
    bool takeInstanceIDs = false;
    for (DSYSMOSTTypes::FBlockKeyStringType const& device : devices)
    {
        if (device.fblockKey == kPropertyProxyKey)
        {
            addPropertyProxy();
        }
        if (usePersistency && !persistencyReady)
        {
            mPersistencyQueue.push_back(device);
            trace.sendFormattedWarning(
                "%s register DEV 0x%04X(%s) (ClientID=0x%04X, devID=0x%04X) queued, waiting for persistency!", prefix(),
                static_cast<unsigned>(device.fblockKey), str(device.name), static_cast<unsigned>(mClientID),
                static_cast<unsigned>(mDeviceAddress));
            continue;
        }
        if (!mDevices.emplace(device.fblockKey, device.name).second)
        {
            trace.sendFormattedWarning("%s DEV 0x%04X(%s) (ClientID=0x%04X, devID=0x%04X) was already registered !",
                                       prefix(), static_cast<unsigned>(device.fblockKey), str(device.name),
                                       static_cast<unsigned>(mClientID), static_cast<unsigned>(mDeviceAddress));
            continue;
        }
        char item[64];
        std::snprintf(item, sizeof item, "%04X(%s) ", static_cast<unsigned>(device.fblockKey), str(device.name));
        text += item;
        bool const noOwner = mStatic && mOwnAddress != kMainSubnet;
        SFBlockEntry entry(noOwner ? SFBlockEntry::NO_CLIENT : mClientID, device.fblockKey, mDeviceAddress, 1);
        tZyUInt8 stored = 0;
        tZyUInt8 const instance = static_cast<tZyUInt8>(device.fblockKey & 0xFFu);
        if (usePersistency && loadInstance(instance, device.name, stored) && stored != instance)
        {
            entry.preferredInstance = stored;
            takeInstanceIDs = true;
        }
        table.insert(entry);
    }
    if (!table.empty())
    {
        CZyTraceScope(sRegisterDev)
            .sendFormattedMessage("%s - REG_DEV ClientID=0x%04X, DevID=0x%04X, FBKey=%s", prefix(),
                                  static_cast<unsigned>(mClientID), static_cast<unsigned>(mDeviceAddress),
                                  text.c_str());
        mNameRegistry.requestRegisterMostDevice(table, false, takeInstanceIDs);
    }
}

bool CGMOSTClient::loadInstance(tZyUInt8 instance, CZyString const& name, tZyUInt8& stored)
{
    auto const at =
        std::find_if(mNameList->begin(), mNameList->end(), [&](SGMOSTNameRecord const& r) { return r.name == name; });
    if (at == mNameList->end())
    {
        storeInstance(instance, name);
        return false;
    }
    stored = at->instance;
    CZyTraceScope(sAddDevice)
        .sendFormattedMessage("%s 0x%X stringID %s load instId new %d, old %d", prefix(),
                              static_cast<unsigned>(mClientID), str(name), static_cast<int>(stored),
                              static_cast<int>(instance));
    return true;
}

void CGMOSTClient::storeInstance(tZyUInt8 instance, CZyString const& name)
{
    if (name.isEmpty() || mNameList == nullptr)
    {
        return;
    }
    auto const at = std::lower_bound(mNameList->begin(), mNameList->end(), name,
                                     [](SGMOSTNameRecord const& r, CZyString const& n)
                                     { return std::string(str(r.name)) < std::string(str(n)); });
    if (at != mNameList->end() && at->name == name)
    {
        at->instance = instance;
    }
    else
    {
        mNameList->insert(at, SGMOSTNameRecord{name, instance});
    }
}

void CGMOSTClient::removeDevice(FBlockKeyVector const& keys)
{
    if (mStatic && !mDirectRegistration)
    {
        return;
    }
    CGFBlockEntryTable table;
    table.setDuplicatesAllowed(true);
    for (tZyUInt16 key : keys)
    {
        // Withdrawn under the record's id, also where registration used none.
        table.insert(SFBlockEntry(mClientID, key, mDeviceAddress, 1));
        mDevices.erase(key);
    }
    if (keys.empty())
    {
        return;
    }
    std::string const text = keyText(keys);
    CZyTraceScope(sUnregisterDev)
        .sendFormattedMessage("%s - UNREG_DEV ClientID=0x%04X, DevID=0x%04X, FBKey=%s", prefix(),
                              static_cast<unsigned>(mClientID), static_cast<unsigned>(mDeviceAddress), text.c_str());
    mNameRegistry.requestUnregisterMostDevice(table, false);
    informDeactivate(keys);
}

void CGMOSTClient::addDeviceController(FBlockKeyVector const& keys)
{
    std::string text;
    for (tZyUInt16 key : keys)
    {
        tZyUInt32 const anyInstance = (key & 0xFFu) == kAnyInstance ? 1u : 0u;
        if (mDeviceControllers.emplace(key, anyInstance).second)
        {
            appendf(text, "%04X ", key);
        }
    }
    if (!text.empty())
    {
        CZyTraceScope(sRegisterDevCtrl)
            .sendFormattedMessage("%s - REG_DEVCTRL ClientID=0x%04X, DevID=0x%04X, FBKey=%s", prefix(),
                                  static_cast<unsigned>(mClientID), static_cast<unsigned>(mDeviceAddress),
                                  text.c_str());
    }
    mNameRegistry.requestRegisterLogDev(keys, static_cast<tZyUInt32>(mClientID));

    CGFBlockEntryTable const& registry = mNameRegistry.getPublicRegistry();
    bool const zeroReal = instanceZeroReal();
    DSYSMOSTServer::DeviceInfoVector connects;
    std::string connectText;
    auto const connect = [&](SFBlockEntry const& entry)
    {
        DSYSMOSTServer::DeviceInfo info;
        info.deviceAddress = entry.deviceAddress;
        info.fblockKey = entry.fblockKey;
        connects.push_back(info);
        appendf(connectText, "%04X,%04X ", entry.deviceAddress, entry.fblockKey);
    };
    for (tZyUInt16 key : keys)
    {
        tZyUInt8 const instance = static_cast<tZyUInt8>(key & 0xFFu);
        tZyUInt8 const fblock = static_cast<tZyUInt8>(key >> 8);
        if (instance == kAllInstances)
        {
            for (int i = 0; i < registry.size(); ++i)
            {
                if (registry.get(i).getFBlockID() == fblock)
                {
                    connect(registry.get(i));
                }
            }
        }
        else if (instance == kAnyInstance && !zeroReal)
        {
            for (int i = 0; i < registry.size(); ++i)
            {
                if (registry.get(i).getFBlockID() == fblock)
                {
                    SFBlockEntry const entry = registry.get(i);
                    connect(entry);
                    // Bound to the instance found.
                    mDeviceControllers.erase(key);
                    mDeviceControllers[entry.fblockKey] = 1;
                    break;
                }
            }
        }
        else
        {
            int const at = registry.findKey(key);
            if (at >= 0)
            {
                connect(registry.get(at));
            }
        }
    }
    if (!connects.empty())
    {
        informConnect(connects, connectText);
    }
}

void CGMOSTClient::removeDeviceController(FBlockKeyVector const& keys)
{
    for (tZyUInt16 key : keys)
    {
        auto const at = mDeviceControllers.find(key);
        if (at == mDeviceControllers.end())
        {
            continue;
        }
        if (at->second == 1)
        {
            mDeviceControllers.emplace(anyInstanceKey(key), 1u);
        }
        mDeviceControllers.erase(key);
    }
    mNameRegistry.requestUnregisterLogDev(keys, static_cast<tZyUInt32>(mClientID));
    informDisconnect(keys);
}

void CGMOSTClient::getDeviceControllerKeys(FBlockKeyVector& keys) const
{
    for (auto const& controller : mDeviceControllers)
    {
        keys.push_back(controller.first);
    }
}

void CGMOSTClient::changeDevice(tZyUInt16 oldKey, tZyUInt8 newInstance)
{
    CZyTraceScope const trace(sChangeDevice);
    SFBlockEntry const entry(mClientID, oldKey, mDeviceAddress, 1);
    auto const at = mDevices.find(oldKey);
    if (at != mDevices.end())
    {
        CZyString const name = at->second;
        mDevices.erase(at);
        mDevices[static_cast<tZyUInt16>(anyInstanceKey(oldKey) | newInstance)] = name;
        storeInstance(newInstance, name);
        trace.sendFormattedMessage("%s - CHANGE Dev 0x%04X(%s), newInstID=0x%02X (ClientID=0x%04X)", prefix(),
                                   static_cast<unsigned>(oldKey), str(name), static_cast<unsigned>(newInstance),
                                   static_cast<unsigned>(mClientID));
        mNameRegistry.requestMostDeviceChange(entry, newInstance);
    }
    else if (mRemote)
    {
        trace.sendFormattedWarning("%s CHANGE Dev 0x%04X, newInstID=0x%02X (ClientID=0x%04X) from subnet", prefix(),
                                   static_cast<unsigned>(oldKey), static_cast<unsigned>(newInstance),
                                   static_cast<unsigned>(mClientID));
        mNameRegistry.requestMostDeviceChange(entry, newInstance);
    }
    else
    {
        trace.sendFormattedWarning("%s CHANGE Dev 0x%04X, newInstID=0x%02X (ClientID=0x%04X) -> Device was not found !",
                                   prefix(), static_cast<unsigned>(oldKey), static_cast<unsigned>(newInstance),
                                   static_cast<unsigned>(mClientID));
    }
}

bool CGMOSTClient::checkForDeviceChange(tZyUInt16 key, tZyUInt8 newInstance)
{
    if (mDevices.find(key) == mDevices.end())
    {
        return false;
    }
    CZyTraceScope(sCheckChange)
        .sendFormattedMessage("%s - Request Device Change for 0x%04X, new InstID=0x%02X (ClientID=0x%04X)", prefix(),
                              static_cast<unsigned>(key), static_cast<unsigned>(newInstance),
                              static_cast<unsigned>(mClientID));
    toClient([&] { mServer.informationChangeInstID(key, newInstance); });
    return true;
}

bool CGMOSTClient::filtered(tZyUInt16 key)
{
    return std::find(mRegistryFilter.begin(), mRegistryFilter.end(), key) != mRegistryFilter.end();
}

void CGMOSTClient::updateRegistry(DSYSMOSTServer::DeviceInfoVector const& connectList,
                                  DSYSMOSTServer::DeviceInfoVector const& disconnectList)
{
    processDisconnects(disconnectList);
    processConnects(connectList);
    if (!mRegistryChanged)
    {
        return;
    }
    CZyTraceScope(sMisc).sendFormattedMessage("%s %d send informationRegistry ", prefix(), static_cast<int>(mClientID));
    DSYSMOSTTypes::Registry const entries = toRegistryEntries(mNameRegistry.getPublicRegistry());
    toClient([&] { mServer.informationRegistry(entries); });
    mRegistryChanged = false;
}

void CGMOSTClient::noteListEntry(tZyUInt16 key, FBlockKeyVector& devices)
{
    if (!mRegistryChanged && filtered(key))
    {
        mRegistryChanged = true;
    }
    if (mDevices.count(key) != 0)
    {
        devices.push_back(key);
    }
}

void CGMOSTClient::informDeactivate(FBlockKeyVector const& keys)
{
    CZyTraceScope(sDeactivate)
        .sendFormattedMessage("%s - DEACTIVATE ClientID=0x%04X, DevID=0x%04X, FBKey=%s", prefix(),
                              static_cast<unsigned>(mClientID), static_cast<unsigned>(mDeviceAddress),
                              keyText(keys).c_str());
    toClient([&] { mServer.informationDeactivate(keys); });
}

void CGMOSTClient::informDisconnect(FBlockKeyVector const& keys)
{
    CZyTraceScope(sDisconnect)
        .sendFormattedMessage("%s - DISCONNECT ClientID=0x%04X from FBKey=%s", prefix(),
                              static_cast<unsigned>(mClientID), keyText(keys).c_str());
    toClient([&] { mServer.informationDisconnect(keys); });
}

void CGMOSTClient::informConnect(DSYSMOSTServer::DeviceInfoVector const& devices, std::string const& text)
{
    CZyTraceScope(sConnect).sendFormattedMessage("%s - CONNECT ClientID=0x%04X to Entry=%s", prefix(),
                                                 static_cast<unsigned>(mClientID), text.c_str());
    toClient([&] { mServer.informationConnect(devices); });
}

void CGMOSTClient::processDisconnects(DSYSMOSTServer::DeviceInfoVector const& list)
{
    FBlockKeyVector deactivate;
    FBlockKeyVector disconnect;
    for (DSYSMOSTServer::DeviceInfo const& info : list)
    {
        tZyUInt16 const key = info.fblockKey;
        noteListEntry(key, deactivate);
        auto const exact = mDeviceControllers.find(key);
        bool const all = mDeviceControllers.count(static_cast<tZyUInt16>(key | 0x00FFu)) != 0;
        if (exact == mDeviceControllers.end() && !all)
        {
            continue;
        }
        if (exact != mDeviceControllers.end() && exact->second == 1)
        {
            // Back to any instance.
            mDeviceControllers.erase(exact);
            mDeviceControllers[anyInstanceKey(key)] = 1;
        }
        disconnect.push_back(key);
    }
    if (!deactivate.empty())
    {
        informDeactivate(deactivate);
    }
    if (!disconnect.empty())
    {
        informDisconnect(disconnect);
    }
}

void CGMOSTClient::processConnects(DSYSMOSTServer::DeviceInfoVector const& list)
{
    FBlockKeyVector activate;
    DSYSMOSTServer::DeviceInfoVector connect;
    std::string text;
    bool const zeroReal = instanceZeroReal();
    for (DSYSMOSTServer::DeviceInfo const& info : list)
    {
        tZyUInt16 const key = info.fblockKey;
        noteListEntry(key, activate);
        if (mDeviceControllers.count(key) != 0 || mDeviceControllers.count(static_cast<tZyUInt16>(key | 0x00FFu)) != 0)
        {
            connect.push_back(info);
            appendf(text, "%04X,%04X ", info.deviceAddress, key);
        }
        else if (!zeroReal && mDeviceControllers.count(anyInstanceKey(key)) != 0)
        {
            mDeviceControllers.erase(anyInstanceKey(key));
            mDeviceControllers[key] = 1;
            connect.push_back(info);
            appendf(text, "%04X,%04X(ANY) ", info.deviceAddress, key);
        }
    }
    if (!activate.empty())
    {
        CZyTraceScope(sActivate).sendFormattedMessage("%s - ACTIVATE ClientID=0x%04X, DevID=0x%04X, FBKey=%s", prefix(),
                                                      static_cast<unsigned>(mClientID),
                                                      static_cast<unsigned>(mDeviceAddress), keyText(activate).c_str());
        toClient([&] { mServer.informationActivate(activate); });
    }
    if (!connect.empty())
    {
        informConnect(connect, text);
    }
}

bool CGMOSTClient::deliverMessage(MessageType const& received)
{
    MessageType message(received);
    if ((message.sourceAddress & 0xF000u) == mOwnAddress && DSYSMOSTTypes::isRequest(message.opType) &&
        mDispatchDataBase)
    {
        mDispatchDataBase->processMessage(message);
        // The answer comes back to the server, which fans it out.
        message.sourceAddress = mOwnAddress;
        if (message.functionID == kNotification && message.opType == 0 && message.payload.getSize() > 4)
        {
            tZyUInt8 const* const data = message.payload.getData();
            bool changed = false;
            if (data[0] == kSetFunction)
            {
                changed = true;
            }
            else if (data[0] == kClearFunction)
            {
                tZyUInt16 const fblockKey = static_cast<tZyUInt16>(message.fblockID << 8 | message.instanceID);
                tZyUInt16 const function = static_cast<tZyUInt16>(data[3] << 8 | data[4]);
                if (mDispatchDataBase->hasNotificationSession(fblockKey, function))
                {
                    CZyTraceScope(sProcessMessage)
                        .sendFormattedMessage("%s - PropertyProxy: Discard denotification hence there are still "
                                              "notified clients for FBlockKey=0x%02X%02X, FuncID=0x%04X",
                                              prefix(), static_cast<unsigned>(message.fblockID),
                                              static_cast<unsigned>(message.instanceID),
                                              static_cast<unsigned>(message.functionID));
                    return true;
                }
                changed = true;
            }
            if (changed)
            {
                message.payload = withAddressAt1(message.payload, mOwnAddress);
                trcDumpMostMessageBinary(message.handle, message, 1);
            }
        }
    }
    if (mClientID == NO_SESSION)
    {
        return false;
    }
    toClient([&] { mServer.informationProcessMessage(message); });
    return true;
}

void CGMOSTClient::addPropertyProxy()
{
    if (mDispatchDataBase)
    {
        return;
    }
    CZyTraceScope(sPropertyProxy)
        .sendFormattedMessage("[MSS-MD] Add property proxy for subnet address 0x%04X, clientID %d",
                              static_cast<unsigned>(mSubnet), static_cast<int>(mClientID));
    mDispatchDataBase.reset(new CGDispatchDataBase(nullptr));
}

void CGMOSTClient::dumpDebugInfo() const
{
    CZyTraceScope const trace(sDump);
    std::string const line(81, '-');
    CZyByteStream devices;
    for (auto const& device : mDevices)
    {
        devices << static_cast<tZyUInt8>(device.first >> 8) << static_cast<tZyUInt8>(device.first & 0xFFu);
    }
    CZyByteStream controllers;
    for (auto const& controller : mDeviceControllers)
    {
        controllers << static_cast<tZyUInt8>(controller.first >> 8) << static_cast<tZyUInt8>(controller.first & 0xFFu);
    }
    CZyString deviceText;
    devices.dump(deviceText);
    CZyString controllerText;
    controllers.dump(controllerText);
    trace.sendMessage(line.c_str());
    trace.sendFormattedMessage("%s 0x%04X (%s) debug information", prefix(), static_cast<unsigned>(mClientID),
                               str(mName));
    trace.sendFormattedMessage("Registered Devices: %s", str(deviceText));
    trace.sendFormattedMessage("Registered DeviceController: %s", str(controllerText));
    trace.sendMessage(line.c_str());
}

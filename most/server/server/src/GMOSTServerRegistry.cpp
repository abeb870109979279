// The registry towards the clients and between the MOST servers.
#include "GMOSTServerTrace.hpp"

#include <most_server/GMOSTRegistrySync.hpp>
#include <most_server/GMOSTServerImpl.hpp>

#include <most_netmgmt/IGMostNetworkSide.hpp>
#include <most_registry/GDispatchDataBase.hpp>
#include <most_registry/GMOSTNameRegistryImpl.hpp>
#include <most_registry/GRegistryEntries.hpp>

#include <corekit/ZyBuffer.hpp>
#include <corekit/ZyByteStream.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

using DSYSMOSTTypes::MessageType;

namespace
{
constexpr unsigned char kLevel = ZyTraceLevel::ERROR | ZyTraceLevel::WARNING;
constexpr unsigned char kMedia = ZyTraceMedia::TRACE_CLIENT | ZyTraceMedia::SYSLOG;
CZyTraceScopeDef sServerTrace("sys_most_mss_MOSTServer", "MOSTServer", kLevel, kMedia);

constexpr tZyUInt32 kRegistryChanged = 0xC0000000u;
constexpr tZyUInt32 kSubnetRegistryChanged = 0xC0000004u;
constexpr tZyUInt32 kInternalDevicesChanged = 0xC0000005u;

TZyVector<SRegistryPair> pairsOf(CGFBlockEntryTable const& table)
{
    TZyVector<SRegistryPair> pairs;
    for (int i = 0; i < table.size(); ++i)
    {
        pairs.push_back(SRegistryPair(table.get(i).deviceAddress, table.get(i).fblockKey));
    }
    return pairs;
}

TZyVector<SRegistryPair> pairsOf(DSYSMOSTTypes::Registry const& registry)
{
    TZyVector<SRegistryPair> pairs;
    for (DSYSMOSTTypes::RegistryEntry const& entry : registry)
    {
        pairs.push_back(SRegistryPair(entry.deviceAddress, entry.fblockKey));
    }
    return pairs;
}

DSYSMOSTServer::DeviceInfoVector infosOf(TZyVector<SRegistryPair> const& pairs)
{
    DSYSMOSTServer::DeviceInfoVector infos;
    for (SRegistryPair const& pair : pairs)
    {
        DSYSMOSTServer::DeviceInfo info;
        info.deviceAddress = pair.deviceAddress;
        info.fblockKey = pair.fblockKey;
        infos.push_back(info);
    }
    return infos;
}

CGFBlockEntryTable tableOf(TZyVector<SFBlockEntry> const& entries)
{
    CGFBlockEntryTable table;
    table.setDuplicatesAllowed(true);
    for (SFBlockEntry const& entry : entries)
    {
        table.insert(entry);
    }
    return table;
}
} // namespace

CZyTraceScope serverScope()
{
    return CZyTraceScope(sServerTrace);
}

bool CGMOSTServerImpl::isMainServer() const
{
    return GMOSTRegistrySync::isMainServer(mOwnSubnet, mSettings.sipcSubnetTarget);
}

bool CGMOSTServerImpl::isDirectSubnet(tZyUInt16 subnet) const
{
    CGMOSTClient const* const record = findSubnet(subnet);
    return record != nullptr && record->isDirectRegistration();
}

void CGMOSTServerImpl::sendInternalMessage(tZyUInt16 function, tZyUInt16 target, CZyByteStream const& payload)
{
    MessageType message;
    message.transmissionType = DSYSMOSTTypes::TRANSMISSION_CONTROL;
    // Kind 1: a valid transmission info, so that a subnet's sink takes it.
    message.transmissionInfo = DSYSMOSTTypes::TransmissionVariant(1, 0);
    message.targetAddress = target;
    message.sourceAddress = GMOSTRegistrySync::INTERNAL_SOURCE;
    message.fblockID = GMOSTRegistrySync::INTERNAL_FBLOCK_ID;
    message.instanceID = GMOSTRegistrySync::INTERNAL_INSTANCE_ID;
    message.functionID = function;
    message.opType = GMOSTRegistrySync::INTERNAL_OPERATION;
    message.handle = GMOSTRegistrySync::INTERNAL_HANDLE;
    message.payload = CZyBuffer(payload);
    processMessage(mSubnetClientID, message);
}

void CGMOSTServerImpl::requestSetRegistryFilter(tZyUInt32 clientID, DSYSMOSTTypes::FBlockKeyVector const& keys)
{
    CZyByteStream dump;
    for (tZyUInt16 key : keys)
    {
        dump << static_cast<tZyUInt8>(key >> 8) << static_cast<tZyUInt8>(key & 0xFFu);
    }
    CZyString text;
    dump.dump(text);
    CGMOSTClient* const record = findClient(clientID);
    if (record == nullptr)
    {
        serverScope().sendFormattedError("MSS::MOSTServer requestSetRegistryFilter clientid %d unknown/not permitted",
                                         static_cast<int>(clientID));
        error(static_cast<DSYSMOSTServer::UpdateIdEnum>(11));
        return;
    }
    serverScope().sendFormattedMessage("MSS::MOSTServer requestSetRegistryFilter clientid %d - %s",
                                       static_cast<int>(clientID), text.getBuffer() != nullptr ? text.getBuffer() : "");
    record->setRegistryFilter(keys);
    for (tZyUInt16 key : keys)
    {
        if (mCurrentRegistry.findKey(key) >= 0)
        {
            addActiveSession(static_cast<int>(clientID));
            informationRegistry(mRegistry);
            clearActiveSessions();
            return;
        }
    }
}

void CGMOSTServerImpl::onMOSTCommunicationState(DSYSMOSTTypes::eMOSTCommunicationState state)
{
    setMOSTCommunicationState(state);
    bool const ok = state == DSYSMOSTTypes::MOST_COMMUNICATION_OK;
    if (!ok)
    {
        serverScope().sendMessage("MSS::MOSTServer - MOST_COMMUNICATION_NOTOK");
        cleanUpExternalRelation();
    }
    if (!isMainServer())
    {
        return;
    }
    CZyByteStream payload;
    GMOSTRegistrySync::writeCommunicationState(payload, ok);
    serverScope().sendMessage(ok ? "MSS::MOSTServer - MOST_COMMUNICATION_OK, Sending Update through SIPC"
                                 : "MSS::MOSTServer - MOST_COMMUNICATION_NOTOK, Sending Update through SIPC");
    sendInternalMessage(GMOSTRegistrySync::FUNC_COMMUNICATION_STATE, GMOSTRegistrySync::MAIN_SUBNET, payload);
}

void CGMOSTServerImpl::sendInitialRegistry(tZyUInt16 subnet)
{
    if (!isMainServer())
    {
        return;
    }
    serverScope().sendFormattedMessage("MSS::MOSTServer - Sending initial registry to subnet 0x%04X",
                                       static_cast<unsigned>(subnet));
    TZyVector<SRegistryPair> const pairs = pairsOf(mRegistry);
    CZyByteStream payload;
    GMOSTRegistrySync::writeRegistrySync(payload, pairs);
    serverScope().sendFormattedMessage("MSS::RegSync TX (Subnet: 0x%04X): %s ", static_cast<unsigned>(subnet),
                                       GMOSTRegistrySync::formatPairs(pairs).c_str());
    sendInternalMessage(GMOSTRegistrySync::FUNC_REGISTRY_SYNC, subnet, payload);
}

void CGMOSTServerImpl::onNameRegistryEvent(tZyUInt32 updateID)
{
    switch (updateID)
    {
    case kRegistryChanged:
        updateRegistry();
        mCurrentRegistry = mNameRegistry.getPublicRegistry();
        mCurrentRegistry.setDuplicatesAllowed(false);
        break;
    case kSubnetRegistryChanged:
        for (auto const& record : mRecords)
        {
            if (record->getDispatchDataBase() != nullptr)
            {
                record->getDispatchDataBase()->cleanup(mNameRegistry.getFullRegistry());
            }
        }
        break;
    case kInternalDevicesChanged:
        processInternalDevice();
        break;
    default:
        break;
    }
}

void CGMOSTServerImpl::updateRegistry()
{
    CGFBlockEntryTable const& published = mNameRegistry.getPublicRegistry();
    TZyVector<SRegistryPair> connects;
    TZyVector<SRegistryPair> disconnects;
    GMOSTRegistrySync::diffRegistry(mCurrentRegistry, published, connects, disconnects);
    mConnectList = infosOf(connects);
    mDisconnectList = infosOf(disconnects);
    for (auto const& record : mRecords)
    {
        record->updateRegistry(mConnectList, mDisconnectList);
    }
    DSYSMOSTTypes::Registry const registry = toRegistryEntries(published);
    if (isMainServer())
    {
        TZyVector<SRegistryPair> const pairs = pairsOf(published);
        CZyByteStream payload;
        GMOSTRegistrySync::writeRegistrySync(payload, pairs);
        std::string const text = "MSS::RegSync TX (All): " + GMOSTRegistrySync::formatPairs(pairs);
        serverScope().sendFormattedMessage("%s", text.c_str());
        sendInternalMessage(GMOSTRegistrySync::FUNC_REGISTRY_SYNC, GMOSTRegistrySync::MAIN_SUBNET, payload);
    }
    // Notified at every change of the registry, also when the published part is the same.
    if (mStates[1] == ZyServices::DATA_STATE_VALID && mRegistry == registry)
    {
        sendNotification(DSYSMOSTServer::UPD_ID_Registry);
    }
    else
    {
        setRegistry(registry);
    }
}

void CGMOSTServerImpl::processInternalMSSMessage(MessageType const& message)
{
    tZyUInt8 const* const data = message.payload.getData();
    unsigned int const length = message.payload.getSize();
    if (message.functionID == GMOSTRegistrySync::FUNC_COMMUNICATION_STATE)
    {
        bool ok = false;
        if (GMOSTRegistrySync::readCommunicationState(message.functionID, data, length, ok) ==
            GMOSTRegistrySync::DECODED)
        {
            serverScope().sendFormattedMessage("MSSClient::processInternalMSSMessage - %s received",
                                               ok ? "MOST_COMMUNICATION_OK" : "MOST_COMMUNICATION_NOTOK");
            mNetwork.setNetState(ok ? 1 : 0);
        }
        return;
    }
    if (message.functionID == GMOSTRegistrySync::FUNC_REGISTRY_SYNC)
    {
        TZyVector<SRegistryPair> pairs;
        unsigned int leftover = 0;
        if (GMOSTRegistrySync::readRegistrySync(message.functionID, data, length, pairs, leftover) !=
            GMOSTRegistrySync::DECODED)
        {
            return;
        }
        serverScope().sendMessage("MSSClient::processInternalMSSMessage - registry update received");
        if (leftover != 0)
        {
            serverScope().sendFormattedWarning("MSS::RegSync RX: %u stray bytes after the last pair ignored", leftover);
        }
        std::string const text = "MSS::RegSync RX: " + GMOSTRegistrySync::formatPairs(pairs);
        serverScope().sendFormattedMessage("%s", text.c_str());
        DSYSMOSTTypes::Registry entries;
        for (SRegistryPair const& pair : pairs)
        {
            DSYSMOSTTypes::RegistryEntry entry;
            entry.deviceAddress = pair.deviceAddress;
            entry.fblockKey = pair.fblockKey;
            entries.push_back(entry);
        }
        processServerRegistry(entries);
        return;
    }
    serverScope().sendFormattedWarning("MSS::MOSTServer - got an unknown Broadcast message FuncID: 0x%.2x",
                                       static_cast<unsigned>(message.functionID));
}

void CGMOSTServerImpl::processServerRegistry(DSYSMOSTTypes::Registry const& entries)
{
    GMOSTRegistrySync::SServerRegistryLists lists;
    GMOSTRegistrySync::sortServerRegistry(
        pairsOf(entries), mCurrentRegistry, mOwnSubnet, [this](tZyUInt16 subnet) { return isDirectSubnet(subnet); },
        lists);
    serverScope().sendFormattedMessage("%s", lists.ignoredText.c_str());
    mNameRegistry.requestRegisterMostDevice(tableOf(lists.registrations), false, false);
    if (!lists.removals.empty())
    {
        mNameRegistry.requestUnregisterMostDevice(tableOf(lists.removals), false);
    }
}

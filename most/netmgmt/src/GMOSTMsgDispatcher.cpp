#include <most_netmgmt/GMOSTMsgDispatcher.hpp>

#include <most_bintrace/MOSTBinaryTrace.hpp>
#include <most_registry/GFBlockEntryTable.hpp>

#include <most/DSYSMOSTTypesUtil.hpp>

#include <corekit/ZyBuffer.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <vector>

using DSYSMOSTTypes::MessageType;

namespace
{
// Errors and warnings also go to the system log.
constexpr unsigned char kLevel = ZyTraceLevel::ERROR | ZyTraceLevel::WARNING;
constexpr unsigned char kMedia = ZyTraceMedia::TRACE_CLIENT | ZyTraceMedia::SYSLOG;
CZyTraceScopeDef sDispatcherTrace("sys_most_mss_CGMOSTMsgDispatcher", "CGMOSTMsgDispatcher", kLevel, kMedia);
CZyTraceScopeDef sSpyTrace("sys_most_mss_MOSTSpy", "MMD", kLevel, kMedia);

CZyTraceScope dispatcherScope()
{
    return CZyTraceScope(sDispatcherTrace);
}

CZyTraceScope spyScope()
{
    return CZyTraceScope(sSpyTrace);
}

constexpr int kBinaryTraceLevel = 1;
constexpr tZyUInt32 kRxInfoTag = DSYSMOSTTypes::TRANSMISSION_TAG_RX_INFO;

constexpr tZyUInt8 kNetBlock = 0x01;
constexpr tZyUInt8 kNetworkMaster = 0x02;
constexpr tZyUInt8 kInic = 0x00;
constexpr tZyUInt16 kFBlockIDs = 0x000;
constexpr tZyUInt16 kNetBlockScanFunction = 0x012;
constexpr tZyUInt16 kConfiguration = 0x0A00;
constexpr tZyUInt16 kCentralRegistry = 0x0A03;
constexpr tZyUInt16 kApplicationMonitorFunction = 0x300;
constexpr tZyUInt8 kOpStatus = 0xC;
constexpr tZyUInt8 kOpInterface = 0xD;
constexpr tZyUInt8 kOpError = 0xF;
constexpr tZyUInt8 kOpErrorAck = 9;
constexpr tZyUInt16 kNoAddress = 0xFFFF;

tZyUInt16 subnetOf(tZyUInt16 address)
{
    return static_cast<tZyUInt16>(address & 0xF000u);
}

// A private copy of the payload with two bytes replaced: the caller's
// buffer is shared, not ours to write.
CZyBuffer withSourceAddress(CZyBuffer const& payload, tZyUInt16 source)
{
    std::vector<tZyUInt8> bytes(payload.getData(), payload.getData() + payload.getSize());
    bytes[1] = static_cast<tZyUInt8>(source >> 8);
    bytes[2] = static_cast<tZyUInt8>(source & 0xFFu);
    CZyBuffer copy(payload.getSize());
    copy.copyTo(bytes.data(), payload.getSize(), 0);
    return copy;
}
} // namespace

CGMOSTMsgDispatcher::CGMOSTMsgDispatcher(SMOSTDispatcherSettings const& settings, IGMostNetworkSide& network,
                                         CGFBlockEntryTable const* nameRegistryTable)
    : mDeviceScanner(nullptr), mNetworkMasterShadow(nullptr), mNetwork(network), mNameRegistryTable(nameRegistryTable),
      mNetBlockHandler(nullptr), mServerSink(nullptr), mMSSSink(nullptr), mNetworkMasterClient(kNoAddress),
      mSettings(settings)
{
}

CGMOSTMsgDispatcher::~CGMOSTMsgDispatcher() = default;

void CGMOSTMsgDispatcher::setPrimaryRoute(tZyUInt16 subnet, IGMOSTMsgSink* sink)
{
    mPrimaryRoutes.erase(subnet);
    mPrimaryRoutes.insert(subnet, sink);
}

void CGMOSTMsgDispatcher::setSecondaryRoute(tZyUInt16 subnet, IGMOSTMsgSink* sink)
{
    mSecondaryRoutes.erase(subnet);
    mSecondaryRoutes.insert(subnet, sink);
}

tZyInt32 CGMOSTMsgDispatcher::send(tZyUInt32 clientID, MessageType message)
{
    if (clientID != 0)
    {
        if (message.sourceAddress == mSettings.ownAddress)
        {
            message.sourceAddress = static_cast<tZyUInt16>(mSettings.ownAddress + clientID);
        }
        if (message.handle != INTERNAL_HANDLE)
        {
            message.handle = clientID;
        }
    }
    if (message.functionID == 0x001 && message.opType == 0 && message.payload.getSize() > 2)
    {
        message.payload = withSourceAddress(message.payload, message.sourceAddress);
    }
    trcDumpMostMessageBinary(clientID, message, kBinaryTraceLevel);

    tZyUInt16 const target = message.targetAddress;
    if ((target == 0x1000 && message.handle == INTERNAL_HANDLE) || DSYSMOSTTypes::isExtMostAddress(target))
    {
        mNetwork.sendToNetwork(message);
        return 1;
    }
    tZyUInt16 const subnet = subnetOf(target);
    if (subnet == getOwnSubnet())
    {
        if (message.transmissionInfo.tag != kRxInfoTag)
        {
            message.transmissionInfo = DSYSMOSTTypes::TransmissionVariant(kRxInfoTag, 0);
        }
        if (mMSSSink != nullptr)
        {
            mMSSSink->deliver(message, getOwnSubnet());
        }
        return 1;
    }
    IGMOSTMsgSink* const primary = mPrimaryRoutes.sinkOf(subnet);
    if (mPrimaryRoutes.find(subnet) >= 0)
    {
        if (primary != nullptr && primary->deliver(message, subnet) != IGMOSTMsgSink::NOT_DELIVERED)
        {
            return 1;
        }
        if (mSecondaryRoutes.find(subnet) >= 0)
        {
            IGMOSTMsgSink* const secondary = mSecondaryRoutes.sinkOf(subnet);
            // The same sink already had its chance.
            if (secondary != nullptr && secondary != primary)
            {
                secondary->deliver(message, subnet);
            }
            return 1;
        }
    }
    dispatcherScope().sendFormattedWarning("[MSS-MSGD] No ext subnet routing specified for subnetAddress 0x%04X !",
                                           static_cast<unsigned>(subnet));
    return 1;
}

void CGMOSTMsgDispatcher::sendErrorMessage(tZyUInt8 errorCode, MessageType const& message)
{
    MessageType answer(message);
    std::vector<tZyUInt8> bytes;
    if (message.opType < 6 || message.opType > 8)
    {
        answer.opType = kOpError;
    }
    else
    {
        // The acknowledged operations echo their sender handle.
        answer.opType = kOpErrorAck;
        bool const hasHandle = message.payload.getSize() >= 2;
        bytes.push_back(hasHandle ? message.payload.getData()[0] : 0);
        bytes.push_back(hasHandle ? message.payload.getData()[1] : 0);
    }
    bytes.push_back(errorCode);
    if (errorCode == 4)
    {
        bytes.push_back(message.opType);
    }
    answer.payload = CZyBuffer(static_cast<unsigned>(bytes.size()));
    answer.payload.copyTo(bytes.data(), static_cast<unsigned>(bytes.size()), 0);
    answer.targetAddress = message.sourceAddress;
    answer.sourceAddress = message.targetAddress;
    trcDumpMostMessageBinary(answer.handle, answer, kBinaryTraceLevel);
    spyScope().sendFormattedMessage("[MSS-MD] Send error msg (0x%X) 2", static_cast<unsigned>(errorCode));
    if (DSYSMOSTTypes::isExtMostAddress(answer.targetAddress))
    {
        mNetwork.sendToNetwork(answer);
    }
}

tZyInt32 CGMOSTMsgDispatcher::receive(CGMOSTRXMessage const& received)
{
    MessageType message(received.getMessage());
    trcDumpMostMessageBinary(message.handle, message, kBinaryTraceLevel);
    if (offerToNetworkManagement(message))
    {
        return 1;
    }
    tZyUInt16 const subnet = subnetOf(message.targetAddress);
    if (mSettings.clientDeviceMode && subnet != getOwnSubnet())
    {
        return mServerSink != nullptr ? mServerSink->deliver(message, subnet) : IGMOSTMsgSink::NOT_DELIVERED;
    }
    return mMSSSink != nullptr ? mMSSSink->deliver(message, getOwnSubnet()) : IGMOSTMsgSink::NOT_DELIVERED;
}

bool CGMOSTMsgDispatcher::offerToNetworkManagement(MessageType& message)
{
    switch (message.fblockID)
    {
    case kNetBlock:
        if (mDeviceScanner != nullptr &&
            (message.functionID == kFBlockIDs || message.functionID == kNetBlockScanFunction))
        {
            spyScope().sendMessage("MSS-MMD::processLogDevResponse() - dispatch msg to device scanner");
            mDeviceScanner->onNetBlockMsg(message);
        }
        else if (mNetBlockHandler != nullptr)
        {
            mNetBlockHandler->processNetBlockMessage(message);
        }
        else
        {
            // Not for the server either: the NetBlock is network management's alone.
            spyScope().sendFormattedMessage("MSS-MMD::NetBlock message 0x%03X dropped, no NetBlock handler",
                                            static_cast<unsigned>(message.functionID));
        }
        return true;
    case kNetworkMaster:
        return offerNetworkMasterMessage(message);
    case kInic:
        if (mDeviceScanner == nullptr || message.functionID != kApplicationMonitorFunction)
        {
            return false;
        }
        if (IGMostApplicationMonitorHook* const monitor = mDeviceScanner->getApplicationMonitor())
        {
            spyScope().sendMessage("MSS-MMD::Dispatch message to application monitor");
            monitor->onInicMsg(message);
        }
        return true;
    default:
        return false;
    }
}

bool CGMOSTMsgDispatcher::offerNetworkMasterMessage(MessageType& message)
{
    if (mNetworkMasterShadow != nullptr)
    {
        spyScope().sendMessage("MSS-MMD::processLogDevResponse() - dispatch msg to networkmaster scanner");
        if (message.opType == kOpStatus || message.opType == kOpError ||
            (message.opType == kOpInterface && message.functionID == kCentralRegistry))
        {
            mNetworkMasterShadow->processMessage(message);
        }
        else if (DSYSMOSTTypes::isTransmissionStatus(message))
        {
            // How our own transmission went: nothing to answer.
        }
        else if (DSYSMOSTTypes::isReport(message.opType))
        {
            sendErrorMessage(4, message);
        }
        else
        {
            sendErrorMessage(1, message);
        }
        return true;
    }
    if (mDeviceScanner == nullptr)
    {
        return false;
    }
    bool const configurationStatus = message.functionID == kConfiguration && message.opType == kOpStatus;
    if (configurationStatus && message.payload.getSize() >= 1 && message.payload.getData()[0] == 0)
    {
        mDeviceScanner->triggerConfigurationNotOK();
        return true;
    }
    if (mNetworkMasterClient == kNoAddress && mNameRegistryTable != nullptr)
    {
        int const index =
            mNameRegistryTable->findKey(static_cast<tZyUInt16>(0x0200u + mSettings.networkMasterInstance));
        if (index >= 0)
        {
            mNetworkMasterClient = mNameRegistryTable->get(index).deviceAddress;
        }
    }
    if (mNetworkMasterClient == kNoAddress)
    {
        spyScope().sendError("MSS-MMD::NWM client not found !!!");
    }
    else
    {
        message.targetAddress = mNetworkMasterClient;
    }
    if (mDeviceScanner->isDeviceIgnored(message.sourceAddress))
    {
        spyScope().sendFormattedWarning("MSS-MMD::checkForMSSProcessing() - message discarded device %04X ignored",
                                        static_cast<unsigned>(message.sourceAddress));
        return true;
    }
    return configurationStatus;
}

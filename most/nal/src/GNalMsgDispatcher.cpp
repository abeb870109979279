// The dispatcher's routing: towards the MOST network, to the subnets of the
// unit, the error answers and the dispatch-table request.
#include <most/GNalMsgDispatcher.hpp>

#include "NalTrace.hpp"

#include <most_bintrace/MOSTBinaryTrace.hpp>

#include <most/DSYSMOSTTypesUtil.hpp>
#include <most/ZyMOSTConfig.hpp>

#include <corekit/ZyByteStream.hpp>

#include <algorithm>
#include <cstring>

using DSYSMOSTTypes::MessageType;

namespace
{

CZyTraceScope dispatcherScope()
{
    return CZyTraceScope(nal_trace::sDispatcher);
}

CZyTraceScope deliveryScope()
{
    return CZyTraceScope(nal_trace::sLocalDelivery);
}

tZyUInt16 fblockKeyOf(MessageType const& m)
{
    return static_cast<tZyUInt16>(m.fblockID << 8 | m.instanceID);
}

void markBroadcast(MessageType& m)
{
    m.transmissionInfo = DSYSMOSTTypes::TransmissionVariant(DSYSMOSTTypes::TRANSMISSION_TAG_RX_INFO, 2);
}

// The payload's bytes, unshared first: copies of a message share them.
tZyUInt8* writablePayload(MessageType& m)
{
    if (m.payload.isShared())
    {
        CZyBuffer own(m.payload.getSize());
        own.copyTo(m.payload.getData(), m.payload.getSize(), 0);
        m.payload = own;
    }
    return m.payload.getBuffer();
}

void setPayload(MessageType& m, tZyUInt8 const* bytes, unsigned size)
{
    CZyBuffer b(size);
    if (size > 0)
        b.copyTo(bytes, size, 0);
    m.payload = b;
}

bool refused(tZyUInt32 answer)
{
    return answer == IGNalMsgSink::MSG_NO_BUFFER || answer == IGNalMsgSink::MSG_RETRY_LATER;
}

} // namespace

IGNalExclusiveTransmission::~IGNalExclusiveTransmission() = default;

CGNalMsgDispatcher::CGNalMsgDispatcher(tZyUInt16 ownSubnet, tZyUInt8 diagAddressing)
    : mOwnDeviceAddress(0xFFFF), mOwnSubnet(ownSubnet), mpCtrlSink(nullptr), mpAsyncSink(nullptr), mFilteredSubnets(1),
      mDispatchDataBase(&mDeviceRegistry), mDiagAddressing(diagAddressing), mExclusiveMode(0), mControlRetry(0),
      mSpecialCtrlFilter(0)
{
}

CGNalMsgDispatcher::~CGNalMsgDispatcher()
{
    // The NAL discards the queues before; whatever is left is not leaked.
    for (Message* m : mPendingCtrl)
        delete m;
    for (SMhpQueue& q : mMhpQueues)
        for (Message* m : q.messages)
            delete m;
    for (Message* m : mRetryList)
        delete m;
}

void CGNalMsgDispatcher::registerMsgSink(tZyUInt16 subnet, IGNalMsgSink* sink)
{
    if (subnet == 0xFFFF)
        dispatcherScope().sendFormattedError("[NAL-MD] Not initialized target subnetID on register msg sink (0x%p)",
                                             static_cast<void*>(sink));
    else
        dispatcherScope().sendFormattedMessage("[NAL-MD] Registered msg sink (0x%p) for subnet 0x%04X",
                                               static_cast<void*>(sink), subnet);
    mSinks.insert(subnet, sink);
}

void CGNalMsgDispatcher::setCtrlMsgSink(IGNalMsgSink* sink)
{
    dispatcherScope().sendFormattedMessage("[NAL-MD] Registered ctrl msg sink (0x%p)", static_cast<void*>(sink));
    mpCtrlSink = sink;
}

void CGNalMsgDispatcher::setAsyncMsgSink(IGNalMsgSink* sink)
{
    dispatcherScope().sendFormattedMessage("[NAL-MD] Registered async msg sink (0x%p)", static_cast<void*>(sink));
    mpAsyncSink = sink;
}

void CGNalMsgDispatcher::setOwnDeviceAddress(tZyUInt16 address)
{
    dispatcherScope().sendFormattedMessage("[NAL-MD] DeviceID=0x%04X", address);
    mOwnDeviceAddress = address;
}

void CGNalMsgDispatcher::setDeviceRegistry(CGFBlockEntryTable const& registry)
{
    dispatcherScope().sendMessage("[NAL-MD] New Device Registry received !!");
    mDeviceRegistry = registry;
    mDispatchDataBase.cleanup(mDeviceRegistry);
    releaseHeld(std::chrono::steady_clock::now() - kHoldFor);
}

bool CGNalMsgDispatcher::holdForRegistry(Message const& m)
{
    // The server activates a client's FBlock and the master lists it on the
    // ring while the registry is still on its way to this thread: a request
    // in that window waits for it.
    if (!mHoldAllowed || !mAnnounced || m.fblockID <= 2 || m.instanceID == 0 || m.instanceID == 0xFF ||
        internalEntry(fblockKeyOf(m)) != nullptr || mHeld.size() >= kMaxHeld || !mAnnounced(fblockKeyOf(m)))
        return false;
    deliveryScope().sendFormattedMessage("[NAL-MD] FBlockkey 0x%02X%02X announced but not yet in the registry, request "
                                         "held",
                                         m.fblockID, m.instanceID);
    mHeld.push_back(SHeldRequest{m, std::chrono::steady_clock::now()});
    return true;
}

void CGNalMsgDispatcher::releaseHeld(std::chrono::steady_clock::time_point heldBefore)
{
    if (mHeld.empty())
        return;
    std::vector<SHeldRequest> held;
    held.swap(mHeld);
    for (SHeldRequest& h : held)
    {
        // One that waited its time is answered as it stands now.
        mHoldAllowed = h.since >= heldBefore;
        if (mHoldAllowed && internalEntry(fblockKeyOf(h.message)) == nullptr)
            mHeld.push_back(h);
        else
            routeInternal(h.message);
    }
    mHoldAllowed = true;
}

void CGNalMsgDispatcher::setDeviceCtrlRegistry(TZyVector<SDeviceControllerEntry> const& controllers)
{
    dispatcherScope().sendMessage("[NAL-MD] New DeviceCtrl Registry received !");
    mDeviceControllers = controllers;
}

void CGNalMsgDispatcher::setSubnetFilter(tZyUInt16 subnet)
{
    dispatcherScope().sendFormattedMessage("[NAL-MD] setting filter for subnet 0x%04x", subnet);
    mFilteredSubnets.push_back(subnet);
}

void CGNalMsgDispatcher::setExclusiveMode(tZyUInt8 mode)
{
    mExclusiveMode = mode;
    dispatcherScope().sendWarning(mode != 0 ? "[NAL-MD] Exclusive message transmission mode ACTIVE !"
                                            : "[NAL-MD] Exclusive message transmission mode INACTIVE !");
}

void CGNalMsgDispatcher::registerExclusiveServices(TZyVector<tZyUInt16> const& fblockKeys)
{
    mExclusiveServices.clear();
    for (tZyUInt16 key : fblockKeys)
    {
        auto at = std::lower_bound(mExclusiveServices.begin(), mExclusiveServices.end(), key);
        if (at == mExclusiveServices.end() || *at != key)
            mExclusiveServices.insert(at, key);
        dispatcherScope().sendFormattedWarning("[NAL-MD] Exclusive message transmission service register 0x%04X ! ",
                                               key);
    }
}

tZyUInt32 CGNalMsgDispatcher::processMessage(Message* message)
{
    if (message == nullptr)
        return MSG_TAKEN;
    trcDumpMostMessageBinary(message->handle, *message, 2);
    if (DSYSMOSTTypes::isExtMostAddress(message->targetAddress))
    {
        routeExternal(message);
        return MSG_TAKEN;
    }
    if (!processDispatchTableRequest(*message))
        routeInternal(*message);
    delete message;
    return MSG_TAKEN;
}

void CGNalMsgDispatcher::routeExternal(Message* m)
{
    if (mExclusiveMode != 0 && m->fblockID > 2)
    {
        tZyUInt16 const key = fblockKeyOf(*m);
        tZyUInt16 const all = static_cast<tZyUInt16>(m->fblockID << 8 | 0xFF);
        if (!std::binary_search(mExclusiveServices.begin(), mExclusiveServices.end(), key) &&
            !std::binary_search(mExclusiveServices.begin(), mExclusiveServices.end(), all))
        {
            dispatcherScope().sendMessage("[NAL-MD] Message discarded due to message filter !");
            delete m;
            return;
        }
    }
    if (DSYSMOSTTypes::isRequest(m->opType) && m->fblockID > 2 &&
        ((m->sourceAddress & 0xF000) == mOwnSubnet || static_cast<tZyUInt32>(m->transmissionType) != 0))
        mDispatchDataBase.processMessage(*m);
    if (DSYSMOSTTypes::getTransmissionControl(*m) == 2)
    {
        dispatcherScope().sendMessage("[NAL-MD] Do not send message to most since TX_CTRL_NO_SEND_TO_MOST was set !");
        delete m;
        return;
    }
    if (m->functionID == 1 && m->opType == 0 && m->payload.getSize() > 2)
    {
        tZyUInt8* p = writablePayload(*m);
        p[1] = static_cast<tZyUInt8>(mOwnDeviceAddress >> 8);
        p[2] = static_cast<tZyUInt8>(mOwnDeviceAddress);
    }
    switch (static_cast<tZyUInt32>(m->transmissionType))
    {
    case 0:
        if (mpCtrlSink != nullptr)
        {
            dispatcherScope().sendMessage("[NAL-MD] Send message to extern most (CONTROL).");
            sendControlMessage(m);
        }
        else
        {
            dispatcherScope().sendError(
                "[NAL-MD] No Ctrl msg sink was configured, this should never happen -> message discarded !!!");
            delete m;
        }
        break;
    case 1:
    case 2:
    case 3:
    case 4:
        if (mpAsyncSink == nullptr)
        {
            dispatcherScope().sendError(
                "[NAL-MD] No Async msg sink was call, this should never happen -> message discarded !!!");
            delete m;
        }
        else if (static_cast<tZyUInt32>(m->transmissionType) != 4)
            sendAsyncMessage(m);
        else
        {
            // A refusal would leave the message to nobody.
            if (refused(mpAsyncSink->processMessage(m)))
                delete m;
            dispatcherScope().sendMessage("[NAL-MD] Send message to extern most (ASYNC).");
        }
        break;
    default:
        dispatcherScope().sendError("[NAL-MD] Unknown transmission type -> message discarded !!!");
        delete m;
        break;
    }
}

void CGNalMsgDispatcher::routeInternal(Message& m)
{
    if (DSYSMOSTTypes::isExtMostAddress(m.sourceAddress))
    {
        bool const status = DSYSMOSTTypes::isTransmissionStatus(m);
        bool const reportLike = status ? DSYSMOSTTypes::isRequest(m.opType) : DSYSMOSTTypes::isReport(m.opType);
        if (reportLike && m.fblockID <= 2)
        {
            m.targetAddress = MAIN_SUBNET;
            sendMessageToInternalMsgSink(m);
            return;
        }
        if (reportLike)
        {
            if (mOwnSubnet == MAIN_SUBNET)
            {
                m.handle = SUBNET_BROADCAST_HANDLE;
                for (int i = 0; i < mSinks.size(); ++i)
                {
                    SNalMsgSinkEntry const e = mSinks.get(i);
                    m.targetAddress = e.subnet;
                    tZyUInt16 const subnet = static_cast<tZyUInt16>(e.subnet & 0xF000);
                    if (subnet == mOwnSubnet || e.sink == nullptr)
                        continue;
                    if (!isFiltered(subnet))
                        handToSink(*e.sink, m);
                    else if (isFBlockInSubnet(e.subnet, m.fblockID))
                    {
                        dispatcherScope().sendFormattedMessage("[NAL-MD] Send msg to internal subnet address 0x%04X",
                                                               e.subnet);
                        handToSink(*e.sink, m);
                    }
                }
            }
            if (m.handle != 0 && m.handle != SUBNET_BROADCAST_HANDLE)
            {
                sendMessageToInternalMsgSink(m);
                return;
            }
            bool const serverBroadcast = m.handle == SUBNET_BROADCAST_HANDLE;
            mRequesters.clear();
            mDispatchDataBase.processSessionResponse(m, mRequesters);
            for (SDispatchRequester const& r : mRequesters)
            {
                if (!serverBroadcast || (r.address & 0xF000) == mOwnSubnet)
                {
                    m.targetAddress = r.address;
                    m.handle = r.clientID;
                    sendMessageToInternalMsgSink(m);
                }
                else
                    dispatcherScope().sendMessage("[NAL-MD] Discard message to avoid that server subnet broadcasts "
                                                  "are routed to external subnet targets");
            }
            return;
        }
        if (holdForRegistry(m))
            return;
        tZyUInt32 const code = deliverRequestLocally(m);
        if (m.fblockID == 2 && m.functionID >= 0xF00)
            sendMessageToAllSubnets(m);
        // A transmit status is never answered, whatever instance it names.
        if (code != 0 && DSYSMOSTTypes::getRXTransmissionInfo(m) != 2 && !DSYSMOSTTypes::isTransmissionStatus(m))
            sendErrorMsg(code, m);
        return;
    }
    if (DSYSMOSTTypes::isRequest(m.opType))
        deliverRequestLocally(m);
    else if (m.handle == SUBNET_BROADCAST_HANDLE && mOwnSubnet == MAIN_SUBNET)
        sendMessageToAllSubnets(m);
    else
        sendMessageToInternalMsgSink(m);
}

void CGNalMsgDispatcher::handToSink(IGNalMsgSink& sink, Message const& message)
{
    Message* copy = new Message(message);
    // A sink that refuses leaves the copy here; nobody would free it.
    if (refused(sink.processMessage(copy)))
        delete copy;
}

tZyUInt32 CGNalMsgDispatcher::sendMessageToInternalMsgSink(Message const& m)
{
    if (m.transmissionInfo.tag == DSYSMOSTTypes::TRANSMISSION_TAG_RX_INFO && m.transmissionInfo.value == 7)
    {
        dispatcherScope().sendFormattedMessage(
            "[NAL-MD]  sendMessageToInternalMsgSink: Discard the message : Wrong target: 0x%04X", m.targetAddress);
        return 0;
    }
    if (IGNalMsgSink* sink = mSinks.find(static_cast<tZyUInt16>(m.targetAddress & 0xF000)))
    {
        dispatcherScope().sendFormattedMessage(
            "[NAL-MD] sendMessageToInternalMsgSink: Send msg to internal subnet address 0x%04X", m.targetAddress);
        handToSink(*sink, m);
        return 1;
    }
    if (mOwnSubnet == MAIN_SUBNET)
        dispatcherScope().sendFormattedWarning("[NAL-MD] Msg sink for internal address 0x%04X was not found !",
                                               m.targetAddress);
    else if (IGNalMsgSink* main = mSinks.find(MAIN_SUBNET))
        handToSink(*main, m);
    return 0;
}

void CGNalMsgDispatcher::sendMessageToAllSubnets(Message& m)
{
    for (int i = 0; i < mSinks.size(); ++i)
    {
        SNalMsgSinkEntry const e = mSinks.get(i);
        if ((e.subnet & 0xF000) == mOwnSubnet || e.sink == nullptr)
            continue;
        dispatcherScope().sendFormattedMessage("[NAL-MD] Send msg to internal subnet address 0x%04X", e.subnet);
        if (m.handle == SUBNET_BROADCAST_HANDLE)
            m.targetAddress = e.subnet;
        handToSink(*e.sink, m);
    }
}

bool CGNalMsgDispatcher::isFiltered(tZyUInt16 subnet) const
{
    return std::find(mFilteredSubnets.begin(), mFilteredSubnets.end(), subnet) != mFilteredSubnets.end();
}

int CGNalMsgDispatcher::registryLowerBound(tZyUInt16 key) const
{
    int low = 0;
    int high = mDeviceRegistry.size();
    while (low < high)
    {
        int const mid = (low + high) / 2;
        if (mDeviceRegistry.get(mid).fblockKey < key)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

SFBlockEntry const* CGNalMsgDispatcher::internalEntry(tZyUInt16 key) const
{
    int const i = registryLowerBound(key);
    if (i < mDeviceRegistry.size() && mDeviceRegistry.get(i).fblockKey == key &&
        DSYSMOSTTypes::isIntMostAddress(mDeviceRegistry.get(i).deviceAddress))
        return &mDeviceRegistry.get(i);
    return nullptr;
}

bool CGNalMsgDispatcher::isFBlockInSubnet(tZyUInt16 subnet, tZyUInt8 fblockID) const
{
    tZyUInt16 const first = static_cast<tZyUInt16>(fblockID << 8);
    tZyUInt16 const last = static_cast<tZyUInt16>(first | 0xFE);
    for (int i = registryLowerBound(first); i < mDeviceRegistry.size(); ++i)
    {
        SFBlockEntry const& e = mDeviceRegistry.get(i);
        if (e.fblockKey > last)
            break;
        if ((e.deviceAddress & 0xF000) == (subnet & 0xF000))
            return true;
    }
    auto const c = std::lower_bound(mDeviceControllers.begin(), mDeviceControllers.end(), first,
                                    [](SDeviceControllerEntry const& e, tZyUInt16 k) { return e.fblockKey < k; });
    return c != mDeviceControllers.end() && c->fblockKey <= last;
}

void CGNalMsgDispatcher::notifyErrorHandlers(Message const& m, tZyInt32 code) const
{
    CZyByteStream const empty;
    for (IZyMOSTErrorHandler* handler : ZySystemConfig::getMOSTConfig().getErrorHandlers())
        if (handler != nullptr)
            handler->error(m.targetAddress, fblockKeyOf(m), code, empty);
}

tZyUInt32 CGNalMsgDispatcher::broadcastRequest(Message& m, tZyUInt8 firstFBlock, tZyUInt8 lastFBlock)
{
    for (int k = 0; k < mDeviceRegistry.size(); ++k)
    {
        SFBlockEntry const e = mDeviceRegistry.get(k);
        if (e.getFBlockID() < firstFBlock || e.getFBlockID() > lastFBlock)
            continue;
        m.targetAddress = e.deviceAddress;
        m.fblockID = e.getFBlockID();
        m.instanceID = e.getInstanceID();
        markBroadcast(m);
        deliverRequestLocally(m);
    }
    return 0;
}

tZyUInt32 CGNalMsgDispatcher::deliverRequestLocally(Message& m)
{
    tZyUInt8 const f = m.fblockID;
    tZyUInt8 const i = m.instanceID;
    int const n = mDeviceRegistry.size();
    if (i == 0)
    {
        if (mDiagAddressing != 0 && f == 0x06)
        {
            if (DSYSMOSTTypes::getRXTransmissionInfo(m) == 2)
                deliveryScope().sendMessage(
                    "[NAL-MD] Diag function Addressing enabled ! Do not send error response to broadcast requests.");
            else
            {
                deliveryScope().sendMessage("[NAL-MD] Diag function Addressing enabled ! Send InstID not available.");
                sendErrorMsg(2, m);
            }
            return 0;
        }
        if (f == 0xFF)
            return broadcastRequest(m, 1, 0xEF);
    }
    if (i == 0 || i == 0xFF)
    {
        // An entry of FBlock 0xFF would run this broadcast again without end.
        if (f == 0xFF)
            return broadcastRequest(m, 0, 0xFE);
        // The first instance of the FBlock that a client of the unit serves:
        // one entry per key, the first of equal keys.
        tZyUInt16 const first = static_cast<tZyUInt16>(f << 8);
        int found = -1;
        for (int k = registryLowerBound(first); k < n && found < 0; ++k)
        {
            SFBlockEntry const& e = mDeviceRegistry.get(k);
            if (e.getFBlockID() != f || e.getInstanceID() == 0xFF)
                break;
            if ((k == 0 || mDeviceRegistry.get(k - 1).fblockKey != e.fblockKey) &&
                DSYSMOSTTypes::isIntMostAddress(e.deviceAddress))
                found = k;
        }
        if (found < 0)
        {
            notifyErrorHandlers(m, 1);
            return 1;
        }
        SFBlockEntry const hit = mDeviceRegistry.get(found);
        m.targetAddress = hit.deviceAddress;
        m.instanceID = hit.getInstanceID();
        if (i == 0)
        {
            m.handle = static_cast<tZyUInt32>(hit.clientID);
            sendMessageToInternalMsgSink(m);
            return 0;
        }
        sendMessageToInternalMsgSink(m);
        for (int k = found + 1; k < n && mDeviceRegistry.get(k).getFBlockID() == f; ++k)
        {
            SFBlockEntry const e = mDeviceRegistry.get(k);
            m.targetAddress = e.deviceAddress;
            m.fblockID = e.getFBlockID();
            m.instanceID = e.getInstanceID();
            sendMessageToInternalMsgSink(m);
        }
        return 0;
    }
    if (f == 0xFF)
    {
        for (int k = 0; k < n; ++k)
        {
            SFBlockEntry const e = mDeviceRegistry.get(k);
            if (e.getInstanceID() != i || e.getFBlockID() > 0xBF)
                continue;
            m.fblockID = e.getFBlockID();
            m.handle = static_cast<tZyUInt32>(e.clientID);
            deliverRequestLocally(m);
        }
        return 0;
    }
    if (SFBlockEntry const* e = internalEntry(fblockKeyOf(m)))
    {
        m.targetAddress = e->deviceAddress;
        if (e->deviceAddress == mOwnSubnet)
            m.handle = static_cast<tZyUInt32>(e->clientID);
        sendMessageToInternalMsgSink(m);
        return 0;
    }
    if (DSYSMOSTTypes::isTransmissionStatus(m))
        return 0;
    bool fblockKnown = false;
    for (int k = registryLowerBound(static_cast<tZyUInt16>(f << 8)); k < n && !fblockKnown; ++k)
    {
        SFBlockEntry const& e = mDeviceRegistry.get(k);
        if (e.getFBlockID() != f)
            break;
        fblockKnown = DSYSMOSTTypes::isIntMostAddress(e.deviceAddress);
    }
    tZyUInt32 code = 1;
    if (fblockKnown)
    {
        deliveryScope().sendFormattedMessage("[NAL-MD] FBlockkey 0x%02X%02X was not found internally (Inst ID does "
                                             "not match), send respective error status.",
                                             f, i);
        code = 2;
    }
    else
        deliveryScope().sendFormattedMessage("[NAL-MD] FBlockkey 0x%02X%02X was not found internally (FBlock not "
                                             "available), send respective error status.",
                                             f, i);
    notifyErrorHandlers(m, static_cast<tZyInt32>(code));
    return code;
}

void CGNalMsgDispatcher::sendErrorMsg(tZyUInt32 code, Message const& request)
{
    Message* n = new Message(request);
    tZyUInt8 bytes[3] = {0, 0, static_cast<tZyUInt8>(code)};
    if (request.opType >= 6 && request.opType <= 8)
    {
        if (request.payload.getSize() >= 2)
            memcpy(bytes, request.payload.getData(), 2);
        n->opType = 9;
        setPayload(*n, bytes, 3);
    }
    else
    {
        n->opType = 15;
        setPayload(*n, bytes + 2, 1);
    }
    n->targetAddress = request.sourceAddress;
    n->sourceAddress = mOwnSubnet;
    trcDumpMostMessageBinary(0, *n, 2);
    dispatcherScope().sendFormattedWarning("[NAL-MD] Send error msg (0x%X)", code);
    if (DSYSMOSTTypes::isExtMostAddress(n->targetAddress) && mpCtrlSink != nullptr)
        sendControlMessage(n);
    else
        delete n;
}

bool CGNalMsgDispatcher::processDispatchTableRequest(Message& m)
{
    unsigned const size = m.payload.getSize();
    tZyUInt8 const* p = m.payload.getData();
    if (m.fblockID != 2 || m.functionID != 0xF01 || m.opType != 1 || size < 2 || p[0] != 0x00 || p[1] != 0x01)
        return false;
    tZyUInt16 const subnet = size == 3 ? static_cast<tZyUInt16>((p[2] & 0x0F) * 4096) : m.targetAddress;
    static tZyUInt8 const head[2] = {0x00, 0x01};
    if (subnet != mOwnSubnet)
    {
        m.targetAddress = subnet;
        setPayload(m, head, 2);
        return false;
    }
    dispatcherScope().sendMessage("[MD] ITC_GET_DISPATCHTABLE");
    CZyByteStream stream;
    stream.write(head, 2);
    tZyUInt8 const which = static_cast<tZyUInt8>(subnet / 4096);
    stream.write(&which, 1);
    mDispatchDataBase.dump(stream);
    Message* answer = new Message();
    answer->transmissionType = static_cast<DSYSMOSTTypes::eTransmissionType>(0);
    answer->targetAddress = m.sourceAddress;
    answer->sourceAddress = mOwnSubnet;
    answer->fblockID = m.fblockID;
    answer->instanceID = m.instanceID;
    answer->functionID = m.functionID;
    answer->opType = 12;
    setPayload(*answer, stream.getData(), stream.getLength());
    processMessage(answer);
    return true;
}

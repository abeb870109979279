#include <most_netmgmt/GNetServiceWrapper.hpp>

#include <most_netmgmt/GNalFactory.hpp>

#include <most_config/GMostSubsystemConfig.hpp>

#include <most/GMOSTTXMessage.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZySyslog.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{
CZyTraceScopeDef sWrp("sys_most_mss_CGNetServiceWrapper", "NSWrp");

// The system-log codes of the MOST markers.
constexpr int kMarkerMinor = 20002;
constexpr int kMarkerMajor = 2;

tZyUInt32 le32(tZyUInt8 const* p)
{
    return tZyUInt32(p[0]) | tZyUInt32(p[1]) << 8 | tZyUInt32(p[2]) << 16 | tZyUInt32(p[3]) << 24;
}

std::string hex(std::vector<tZyUInt8> const& bytes)
{
    std::string s;
    char b[4];
    for (tZyUInt8 v : bytes)
    {
        std::snprintf(b, sizeof b, "%02X", unsigned(v));
        s += b;
    }
    return s;
}

char const* const kRequestName[] = {"requestSourceInit", "requestSinkInit", "requestSourceDeinit", "requestSinkDeInit"};
} // namespace

CGNetServiceWrapper::CGNetServiceWrapper(IGNetServiceWrapperOwner& owner, IGNal& nal, tZyUInt16 txThreshold,
                                         tZyUInt32 txDelayMs)
    : mOwner(owner), mNal(nal), mTxThreshold(txThreshold), mTxDelayMs(txDelayMs), mTxTimer(*this, "")
{
}

CGNetServiceWrapper::CGNetServiceWrapper(IGNetServiceWrapperOwner& owner, std::unique_ptr<CGQNXNal> nal,
                                         tZyUInt16 txThreshold, tZyUInt32 txDelayMs)
    : mOwner(owner), mOwnedNal(std::move(nal)), mNal(*mOwnedNal), mTxThreshold(txThreshold), mTxDelayMs(txDelayMs),
      mTxTimer(*this, "")
{
}

std::unique_ptr<CGNetServiceWrapper> CGNetServiceWrapper::create(IGNetServiceWrapperOwner& owner, CGNalFactory& factory,
                                                                 CGMostSubsystemConfig const& config)
{
    std::unique_ptr<CGQNXNal> nal = factory.createNal();
    if (!nal)
        return nullptr;
    return std::unique_ptr<CGNetServiceWrapper>(new CGNetServiceWrapper(
        owner, std::move(nal), static_cast<tZyUInt16>(config.getValue46()), config.getValue47()));
}

CGNetServiceWrapper::~CGNetServiceWrapper()
{
    mTxTimer.stop();
    mNal.stopNetServices();
    // An owned NAL ends its thread before it goes.
    if (mOwnedNal)
        mOwnedNal->deinit();
    mOwnedNal.reset();
}

void CGNetServiceWrapper::marker(char const* format, ...)
{
    va_list args;
    va_start(args, format);
    ZySyslog::vlogMsg(kMarkerMinor, kMarkerMajor, ZySyslog::NOTICE, format, args);
    va_end(args);
}

// ---- pending table

bool CGNetServiceWrapper::insertPending(tZyUInt32 key, tZyUInt32 requestID)
{
    auto it = std::lower_bound(mPending.begin(), mPending.end(), key,
                               [](std::pair<tZyUInt32, tZyUInt32> const& e, tZyUInt32 k) { return e.first < k; });
    if (it != mPending.end() && it->first == key)
        return false;
    mPending.insert(it, {key, requestID});
    return true;
}

bool CGNetServiceWrapper::takePending(tZyUInt32 key, tZyUInt32& requestID)
{
    auto it = std::lower_bound(mPending.begin(), mPending.end(), key,
                               [](std::pair<tZyUInt32, tZyUInt32> const& e, tZyUInt32 k) { return e.first < k; });
    if (it == mPending.end() || it->first != key)
        return false;
    requestID = it->second;
    mPending.erase(it);
    return true;
}

// ---- routing requests

void CGNetServiceWrapper::failRouting(Kind kind, tZyUInt32 requestID, tZyUInt32 handle,
                                      SGChannelDescriptor const& descriptor)
{
    tZyUInt8 code = 0;
    switch (kind)
    {
    case K_SOURCE_INIT:
        code = mNal.getSourceInitError(0, 0);
        break;
    case K_SINK_INIT:
        code = mNal.getSinkInitError(0, 0);
        break;
    case K_SOURCE_DEINIT:
        code = mNal.getSourceDeInitError(0, 0);
        break;
    case K_SINK_DEINIT:
        code = mNal.getSinkDeInitError(0, 0);
        break;
    }
    std::vector<tZyUInt8> const info = {code, 0x20, 0x20};
    switch (kind)
    {
    case K_SOURCE_INIT:
        mOwner.responseSourceInit(requestID, handle, descriptor, 2, info);
        break;
    case K_SINK_INIT:
        mOwner.responseSinkInit(requestID, handle, 0, SGChannelDescriptor(), 2, info);
        break;
    case K_SOURCE_DEINIT:
        mOwner.responseSourceDeInit(requestID, handle, 2, info);
        break;
    case K_SINK_DEINIT:
        mOwner.responseSinkDeInit(requestID, handle, 2, info);
        break;
    }
}

void CGNetServiceWrapper::startRouting(Kind kind, tZyUInt32 requestID, tZyUInt32 handle,
                                       SGChannelDescriptor const& descriptor, std::function<tZyUInt32()> call)
{
    CZyTraceScope t(sWrp);
    char const* const name = kRequestName[kind];
    t.sendFormattedMessage("CZyNetserviceWrapper::%s - handle %u", name, unsigned(handle));
    if (mNetState == NET_NOT_READY)
    {
        t.sendFormattedWarning("CZyNetserviceWrapper::%s - resource request failed because Net state is NOT READY!",
                               name);
        failRouting(kind, requestID, handle, descriptor);
        return;
    }
    if (!insertPending(handle, requestID))
    {
        t.sendFormattedMessage("CZyNetserviceWrapper::%s - Handle %u is still in process...!!!", name,
                               unsigned(handle));
        failRouting(kind, requestID, handle, descriptor);
        return;
    }
    if (call() != 0)
    {
        t.sendFormattedError("CZyNetserviceWrapper::%s - resource request failed...!!!", name);
        tZyUInt32 ignored = 0;
        takePending(handle, ignored);
        failRouting(kind, requestID, handle, descriptor);
    }
}

void CGNetServiceWrapper::requestSourceInit(tZyUInt32 requestID, tZyUInt32 handle,
                                            SGChannelDescriptor const& descriptor, CZyBuffer const& data,
                                            CZyBuffer const& additional, tZyUInt32 kind)
{
    startRouting(K_SOURCE_INIT, requestID, handle, descriptor,
                 [&] { return mNal.initSource(handle, kind, data, additional); });
}

void CGNetServiceWrapper::requestSinkInit(tZyUInt32 requestID, tZyUInt32 handle, CZyBuffer const& data, tZyUInt32 kind)
{
    startRouting(K_SINK_INIT, requestID, handle, SGChannelDescriptor(),
                 [&] { return mNal.initSink(handle, kind, data); });
}

void CGNetServiceWrapper::requestSourceDeinit(tZyUInt32 requestID, tZyUInt32 handle)
{
    startRouting(K_SOURCE_DEINIT, requestID, handle, SGChannelDescriptor(), [&] { return mNal.deinitSource(handle); });
}

void CGNetServiceWrapper::requestSinkDeInit(tZyUInt32 requestID, tZyUInt32 handle)
{
    startRouting(K_SINK_DEINIT, requestID, handle, SGChannelDescriptor(), [&] { return mNal.deinitSink(handle); });
}

void CGNetServiceWrapper::deallocateChannels(tZyUInt32 requestID, tZyUInt16 label)
{
    CZyTraceScope t(sWrp);
    t.sendFormattedMessage("CZyNetserviceWrapper::deallocateChannels - connectionLabel 0x%x", unsigned(label));
    if (!insertPending(label, requestID))
    {
        t.sendMessage("CZyNetserviceWrapper::deallocateChannels - is still in process");
        mOwner.responseDeallocateChannels(requestID, label, 2);
        return;
    }
    if (mNal.getCapability(6, 0) != 0)
    {
        tZyUInt32 ignored = 0;
        takePending(label, ignored);
        mOwner.responseDeallocateChannels(requestID, label, 2);
        return;
    }
    t.sendFormattedMessage("CZyNetserviceWrapper::deallocateChannels - deallocate connectionLabel 0x%x",
                           unsigned(label));
    mNal.deallocateChannels(label);
}

void CGNetServiceWrapper::requestResourceConfig(std::vector<CGNalResManager::SResourceConfig>& out)
{
    CZyTraceScope(sWrp).sendMessage("CZyNetserviceWrapper::requestResourceConfig");
    mNal.requestResourceConfig(out);
}

// ---- NAL events

SGChannelDescriptor CGNetServiceWrapper::readDescriptor(tZyUInt8 const* rest, size_t length)
{
    SGChannelDescriptor d;
    if (length == 0)
        return d;
    if (mNal.getCapability(7, 0) != 0)
    {
        d.kind = 2;
        d.label = length >= 2 ? tZyUInt16(rest[0] | rest[1] << 8) : rest[0];
    }
    else
    {
        d.kind = 1;
        d.channels.assign(rest, rest + length);
    }
    return d;
}

void CGNetServiceWrapper::onCompletion(Kind kind, CGNalEventData const& event)
{
    CZyByteStream const& s = event.getData();
    // The fixed part of each payload; a shorter one is handled like a missing one.
    size_t const fixed = kind == K_SINK_INIT ? 12 : 8;
    if (s.getLength() < fixed)
    {
        ZY_CHEAP_ASSERT(false);
        if (kind == K_SINK_INIT)
            CZyTraceScope(sWrp).sendError("GNalTypes::EVENT_SinkInitComplete: pMostData is zero");
        return;
    }
    tZyUInt8 const* const p = s.getData();
    tZyUInt32 const handle = le32(p);
    size_t const statusAt = kind == K_SINK_INIT ? 8 : 4;
    tZyUInt8 const status = p[statusAt];
    std::vector<tZyUInt8> const info(p + statusAt + 1, p + statusAt + 4);
    SGChannelDescriptor descriptor;
    if (kind == K_SOURCE_INIT || kind == K_SINK_INIT)
        descriptor = readDescriptor(p + fixed, s.getLength() - fixed);

    CZyTraceScope t(sWrp);
    char const* const name = kind == K_SOURCE_INIT     ? "onSourceInitCompleted"
                             : kind == K_SINK_INIT     ? "onSinkInitCompleted"
                             : kind == K_SOURCE_DEINIT ? "onSourceDeinitCompleted"
                                                       : "onSinkDeinitCompleted";
    t.sendFormattedMessage("NSWrp::%s - ID=%u, status=%x, statusInfo=0x%s", name, unsigned(handle), unsigned(status),
                           hex(info).c_str());
    tZyUInt32 requestID = 0;
    if (!takePending(handle, requestID))
    {
        t.sendFormattedError("NSWrp::%s - No job was requested for handle %u !!!", name, unsigned(handle));
        return;
    }
    onResourceCompleted(kind, handle, info);
    switch (kind)
    {
    case K_SOURCE_INIT:
        mOwner.responseSourceInit(requestID, handle, descriptor, status, info);
        break;
    case K_SINK_INIT:
        mOwner.responseSinkInit(requestID, handle, le32(p + 4), descriptor, status, info);
        break;
    case K_SOURCE_DEINIT:
        mOwner.responseSourceDeInit(requestID, handle, status, info);
        break;
    case K_SINK_DEINIT:
        mOwner.responseSinkDeInit(requestID, handle, status, info);
        break;
    }
}

void CGNetServiceWrapper::onResourceCompleted(Kind kind, tZyUInt32 handle, std::vector<tZyUInt8> const& info)
{
    // By the socket's data type: 0 synchronous, 2 isochronous, others none.
    static char const* const kMarkers[2][4] = {
        {"MARKER MOST::SynchronChannelAllocated", "MARKER MOST::SynchronChannelConnected",
         "MARKER MOST::SynchronChannelDeAllocated", "MARKER MOST::SynchronChannelDisConnected"},
        {"MARKER MOST::IsochronChannelAllocated ", "MARKER MOST::IsochronChannelConnected ",
         "MARKER MOST::IsochronChannelDeAllocated ", "MARKER MOST::IsochronChannelDisConnected "}};
    // The resource table does not change after the NAL's construction.
    CGNalResource* const resource = mNal.getResourceOfID(handle);
    if (resource == nullptr)
        return;
    bool const source = kind == K_SOURCE_INIT || kind == K_SOURCE_DEINIT;
    CGNalResSocket const* const socket = source ? resource->getInput() : resource->getOutput();
    if (socket != nullptr && (socket->ns.dataType == 0 || socket->ns.dataType == 2))
        marker("%s", kMarkers[socket->ns.dataType == 2 ? 1 : 0][kind]);
    if (kind == K_SOURCE_INIT)
        mOwner.reportSourceAllocated(*resource, info);
    if (kind == K_SOURCE_DEINIT)
    {
        CZyTraceScope(sWrp).sendMessage("NSWrp::onSourceDeinitCompleted - set FBlockKey to 0xffff");
        mNal.setResourceFBlockKey(handle, 0xFFFF);
    }
}

void CGNetServiceWrapper::onDeallocateCompleted(CGNalEventData const& event)
{
    CZyByteStream const& s = event.getData();
    if (s.getLength() < 6)
    {
        ZY_CHEAP_ASSERT(false);
        return;
    }
    tZyUInt8 const* const p = s.getData();
    tZyUInt16 const label = tZyUInt16(p[4] << 8 | p[5]);
    tZyUInt32 requestID = 0;
    CZyTraceScope t(sWrp);
    if (!takePending(label, requestID))
    {
        t.sendFormattedError("NSWrp::onDeallocateChannelsCompleted - No job was requested for label %u !!!",
                             unsigned(label));
        return;
    }
    t.sendFormattedMessage("NSWrp::onDeallocateChannelsCompleted - connectionLabel = 0x%x, status = 0x%x, "
                           "statusInfo = 0x%s",
                           unsigned(label), unsigned(p[0]), hex({p[1], p[2], p[3]}).c_str());
    mOwner.responseDeallocateChannels(requestID, label, p[0]);
}

void CGNetServiceWrapper::setNetStateNotReady()
{
    onNetState(0);
    setSyncChannelsAvailable(false);
    mNetState = NET_NOT_READY;
}

void CGNetServiceWrapper::processEvent(CGNalEventData const& event)
{
    CZyByteStream const& s = event.getData();
    tZyUInt8 const* const p = s.getData();
    size_t const n = s.getLength();
    // The cheap assertion where a payload is shorter than what is read.
    auto need = [n](size_t bytes) { return ZY_CHEAP_ASSERT(n >= bytes); };
    CZyTraceScope t(sWrp);
    switch (event.getType())
    {
    case GNalTypes::EVENT_NetNotReady:
        setNetStateNotReady();
        break;
    case GNalTypes::EVENT_NetOn:
        if (!need(3))
            return;
        marker("MARKER MOST::NET_ON");
        mNodePosition = p[1];
        mSyncBandwidth = p[2];
        setSyncChannelsAvailable(true);
        mNetState = NET_ON;
        break;
    case GNalTypes::EVENT_NetOff:
        marker("MARKER MOST::NET_OFF");
        onNetState(0);
        setSyncChannelsAvailable(false);
        mNetState = NET_OFF;
        break;
    case GNalTypes::EVENT_MprChanged:
        if (!need(2))
            return;
        marker("MOST::MPR_CHANGED (%d -> %d)", int(p[1]), int(p[0]));
        t.sendFormattedMessage("NSWrp::processEvent - MprChanged (%d -> %d)", int(p[1]), int(p[0]));
        break;
    case GNalTypes::EVENT_NodeDelay:
        if (!need(1))
            return;
        mOwner.informNodeDelay(p[0]);
        break;
    case GNalTypes::EVENT_SourceInitComplete:
        onCompletion(K_SOURCE_INIT, event);
        break;
    case GNalTypes::EVENT_SourceDeInitComplete:
        onCompletion(K_SOURCE_DEINIT, event);
        break;
    case GNalTypes::EVENT_SinkInitComplete:
        onCompletion(K_SINK_INIT, event);
        break;
    case GNalTypes::EVENT_SinkDeInitComplete:
        onCompletion(K_SINK_DEINIT, event);
        break;
    case GNalTypes::EVENT_DeallocateChannelsComplete:
        onDeallocateCompleted(event);
        break;
    case GNalTypes::EVENT_SetBoundaryComplete:
        if (!need(1))
            return;
        t.sendFormattedMessage("NSWrp::onSetBoundaryCompleted - status %d", int(p[0]));
        mOwner.responseSetBoundary(p[0]);
        break;
    case GNalTypes::EVENT_RegisterFBlock:
    case GNalTypes::EVENT_UnregisterFBlock:
    {
        if (!need(2))
            return;
        std::vector<tZyUInt16> const keys = {tZyUInt16(p[0] << 8 | p[1])};
        if (event.getType() == GNalTypes::EVENT_RegisterFBlock)
            mOwner.registerFBlocks(keys);
        else
            mOwner.unregisterFBlocks(keys);
        break;
    }
    case GNalTypes::EVENT_ChangeFBlock:
        if (!need(5))
            return;
        onChangeFBlock(p);
        break;
    case GNalTypes::EVENT_DeviceIDChanged:
        if (!need(2))
            return;
        mOwnAddress = tZyUInt16(p[0] << 8 | p[1]);
        break;
    case GNalTypes::EVENT_Error:
        if (event.getStatus() == 77)
            t.sendMessage("NSWrp::processEvent - Error (critical unlock)");
        break;
    case GNalTypes::EVENT_NetActivity:
        marker("MARKER MOST::NET_ACTIVITY");
        break;
    case GNalTypes::EVENT_StopNetservices:
        onNetState(0);
        setSyncChannelsAvailable(false);
        mNal.stopNetServices();
        mNetState = NET_NOT_READY;
        break;
    case GNalTypes::EVENT_SourceDrop:
        if (!need(4))
            return;
        t.sendMessage("NSWrp::processEvent - EVENT_SourceDrop");
        mOwner.responseSourceDrop(le32(p), 2);
        break;
    case GNalTypes::EVENT_NB_RequestSourceHandles:
        if (!need(4))
            return;
        t.sendMessage("NSWrp::processEvent - EVENT_NB_RequestSourceHandles");
        answerSourceHandles(tZyUInt16(p[0] << 8 | p[1]), p[2], p[3]);
        break;
    default:
        break;
    }
}

void CGNetServiceWrapper::sendNetBlockError(tZyUInt16 target, tZyUInt8 code, tZyUInt8 info)
{
    sendMOSTMessage(target, 0x01, mNodePosition, 0x000, 0x0F, {code, info});
}

void CGNetServiceWrapper::onChangeFBlock(tZyUInt8 const* p)
{
    tZyUInt16 const requester = tZyUInt16(p[0] << 8 | p[1]);
    tZyUInt8 const fblock = p[2];
    tZyUInt8 const instance = p[3];
    tZyUInt8 const newInstance = p[4];
    if (!mNalStatusEnable)
    {
        sendFBlockIDsStatus(requester);
        return;
    }
    tZyUInt16 master = 0;
    if (!mOwner.getNetworkMasterAddress(master))
        return;
    if (mOwner.getMOSTCommunicationState() != 0 && requester != master)
    {
        CZyTraceScope(sWrp).sendFormattedWarning("NSWrp::EVENT_ChangeFBlock - not allowed DeviceID 0x%04X try to "
                                                 "change fblock - expected NWM deviceID: 0x%04X",
                                                 unsigned(requester), unsigned(master));
        sendFBlockIDsStatus(requester);
        return;
    }
    tZyUInt16 const key = tZyUInt16(fblock << 8 | instance);
    if (mOwnFBlocks.findKey(key) < 0)
    {
        bool known = false;
        for (int i = 0; i < mOwnFBlocks.size(); ++i)
            known = known || mOwnFBlocks.get(i).getFBlockID() == fblock;
        sendNetBlockError(requester, 0x07, known ? 0x02 : 0x01);
        return;
    }
    if (newInstance == 0 || newInstance == 0xFF || newInstance == instance)
    {
        sendNetBlockError(requester, 0x06, 0x03);
        return;
    }
    if (mOwnFBlocks.findKey(tZyUInt16(fblock << 8 | newInstance)) >= 0)
        sendFBlockIDsStatus(requester);
    else
        mOwner.requestMostDeviceChange(key, newInstance);
}

void CGNetServiceWrapper::answerSourceHandles(tZyUInt16 requester, tZyUInt8 instance, tZyUInt8 label)
{
    CZyByteStream out;
    if (mNal.getSourceHandle(label, out) != 0 && out.getLength() != 0)
    {
        sendMOSTMessage(requester, 0x01, instance, 0x100, 0x0C,
                        std::vector<tZyUInt8>(out.getData(), out.getData() + out.getLength()));
        return;
    }
    sendMOSTMessage(requester, 0x01, instance, 0x100, 0x0F, {0x07, 0x01, label});
}

// ---- state

void CGNetServiceWrapper::setSyncChannelsAvailable(bool available)
{
    CZyTraceScope t(sWrp);
    if (available && !mSyncChannels)
    {
        unsigned const channels = 4u * mSyncBandwidth;
        t.sendFormattedMessage("NSWrp::setSyncChannelsAvailable() - available channels: %u", channels);
        mSyncChannels = true;
        mOwner.informSyncChannelsAvailable(tZyUInt8(channels));
    }
    else if (!available && mSyncChannels)
    {
        t.sendMessage("NSWrp::setSyncChannelsAvailable() - available channels: 0");
        mSyncChannels = false;
        mOwner.informSyncChannelsAvailable(0);
    }
}

void CGNetServiceWrapper::onNetState(tZyUInt32 status)
{
    if (mNalStatusEnable)
        mNal.setConfigurationStatus(status);
    if (status == 0)
    {
        if (mOwner.getMOSTCommunicationState() != 0)
            mOwner.setMOSTCommunicationState(0);
        mOwner.reportConfigurationStatus(0);
    }
    else if (status <= 4)
    {
        if (mOwner.getMOSTCommunicationState() != 1)
            mOwner.setMOSTCommunicationState(1);
        mOwner.reportConfigurationStatus(status >= 3 ? 3 : tZyUInt8(status));
    }
}

tZyUInt32 CGNetServiceWrapper::setNalStatusEnable(tZyUInt32 value)
{
    mNalStatusEnable = value != 0 ? 1 : 0;
    return mNalStatusEnable;
}

void CGNetServiceWrapper::sendFBlockIDsStatus(tZyUInt16 target)
{
    if (target != 0xFFFF)
        mNal.sendFBlockList(target);
}

// ---- FBlocks and the name registry

tZyUInt32 CGNetServiceWrapper::addFBlock(tZyUInt8 fblockID, tZyUInt8 instanceID)
{
    CZyTraceScope(sWrp).sendFormattedMessage("NSWrp::addFBlock() - (%02X, %02X)", unsigned(fblockID),
                                             unsigned(instanceID));
    return mNal.addLocalFBlock(fblockID, instanceID) == 0 ? 1 : 0;
}

tZyUInt32 CGNetServiceWrapper::removeFBlock(tZyUInt8 fblockID, tZyUInt8 instanceID)
{
    CZyTraceScope(sWrp).sendFormattedMessage("NSWrp::removeFBlock - (%02X, %02X)", unsigned(fblockID),
                                             unsigned(instanceID));
    return mNal.removeLocalFBlock(fblockID, instanceID) == 0 ? 1 : 0;
}

void CGNetServiceWrapper::onRegistryUpdate(tZyUInt32 updateID)
{
    // Entries a slave held back become visible with 0xC0000000 alone: the
    // NAL routes by the visible table, so both refresh it.
    if (updateID == 0xC0000004 || updateID == 0xC0000000)
    {
        mNal.queueDeviceRegistry(mOwner.getPublicRegistry());
        return;
    }
    if (updateID == 0xC0000007)
    {
        mNal.queueDeviceCtrlRegistry(mOwner.getDeviceCtrlRegistry());
        return;
    }
    if (updateID != 0xC0000005)
        return;
    std::vector<tZyUInt16> const local = mOwner.getLocalFBlockKeys();
    for (int i = 0; i < mOwnFBlocks.size();)
    {
        SFBlockEntry const& e = mOwnFBlocks.get(i);
        if (std::find(local.begin(), local.end(), e.fblockKey) == local.end() &&
            removeFBlock(e.getFBlockID(), e.getInstanceID()) != 0)
            mOwnFBlocks.erase(i);
        else
            ++i;
    }
    for (tZyUInt16 key : local)
        if (mOwnFBlocks.findKey(key) < 0 && addFBlock(tZyUInt8(key >> 8), tZyUInt8(key)) != 0)
            mOwnFBlocks.insert(SFBlockEntry(SFBlockEntry::NO_CLIENT, key, mOwnAddress, 1));
}

// ---- the network side

void CGNetServiceWrapper::changeFBlockRequest(tZyUInt16 deviceAddress, tZyUInt16 fblockKey, tZyUInt8 newInstanceID)
{
    tZyUInt8 const fblock = tZyUInt8(fblockKey >> 8);
    tZyUInt8 const instance = tZyUInt8(fblockKey);
    CZyTraceScope(sWrp).sendFormattedMessage("NSWrp::changeFBlockRequest - (%02X, %02X, %02X)", unsigned(fblock),
                                             unsigned(instance), unsigned(newInstanceID));
    mNal.changeFBlock(deviceAddress, fblock, instance, newInstanceID);
    mOwner.onDeviceChangeRequested(deviceAddress);
}

void CGNetServiceWrapper::registerSubnet(tZyUInt16 subnetAddress, tZyUInt32 clientID, tZyUInt32 handle)
{
    mNal.registerSubnet(subnetAddress, clientID, handle);
}

void CGNetServiceWrapper::sendToNetwork(DSYSMOSTTypes::MessageType const& message)
{
    transmitMessage(message);
}

tZyInt32 CGNetServiceWrapper::deliver(DSYSMOSTTypes::MessageType const& message, tZyUInt16)
{
    transmitMessage(message);
    return 1;
}

void CGNetServiceWrapper::sendMOSTMessage(tZyUInt16 target, tZyUInt8 fblockID, tZyUInt8 instanceID,
                                          tZyUInt16 functionID, tZyUInt8 opType, std::vector<tZyUInt8> const& payload)
{
    CZyBuffer buffer;
    if (!payload.empty())
        buffer.copyTo(payload.data(), static_cast<unsigned int>(payload.size()), 0);
    CGMOSTTXMessage const m(target, mOwnAddress, fblockID, instanceID, functionID, opType, buffer);
    transmitMessage(m.getMessage());
}

void CGNetServiceWrapper::sendShutdownRequest(tZyUInt32 mode)
{
    if (mode != 0 && mode != 2)
        return;
    CZyTraceScope(sWrp).sendMessage(mode == 0 ? "NSWrp::sendShutdownRequest - Sending Shutdown.Query"
                                              : "NSWrp::sendShutdownRequest - Sending Shutdown.Execute");
    sendMOSTMessage(0x03C8, 0x01, 0, 0x006, 0x00, {tZyUInt8(mode)});
    tZyUInt8 const payload[3] = {tZyUInt8(mode), 0, 0};
    mNal.sendEvent(GNalTypes::EVENT_ShutdownRequest, 3, payload);
}

void CGNetServiceWrapper::sendShutdownResult(tZyUInt16 requester, tZyUInt32 reason)
{
    char const* text = nullptr;
    switch (reason)
    {
    case 1:
        text = "NSWrp::sendShutdownResult - Sending Shutdown.Suspend";
        break;
    case 3:
        text = "NSWrp::sendShutdownResult - Sending Shutdown.Temperature";
        break;
    case 4:
        text = "NSWrp::sendShutdownResult - Sending Shutdown.Voltage";
        break;
    case 5:
        text = "NSWrp::sendShutdownResult - Sending Shutdown.Diagnosis";
        break;
    default:
        return;
    }
    CZyTraceScope(sWrp).sendMessage(text);
    sendMOSTMessage(requester, 0x01, mNodePosition, 0x006, 0x0C, {tZyUInt8(reason)});
}

void CGNetServiceWrapper::transmitMessage(DSYSMOSTTypes::MessageType const& message)
{
    mQueued = mNal.sendMessage(message);
    if (mQueued >= mTxThreshold)
    {
        mTxTimer.stop();
        mNal.raiseMessageJobPulse();
        mQueued = 0;
    }
    else if (mQueued == 1)
    {
        mTxTimer.start(mTxDelayMs, 1);
    }
}

void CGNetServiceWrapper::processEvent(CZyTimerEvent const& event)
{
    if (event.getTimer() != &mTxTimer)
        return;
    mNal.raiseMessageJobPulse();
    mQueued = 0;
}

// The NAL's operations and the callbacks its NetServices back end calls.
#include <most/DSYSMOSTTypesUtil.hpp>
#include <most/GQNXNal.hpp>
#include <most/GQNXNalJobs.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyOperatingSystem.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <algorithm>

namespace
{
CZyTraceScopeDef sOps("sys_most_nal_CGQNXNal", "Operations");
char const kFile[] = "CGQNXNalOps.cpp";

DSYSMOSTTypes::MessageType netBlockMessage(tZyUInt16 target, tZyUInt8 instance, tZyUInt8 opType)
{
    DSYSMOSTTypes::MessageType m;
    m.targetAddress = target;
    m.sourceAddress = 0;
    m.fblockID = 0x01;
    m.instanceID = instance;
    m.functionID = 0x000;
    m.opType = opType;
    m.handle = 0;
    return m;
}
} // namespace

tZyUInt32 CGQNXNal::initNetServices(tZyUInt8 ownSubnetID)
{
    // The subnet id belongs to the back end's initialisation: without one it
    // stays 0, so that the decoder's messages keep their ring sources and
    // are answered over the ring.
    if (mNs != nullptr)
    {
        setOwnSubnetID(ownSubnetID);
        queueJob(new CGInitNetservicesJob(mInitResult));
    }
    else
        // The NAL's event entry runs in NalThread: it changes the NAL's state.
        queueJob(new CGNalCallJob([this](IGNetServices*) { onNsSetEvent(GNalTypes::EVENT_NetReady, 0, nullptr); }));
    return 0;
}

void CGQNXNal::forward3(tZyUInt32 a, tZyUInt32 b)
{
    if (mNs)
        mNs->forward3(a, b);
}

void CGQNXNal::startNetwork(tZyUInt32 a, tZyUInt32 b)
{
    queueJob(new CGForwardJob(CGForwardJob::FORWARD_A, a, b));
}
void CGQNXNal::shutdownNetwork()
{
    queueJob(new CGForwardJob(CGForwardJob::FORWARD_B));
}
void CGQNXNal::stopNetServices()
{
    queueJob(new CGForwardJob(CGForwardJob::FORWARD_C));
}
void CGQNXNal::resetCodingErrors()
{
    queueJob(new CGForwardJob(CGForwardJob::FORWARD_D));
}
void CGQNXNal::readCodingErrors()
{
    queueJob(new CGForwardJob(CGForwardJob::FORWARD_E));
}
void CGQNXNal::requestVersionInfo()
{
    queueJob(new CGForwardJob(CGForwardJob::FORWARD_F));
}
void CGQNXNal::netOnFollowUp()
{
    queueJob(new CGForwardJob(CGForwardJob::FORWARD_G));
}
void CGQNXNal::forwardH(tZyUInt16 a, tZyUInt16 b)
{
    queueJob(new CGForwardJob(CGForwardJob::FORWARD_H, a, b));
}
void CGQNXNal::forwardI(tZyUInt8 value)
{
    queueJob(new CGForwardJob(CGForwardJob::FORWARD_I, value));
}
void CGQNXNal::setConfigurationStatus(tZyUInt32 status)
{
    queueJob(new CGForwardJob(CGForwardJob::FORWARD_J, status));
}

tZyUInt32 CGQNXNal::addLocalFBlock(tZyUInt8 fblockID, tZyUInt8 instanceID)
{
    {
        std::lock_guard<std::mutex> lock(mShared);
        mLocalFBlocks.push_back(static_cast<tZyUInt16>(fblockID << 8 | instanceID));
        mListAnswered = false;
    }
    if (ipcOpen() && mIpcDecoder.requestAddFBlock(fblockID, instanceID) == 2)
        return 2;
    return 0;
}

tZyUInt32 CGQNXNal::removeLocalFBlock(tZyUInt8 fblockID, tZyUInt8 instanceID)
{
    {
        std::lock_guard<std::mutex> lock(mShared);
        auto it = std::find(mLocalFBlocks.begin(), mLocalFBlocks.end(), tZyUInt16(fblockID << 8 | instanceID));
        if (it != mLocalFBlocks.end())
        {
            mLocalFBlocks.erase(it);
            mListAnswered = false;
        }
    }
    if (ipcOpen())
        mIpcDecoder.requestRemoveFBlock(fblockID, instanceID);
    return 0;
}

tZyUInt32 CGQNXNal::sendFBlockList(tZyUInt16 target)
{
    if (ipcOpen())
        return 0;
    DSYSMOSTTypes::MessageType m = netBlockMessage(target, getNodePosition(), 12);
    std::vector<tZyUInt8> bytes;
    if (!mSuspend.load())
    {
        std::lock_guard<std::mutex> lock(mShared);
        for (tZyUInt16 key : mLocalFBlocks)
        {
            if ((key >> 8) == 0x0F || (key >> 8) > 0xEF)
                continue;
            bytes.push_back(static_cast<tZyUInt8>(key >> 8));
            bytes.push_back(static_cast<tZyUInt8>(key));
        }
        mListAnswered = true;
    }
    if (!bytes.empty())
        m.payload.copyTo(bytes.data(), static_cast<tZyUInt32>(bytes.size()), 0);
    sendInternal(m);
    return 0;
}

tZyUInt32 CGQNXNal::ipcRequest3(tZyUInt8 a, tZyUInt8 b, tZyUInt8 c)
{
    if (ipcOpen())
        mIpcDecoder.requestCommand1(a, b, c);
    return 0;
}

tZyUInt32 CGQNXNal::ipcRequest16(tZyUInt16 value)
{
    if (ipcOpen())
        mIpcDecoder.requestValue(value);
    return 0;
}

tZyUInt32 CGQNXNal::changeFBlock(tZyUInt16 device, tZyUInt8 fblockID, tZyUInt8 instanceID, tZyUInt8 newInstance)
{
    if (device == 0)
    {
        if (ipcOpen())
            mIpcDecoder.requestChangeFBlock(fblockID, instanceID, newInstance);
        return 0;
    }
    DSYSMOSTTypes::MessageType m = netBlockMessage(device, 0, 2);
    tZyUInt8 const bytes[3] = {fblockID, instanceID, newInstance};
    m.payload.copyTo(bytes, 3, 0);
    sendInternal(m);
    return 0;
}

tZyUInt32 CGQNXNal::getSourceHandle(tZyUInt8 label, CZyByteStream& out)
{
    return mResManager.getSourceHandle(label, out);
}

tZyUInt8 CGQNXNal::getSourceInitError(tZyUInt32 a, tZyUInt32 b)
{
    return mNs ? mNs->getSourceInitError(a, b) : 255;
}
tZyUInt8 CGQNXNal::getSourceDeInitError(tZyUInt32 a, tZyUInt32 b)
{
    return mNs ? mNs->getSourceDeInitError(a, b) : 255;
}
tZyUInt8 CGQNXNal::getSinkInitError(tZyUInt32 a, tZyUInt32 b)
{
    return mNs ? mNs->getSinkInitError(a, b) : 255;
}
tZyUInt8 CGQNXNal::getSinkDeInitError(tZyUInt32 a, tZyUInt32 b)
{
    return mNs ? mNs->getSinkDeInitError(a, b) : 255;
}

void CGQNXNal::deallocateChannels(tZyUInt16 label)
{
    queueJob(new CGNalCallJob([this, label](IGNetServices* ns) { mResManager.addDeallocateChannelsJob(ns, label); }));
}

void CGQNXNal::setBoundary(tZyUInt8 boundary)
{
    {
        std::lock_guard<std::mutex> lock(mShared);
        if (boundary != mCurrentBoundary)
            mRequestedBoundary = boundary;
    }
    if (boundary == getCurrentBoundary())
    {
        tZyUInt8 const status = 0;
        sendEvent(GNalTypes::EVENT_SetBoundaryComplete, 1, &status);
        return;
    }
    queueJob(new CGNalCallJob([this, boundary](IGNetServices* ns) { mResManager.addSetBoundaryJob(ns, boundary); }));
}

void CGQNXNal::requestResourceConfig(std::vector<CGNalResManager::SResourceConfig>& out)
{
    CZyTraceScope(sOps).sendMessage("CGQNXNal::requestResourceConfig");
    mResManager.requestResourceConfig(out);
}

tZyUInt32 CGQNXNal::ipcInitResource(tZyUInt32 id, tZyUInt32 kind, CZyBuffer const& data)
{
    char const* const handle = mResManager.getResHandle(id);
    // The request carries the channel data's length in one byte.
    if (handle == nullptr || kind != 1 || data.getSize() > 0xFF)
        return 3;
    return mIpcDecoder.requestInitResource(handle, data.getData(), static_cast<uint8_t>(data.getSize()), nullptr, 0) ==
                   0
               ? 0
               : 3;
}

tZyUInt32 CGQNXNal::ipcReleaseResource(tZyUInt32 id)
{
    char const* const handle = mResManager.getResHandle(id);
    return handle != nullptr && mIpcDecoder.requestReleaseResource(handle) == 0 ? 0 : 3;
}

void CGQNXNal::setResourceFBlockKey(tZyUInt32 id, tZyUInt16 key)
{
    queueJob(new CGNalCallJob(
        [this, id, key](IGNetServices*)
        {
            if (CGNalResource* const r = mResManager.getResourceID(id))
                r->fblockKey = key;
        }));
}

tZyUInt32 CGQNXNal::queueResourceJob(tZyUInt32 id, std::function<void(IGNetServices*)> call)
{
    // The resource table is fixed from construction on: reading it here
    // answers an unknown id at once, the job changes the manager in NalThread.
    if (mResManager.getResourceID(id) == nullptr)
        return 3;
    queueJob(new CGNalCallJob(std::move(call)));
    return 0;
}

tZyUInt32 CGQNXNal::initSource(tZyUInt32 id, tZyUInt32 kind, CZyBuffer const& data, CZyBuffer const& additional)
{
    CZyTraceScope t(sOps);
    t.sendFormattedMessage("CGQNXNal::initSource - Resource initialization %d", int(id));
    if (ipcOpen())
    {
        t.sendMessage("CGQNXNal::initSource - IPC decoder");
        return ipcInitResource(id, kind, data);
    }
    CZyBuffer const channel = kind == 1 ? data : CZyBuffer();
    CZyBuffer const extra = additional;
    return queueResourceJob(id, [this, id, channel, extra](IGNetServices* ns)
                            { mResManager.addGetSourceJob(ns, id, channel.getSize(), channel.getData(), extra); });
}

tZyUInt32 CGQNXNal::initSink(tZyUInt32 id, tZyUInt32 kind, CZyBuffer const& data)
{
    CZyTraceScope t(sOps);
    t.sendFormattedMessage("CGQNXNal::initSink - Sink initialization %d", int(id));
    if (ipcOpen())
        return ipcInitResource(id, kind, data);
    CZyBuffer channel;
    if (kind == 1)
    {
        channel = data;
    }
    else if (kind == 2)
    {
        tZyUInt16 count = 0;
        if (data.getSize() >= 2)
            count = static_cast<tZyUInt16>(data.getData()[0] | data.getData()[1] << 8);
        t.sendFormattedMessage("CGQNXNal::initSink - Sink initialization MOST150 sinkID = %d, channels %d", int(id),
                               int(count));
        tZyUInt8 const bytes[2] = {static_cast<tZyUInt8>(count), static_cast<tZyUInt8>(count >> 8)};
        channel.copyTo(bytes, 2, 0);
    }
    else
    {
        t.sendFormattedError("CGQNXNal::initSink - Got unexp req for internal routing sinkID = %d, channels %d",
                             int(id), int(data.getSize()));
        return 3;
    }
    return queueResourceJob(id, [this, id, channel](IGNetServices* ns)
                            { mResManager.addGetSinkJob(ns, id, channel.getSize(), channel.getData()); });
}

tZyUInt32 CGQNXNal::deinitSink(tZyUInt32 id)
{
    if (ipcOpen())
        return ipcReleaseResource(id);
    return queueResourceJob(id, [this, id](IGNetServices* ns) { mResManager.addReleaseSinkJob(ns, id); });
}

tZyUInt32 CGQNXNal::deinitSource(tZyUInt32 id)
{
    if (ipcOpen())
        return ipcReleaseResource(id);
    return queueResourceJob(id, [this, id](IGNetServices* ns) { mResManager.addReleaseResourceJob(ns, id); });
}

tZyUInt32 CGQNXNal::getCapability(tZyUInt32 number, tZyUInt32 value)
{
    return mNs ? mNs->getCapability(number, value) : 0;
}

void CGQNXNal::registerGatewayMsgSink(IGNalMsgSink* target)
{
    CGGatewayMsgSink* const sink = new CGGatewayMsgSink(target);
    queueJob(new CGNalCallJob(
        [this, sink](IGNetServices*)
        {
            CZyTraceScope(sOps).sendFormattedMessage("[NAL] Register gateway msg sink subnet 0x%04X", 0x3000u);
            delete mGatewaySink;
            mGatewaySink = sink;
            mDispatcher.registerMsgSink(0x3000, sink);
        }));
}

tZyUInt32 CGQNXNal::messageFromGateway(DSYSMOSTTypes::MessageType* message)
{
    if (message == nullptr)
        return 1;
    if (message->fblockID == 0x05 && message->functionID == 0x21F)
    {
        if (++mGatewayCount % 30 == 0)
        {
            char text[160];
            DSYSMOSTTypes::dumpMostMessage(*message, text, sizeof text);
            CZyTraceScope(sOps).sendFormattedMessage("GW-CLAMP %s", text);
            mGatewayCount = 1;
        }
    }
    mDispatcher.processMessage(message);
    if (mNs != nullptr && !mNsBlocked)
        mNs->serviceCheck();
    return 1;
}

void CGQNXNal::forward43(tZyUInt32 a, tZyUInt32 b, tZyUInt32 c, tZyUInt8 d)
{
    if (mNs)
        mNs->forward43(a, b, c, d);
}

void CGQNXNal::queueDeviceRegistry(CGFBlockEntryTable const& registry)
{
    queueJob(new CGRegistryJob(registry));
}

void CGQNXNal::queueDeviceCtrlRegistry(TZyVector<SDeviceControllerEntry> const& registry)
{
    queueJob(new CGCtrlRegistryJob(registry));
}

void CGQNXNal::setExclusiveMode(tZyUInt8 mode)
{
    queueJob(new CGExclusiveModeJob(mode));
}

void CGQNXNal::registerExclusiveServices(TZyVector<tZyUInt16> const& keys)
{
    queueJob(new CGExclusiveServicesJob(keys));
}

void CGQNXNal::blockNetServicesCalls()
{
    queueJob(new CGBlockJob(mNsBlocked));
}

tZyUInt32 CGQNXNal::configHook(int which, tZyUInt32 a, tZyUInt32 b)
{
    CGQNXNalConfig& c = const_cast<CGQNXNalConfig&>(mConfig);
    return which == 2 ? c.hook2(a, b) : which == 3 ? c.hook3(a, b) : c.hook4(a, b);
}

// ---- NetServices callbacks

void CGQNXNal::onNsMessageReceived(DSYSMOSTTypes::MessageType* message)
{
    if (message == nullptr)
        return;
    if (mSuspend.load() && message->fblockID > 2)
    {
        if (DSYSMOSTTypes::isRequest(message->opType))
        {
            DSYSMOSTTypes::MessageType e;
            e.targetAddress = message->sourceAddress;
            e.sourceAddress = 0;
            e.fblockID = message->fblockID;
            e.instanceID = message->instanceID;
            e.functionID = message->functionID;
            e.opType = 15;
            e.handle = 0;
            tZyUInt8 const code = 0x01;
            e.payload.copyTo(&code, 1, 0);
            sendInternal(e);
        }
        delete message;
        return;
    }
    if (message->transmissionType == DSYSMOSTTypes::TRANSMISSION_PACKETIZER)
    {
        if (DSYSMOSTTypes::getRXTransmissionInfo(*message) != 0)
            queueJob(new CGPacketizerJob(message));
        else if (offerToPacketizer(mPacketizer, message))
            mDispatcher.processMessage(message);
        return;
    }
    mDispatcher.processMessage(message);
}

void CGQNXNal::onNsMhpQueueEvent(tZyUInt32 kind, tZyUInt16 target, tZyUInt8 fblockID, tZyUInt8 instanceID,
                                 tZyUInt16 functionID, tZyUInt8 opType)
{
    mDispatcher.onMhpQueueEvent(kind, target, fblockID, instanceID, functionID, opType);
}

void CGQNXNal::onNsRequestService()
{
    if (!mServerPending.exchange(true))
        mServerPulse.send();
}

tZyUInt16 CGQNXNal::onNsGetTime()
{
    return static_cast<tZyUInt16>(ZyOperatingSystem::getMonotonicTime() / 1000000u);
}

tZyUInt8 CGQNXNal::onNsFBlockChangeRequest(tZyUInt16 deviceAddress, tZyUInt16 fblockKey, tZyUInt8 newInstance)
{
    tZyUInt16 const filter = mDeviceFilter.load();
    if (filter != 0xFFFF && deviceAddress != filter)
    {
        sendFBlockList(deviceAddress);
        return 0;
    }
    if (newInstance == 0 || newInstance == 255)
        return 0xFD;
    tZyUInt8 const id = static_cast<tZyUInt8>(fblockKey >> 8);
    tZyUInt8 const inst = static_cast<tZyUInt8>(fblockKey);
    bool idFound = false;
    {
        std::lock_guard<std::mutex> lock(mShared);
        for (tZyUInt16 k : mLocalFBlocks)
        {
            if ((k >> 8) != id)
                continue;
            idFound = true;
            if ((k & 0xFF) == inst)
            {
                tZyUInt8 const bytes[5] = {static_cast<tZyUInt8>(deviceAddress >> 8),
                                           static_cast<tZyUInt8>(deviceAddress), id, inst, newInstance};
                sendEvent(GNalTypes::EVENT_ChangeFBlock, 5, bytes);
                return 0;
            }
        }
    }
    return idFound ? 0xFE : 0xFF;
}

tZyUInt32 CGQNXNal::onNsGetFBlockKeys(tZyUInt32 maxLength, tZyUInt8* buffer, tZyUInt8 flag, tZyUInt16 requester,
                                      tZyUInt8* busy)
{
    if (busy)
        *busy = mKeysBusy.load();
    tZyUInt16 const filter = mDeviceFilter.load();
    if (mSuspend.load() && filter != 0xFFFF && requester == filter && flag != 0)
        mSuspend.store(0);
    CZyTraceScope t(sOps);
    if (mSuspend.load() || mKeysBusy.load())
    {
        t.sendMessage("CGQNXNal::onNsGetFBlockKeys - ownConfigInvalidTimer or InicResetHandling is active");
        return 0;
    }
    tZyUInt32 written = 0;
    bool whole = true;
    std::lock_guard<std::mutex> lock(mShared);
    for (tZyUInt16 k : mLocalFBlocks)
    {
        if ((k >> 8) == 0x0F || (k >> 8) > 0xEF)
            continue;
        if (written + 1 >= maxLength)
        {
            t.sendError("CGQNXNal::onNsGetFBlockKeys - max FBlocks reached");
            whole = false;
            break;
        }
        if (buffer)
        {
            buffer[written] = static_cast<tZyUInt8>(k >> 8);
            buffer[written + 1] = static_cast<tZyUInt8>(k);
        }
        written += 2;
    }
    // Without a buffer the caller only counts.
    if (buffer)
        mListAnswered = whole;
    return written;
}

bool CGQNXNal::isFBlockListAnswered() const
{
    std::lock_guard<std::mutex> lock(mShared);
    return mListAnswered;
}

CGQNXPulse* CGQNXNal::findLld(int code) const
{
    for (CGQNXPulse* p : mLld)
        if (p->getCode() == code)
            return p;
    return nullptr;
}

int CGQNXNal::onNsCreateLLDTimer(void** value)
{
    CGQNXTimer* const t = new CGQNXTimer(10);
    t->setGroup(1);
    mConnection->registerSource(t, this, true);
    mLld.push_back(t);
    if (value)
        *value = t;
    return t->getCode();
}

int CGQNXNal::onNsCreateLLDDevice(int value, int kind)
{
    if (kind < 0 || kind > 2)
    {
        doCheapAssert(__LINE__, kFile);
        return -1;
    }
    CGQNXDevice* const d = new CGQNXDevice(kind + 1, 10, value);
    d->setGroup(1);
    d->setFd(value);
    mConnection->registerSource(d, this, true);
    mLld.push_back(d);
    d->service();
    return d->getCode();
}

int CGQNXNal::onNsCreateLLDInterrupt(int number)
{
    CGQNXInterrupt* const i = new CGQNXInterrupt(number, 10);
    i->setGroup(1);
    mConnection->registerSource(i, this, true);
    mLld.push_back(i);
    i->attach();
    return i->getCode();
}

void CGQNXNal::onNsUnmaskInterrupt(int code)
{
    CGQNXInterrupt* const i = dynamic_cast<CGQNXInterrupt*>(findLld(code));
    if (i == nullptr)
    {
        doCheapAssert(__LINE__, kFile);
        return;
    }
    i->unmask();
}

void CGQNXNal::onNsRaisePulse(int code)
{
    CGQNXPulse* const p = mConnection->getChannel()->find(code);
    if (p)
        p->send();
}

void CGQNXNal::onNSLLDSuspendDevice(int code)
{
    CZyTraceScope(sOps).sendFormattedMessage("CGQNXNal::onNSLLDSuspendDevice suspending %i", code);
    if (CGQNXPulse* p = findLld(code))
        p->suspend();
}

void CGQNXNal::onNSLLDResumeDevice(int code)
{
    CZyTraceScope(sOps).sendFormattedMessage("CGQNXNal::onNSLLDResumeDevice resuming %i", code);
    if (CGQNXPulse* p = findLld(code))
        p->resume();
}

void* CGQNXNal::onNsAddPMHTTimer(void* value)
{
    CGQNXTimer* const t = new CGQNXTimer(10, static_cast<int>(reinterpret_cast<intptr_t>(value)));
    t->setGroup(2);
    mConnection->registerSource(t, this, true);
    mLld.push_back(t);
    CZyTraceScope(sOps).sendFormattedMessage("Added PMHT Timer %p, PulseCode=%d, sival_ptr=%p\n", static_cast<void*>(t),
                                             t->getCode(), value);
    return t;
}

void CGQNXNal::startRetryTimer(tZyUInt32 ms)
{
    CZyTraceScope(sOps).sendMessage("CGQNXNal::onResManagerStartRetryTimer: Start RetryTimer");
    mResJobTimer.start(ms, 0);
}

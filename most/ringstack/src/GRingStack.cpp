/*
 * Drives the ring chip's device node for the NAL: chip interrupts and frames become events and
 * messages on the callback, and NAL calls become register writes and frames. Input arrives through
 * lldCall, which takes status and frames together and has onFrame sort each frame by kind. Output
 * leaves through transmit, sendControl and the packetizer calls; a sent message that wants a
 * status waits in mTransmits under its tag until onStatusFrame finds it. mLost and mNetOn decide
 * whether transmit accepts a message, and timerCall brings a lost device back. initialise has to
 * open the device first, because device access fails without a descriptor.
 */
#include <most_ringstack/GRingStack.hpp>

#include <most/DSYSMOSTTypesUtil.hpp>
#include <most/GNalTypes.hpp>

#include <plat/fd.h>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cerrno>
#include <fcntl.h>

using namespace GNalTypes;
using DSYSMOSTTypes::MessageType;

namespace
{
CZyTraceScopeDef sStack("sys_most_ringstack", "stack", ZyTraceLevel::ERROR | ZyTraceLevel::WARNING,
                        ZyTraceMedia::TRACE_CLIENT | ZyTraceMedia::SYSLOG);

// An answer that has not come by the second timer call (2 s apart) is lost.
constexpr unsigned kResourceTimerCalls = 1;
} // namespace

extern "C" IGNetServices* most_ringstack_create(char const* devicePath, unsigned short ownSubnetAddress,
                                                IGNsCallback* callback)
{
    // A std::string cannot be built from a null path, and the callback is used later without a
    // check, so both are refused here. The device stays closed until initialise, so a non-null
    // result does not mean that the chip was found.
    if (!devicePath || !callback)
        return nullptr;
    return new CGRingStack(devicePath, ownSubnetAddress, callback);
}

CGRingStack::CGRingStack(std::string devicePath, tZyUInt16 ownSubnetAddress, IGNsCallback* callback)
    : mPath(std::move(devicePath)), mOwnSubnet(ownSubnetAddress), mCallback(callback)
{
}

// initialise sets mFd back to -1 when it closes the device itself, so the descriptor is not closed
// twice.
CGRingStack::~CGRingStack()
{
    if (mFd >= 0)
        plat_close(mFd);
}

// ---------------------------------------------------------------- device access

int CGRingStack::readRegister(tZyUInt32 offset, tZyUInt32& value)
{
    // On this path value is left untouched, which is why callers start their variables at 0 and
    // look at the return code.
    if (mFd < 0)
        return ENODEV;
    inic::RegisterAccess a{offset, 0};
    int err = plat_devctl(mFd, DCMD_INIC_GET_REG, &a, sizeof a, nullptr);
    // Only EIO can mean a chip without power. checkLost finds out whether it does, and may raise
    // EVENT_NetNotReady before this call returns.
    if (err == EIO)
        checkLost();
    value = a.value;
    return err;
}

int CGRingStack::writeRegister(tZyUInt32 offset, tZyUInt32 value)
{
    if (mFd < 0)
        return ENODEV;
    inic::RegisterAccess a{offset, value};
    int err = plat_devctl(mFd, DCMD_INIC_SET_REG, &a, sizeof a, nullptr);
    if (err == EIO)
        checkLost();
    return err;
}

// Returns 0 with head and mFrames filled, or an error that ends the loop in lldCall. mFrames is a
// member that the next take fills anew, so its frames have to be handled before taking again.
int CGRingStack::takePending(inic::PendingHead& head)
{
    if (mFd < 0)
        return ENODEV;
    // The buffer is given its full size before each take, because the device writes its answer
    // into it and the size passed along is the room it may use.
    mTake.resize(inic::kTakeRoom);
    int err = plat_devctl(mFd, DCMD_INIC_TAKE_PENDING, mTake.data(), mTake.size(), nullptr);
    if (err == EIO)
        checkLost();
    if (err)
        return err;
    if (!inic::decodePending(mTake.data(), mTake.size(), head, mFrames))
    {
        CZyTraceScope(sStack).sendFormattedError("CGRingStack - bad answer of the take (%u frames)", head.count);
        return EBADMSG;
    }
    return 0;
}

// Callers tell a full queue (EAGAIN, EBUSY) from a frame that can never go (EMSGSIZE) by the errno
// returned here.
int CGRingStack::writeFrame(inic::Bytes const& frame)
{
    if (mFd < 0)
        return ENODEV;
    if (plat_write(mFd, frame.data(), frame.size()) == ssize_t(frame.size()))
        return 0;
    int err = errno;
    if (err == EIO)
        checkLost();
    return err;
}

// An I/O error is a fault of one request, or the chip without power: then
// not even its id reads.
void CGRingStack::checkLost()
{
    // Reads the id with plat_devctl directly, not through readRegister, which would call checkLost
    // again on EIO and recurse.
    inic::RegisterAccess a{inic::REG_ID, 0};
    if (plat_devctl(mFd, DCMD_INIC_GET_REG, &a, sizeof a, nullptr) == EIO)
        lost();
}

// The chip lost its power: the network is gone until it answers again.
void CGRingStack::lost()
{
    // Several requests can fail in a row during one power loss; this guard lets the NAL hear of it
    // once.
    if (mLost)
        return;
    mLost = true;
    // Clearing mNetOn makes readStatus treat the next network-on as a new one, with its full
    // series of events.
    mNetOn = false;
    CZyTraceScope(sStack).sendFormattedWarning("CGRingStack: %s does not answer (power off)", mPath.c_str());
    event(EVENT_NetNotReady, {});
}

tZyUInt32 CGRingStack::isReady()
{
    // The network state as the interrupts reported it; a full transmit
    // queue shows in the transmit (2), and INT_TX_SPACE lets the NAL retry.
    return mFd >= 0 && mNetOn && !mLost ? 1 : 0;
}

void CGRingStack::event(tZyUInt32 type, std::initializer_list<tZyUInt8> data)
{
    event(type, inic::Bytes(data));
}

void CGRingStack::event(tZyUInt32 type, inic::Bytes const& data)
{
    // An event without data passes a null pointer and length 0.
    mCallback->onNsSetEvent(type, tZyUInt32(data.size()), data.empty() ? nullptr : data.data());
}

// ---------------------------------------------------------------- start-up and the interrupt

tZyUInt32 CGRingStack::initialise()
{
    CZyTraceScope trace(sStack);
    // Each initialisation answers the NAL's connect anew: a power loss seen
    // before does not hold for it.
    mLost = false;
    // A device still open from an earlier initialisation is kept; after a failed one mFd is -1 and
    // the open is tried again.
    if (mFd < 0)
        mFd = plat_open(mPath.c_str(), O_RDWR | O_NONBLOCK);
    if (mFd < 0)
    {
        trace.sendFormattedError("CGRingStack::initialise - cannot open %s: %d", mPath.c_str(), errno);
        initFailed();
        return 1;
    }
    tZyUInt32 id = 0, irq = 0;
    // The id shows that the node really is the expected chip, and only then is its interrupt
    // number asked for. An EIO here may already have gone through lost().
    if (readRegister(inic::REG_ID, id) != 0 || id != inic::kChipId || readRegister(inic::REG_IRQ, irq) != 0)
    {
        trace.sendFormattedError("CGRingStack::initialise - %s is no INIC (id 0x%08X)", mPath.c_str(), id);
        plat_close(mFd);
        mFd = -1;
        initFailed();
        return 1;
    }
    // The interrupt is requested from the NAL once; later initialisations keep the code, which
    // lldCall compares against.
    if (mIrqCode < 0)
        mIrqCode = mCallback->onNsCreateLLDInterrupt(int(irq));
    // These two events come before the unmasking and the status read, so that the NAL does not
    // hear of a network-on ahead of the ready.
    event(EVENT_NetInit, {});
    event(EVENT_NetReady, {});
    // Unmasking raises what is pending already.
    writeRegister(inic::REG_INT_MASK, inic::INT_ALL);
    // A ring that is already running is reported from here, without waiting for a status
    // interrupt.
    readStatus();
    return 0;
}

// A failed initialisation is the network not ready, as a power loss is (which
// the id read may have raised already): the NAL's connect gets its answer.
void CGRingStack::initFailed()
{
    if (mLost)
        return;
    mLost = true;
    mNetOn = false;
    event(EVENT_NetNotReady, {});
}

tZyUInt8 CGRingStack::getInitResult()
{
    return mFd >= 0 ? 1 : 0;
}

void CGRingStack::lldCall(int code, tZyUInt32)
{
    // Only the code handed out by onNsCreateLLDInterrupt is served; another code is neither
    // handled nor unmasked.
    if (code != mIrqCode)
        return;
    // The status and the frames in one request, the status cleared in it:
    // what comes later raises the interrupt again.
    inic::PendingHead head{0, 0, 0};
    for (bool more = !mLost; more && takePending(head) == 0;)
    {
        tZyUInt32 const pending = head.status;
        if (pending & inic::INT_CHIP_RESET)
        {
            mInicReset = true;
            event(EVENT_MostChipReset, {});
        }
        // The off is reported before readStatus runs. If the ring dropped and relocked between two
        // takes, status reads on again; with mNetOn still true readStatus would see no change, but
        // with it cleared the NAL gets Unlock, NetOff and then the whole network-on series.
        if (pending & (inic::INT_NET_OFF | inic::INT_CHIP_RESET) && mNetOn)
        {
            mNetOn = false;
            event(EVENT_Unlock, {});
            event(EVENT_NetOff, {});
        }
        if (pending & (inic::INT_STATUS_CHANGE | inic::INT_NET_ON | inic::INT_CHIP_RESET))
            readStatus();
        // Frames come after the status events, so a message that arrived with a network-on reaches
        // the NAL when it already knows the network is up.
        for (inic::Bytes const& f : mFrames)
            onFrame(f);
        // The chip's transmit queue has room again: what the NAL holds back
        // may go.
        if (pending & inic::INT_TX_SPACE)
            mCallback->onNsControlMessagesMaySend();
        // Frames that did not fit: the next take has them.
        more = head.left > 0;
    }
    // Reached also when the take fails or the device is lost, since otherwise the interrupt would
    // stay masked after power returns.
    mCallback->onNsUnmaskInterrupt(code);
}

void CGRingStack::timerCall(int, tZyUInt32)
{
    // Without a descriptor there is nothing to probe; that state is left only through initialise.
    if (mLost && mFd >= 0)
    {
        // Power back: the chip starts afresh and reports its reset.
        inic::RegisterAccess a{inic::REG_ID, 0};
        // Any other result leaves mLost set, and the next timer call probes again. The mask is
        // written anew because the chip has lost its registers with its power.
        if (plat_devctl(mFd, DCMD_INIC_GET_REG, &a, sizeof a, nullptr) == 0 && a.value == inic::kChipId)
        {
            mLost = false;
            writeRegister(inic::REG_INT_MASK, inic::INT_ALL);
        }
    }
    // Answers the chip lost fail their operation.
    for (auto it = mResources.begin(); it != mResources.end();)
    {
        // The age is raised before the test: the first timer call makes it 1 and the entry stays,
        // the second makes it 2 and the operation fails. An operation started just before a timer
        // call therefore still gets a full period.
        if (++it->second.age <= kResourceTimerCalls)
        {
            ++it;
            continue;
        }
        // The entry is copied and erased before the listener is told, so the operation is no
        // longer pending while the listener runs.
        Resource r = it->second;
        it = mResources.erase(it);
        CZyTraceScope(sStack).sendFormattedWarning("CGRingStack - resource operation %u got no answer", r.op);
        answer(r.op, r.listener, 3, inic::Bytes());
    }
}

void CGRingStack::readStatus()
{
    tZyUInt32 status = 0, node = 0, group = 0;
    // All three registers must read, or nothing changes; a half-read state would raise false
    // events.
    if (readRegister(inic::REG_STATUS, status) || readRegister(inic::REG_NODE, node) ||
        readRegister(inic::REG_GROUP, group))
        return;
    bool const on = (status & inic::STATUS_NET_ON) != 0;
    tZyUInt16 const address = tZyUInt16(node);
    // REG_NODE packs three values: 0x05020102 gives address 0x0102, position 2 and mpr 5. The
    // boundary is bits 16 to 23 of REG_GROUP.
    tZyUInt8 const position = tZyUInt8(node >> 16), mpr = tZyUInt8(node >> 24), boundary = tZyUInt8(group >> 16);
    // The mNetOn comparison makes this an edge: the series goes out once per network-on, and mMpr,
    // the count of the previous one, is sent beside the new value before it is replaced.
    if (on && !mNetOn)
    {
        mNetOn = true;
        event(EVENT_NetOn, {mpr, position, boundary});
        event(EVENT_NodePosition, {position});
        event(EVENT_DeviceIDChanged, {tZyUInt8(address >> 8), tZyUInt8(address)});
        // After every network-on, so that a relocked ring is always rescanned.
        event(EVENT_MprChanged, {mpr, mMpr});
        event(EVENT_LockStable, {});
        mMpr = mpr;
    }
    else if (!on && mNetOn)
    {
        mNetOn = false;
        event(EVENT_Unlock, {});
        event(EVENT_NetOff, {});
    }
    else if (on)
    {
        // With the network staying on, only differences are reported. While it is off, the values
        // are just stored below.
        if (address != mAddress)
            event(EVENT_DeviceIDChanged, {tZyUInt8(address >> 8), tZyUInt8(address)});
        if (boundary != mBoundary)
            event(EVENT_Bandwidth, {mBoundary, boundary, 0});
    }
    mAddress = address;
    mPosition = position;
    mBoundary = boundary;
}

void CGRingStack::onFrame(inic::Bytes const& frame)
{
    inic::MessageFrame m;
    inic::StatusFrame s;
    inic::ResourceFrame r;
    inic::ConnectFrame c;
    // Each decode refuses a frame that is not of its kind, so the first one that accepts it
    // decides the handler.
    if (inic::decode(frame, m))
        onMessageFrame(m);
    else if (inic::decode(frame, s))
        onStatusFrame(s);
    else if (inic::decode(frame, r, true))
        onResourceAnswer(r);
    else if (inic::decode(frame, c, true))
        onConnectAnswer(c);
    else
        CZyTraceScope(sStack).sendFormattedError("CGRingStack - bad frame of %d bytes", int(frame.size()));
}

// ---------------------------------------------------------------- messages

namespace
{
// Builds the message on the heap; it is handed to onNsMessageReceived and this class neither keeps
// nor deletes it. An rxInfo of 0 leaves transmissionInfo as constructed.
MessageType* newMessage(tZyUInt8 type, tZyUInt16 target, tZyUInt16 source, tZyUInt8 fblock, tZyUInt8 instance,
                        tZyUInt16 function, tZyUInt8 opType, tZyUInt32 handle, tZyUInt32 rxInfo,
                        inic::Bytes const& payload)
{
    MessageType* m = new MessageType();
    m->transmissionType = DSYSMOSTTypes::eTransmissionType(type);
    if (rxInfo)
        m->transmissionInfo = DSYSMOSTTypes::TransmissionVariant(DSYSMOSTTypes::TRANSMISSION_TAG_RX_INFO, rxInfo);
    m->targetAddress = target;
    m->sourceAddress = source;
    m->fblockID = fblock;
    m->instanceID = instance;
    m->functionID = function;
    m->opType = opType;
    m->handle = handle;
    if (!payload.empty())
        m->payload.copyTo(payload.data(), tZyUInt32(payload.size()), 0);
    return m;
}
} // namespace

// Returns 0 when the frame was written, 2 when the queue is full and a retry may succeed, 4 when a
// packet connection is busy, 7 when the device or network is not usable, and TRANSMIT_REFUSED when
// the frame is too large.
tZyUInt8 CGRingStack::transmit(MessageType const& message)
{
    if (mFd < 0 || mLost || !mNetOn)
        return 7;
    inic::MessageFrame f;
    f.kind = message.transmissionType == DSYSMOSTTypes::TRANSMISSION_CONTROL ? inic::FRAME_CONTROL : inic::FRAME_PACKET;
    // The tag links a later status frame to this message. It is a 16-bit counter shared with
    // sendControl and wraps from 0xFFFF to 0.
    f.tag = ++mTag;
    f.target = message.targetAddress;
    f.fblock = message.fblockID;
    f.instance = message.instanceID;
    f.function = message.functionID;
    f.opType = message.opType;
    f.type = tZyUInt8(message.transmissionType);
    bool const connection = message.transmissionType == DSYSMOSTTypes::TRANSMISSION_PACKETIZER;
    // info 1 asks the chip for a transmission status; packet connections always ask, other
    // messages only when their transmission control is not 0.
    f.info = connection || DSYSMOSTTypes::getTransmissionControl(message) != 0 ? 1 : 0;
    f.payload.assign(message.payload.getData(), message.payload.getData() + message.payload.getSize());
    int err = writeFrame(inic::encode(f));
    // EBUSY has two meanings here: for a packet connection it becomes 4 below, for other messages
    // it is a full queue like EAGAIN.
    if (err == EAGAIN || (err == EBUSY && !connection))
        return 2;
    if (err == EBUSY)
        return 4;
    if (err == EMSGSIZE)
    {
        // The chip never takes this frame: no retry can send it. A sender
        // that asked for a status hears of the failure as from the chip,
        // in the next service call, not from inside this transmit.
        CZyTraceScope(sStack).sendFormattedError("CGRingStack - message of %u bytes to 0x%04X is too large, dropped",
                                                 unsigned(f.payload.size()), unsigned(f.target));
        if (f.info && !connection)
        {
            inic::StatusFrame s{f.tag, 6, f.type, f.target, f.fblock, f.instance, f.function, f.opType};
            mFailedStatuses.push_back(FailedStatus{Transmit{f.type, message.sourceAddress, message.handle}, s});
            mCallback->onNsRequestService();
        }
        return TRANSMIT_REFUSED;
    }
    if (err)
        return 7;
    // Noted only after a successful write, so a refused or retried message leaves no entry behind.
    // The retry gets a new tag.
    if (f.info)
        mTransmits[f.tag] = Transmit{f.type, message.sourceAddress, message.handle};
    noteConfiguration(f.fblock, f.function, f.opType, message.payload);
    return 0;
}

void CGRingStack::onMessageFrame(inic::MessageFrame& f)
{
    // NetBlock requests that the stack answers itself end here; the NAL does not see them as
    // messages.
    if (f.kind == inic::FRAME_CONTROL && f.fblock == 0x01 && onNetBlock(f))
        return;
    noteConfiguration(f.fblock, f.function, f.opType, f.payload);
    // For this node: the NAL's own subnet is the target.
    mCallback->onNsMessageReceived(newMessage(f.type, mOwnSubnet, f.source, f.fblock, f.instance, f.function, f.opType,
                                              0, f.info == 2 ? 2 : 0, f.payload));
}

void CGRingStack::onStatusFrame(inic::StatusFrame const& s)
{
    // One that the chip makes up itself goes to this node's subnet.
    Transmit t{s.type, 0, 0};
    // The entry is removed with its status, so the sender's address and handle are used once. A
    // tag that is not found keeps source and handle 0.
    auto it = mTransmits.find(s.tag);
    if (it != mTransmits.end())
    {
        t = it->second;
        mTransmits.erase(it);
    }
    deliverStatus(t, s);
}

// The transmission status goes back to the sender as a message of its own.
void CGRingStack::deliverStatus(Transmit const& t, inic::StatusFrame const& s)
{
    // The addresses are turned round: the status goes to the original sender and appears to come
    // from the node it had sent to. The handle lets the sender match it, and the status code
    // travels as rxInfo.
    mCallback->onNsMessageReceived(newMessage(t.type, t.source ? t.source : mOwnSubnet, s.target, s.fblock, s.instance,
                                              s.function, s.opType, t.handle, s.status, inic::Bytes()));
}

void CGRingStack::serviceCall(int, tZyUInt32)
{
    std::vector<FailedStatus> due;
    // Swapping first keeps the loop valid when a delivery leads to another transmit that is
    // refused: that status lands in the emptied member and waits for the next service call.
    due.swap(mFailedStatuses);
    for (FailedStatus const& f : due)
        deliverStatus(f.transmit, f.frame);
}

void CGRingStack::onConnectAnswer(inic::ConnectFrame const& c)
{
    // The answer has no payload; its op travels as rxInfo, and the handle is 0.
    mCallback->onNsMessageReceived(newMessage(DSYSMOSTTypes::TRANSMISSION_PACKETIZER, mOwnSubnet, c.target, c.fblock,
                                              c.instance, c.function, c.opType, 0, c.op, inic::Bytes()));
}

void CGRingStack::sendControl(tZyUInt16 target, tZyUInt8 fblock, tZyUInt8 instance, tZyUInt16 function, tZyUInt8 opType,
                              inic::Bytes const& payload)
{
    inic::MessageFrame f;
    f.tag = ++mTag;
    f.target = target;
    f.fblock = fblock;
    f.instance = instance;
    f.function = function;
    f.opType = opType;
    f.payload = payload;
    // The answer is not kept for a retry and no entry goes into mTransmits; a failed write is only
    // traced.
    if (writeFrame(inic::encode(f)) != 0)
        CZyTraceScope(sStack).sendFormattedError("CGRingStack - answer to 0x%04X not sent", target);
}

// NetworkMaster Configuration.Status, sent or received: the communication state.
void CGRingStack::noteConfiguration(tZyUInt8 fblock, tZyUInt16 function, tZyUInt8 opType, inic::Bytes const& payload)
{
    // transmit calls this after a successful write and onMessageFrame before handing the message
    // up. Only the first payload byte counts: 0x01 is ready, 0x00 is not ready, and other values
    // raise nothing.
    if (fblock != 0x02 || function != 0xA00 || opType != 0x0C || payload.empty())
        return;
    if (payload[0] == 0x01)
        event(EVENT_NetCommReady, {});
    else if (payload[0] == 0x00)
        event(EVENT_NetCommNotReady, {});
}

void CGRingStack::noteConfiguration(tZyUInt8 fblock, tZyUInt16 function, tZyUInt8 opType, CZyBuffer const& payload)
{
    // One byte is copied because the other overload looks at no more.
    if (payload.getSize() > 0)
        noteConfiguration(fblock, function, opType, inic::Bytes(payload.getData(), payload.getData() + 1));
}

// ---------------------------------------------------------------- forwards

void CGRingStack::forward3(tZyUInt32 value1, tZyUInt32 value2)
{
    CZyTraceScope(sStack).sendFormattedMessage("CGRingStack::forward3 %u %u", value1, value2);
}

void CGRingStack::startNetwork(tZyUInt32 nalStatus, tZyUInt32)
{
    // Success raises no event here; the network-on itself is reported later by readStatus. Only a
    // refused start is answered at once.
    int err = writeRegister(inic::REG_CONTROL, inic::CONTROL_START);
    CZyTraceScope(sStack).sendFormattedMessage("CGRingStack::startNetwork (%u): %d", nalStatus, err);
    if (err == EBUSY)
        event(EVENT_StartupBusy, {});
    else if (err)
        event(EVENT_StartupFailed, {});
}

void CGRingStack::shutdownNetwork()
{
    int err = writeRegister(inic::REG_CONTROL, inic::CONTROL_STOP);
    if (err == EBUSY)
        event(EVENT_ShutdownBusy, {});
    else if (err)
        event(EVENT_ShutdownFailed, {});
}

void CGRingStack::stopNetServices()
{
    // The chip leaves the ring; its network-off comes as for a shutdown.
    writeRegister(inic::REG_CONTROL, inic::CONTROL_STOP);
}

void CGRingStack::resetCodingErrors()
{
    writeRegister(inic::REG_CONTROL, inic::CONTROL_RESET_CODING_ERRORS);
}

void CGRingStack::readCodingErrors()
{
    tZyUInt32 v = 0;
    // The low byte goes first: 0x0123 is sent as 0x23, 0x01. A failed read raises no event.
    if (readRegister(inic::REG_CODING_ERRORS, v) == 0)
        event(EVENT_MostCodingErrors, {tZyUInt8(v), tZyUInt8(v >> 8)});
}

void CGRingStack::requestVersionInfo()
{
    inic::Bytes data;
    for (unsigned i = 0; i < inic::kVersionWords; ++i)
    {
        tZyUInt32 v = 0;
        // A single unreadable word drops the whole event, so the NAL does not get a shortened
        // version block.
        if (readRegister(inic::REG_VERSION + 4 * i, v) != 0)
            return;
        for (unsigned b = 0; b < 4; ++b)
            data.push_back(tZyUInt8(v >> (8 * b))); // in host order, as the NAL's other event words
    }
    event(EVENT_VersionInfo, data);
}

void CGRingStack::netOnFollowUp()
{
    tZyUInt32 v = 0;
    if (readRegister(inic::REG_DELAY, v) == 0)
        event(EVENT_NodeDelay, {tZyUInt8(v)});
}

void CGRingStack::forwardH(tZyUInt16 value1, tZyUInt16 value2)
{
    CZyTraceScope(sStack).sendFormattedMessage("CGRingStack::forwardH 0x%04X 0x%04X", value1, value2);
}

void CGRingStack::forwardI(tZyUInt8 const* value)
{
    CZyTraceScope(sStack).sendFormattedMessage("CGRingStack::forwardI %u", value ? *value : 0u);
}

void CGRingStack::setConfigurationStatus(tZyUInt32 status)
{
    CZyTraceScope(sStack).sendFormattedMessage("CGRingStack::setConfigurationStatus %u", status);
}

void CGRingStack::forward43(tZyUInt32 value1, tZyUInt32 value2, tZyUInt32 value3, tZyUInt8 value4)
{
    CZyTraceScope(sStack).sendFormattedMessage("CGRingStack::forward43 %u %u %u %u", value1, value2, value3, value4);
}

tZyUInt32 CGRingStack::getCapability(tZyUInt32 number, tZyUInt32)
{
    // 6: a zero bandwidth may be set; 7: connection labels.
    return number == 6 || number == 7 ? 1 : 0;
}

bool CGRingStack::isRemoteSource(tZyUInt16 label)
{
    // v carries the label in and the result out, so it is compared with 1 only after the request
    // succeeded; an error counts as not remote.
    tZyUInt32 v = label;
    return mFd >= 0 && plat_devctl(mFd, DCMD_INIC_REMOTE_LABEL, &v, sizeof v, nullptr) == 0 && v == 1;
}

void CGRingStack::removeFBlock(tZyUInt8 fblockID, tZyUInt8 instanceID)
{
    CZyTraceScope(sStack).sendFormattedMessage("CGRingStack::removeFBlock 0x%02X 0x%02X", fblockID, instanceID);
}

// ---------------------------------------------------------------- packet connections

tZyUInt32 CGRingStack::packetizerConnect(tZyUInt16 target, tZyUInt8 fblockID, tZyUInt8 instanceID, tZyUInt16 functionID,
                                         tZyUInt8 opType)
{
    inic::ConnectFrame c{1, target, fblockID, instanceID, functionID, opType};
    // 1 means only that the request was written. The outcome arrives later as a connect frame
    // through onConnectAnswer. Op 1 connects, op 2 disconnects.
    return writeFrame(inic::encode(c, false)) == 0 ? 1 : 0;
}

tZyUInt32 CGRingStack::packetizerDisconnect(tZyUInt16 target, tZyUInt8 fblockID, tZyUInt8 instanceID,
                                            tZyUInt16 functionID, tZyUInt8 opType)
{
    inic::ConnectFrame c{2, target, fblockID, instanceID, functionID, opType};
    return writeFrame(inic::encode(c, false)) == 0 ? 1 : 0;
}

/*
 * Simulates a bus controller chip as a device file: a client writes frames, reads received ones
 * and reaches the registers through devctl(), while the ring reports back through the on...()
 * callbacks. A written frame goes through write(), the base's queue with its Mark in mMarks,
 * sendWrittenLocked() and transmit() to the ring. What comes back is turned into a frame by
 * pushFrame(), which queues it and then sets a bit in int-status. Methods ending in Locked expect
 * mutex() to be held; pushFrame() and transmit() take it themselves and must be called without it.
 * A watcher thread, run from start() to stop(), reports a failure for messages whose status stays
 * out too long.
 */
#include <most/sim/InicDevice.hpp>

#include <devsim/Board.hpp>
#include <devsim/InterruptLine.hpp>
#include <devsim/TransactionLog.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mostsim
{

using devsim::Bytes;
using devsim::TransactionLog;

namespace
{
// Base 0 lets the prefix choose the notation: "16" and "0x10" both give 16, "010" gives 8. A
// leading minus is refused first because strtoul would wrap "-1" to a huge value instead of
// failing. The out value may be overwritten even when the result is false.
bool number(const std::string& s, unsigned long max, unsigned long& out)
{
    if (s.empty() || s[0] == '-')
        return false;
    char* end = nullptr;
    // strtoul sets errno only on overflow, so an old value must be cleared before the test below.
    // The *end test refuses trailing characters such as "12x".
    errno = 0;
    out = strtoul(s.c_str(), &end, 0);
    return errno == 0 && *end == 0 && out <= max;
}
} // namespace

CInicDevice::CInicDevice(IRing& ring, std::string node, int irq, std::string path)
    : devsim::FrameQueueDevice(path, inic::kMaxFrame, kTxQueue, true), mRing(ring), mNode(std::move(node)), mIrq(irq),
      mRegs(path + ".regs")
{
    using devsim::RegisterKind;
    mRegs.addRegister("id", inic::REG_ID, 4, inic::kChipId, RegisterKind::ReadOnly);
    mRegs.addRegister("status", inic::REG_STATUS, 4, 0, RegisterKind::ReadOnly);
    mRegs.addRegister("int-status", inic::REG_INT_STATUS, 4, 0, RegisterKind::WriteOneToClear);
    mRegs.addRegister("int-mask", inic::REG_INT_MASK, 4, 0, RegisterKind::Plain);
    // Packed as address in bits 0-15, position in 16-23 and mpr in 24-31. The address half starts
    // as 0xFFFF until onAddress() fills it in.
    mRegs.addRegister("node", inic::REG_NODE, 4, 0xFFFF, RegisterKind::ReadOnly);
    mRegs.addRegister("group", inic::REG_GROUP, 4, CRingCore::kDefaultGroup, RegisterKind::ReadOnly);
    // Reads as 0. Writes are commands that writeRegisterLocked() handles before they would reach
    // this table.
    mRegs.addRegister("control", inic::REG_CONTROL, 4, 0, RegisterKind::Callback,
                      [](uint32_t, uint32_t) { return 0u; });
    mRegs.addRegister("irq", inic::REG_IRQ, 4, uint32_t(irq), RegisterKind::ReadOnly);
    mRegs.addRegister("coding-errors", inic::REG_CODING_ERRORS, 4, 0, RegisterKind::ReadOnly);
    // Named version1, version2 and so on, four bytes apart; command() builds the same names to
    // fill them.
    for (unsigned i = 0; i < inic::kVersionWords; ++i)
        mRegs.addRegister("version" + std::to_string(i + 1), inic::REG_VERSION + 4 * i, 4, 0, RegisterKind::ReadOnly);
    mRegs.addRegister("reason", inic::REG_REASON, 4, 0, RegisterKind::ReadOnly);
    mRegs.addRegister("delay", inic::REG_DELAY, 4, 0, RegisterKind::ReadOnly);
}

CInicDevice::~CInicDevice()
{
    // The watcher uses this object's members, and destroying a std::thread that is still joinable
    // would end the process.
    stop();
}

void CInicDevice::start()
{
    std::lock_guard<std::mutex> g(mutex());
    // Until this is set interruptLocked() records bits in int-status but never raises the line. A
    // second start() finds the thread joinable and does not create another.
    mServing = true;
    if (!mStatusWatch.joinable())
        mStatusWatch = std::thread([this] { watchStatuses(); });
}

void CInicDevice::stop()
{
    {
        // Set under the lock so that the watcher cannot test the flag, miss the change and then
        // sleep through the notify. The join comes after the lock is released, since the watcher
        // needs it to leave its wait.
        std::lock_guard<std::mutex> g(mutex());
        mStopping = true;
    }
    mStatusCv.notify_all();
    if (mStatusWatch.joinable())
        mStatusWatch.join();
}

// ---------------------------------------------------------------- registers and the interrupt

void CInicDevice::interruptLocked(uint32_t bits)
{
    // Stores the bits whether or not they are enabled, but raises the line only for ones that were
    // clear before. With int-status 1, mask 3 and bits 3, the new bit is 2 and the line is raised;
    // the same call again finds nothing new and stays quiet until the client clears a bit.
    uint32_t old = mRegs.value("int-status");
    mRegs.setValue("int-status", old | bits);
    // Every newly raised enabled bit triggers; the line holds a trigger
    // while the client has it masked.
    if ((bits & ~old & mRegs.value("int-mask")) && mServing && board())
        if (devsim::InterruptLine* l = devsim::InterruptLine::of(*board(), mIrq))
            l->raise();
}

void CInicDevice::statusLocked(uint32_t set, uint32_t clear)
{
    // Clearing comes before setting, so a bit named in both arguments ends up set.
    mRegs.setValue("status", (mRegs.value("status") & ~clear) | set);
}

int CInicDevice::writeRegisterLocked(uint32_t offset, uint32_t value)
{
    // A control write is carried out here and never stored. Start acts only on a stopped chip and
    // stop only on a started one, so repeating either does nothing more.
    if (offset == inic::REG_CONTROL)
    {
        uint32_t s = mRegs.value("status");
        if (value & inic::CONTROL_RESET_CODING_ERRORS)
            mRegs.setValue("coding-errors", 0);
        if ((value & inic::CONTROL_START) && !(s & inic::STATUS_STARTED))
        {
            // Set before the ring hears of the start, because onLock(), onNetOn() and
            // onNodeCount() ignore the ring's news while the bit is clear.
            statusLocked(inic::STATUS_STARTED, 0);
            mRing.nodeCommand(mNode, "start");
        }
        else if ((value & inic::CONTROL_STOP) && (s & inic::STATUS_STARTED))
        {
            // The ring tells the nodes that stay started; this one goes off itself.
            statusLocked(0, inic::STATUS_STARTED | inic::STATUS_LOCKED | inic::STATUS_NET_ON);
            // Tests the status as it was before the bits were cleared above; a chip that never
            // reached net-on reports no loss of it.
            if (s & inic::STATUS_NET_ON)
                interruptLocked(inic::INT_NET_OFF);
            mRing.nodeCommand(mNode, "stop");
        }
        return 0;
    }
    uint32_t oldMask = mRegs.value("int-mask");
    int err = mRegs.writeRegister(offset, value);
    if (!err && offset == inic::REG_INT_MASK)
    {
        // Enabling a bit that is already pending has to trigger too. With int-status 5 and the
        // mask going from 1 to 5, pending is 5 & 5 & ~1 = 4.
        uint32_t pending = mRegs.value("int-status") & value & ~oldMask;
        if (pending)
        {
            // Taken out first so that interruptLocked() sees the bits as newly raised; left in,
            // they would match its old value and the line would stay quiet.
            mRegs.setValue("int-status", mRegs.value("int-status") & ~pending);
            interruptLocked(pending);
        }
    }
    return err;
}

// Entered with mutex() held, as it uses the Locked helpers directly. Each register access first
// passes the fault rules: a cut ends it with EIO, another rule may end it through faultEnds(), and
// only then is the register touched.
int CInicDevice::devctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, devsim::OpenFile&)
{
    const uint32_t dcmd = uint32_t(msg->dcmd);
    Bytes in;
    int err = devctlData(ctp, msg, in);
    if (err)
        return err;
    if (dcmd == uint32_t(DCMD_INIC_REMOTE_LABEL))
    {
        if (in.size() != sizeof(uint32_t))
            return EINVAL;
        uint32_t label;
        memcpy(&label, in.data(), sizeof label);
        uint32_t found = 0;
        // Compared as 32-bit values, so a request for 0x10005 does not match the label 0x0005. The
        // answer is 1 or 0, also when the list is empty.
        for (uint16_t l : mRemoteLabels)
            found |= l == label ? 1u : 0u;
        return replyDevctl(ctp, msg, 0, &found, sizeof found);
    }
    int result;
    if (dcmd == uint32_t(DCMD_INIC_TAKE_PENDING))
    {
        // The reply is bounded by the client's buffer and by the largest transfer. Refusing a
        // buffer too small for the head also keeps the subtraction for the frames below from
        // wrapping.
        size_t const room = std::min<size_t>(msg->nbytes, devsim::kMaxTransfer);
        if (room < sizeof(inic::PendingHead))
            return EINVAL;
        // A read of int-status and its write back, so their faults hold for it.
        inic::PendingHead head{0, 0, 0};
        inic::RegisterAccess a{inic::REG_INT_STATUS, 0};
        auto const* image = reinterpret_cast<const uint8_t*>(&a);
        auto rule = fault("reg-r", image, sizeof a);
        if (cutLocked(rule))
            return EIO;
        if (faultEnds(ctp, rule, &result, true))
            return result;
        // The image points at this struct, so the reg-w rule below is matched against the value
        // just read and not against the initial 0.
        a.value = mRegs.value("int-status");
        rule = fault("reg-w", image, sizeof a);
        if (cutLocked(rule))
            return EIO;
        if (faultEnds(ctp, rule, &result, true))
            return result;
        // int-status is write-one-to-clear, so writing back the value read acknowledges exactly
        // the bits reported in the head. If an earlier step ends the request, they stay pending
        // and no frame has been taken.
        err = writeRegisterLocked(inic::REG_INT_STATUS, a.value);
        if (err)
            return err;
        head.status = a.value;
        // Space for the head is kept at the front and filled last, because count and left are
        // known only after the frames have been taken.
        Bytes out(sizeof head);
        head.count = uint32_t(takeFramesLocked(out, room - sizeof head));
        head.left = uint32_t(framesWaitingLocked());
        memcpy(out.data(), &head, sizeof head);
        log("take", TransactionLog::hex32("status", head.status) + " bytes=" + std::to_string(out.size()) +
                        " left=" + std::to_string(head.left));
        return replyDevctl(ctp, msg, 0, out.data(), out.size());
    }
    // An unknown command and a register access of the wrong size get the same answer. After this
    // test the data is exactly one RegisterAccess, so the copy below stays in bounds.
    if ((dcmd != uint32_t(DCMD_INIC_GET_REG) && dcmd != uint32_t(DCMD_INIC_SET_REG)) ||
        in.size() != sizeof(inic::RegisterAccess))
        return ENOTTY;
    inic::RegisterAccess a;
    memcpy(&a, in.data(), sizeof a);
    if (dcmd == uint32_t(DCMD_INIC_GET_REG))
    {
        auto rule = fault("reg-r", in.data(), in.size());
        if (cutLocked(rule))
            return EIO;
        if (faultEnds(ctp, rule, &result, true))
            return result;
        err = mRegs.readRegister(a.offset, a.value);
        if (err)
            return err;
        // Worked out from the waiting marks for this reply alone; the stored status register does
        // not change.
        if (a.offset == inic::REG_STATUS && mMarks.size() >= kTxQueue)
            a.value |= 0x8; // transmit queue full
        return replyDevctl(ctp, msg, 0, &a, sizeof a);
    }
    auto rule = fault("reg-w", in.data(), in.size());
    if (cutLocked(rule))
        return EIO;
    if (faultEnds(ctp, rule, &result, true))
        return result;
    // The result is logged before it is returned, so refused writes show up in the log as well.
    err = writeRegisterLocked(a.offset, a.value);
    log("reg-w", TransactionLog::hex32("off", a.offset) + " " + TransactionLog::hex32("value", a.value) +
                     " result=" + std::to_string(err));
    return err ? err : replyDevctl(ctp, msg, 0, nullptr, 0);
}

// ---------------------------------------------------------------- frames

void CInicDevice::pushFrame(bool control, const Bytes& frame, uint32_t bits)
{
    // The base's push takes the lock itself: queue first, then raise.
    bool ok = control ? pushControl(frame) : pushPacket(frame);
    // Callers must not hold mutex(), as it is not recursive. Raising before queueing could wake a
    // client that then finds no frame. A frame the queue refuses is logged and raises no
    // interrupt.
    std::lock_guard<std::mutex> g(mutex());
    if (ok)
        interruptLocked(bits);
    else
        log("lost", TransactionLog::bytes("data", frame));
}

int CInicDevice::write(plat_resmgr_context_t* ctp, plat_io_write_t* msg, devsim::OpenFile& file)
{
    // The length is checked before any data is fetched. The tighter limit for control frames has
    // to wait, as it depends on the first data byte.
    if (msg->nbytes < 0 || size_t(msg->nbytes) > inic::kMaxFrame)
        return EMSGSIZE;
    Bytes in;
    int err = writeData(ctp, msg, in);
    if (err)
        return err;
    // Only a packet message may take a frame of the packet size.
    if (in.size() > inic::kMaxControlFrame && in[0] != inic::FRAME_PACKET)
        return EMSGSIZE;
    // Carries a fault from this access to transmit(), which runs later and perhaps in another
    // thread. Corrupt takes effect on message frames, Drop on resource requests; neither stops the
    // frame from being queued.
    Mark mark;
    auto rule = fault("inic-tx", in.data(), in.size());
    if (cutLocked(rule))
        return EIO;
    int result;
    if (faultEnds(ctp, rule, &result, true))
        return result;
    if (rule && rule->kind == devsim::FaultKind::Corrupt)
        mark.corrupt = true;
    if (rule && rule->kind == devsim::FaultKind::Drop)
        mark.lost = true;
    // The base puts the frame in the written queue. When that is full the client gets EAGAIN, and
    // the flag makes sendWrittenLocked() raise INT_TX_SPACE once a frame has left.
    err = devsim::FrameQueueDevice::write(ctp, msg, file);
    if (err == EAGAIN)
        mTxWasFull = true;
    if (err)
        return err;
    // Added only once the base has accepted the frame, so that marks and queued frames pair up one
    // to one in the same order.
    mMarks.push_back(mark);
    // The host is done once the chip has the frame, as before it is sent.
    replyLater(ctp->rcvid, ctp->status, nullptr, 0);
    sendWrittenLocked();
    // The request was already answered by replyLater(); returning a result here would answer it
    // twice.
    return PLAT_RESMGR_NOREPLY;
}

// The written frames go to the ring in order, in the thread of the request
// that wrote (or released) them. The lock is let go while one travels: the
// ring may deliver into this device (a message to the own node, a status)
// before it answers.
void CInicDevice::sendWrittenLocked()
{
    // The lock is released during a transmission, so another write can get here meanwhile. Letting
    // it send as well could put its frame on the ring ahead of an older one.
    if (mSending)
        return; // the thread that sends takes these too
    mSending = true;
    // The conditions are tested afresh in each round, since a stop, a hold or a reset can come in
    // while the lock is released. Held frames keep their marks and go out when set() clears
    // tx-hold.
    while (!mStopping && !mHold && !mMarks.empty())
    {
        Mark mark = mMarks.front();
        mMarks.pop_front();
        mutex().unlock();
        Bytes frame;
        bool const took = takeWritten(frame);
        if (took)
            transmit(frame, mark);
        mutex().lock();
        // The flag is used up only when a frame really left the queue. The exchange gives one
        // interrupt for a full queue, however many writes were refused.
        if (took && mTxWasFull.exchange(false))
            interruptLocked(inic::INT_TX_SPACE);
    }
    mSending = false;
}

// Runs without mutex(), so that the ring can call back into this device. The three decoders are
// tried in turn and the first that accepts the frame decides its handling; a frame none accepts is
// logged and dropped.
void CInicDevice::transmit(const Bytes& frame, Mark mark)
{
    inic::MessageFrame m;
    inic::ResourceFrame r;
    inic::ConnectFrame c;
    if (inic::decode(frame, m))
    {
        // The failure is reported at once, whether or not the client asked for a status, and
        // nothing is entered in mPendingStatuses.
        if (mark.corrupt)
        {
            // A frame that fails its check never reaches the ring.
            log("crc", "tag=" + std::to_string(m.tag) + " status=6");
            inic::StatusFrame s{m.tag,    uint8_t(TX_FAILED), m.type,     m.target,
                                m.fblock, m.instance,         m.function, m.opType};
            pushFrame(true, inic::encode(s), inic::INT_CONTROL_RX);
            return;
        }
        Message out;
        out.target = m.target;
        out.fblock = m.fblock;
        out.instance = m.instance;
        out.function = m.function;
        out.opType = m.opType;
        out.txControl = m.info & 1;
        out.kind = m.kind == inic::FRAME_PACKET ? 2 : 1;
        out.type = m.type;
        out.tag = m.tag;
        // Just the payload is moved out; the header fields of m are still needed for mLastSent and
        // expectStatus().
        out.payload = std::move(m.payload);
        {
            std::lock_guard<std::mutex> g(mutex());
            // Keeps the newest header for each function, so that the txstatus command can later
            // make up a status for it. The 0 is a placeholder the command overwrites.
            mLastSent[m.function] =
                inic::StatusFrame{m.tag, 0, m.type, m.target, m.fblock, m.instance, m.function, m.opType};
        }
        // Must come before the send: the ring may report the status before send() returns, and
        // onTxStatus() would then find no entry and log it as late.
        if (out.txControl == 1)
            expectStatus(m);
        mRing.send(mNode, std::move(out));
    }
    else if (inic::decode(frame, r, false))
    {
        // The ring never sees the request, so the client waits for an answer that does not come.
        if (mark.lost)
            log("lost-answer", "tag=" + std::to_string(r.tag) + " op=" + std::to_string(r.op));
        else
            mRing.resource(mNode, r.tag, r.op, r.data);
    }
    else if (inic::decode(frame, c, false))
    {
        PacketConnect pc;
        pc.op = c.op;
        pc.target = c.target;
        pc.fblock = c.fblock;
        pc.instance = c.instance;
        pc.function = c.function;
        pc.opType = c.opType;
        mRing.packetConnect(mNode, pc);
    }
    else
        log("bad-frame", TransactionLog::bytes("data", frame));
}

// ---------------------------------------------------------------- the ring

void CInicDevice::onLock(bool stable)
{
    std::lock_guard<std::mutex> g(mutex());
    // The ring's news of before a stop may still arrive: a stopped chip is off the ring.
    if (!(mRegs.value("status") & inic::STATUS_STARTED))
        return;
    // Only the status register changes; no interrupt is raised, so a client learns of it by
    // reading.
    if (stable)
        statusLocked(inic::STATUS_LOCKED, 0);
    else
        statusLocked(0, inic::STATUS_LOCKED);
}

void CInicDevice::onNetOn(uint8_t mpr, uint8_t position, uint8_t boundary)
{
    std::lock_guard<std::mutex> g(mutex());
    if (!(mRegs.value("status") & inic::STATUS_STARTED))
        return;
    // Replaces the upper half and keeps the address: mpr 5, position 2 and address 0x0102 give
    // 0x05020102. The group register is treated alike, with the boundary above its low 16 bits.
    uint32_t node = mRegs.value("node");
    mRegs.setValue("node", (node & 0xFFFFu) | uint32_t(position) << 16 | uint32_t(mpr) << 24);
    mRegs.setValue("group", (mRegs.value("group") & 0xFFFFu) | uint32_t(boundary) << 16);
    mRegs.setValue("delay", position);
    statusLocked(inic::STATUS_LOCKED | inic::STATUS_NET_ON, 0);
    // The address and node count follow; the status change is raised with the last.
    mLockPending = true;
}

void CInicDevice::onNetOff()
{
    std::lock_guard<std::mutex> g(mutex());
    // The bits go even on a stopped chip, but the interrupt needs STARTED. After a client's own
    // stop, writeRegisterLocked() has already raised it, so the ring's echo adds nothing.
    statusLocked(0, inic::STATUS_LOCKED | inic::STATUS_NET_ON);
    mLockPending = false;
    if (mRegs.value("status") & inic::STATUS_STARTED)
        interruptLocked(inic::INT_NET_OFF);
}

void CInicDevice::onAddress(uint16_t address)
{
    std::lock_guard<std::mutex> g(mutex());
    // The address is stored even while the chip is stopped or coming up. The interrupt is for a
    // real change on a running net: while mLockPending is set, onNodeCount() will announce the
    // address together with the rest.
    uint32_t node = mRegs.value("node");
    mRegs.setValue("node", (node & 0xFFFF0000u) | address);
    if (!mLockPending && (mRegs.value("status") & inic::STATUS_NET_ON) && (node & 0xFFFFu) != address)
        interruptLocked(inic::INT_STATUS_CHANGE);
}

void CInicDevice::onNodeCount(uint8_t mpr, uint8_t position)
{
    std::lock_guard<std::mutex> g(mutex());
    if (!(mRegs.value("status") & inic::STATUS_STARTED))
        return;
    mRegs.setValue("node", (mRegs.value("node") & 0xFFFFu) | uint32_t(position) << 16 | uint32_t(mpr) << 24);
    // Ends the sequence begun by onNetOn(). From here a new address raises its own
    // INT_STATUS_CHANGE.
    mLockPending = false;
    interruptLocked(inic::INT_NET_ON);
}

void CInicDevice::onMessage(const Message& m)
{
    inic::MessageFrame f;
    f.kind = m.kind == 2 ? inic::FRAME_PACKET : inic::FRAME_CONTROL;
    f.target = m.target;
    f.source = m.source;
    f.fblock = m.fblock;
    f.instance = m.instance;
    f.function = m.function;
    f.opType = m.opType;
    f.type = m.type;
    {
        std::lock_guard<std::mutex> g(mutex());
        // The low half of node is the own address. If that is 0x0102, a target of 0x03C8 gives
        // info 2, while 0x0102 and 0x0410 give 0.
        uint16_t own = uint16_t(mRegs.value("node"));
        // Broadcast and group messages carry receive information 2.
        f.info = m.target != own && m.target < 0x0400 ? 2 : 0;
    }
    f.payload = m.payload;
    // The queue and the interrupt bit follow from the same kind, so the bit tells the client which
    // sort of frame waits. The lock was released above because pushFrame() takes it.
    pushFrame(f.kind == inic::FRAME_CONTROL, inic::encode(f),
              f.kind == inic::FRAME_CONTROL ? inic::INT_CONTROL_RX : inic::INT_PACKET_RX);
}

void CInicDevice::onTxStatus(int status, const Message& m)
{
    {
        std::lock_guard<std::mutex> g(mutex());
        // An entry exists from expectStatus() until either this method or the watcher removes it.
        // Removal happens under the lock, so whichever comes first reports and the client gets one
        // status for the message.
        auto it = mPendingStatuses.begin();
        while (it != mPendingStatuses.end() && it->failed.tag != m.tag)
            ++it;
        if (it == mPendingStatuses.end())
        {
            // Reported failed already (or before a chip reset): the chip tells once.
            log("late-status", "tag=" + std::to_string(m.tag) + " status=" + std::to_string(status));
            return;
        }
        mPendingStatuses.erase(it);
    }
    inic::StatusFrame s{m.tag, uint8_t(status), m.type, m.target, m.fblock, m.instance, m.function, m.opType};
    pushFrame(true, inic::encode(s), inic::INT_CONTROL_RX);
}

// ---------------------------------------------------------------- transmission time-out

void CInicDevice::expectStatus(const inic::MessageFrame& m)
{
    uint8_t failed = uint8_t(m.type == 4 ? TX_PACKET_FAILED : TX_FAILED);
    // The time is taken under the lock and the same delay is added for each entry, so appending
    // keeps the list sorted by deadline. watchStatuses() relies on that when it looks at the front
    // alone.
    std::lock_guard<std::mutex> g(mutex());
    mPendingStatuses.push_back(
        PendingStatus{inic::StatusFrame{m.tag, failed, m.type, m.target, m.fblock, m.instance, m.function, m.opType},
                      std::chrono::steady_clock::now() + std::chrono::milliseconds(kTxStatusTimeoutMs)});
    // Wakes a watcher that found the list empty and is waiting without a deadline.
    mStatusCv.notify_all();
}

// Sleeps until the oldest deadline, or until notified when nothing is pending. Any wake-up before
// the deadline goes back to the top, where the stop flag and the list are examined again.
void CInicDevice::watchStatuses()
{
    std::unique_lock<std::mutex> g(mutex());
    for (;;)
    {
        if (mStopping)
            return;
        if (mPendingStatuses.empty())
        {
            mStatusCv.wait(g);
            continue;
        }
        // One time-out for all: the oldest ends first.
        if (mStatusCv.wait_until(g, mPendingStatuses.front().deadline) != std::cv_status::timeout)
            continue;
        std::vector<inic::StatusFrame> expired;
        auto now = std::chrono::steady_clock::now();
        // The front may have been answered during the wait, so emptiness and deadline are tested
        // again before anything is declared expired.
        while (!mPendingStatuses.empty() && mPendingStatuses.front().deadline <= now)
        {
            expired.push_back(mPendingStatuses.front().failed);
            mPendingStatuses.pop_front();
        }
        // pushFrame() takes the lock itself. The expired entries are already off the list, so a
        // status that arrives now is logged as late and not reported a second time.
        g.unlock();
        for (const inic::StatusFrame& s : expired)
        {
            log("tx-timeout", "tag=" + std::to_string(s.tag) + " status=" + std::to_string(s.status));
            pushFrame(true, inic::encode(s), inic::INT_CONTROL_RX);
        }
        g.lock();
    }
}

void CInicDevice::onResourceAnswer(uint16_t tag, uint8_t op, uint8_t status, const std::vector<uint8_t>& info)
{
    inic::ResourceFrame r;
    r.tag = tag;
    r.op = op;
    r.status = status;
    r.data = info;
    // The true selects the answer layout, where transmit() decodes requests with false. Connect
    // answers go out the same way and share INT_RESOURCE, so the client tells them apart by the
    // frame.
    pushFrame(true, inic::encode(r, true), inic::INT_RESOURCE);
}

void CInicDevice::onConnectAnswer(const PacketConnect& c, uint8_t result)
{
    inic::ConnectFrame f;
    // The answer carries the result in the field that holds the operation in a request.
    f.op = result;
    f.target = c.target;
    f.fblock = c.fblock;
    f.instance = c.instance;
    f.function = c.function;
    f.opType = c.opType;
    pushFrame(true, inic::encode(f, true), inic::INT_RESOURCE);
}

void CInicDevice::onBoundary(uint8_t boundary)
{
    std::lock_guard<std::mutex> g(mutex());
    // Keeps the group address in the low half. Unlike onAddress(), this raises the interrupt
    // without comparing with the old value.
    mRegs.setValue("group", (mRegs.value("group") & 0xFFFFu) | uint32_t(boundary) << 16);
    interruptLocked(inic::INT_STATUS_CHANGE);
}

void CInicDevice::onRemoteLabels(const std::vector<uint16_t>& labels)
{
    std::lock_guard<std::mutex> g(mutex());
    // Replaces the whole list without an interrupt; the client asks for single labels through
    // DCMD_INIC_REMOTE_LABEL.
    mRemoteLabels = labels;
}

// codingerrors N K, version N V1..V7, reason N R, txstatus N CODE FUNC, reset N
int CInicDevice::command(const std::vector<std::string>& w)
{
    // A unique_lock, because the txstatus branch has to release it before pushFrame().
    std::unique_lock<std::mutex> g(mutex());
    unsigned long v = 0, v2 = 0;
    if (w.size() == 3 && w[0] == "codingerrors" && number(w[2], 0xFFFF, v))
        mRegs.setValue("coding-errors", uint32_t(v));
    else if (w.size() == 3 && w[0] == "reason" && number(w[2], 0xFF, v))
        mRegs.setValue("reason", uint32_t(v));
    else if (w.size() == 2 + inic::kVersionWords && w[0] == "version")
    {
        // The words are all parsed before a register is set, so a bad one leaves the old version
        // complete.
        std::vector<uint32_t> words;
        for (size_t i = 2; i < w.size(); ++i)
        {
            if (!number(w[i], 0xFFFFFFFFul, v))
                return EINVAL;
            words.push_back(uint32_t(v));
        }
        for (unsigned i = 0; i < inic::kVersionWords; ++i)
            mRegs.setValue("version" + std::to_string(i + 1), words[i]);
    }
    else if (w.size() == 4 && w[0] == "txstatus" && number(w[2], 0xFF, v) && number("0x" + w[3], 0xFFFF, v2) &&
             mLastSent.count(uint16_t(v2)))
    {
        // A status of any code for the last message of that function.
        inic::StatusFrame s = mLastSent[uint16_t(v2)];
        // Works on a copy, so the stored header can be used again. The function word is hex
        // without a prefix: "0A1" finds function 0x0A1, while a function not sent since the client
        // opened the device gives EINVAL.
        s.status = uint8_t(v);
        log("txstatus", "tag=" + std::to_string(s.tag) + " status=" + std::to_string(v));
        g.unlock();
        pushFrame(true, inic::encode(s), inic::INT_CONTROL_RX);
    }
    else if (w.size() == 2 && w[0] == "reset")
    {
        // The chip restarts: stopped, off the ring, its queues empty.
        uint32_t s = mRegs.value("status");
        statusLocked(0, inic::STATUS_STARTED | inic::STATUS_LOCKED | inic::STATUS_NET_ON);
        mRegs.setValue("coding-errors", 0);
        if (s & inic::STATUS_STARTED)
            mRing.nodeCommand(mNode, "stop");
        // A status the ring still delivers for these messages finds no entry and ends up in the
        // log.
        mPendingStatuses.clear();
        log("chip-reset", "node=" + mNode);
        interruptLocked(inic::INT_CHIP_RESET | (s & inic::STATUS_NET_ON ? inic::INT_NET_OFF : 0u));
    }
    else
        return EINVAL;
    return 0;
}

// ---------------------------------------------------------------- control and power

std::string CInicDevice::set(const std::string& field, const std::string& value)
{
    if (field == "tx-hold" && (value == "0" || value == "1"))
    {
        // Clearing the hold sends the waiting frames in this thread before the call returns;
        // setting it makes the send loop end at once.
        mHold = value == "1";
        sendWrittenLocked();
        return "";
    }
    return devsim::FrameQueueDevice::set(field, value);
}

std::string CInicDevice::status()
{
    // The text needs 30 characters and a NUL, as both values print as eight digits.
    char b[96];
    snprintf(b, sizeof b, "status=%08X node=%08X ", mRegs.value("status"), mRegs.value("node"));
    return b + devsim::FrameQueueDevice::status();
}

void CInicDevice::reset()
{
    devsim::FrameQueueDevice::reset();
    // Cleared together with the base's queues; a leftover mark would be paired with the wrong
    // frame later.
    mMarks.clear();
    mPendingStatuses.clear();
    bool wasStarted = mRegs.value("status") & inic::STATUS_STARTED;
    mRegs.setValue("status", 0);
    mRegs.setValue("int-status", 0);
    // With the mask at 0 the bits set below raise nothing yet. They trigger in
    // writeRegisterLocked() when the client enables them.
    mRegs.setValue("int-mask", 0);
    mRegs.setValue("coding-errors", 0);
    if (wasStarted)
        mRing.nodeCommand(mNode, "stop");
    // Power back: the chip reports its reset once the client unmasks it.
    if (mServing)
        mRegs.setValue("int-status", inic::INT_CHIP_RESET | inic::INT_NET_OFF);
}

void CInicDevice::closing(plat_resmgr_context_t* ctp, devsim::OpenFile& file)
{
    devsim::FrameQueueDevice::closing(ctp, file);
    // One opener at a time: this was the host. Its frames, statuses and
    // interrupts die with it; the next host finds a stopped chip.
    devsim::FrameQueueDevice::reset();
    mMarks.clear();
    mPendingStatuses.clear();
    mLastSent.clear();
    uint32_t s = mRegs.value("status");
    // Drops just the three ring bits, using the old value again below to decide whether the ring
    // must be told.
    mRegs.setValue("status", s & ~(inic::STATUS_STARTED | inic::STATUS_LOCKED | inic::STATUS_NET_ON));
    mRegs.setValue("int-status", 0);
    mRegs.setValue("int-mask", 0);
    mLockPending = false;
    if (s & inic::STATUS_STARTED)
    {
        mRing.nodeCommand(mNode, "stop");
        log("host-gone", "node=" + mNode);
    }
}

// A cut fault: the chip loses its power at this access, as by "power inic0
// off"; the access fails like every later one until "power inic0 on".
bool CInicDevice::cutLocked(const std::optional<devsim::FaultRule>& rule)
{
    // Without a rule, or with one of another kind, the access goes on to faultEnds().
    if (!rule || rule->kind != devsim::FaultKind::Cut)
        return false;
    setPowerLocked(false);
    return true;
}

void CInicDevice::poweredOff()
{
    // Off the ring; the client's next access fails (EIO), the line tells it to look.
    if (mRegs.value("status") & inic::STATUS_STARTED)
        mRing.nodeCommand(mNode, "stop");
    // Zeroed after the test above, which needs STARTED to know whether the node was on the ring.
    // The line is then raised directly and not through interruptLocked(), so the client's mask
    // does not hold it back.
    mRegs.setValue("status", 0);
    if (mServing && board())
        if (devsim::InterruptLine* l = devsim::InterruptLine::of(*board(), mIrq))
            l->raise();
}

} // namespace mostsim

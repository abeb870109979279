// A component device: server-thread callbacks that queue each client request
// as an event, and the component-side handling and replies.
#include <runtime/ZyComponentReference.hpp>
#include <runtime/ZyPOSIXDevice.hpp>
#include <runtime/ZyPOSIXDeviceEvent.hpp>
#include <runtime/ZyPOSIXServerThread.hpp>
#include <runtime/ZyThread.hpp>

#include "ZyRuntimePrivate.hpp"

#include <corekit/ZyError.hpp>
#include <corekit/ZyOperatingSystem.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>

using ZyPOSIXDevice::SZyIORequestInfo;
using ZyPOSIXDevice::SZyRequestID;

namespace
{
constexpr std::uint32_t kHeaderSize = 16; // of the write and devctl messages and the devctl reply

// Rows by open id (unsigned), receive id (signed), serial (unsigned).
bool rowBefore(CZyPOSIXDevice::IORequest const& row, CZyPOSIXDevice::Key const& key)
{
    // This order keeps the rows of one open together. The open itself is stored under receive id 0
    // and serial 0, so a search for {openId, 0, 0} is where walks over an open's rows begin.
    if (row.openId != key.openId)
    {
        return row.openId < key.openId;
    }
    if (row.receiveId != key.receiveId)
    {
        return row.receiveId < key.receiveId;
    }
    return row.serial < key.serial;
}

std::uint32_t takeDeviceId()
{
    // Ids count up from 0 under a lock shared by all devices, because processEvent() compares them
    // to tell which device an event is for.
    static CZyCriticalSection sLock;
    static std::uint32_t sNext = 0;
    sLock.lock();
    std::uint32_t const id = sNext++;
    sLock.unlock();
    return id;
}

void* allocateEventStorage()
{
    return CZyPOSIXDeviceEvent::takeBlock();
}

void releaseEventStorage(void* storage)
{
    CZyPOSIXDeviceEvent::giveBlock(storage);
}

std::atomic<CZyPOSIXDevice::tClientRead> gClientRead(&plat_msg_read);

// Bytes of the client's message behind the header at offset, as received.
std::uint32_t sentBehind(plat_resmgr_context_t const* ctp, std::uint32_t claimed)
{
    // The header's claim is not enough, since a client can announce more than it sent. With 116
    // bytes in total and offset 0, 100 are left behind the 16-byte header: a claim of 500 becomes
    // 100, a claim of 40 stays 40.
    long const total = ctp->info.srcmsglen > 0 ? ctp->info.srcmsglen : ctp->info.msglen;
    long const room = total - static_cast<long>(ctp->offset) - static_cast<long>(kHeaderSize);
    if (room <= 0)
    {
        return 0;
    }
    return std::min<std::uint32_t>(claimed, static_cast<std::uint32_t>(room));
}
} // namespace

// Entry point of the server thread. The runnable lives on that thread's own stack, so it exists
// exactly as long as the thread runs it.
struct CZyPOSIXDevice::SServerThreadStart
{
    static void run(void* argument, CZyThread&)
    {
        CZyPOSIXServerThread runnable(*static_cast<CZyPOSIXInterface*>(argument));
        CZyThread::run(runnable);
    }
};

CZyPOSIXInterface::SZyCallbacks const& CZyPOSIXDevice::callbacks()
{
    static CZyPOSIXInterface::SZyCallbacks const sTable = {&connectOpen, &ioClose,   &ioRead,  &ioWrite,
                                                           &ioDevCtl,    &ioUnblock, &ioNotify};
    return sTable;
}

CZyPOSIXDevice::CZyPOSIXDevice(char const* path, mode_t mode, CZyPOSIXDeviceHandler& handler, char const* threadName)
    : mServerContextId(CZyThread::INVALID_CONTEXT_ID), mDeviceId(0), mRequestCounter(0), mpHandler(&handler),
      mInterface(path, mode & 0777, callbacks(), this), mModifiedAt(-1), mAccessedAt(-1)
{
    // Each step needs the one before it: interface, thread, then event listener. After a failure
    // mServerContextId stays invalid, which tells the destructor that there is no listener to
    // remove and no thread to join.
    if (!mInterface.isReady())
    {
        return;
    }
    mDeviceId = takeDeviceId();
    unsigned short const id = CZyThread::start(&SServerThreadStart::run, &mInterface, threadName);
    if (id == CZyThread::INVALID_CONTEXT_ID)
    {
        mInterface.cleanUp();
        return;
    }
    mServerContextId = id;
    CZyPOSIXDeviceEvent::addListener(*this);
}

CZyPOSIXDevice::~CZyPOSIXDevice()
{
    if (mServerContextId != CZyThread::INVALID_CONTEXT_ID)
    {
        // The listener goes first and the thread is joined next, so no callback can add rows while
        // the reserved blocks of the remaining ones are given back below.
        CZyPOSIXDeviceEvent::removeListener(*this);
        CZyThread::join(mServerContextId);
        mServerContextId = CZyThread::INVALID_CONTEXT_ID;
    }
    mLock.lock();
    for (std::uint32_t i = 0; i < mRequests.size(); ++i)
    {
        releaseEventStorage(mRequests[i].eventStorage);
        mRequests[i].eventStorage = nullptr;
    }
    mLock.unlock();
    mpHandler = nullptr;
    mInterface.cleanUp();
}

// Returns the function used until now, so that a test can put it back; null restores
// plat_msg_read.
CZyPOSIXDevice::tClientRead CZyPOSIXDevice::setClientReadForTest(tClientRead read)
{
    return gClientRead.exchange(read != nullptr ? read : &plat_msg_read);
}

// ---- server thread ----

CZyPOSIXDevice* CZyPOSIXDevice::fromOCB(plat_iofunc_ocb_t* ocb)
{
    CZyPOSIXInterface* const interface = ocb != nullptr ? CZyPOSIXInterface::fromAttribute(ocb->attr) : nullptr;
    return interface != nullptr ? static_cast<CZyPOSIXDevice*>(interface->getUser()) : nullptr;
}

int CZyPOSIXDevice::connectOpen(plat_resmgr_context_t* ctp, plat_io_open_t* msg, plat_iofunc_attr_t* attr, void* extra)
{
    CZyPOSIXInterface* const interface = CZyPOSIXInterface::fromAttribute(attr);
    CZyPOSIXDevice* const self = interface != nullptr ? static_cast<CZyPOSIXDevice*>(interface->getUser()) : nullptr;
    if (self == nullptr)
    {
        return ENOSYS;
    }
    // Both blocks first: a failed allocation then refuses the open before
    // an OCB exists.
    void* const storage = allocateEventStorage();
    void* const eventMemory = allocateEventStorage();
    // One block carries the OPEN event sent below. The other stays in the row for the CLOSE event,
    // so that a close needs no allocation and cannot fail for lack of memory.
    if (storage == nullptr || eventMemory == nullptr)
    {
        releaseEventStorage(storage);
        releaseEventStorage(eventMemory);
        return ENOMEM;
    }
    int const result = plat_iofunc_open_default(ctp, msg, attr, extra);
    if (result != 0)
    {
        releaseEventStorage(storage);
        releaseEventStorage(eventMemory);
        return result;
    }
    CZyPOSIXInterface::SZyOCB const* const ocb = static_cast<CZyPOSIXInterface::SZyOCB*>(plat_resmgr_ocb(ctp));
    std::uint32_t const openId = ocb != nullptr ? ocb->openId : interface->getNextOpenId();
    IORequest row = {};
    row.openId = openId;
    row.eventStorage = storage;
    row.kind = KIND_OPEN;
    row.messageOffset = static_cast<std::int32_t>(ctp->offset);
    Key const key = {openId, 0, 0};
    self->mLock.lock();
    bool const inserted = self->mRequests.insert(self->mRequests.lowerBound(key, &rowBefore), row);
    // The open id moves on only when the row is stored, and under the same lock as the insertion.
    if (inserted)
    {
        interface->advanceOpenId();
    }
    self->mLock.unlock();
    if (!inserted)
    {
        releaseEventStorage(storage);
        releaseEventStorage(eventMemory);
        return ENOMEM;
    }
    SZyIORequestInfo info = {};
    info.words[0] = openId;
    (::new (eventMemory) CZyPOSIXDeviceEvent(self->mDeviceId, CZyPOSIXDeviceEvent::OPEN, info))->send();
    return 0;
}

// Turns a client request into a row and an event. The row's spare block is kept for a later
// UNBLOCK event, which then needs no memory of its own. The row goes in before the event is sent,
// because the component may answer at once and has to find it. On any failure both blocks go back
// and the client gets ENOMEM.
int CZyPOSIXDevice::queueRequest(plat_resmgr_context_t* ctp, IORequest row, std::uint32_t reason, SZyIORequestInfo info)
{
    void* const storage = allocateEventStorage();
    void* const eventMemory = allocateEventStorage();
    if (storage == nullptr || eventMemory == nullptr)
    {
        releaseEventStorage(storage);
        releaseEventStorage(eventMemory);
        return ENOMEM;
    }
    row.receiveId = ctp->rcvid;
    row.eventStorage = storage;
    row.messageOffset = static_cast<std::int32_t>(ctp->offset);
    mLock.lock();
    // The kernel can use a receive id again, so the serial tells a new request from an older one
    // with the same receive id and open id.
    row.serial = mRequestCounter;
    Key const key = {row.openId, row.receiveId, row.serial};
    bool const inserted = mRequests.insert(mRequests.lowerBound(key, &rowBefore), row);
    if (inserted)
    {
        ++mRequestCounter;
    }
    mLock.unlock();
    if (!inserted)
    {
        releaseEventStorage(storage);
        releaseEventStorage(eventMemory);
        return ENOMEM;
    }
    SZyRequestID const id = {row.receiveId, row.serial, row.openId};
    info.setRequestId(id);
    (::new (eventMemory) CZyPOSIXDeviceEvent(mDeviceId, reason, info))->send();
    // Keeps the client blocked: one of the reply methods, an unblock or a close answers it later.
    return PLAT_RESMGR_NOREPLY;
}

int CZyPOSIXDevice::queueTransfer(plat_resmgr_context_t* ctp, plat_iofunc_ocb_t* ocb, int verified, std::uint32_t xtype,
                                  std::int32_t nbytes, bool isRead)
{
    CZyPOSIXDevice* const self = fromOCB(ocb);
    if (self == nullptr)
    {
        return EBADF;
    }
    // The callers run the platform's access check while passing arguments; its error goes straight
    // back to the client and nothing is queued.
    if (verified != 0)
    {
        return verified;
    }
    // Transfers with an extended type, such as those carrying their own file offset, are refused
    // rather than treated as plain ones.
    if ((xtype & PLAT_IO_XTYPE_MASK) != PLAT_IO_XTYPE_NONE)
    {
        return ENOSYS;
    }
    // A negative count is treated as 0, so the unsigned sizes below cannot become huge.
    std::uint32_t const size = nbytes > 0 ? static_cast<std::uint32_t>(nbytes) : 0u;
    IORequest row = {};
    row.openId = reinterpret_cast<CZyPOSIXInterface::SZyOCB*>(ocb)->openId;
    SZyIORequestInfo info = {};
    if (isRead)
    {
        row.replyCapacity = size;
        row.kind = KIND_READ;
        ZyPOSIXDevice::SZyReadRequestInfo const record = {size};
        info.setRecord(record);
    }
    else
    {
        // The size the header claims, bounded by the bytes that came.
        row.inputSize = sentBehind(ctp, size);
        row.kind = KIND_WRITE;
        ZyPOSIXDevice::SZyWriteRequestInfo const record = {row.inputSize};
        info.setRecord(record);
    }
    return self->queueRequest(ctp, row, isRead ? CZyPOSIXDeviceEvent::READ : CZyPOSIXDeviceEvent::WRITE, info);
}

int CZyPOSIXDevice::ioRead(plat_resmgr_context_t* ctp, plat_io_read_t* msg, plat_iofunc_ocb_t* ocb)
{
    return queueTransfer(ctp, ocb, plat_iofunc_read_verify(ctp, msg, ocb, nullptr), msg->xtype, msg->nbytes, true);
}

int CZyPOSIXDevice::ioWrite(plat_resmgr_context_t* ctp, plat_io_write_t* msg, plat_iofunc_ocb_t* ocb)
{
    return queueTransfer(ctp, ocb, plat_iofunc_write_verify(ctp, msg, ocb, nullptr), msg->xtype, msg->nbytes, false);
}

int CZyPOSIXDevice::ioDevCtl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, plat_iofunc_ocb_t* ocb)
{
    CZyPOSIXDevice* const self = fromOCB(ocb);
    if (self == nullptr)
    {
        return EBADF;
    }
    // The platform answers its standard commands itself. What it leaves as PLAT_RESMGR_DEFAULT
    // goes to the component.
    int const standard = plat_iofunc_devctl_default(ctp, msg, ocb);
    if (standard != PLAT_RESMGR_DEFAULT)
    {
        return standard;
    }
    std::uint32_t const command = static_cast<std::uint32_t>(msg->dcmd);
    IORequest row = {};
    row.openId = reinterpret_cast<CZyPOSIXInterface::SZyOCB*>(ocb)->openId;
    row.kind = KIND_DEVCTL;
    row.devctlCommand = command;
    // The command's direction bits decide which sizes count: data towards the device is limited to
    // the bytes received, data back to the client to the size it announced. A command with both
    // bits set gets both, one with neither gets 0 and 0.
    row.inputSize = (command & PLAT_DEVDIR_TO) != 0 ? sentBehind(ctp, msg->nbytes) : 0u;
    row.replyCapacity = (command & PLAT_DEVDIR_FROM) != 0 ? msg->nbytes : 0u;
    SZyIORequestInfo info = {};
    ZyPOSIXDevice::SZyDevctlRequestInfo const record = {row.inputSize, row.replyCapacity, command};
    info.setRecord(record);
    return self->queueRequest(ctp, row, CZyPOSIXDeviceEvent::DEVCTL, info);
}

int CZyPOSIXDevice::ioUnblock(plat_resmgr_context_t* ctp, plat_io_pulse_t* msg, plat_iofunc_ocb_t* ocb)
{
    int const standard = plat_iofunc_unblock_default(ctp, msg, ocb);
    if (standard != PLAT_RESMGR_DEFAULT)
    {
        return standard;
    }
    CZyPOSIXDevice* const self = fromOCB(ocb);
    if (self == nullptr)
    {
        return PLAT_RESMGR_DEFAULT;
    }
    std::uint32_t const openId = reinterpret_cast<CZyPOSIXInterface::SZyOCB*>(ocb)->openId;
    // The serial is not known here, so the search uses 0 and lands on the lowest serial of this
    // open and receive id.
    Key const key = {openId, ctp->rcvid, 0};
    CZyPOSIXDeviceEvent* event = nullptr;
    self->mLock.lock();
    std::uint32_t const index = self->mRequests.lowerBound(key, &rowBefore);
    if (index < self->mRequests.size())
    {
        IORequest& row = self->mRequests[index];
        // The search may land on another client's row or on the open's own, so the ids and the
        // kind are checked. The flag and the null test keep a second unblock for the same request
        // from being reported again.
        if (row.openId == openId && row.receiveId == ctp->rcvid && row.kind != KIND_OPEN &&
            (row.flags & FLAG_UNBLOCK_REPORTED) == 0 && row.eventStorage != nullptr)
        {
            SZyIORequestInfo info = {};
            SZyRequestID const id = {row.receiveId, row.serial, row.openId};
            info.setRequestId(id);
            event = ::new (row.eventStorage) CZyPOSIXDeviceEvent(self->mDeviceId, CZyPOSIXDeviceEvent::UNBLOCK, info);
            row.flags |= FLAG_UNBLOCK_REPORTED;
            // The block now belongs to the event. Clearing the pointer keeps drop() from giving it
            // back a second time.
            row.eventStorage = nullptr;
        }
    }
    self->mLock.unlock();
    if (event != nullptr)
    {
        event->send();
    }
    // Only the component's reply releases the client.
    return PLAT_RESMGR_NOREPLY;
}

int CZyPOSIXDevice::ioNotify(plat_resmgr_context_t* ctp, plat_io_notify_t* msg, plat_iofunc_ocb_t* ocb)
{
    CZyPOSIXDevice* const self = fromOCB(ocb);
    if (self == nullptr)
    {
        return EBADF;
    }
    std::uint32_t conditions = 0;
    if ((msg->flags & PLAT_NOTIFY_COND_INPUT) != 0)
    {
        conditions |= ZyPOSIXDevice::SZyIONotifyRequestInfo::INPUT;
    }
    if ((msg->flags & PLAT_NOTIFY_COND_OUTPUT) != 0)
    {
        conditions |= ZyPOSIXDevice::SZyIONotifyRequestInfo::OUTPUT;
    }
    if ((msg->flags & PLAT_NOTIFY_COND_OBAND) != 0)
    {
        conditions |= ZyPOSIXDevice::SZyIONotifyRequestInfo::OUT_OF_BAND;
    }
    SZyIORequestInfo info = {};
    ZyPOSIXDevice::SZyIONotifyRequestInfo const record = {conditions};
    info.setRecord(record);
    // Created before the notification is armed, so a lack of memory is reported while nothing has
    // changed yet.
    CZyPOSIXDeviceEvent* const event =
        new (std::nothrow) CZyPOSIXDeviceEvent(self->mDeviceId, CZyPOSIXDeviceEvent::IONOTIFY, info);
    if (event == nullptr)
    {
        return ENOMEM;
    }
    self->mLock.lock();
    int const result = plat_iofunc_notify(ctp, msg, self->mInterface.getNotifyLists(), 0, nullptr, 3);
    self->mLock.unlock();
    // The component is told just for this result of plat_iofunc_notify; otherwise the prepared
    // event is deleted unsent.
    if (result == PLAT_RESMGR_NPARTS(1))
    {
        event->send();
    }
    else
    {
        delete event;
    }
    return result;
}

// Rows are marked closed rather than removed, because the component may still hold their request
// ids and should get CLOSED for them. They go when the component handles the CLOSE event, or
// earlier when it tries to complete one. The open id is read at the start, since the last call
// hands the OCB to the platform's close.
int CZyPOSIXDevice::ioClose(plat_resmgr_context_t* ctp, void* reserved, plat_iofunc_ocb_t* ocb)
{
    CZyPOSIXDevice* const self = fromOCB(ocb);
    if (self != nullptr)
    {
        std::uint32_t const openId = reinterpret_cast<CZyPOSIXInterface::SZyOCB*>(ocb)->openId;
        Key const key = {openId, 0, 0};
        CZyPOSIXDeviceEvent* event = nullptr;
        self->mLock.lock();
        for (std::uint32_t i = self->mRequests.lowerBound(key, &rowBefore);
             i < self->mRequests.size() && self->mRequests[i].openId == openId; ++i)
        {
            IORequest& row = self->mRequests[i];
            if (row.kind != KIND_OPEN && (row.flags & FLAG_CLOSED) == 0)
            {
                // A client thread still waiting on the closed open would wait
                // for ever: no later reply can reach it.
                plat_msg_error(row.receiveId, EBADF);
            }
            row.flags |= FLAG_CLOSED;
            if (row.kind == KIND_OPEN && row.eventStorage != nullptr)
            {
                SZyIORequestInfo info = {};
                info.words[0] = openId;
                // Built in the block reserved by connectOpen(). Taking it from the row also
                // ensures that a second pass would send no further CLOSE event.
                event = ::new (row.eventStorage) CZyPOSIXDeviceEvent(self->mDeviceId, CZyPOSIXDeviceEvent::CLOSE, info);
                row.eventStorage = nullptr;
            }
        }
        self->mLock.unlock();
        if (event != nullptr)
        {
            event->send();
        }
        self->mLock.lock();
        plat_iofunc_notify_remove(ctp, self->mInterface.getNotifyLists());
        self->mLock.unlock();
    }
    return plat_iofunc_close_ocb_default(ctp, reserved, ocb);
}

// ---- component thread ----

void CZyPOSIXDevice::processEvent(CZyPOSIXDeviceEvent const& event)
{
    // The event carries just a device id, so events of other devices are dropped here, as are
    // those that arrive when the device is not ready.
    if (event.getDeviceId() != mDeviceId || mpHandler == nullptr || !isReady())
    {
        return;
    }
    SZyIORequestInfo const& info = event.getInfo();
    switch (event.getReason())
    {
    case CZyPOSIXDeviceEvent::OPEN:
        mpHandler->open(*this, info.openId());
        break;
    case CZyPOSIXDeviceEvent::CLOSE:
    {
        std::uint32_t const openId = info.openId();
        // The handler runs before the rows are dropped and without the lock, so it can still call
        // the reply methods and gets CLOSED for its open requests.
        mpHandler->close(*this, openId);
        Key const key = {openId, 0, 0};
        mLock.lock();
        std::uint32_t const first = mRequests.lowerBound(key, &rowBefore);
        // Removing a row moves the following ones down, so the index stays at first until another
        // open id or the end comes up.
        while (first < mRequests.size() && mRequests[first].openId == openId)
        {
            drop(first);
        }
        mLock.unlock();
        break;
    }
    case CZyPOSIXDeviceEvent::UNBLOCK:
    {
        SZyRequestID const id = info.requestId();
        mpHandler->unblock(*this, id);
        // Answers with EINTR in case the handler did not reply. If it did, the row is gone, and
        // errorReply() returns the lookup's result without sending anything to the client.
        if (errorReply(id, EINTR) == KERNEL_FAILED)
        {
            ZyError::reportOSError(ZyRuntimePrivate::sSyslogCode, ZySyslog::ERROR, ZyOperatingSystem::getLastError(),
                                   "CZyPOSIXDevice: cannot unblock client");
        }
        break;
    }
    case CZyPOSIXDeviceEvent::READ:
        mpHandler->read(*this, info.requestId(), info.record<ZyPOSIXDevice::SZyReadRequestInfo>());
        break;
    case CZyPOSIXDeviceEvent::WRITE:
        mpHandler->write(*this, info.requestId(), info.record<ZyPOSIXDevice::SZyWriteRequestInfo>());
        break;
    case CZyPOSIXDeviceEvent::DEVCTL:
        mpHandler->devctl(*this, info.requestId(), info.record<ZyPOSIXDevice::SZyDevctlRequestInfo>());
        break;
    case CZyPOSIXDeviceEvent::IONOTIFY:
        mpHandler->ionotify(*this, info.record<ZyPOSIXDevice::SZyIONotifyRequestInfo>());
        break;
    default:
        break;
    }
}

void CZyPOSIXDevice::ionotify(ZyPOSIXDevice::SZyIONotifyRequestInfo const& info)
{
    // The notify lists are also changed by ioNotify() and ioClose() on the server thread, hence
    // the lock.
    mLock.lock();
    if ((info.conditions & ZyPOSIXDevice::SZyIONotifyRequestInfo::INPUT) != 0)
    {
        mInterface.triggerIONotifications(PLAT_IOFUNC_NOTIFY_INPUT);
    }
    if ((info.conditions & ZyPOSIXDevice::SZyIONotifyRequestInfo::OUTPUT) != 0)
    {
        mInterface.triggerIONotifications(PLAT_IOFUNC_NOTIFY_OUTPUT);
    }
    if ((info.conditions & ZyPOSIXDevice::SZyIONotifyRequestInfo::OUT_OF_BAND) != 0)
    {
        mInterface.triggerIONotifications(PLAT_IOFUNC_NOTIFY_OBAND);
    }
    mLock.unlock();
}

// Tells three failures apart: no such open, an open without this request, and a request whose open
// was closed. Must be called with mLock held, and the index is valid just until the rows change.
int CZyPOSIXDevice::find(SZyRequestID const& id, std::uint32_t& index) const
{
    Key const key = {id.openId, id.receiveId, id.serial};
    std::uint32_t const at = mRequests.lowerBound(key, &rowBefore);
    std::uint32_t const count = mRequests.size();
    // The search may land just behind the open's last row, so the row before it is checked too.
    // With one row {5,0,0} a search for {5,7,2} lands at 1, and row 0 shows that open 5 exists,
    // which gives NO_REQUEST instead of NO_OPEN.
    bool const openExists =
        (at < count && mRequests[at].openId == id.openId) || (at > 0 && mRequests[at - 1].openId == id.openId);
    if (!openExists)
    {
        return NO_OPEN;
    }
    if (at >= count)
    {
        return NO_REQUEST;
    }
    IORequest const& row = mRequests[at];
    if (row.openId != id.openId || row.receiveId != id.receiveId || row.serial != id.serial || row.kind == KIND_OPEN)
    {
        return NO_REQUEST;
    }
    // Set for a closed request too, because lookup() needs the index to drop it.
    index = at;
    return (row.flags & FLAG_CLOSED) != 0 ? CLOSED : 0;
}

int CZyPOSIXDevice::lookup(SZyRequestID const& id, std::uint32_t& index, bool completing)
{
    int const found = find(id, index);
    // An attempt to complete a closed request ends it, so its row can go at once. Partial reads
    // and writes leave it in place.
    if (found == CLOSED && completing)
    {
        drop(index);
    }
    if (found < 0)
    {
        // Clears the last error, so a request that was not found is not mistaken for a failed
        // kernel call, which leaves its error code there.
        ZyOperatingSystem::setLastError(0);
    }
    return found;
}

void CZyPOSIXDevice::drop(std::uint32_t index)
{
    // The caller holds mLock. Indices behind this one shift down by one.
    releaseEventStorage(mRequests[index].eventStorage);
    mRequests.remove(index);
}

// Last step of the replies, called after takeRequest() has released mLock, since it may take the
// lock itself. Failed results leave the file times alone. The error is set at the end so that the
// calls before it cannot overwrite it.
int CZyPOSIXDevice::finish(int result, int error, bool modified, bool accessed)
{
    // Times already set in this second are left alone: no lock, and no write
    // to the attribute that the server thread reads for each request.
    std::time_t const now = result >= 0 && (modified || accessed) ? std::time(nullptr) : -1;
    if (now >= 0 && ((modified && mModifiedAt.load(std::memory_order_relaxed) != now) ||
                     (accessed && mAccessedAt.load(std::memory_order_relaxed) != now)))
    {
        mLock.lock();
        mInterface.updateTime(modified, accessed);
        if (modified)
        {
            mModifiedAt.store(now, std::memory_order_relaxed);
        }
        if (accessed)
        {
            mAccessedAt.store(now, std::memory_order_relaxed);
        }
        mLock.unlock();
    }
    ZyOperatingSystem::setLastError(error);
    return result;
}

namespace
{
// The lock of a reply operation; the last error survives the unlock.
class CReplyLock
{
public:
    explicit CReplyLock(CZyCriticalSection& lock) : mLock(lock) { mLock.lock(); }
    ~CReplyLock()
    {
        int const error = errno;
        mLock.unlock();
        errno = error;
    }

private:
    CZyCriticalSection& mLock;
};
} // namespace

// Claims a request for its final reply. Because row and table entry part under the lock, one
// caller at most can complete a given id; a second one finds nothing. The messages to the client
// are then sent without the lock.
int CZyPOSIXDevice::takeRequest(SZyRequestID const& id, IORequest& row)
{
    CReplyLock const lock(mLock);
    std::uint32_t index = 0;
    int const found = lookup(id, index, true);
    if (found >= 0)
    {
        // The copy's eventStorage is stale after drop(), which has given that block back, so
        // callers must not use it.
        row = mRequests[index];
        drop(index);
    }
    return found;
}

int CZyPOSIXDevice::readReply(SZyRequestID const& id, void const* data, std::uint32_t size)
{
    IORequest row = {};
    int const found = takeRequest(id, row);
    if (found < 0)
    {
        return found;
    }
    // Limited to what the client still has room for: with a capacity of 100, 60 bytes written
    // earlier and a size of 80, n is 40 and the total 100. The subtraction cannot go below zero,
    // as bytesWritten grows by such limited amounts.
    std::uint32_t const n = std::min(size, row.replyCapacity - row.bytesWritten);
    std::uint32_t const total = row.bytesWritten + n;
    bool sent;
    // A single reply can carry the data when nothing was written before and the message starts at
    // offset 0. Otherwise the data is placed at its offset first, and the reply brings just the
    // total; it must come last, since it releases the client.
    if (row.bytesWritten == 0 && row.messageOffset == 0)
    {
        sent = plat_msg_reply(row.receiveId, static_cast<long>(n), data, n) == 0;
    }
    else
    {
        sent = (n == 0 || plat_msg_write(row.receiveId, data, n,
                                         static_cast<std::size_t>(row.messageOffset) + row.bytesWritten) >= 0) &&
               plat_msg_reply(row.receiveId, static_cast<long>(total), nullptr, 0) == 0;
    }
    if (!sent)
    {
        return finish(KERNEL_FAILED, errno, false, false);
    }
    return finish(static_cast<int>(total), 0, false, total > 0);
}

int CZyPOSIXDevice::readReply(SZyRequestID const& id)
{
    // Completes the read with the bytes that writeToClient() has already delivered.
    return readReply(id, nullptr, 0);
}

int CZyPOSIXDevice::readReply(SZyRequestID const& id, int error)
{
    return errorReply(id, error);
}

// Sends part of an answer and leaves the request open, so it can be called several times before
// the final reply. The lock is held during the transfer, because row refers into the table. A
// result of 0 means the size was 0 or the client's buffer is full.
int CZyPOSIXDevice::writeToClient(SZyRequestID const& id, void const* data, std::uint32_t size)
{
    CReplyLock const lock(mLock);
    std::uint32_t index = 0;
    int const found = lookup(id, index, false);
    if (found < 0)
    {
        return found;
    }
    IORequest& row = mRequests[index];
    std::uint32_t const n = std::min(size, row.replyCapacity - row.bytesWritten);
    if (n == 0)
    {
        ZyOperatingSystem::setLastError(0);
        return 0;
    }
    // A devctl answer starts with a header that devCtlReply() fills in later, so its data is
    // placed behind it: with offset 0 and 8 bytes already written, the next go to 24. Read data
    // has no header.
    std::size_t const offset =
        static_cast<std::size_t>(row.messageOffset) + row.bytesWritten + (row.kind == KIND_DEVCTL ? kHeaderSize : 0u);
    long const written = plat_msg_write(row.receiveId, data, n, offset);
    if (written < 0)
    {
        return KERNEL_FAILED;
    }
    // Counts what was really transferred, which decides where the next part goes and what the
    // final reply reports.
    row.bytesWritten += static_cast<std::uint32_t>(written);
    ZyOperatingSystem::setLastError(0);
    return static_cast<int>(written);
}

// Reads on from where the last call stopped: offset 0 with 60 bytes read continues at 16 + 60 =
// 76. The row is either a table entry under the lock or a copy from takeRequest(). A result of 0
// means there was nothing left or nothing was asked for.
long CZyPOSIXDevice::readClientData(IORequest& row, void* buffer, std::uint32_t size)
{
    std::uint32_t const n = std::min(size, row.inputSize - row.bytesRead);
    if (n == 0)
    {
        return 0;
    }
    long const got = gClientRead.load()(row.receiveId, buffer, n,
                                        static_cast<std::size_t>(row.messageOffset) + kHeaderSize + row.bytesRead);
    if (got > 0)
    {
        row.bytesRead += static_cast<std::uint32_t>(got);
    }
    return got;
}

int CZyPOSIXDevice::readFromClient(SZyRequestID const& id, void* buffer, std::uint32_t size)
{
    CReplyLock const lock(mLock);
    std::uint32_t index = 0;
    int const found = lookup(id, index, false);
    if (found < 0)
    {
        return found;
    }
    long const got = readClientData(mRequests[index], buffer, size);
    if (got < 0)
    {
        return KERNEL_FAILED;
    }
    ZyOperatingSystem::setLastError(0);
    return static_cast<int>(got);
}

// Fetches the rest of the input and completes the write. The read has to precede the reply, after
// which the client's message can no longer be read. The client is told the total over all parts:
// with 100 bytes sent and 60 read before, a size of 50 reads 40 and replies 100.
int CZyPOSIXDevice::writeReply(SZyRequestID const& id, void* buffer, std::uint32_t size)
{
    IORequest row = {};
    int const found = takeRequest(id, row);
    if (found < 0)
    {
        return found;
    }
    // Cleared so that an older error is not reported as the cause; a failure that sets none is
    // reported as EIO.
    errno = 0;
    if (readClientData(row, buffer, size) < 0)
    {
        // The client learns of the failure rather than waiting for ever.
        int const error = errno != 0 ? errno : EIO;
        plat_msg_error(row.receiveId, error);
        return finish(KERNEL_FAILED, error, false, false);
    }
    std::uint32_t const total = row.bytesRead;
    if (plat_msg_reply(row.receiveId, static_cast<long>(total), nullptr, 0) != 0)
    {
        return finish(KERNEL_FAILED, errno, false, false);
    }
    return finish(static_cast<int>(total), 0, total > 0, false);
}

int CZyPOSIXDevice::writeReply(SZyRequestID const& id)
{
    return writeReply(id, nullptr, 0);
}

int CZyPOSIXDevice::writeReply(SZyRequestID const& id, int error)
{
    return errorReply(id, error);
}

int CZyPOSIXDevice::devCtlReply(SZyRequestID const& id, void const* data, std::uint32_t size, int status)
{
    IORequest row = {};
    int const found = takeRequest(id, row);
    if (found < 0)
    {
        return found;
    }
    std::uint32_t const n = std::min(size, row.replyCapacity - row.bytesWritten);
    std::uint32_t const total = row.bytesWritten + n;
    plat_io_devctl_reply_t header = {};
    header.ret_val = status;
    header.nbytes = total;
    std::size_t const offset = static_cast<std::size_t>(row.messageOffset);
    bool sent;
    // With nothing written before, header and data go out in one reply. Otherwise the new data is
    // placed behind the earlier part, then the header at the front, since the total is known just
    // now, and an empty reply releases the client at the end.
    if (row.bytesWritten == 0)
    {
        plat_iov_t iov[2];
        PLAT_SETIOV(&iov[0], &header, sizeof header);
        PLAT_SETIOV(&iov[1], data, n);
        sent = plat_msg_replyv(row.receiveId, 0, iov, n > 0 ? 2 : 1) == 0;
    }
    else
    {
        sent = (n == 0 || plat_msg_write(row.receiveId, data, n, offset + kHeaderSize + row.bytesWritten) >= 0) &&
               plat_msg_write(row.receiveId, &header, sizeof header, offset) >= 0 &&
               plat_msg_reply(row.receiveId, 0, nullptr, 0) == 0;
    }
    if (!sent)
    {
        return finish(KERNEL_FAILED, errno, false, false);
    }
    // Data taken from the client counts as a modification, data given to it as an access; a
    // command can do both.
    return finish(static_cast<int>(total), 0, row.bytesRead > 0, total > 0);
}

int CZyPOSIXDevice::devCtlReply(SZyRequestID const& id)
{
    return devCtlReply(id, nullptr, 0, 0);
}

int CZyPOSIXDevice::devCtlReply(SZyRequestID const& id, int error)
{
    return errorReply(id, error);
}

// Ends a request of any kind with an error code; the readReply, writeReply and devCtlReply
// versions that take an error come here, as does the UNBLOCK event. Parts transferred before the
// error still update the file times. The result is 0 when the client was reached.
int CZyPOSIXDevice::errorReply(SZyRequestID const& id, int error)
{
    IORequest row = {};
    int const found = takeRequest(id, row);
    if (found < 0)
    {
        return found;
    }
    if (plat_msg_error(row.receiveId, error) != 0)
    {
        return finish(KERNEL_FAILED, errno, false, false);
    }
    return finish(0, 0, row.bytesRead > 0, row.bytesWritten > 0);
}

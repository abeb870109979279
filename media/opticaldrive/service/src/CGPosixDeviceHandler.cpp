/*
 * Answers the devctl commands of the drive's path. devctl sorts them: queue creation and
 * destruction run whether or not the drive is connected, the other named commands only while it
 * is, and commands without a name go to the base class. Loader records flow from updateQueues into
 * the queues and on to blocked readers, which stay in mWaiting without a reply until an entry, an
 * error, a close or an unblock ends the wait. Laser-on time has a second list, whose waiters share
 * one outstanding request. The drive handler's lock guards the lists, the queues and the pending
 * flag.
 */
#include <drivehandler/CGPosixDeviceHandler.hpp>
#include <drivehandler/CSGDriveHandlerImpl.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <plat/neutrino.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

using ZyPOSIXDevice::SZyDevctlRequestInfo;
using ZyPOSIXDevice::SZyRequestID;

namespace
{
const char* const kScope = "application_drivehandlerservice_CGPosixDeviceHandler";
CZyTraceScopeDef sTraceOpen(kScope, "open");
CZyTraceScopeDef sTraceDevctl(kScope, "devctl");
CZyTraceScopeDef sTraceQueue(kScope, "queue");
CZyTraceScopeDef sTraceLaser(kScope, "laserOnTime");

// DCMD_ZYDRV_START gets its name here, before zyDrvDcmdName is asked, so devctl finds it known
// whatever that function returns. A null result makes devctl pass the command to the base class.
const char* commandName(int code)
{
    return code == DCMD_ZYDRV_START ? "DCMD_ZYDRV_START" : zyDrvDcmdName(code);
}
} // namespace

CGPosixDeviceHandler::CGPosixDeviceHandler(CSGDriveHandlerImpl& driveHandler) : mDriveHandler(driveHandler)
{
    // Room for one waiter is taken up front, so the first laser-on time request is appended
    // without allocating; further waiters make the vector grow.
    mLaserOnTimeWaiting.reserve(1);
}

// Takes no lock, so no other thread may still be calling in. Waiters are dropped here without a
// reply; unblockWaitingClients is the method that ends queue waits with an error.
CGPosixDeviceHandler::~CGPosixDeviceHandler()
{
    CZyTraceScope const trace(sTraceQueue);
    for (uint32_t handle : mQueues.handles())
        trace.sendFormattedMessage("Deleted queue with handle = %d", int(handle));
    mQueues.clear();
    mWaiting.clear();
    mLaserOnTimeWaiting.clear();
}

// A strict order by open id, then receive id, then serial, as the binary search in
// getLoaderInfoQueued needs it. For example (2, 7, 1) comes before (2, 8, 0), because the serial
// counts only when both ids are equal.
bool CGPosixDeviceHandler::before(const SZyRequestID& a, const SZyRequestID& b)
{
    if (a.openId != b.openId)
        return a.openId < b.openId;
    if (a.receiveId != b.receiveId)
        return a.receiveId < b.receiveId;
    return a.serial < b.serial;
}

// All three parts must match: nothing here stops one opening from having several requests waiting,
// and unblock must remove only the one it was called for.
bool CGPosixDeviceHandler::same(const SZyRequestID& a, const SZyRequestID& b)
{
    return a.openId == b.openId && a.receiveId == b.receiveId && a.serial == b.serial;
}

// A failed read and a short one both give false, since the returned count must equal size. For a
// 4-byte handle a result of 3 or -1 is refused, and the caller decides what to answer.
bool CGPosixDeviceHandler::readExactly(CZyPOSIXDevice& device, const SZyRequestID& id, void* buffer, uint32_t size)
{
    return device.readFromClient(id, buffer, size) == int(size);
}

void CGPosixDeviceHandler::open(CZyPOSIXDevice& device, std::uint32_t openId)
{
    CZyTraceScope(sTraceOpen).sendFormattedMessage("CGPosixDeviceHandler::open() called (OpenId = %d)", int(openId));
    CZyPOSIXDeviceHandler::open(device, openId);
}

// The order matters: the opening's own waiters go first, without a reply, then its laser-on time
// requests, then its queues. So the waiters that queueGone still finds on those queues belong to
// other openings and get EINVAL. mLaserOnTimePending is left alone, because a request already sent
// to the loader control stays outstanding even when nobody waits for it any more.
void CGPosixDeviceHandler::close(CZyPOSIXDevice& device, std::uint32_t openId)
{
    {
        CZyTraceScope const trace(sTraceOpen);
        CDriveLock const lock(mDriveHandler.getLock());
        for (auto it = mWaiting.begin(); it != mWaiting.end();)
        {
            if (it->id.openId != openId)
            {
                ++it;
                continue;
            }
            trace.sendFormattedMessage("Removed client with OpenId = %d using handle = %d from list of waiting clients",
                                       int(openId), int(it->handle));
            // erase returns the iterator after the removed waiter, so the loop steps forward
            // itself only past those it keeps.
            it = mWaiting.erase(it);
        }
        // Runs from the back so that an erase moves only elements already seen. With three entries
        // i takes 2, 1, 0 in the body, and an empty list skips it.
        for (size_t i = mLaserOnTimeWaiting.size(); i-- > 0;)
        {
            if (mLaserOnTimeWaiting[i].openId != openId)
                continue;
            trace.sendFormattedMessage("[LoT] Removed client request with OpenId = %d from the list of waiting cients",
                                       int(openId));
            mLaserOnTimeWaiting.erase(mLaserOnTimeWaiting.begin() + long(i));
        }
        // Nobody can name the opening's queues any more.
        for (uint32_t handle : mQueues.closeOpen(openId))
            queueGone(handle, &device);
    }
    // Called after the inner block has released the lock, so the base class does not run with it
    // held.
    CZyPOSIXDeviceHandler::close(device, openId);
}

// Forgets a request that is no longer to be answered, so that no later update or response replies
// to it. A request waits in at most one of the two lists, so the queue waiters are searched only
// when the laser-on time list does not have it.
void CGPosixDeviceHandler::unblock(CZyPOSIXDevice& device, const SZyRequestID& id)
{
    {
        CZyTraceScope const trace(sTraceOpen);
        CDriveLock const lock(mDriveHandler.getLock());
        auto lot = std::find_if(mLaserOnTimeWaiting.begin(), mLaserOnTimeWaiting.end(),
                                [&](const SZyRequestID& r) { return same(r, id); });
        if (lot != mLaserOnTimeWaiting.end())
        {
            trace.sendWarning("[LoT] DCMD_ZYDRV_GETLASERONTIME timed out");
            mLaserOnTimeWaiting.erase(lot);
        }
        else
        {
            for (auto it = mWaiting.begin(); it != mWaiting.end();)
            {
                if (!same(it->id, id))
                {
                    ++it;
                    continue;
                }
                trace.sendFormattedMessage("Removed client Id %d using handle = %d from list of waiting clients",
                                           int(id.openId), int(it->handle));
                it = mWaiting.erase(it);
            }
        }
    }
    CZyPOSIXDeviceHandler::unblock(device, id);
}

// Reads the atomic connection flag without the lock, so the result holds for this moment only. On
// false the request has already been answered, and the caller must return without a second reply.
bool CGPosixDeviceHandler::reachable(CZyPOSIXDevice& device, const SZyRequestID& id, const char* name)
{
    if (mDriveHandler.isConnected())
        return true;
    CZyTraceScope(sTraceDevctl)
        .sendFormattedWarning("%s%s returned %d because the communication with the drive is temporarily not possible!",
                              std::strcmp(name, "DCMD_ZYDRV_GETLASERONTIME") == 0 ? "[LoT] " : "", name, EIO);
    device.devCtlReply(id, EIO);
    return false;
}

void CGPosixDeviceHandler::devctl(CZyPOSIXDevice& device, const SZyRequestID& id, const SZyDevctlRequestInfo& info)
{
    CZyTraceScope const trace(sTraceDevctl);
    trace.sendFormattedMessage("CGPosixDeviceHandler::devctl() called (OpenId = %d)", int(id.openId));
    int const command = int(info.command);
    const char* const name = commandName(command);
    if (!name)
    {
        CZyPOSIXDeviceHandler::devctl(device, id, info);
        return;
    }
    trace.sendFormattedMessage("%s command called", name);
    switch (command)
    {
    // These two touch only the queue table and its waiters, so a client can set up or give up a
    // queue while the drive is out of reach. The commands after this switch have to pass
    // reachable() first.
    case DCMD_ZYDRV_CREATE_NOTIFICATION_BUF:
        createNotificationBuffer(device, id);
        return;
    case DCMD_ZYDRV_DESTROY_NOTIFICATION_BUF:
        destroyNotificationBuffer(device, id);
        return;
    default:
        break;
    }
    if (!reachable(device, id, name))
        return;
    switch (command)
    {
    case DCMD_ZYDRV_GETLOADERINFO:
        getLoaderInfo(device, id);
        break;
    case DCMD_ZYDRV_GETLOADERINFO_QUEUED:
        getLoaderInfoQueued(device, id);
        break;
    case DCMD_ZYDRV_GETDRIVEINFO:
        getDriveInfo(device, id, false);
        break;
    case DCMD_ZYDRV_GETDRIVEINFO_EXTENDED:
        getDriveInfo(device, id, true);
        break;
    case DCMD_ZYDRV_SETDRIVEACCESS:
        setDriveAccess(device, id);
        break;
    case DCMD_ZYDRV_GETDRIVEACCESS:
        getDriveAccess(device, id);
        break;
    case DCMD_ZYDRV_SETDRIVESPEED:
        setDriveSpeed(device, id);
        break;
    case DCMD_ZYDRV_GETLASERONTIME:
        getLaserOnTime(device, id);
        break;
    // Named commands without a case of their own end up in driveCommand, which tells them apart
    // once more.
    default:
        driveCommand(device, id, command);
        break;
    }
}

// Hands the command to the loader control and replies right away. Success therefore means that the
// request was passed on, not that the mechanism has done it.
void CGPosixDeviceHandler::driveCommand(CZyPOSIXDevice& device, const SZyRequestID& id, int command)
{
    CZyTraceScope const trace(sTraceDevctl);
    CSPLoaderControlProxy& lc = mDriveHandler.getLoaderControl();
    uint8_t slot = 0;
    switch (command)
    {
    case DCMD_ZYDRV_INSERT:
        trace.sendMessage("Calling function Retract() of loadercontrol service...");
        lc.requestRetract();
        break;
    case DCMD_ZYDRV_LOAD:
        trace.sendMessage("Calling function Load() of loadercontrol service...");
        lc.requestLoad();
        break;
    case DCMD_ZYDRV_EJECT:
        trace.sendMessage("Calling function Eject() of loadercontrol service...");
        lc.requestEject();
        break;
    case DCMD_ZYDRV_START:
        trace.sendMessage("Calling function Start() of loadercontrol service...");
        lc.requestDriveStart();
        break;
    case DCMD_ZYDRV_STOP:
        trace.sendMessage("Calling function Stop() of loadercontrol service...");
        lc.requestDriveStop();
        break;
    case DCMD_ZYDRV_CLOSEDOOR:
        trace.sendMessage("Calling function CloseDoor() of loadercontrol service...");
        lc.requestCloseDoor();
        break;
    case DCMD_ZYDRV_SELECTSLOT:
        // Nothing read sends slot 0.
        if (device.readFromClient(id, &slot, 1) != 1)
            slot = 0;
        trace.sendFormattedMessage("Calling function SelectSlot(%d) of loadercontrol service...", int(slot));
        lc.requestSelectSlot(slot);
        break;
    case DCMD_ZYDRV_EJECTSLOT:
        // slot is set again after a failed read, so that 0 goes out whatever the buffer holds by
        // then.
        if (device.readFromClient(id, &slot, 1) != 1)
            slot = 0;
        trace.sendFormattedMessage("Calling function EjectSlot(%d) of loadercontrol service...", int(slot));
        lc.requestEjectSlot(slot);
        break;
    default:
        break;
    }
    device.devCtlReply(id);
}

void CGPosixDeviceHandler::setDriveAccess(CZyPOSIXDevice& device, const SZyRequestID& id)
{
    uint32_t v = 0;
    if (!readExactly(device, id, &v, sizeof v))
    {
        CZyTraceScope(sTraceDevctl).sendWarning("DCMD_ZYDRV_SETDRIVEACCESS: the access value did not come");
        device.devCtlReply(id, EINVAL);
        return;
    }
    // Just this one value enables access; any other counts as disabled. The flag is stored here as
    // well as sent on, so that getDriveAccess can answer without asking the drive.
    bool const enabled = v == ZYDRV_DRIVE_ACCESS_ENABLED;
    mDriveHandler.setDriveAccess(enabled);
    mDriveHandler.getLoaderControl().requestSetDriveAccess(enabled);
    device.devCtlReply(id);
}

void CGPosixDeviceHandler::getDriveAccess(CZyPOSIXDevice& device, const SZyRequestID& id)
{
    // Comes from the stored flag, so it is the state last asked for by a client, or enabled if
    // none has set it.
    uint32_t const v = mDriveHandler.getDriveAccess() ? ZYDRV_DRIVE_ACCESS_ENABLED : ZYDRV_DRIVE_ACCESS_DISABLED;
    device.devCtlReply(id, &v, sizeof v, 0);
}

void CGPosixDeviceHandler::setDriveSpeed(CZyPOSIXDevice& device, const SZyRequestID& id)
{
    ZyDrvDriveSpeed speed{};
    // The record has to come whole, since a short read could leave it part client data and part
    // zeros. Only the size is checked here; the values are passed on as they came.
    if (!readExactly(device, id, &speed, sizeof speed))
    {
        CZyTraceScope(sTraceDevctl).sendWarning("DCMD_ZYDRV_SETDRIVESPEED: the speed record did not come whole");
        device.devCtlReply(id, EINVAL);
        return;
    }
    mDriveHandler.getLoaderControl().requestSetDriveSpeed(speed);
    device.devCtlReply(id);
}

void CGPosixDeviceHandler::getLoaderInfo(CZyPOSIXDevice& device, const SZyRequestID& id)
{
    CZyTraceScope const trace(sTraceDevctl);
    CDriveLock const lock(mDriveHandler.getLock());
    if (!mDriveHandler.isLoaderInfoReady())
    {
        trace.sendMessage("Loader info not ready!");
        trace.sendFormattedWarning("DCMD_ZYDRV_GETLOADERINFO returned %d because the loader info is not available yet!",
                                   EAGAIN);
        device.devCtlReply(id, EAGAIN);
        return;
    }
    // The mask is changed in a copy, because the shared record is also the one updateQueues puts
    // into the queues. This answer describes the present state and not a change, so it carries
    // ZYDRV_CURRENT_INFO in place of the change bits.
    ZyDrvLoaderInfo copy = mDriveHandler.getLoaderInfo();
    copy.changeMask = ZYDRV_CURRENT_INFO;
    device.devCtlReply(id, &copy, sizeof copy, 0);
}

void CGPosixDeviceHandler::getDriveInfo(CZyPOSIXDevice& device, const SZyRequestID& id, bool extended)
{
    CZyTraceScope const trace(sTraceDevctl);
    CDriveLock const lock(mDriveHandler.getLock());
    if (!mDriveHandler.isDriveInfoReady())
    {
        trace.sendMessage("Drive info not ready!");
        trace.sendFormattedWarning("%s returned %d because the drive info is not available yet!",
                                   extended ? "DCMD_ZYDRV_GETDRIVEINFO_EXTENDED" : "DCMD_ZYDRV_GETDRIVEINFO", EAGAIN);
        device.devCtlReply(id, EAGAIN);
        return;
    }
    // The lock must stay held across the reply: both getters return references to the shared
    // records, and an update could otherwise change them while they are being sent.
    if (extended)
        device.devCtlReply(id, &mDriveHandler.getDriveInfoExtended(), sizeof(ZyDrvDriveInfoExtended), 0);
    else
        device.devCtlReply(id, &mDriveHandler.getDriveInfo(), sizeof(ZyDrvDriveInfo), 0);
}

// Both callers free the queue first, so the traced number counts those left. When a close frees
// two queues together, both traces show the same number. With a null device the waiters are
// removed without an answer.
void CGPosixDeviceHandler::queueGone(uint32_t handle, CZyPOSIXDevice* device)
{
    CZyTraceScope const trace(sTraceQueue);
    trace.sendFormattedMessage("Deleted queue with handle = %d", int(handle));
    trace.sendFormattedMessage("Number of remained queues = %d", int(mQueues.size()));
    for (auto w = mWaiting.begin(); w != mWaiting.end();)
    {
        if (w->handle != handle)
        {
            ++w;
            continue;
        }
        if (device)
            device->devCtlReply(w->id, EINVAL);
        w = mWaiting.erase(w);
    }
}

// The checks run in this order: EINVAL when no handle came, EAGAIN before the first loader info,
// EINVAL for an unknown handle. After them the client gets a queued entry or waits for one.
void CGPosixDeviceHandler::getLoaderInfoQueued(CZyPOSIXDevice& device, const SZyRequestID& id)
{
    CZyTraceScope const trace(sTraceQueue);
    // Only the handle of the 268 bytes counts: it is taken once its 4 bytes came.
    uint32_t handle = 0;
    if (!readExactly(device, id, &handle, sizeof handle))
    {
        trace.sendWarning("DCMD_ZYDRV_GETLOADERINFO_QUEUED: the queue handle did not come");
        device.devCtlReply(id, EINVAL);
        return;
    }
    // Stays held from the lookup to the insert below. If it were released after an empty pop, an
    // update could queue its record and look for waiters before this one is listed, and the client
    // would sleep on although its entry is there.
    CDriveLock const lock(mDriveHandler.getLock());
    if (!mDriveHandler.isLoaderInfoReady())
    {
        trace.sendMessage("Loader info not ready!");
        trace.sendFormattedWarning(
            "DCMD_ZYDRV_GETLOADERINFO_QUEUED returned %d because the loader info is not available yet!", EAGAIN);
        device.devCtlReply(id, EAGAIN);
        return;
    }
    ZyDrvNotificationQueue* const queue = mQueues.find(handle);
    if (!queue)
    {
        // No update would ever answer it.
        trace.sendFormattedWarning("DCMD_ZYDRV_GETLOADERINFO_QUEUED: no queue with handle = %d", int(handle));
        device.devCtlReply(id, EINVAL);
        return;
    }
    ZyDrvLoaderInfo entry;
    // The entry leaves the queue with this reply, so each one reaches a single reader. Two readers
    // that share a handle split the records between them.
    if (queue->pop(entry))
    {
        device.devCtlReply(id, &entry, sizeof entry, 0);
        trace.sendFormattedMessage("     Client with openID = %d notified using value from queue with handle = %d",
                                   int(id.openId), int(handle));
        return;
    }
    // No reply is sent on this path, which keeps the client blocked. notifyWaitingClients,
    // queueGone or unblockWaitingClients answers it later; close and unblock just take it off the
    // list.
    trace.sendMessage("Client blocked waiting for update from drive");
    SWaiting const w{id, handle};
    // Inserting at the upper bound keeps the list sorted, and that order decides who is served
    // first. With openings 2 and 5 waiting, a request of opening 3 goes between them.
    mWaiting.insert(std::upper_bound(mWaiting.begin(), mWaiting.end(), w,
                                     [](const SWaiting& a, const SWaiting& b) { return before(a.id, b.id); }),
                    w);
    trace.sendFormattedMessage(
        "Added client with openId = %d using queue with handle = %d to the list of waiting clients", int(id.openId),
        int(handle));
}

// Replies with the new queue's handle, which the client must name in later queued reads and when
// it destroys the queue. A count that is missing or 0 gives EIO; an opening at its maximum and a
// failed allocation both give ENOMEM.
void CGPosixDeviceHandler::createNotificationBuffer(CZyPOSIXDevice& device, const SZyRequestID& id)
{
    CZyTraceScope const trace(sTraceQueue);
    const char* const badCount =
        "Error: The number of entries must be > 0, ==> Wrong parameter or failure on device.readFromClient() !";
    uint32_t n = 0;
    if (!readExactly(device, id, &n, sizeof n))
    {
        trace.sendError("Error:  failure on device.readFromClient() , do not use notification_buffer!");
        trace.sendError(badCount);
        device.devCtlReply(id, EIO);
        return;
    }
    // Too large a count is traced but not refused, and n itself stays unchanged. entriesFor gives
    // the resulting size: 600 becomes 512, while 100 stays 100.
    if (n > ZyDrvNotificationQueue::MAX_ENTRIES)
    {
        trace.sendFormattedWarning("!! Number of entries requested = %d is maybe not reasonable, please check !!",
                                   int(n));
        trace.sendFormattedMessage(
            "!! Number of entries have been changed to max. reasonable value for num_entires = %d ",
            int(ZyDrvNotificationQueue::MAX_ENTRIES));
        trace.sendFormattedWarning("!! requestID.openID for this unreasonable queue size request is = %x ",
                                   unsigned(id.openId));
        // The struct keyword is needed because the function of the same name hides the type. The
        // sender's ids serve the trace only, so a failure here does not stop the creation.
        struct plat_msg_info sender;
        if (plat_msg_info(id.receiveId, &sender) == 0)
            trace.sendFormattedMessage("CGPosixDeviceHandler::createNotificationBuffer rcvid=0x%08x pid=%d tid=%d",
                                       unsigned(id.receiveId), int(sender.pid), int(sender.tid));
        else
            trace.sendFormattedMessage("CGPosixDeviceHandler::createNotificationBuffer FAILURE rcvid=0x%08x error=%s",
                                       unsigned(id.receiveId), std::strerror(errno));
    }
    // A queue made under this lock starts empty, so its first reader waits for the next
    // updateQueues. A client that needs the present state gets it with DCMD_ZYDRV_GETLOADERINFO.
    CDriveLock const lock(mDriveHandler.getLock());
    uint32_t handle = 0;
    switch (mQueues.create(id.openId, n, handle))
    {
    case ZyDrvQueueTable::ECreate::CREATED:
        break;
    case ZyDrvQueueTable::ECreate::NO_ENTRIES:
        trace.sendError(badCount);
        device.devCtlReply(id, EIO);
        return;
    case ZyDrvQueueTable::ECreate::TOO_MANY:
        trace.sendFormattedError("Error: OpenId = %d already holds %d queues, no further queue!", int(id.openId),
                                 int(ZyDrvQueueTable::MAX_QUEUES_PER_OPEN));
        device.devCtlReply(id, ENOMEM);
        return;
    case ZyDrvQueueTable::ECreate::NO_MEMORY:
        trace.sendError("Error: Not enough memory to allocate the buffer!");
        device.devCtlReply(id, ENOMEM);
        return;
    }
    trace.sendFormattedMessage("Created queue with %d entries and handle = %d", int(ZyDrvQueueTable::entriesFor(n)),
                               int(handle));
    device.devCtlReply(id, &handle, sizeof handle, 0);
}

void CGPosixDeviceHandler::destroyNotificationBuffer(CZyPOSIXDevice& device, const SZyRequestID& id)
{
    CZyTraceScope const trace(sTraceQueue);
    uint32_t handle = 0;
    // A handle that did not come becomes 0, which no queue has, since handles count from 1. Like
    // an unknown handle it frees nothing, and the client is still answered without an error.
    if (!readExactly(device, id, &handle, sizeof handle))
        handle = 0;
    {
        CDriveLock const lock(mDriveHandler.getLock());
        // The waiters get their EINVAL before the destroying client gets its own reply, so once
        // that client goes on, nobody is left waiting on the handle.
        if (mQueues.destroy(handle))
            queueGone(handle, &device);
    }
    device.devCtlReply(id);
}

// The drive handler must have stored the new loader info before this call, since the record is
// taken from there. One lock covers queueing and waking, so no new reader can take an entry ahead
// of those already waiting.
void CGPosixDeviceHandler::updateQueues()
{
    CZyTraceScope const trace(sTraceQueue);
    CDriveLock const lock(mDriveHandler.getLock());
    // A full queue keeps its older entries and loses its newest. With room for two, the records A,
    // B and C leave A and then C, with C flagged as an overflow to tell the reader that something
    // is missing.
    mQueues.update(mDriveHandler.getLoaderInfo(),
                   [&](uint32_t handle, const ZyDrvNotificationQueue& queue, bool overflowed)
                   {
                       if (!overflowed)
                       {
                           trace.sendFormattedMessage("     Added item to queue with handle = %d", int(handle));
                           trace.sendFormattedMessage("     Queued items = %d", int(queue.count()));
                           return;
                       }
                       trace.sendFormattedMessage("     Error: queue with handle = %d is full", int(handle));
                       trace.sendMessage("     Overflow flag set");
                       trace.sendFormattedMessage("     Overwritten last item in queue with handle = %d", int(handle));
                   });
    notifyWaitingClients();
}

// Gives a waiter at most one entry per call, in list order. If openings 4 and 9 wait on the same
// handle and one record came, 4 is answered and 9 stays listed.
void CGPosixDeviceHandler::notifyWaitingClients()
{
    CZyPOSIXDevice* const device = mDriveHandler.getDevice();
    for (auto it = mWaiting.begin(); it != mWaiting.end();)
    {
        ZyDrvNotificationQueue* const queue = mQueues.find(it->handle);
        ZyDrvLoaderInfo entry;
        // The device is tested before the pop, so that without one no entry is taken out and lost;
        // the waiter then stays listed too.
        if (device && queue && queue->pop(entry))
        {
            device->devCtlReply(it->id, &entry, sizeof entry, 0);
            it = mWaiting.erase(it);
        }
        else
            ++it;
    }
}

// Ends the waits for queued loader info with the given error. The queues and their handles stay,
// so clients can ask again with the same handle. Laser-on time waiters are in their own list and
// are not touched.
void CGPosixDeviceHandler::unblockWaitingClients(int error)
{
    CDriveLock const lock(mDriveHandler.getLock());
    CZyPOSIXDevice* const device = mDriveHandler.getDevice();
    for (const SWaiting& w : mWaiting)
        if (device)
            device->devCtlReply(w.id, error);
    mWaiting.clear();
}

void CGPosixDeviceHandler::getLaserOnTime(CZyPOSIXDevice&, const SZyRequestID& id)
{
    CZyTraceScope const trace(sTraceLaser);
    CDriveLock const lock(mDriveHandler.getLock());
    // The first caller sends the request and later ones join it. If three clients ask before the
    // response comes, one request goes out and its response answers all three.
    if (!mLaserOnTimePending)
    {
        mLaserOnTimePending = true;
        (void)mDriveHandler.getLoaderControl().requestGetLaserOnTime(mDriveHandler.getLoaderControlConsumer());
    }
    else
        trace.sendWarning("[LoT] Response to GetLaserOnTime request is to be delivered by LoaderControl, just wait...");
    // Added under the same lock that reportLaserOnTime takes, so a response handled in another
    // thread finds the id listed. No reply is sent here, and the client stays blocked until the
    // report.
    mLaserOnTimeWaiting.push_back(id);
}

// Answers the whole laser-on time list from one response: each waiter gets the same record, or EIO
// when ok is false.
void CGPosixDeviceHandler::reportLaserOnTime(bool ok, const ZyDrvLaserOnTime& record)
{
    CZyTraceScope const trace(sTraceLaser);
    CDriveLock const lock(mDriveHandler.getLock());
    if (!mLaserOnTimePending)
        trace.sendError("[LoT] Logic error : response to GetLaseronTime request is not expected!");
    // Cleared on success and failure alike. Left set, it would make the next getLaserOnTime wait
    // for a response without sending a request.
    mLaserOnTimePending = false;
    if (ok)
    {
        trace.sendMessage(" >>>>  Laser-On-Time information sent to POSIX client <<<< \n");
        trace.sendFormattedMessage("isLaserOnTimeSupported : %d", int(record.isLaserOnTimeSupported));
        trace.sendFormattedMessage("DVD_laser_on_time_in_min : %d", int(record.DVD_laser_on_time_in_min));
        trace.sendFormattedMessage("CD_laser_on_time_in_min : %d", int(record.CD_laser_on_time_in_min));
        trace.sendFormattedMessage("BD_HP_laser_on_time_in_min : %d", int(record.BD_HP_laser_on_time_in_min));
        trace.sendFormattedMessage("BD_LP_laser_on_time_in_min : %d", int(record.BD_LP_laser_on_time_in_min));
        trace.sendFormattedMessage("cumulated_laser_on_time_in_min : %d", int(record.cumulated_laser_on_time_in_min));
    }
    CZyPOSIXDevice* const device = mDriveHandler.getDevice();
    for (const SZyRequestID& id : mLaserOnTimeWaiting)
    {
        if (!device)
            break;
        if (ok)
            device->devCtlReply(id, &record, sizeof record, 0);
        else
            device->devCtlReply(id, EIO);
    }
    // A request is replied to once, so the list is emptied before the lock is released.
    mLaserOnTimeWaiting.clear();
}

// For a request that could not be sent, so no response will follow. Waiters get EAGAIN, which sets
// this case apart from the EIO of a response without a valid record. Clearing the flag lets the
// next getLaserOnTime send a new request.
void CGPosixDeviceHandler::reportLaserOnTimeRequestFailed()
{
    CZyTraceScope const trace(sTraceLaser);
    CDriveLock const lock(mDriveHandler.getLock());
    trace.sendFormattedWarning("[LoT] Failed to send 'GetLaserOnTimeRequest' request. Unblock %i clients",
                               int(mLaserOnTimeWaiting.size()));
    if (!mLaserOnTimePending)
        trace.sendError("[LoT] Logic error : 'GetLaseronTime' request error is not expected!");
    mLaserOnTimePending = false;
    CZyPOSIXDevice* const device = mDriveHandler.getDevice();
    for (const SZyRequestID& id : mLaserOnTimeWaiting)
        if (device)
            device->devCtlReply(id, EAGAIN);
    mLaserOnTimeWaiting.clear();
}

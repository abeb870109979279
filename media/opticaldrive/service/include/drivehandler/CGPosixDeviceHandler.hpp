// The drive's resource-manager path: drive commands to the loader control,
// queries from the drive handler's records, per-client notification queues
// and blocked readers woken at every loader information change. A queue
// belongs to the opening that made it and goes when that opening closes.
#pragma once

#include <drivehandler/ZyDrvQueueTable.hpp>

#include <runtime/ZyPOSIXDevice.hpp>
#include <runtime/ZyPOSIXDeviceHandler.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class CSGDriveHandlerImpl;

class CGPosixDeviceHandler : public CZyPOSIXDeviceHandler
{
public:
    explicit CGPosixDeviceHandler(CSGDriveHandlerImpl& driveHandler);
    ~CGPosixDeviceHandler() override;
    CGPosixDeviceHandler(const CGPosixDeviceHandler&) = delete;
    CGPosixDeviceHandler& operator=(const CGPosixDeviceHandler&) = delete;

    void open(CZyPOSIXDevice& device, std::uint32_t openId) override;
    void close(CZyPOSIXDevice& device, std::uint32_t openId) override;
    void devctl(CZyPOSIXDevice& device, ZyPOSIXDevice::SZyRequestID const& id,
                ZyPOSIXDevice::SZyDevctlRequestInfo const& info) override;
    void unblock(CZyPOSIXDevice& device, ZyPOSIXDevice::SZyRequestID const& id) override;

    // From the drive handler, in its thread; each takes its lock.
    void updateQueues();
    void unblockWaitingClients(int error);
    void reportLaserOnTime(bool ok, const ZyDrvLaserOnTime& record);
    void reportLaserOnTimeRequestFailed();

private:
    struct SWaiting
    {
        ZyPOSIXDevice::SZyRequestID id;
        uint32_t handle;
    };

    // False after an EIO answer when the drive cannot be reached.
    bool reachable(CZyPOSIXDevice& device, ZyPOSIXDevice::SZyRequestID const& id, const char* name);
    // The client's data of exactly size bytes; false when fewer came.
    static bool readExactly(CZyPOSIXDevice& device, ZyPOSIXDevice::SZyRequestID const& id, void* buffer, uint32_t size);
    void driveCommand(CZyPOSIXDevice& device, ZyPOSIXDevice::SZyRequestID const& id, int command);
    void getLoaderInfo(CZyPOSIXDevice& device, ZyPOSIXDevice::SZyRequestID const& id);
    void getLoaderInfoQueued(CZyPOSIXDevice& device, ZyPOSIXDevice::SZyRequestID const& id);
    void getDriveInfo(CZyPOSIXDevice& device, ZyPOSIXDevice::SZyRequestID const& id, bool extended);
    void createNotificationBuffer(CZyPOSIXDevice& device, ZyPOSIXDevice::SZyRequestID const& id);
    void destroyNotificationBuffer(CZyPOSIXDevice& device, ZyPOSIXDevice::SZyRequestID const& id);
    void setDriveAccess(CZyPOSIXDevice& device, ZyPOSIXDevice::SZyRequestID const& id);
    void getDriveAccess(CZyPOSIXDevice& device, ZyPOSIXDevice::SZyRequestID const& id);
    void setDriveSpeed(CZyPOSIXDevice& device, ZyPOSIXDevice::SZyRequestID const& id);
    void getLaserOnTime(CZyPOSIXDevice& device, ZyPOSIXDevice::SZyRequestID const& id);
    // Lock held: answers each waiter whose queue yields an entry; the others
    // wait for the next update.
    void notifyWaitingClients();
    // Lock held: after a queue was freed, answers EINVAL to its waiters,
    // whose queue will never yield again.
    void queueGone(uint32_t handle, CZyPOSIXDevice* device);
    static bool before(const ZyPOSIXDevice::SZyRequestID& a, const ZyPOSIXDevice::SZyRequestID& b);
    static bool same(const ZyPOSIXDevice::SZyRequestID& a, const ZyPOSIXDevice::SZyRequestID& b);

    CSGDriveHandlerImpl& mDriveHandler;
    std::vector<SWaiting> mWaiting; // by request identity, open id first
    ZyDrvQueueTable mQueues;
    std::vector<ZyPOSIXDevice::SZyRequestID> mLaserOnTimeWaiting;
    bool mLaserOnTimePending = false;
};

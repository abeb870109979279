// The drive control's one way to the drive handler: its devctl commands
// with a time-out, each logged with its name and outcome. Used by the
// thread of its owner only.
#pragma once

#include <corekit/ZyIODevice.hpp>

#include <zydrv/ZyDrv.h>

#include <cstdint>

class CDriveIOWrapper : public CZyIODevice
{
public:
    // prefix null: "NO_PREFIX". The prefix text must outlive the wrapper.
    explicit CDriveIOWrapper(const char* prefix = nullptr, int timeoutMs = -1);
    ~CDriveIOWrapper();

    // The logical device "discmechd", read and write.
    bool open();
    bool close();

    bool sendDevctl(int code, void* data, int size);

    bool insert();
    bool load();
    bool eject();
    bool closeDoor();
    bool stop();
    // Slots counted from 1.
    bool selectSlot(uint8_t slot);
    bool ejectSlot(uint8_t slot);
    bool setDriveAccess(uint32_t access);
    bool getDriveAccess(uint32_t& access);
    // entries in, the queue handle out (copied back only on success).
    bool createNotificationBuffer(uint32_t& handle);
    bool destroyNotificationBuffer(uint32_t handle);
    bool setDriveSpeed(const ZyDrvDriveSpeed& speed);
    bool getLoaderInfo(ZyDrvLoaderInfo& info);
    // The first word of info names the queue.
    bool getLoaderInfoQueued(ZyDrvLoaderInfo& info);
    bool getLaserOnTime(ZyDrvLaserOnTime& info);
    // Every text field of the record ends with a zero byte on success.
    bool getDriveInfoExtended(ZyDrvDriveInfoExtended& info);
    // Ends each text field of the drive's record with a zero in its last byte.
    static void terminateTexts(ZyDrvDriveInfoExtended& info);

    int getLastErrno() const { return mLastErrno; }
    // -1 before the first command.
    int getLastCommand() const { return mLastCommand; }
    int getTimeout() const { return mTimeoutMs; }
    const char* getPrefix() const { return mPrefix; }

    // The printed name of a code, "DCMD_UNKNOWN" for codes not of the set.
    static const char* commandName(int code);

private:
    CDriveIOWrapper(const CDriveIOWrapper&) = delete;
    CDriveIOWrapper& operator=(const CDriveIOWrapper&) = delete;

    int mTimeoutMs;
    int mLastErrno;
    const char* mPrefix;
    int mLastCommand;
};

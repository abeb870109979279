#ifndef SWDLJOBS_ZYFLASHBASE_HPP
#define SWDLJOBS_ZYFLASHBASE_HPP

// Raw access to one NOR partition of the main core through its flash
// driver's device ("/dev/fs0", "/dev/fs1"): the driver is started when the
// device is missing, erases are blank-checked and writes read back. Sizes
// and addresses are bytes from the start of the partition; results are the
// job error codes (0 for success). Every range is checked in 64 bits
// before the device is touched. Reads, writes and blank checks share one
// descriptor, opened at the first of them and closed by
// deleteReadbackBuffer (the end of a job) or after any failure: an open
// costs as much as a block's write. The manager owns one object per partition
// for the life of the process; no two jobs use one object at a time.
#include <swdl_common/GSwdlDevCtrlConfig.hpp>

#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>
#include <corekit/ZyVector.hpp>

#include <mutex>

class CZyTraceScope;

// 1 for a text holding "P0", else 2 for "P1", 3 for "P2", 0 for none.
tZyUInt32 parseFlashPartition(CZyString const& text);

class CZyFlashBase
{
public:
    // Device commands of the flash driver.
    enum : tZyUInt32
    {
        DCMD_F3S_ERASE = 0x800c0900u,
        DCMD_F3S_ARRAYINFO = 0xc0100903u,
        DCMD_F3S_PARTINFO = 0xc0280904u,
        DCMD_F3S_UNLOCK = 0x800c090fu,
        DCMD_F3S_UNLOCKALL = 0x80040910u
    };
    enum
    {
        DEVCTL_TIMEOUT_MS = 5000,
        ATTEMPTS = 10,
        ATTEMPT_PAUSE_MS = 1000,
        DRIVER_START_PAUSE_MS = 200,
        // One request to the driver carries at most this much.
        TRANSFER_MAX = 0x10000
    };

    CZyFlashBase();
    virtual ~CZyFlashBase();

    bool Init(tZyUInt32 partition, bool unlock);
    tZyUInt32 getPartition() const { return mConfig.index; }
    tZyUInt32 getFlashSectorSize();
    tZyUInt32 getFlashSize() const { return mConfig.flashSize; }
    CZyString const& getDevicePath() const { return mConfig.device; }
    bool isDriverRunning();
    void doUnlock();

    tZyUInt32 FlashRawRead(tZyUInt32 address, tZyUInt32 length, tZyUInt8* destination);
    tZyUInt32 FlashRawWrite(tZyUInt32 address, tZyUInt32 length, tZyUInt8 const* source);
    tZyUInt32 FlashRawErase(tZyUInt32 address, tZyUInt32 size);
    tZyUInt32 FlashRawErase_Target(tZyUInt32 address, tZyUInt32 size);
    tZyUInt32 FlashRawErase_Check(tZyUInt32 address, tZyUInt32 length);
    void deleteReadbackBuffer();

private:
    CZyFlashBase(CZyFlashBase const&);
    CZyFlashBase& operator=(CZyFlashBase const&);

    bool inFlash(tZyUInt32 address, tZyUInt32 length) const;
    // The read-back buffer holds at least length bytes; false without memory.
    bool reserve(tZyUInt32 length, char const* allocated, char const* reallocated);
    // length bytes from the open handle into destination, in pieces the
    // driver takes; the byte count read.
    static tZyUInt32 readAll(int handle, tZyUInt8* destination, tZyUInt32 length);
    void reportVerifyError(tZyUInt32 address, tZyUInt32 length, tZyUInt8 const* source);
    // The shared descriptor positioned at address; false (closed, the
    // failure traced with the path or the address) when the device does not
    // open or seek.
    bool openAt(tZyUInt32 address, CZyTraceScope const& scope, char const* openFailed, char const* seekFailed);
    void closeDevice();

    bool mInitialised;
    SFlashDriverConfig mConfig;
    tZyUInt8* mReadback;
    tZyUInt32 mReadbackSize;
    bool mUnlocked;
    int mHandle;
};

class CZyFlashBaseMgr
{
public:
    static CZyFlashBaseMgr& getInstance();
    // The partition's flash base, or null; unlock runs the unlock sequence.
    CZyFlashBase* GetFlashBase(tZyUInt32 partition, bool unlock);
    // Deletes every flash base (its device closed): the next request starts
    // from the partitions' driver again. Only while no job holds a base (a
    // process that replaced its flash driver: tests).
    void reset();
    ~CZyFlashBaseMgr();

private:
    CZyFlashBaseMgr() {}
    // Jobs of different queues may ask at once: one list, one driver start.
    std::mutex mLock;
    TZyVector<CZyFlashBase*> mBases;
};

#endif

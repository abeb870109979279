// The drive handler's hold on the mechanism library: loaded by path at run
// time, its functions resolved by name, one method per operation.
#pragma once

#include <discmech/discmech.h>
#include <zydrv/ZyDrv.h>

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>

class CPDiscmechWrapper
{
public:
    // open results
    static constexpr uint32_t OPEN_OK = 0;
    static constexpr uint32_t OPEN_ALREADY = 1;
    static constexpr uint32_t OPEN_FAILED = 2;
    static constexpr uint32_t OPEN_WRONG_VERSION = 3;

    static CPDiscmechWrapper& getInstance();

    CPDiscmechWrapper();
    ~CPDiscmechWrapper();
    CPDiscmechWrapper(const CPDiscmechWrapper&) = delete;
    CPDiscmechWrapper& operator=(const CPDiscmechWrapper&) = delete;

    bool configure(const std::string& libraryPath, uint8_t camDevice, uint8_t verbose, uint8_t retryCount,
                   const discmech_callbacks_t* callbacks);
    uint32_t open();
    bool close();
    bool isOpen() const;

    bool pollDrive();
    bool eject();
    bool stop();
    bool start();
    bool retract();
    bool load();
    bool closeDoor();
    bool selectSlot(uint8_t slot);
    bool ejectSlot(uint8_t slot);
    bool setDriveAccess(uint8_t access);
    bool setDriveSpeed(const ZyDrvDriveSpeed& speed);
    bool getLaserOnTimeInfo(ZyDrvLaserOnTime& out);

    // The medium and speed mode handed to the library: an unknown medium is
    // CD, an unknown speed standard.
    static ZyDrvDriveSpeed librarySpeed(const ZyDrvDriveSpeed& speed, bool* mediumReplaced = nullptr);

    // The laser-on time record of the library in the drive handler's form.
    static bool convertLaserOnTime(int result, const discmech_laserontime_info_t& in, ZyDrvLaserOnTime& out);

private:
    using PlainFn = int (*)(discmech_handle_t*);
    using SlotFn = int (*)(discmech_handle_t*, uint8_t);

    // One call at a time: the library's drive handlers keep their state
    // unlocked, and the poll and the commands come from two threads.
    template <class F> int callLibrary(F&& call)
    {
        std::lock_guard<std::mutex> const g(mCallLock);
        return call();
    }
    bool callPlain(PlainFn fn, const char* name);
    bool callSlot(SlotFn fn, const char* name, uint8_t slot);
    bool checkResult(int result, const char* name);
    bool closeLocked();
    void clearPointers();

    // Operations hold it shared around the library call, open and close
    // exclusive: no call reaches a library being unloaded.
    mutable std::shared_mutex mLock;
    std::mutex mCallLock;
    bool mOpen = false;
    void* mDrvHandle = nullptr;
    discmech_handle_t* mFuncHandle = nullptr;
    int (*mFptrInitDll)(discmech_handle_t**, const discmech_config_t*, const discmech_callbacks_t*) = nullptr;
    int (*mFptrShutdown)(discmech_handle_t*) = nullptr;
    int (*mFptrGetVersionInfo)(discmech_handle_t*, discmech_version_info_t*) = nullptr;
    PlainFn mFptrEject = nullptr;
    PlainFn mFptrStop = nullptr;
    PlainFn mFptrStart = nullptr;
    PlainFn mFptrRetract = nullptr;
    PlainFn mFptrLoad = nullptr;
    SlotFn mFptrSelectSlot = nullptr;
    SlotFn mFptrEjectSlot = nullptr;
    PlainFn mFptrCloseDoor = nullptr;
    int (*mFptrDriveAccessSet)(discmech_handle_t*, int) = nullptr;
    int (*mFptrDriveSpeedSet)(discmech_handle_t*, uint32_t, const uint32_t*) = nullptr;
    PlainFn mFptrPollDrive = nullptr;
    int (*mFptrGetLaserOnTime)(discmech_handle_t*, discmech_laserontime_info_t*) = nullptr;

    std::string mLibraryPath;
    uint8_t mCamDevice = 0;
    uint8_t mVerbose = 0;
    uint8_t mRetryCount = 0;
    const discmech_callbacks_t* mCallbacks = nullptr;
};

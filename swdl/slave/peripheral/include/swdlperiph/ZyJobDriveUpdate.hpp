#ifndef SWDLPERIPH_ZYJOBDRIVEUPDATE_HPP
#define SWDLPERIPH_ZYJOBDRIVEUPDATE_HPP

// "DRIVE...": renews the optical drive's firmware through its flash
// service: polls the status of "/dev/ddrv/updd", writes the update order
// (the file "MountPoint" + "SourcePath", or the "Args" text) once the
// drive is ready, follows the percentage, closes the door when asked and
// resets the drive through "/dev/ddrv/cmdd" at the end. Runs in a worker
// thread, one status poll per call; 0, 0x1203, 0x3016 or 0x3017.
#include <swdl_common/ZySWDLJobBase.hpp>

#include <corekit/ZyIODevice.hpp>
#include <corekit/ZyString.hpp>

#include <atomic>

class CZyJobDriveUpdate : public CZySWDLJobBase
{
public:
    enum : tZyUInt32
    {
        STATUS_BUFFER_SIZE = 256,
        MAX_OPEN_RETRIES = 10,
        IO_TIMEOUT_MS = 2000,
        COMMAND_TIMEOUT_MS = 5000,
        POLL_PAUSE_MS = 200,
        FINISH_PAUSE_MS = 2000,
        POLLS_AT_99 = 100,
        CATEGORY_UPDATE_RUNNING = 0x00,
        CATEGORY_NO_ERROR = 0x01,
        CATEGORY_WRONG_FIRMWARE_SIDE = 0xCE,
        CATEGORY_RECOVERABLE_ERROR_RESET = 0xD8,
        CATEGORY_FATAL = 0xEB,
        CATEGORY_DOOR = 0xEC,
        DETAIL_EXPECTED_SIDE = 0xEF,
        DETAIL_SAME_VERSION = 0xFA,
        DETAIL_CLOSE_DOOR = 0xF3
    };

    CZyJobDriveUpdate(IZySWDLBaseData* dataObject, tZyUInt32 handle);
    ~CZyJobDriveUpdate() override;
    bool startInWorkerThread() override { return true; }
    void execute() override;

private:
    bool init();
    void interpreter();
    void sendFile();
    void resetDrive();
    void closeDoor();
    void startOrder();
    void complete();
    void fail(tZyUInt32 result);

    CZyIODevice mUpdateNode;
    CZyString mUpdateNodePath;
    bool mUpdateStarted;
    tZyUInt8 mStatus[STATUS_BUFFER_SIZE];
    tZyUInt8 mOpenRetries;
    tZyUInt32 mProgressUnit;
    bool mFirstCheck;
    bool mCommandLineMode;

    // One drive update runs at a time; these span its jobs.
    static std::atomic<tZyUInt8> sLastPercent;
    static std::atomic<tZyUInt32> sPollsAt99;
};

#endif

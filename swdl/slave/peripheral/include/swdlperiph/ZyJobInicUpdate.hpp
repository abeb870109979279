#ifndef SWDLPERIPH_ZYJOBINICUPDATE_HPP
#define SWDLPERIPH_ZYJOBINICUPDATE_HPP

// "INIC...": renews the MOST network controller's firmware through its
// flash driver "/dev/inic/flasher": hands it the data object's file, has it
// start, load and program, and polls its progress (3000 ms after the start,
// then every 1000 ms) until it reports the end. A flash-process error is
// tried twice more from the start. Runs in the service thread on its timer;
// 0 or 0x3017.
#include <swdl_common/ZySWDLJobBase.hpp>

#include <corekit/ZyIODevice.hpp>
#include <corekit/ZyString.hpp>
#include <runtime/ZyTimer.hpp>

class CZyJobInicUpdate : public CZySWDLJobBase, public IZyTimerConsumer
{
public:
    enum : tZyUInt32
    {
        DCMD_START = 0x00000501,
        DCMD_STOP = 0x00000502,
        DCMD_PROGRAM = 0x00000503,
        DCMD_LOAD = 0x80C80504,
        DCMD_CHECK_PROGRESS = 0xC0010505,
        LOAD_RECORD_SIZE = 200,
        DEVCTL_TIMEOUT_MS = 5000,
        FIRST_POLL_MS = 3000,
        POLL_MS = 1000,
        PROGRESS_FINISHED = 200,
        PROGRESS_FAILED = 201,
        FLASH_PROCESS_ERROR = 7,
        MAX_RETRIES = 2,
        RESULT_DEVICE_FAILURE = 0x3017
    };

    CZyJobInicUpdate(IZySWDLBaseData* dataObject, tZyUInt32 handle);
    ~CZyJobInicUpdate() override;
    bool startInWorkerThread() override { return false; }
    void execute() override;
    void processEvent(CZyTimerEvent const& event) override;

private:
    bool startUpdate(CZyString const& path);
    // True when the job finished (it may be gone then); false when a
    // flash-process error is to be retried.
    bool stopUpdate(tZyUInt32 error);
    bool command(tZyUInt32 code, void* data, int size);

    CZyTimer mTimer;
    bool mStarted;
    CZyIODevice mFlasher;
    tZyUInt32 mLastPercent;
    tZyUInt32 mRetries;
};

#endif

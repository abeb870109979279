// The environment multiplexer: during the early start-up it watches the
// drive's accessibility and temperature itself; afterwards it routes the
// Monitor context's timer events to the monitor and the kernel hook events
// to the state machine's handler.
#pragma once

#include <hddmgr_core/EventConsumer.hpp>

#include <cstdint>
#include <mutex>

class ISMHddInputs;

namespace NHddMgrGeneral
{

class CITCGate;
class CEideAccess;
class CDtcReporter;
class CMonitor;
class CKernelHookHandlerBase;

class CHMEnvMux : public IEventConsumer<TIMER_EVENT>
{
public:
    enum
    {
        FG_STARTED = 0x1,
        FG_EARLY_TEMP_POLLING = 0x2,
        FG_EARLY_PHASE = 0x4,
        FG_RUNNING = 0x8,
    };
    enum EAccessState
    {
        ACCESS_OK = 1,
        ACCESS_NONE = 2,
    };
    enum ETempState
    {
        TEMP_UNKNOWN = 0,
        TEMP_NORMAL = 1,
        TEMP_TOO_LOW = 2,
    };
    static const int32_t kTempPollPeriodMs = 10000;
    static const int32_t kColdLimit = -270; // 0.1 degC

    CHMEnvMux(CITCGate& gate, CEideAccess& drive, CDtcReporter& dtc, ISMHddInputs& safeMode, CMonitor& monitor,
              bool ignoreExtremeCold);

    void start();
    void stop();
    void endEarlyPhase();
    void setKernelHookHandler(CKernelHookHandlerBase* handler);
    void notifyKernelHook();
    void processEvent(const EventData& data) override;
    void doUpdateTempState();

    int accessState();
    int tempState();
    int timerId();
    unsigned flags();

private:
    bool driveAccessible();

    CITCGate& mGate;
    CEideAccess& mDrive;
    CDtcReporter& mDtc;
    ISMHddInputs& mSafeMode;
    CMonitor& mMonitor;
    const bool mIgnoreExtremeCold;
    std::mutex mMutex;
    // One temperature update at a time, held across the read and the reports.
    std::mutex mUpdateMutex;
    int mAccessState = ACCESS_NONE;
    unsigned mFlags = 0;
    int mTempState = TEMP_UNKNOWN;
    int32_t mLastTemperature = 255;
    int mTimerId = -1;
    CKernelHookHandlerBase* mKernelHookHandler = nullptr;
};

} // namespace NHddMgrGeneral

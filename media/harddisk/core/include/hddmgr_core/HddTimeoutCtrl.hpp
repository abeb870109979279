// The start-up waits for the drive and for its partitions.
#pragma once

#include <hddmgr_core/EventConsumer.hpp>

#include <pthread.h>

#include <cstdint>

namespace NHddMgrGeneral
{

class CITCGate;

class IHddTimeoutActionHandler
{
public:
    virtual ~IHddTimeoutActionHandler() {}
    virtual void doActionStartWaitTimer(int32_t ms) = 0;
    virtual void doActionStopWaitTimer() = 0;
};

// Runs the wait as a one-shot timer of the FSM context.
class CHddTimeoutActionHandler : public IHddTimeoutActionHandler
{
public:
    explicit CHddTimeoutActionHandler(CITCGate& gate) : mGate(gate) {}
    void doActionStartWaitTimer(int32_t ms) override;
    void doActionStopWaitTimer() override;
    int timerId() const { return mTimerId; }

private:
    CITCGate& mGate;
    int mTimerId = -1;
};

class CHddTimeoutCtrl
{
public:
    enum
    {
        FG_ST_ACTIVE = 0x01,
        FG_ST_HDD_WAIT_POSTPONED = 0x02,
        FG_ST_HDD_WAIT_WAS_POSTPONED = 0x04,
        FG_ST_HDD_WAIT_RUNNING = 0x08,
        FG_ST_HDD_WAIT_DONE = 0x10,
        FG_ST_PARTITIONS_WAIT_RUNNING = 0x20,
        FG_ST_PARTITIONS_WAIT_DONE = 0x40,
        FG_ST_FINISHED = 0x80,
    };
    enum EExpiry
    {
        HDD_WAIT_EXPIRED = 0,
        PARTITIONS_WAIT_EXPIRED = 1,
        NOTHING_TO_DO = 2,
    };

    CHddTimeoutCtrl(IHddTimeoutActionHandler& handler, int32_t hddWaitMs = 32000, int32_t partitionsWaitMs = 33000);
    ~CHddTimeoutCtrl();

    // Activates the control and starts the HDD wait, unless the drive was
    // found or the wait postponed already.
    void activate();
    void reportHddDetected();
    void reportPartitionsDetected();
    void activatePartitionsWait();
    void postponeHddWait();
    void startPostponedHddWait();
    int processTimerExpiry();

    unsigned flags();

private:
    void lock();
    void unlock();
    bool runs() const { return (mFlags & FG_ST_ACTIVE) && !(mFlags & FG_ST_FINISHED); }

    int32_t mHddWaitMs;
    int32_t mPartitionsWaitMs;
    IHddTimeoutActionHandler& mHandler;
    unsigned mFlags = 0;
    pthread_mutex_t mMutex;
};

} // namespace NHddMgrGeneral

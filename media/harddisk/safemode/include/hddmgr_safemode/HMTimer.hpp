// One-shot millisecond timers of attached threads; their expiries arrive
// as TCB events on the thread that owns the timer.
#pragma once

#include <hddmgr_safemode/HMEventThread.hpp>
#include <hddmgr_safemode/HMTCBController.hpp>

#include <sys/types.h>

#include <cstdint>
#include <vector>

class CHMTimer;

class IHMTimerConsumer
{
public:
    virtual void timerExpired(CHMTimer& timer) = 0;
    virtual ~IHMTimerConsumer() {}
};

class CHMTimerController;

class CHMTimer
{
public:
    enum
    {
        FG_ACTIVE = 0x01,
        FG_SINGLE_SHOT = 0x02,
        FG_DEACTIVATE_ON_DELIVERY = 0x04,
        FG_REGISTERED = 0x08,
        FG_OS_TIMER = 0x10,
    };
    // Registers with the calling thread's timer controller.
    CHMTimer(IHMTimerConsumer* consumer, const char* name);
    ~CHMTimer();
    CHMTimer(const CHMTimer&) = delete;
    CHMTimer& operator=(const CHMTimer&) = delete;

    void start(unsigned ms);
    void stop();
    bool isActive() const { return (fg & FG_ACTIVE) != 0; }
    const char* name() const { return mName; }
    uint8_t key() const { return mKey; }

private:
    friend class CHMTimerController;
    IHMTimerConsumer* mConsumer;
    const char* mName;
    unsigned t = 0;
    unsigned a_t = 0;
    int mOsTimer = -1;
    uint16_t mArming = 0; // the arming whose expiry counts
    uint8_t mKey = 255;
    uint8_t mTcbId = 255;
    uint8_t fg = FG_SINGLE_SHOT;
};

// The timer service's context of one thread.
class CHMTimerController
{
public:
    enum
    {
        MAX_TIMERS = 254,
    };
    CHMTimerController(uint8_t tcbId, int connectionId);
    ~CHMTimerController();

    void registerTimer(CHMTimer& timer);
    void unregisterTimer(CHMTimer& timer);
    void startTimer(CHMTimer& timer);
    void stopTimer(CHMTimer& timer);
    void deliverTimerEvent(uint8_t key, uint16_t arming);
    int activeTimers() const { return mActiveTimers; }
    uint8_t tcbId() const { return mTcbId; }

private:
    void doStartTimer(CHMTimer& timer);
    void doStopTimer(CHMTimer& timer);
    uint8_t mTcbId;
    int mConnectionId;
    std::vector<CHMTimer*> mTimers;
    int mActiveTimers = 0;
    uint16_t mArmings = 0;
};

class CHMTimerService : public CHMTCBService
{
public:
    enum
    {
        CMD_ALIVE_POLL = 20000,
        CMD_TERMINATE = 20001,
    };
    CHMTimerService();
    ~CHMTimerService() override;

    // Once: creates the channel, starts the service thread and proves it serves.
    void start();
    // Ends the service thread.
    void stop();
    bool isStarted() const { return (mFlags & 1) != 0; }

    void handleTCBEvent(void* data, bool isCopy) override;
    void* tcbAllocContext(uint8_t tcbId) override;
    void tcbFreeContext(void* context) override;

    // The registered timer service of the process, or nullptr.
    static CHMTimerService* instance();
    int channelId() const { return mChid; }

protected:
    // On the service thread, before it serves.
    virtual void serviceThreadStarting() {}

private:
    class CRunner : public IHMRunnable
    {
    public:
        explicit CRunner(CHMTimerService& s) : mService(s) {}
        int run() override;

    private:
        CHMTimerService& mService;
    };
    int doExecuteServiceThread();
    void doHandleTimerPulse(intptr_t value);

    int mChid = -1;
    int mCoid = -1;
    CHMThread mThread;
    CRunner mRunner;
    pid_t mPid;
    unsigned mFlags = 0;
};

#ifndef COREKIT_ZYPERFORMANCECHECK_HPP
#define COREKIT_ZYPERFORMANCECHECK_HPP

// Measures elapsed real time, or the processor time of a thread or a
// process, with start, pause, resume and stop. An operation called in a
// state that does not allow it raises an assertion and proceeds.
#include <corekit/ZyTypes.hpp>

#include <time.h>

class CZyPerformanceCheck
{
public:
    enum Kind
    {
        KIND_REAL_TIME = 0,
        KIND_THREAD_TIME = 1,
        KIND_PROCESS_TIME = 2
    };
    enum State
    {
        STATE_NEW = 0,
        STATE_STARTED = 1,
        STATE_PAUSED = 2,
        STATE_RESUMED = 3,
        STATE_STOPPED = 4
    };
    struct STime
    {
        tZyUInt32 seconds;
        tZyUInt32 milliseconds;
        tZyUInt32 microseconds;
        tZyUInt32 nanoseconds;
    };

    // Real time.
    CZyPerformanceCheck();
    // Processor time of a thread of this process (platform thread id; 0 is
    // the calling thread).
    explicit CZyPerformanceCheck(int threadId);
    // Processor time of process pid, or of this process when ownProcess.
    CZyPerformanceCheck(int pid, bool ownProcess);

    void start();
    void pause();
    void resume();
    // The accumulated time in ns.
    tZyUInt64 stop();

    static STime translate(unsigned long long ns);

    // Current values of the clocks in ns; a failing clock reads 0.
    static tZyUInt64 getRealTime();
    tZyUInt64 getThreadTime() const;
    tZyUInt64 getProcessTime() const;

    Kind getKind() const { return static_cast<Kind>(mKind); }
    State getState() const { return static_cast<State>(mState); }
    tZyUInt64 getAccumulated() const { return mAccumulated; }

private:
    bool running() const { return mState == STATE_STARTED || mState == STATE_RESUMED; }
    tZyUInt64 now() const;
    tZyUInt64 readCpuClock() const;
    void check(bool allowed, unsigned int line) const;

    int mPid;
    int mTid;
    tZyUInt32 mKind;
    tZyUInt32 mState;
    tZyUInt64 mStamp;
    tZyUInt64 mAccumulated;
    clockid_t mClock;
};

#endif

#include <corekit/ZyPerformanceCheck.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyOperatingSystem.hpp>

#include <plat/neutrino.h>

#include <pthread.h>
#include <unistd.h>

namespace
{
const char* const kFile = "CZyPerformanceCheck";
}

CZyPerformanceCheck::CZyPerformanceCheck()
    : mPid(static_cast<int>(::getpid())), mTid(plat_thread_self()), mKind(KIND_REAL_TIME), mState(STATE_NEW), mStamp(0),
      mAccumulated(0), mClock(CLOCK_MONOTONIC)
{
}

CZyPerformanceCheck::CZyPerformanceCheck(int threadId)
    : mPid(static_cast<int>(::getpid())), mTid(threadId == 0 ? plat_thread_self() : threadId), mKind(KIND_THREAD_TIME),
      mState(STATE_NEW), mStamp(0), mAccumulated(0), mClock(CLOCK_THREAD_CPUTIME_ID)
{
    const pthread_t thread = threadId == 0 ? pthread_self() : plat_thread_handle(threadId);
    if (thread == 0 || pthread_getcpuclockid(thread, &mClock) != 0)
    {
        doAssert(__LINE__, kFile, "no processor clock for the thread");
    }
}

CZyPerformanceCheck::CZyPerformanceCheck(int pid, bool ownProcess)
    : mPid(ownProcess ? static_cast<int>(::getpid()) : pid), mTid(0), mKind(KIND_PROCESS_TIME), mState(STATE_NEW),
      mStamp(0), mAccumulated(0), mClock(CLOCK_PROCESS_CPUTIME_ID)
{
    if (clock_getcpuclockid(static_cast<pid_t>(mPid), &mClock) != 0)
    {
        doAssert(__LINE__, kFile, "no processor clock for the process");
    }
}

void CZyPerformanceCheck::check(bool allowed, unsigned int line) const
{
    if (!allowed)
    {
        doAssert(line, kFile, "operation not allowed in this state");
    }
}

void CZyPerformanceCheck::start()
{
    check(mState == STATE_NEW || mState == STATE_STOPPED, __LINE__);
    mAccumulated = 0;
    mStamp = now();
    mState = STATE_STARTED;
}

void CZyPerformanceCheck::pause()
{
    check(mState == STATE_NEW || mState == STATE_STARTED || mState == STATE_RESUMED, __LINE__);
    if (running())
    {
        mAccumulated += now() - mStamp;
    }
    mState = STATE_PAUSED;
}

void CZyPerformanceCheck::resume()
{
    check(mState == STATE_NEW || mState == STATE_PAUSED || mState == STATE_STOPPED, __LINE__);
    mStamp = now();
    mState = STATE_RESUMED;
}

tZyUInt64 CZyPerformanceCheck::stop()
{
    check(mState == STATE_STARTED || mState == STATE_PAUSED || mState == STATE_RESUMED, __LINE__);
    // Only a running check adds: a paused one was counted by pause already,
    // a new one has no start.
    if (running())
    {
        mAccumulated += now() - mStamp;
    }
    mState = STATE_STOPPED;
    return mAccumulated;
}

CZyPerformanceCheck::STime CZyPerformanceCheck::translate(unsigned long long ns)
{
    STime t;
    t.seconds = static_cast<tZyUInt32>(ns / 1000000000ull);
    const unsigned long long r = ns % 1000000000ull;
    t.milliseconds = static_cast<tZyUInt32>(r / 1000000ull);
    t.microseconds = static_cast<tZyUInt32>((r % 1000000ull) / 1000ull);
    t.nanoseconds = static_cast<tZyUInt32>(r % 1000ull);
    return t;
}

tZyUInt64 CZyPerformanceCheck::getRealTime()
{
    return ZyOperatingSystem::getSysPageTime();
}

tZyUInt64 CZyPerformanceCheck::readCpuClock() const
{
    timespec ts;
    if (clock_gettime(mClock, &ts) != 0)
    {
        doAssert(__LINE__, kFile, "reading the processor clock failed");
        return 0;
    }
    return static_cast<tZyUInt64>(ts.tv_sec) * 1000000000ull + static_cast<tZyUInt64>(ts.tv_nsec);
}

tZyUInt64 CZyPerformanceCheck::getThreadTime() const
{
    return readCpuClock();
}

tZyUInt64 CZyPerformanceCheck::getProcessTime() const
{
    return readCpuClock();
}

tZyUInt64 CZyPerformanceCheck::now() const
{
    return mKind == KIND_REAL_TIME ? getRealTime() : readCpuClock();
}

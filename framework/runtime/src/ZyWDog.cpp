// Software watchdogs of the framework threads.
#include <runtime/ZyKernelTrace.hpp>
#include <runtime/ZyStartupWatchdogSuppressor.hpp>
#include <runtime/ZyTimerServer.hpp>
#include <runtime/ZyWDog.hpp>

#include "ZyRuntimePrivate.hpp"

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyError.hpp>
#include <corekit/ZyOperatingSystem.hpp>
#include <corekit/ZySyslog.hpp>

#include <dlfcn.h>
#include <time.h>

namespace
{
typedef int (*tClockRead)(clockid_t, timespec*);

// The kernel's own clock entry, called directly: the C library's wrapper in
// front of it costs about as much as the read (the loop stamps every event).
tClockRead gClockRead = &clock_gettime;

struct SClockLookup
{
    SClockLookup()
    {
        void* const vdso = dlopen("linux-vdso.so.1", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
        void* const entry = vdso != nullptr ? dlsym(vdso, "__vdso_clock_gettime") : nullptr;
        timespec probe;
        if (entry != nullptr && reinterpret_cast<tClockRead>(entry)(CLOCK_MONOTONIC_COARSE, &probe) == 0)
        {
            gClockRead = reinterpret_cast<tClockRead>(entry);
        }
    }
} const sClockLookup;

// A start stamp: the monotonic time the kernel keeps at its tick, read from
// memory without the clock's hardware read. It is at most one tick behind
// the monotonic clock that the check reads, so a measurement never comes out
// shorter than it was: a check that the warning scheduled for the limit
// always finds the limit passed.
std::uint64_t tickTime()
{
    timespec ts;
    if (gClockRead(CLOCK_MONOTONIC_COARSE, &ts) != 0)
    {
        clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    }
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

std::uint32_t warningTimeOf(std::uint32_t limit, int percentage)
{
    std::uint64_t const p = (percentage >= 1 && percentage <= 100) ? static_cast<std::uint64_t>(percentage) : 100u;
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(limit) * p / 100u);
}
} // namespace

CZyWDog::CZyWDog(ZyTimer::SZyTimerServer& server, unsigned int timerHandle, IZyWatchdogHandler& handler,
                 unsigned int limitMs, int warningPercentage)
    : mpServer(&server), mTimerHandle(timerHandle), mLimit(limitMs),
      mWarningTime(warningTimeOf(limitMs, warningPercentage)), mState(STATE_OK), mSequence(0), mSuspended(true),
      mRearm(true), mpHandler(&handler)
{
    mStamps[0].store(0, std::memory_order_relaxed);
    mStamps[1].store(0, std::memory_order_relaxed);
    if (timerHandle == ZyTimer::INVALID_HANDLE)
    {
        doAssert(__LINE__, "CZyWDog", "no timer for the watchdog");
    }
}

CZyWDog::~CZyWDog()
{
    mLock.lock();
    mpHandler = nullptr;
    mpServer = nullptr;
    mLock.unlock();
}

void CZyWDog::startMeasurement()
{
    // Only this thread writes the stamps outside a restart; the idle one is
    // filled before the new number is published.
    std::uint32_t const sequence = mSequence.load(std::memory_order_relaxed) + 1u;
    mStamps[sequence & 1u].store(tickTime(), std::memory_order_relaxed);
    mSequence.store(sequence, std::memory_order_release);
    // Only this thread writes the flag. Leaving the wait, the store is
    // sequentially consistent with the check's flag store and suspension
    // read (continueOrRearm): either this resume sees the flag or the check
    // sees the resume. A resume while working needs no such order: then the
    // flag can only come from a report, with no suspension to race.
    bool const leavingWait = mSuspended.load(std::memory_order_relaxed);
    if (leavingWait)
    {
        mSuspended.store(false, std::memory_order_seq_cst);
    }
    mState.store(STATE_OK, std::memory_order_relaxed);
    if (!mRearm.load(leavingWait ? std::memory_order_seq_cst : std::memory_order_acquire))
    {
        return;
    }
    mLock.lock();
    bool arm = false;
    ZyTimer::SZyTimerServer* const server = mpServer;
    if (server != nullptr && mRearm.load(std::memory_order_relaxed))
    {
        mRearm.store(false, std::memory_order_relaxed);
        arm = true;
    }
    mLock.unlock();
    if (arm && mWarningTime != 0xFFFFFFFFu &&
        !ZyTimer::setTimer(*server, mTimerHandle, static_cast<int>(mWarningTime), &CZyWDog::timeOutFunc, this))
    {
        ZyError::criticalError(ZyRuntimePrivate::sSyslogCode, "cannot set watchdog timer");
    }
}

std::uint64_t CZyWDog::currentStamp() const
{
    for (;;)
    {
        std::uint32_t const before = mSequence.load(std::memory_order_acquire);
        std::uint64_t const stamp = mStamps[before & 1u].load(std::memory_order_acquire);
        std::uint32_t const after = mSequence.load(std::memory_order_acquire);
        if (before == after)
        {
            return stamp;
        }
    }
}

int CZyWDog::timeOutFunc(void* watchdog)
{
    if (watchdog == nullptr)
    {
        doAssert(__LINE__, "CZyWDog", "timeout without watchdog");
        return -1;
    }
    return static_cast<CZyWDog*>(watchdog)->onTimeout();
}

int CZyWDog::onTimeout()
{
    enum EReport
    {
        REPORT_NONE,
        REPORT_WARNING,
        REPORT_ERROR
    };
    mLock.lock();
    if (mSuspended.load(std::memory_order_acquire))
    {
        mState.store(STATE_OK, std::memory_order_relaxed);
        int const next = continueOrRearm();
        mLock.unlock();
        return next;
    }
    std::uint32_t const sequence = mSequence.load(std::memory_order_acquire);
    std::uint64_t const stamp = currentStamp();
    std::uint64_t const now = ZyOperatingSystem::getSysPageTime();
    std::uint32_t const elapsed = static_cast<std::uint32_t>(now > stamp ? (now - stamp) / 1000000u : 0u);
    std::uint32_t const state = mState.load(std::memory_order_relaxed);

    EReport report = REPORT_NONE;
    std::uint32_t newState = state;
    bool rearm;
    int result;
    if (elapsed >= mLimit)
    {
        if (state == STATE_ERROR)
        {
            result = -1;
            rearm = true;
        }
        else
        {
            ZyKernelTrace::traceWDogError();
            newState = STATE_ERROR;
            report = REPORT_ERROR;
            result = -1;
            // The thread lives on after the report: its next resume arms the
            // check again.
            rearm = true;
        }
    }
    else if (elapsed >= mWarningTime)
    {
        if (state == STATE_WARNED)
        {
            // The check the warning set for the limit can come a little
            // before it: the server adds the delay to its clock reading from
            // before this one. Stopping here would lose the error.
            result = static_cast<int>(mLimit - elapsed);
            rearm = false;
        }
        else
        {
            ZyKernelTrace::traceWDogTimeout();
            newState = STATE_WARNED;
            report = REPORT_WARNING;
            result = static_cast<int>(mLimit - elapsed);
            rearm = false;
        }
    }
    else
    {
        result = static_cast<int>(mWarningTime - elapsed);
        rearm = false;
    }

    // A suspension or a new measurement since the read cancels the report.
    if (mSuspended.load(std::memory_order_acquire) ||
        (report != REPORT_NONE && mSequence.load(std::memory_order_acquire) != sequence))
    {
        mState.store(STATE_OK, std::memory_order_relaxed);
        int const next = continueOrRearm();
        mLock.unlock();
        return next;
    }
    if (report != REPORT_NONE && !CZyStartupWatchdogSuppressor::getInstance().isEnabled())
    {
        if (report == REPORT_ERROR)
        {
            // Start-up work is not an overrun: measure anew.
            mStamps[0].store(now, std::memory_order_relaxed);
            mStamps[1].store(now, std::memory_order_relaxed);
            mSequence.store(0, std::memory_order_release);
            mState.store(STATE_OK, std::memory_order_relaxed);
            mRearm.store(false, std::memory_order_release);
            mLock.unlock();
            return static_cast<int>(mWarningTime);
        }
        mState.store(newState, std::memory_order_relaxed);
        mRearm.store(rearm, std::memory_order_release);
        mLock.unlock();
        return result;
    }
    mState.store(newState, std::memory_order_relaxed);
    mRearm.store(rearm, std::memory_order_release);
    IZyWatchdogHandler* const handler = mpHandler;
    mLock.unlock();
    if (report == REPORT_ERROR)
    {
        ZySyslog::logMsg(ZyRuntimePrivate::sSyslogCode, ZySyslog::INFO,
                         "Watchdog error timeout reached: timeDiff=%u ms, expected=%u ms", elapsed, mLimit);
    }
    if (handler != nullptr)
    {
        if (report == REPORT_ERROR)
        {
            handler->timeoutError(*this);
        }
        else if (report == REPORT_WARNING)
        {
            handler->timeoutWarning(*this);
        }
    }
    return result;
}

int CZyWDog::continueOrRearm()
{
    // The thread waits: its next resume arms the check. A resume that came
    // meanwhile may have read the flag before it was set; then this check
    // goes on instead, or that work period would run unwatched.
    mRearm.store(true, std::memory_order_seq_cst);
    if (mSuspended.load(std::memory_order_seq_cst))
    {
        return -1;
    }
    mRearm.store(false, std::memory_order_relaxed);
    return static_cast<int>(mWarningTime);
}

bool CZyWDog::setUp(unsigned int)
{
    return true;
}

bool CZyWDog::tearDown()
{
    return true;
}

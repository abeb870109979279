/*
 * Runs any number of software timers on a single kernel timer. The timers stand in a list sorted
 * by expiry, and the first one decides how long the kernel timer is armed. When it expires, exec()
 * calls the handlers that are due, puts cyclic timers back and arms it again. Expiries are
 * nanoseconds since construction. initTimer() must come before the first addTimer(), and the list
 * has no lock of its own, so callers must serialise their calls.
 */
#include <someip/Logger.hpp>
#include <someip/TimerQNX.hpp>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>
#include <sys/time.h>

namespace SomeIP
{

// Shared by all instances, so two timer objects don't hand out the same id until the counter
// wraps.
std::atomic<uint32_t> CTimerQNX::mContCounter{0};

namespace
{
const uint64_t kNsPerMs = 1000000ull;
}

CTimerQNX::CTimerQNX(std::function<uint64_t()> clock, IKernelTimer* kernel)
    : mClock(std::move(clock)), mKernel(kernel), mStartNs(mClock())
{
    // A start of at least 1 keeps nextExpiryNs() above 0 for a listed timer, as 0 there means that
    // the list is empty.
    if (mStartNs == 0)
        mStartNs = 1;
}

CTimerQNX::~CTimerQNX()
{
    for (auto* t : mTimers)
        delete t;
}

uint64_t CTimerQNX::sinceStart() const
{
    const uint64_t now = mClock();
    // A clock that steps back yields 0 instead of a huge unsigned difference.
    return now > mStartNs ? now - mStartNs : 0;
}

// Just allows later set-up; the kernel timer itself is created by the first addTimer().
int CTimerQNX::initTimer(void*)
{
    mInitialised = true;
    return 0;
}

void CTimerQNX::initialTimer()
{
    if (!mInitialised)
        return;
    int id = 0;
    if (mKernel)
    {
        id = mKernel->create();
        if (id < 0)
        {
            logError() << "CTimerQNX::initialtimer: timer_create() failed: " << strerror(errno) << CLogger::_ENDLOG;
            mTimerId = -1;
            return;
        }
        if (mKernel->arm(id, static_cast<unsigned int>(mStartMs)) != 0)
        {
            logError() << "CTimerQNX::initialtimer: timer_settime() failed: " << strerror(errno) << CLogger::_ENDLOG;
            mTimerId = id;
            return;
        }
        mNextFireNs = sinceStart() + static_cast<uint64_t>(mStartMs) * kNsPerMs;
    }
    // The marker is stored along with the id, so it has to be masked out before each kernel call.
    // Without a kernel timer the id is the marker alone.
    mTimerId = id | kTimerMarker;
}

int CTimerQNX::addTimer(int userId, unsigned int intervalMs, std::weak_ptr<CHandler> handler, bool cyclic)
{
    // True on first use and again after deinitTimer(), so adding a timer brings the kernel timer
    // back.
    if (mTimerId == -1)
    {
        mIdleMs = 1000;
        mStartMs = 2000;
        initialTimer();
    }
    if (!mInitialised)
    {
        logError() << "CTimerQNX::addTimer: Not initialized: " << CLogger::_ENDLOG;
        return -1;
    }
    auto* t = new list_timer_struct;
    t->id = mContCounter.fetch_add(1);
    t->userId = userId;
    // A timer whose handler is already gone is still listed and gets an id; its expiry then calls
    // nothing.
    if (handler.expired())
        logWarning() << "CTimerQNX::addTimer:  handler not valid anymore " << CLogger::_ENDLOG;
    else
        t->handler = std::move(handler);
    t->expiry = sinceStart() + intervalMs * kNsPerMs;
    t->period = cyclic ? intervalMs * kNsPerMs : 0;
    registerTimerStruct(t);
    // Cut to 31 bits so that an id is not negative and -1 is left to mean failure.
    // unregisterTimerStruct() compares the same 31 bits.
    return static_cast<int>(t->id & 0x7FFFFFFFu);
}

int CTimerQNX::deleteTimer(unsigned int id)
{
    unregisterTimerStruct(id);
    return 0;
}

void CTimerQNX::registerTimerStruct(list_timer_struct* t)
{
    // Equal expiries go behind those already listed, so they fire in the order they were added.
    auto it = mTimers.begin();
    while (it != mTimers.end() && (*it)->expiry <= t->expiry)
        ++it;
    const bool inFront = it != mTimers.end();
    mTimers.insert(it, t);
    if (CLogger::mLogLevel >= 3)
        logDebug() << "CTimerQNX::registerTimerStruct: timer count " << static_cast<unsigned int>(mTimers.size()) << " "
                   << (inFront ? 1 : 0) << " " << t->id << CLogger::_ENDLOG;
    // A timer due after the kernel timer's next expiry is seen by the pass
    // that expiry runs: a request's time-out, added and deleted with every
    // call, then costs no system call.
    if (mTimers.front() == t && t->expiry < mNextFireNs)
        rearm(0);
}

void CTimerQNX::unregisterTimerStruct(uint32_t id)
{
    bool found = false;
    for (auto it = mTimers.begin(); it != mTimers.end(); ++it)
        if (((*it)->id & 0x7FFFFFFFu) == (id & 0x7FFFFFFFu))
        {
            delete *it;
            mTimers.erase(it);
            found = true;
            break;
        }
    if (found)
    {
        if (CLogger::mLogLevel >= 3)
            logDebug() << "CTimerQNX::unregisterTimerStruct: could  find timer: " << id << CLogger::_ENDLOG;
    }
    else
        logWarning() << "CTimerQNX::unregisterTimerStruct: could not find timer: " << id << CLogger::_ENDLOG;
    // Not re-armed: an expiry that comes too early finds nothing due, and
    // its pass arms the kernel timer for what is left.
}

void CTimerQNX::rearm(uint64_t now)
{
    if (mTimerId == -1)
    {
        logError() << "CTimerQNX::rearm: mTimerId == -1 " << CLogger::_ENDLOG;
        return;
    }
    uint64_t waitMs = static_cast<uint64_t>(mIdleMs);
    // Callers pass 0 to have the clock read here; any value below 0.1 ms is treated the same way.
    if (now < 100000)
        now = sinceStart();
    if (!mTimers.empty())
    {
        const uint64_t expiry = mTimers.front()->expiry;
        // Rounded down to whole milliseconds: with 2.7 ms left it waits 2, and the pass that finds
        // nothing due then waits 1 more.
        waitMs = expiry > now ? (expiry - now) / kNsPerMs : 1;
    }
    // With an idle time of 1000 ms the limit is 5000, so a timer due in 8 s takes two waits, of 5
    // s and about 3 s.
    if (waitMs > static_cast<uint64_t>(5 * mIdleMs))
        waitMs = static_cast<uint64_t>(5 * mIdleMs);
    if (waitMs == 0)
    {
        // Never fire early: the pass only fires what is due.
        waitMs = 1;
    }
    mLastWaitMs = static_cast<unsigned int>(waitMs);
    // registerTimerStruct() compares against this to decide whether a new first timer needs an
    // earlier expiry.
    mNextFireNs = now + waitMs * kNsPerMs;
    if (mKernel && mKernel->arm(mTimerId & ~kTimerMarker, mLastWaitMs) != 0)
        logError() << "CTimerQNX::rearm: timer_settime() failed: " << strerror(errno) << CLogger::_ENDLOG;
}

// In the terms of the clock passed in, not relative to the start.
uint64_t CTimerQNX::nextExpiryNs() const
{
    return mTimers.empty() ? 0 : mTimers.front()->expiry + mStartNs;
}

// Calls the due handlers and returns how many were called. State 0 means not yet handled in this
// pass, 1 handled, and 2 a cyclic timer put back by resort().
int CTimerQNX::exec(int, int flags)
{
    if (mTimers.empty())
    {
        rearm(0);
        return 0;
    }
    for (auto* t : mTimers)
        t->state = 0;
    // Taken once, so a slow handler doesn't extend the pass to timers that fall due meanwhile.
    const uint64_t now = sinceStart();
    int count = 0;
    auto it = mTimers.begin();
    while (it != mTimers.end())
    {
        list_timer_struct* t = *it;
        if (t->expiry > now)
        {
            if (t->state != 1)
                break;
            ++it;
            continue;
        }
        if (t->state == 1)
        {
            ++it;
            continue;
        }
        // Marked before the call, so the restart from the front skips it. The user id is copied
        // and t is left alone after the call, because the handler may delete its own timer.
        t->state = 1;
        const int userId = t->userId;
        if (auto h = t->handler.lock())
        {
            h->exec(userId, flags);
            ++count;
        }
        // The handler may have added or deleted timers.
        it = mTimers.begin();
    }
    resort();
    rearm(now);
    return count;
}

// Removes handled one-shot timers and re-inserts cyclic ones. They are gathered in a separate list
// first, so this loop doesn't meet them again.
void CTimerQNX::resort()
{
    std::list<list_timer_struct*> again;
    for (auto it = mTimers.begin(); it != mTimers.end();)
    {
        if ((*it)->state != 1)
        {
            ++it;
            continue;
        }
        list_timer_struct* t = *it;
        it = mTimers.erase(it);
        if (t->period == 0)
            delete t;
        else
        {
            // Counted from the old expiry, not from now, so delays don't add up: a 100 ms timer
            // due at 100 and handled at 130 is next due at 200.
            t->expiry += t->period;
            t->state = 2;
            again.push_back(t);
        }
    }
    for (auto* t : again)
        registerTimerStruct(t);
}

// Listed timers are kept; they are served again once a new addTimer() has created another kernel
// timer.
int CTimerQNX::deinitTimer()
{
    int rc = 0;
    if (mKernel && mKernel->destroy(mTimerId & ~kTimerMarker) != 0)
    {
        logError() << "CTimerQNX::deinitTimer: timer_delete() failed: " << strerror(errno) << CLogger::_ENDLOG;
        rc = -1;
    }
    mTimerId = -1;
    return rc;
}

int CTimerQNX::shutdownTimer(void*)
{
    if (mTimerId != -1)
        deinitTimer();
    return 0;
}

uint32_t getcurrentmillis()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    // Cut to 32 bits, so it wraps after about 49.7 days. Compare two values by unsigned
    // subtraction. It follows the wall clock and can jump when that is set.
    return static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u);
}

// max itself is not returned: random(10, 13) has span 3, picks 0 to 2 and yields 10 to 12. An
// empty range gives min. The 64-bit steps keep a range such as INT_MIN to INT_MAX from
// overflowing.
int random(int min, int max)
{
    if (min >= max)
        return min;
    static std::mutex lock;
    static std::mt19937 gen{std::random_device{}()};
    // The generator is shared by all threads and changes with each pick.
    std::lock_guard<std::mutex> g(lock);
    const uint32_t span = static_cast<uint32_t>(static_cast<int64_t>(max) - min);
    std::uniform_int_distribution<uint32_t> pick(0, span - 1);
    return static_cast<int>(static_cast<int64_t>(min) + pick(gen));
}

} // namespace SomeIP

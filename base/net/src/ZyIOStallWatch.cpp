/*
 * Watches many connections for stalls with one timer and paces the retries of failed accepts.
 * StallWatch links the entries into a list sorted by deadline and arms the timer for the head;
 * when it fires, the entries that are due are taken off and told, and the timer is armed for the
 * next. AcceptPause collects callbacks and runs them together when its own timer fires. Both work
 * through callbacks from the dispatcher's timers, so handlers can call back into them.
 */
#include <corekit_net/ZyIOStallWatch.hpp>

#include "ZyNetPrivate.hpp"

#include <corekit/ZySyslog.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace ZyIO
{
unsigned int stallTimeoutMs(unsigned int protocolMs)
{
    if (char const* env = std::getenv("ZY_NET_STALL_TIMEOUT_MS"))
    {
        char* end = nullptr;
        long const v = std::strtol(env, &end, 10);
        // Only a whole number from 1 to 3600000 counts: "5000" is used, while "5000ms", "0" and an
        // empty value fall back to protocolMs.
        if (end != env && *end == '\0' && v > 0 && v <= 3600000)
        {
            return static_cast<unsigned int>(v);
        }
    }
    return protocolMs;
}

bool isResourceShortage(error_code ec)
{
    return ec == EMFILE || ec == ENFILE || ec == ENOBUFS || ec == ENOMEM;
}

// ---- StallWatch ----

StallWatch::Entry::~Entry()
{
    // An entry that dies while watched unlinks itself, so the list never keeps a pointer to it.
    if (mWatch != nullptr)
    {
        mWatch->unwatch(*this);
    }
}

StallWatch::StallWatch(Dispatcher& dispatcher) : mDispatcher(dispatcher) {}

StallWatch::~StallWatch()
{
    // Entries may outlive the watch. Unlinking clears their mWatch, so their destructors don't
    // reach back into this object.
    while (mHead != nullptr)
    {
        unwatch(*mHead);
    }
    delete mTimer;
}

bool StallWatch::ensureTimer()
{
    if (mTimer != nullptr)
    {
        return true;
    }
    // Made with the first connection and kept: one descriptor for all.
    NativeTimer* timer = new NativeTimer(mDispatcher);
    if (timer->getTimerId() == -1)
    {
        delete timer;
        return false;
    }
    mTimer = timer;
    return true;
}

bool StallWatch::watch(Entry& entry, unsigned int timeoutMs)
{
    if (!ensureTimer())
    {
        // On failure the entry is off the list as well, even if an earlier watch had put it there.
        unwatch(entry);
        return false;
    }
    // Watching an entry again moves it to its new deadline instead of linking it twice.
    unwatch(entry);
    std::uint64_t const now = ZyNetPrivate::monotonicNs();
    entry.mDeadlineNs = now + static_cast<std::uint64_t>(timeoutMs) * 1000000ull;
    entry.mWatch = this;
    // Deadlines mostly come in order: the place is searched from the end.
    Entry* after = mTail;
    // The strict comparison puts an entry behind those with the same deadline, so equal deadlines
    // are served in the order they came.
    while (after != nullptr && after->mDeadlineNs > entry.mDeadlineNs)
    {
        after = after->mPrev;
    }
    entry.mPrev = after;
    entry.mNext = after != nullptr ? after->mNext : mHead;
    if (entry.mNext != nullptr)
    {
        entry.mNext->mPrev = &entry;
    }
    else
    {
        mTail = &entry;
    }
    if (after != nullptr)
    {
        after->mNext = &entry;
    }
    else
    {
        mHead = &entry;
    }
    ++mCount;
    // A later deadline needs no new timer, as handleTimer arms for the head when the current one
    // fires. mArmedNs is 0 while nothing is armed.
    if (mArmedNs == 0 || entry.mDeadlineNs < mArmedNs)
    {
        armFor(entry.mDeadlineNs, now);
    }
    return true;
}

void StallWatch::unwatch(Entry& entry)
{
    if (entry.mWatch != this)
    {
        return;
    }
    if (entry.mPrev != nullptr)
    {
        entry.mPrev->mNext = entry.mNext;
    }
    else
    {
        mHead = entry.mNext;
    }
    if (entry.mNext != nullptr)
    {
        entry.mNext->mPrev = entry.mPrev;
    }
    else
    {
        mTail = entry.mPrev;
    }
    entry.mPrev = entry.mNext = nullptr;
    entry.mWatch = nullptr;
    --mCount;
    // An armed timer that finds nothing due just arms for the next one.
}

void StallWatch::armFor(std::uint64_t deadlineNs, std::uint64_t nowNs)
{
    mTimer->stop();
    mArmedNs = 0;
    // Rounded up, so that 1.2 ms becomes 2 ms: a timer firing before the deadline would find
    // nothing due and have to be armed again.
    std::uint64_t const waitMs = deadlineNs > nowNs ? (deadlineNs - nowNs + 999999ull) / 1000000ull : 0u;
    if (mTimer->start(static_cast<unsigned int>(waitMs), [this](error_code) { return handleTimer(); }))
    {
        // Set only after a successful start; otherwise it stays 0 and the next watch tries to arm
        // again.
        mArmedNs = deadlineNs;
    }
}

bool StallWatch::handleTimer()
{
    mArmedNs = 0;
    std::uint64_t const now = ZyNetPrivate::monotonicNs();
    // Each handler may close any connection, its own and the next included:
    // the head is looked at afresh every time.
    while (mHead != nullptr && mHead->mDeadlineNs <= now)
    {
        Entry& due = *mHead;
        // Unlinked before the call because the handler may destroy the entry or watch it anew. The
        // entry is not touched after the call.
        unwatch(due);
        due.handleStalled();
    }
    // A handler may have armed the timer for a later deadline meanwhile.
    if (mHead != nullptr && (mArmedNs == 0 || mHead->mDeadlineNs < mArmedNs))
    {
        armFor(mHead->mDeadlineNs, ZyNetPrivate::monotonicNs());
    }
    return false;
}

// ---- AcceptPause ----

AcceptPause::AcceptPause(Dispatcher& dispatcher, unsigned int pauseMs) : mTimer(dispatcher), mPauseMs(pauseMs) {}

AcceptPause::~AcceptPause() {}

bool AcceptPause::isValid() const
{
    return mTimer.getTimerId() != -1;
}

bool AcceptPause::isPaused() const
{
    return mTimer.isPending();
}

bool AcceptPause::pause(error_code ec, char const* what, std::function<void()> rearm)
{
    std::uint64_t const now = ZyNetPrivate::monotonicNs();
    // Failures soon after a resume belong to one series and are logged once. With a pause of 500
    // ms the window is 2 s: twice the pause plus one second.
    bool const series = mRearmedNs != 0 && now - mRearmedNs < 2ull * mPauseMs * 1000000ull + 1000000000ull;
    if (!series)
    {
        ZySyslog::logMsg(0, ZySyslog::WARNING, "Accepting on %s failed (%s): paused, retried every %u ms", what,
                         ec > 0 ? std::strerror(ec) : "error", mPauseMs);
    }
    mRearms.push_back(std::move(rearm));
    mPaused = true;
    // A timer that is already running serves this callback too; its end is not pushed back.
    if (mTimer.isPending())
    {
        return true;
    }
    if (!startTimer(mPauseMs))
    {
        ZySyslog::logMsg(0, ZySyslog::ERROR, "Accepting on %s stopped: no timer to resume it", what);
        mRearms.clear();
        return false;
    }
    return true;
}

bool AcceptPause::armSoon(std::function<void()> arm)
{
    mRearms.push_back(std::move(arm));
    // During a pause the callback waits for the end of that pause instead of running at once.
    if (mTimer.isPending() || startTimer(0u))
    {
        return true;
    }
    mRearms.clear();
    return false;
}

bool AcceptPause::startTimer(unsigned int ms)
{
    return mTimer.start(ms, [this](error_code) { return handleTimer(); });
}

bool AcceptPause::handleTimer()
{
    // Only a real pause starts the window for a series; a run made by armSoon alone leaves
    // mRearmedNs as it was.
    if (mPaused)
    {
        mRearmedNs = ZyNetPrivate::monotonicNs();
    }
    mPaused = false;
    std::vector<std::function<void()>> rearms;
    // Callbacks may call pause or armSoon again. The swap puts those additions into a fresh list
    // for the next run and keeps this loop's vector unchanged.
    rearms.swap(mRearms);
    for (std::function<void()>& rearm : rearms)
    {
        if (rearm)
        {
            rearm();
        }
    }
    return false;
}
} // namespace ZyIO

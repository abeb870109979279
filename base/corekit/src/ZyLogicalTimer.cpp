/*
 * Multiplexes many software timers onto one kernel timer. Starting a timer inserts it into a
 * linked list by expiry, and the kernel timer is armed for the list's front. When that expires, a
 * pulse arrives on the manager's own channel, and a caller of performWork() receives it and runs
 * the due handlers in its own thread. Expiries are held with the monotonic bias taken off; it is
 * added back when the kernel timer is armed. The list, the timer states and m_armedExpiry form the
 * shared state, which the public calls reach under m_lock.
 */
#include <corekit/ZyLogicalTimer.hpp>

#include "ZyTimerPrivate.hpp"

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyInplaceFactory.hpp>
#include <corekit/ZyOperatingSystem.hpp>

#include <cstring>
#include <ctime>

namespace
{
inline tZyUInt64 nowFromBias()
{
    return ZyOperatingSystem::getMonotonicTime() - ZyOperatingSystem::getMonotonicBias();
}
} // namespace

CLogicalTimer::CLogicalTimer(CLogicalTimerManager& manager)
    : m_manager(&manager), m_expiry(0), m_period(0), m_state(NOT_FIRED)
{
}

CLogicalTimer::~CLogicalTimer()
{
    // Stopping goes through the stored manager pointer, so the manager has to exist whenever a
    // timer is started, stopped or destroyed.
    stop();
}

bool CLogicalTimer::start(unsigned int ms, bool oneShot)
{
    // A rejected 0 leaves a timer that is already running as it was.
    if (ms == 0)
    {
        return false;
    }
    m_manager->registerTimer(*this, ms, oneShot);
    return true;
}

void CLogicalTimer::stop()
{
    m_manager->unregisterTimer(*this);
}

void CLogicalTimer::handleTimeout()
{
    onTimeout();
}

// ---------------------------------------------------------------------------

CLogicalTimerManager::CLogicalTimerManager(int waitTimeoutMs, bool threadSafe)
    : m_waitTimeout(waitTimeoutMs), m_channel(-1), m_connection(-1), m_timerId(-1), m_firing(0), m_armedExpiry(0)
{
    // Without threadSafe, m_lock stays empty.
    if (threadSafe)
    {
        m_lock.reset(inplace());
    }
    create();
}

CLogicalTimerManager::~CLogicalTimerManager()
{
    if (!m_timers.empty())
    {
        doAssert(__LINE__, __FILE__, "Cannot delete timer manager since timers are still active");
        // The timers outlive the manager: leave them unlinked and stopped.
        while (!m_timers.empty())
        {
            CLogicalTimer& t = m_timers.front();
            m_timers.pop_front();
            t.m_expiry = 0;
            t.m_period = 0;
        }
    }
    destroy();
}

// The steps build on one another: the connection needs the channel, and the pulse event needs the
// connection. destroy() undoes them in reverse and resets each id to -1, so a second call does
// nothing.
void CLogicalTimerManager::create()
{
    m_channel = plat_channel_create(ZyTimerPrivate::sChannelFlags);
    ZY_ASSERT_MSG(m_channel != -1, "CLogicalTimerManager: ChannelCreate failed");
    m_connection = plat_connect_attach(PLAT_ND_LOCAL_NODE, 0, m_channel, PLAT_NTO_SIDE_CHANNEL, PLAT_NTO_COF_CLOEXEC);
    ZY_ASSERT_MSG(m_connection != -1, "CLogicalTimerManager: ConnectAttach failed");
    // A configured wait of 0 becomes 1, so performWork() never passes 0 to receivePulse().
    if (m_waitTimeout == 0)
    {
        m_waitTimeout = 1;
    }
    struct plat_sigevent event;
    PLAT_SIGEV_PULSE_INIT(&event, m_connection, ZyTimerPrivate::sPulsePriority, ZyTimerPrivate::sPulseCode, this);
    m_timerId = plat_timer_create(CLOCK_MONOTONIC, &event);
    ZY_ASSERT_MSG(m_timerId != -1, "CLogicalTimerManager: cannot create the kernel timer");
}

void CLogicalTimerManager::destroy()
{
    if (m_timerId != -1)
    {
        plat_timer_delete(m_timerId);
        m_timerId = -1;
    }
    if (m_connection != -1)
    {
        plat_connect_detach(m_connection);
        m_connection = -1;
    }
    if (m_channel != -1)
    {
        plat_channel_destroy(m_channel);
        m_channel = -1;
    }
}

// One-shot timers that have fired stay linked until resort(), so a handler that asks still sees
// them counted.
unsigned int CLogicalTimerManager::getTimerCount()
{
    CScopedLock lock(m_lock);
    return m_timers.size();
}

void CLogicalTimerManager::registerTimer(CLogicalTimer& timer, unsigned int ms, bool oneShot)
{
    CScopedLock lock(m_lock);
    // A restart must unlink first, because the new expiry usually means another place in the list.
    if (timer.m_hook.isLinked())
    {
        doUnregisterTimer(timer);
    }
    // Widened before multiplying: 5000 ms gives 5,000,000,000 ns, which no longer fits in 32 bits.
    const tZyUInt64 interval = static_cast<tZyUInt64>(ms) * 1000000u;
    timer.m_expiry = nowFromBias() + interval;
    // A period of 0 marks a one-shot timer.
    timer.m_period = oneShot ? 0u : interval;
    doRegisterTimer(timer);
}

void CLogicalTimerManager::unregisterTimer(CLogicalTimer& timer)
{
    CScopedLock lock(m_lock);
    doUnregisterTimer(timer);
}

void CLogicalTimerManager::doRegisterTimer(CLogicalTimer& timer)
{
    // Behind every timer with the same expiry: equal expiries keep their order.
    tList::iterator it = m_timers.begin();
    while (it != m_timers.end() && it->m_expiry <= timer.m_expiry)
    {
        ++it;
    }
    m_timers.insert(it, timer);
    rearm();
}

void CLogicalTimerManager::doUnregisterTimer(CLogicalTimer& timer)
{
    if (!timer.m_hook.isLinked())
    {
        return;
    }
    m_timers.erase(timer);
    timer.m_expiry = 0;
    timer.m_period = 0;
    rearm();
}

void CLogicalTimerManager::rearm()
{
    // While handlers run, the list still changes, so arming waits for the single rearm() at the
    // end of handleSignalledTimer().
    if (m_firing)
    {
        return;
    }
    if (m_timers.empty())
    {
        cancel();
    }
    else
    {
        start();
    }
}

void CLogicalTimerManager::start()
{
    if (m_timers.empty())
    {
        return;
    }
    const tZyUInt64 expiry = m_timers.front().m_expiry;
    // Saves a kernel call when the front's expiry has not changed, for instance after a later
    // timer was added.
    if (expiry == m_armedExpiry && expiry != 0)
    {
        return; // already armed for this time
    }
    const tZyUInt64 at = expiry + ZyOperatingSystem::getMonotonicBias();
    struct itimerspec when;
    std::memset(&when, 0, sizeof when);
    // Splits nanoseconds into seconds and rest: 2,500,000,000 becomes 2 s and 500,000,000 ns.
    when.it_value.tv_sec = static_cast<time_t>(at / 1000000000u);
    when.it_value.tv_nsec = static_cast<long>(at % 1000000000u);
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0)
    {
        when.it_value.tv_nsec = 1; // all zero would disarm
    }
    // A time in the past makes the kernel send the pulse at once.
    const int rc = plat_timer_settime(m_timerId, static_cast<int>(PLAT_TIMER_ABSTIME), &when, nullptr);
    ZY_ASSERT_MSG(rc != -1, "CLogicalTimerManager: cannot arm the kernel timer");
    // After a failure 0 is stored, so the next start() tries again and does not take the timer for
    // armed.
    m_armedExpiry = rc != -1 ? expiry : 0u;
}

void CLogicalTimerManager::cancel()
{
    if (m_armedExpiry == 0)
    {
        return; // not armed
    }
    m_armedExpiry = 0;
    struct itimerspec when;
    std::memset(&when, 0, sizeof when);
    const int rc = plat_timer_settime(m_timerId, 0, &when, nullptr);
    ZY_ASSERT_MSG(rc != -1, "CLogicalTimerManager: cannot disarm the kernel timer");
}

int CLogicalTimerManager::performWork()
{
    plat_pulse pulse;
    if (!ZyTimerPrivate::receivePulse(m_channel, m_waitTimeout, pulse))
    {
        return 0;
    }
    if (pulse.code != ZyTimerPrivate::sPulseCode)
    {
        return 0;
    }
    return handleSignalledTimer();
}

// Fires the due timers in one pass with m_lock held, so start() or stop() from another thread
// waits until the handlers are done. A pulse that was queued before a cancel() or a later arming
// does no harm: nothing is due, and rearm() sets the kernel timer again.
int CLogicalTimerManager::handleSignalledTimer()
{
    CScopedLock lock(m_lock);
    m_armedExpiry = 0; // the one-shot kernel timer has expired
    if (m_timers.empty())
    {
        return 0;
    }
    m_firing = 1;
    for (tList::iterator it = m_timers.begin(); it != m_timers.end(); ++it)
    {
        it->m_state = CLogicalTimer::NOT_FIRED;
    }
    // Read once for the whole pass: time spent in handlers makes no further timers due, which
    // keeps the pass bounded.
    const tZyUInt64 now = nowFromBias();
    int called = 0;
    tList::iterator it = m_timers.begin();
    while (it != m_timers.end())
    {
        CLogicalTimer& timer = *it;
        if (timer.m_expiry > now)
        {
            // A fired periodic timer already holds its next expiry but still sits in its old
            // place, so due timers may follow it and the walk must not end here.
            if (timer.m_state == CLogicalTimer::FIRED)
            {
                ++it;
                continue;
            }
            break; // sorted: nothing further is due
        }
        // One call per pass: a one-shot timer now has expiry 0, and a late periodic one may be due
        // again. With a period of 10 ms, planned for 100 and handled at 135, the next expiry is
        // 110, so rearm() brings a pulse at once and the missed periods are made up pass by pass.
        if (timer.m_state == CLogicalTimer::FIRED)
        {
            ++it;
            continue;
        }
        // The next expiry counts from the planned one.
        timer.m_expiry = timer.m_period ? timer.m_expiry + timer.m_period : 0u;
        // Expiry and state are set before the handler runs, so a stop() or start() inside it is
        // not overwritten. The timer is not touched here afterwards.
        timer.m_state = CLogicalTimer::FIRED;
        timer.handleTimeout();
        ++called;
        // The handler may have changed the list: go on behind its front.
        it = m_timers.begin();
        if (it != m_timers.end())
        {
            ++it;
        }
    }
    resort();
    m_firing = 0;
    rearm();
    return called;
}

// Takes fired timers out of their old places: those with an expiry are inserted again, those with
// expiry 0 stay out and are thereby stopped. A one-shot timer restarted by a handler has a new
// expiry and so is kept.
void CLogicalTimerManager::resort()
{
    tList::iterator it = m_timers.begin();
    while (it != m_timers.end())
    {
        CLogicalTimer& timer = *it;
        // Already inserted again further back during this walk; the mark keeps it from being moved
        // twice.
        if (timer.m_state == CLogicalTimer::REQUEUED)
        {
            ++it;
            continue;
        }
        if (timer.m_state != CLogicalTimer::FIRED)
        {
            // A handler may have put a timer in front of fired ones: walk
            // on, so that no fired one-shot timer stays in the list.
            ++it;
            continue;
        }
        tList::iterator next = m_timers.erase(timer);
        if (timer.m_expiry != 0)
        {
            timer.m_state = CLogicalTimer::REQUEUED;
            doRegisterTimer(timer);
        }
        else
        {
            timer.m_state = CLogicalTimer::NOT_FIRED;
        }
        it = next;
    }
}

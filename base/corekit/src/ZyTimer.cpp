/*
 * Runs timers whose expiry arrives as a kernel pulse on a channel owned by the manager. A timer
 * registers with its manager when built and gives the kernel a pulse value made of its address and
 * a generation number. performWork receives one pulse, finds the registered timer it belongs to
 * and calls its onTimeout on the calling thread, so callbacks happen only while someone keeps
 * calling performWork. The manager must outlive its timers.
 */
#include <corekit/ZyTimer.hpp>

#include "ZyTimerPrivate.hpp"

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyError.hpp>
#include <corekit/ZyOperatingSystem.hpp>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace
{
// User-space addresses fit in 48 bits; the generation goes above them.
const unsigned int kAddressBits = 48;
const std::uintptr_t kAddressMask = (static_cast<std::uintptr_t>(1) << kAddressBits) - 1u;

// Atomic, so timers built on different threads get different numbers. Relaxed order is enough
// because no other data depends on it. After 65536 timers the numbers repeat.
tZyUInt16 nextGeneration()
{
    static tZyUInt16 sGeneration = 0;
    return __atomic_add_fetch(&sGeneration, 1, __ATOMIC_RELAXED);
}

void decodePulseValue(std::uintptr_t value, std::uintptr_t& address, tZyUInt16& generation)
{
    // Where pointers have no bits above the 48, there is no room for a generation and it reads as
    // 0.
    if (sizeof(std::uintptr_t) * 8 > kAddressBits)
    {
        address = value & kAddressMask;
        generation = static_cast<tZyUInt16>(static_cast<std::uint64_t>(value) >> kAddressBits);
    }
    else
    {
        address = value;
        generation = 0;
    }
}
} // namespace

bool ZyTimerPrivate::receivePulse(int channel, int waitMs, plat_pulse& pulse)
{
    // With waitMs at 0 or below, no timeout is set before the receive.
    if (waitMs > 0)
    {
        // An absolute deadline in nanoseconds, 250 ms adding 250000000, so repeating the call
        // after EINTR does not move it.
        const std::uint64_t deadline =
            ZyOperatingSystem::getMonotonicTime() + static_cast<std::uint64_t>(waitMs) * 1000000u;
        int rc;
        do
        {
            rc = plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_RECEIVE | PLAT_TIMER_ABSTIME, nullptr, &deadline,
                                    nullptr);
        } while (rc == -1 && errno == EINTR);
        if (rc == -1)
        {
            ZyError::fatalError(0, "Setting timeout failed");
        }
    }
    if (plat_msg_receive_pulse(channel, &pulse, sizeof pulse, nullptr) == -1)
    {
        // An interrupted wait is reported like an expired one: no pulse, and the caller may try
        // again.
        if (errno == ETIMEDOUT || errno == EINTR)
        {
            return false;
        }
        ZyError::fatalError(0, "MsgReceivePulse failed");
    }
    return true;
}

// ---------------------------------------------------------------------------

CTimerBase::CTimerBase(CTimerManager& manager) : m_timerId(-1), m_manager(&manager), m_generation(nextGeneration())
{
    struct plat_sigevent event;
    // The pulse value is fixed here for the life of the kernel timer, so the object must stay at
    // this address.
    PLAT_SIGEV_PULSE_INIT(&event, manager.getConnection(), ZyTimerPrivate::sPulsePriority, ZyTimerPrivate::sPulseCode,
                          getPulseValue());
    m_timerId = plat_timer_create(CLOCK_MONOTONIC, &event);
    if (m_timerId == -1)
    {
        ZyError::fatalError(0, "Cannot create timer");
    }
}

CTimerBase::~CTimerBase()
{
    doStop();
    if (plat_timer_delete(m_timerId) == -1)
    {
        ZyError::fatalError(0, "Cannot delete timer");
    }
}

std::uintptr_t CTimerBase::getPulseValue() const
{
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(this);
    if (sizeof(std::uintptr_t) * 8 > kAddressBits && (address & ~kAddressMask) == 0)
    {
        // Address 0x7F0000001000 with generation 3 gives 0x37F0000001000, which decodePulseValue
        // takes apart again.
        return address | (static_cast<std::uintptr_t>(m_generation) << kAddressBits);
    }
    return address;
}

bool CTimerBase::doStart(unsigned int ms, bool oneShot)
{
    struct itimerspec when;
    std::memset(&when, 0, sizeof when);
    // Split because the nanosecond part must stay below one second: 1500 ms become 1 s and
    // 500000000 ns.
    when.it_value.tv_sec = static_cast<time_t>(ms / 1000u);
    when.it_value.tv_nsec = static_cast<long>(ms % 1000u) * 1000000L;
    if (!oneShot)
    {
        // A one-shot timer keeps the zero interval from memset, which makes it fire once.
        when.it_interval = when.it_value;
    }
    if (plat_timer_settime(m_timerId, 0, &when, nullptr) == -1)
    {
        ZyError::fatalError(0, "Cannot start timer");
    }
    return true;
}

void CTimerBase::doStop()
{
    struct itimerspec when;
    std::memset(&when, 0, sizeof when);
    // A zero first expiry is the request to disarm.
    if (plat_timer_settime(m_timerId, 0, &when, nullptr) == -1)
    {
        ZyError::fatalError(0, "Cannot stop timer");
    }
}

// ---------------------------------------------------------------------------

CTimer::CTimer(CTimerManager& manager) : CTimerBase(manager), m_running(false), m_oneShot(false)
{
    manager.registerTimer(*this);
}

CTimer::~CTimer()
{
    // Runs before the base destructor deletes the kernel timer, so a pulse still queued finds no
    // entry in the list.
    m_manager->unregisterTimer(*this);
}

void CTimer::start(unsigned int ms, bool oneShot)
{
    if (m_running)
    {
        stop();
    }
    // Set before arming, since performWork drops pulses for a timer that is not running.
    m_running = true;
    m_oneShot = oneShot;
    doStart(ms, oneShot);
}

void CTimer::stop()
{
    if (m_running)
    {
        doStop();
        m_running = false;
    }
}

void CTimer::handleTimeout()
{
    if (m_oneShot)
    {
        // Cleared before onTimeout, so that a callback can start the timer again without having
        // its new state undone.
        m_running = false; // expired: a later stop has nothing to disarm
    }
    onTimeout();
}

// ---------------------------------------------------------------------------

CTimerManager::CTimerManager(int waitTimeoutMs)
    : m_waitTimeout(waitTimeoutMs == 0 ? 1 : waitTimeoutMs), m_channel(-1), m_connection(-1)
{
    // The initialiser turned a wait time of 0 into 1 ms, because receivePulse would take 0 as no
    // timeout.
    m_channel = plat_channel_create(ZyTimerPrivate::sChannelFlags);
    if (m_channel == -1)
    {
        ZyError::fatalError(0, "ChannelCreate failed");
    }
    // Connects the process to its own channel; the timers name this connection as the target of
    // their pulses.
    m_connection = plat_connect_attach(PLAT_ND_LOCAL_NODE, 0, m_channel, PLAT_NTO_SIDE_CHANNEL, PLAT_NTO_COF_CLOEXEC);
    if (m_connection == -1)
    {
        ZyError::fatalError(0, "ConnectAttach failed");
    }
}

CTimerManager::~CTimerManager()
{
    // Timers must be gone by now, as ~CTimer unregisters through its manager pointer.
    if (!m_timers.empty())
    {
        doAssert(__LINE__, __FILE__, "Cannot delete timer manager since timers are still available");
        m_timers.clear();
    }
    plat_connect_detach(m_connection);
    plat_channel_destroy(m_channel);
}

void CTimerManager::registerTimer(CTimer& timer)
{
    m_timers.push_front(timer);
}

void CTimerManager::unregisterTimer(CTimer& timer)
{
    if (!m_timers.contains(timer))
    {
        ZyError::criticalError(0, "invalid iterator position");
    }
    m_timers.erase(timer);
}

// Handles at most one pulse and returns true only if a timer was called. False can also mean that
// a pulse was received and dropped, so it does not prove that none is waiting.
bool CTimerManager::performWork()
{
    plat_pulse pulse;
    if (!ZyTimerPrivate::receivePulse(m_channel, m_waitTimeout, pulse))
    {
        return false;
    }
    if (pulse.code != ZyTimerPrivate::sPulseCode)
    {
        return false;
    }
    std::uintptr_t address = 0;
    tZyUInt16 generation = 0;
    decodePulseValue(reinterpret_cast<std::uintptr_t>(pulse.value.sival_ptr), address, generation);
    if (address == 0)
    {
        return false;
    }
    // Only a registered, running timer of the same generation: the pulse may
    // come from a timer stopped or destroyed after the kernel sent it.
    for (TZyIntrusiveSlist<CTimer, &CTimer::m_hook>::iterator it = m_timers.begin(); it != m_timers.end(); ++it)
    {
        CTimer& timer = *it;
        // The received address is compared, not dereferenced, because its timer may no longer
        // exist. The cast matters: getPulseValue used the address of the CTimerBase part.
        if (reinterpret_cast<std::uintptr_t>(static_cast<CTimerBase*>(&timer)) == address)
        {
            // If a new timer with generation 4 sits at the address of a destroyed one with
            // generation 3, the old pulse differs in its upper bits and is dropped.
            if (!timer.isRunning() || timer.getPulseValue() != reinterpret_cast<std::uintptr_t>(pulse.value.sival_ptr))
            {
                return false;
            }
            timer.handleTimeout();
            // Leaves at once, without using the iterator again, since the callback may have
            // changed the list or destroyed the timer.
            return true;
        }
    }
    return false;
}

// Timers of event threads, their expiry events, the active-timer table and
// the timer manager.
#include <runtime/ZyDispatcher.hpp>
#include <runtime/ZyThread.hpp>
#include <runtime/ZyTimer.hpp>
#include <runtime/ZyTimerManager.hpp>
#include <runtime/ZyTimerServer.hpp>

#include "ZyRuntimePrivate.hpp"

#include <corekit/ZySortedVector.hpp>
#include <corekit/ZyAssert.hpp>
#include <corekit/ZyCriticalSection.hpp>
#include <corekit/ZyError.hpp>
#include <corekit/ZyOperatingSystem.hpp>
#include <runtime/ZyKernelTrace.hpp>
#include <tapclient/ZyTraceCallbackDef.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <atomic>
#include <cstring>
#include <new>

CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_itc_CZyTimer_dumpTimerStatistics("sys_orvex_comm_itc_CZyTimer",
                                                                                       "dumpTimerStatistics");

namespace
{
// Live timers: raised under the lock, lowered atomically.
CZyCriticalSection& timerCountLock()
{
    static CZyCriticalSection* const lock = new CZyCriticalSection;
    return *lock;
}
std::atomic<std::uint32_t> sLiveTimers(0);
std::uint32_t sMaxLiveTimers = 0;
std::atomic<std::uint64_t> sTickOffsetMs(0);

CZyTraceCallbackDef sDumpTimerStatistics(&ZyDebug_dumpTimerStatistics, "ZyDebug_dumpTimerStatistics",
                                         "Dumps the currently and maximum number of allocated CZyTimer objects");
} // namespace

CZyClassID const CZyTimerEvent::sClassID("CZyTimerEvent");
TZyThreadLocalPtr<CZyTimerManager> CZyTimerManager::spTimerManagerInstance;

extern "C" int ZyDebug_dumpTimerStatistics(int)
{
    CZyTraceScope const trace(gsTraceServerScopeDef_sys_orvex_comm_itc_CZyTimer_dumpTimerStatistics);
    timerCountLock().lock();
    unsigned int const current = sLiveTimers.load();
    unsigned int const maximum = sMaxLiveTimers;
    timerCountLock().unlock();
    trace.sendFormattedMessage("number of currently allocated CZyTimer objects: %u", current);
    trace.sendFormattedMessage("max. number of allocated CZyTimer objects: %u", maximum);
    return 0;
}

namespace ZyRuntimePrivate
{
void releaseEvent(CZyEvent* event)
{
    CZyTimerEvent* const timerEvent = runtime_cast<CZyTimerEvent>(event);
    if (timerEvent != nullptr && timerEvent->isReusable())
    {
        CZyTimerManager* const manager = CZyTimerManager::getInstance();
        if (manager != nullptr)
        {
            manager->getTable().releaseCachedEvent(timerEvent);
            return;
        }
    }
    delete event;
}
} // namespace ZyRuntimePrivate

// ---- timer ----

CZyTimer::CZyTimer(IZyTimerConsumer& consumer, char const* name)
    : mConsumer(consumer), mInterval(0), mNextExpiry(0), mRemaining(0)
{
    timerCountLock().lock();
    std::uint32_t const live = sLiveTimers.fetch_add(1) + 1;
    if (live > sMaxLiveTimers)
    {
        sMaxLiveTimers = live;
    }
    timerCountLock().unlock();
    ZyKernelTrace::traceTimerCreate(this, name);
}

CZyTimer::~CZyTimer()
{
    if (mRemaining != 0)
    {
        stop();
    }
    ZyKernelTrace::traceTimerDestroy(this);
    sLiveTimers.fetch_sub(1);
}

std::uint32_t CZyTimer::getLiveCount()
{
    return sLiveTimers.load();
}

std::uint32_t CZyTimer::getMaxLiveCount()
{
    timerCountLock().lock();
    std::uint32_t const maximum = sMaxLiveTimers;
    timerCountLock().unlock();
    return maximum;
}

void CZyTimer::start(unsigned int intervalMs, unsigned int count)
{
    CZyTimerManager* const manager = CZyTimerManager::getInstance();
    if (manager == nullptr)
    {
        doAssert(__LINE__, "CZyTimer", "start without timer manager");
        return;
    }
    if (count == 0)
    {
        doAssert(__LINE__, "CZyTimer", "start with count 0");
        return;
    }
    manager->registerTimer(*this, ZyOperatingSystem::scaledMs(intervalMs), count);
}

void CZyTimer::stop()
{
    CZyTimerManager* const manager = CZyTimerManager::getInstance();
    if (manager == nullptr)
    {
        doAssert(__LINE__, "CZyTimer", "stop without timer manager");
        return;
    }
    if (mConsumer.getPendingCount() != 0)
    {
        CZyEventQueue::tPredicate const predicate = &CZyTimer::isItATimerEventOfMe;
        manager->getDispatcher().removeCheckInternalQueueRefs(&mConsumer, &predicate, this);
    }
    manager->unregisterTimer(*this);
}

std::uint32_t CZyTimer::getTimePending() const
{
    if (mRemaining == 0)
    {
        return 0xFFFFFFFFu;
    }
    std::uint64_t const now = CZyTimerManager::getCurrentTick64();
    return mNextExpiry > now ? static_cast<std::uint32_t>(mNextExpiry - now) : 0u;
}

CZyTimerManager* CZyTimer::getManager() const
{
    return CZyTimerManager::getInstance();
}

bool CZyTimer::isItATimerEventOfMe(CZyEvent& event, void* timer)
{
    CZyTimerEvent* const timerEvent = runtime_cast<CZyTimerEvent>(&event);
    return timerEvent != nullptr && timerEvent->getTimer() == timer;
}

// ---- expiry event ----

CZyTimerEvent::CZyTimerEvent(CZyTimerData const& data, bool reusable) : CZyTimerDataContainer(data), mReusable(reusable)
{
}

CZyTimerEvent* CZyTimerEvent::createEvent(CZyTimerData const& data)
{
    return new CZyTimerEvent(data, false);
}

void* CZyTimerEvent::castToPtr(CZyClassID const& id)
{
    return id == sClassID ? this : CZyInternalEvent::castToPtr(id);
}

void CZyTimerEvent::dispatchSelf(CZyDispatcher& dispatcher) const
{
    CZyEvent::dispatchSelf(dispatcher);
    bool const reusable = mReusable;
    if (reusable)
    {
        CZyTimerManager* const manager = CZyTimerManager::getInstance();
        if (manager != nullptr)
        {
            manager->getTable().setCachedEventInUse(false);
        }
    }
    deliverEvent(dispatcher, sClassID, &deliverFunc);
    if (reusable)
    {
        dispatcher.setSkipDeletion();
    }
}

bool CZyTimerEvent::addListener(IZyTimerConsumer& consumer)
{
    return CZyEvent::addListener(sClassID, consumer);
}

bool CZyTimerEvent::removeListener(IZyTimerConsumer const& consumer)
{
    return CZyEvent::removeListener(sClassID, consumer);
}

void CZyTimerEvent::deliverFunc(CZyEvent const& event, IZyEventConsumer& consumer)
{
    static_cast<IZyTimerConsumer&>(consumer).processEvent(static_cast<CZyTimerEvent const&>(event));
}

// ---- active-timer table ----

namespace
{
// Descending by (expiry, address): positive when a sorts before b.
struct CZyTimerComparator
{
    int operator()(CZyTimer const* a, CZyTimer const* b) const { return *a > *b ? 1 : (*b > *a ? -1 : 0); }
};
} // namespace

CZyActiveTimerTable::CZyActiveTimerTable(unsigned int capacity)
    : mCount(0), mCapacity(capacity), mpTimers(capacity > 0 ? new CZyTimer*[capacity] : nullptr),
      mpCachedEvent(nullptr), mCachedInUse(false)
{
}

CZyActiveTimerTable::~CZyActiveTimerTable()
{
    delete[] mpTimers;
    if (mpCachedEvent != nullptr)
    {
        if (mCachedInUse)
        {
            // Still queued: the queue that holds it deletes it.
            mpCachedEvent->setReusable(false);
        }
        else
        {
            delete mpCachedEvent;
        }
    }
}

unsigned int CZyActiveTimerTable::lowerBound(CZyTimer const& timer) const
{
    return static_cast<unsigned int>(
        ZyAlgorithm::lowerBound(mpTimers, static_cast<int>(mCount), &timer, CZyTimerComparator()));
}

void CZyActiveTimerTable::add(CZyTimer& timer)
{
    unsigned int const pos = lowerBound(timer);
    if (pos < mCount && mpTimers[pos] == &timer)
    {
        return;
    }
    if (mCount == mCapacity)
    {
        unsigned int const capacity = mCapacity > 0 ? mCapacity * 2 : 1;
        CZyTimer** const grown = new CZyTimer*[capacity];
        if (pos > 0)
        {
            std::memcpy(grown, mpTimers, pos * sizeof(CZyTimer*));
        }
        if (mCount > pos)
        {
            std::memcpy(grown + pos + 1, mpTimers + pos, (mCount - pos) * sizeof(CZyTimer*));
        }
        delete[] mpTimers;
        mpTimers = grown;
        mCapacity = capacity;
    }
    else if (mCount > pos)
    {
        std::memmove(mpTimers + pos + 1, mpTimers + pos, (mCount - pos) * sizeof(CZyTimer*));
    }
    mpTimers[pos] = &timer;
    ++mCount;
}

void CZyActiveTimerTable::remove(CZyTimer const& timer)
{
    unsigned int const pos = lowerBound(timer);
    if (pos < mCount && mpTimers[pos] == &timer)
    {
        if (mCount - pos > 1)
        {
            std::memmove(mpTimers + pos, mpTimers + pos + 1, (mCount - pos - 1) * sizeof(CZyTimer*));
        }
        --mCount;
    }
}

void CZyActiveTimerTable::releaseCachedEvent(CZyTimerEvent* event)
{
    if (event == mpCachedEvent)
    {
        mCachedInUse = false;
    }
    else
    {
        delete event;
    }
}

unsigned int CZyActiveTimerTable::fireTimeouts(std::uint64_t now, CZyDispatcher&)
{
    unsigned int fired = 0;
    while (mCount > 0 && mpTimers[mCount - 1]->mNextExpiry <= now)
    {
        CZyTimer& timer = *mpTimers[mCount - 1];
        CZyTimerEvent* event;
        if (mCachedInUse)
        {
            event = CZyTimerEvent::createEvent(CZyTimerData(&timer));
        }
        else
        {
            if (mpCachedEvent == nullptr)
            {
                mpCachedEvent = new CZyTimerEvent(CZyTimerData(&timer), true);
            }
            mpCachedEvent->setData(CZyTimerData(&timer));
            mCachedInUse = true;
            event = mpCachedEvent;
        }
        event->setTargetConsumer(&timer.mConsumer);
        ZyKernelTrace::traceTimerEvent(&timer);
        event->send();
        ++fired;
        --mCount;
        if (timer.mRemaining != CZyTimer::CONTINUOUSLY)
        {
            --timer.mRemaining;
        }
        // An interval of 0 would stay due for ever: it is due again next pass.
        timer.mNextExpiry = timer.mInterval > 0 ? timer.mNextExpiry + timer.mInterval : now + 1;
        if (timer.mRemaining != 0)
        {
            add(timer);
        }
    }
    return fired;
}

// ---- manager ----

CZyTimerManager::CZyTimerManager(CZyDispatcher& dispatcher, ZyTimer::SZyTimerServer& server)
    : mDispatcher(dispatcher), mTable(10), mHandle(ZyTimer::INVALID_HANDLE), mExpired(false), mArmedExpiry(0),
      mServer(server)
{
}

CZyTimerManager::~CZyTimerManager()
{
    tearDown();
}

bool CZyTimerManager::setUp()
{
    if (mHandle == ZyTimer::INVALID_HANDLE)
    {
        mHandle = ZyTimer::createTimer(mServer);
    }
    return mHandle != ZyTimer::INVALID_HANDLE;
}

void CZyTimerManager::tearDown()
{
    if (mHandle != ZyTimer::INVALID_HANDLE)
    {
        ZyTimer::destroyTimer(mServer, mHandle);
        mHandle = ZyTimer::INVALID_HANDLE;
        mArmedExpiry = 0;
    }
}

CZyTimerManager* CZyTimerManager::getInstance()
{
    return spTimerManagerInstance.get();
}

CZyTimerManager* CZyTimerManager::setCurrent(CZyTimerManager* manager)
{
    CZyTimerManager* const previous = spTimerManagerInstance.get();
    spTimerManagerInstance.set(manager);
    return previous;
}

std::uint64_t CZyTimerManager::getCurrentTick64()
{
    std::uint64_t const now = ZyOperatingSystem::getMonotonicTime();
    std::uint64_t const bias = ZyOperatingSystem::getMonotonicBias();
    std::uint64_t const elapsed = now > bias ? now - bias : 0u;
    return (elapsed + 999999u) / 1000000u + sTickOffsetMs.load(std::memory_order_relaxed);
}

std::uint32_t CZyTimerManager::getCurrentTickMs()
{
    return static_cast<std::uint32_t>(getCurrentTick64());
}

void CZyTimerManager::setTickOffsetForTest(std::uint64_t offsetMs)
{
    sTickOffsetMs.store(offsetMs, std::memory_order_relaxed);
}

void CZyTimerManager::registerTimer(CZyTimer& timer, unsigned int intervalMs, unsigned int count)
{
    mTable.remove(timer);
    std::uint64_t const now = getCurrentTick64();
    timer.mInterval = intervalMs;
    timer.mRemaining = count;
    timer.mNextExpiry = now + intervalMs;
    if (timer.mNextExpiry == 0)
    {
        timer.mNextExpiry = 1;
    }
    mTable.add(timer);
    updateOSTimer();
}

void CZyTimerManager::unregisterTimer(CZyTimer& timer)
{
    mTable.remove(timer);
    timer.mRemaining = 0;
    updateOSTimer();
}

void CZyTimerManager::updateOSTimer()
{
    CZyTimer const* const earliest = mTable.getEarliest();
    if (earliest != nullptr)
    {
        std::uint64_t const expiry = earliest->getNextExpiry();
        if (expiry == 0)
        {
            doAssert(__LINE__, "CZyTimerManager", "timer without expiry");
        }
        if (mArmedExpiry == expiry || mExpired.load(std::memory_order_acquire))
        {
            return;
        }
        std::uint64_t const offset = sTickOffsetMs.load(std::memory_order_relaxed);
        std::uint64_t const realMs = expiry > offset ? expiry - offset : 0u;
        unsigned long long const absolute = ZyOperatingSystem::getMonotonicBias() + realMs * 1000000ull;
        if (!ZyTimer::setTimerAbs(mServer, mHandle, absolute, &CZyTimerManager::handleOSTimeout, this))
        {
            ZyError::criticalError(ZyRuntimePrivate::sSyslogCode, "cannot set timer (handle=%d)",
                                   static_cast<int>(mHandle));
        }
        mArmedExpiry = expiry;
        return;
    }
    if (mArmedExpiry != 0)
    {
        cancelOSTimer();
        mArmedExpiry = 0;
    }
    mExpired.store(false, std::memory_order_release);
}

void CZyTimerManager::cancelOSTimer()
{
    if (!ZyTimer::setTimer(mServer, mHandle, -1, nullptr, nullptr))
    {
        ZyError::criticalError(ZyRuntimePrivate::sSyslogCode, "cannot cancel timer (handle=%d)",
                               static_cast<int>(mHandle));
    }
}

void CZyTimerManager::processTick()
{
    if (!mExpired.load(std::memory_order_acquire))
    {
        return;
    }
    mExpired.store(false, std::memory_order_release);
    mArmedExpiry = 0;
    unsigned int const fired = mTable.fireTimeouts(getCurrentTick64(), mDispatcher);
    updateOSTimer();
    if (fired > 0)
    {
        mDispatcher.dispatchInternalEvents();
    }
}

int CZyTimerManager::handleOSTimeout(void* argument)
{
    if (argument == nullptr)
    {
        return -1;
    }
    CZyTimerManager* const manager = static_cast<CZyTimerManager*>(argument);
    manager->mExpired.store(true, std::memory_order_release);
    manager->mDispatcher.signalTrigger();
    return -1;
}

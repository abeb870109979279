#ifndef RUNTIME_ZYTIMERMANAGER_HPP
#define RUNTIME_ZYTIMERMANAGER_HPP

// The started timers of one event thread, on one operating-system timer at
// the timer server set to the earliest expiry. Expiries and the table order
// are kept in 64-bit milliseconds so that the tick clock never wraps.
#include <runtime/ZyThreadLocalStorage.hpp>
#include <runtime/ZyTimer.hpp>

#include <atomic>
#include <cstdint>

class CZyDispatcher;

namespace ZyTimer
{
struct SZyTimerServer;
}

// Descending by (next expiry, address): the earliest timer is the last entry.
class CZyActiveTimerTable
{
public:
    explicit CZyActiveTimerTable(unsigned int capacity);
    ~CZyActiveTimerTable();

    void add(CZyTimer& timer);
    void remove(CZyTimer const& timer);
    unsigned int fireTimeouts(std::uint64_t now, CZyDispatcher& dispatcher);

    unsigned int getCount() const { return mCount; }
    unsigned int getCapacity() const { return mCapacity; }
    CZyTimer* getEarliest() const { return mCount > 0 ? mpTimers[mCount - 1] : nullptr; }
    CZyTimer* get(unsigned int index) const { return index < mCount ? mpTimers[index] : nullptr; }
    // The reusable expiry event is no longer queued.
    void releaseCachedEvent(CZyTimerEvent* event);
    void setCachedEventInUse(bool inUse) { mCachedInUse = inUse; }

private:
    CZyActiveTimerTable(CZyActiveTimerTable const&) = delete;
    CZyActiveTimerTable& operator=(CZyActiveTimerTable const&) = delete;
    unsigned int lowerBound(CZyTimer const& timer) const;

    unsigned int mCount;
    unsigned int mCapacity;
    CZyTimer** mpTimers;
    CZyTimerEvent* mpCachedEvent;
    bool mCachedInUse;
};

class CZyTimerManager
{
public:
    CZyTimerManager(CZyDispatcher& dispatcher, ZyTimer::SZyTimerServer& server);
    ~CZyTimerManager();

    bool setUp();
    void tearDown();

    void registerTimer(CZyTimer& timer, unsigned int intervalMs, unsigned int count);
    void unregisterTimer(CZyTimer& timer);
    void processTick();
    // Whether processTick has expiries to handle; false: it returns at once.
    bool isTickPending() const { return mExpired.load(std::memory_order_acquire); }
    void updateOSTimer();
    void cancelOSTimer();

    CZyDispatcher& getDispatcher() const { return mDispatcher; }
    CZyActiveTimerTable& getTable() { return mTable; }
    std::uint32_t getOSTimerHandle() const { return mHandle; }

    static CZyTimerManager* getInstance();
    static CZyTimerManager* setCurrent(CZyTimerManager* manager);
    static int handleOSTimeout(void* manager);
    // Low 32 bits of the tick clock.
    static std::uint32_t getCurrentTickMs();
    static std::uint64_t getCurrentTick64();
    // Test-only: moves the tick clock forward by offsetMs.
    static void setTickOffsetForTest(std::uint64_t offsetMs);

    static TZyThreadLocalPtr<CZyTimerManager> spTimerManagerInstance;

private:
    CZyTimerManager(CZyTimerManager const&) = delete;
    CZyTimerManager& operator=(CZyTimerManager const&) = delete;

    CZyDispatcher& mDispatcher;
    CZyActiveTimerTable mTable;
    std::uint32_t mHandle;
    std::atomic<bool> mExpired;
    std::uint64_t mArmedExpiry; // 0: not armed
    ZyTimer::SZyTimerServer& mServer;
};

#endif

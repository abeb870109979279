#include <most_registry/GRegistryRecord.hpp>

#include <runtime/ZyTimer.hpp>
#include <runtime/ZyTimerManager.hpp>

namespace
{
// Stopping also drops an expiry that is queued already, so that no event
// names the freed timer (or a new one at its address).
void freeTimer(CZyTimer*& timer)
{
    if (timer != nullptr && CZyTimerManager::getInstance() != nullptr)
    {
        timer->stop();
    }
    delete timer;
    timer = nullptr;
}
} // namespace

CGRegistryRecord::CGRegistryRecord(SFBlockEntry const& entry)
    : mOldKey(0), mResponseKey(0), mSpare1(-1), mConflictCount(0), mStatus(NWM_ENTRY_STATUS_NEW), mSpare2(0),
      mVisibility(entry.status != 0 ? VISIBLE : HELD_BACK), mEntry(entry), mpTimer(nullptr)
{
}

CGRegistryRecord::CGRegistryRecord(CGRegistryRecord&& other) noexcept
    : mOldKey(other.mOldKey), mResponseKey(other.mResponseKey), mSpare1(other.mSpare1),
      mConflictCount(other.mConflictCount), mStatus(other.mStatus), mSpare2(other.mSpare2),
      mVisibility(other.mVisibility), mEntry(other.mEntry), mpTimer(other.mpTimer)
{
    other.mpTimer = nullptr;
}

CGRegistryRecord& CGRegistryRecord::operator=(CGRegistryRecord&& other) noexcept
{
    if (this != &other)
    {
        freeTimer(mpTimer);
        mOldKey = other.mOldKey;
        mResponseKey = other.mResponseKey;
        mSpare1 = other.mSpare1;
        mConflictCount = other.mConflictCount;
        mStatus = other.mStatus;
        mSpare2 = other.mSpare2;
        mVisibility = other.mVisibility;
        mEntry = other.mEntry;
        mpTimer = other.mpTimer;
        other.mpTimer = nullptr;
    }
    return *this;
}

CGRegistryRecord::~CGRegistryRecord()
{
    freeTimer(mpTimer);
}

void CGRegistryRecord::stopTimer()
{
    if (mpTimer != nullptr)
    {
        mpTimer->stop();
    }
}

CZyTimer& CGRegistryRecord::renewTimer(IZyTimerConsumer& consumer)
{
    freeTimer(mpTimer);
    mpTimer = new CZyTimer(consumer, "REGP conflict");
    return *mpTimer;
}

CZyTimer& CGRegistryRecord::ensureTimer(IZyTimerConsumer& consumer)
{
    if (mpTimer == nullptr)
    {
        mpTimer = new CZyTimer(consumer, "REGP conflict");
    }
    return *mpTimer;
}

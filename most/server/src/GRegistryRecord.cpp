#include <most_registry/GRegistryRecord.hpp>

#include <runtime/ZyTimer.hpp>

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
        delete mpTimer;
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
    delete mpTimer; // stops it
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
    delete mpTimer;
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

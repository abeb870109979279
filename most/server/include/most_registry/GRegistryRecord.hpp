#ifndef MOST_REGISTRY_GREGISTRYRECORD_HPP
#define MOST_REGISTRY_GREGISTRYRECORD_HPP

// One FBlock instance of the registry provider with its state in the
// registration and conflict resolution. A record owns its conflict timer:
// moving a record moves the timer, and a destroyed record stops and frees
// it, so no expiry names it afterwards.
#include <most_registry/GFBlockEntryTable.hpp>

#include <corekit/ZyTypes.hpp>

class CZyTimer;
class IZyTimerConsumer;

class CGRegistryRecord
{
public:
    enum eStatus : tZyUInt32
    {
        NWM_ENTRY_STATUS_VALID = 0,
        NWM_ENTRY_STATUS_INVALID = 1,
        NWM_ENTRY_STATUS_VALIDATED = 2,
        NWM_ENTRY_STATUS_ADD = 3,
        NWM_ENTRY_STATUS_CHANGE = 4,
        NWM_ENTRY_STATUS_NEW = 5,
        NWM_ENTRY_STATUS_NEW_INSTID = 6,
        NWM_ENTRY_STATUS_IGNORE = 7,
        NWM_ENTRY_STATUS_DEFERRED = 8,
        NWM_ENTRY_STATUS_IGNORE_PENDING = 9,
        NWM_ENTRY_STATUS_NCE = 10
    };
    enum eVisibility : tZyInt32
    {
        VISIBLE = 0,
        HELD_BACK = 1,
        READY_TO_COPY = 2
    };

    // Visible when the entry's status is not 0; status NEW, no timer.
    explicit CGRegistryRecord(SFBlockEntry const& entry);
    CGRegistryRecord(CGRegistryRecord&& other) noexcept;
    CGRegistryRecord& operator=(CGRegistryRecord&& other) noexcept;
    virtual ~CGRegistryRecord();

    // Same device address, FBlock key and client id.
    bool operator==(CGRegistryRecord const& other) const
    {
        return mEntry.deviceAddress == other.mEntry.deviceAddress && mEntry.fblockKey == other.mEntry.fblockKey &&
               mEntry.clientID == other.mEntry.clientID;
    }
    bool isLocalClient() const { return mEntry.clientID != SFBlockEntry::NO_CLIENT; }
    tZyUInt8 getFBlockID() const { return mEntry.getFBlockID(); }
    tZyUInt8 getInstanceID() const { return mEntry.getInstanceID(); }

    CZyTimer* getTimer() const { return mpTimer; }
    void stopTimer();
    // A fresh timer of the consumer, the previous one freed.
    CZyTimer& renewTimer(IZyTimerConsumer& consumer);
    // The timer, created when missing.
    CZyTimer& ensureTimer(IZyTimerConsumer& consumer);

    tZyUInt16 mOldKey;
    tZyUInt16 mResponseKey; // 0: none
    tZyInt32 mSpare1;
    tZyInt32 mConflictCount;
    tZyUInt32 mStatus;
    tZyInt32 mSpare2;
    tZyInt32 mVisibility;
    SFBlockEntry mEntry;

private:
    CGRegistryRecord(CGRegistryRecord const&) = delete;
    CGRegistryRecord& operator=(CGRegistryRecord const&) = delete;

    CZyTimer* mpTimer;
};

#endif

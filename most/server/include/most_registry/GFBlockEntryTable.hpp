#ifndef MOST_REGISTRY_GFBLOCKENTRYTABLE_HPP
#define MOST_REGISTRY_GFBLOCKENTRYTABLE_HPP

// One registered FBlock instance, and the tables of them sorted by FBlock key
// in which registrations and registries travel inside the MOST service.
#include <corekit/ZyTypes.hpp>
#include <corekit/ZyVector.hpp>

#include <climits>

struct SFBlockEntry
{
    // Entries that no local client owns (external devices, other servers).
    static constexpr tZyInt32 NO_CLIENT = INT_MAX;

    SFBlockEntry() : clientID(NO_CLIENT), fblockKey(0), deviceAddress(0), status(1), preferredInstance(0) {}
    SFBlockEntry(tZyInt32 client, tZyUInt16 key, tZyUInt16 address, tZyInt32 entryStatus)
        : clientID(client), fblockKey(key), deviceAddress(address), status(entryStatus), preferredInstance(0)
    {
    }

    tZyUInt8 getFBlockID() const { return static_cast<tZyUInt8>(fblockKey >> 8); }
    tZyUInt8 getInstanceID() const { return static_cast<tZyUInt8>(fblockKey & 0xFFu); }

    tZyInt32 clientID;
    tZyUInt16 fblockKey;        // FBlock id x 256 + instance id
    tZyUInt16 deviceAddress;    // the device that serves the FBlock
    tZyInt32 status;            // 1 visible
    tZyUInt8 preferredInstance; // 0: none
};

class CGFBlockEntryTable
{
public:
    CGFBlockEntryTable() : mAllowDuplicates(false) {}

    // The index of the first entry with the entry's key, or -1.
    int find(SFBlockEntry const& entry) const { return findKey(entry.fblockKey); }
    int findKey(tZyUInt16 key) const;
    // At the lower bound of the key, so in front of entries of the same key;
    // false (and nothing inserted) for a known key without duplicates.
    bool insert(SFBlockEntry const& entry);
    SFBlockEntry const& get(int index) const { return *mEntries.get(index); }
    SFBlockEntry& get(int index) { return *mEntries.get(index); }
    void erase(int index) { mEntries.erase(index); }
    int size() const { return static_cast<int>(mEntries.size()); }
    bool empty() const { return mEntries.empty(); }
    void clear() { mEntries.clear(); }

    bool isDuplicatesAllowed() const { return mAllowDuplicates; }
    void setDuplicatesAllowed(bool allow) { mAllowDuplicates = allow; }

private:
    int lowerBound(tZyUInt16 key) const;

    TZyVector<SFBlockEntry> mEntries;
    bool mAllowDuplicates;
};

#endif

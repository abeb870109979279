#ifndef MOST_GNALMSGSINKTABLE_HPP
#define MOST_GNALMSGSINKTABLE_HPP

// The message sinks of the subnets of this unit, one per subnet address,
// sorted by address and found by binary search. The sinks are not owned.
#include <most/IGNalMsgSink.hpp>

#include <corekit/ZyTypes.hpp>
#include <corekit/ZyVector.hpp>

struct SNalMsgSinkEntry
{
    tZyUInt16 subnet;
    IGNalMsgSink* sink;
};

class CGNalMsgSinkTable
{
public:
    // Replaces the sink of a known address.
    void insert(tZyUInt16 subnet, IGNalMsgSink* sink);
    // false when the address has no entry.
    bool remove(tZyUInt16 subnet);
    // The sink of exactly that address, or null.
    IGNalMsgSink* find(tZyUInt16 subnet) const;

    int size() const { return static_cast<int>(mEntries.size()); }
    bool empty() const { return mEntries.empty(); }
    SNalMsgSinkEntry const& get(int index) const { return *mEntries.get(index); }
    void clear() { mEntries.clear(); }

private:
    // The position of the address, or where it belongs.
    int lowerBound(tZyUInt16 subnet) const;

    TZyVector<SNalMsgSinkEntry> mEntries;
};

#endif

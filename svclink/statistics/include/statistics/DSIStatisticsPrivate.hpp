#ifndef STATISTICS_DSISTATISTICSPRIVATE_HPP
#define STATISTICS_DSISTATISTICSPRIVATE_HPP

// The counting state behind an active CDSIStatisticsCounter. Kept out of the
// counter's header, which every service-interface stream includes.
#include <statistics/DSIStatisticsCounter.hpp>

#include <corekit/ZyCriticalSection.hpp>
#include <corekit/ZyMap.hpp>
#include <corekit/ZySharedPtr.hpp>
#include <corekit/ZySortedVector.hpp>
#include <corekit/ZyTuple.hpp>

// Party ids ascend as unsigned 64-bit numbers (high word above low word).
struct SDSIPartyBefore
{
    int operator()(SPartyID const& a, SPartyID const& b) const
    {
        tZyUInt64 const x = (static_cast<tZyUInt64>(a.high) << 32) | a.low;
        tZyUInt64 const y = (static_cast<tZyUInt64>(b.high) << 32) | b.low;
        return x > y ? -1 : (y > x ? 1 : 0);
    }
};

class CDSIStatisticsCounter::CDSIPrivate
{
public:
    struct Entry
    {
        Entry() : count(0), bytes(0) {}
        Entry(tZyUInt32 c, tZyUInt32 b) : count(c), bytes(b) {}
        tZyUInt32 count;
        tZyUInt32 bytes;
    };

    typedef TZySharedPtr<SDSIInterfaceInformation> tInfoPtr;
    typedef TZyMap<tZyUInt32, Entry> tEntries;
    typedef TZyTuple<tInfoPtr, tEntries> tRow;
    typedef TZyMap<SPartyID, tRow, SDSIPartyBefore> tClients;

    explicit CDSIPrivate(tLookup lookup);

    void add(SPartyID const& client, SPartyID const& server, tZyUInt32 updateId, tZyUInt32 bytes,
             SDSIInterfaceInformation const* info);
    // The shared entry equal to info, inserted as a copy when new. Called
    // with the lock held.
    tInfoPtr findOrAddInfo(SDSIInterfaceInformation const& info);

    static void delegate(CDSIPrivate* counter, SPartyID const& client, SPartyID const& server, tZyUInt32 updateId,
                         tZyUInt32 bytes, SDSIInterfaceInformation const* info);

    tClients mClients;
    TZySortedVector<tInfoPtr> mInterfaces;
    tLookup mLookup;
    bool mForce;
    bool mSelf;
    tZyUInt64 mStart;
    CZyCriticalSection mLock;
};

#endif

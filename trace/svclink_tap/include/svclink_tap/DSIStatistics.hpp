#ifndef SVCLINK_TAP_DSISTATISTICS_HPP
#define SVCLINK_TAP_DSISTATISTICS_HPP

// Constants, data types and byte forms of the "DSIStatistics" interface.
#include <svclink/DSIStream.hpp>

#include <corekit/ZyMap.hpp>
#include <corekit/ZyString.hpp>
#include <corekit/ZyVector.hpp>

namespace DSIStatistics
{
extern char const* const SERVICE_NAME;
enum
{
    MAJOR_VERSION = 1,
    MINOR_VERSION = 1
};

enum UpdateIdEnum : tZyUInt32
{
    UPD_ID_requestGetStatistics = 0u,
    UPD_ID_requestReset = 1u,
    UPD_ID_responseGetStatistics = 0x80000000u,
    UPD_ID_responseReset = 0x80000001u,
    UPD_ID_implVersion = 0xFFFFFFFEu
};

// The enumerator's name; "UPD_ID_NOP" for any other value.
char const* toString(tZyUInt32 updateId);

template <class T> struct DSIBefore : TZyBefore<T>
{
};

struct PartyId
{
    PartyId() : low(0), high(0) {}
    PartyId(tZyInt32 l, tZyInt32 h) : low(l), high(h) {}
    tZyInt32 low;
    tZyInt32 high;
};

struct InterfaceInformation
{
    InterfaceInformation() : name(), major(0), minor(0) {}
    InterfaceInformation(CZyString const& n, tZyUInt16 ma, tZyUInt16 mi) : name(n), major(ma), minor(mi) {}
    CZyString name;
    tZyUInt16 major;
    tZyUInt16 minor;
};

struct StatisticEntry
{
    StatisticEntry() : count(0), bytes(0) {}
    StatisticEntry(tZyUInt32 c, tZyUInt32 b) : count(c), bytes(b) {}
    tZyUInt32 count;
    tZyUInt32 bytes;
};

struct TimeFrame
{
    TimeFrame() : start(0), end(0) {}
    TimeFrame(tZyUInt64 s, tZyUInt64 e) : start(s), end(e) {}
    tZyUInt64 start;
    tZyUInt64 end;
};

typedef TZyMap<tZyUInt32, StatisticEntry, DSIBefore<tZyUInt32>> InterfaceEntry;

struct ServiceEntry
{
    ServiceEntry() : partyId(), interfaceInformation(), interfaceEntry(), flag(false) {}
    ServiceEntry(PartyId const& p, InterfaceInformation const& i, InterfaceEntry const& e, bool f)
        : partyId(p), interfaceInformation(i), interfaceEntry(e), flag(f)
    {
    }
    PartyId partyId;
    InterfaceInformation interfaceInformation;
    InterfaceEntry interfaceEntry;
    bool flag;
};

typedef TZyVector<ServiceEntry> ServiceList;

void DSIWritePartyId(CDSIOStream& stream, PartyId const& value);
void DSIWriteInterfaceInformation(CDSIOStream& stream, InterfaceInformation const& value);
void DSIWriteStatisticEntry(CDSIOStream& stream, StatisticEntry const& value);
void DSIWriteTimeFrame(CDSIOStream& stream, TimeFrame const& value);
void DSIWriteInterfaceEntry(CDSIOStream& stream, InterfaceEntry const& value);
void DSIWriteServiceEntry(CDSIOStream& stream, ServiceEntry const& value);
void DSIWriteServiceList(CDSIOStream& stream, ServiceList const& value);

// Once the stream is in error the destination is left as it is; callers
// look at the stream's error before they use the value.
void DSIReadPartyId(CDSIIStream const& stream, PartyId& value);
void DSIReadInterfaceInformation(CDSIIStream const& stream, InterfaceInformation& value);
void DSIReadStatisticEntry(CDSIIStream const& stream, StatisticEntry& value);
void DSIReadTimeFrame(CDSIIStream const& stream, TimeFrame& value);
void DSIReadInterfaceEntry(CDSIIStream const& stream, InterfaceEntry& value);
void DSIReadServiceEntry(CDSIIStream const& stream, ServiceEntry& value);
void DSIReadServiceList(CDSIIStream const& stream, ServiceList& value);

// Typed dumps to the multicore console.
void DSILogType(tZyUInt16 traceId, PartyId const& value, char const* variableName);
void DSILogType(tZyUInt16 traceId, StatisticEntry const& value, char const* variableName);
void DSILogType(tZyUInt16 traceId, InterfaceEntry const& value, char const* variableName);
void DSILogType(tZyUInt16 traceId, ServiceEntry const& value, char const* variableName);
void DSILogType(tZyUInt16 traceId, ServiceList const& value, char const* variableName);
void DSILogType(tZyUInt16 traceId, TimeFrame const& value, char const* variableName);
void DSILogType(tZyUInt16 traceId, InterfaceInformation const& value, char const* variableName);
} // namespace DSIStatistics

#endif

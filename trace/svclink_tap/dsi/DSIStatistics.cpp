// Byte forms of the DSIStatistics types.
#include <svclink_tap/DSIStatistics.hpp>

namespace
{
// Reads go through the stream's own state; the interface keeps the
// reading stream const like the other generated readers.
CDSIIStream& in(CDSIIStream const& stream)
{
    return const_cast<CDSIIStream&>(stream);
}

// Smallest ServiceEntry on the wire: party 8, empty name 4, versions 4,
// empty map 4, flag 4.
unsigned const sMinServiceEntry = 24u;

template <class T>
void logType(tZyUInt16 traceId, T const& value, void (*write)(CDSIOStream&, T const&), char const* typeName,
             unsigned index, char const* variableName)
{
    CDSIOStream stream;
    write(stream, value);
    stream.sendType(DSIStatistics::SERVICE_NAME, index, typeName, DSIStatistics::MAJOR_VERSION,
                    DSIStatistics::MINOR_VERSION, variableName, traceId, index);
}
} // namespace

namespace DSIStatistics
{
char const* const SERVICE_NAME = "DSIStatistics";

char const* toString(tZyUInt32 updateId)
{
    switch (updateId)
    {
    case UPD_ID_requestGetStatistics:
        return "UPD_ID_requestGetStatistics";
    case UPD_ID_requestReset:
        return "UPD_ID_requestReset";
    case UPD_ID_responseGetStatistics:
        return "UPD_ID_responseGetStatistics";
    case UPD_ID_responseReset:
        return "UPD_ID_responseReset";
    case UPD_ID_implVersion:
        return "UPD_ID_implVersion";
    default:
        return "UPD_ID_NOP";
    }
}

void DSIWritePartyId(CDSIOStream& stream, PartyId const& value)
{
    stream.write(value.low);
    stream.write(value.high);
}

void DSIWriteInterfaceInformation(CDSIOStream& stream, InterfaceInformation const& value)
{
    stream.write(value.name);
    stream.write(value.major);
    stream.write(value.minor);
}

void DSIWriteStatisticEntry(CDSIOStream& stream, StatisticEntry const& value)
{
    stream.write(value.count);
    stream.write(value.bytes);
}

void DSIWriteTimeFrame(CDSIOStream& stream, TimeFrame const& value)
{
    stream.write(value.start);
    stream.write(value.end);
}

void DSIWriteInterfaceEntry(CDSIOStream& stream, InterfaceEntry const& value)
{
    stream.write(static_cast<tZyInt32>(value.size()));
    for (std::size_t i = 0; i < value.size(); ++i)
    {
        stream.write(value[i].first);
        DSIWriteStatisticEntry(stream, value[i].second);
    }
}

void DSIWriteServiceEntry(CDSIOStream& stream, ServiceEntry const& value)
{
    DSIWritePartyId(stream, value.partyId);
    DSIWriteInterfaceInformation(stream, value.interfaceInformation);
    DSIWriteInterfaceEntry(stream, value.interfaceEntry);
    stream.write(value.flag);
}

void DSIWriteServiceList(CDSIOStream& stream, ServiceList const& value)
{
    stream.write(static_cast<tZyInt32>(value.size()));
    for (std::size_t i = 0; i < value.size(); ++i)
    {
        DSIWriteServiceEntry(stream, value[i]);
    }
}

void DSIReadPartyId(CDSIIStream const& stream, PartyId& value)
{
    in(stream).read(value.low);
    in(stream).read(value.high);
}

void DSIReadInterfaceInformation(CDSIIStream const& stream, InterfaceInformation& value)
{
    in(stream).read(value.name);
    in(stream).read(value.major);
    in(stream).read(value.minor);
}

void DSIReadStatisticEntry(CDSIIStream const& stream, StatisticEntry& value)
{
    in(stream).read(value.count);
    in(stream).read(value.bytes);
}

void DSIReadTimeFrame(CDSIIStream const& stream, TimeFrame& value)
{
    in(stream).read(value.start);
    in(stream).read(value.end);
}

void DSIReadInterfaceEntry(CDSIIStream const& stream, InterfaceEntry& value)
{
    value.clear();
    tZyInt32 n = 0;
    in(stream).read(n);
    // Stops at the first error, so a count from the wire costs nothing.
    for (tZyInt32 i = 0; i < n && stream.getError() == 0; ++i)
    {
        tZyUInt32 id = 0;
        StatisticEntry entry;
        in(stream).read(id);
        DSIReadStatisticEntry(stream, entry);
        if (stream.getError() == 0)
        {
            value.insert(id, entry); // a repeated id keeps the first
        }
    }
}

void DSIReadServiceEntry(CDSIIStream const& stream, ServiceEntry& value)
{
    DSIReadPartyId(stream, value.partyId);
    DSIReadInterfaceInformation(stream, value.interfaceInformation);
    DSIReadInterfaceEntry(stream, value.interfaceEntry);
    in(stream).read(value.flag);
}

void DSIReadServiceList(CDSIIStream const& stream, ServiceList& value)
{
    tZyInt32 n = 0;
    in(stream).read(n);
    if (stream.getError() != 0)
    {
        return;
    }
    if (n < 0)
    {
        value.resize(n); // asserts, leaves the list alone
        return;
    }
    // The count comes from the wire: never more entries than the bytes
    // left could hold (one more, so that a short list still ends in error).
    unsigned const left = stream.getLength() - stream.getReadPosition();
    tZyUInt32 const fit = left / sMinServiceEntry + 1u;
    tZyUInt32 const count = static_cast<tZyUInt32>(n) < fit ? static_cast<tZyUInt32>(n) : fit;
    std::size_t const previous = value.size();
    value.clear();
    value.resize(static_cast<int>(count));
    if (count < previous / 2u)
    {
        value.shrink_to_fit();
    }
    for (tZyUInt32 i = 0; i < count && stream.getError() == 0; ++i)
    {
        DSIReadServiceEntry(stream, value[i]);
    }
}

void DSILogType(tZyUInt16 traceId, PartyId const& value, char const* variableName)
{
    logType(traceId, value, DSIWritePartyId, "PartyId", 1, variableName);
}
void DSILogType(tZyUInt16 traceId, StatisticEntry const& value, char const* variableName)
{
    logType(traceId, value, DSIWriteStatisticEntry, "StatisticEntry", 2, variableName);
}
void DSILogType(tZyUInt16 traceId, InterfaceEntry const& value, char const* variableName)
{
    logType(traceId, value, DSIWriteInterfaceEntry, "InterfaceEntry", 3, variableName);
}
void DSILogType(tZyUInt16 traceId, ServiceEntry const& value, char const* variableName)
{
    logType(traceId, value, DSIWriteServiceEntry, "ServiceEntry", 4, variableName);
}
void DSILogType(tZyUInt16 traceId, ServiceList const& value, char const* variableName)
{
    logType(traceId, value, DSIWriteServiceList, "ServiceList", 5, variableName);
}
void DSILogType(tZyUInt16 traceId, TimeFrame const& value, char const* variableName)
{
    logType(traceId, value, DSIWriteTimeFrame, "TimeFrame", 6, variableName);
}
void DSILogType(tZyUInt16 traceId, InterfaceInformation const& value, char const* variableName)
{
    logType(traceId, value, DSIWriteInterfaceInformation, "InterfaceInformation", 7, variableName);
}
} // namespace DSIStatistics

// Per-client counts of service-interface requests and answers.
#include <statistics/DSIStatisticsPrivate.hpp>
#include <svclink_tap/ZyDebugDSI.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyAutoLock.hpp>
#include <corekit/ZyOTextStream.hpp>
#include <corekit/ZyOperatingSystem.hpp>

#include <cstdlib>
#include <cstring>

namespace
{
char const sSelfSuffix[] = ".DSIStatistics";
std::size_t const sSelfSuffixLength = sizeof sSelfSuffix - 1u;

typedef TZyAutoLock<CZyCriticalSection> tLock;

// Interface-name match of a dump filter.
bool matches(char const* filter, CZyString const& name)
{
    if (filter == nullptr || filter[0] == '\0' || std::strcmp(filter, "*") == 0)
    {
        return true;
    }
    char const* text = name.getBuffer();
    std::size_t const textLength = name.getByteLength();
    std::size_t const filterLength = std::strlen(filter);
    if (std::strchr(filter, '*') == nullptr)
    {
        return std::strcmp(filter, text) == 0;
    }
    if (filter[0] == '*')
    {
        std::size_t const n = filterLength - 1u;
        return textLength >= n && std::memcmp(text + textLength - n, filter + 1, n) == 0;
    }
    std::size_t const n = filterLength - 1u;
    return textLength >= n && std::memcmp(text, filter, n) == 0;
}
} // namespace

bool SDSIInterfaceInformation::operator>(SDSIInterfaceInformation const& other) const
{
    int const c = std::strcmp(name.getBuffer(), other.name.getBuffer());
    if (c != 0)
    {
        return c > 0;
    }
    if (major != other.major)
    {
        return major > other.major;
    }
    return minor > other.minor;
}

CDSIInterfaceDumper::~CDSIInterfaceDumper() {}
CDSIStatisticsDumper::~CDSIStatisticsDumper() {}

CDSIStatisticsCounter* CDSIStatisticsCounter::sInstance = nullptr;

CDSIStatisticsCounter::~CDSIStatisticsCounter()
{
    delete mPrivate;
}

void CDSIStatisticsCounter::add(SPartyID const& server, SPartyID const& client, tZyUInt32 updateId, tZyUInt32 bytes,
                                char const* name, int major, int minor)
{
    CDSIStatisticsCounter* const counter = __atomic_load_n(&sInstance, __ATOMIC_ACQUIRE);
    if (counter == nullptr)
        return;
    tDelegate const delegate = __atomic_load_n(&counter->mDelegate, __ATOMIC_ACQUIRE);
    if (delegate == nullptr)
        return;
    if (name == nullptr)
    {
        delegate(counter->mPrivate, client, server, updateId, bytes, nullptr);
        return;
    }
    SDSIInterfaceInformation const info(CZyString(name), major, minor);
    delegate(counter->mPrivate, client, server, updateId, bytes, &info);
}

CDSIStatisticsCounter* CDSIStatisticsCounter::getInstance()
{
    CDSIStatisticsCounter* current = __atomic_load_n(&sInstance, __ATOMIC_ACQUIRE);
    if (current != nullptr)
    {
        return current;
    }
    CDSIStatisticsCounter* created = new CDSIStatisticsCounter();
    CDSIStatisticsCounter* expected = nullptr;
    if (__atomic_compare_exchange_n(&sInstance, &expected, created, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
    {
        return created;
    }
    delete created;
    return expected;
}

CDSIStatisticsCounter::CDSIPrivate* CDSIStatisticsCounter::getPrivate() const
{
    return __atomic_load_n(&mPrivate, __ATOMIC_ACQUIRE);
}

bool CDSIStatisticsCounter::activate(tLookup lookup)
{
    CDSIPrivate* created = new CDSIPrivate(lookup);
    CDSIPrivate* expected = nullptr;
    bool const installed =
        __atomic_compare_exchange_n(&mPrivate, &expected, created, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    if (!installed)
    {
        delete created;
    }
    // Only after the private part: a writer that sees the delegate finds it.
    __atomic_store_n(&mDelegate, &CDSIPrivate::delegate, __ATOMIC_RELEASE);
    return installed;
}

void CDSIStatisticsCounter::reset()
{
    CDSIPrivate* p = getPrivate();
    if (p == nullptr)
    {
        return;
    }
    tLock lock(p->mLock);
    p->mClients.clear();
    p->mStart = ZyOperatingSystem::getMonotonicTime();
}

tZyUInt64 CDSIStatisticsCounter::getStartTime()
{
    CDSIPrivate* p = getPrivate();
    if (p == nullptr)
    {
        return ~static_cast<tZyUInt64>(0);
    }
    tLock lock(p->mLock);
    return p->mStart;
}

void CDSIStatisticsCounter::dump(CZyOTextStream& out)
{
    CDSIPrivate* p = getPrivate();
    if (p == nullptr)
    {
        return;
    }
    tLock lock(p->mLock);
    out << "DSI statistics dump:\n\n";
    for (std::size_t i = 0; i < p->mClients.size(); ++i)
    {
        CDSIPrivate::tClients::Entry const& row = p->mClients[i];
        SDSIInterfaceInformation const& info = *row.second.get<0>();
        out << "ClientId: <" << static_cast<unsigned int>(row.first.high) << "."
            << static_cast<unsigned int>(row.first.low) << "> (" << info.name << ":" << info.major << "." << info.minor
            << "):\n";
        CDSIPrivate::tEntries const& entries = row.second.get<1>();
        for (std::size_t k = 0; k < entries.size(); ++k)
        {
            out << "   ";
            out.setWidth(10);
            out << CZyOTextStream::hex << static_cast<unsigned int>(entries[k].first) << CZyOTextStream::noHex;
            out << " ";
            out.setWidth(10);
            out << static_cast<unsigned int>(entries[k].second.count);
            out << " ";
            out.setWidth(10);
            out << static_cast<unsigned int>(entries[k].second.bytes);
            out << "\n";
        }
        out << "\n";
    }
}

void CDSIStatisticsCounter::dump(char const* filter, CDSIStatisticsDumper& dumper)
{
    CDSIPrivate* p = getPrivate();
    if (p == nullptr)
    {
        return;
    }
    tZyUInt64 start = 0;
    {
        tLock lock(p->mLock);
        start = p->mStart;
    }
    dumper.dumpTimeFrame(start, ZyOperatingSystem::getMonotonicTime());
    tLock lock(p->mLock);
    for (std::size_t i = 0; i < p->mClients.size(); ++i)
    {
        CDSIPrivate::tClients::Entry const& row = p->mClients[i];
        SDSIInterfaceInformation const& info = *row.second.get<0>();
        if (!matches(filter, info.name))
        {
            continue;
        }
        CDSIInterfaceDumper& entryDumper = dumper.dumpInterface(row.first, info);
        CDSIPrivate::tEntries const& entries = row.second.get<1>();
        for (std::size_t k = 0; k < entries.size(); ++k)
        {
            entryDumper.dumpEntry(entries[k].first, entries[k].second.count, entries[k].second.bytes);
        }
    }
}

CDSIStatisticsCounter::CDSIPrivate::CDSIPrivate(tLookup lookup)
    : mClients(), mInterfaces(), mLookup(lookup), mForce(std::getenv("DSI_FORCE_STATISTICS") != nullptr),
      mSelf(std::getenv("DSI_ENABLE_SELF_STATISTICS") != nullptr), mStart(ZyOperatingSystem::getMonotonicTime()),
      mLock()
{
}

void CDSIStatisticsCounter::CDSIPrivate::delegate(CDSIPrivate* counter, SPartyID const& client, SPartyID const& server,
                                                  tZyUInt32 updateId, tZyUInt32 bytes,
                                                  SDSIInterfaceInformation const* info)
{
    if (counter != nullptr)
    {
        counter->add(client, server, updateId, bytes, info);
    }
}

CDSIStatisticsCounter::CDSIPrivate::tInfoPtr
CDSIStatisticsCounter::CDSIPrivate::findOrAddInfo(SDSIInterfaceInformation const& info)
{
    tInfoPtr candidate(new SDSIInterfaceInformation(info));
    int const pos = mInterfaces.find(candidate);
    if (pos >= 0)
    {
        return mInterfaces[static_cast<std::size_t>(pos)];
    }
    mInterfaces.insert(candidate);
    return candidate;
}

void CDSIStatisticsCounter::CDSIPrivate::add(SPartyID const& client, SPartyID const& server, tZyUInt32 updateId,
                                             tZyUInt32 bytes, SDSIInterfaceInformation const* info)
{
    SDSIInterfaceInformation looked;
    if (info == nullptr)
    {
        if (!ZY_ASSERT(mLookup != nullptr))
        {
            return;
        }
        looked = mLookup(server);
        info = &looked;
    }
    // Filter lock first and released again: never held with ours.
    if (!mForce && (ZyDebug::getDSITraceFlags(info->name.getBuffer(), updateId) & ZyDebug::DSI_FLAG_STATISTICS) == 0)
    {
        return;
    }
    std::size_t const nameLength = info->name.getByteLength();
    if (!mSelf && nameLength > 13u &&
        std::memcmp(info->name.getBuffer() + nameLength - sSelfSuffixLength, sSelfSuffix, sSelfSuffixLength) == 0)
    {
        return;
    }
    tLock lock(mLock);
    int const pos = mClients.find(client);
    if (pos < 0)
    {
        tRow row;
        row.get<0>() = findOrAddInfo(*info);
        row.get<1>().insert(updateId, Entry(1u, bytes));
        mClients.insert(client, row);
        return;
    }
    tEntries& entries = mClients[static_cast<std::size_t>(pos)].second.get<1>();
    int const at = entries.find(updateId);
    if (at < 0)
    {
        entries.insert(updateId, Entry(1u, bytes));
        return;
    }
    Entry& entry = entries[static_cast<std::size_t>(at)].second;
    entry.count += 1u;
    entry.bytes += bytes;
}

#include <svclink/DSIServiceRegistry.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyAutoLock.hpp>
#include <corekit/ZyCriticalSection.hpp>
#include <corekit/ZyError.hpp>
#include <corekit/ZyMap.hpp>

#include <cstdlib>
#include <cstring>

namespace DSIServiceRegistry
{
namespace
{
CZyCriticalSection& lock()
{
    static CZyCriticalSection sLock;
    return sLock;
}
TZyMap<unsigned int, SRegistryData>& table()
{
    static TZyMap<unsigned int, SRegistryData> sTable;
    return sTable;
}
// Created when the library is loaded, before any thread can race for it.
struct SInit
{
    SInit()
    {
        lock();
        table();
    }
} const sInit;
} // namespace

void add(SPartyID const& party, CZyString const& name, int major, int minor)
{
    TZyAutoLock<CZyCriticalSection> guard(lock());
    SRegistryData d;
    d.name = name;
    d.major = major;
    d.minor = minor;
    table().set(party.low, d);
}

void remove(SPartyID const& party)
{
    TZyAutoLock<CZyCriticalSection> guard(lock());
    int const i = table().find(party.low);
    if (i >= 0)
        table().erase(i);
}

bool get(SPartyID const& party, CZyString& name, int& major, int& minor)
{
    TZyAutoLock<CZyCriticalSection> guard(lock());
    int const i = table().find(party.low);
    if (i < 0)
        return false;
    SRegistryData const& d = table()[static_cast<std::size_t>(i)].second;
    name = d.name;
    major = d.major;
    minor = d.minor;
    return true;
}
} // namespace DSIServiceRegistry

CDSIPayload::CDSIPayload(CDSIPayload& other) : mStart(other.mStart), mPos(other.mPos), mEnd(other.mEnd)
{
    other.mStart = nullptr;
    other.mPos = nullptr;
    other.mEnd = nullptr;
}

CDSIPayload& CDSIPayload::operator=(CDSIPayload& other)
{
    if (&other != this)
    {
        reset();
        mStart = other.mStart;
        mPos = other.mPos;
        mEnd = other.mEnd;
        other.mStart = nullptr;
        other.mPos = nullptr;
        other.mEnd = nullptr;
    }
    return *this;
}

void CDSIPayload::reset()
{
    std::free(mStart);
    mStart = nullptr;
    mPos = nullptr;
    mEnd = nullptr;
}

void CDSIPayload::reset(unsigned int size)
{
    if (mStart != nullptr)
        doCheapAssert(12, "CDSIPayload");
    if (size == 0u)
    {
        doCheapAssert(13, "CDSIPayload");
        return;
    }
    reset();
    mStart = static_cast<tZyUInt8*>(std::malloc(size));
    if (mStart == nullptr)
        ZyError::criticalError(0, "failed to allocate %u bytes", size);
    mPos = mStart;
    mEnd = mStart + size;
}

void CDSIPayload::increase(unsigned int n)
{
    if (n == 0u || static_cast<std::size_t>(mEnd - mPos) >= n)
        return;
    std::size_t const u = used();
    std::size_t const capacity = static_cast<std::size_t>(mEnd - mStart);
    std::size_t const needed = u + n;
    std::size_t const grown = capacity + capacity / 2u;
    std::size_t const size = grown > needed ? grown : needed;
    tZyUInt8* p = static_cast<tZyUInt8*>(std::realloc(mStart, size));
    if (p == nullptr)
        ZyError::criticalError(0, "failed to allocate %u bytes", static_cast<unsigned>(size));
    mStart = p;
    mPos = p + u;
    mEnd = p + size;
}

tZyUInt8* CDSIPayload::release()
{
    tZyUInt8* p = mStart;
    mStart = nullptr;
    mPos = nullptr;
    mEnd = nullptr;
    return p;
}

#include <corekit/ZyRamWatch.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyAutoLock.hpp>
#include <corekit/ZyCriticalSection.hpp>

#include <plat/neutrino.h>

#include <cstdlib>

bool CZyRamwatcher::mIsEnabled = false;
bool CZyRamwatcher::mIsInitialized = false;
std::uint32_t CZyRamwatcher::mIndex = 0;
CZyRamwatcher::sElement* CZyRamwatcher::elements = nullptr;
std::uint32_t* CZyRamwatcher::threads = nullptr;
CZyRamwatcher::sElement CZyRamwatcher::dummyElement = {0, 0, 0, 0};

namespace
{
CZyCriticalSection& tableLock()
{
    static CZyCriticalSection sLock;
    return sLock;
}

std::uint32_t currentThread()
{
    return static_cast<std::uint32_t>(plat_thread_self());
}

std::uint32_t usedElements()
{
    const std::uint32_t index = __atomic_load_n(&CZyRamwatcher::mIndex, __ATOMIC_ACQUIRE);
    return index < CZyRamwatcher::sMaxElements ? index : CZyRamwatcher::sMaxElements;
}
} // namespace

bool CZyRamwatcher::isEnabled()
{
    if (!__atomic_load_n(&mIsInitialized, __ATOMIC_ACQUIRE))
    {
        return evalIsEnabled();
    }
    return mIsEnabled;
}

bool CZyRamwatcher::evalIsEnabled()
{
    const bool enabled = std::getenv("ENABLE_RAMWATCH") != nullptr;
    if (enabled)
    {
        TZyAutoLock<CZyCriticalSection> guard(tableLock());
        if (elements == nullptr)
        {
            elements = new sElement[sMaxElements]();
        }
        if (threads == nullptr)
        {
            threads = new std::uint32_t[sMaxElements]();
        }
    }
    mIsEnabled = enabled;
    __atomic_store_n(&mIsInitialized, true, __ATOMIC_RELEASE);
    return enabled;
}

std::uint32_t CZyRamwatcher::getNewIndex()
{
    return __atomic_fetch_add(&mIndex, 1u, __ATOMIC_ACQ_REL);
}

CZyRamwatcher::sElement* CZyRamwatcher::getElement(std::uint32_t elementSize)
{
    if (elements == nullptr || threads == nullptr)
    {
        return &dummyElement;
    }
    const std::uint32_t self = currentThread();
    const std::uint32_t used = usedElements();
    for (std::uint32_t i = 0; i < used; ++i)
    {
        // Entries of this thread are only ever written by this thread.
        if (__atomic_load_n(&threads[i], __ATOMIC_ACQUIRE) == self &&
            __atomic_load_n(&elements[i].elementSize, __ATOMIC_ACQUIRE) == elementSize)
        {
            __atomic_add_fetch(&elements[i].instances, 1u, __ATOMIC_RELAXED);
            return &elements[i];
        }
    }
    const std::uint32_t index = getNewIndex();
    if (index >= sMaxElements)
    {
        return &dummyElement;
    }
    sElement& element = elements[index];
    __atomic_store_n(&element.instances, 0u, __ATOMIC_RELAXED);
    __atomic_store_n(&element.size, 0u, __ATOMIC_RELAXED);
    __atomic_store_n(&element.capacity, 0u, __ATOMIC_RELAXED);
    __atomic_store_n(&element.elementSize, elementSize, __ATOMIC_RELEASE);
    __atomic_store_n(&threads[index], self, __ATOMIC_RELEASE);
    __atomic_add_fetch(&element.instances, 1u, __ATOMIC_RELAXED);
    return &element;
}

void CZyRamwatcher::dumpWatches(sElement* out, std::uint32_t& count)
{
    if (out == nullptr)
    {
        doCheapAssert(134, "CZyRamWatch");
        count = 0;
        return;
    }
    std::uint32_t n = usedElements();
    if (elements == nullptr || threads == nullptr)
    {
        n = 0;
    }
    if (n > count)
    {
        n = count;
    }
    for (std::uint32_t i = 0; i < n; ++i)
    {
        out[i].instances = __atomic_load_n(&elements[i].instances, __ATOMIC_RELAXED) + threads[i] * 100000u;
        out[i].size = __atomic_load_n(&elements[i].size, __ATOMIC_RELAXED);
        out[i].capacity = __atomic_load_n(&elements[i].capacity, __ATOMIC_RELAXED);
        out[i].elementSize = elements[i].elementSize;
    }
    count = n;
}

void CZyRamwatcher::releaseElements()
{
    if (!mIsEnabled)
    {
        return;
    }
    TZyAutoLock<CZyCriticalSection> guard(tableLock());
    delete[] elements;
    delete[] threads;
    elements = nullptr;
    threads = nullptr;
}

#ifndef COREKIT_ZYRAMWATCH_HPP
#define COREKIT_ZYRAMWATCH_HPP

// Opt-in statistics of vector memory use per (element size, thread),
// switched on by the environment variable ENABLE_RAMWATCH.
#include <corekit/ZyTypes.hpp>

class CZyRamwatcher
{
public:
    struct sElement
    {
        std::uint32_t instances;
        std::uint32_t size;
        std::uint32_t capacity;
        std::uint32_t elementSize;
    };

    static constexpr std::uint32_t sMaxElements = 512;

    static bool isEnabled();
    static bool evalIsEnabled();
    static sElement* getElement(std::uint32_t elementSize);
    static std::uint32_t getNewIndex();
    // count: in the capacity of elements, out the entries written.
    static void dumpWatches(sElement* elements, std::uint32_t& count);
    static void releaseElements();

    static bool mIsEnabled;
    static bool mIsInitialized;
    static std::uint32_t mIndex; // changed atomically only
    static sElement* elements;
    static std::uint32_t* threads;
    static sElement dummyElement;
};

#endif

#ifndef COREKIT_ZYMEMORY_HPP
#define COREKIT_ZYMEMORY_HPP

// The process-wide memory router. Every global operator new/delete of a
// program linking corekit ends up here.
#include <corekit/ZyTypes.hpp>

struct SZyMemTraceData;

typedef void* (*tZyMemAllocHook)(void* blockStart, std::uint32_t size, SZyMemTraceData* data);
typedef void* (*tZyMemReleaseHook)(void* userPtr, SZyMemTraceData* data);

struct SZyMemTraceData
{
    std::uint32_t traceLevel;              // 0: tracing off
    volatile std::uint32_t allocatedBytes; // changed atomically only
    std::uint32_t headerSize;              // 0 or ZyMemory::sTraceHeaderSize
    tZyMemAllocHook allocHook;             // null when tracing is off
    tZyMemReleaseHook releaseHook;         // null when tracing is off
};

struct SZyHeapStat
{
    std::uint32_t allocatedBytes;
};

namespace ZyMemory
{
// Header in front of each traced block: u32 size at offset 0, padded so
// user pointers keep malloc's 16-byte alignment.
constexpr std::uint32_t sTraceHeaderSize = 16;

void* alloc(std::uint32_t size);
void* allocChecked(std::uint32_t size);
void* allocCached(std::uint32_t size);
void* realloc(void* ptr, std::uint32_t size);
void* reallocChecked(void* ptr, std::uint32_t size);
void release(void* ptr);
void release(void* ptr, std::uint32_t size);

SZyHeapStat getHeapStat();
std::uint32_t getAllocatedBytes();

// The process's trace record; set up on first call (never allocates).
SZyMemTraceData* getTraceData();
} // namespace ZyMemory

extern "C"
{
    void* allocateMemory(std::uint32_t size);
    void* allocateCheckedMemory(std::uint32_t size);
    void* allocateCachedMemory(std::uint32_t size);
    void* reallocateMemory(void* ptr, std::uint32_t size);
    void* reallocateCheckedMemory(void* ptr, std::uint32_t size);
    void releaseMemory(void* ptr);
    void releaseMemoryEx(void* ptr, std::uint32_t size);
}

#endif

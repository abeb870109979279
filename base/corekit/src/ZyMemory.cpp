/*
 * Passes allocations on to the C library and, when tracing is on, puts a header holding the
 * requested size in front of the user's block and keeps a running total of bytes. The trace level
 * is read when the shared record is first set up; from it follow the header size and the two
 * hooks, which the paths here consult through traceData(). As the header shifts the user pointer,
 * a block must go back through the matching release: plain blocks through release(), aligned ones
 * through releaseAligned() with the same alignment. Checked variants end in memoryExhausted(),
 * which does not return, while the others give null.
 */
#include <corekit/ZyMemory.hpp>

#include <corekit/ZyBacktrace.hpp>
#include <corekit/ZyError.hpp>
#include "ZyMemoryPrivate.hpp"
#include <corekit/ZyStartupOptions.hpp>
#include <corekit/ZySyslog.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{
// Constant-initialised: valid before any static constructor has run.
SZyMemTraceData sTraceData = {0, 0, 0, nullptr, nullptr};
// Set last by setUpTraceData(). Its release store pairs with the acquire load in traceData(), so a
// reader that sees true also sees the filled record.
bool sTraceDataReady = false;

// Stores the size in the first four bytes of the block and returns the address behind the header.
// A null block passes through uncounted. The total grows by the user's size alone, without the
// header.
void* traceAllocHook(void* blockStart, std::uint32_t size, SZyMemTraceData* data)
{
    if (blockStart == nullptr)
    {
        return nullptr;
    }
    std::memcpy(blockStart, &size, sizeof(size));
    __atomic_add_fetch(&data->allocatedBytes, size, __ATOMIC_RELAXED);
    return static_cast<char*>(blockStart) + ZyMemory::sTraceHeaderSize;
}

// Reverses traceAllocHook(): steps back over the header, takes the stored size off the total and
// returns the address that free() must get.
void* traceReleaseHook(void* userPtr, SZyMemTraceData* data)
{
    if (userPtr == nullptr)
    {
        return nullptr;
    }
    char* blockStart = static_cast<char*>(userPtr) - ZyMemory::sTraceHeaderSize;
    std::uint32_t size;
    std::memcpy(&size, blockStart, sizeof(size));
    __atomic_sub_fetch(&data->allocatedBytes, size, __ATOMIC_RELAXED);
    return blockStart;
}

SZyMemTraceData* setUpTraceData();

// Internal calls bind here directly, not through the exported symbols.
inline SZyMemTraceData* traceData()
{
    if (__builtin_expect(__atomic_load_n(&sTraceDataReady, __ATOMIC_ACQUIRE), 1))
    {
        return &sTraceData;
    }
    return setUpTraceData();
}

inline void* allocImpl(std::uint32_t size)
{
    // Cleared so that memoryExhausted() reports the error of this attempt and not a stale one.
    errno = 0;
    if (size == 0)
    {
        return nullptr;
    }
    SZyMemTraceData* data = traceData();
    // The sum is formed in size_t, so that on a 64-bit platform a size close to 4 GiB plus the
    // header does not wrap to a tiny block. Untraced, the header size is 0.
    void* block = std::malloc(static_cast<std::size_t>(size) + data->headerSize);
    if (data->allocHook != nullptr)
    {
        return data->allocHook(block, size, data);
    }
    return block;
}

inline void releaseImpl(void* ptr)
{
    if (ptr == nullptr)
    {
        return;
    }
    SZyMemTraceData* data = traceData();
    if (data->releaseHook != nullptr)
    {
        ptr = data->releaseHook(ptr, data);
    }
    std::free(ptr);
}

// Runs at library load; the first allocation may come even earlier.
struct TZyStartupCaller
{
    TZyStartupCaller() { ZyMemory::getTraceData(); }
    ~TZyStartupCaller() {} // blocks freed during exit still need the record
} sStartupCaller;
} // namespace

namespace
{
SZyMemTraceData* setUpTraceData()
{
    // Filling the record again would reset the byte total while blocks are still out.
    if (!sTraceDataReady)
    {
        SZyMemTraceData& data = sTraceData;
        data.traceLevel = static_cast<std::uint32_t>(ZyStartupOptions::getMemoryTraceLevel());
        data.allocatedBytes = 0;
        data.headerSize = 0;
        data.allocHook = nullptr;
        data.releaseHook = nullptr;
        // Header size and both hooks change together. Other code tests just one of the hooks and
        // takes the rest for granted.
        if (data.traceLevel != 0)
        {
            data.headerSize = ZyMemory::sTraceHeaderSize;
            data.allocHook = &traceAllocHook;
            data.releaseHook = &traceReleaseHook;
        }
        __atomic_store_n(&sTraceDataReady, true, __ATOMIC_RELEASE);
    }
    return &sTraceData;
}
} // namespace

namespace ZyMemory
{
SZyMemTraceData* getTraceData()
{
    return traceData();
}

void* alloc(std::uint32_t size)
{
    return allocImpl(size);
}

// Null comes back for size 0 alone; a real failure does not return.
void* allocChecked(std::uint32_t size)
{
    void* ptr = allocImpl(size);
    if (ptr == nullptr && size != 0)
    {
        ZyPrivate::memoryExhausted(size, false);
    }
    return ptr;
}

// Takes the same path as alloc(); no separate cache is involved.
void* allocCached(std::uint32_t size)
{
    return allocImpl(size);
}

// Null acts as an allocation, and size 0 as a release that returns null. On failure the old block
// stays valid, and counted if traced, so the caller still owns it.
void* realloc(void* ptr, std::uint32_t size)
{
    errno = 0;
    if (ptr == nullptr)
    {
        return allocImpl(size);
    }
    if (size == 0)
    {
        releaseImpl(ptr);
        return nullptr;
    }
    SZyMemTraceData* data = traceData();
    if (data->releaseHook == nullptr)
    {
        return std::realloc(ptr, size);
    }
    // Traced: the old block keeps its header and its count until the C
    // library has actually moved it.
    char* blockStart = static_cast<char*>(ptr) - sTraceHeaderSize;
    // The old size has to be read before std::realloc(), which may free the old header.
    std::uint32_t oldSize;
    std::memcpy(&oldSize, blockStart, sizeof(oldSize));
    void* newBlock = std::realloc(blockStart, static_cast<std::size_t>(size) + sTraceHeaderSize);
    if (newBlock == nullptr)
    {
        return nullptr;
    }
    // The old size leaves the total and the hook adds the new one: growing from 100 to 300 bytes
    // gives -100 and +300. The hook also overwrites the size that moved along in the header.
    __atomic_sub_fetch(&data->allocatedBytes, oldSize, __ATOMIC_RELAXED);
    return data->allocHook(newBlock, size, data);
}

void* reallocChecked(void* ptr, std::uint32_t size)
{
    void* result = realloc(ptr, size);
    // With size 0 a null result means released, not failed.
    if (result == nullptr && size != 0)
    {
        ZyPrivate::memoryExhausted(size, true);
    }
    return result;
}

void release(void* ptr)
{
    releaseImpl(ptr);
}

// The size argument is ignored; a traced block carries its own.
void release(void* ptr, std::uint32_t)
{
    releaseImpl(ptr);
}

SZyHeapStat getHeapStat()
{
    SZyHeapStat stat;
    stat.allocatedBytes = getAllocatedBytes();
    return stat;
}

// Stays 0 while tracing is off, because nothing is added then.
std::uint32_t getAllocatedBytes()
{
    return __atomic_load_n(&traceData()->allocatedBytes, __ATOMIC_RELAXED);
}
} // namespace ZyMemory

namespace ZyPrivate
{
void memoryExhausted(unsigned long long size, bool reallocate)
{
    // Saved first, since the calls below may change errno.
    const int err = errno;
    // Reporting may itself need a little memory; failing again on the
    // same thread must not recurse.
    static thread_local bool sReporting __attribute__((tls_model("initial-exec"))) = false;
    // The flag is kept per thread and is not cleared, as this function does not return. The
    // initial-exec model places it in static thread storage, so that touching it needs no
    // allocation.
    if (sReporting)
    {
        // A plain write() to standard error needs no heap; the terminating zero is left out of the
        // length.
        static const char kAgain[] = "memory exhausted while reporting exhausted memory\n";
        (void)!::write(2, kAgain, sizeof(kAgain) - 1);
        std::abort();
    }
    sReporting = true;
    // The heap has just failed: stack buffers and the no-allocation backtrace only.
    char text[64];
    const char* verb = reallocate ? "reallocate" : "allocate";
    if (size <= 0xFFFFFFFFull)
    {
        std::snprintf(text, sizeof(text), "failed to %s %u bytes (err: %d)", verb, static_cast<unsigned>(size), err);
    }
    else
    {
        std::snprintf(text, sizeof(text), "failed to %s %llu bytes (err: %d)", verb, size, err);
    }
    char dir[512];
    ZyBacktrace::doBacktraceNoAlloc(text, ZyPrivate::getBacktraceDirectory(dir, sizeof(dir)), "ass", true);
    // The variable's presence counts, whatever its value.
    if (std::getenv("ZY_ENABLE_ABORT_ON_FAILED_MEMORY_ALLOCATION") != nullptr)
    {
        ZySyslog::logMsg(0, ZySyslog::CRITICAL, "%s", text);
        std::abort();
    }
    ZyError::criticalError(0, "%s", text);
}
} // namespace ZyPrivate

namespace ZyPrivate
{
void* allocWide(std::size_t size, bool checked)
{
    // Checked before narrowing: 0x100000010 would otherwise become a request for 16 bytes and
    // succeed.
    if (size > 0xFFFFFFFFull)
    {
        errno = ENOMEM;
        if (checked)
        {
            memoryExhausted(size, false);
        }
        return nullptr;
    }
    const auto size32 = static_cast<std::uint32_t>(size);
    void* ptr = allocImpl(size32);
    if (ptr == nullptr && checked && size32 != 0)
    {
        memoryExhausted(size32, false);
    }
    return ptr;
}

// A traced block is enlarged by one alignment unit, so that the pointer behind the header is still
// aligned. For size 100 and alignment 64, 164 bytes are requested, the size is stored at the
// start, block + 64 is returned and 100 is counted.
void* allocAligned(std::size_t size, std::size_t alignment, bool checked)
{
    errno = 0;
    if (size == 0)
    {
        return nullptr;
    }
    SZyMemTraceData* data = traceData();
    const bool traced = data->allocHook != nullptr;
    // posix_memalign() accepts no smaller alignment, and the unit must also have room for the
    // 32-bit size.
    if (alignment < sizeof(void*))
    {
        alignment = sizeof(void*);
    }
    void* block = nullptr;
    // Preset so that a size refused by the next test, too large or wrapping when the unit is
    // added, ends in the failure branch and is reported as ENOMEM.
    int rc = EINVAL;
    if (size <= 0xFFFFFFFFull && (!traced || size + alignment > size))
    {
        rc = posix_memalign(&block, alignment, traced ? size + alignment : size);
    }
    if (rc != 0)
    {
        errno = rc == EINVAL ? ENOMEM : rc;
        if (checked)
        {
            memoryExhausted(size, false);
        }
        return nullptr;
    }
    if (!traced)
    {
        return block;
    }
    const auto size32 = static_cast<std::uint32_t>(size);
    std::memcpy(block, &size32, sizeof(size32));
    __atomic_add_fetch(&data->allocatedBytes, size32, __ATOMIC_RELAXED);
    return static_cast<char*>(block) + alignment;
}

// Needs the alignment used for the allocation, because the distance back to the block's start is
// computed from it.
void releaseAligned(void* ptr, std::size_t alignment)
{
    if (ptr == nullptr)
    {
        return;
    }
    SZyMemTraceData* data = traceData();
    if (data->releaseHook != nullptr)
    {
        // Must raise small alignments just as allocAligned() does, or the header would be looked
        // for in the wrong place.
        if (alignment < sizeof(void*))
        {
            alignment = sizeof(void*);
        }
        char* block = static_cast<char*>(ptr) - alignment;
        std::uint32_t size;
        std::memcpy(&size, block, sizeof(size));
        __atomic_sub_fetch(&data->allocatedBytes, size, __ATOMIC_RELAXED);
        ptr = block;
    }
    std::free(ptr);
}
} // namespace ZyPrivate

// Entry points with C linkage. They forward to the ZyMemory functions, so blocks may be allocated
// on one side and released on the other.
extern "C"
{
    void* allocateMemory(std::uint32_t size)
    {
        return ZyMemory::alloc(size);
    }
    void* allocateCheckedMemory(std::uint32_t size)
    {
        return ZyMemory::allocChecked(size);
    }
    void* allocateCachedMemory(std::uint32_t size)
    {
        return ZyMemory::allocCached(size);
    }
    void* reallocateMemory(void* ptr, std::uint32_t size)
    {
        return ZyMemory::realloc(ptr, size);
    }
    void* reallocateCheckedMemory(void* ptr, std::uint32_t size)
    {
        return ZyMemory::reallocChecked(ptr, size);
    }
    void releaseMemory(void* ptr)
    {
        ZyMemory::release(ptr);
    }
    void releaseMemoryEx(void* ptr, std::uint32_t size)
    {
        ZyMemory::release(ptr, size);
    }
}

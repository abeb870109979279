// Probe program of the core tests: each mode exercises one read-once
// setting or process-ending path in a process of its own and prints what it
// saw, one "key=value" per line.
#include <corekit/ZyAssert.hpp>
#include <corekit/ZyBacktrace.hpp>
#include <corekit/ZyError.hpp>
#include <corekit/ZyKernelTrace.hpp>
#include <corekit/ZyMemory.hpp>
#include <corekit/ZyOperatingSystem.hpp>
#include <corekit/ZyRamWatch.hpp>
#include <corekit/ZySemaphoreAccess.hpp>
#include <corekit/ZyStartupOptions.hpp>
#include <corekit/ZyString.hpp>
#include <corekit/ZySyslog.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace
{
// Failed checks of the whole run. The modes that call check turn a non-zero count into exit status
// 2.
int failures = 0;

// Carries on after a failure, so one run shows every check that did not hold.
void check(bool ok, const char* what)
{
    if (!ok)
    {
        std::printf("FAILED: %s\n", what);
        ++failures;
    }
}

// Reads the size kept sTraceHeaderSize bytes in front of the user pointer. Call it only for a live
// block that has such a header; otherwise it reads memory that does not belong to the block.
std::uint32_t headerOf(void* user)
{
    std::uint32_t size;
    std::memcpy(&size, static_cast<char*>(user) - ZyMemory::sTraceHeaderSize, sizeof(size));
    return size;
}

int modeOptions()
{
    std::printf("level=%d\nbreak=%d\ncmdline=%s\n", ZyStartupOptions::getMemoryTraceLevel(),
                ZyStartupOptions::isBreakEnabled() ? 1 : 0, ZyStartupOptions::getCommandLine().getBuffer());
    return 0;
}

// Alignment 64 is above what plain new has to provide on common platforms, so new SWide takes the
// aligned operator. The size is 64 as well, so there is no padding to count.
struct alignas(64) SWide
{
    char bytes[64];
};

// Under "--memtrace=1": every block of the program is counted, also those
// of standard containers through the global operators.
int modeMemtrace()
{
    // Blocks may exist before this point, so all checks below look at the difference from this
    // value.
    const std::uint32_t base = ZyMemory::getAllocatedBytes();
    {
        std::vector<int> v;
        v.reserve(100);
        check(ZyMemory::getAllocatedBytes() - base == 100 * sizeof(int), "vector block counted");
        for (int i = 0; i < 1000; ++i)
        {
            v.push_back(i);
            // Compares with the capacity and not the size, and expects the old block to be gone
            // from the count after each growth. The loop stops at the first mismatch to avoid up
            // to 1000 identical messages.
            if (ZyMemory::getAllocatedBytes() - base != v.capacity() * sizeof(int))
            {
                check(false, "vector growth counted");
                break;
            }
        }
    }
    // Has to stand after the inner scope, where the vector has been destroyed.
    check(ZyMemory::getAllocatedBytes() == base, "vector blocks released");

    void* p = ZyMemory::alloc(100);
    check(p != nullptr && ZyMemory::getAllocatedBytes() - base == 100, "alloc 100 counted");
    check(headerOf(p) == 100, "header holds the size");
    check(reinterpret_cast<std::uintptr_t>(p) % 16 == 0, "user pointer 16-byte aligned");
    p = ZyMemory::realloc(p, 40);
    check(p != nullptr && ZyMemory::getAllocatedBytes() - base == 40, "realloc to 40 counts 60 less");
    check(headerOf(p) == 40, "realloc rewrites the header");
    ZyMemory::release(p);
    check(ZyMemory::getAllocatedBytes() == base, "release gives the count back");

    void* q = ZyMemory::realloc(nullptr, 24);
    check(ZyMemory::getAllocatedBytes() - base == 24, "realloc of null allocates");
    // The order inside the condition matters: && runs the realloc that frees q before the count is
    // read. q must not be released again afterwards.
    check(ZyMemory::realloc(q, 0) == nullptr && ZyMemory::getAllocatedBytes() == base, "realloc to 0 frees");

    SWide* wide = new SWide;
    check(reinterpret_cast<std::uintptr_t>(wide) % 64 == 0, "over-aligned new keeps its alignment");
    check(ZyMemory::getAllocatedBytes() - base == sizeof(SWide), "over-aligned new counted");
    delete wide;
    char* nothrowBlock = new (std::nothrow) char[10];
    check(ZyMemory::getAllocatedBytes() - base == 10, "nothrow new counted");
    delete[] nothrowBlock;
    check(ZyMemory::getAllocatedBytes() == base, "all blocks released");
    std::printf("level=%u header=%u\n", ZyMemory::getTraceData()->traceLevel, ZyMemory::getTraceData()->headerSize);
    return failures == 0 ? 0 : 2;
}

void limitAddressSpace()
{
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A sanitizer's allocator is bounded through its options instead.
    rlimit limit = {1ul << 30, 1ul << 30};
    // Sets both the soft and the hard limit to 1 GiB for the rest of the process. The requests for
    // 0xF0000000 bytes, 3.75 GiB, then cannot be met, however much memory the machine has.
    setrlimit(RLIMIT_AS, &limit);
#endif
}

// Runs one way of running out of memory. Status 3 means that a call expected to end the process
// came back, 4 that the variant is unknown; only "plain" is meant to return 0.
int modeExhaust(const std::string& how)
{
    if (how == "new")
    {
        // Beyond what the u32 size of the router can hold.
        volatile std::size_t huge = 5ull << 30;
        void* p = ::operator new(huge);
        std::printf("returned %p\n", p);
        return 3;
    }
    limitAddressSpace();
    if (how == "alloc")
    {
        void* p = ZyMemory::allocChecked(0xF0000000u);
        std::printf("returned %p\n", p);
        return 3;
    }
    if (how == "nested")
    {
        // An error handler that runs out of memory itself.
        ZyError::setErrorHandler([](void*) { ZyMemory::allocChecked(0xF0000000u); }, nullptr);
        // The first failure enters the handler, whose own request fails in the same way; the
        // process has to end here instead of recursing without limit.
        ZyMemory::allocChecked(0xF0000000u);
        return 3;
    }
    if (how == "realloc")
    {
        void* p = ZyMemory::alloc(16);
        void* r = ZyMemory::reallocChecked(p, 0xF0000000u);
        std::printf("returned %p\n", r);
        return 3;
    }
    if (how == "plain")
    {
        // The unchecked forms only report.
        errno = 0;
        // errno was cleared just before, so the value printed comes from this call.
        void* p = ZyMemory::alloc(0xF0000000u);
        std::printf("alloc=%s errno=%d\n", p == nullptr ? "null" : "block", errno);
        void* small = ZyMemory::alloc(16);
        void* r = ZyMemory::realloc(small, 0xF0000000u);
        std::printf("realloc=%s\n", r == nullptr ? "null" : "block");
        // A failed realloc leaves the old block alive, so small is still owned here and is
        // released; after a success only r may be.
        ZyMemory::release(r != nullptr ? r : small);
        return 0;
    }
    return 4;
}

// The expected number is set before the first assertion. Each one carries its own number, 100, 101
// and so on, to tell the reports apart. The final line appears only if the process outlives them
// all.
int modeAssert(int count, unsigned expected)
{
    CZyAsserter::setExpectedAssertions(expected);
    for (int i = 0; i < count; ++i)
    {
        doAssert(100 + i, "probe.cpp", "x > 0");
    }
    std::printf("occurred=%u\n", CZyAsserter::getOccuredAssertions());
    return 0;
}

void returningHandler(void* context)
{
    std::printf("handler context=%s\n", static_cast<const char*>(context));
    // Output to a pipe is buffered, so without the flush this line could be lost if the process
    // ends abruptly after the handler returns.
    std::fflush(stdout);
}

int modeRamwatch()
{
    const bool enabled = CZyRamwatcher::isEnabled();
    std::printf("enabled=%d\n", enabled ? 1 : 0);
    if (!enabled)
    {
        CZyRamwatcher::sElement out[4];
        // Passed by reference in both directions: the room in the array goes in, and the number
        // printed below comes out.
        std::uint32_t count = 4;
        CZyRamwatcher::dumpWatches(out, count);
        std::printf("dumped=%u\n", count);
        return 0;
    }
    CZyRamwatcher::sElement* first = CZyRamwatcher::getElement(8);
    CZyRamwatcher::sElement* again = CZyRamwatcher::getElement(8);
    check(first == again && first->instances == 2, "same pair shares its element");
    CZyRamwatcher::sElement* other = nullptr;
    pthread_t thread;
    pthread_create(
        &thread, nullptr,
        [](void* out) -> void*
        {
            *static_cast<CZyRamwatcher::sElement**>(out) = CZyRamwatcher::getElement(8);
            return nullptr;
        },
        &other);
    // The thread writes other through the pointer it was given, so the value may be read only
    // after the join.
    pthread_join(thread, nullptr);
    check(other != first && other != &CZyRamwatcher::dummyElement, "another thread gets its own element");
    // Two pairs so far; 598 more sizes make 600 pairs.
    CZyRamwatcher::sElement* last = nullptr;
    // With two pairs taken, 510 of the 512 places are left. Sizes 100 to 609 fill them, and 610 to
    // 697 get the dummy element.
    for (std::uint32_t size = 100; size < 698; ++size)
    {
        last = CZyRamwatcher::getElement(size);
    }
    check(last == &CZyRamwatcher::dummyElement, "pairs beyond 512 share the dummy element");
    static CZyRamwatcher::sElement out[1000];
    std::uint32_t count = 1000;
    CZyRamwatcher::dumpWatches(out, count);
    std::printf("dumped=%u\n", count);
    std::printf("first I=%u ES=%u tid=%d\n", out[0].instances, out[0].elementSize, ZyOperatingSystem::getCurrentTID());
    // Offers room for one element although far more are watched, to show that the dump respects
    // the limit it is given.
    std::uint32_t small = 1;
    CZyRamwatcher::dumpWatches(out, small);
    std::printf("dumped-small=%u\n", small);
    std::uint32_t none = 5;
    CZyRamwatcher::dumpWatches(nullptr, none);
    std::printf("dumped-null=%u\n", none);
    CZyRamwatcher::releaseElements();
    return failures == 0 ? 0 : 2;
}

int modeSyslog(const std::string& which)
{
    if (which == "long")
    {
        // The temporary string lives until the end of the full statement, so its buffer is valid
        // throughout the call.
        ZySyslog::logMsg(0, ZySyslog::ERROR, "%s", std::string(2000, 'x').c_str());
    }
    else if (which == "code")
    {
        ZySyslog::logMsg(7, ZySyslog::ERROR, "major seven");
        ZySyslog::logMsg(3, 5, ZySyslog::NOTICE, "two codes");
    }
    else if (which == "percent")
    {
        // The text with percent signs goes in as an argument and not as the format, so %s, %d and
        // %n in it must come out literally.
        ZySyslog::logMsg(0, ZySyslog::WARNING, "%s", "100%s %d %n done");
    }
    std::printf("done\n");
    return 0;
}

// Posts a process-shared semaphore that lies in the shared memory object name.
int modeSemPost(const char* name, int posts)
{
    // Opened without O_CREAT: the object must already exist and hold an initialized semaphore. The
    // statuses 5, 6 and 7 tell whether opening, mapping or posting failed.
    const int fd = shm_open(name, O_RDWR, 0600);
    if (fd < 0)
    {
        return 5;
    }
    void* mem = mmap(nullptr, sizeof(ZyOSTypes::SEMHANDLE), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping stays valid after its descriptor is closed.
    close(fd);
    if (mem == MAP_FAILED)
    {
        return 6;
    }
    auto* sem = static_cast<ZyOSTypes::SEMHANDLE*>(mem);
    for (int i = 0; i < posts; ++i)
    {
        // Waits 20 ms before each post, so they arrive one at a time and not in a burst.
        usleep(20000);
        if (ZySemaphoreAccess::unlock(*sem) != 0)
        {
            return 7;
        }
    }
    munmap(mem, sizeof(ZyOSTypes::SEMHANDLE));
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    // Start-up options may stand anywhere: the mode is the first argument
    // that does not start with "--".
    int first = 1;
    while (first < argc && std::strncmp(argv[first], "--", 2) == 0)
    {
        ++first;
    }
    if (first >= argc)
    {
        std::fprintf(stderr, "usage: %s [--memtrace=N] [--nobreak] MODE [ARGS]\n", argv[0]);
        return 64;
    }
    const std::string mode = argv[first];
    // Absent arguments become "" and "0", so the modes can compare or convert them without a null
    // check.
    const char* arg1 = first + 1 < argc ? argv[first + 1] : "";
    const char* arg2 = first + 2 < argc ? argv[first + 2] : "0";
    if (mode == "-h" || mode == "--help")
    {
        std::printf("usage: %s [--memtrace=N] [--nobreak] MODE [ARGS]\n", argv[0]);
        return 0;
    }
    if (mode == "options")
        return modeOptions();
    if (mode == "memtrace")
        return modeMemtrace();
    if (mode == "exhaust")
        return modeExhaust(arg1);
    if (mode == "assert")
        return modeAssert(std::atoi(arg1), static_cast<unsigned>(std::atoi(arg2)));
    if (mode == "assert-null")
    {
        doCheapAssert(12, "probe.cpp");
        return 0;
    }
    // There is no return after this call. If it came back, control would pass the remaining
    // comparisons and end at the unknown-mode exit with 64, so it could not be taken for success.
    // The argument "null" passes a real null pointer as the text.
    if (mode == "fatal")
        doFatalError(7, "probe.cpp", std::strcmp(arg1, "null") == 0 ? nullptr : "boom");
    if (mode == "critical-handler")
    {
        static char context[] = "ctx";
        // The handler returns, so this mode shows what criticalError does after a handler that
        // does not end the process itself.
        ZyError::setErrorHandler(&returningHandler, context);
        ZyError::criticalError(0, "critical %d", 42);
    }
    if (mode == "oserror")
    {
        ZyError::reportOSError(0, ZySyslog::WARNING, ENOENT, "open failed");
        // The next report is given no error code and takes it from errno, so nothing that could
        // change errno may come between the two lines.
        errno = EACCES;
        ZyError::reportOSError(4, ZySyslog::ERROR, "with errno");
        if (std::strcmp(arg1, "fatal") == 0)
            ZyError::fatalOSError(0, EBUSY, "device busy");
        if (std::strcmp(arg1, "plain") == 0)
            ZyError::fatalError(0, "gave up");
        return 0;
    }
    if (mode == "maps")
    {
        // Maps n files of their own, then writes one backtrace into dir.
        const int n = std::atoi(arg2);
        for (int i = 0; i < n; ++i)
        {
            const std::string path = std::string(arg1) + "/mapped-" + std::to_string(i);
            const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            // A new file is empty, so it is extended to 4096 bytes first; touching a mapped page
            // beyond the end of a file raises SIGBUS.
            if (fd < 0 || ftruncate(fd, 4096) != 0 || mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0) == MAP_FAILED)
            {
                return 5;
            }
            // Closing here keeps n from being bounded by the descriptor limit, as the mapping does
            // not need the descriptor.
            close(fd);
        }
        // The mappings are left in place, so they still exist while the backtrace is written.
        ZyBacktrace::doBacktraceNoAlloc("maps", arg1, "bt", false);
        return 0;
    }
    if (mode == "ramwatch")
        return modeRamwatch();
    if (mode == "syslog")
        return modeSyslog(arg1);
    if (mode == "ktrace")
    {
        unsigned char bytes[] = {0xAB, 0xCD};
        // The chain stops at the first call that returns true, so nulls=0 means that all three
        // were made and refused.
        const bool nulls = ZyKernelTrace::addComplexUserEvent(1, nullptr, 2) ||
                           ZyKernelTrace::addComplexUserEvent(1, bytes, 0) ||
                           ZyKernelTrace::addStringUserEvent(1, nullptr);
        std::printf("simple=%d complex=%d string=%d nulls=%d\n", ZyKernelTrace::addSimpleUserEvent(5, 6, 7),
                    ZyKernelTrace::addComplexUserEvent(8, bytes, 2), ZyKernelTrace::addStringUserEvent(9, "marker"),
                    nulls ? 1 : 0);
        return 0;
    }
    if (mode == "sempost")
        return modeSemPost(arg1, std::atoi(arg2));
    if (mode == "args")
    {
        std::printf("argc=%d\n", argc);
        // Starts at 1 and not at the mode, so options in front of it are listed too. The brackets
        // make empty arguments and spaces visible.
        for (int i = 1; i < argc; ++i)
        {
            std::printf("[%s]\n", argv[i]);
        }
        return 0;
    }
    if (mode == "exit")
        return std::atoi(arg1);
    if (mode == "sleep")
    {
        sleep(30);
        return 0;
    }
    std::fprintf(stderr, "%s: unknown mode %s\n", argv[0], mode.c_str());
    return 64;
}

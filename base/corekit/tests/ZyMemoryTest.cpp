#include <corekit/ZyMemory.hpp>

#include "ZyCoreTestSupport.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <new>
#include <vector>

using namespace ZyCoreTest;

namespace
{
// Called through volatile pointers so that the compiler cannot assume
// the throwing operators return non-null.
void* (*volatile gNew)(std::size_t) = &::operator new;
void* (*volatile gNewArray)(std::size_t) = &::operator new[];
} // namespace

TEST(ZyMemory, ZeroSizeYieldsNullWithoutError)
{
    struct Case
    {
        const char* name;
        void* (*call)();
    };
    const Case cases[] = {
        {"alloc", [] { return ZyMemory::alloc(0); }},
        {"allocChecked", [] { return ZyMemory::allocChecked(0); }},
        {"allocCached", [] { return ZyMemory::allocCached(0); }},
        {"allocateCheckedMemory", [] { return allocateCheckedMemory(0); }},
    };
    for (const Case& c : cases)
    {
        errno = EINVAL;
        EXPECT_EQ(c.call(), nullptr) << c.name;
        EXPECT_EQ(errno, 0) << c.name;
    }
}

TEST(ZyMemory, ZeroSizeOperatorsGiveDistinctPointers)
{
    struct Case
    {
        const char* name;
        void* (*call)();
        void (*release)(void*);
    };
    const Case cases[] = {
        {"operator new", [] { return gNew(0); }, [](void* p) { ::operator delete(p); }},
        {"operator new[]", [] { return gNewArray(0); }, [](void* p) { ::operator delete[](p); }},
        {"nothrow new", [] { return ::operator new(0, std::nothrow); }, [](void* p) { ::operator delete(p); }},
        {"aligned new", [] { return ::operator new(0, std::align_val_t(64)); },
         [](void* p) { ::operator delete(p, std::align_val_t(64)); }},
    };
    for (const Case& c : cases)
    {
        void* const a = c.call();
        void* const b = c.call();
        EXPECT_NE(a, nullptr) << c.name;
        EXPECT_NE(b, nullptr) << c.name;
        EXPECT_NE(a, b) << c.name;
        c.release(a);
        c.release(b);
    }
}

TEST(ZyMemory, ReallocOfNullAllocatesAndToZeroFrees)
{
    void* p = ZyMemory::realloc(nullptr, 32);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xAB, 32);
    p = ZyMemory::realloc(p, 4096);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(p)[31], 0xAB);
    errno = EINVAL;
    EXPECT_EQ(ZyMemory::realloc(p, 0), nullptr);
    EXPECT_EQ(errno, 0);
    ZyMemory::release(nullptr);
    releaseMemoryEx(nullptr, 12);
}

TEST(ZyMemory, UntracedBlocksAreMallocBlocksAndNothingIsCounted)
{
    SZyMemTraceData* data = ZyMemory::getTraceData();
    EXPECT_EQ(data, ZyMemory::getTraceData());
    EXPECT_EQ(data->traceLevel, 0u);
    EXPECT_EQ(data->headerSize, 0u);
    EXPECT_EQ(data->allocHook, nullptr);
    EXPECT_EQ(data->releaseHook, nullptr);

    std::vector<int> v(1000);
    void* p = ZyMemory::allocChecked(100);
    EXPECT_EQ(ZyMemory::getAllocatedBytes(), 0u);
    EXPECT_EQ(ZyMemory::getHeapStat().allocatedBytes, 0u);
    // With tracing off the user pointer is the block that malloc returned.
    std::free(p);
}

TEST(ZyMemory, TracedProcessCountsEveryBlockOfTheGlobalOperators)
{
    TempWorld world;
    const ProcessResult r = runProbe(world, {"--memtrace=1", "memtrace"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(countOf(r.out, "FAILED"), 0u) << r.out;
    EXPECT_NE(r.out.find("level=1 header=16"), std::string::npos) << r.out;
}

TEST(ZyMemory, StartupOptionsAreReadFromTheArguments)
{
    struct Case
    {
        std::vector<std::string> args;
        const char* expected;
    };
    const Case cases[] = {
        {{"options"}, "level=0\nbreak=1\ncmdline=options\n"},
        {{"--memtrace=1", "options"}, "level=1\nbreak=1\ncmdline=--memtrace=1 options\n"},
        {{"--memtrace=2", "options"}, "level=0\nbreak=1\n"},
        {{"--memtrace=x", "options"}, "level=0\nbreak=1\n"},
        {{"--memtrace=-1", "options"}, "level=0\nbreak=1\n"},
        {{"--nobreak", "options", "--memtrace=1"}, "level=1\nbreak=0\ncmdline=--nobreak options --memtrace=1\n"},
    };
    TempWorld world;
    for (const Case& c : cases)
    {
        const ProcessResult r = runProbe(world, c.args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out.rfind(c.expected, 0), 0u) << c.args[0] << ": " << r.out;
    }
}

TEST(ZyMemory, UncheckedFormsReportExhaustionAsNull)
{
    TempWorld world;
    const ProcessResult r = runProbe(world, {"exhaust", "plain"},
                                     {{"ASAN_OPTIONS", "allocator_may_return_null=1:max_allocation_size_mb=1024"},
                                      {"TSAN_OPTIONS", "allocator_may_return_null=1:max_allocation_size_mb=1024"}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("alloc=null errno=12"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("realloc=null"), std::string::npos) << r.out;
}

TEST(ZyMemory, ExhaustionWritesABacktraceAndEndsTheProcess)
{
    struct Case
    {
        const char* how;
        bool abortVariable;
        const char* text;
    };
    const Case cases[] = {
        {"new", false, "failed to allocate 5368709120 bytes (err: 12)"},
        {"alloc", false, "failed to allocate 4026531840 bytes (err: 12)"},
        {"realloc", false, "failed to reallocate 4026531840 bytes (err: 12)"},
        {"alloc", true, "failed to allocate 4026531840 bytes (err: 12)"},
    };
    for (const Case& c : cases)
    {
        TempWorld world;
        Env env = {{"ASAN_OPTIONS", "allocator_may_return_null=1:max_allocation_size_mb=1024:detect_leaks=0"},
                   {"TSAN_OPTIONS", "allocator_may_return_null=1:max_allocation_size_mb=1024"},
                   {"ZY_ASSERTION_BACKTRACE_DIR", world.shmDir()}};
        if (c.abortVariable)
        {
            env.emplace_back("ZY_ENABLE_ABORT_ON_FAILED_MEMORY_ALLOCATION", "1");
        }
        const ProcessResult r = runProbe(world, {"exhaust", c.how}, env);
        SCOPED_TRACE(std::string(c.how) + (c.abortVariable ? " with abort" : ""));
        if (c.abortVariable)
        {
            EXPECT_EQ(r.signal, SIGABRT) << r.out << r.err;
        }
        else
        {
            EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        }
        EXPECT_EQ(r.out.find("returned"), std::string::npos);
        const std::string file = readFile(world.shmDir() + "/PID" + std::to_string(r.pid) + ".ass");
        EXPECT_NE(file.find(std::string("[QNX backtrace] INFO - ") + c.text), std::string::npos) << file;
        const std::string log = world.slog();
        EXPECT_NE(log.find(c.text), std::string::npos) << log;
        if (!c.abortVariable)
        {
            EXPECT_NE(log.find("terminating process using exit(EXIT_FAILURE)"), std::string::npos) << log;
        }
    }
}

TEST(ZyMemory, ExhaustionWhileReportingExhaustionAborts)
{
    TempWorld world;
    const ProcessResult r =
        runProbe(world, {"exhaust", "nested"},
                 {{"ASAN_OPTIONS", "allocator_may_return_null=1:max_allocation_size_mb=1024:detect_leaks=0"},
                  {"TSAN_OPTIONS", "allocator_may_return_null=1:max_allocation_size_mb=1024"},
                  {"ZY_ASSERTION_BACKTRACE_DIR", world.shmDir()}});
    EXPECT_EQ(r.signal, SIGABRT) << r.out << r.err;
    EXPECT_NE(r.err.find("memory exhausted while reporting exhausted memory\n"), std::string::npos) << r.err;
    const std::string file = readFile(world.shmDir() + "/PID" + std::to_string(r.pid) + ".ass");
    EXPECT_EQ(countOf(file, "failed to allocate 4026531840 bytes"), 1u) << file;
}

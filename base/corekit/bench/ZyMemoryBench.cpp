// Allocation through the memory router against plain malloc in the same run.
// Run once as is (untraced router) and once with "--memtrace=1" (traced
// router); compare each router figure with its malloc baseline.
//
// This file also holds the main of base_bench.
#include <corekit/ZyMemory.hpp>
#include <corekit/ZyStartupOptions.hpp>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
void BM_Malloc(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    for (auto _ : state)
    {
        void* p = std::malloc(size);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}

void BM_RouterAlloc(benchmark::State& state)
{
    const auto size = static_cast<std::uint32_t>(state.range(0));
    state.SetLabel(ZyStartupOptions::getMemoryTraceLevel() != 0 ? "traced" : "untraced");
    for (auto _ : state)
    {
        void* p = ZyMemory::alloc(size);
        benchmark::DoNotOptimize(p);
        ZyMemory::release(p);
    }
}

void BM_GlobalNew(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    state.SetLabel(ZyStartupOptions::getMemoryTraceLevel() != 0 ? "traced" : "untraced");
    for (auto _ : state)
    {
        char* p = new char[size];
        benchmark::DoNotOptimize(p);
        delete[] p;
    }
}

// Many live blocks, freed in a different order than allocated.
void BM_MallocBatch(benchmark::State& state)
{
    std::vector<void*> blocks(256);
    for (auto _ : state)
    {
        for (std::size_t i = 0; i < blocks.size(); ++i)
        {
            blocks[i] = std::malloc(16 + (i % 7) * 24);
        }
        for (std::size_t i = 0; i < blocks.size(); i += 2)
        {
            std::free(blocks[i]);
        }
        for (std::size_t i = 1; i < blocks.size(); i += 2)
        {
            std::free(blocks[i]);
        }
    }
}

void BM_RouterBatch(benchmark::State& state)
{
    std::vector<void*> blocks(256);
    state.SetLabel(ZyStartupOptions::getMemoryTraceLevel() != 0 ? "traced" : "untraced");
    for (auto _ : state)
    {
        for (std::size_t i = 0; i < blocks.size(); ++i)
        {
            blocks[i] = ZyMemory::alloc(static_cast<std::uint32_t>(16 + (i % 7) * 24));
        }
        for (std::size_t i = 0; i < blocks.size(); i += 2)
        {
            ZyMemory::release(blocks[i]);
        }
        for (std::size_t i = 1; i < blocks.size(); i += 2)
        {
            ZyMemory::release(blocks[i]);
        }
    }
}
} // namespace

BENCHMARK(BM_Malloc)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_RouterAlloc)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_GlobalNew)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_MallocBatch);
BENCHMARK(BM_RouterBatch);

int main(int argc, char** argv)
{
    // The base library's own start-up options are not the benchmark's.
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i)
    {
        if (std::strncmp(argv[i], "--memtrace=", 11) != 0 && std::strcmp(argv[i], "--nobreak") != 0)
        {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
    {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Sorted-vector map lookup against std::map as the baseline.
#include <corekit/ZyMap.hpp>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace
{
// Fills a sorted-vector map and a std::map with the same 512 entries, then times looking up every
// key once per iteration. Integer and string keys are measured separately, since comparing strings
// costs more. Filling happens before the timed loops, so only lookups count, and all of them are
// for keys that were inserted.
int const sCount = 512;

void BM_ZyMapFindInt(benchmark::State& state)
{
    TZyMap<int, int> m;
    for (int i = 0; i < sCount; ++i)
    {
        // Keys run 0, 7, 14 up to 3577, already in ascending order.
        m.insert(i * 7, i);
    }
    for (auto _ : state)
    {
        int hits = 0;
        for (int i = 0; i < sCount; ++i)
        {
            // The result is tested as an index, where 0 is a valid hit, hence >= 0 and not a truth
            // test.
            hits += m.find(i * 7) >= 0 ? 1 : 0;
        }
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_ZyMapFindInt);

void BM_StdMapFindInt(benchmark::State& state)
{
    std::map<int, int> m;
    for (int i = 0; i < sCount; ++i)
    {
        m[i * 7] = i;
    }
    for (auto _ : state)
    {
        int hits = 0;
        for (int i = 0; i < sCount; ++i)
        {
            hits += m.find(i * 7) != m.end() ? 1 : 0;
        }
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_StdMapFindInt);

void BM_ZyMapFindString(benchmark::State& state)
{
    TZyMap<CZyString, int> m;
    std::vector<CZyString> keys;
    for (int i = 0; i < sCount; ++i)
    {
        char name[32];
        // Zero padding keeps the text order equal to the number order, and the shared prefix
        // "service." makes each comparison go through eight equal characters first.
        std::snprintf(name, sizeof name, "service.%04d", i);
        keys.push_back(CZyString(name));
        m.insert(keys.back(), i);
    }
    for (auto _ : state)
    {
        int hits = 0;
        for (CZyString const& k : keys)
        {
            hits += m.find(k) >= 0 ? 1 : 0;
        }
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_ZyMapFindString);

void BM_StdMapFindString(benchmark::State& state)
{
    std::map<std::string, int> m;
    std::vector<std::string> keys;
    for (int i = 0; i < sCount; ++i)
    {
        char name[32];
        std::snprintf(name, sizeof name, "service.%04d", i);
        keys.push_back(name);
        m[keys.back()] = i;
    }
    for (auto _ : state)
    {
        int hits = 0;
        for (std::string const& k : keys)
        {
            hits += m.find(k) != m.end() ? 1 : 0;
        }
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_StdMapFindString);
} // namespace

// Vector push and lookup against std::vector as the baseline.
#include <corekit/ZyVector.hpp>

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
// Times pushing 1024 integers into an empty vector and summing them back by checked index, for
// both vector types. The push cases create the vector inside the timed loop without reserving, so
// growth is part of the figure. The access cases fill it beforehand.
int const sCount = 1024;

void BM_ZyVectorPush(benchmark::State& state)
{
    for (auto _ : state)
    {
        TZyVector<int> v;
        for (int i = 0; i < sCount; ++i)
        {
            v.push_back(i);
        }
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(BM_ZyVectorPush);

void BM_StdVectorPush(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::vector<int> v;
        for (int i = 0; i < sCount; ++i)
        {
            v.push_back(i);
        }
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(BM_StdVectorPush);

// Checked access by index.
void BM_ZyVectorGet(benchmark::State& state)
{
    TZyVector<int> v;
    for (int i = 0; i < sCount; ++i)
    {
        v.push_back(i);
    }
    for (auto _ : state)
    {
        long sum = 0;
        for (int i = 0; i < sCount; ++i)
        {
            // get() yields a pointer that is dereferenced unchecked, which holds because i stays
            // below the number of pushed elements.
            sum += *v.get(i);
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_ZyVectorGet);

void BM_StdVectorAt(benchmark::State& state)
{
    std::vector<int> v;
    for (int i = 0; i < sCount; ++i)
    {
        v.push_back(i);
    }
    for (auto _ : state)
    {
        long sum = 0;
        for (int i = 0; i < sCount; ++i)
        {
            // at() checks the index and throws when it is out of range, which makes it the
            // counterpart of get() rather than operator[].
            sum += v.at(static_cast<std::size_t>(i));
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_StdVectorAt);
} // namespace

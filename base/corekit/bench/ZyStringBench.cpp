// Strings against std::string as the baseline, measured in the same run.
#include <corekit/ZyString.hpp>

#include <benchmark/benchmark.h>

#include <string>

namespace
{
// Pairs every string operation with the same one on std::string: copying, appending and comparing
// for equality. Copies and comparisons use this 37-character text, which is longer than the
// in-object buffer of the common std::string implementations, so a std::string copy there includes
// an allocation. Source strings are built before the timed loops.
char const* const sText = "service interface name registry entry";

void BM_ZyStringCopy(benchmark::State& state)
{
    CZyString const source(sText);
    for (auto _ : state)
    {
        CZyString copy(source);
        benchmark::DoNotOptimize(copy.getBuffer());
    }
}
BENCHMARK(BM_ZyStringCopy);

void BM_StdStringCopy(benchmark::State& state)
{
    std::string const source(sText);
    for (auto _ : state)
    {
        std::string copy(source);
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_StdStringCopy);

// Appends into reserved room, the way callers build longer texts.
void BM_ZyStringAppend(benchmark::State& state)
{
    CZyString const piece("segment/");
    for (auto _ : state)
    {
        CZyString s;
        // The piece has 8 characters and is appended 64 times, so 512 characters are reserved up
        // front and the loop times appending rather than growth.
        s.reserve(8u * 64u);
        for (int i = 0; i < 64; ++i)
        {
            s.append(piece);
        }
        benchmark::DoNotOptimize(s.getBuffer());
    }
}
BENCHMARK(BM_ZyStringAppend);

void BM_StdStringAppend(benchmark::State& state)
{
    std::string const piece("segment/");
    for (auto _ : state)
    {
        std::string s;
        s.reserve(8u * 64u);
        for (int i = 0; i < 64; ++i)
        {
            s.append(piece);
        }
        benchmark::DoNotOptimize(s.data());
    }
}
BENCHMARK(BM_StdStringAppend);

void BM_ZyStringCompare(benchmark::State& state)
{
    CZyString const a(sText);
    CZyString const b(sText);
    for (auto _ : state)
    {
        // Both operands hold equal text in separately built objects, so no differing character can
        // end the comparison early.
        benchmark::DoNotOptimize(a == b);
    }
}
BENCHMARK(BM_ZyStringCompare);

void BM_StdStringCompare(benchmark::State& state)
{
    std::string const a(sText);
    std::string const b(sText);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(a == b);
    }
}
BENCHMARK(BM_StdStringCompare);
} // namespace

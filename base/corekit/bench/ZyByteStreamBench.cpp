// Serialisation into a byte stream against appending to a std::vector of
// bytes as the baseline.
#include <corekit/ZyByteStream.hpp>
#include <corekit/ZyString.hpp>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace
{
// Writes 32 rounds of small fields into a fresh 1024-byte buffer, once through the stream's
// insertion operators and once as raw byte copies into a vector. The buffer is created inside both
// timed loops, so its cost is in both write figures. The read case fills one stream up front and
// then times copying that stream and extracting from the copy.
void BM_ZyByteStreamWrite(benchmark::State& state)
{
    CZyString const name("DSIStatistics.counter");
    for (auto _ : state)
    {
        CZyByteStream s(1024u);
        for (unsigned int i = 0; i < 32u; ++i)
        {
            s << i << static_cast<unsigned short>(i) << true << name;
        }
        benchmark::DoNotOptimize(s.getData());
    }
}
BENCHMARK(BM_ZyByteStreamWrite);

void appendBytes(std::vector<unsigned char>& v, void const* p, std::size_t n)
{
    unsigned char const* b = static_cast<unsigned char const*>(p);
    v.insert(v.end(), b, b + n);
}

void BM_StdVectorBytesWrite(benchmark::State& state)
{
    char const* const name = "DSIStatistics.counter";
    unsigned int const len = static_cast<unsigned int>(std::strlen(name));
    for (auto _ : state)
    {
        std::vector<unsigned char> v;
        // One round is 4 + 2 + 1 + 4 + 21 = 32 bytes, so 32 rounds fill exactly these 1024 bytes
        // and the vector does not reallocate while timed.
        v.reserve(1024u);
        for (unsigned int i = 0; i < 32u; ++i)
        {
            unsigned short const s = static_cast<unsigned short>(i);
            unsigned char const b = 1u;
            appendBytes(v, &i, 4u);
            appendBytes(v, &s, 2u);
            appendBytes(v, &b, 1u);
            appendBytes(v, &len, 4u);
            appendBytes(v, name, len);
        }
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(BM_StdVectorBytesWrite);

void BM_ZyByteStreamRead(benchmark::State& state)
{
    CZyByteStream source;
    CZyString const name("DSIStatistics.counter");
    for (unsigned int i = 0; i < 32u; ++i)
    {
        source << i << name;
    }
    for (auto _ : state)
    {
        // Each pass extracts from its own copy, in the order of insertion: number, then string.
        CZyByteStream in(source);
        unsigned int v = 0;
        CZyString s;
        for (unsigned int i = 0; i < 32u; ++i)
        {
            in >> v >> s;
        }
        benchmark::DoNotOptimize(s.getBuffer());
    }
}
BENCHMARK(BM_ZyByteStreamRead);
} // namespace

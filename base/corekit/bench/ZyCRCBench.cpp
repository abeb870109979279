// Checksums and Base64 over a 4 KiB block against a plain byte sum of the
// same block as the baseline.
#include <corekit/ZyBase64.hpp>
#include <corekit/ZyCRC.hpp>

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
// Runs one deterministic 4096-byte block through a simple multiply-and-add loop, three checksum
// types and a Base64 round trip. Each benchmark builds the block before its timed loop, so filling
// it is not measured. Throughput is reported from the same 4096 bytes per iteration, which makes
// the rates comparable.
std::vector<unsigned char> block()
{
    std::vector<unsigned char> b(4096);
    for (std::size_t i = 0; i < b.size(); ++i)
    {
        // The cast keeps the low eight bits: index 0 gives 7, 1 gives 138, 2 gives 269 - 256 = 13.
        b[i] = static_cast<unsigned char>(i * 131u + 7u);
    }
    return b;
}

void BM_Baseline_ByteSum(benchmark::State& state)
{
    const std::vector<unsigned char> b = block();
    for (auto _ : state)
    {
        unsigned int sum = 0;
        for (unsigned char c : b)
        {
            sum = sum * 31u + c;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_Baseline_ByteSum);

void BM_ZyCRC(benchmark::State& state)
{
    const std::vector<unsigned char> b = block();
    const CZyCRC::eType type = static_cast<CZyCRC::eType>(state.range(0));
    for (auto _ : state)
    {
        // A new object per iteration keeps one pass's checksum from running into the next.
        CZyCRC crc(type);
        crc.addBytes(b.data(), static_cast<unsigned int>(b.size()));
        benchmark::DoNotOptimize(crc.m_crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_ZyCRC)->Arg(CZyCRC::CRC16_CCITT)->Arg(CZyCRC::CRC32)->Arg(CZyCRC::CRC16_REFLECTED);

void BM_ZyBase64EncodeDecode(benchmark::State& state)
{
    const std::vector<unsigned char> b = block();
    // Room for the padded text and its terminator: 4 * 4098 / 3 + 1 = 5465, that is 1366 groups of
    // four plus one.
    std::vector<char> text(4 * (b.size() + 2) / 3 + 1);
    std::vector<unsigned char> back(b.size());
    for (auto _ : state)
    {
        ZyBase64::encode(b.data(), static_cast<unsigned int>(b.size()), text.data(),
                         static_cast<unsigned int>(text.size()));
        benchmark::DoNotOptimize(ZyBase64::decode(text.data(), back.data(), static_cast<unsigned int>(back.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_ZyBase64EncodeDecode);
} // namespace

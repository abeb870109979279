// The capture path's frame work against a memcpy of one 720 x 576 UYVY frame
// in the same run.
#include <vidin/CaptureUnit.hpp>
#include <vidin/CaptureWrapper.hpp>
#include <vidin/Deinterlacer.hpp>
#include <drvlog/Log.hpp>
#include <vidin/System.hpp>

#include "../tests/ReadySource.hpp"

#include <zybench/RatioReporter.hpp>

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{
// Times a plain memory copy, one deinterlaced field and one capture round per iteration, all on
// the same frame size. The deinterlacer runs through one shared routine with two interchangeable
// kernels, so the plain rule and the fast one get identical input. Main hands every run to a
// single reporter, which then prints each time as a ratio to the copy.
constexpr uint32_t kWidth = 720;
constexpr uint32_t kLines = 288;
// Two bytes a pixel and two fields: 720 * 2 * 288 * 2 = 829440 bytes. One field is half of that,
// 414720.
constexpr size_t kFrameBytes = size_t(kWidth) * 2 * kLines * 2;

void BM_MemcpyFrame(benchmark::State& state)
{
    std::vector<uint8_t> src(kFrameBytes, 0x5A), dst(kFrameBytes);
    for (auto _ : state)
    {
        std::memcpy(dst.data(), src.data(), kFrameBytes);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_MemcpyFrame);

// Steady state: every field completes a set of four and writes one frame.
void deinterlace(benchmark::State& state, decltype(&ndifProcess) process)
{
    // The fixed seed gives both kernels the same bytes, so their times can be compared.
    std::mt19937 rng(1);
    const size_t fieldBytes = kFrameBytes / 2;
    std::vector<std::vector<uint8_t>> fields(4, std::vector<uint8_t>(fieldBytes));
    for (auto& f : fields)
        for (auto& b : f)
            b = uint8_t(rng() & 0x3F) + 96; // mixed detail and motion
    std::vector<uint8_t> out(kFrameBytes);
    NdifContext* ctx = ndifAllocate();
    NdifConfig cfg{kWidth, kLines, 0, 0, 0};
    ndifSetConfig(ctx, &cfg);
    NdifOutput o{out.data(), kWidth * 2};
    NdifResult res{};
    uint32_t n = 0;
    auto feed = [&]
    {
        // Even n is a top field, odd n a bottom one: n = 5 sends slot 1, bottom, from fields[1].
        // The index stays in 0..3, clear of the -1 that marks an empty slot.
        NdifField f{int32_t(n % 4), n % 2 == 0 ? NDIF_FIELD_TOP : 0u, fields[n % 4].data(), 0, kWidth * 2};
        process(ctx, &f, &o, &res);
        ++n;
    };
    // Three untimed fields fill the history, so the first timed call is the fourth field and
    // already writes a frame.
    for (int i = 0; i < 3; ++i)
        feed();
    for (auto _ : state)
    {
        feed();
        benchmark::ClobberMemory();
    }
    // res keeps only the last call's result, so this tests the final iteration.
    if (res.produced != 1)
        state.SkipWithError("no frame in the steady state");
    ndifFree(ctx);
    state.SetItemsProcessed(state.iterations());
    // Counts the frame written, not the half-size field read, to match the copy's byte count.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}

void BM_DeinterlaceField(benchmark::State& state)
{
    deinterlace(state, ndifProcess);
}
BENCHMARK(BM_DeinterlaceField);

void BM_DeinterlaceFieldReference(benchmark::State& state)
{
    deinterlace(state, ndifProcessReference);
}
BENCHMARK(BM_DeinterlaceFieldReference);
void BM_CaptureFrame(benchmark::State& state)
{
    g_drvSlogSeverity = 0; // the window is not on a screen: its failed posts stay unlogged
    VidinConfig& cfg = g_vidinConfig;
    configSetDefaults(&cfg);
    VideoPortRecord& p = cfg.ports[1];
    vidintest::ReadySource source(p, kWidth, kLines * 2, 2);
    CaptureLoop* loop = captureLoopCreate(&p);
    for (auto _ : state)
    {
        captureRound(loop);
        benchmark::ClobberMemory();
    }
    // The loop works on the port that source was set up with, so it is freed while source still
    // exists.
    captureLoopFree(loop);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_CaptureFrame);
} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> storage;
    if (!zybench::initInterleaved(argc, argv, storage))
        return 1;
    zybench::CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The names must equal the registered function names, and the ratios need the finished runs.
    reporter.printRatio("BM_DeinterlaceField", "BM_MemcpyFrame", 3.0);
    reporter.printRatio("BM_DeinterlaceFieldReference", "BM_MemcpyFrame");
    reporter.printRatio("BM_CaptureFrame", "BM_MemcpyFrame", 1.5);
    benchmark::Shutdown();
    return 0;
}

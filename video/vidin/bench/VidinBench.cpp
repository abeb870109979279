// The capture path's frame work against a memcpy of one 720 x 576 UYVY frame
// in the same run.
#include <vidin/CaptureUnit.hpp>
#include <vidin/CaptureWrapper.hpp>
#include <vidin/Deinterlacer.hpp>
#include <vidin/Log.hpp>
#include <vidin/System.hpp>

#include <zybench/RatioReporter.hpp>

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{
constexpr uint32_t kWidth = 720;
constexpr uint32_t kLines = 288;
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
        NdifField f{int32_t(n % 4), n % 2 == 0 ? NDIF_FIELD_TOP : 0u, fields[n % 4].data(), 0, kWidth * 2};
        process(ctx, &f, &o, &res);
        ++n;
    };
    for (int i = 0; i < 3; ++i)
        feed();
    for (auto _ : state)
    {
        feed();
        benchmark::ClobberMemory();
    }
    if (res.produced != 1)
        state.SkipWithError("no frame in the steady state");
    ndifFree(ctx);
    state.SetItemsProcessed(state.iterations());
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
// An in-process capture library whose next frame is always there: its
// "DMA" copies the frame into the next buffer.
struct ReadySource
{
    std::vector<uint8_t> frame = std::vector<uint8_t>(kFrameBytes, 0x80);
    std::vector<std::vector<uint8_t>> buffers;
    uint32_t next = 0;
};
ReadySource* sSource = nullptr;

extern "C" int readyIsProperty(capture_context_t, uint32_t)
{
    return 0;
}
extern "C" int readyGetFrame(capture_context_t, uint64_t, uint32_t)
{
    const uint32_t i = sSource->next;
    sSource->next = (i + 1) % sSource->buffers.size();
    std::memcpy(sSource->buffers[i].data(), sSource->frame.data(), kFrameBytes);
    return (int)i;
}
extern "C" int readyRelease(capture_context_t, uint32_t)
{
    return 0;
}

void BM_CaptureFrame(benchmark::State& state)
{
    g_vidinSlogSeverity = 0; // the window is not on a screen: its failed posts stay unlogged
    ReadySource source;
    sSource = &source;
    VidinConfig& cfg = g_vidinConfig;
    configSetDefaults(&cfg);
    VideoPortRecord& p = cfg.ports[1];
    p.kind = VP_KIND_VCAP;
    p.cfg.vcap.vcapDelay = 2;
    p.cfg.vcap.width = kWidth;
    p.cfg.vcap.height = kLines * 2;
    const uint32_t n = p.cfg.vcap.vcapDelay + 4;
    source.buffers.assign(n, std::vector<uint8_t>(kFrameBytes));

    CaptureWrapper* cap = captureCreate();
    cap->lib.capture_is_property = readyIsProperty;
    cap->lib.capture_get_frame = readyGetFrame;
    cap->lib.capture_release_frame = readyRelease;
    cap->ctx = reinterpret_cast<capture_context_t>(&source);
    DisplayWindow win{};
    win.numberOfBuffers = n;
    for (uint32_t i = 0; i < n; ++i)
    {
        win.buffers[i].pointer = source.buffers[i].data();
        win.buffers[i].stride = kWidth * 2;
        win.buffers[i].height = kLines * 2;
    }
    CaptureUnitHolder holder{};
    holder.capture = cap;
    holder.window = &win;
    p.object = &holder;
    p.capturing = 1;
    CaptureLoop* loop = captureLoopCreate(&p);
    for (auto _ : state)
    {
        captureRound(loop);
        benchmark::ClobberMemory();
    }
    captureLoopFree(loop);
    cap->ctx = nullptr;
    captureFree(cap);
    p.object = nullptr;
    sSource = nullptr;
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
    reporter.printRatio("BM_DeinterlaceField", "BM_MemcpyFrame", 3.0);
    reporter.printRatio("BM_DeinterlaceFieldReference", "BM_MemcpyFrame");
    reporter.printRatio("BM_CaptureFrame", "BM_MemcpyFrame", 1.5);
    benchmark::Shutdown();
    return 0;
}

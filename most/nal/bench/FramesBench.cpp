// most_frames_bench: a stream of telegrams packed into frames by the
// transmit step and unpacked by the receive processing, on a memory channel,
// beside a memcpy of the same payload bytes into a buffer of the frames'
// total size. The ratios are printed at the end.
#include <most/GIpcProtocolRxThread.hpp>
#include <most/GIpcProtocolTxThread.hpp>

#include <benchmark/benchmark.h>
#include <zybench/RatioReporter.hpp>

#include <cstring>
#include <vector>

namespace
{

const int kBatch = 64; // telegrams per iteration

// Frames in preallocated slots: only the framing is timed.
class SlotDevice : public IGIpcFrameDevice
{
public:
    SlotDevice() : mSlots(1024, std::vector<uint8_t>(254)), mLengths(1024, 0) {}
    bool isOpen() const override { return true; }
    long read(uint8_t*, size_t, int) override { return 0; }
    bool write(const uint8_t* data, size_t length) override
    {
        memcpy(mSlots[mCount].data(), data, length);
        mLengths[mCount++] = length;
        return true;
    }
    int lastError() const override { return 0; }
    void stop() override {}

    std::vector<std::vector<uint8_t>> mSlots;
    std::vector<size_t> mLengths;
    size_t mCount = 0;
};

struct Sink : IGIpcProtocolReceiver
{
    size_t bytes = 0;
    int ipcProtocolDataReceived(int, uint16_t, uint16_t length, const uint8_t*) override
    {
        bytes += length;
        return 1;
    }
    void ipcProtocolTransmitDone(int, uint8_t*, uint16_t) override {} // the bench keeps its buffers
};

void frames(benchmark::State& state, uint8_t version)
{
    const size_t size = size_t(state.range(0));
    std::vector<std::vector<uint8_t>> telegrams(kBatch, std::vector<uint8_t>(size, 0x5A));
    SlotDevice device;
    Sink sink;
    CGIpcProtocolQueue queue(kBatch);
    CGIpcProtocolTxThread tx(&sink, queue, device, 254, version);
    CGIpcProtocolRxThread rx(&sink, device, version);
    for (auto _ : state)
    {
        device.mCount = 0;
        for (auto& t : telegrams)
            queue.push(t.data(), uint16_t(size));
        while (queue.size())
            tx.step(0);
        tx.step(0); // the last frame
        for (size_t i = 0; i < device.mCount; ++i)
            rx.processFrame(device.mSlots[i].data(), device.mLengths[i]);
    }
    benchmark::DoNotOptimize(sink.bytes);
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
}

// The same payload bytes copied into a buffer as large as the frames that
// carry them.
void copy(benchmark::State& state, uint8_t version)
{
    const size_t size = size_t(state.range(0));
    std::vector<std::vector<uint8_t>> telegrams(kBatch, std::vector<uint8_t>(size, 0x5A));
    size_t total = 0;
    {
        SlotDevice device;
        Sink sink;
        CGIpcProtocolQueue queue(kBatch);
        CGIpcProtocolTxThread tx(&sink, queue, device, 254, version);
        for (auto& t : telegrams)
            queue.push(t.data(), uint16_t(size));
        while (queue.size())
            tx.step(0);
        tx.step(0);
        for (size_t i = 0; i < device.mCount; ++i)
            total += device.mLengths[i];
    }
    std::vector<uint8_t> buffer(total + size);
    for (auto _ : state)
    {
        size_t at = 0;
        for (auto& t : telegrams)
        {
            memcpy(buffer.data() + at, t.data(), size);
            at += size;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
}

void BM_FramesV2(benchmark::State& s)
{
    frames(s, 2);
}
void BM_CopyV2(benchmark::State& s)
{
    copy(s, 2);
}
void BM_FramesV1(benchmark::State& s)
{
    frames(s, 1);
}
void BM_CopyV1(benchmark::State& s)
{
    copy(s, 1);
}
BENCHMARK(BM_FramesV2)->Arg(300)->Arg(45);
BENCHMARK(BM_CopyV2)->Arg(300)->Arg(45);
BENCHMARK(BM_FramesV1)->Arg(300)->Arg(45);
BENCHMARK(BM_CopyV1)->Arg(300)->Arg(45);

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> storage;
    if (!zybench::initInterleaved(argc, argv, storage))
        return 1;
    zybench::CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_FramesV2/300", "BM_CopyV2/300", 8);
    reporter.printRatio("BM_FramesV2/45", "BM_CopyV2/45");
    reporter.printRatio("BM_FramesV1/300", "BM_CopyV1/300");
    reporter.printRatio("BM_FramesV1/45", "BM_CopyV1/45");
    benchmark::Shutdown();
    return 0;
}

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

// A memory channel: each frame written goes to the receive processing at
// once (when there is one), so only the framing is timed.
class MemoryChannel : public IGIpcFrameDevice
{
public:
    bool isOpen() const override { return true; }
    long read(uint8_t*, size_t, int) override { return 0; }
    bool write(const uint8_t* data, size_t length) override
    {
        if (mReceiver)
            mReceiver->processFrame(data, length);
        mBytes += length;
        return true;
    }
    int lastError() const override { return 0; }
    void stop() override {}

    CGIpcProtocolRxThread* mReceiver = nullptr;
    size_t mBytes = 0;
};

struct Sink : IGIpcProtocolReceiver
{
    size_t bytes = 0;
    int done = 0;
    int ipcProtocolDataReceived(int, uint16_t, uint16_t length, const uint8_t*) override
    {
        bytes += length;
        return 1;
    }
    void ipcProtocolTransmitDone(int, uint8_t*, uint16_t) override { ++done; } // the bench keeps its buffers
};

void frames(benchmark::State& state, uint8_t version)
{
    const size_t size = size_t(state.range(0));
    std::vector<std::vector<uint8_t>> telegrams(kBatch, std::vector<uint8_t>(size, 0x5A));
    MemoryChannel device;
    Sink sink;
    CGIpcProtocolQueue queue(kBatch);
    CGIpcProtocolTxThread tx(&sink, queue, device, 254, version);
    CGIpcProtocolRxThread rx(&sink, device, version);
    device.mReceiver = &rx;
    for (auto _ : state)
    {
        sink.done = 0;
        for (auto& t : telegrams)
            queue.push(t.data(), uint16_t(size));
        while (sink.done < kBatch)
            tx.step(0);
        tx.step(0); // the last frame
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
        MemoryChannel device;
        Sink sink;
        CGIpcProtocolQueue queue(kBatch);
        CGIpcProtocolTxThread tx(&sink, queue, device, 254, version);
        for (auto& t : telegrams)
            queue.push(t.data(), uint16_t(size));
        while (queue.size())
            tx.step(0);
        tx.step(0);
        total = device.mBytes;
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

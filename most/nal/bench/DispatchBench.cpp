// most_dispatch_bench: the message dispatcher's own path, each case against
// a memcpy loop of the same payload bytes in the same run:
// - received reports from the network, fanned out through the dispatch
//   database to two requesters (the bytes received and both delivered);
// - outgoing control messages to the control sink.
// Payloads of 45 bytes and 1 KiB; the sinks count and free the messages.
#include <most/GNalMsgDispatcher.hpp>

#include <zybench/RatioReporter.hpp>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace
{

const int kBatch = 64; // messages per iteration

struct CountingBenchSink : IGNalMsgSink
{
    tZyUInt32 processMessage(DSYSMOSTTypes::MessageType* m) override
    {
        ++count;
        bytes += m->payload.getSize();
        delete m;
        return MSG_TAKEN;
    }
    unsigned long count = 0;
    unsigned long bytes = 0;
};

DSYSMOSTTypes::MessageType* benchMessage(tZyUInt16 source, tZyUInt16 target, tZyUInt8 op, tZyUInt32 handle,
                                         std::vector<tZyUInt8> const& payload)
{
    auto* m = new DSYSMOSTTypes::MessageType();
    m->sourceAddress = source;
    m->targetAddress = target;
    m->fblockID = 0x40;
    m->instanceID = 0x01;
    m->functionID = 0x200;
    m->opType = op;
    m->handle = handle;
    // As a receiver makes it: the payload bytes copied into the message.
    m->payload = CZyBuffer(static_cast<unsigned>(payload.size()));
    m->payload.copyTo(payload.data(), static_cast<unsigned>(payload.size()), 0);
    return m;
}

void BM_Reports(benchmark::State& state)
{
    std::vector<tZyUInt8> const payload(static_cast<size_t>(state.range(0)), 0x5A);
    CountingBenchSink own, ctrl;
    CGNalMsgDispatcher d(0x2000, 1);
    d.setCtrlMsgSink(&ctrl);
    d.registerMsgSink(0x2000, &own);
    // Two requesters of the function, recorded from their requests.
    d.processMessage(benchMessage(0x2001, 0x0101, 1, 5, {}));
    d.processMessage(benchMessage(0x2002, 0x0101, 1, 6, {}));
    for (auto _ : state)
        for (int i = 0; i < kBatch; ++i)
            d.processMessage(benchMessage(0x0101, 0x2000, 12, 0, payload));
    if (own.count != 2ul * kBatch * static_cast<unsigned long>(state.iterations()))
        state.SkipWithError("the reports did not reach both requesters");
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
}

void BM_ReportsCopy(benchmark::State& state)
{
    size_t const n = static_cast<size_t>(state.range(0));
    std::vector<tZyUInt8> const payload(n, 0x5A);
    std::vector<tZyUInt8> out(3 * n * kBatch);
    for (auto _ : state)
    {
        tZyUInt8* p = out.data();
        for (int i = 0; i < kBatch; ++i)
            for (int copy = 0; copy < 3; ++copy, p += n) // received, then two requesters
                memcpy(p, payload.data(), n);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
}

void BM_Control(benchmark::State& state)
{
    std::vector<tZyUInt8> const payload(static_cast<size_t>(state.range(0)), 0x5A);
    CountingBenchSink ctrl;
    CGNalMsgDispatcher d(0x2000, 1);
    d.setCtrlMsgSink(&ctrl);
    for (auto _ : state)
        for (int i = 0; i < kBatch; ++i)
            d.processMessage(benchMessage(0x2001, 0x0101, 12, 7, payload));
    if (ctrl.count != static_cast<unsigned long>(kBatch) * static_cast<unsigned long>(state.iterations()))
        state.SkipWithError("the control messages did not reach the sink");
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
}

void BM_ControlCopy(benchmark::State& state)
{
    size_t const n = static_cast<size_t>(state.range(0));
    std::vector<tZyUInt8> const payload(n, 0x5A);
    std::vector<tZyUInt8> out(n * kBatch);
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
            memcpy(out.data() + size_t(i) * n, payload.data(), n);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
}

BENCHMARK(BM_Reports)->Arg(1024)->Arg(45);
BENCHMARK(BM_ReportsCopy)->Arg(1024)->Arg(45);
BENCHMARK(BM_Control)->Arg(1024)->Arg(45);
BENCHMARK(BM_ControlCopy)->Arg(1024)->Arg(45);

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> storage;
    if (!zybench::initInterleaved(argc, argv, storage))
        return 1;
    zybench::CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_Reports/1024", "BM_ReportsCopy/1024", 10);
    reporter.printRatio("BM_Control/1024", "BM_ControlCopy/1024", 10);
    reporter.printRatio("BM_Reports/45", "BM_ReportsCopy/45");
    reporter.printRatio("BM_Control/45", "BM_ControlCopy/45");
    benchmark::Shutdown();
    return 0;
}

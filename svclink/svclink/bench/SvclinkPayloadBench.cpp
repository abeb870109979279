// Reassembly of a message from IPC segments into the payload buffer, against
// one allocation of the whole size as the baseline: the ratio stays flat as
// messages grow when the buffer grows geometrically.
#include <svclink/DSI.hpp>
#include <svclink/DSIServiceRegistry.hpp>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace
{
// Times filling a CDSIPayload in steps of at most DSI::MAX_SEGMENT_SIZE bytes, once with the
// buffer enlarged before each further step and once with the full size requested up front. Both
// functions copy the same prepared segment the same number of times, so the gap between them comes
// from how the memory is obtained. A new payload is built in each iteration, which puts its
// construction and destruction inside the measured time.
void BM_PayloadReassembly(benchmark::State& state)
{
    unsigned const total = static_cast<unsigned>(state.range(0));
    std::vector<tZyUInt8> segment(DSI::MAX_SEGMENT_SIZE, 0x5A);
    for (auto _ : state)
    {
        CDSIPayload p;
        for (unsigned done = 0u; done < total; done += DSI::MAX_SEGMENT_SIZE)
        {
            unsigned const n = total - done < DSI::MAX_SEGMENT_SIZE ? total - done : DSI::MAX_SEGMENT_SIZE;
            // Only the first step sets the payload up; later ones extend it by n, and position()
            // is asked again afterwards, so no address from before the growth is reused.
            if (done == 0u)
                p.reset(n);
            else
                p.increase(n);
            std::memcpy(p.position(), segment.data(), n);
            p.advance(n);
        }
        benchmark::DoNotOptimize(p.start());
    }
    // Widened before multiplying: at 16 MiB, 256 iterations already make 2^32 bytes, too many for
    // 32 bits.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * total);
}

void BM_PayloadOneAllocation(benchmark::State& state)
{
    unsigned const total = static_cast<unsigned>(state.range(0));
    std::vector<tZyUInt8> segment(DSI::MAX_SEGMENT_SIZE, 0x5A);
    for (auto _ : state)
    {
        CDSIPayload p;
        p.reset(total);
        for (unsigned done = 0u; done < total; done += DSI::MAX_SEGMENT_SIZE)
        {
            unsigned const n = total - done < DSI::MAX_SEGMENT_SIZE ? total - done : DSI::MAX_SEGMENT_SIZE;
            std::memcpy(p.position(), segment.data(), n);
            p.advance(n);
        }
        benchmark::DoNotOptimize(p.start());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * total);
}
} // namespace

BENCHMARK(BM_PayloadOneAllocation)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20);
BENCHMARK(BM_PayloadReassembly)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20);

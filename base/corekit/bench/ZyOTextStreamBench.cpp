// Building a trace-like text with CZyOTextStream against snprintf into a
// fixed buffer (baseline) in the same run.
#include <corekit/ZyOTextStream.hpp>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace
{
// Formats a short text per iteration, with snprintf or with a stream that is built once and
// reused. The running number changes the text from pass to pass. The last case adds a field width
// and hexadecimal output and has no snprintf counterpart.
void BM_Text_SnprintfBaseline(benchmark::State& state)
{
    char buffer[256];
    unsigned int i = 0;
    for (auto _ : state)
    {
        int n = std::snprintf(buffer, sizeof buffer, "request %u from %s state %d", i++, "client", 42);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_Text_SnprintfBaseline);

void BM_Text_Stream(benchmark::State& state)
{
    CZyOTextStream s(256);
    unsigned int i = 0;
    for (auto _ : state)
    {
        // Without this the text would grow with every iteration, as the stream outlives the loop.
        s.reset();
        s << "request " << i++ << " from "
          << "client"
          << " state " << 42;
        benchmark::DoNotOptimize(s.c_str());
    }
}
BENCHMARK(BM_Text_Stream);

void BM_Text_StreamWidthAndHex(benchmark::State& state)
{
    CZyOTextStream s(256);
    unsigned int i = 0;
    for (auto _ : state)
    {
        s.reset();
        s.setWidth(12);
        // Hex is switched off right after the number, so the mode does not linger on the reused
        // stream.
        s << CZyOTextStream::hex << i++ << CZyOTextStream::noHex << " ok";
        benchmark::DoNotOptimize(s.c_str());
    }
}
BENCHMARK(BM_Text_StreamWidthAndHex);
} // namespace

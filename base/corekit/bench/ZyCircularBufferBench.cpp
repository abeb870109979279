// Ring traffic (write 48 bytes, read 48 bytes, wrapping) against copying the
// same bytes in and out of a flat array as the baseline; and starting and
// stopping logical timers against a sorted std::multimap of expiries.
#include <corekit/ZyCircularBuffer.hpp>
#include <corekit/ZyLogicalTimer.hpp>

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>

namespace
{
void BM_Baseline_FlatCopy(benchmark::State& state)
{
    unsigned char storage[1024];
    unsigned char in[48];
    unsigned char out[48];
    std::memset(in, 7, sizeof in);
    unsigned int pos = 0;
    for (auto _ : state)
    {
        std::memcpy(storage + pos, in, sizeof in);
        std::memcpy(out, storage + pos, sizeof out);
        pos = (pos + 48u) % (1024u - 48u);
        benchmark::DoNotOptimize(out[0]);
    }
}
BENCHMARK(BM_Baseline_FlatCopy);

void BM_ZyCircularByteBuffer(benchmark::State& state)
{
    CZyCircularByteBuffer ring(1000); // 48 does not divide it: writes wrap
    unsigned char in[48];
    unsigned char out[48];
    std::memset(in, 7, sizeof in);
    for (auto _ : state)
    {
        ring.doWrite(in, sizeof in);
        ring.doRead(out, sizeof out);
        benchmark::DoNotOptimize(out[0]);
    }
}
BENCHMARK(BM_ZyCircularByteBuffer);

class CNop : public CLogicalTimer
{
public:
    explicit CNop(CLogicalTimerManager& m) : CLogicalTimer(m) {}

protected:
    void onTimeout() override {}
};

void BM_Baseline_MultimapTimers(benchmark::State& state)
{
    std::multimap<unsigned long long, int> timers;
    for (int i = 0; i < 32; ++i)
    {
        timers.emplace(1000000000ull + static_cast<unsigned>(i) * 1000u, i);
    }
    unsigned long long t = 0;
    for (auto _ : state)
    {
        auto it = timers.emplace(1000000000ull + (t++ % 32u) * 1000u + 500u, -1);
        timers.erase(it);
    }
}
BENCHMARK(BM_Baseline_MultimapTimers);

// Start and stop among 32 started timers; every change re-arms the kernel timer.
void BM_ZyLogicalTimerStartStop(benchmark::State& state)
{
    CLogicalTimerManager manager(10, false);
    CNop* others[32];
    for (int i = 0; i < 32; ++i)
    {
        others[i] = new CNop(manager);
        others[i]->start(100000u + static_cast<unsigned>(i), true);
    }
    CNop t(manager);
    for (auto _ : state)
    {
        t.start(100016u, true);
        t.stop();
    }
    for (CNop* o : others)
    {
        delete o;
    }
}
BENCHMARK(BM_ZyLogicalTimerStartStop);
} // namespace

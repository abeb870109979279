// Timing a measured case beside its baseline in turns: this machine runs the
// same loop at one speed for a while and much slower for another, and
// threads land on different CPUs, so cases measured apart can land in
// different phases.
#pragma once

#include <corekit/ZyOperatingSystem.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace fwbench
{
// Times play(true), the measured case, beside play(false), its baseline, in
// turns with the order alternating: the per-item baseline as "plain_ns" and
// the median of the iterations' ratios as "pair_ratio". prepare(measured)
// runs untimed before each turn.
template <class F, class P>
void timeInTurns(benchmark::State& state, std::int64_t itemsPerTurn, F const& play, P const& prepare)
{
    std::uint64_t plainTotal = 0;
    std::vector<double> ratios;
    bool measuredFirst = true;
    for (auto _ : state)
    {
        std::uint64_t took[2] = {0, 0}; // plain, measured
        for (int turn = 0; turn < 2; ++turn)
        {
            bool const measured = (turn == 0) == measuredFirst;
            prepare(measured);
            std::uint64_t const start = ZyOperatingSystem::getMonotonicTime();
            play(measured);
            took[measured ? 1 : 0] = ZyOperatingSystem::getMonotonicTime() - start;
        }
        measuredFirst = !measuredFirst;
        plainTotal += took[0];
        ratios.push_back(static_cast<double>(took[1]) / static_cast<double>(took[0] > 0 ? took[0] : 1));
        state.SetIterationTime(static_cast<double>(took[1]) / 1e9);
    }
    std::int64_t const items = state.iterations() * itemsPerTurn;
    state.SetItemsProcessed(items);
    state.counters["plain_ns"] = static_cast<double>(plainTotal) / static_cast<double>(items > 0 ? items : 1);
    // A load spike in one turn moves its pair alone: the median pair.
    std::sort(ratios.begin(), ratios.end());
    state.counters["pair_ratio"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
}

template <class F> void timeInTurns(benchmark::State& state, std::int64_t itemsPerTurn, F const& play)
{
    timeInTurns(state, itemsPerTurn, play, [](bool) {});
}
} // namespace fwbench

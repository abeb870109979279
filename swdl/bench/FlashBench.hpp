// swdl_flash_bench: what the cases share. One world with a swdl-sim board
// "flash" (the DMB tuner chip on "/dev/spi20" and the satellite-radio module
// on "/dev/ser4", sharing the reset line "DAB2Rst" as on the head unit),
// FlashAgent's job side in this process, and the board's transaction log:
// every figure is the time between two of its records.
#pragma once

#include <swdl_common/ZySWDLStreamData.hpp>

#include <corekit/ZyBuffer.hpp>

#include <devsim/LogReader.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace flashbench
{
// The log's records written since the last call.
std::vector<devsim::LogRecord> newRecords();
// Runs the factory's job of tag for a stream object of payload (size
// announced) with the master's parameters; the job's result, -1 when the
// process is not there.
int runJob(char const* tag, CZyBuffer const& payload, std::vector<std::pair<char const*, char const*>> const& params);
// The path of the world's file root for a path of the unit.
std::string unitPath(char const* path);

// Index of the first record at or after from of kind whose field key
// equals value (key empty: any), records.size() when none.
size_t find(std::vector<devsim::LogRecord> const& records, size_t from, char const* kind, char const* key = "",
            std::string const& value = "");

// The load of this machine changes within seconds, and an update takes
// seconds: the job and the plain client are timed in pairs, in turns with
// the order alternating, and each pair gives a ratio. job() and plain() make
// one update each (true when it succeeded); window() of the log's records
// written meanwhile is its time (nanoseconds, not positive when the records
// are not those of a whole update). The iteration's time is the job's; the
// counters are the plain client's time per item, "plain_ns", and the median
// of the pairs' ratios, "pair_ratio".
template <class J, class P, class W>
void timeInTurns(benchmark::State& state, int64_t itemsPerUpdate, J const& job, P const& plain, W const& window)
{
    int64_t plainTotal = 0;
    std::vector<double> ratios;
    bool jobFirst = true;
    for (auto _ : state)
    {
        int64_t ns[2] = {0, 0}; // job, plain
        for (int turn = 0; turn < 2; ++turn)
        {
            bool const isJob = (turn == 0) == jobFirst;
            newRecords();
            bool const ok = isJob ? job() : plain();
            ns[isJob ? 0 : 1] = ok ? window(newRecords()) : -1;
        }
        jobFirst = !jobFirst;
        if (ns[0] <= 0 || ns[1] <= 0)
        {
            state.SkipWithError(ns[0] <= 0 ? "the job's update failed" : "the plain client's update failed");
            break;
        }
        plainTotal += ns[1];
        ratios.push_back(static_cast<double>(ns[0]) / static_cast<double>(ns[1]));
        state.SetIterationTime(static_cast<double>(ns[0]) * 1e-9);
    }
    int64_t const items = static_cast<int64_t>(state.iterations()) * itemsPerUpdate;
    state.SetItemsProcessed(items);
    state.counters["plain_ns"] = static_cast<double>(plainTotal) / static_cast<double>(items > 0 ? items : 1);
    std::sort(ratios.begin(), ratios.end());
    state.counters["pair_ratio"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
}
} // namespace flashbench

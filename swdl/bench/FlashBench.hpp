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

// One update a run: play() makes it (true when it succeeded); the run's
// time is window() of the log's records written meanwhile (nanoseconds, not
// positive when the records are not those of a whole update).
template <class P, class W>
void timeUpdates(benchmark::State& state, int64_t itemsPerUpdate, P const& play, W const& window, char const* error)
{
    for (auto _ : state)
    {
        newRecords();
        bool const ok = play();
        int64_t const ns = window(newRecords());
        if (!ok || ns <= 0)
        {
            state.SkipWithError(error);
            break;
        }
        state.SetIterationTime(static_cast<double>(ns) * 1e-9);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * itemsPerUpdate);
}
} // namespace flashbench

#pragma once

// Console reporter that keeps, per benchmark (name/args), the time of one
// item and the CPU time of a run, taking the median aggregate where a case
// repeats, so main can print measured/baseline ratios of one run. A case
// that times itself in turns with its baseline reports the median of its
// pairs' ratios as the counter "pair_ratio"; it is kept from the same runs
// (a mean, stddev or cv row of it is no ratio).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace zybench
{
class CRatioReporter : public benchmark::ConsoleReporter
{
public:
    enum class Measure
    {
        PerItem, // wall or CPU time per processed item, as the case counts it
        CpuTime  // CPU time of one iteration
    };

    void ReportRuns(std::vector<Run> const& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (Run const& run : runs)
        {
            if (!isFigure(run))
            {
                continue;
            }
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty())
            {
                name += "/" + run.run_name.args;
            }
            auto const items = run.counters.find("items_per_second");
            if (items != run.counters.end() && items->second.value > 0)
            {
                mPerItemNs[name] = 1e9 / items->second.value;
            }
            mCpuTime[name] = run.GetAdjustedCPUTime();
            auto const pair = run.counters.find("pair_ratio");
            if (pair != run.counters.end())
            {
                mPairRatio[name] = pair->second.value;
            }
        }
    }

    // Whether a figure is taken from run: a case's only run, or the median
    // of its repetitions.
    static bool isFigure(Run const& run)
    {
        return !run.error_occurred &&
               (run.run_type == Run::RT_Aggregate ? run.aggregate_name == "median" : run.repetitions <= 1);
    }

    // measured/baseline, or a negative value when either is missing.
    double ratio(std::string const& measured, std::string const& baseline, Measure m = Measure::PerItem) const
    {
        std::map<std::string, double> const& t = m == Measure::PerItem ? mPerItemNs : mCpuTime;
        auto const a = t.find(measured);
        auto const b = t.find(baseline);
        return a != t.end() && b != t.end() && b->second > 0 ? a->second / b->second : -1.0;
    }

    // The "pair_ratio" of the case name (name/args), or a negative value.
    double pairRatio(std::string const& name) const
    {
        auto const r = mPairRatio.find(name);
        return r != mPairRatio.end() ? r->second : -1.0;
    }

    // One line: "measured / baseline = r (a / b; goal <= g)"; goal 0 prints none.
    void printRatio(std::string const& measured, std::string const& baseline, double goal = 0,
                    Measure m = Measure::PerItem) const
    {
        std::map<std::string, double> const& t = m == Measure::PerItem ? mPerItemNs : mCpuTime;
        double const r = ratio(measured, baseline, m);
        if (r < 0)
        {
            return;
        }
        char const* const unit = m == Measure::PerItem ? "ns per item" : "CPU time";
        std::printf("%s / %s = %.3f   (%.1f / %.1f %s", measured.c_str(), baseline.c_str(), r, t.at(measured),
                    t.at(baseline), unit);
        if (goal > 0)
        {
            std::printf("; goal <= %.2f", goal);
        }
        std::printf(")\n");
    }

private:
    std::map<std::string, double> mPerItemNs;
    std::map<std::string, double> mCpuTime;
    std::map<std::string, double> mPairRatio;
};

// Puts --benchmark_enable_random_interleaving=true before the caller's flags, so
// the repeats of all cases take turns and a change of the machine's load falls
// on measured and baseline alike (a flag given on the command line still wins).
// `storage` keeps the new argument vector alive.
inline void interleaveRepeats(int& argc, char**& argv, std::vector<char*>& storage)
{
    static char flag[] = "--benchmark_enable_random_interleaving=true";
    storage.assign(argv, argv + argc);
    storage.insert(storage.begin() + 1, flag);
    storage.push_back(nullptr);
    argc = static_cast<int>(storage.size()) - 1;
    argv = storage.data();
}

// interleaveRepeats, then the library's own start; false when an argument is
// not the library's (it has said which).
inline bool initInterleaved(int& argc, char**& argv, std::vector<char*>& storage)
{
    interleaveRepeats(argc, argv, storage);
    benchmark::Initialize(&argc, argv);
    return !benchmark::ReportUnrecognizedArguments(argc, argv);
}
} // namespace zybench

#ifndef SQLBENCH_PAIREDFIGURES_HPP
#define SQLBENCH_PAIREDFIGURES_HPP

// The figures of a benchmark that times a case and its baseline side by
// side in every iteration: the medians over the iterations of each and of
// the iterations' own ratios, so that one disturbed iteration (this machine
// swings twofold between runs) moves none of them far.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace sqlbench
{
// The middle value (of the two middle ones, their mean); 0 for none.
template <class T> T median(std::vector<T> v)
{
    if (v.empty())
        return T();
    std::sort(v.begin(), v.end());
    std::size_t const n = v.size();
    return n % 2u == 1u ? v[n / 2u] : (v[n / 2u - 1u] + v[n / 2u]) / 2;
}

class CPairedFigures
{
public:
    // The medians of one iteration, in ns; measured < 0 for the baseline alone.
    void add(long long measured, long long baseline)
    {
        mBaseline.push_back(static_cast<double>(baseline));
        if (measured >= 0)
        {
            mMeasured.push_back(static_cast<double>(measured));
            mRatio.push_back(static_cast<double>(measured) / static_cast<double>(baseline));
        }
    }

    // "direct_us", and "<measured>_us" and "ratio" when a case was measured.
    void report(benchmark::State& state, char const* measured) const
    {
        state.counters["direct_us"] = median(mBaseline) / 1000.0;
        if (mMeasured.empty())
            return;
        state.counters[std::string(measured) + "_us"] = median(mMeasured) / 1000.0;
        state.counters["ratio"] = median(mRatio);
    }

private:
    std::vector<double> mMeasured;
    std::vector<double> mBaseline;
    std::vector<double> mRatio;
};
} // namespace sqlbench

#endif

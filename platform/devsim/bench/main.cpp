// devsim_bench: each device-model case beside its bare baseline in the
// same run; the ratios are printed at the end.
#include "DevsimBench.hpp"

#include <plat/test/World.hpp>

#include <benchmark/benchmark.h>
#include <zybench/RatioReporter.hpp>

#include <memory>
#include <vector>

namespace devsimbench
{
void world()
{
    static std::unique_ptr<plat::test::World> w(new plat::test::World());
    w->enter();
}
} // namespace devsimbench

int main(int argc, char** argv)
{
    std::vector<char*> storage;
    if (!zybench::initInterleaved(argc, argv, storage))
        return 1;
    zybench::CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_SpiTransfer4K", "BM_BareCopy4K", 1.3);
    reporter.printRatio("BM_SerialEcho256", "BM_BarePtyEcho256", 1.3);
    benchmark::Shutdown();
    return 0;
}

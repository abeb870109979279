// The drive handler's devctls from a client process, each beside the same
// devctl answered by zydrv-raw, a bare resource manager that replies from
// its dispatch thread:
//   LoaderInfo: DCMD_ZYDRV_GETLOADERINFO's 268 bytes through discmechd;
//   Load:       DCMD_ZYDRV_LOAD, handed to the loader control and answered.
// Each iteration is a phase: a block through discmechd and one through
// zydrv-raw, their order alternating; the figure is the median of the
// phases' ratios. Goal: at most 3 for both.
#include <zydrv/ZyDrv.h>

#include <testkit/FrameworkTest.hpp>
#include <zybench/BesideMe.hpp>
#include <zybench/RatioReporter.hpp>

#include <devsim/test/Host.hpp>

#include <plat/fd.h>
#include <plat/test/World.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// Starts the servers, then times equal blocks of devctls against both and compares the times.
// setUp() fills the one SRig that rig() hands out; the benchmark functions go through inTurns(),
// which has block() time each server in turn. setUp() has to run before the benchmarks, because
// inTurns() does not start anything and skips when ok is false.
const char kRawPath[] = "/srv/zydrv-raw";
constexpr int kBlock = 200;

struct SRig
{
    std::unique_ptr<plat::test::World> world;
    std::unique_ptr<plat::test::Process> registry, daemon, raw;
    std::unique_ptr<devsim::test::HostProcess> model;
    int drive = -1;
    int plain = -1;
    // Set as the last step of setUp(), so true means that both descriptors are open and the drive
    // handler has answered once.
    bool ok = false;
};

SRig& rig()
{
    static SRig r;
    return r;
}

bool setUp()
{
    SRig& r = rig();
    r.world.reset(new plat::test::World());
    r.world->enter();
    r.registry = fwtest::startNameregistry(*r.world);
    r.model.reset(new devsim::test::HostProcess(*r.world, "local", {"odd-model", "--profile=1"}));
    if (!r.registry || !r.model->ready())
        return false;
    std::string const lib = DISCMECH_LIB;
    r.daemon = r.world->spawn("local", {plat::test::World::binary("discmechd"), "-l", lib, "-t", "500"});
    r.raw = r.world->spawn("local", {plat::test::World::binary("zydrv-raw"), kRawPath});
    // zydrv-raw prints this after attaching its path, so the open below cannot come too early.
    if (!r.raw->expect("ready"))
        return false;
    r.plain = plat_open(kRawPath, O_RDWR);
    ZyDrvLoaderInfo info;
    r.ok = r.plain >= 0 && fwtest::waitUntil(
                               [&]
                               {
                                   // An opened descriptor is kept from poll to poll. Opening the
                                   // path is not enough: the loader information must be answered
                                   // too.
                                   if (r.drive < 0)
                                       r.drive = plat_open("/srv/zydrv0", O_RDWR);
                                   return r.drive >= 0 && plat_devctl(r.drive, int(DCMD_ZYDRV_GETLOADERINFO), &info,
                                                                      sizeof info, nullptr) == 0;
                               },
                               30000);
    return r.ok;
}

std::uint64_t block(int fd, int code)
{
    ZyDrvLoaderInfo info;
    // zydrv-raw tests the same bit. Set, the whole record is offered for the answer; clear, the
    // call goes out with a null buffer and size 0.
    size_t const size = (uint32_t(code) & 0x40000000u) ? sizeof info : 0;
    auto const start = std::chrono::steady_clock::now();
    // One failed call voids the whole block: 0 is the error mark that inTurns() looks for.
    for (int i = 0; i < kBlock; ++i)
        if (plat_devctl(fd, int(code), size ? &info : nullptr, size, nullptr) != 0)
            return 0;
    return std::uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
}

void inTurns(benchmark::State& state, int code)
{
    SRig& r = rig();
    if (!r.ok)
    {
        state.SkipWithError("the drive handler did not come up");
        return;
    }
    std::vector<double> ratios;
    std::uint64_t plainTotal = 0;
    bool measuredFirst = true;
    for (auto _ : state)
    {
        std::uint64_t took[2] = {0, 0}; // plain, measured
        for (int turn = 0; turn < 2; ++turn)
        {
            // With measuredFirst true, turn 0 goes to discmechd and turn 1 to zydrv-raw; with
            // false they swap, so a steady drift does not favour one side. Times are filed by
            // server, not by turn.
            bool const measured = (turn == 0) == measuredFirst;
            took[measured ? 1 : 0] = block(measured ? r.drive : r.plain, code);
        }
        measuredFirst = !measuredFirst;
        if (took[0] == 0 || took[1] == 0)
        {
            state.SkipWithError("a devctl failed");
            return;
        }
        plainTotal += took[0];
        ratios.push_back(double(took[1]) / double(took[0]));
    }
    std::sort(ratios.begin(), ratios.end());
    // 21 phases put the median at index 10, with ten ratios on either side. Without the empty
    // check, ratios[0] would be read from an empty vector.
    state.counters["pair_ratio"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
    state.counters["plain_ns"] = ratios.empty() ? 0.0 : double(plainTotal) / double(ratios.size() * kBlock);
    state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_LoaderInfo(benchmark::State& state)
{
    inTurns(state, DCMD_ZYDRV_GETLOADERINFO);
}
void BM_Load(benchmark::State& state)
{
    inTurns(state, DCMD_ZYDRV_LOAD);
}
// Real time, because the servers work in other processes, whose time this process's CPU clock
// would miss. The odd count gives the median a single middle phase.
BENCHMARK(BM_LoaderInfo)->Iterations(21)->UseRealTime();
BENCHMARK(BM_Load)->Iterations(21)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The programs are built beside the benchmark.
    zybench::defaultBinDir();
    benchmark::Initialize(&argc, argv);
    // A failed start does not end the program: the benchmarks still run and report themselves as
    // skipped.
    if (!setUp())
        std::fprintf(stderr, "zydrv_bench: the drive handler did not come up\n");
    zybench::CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (char const* name : {"BM_LoaderInfo", "BM_Load"})
    {
        double const r = reporter.pairRatio(name);
        if (r >= 0)
            std::printf("%s: discmechd / zydrv-raw = %.2f (median pair; goal <= 3)\n", name, r);
    }
    rig() = SRig();
    return 0;
}

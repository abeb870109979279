// someip_sd_bench: how long a service takes from a local offer on host A
// until a finder on host B has it, against the configured initial delay of
// the offer. Two daemons and two someip-user processes in a two-host NetLab;
// B's finder has searched before and its find has reached the main phase,
// so only A's offer announces the service.
#include <plat/test/World.hpp>
#include <someip/test/NetLab.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{

using plat::test::World;
using SomeIP::test::NetLab;

std::string writeConf(const World& world, int host, int initialDelayMs)
{
    const std::string path = world.dir() + "/host" + std::to_string(host) + ".conf";
    // Initial delay as both bounds; repetitions, cycle and answer delays
    // are the built-in defaults.
    std::ofstream(path) << "65535 65535 127.0.0.1 56790 " << NetLab::address(host) << " 30490 239.255.77.1 30490\n"
                        << "4660 1 10.209.0.1 30501 10.209.0.1 30502 0.0.0.0 0\n"
                        << "TO 4660 1 3000 " << initialDelayMs << " " << initialDelayMs << " 30 3 1000 10 10\n";
    return path;
}

size_t countSlog(const World& world, const std::string& text)
{
    size_t n = 0;
    for (const auto& r : world.slog("local"))
        n += r.text.find(text) != std::string::npos;
    return n;
}

void BM_OfferToAvailable(benchmark::State& state)
{
    const int initialDelayMs = static_cast<int>(state.range(0));
    NetLab lab(2);
    if (!lab.error().empty())
    {
        state.SkipWithError(lab.error().c_str());
        return;
    }
    World world;
    world.enableSlog("local");
    const std::string confA = writeConf(world, 1, initialDelayMs), confB = writeConf(world, 2, initialDelayMs);
    // Only B's daemon logs its machines: the end of its find shows there.
    auto daemonA = world.spawn("local", lab.wrap(1, {World::binary("someip_finderd"), "-c", confA, "-v", "1"}));
    auto daemonB = world.spawn("local", lab.wrap(2, {World::binary("someip_finderd"), "-c", confB, "-v", "3"}));
    auto userA = world.spawn("local", lab.wrap(1, {World::binary("someip-user"), "-c", confA}));
    auto userB = world.spawn("local", lab.wrap(2, {World::binary("someip-user"), "-c", confB}));
    if (!userA->expect("ready") || !userB->expect("ready"))
    {
        state.SkipWithError("someip-user did not start");
        return;
    }
    const std::string mainPhase = "CFindServiceAnnounceSTM::setupMainPhase(): stopping broadcast timer";
    userB->writeLine("find 4660 1 1 0");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (countSlog(world, mainPhase) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (countSlog(world, mainPhase) == 0)
    {
        state.SkipWithError("the find of B never reached its main phase");
        return;
    }
    double totalMs = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        userA->writeLine("offer 4660 1");
        if (!userB->expect("resolved 4660 1"))
        {
            state.SkipWithError("B never resolved the offer");
            return;
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        totalMs += took.count() * 1000;
        userA->writeLine("stopoffer 4660 1");
        if (!userB->expect("stopped 4660 1"))
        {
            state.SkipWithError("B never heard the stop");
            return;
        }
    }
    const double meanMs = totalMs / static_cast<double>(state.iterations());
    state.counters["baseline_ms"] = initialDelayMs;
    state.counters["mean_ms"] = meanMs;
    state.counters["ratio"] = meanMs / initialDelayMs;
}
BENCHMARK(BM_OfferToAvailable)->Arg(50)->Arg(200)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (geteuid() != 0)
    {
        std::fprintf(stderr, "needs root: creates network namespaces\n");
        return 1;
    }
    // The daemon and someip-user lie beside this program.
    if (!std::getenv("ZY_BIN_DIR"))
    {
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0)
        {
            std::string dir(self, static_cast<size_t>(n));
            setenv("ZY_BIN_DIR", dir.substr(0, dir.rfind('/')).c_str(), 1);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// BM_EventTransfer/N (beside the runtime's figures): a component event of N
// bytes from the main thread of a multi-process application's root to a
// consumer thread of its child 1 (fw_multi_app, transfer areas of 16 KiB),
// dispatched there; the consumer answers with a message, which ends one
// round.
// Against it, in the same root process and the same iteration, the raw
// message round trip of N bytes between the same two processes (the child's
// channel receiver refuses an unknown command at once; it takes in at most
// 4 KiB of a message): counter "raw_ns", and "ratio" = event / raw.
// "cpu_us" and "sleeps": what one event round costs the root and its
// children together. A run's chain of threads stays hot or goes cold as a
// whole, so one run of 15 batches says little: five repetitions, and the
// median row is the figure.
#include "ProcessUse.hpp"

#include <plat/test/World.hpp>

#include <benchmark/benchmark.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{
struct SEventTransferApp
{
    std::unique_ptr<plat::test::World> world;
    std::unique_ptr<plat::test::Process> registry;
    std::unique_ptr<plat::test::Process> root;
};

SEventTransferApp* eventTransferApp()
{
    static std::unique_ptr<SEventTransferApp> app;
    if (app)
        return app->root ? app.get() : nullptr;
    app.reset(new SEventTransferApp);
    if (std::getenv("ZY_BIN_DIR") == nullptr)
    {
        char self[PATH_MAX] = {};
        ssize_t const n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        std::string const path(self, n > 0 ? static_cast<std::size_t>(n) : 0u);
        ::setenv("ZY_BIN_DIR", path.substr(0, path.rfind('/')).c_str(), 1);
    }
    app->world.reset(new plat::test::World());
    using plat::test::World;
    app->registry = app->world->spawn("local", {World::binary("nameregistry"), "-d", "-p", "/srv/nameregistry"});
    std::unique_ptr<plat::test::Process> root =
        app->world->spawn("local", {World::binary("fw_multi_app"), "root", "--pages", "4"});
    if (root->expect("root ready", nullptr, 30000))
        app->root = std::move(root);
    return app->root ? app.get() : nullptr;
}

// ns per round of "bench KIND N COUNT" in the root, or -1.
long long roundNs(plat::test::Process& root, char const* kind, long long n, int count)
{
    std::string const prefix = std::string("bench ") + kind + " " + std::to_string(n) + " ";
    std::string line;
    if (!root.writeLine(prefix + std::to_string(count)) || !root.expect("bench ", &line, 60000) ||
        line.compare(0, prefix.size(), prefix) != 0)
        return -1;
    return std::atoll(line.c_str() + prefix.size());
}

void BM_EventTransfer(benchmark::State& state)
{
    SEventTransferApp* const app = eventTransferApp();
    if (app == nullptr)
    {
        state.SkipWithError("fw_multi_app did not come up");
        return;
    }
    int const rounds = 200;
    // The first transfer starts the child: one untimed round before its
    // processes are taken.
    if (roundNs(*app->root, "event", state.range(0), 1) < 0)
    {
        state.SkipWithError("a round failed");
        return;
    }
    std::vector<pid_t> const pids = fwbench::withChildren(app->root->pid());
    double event = 0.0, raw = 0.0;
    fwbench::SProcessUse use;
    for (auto _ : state)
    {
        fwbench::SProcessUse const before = fwbench::processesUse(pids);
        long long const e = roundNs(*app->root, "event", state.range(0), rounds);
        fwbench::SProcessUse const after = fwbench::processesUse(pids);
        use.cpuNs += after.cpuNs - before.cpuNs;
        use.sleeps += after.sleeps - before.sleeps;
        long long const r = roundNs(*app->root, "raw", state.range(0), rounds);
        if (e < 0 || r < 0)
        {
            state.SkipWithError("a round failed");
            return;
        }
        state.SetIterationTime(static_cast<double>(e) * 1e-9);
        event += static_cast<double>(e);
        raw += static_cast<double>(r);
    }
    state.counters["raw_ns"] = raw / static_cast<double>(state.iterations());
    state.counters["ratio"] = raw > 0.0 ? event / raw : 0.0;
    double const eventRounds = static_cast<double>(state.iterations()) * rounds;
    state.counters["cpu_us"] = use.cpuNs * 1e-3 / eventRounds;
    state.counters["sleeps"] = use.sleeps / eventRounds;
}
} // namespace

BENCHMARK(BM_EventTransfer)->Arg(16)->Arg(4096)->Arg(65536)->Iterations(15)->Repetitions(5)->UseManualTime();

// One 2048-byte block from a client process to a server process and one
// 2048-byte reply back, through a block queue, against the same bytes over a
// pair of pipes between the same two processes, in the same run.
#include <communication/BlockShmemClient.hpp>
#include <communication/BlockShmemServer.hpp>

#include <plat/test/World.hpp>

#include <zybench/BesideMe.hpp>
#include <zybench/RatioReporter.hpp>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

namespace
{

constexpr size_t kBytes = 2048;
constexpr const char* kQueue = "comm_bench";

bool transfer(int fd, char* data, bool out)
{
    size_t done = 0;
    while (done < kBytes)
    {
        const ssize_t n = out ? write(fd, data + done, kBytes - done) : read(fd, data + done, kBytes - done);
        if (n <= 0)
        {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Where the two processes run is kept the same for both cases: a wake-up
// on the same core and one across cores differ by more than the cases do.
// The client takes the first allowed CPU, the server the second (the first
// again when only one is allowed).
int allowedCpu(int index)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
    {
        return -1;
    }
    int first = -1;
    for (int cpu = 0, seen = 0; cpu < CPU_SETSIZE; ++cpu)
    {
        if (!CPU_ISSET(cpu, &set))
        {
            continue;
        }
        if (first < 0)
        {
            first = cpu;
        }
        if (seen++ == index)
        {
            return cpu;
        }
    }
    return first;
}

void pinTo(int cpu)
{
    if (cpu < 0)
    {
        return;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

// The server process: echoes blocks and pipe messages until its input ends.
int serve(const char* up, const char* down)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    pinTo(allowedCpu(1));
    communication::BlockShmemServer server;
    if (!server.open(kQueue))
    {
        return 1;
    }
    std::cout << "ready" << std::endl;
    const int in = open(up, O_RDONLY);
    const int out = open(down, O_WRONLY);
    std::thread pipes(
        [in, out]
        {
            char buffer[kBytes];
            while (transfer(in, buffer, false) && transfer(out, buffer, true))
            {
            }
            _exit(0);
        });
    for (;;)
    {
        communication::BlockShmemClientIo* connection = server.select();
        void* block = server.popMessage(connection);
        void* reply = server.allocateMessage(connection);
        if (block && reply)
        {
            memcpy(reply, block, kBytes);
            server.pushMessage(connection, reply);
        }
        server.releaseMessage(connection, block);
    }
}

struct Peer
{
    std::unique_ptr<plat::test::World> world;
    std::unique_ptr<plat::test::Process> server;
    communication::BlockShmemClient client;
    int up = -1;
    int down = -1;
    bool ok = false;

    Peer()
    {
        world.reset(new plat::test::World());
        world->enter("local");
        const std::string upPath = world->dir() + "/bench_up";
        const std::string downPath = world->dir() + "/bench_down";
        if (mkfifo(upPath.c_str(), 0600) != 0 || mkfifo(downPath.c_str(), 0600) != 0)
        {
            return;
        }
        server = world->spawn("local", {zybench::besideMe("communication_bench"), "--serve", upPath, downPath});
        if (!server->expect("ready"))
        {
            return;
        }
        pinTo(allowedCpu(0));
        up = open(upPath.c_str(), O_WRONLY);
        down = open(downPath.c_str(), O_RDONLY);
        ok = up >= 0 && down >= 0 && client.open(kQueue);
    }
};

Peer& peer()
{
    static Peer p;
    return p;
}

void BM_BlockRoundTrip(benchmark::State& state)
{
    Peer& p = peer();
    if (!p.ok)
    {
        state.SkipWithError("no server process");
        return;
    }
    char payload[kBytes];
    char answer[kBytes];
    memset(payload, 0x5A, sizeof payload);
    for (auto _ : state)
    {
        void* block = p.client.allocateMessage();
        memcpy(block, payload, kBytes);
        p.client.pushMessage(block);
        p.client.commit();
        void* reply = p.client.popMessage();
        memcpy(answer, reply, kBytes);
        p.client.releaseMessage(reply);
        benchmark::DoNotOptimize(answer);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PipeRoundTrip(benchmark::State& state)
{
    Peer& p = peer();
    if (!p.ok)
    {
        state.SkipWithError("no server process");
        return;
    }
    char payload[kBytes];
    char answer[kBytes];
    memset(payload, 0x5A, sizeof payload);
    for (auto _ : state)
    {
        if (!transfer(p.up, payload, true) || !transfer(p.down, answer, false))
        {
            state.SkipWithError("pipe closed");
            break;
        }
        benchmark::DoNotOptimize(answer);
    }
    state.SetItemsProcessed(state.iterations());
}

// Medians of five runs: the figures come from two processes that the
// scheduler places, so single runs scatter.
BENCHMARK(BM_PipeRoundTrip)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_BlockRoundTrip)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && strcmp(argv[1], "--serve") == 0)
    {
        return serve(argv[2], argv[3]);
    }
    benchmark::Initialize(&argc, argv);
    zybench::CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_BlockRoundTrip", "BM_PipeRoundTrip", 1.2);
    benchmark::Shutdown();
    return 0;
}

// The recorder's cost per malloc/free pair of 64 bytes from a fixed 10-deep
// call chain: a child started with liballocstack preloaded against the same
// loop in a child without it, in alternating blocks of the same run.
// "ratio" = the recorded pair's time / the plain pair's, at the stack depth
// given (the goal is at most 25 at depth 10). BM_UnwindFloor: the same
// plain pairs with the two stack reads a recorded pair makes, the floor of
// any recorder built on the unwinder.
#include <benchmark/benchmark.h>

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
constexpr int kPairs = 200000;
constexpr int kChain = 10;

int floorDepth; // above 0: each call reads that many frames as well

__attribute__((noinline)) void pairs(int n)
{
    void* frames[64];
    for (int i = 0; i < n; ++i)
    {
        if (floorDepth)
            benchmark::DoNotOptimize(unw_backtrace(frames, floorDepth));
        void* p = malloc(64);
        if (floorDepth)
            benchmark::DoNotOptimize(unw_backtrace(frames, floorDepth));
        benchmark::DoNotOptimize(p);
        free(p);
    }
}

__attribute__((noinline)) void chain(int level, int n)
{
    if (level <= 1)
        pairs(n);
    else
        chain(level - 1, n);
    benchmark::ClobberMemory(); // not a tail call: the frames stay
}

// The child: the loop's nanoseconds per pair on standard output.
int child(int depth)
{
    floorDepth = depth;
    chain(kChain, kPairs / 10); // warm the allocator and the tree
    const auto t0 = std::chrono::steady_clock::now();
    chain(kChain, kPairs);
    const auto t1 = std::chrono::steady_clock::now();
    printf("%.3f\n", std::chrono::duration<double, std::nano>(t1 - t0).count() / kPairs);
    return 0;
}

std::string self;

// preload: the recorder at that depth; otherwise plain pairs, with stack
// reads of floorDepth frames when given.
double runChild(bool preload, int depth, int floorReads = 0)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (strncmp(*e, "LD_PRELOAD=", 11) != 0 && strncmp(*e, "ALLOCSTACK_", 11) != 0)
            env.emplace_back(*e);
    if (preload)
    {
        env.push_back(std::string("LD_PRELOAD=") + ALLOCSTACK_LIBRARY);
        env.push_back("ALLOCSTACK_STACK_DEPTH=" + std::to_string(depth));
    }
    std::vector<char*> envp;
    for (auto& s : env)
        envp.push_back(&s[0]);
    envp.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::string arg = "--child", reads = std::to_string(floorReads);
    char* argv[] = {&self[0], &arg[0], &reads[0], nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, self.c_str(), &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    std::string out;
    char buf[64];
    ssize_t n;
    while (rc == 0 && (n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    close(fds[0]);
    int st = 0;
    if (rc == 0)
        waitpid(pid, &st, 0);
    return rc == 0 && WIFEXITED(st) && WEXITSTATUS(st) == 0 ? atof(out.c_str()) : -1;
}

void BM_RecordedPair(benchmark::State& state)
{
    const int depth = int(state.range(0));
    double plain = 0, recorded = 0;
    for (auto _ : state)
    {
        const double p = runChild(false, depth), r = runChild(true, depth);
        if (p <= 0 || r <= 0)
        {
            state.SkipWithError("a child failed");
            return;
        }
        plain += p;
        recorded += r;
    }
    const double n = double(state.iterations());
    state.counters["plain_ns"] = plain / n;
    state.counters["recorded_ns"] = recorded / n;
    state.counters["ratio"] = recorded / plain;
}
BENCHMARK(BM_RecordedPair)->Arg(10)->Arg(40)->Iterations(6)->Unit(benchmark::kMillisecond);

void BM_UnwindFloor(benchmark::State& state)
{
    const int depth = int(state.range(0));
    double plain = 0, floor = 0;
    for (auto _ : state)
    {
        const double p = runChild(false, depth), f = runChild(false, depth, depth);
        if (p <= 0 || f <= 0)
        {
            state.SkipWithError("a child failed");
            return;
        }
        plain += p;
        floor += f;
    }
    const double n = double(state.iterations());
    state.counters["plain_ns"] = plain / n;
    state.counters["floor_ns"] = floor / n;
    state.counters["ratio"] = floor / plain;
}
BENCHMARK(BM_UnwindFloor)->Arg(10)->Arg(40)->Iterations(6)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && strcmp(argv[1], "--child") == 0)
        return child(argc > 2 ? atoi(argv[2]) : 0);
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    self = n > 0 ? std::string(path, size_t(n)) : argv[0];
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

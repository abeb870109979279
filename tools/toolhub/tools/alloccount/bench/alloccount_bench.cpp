// The accounting's cost per malloc/free pair of 64 bytes: a child started
// with liballoccount preloaded against the same loop in a child without it,
// in alternating blocks of the same run, in a world of its own. "ratio" =
// the instrumented pair's time / the plain pair's: mode "accu" with the
// node's recording off (the goal is at most 3), "szC" off, and "kev" with
// the recording on. BM_WatchedRead: a 4 KiB read with libiowatch preloaded
// and the recording off, against the plain read.
#include <benchmark/benchmark.h>

#include <plat/test/World.hpp>

#include <chrono>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int kPairs = 400000;

__attribute__((noinline)) void pairs(int n)
{
    for (int i = 0; i < n; ++i)
    {
        void* p = malloc(64);
        benchmark::DoNotOptimize(p);
        free(p);
    }
}

// The child: the loop's nanoseconds per pair on standard output.
int child()
{
    pairs(kPairs / 10); // warm the allocator
    const auto t0 = std::chrono::steady_clock::now();
    pairs(kPairs);
    const auto t1 = std::chrono::steady_clock::now();
    printf("%.3f\n", std::chrono::duration<double, std::nano>(t1 - t0).count() / kPairs);
    fflush(stdout); // before the library's last list
    return 0;
}

constexpr int kReads = 200000;

// The child of the reads: nanoseconds per 4 KiB read of /dev/zero.
int readChild()
{
    const int fd = open("/dev/zero", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 1;
    static char buf[4096];
    for (int i = 0; i < kReads / 10; ++i)
        benchmark::DoNotOptimize(read(fd, buf, sizeof buf));
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kReads; ++i)
        benchmark::DoNotOptimize(read(fd, buf, sizeof buf));
    const auto t1 = std::chrono::steady_clock::now();
    printf("%.3f\n", std::chrono::duration<double, std::nano>(t1 - t0).count() / kReads);
    fflush(stdout);
    return 0;
}

std::string self;

double runChild(plat::test::World& w, const std::vector<std::string>& env, const char* what)
{
    auto p = w.spawn("local", {self, what}, env);
    std::string line;
    const bool got = p->readLine(line, 60000);
    const int st = p->wait(60000);
    return got && WIFEXITED(st) && WEXITSTATUS(st) == 0 ? atof(line.c_str()) : -1;
}

// Alternating blocks of the plain child and the instrumented one (env);
// their nanoseconds and the ratio as counters, the latter's as name_ns.
void alternate(benchmark::State& state, plat::test::World& w, const std::vector<std::string>& env, const char* what,
               const std::string& name)
{
    double plain = 0, other = 0;
    for (auto _ : state)
    {
        const double p = runChild(w, {"LD_PRELOAD="}, what), c = runChild(w, env, what);
        if (p <= 0 || c <= 0)
        {
            state.SkipWithError("a child failed");
            return;
        }
        plain += p;
        other += c;
    }
    const double n = double(state.iterations());
    state.counters["plain_ns"] = plain / n;
    state.counters[name + "_ns"] = other / n;
    state.counters["ratio"] = other / plain;
}

// range(0): 0 "accu", 1 "szC", 2 "kev" with the recording on.
void BM_AccountedPair(benchmark::State& state)
{
    static const char* const modes[] = {"accu", "szC", "kev"};
    const int m = int(state.range(0));
    state.SetLabel(modes[m]);
    plat::test::World w;
    if (m == 2)
        w.enableKtrace("local");
    alternate(state, w, {std::string("LD_PRELOAD=") + ALLOCCOUNT_LIBRARY, std::string("MALLOC_G_ACMODE=") + modes[m]},
              "--child", "counted");
}
BENCHMARK(BM_AccountedPair)->Arg(0)->Arg(1)->Arg(2)->Iterations(6)->Unit(benchmark::kMillisecond);

void BM_WatchedRead(benchmark::State& state)
{
    plat::test::World w;
    alternate(state, w, {std::string("LD_PRELOAD=") + IOWATCH_LIBRARY}, "--read", "watched");
}
BENCHMARK(BM_WatchedRead)->Iterations(6)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && strcmp(argv[1], "--child") == 0)
        return child();
    if (argc > 1 && strcmp(argv[1], "--read") == 0)
        return readChild();
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    self = n > 0 ? std::string(path, size_t(n)) : argv[0];
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

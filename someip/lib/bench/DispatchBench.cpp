// The dispatcher's cost per descriptor event against a bare epoll loop, and
// the wake-up of a loop by a timer posted from another thread.
#include <someip/Dispatcher.hpp>

#include <zybench/RatioReporter.hpp>

#include <benchmark/benchmark.h>

#include <atomic>
#include <future>
#include <sys/epoll.h>
#include <thread>
#include <unistd.h>

using namespace SomeIP;

namespace
{

struct Pipe
{
    Pipe()
    {
        if (pipe(fd) != 0)
            fd[0] = fd[1] = -1;
    }
    ~Pipe()
    {
        close(fd[0]);
        close(fd[1]);
    }
    int fd[2];
};

struct ReadOne : CHandler
{
    int exec(int fd, int) override
    {
        char c;
        if (::read(fd, &c, 1) == 1)
            ++reads;
        return 0;
    }
    long reads = 0;
};

void BM_DispatchFdEvent(benchmark::State& state)
{
    CDispatcher disp;
    Pipe p;
    auto h = std::make_shared<ReadOne>();
    disp.addFD(p.fd[0], WATCH_READ, h);
    disp.step(); // the start-up wake-up
    const char c = 'x';
    for (auto _ : state)
    {
        if (::write(p.fd[1], &c, 1) != 1)
            state.SkipWithError("write");
        disp.step();
    }
    if (h->reads != static_cast<long>(state.iterations()))
        state.SkipWithError("missed reads");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DispatchFdEvent);

void BM_RawEpollFdEvent(benchmark::State& state)
{
    Pipe p;
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = p.fd[0];
    epoll_ctl(ep, EPOLL_CTL_ADD, p.fd[0], &ev);
    const char c = 'x';
    long reads = 0;
    for (auto _ : state)
    {
        if (::write(p.fd[1], &c, 1) != 1)
            state.SkipWithError("write");
        epoll_event got[16];
        const int n = epoll_wait(ep, got, 16, 3000);
        for (int i = 0; i < n; ++i)
        {
            char b;
            if (::read(got[i].data.fd, &b, 1) == 1)
                ++reads;
        }
    }
    close(ep);
    if (reads != static_cast<long>(state.iterations()))
        state.SkipWithError("missed reads");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawEpollFdEvent);

// An addTimer of 0 ms posted from this thread until its handler ran in the loop.
struct Dummy : Dispatchable
{
    int singleDispatch() override { return 0; }
    bool isReadyToDispatch() override { return false; }
};

struct Fired : CHandler
{
    int exec(int, int) override
    {
        count.fetch_add(1, std::memory_order_release);
        return 0;
    }
    std::atomic<long> count{0};
};

void BM_ForeignThreadWake(benchmark::State& state)
{
    Dummy dummy;
    CDispatcher disp;
    dummy.registerDispatcherToThis(disp);
    disp.initRun();
    auto loop = std::async(std::launch::async, [&] { disp.run(); });
    auto h = std::make_shared<Fired>();
    long want = 0;
    for (auto _ : state)
    {
        ++want;
        disp.addTimer(0, h, false);
        while (h->count.load(std::memory_order_acquire) < want)
        {
        }
    }
    disp.stop();
    loop.get();
    dummy.unregisterDispatcherFromThis(disp);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ForeignThreadWake)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> storage;
    if (!zybench::initInterleaved(argc, argv, storage))
        return 1;
    zybench::CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_DispatchFdEvent", "BM_RawEpollFdEvent", 1.3);
    benchmark::Shutdown();
    return 0;
}

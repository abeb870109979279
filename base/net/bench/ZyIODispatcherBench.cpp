// The reactor loop against a raw poll(2) loop doing the same work: one
// byte ping-ponged over a local socket pair, one event per turn.
#include <corekit_net/ZyIODispatcher.hpp>
#include <corekit_net/ZyIOPipe.hpp>
#include <corekit_net/ZyIOSocket.hpp>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace
{
// Baseline: the same ping-pong with poll(2) and direct reads/writes.
void BM_RawPollPingPong(benchmark::State& state)
{
    int fds[2];
    ZyIO::Pipe::create(fds);
    char c = 'x';
    for (auto _ : state)
    {
        (void)_;
        ::write(fds[1], &c, 1);
        pollfd pfd = {fds[0], POLLIN, 0};
        ::poll(&pfd, 1, -1);
        ::read(fds[0], &c, 1);
    }
    ZyIO::Pipe::destroy(fds);
}
BENCHMARK(BM_RawPollPingPong);

// A read handler that stays registered: the steady state of a reader.
class Drain : public ZyIO::HandlerBase
{
public:
    typedef ZyIO::ReadEventTraits EventTraits;
    bool eval(int fd, short) override
    {
        char c;
        ::read(fd, &c, 1);
        return true;
    }
};

void BM_ReactorPersistentRead(benchmark::State& state)
{
    ZyIO::Dispatcher d;
    int fds[2];
    ZyIO::Pipe::create(fds);
    d.enqueueEvent(fds[0], new Drain());
    char c = 'x';
    for (auto _ : state)
    {
        (void)_;
        ::write(fds[1], &c, 1);
        d.poll(0);
    }
    d.doRemoveAll(fds[0]);
    ZyIO::Pipe::destroy(fds);
}
BENCHMARK(BM_ReactorPersistentRead);

// One-shot operations queued per message: a write through the write
// queue and a read_all of one byte, as a transport does per frame.
struct ReadCb
{
    bool operator()(unsigned int, ZyIO::error_code) const { return false; }
};
struct WriteCb
{
    bool operator()(unsigned int, unsigned int, ZyIO::error_code) const { return false; }
};

void BM_ReactorOneShotWriteAndRead(benchmark::State& state)
{
    ZyIO::Dispatcher d;
    int fds[2];
    ZyIO::Pipe::create(fds);
    ZyIO::StreamSocket<ZyIO::Unix::Endpoint> a(&d, fds[0]);
    ZyIO::StreamSocket<ZyIO::Unix::Endpoint> b(&d, fds[1]);
    static char const out = 'x';
    char in;
    for (auto _ : state)
    {
        (void)_;
        b.async_write_all(&out, 1u, WriteCb());
        a.async_read_all(&in, 1u, ReadCb());
        d.poll(0); // the write
        d.poll(0); // the read
    }
}
BENCHMARK(BM_ReactorOneShotWriteAndRead);

// A reader that queues its next read from inside the completion (header
// then body, as the TCP reader does): the registration never changes.
struct Requeue
{
    ZyIO::StreamSocket<ZyIO::Unix::Endpoint>* socket;
    char* buffer;
    bool onRead(unsigned int, ZyIO::error_code) const
    {
        socket->async_read_all(buffer, 1u, *this);
        return false;
    }
    bool operator()(unsigned int n, ZyIO::error_code ec) const { return onRead(n, ec); }
};

void BM_ReactorReadRequeuedInCallback(benchmark::State& state)
{
    ZyIO::Dispatcher d;
    int fds[2];
    ZyIO::Pipe::create(fds);
    ZyIO::StreamSocket<ZyIO::Unix::Endpoint> a(&d, fds[0]);
    char buffer = 0;
    Requeue first = {&a, &buffer};
    a.async_read_all(&buffer, 1u, first);
    char c = 'x';
    for (auto _ : state)
    {
        (void)_;
        ::write(fds[1], &c, 1);
        d.poll(0);
    }
    ::close(fds[1]);
}
BENCHMARK(BM_ReactorReadRequeuedInCallback);

// Baseline for the one above: the same two transfers with poll(2).
void BM_RawPollWriteAndRead(benchmark::State& state)
{
    int fds[2];
    ZyIO::Pipe::create(fds);
    char c = 'x';
    for (auto _ : state)
    {
        (void)_;
        pollfd w = {fds[1], POLLOUT, 0};
        ::poll(&w, 1, -1);
        ::send(fds[1], &c, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        pollfd r = {fds[0], POLLIN, 0};
        ::poll(&r, 1, -1);
        ::recv(fds[0], &c, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    ZyIO::Pipe::destroy(fds);
}
BENCHMARK(BM_RawPollWriteAndRead);

// A native timer of 0 ms started and run to expiry through the loop,
// against the same timerfd work done by hand.
struct Once
{
    bool operator()(ZyIO::error_code) const { return false; }
};

void BM_ReactorNativeTimerExpiry(benchmark::State& state)
{
    ZyIO::Dispatcher d;
    ZyIO::NativeTimer timer(d);
    for (auto _ : state)
    {
        (void)_;
        timer.start(0, Once());
        d.poll(0);
    }
}
BENCHMARK(BM_ReactorNativeTimerExpiry);

void BM_RawTimerfdExpiry(benchmark::State& state)
{
    int const tfd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    int const ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev = {};
    ev.events = EPOLLIN;
    epoll_ctl(ep, EPOLL_CTL_ADD, tfd, &ev);
    for (auto _ : state)
    {
        (void)_;
        itimerspec when = {};
        when.it_value.tv_nsec = 1;
        timerfd_settime(tfd, 0, &when, nullptr);
        epoll_event out;
        epoll_wait(ep, &out, 1, -1);
        std::uint64_t n;
        ::read(tfd, &n, sizeof(n));
    }
    ::close(ep);
    ::close(tfd);
}
BENCHMARK(BM_RawTimerfdExpiry);
} // namespace

BENCHMARK_MAIN();

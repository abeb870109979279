// Message round trips against a raw socket ping-pong of the same payload.
//
// BM_UnixSocketPingPong: the baseline, two processes over an AF_UNIX
// SOCK_SEQPACKET pair. BM_MsgRoundTrip/local: send/receive/reply between two
// threads of one process. BM_MsgRoundTrip/process: the same between two
// processes; /process/nospin the same with spinning before sleeps turned off
// in both. Compare the figures of one run as ratios.
#include <plat/neutrino.h>

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Times the echo of one payload between two sides. The message cases share round_trips as the
// client and serve as the echoing server, and differ in where the server runs: in a thread, or in
// a forked child that hands its channel id back through a pipe. The nospin case wraps the process
// case in a changed spin setting.
extern "C" int plat__spin_us(int us);

namespace
{

// Largest payload. Both echo sides receive into a buffer of this size, so a bigger Arg below needs
// a bigger kMax.
constexpr size_t kMax = 65536;

void BM_UnixSocketPingPong(benchmark::State& state)
{
    size_t n = size_t(state.range(0));
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) < 0)
    {
        state.SkipWithError("socketpair");
        return;
    }
    // Asks for 4 * 65536 = 262144 bytes, since a SOCK_SEQPACKET record has to fit the send buffer
    // whole.
    int sz = 4 * int(kMax);
    for (int s : sv)
    {
        setsockopt(s, SOL_SOCKET, SO_SNDBUF, &sz, sizeof sz);
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &sz, sizeof sz);
    }
    pid_t pid = fork();
    if (pid == 0)
    {
        // If the child kept this copy of the parent's end, its recv would never report the end of
        // the connection and the parent's waitpid would hang.
        close(sv[0]);
        std::vector<char> b(kMax);
        for (;;)
        {
            ssize_t r = recv(sv[1], b.data(), b.size(), 0);
            if (r <= 0 || send(sv[1], b.data(), size_t(r), MSG_NOSIGNAL) != r)
                _exit(0);
        }
    }
    close(sv[1]);
    std::vector<char> m(n, 'a'), r(n);
    for (auto _ : state)
    {
        // SOCK_SEQPACKET keeps record boundaries, so one recv takes the whole echo and no
        // gathering loop is needed.
        if (send(sv[0], m.data(), n, MSG_NOSIGNAL) != ssize_t(n) || recv(sv[0], r.data(), n, 0) != ssize_t(n))
        {
            state.SkipWithError("ping-pong broke");
            break;
        }
    }
    // Must come before waitpid: the close makes the child's recv return 0, which ends its loop.
    close(sv[0]);
    waitpid(pid, nullptr, 0);
    // The payload travels out and back: 1000 iterations of 16 bytes count as 32000.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n) * 2);
}

void serve(int chid, bool* stop)
{
    std::vector<char> b(kMax);
    for (;;)
    {
        struct plat_msg_info info;
        int r = plat_msg_receive(chid, b.data(), b.size(), &info);
        if (r < 0)
            return;
        // A pulse arrives as 0 and gets no reply. The flag is looked at only here, so setting it
        // without a pulse leaves the loop blocked in receive.
        if (r == 0)
        {
            if (stop && *stop)
                return;
            continue;
        }
        plat_msg_reply(r, 0, b.data(), size_t(info.msglen));
    }
}

void round_trips(benchmark::State& state, int coid)
{
    size_t n = size_t(state.range(0));
    std::vector<char> m(n, 'b'), r(n);
    for (auto _ : state)
    {
        if (plat_msg_send(coid, m.data(), n, r.data(), n) < 0)
        {
            state.SkipWithError("send failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n) * 2);
}

void BM_MsgRoundTripLocal(benchmark::State& state)
{
    int chid = plat_channel_create(0);
    int coid = plat_connect_attach(0, 0, chid, PLAT_NTO_SIDE_CHANNEL, 0);
    bool stop = false;
    std::thread t(serve, chid, &stop);
    round_trips(state, coid);
    // Set before the pulse is sent; the other way round the server could take the pulse, still see
    // false and block again, and join would never return.
    stop = true;
    plat_msg_send_pulse(coid, 1, 1, 0);
    t.join();
    plat_connect_detach(coid);
    plat_channel_destroy(chid);
}

void BM_MsgRoundTripProcess(benchmark::State& state)
{
    int p[2];
    if (pipe(p) < 0)
    {
        state.SkipWithError("pipe");
        return;
    }
    pid_t pid = fork();
    if (pid == 0)
    {
        close(p[0]);
        int chid = plat_channel_create(0);
        // The id also tells the parent that the channel exists. A failed create sends its negative
        // value, which the parent's chid < 0 check catches.
        if (write(p[1], &chid, sizeof chid) != sizeof chid)
            _exit(1);
        serve(chid, nullptr);
        _exit(0);
    }
    // With the parent's write end closed, the read below returns 0 instead of blocking if the
    // child dies before writing.
    close(p[1]);
    int chid = -1;
    if (read(p[0], &chid, sizeof chid) != sizeof chid || chid < 0)
    {
        state.SkipWithError("server did not start");
        return;
    }
    close(p[0]);
    int coid = plat_connect_attach(0, pid, chid, PLAT_NTO_SIDE_CHANNEL, 0);
    if (coid < 0)
        state.SkipWithError("attach failed");
    else
        round_trips(state, coid);
    // The child's serve got no stop flag, so it is ended by a signal and then reaped.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    if (coid >= 0)
        plat_connect_detach(coid);
}

void BM_MsgRoundTripProcessNoSpin(benchmark::State& state)
{
    const int before = plat__spin_us(0); // the forked server inherits it
    BM_MsgRoundTripProcess(state);
    // Puts the earlier setting back, so cases that run later in this process are not measured with
    // spinning off.
    plat__spin_us(before);
}

} // namespace

BENCHMARK(BM_UnixSocketPingPong)->Arg(16)->Arg(4096)->Arg(65536);
BENCHMARK(BM_MsgRoundTripLocal)->Name("BM_MsgRoundTrip/local")->Arg(16)->Arg(4096)->Arg(65536);
BENCHMARK(BM_MsgRoundTripProcess)->Name("BM_MsgRoundTrip/process")->Arg(16)->Arg(4096)->Arg(65536);
BENCHMARK(BM_MsgRoundTripProcessNoSpin)->Name("BM_MsgRoundTrip/process/nospin")->Arg(16)->Arg(4096)->Arg(65536);

BENCHMARK_MAIN();

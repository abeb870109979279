// Served-path calls between two processes (the trace record path: a write
// per record; the registry path: a devctl per command). Compare with
// BM_UnixSocketPingPong and BM_MsgRoundTrip/process of the same run.
#include <plat/fd.h>
#include <plat/iofunc.h>

#include <benchmark/benchmark.h>
#include <zybench/ServedPath.hpp>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
using Server = zybench::CServedPath;

void BM_ServedWrite(benchmark::State& state)
{
    Server srv;
    // A failed start() skips the open and gives -1, so both failures leave through the one check
    // below.
    int fd = srv.start() ? plat_open(srv.path.c_str(), O_WRONLY) : -1;
    if (fd < 0)
    {
        state.SkipWithError("no served path");
        return;
    }
    // Allocated and filled before the loop, so the timed part holds only the plat_write call and
    // its check; a short write counts as a failure too.
    std::vector<char> m(size_t(state.range(0)), 'w');
    for (auto _ : state)
        if (plat_write(fd, m.data(), m.size()) != (ssize_t)m.size())
        {
            state.SkipWithError("write failed");
            break;
        }
    plat_close(fd);
    // Bytes are counted one way: 1000 iterations at argument 4096 report 4,096,000.
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_ServedDevctl(benchmark::State& state)
{
    Server srv;
    int fd = srv.start() ? plat_open(srv.path.c_str(), O_RDWR) : -1;
    if (fd < 0)
    {
        state.SkipWithError("no served path");
        return;
    }
    std::vector<char> m(size_t(state.range(0)), 'd');
    // The command word is the same for both argument sizes; the length travels separately as
    // m.size().
    int dcmd = PLAT_DIO_(PLAT_DEVDIR_TOFROM, 5, 2, 0);
    // The buffer is not refilled between rounds, so anything a reply leaves in it goes out with
    // the next call.
    for (auto _ : state)
        if (plat_devctl(fd, dcmd, m.data(), m.size(), nullptr) != 0)
        {
            state.SkipWithError("devctl failed");
            break;
        }
    plat_close(fd);
}

} // namespace

BENCHMARK(BM_ServedWrite)->Arg(16)->Arg(4096)->Arg(65536);
BENCHMARK(BM_ServedDevctl)->Arg(16)->Arg(296);

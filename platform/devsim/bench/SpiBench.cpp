// A 4 KiB SPI transfer (write, then read the MISO bytes) through a Board's
// SpiDevice, against a bare libplat resource manager that only copies
// (zybench's served path: the write's bytes kept, the read answering them),
// both served by a child process of their own.
#include "DevsimBench.hpp"

#include <devsim/Board.hpp>
#include <devsim/SpiDevice.hpp>

#include <plat/dispatch.h>
#include <plat/fd.h>
#include <plat/iofunc.h>

#include <benchmark/benchmark.h>
#include <zybench/ServedPath.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr size_t kTransfer = 4096;

[[noreturn]] void serveBoard(const char* path, int ready)
{
    static devsim::Board board("bench");
    board.emplace<devsim::SpiDevice>(path); // idle answers: 0xFF per byte
    char ok = board.start(1) == 0 ? 1 : 0;
    if (write(ready, &ok, 1) != 1 || !ok)
        _exit(1);
    for (;;)
        pause();
}

// A child serving path; killed by the destructor.
struct Server
{
    pid_t pid = -1;
    bool start(void (*serve)(const char*, int), const char* path)
    {
        int p[2];
        if (pipe(p) != 0)
            return false;
        pid = fork();
        if (pid == 0)
        {
            close(p[0]);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            serve(path, p[1]);
        }
        close(p[1]);
        char ok = 0;
        bool r = pid > 0 && read(p[0], &ok, 1) == 1 && ok == 1;
        close(p[0]);
        return r;
    }
    ~Server()
    {
        if (pid > 0)
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

void transferLoop(benchmark::State& state, int fd)
{
    if (fd < 0)
    {
        state.SkipWithError("no served path");
        return;
    }
    std::vector<uint8_t> out(kTransfer, 0x5A), in(kTransfer);
    for (auto _ : state)
        if (plat_write(fd, out.data(), out.size()) != (ssize_t)kTransfer ||
            plat_read(fd, in.data(), in.size()) != (ssize_t)kTransfer)
        {
            state.SkipWithError("transfer failed");
            break;
        }
    plat_close(fd);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTransfer));
}

void BM_SpiTransfer4K(benchmark::State& state)
{
    devsimbench::world();
    Server srv;
    transferLoop(state, srv.start(serveBoard, "/dev/spi20") ? plat_open("/dev/spi20", O_RDWR) : -1);
}

void BM_BareCopy4K(benchmark::State& state)
{
    devsimbench::world();
    zybench::CServedPath srv;
    transferLoop(state, srv.start() ? plat_open(srv.path.c_str(), O_RDWR) : -1);
}

} // namespace

BENCHMARK(BM_SpiTransfer4K)->UseRealTime();
BENCHMARK(BM_BareCopy4K)->UseRealTime();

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

// The child's end: a board with one SPI node, serving until killed.
[[noreturn]] void serveBoard(int ready)
{
    static devsim::Board board("bench");
    board.emplace<devsim::SpiDevice>("/dev/spi20"); // idle answers: 0xFF per byte
    char ok = board.start(1) == 0 ? 1 : 0;
    if (write(ready, &ok, 1) != 1 || !ok)
        _exit(1);
    for (;;)
        pause();
}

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
    zybench::CServedChild srv;
    transferLoop(state, srv.startChild(serveBoard) ? plat_open("/dev/spi20", O_RDWR) : -1);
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

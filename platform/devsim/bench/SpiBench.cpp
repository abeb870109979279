// A 4 KiB SPI transfer (write, then read the MISO bytes) through a Board's
// SpiDevice, against a bare libplat resource manager that only copies (the
// write's bytes kept, the read answering them), both served by a child
// process of their own.
#include "DevsimBench.hpp"

#include <devsim/Board.hpp>
#include <devsim/SpiDevice.hpp>

#include <plat/dispatch.h>
#include <plat/fd.h>
#include <plat/iofunc.h>

#include <benchmark/benchmark.h>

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

std::vector<char>& copyStore()
{
    static std::vector<char> b(65536);
    return b;
}
size_t gStored = 0;

int copyWrite(plat_resmgr_context_t* ctp, plat_io_write_t* msg, plat_iofunc_ocb_t*)
{
    size_t n = std::min<size_t>((size_t)std::max(0, msg->nbytes), copyStore().size());
    long got = plat_resmgr_msgread(ctp, copyStore().data(), n, PLAT_IO_WRITE_HDR);
    if (got < 0)
        return errno;
    gStored = (size_t)got;
    PLAT_IO_SET_WRITE_NBYTES(ctp, got);
    return 0;
}

int copyRead(plat_resmgr_context_t* ctp, plat_io_read_t* msg, plat_iofunc_ocb_t*)
{
    size_t n = std::min<size_t>((size_t)std::max(0, msg->nbytes), gStored);
    gStored = 0;
    PLAT_IO_SET_READ_NBYTES(ctp, n);
    PLAT_SETIOV(ctp->iov, copyStore().data(), n);
    return PLAT_RESMGR_NPARTS(1);
}

// The child's end: serve until killed.
[[noreturn]] void serveBare(const char* path, int ready)
{
    plat_dispatch_t* dpp = plat_dispatch_create();
    static plat_resmgr_connect_funcs_t cf;
    static plat_resmgr_io_funcs_t io;
    static plat_iofunc_attr_t attr;
    plat_iofunc_func_init(PLAT_RESMGR_CONNECT_NFUNCS, &cf, PLAT_RESMGR_IO_NFUNCS, &io);
    io.write = copyWrite;
    io.read = copyRead;
    plat_iofunc_attr_init(&attr, S_IFCHR | 0600, nullptr, nullptr);
    plat_resmgr_attr_t ra;
    std::memset(&ra, 0, sizeof ra);
    ra.nparts_max = 1;
    ra.msg_max_size = 8192 + 64;
    char ok = dpp && plat_resmgr_attach(dpp, &ra, path, 0, 0, &cf, &io, &attr) >= 0 ? 1 : 0;
    if (write(ready, &ok, 1) != 1 || !ok)
        _exit(1);
    plat_dispatch_context_t* ctp = plat_dispatch_context_alloc(dpp);
    for (;;)
        if (plat_dispatch_block(ctp))
            plat_dispatch_handler(ctp);
}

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

void transferLoop(benchmark::State& state, void (*serve)(const char*, int), const char* path)
{
    devsimbench::world();
    Server srv;
    int fd = srv.start(serve, path) ? plat_open(path, O_RDWR) : -1;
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
    transferLoop(state, serveBoard, "/dev/spi20");
}

void BM_BareCopy4K(benchmark::State& state)
{
    transferLoop(state, serveBare, "/dev/bare-copy");
}

} // namespace

BENCHMARK(BM_SpiTransfer4K)->UseRealTime();
BENCHMARK(BM_BareCopy4K)->UseRealTime();

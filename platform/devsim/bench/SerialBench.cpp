// A 256-byte write and its answer over a Board's SerialPort whose model
// echoes every batch, against a bare pty echo (a child that copies its
// master's input back), both in a child process of their own. The unit's
// side is the same in both: a raw pty slave, read until the whole answer
// is back.
#include "DevsimBench.hpp"

#include <devsim/Board.hpp>
#include <devsim/SerialPort.hpp>

#include <plat/fd.h>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr size_t kSerialMessage = 256;

// The child's end of both cases: reports through ready (a status byte, then
// for the bare echo the slave's name), then serves until killed.
[[noreturn]] void serveSerialBoard(int ready)
{
    static devsim::Board board("serbench");
    auto& port = board.emplace<devsim::SerialPort>("/dev/ser1");
    port.setReceiver([&port](const devsim::Bytes& b) { port.send(b); });
    char ok = board.start(1) == 0 ? 1 : 0;
    if (write(ready, &ok, 1) != 1 || !ok)
        _exit(1);
    for (;;)
        pause();
}

[[noreturn]] void serveBarePty(int ready)
{
    int m = posix_openpt(O_RDWR | O_NOCTTY);
    char name[128] = {};
    char ok = m >= 0 && grantpt(m) == 0 && unlockpt(m) == 0 && ptsname_r(m, name, sizeof name) == 0 ? 1 : 0;
    // A slave of its own, raw, as the port keeps one.
    int s = ok ? open(name, O_RDWR | O_NOCTTY) : -1;
    termios t;
    if (s < 0 || tcgetattr(s, &t) != 0)
        ok = 0;
    else
    {
        cfmakeraw(&t);
        tcsetattr(s, TCSANOW, &t);
    }
    if (write(ready, &ok, 1) != 1 || !ok || write(ready, name, sizeof name) != ssize_t(sizeof name))
        _exit(1);
    char buf[4096];
    for (;;)
    {
        ssize_t n = read(m, buf, sizeof buf);
        for (ssize_t done = 0; n > 0 && done < n;)
        {
            ssize_t w = write(m, buf + done, size_t(n - done));
            if (w <= 0)
                break;
            done += w;
        }
    }
}

struct SerialServer
{
    pid_t pid = -1;
    std::string slave;
    bool start(void (*serve)(int), bool named)
    {
        int p[2];
        if (pipe(p) != 0)
            return false;
        pid = fork();
        if (pid == 0)
        {
            close(p[0]);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            serve(p[1]);
        }
        close(p[1]);
        char ok = 0;
        bool r = pid > 0 && read(p[0], &ok, 1) == 1 && ok == 1;
        if (r && named)
        {
            char name[128];
            r = read(p[0], name, sizeof name) == ssize_t(sizeof name);
            slave.assign(name, strnlen(name, sizeof name));
        }
        close(p[0]);
        return r;
    }
    ~SerialServer()
    {
        if (pid > 0)
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

void echoLoop(benchmark::State& state, int fd)
{
    std::vector<uint8_t> out(kSerialMessage), in(kSerialMessage);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = uint8_t(i);
    for (auto _ : state)
    {
        bool ok = write(fd, out.data(), out.size()) == ssize_t(out.size());
        for (size_t got = 0; ok && got < in.size();)
        {
            ssize_t n = read(fd, in.data() + got, in.size() - got);
            ok = n > 0;
            got += ok ? size_t(n) : 0;
        }
        if (!ok || in != out)
        {
            state.SkipWithError("echo failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * kSerialMessage));
}

void BM_SerialEcho256(benchmark::State& state)
{
    devsimbench::world();
    SerialServer srv;
    int fd = srv.start(serveSerialBoard, false) ? plat_open("/dev/ser1", O_RDWR) : -1;
    if (fd < 0)
    {
        state.SkipWithError("no serial port");
        return;
    }
    echoLoop(state, fd);
    plat_close(fd);
}

void BM_BarePtyEcho256(benchmark::State& state)
{
    SerialServer srv;
    int fd = srv.start(serveBarePty, true) ? open(srv.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (fd < 0)
    {
        state.SkipWithError("no pty");
        return;
    }
    echoLoop(state, fd);
    close(fd);
}

} // namespace

BENCHMARK(BM_SerialEcho256)->UseRealTime();
BENCHMARK(BM_BarePtyEcho256)->UseRealTime();

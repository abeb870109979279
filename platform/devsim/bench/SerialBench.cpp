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
#include <zybench/ServedPath.hpp>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr size_t kSerialMessage = 256;

// The child's end of the model case: a board whose port echoes each batch.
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

// The child's end of the bare case: copies the master's input back.
[[noreturn]] void serveBarePty(int master, int ready)
{
    char ok = 1;
    if (write(ready, &ok, 1) != 1)
        _exit(1);
    char buf[4096];
    for (;;)
    {
        ssize_t n = read(master, buf, sizeof buf);
        for (ssize_t done = 0; n > 0 && done < n;)
        {
            ssize_t w = write(master, buf + done, size_t(n - done));
            if (w <= 0)
                break;
            done += w;
        }
    }
}

// A raw pty pair as the port makes it (the slave kept open beside the
// unit's): the master, and the slave's name in name.
int barePty(std::string& name, int& kept)
{
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char buf[128] = {};
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0 || ptsname_r(m, buf, sizeof buf) != 0 ||
        (kept = open(buf, O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0)
    {
        if (m >= 0)
            close(m);
        return -1;
    }
    termios t;
    if (tcgetattr(kept, &t) == 0)
    {
        cfmakeraw(&t);
        tcsetattr(kept, TCSANOW, &t);
    }
    name = buf;
    return m;
}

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
    zybench::CServedChild srv;
    int fd = srv.startChild(serveSerialBoard) ? plat_open("/dev/ser1", O_RDWR) : -1;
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
    std::string name;
    int kept = -1;
    const int master = barePty(name, kept);
    zybench::CServedChild srv;
    const bool started = master >= 0 && srv.startChild([master](int ready) { serveBarePty(master, ready); });
    int fd = started ? open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (fd < 0)
        state.SkipWithError("no pty");
    else
        echoLoop(state, fd);
    for (int x : {fd, kept, master})
        if (x >= 0)
            close(x);
}

} // namespace

BENCHMARK(BM_SerialEcho256)->UseRealTime();
BENCHMARK(BM_BarePtyEcho256)->UseRealTime();

// A durable 4 KiB write and read through the file handler against the same
// bytes through plain system calls, in a directory of the build tree (a
// disk, not tmpfs, so that fsync costs what it costs).
#include <persistency/IoHandler.hpp>
#include <persistency/IoSlotMask.hpp>

#include <benchmark/benchmark.h>

#include <climits>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The path comes from the running executable, so the files land beside the binary whatever the
// working directory: /b/bench/pers gives /b/bench/persistency_bench_files. If the link can't be
// read, "./x" makes it ./persistency_bench_files.
std::string benchDir()
{
    char exe[PATH_MAX] = {0};
    // readlink adds no terminator, so the string is built from the returned length.
    ssize_t const n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    std::string dir = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string("./x");
    dir = dir.substr(0, dir.rfind('/')) + "/persistency_bench_files";
    mkdir(dir.c_str(), 0700);
    return dir;
}

struct Setup
{
    CPersStorageConfig config;
    CIoHandlerNorGuardianHolder* holder = nullptr;
    ZyTrackedRef ref;
    std::string dir;

    Setup()
    {
        dir = benchDir();
        config.normalPath = CZyPath(dir.c_str());
        config.earlyPath = CZyPath((dir + "/early").c_str());
        CIoSlotMask::setProfileCount(5);
        holder = new CIoHandlerNorGuardianHolder(&config);
        SPersClientKey key;
        key.application = "Bench";
        key.interfaceName = "Write";
        // Fills ref, which handler() casts, so it has to come before the first handler() call.
        createIoHandler(ref, *holder, key, 2);
        CIoHandler& h = handler();
        tZyUInt32 const token = h.lock();
        CZyBuffer data(4096);
        // The product is cut to 8 bits, so i = 20 gives 260 and stores 4; the pattern repeats
        // every 256 bytes.
        for (unsigned int i = 0; i < 4096; ++i)
            data.getBuffer()[i] = static_cast<tZyUInt8>(i * 13);
        h.getSpace(token)->put(1, 0, CIoElement::TYPE_DATA, 2)->setData(data, 2);
        h.unlock(token);
    }
    CIoHandler& handler() { return *ref.as<CIoHandler>(); }
};

Setup& setup()
{
    // Built on the first call, shared by the benchmarks and never deleted, so no teardown runs at
    // exit.
    static Setup* const s = new Setup();
    return *s;
}

void BM_PersWrite4K(benchmark::State& state)
{
    CIoHandler& h = setup().handler();
    for (auto _ : state)
    {
        if (h.write(true) != eIoDone)
            state.SkipWithError("write failed");
    }
}
// Waiting for the disk uses no CPU time, so wall time is what counts here.
BENCHMARK(BM_PersWrite4K)->UseRealTime();

void BM_DurableWrite4K(benchmark::State& state)
{
    Setup& s = setup();
    CZyByteStream frame;
    CPersChecksum checksum;
    {
        tZyUInt32 const token = s.handler().lock();
        // Framed once from the handler's own space, under its lock and outside the timed loop.
        buildFrame(*s.handler().getSpace(token), checksum, frame);
        s.handler().unlock(token);
    }
    std::string const temp = s.dir + "/plain_frametmp";
    std::string const final = s.dir + "/plain_frame";
    for (auto _ : state)
    {
        int const fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        bool ok = fd >= 0 && write(fd, frame.getData(), frame.getLength()) == static_cast<ssize_t>(frame.getLength());
        // The data must reach the disk before the rename, or a crash could leave the final name on
        // incomplete content. The directory sync below then makes the rename itself durable.
        ok = ok && fsync(fd) == 0;
        // close stands first in the condition so that it runs even after a failed write.
        ok = close(fd) == 0 && ok;
        ok = ok && rename(temp.c_str(), final.c_str()) == 0;
        int const dfd = open(s.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ok = ok && dfd >= 0 && fsync(dfd) == 0;
        close(dfd);
        if (!ok)
            state.SkipWithError("plain write failed");
    }
}
BENCHMARK(BM_DurableWrite4K)->UseRealTime();

void BM_PersRead4K(benchmark::State& state)
{
    CIoHandler& h = setup().handler();
    // Makes sure there is a file to read before timing starts.
    h.write(true);
    for (auto _ : state)
    {
        if (h.read() != eIoDone)
            state.SkipWithError("read failed");
    }
}
BENCHMARK(BM_PersRead4K);

void BM_PlainRead4K(benchmark::State& state)
{
    Setup& s = setup();
    s.handler().write(true);
    std::string const final = s.dir + "/pers_BenchWrite";
    std::string bytes(8192, '\0');
    for (auto _ : state)
    {
        int const fd = open(final.c_str(), O_RDONLY | O_CLOEXEC);
        ssize_t const n = fd >= 0 ? read(fd, &bytes[0], bytes.size()) : -1;
        close(fd);
        // The file holds framing besides the 4096 data bytes, so a count up to 4096 means a short
        // read, and -1 a failed one.
        if (n <= 4096)
            state.SkipWithError("plain read failed");
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_PlainRead4K);
} // namespace

BENCHMARK_MAIN();

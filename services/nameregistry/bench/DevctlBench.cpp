// Cost of one devctl through the command dispatcher, against the cost of
// only moving the request and answer bytes (the baseline); and attach plus
// detach through a running nameregistry, against the same pair in the
// in-process core, at 10 to 10000 registered servers.
#include "../tests/NrTestSupport.hpp"

#include <plat/fd.h>
#include <plat/test/World.hpp>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

using namespace nrtest;

namespace
{
// The number is padded to at least three digits, so i = 7 gives "bench.If007" and i = 1000 gives
// "bench.If1000", and names stay distinct at every size.
void registerMany(Client& server, int n)
{
    for (int i = 0; i < n; ++i)
    {
        char name[32];
        std::snprintf(name, sizeof name, "bench.If%03d", i);
        server.devctl(DCMD_FND_REGISTER_INTERFACE, registerRequest(name, 1, 0, 1, 999999));
    }
}

// Moves the same attach request in and 32 bytes out through the fake port without entering the
// core.
void BM_BaselineRequestCopy(benchmark::State& state)
{
    const Bytes request = attachRequest("bench.If050", 1, 0);
    for (auto _ : state)
    {
        // The port is built inside the timed loop, so filling its message and reply buffers counts
        // in each iteration. Both start with 16 zero bytes, which the read and the write skip
        // through their offset of 16.
        FakePort port;
        port.message.assign(16, 0);
        port.message.insert(port.message.end(), request.begin(), request.end());
        port.replyBuf = port.message;
        // Must be no smaller than the request, because msgRead is told to fill request.size()
        // bytes of it.
        Bytes copy(296);
        port.msgRead(1, copy.data(), request.size(), 16);
        port.msgWrite(1, copy.data(), 32, 16);
        benchmark::DoNotOptimize(port.replyBuf.data());
    }
}
BENCHMARK(BM_BaselineRequestCopy);

// Setup and registration happen before the timed loop, so one iteration is exactly two devctls,
// whatever the number of servers.
void BM_AttachDetach(benchmark::State& state)
{
    Nameregistry core;
    core.init(nullptr, nullptr, "/nonexistent.cfg", 0, false, false);
    Client server(core), client(core);
    registerMany(server, static_cast<int>(state.range(0)));
    const Bytes request = attachRequest("bench.If050", 1, 0);
    // Everything but the last 8 of the 16 bytes is prepared once; the loop fills in those 8.
    Bytes detach;
    version(detach);
    u32(detach, 0);
    detach.resize(16, 0);
    for (auto _ : state)
    {
        const Answer a = client.devctl(DCMD_FND_ATTACH_INTERFACE, request);
        // Carries the 8 bytes at offset 24 of the attach answer to offset 8 of the detach request,
        // which ties each detach to the attach just before it.
        std::memcpy(detach.data() + 8, a.data.data() + 24, 8);
        benchmark::DoNotOptimize(client.devctl(DCMD_FND_DETACH_INTERFACE, detach).devInfo);
    }
}
BENCHMARK(BM_AttachDetach)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

// The daemon of one world serves every row; a test client registers the
// servers in batches, since a row needs more than the previous one.
class CDaemon
{
public:
    // A failure at any step leaves mFd at -1, which registered() reports as false, so the
    // benchmark can skip instead of running without a daemon.
    CDaemon()
    {
        mWorld.enter();
        mDaemon = mWorld.spawn("local", {plat::test::World::binary("nameregistry"), "-d", "-p", kPath});
        // The daemon needs time to create its path. 400 tries with 25 ms between them wait about
        // 10 seconds before giving up.
        for (int i = 0; i < 400 && mFd < 0; ++i)
        {
            mFd = plat_open(kPath, O_RDWR);
            if (mFd < 0)
                usleep(25000);
        }
        mServer = mWorld.spawn("local", {"nameregistry_client"});
        // The order matters: the client is only spoken to once the daemon's path has opened, and
        // its "ready" has to be read before the "ok" that answers the open command.
        if (mFd < 0 || !mServer->expect("ready") || !mServer->writeLine(std::string("open ") + kPath) ||
            !mServer->expect("ok"))
            mFd = -1;
    }
    ~CDaemon()
    {
        if (mFd >= 0)
            plat_close(mFd);
    }
    // At least n servers registered; false when the daemon refused.
    bool registered(int n)
    {
        // mCount lasts across rows, so only the difference is registered: going from 10 to 100
        // sends one batch of 90, and going from 100 to 1000 sends nine of 100. A smaller n sends
        // nothing.
        while (mFd >= 0 && mCount < n)
        {
            const int batch = std::min(100, n - mCount);
            // The prefix holds the count reached so far, "bench.D0x" and then "bench.D10x", so no
            // two batches share one.
            mServer->writeLine("register-many bench.D" + std::to_string(mCount) + "x " + std::to_string(batch));
            if (!mServer->expect("registered-many " + std::to_string(batch)))
                return false;
            mCount += batch;
        }
        return mFd >= 0;
    }
    int fd() const { return mFd; }

private:
    static constexpr const char* kPath = "/srv/nameregistry";
    // Declared first and therefore destroyed last: both processes go before the world they were
    // spawned in.
    plat::test::World mWorld;
    std::unique_ptr<plat::test::Process> mDaemon, mServer;
    int mFd = -1;
    int mCount = 0;
};

// Ended in main, before the platform's own statics go.
std::unique_ptr<CDaemon> gDaemon;

// The library may call this several times per row while it settles on an iteration count; the
// daemon is started by the first call and reused by the others.
void BM_AttachDetachThroughTheDaemon(benchmark::State& state)
{
    if (!gDaemon)
        gDaemon.reset(new CDaemon);
    CDaemon& daemon = *gDaemon;
    if (!daemon.registered(static_cast<int>(state.range(0))))
    {
        state.SkipWithError("nameregistry did not register the servers");
        return;
    }
    // Uses the prefix of the first batch, sent when the count was 0, so every row asks for the
    // same name.
    const Bytes request = attachRequest("bench.D0x5", 1, 0);
    Bytes answer(264), detach;
    version(detach);
    u32(detach, 0);
    detach.resize(16, 0);
    for (auto _ : state)
    {
        // plat_devctl uses one buffer for request and answer, so the previous answer has to be
        // overwritten with the request each time.
        std::copy(request.begin(), request.end(), answer.begin());
        int info = 0;
        // The call can fail in transport (the return value) or be refused by the registry (info);
        // the answer is read only when both are 0.
        if (plat_devctl(daemon.fd(), static_cast<int>(DCMD_FND_ATTACH_INTERFACE), answer.data(), answer.size(),
                        &info) != 0 ||
            info != 0)
        {
            state.SkipWithError("attach failed");
            break;
        }
        std::memcpy(detach.data() + 8, answer.data() + 24, 8);
        if (plat_devctl(daemon.fd(), static_cast<int>(DCMD_FND_DETACH_INTERFACE), detach.data(), detach.size(),
                        &info) != 0)
        {
            state.SkipWithError("detach failed");
            break;
        }
    }
}
BENCHMARK(BM_AttachDetachThroughTheDaemon)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

// The answer buffer has room for 260 bytes per requested entry, 26000 for the row of 100.
void BM_GetInterfaceList(benchmark::State& state)
{
    Nameregistry core;
    core.init(nullptr, nullptr, "/nonexistent.cfg", 0, false, false);
    Client server(core), client(core);
    const int n = static_cast<int>(state.range(0));
    registerMany(server, n);
    Bytes request;
    version(request);
    u32(request, static_cast<std::uint32_t>(n));
    for (auto _ : state)
        benchmark::DoNotOptimize(client.devctl(DCMD_FND_GET_INTERFACELIST, request, 260u * n).devInfo);
}
BENCHMARK(BM_GetInterfaceList)->Arg(100);
} // namespace

int main(int argc, char** argv)
{
    // The programs are built beside the benchmark.
    char self[4096];
    // readlink does not terminate the text, so the string below is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0)
    {
        std::string dir(self, static_cast<std::size_t>(n));
        // Cuts the program's name off its path, so "/out/bench/prog" gives "/out/bench". The final
        // 0 keeps a value that is already set in the environment.
        setenv("ZY_BIN_DIR", dir.substr(0, dir.rfind('/')).c_str(), 0);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    gDaemon.reset();
    benchmark::Shutdown();
    return 0;
}

// Programming NOR flash through the program job against a plain client.
// BM_NorProgramJob writes 4 MiB through CZyFlashJobProgram (no protection
// mode: blocks of the unit size, each read back) on a job worker of a
// framework process, on devf-generic's "/dev/fs1"; BM_PlainClient writes
// and reads back the same blocks through the same device with one
// descriptor. The erase before each round is not timed. Items are bytes.
#include "JobsBenchProcess.hpp"

#include <swdl_common/ZySWDLStreamData.hpp>

#include <plat/fd.h>
#include <plat/test/World.hpp>

#include <zybench/RatioReporter.hpp>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
constexpr unsigned kPayload = 4u << 20;
constexpr unsigned kUnit = 0x10000;
char const* const kDevice = "/dev/fs1";

class CBenchObject : public jobsbench::TBenchObject<CZySWDLStreamData>
{
public:
    explicit CBenchObject(CZyBuffer const& payload)
        : TBenchObject(nullptr, CZyString("nor.bin"), payload, 0, CZyString("NOR_P1"), kPayload)
    {
        setParams({{"Tag", "NOR_P1"}, {"CPU", "Omap"}, {"Address", "0"}});
    }
};

struct SEnv
{
    std::unique_ptr<plat::test::World> world;
    std::unique_ptr<plat::test::Process> driver;
    jobsbench::CJobsProcess jobs;
    CZyBuffer payload{kPayload};
};
SEnv* gEnv = nullptr;

// The units the payload covers, erased again.
bool eraseAll()
{
    int const fd = plat_open(kDevice, O_RDWR);
    if (fd < 0)
    {
        return false;
    }
    bool ok = true;
    for (uint32_t s = 0; ok && s < kPayload; s += kUnit)
    {
        uint32_t request[3] = {0, s, kUnit};
        ok = plat_devctl(fd, 0x800c0900, request, sizeof request, nullptr) == 0;
    }
    plat_close(fd);
    return ok;
}

void BM_NorProgramJob(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        if (!eraseAll())
        {
            state.SkipWithError("erase failed");
            break;
        }
        std::unique_ptr<CBenchObject> object(new CBenchObject(gEnv->payload));
        CBenchObject* const o = object.get();
        state.ResumeTiming();
        if (gEnv->jobs.run("NOR_P1_FLASH", o, o->mResult) != 0)
        {
            state.SkipWithError("program failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPayload);
}
BENCHMARK(BM_NorProgramJob)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainClient(benchmark::State& state)
{
    tZyUInt8 const* const data = gEnv->payload.getData();
    std::vector<tZyUInt8> back(kUnit);
    for (auto _ : state)
    {
        state.PauseTiming();
        if (!eraseAll())
        {
            state.SkipWithError("erase failed");
            break;
        }
        state.ResumeTiming();
        int const fd = plat_open(kDevice, O_RDWR);
        for (unsigned off = 0; off < kPayload; off += kUnit)
        {
            bool const ok = plat_lseek(fd, off, SEEK_SET) == off &&
                            plat_write(fd, data + off, kUnit) == static_cast<ssize_t>(kUnit) &&
                            plat_lseek(fd, off, SEEK_SET) == off &&
                            plat_read(fd, back.data(), kUnit) == static_cast<ssize_t>(kUnit) &&
                            memcmp(back.data(), data + off, kUnit) == 0;
            if (!ok)
            {
                state.SkipWithError("write or verify failed");
                break;
            }
        }
        plat_close(fd);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPayload);
}
BENCHMARK(BM_PlainClient)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> storage;
    zybench::interleaveRepeats(argc, argv, storage);
    benchmark::Initialize(&argc, argv);
    SEnv env;
    gEnv = &env;
    env.world.reset(new plat::test::World());
    env.world->enter();
    std::string const root = env.world->fsRoot("local");
    std::filesystem::create_directories(root + "/etc/devsim");
    std::ofstream(root + "/etc/devsim/nor.layout")
        << "device flash /dev/fs1 size=0x800000 unit=0x10000 image=/var/devsim/fs1.img\n";
    // The driver beside this program, as FlashAgent would find it.
    std::string const self = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    env.driver = env.world->spawn("local", {self + "/devf-generic", "-r"});
    if (!env.driver->expect("ready"))
    {
        std::fprintf(stderr, "swdl_nor_bench: devf-generic did not start\n");
        return 1;
    }
    for (unsigned i = 0; i < kPayload; ++i)
    {
        env.payload.getBuffer()[i] = static_cast<tZyUInt8>(i * 31u >> 3);
    }
    if (!env.jobs.start("swdl_nor_bench"))
    {
        return 1;
    }
    zybench::CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_NorProgramJob", "BM_PlainClient", 1.2);
    env.jobs.stop();
    benchmark::Shutdown();
    return 0;
}

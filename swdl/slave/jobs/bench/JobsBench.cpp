// The file copy against a plain write loop. BM_FileCopyJob copies a 64 MiB
// stream payload through CZyJobFileCopy on the file-copy queue's executor
// of a framework process (factory, queue, object and file as in the slave);
// BM_PlainWrite writes the same bytes in 32 KiB pieces to a file in the
// same directory. Items are payload bytes.
#include "JobsBenchProcess.hpp"

#include <swdl_common/ZySWDLStreamData.hpp>

#include <plat/test/World.hpp>

#include <zybench/RatioReporter.hpp>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{
constexpr unsigned kPayload = 64u << 20;
constexpr unsigned kPiece = 32u << 10;

class CBenchObject : public jobsbench::TBenchObject<CZySWDLStreamData>
{
public:
    explicit CBenchObject(CZyBuffer const& payload)
        : TBenchObject(nullptr, payload, 0, "FIL", "/bench", "", "", "copy.bin", kPayload, 0)
    {
        setParams({{"Tag", "FIL"}});
    }
};

struct SEnv
{
    std::unique_ptr<plat::test::World> world;
    jobsbench::CJobsProcess jobs;
    CZyBuffer payload{kPayload};
};
SEnv* gEnv = nullptr;

void BM_FileCopyJob(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::unique_ptr<CBenchObject> object(new CBenchObject(gEnv->payload));
        CBenchObject* const o = object.get();
        if (gEnv->jobs.run("FIL", o, o->mResult) != 0)
        {
            state.SkipWithError("copy failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPayload);
}
BENCHMARK(BM_FileCopyJob)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainWrite(benchmark::State& state)
{
    std::string const path = gEnv->world->fsRoot("local") + "/bench/plain.bin";
    tZyUInt8 const* const data = gEnv->payload.getData();
    for (auto _ : state)
    {
        unlink(path.c_str());
        int const fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        for (unsigned off = 0; off < kPayload; off += kPiece)
        {
            if (write(fd, data + off, kPiece) != static_cast<ssize_t>(kPiece))
            {
                state.SkipWithError("write failed");
            }
        }
        close(fd);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPayload);
}
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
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
    std::filesystem::create_directories(env.world->fsRoot("local") + "/bench");
    for (unsigned i = 0; i < kPayload; ++i)
    {
        env.payload.getBuffer()[i] = static_cast<tZyUInt8>(i * 31u >> 3);
    }
    if (!env.jobs.start("swdl_jobs_bench"))
    {
        return 1;
    }
    zybench::CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_FileCopyJob", "BM_PlainWrite", 1.3);
    env.jobs.stop();
    benchmark::Shutdown();
    return 0;
}

// swdl_flash_bench: each job case beside its plain client in the same run;
// the ratios are printed at the end.
#include "FlashBench.hpp"
#include "JobsBenchProcess.hpp"

#include <swdlperiph/SwdlPeripheralJobs.hpp>

#include <swdl_common/ZySWDLFileAccessHelper.hpp>

#include <plat/test/World.hpp>

#include <zybench/BesideMe.hpp>
#include <zybench/RatioReporter.hpp>

#include <cstdio>
#include <fstream>
#include <memory>

namespace
{
class CBenchObject : public jobsbench::TBenchObject<CZySWDLStreamData>
{
public:
    CBenchObject(CZyBuffer const& payload, char const* tag)
        : TBenchObject(nullptr, CZyString("fw.bin"), payload, 0, CZyString(tag), payload.getSize())
    {
    }
};

struct SEnv
{
    std::unique_ptr<plat::test::World> world;
    std::unique_ptr<plat::test::Process> sim;
    jobsbench::CJobsProcess jobs;
    std::unique_ptr<devsim::LogReader> log;
    bool jobsUp = false;
};
SEnv* gEnv = nullptr;
} // namespace

namespace flashbench
{
std::vector<devsim::LogRecord> newRecords()
{
    return gEnv->log->readNew();
}

int runJob(char const* tag, CZyBuffer const& payload, std::vector<std::pair<char const*, char const*>> const& params)
{
    if (!gEnv->jobsUp)
    {
        return -1;
    }
    std::unique_ptr<CBenchObject> o(new CBenchObject(payload, tag));
    TZyVector<SGSwdl::KeyValue> kv;
    kv.push_back(SGSwdl::KeyValue("Tag", tag));
    for (auto const& p : params)
    {
        kv.push_back(SGSwdl::KeyValue(p.first, p.second));
    }
    o->setParameters(kv);
    o->setJobCount(1);
    return gEnv->jobs.run(tag, o.get(), o->mResult);
}

std::string unitPath(char const* path)
{
    return CZySWDLFileAccessHelper::mapPath(path).getBuffer();
}

size_t find(std::vector<devsim::LogRecord> const& records, size_t from, char const* kind, char const* key,
            std::string const& value)
{
    for (size_t i = from; i < records.size(); ++i)
    {
        if (records[i].kind != kind)
        {
            continue;
        }
        std::string const* v = *key ? records[i].field(key) : nullptr;
        if (!*key || (v != nullptr && *v == value))
        {
            return i;
        }
    }
    return records.size();
}
} // namespace flashbench

int main(int argc, char** argv)
{
    std::vector<char*> storage;
    if (!zybench::initInterleaved(argc, argv, storage))
    {
        return 1;
    }
    SEnv env;
    gEnv = &env;
    env.world.reset(new plat::test::World());
    env.world->enter();
    std::string const board = env.world->dir() + "/flash.board";
    std::ofstream(board) << "device tuner /dev/spi20 variant=dmb image=" << env.world->dir() << "/tuner.flash\n"
                         << "device satradio /dev/ser4 shared-reset=1 image=" << env.world->dir() << "/xm.flash\n";
    env.sim = env.world->spawn("local", {zybench::besideMe("swdl-sim"), "--board", "flash", "--file", board});
    if (!env.sim->expect("ready"))
    {
        std::fprintf(stderr, "swdl_flash_bench: swdl-sim did not start\n");
        return 1;
    }
    env.log.reset(new devsim::LogReader(env.world->nodeDir("local") + "/devsim/flash.log"));
    registerSwdlPeripheralJobs();
    if (!env.jobs.start("swdl_flash_bench"))
    {
        return 1;
    }
    env.jobsUp = true;
    zybench::CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_DmbFirmwareJob", "BM_DmbFirmwarePlain", 1.2);
    reporter.printRatio("BM_XmPacketsJob", "BM_XmPacketsPlain", 1.2);
    env.jobs.stop();
    benchmark::Shutdown();
    return 0;
}

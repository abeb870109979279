// swdl_flash_bench: each job case in turns with its plain client; the
// ratios are printed at the end.
#include "FlashBench.hpp"
#include "JobsBenchProcess.hpp"

#include <swdlperiph/SwdlPeripheralJobs.hpp>

#include <swdl_common/ZySWDLEvents.hpp>
#include <swdl_common/ZySWDLFileAccessHelper.hpp>

#include <plat/test/World.hpp>

#include <zybench/BesideMe.hpp>
#include <zybench/RatioReporter.hpp>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace
{
// The result comes in finish, in the job's thread; the benchmark's thread
// sleeps until then (a polling waiter would take CPU time from the job).
class CBenchObject : public jobsbench::TBenchObject<CZySWDLStreamData>
{
public:
    CBenchObject(CZyBuffer const& payload, char const* tag)
        : TBenchObject(nullptr, CZyString("fw.bin"), payload, 0, CZyString(tag), payload.getSize())
    {
    }
    void finish(tZyUInt16 errorCode) override
    {
        std::lock_guard<std::mutex> const guard(mLock);
        TBenchObject::finish(errorCode);
        mDone.notify_all();
    }
    int waitResult()
    {
        std::unique_lock<std::mutex> lock(mLock);
        mDone.wait(lock, [this] { return mResult.load() >= 0; });
        return mResult.load();
    }

private:
    std::mutex mLock;
    std::condition_variable mDone;
};

// The console lines, and per case the job's and the plain client's time
// per item and the median of the pairs' ratios.
class CPairReporter : public zybench::CRatioReporter
{
public:
    void ReportRuns(std::vector<Run> const& runs) override
    {
        CRatioReporter::ReportRuns(runs);
        for (Run const& run : runs)
        {
            auto const items = run.counters.find("items_per_second");
            auto const plain = run.counters.find("plain_ns");
            auto const pair = run.counters.find("pair_ratio");
            if (isFigure(run) && items != run.counters.end() && items->second.value > 0 &&
                plain != run.counters.end() && pair != run.counters.end())
            {
                mFigures[run.run_name.function_name] = {1e9 / items->second.value, plain->second.value,
                                                        pair->second.value};
            }
        }
    }
    void print(std::string const& name, char const* item, double goal) const
    {
        auto const f = mFigures.find(name);
        if (f != mFigures.end())
        {
            std::printf("%s: job / plain = %.3f   (median of the pairs' ratios; %.1f / %.1f ns per %s; goal <= %.2f)\n",
                        name.c_str(), f->second.pair, f->second.jobNs, f->second.plainNs, item, goal);
        }
    }

private:
    struct SFigures
    {
        double jobNs, plainNs, pair;
    };
    std::map<std::string, SFigures> mFigures;
};

struct SEnv
{
    std::unique_ptr<plat::test::World> world;
    std::unique_ptr<plat::test::Process> sim;
    // Kept until the process is down: an executor may still be in a
    // job's finish when its result is seen.
    std::vector<std::unique_ptr<CBenchObject>> objects;
    jobsbench::CJobsProcess jobs;
    std::unique_ptr<devsim::LogReader> log;
    // The slave's factory, on the service thread.
    std::unique_ptr<CPSwdlDevCtrlConfig> config;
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
    gEnv->objects.emplace_back(new CBenchObject(payload, tag));
    CBenchObject* const object = gEnv->objects.back().get();
    TZyVector<SGSwdl::KeyValue> kv;
    kv.push_back(SGSwdl::KeyValue("Tag", tag));
    for (auto const& p : params)
    {
        kv.push_back(SGSwdl::KeyValue(p.first, p.second));
    }
    object->setParameters(kv);
    object->setJobCount(1);
    bool posted = false;
    fwtest::runInThread(jobsbench::CJobsProcess::kService,
                        [object, tag, &posted]
                        {
                            CZySWDLJobBase* const job = gEnv->config->createJob(tag, object, nullptr);
                            if (job != nullptr)
                            {
                                CZySWDLJobAddedEvent::create(job)->send();
                                posted = true;
                            }
                        });
    return posted ? object->waitResult() : -1;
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
    fwtest::runInThread(jobsbench::CJobsProcess::kService, [&env] { env.config.reset(new CPSwdlDevCtrlConfig()); });
    CPairReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print("BM_DmbFirmware", "block", 1.2);
    reporter.print("BM_XmPackets", "packet", 1.2);
    fwtest::runInThread(jobsbench::CJobsProcess::kService, [&env] { env.config.reset(); });
    env.jobs.stop();
    benchmark::Shutdown();
    return 0;
}

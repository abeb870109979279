// swdl_flash_bench: each job case beside its plain client in the same run;
// the ratios are printed at the end.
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
    // An update takes seconds and one run of a case is one update: five runs
    // of each in random turns by default, the medians compared (a flag given
    // on the command line still wins).
    static char repetitions[] = "--benchmark_repetitions=5";
    std::vector<char*> args(argv, argv + argc);
    args.insert(args.begin() + 1, repetitions);
    args.push_back(nullptr);
    argc = static_cast<int>(args.size()) - 1;
    argv = args.data();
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
    zybench::CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_DmbFirmwareJob", "BM_DmbFirmwarePlain", 1.2);
    reporter.printRatio("BM_XmPacketsJob", "BM_XmPacketsPlain", 1.2);
    fwtest::runInThread(jobsbench::CJobsProcess::kService, [&env] { env.config.reset(); });
    env.jobs.stop();
    benchmark::Shutdown();
    return 0;
}

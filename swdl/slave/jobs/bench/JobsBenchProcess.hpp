// The job side of FlashAgent in a benchmark's own process: a framework
// process with a job worker, the file-copy worker and the service thread
// "EvA", which holds the slave's configuration (its job factory) and the
// update handler; jobs are queued as the slave queues them.
#pragma once

#include <swdljobs/SwdlHeadUnitJobs.hpp>

#include <swdl_slave/PSwdlDevCtrlConfig.hpp>

#include <swdl_common/ZySWDLBaseData.hpp>
#include <swdl_common/ZySWDLEvents.hpp>
#include <swdl_common/ZySWDLJobBase.hpp>
#include <swdl_common/ZySWDLUpdateHandler.hpp>

#include <testkit/FrameworkProcess.hpp>

#include <atomic>
#include <initializer_list>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <unistd.h>

namespace jobsbench
{
// A data object whose result the benchmark waits for (CJobsProcess::run).
template <class Base> class TBenchObject : public Base
{
public:
    using Base::Base;
    void setProgress(tZyUInt8) override {}
    void finish(tZyUInt16 errorCode) override
    {
        Base::finish(errorCode);
        mResult.store(errorCode);
    }
    // The master's parameters, and one job.
    void setParams(std::initializer_list<std::pair<char const*, char const*>> params)
    {
        TZyVector<SGSwdl::KeyValue> kv;
        for (auto const& p : params)
        {
            kv.push_back(SGSwdl::KeyValue(p.first, p.second));
        }
        this->setParameters(kv);
        this->setJobCount(1);
    }
    std::atomic<int> mResult{-1};
};

class CJobsProcess
{
public:
    static unsigned short const kService = 3;

    // In the world the caller entered; false when the process did not start.
    bool start(char const* name)
    {
        registerSwdlHeadUnitJobs();
        CZyComponentMux::tCreator const none[] = {nullptr};
        fwtest::SProcessSetup setup;
        setup.processName = name;
        setup.rows = {{"MainThread", 0, fwtest::defaultParam(), ""},
                      {"DSISend", 1, fwtest::defaultParam(), ""},
                      {"DSIReceive", 2, fwtest::defaultParam(), ""},
                      {"EvA", kService, fwtest::defaultParam(), ""},
                      {"SWDLJobWorkerThread0", 20, fwtest::defaultParam(), ""},
                      {"SWDLFileCopyJobWorkerThread", 21, fwtest::defaultParam(), ""}};
        setup.serviceThreads = {{"EvA", none, 1}};
        setup.registerExports = false;
        mDsi = {nullptr, 0, nullptr, 0, 1};
        setup.dsi = &mDsi;
        mProcess.reset(new fwtest::CFrameworkProcess(setup));
        if (!mProcess->start())
        {
            std::fprintf(stderr, "%s: the framework process did not start\n", name);
            return false;
        }
        fwtest::runInThread(kService,
                            [this]
                            {
                                mConfig.reset(new CPSwdlDevCtrlConfig());
                                mHandler.reset(new CZySWDLUpdateHandler(nullptr));
                            });
        return true;
    }
    void stop()
    {
        fwtest::runInThread(kService,
                            [this]
                            {
                                mHandler.reset();
                                mConfig.reset();
                            });
        mProcess->stop();
    }
    // Queues the factory's job of name for o and waits until result, which
    // o's finish sets, is no longer negative; that result.
    int run(char const* name, IZySWDLBaseData* o, std::atomic<int> const& result)
    {
        fwtest::runInThread(kService,
                            [this, name, o]
                            {
                                CZySWDLJobBase* const job = mConfig->createJob(name, o, nullptr);
                                CZySWDLJobAddedEvent::create(job)->send();
                            });
        while (result.load() < 0)
        {
            usleep(100);
        }
        // The job is gone once its result is in; its object may go now.
        fwtest::runInThread(kService, [] {});
        return result.load();
    }

private:
    ZyApplication::SZyDSIConfig mDsi;
    std::unique_ptr<fwtest::CFrameworkProcess> mProcess;
    std::unique_ptr<CPSwdlDevCtrlConfig> mConfig;
    std::unique_ptr<CZySWDLUpdateHandler> mHandler;
};
} // namespace jobsbench

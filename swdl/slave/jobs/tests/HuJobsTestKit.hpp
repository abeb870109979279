// What the job tests share: a framework process in a fresh world with
// FlashAgent's thread names and an update handler on the service thread,
// stream objects that record progress and results, and one call that runs
// a job through the real factory and queues.
#pragma once

#include <swdljobs/SwdlHeadUnitJobs.hpp>

#include <swdl_slave/PSwdlDevCtrlConfig.hpp>

#include <swdl_common/ZySWDLEvents.hpp>
#include <swdl_common/ZySWDLFileAccessHelper.hpp>
#include <swdl_common/ZySWDLJobBase.hpp>
#include <swdl_common/ZySWDLStreamData.hpp>
#include <swdl_common/ZySWDLUpdateHandler.hpp>

#include <testkit/FrameworkTest.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <typeinfo>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace hujobs
{
typedef std::vector<std::pair<std::string, std::string>> tParams;

// A stream object that records its progress reports and results.
class CObject : public CZySWDLStreamData
{
public:
    CObject(std::string const& payload, std::string const& tag, std::string const& targetPath, std::string const& name)
        : CZySWDLStreamData(nullptr, toBuffer(payload), 0, tag.c_str(), targetPath.c_str(), "", "", name.c_str(),
                            static_cast<tZyUInt32>(payload.size()), 0)
    {
    }
    static CZyBuffer toBuffer(std::string const& payload)
    {
        CZyBuffer b(static_cast<unsigned int>(payload.size()));
        if (!payload.empty())
        {
            memcpy(b.getBuffer(), payload.data(), payload.size());
        }
        return b;
    }
    void setProgress(tZyUInt8 percent) override
    {
        std::lock_guard<std::mutex> const guard(mLock);
        mPercents.push_back(percent);
    }
    void finish(tZyUInt16 errorCode) override
    {
        {
            std::lock_guard<std::mutex> const guard(mLock);
            mResults.push_back(errorCode);
        }
        CZySWDLStreamData::finish(errorCode);
    }
    std::vector<int> percents()
    {
        std::lock_guard<std::mutex> const guard(mLock);
        return mPercents;
    }
    std::vector<int> results()
    {
        std::lock_guard<std::mutex> const guard(mLock);
        return mResults;
    }

private:
    std::mutex mLock;
    std::vector<int> mPercents;
    std::vector<int> mResults;
};

inline CZySWDLDeviceController* noController()
{
    return nullptr;
}

class HuJobsTest : public fwtest::FrameworkTest
{
protected:
    void SetUp() override
    {
        std::vector<fwtest::SThreadRow> rows = defaultRows();
        unsigned short id = 20;
        for (int i = 0; i <= 14; ++i)
        {
            rows.push_back({"SWDLJobWorkerThread" + std::to_string(i), id++, fwtest::defaultParam(), ""});
        }
        rows.push_back({"SWDLFileCopyJobWorkerThread", id++, fwtest::defaultParam(), ""});
        rows.push_back({"SWDLDevCtrlDataHandler", id++, fwtest::defaultParam(), ""});
        bringUp(rows, 64, 48);
        fwtest::setTraceLevels("platform_devctrl_collect_swdl_", 0x62);
        CZySWDLFileAccessHelper::setRetryPauseMs(1);
        registerSwdlHeadUnitJobs();
        mService = startEventThread("EvA");
        ASSERT_NE(32767, mService);
        runIn(mService,
              [this]
              {
                  mConfig.reset(new CPSwdlDevCtrlConfig());
                  mHandler.reset(new CZySWDLUpdateHandler(nullptr));
              });
    }
    void TearDown() override
    {
        runIn(mService,
              [this]
              {
                  mHandler.reset();
                  CZySWDLUpdateHandler::resetErrorMode();
                  mConfig.reset();
              });
        mObjects.clear();
        fwtest::FrameworkTest::TearDown();
    }
    CObject* object(std::string const& payload, tParams const& params, std::string const& targetPath = "",
                    std::string const& name = "obj")
    {
        std::string tag;
        TZyVector<SGSwdl::KeyValue> kv;
        for (auto const& p : params)
        {
            kv.push_back(SGSwdl::KeyValue(p.first.c_str(), p.second.c_str()));
            if (p.first == "Tag" && tag.empty())
            {
                tag = p.second;
            }
        }
        mObjects.emplace_back(new CObject(payload, tag, targetPath, name));
        mObjects.back()->setParameters(kv);
        mObjects.back()->setJobCount(1);
        return mObjects.back().get();
    }
    // The job the factory makes of name for o, queued as the slave queues
    // it; the class name is what the factory built.
    void post(CObject* o, std::string const& name, std::string* className = nullptr)
    {
        runIn(mService,
              [&]
              {
                  CZySWDLJobBase* const job = mConfig->createJob(name.c_str(), o, noController());
                  ASSERT_NE(nullptr, job) << name;
                  if (className != nullptr)
                  {
                      *className = typeid(*job).name();
                  }
                  CZySWDLJobAddedEvent::create(job)->send();
              });
    }
    // The one result of o, -1 when none came in time.
    int result(CObject* o, int timeoutMs = 10000)
    {
        if (!fwtest::waitUntil([o] { return !o->results().empty(); }, timeoutMs))
        {
            return -1;
        }
        int const code = o->results().front();
        if (code != 0)
        {
            // A failing job puts the handler into error mode; the next job
            // of the test starts in normal mode again.
            bool on = false;
            fwtest::waitUntil(
                [this, &on]
                {
                    runIn(mService, [&on] { on = CZySWDLUpdateHandler::isInErrorMode(); });
                    return on;
                });
            runIn(mService, [] { CZySWDLUpdateHandler::resetErrorMode(); });
        }
        return code;
    }
    int run(CObject* o, std::string const& name, int timeoutMs = 10000)
    {
        post(o, name);
        return result(o, timeoutMs);
    }
    std::string fsRoot() { return world().fsRoot("local"); }
    // System-log lines holding needle; errorsOnly: the error traces alone
    // (an error that ends a job is also a system-log line of its own).
    int slog(std::string const& needle, bool errorsOnly = false)
    {
        int n = 0;
        for (plat::test::SlogRecord const& r : world().slog("local"))
        {
            if (r.text.find(needle) != std::string::npos)
            {
                n += !errorsOnly || r.text.find("[ERR]") != std::string::npos ? 1 : 0;
            }
        }
        return n;
    }

    unsigned short mService = 32767;
    std::unique_ptr<CPSwdlDevCtrlConfig> mConfig;
    std::unique_ptr<CZySWDLUpdateHandler> mHandler;
    std::vector<std::unique_ptr<CObject>> mObjects;
};
} // namespace hujobs

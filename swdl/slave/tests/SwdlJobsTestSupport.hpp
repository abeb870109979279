// What the job framework's tests share: a framework process in a fresh
// world with the executor threads of the slave's names, one service thread
// ("EvA"), the library's traces in the system log, and recording objects.
#pragma once

#include <swdl_common/ZySWDLFileAccessHelper.hpp>
#include <swdl_common/ZySWDLStreamData.hpp>

#include <testkit/FrameworkTest.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

class CZySWDLDeviceController;

namespace swdljobs
{
inline int slogCount(plat::test::World& world, std::string const& needle)
{
    int n = 0;
    for (plat::test::SlogRecord const& r : world.slog("local"))
    {
        if (r.text.find(needle) != std::string::npos)
        {
            ++n;
        }
    }
    return n;
}

class JobsTest : public fwtest::FrameworkTest
{
protected:
    void SetUp() override
    {
        std::vector<fwtest::SThreadRow> rows = defaultRows();
        unsigned short id = 20;
        for (int i = 0; i <= 14; ++i)
        {
            std::string const name = "SWDLJobWorkerThread" + std::to_string(i);
            if (name != mMissingRow)
            {
                rows.push_back({name, id, fwtest::defaultParam(), ""});
            }
            ++id;
        }
        rows.push_back({"SWDLFileCopyJobWorkerThread", id++, fwtest::defaultParam(), ""});
        rows.push_back({"SWDLDevCtrlDataHandler", id++, fwtest::defaultParam(), ""});
        bringUp(rows, 64, 48);
        fwtest::setTraceLevels("platform_devctrl_collect_swdl_", 0x62);
        CZySWDLFileAccessHelper::setRetryPauseMs(1);
        mService = startEventThread("EvA");
        ASSERT_NE(32767, mService);
    }
    void inService(std::function<void()> fn) { runIn(mService, std::move(fn)); }
    int slog(std::string const& needle) { return slogCount(world(), needle); }

    unsigned short mService = 32767;
    std::string mMissingRow; // a thread the process's table lacks
};

// The modules and the factory only pass the controller on: never
// dereferenced.
inline CZySWDLDeviceController* fakeController()
{
    static int sSomething = 0;
    return reinterpret_cast<CZySWDLDeviceController*>(&sSomething);
}

// A stream object that records its progress reports and results.
class CRecordingObject : public CZySWDLStreamData
{
public:
    explicit CRecordingObject(char const* name, char const* tag = "IOC")
        : CZySWDLStreamData(nullptr, name, CZyBuffer(), 0, tag, 0)
    {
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
} // namespace swdljobs

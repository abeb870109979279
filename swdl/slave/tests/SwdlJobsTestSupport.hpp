// What the job framework's tests share: a framework process in a fresh
// world with the executor threads of the slave's names, one service thread
// ("EvA"), the library's traces in the system log, and recording objects.
#pragma once

#include <swdl_common/ZySWDLFileAccessHelper.hpp>
#include <swdljobs/testkit/RecordingObjects.hpp>

#include <testkit/FrameworkTest.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

class CZySWDLDeviceController;

namespace swdljobs
{
inline int slogCount(plat::test::World& world, std::string const& needle)
{
    return fwtest::countSlog(world, needle);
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
typedef swdljobtest::CRecordingStream CRecordingObject;
} // namespace swdljobs

// A fresh thread control block controller, a system log to read and a way to
// run code on an event thread.
#pragma once

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_safemode/HMEventThread.hpp>
#include <hddmgr_safemode/HMTCBController.hpp>

#include <hddmgr_testkit/Wait.hpp>

#include <plat/test/Probe.hpp>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace itc_test
{

// Runs a function on the event thread and waits for its end.
class CCall : public IHMEventConsumer
{
public:
    explicit CCall(std::function<void()> fn) : mFn(std::move(fn)) {}
    void processEvent(int, void*) override
    {
        mFn();
        std::lock_guard<std::mutex> g(mMutex);
        mDone = true;
        mCond.notify_all();
    }
    bool wait(int ms = 5000)
    {
        std::unique_lock<std::mutex> l(mMutex);
        return mCond.wait_for(l, std::chrono::milliseconds(plat::test::scaledTimeout(ms)), [&] { return mDone; });
    }

private:
    std::function<void()> mFn;
    std::mutex mMutex;
    std::condition_variable mCond;
    bool mDone = false;
};

inline bool runOn(CHMEventThread& thread, std::function<void()> fn)
{
    CCall call(std::move(fn));
    if (thread.sendEvent(&call, &call) != 1)
        return false;
    return call.wait();
}

using plat::test::waitUntil;

class ItcTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enter();
        world.enableSlog("local");
        HMCommon::setVerbosity(4);
        CHMTCBController::instance().resetForTests();
    }
    void TearDown() override { HMCommon::setVerbosity(1); }

    int logCount(const std::string& part) { return hddmgr_test::logCount(world, part); }

    plat::test::World world;
};

} // namespace itc_test

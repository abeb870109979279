// Consumers that record their events and can be held busy, and a fresh world
// whose system log the tests read.
#pragma once

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_core/ThreadPool.hpp>

#include <plat/neutrino.h>
#include <plat/procmgr.h>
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
#include <vector>

namespace pool_test
{

using namespace NHddMgrGeneral;

using plat::test::waitUntil;

struct SCall
{
    int type;
    int32_t value;
    int tid;
};

// Every event of every consumer; while held, consumers wait inside.
class CRecord
{
public:
    void enter(int type, int32_t value)
    {
        std::unique_lock<std::mutex> l(mMutex);
        mCalls.push_back(SCall{type, value, plat_thread_self()});
        ++mInside;
        mCond.notify_all();
        mCond.wait(l, [&] { return !mHeld; });
        --mInside;
        ++mDone;
        mCond.notify_all();
    }
    void hold()
    {
        std::lock_guard<std::mutex> g(mMutex);
        mHeld = true;
    }
    void release()
    {
        std::lock_guard<std::mutex> g(mMutex);
        mHeld = false;
        mCond.notify_all();
    }
    bool waitInside(int n, int ms = 5000)
    {
        std::unique_lock<std::mutex> l(mMutex);
        return mCond.wait_for(l, std::chrono::milliseconds(plat::test::scaledTimeout(ms)),
                              [&] { return mInside >= n; });
    }
    bool waitDone(int n, int ms = 5000)
    {
        std::unique_lock<std::mutex> l(mMutex);
        return mCond.wait_for(l, std::chrono::milliseconds(plat::test::scaledTimeout(ms)), [&] { return mDone >= n; });
    }
    int inside()
    {
        std::lock_guard<std::mutex> g(mMutex);
        return mInside;
    }
    int done()
    {
        std::lock_guard<std::mutex> g(mMutex);
        return mDone;
    }
    std::vector<SCall> calls()
    {
        std::lock_guard<std::mutex> g(mMutex);
        return mCalls;
    }

private:
    std::mutex mMutex;
    std::condition_variable mCond;
    std::vector<SCall> mCalls;
    int mInside = 0;
    int mDone = 0;
    bool mHeld = false;
};

template <int N> class TConsumer : public IEventConsumer<N>
{
public:
    explicit TConsumer(CRecord& r) : mRecord(r) {}
    void processEvent(const SEventData& data) override { mRecord.enter(N, data.value); }

private:
    CRecord& mRecord;
};

class PoolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enter();
        world.enableSlog("local");
        HMCommon::setVerbosity(4);
    }
    void TearDown() override
    {
        record.release();
        HMCommon::setVerbosity(1);
    }
    int logCount(const std::string& part) { return hddmgr_test::logCount(world, part); }
    bool waitLog(const std::string& part)
    {
        return waitUntil([&] { return logCount(part) > 0; });
    }

    plat::test::World world;
    CRecord record;
    TConsumer<KERNEL_HOOK_EVENT> hook{record};
    TConsumer<TIMER_EVENT> timer{record};
    TConsumer<QUEUE_EVENT> queue{record};
    TConsumer<PARTITION_EVENT> partition{record};
};

} // namespace pool_test

// A DSI thread of the test's own, carrying the parties of one HMTCB, and a
// function that holds it.
#pragma once

#include <hddmgr_safemode/HMTCB.hpp>

#include <plat/test/World.hpp>

#include <svclink/DSIConnection.hpp>

#include <chrono>
#include <future>
#include <thread>

namespace dsm_test
{

// The tcb's parties attached, the tcb owned by the thread.
class CDsiThread
{
public:
    explicit CDsiThread(HMTCB& tcb) : mTcb(tcb) {}
    ~CDsiThread() { stop(); }
    bool start()
    {
        mThread = std::thread(
            [this]
            {
                mTcb.setOwnThread();
                mTcb.attachDSIParties(mConnection);
                mConnection.start(&CDsiThread::started, this);
            });
        return mStarted.get_future().wait_for(std::chrono::milliseconds(plat::test::scaledTimeout(10000))) ==
               std::future_status::ready;
    }
    void stop()
    {
        if (!mThread.joinable())
            return;
        mConnection.stop(0);
        mThread.join();
    }
    CDSIConnection& connection() { return mConnection; }

private:
    static void started(void* self) { static_cast<CDsiThread*>(self)->mStarted.set_value(); }
    HMTCB& mTcb;
    CDSIConnection mConnection;
    std::promise<void> mStarted;
    std::thread mThread;
};

class CHold : public CDSIGenericFunction
{
public:
    void operator()() override
    {
        mEntered.set_value();
        mRelease.get_future().wait();
    }
    std::promise<void> mEntered, mRelease;
};

} // namespace dsm_test

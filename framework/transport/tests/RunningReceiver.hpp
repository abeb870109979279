#ifndef TRANSPORT_TESTS_RUNNINGRECEIVER_HPP
#define TRANSPORT_TESTS_RUNNINGRECEIVER_HPP

// A transport receiver of type R constructed and run in a thread of its own,
// as its framework thread does; the environment is the one at the start.
#include <transport/ZyDSIReceiverThread.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace transport_test
{
template <class R> class TRunningReceiver
{
public:
    TRunningReceiver()
    {
        mThread = std::thread(
            [this]
            {
                ZySystemConfig::SZyThreadConfig const threads = {0u, nullptr};
                CZyComponentRegistry const registry;
                R receiver(threads, registry, nullptr, mConfig);
                {
                    std::lock_guard<std::mutex> g(mLock);
                    mReceiver = &receiver;
                    mCv.notify_all();
                }
                receiver.run();
                // A run may also end by itself: the receiver stays until
                // the stop has been made, which uses it.
                std::unique_lock<std::mutex> g(mLock);
                mCv.wait(g, [this] { return mStopped; });
                mReceiver = nullptr;
            });
        std::unique_lock<std::mutex> lock(mLock);
        mCv.wait(lock, [this] { return mReceiver != nullptr; });
    }
    ~TRunningReceiver()
    {
        if (mThread.joinable())
            stopAndJoin();
    }
    void stopAndJoin()
    {
        {
            std::lock_guard<std::mutex> g(mLock);
            mReceiver->stop();
            mStopped = true;
            mCv.notify_all();
        }
        mThread.join();
    }
    bool running() const { return mThread.joinable(); }
    R& receiver() { return *mReceiver; }

    TRunningReceiver(TRunningReceiver const&) = delete;
    TRunningReceiver& operator=(TRunningReceiver const&) = delete;

private:
    ZyApplication::SZyDSIConfig mConfig = {nullptr, 0u, nullptr, 0u, 1u};
    std::mutex mLock;
    std::condition_variable mCv;
    R* mReceiver = nullptr;
    bool mStopped = false;
    std::thread mThread;
};
} // namespace transport_test

#endif

#ifndef TRANSPORT_TESTS_RUNNINGRECEIVER_HPP
#define TRANSPORT_TESTS_RUNNINGRECEIVER_HPP

// A transport receiver of type R constructed and run in a thread of its own,
// as its framework thread does; the environment is the one at the start.
#include <transport/ZyDSIReceiverThread.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace transport_test
{
// How a receiver is built: the TCP and IPC receivers from the thread table,
// the registry and the configuration.
template <class R> struct TReceiverBuild
{
    static std::unique_ptr<R> make(ZySystemConfig::SZyThreadConfig const& threads, CZyComponentRegistry const& registry,
                                   ZyApplication::SZyDSIConfig const& config)
    {
        return std::unique_ptr<R>(new R(threads, registry, nullptr, config));
    }
};

// The channel receiver on the channels the communication data holds.
template <> struct TReceiverBuild<CZyDSIReceiverThread>
{
    static std::unique_ptr<CZyDSIReceiverThread> make(ZySystemConfig::SZyThreadConfig const& threads,
                                                      CZyComponentRegistry const& registry,
                                                      ZyApplication::SZyDSIConfig const& config)
    {
        return std::unique_ptr<CZyDSIReceiverThread>(
            new CZyDSIReceiverThread(threads, -1, -1, registry, nullptr, config, false));
    }
};

template <class R> class TRunningReceiver
{
public:
    // config: the export and import tables the receiver looks into.
    explicit TRunningReceiver(ZyApplication::SZyDSIConfig const& config = {nullptr, 0u, nullptr, 0u, 1u})
        : mConfig(config)
    {
        mThread = std::thread(
            [this]
            {
                ZySystemConfig::SZyThreadConfig const threads = {0u, nullptr};
                CZyComponentRegistry const registry;
                std::unique_ptr<R> const built = TReceiverBuild<R>::make(threads, registry, mConfig);
                R& receiver = *built;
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
    ZyApplication::SZyDSIConfig const mConfig;
    std::mutex mLock;
    std::condition_variable mCv;
    R* mReceiver = nullptr;
    bool mStopped = false;
    std::thread mThread;
};
} // namespace transport_test

#endif

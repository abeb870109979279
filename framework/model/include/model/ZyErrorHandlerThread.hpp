#ifndef MODEL_ZYERRORHANDLERTHREAD_HPP
#define MODEL_ZYERRORHANDLERTHREAD_HPP

// The runnable of the "Watchdog" thread: takes the 8-byte messages of the
// process's error channel (watchdog warnings and thread terminations) and
// forwards them to the root thread as error notification events. Messages
// from other processes are refused.
#include <runtime/ZyRunnable.hpp>

#include <corekit/ZyCriticalSection.hpp>
#include <corekit/ZyVector.hpp>

#include <atomic>
#include <cstdint>

class CZyErrorHandlerThread : public IZyRunnable
{
public:
    enum Command
    {
        CMD_THREAD_TERMINATED = 1,
        CMD_WATCHDOG_WARNING = 2,
        CMD_STOP = 3
    };

    struct SZyMessage
    {
        std::uint32_t command;
        std::uint16_t contextId;
        std::uint16_t reserved;
    };

    class CZyConfig
    {
    public:
        CZyConfig(int channelId, int connectionId);
        // 32767: none; thread terminations are then only answered.
        std::uint16_t getRootThreadID();
        void setRootThreadID(std::uint16_t contextId);
        int getChannelId() const { return mChannelId; }
        int getConnectionId() const { return mConnectionId; }

    private:
        CZyCriticalSection mLock;
        std::uint16_t mRootThreadId;
        int mChannelId;
        int mConnectionId;
    };

    CZyErrorHandlerThread(CZyConfig& config, TZyVector<std::uint32_t>& counters, unsigned int numThreads);

    void run() override;
    void stop() override;

private:
    CZyConfig& mConfig;
    std::atomic<bool> mStopped;
    TZyVector<std::uint32_t>& mCounters;
};

#endif

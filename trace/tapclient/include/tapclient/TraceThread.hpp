#ifndef TAPCLIENT_TRACETHREAD_HPP
#define TAPCLIENT_TRACETHREAD_HPP

// The runnable that registers a process at the trace device, keeps the
// channel's queue moving and executes the trace server's commands.
#include <corekit/ZyThreadCtrl.hpp>

#include <atomic>

class CZyTraceChannel;
class CZyTraceHelper;
class IZyTracePersistence;

class CTraceThread : public CZyThreadCtrl::IRunnable
{
public:
    class CZyConfig
    {
    public:
        CZyConfig(int argc, char** argv, const char* name, IZyTracePersistence& storage);
        ~CZyConfig();
        CZyConfig(const CZyConfig&) = delete;
        CZyConfig& operator=(const CZyConfig&) = delete;

        int mArgc;
        char** mArgv;
        const char* mProcessName;
        IZyTracePersistence& mStorage;
        CZyTraceChannel* mChannel;
    };

    static const char* const sThreadName; // "FWC_traceThread"
    static const int sReadTimeoutMs = 2000;
    static const int sRegisterRetryMs = 500;

    explicit CTraceThread(const CZyConfig& config);
    ~CTraceThread() override;
    CTraceThread(const CTraceThread&) = delete;
    CTraceThread& operator=(const CTraceThread&) = delete;

    void run() override;
    virtual void stop();
    bool isRunning() const { return mRunning.load(std::memory_order_relaxed); }

    static void setUserResetFunction(void (*function)()) { spUserResetFunction = function; }

private:
    // Registers until it succeeds, the server is incompatible (-2) or the
    // thread is stopped.
    void registerWithRetries();

    CZyTraceChannel* mChannel;
    CZyTraceHelper* mHelper;
    std::atomic<bool> mRunning;

    static void (*spUserResetFunction)();
};

#endif

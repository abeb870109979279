#ifndef RUNTIME_ZYTRACETHREAD_HPP
#define RUNTIME_ZYTRACETHREAD_HPP

// The "Trace" thread of a framework service: registers the process at the
// trace device (at once, or later while records are cached), then serves
// the trace server's commands and dispatches the events sent to it between
// two reads.
#include <model/ZyServiceThread.hpp>

class CZyTraceChannel;
class CZyTraceHelper;
class IZyTracePersistence;

class CZyTraceThread : public CZyServiceThread
{
public:
    // What the start-up hands to the thread; owns the channel.
    class CZyConfig
    {
    public:
        CZyConfig(int argc, char** argv, char const* processName, IZyTracePersistence& persistence);
        ~CZyConfig();
        CZyConfig(CZyConfig const&) = delete;
        CZyConfig& operator=(CZyConfig const&) = delete;

        int mArgc;
        char** mArgv;
        char const* mProcessName;
        IZyTracePersistence& mPersistence;
        CZyTraceChannel* mChannel;
    };

    static int const sReadTimeoutMs = 2000;
    static int const sRegisterRetryMs = 500;

    CZyTraceThread(TZyThreadArg<CZyIntraThreadComm> const& block, CZyConfig& config,
                   CZyComponentRegistry const& registry);
    ~CZyTraceThread() override;

    void run() override;
    // Also ends the command read in progress.
    void stop() override;

    // The calling thread's framework context id, written into trace records.
    static int evalThreadID();

private:
    // Dispatches pending events for about timeoutMs; false once stopped.
    bool dispatchFor(int timeoutMs);

    CZyTraceChannel* mChannel;
    CZyTraceHelper* mHelper;
};

#endif

#ifndef RUNTIME_ZYTHREAD_HPP
#define RUNTIME_ZYTHREAD_HPP

// Framework threads: operating-system threads known by a 16-bit context id,
// created by name from the configurator's parameters. The static operations
// work on the process's thread table; 65535 in an argument means the calling
// thread, 32767 means no framework thread.
#include <runtime/ZyCleanupVector.hpp>
#include <runtime/ZyRunnable.hpp>
#include <runtime/ZyThreadInfo.hpp>
#include <runtime/ZyThreadLocalStorage.hpp>
#include <runtime/ZyThreadParam.hpp>
#include <runtime/ZyWDog.hpp>
#include <runtime/ZyWatchdogHandler.hpp>

#include <corekit/ZyBinarySemaphore.hpp>
#include <corekit/ZyCriticalSection.hpp>

#include <atomic>
#include <cstdint>
#include <tuple>
#include <utility>

namespace ZyTimer
{
struct SZyTimerServer;
}

class CZyThread;

namespace ZyThreadCurrent
{
// The calling thread's framework thread. The library is linked, never loaded
// late, so the static TLS model holds and a read is one load, no call.
extern __thread CZyThread* tpThread __attribute__((tls_model("initial-exec")));
} // namespace ZyThreadCurrent

class CZyThread
{
public:
    static constexpr unsigned short INVALID_CONTEXT_ID = 32767;
    static constexpr unsigned short CURRENT_CONTEXT_ID = 65535;

    struct SZySetupParams
    {
        char const* rootThreadName;
        char const* processName;
        unsigned int threadCount; // handed to the watchdog set-up
        int errorChannelConnection;
        int watchdogWarningPercentage;
        ZyTimer::SZyTimerServer* timerServer; // required
        bool watchdogsEnabled;
        int processIndex;
        IZyThreadConfigurator* configurator; // required
    };

    typedef void (*tThreadFunction)(void*, CZyThread&);

    static CZyThreadParam const sInvalidThreadParam;

    // Thread table.
    static bool setUp(SZySetupParams const& params);
    static bool tearDown();
    // The new thread's context id once its runnable runs (or its function
    // returned); 32767 on failure.
    static unsigned short start(tThreadFunction function, void* argument, char const* name);
    static void run(IZyRunnable& runnable);
    static bool join(unsigned short contextId);
    static bool stop(unsigned short contextId);
    static void wakeup(unsigned short contextId);
    static int getOSPriority(unsigned short contextId);
    static bool setOSPriority(int priority, unsigned short contextId);
    static std::uint32_t getOSThreadID(unsigned short contextId);
    static bool hasTerminated(unsigned short contextId);
    static unsigned short parentContextID(unsigned short contextId);
    static IZyRunnable* getRunnable(unsigned short contextId);
    static bool getLocalThreadInfo(unsigned short contextId, ZyOSTypes::SZyThreadInfo& info);
    static unsigned int getLocalThreadInfo(ZyOSTypes::SZyThreadInfo* infos, unsigned int maximum);

    static CZyThread* getCurrentThread() { return ZyThreadCurrent::tpThread; }
    static unsigned short currentContextID()
    {
        CZyThread const* const t = ZyThreadCurrent::tpThread;
        return t != nullptr ? t->mContextId : INVALID_CONTEXT_ID;
    }
    static CZyThreadParam const& getCurrentParams();
    static std::uint32_t getWatchdogLimit();
    static CZyThreadLocalStorage::TLSEntry* getTLSEntry(int index);
    static void addCleanup(void (*function)());
    // Ends the calling framework thread; aborts outside one.
    [[noreturn]] static void terminate();

    // Per thread.
    char const* getName() const { return mName; }
    std::uint32_t getOSThreadID() const { return mOSThreadId; }
    std::uint64_t getExecutionTime() const;
    void writeThreadInfo(ZyOSTypes::SZyThreadInfo& info) const;
    unsigned short getContextID() const { return mContextId; }
    CZyThreadParam const& getParams() const { return mParams; }
    ZyTimer::SZyTimerServer* getTimerServer() const { return mpTimerServer; }
    std::uint32_t getTimerHandle() const { return mTimerHandle; }
    CZyWDog& getWatchdog() { return mWatchdog; }

    // What the starter hands to the new thread.
    struct SStartRecord;

private:
    friend struct CZyThreadPrivate;

    CZyThread(char const* name, CZyThreadParam const& params, std::uint32_t timer, ZyTimer::SZyTimerServer* server,
              int processIndex, unsigned int numSlots, int errorChannelConnection, unsigned int watchdogLimit,
              int warningPercentage);
    ~CZyThread();
    CZyThread(CZyThread const&) = delete;
    CZyThread& operator=(CZyThread const&) = delete;

    char mMarker[4];
    char mName[64];
    CZyThread* mpNext;
    CZyBinarySemaphore mJoinSemaphore;
    std::atomic<CZyBinarySemaphore*> mpStartSemaphore;
    // The starter's semaphore lives here, not on the starter's stack: the
    // starter may return while the new thread's signal is still finishing.
    CZyBinarySemaphore mStartedSemaphore;
    std::uint32_t mOSThreadId;
    std::uint32_t mProcessId;
    int mProcessIndex;
    std::uint16_t mParentContextId;
    std::atomic<bool> mTerminated;
    std::uint32_t mTimerHandle;
    ZyTimer::SZyTimerServer* mpTimerServer;
    CZyCriticalSection mRunnableLock;
    IZyRunnable* mpRunnable;
    CZyThreadParam mParams;
    std::uint16_t mContextId;
    CZyCleanupVector mCleanup;
    CZyWatchdogHandler mWatchdogHandler;
    CZyWDog mWatchdog;
    bool mTerminateRequested;
    bool mPriorityRaised;
    unsigned int mNumSlots;
    CZyThreadLocalStorage::TLSEntry* mpSlots;
};

// Passes an argument object by pointer to a runnable's constructor.
template <class T> class TZyThreadArg
{
public:
    explicit TZyThreadArg(T& argument) : mpArgument(&argument) {}
    T& get() const { return *mpArgument; }
    operator T&() const { return *mpArgument; }

private:
    T* mpArgument;
};

// Starts a thread that constructs a runnable R on its own stack from the
// given arguments, runs it and destroys it: R exists before start returns.
template <class R> class TZyThread
{
public:
    template <class... A> static unsigned short start(char const* name, A&... arguments)
    {
        std::tuple<A*...> args(&arguments...);
        return CZyThread::start(&threadFunction<A...>, &args, name);
    }

private:
    template <class... A, std::size_t... I> static void construct(std::tuple<A*...>& args, std::index_sequence<I...>)
    {
        R runnable(*std::get<I>(args)...);
        CZyThread::run(runnable);
    }

    template <class... A> static void threadFunction(void* argument, CZyThread&)
    {
        construct(*static_cast<std::tuple<A*...>*>(argument), std::index_sequence_for<A...>());
    }
};

#endif

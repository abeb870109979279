#ifndef RUNTIME_ZYAPPLICATIONMANAGER_HPP
#define RUNTIME_ZYAPPLICATIONMANAGER_HPP

// Callback libraries: libraries named by "--execute=" or registered by code
// are loaded at the start-up, loop, shutdown and exit points or after a
// delay, and register functions for those points or for five real-time
// signals (SIGRTMIN+5 ... SIGRTMIN+9), which run in the main thread's
// signal loop. SIGRTMIN+4 is the manager's own timer signal.
#include <corekit/ZyPair.hpp>
#include <corekit/ZyString.hpp>
#include <corekit/ZyVector.hpp>

#include <pthread.h>

#include <cstdint>

namespace ZyTimer
{
struct SZyTimerServer;
}

class CZyApplicationManager
{
public:
    enum ExecutionPoint
    {
        ON_STARTUP = 1,
        ON_LOOP = 2,
        ON_SHUTDOWN = 4,
        ON_EXIT = 8
    };

    struct sCallBackParam
    {
        void (*function)(void*);
        void* argument;
    };

    static int timerSignal();
    static int firstSignal();
    static int lastSignal();

    // Created on first use, in the main thread.
    static CZyApplicationManager& getInstance();
    static CZyApplicationManager* current();
    ~CZyApplicationManager();

    void startRegister(char const* libraryName);
    void registerCallback(unsigned int points, void (*function)(void*), void* argument);
    // Only SIGRTMIN+5 ... SIGRTMIN+9; false otherwise.
    bool registerCallbackForSignal(int signal, void (*function)(void*), void* argument);
    void invokeCallback(unsigned int points);
    void invokeSignalCallback(int signal);
    // Equal delays go before the ones already registered.
    void registerTimer(unsigned int delayMs, CZyString const& libraryName);
    unsigned int getTimedCount() const { return static_cast<unsigned int>(mTimed.size()); }
    void setTimerServer(ZyTimer::SZyTimerServer& server);
    void startTimer();
    static int timercallback(void* argument);
    void signalRegister();

    pthread_t getMainThread() const { return mMainThread; }

private:
    CZyApplicationManager();
    CZyApplicationManager(CZyApplicationManager const&) = delete;
    CZyApplicationManager& operator=(CZyApplicationManager const&) = delete;

    typedef TZyPair<unsigned int, CZyString> tTimed;

    void scanCommandLine();
    static int pointList(unsigned int bit);

    TZyVector<sCallBackParam> mCallbacks[9];
    TZyVector<tTimed> mTimed; // ascending by delay
    TZyVector<CZyString> mLibraries[4];
    ZyTimer::SZyTimerServer* mpTimerServer;
    std::uint32_t mTimerId;
    pthread_t mMainThread;
    bool mScanned;
};

#endif

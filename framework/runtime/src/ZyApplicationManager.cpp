// Callback libraries loaded at the execution points, after a delay, and
// callbacks of the real-time signals taken by the main thread's loop.
#include <runtime/ZyApplicationManager.hpp>
#include <runtime/ZyTimerServer.hpp>

#include <corekit/ZyCommandLineOptions.hpp>

#include <dlfcn.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace
{
std::atomic<CZyApplicationManager*> spManager(nullptr);

// Saved actions of the five callback signals; all-zero means default.
struct sigaction sSavedActions[5];
bool sHandlerInstalled[5];

char const* const sPointKeywords[4] = {"OnStartup", "OnLoop", "OnShutdown", "OnExit"};
char const* const sExecute = "--execute=";

extern "C" void applicationManagerSignalProc1(int signal)
{
    CZyApplicationManager* const manager = spManager.load();
    // The main thread takes the signal in its loop, where it is blocked;
    // delivered to the main thread itself it would only come back here.
    if (manager != nullptr && !pthread_equal(pthread_self(), manager->getMainThread()))
    {
        pthread_kill(manager->getMainThread(), signal);
    }
}

bool startsWith(char const* text, char const* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}
} // namespace

int CZyApplicationManager::timerSignal()
{
    return SIGRTMIN + 4;
}

int CZyApplicationManager::firstSignal()
{
    return SIGRTMIN + 5;
}

int CZyApplicationManager::lastSignal()
{
    return SIGRTMIN + 9;
}

CZyApplicationManager& CZyApplicationManager::getInstance()
{
    static CZyApplicationManager instance;
    return instance;
}

CZyApplicationManager* CZyApplicationManager::current()
{
    return spManager.load();
}

CZyApplicationManager::CZyApplicationManager()
    : mpTimerServer(nullptr), mTimerId(ZyTimer::INVALID_HANDLE), mMainThread(pthread_self()), mScanned(false)
{
    spManager.store(this);
}

CZyApplicationManager::~CZyApplicationManager()
{
    for (int i = 0; i < 5; ++i)
    {
        if (sHandlerInstalled[i])
        {
            sigaction(firstSignal() + i, &sSavedActions[i], nullptr);
            sHandlerInstalled[i] = false;
        }
    }
    mpTimerServer = nullptr;
    spManager.store(nullptr);
}

int CZyApplicationManager::pointList(unsigned int bit)
{
    switch (bit)
    {
    case ON_STARTUP:
        return 5;
    case ON_LOOP:
        return 6;
    case ON_SHUTDOWN:
        return 7;
    default:
        return 8;
    }
}

void CZyApplicationManager::startRegister(char const* libraryName)
{
    if (libraryName == nullptr || *libraryName == '\0')
    {
        return;
    }
    void* const handle = dlopen(libraryName, RTLD_NOW);
    if (handle == nullptr)
    {
        return;
    }
    typedef void (*tRegister)(CZyApplicationManager*);
    tRegister const function = reinterpret_cast<tRegister>(dlsym(handle, "registerCallbacks"));
    if (function != nullptr)
    {
        function(this);
    }
}

void CZyApplicationManager::registerCallback(unsigned int points, void (*function)(void*), void* argument)
{
    for (unsigned int bit = ON_STARTUP; bit <= ON_EXIT; bit <<= 1)
    {
        if ((points & bit) != 0)
        {
            mCallbacks[pointList(bit)].push_back(sCallBackParam{function, argument});
        }
    }
}

bool CZyApplicationManager::registerCallbackForSignal(int signal, void (*function)(void*), void* argument)
{
    if (signal < firstSignal() || signal > lastSignal())
    {
        return false;
    }
    int const list = signal - firstSignal();
    if (mCallbacks[list].empty() && !sHandlerInstalled[list])
    {
        struct sigaction action;
        std::memset(&action, 0, sizeof(action));
        action.sa_handler = &applicationManagerSignalProc1;
        sigemptyset(&action.sa_mask);
        if (sigaction(signal, &action, &sSavedActions[list]) == 0)
        {
            sHandlerInstalled[list] = true;
        }
    }
    mCallbacks[list].push_back(sCallBackParam{function, argument});
    return true;
}

void CZyApplicationManager::scanCommandLine()
{
    int const argc = ZyCommandLineOptions::getARGC();
    char** const argv = ZyCommandLineOptions::getARGV();
    for (int i = 1; i < argc && argv != nullptr; ++i)
    {
        char const* const arg = argv[i];
        if (arg == nullptr || !startsWith(arg, sExecute))
        {
            continue;
        }
        char const* const rest = arg + std::strlen(sExecute);
        char const* const colon = std::strchr(rest, ':');
        if (colon == nullptr)
        {
            continue;
        }
        if (startsWith(rest, "OnTimeout"))
        {
            char const* const second = std::strchr(colon + 1, ':');
            if (second == nullptr || second - (colon + 1) >= 128)
            {
                continue;
            }
            char delay[128];
            std::memcpy(delay, colon + 1, static_cast<std::size_t>(second - (colon + 1)));
            delay[second - (colon + 1)] = '\0';
            unsigned int ms = 0;
            if (std::sscanf(delay, "%u", &ms) == 1)
            {
                registerTimer(ms, CZyString(second + 1));
            }
            continue;
        }
        for (int k = 0; k < 4; ++k)
        {
            if (startsWith(rest, sPointKeywords[k]))
            {
                mLibraries[k].push_back(CZyString(colon + 1));
                break;
            }
        }
    }
    mScanned = true;
}

void CZyApplicationManager::invokeCallback(unsigned int points)
{
    if ((points & ON_STARTUP) != 0 && !mScanned)
    {
        scanCommandLine();
    }
    for (int k = 0; k < 4; ++k)
    {
        if ((points & (1u << k)) != 0)
        {
            // Loading may add names; an index keeps going past them.
            for (std::size_t n = 0; n < mLibraries[k].size(); ++n)
            {
                CZyString const name = mLibraries[k][n];
                startRegister(name.getBuffer());
            }
        }
    }
    for (int k = 0; k < 4; ++k)
    {
        if ((points & (1u << k)) != 0)
        {
            TZyVector<sCallBackParam>& list = mCallbacks[pointList(1u << k)];
            for (std::size_t n = 0; n < list.size(); ++n)
            {
                sCallBackParam const entry = list[n];
                entry.function(entry.argument);
            }
        }
    }
}

void CZyApplicationManager::invokeSignalCallback(int signal)
{
    if (signal < firstSignal() || signal > lastSignal())
    {
        return;
    }
    TZyVector<sCallBackParam>& list = mCallbacks[signal - firstSignal()];
    for (std::size_t n = 0; n < list.size(); ++n)
    {
        sCallBackParam const entry = list[n];
        entry.function(entry.argument);
    }
}

void CZyApplicationManager::registerTimer(unsigned int delayMs, CZyString const& libraryName)
{
    std::size_t at = 0;
    while (at < mTimed.size() && mTimed[at].first < delayMs)
    {
        ++at;
    }
    mTimed.insert(mTimed.begin() + static_cast<std::ptrdiff_t>(at), tTimed(delayMs, libraryName));
}

void CZyApplicationManager::setTimerServer(ZyTimer::SZyTimerServer& server)
{
    if (pthread_equal(pthread_self(), mMainThread))
    {
        // Until the loop takes it, the timer signal waits here instead of
        // ending the process by its default action.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, timerSignal());
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
    }
    mpTimerServer = &server;
    startTimer();
}

void CZyApplicationManager::startTimer()
{
    if (mTimed.empty() || mpTimerServer == nullptr)
    {
        return;
    }
    if (mTimerId == ZyTimer::INVALID_HANDLE)
    {
        mTimerId = ZyTimer::createTimer(*mpTimerServer);
        if (mTimerId == ZyTimer::INVALID_HANDLE)
        {
            return;
        }
    }
    ZyTimer::setTimer(*mpTimerServer, mTimerId, static_cast<int>(mTimed.front().first), &timercallback, this);
}

int CZyApplicationManager::timercallback(void* argument)
{
    CZyApplicationManager* const manager = spManager.load();
    if (manager != nullptr && argument == manager)
    {
        pthread_kill(manager->mMainThread, timerSignal());
    }
    return -1;
}

void CZyApplicationManager::signalRegister()
{
    if (mpTimerServer != nullptr && mTimerId != ZyTimer::INVALID_HANDLE)
    {
        ZyTimer::setTimer(*mpTimerServer, mTimerId, -1, nullptr, nullptr);
    }
    while (!mTimed.empty())
    {
        CZyString const name = mTimed.front().second;
        mTimed.erase(mTimed.begin());
        startRegister(name.getBuffer());
    }
}

// Callback libraries for the tests: each prints what it is asked to do.
#include <runtime/ZyApplicationManager.hpp>

#include <pthread.h>
#include <time.h>

#include <cstdio>

namespace
{
// Milliseconds on the monotonic clock, so differences between printed stamps survive a change of
// the wall clock. Both parts are cut to whole milliseconds: 2 s and 345678901 ns give 2345.
long long nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000LL + ts.tv_nsec / 1000000;
}

void say(char const* text)
{
    std::printf("%s %lld\n", text, nowMs());
    // Into a pipe, stdout is fully buffered; without the flush a waiting reader would not see the
    // line yet.
    std::fflush(stdout);
}

// Referenced only in the FW_APP_CB_OnStartup build, hence maybe_unused.
[[maybe_unused]] void onStartup(void*)
{
    say("cb startup");
}

[[maybe_unused]] void onSignal(void* argument)
{
    // Runs in the main thread's loop: the manager's main thread.
    CZyApplicationManager* const manager = static_cast<CZyApplicationManager*>(argument);
    say(pthread_equal(pthread_self(), manager->getMainThread()) ? "cb signal main" : "cb signal other");
}
} // namespace

#ifndef FW_APP_CB_NoRegister
// C linkage keeps the name unmangled for lookup by name. The build's macro picks one body; with
// none defined it does nothing.
extern "C" void registerCallbacks(CZyApplicationManager* manager)
{
#if defined(FW_APP_CB_OnStartup)
    say("loaded startup");
    manager->registerCallback(CZyApplicationManager::ON_STARTUP, &onStartup, nullptr);
    // The manager goes along as the argument because onSignal casts it back; the line ends in 1 or
    // 0 for the call's result.
    std::printf("signal51 %d x\n",
                manager->registerCallbackForSignal(CZyApplicationManager::firstSignal() + 5, &onSignal, manager) ? 1
                                                                                                                 : 0);
    manager->registerCallbackForSignal(CZyApplicationManager::firstSignal(), &onSignal, manager);
    manager->registerCallbackForSignal(CZyApplicationManager::firstSignal(), &onSignal, manager);
#elif defined(FW_APP_CB_TimedA)
    (void)manager;
    say("loaded A");
#elif defined(FW_APP_CB_TimedB)
    (void)manager;
    say("loaded B");
#endif
}
#else
// In this build the library defines no registerCallbacks at all.
extern "C" void otherFunction()
{
    say("never");
}
#endif

#ifndef RUNTIME_ZYPROCESS_HPP
#define RUNTIME_ZYPROCESS_HPP

// The process-wide signal mask and the clean-ups run at exit.
#include <runtime/ZyCleanupVector.hpp>

class CZyProcess
{
public:
    // Sets the calling thread's mask to exactly SIGCHLD, SIGUSR1 and
    // SIGPIPE; threads started later inherit it.
    static bool setUp();
    // Run at process exit, last registered first.
    static void addCleanup(void (*function)());

    static CZyCleanupVector smCleanups;
};

#endif

#ifndef RUNTIME_ZYPROCESS_HPP
#define RUNTIME_ZYPROCESS_HPP

// The process-wide signal mask and the clean-ups run at exit.
#include <runtime/ZyCleanupVector.hpp>

class CZyProcess
{
public:
    // Sets the calling thread's mask to SIGCHLD, SIGUSR1, SIGPIPE and the
    // signals of the main thread's loop; threads started later inherit it.
    static bool setUp();
    // Run at process exit, last registered first.
    static void addCleanup(void (*function)());

    static CZyCleanupVector smCleanups;
};

#endif

#include "CommonHelpers.hpp"

#include <plat/slog.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace CommonHelpers
{

namespace
{
std::atomic<bool> gVerbose{false};
std::atomic_flag gExiting = ATOMIC_FLAG_INIT;

// Held while a message is written, and from the tool's last line to its end:
// a thread's line never comes after that last one.
std::recursive_mutex& outputLock()
{
    static std::recursive_mutex* lock = new std::recursive_mutex; // never destroyed: threads write to the end
    return *lock;
}
} // namespace

void setVerbose(bool on)
{
    gVerbose = on;
}

bool isVerbose()
{
    return gVerbose;
}

const char* baseName(const char* path)
{
    const char* base = path ? path : "";
    for (const char* p = base; *p; ++p)
        if (*p == '/')
            base = p + 1;
    return base;
}

void vmessage(unsigned flags, int level, const char* fmt, va_list ap)
{
    if (!fmt)
        return;
    int const saved = errno;
    std::lock_guard<std::recursive_mutex> const g(outputLock());
    if (flags & OUT_SLOG)
    {
        // The prefix goes into the format, the arguments stay the caller's.
        char format[256];
        std::snprintf(format, sizeof format, "diskguardctl[%i]: %s", int(getpid()), fmt);
        va_list cp;
        va_copy(cp, ap);
        plat_vslogf(kSlogCode, level == LEVEL_ERROR ? 1 : 3, format, cp);
        va_end(cp);
    }
    if ((flags & OUT_CONSOLE) && (level != LEVEL_INFO || gVerbose))
    {
        FILE* out = level == LEVEL_ERROR ? stderr : stdout;
        va_list cp;
        va_copy(cp, ap);
        std::vfprintf(out, fmt, cp);
        va_end(cp);
        std::fflush(out);
    }
    errno = saved;
}

void message(unsigned flags, int level, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vmessage(flags, level, fmt, ap);
    va_end(ap);
}

void exitTool(int code)
{
    if (gExiting.test_and_set())
        for (;;)
            pause();     // the first caller ends the process
    outputLock().lock(); // kept until _exit
    if (code == EXIT_OK)
        DGC_INFO("Info: diskguardctl version %u.%u.%u (build '%s'): normal exit\n", kVersionMajor, kVersionMinor,
                 kVersionPatch, kBuildId);
    else if (code == EXIT_INTERRUPTED)
        DGC_INFO("Info: diskguardctl version %u.%u.%u (build '%s'): interrupted\n", kVersionMajor, kVersionMinor,
                 kVersionPatch, kBuildId);
    else
        DGC_INFO("Info: diskguardctl version %u.%u.%u (build '%s'): abnormal termination, exit code %i\n",
                 kVersionMajor, kVersionMinor, kVersionPatch, kBuildId, code);
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}

} // namespace CommonHelpers

// The runner's assertion, system-log lines and its one lock.
#pragma once

#include <plat/slog.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#define WRAP_ASSERT(cond)                                                                                              \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(cond))                                                                                                   \
        {                                                                                                              \
            fprintf(stderr, "TOOLHUB ASSERTION in File: %s, Line: %u\n", __FILE__, unsigned(__LINE__));                \
            abort();                                                                                                   \
        }                                                                                                              \
    } while (0)

#define WRAP_LOG_ERROR(...) plat_slogf(0xa04e22, PLAT_SLOG_ERROR, __VA_ARGS__)
#define WRAP_LOG_NOTICE(...) plat_slogf(0x1a04e22, PLAT_SLOG_NOTICE, __VA_ARGS__)

namespace toolhub_wrap
{
// Guards the tool table: the controlling thread's look-ups and starts, the
// tools' callbacks and the termination threads' removals. Recursive: a
// plug-in's stop handler may write a line while a stop holds it.
std::recursive_mutex& tableLock();
} // namespace toolhub_wrap

// What the kit's two units share: the assertion and the system-log lines.
#pragma once

#include <plat/slog.h>

#include <cstdio>
#include <cstdlib>

#define TOOLHUB_ASSERT(cond)                                                                                           \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(cond))                                                                                                   \
        {                                                                                                              \
            fprintf(stderr, "TOOLHUB ASSERTION in File: %s, Line: %u\n", __FILE__, unsigned(__LINE__));                \
            abort();                                                                                                   \
        }                                                                                                              \
    } while (0)

namespace kit
{

constexpr int kErrorCode = 0xa04e22;
constexpr int kDebugCode = 0x1a04e22;

inline void ignoreAlarm(int) {}

} // namespace kit

#define KIT_LOG_ERROR(...) plat_slogf(kit::kErrorCode, PLAT_SLOG_ERROR, __VA_ARGS__)
#define KIT_LOG_DEBUG(...) plat_slogf(kit::kDebugCode, PLAT_SLOG_DEBUG2, __VA_ARGS__)

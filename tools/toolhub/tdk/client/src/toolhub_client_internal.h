/* What the client units share: the assertion and the system-log codes. */
#ifndef TOOLHUB_CLIENT_INTERNAL_H
#define TOOLHUB_CLIENT_INTERNAL_H

#include <plat/slog.h>

#include <stdio.h>
#include <stdlib.h>

#define TOOLHUB_CLIENT_ERROR_CODE 0xa04e22
#define TOOLHUB_CLIENT_INFO_CODE 0x1a04e22

#define TOOLHUB_ASSERT(cond)                                                                                           \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(cond))                                                                                                   \
        {                                                                                                              \
            fprintf(stderr, "TOOLHUB ASSERTION in File: %s, Line: %u\n", __FILE__, (unsigned)__LINE__);                \
            abort();                                                                                                   \
        }                                                                                                              \
    } while (0)

#define CLIENT_LOG_ERROR(...) plat_slogf(TOOLHUB_CLIENT_ERROR_CODE, PLAT_SLOG_ERROR, __VA_ARGS__)
#define CLIENT_LOG_DEBUG(...) plat_slogf(TOOLHUB_CLIENT_INFO_CODE, PLAT_SLOG_DEBUG2, __VA_ARGS__)

#endif

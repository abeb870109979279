/* The library's log: system-log lines of severity 6 and code 1043/555, each
 * beginning "libdiscmech:<function>". */
#ifndef DISCMECH_LOG_H
#define DISCMECH_LOG_H

#include <plat/slog.h>

#define DISCMECH_LOG_CODE PLAT_SLOG_SETCODE(1043, 555)
#define DISCMECH_LOG_SEVERITY 6

/* fmt follows the function name, e.g. DM_LOG(":: call"). */
#define DM_LOG(fmt, ...)                                                                                               \
    plat_slogf(DISCMECH_LOG_CODE, DISCMECH_LOG_SEVERITY, "libdiscmech:%s" fmt, __func__, ##__VA_ARGS__)
/* The same with the name given (a function that logs for its caller). */
#define DM_LOG_AS(name, fmt, ...)                                                                                      \
    plat_slogf(DISCMECH_LOG_CODE, DISCMECH_LOG_SEVERITY, "libdiscmech:%s" fmt, name, ##__VA_ARGS__)

#endif

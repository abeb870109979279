/* Reports, verbosity and waiting for a status: also compiled into
 * libtoolhub_cmd, which exports them as well. */
#include <toolhub/toolhub_client.h>

#include "toolhub_client_internal.h"

#include <errno.h>
#include <stdarg.h>
#include <string.h>
#include <time.h>

static int g_verbose;

void toolhub_tool_set_verbose(int level)
{
    __atomic_store_n(&g_verbose, level, __ATOMIC_RELAXED);
}

int toolhub_tool_get_verbose(void)
{
    return __atomic_load_n(&g_verbose, __ATOMIC_RELAXED);
}

/* The formatted report, or 0 with the failure logged. */
static int formatReport(char* text, size_t size, const char* format, va_list ap)
{
    errno = 0;
    int n = vsnprintf(text, size, format, ap);
    if (n <= 0)
    {
        CLIENT_LOG_ERROR("[toolhub_client] toolhub_tool_printInfo: %s", strerror(n < 0 && errno ? errno : EINVAL));
        return 0;
    }
    return 1;
}

void toolhub_tool_printErrorInfo(const char* name, const char* format, ...)
{
    TOOLHUB_ASSERT(name && format);
    char text[2048];
    va_list ap;
    va_start(ap, format);
    int ok = formatReport(text, sizeof text, format, ap);
    va_end(ap);
    if (!ok)
        return;
    printf("[%s] ERROR: %s\n", name, text);
    fflush(stdout);
    CLIENT_LOG_ERROR("[%s] %s", name, text);
}

void toolhub_tool_printInfo(const char* name, const char* format, ...)
{
    TOOLHUB_ASSERT(name && format);
    char text[2048];
    va_list ap;
    va_start(ap, format);
    int ok = formatReport(text, sizeof text, format, ap);
    va_end(ap);
    if (!ok)
        return;
    if (toolhub_tool_get_verbose() > 0)
    {
        printf("[%s] %s\n", name, text);
        fflush(stdout);
    }
    plat_slogf(TOOLHUB_CLIENT_INFO_CODE, PLAT_SLOG_NOTICE, "[%s] %s", name, text);
}

static void sleepMs(int ms)
{
    struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR)
    {
    }
}

int toolhub_tool_waitForStatus(int fd, const char* name, const char* status, int delay_ms)
{
    TOOLHUB_ASSERT(name && status);
    if (delay_ms > 0)
        sleepMs(delay_ms);
    for (int i = 0; i < 100; ++i)
    {
        char now[TOOLHUB_STATUS_TEXT_SIZE + 1] = {0};
        if (toolhub_tool_status(fd, name, now, TOOLHUB_STATUS_TEXT_SIZE) != 0)
            return 1;
        if (strcmp(now, status) == 0 || (strcmp(status, "running") == 0 && strcmp(now, "stopped") == 0))
            return 0;
        sleepMs(50);
    }
    CLIENT_LOG_ERROR("[toolhub_tool_waitForStatus]: %s timed out when asking waiting for stop status", name);
    printf("[toolhub_tool_waitForStatus]: %s timed out when asking waiting for stop status\n", name);
    fflush(stdout);
    if (toolhub_tool_stop(fd, name) != 0)
    {
        CLIENT_LOG_ERROR("[toolhub_tool_waitForStatus]: Couldn\xB4t stop %s", name);
        printf("[toolhub_tool_waitForStatus]: Couldn\xB4t stop %s\n", name);
        fflush(stdout);
    }
    return 1;
}

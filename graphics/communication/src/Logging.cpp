// The process's logging state: one lock, made once, and one text buffer.
#include "LogLock.hpp"

#include <communication/Logging.h>
#include <communication/Mutex.hpp>

#include <plat/slog.h>
#include <plat/trace.h>

#include <pthread.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace
{
constexpr int kNotice = PLAT_SLOG_NOTICE;
constexpr int kError = PLAT_SLOG_ERROR;

pthread_once_t g_once = PTHREAD_ONCE_INIT;
// Never destroyed: threads may log while the process exits.
alignas(communication::Mutex) unsigned char g_mutexStorage[sizeof(communication::Mutex)];
communication::Mutex* g_mutex = nullptr;
char g_buffer[communication::detail::kLogBufferSize];

void makeMutex()
{
    g_mutex = new (g_mutexStorage) communication::Mutex(communication::Mutex::Plain, "communication::logging");
}

void vlog(int severity, const char* format, va_list ap)
{
    communication::detail::LogLock lock;
    plat_vslogf(COMM_SLOG_CODE, severity, format, ap);
}
} // namespace

namespace communication
{
namespace detail
{

// A thread cancelled inside a write of the log unwinds through the
// destructor: the lock never goes with it.
LogLock::LogLock()
{
    pthread_once(&g_once, makeMutex);
    // The raw lock: a failure report of the counting lock would log again.
    pthread_mutex_lock(g_mutex->native());
}

LogLock::~LogLock()
{
    pthread_mutex_unlock(g_mutex->native());
}

char* LogLock::buffer()
{
    return g_buffer;
}

void LogLock::text(const char* line)
{
    plat_slogf(COMM_SLOG_CODE, kNotice, "%s", line);
}

} // namespace detail
} // namespace communication

extern "C"
{

    void logging_init(void)
    {
        communication::detail::LogLock lock;
        memset(g_buffer, 0, sizeof g_buffer);
    }

    void COMM_LOG(const char* format, ...)
    {
        va_list ap;
        va_start(ap, format);
        vlog(kNotice, format, ap);
        va_end(ap);
    }

    void COMM_ERROR(const char* format, ...)
    {
        va_list ap;
        va_start(ap, format);
        vlog(kError, format, ap);
        va_end(ap);
    }

    void COMM_WARNING(const char* format, ...)
    {
        va_list ap;
        va_start(ap, format);
        vlog(kError, format, ap);
        va_end(ap);
    }

    void COMM_KERNEL_LOG(const char* format, ...)
    {
        communication::detail::LogLock lock;
        va_list ap;
        va_start(ap, format);
        vsnprintf(g_buffer, sizeof g_buffer, format, ap);
        va_end(ap);
        plat_trace_event(PLAT_NTO_TRACE_INSERTUSRSTREVENT, COMM_KERNEL_EVENT, g_buffer);
    }
}

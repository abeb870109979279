#include <corekit/ZyError.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace
{
ZyError::tErrorHandler sHandler = &ZyError::exitHandlerFunc;
void* sContext = nullptr;

const char* describe(int error, char* buffer, std::size_t size)
{
    // The GNU strerror_r may return a static text instead of filling buffer.
    buffer[0] = '\0';
    const char* text = strerror_r(error, buffer, size);
    return (text == nullptr || text[0] == '\0') ? "unknown" : text;
}
} // namespace

namespace ZyError
{
void reportOSError(int code, ZySyslog::Severity severity, int error, const char* text)
{
    char reason[128];
    ZySyslog::logMsg(code, severity, "%s (operating system error %d, %s)", text ? text : "", error,
                     describe(error, reason, sizeof(reason)));
}

void reportOSError(int code, ZySyslog::Severity severity, const char* text)
{
    reportOSError(code, severity, errno, text);
}

void fatalOSError(int code, int error, const char* text)
{
    char reason[128];
    ZySyslog::logMsg(code, ZySyslog::CRITICAL, "%s (operating system error %d, %s) - aborting process",
                     text ? text : "", error, describe(error, reason, sizeof(reason)));
    std::abort();
}

void fatalOSError(int code, const char* text)
{
    fatalOSError(code, errno, text);
}

void fatalError(int code, const char* text)
{
    ZySyslog::logMsg(code, ZySyslog::CRITICAL, "%s - aborting process", text ? text : "");
    std::abort();
}

void vcriticalError(int code, const char* format, va_list args)
{
    ZySyslog::vlogMsg(code, ZySyslog::CRITICAL, format, args);
    sHandler(sContext);
    std::abort();
}

void criticalError(int code, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vcriticalError(code, format, args);
}

void setErrorHandler(tErrorHandler handler, void* context)
{
    if (handler == nullptr)
    {
        sHandler = &exitHandlerFunc;
        sContext = nullptr;
        return;
    }
    sHandler = handler;
    sContext = context;
}

void exitHandlerFunc(void*)
{
    // A critical error while exiting must end in an abort, not recurse.
    setErrorHandler(&abortHandlerFunc, nullptr);
    ZySyslog::logMsg(0, ZySyslog::INFO, "terminating process using exit(EXIT_FAILURE)");
    std::exit(EXIT_FAILURE);
}

void abortHandlerFunc(void*)
{
    ZySyslog::logMsg(0, ZySyslog::INFO, "terminating process using abort()");
    std::abort();
}
} // namespace ZyError

#ifndef COREKIT_ZYERROR_HPP
#define COREKIT_ZYERROR_HPP

// Reports of operating-system errors and the end of the process on fatal and
// critical errors. code is the system-log major code.
#include <corekit/ZySyslog.hpp>

namespace ZyError
{
typedef void (*tErrorHandler)(void* context);

void reportOSError(int code, ZySyslog::Severity severity, int error, const char* text);
void reportOSError(int code, ZySyslog::Severity severity, const char* text);
[[noreturn]] void fatalOSError(int code, int error, const char* text);
[[noreturn]] void fatalOSError(int code, const char* text);
[[noreturn]] void fatalError(int code, const char* text);
// Logs, runs the installed handler, and aborts should it return.
[[noreturn]] void criticalError(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void vcriticalError(int code, const char* format, va_list args);

// A null handler installs exitHandlerFunc with a null context.
void setErrorHandler(tErrorHandler handler, void* context);
void exitHandlerFunc(void* context);
void abortHandlerFunc(void* context);
} // namespace ZyError

#endif

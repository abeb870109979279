// The hard-disk manager's system-log messages, checks and the one way the
// process ends.
#pragma once

#include <pthread.h>

#include <cstdarg>

namespace HMCommon
{

// Leveled message categories.
enum ELogCategory
{
    LOG_ERROR = 0,
    LOG_WARNING = 1,
    LOG_NOTICE = 2,
    LOG_DETAIL = 3,
    LOG_TRACE = 4,
    LOG_MILESTONE = 5,
};

// Kinds of the module debug function.
enum EDbgKind
{
    DBG_TRACE = 0,
    DBG_PROGRESS = 1,
    DBG_LEVEL1 = 2,
    DBG_ERROR = 3,
    DBG_INTERNAL = 4,
};

// Module numbers of the debug function.
enum EDbgModule
{
    MOD_EARLY_STARTUP = 20,
    MOD_DSI_STARTUP = 22,
    MOD_SAFEMODE = 23,
    MOD_SYSETKEYCTL = 41,
    MOD_ITC = 45,
    MOD_SYSETPAGE = 46,
    MOD_FATAL = 80,
};

// Debug output flags.
enum
{
    DBG_OUT_SLOG = 0x1,
    DBG_OUT_CONSOLE = 0x2,
};

// "diskwardd" unless a program that carries these modules names itself.
const char* processName();
void setProcessName(const char* name);

// -v n: the leveled verbosity becomes n (at most 3), the debug level n
// clamped to 0..4.
void setVerbosity(int n);
int verbosity();
int debugLevel();
void setDebugOutput(unsigned flags);
unsigned debugOutput();

// Leveled message: major code 400 + level, minor 20002.
void logMsg(int level, int category, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void vlogMsg(int level, int category, const char* fmt, va_list ap);
// Module debug message: major code 400 + module, minor 20002.
void logDbg(int module, int kind, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void vlogDbg(int module, int kind, const char* fmt, va_list ap);

// The last component of a source path, separated by '/' or '\'.
const char* baseName(const char* path);

// Ends the process; the program installs its termination here. Without
// one the process logs and exits with the code.
typedef void (*TerminateHook)(int exitCode);
void setTerminateHook(TerminateHook hook);
[[noreturn]] void terminate(int exitCode);

[[noreturn]] void assertionFailed(const char* file, int line, const char* expr);
[[noreturn]] void fatalError(const char* file, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
[[noreturn]] void checkFailed(const char* file, int line, const char* expr);

// The calling thread's priority, which pulses of this process carry.
int callerPriority();

// Mutex operations whose failure ends the process, logged as
// "<who> : ERROR: pthread_mutex_lock() failed with <...>".
void lockMutex(pthread_mutex_t* mutex, const char* who);
void unlockMutex(pthread_mutex_t* mutex, const char* who);

} // namespace HMCommon

#define HM_ASSERT(expr) ((expr) ? (void)0 : ::HMCommon::assertionFailed(__FILE__, __LINE__, #expr))
#define HM_FATAL(...) ::HMCommon::fatalError(__FILE__, __LINE__, __VA_ARGS__)
// The older check form of the core ("Fatal error : '...' is not true!").
#define HM_CHECK(expr) ((expr) ? (void)0 : ::HMCommon::checkFailed(__FILE__, __LINE__, #expr))

// Leveled lines of the core, level 0.
#define HM_LOG(category, ...) ::HMCommon::logMsg(0, (category), __VA_ARGS__)
// "P[diskwardd] ..." and "D[diskwardd] Class::method:line: ..." module lines.
#define HM_PROGRESS(module, fmt, ...)                                                                                  \
    ::HMCommon::logDbg((module), ::HMCommon::DBG_PROGRESS, "P[%s] " fmt, ::HMCommon::processName(), ##__VA_ARGS__)
#define HM_PROBLEM(module, fmt, ...)                                                                                   \
    ::HMCommon::logDbg((module), ::HMCommon::DBG_ERROR, "P[%s] " fmt, ::HMCommon::processName(), ##__VA_ARGS__)
#define HM_TRACE(module, cls, fmt, ...)                                                                                \
    ::HMCommon::logDbg((module), ::HMCommon::DBG_TRACE, "D[%s] %s::%s:%i: " fmt, ::HMCommon::processName(), cls,       \
                       __func__, __LINE__, ##__VA_ARGS__)
#define HM_INTERNAL(module, fmt, ...) ::HMCommon::logDbg((module), ::HMCommon::DBG_INTERNAL, fmt, ##__VA_ARGS__)
// A module's plain line of a routine step: the trace kind, so that a run at
// the default level does not show it at the severity of the internal kind.
#define HM_DEBUG(module, fmt, ...) ::HMCommon::logDbg((module), ::HMCommon::DBG_TRACE, fmt, ##__VA_ARGS__)
// A module's "WARNING: " line that is no internal warning.
#define HM_WARNING(module, fmt, ...) ::HMCommon::logDbg((module), ::HMCommon::DBG_ERROR, fmt, ##__VA_ARGS__)

// The tool's messages (system log and console) and its one way out.
#pragma once

#include <cstdarg>

namespace CommonHelpers
{

constexpr unsigned kVersionMajor = 1;
constexpr unsigned kVersionMinor = 0;
constexpr unsigned kVersionPatch = 2;
constexpr const char* kBuildId = "DMBUILDID:DISKWARDD:4";

// Output flags.
enum
{
    OUT_SLOG = 0x1,
    OUT_CONSOLE = 0x2,
    OUT_ALL = OUT_SLOG | OUT_CONSOLE,
};

// Message levels.
enum ELevel
{
    LEVEL_INFO = 0,
    LEVEL_NORMAL = 1,
    LEVEL_ERROR = 3,
};

// Exit codes.
enum EExitCode
{
    EXIT_OK = 0,
    EXIT_INVALID_PARAMS = 1,
    EXIT_INTERRUPTED = 2,
    EXIT_TIMEOUT = 3,
    EXIT_SERVICE_FAILED = 4,
    EXIT_CONNECTION_LOST = 5,
    EXIT_NOT_SUPPORTED = 6,
    EXIT_FATAL_SYSTEM = 30,
    EXIT_FATAL_BASE_LIBRARY = 31,
    EXIT_FATAL_HDDMGR = 32,
    EXIT_FATAL_BUG = 33,
};

// Verbose mode: the console shows Info messages too.
void setVerbose(bool on);
bool isVerbose();

// The system-log code of the tool's messages: (443 << 20) | 20002.
constexpr int kSlogCode = 464539170;

void message(unsigned flags, int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void vmessage(unsigned flags, int level, const char* fmt, va_list ap);

// Logs the exit message and ends the process with code. The first caller
// wins; any later caller (another thread) blocks until the process is gone,
// so no exit handler or static destructor runs beside a job thread.
[[noreturn]] void exitTool(int code);

} // namespace CommonHelpers

// Every message of the tool goes to the system log and the console.
#define DGC_INFO(...) ::CommonHelpers::message(::CommonHelpers::OUT_ALL, ::CommonHelpers::LEVEL_INFO, __VA_ARGS__)
#define DGC_PRINT(...) ::CommonHelpers::message(::CommonHelpers::OUT_ALL, ::CommonHelpers::LEVEL_NORMAL, __VA_ARGS__)
#define DGC_ERROR(...) ::CommonHelpers::message(::CommonHelpers::OUT_ALL, ::CommonHelpers::LEVEL_ERROR, __VA_ARGS__)
// "Error: FATAL ERROR[file=<base name>,line=<n>]: ..." and the exit with code.
#define DGC_FATAL(code, fmt, ...)                                                                                      \
    do                                                                                                                 \
    {                                                                                                                  \
        DGC_ERROR("Error: FATAL ERROR[file=%s,line=%i]: " fmt, ::CommonHelpers::baseName(__FILE__), __LINE__,          \
                  ##__VA_ARGS__);                                                                                      \
        ::CommonHelpers::exitTool(code);                                                                               \
    } while (0)

namespace CommonHelpers
{
const char* baseName(const char* path);
}

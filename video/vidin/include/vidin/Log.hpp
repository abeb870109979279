// The driver's system-log entry points: every message is prefixed with the
// program name and written when its severity is within the limit.
#pragma once

#include <atomic>
#include <cstdint>

// Read by every thread that logs; a devctl changes the verbosity at run time.
extern std::atomic<int> g_vidinVerbosity;        // raised by -v
extern std::atomic<uint8_t> g_vidinSlogSeverity; // severity limit, default 5
extern const char* g_vidinProgName;

void logInfo(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logVerbose1(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logVerbose2(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logVerbose3(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

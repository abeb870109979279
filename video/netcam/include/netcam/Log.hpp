// The camera stream driver's system-log entry points: every message is
// prefixed with the program name and written when its severity is within
// the limit.
#pragma once

#include <cstdint>

extern int g_netcamVerbosity;        // raised by -v
extern uint8_t g_netcamSlogSeverity; // severity limit, default 5
extern const char* g_netcamProgName;

void logError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));   // always
void logNotice(const char* fmt, ...) __attribute__((format(printf, 1, 2)));  // verbosity >= 1
void logVerbose(const char* fmt, ...) __attribute__((format(printf, 1, 2))); // verbosity >= 2
void logDebug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));   // verbosity >= 3

// The video drivers' system log (dev-vidin, dev-netcam): records with
// operation code 20001, each prefixed with the program name, written when
// their severity is within the limit (-s) and their verbosity level is
// reached (-v).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

// Read by every thread that logs; a devctl may change the verbosity at run time.
extern std::atomic<int> g_drvVerbosity;        // raised by -v
extern std::atomic<uint8_t> g_drvSlogSeverity; // severity limit, default 5
extern std::atomic<const char*> g_drvProgName; // main sets it from argv[0]

void logError(const char* fmt, ...) __attribute__((format(printf, 1, 2))); // severity 2
void logInfo(const char* fmt, ...) __attribute__((format(printf, 1, 2)));  // severity 5
// dev-vidin's levels: -v (severity 5), -vv (3), -vvv (5).
void logVerbose1(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logVerbose2(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logVerbose3(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// dev-netcam's levels: -v (severity 3), -vv (5), -vvv (5).
void logNotice(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logVerbose(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logDebug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// An error that a peer can cause at line rate (a rejected packet). Of a run
// of the same error the first record is written at once, then at most one a
// second, which counts itself and those held back since ("... (N times)").
struct ErrorRun
{
    std::mutex mu;
    bool running = false;
    uint64_t lastNs = 0;  // when the last record was written
    uint32_t repeats = 0; // since then, not written
};
void logErrorRun(ErrorRun& run, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// One run per place in the code.
#define LOG_ERROR_RUN(...)                                                                                             \
    do                                                                                                                 \
    {                                                                                                                  \
        static ErrorRun logRun_;                                                                                       \
        logErrorRun(logRun_, __VA_ARGS__);                                                                             \
    } while (0)

// The monotonic clock of the runs, in ns; tests put their own in its place.
extern std::atomic<uint64_t (*)()> g_drvClockNs;

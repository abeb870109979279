#ifndef NAMEREGISTRY_LOG_HPP
#define NAMEREGISTRY_LOG_HPP

// Logging of the daemon: MSG and WRN lines by level against the verbosity,
// ERR lines always; to the system log or the kernel trace, optionally copied
// to standard error.
#include <atomic>
#include <cstddef>

namespace Log
{
// Process-wide settings; runtime commands change some of them while the
// daemon runs, so every field is read without the core lock.
struct Settings
{
    std::atomic<int> verbosity{0};
    std::atomic<bool> console{false};
    std::atomic<char> role{'U'};
    std::atomic<int> ktraceCode{-1};
    std::atomic<int> sendTimeoutMs{10000};
    std::atomic<int> recvTimeoutMs{10000};
    std::atomic<int> strategy{1}; // 0 immediate, 1 delayed, 2 pooled
};
Settings& settings();

enum Kind
{
    MSG,
    WRN,
    ERR
};
const char* kindName(Kind kind);

void msg(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void warn(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void err(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The formatted forms of one line, exposed for the tests.
int formatConsole(char* out, std::size_t size, int pid, int level, char role, Kind kind, const char* text);
int formatSyslog(char* out, std::size_t size, int pid, int tid, int level, char role, Kind kind, const char* text);
} // namespace Log

#endif

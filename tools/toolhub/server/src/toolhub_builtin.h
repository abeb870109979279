// The tools that toolhub carries itself: their table and the frame that
// every built-in main runs in (toolhub's own copy of the tool kit).
#pragma once

#include <toolhub/toolhub_plugin.h>

#include <string>

struct builtin_tool
{
    const char* name;
    int (*main)(toolhub_plugin_args* args);
    const char* (*usage)();
    int (*stop)(int tid);
};

// The entry of a name that is built-in (exact match), or nullptr.
const builtin_tool* builtin_find(const char* name);
// The built-in names in table order.
const builtin_tool* builtin_table(int* count);
// Newly allocated texts, as a plug-in's help and version entries give them.
char* builtin_help(const builtin_tool* b);
char* builtin_version();
// Hands toolhub's callbacks to its own copy of the kit (once).
void builtin_register_callbacks();

// The common frame: thread name, instance entry, running; and at the end
// the name cleared, the entry removed, stopped.
void builtin_begin(toolhub_plugin_args* args, const char* thread_name);
void builtin_end(toolhub_plugin_args* args);
// "Fail": the text at verbose level and logged as an error, the tool reports
// error; with usage also the usage text to its sinks. The caller ends then.
void builtin_fail(int tool_id, const char* usage, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// The kit's option parser over the argument block.
toolhub_getopt_state builtin_options(toolhub_plugin_args* args, const char* optstring);
// The log line of the built-ins (code 0x1404E26, warning).
void builtin_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

int builtin_listtools_main(toolhub_plugin_args* args);
const char* builtin_listtools_usage();
int builtin_setclockp_main(toolhub_plugin_args* args);
const char* builtin_setclockp_usage();
int builtin_setthreadprio_main(toolhub_plugin_args* args);
const char* builtin_setthreadprio_usage();
int builtin_tagit_main(toolhub_plugin_args* args);
const char* builtin_tagit_usage();
int builtin_tracelogger_main(toolhub_plugin_args* args);
const char* builtin_tracelogger_usage();
int builtin_tracelogger_stop(int tid);
// Set while a stop of all tools runs (the kernel-trace tool waits for its copy).
void builtin_tracelogger_stop_all(bool running);

int builtin_stop_nothing(int tid);

// A decimal size with an optional K/M/G suffix (either case), or -1.
long long ktrace_parse_size(const char* text);
// With free_bytes of free memory and reserve to leave: 0 keeps the trace
// size, 1 sets arg to the reduced "-S<n><K|M|G>", -1 when that is below 512 KiB.
int ktrace_reserve_size(long long trace, long long reserve, long long free_bytes, std::string& arg);

// The slave the master synchronised with, as its node path ("/net/<n>/"),
// or false while none has.
bool toolhub_sync_slave_path(std::string& path);

#include <toolhub/NodeProcesses.hpp>

#include <sys/types.h>
#include <vector>
// Writes the enriched trace file to target and removes the trace file; 0 or -1.
int ktrace_add_data(const std::string& trace_file, const std::string& target, bool ring, int verbose);

#include <functional>
// The slave's master search: attempt(n) for n from 0, and after the n-th
// failure a wait of 1000 + 50 * n * (n + 1) ms; ten attempts. The number of
// failed attempts before the one that succeeded, or -1.
constexpr int kSyncSearchAttempts = 10;
int toolhub_sync_retry_wait_ms(int n);
int toolhub_sync_search(const std::function<bool(int)>& attempt, const std::function<void(int)>& sleep_ms);

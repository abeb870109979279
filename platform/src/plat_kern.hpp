// Kernel-internal C++ helpers shared by the kernel's source files.
#pragma once

#include "plat_internal.h"

#include <atomic>
#include <mutex>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <time.h>

namespace plat_k
{

// Monotonic clock in nanoseconds.
int64_t now_ns();
inline int64_t ts_ns(const timespec& t)
{
    return int64_t(t.tv_sec) * 1000000000LL + t.tv_nsec;
}
inline timespec ns_ts(int64_t ns)
{
    timespec t;
    t.tv_sec = time_t(ns / 1000000000LL);
    t.tv_nsec = long(ns % 1000000000LL);
    return t;
}

// The armed kernel time-out of the calling thread, consumed by the next
// blocking call: returns the armed state flags (0 = none) and the monotonic
// deadline in ns.
unsigned take_timeout(int64_t* deadline_ns);

// Bumped in the child after fork: per-thread state of an older generation is stale.
extern std::atomic<unsigned> g_generation;

// This process's id without a system call; the fork handler refreshes it
// in the child before anything else runs there.
pid_t self_pid();
void pid_after_fork();

// Registry of the platform's own fds, closed in the child after fork.
void fd_track(int fd);
void fd_untrack(int fd);
void fd_close_all_tracked();

// World.
std::string world_id();
const char* world_dir();
uint32_t self_nd();
std::string node_name_of(uint32_t id); // "" when unknown

// Threads.
int thread_priority_self();
// Fork: the forking thread holds these locks across fork so the child gets
// the tables in a whole state; the child then releases them. One handler
// takes every lock of the platform, in the order code takes them nested
// (atfork_prepare in kern_pump.cpp): two handlers would run in the
// reverse order of their registration.
std::mutex& threads_mutex();
std::mutex& world_mutex();
void threads_after_fork();
void world_after_fork();
// The forking thread's poll channel belongs to the parent's tables.
void poll_after_fork();
// The system log's lock, taken last: records are written under the others.
void slog_before_fork();
void slog_after_fork();
// Counts world reloads: a cache of node state compares it before use.
extern std::atomic<uint64_t> g_world_generation;
void kernel_world_changed(); // rebinds the listening socket to the new world's name

} // namespace plat_k

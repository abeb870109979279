// Test kit: an ended process's pid handed to another process, to show that a
// pid alone does not name a process.
#pragma once

#include <sys/types.h>

namespace plat
{
namespace test
{

// Starts a process that gets exactly pid (free: its process ended and was
// reaped) and waits until it is killed; the caller kills and reaps it. 0 when
// the last pid handed out cannot be set here (that needs root) or other
// processes kept taking pid first. Callers in other processes take turns.
pid_t takePid(pid_t pid);

} // namespace test
} // namespace plat

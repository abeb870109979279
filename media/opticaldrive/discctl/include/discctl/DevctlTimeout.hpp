// The devctl time-out of a thread's users of the drive handler, from the
// thread's software-watchdog limit: a command must end well within it.
#pragma once

namespace discctl
{
// 4/10 of the limit, kept within 1000 to 10000 ms; no limit (0) gives 10000.
int devctlTimeoutMs(int watchdogLimitMs);
} // namespace discctl

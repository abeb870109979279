// The runner's assertion, system-log lines and its one lock.
#pragma once

// The kit's assertion and system-log codes: runner and kit report alike.
#include "../../plugin/src/toolhub_kit_internal.hpp"

#include <mutex>

#define WRAP_ASSERT(cond) TOOLHUB_ASSERT(cond)
#define WRAP_LOG_ERROR(...) plat_slogf(kit::kErrorCode, PLAT_SLOG_ERROR, __VA_ARGS__)
#define WRAP_LOG_NOTICE(...) plat_slogf(kit::kDebugCode, PLAT_SLOG_NOTICE, __VA_ARGS__)

namespace toolhub_wrap
{
// Guards the tool table: the controlling thread's look-ups and starts, the
// tools' callbacks and the termination threads' removals. Recursive: a
// plug-in's stop handler may write a line while a stop holds it.
std::recursive_mutex& tableLock();
} // namespace toolhub_wrap

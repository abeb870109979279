// The processes of this world and node. /proc shows every world of the
// machine: a process belongs to this one when its environment names this
// world (PLAT_RUNTIME_DIR) and node (PLAT_NODE, "local" when unset);
// outside a world, the processes of no world. The kit's lookups by name
// and the host's process lists take them from here.
#pragma once

#include <vector>

namespace toolkit
{
// Their pids in /proc order; 0, or the errno of reading /proc.
int nodeProcesses(std::vector<int>& pids);
} // namespace toolkit

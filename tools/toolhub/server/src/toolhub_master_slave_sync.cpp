// Master and slave synchronisation between the toolhub instances of the
// nodes: the slave finds its master, both measure their clock offset, the
// master streams its configuration and follows an external one.
#include "toolhub_builtin.h"
#include "toolhub_internal.h"

#include <atomic>
#include <mutex>
#include <string>

namespace
{
std::mutex g_sync_mu;
std::atomic<int> g_sync_state{-1}; // -1 none, 1 T2 sent, 2 T3 sent, 3 T3 received
std::string g_slave_path;          // from the last T1
} // namespace

bool toolhub_sync_slave_path(std::string& path)
{
    if (g_sync_state.load() != 3)
        return false;
    std::lock_guard<std::mutex> l(g_sync_mu);
    path = g_slave_path;
    return !path.empty();
}

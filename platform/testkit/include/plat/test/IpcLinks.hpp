// Test kit: the world's IPC daemon and its links.
#pragma once

#include <plat/test/World.hpp>

#include <memory>
#include <string>
#include <vector>

namespace plat
{
namespace test
{

// Starts plat-ipcd in world and waits until each of nodes serves its IPC
// device. The daemon is stopped by the destructor (or by the world's end).
class IpcDaemon
{
public:
    IpcDaemon(World& world, const std::vector<std::string>& nodes, int timeout_ms = 10000);
    bool ready() const { return m_ready; }
    Process& process() { return *m_proc; }

private:
    std::unique_ptr<Process> m_proc;
    bool m_ready = false;
};

// Takes the link between nodes a and b down or up through a's control path.
// The calling process must have entered the world. 0 or an errno.
int ipcLinkDown(const std::string& a, const std::string& b);
int ipcLinkUp(const std::string& a, const std::string& b);
// The link list as the daemon of node reports it ("link A B 0-63 up" lines).
std::string ipcLinks(const std::string& node);

} // namespace test
} // namespace plat

/*
 * Starts the plat-ipcd daemon for a test and controls it through a control path on each node.
 * Commands that take a link down or up are written to that path, and the state is read back from
 * it. The constructor waits until the paths can be opened, so that later calls find them.
 */
#include <plat/test/IpcLinks.hpp>

#include <plat/fd.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <thread>

namespace plat
{
namespace test
{
namespace
{

std::string ctlPath(const std::string& node)
{
    return "/net/" + node + "/dev/plat/ipcctl";
}

// Sends the command to a's node only. Returns 0 or an errno value.
int linkCommand(const std::string& cmd, const std::string& a, const std::string& b)
{
    int fd = plat_open(ctlPath(a).c_str(), O_WRONLY);
    if (fd < 0)
        return errno;
    std::string text = cmd + " " + a + " " + b;
    ssize_t n = plat_write(fd, text.data(), text.size());
    // A short write counts as EIO. The error is taken before plat_close, which may change errno.
    int err = n == (ssize_t)text.size() ? 0 : (n < 0 ? errno : EIO);
    plat_close(fd);
    return err;
}

} // namespace

IpcDaemon::IpcDaemon(World& world, const std::vector<std::string>& nodes, int timeout_ms)
{
    m_proc = world.spawn(nodes.empty() ? "local" : nodes.front(), {World::binary("plat-ipcd")});
    auto start = std::chrono::steady_clock::now();
    for (const std::string& n : nodes)
    {
        for (;;)
        {
            int fd = plat_open(ctlPath(n).c_str(), O_RDONLY);
            if (fd >= 0)
            {
                plat_close(fd);
                break;
            }
            // One deadline covers all nodes together. A time-out or a dead daemon returns before
            // m_ready is set.
            if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(scaledTimeout(timeout_ms)) ||
                !m_proc->running())
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    m_ready = true;
}

int ipcLinkDown(const std::string& a, const std::string& b)
{
    return linkCommand("down", a, b);
}
int ipcLinkUp(const std::string& a, const std::string& b)
{
    return linkCommand("up", a, b);
}

// A failed open also gives an empty string.
std::string ipcLinks(const std::string& node)
{
    int fd = plat_open(ctlPath(node).c_str(), O_RDONLY);
    if (fd < 0)
        return std::string();
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = plat_read(fd, buf, sizeof buf)) > 0)
        out.append(buf, (size_t)n);
    plat_close(fd);
    return out;
}

} // namespace test
} // namespace plat

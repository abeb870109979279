/*
 * Turns a port number into a device path and opens it, and keeps the current session id for
 * whichever thread sends a notification.
 */
#include "IpcDevice.hpp"

#include "Log.hpp"

#include <plat/fd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

namespace
{
// Both halves sit in one atomic, so a reader never sees the low word of one session with the high
// word of another.
std::atomic<std::uint64_t> gSession{0};
const char* const kDefaultTemplate = "/dev/ipc/ipc%d";

// The template comes from the environment: it is never used as a
// format, only its single "%d" is replaced.
bool expand(const char* tmpl, int port, char* out, std::size_t size)
{
    const char* mark = std::strstr(tmpl, "%d");
    // Rejects a '%' on either side of the mark: "/dev/x%d" with port 3 gives "/dev/x3", while
    // "/dev/x%%d" is refused.
    if (!mark || std::strchr(mark + 2, '%') || std::memchr(tmpl, '%', static_cast<std::size_t>(mark - tmpl)))
        return false;
    const int n = std::snprintf(out, size, "%.*s%d%s", static_cast<int>(mark - tmpl), tmpl, port, mark + 2);
    // snprintf returns the untruncated length, so a path that does not fit is a failure rather
    // than a shortened name.
    return n > 0 && static_cast<std::size_t>(n) < size;
}
} // namespace

bool IpcDevice::pathOf(int port, char* out, std::size_t size)
{
    const char* tmpl = std::getenv("DSI_IPC_PATH_TEMPLATE");
    if (tmpl && *tmpl)
    {
        if (expand(tmpl, port, out, size))
            return true;
        Log::err("DSI_IPC_PATH_TEMPLATE '%s' needs exactly one %%d; using %s", tmpl, kDefaultTemplate);
    }
    return expand(kDefaultTemplate, port, out, size);
}

int IpcDevice::open(int port, int flags)
{
    char path[256];
    if (!pathOf(port, path, sizeof path))
        return -1;
    Log::msg(2, "Opening IPC path='%s'", path);
    int fd;
    // O_CLOEXEC keeps the descriptor from leaking into programs started through exec.
    do
        fd = plat_open(path, flags | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

void IpcDevice::setSession(std::uint32_t low, std::uint32_t high)
{
    gSession.store((static_cast<std::uint64_t>(high) << 32) | low);
}

void IpcDevice::session(std::uint32_t& low, std::uint32_t& high)
{
    const std::uint64_t s = gSession.load();
    low = static_cast<std::uint32_t>(s);
    high = static_cast<std::uint32_t>(s >> 32);
}

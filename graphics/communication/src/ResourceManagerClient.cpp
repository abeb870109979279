#include <communication/Logging.h>
#include <communication/ResourceManager.hpp>
#include <communication/ResourceManagerClient.hpp>

#include <plat/fd.h>
#include <plat/neutrino.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace communication
{

ResourceManagerClient::ResourceManagerClient(const char* name)
    : m_name(name ? name : ""), m_channel(-1), m_fd(-1), m_path{}
{
    // A path of up to 240 characters whole; a longer one is cut to 241.
    char path[512];
    snprintf(path, sizeof path, "/dev/%s", m_name);
    const size_t n = strnlen(path, 241);
    memcpy(m_path, path, n);
    m_path[n] = '\0';
}

ResourceManagerClient::~ResourceManagerClient()
{
    stop();
}

bool ResourceManagerClient::start()
{
    m_fd = plat_open(m_path, O_RDWR);
    if (m_fd < 0)
    {
        COMM_ERROR("[communication::ResourceManagerClient] ERROR: can not open resource manager %s", m_path);
        m_fd = -1;
        return false;
    }
    m_channel = plat_channel_create(0);
    if (m_channel < 0)
    {
        const int err = errno;
        COMM_ERROR("[communication::ResourceManagerClient::start:%d] ERROR: unable to create channel pid = %d, %d:%s",
                   70, (int)getpid(), err, strerror(err));
        m_channel = -1;
        return false;
    }
    int32_t connect[2] = {static_cast<int32_t>(getpid()), m_channel};
    plat_devctl(m_fd, ResourceManager::kConnectCommand, connect, sizeof connect, nullptr);
    COMM_LOG("[communication::ResourceManagerClient] pid %d connected to %s, channel = %d", (int)getpid(), m_path,
             m_channel);
    return true;
}

void ResourceManagerClient::stop()
{
    if (m_fd != -1)
    {
        plat_close(m_fd);
        COMM_LOG("[communication::ResourceManagerClient] pid %d connection closed", (int)getpid());
    }
    if (m_channel != -1)
    {
        plat_channel_destroy(m_channel);
    }
    m_fd = -1;
    m_channel = -1;
}

int ResourceManagerClient::write(const void* data, uint32_t size)
{
    if (m_fd == -1)
    {
        return 0;
    }
    const ssize_t written = plat_write(m_fd, data, size);
    return written > 0 ? static_cast<int>(written) : 0;
}

int ResourceManagerClient::read(void* buffer, uint32_t size)
{
    if (!buffer)
    {
        return 0;
    }
    ssize_t got = plat_read(m_fd, buffer, size);
    if (got > 0)
    {
        return static_cast<int>(got);
    }
    if (m_channel == -1)
    {
        return 0;
    }
    struct plat_pulse pulse;
    memset(&pulse, 0, sizeof pulse);
    int received;
    do
    {
        received = plat_msg_receive_pulse(m_channel, &pulse, sizeof pulse, nullptr);
    } while (received == -1 && errno == EINTR);
    got = plat_read(m_fd, buffer, size);
    if (got < 0)
    {
        got = 0;
    }
    if (received != -1 && pulse.value.sival_ptr != nullptr)
    {
        // The messages read so far go back to the server's pool.
        uint32_t value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pulse.value.sival_ptr));
        plat_devctl(m_fd, ResourceManager::kReleaseCommand, &value, sizeof value, nullptr);
    }
    return static_cast<int>(got);
}

void ResourceManagerClient::timeoutOccured(Watchdog&)
{
    COMM_ERROR("[communication::ResourceManagerClient::timeoutOccured:%d] ERROR pid = %d", 191, (int)getpid());
}

} // namespace communication

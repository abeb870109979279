// Watchdog adapter and heartbeat probes over the service's devctl commands.
#include <zywatchdog/ZyWatchdog.h>

#include <plat/devctl.h>
#include <plat/fd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

struct bio_probe
{
    int fd;
};

namespace
{
int const sCreate = PLAT_DIOT(ZYWATCHDOG_DCMD_CLASS, 1, struct zywatchdog_create);
int const sBeat = PLAT_DION(ZYWATCHDOG_DCMD_CLASS, 2);
int const sClientError = PLAT_DIOT(ZYWATCHDOG_DCMD_CLASS, 3, struct zywatchdog_client_error);

// -1 with errno for a service name that would leave /srv.
int openService(char const* service)
{
    if (service == nullptr || *service == '\0' || std::strchr(service, '/') != nullptr || std::strlen(service) > 64)
    {
        errno = EINVAL;
        return -1;
    }
    char path[80];
    std::snprintf(path, sizeof(path), "/srv/%s", service);
    return plat_open(path, O_RDWR);
}

int devctl(int fd, int command, void* data, std::size_t bytes)
{
    int const rc = plat_devctl(fd, command, data, bytes, nullptr);
    if (rc != 0)
    {
        errno = rc;
        return -1;
    }
    return 0;
}
} // namespace

extern "C" int ZyWatchdog_isAvailable(void)
{
    int const fd = openService(ZYWATCHDOG_SERVICE);
    if (fd < 0)
    {
        return 0;
    }
    plat_close(fd);
    return 1;
}

extern "C" int ZyWatchdog_setClientError(int pid, int tid, int error, int reserved)
{
    int const fd = openService(ZYWATCHDOG_SERVICE);
    if (fd < 0)
    {
        return -1;
    }
    struct zywatchdog_client_error message = {pid, tid, error, reserved};
    int const rc = devctl(fd, sClientError, &message, sizeof(message));
    int const saved = errno;
    plat_close(fd);
    errno = saved;
    return rc;
}

extern "C" bio_probe_t* bio_probe_create(const char* service, const char* name, uint64_t period_ns,
                                         uint64_t tolerance_ns)
{
    if (name == nullptr || *name == '\0' || std::strlen(name) > ZYWATCHDOG_PROBE_NAME_MAX || period_ns == 0)
    {
        errno = EINVAL;
        return nullptr;
    }
    int const fd = openService(service);
    if (fd < 0)
    {
        return nullptr;
    }
    struct zywatchdog_create message;
    std::memset(&message, 0, sizeof(message));
    message.period_ns = period_ns;
    message.tolerance_ns = tolerance_ns;
    std::memcpy(message.name, name, std::strlen(name));
    if (devctl(fd, sCreate, &message, sizeof(message)) != 0)
    {
        int const saved = errno;
        plat_close(fd);
        errno = saved;
        return nullptr;
    }
    bio_probe_t* const probe = static_cast<bio_probe_t*>(std::malloc(sizeof(bio_probe_t)));
    if (probe == nullptr)
    {
        plat_close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    probe->fd = fd;
    return probe;
}

extern "C" int bio_probe_beat(bio_probe_t* probe)
{
    if (probe == nullptr)
    {
        errno = EINVAL;
        return -1;
    }
    return devctl(probe->fd, sBeat, nullptr, 0);
}

extern "C" void bio_probe_destroy(bio_probe_t** probe)
{
    if (probe == nullptr || *probe == nullptr)
    {
        return;
    }
    plat_close((*probe)->fd);
    std::free(*probe);
    *probe = nullptr;
}

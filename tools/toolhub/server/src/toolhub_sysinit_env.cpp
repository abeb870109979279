// The environment block: configured entries published in shared memory for
// the system start-up environment.
#include "toolhub_internal.h"

#include <plat/shm.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
constexpr size_t kHeader = 8;
constexpr size_t kMarker = 4;
constexpr size_t kEmpty = kHeader + kMarker;
constexpr size_t kStagingStart = 512;

std::mutex g_mu;
bool g_init = false;
int g_fd = -1;
void* g_map = MAP_FAILED;
size_t g_map_len = 0;
char* g_staging = nullptr;
size_t g_cap = 0;
size_t g_used = 0;
int32_t g_count = 0;

void resetLocked()
{
    if (g_map != MAP_FAILED)
        munmap(g_map, g_map_len);
    if (g_fd >= 0)
        close(g_fd);
    free(g_staging);
    g_map = MAP_FAILED;
    g_map_len = 0;
    g_fd = -1;
    g_staging = nullptr;
    g_cap = g_used = 0;
    g_count = 0;
    g_init = false;
}

int failLocked(const char* fn, const char* what, int err)
{
    toolhub_log_error("[toolhub: %s] error %s: %d", fn, what, err);
    resetLocked();
    return err;
}

int failCodeLocked(const char* fn, const char* code, int err)
{
    toolhub_log_error("[toolhub: %s] error %s", fn, code);
    resetLocked();
    return err;
}

int remapLocked()
{
    static const char* const fn = "toolhub_sysinit_env_RemapShmem";
    if (!g_init)
        return failCodeLocked(fn, "ENOSYS", ENOSYS);
    if (munmap(g_map, g_map_len) != 0)
        return failLocked(fn, "in munmap", errno);
    g_map = MAP_FAILED;
    const size_t len = kEmpty + g_used;
    if (ftruncate(g_fd, off_t(len)) != 0)
        return failLocked(fn, "in ftruncate", errno);
    void* m = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, g_fd, 0);
    if (m == MAP_FAILED)
        return failLocked(fn, "in mmap", errno);
    g_map = m;
    g_map_len = len;
    return 0;
}
} // namespace

int toolhub_sysinit_env_Initialize()
{
    static const char* const fn = "toolhub_sysinit_env_Initialize";
    std::lock_guard<std::mutex> g(g_mu);
    if (g_init)
        return failCodeLocked(fn, "EAGAIN", EAGAIN);
    char name[64];
    snprintf(name, sizeof name, "/toolhub_%d.env", int(getpid()));
    g_fd = plat_shm_open(name, O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (g_fd < 0)
        return failLocked(fn, "in shmem_open", errno);
    if (ftruncate(g_fd, off_t(kEmpty)) != 0)
        return failLocked(fn, "in ftruncate", errno);
    void* m = mmap(nullptr, kEmpty, PROT_READ | PROT_WRITE, MAP_SHARED, g_fd, 0);
    if (m == MAP_FAILED)
        return failLocked(fn, "in mmap", errno);
    g_map = m;
    g_map_len = kEmpty;
    memset(g_map, 0, kEmpty);
    g_staging = static_cast<char*>(malloc(kStagingStart));
    if (!g_staging)
        return failCodeLocked(fn, "ENOMEM", ENOMEM);
    g_cap = kStagingStart;
    g_init = true;
    return 0;
}

int toolhub_sysinit_env_AddEnv(const char* process, const char* key, const char* value)
{
    static const char* const fn = "toolhub_sysinit_env_AddEnv";
    std::lock_guard<std::mutex> g(g_mu);
    if (!g_init)
        return failCodeLocked(fn, "ENOSYS", ENOSYS);
    const std::string entry = std::string(key) + "_" + process + "\t" + value;
    const size_t need = entry.size() + 1;
    if (g_used + need > g_cap)
    {
        const size_t cap = g_cap + (need * 2 > 512 ? need * 2 : 512);
        char* grown = static_cast<char*>(realloc(g_staging, cap));
        if (!grown)
            return failCodeLocked(fn, "ENOMEM", ENOMEM);
        g_staging = grown;
        g_cap = cap;
    }
    memcpy(g_staging + g_used, entry.c_str(), need);
    g_used += need;
    ++g_count;
    return 0;
}

int toolhub_sysinit_env_RemapShmem()
{
    std::lock_guard<std::mutex> g(g_mu);
    return remapLocked();
}

int toolhub_sysinit_env_Commit()
{
    static const char* const fn = "toolhub_sysinit_env_Commit";
    std::lock_guard<std::mutex> g(g_mu);
    const int rc = remapLocked();
    if (rc != 0)
        return rc;
    char* b = static_cast<char*>(g_map);
    memcpy(b + 4, &g_count, sizeof g_count);
    memcpy(b + kHeader, g_staging, g_used);
    memcpy(b + kHeader + g_used, "DYNE", kMarker);
    // The start marker last: a reader that finds it finds a whole block.
    uint32_t start;
    memcpy(&start, "ENYD", kMarker);
    __atomic_store_n(reinterpret_cast<uint32_t*>(b), start, __ATOMIC_RELEASE);
    const int um = munmap(g_map, g_map_len);
    g_map = MAP_FAILED;
    if (um != 0)
        return failLocked(fn, "in munmap", errno);
    const int cl = close(g_fd);
    g_fd = -1;
    if (cl != 0)
        return failLocked(fn, "in close", errno);
    resetLocked();
    return 0;
}

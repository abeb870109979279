#include <communication/Logging.h>
#include <communication/SharedMem.hpp>

#include <plat/shm.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace communication
{

namespace
{
// Set by the closer that took the count to 0, before it unlinks: an opener
// that finds it mapped an object on its way out and opens afresh.
constexpr uint32_t kDead = 0x80000000u;

uint32_t* counter(void* data)
{
    return static_cast<uint32_t*>(data);
}
} // namespace

SharedMem::SharedMem() : m_name{}, m_fd(-1), m_mapped(nullptr), m_data(nullptr), m_length(0), m_created(0) {}

SharedMem::~SharedMem()
{
    close();
}

void SharedMem::clear()
{
    m_name[0] = '\0';
    m_fd = -1;
    m_mapped = nullptr;
    m_data = nullptr;
    m_length = 0;
    m_created = 0;
}

uint32_t SharedMem::useCount() const
{
    return m_data ? __atomic_load_n(counter(m_data), __ATOMIC_ACQUIRE) & ~kDead : 0;
}

bool SharedMem::open(const char* name, uint32_t id, uint32_t size)
{
    if (!name)
    {
        COMM_ERROR("[communication::SharedMem] ERROR: pid = %d,  no name\n", (int)getpid());
        return false;
    }
    const size_t length = strlen(name);
    if (length > kMaxName)
    {
        COMM_ERROR("[communication::SharedMem] ERROR: pid = %d,  name too long %d\n", (int)getpid(), (int)length);
        return false;
    }
    close();
    if (id != 0)
    {
        snprintf(m_name, sizeof m_name, "/%s_%u", name, id);
    }
    else
    {
        snprintf(m_name, sizeof m_name, "/%s", name);
    }
    return openWithSize(size);
}

bool SharedMem::openWithSize(uint32_t size)
{
    if (size > UINT32_MAX - kExtra)
    {
        return false;
    }
    const uint32_t length = size + kExtra;
    for (;;)
    {
        int fd = plat_shm_open(m_name, O_RDWR | O_CREAT | O_EXCL, 0660);
        uint8_t created = 1;
        if (fd >= 0)
        {
            COMM_LOG("[communication::SharedMem] pid = %d, created %s", (int)getpid(), m_name);
        }
        else
        {
            created = 0;
            fd = plat_shm_open(m_name, O_RDWR, 0660);
            if (fd < 0 && errno == ENOENT)
            {
                continue; // unlinked between the two opens
            }
            if (fd >= 0)
            {
                COMM_LOG("[communication::SharedMem] pid = %d,  opened %s", (int)getpid(), m_name);
            }
        }
        if (fd < 0)
        {
            const int err = errno;
            COMM_ERROR("[communication::SharedMem] ERROR %d:%s: can't open file %s", err, strerror(err), m_name);
            return false;
        }
        // Grown, never shrunk: another opener may map more of it.
        struct stat st;
        if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(length))
        {
            if (ftruncate(fd, length) != 0)
            {
                const int err = errno;
                COMM_ERROR("[communication::SharedMem] ERROR %d:%s: can't mmap %s", err, strerror(err), m_name);
                ::close(fd);
                return false;
            }
        }
        void* mapped = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapped == MAP_FAILED)
        {
            const int err = errno;
            COMM_ERROR("[communication::SharedMem] ERROR %d:%s: can't mmap %s", err, strerror(err), m_name);
            ::close(fd);
            return false;
        }
        const uintptr_t at = (reinterpret_cast<uintptr_t>(mapped) + 7u) & ~static_cast<uintptr_t>(7u);
        void* const data = reinterpret_cast<void*>(at);
        COMM_LOG("[communication::SharedMem] created shared mem@0x%p, aligned to 0x%p", mapped, data);
        if (mlock(data, length - (at - reinterpret_cast<uintptr_t>(mapped))) != 0)
        {
            const int err = errno;
            COMM_ERROR("[communication::SharedMem] ERROR %d:%s: can't mlock %s", err, strerror(err), m_name);
            munmap(mapped, length);
            ::close(fd);
            return false;
        }
        // Raised by creator and openers alike: whichever of two comes first,
        // the count ends at two.
        const uint32_t before = __atomic_fetch_add(counter(data), 1u, __ATOMIC_ACQ_REL);
        if (before & kDead)
        {
            __atomic_fetch_sub(counter(data), 1u, __ATOMIC_ACQ_REL);
            munmap(mapped, length);
            ::close(fd);
            sched_yield();
            continue;
        }
        m_fd = fd;
        m_mapped = mapped;
        m_data = data;
        m_length = length;
        m_created = created;
        return true;
    }
}

bool SharedMem::close()
{
    bool last = false;
    if (m_mapped)
    {
        uint32_t* const count = counter(m_data);
        uint32_t now = __atomic_load_n(count, __ATOMIC_ACQUIRE);
        while (now != 0 && !(now & kDead))
        {
            const uint32_t next = now == 1 ? kDead : now - 1;
            if (__atomic_compare_exchange_n(count, &now, next, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            {
                COMM_LOG("[communication::SharedMem] pid = %d, %s: counter = %d", (int)getpid(), m_name, (int)now);
                last = now == 1;
                break;
            }
        }
        munmap(m_mapped, m_length);
    }
    if (m_fd >= 0)
    {
        ::close(m_fd);
    }
    if (last)
    {
        COMM_LOG("[communication::SharedMem] pid = %d, unlink %s", (int)getpid(), m_name);
        plat_shm_unlink(m_name);
    }
    m_fd = -1;
    m_mapped = nullptr;
    m_data = nullptr;
    m_length = 0;
    m_created = 0;
    return last;
}

} // namespace communication

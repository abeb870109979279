#include <vidsim/FrameSource.hpp>

#include <plat/shm.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vidsim
{

SourceMap::~SourceMap()
{
    close();
}

bool SourceMap::open(unsigned index, bool create)
{
    close();
    std::string name = sourceName(index);
    int fd = plat_shm_open(name.c_str(), create ? O_RDWR | O_CREAT : O_RDWR, 0600);
    if (fd == -1)
        return false;
    if (create && ftruncate(fd, (off_t)kObjectBytes) != 0)
    {
        int e = errno;
        ::close(fd);
        errno = e;
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || (size_t)st.st_size < kObjectBytes)
    {
        ::close(fd);
        errno = ENODEV;
        return false;
    }
    void* p = mmap(nullptr, kObjectBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED)
        return false;
    m_hdr = (SourceHeader*)p;
    if (create)
    {
        std::memset(p, 0, 4096);
        m_hdr->index = index;
        m_hdr->signal = 1;
        // A connected receiver with a 1080-line picture until told otherwise.
        m_hdr->hdmi.lock = 1;
        m_hdr->hdmi.width = 1920;
        m_hdr->hdmi.height = 1080;
        m_hdr->hdmi.devType = 1;
        m_hdr->hdmi.channels = 2;
        m_hdr->magic = kMagic;
    }
    else if (m_hdr->magic != kMagic)
    {
        close();
        errno = ENODEV;
        return false;
    }
    return true;
}

void SourceMap::close()
{
    if (m_hdr)
        munmap(m_hdr, kObjectBytes);
    m_hdr = nullptr;
}

void SourceMap::ring()
{
    m_hdr->doorbell.fetch_add(1);
    syscall(SYS_futex, &m_hdr->doorbell, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

bool SourceMap::wait(uint32_t seen, uint64_t timeout_ns)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t end = (uint64_t)now.tv_sec * 1000000000ull + (uint64_t)now.tv_nsec + timeout_ns;
    while (m_hdr->doorbell.load() == seen)
    {
        clock_gettime(CLOCK_MONOTONIC, &now);
        uint64_t t = (uint64_t)now.tv_sec * 1000000000ull + (uint64_t)now.tv_nsec;
        if (t >= end)
            return false;
        struct timespec rel = {(time_t)((end - t) / 1000000000ull), (long)((end - t) % 1000000000ull)};
        syscall(SYS_futex, &m_hdr->doorbell, FUTEX_WAIT, seen, &rel, nullptr, 0);
    }
    return true;
}

} // namespace vidsim

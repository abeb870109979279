#include <netcam/AVTPStreamDorsi2.hpp>
#include <drvlog/Log.hpp>

#include <plat/fd.h>
#include <plat/neutrino.h>
#include <plat/physmem.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace
{
const uint64_t kLockTimeoutNs = 100000000;
}

CAVTPStreamDorsi2::~CAVTPStreamDorsi2()
{
    release();
}

int CAVTPStreamDorsi2::init(const char* path, uint32_t bufferKb, uint32_t bufferCount)
{
    release();
    m_fd = plat_open(path, O_RDWR);
    if (m_fd == -1)
    {
        int err = errno;
        logError("CAVTPStreamDorsi2::init: Can't open dev-dorsi path %s(%s)!", path, std::strerror(err));
        return err;
    }
    logNotice("CAVTPStreamDorsi2::init: dce_alloc_shmem will be used instead due to Omap lockup caused by DCE usage");
    const size_t size = size_t(bufferKb) * 1024;
    uint64_t phys = 0;
    void* p = size && size <= UINT32_MAX ? plat_phys_alloc(size, &phys) : MAP_FAILED;
    if (p == MAP_FAILED)
    {
        logError("CAVTPStreamDorsi2::init: dce_alloc_shmem() failed!");
        plat_close(m_fd);
        m_fd = -1;
        return ENOMEM;
    }
    m_buffer = static_cast<uint8_t*>(p);
    m_bufferSize = uint32_t(size);
    uint64_t addr = 0;
    plat_mem_offset64(m_buffer, size, &addr, nullptr);
    Dorsi2PhysicalBuffer b{};
    b.address = addr;
    b.size = m_bufferSize;
    b.one = 1;
    b.count = uint8_t(bufferCount);
    logNotice("CAVTPStreamDorsi2::init: devctl(DEVCTL_Dorsi2_SET_PHYSICAL_BUFFER(%llx, %u, %u, %u)!",
              (unsigned long long)b.address, b.size, b.one, unsigned(b.count));
    int rc = plat_devctl(m_fd, DEVCTL_Dorsi2_SET_PHYSICAL_BUFFER, &b, sizeof b, nullptr);
    if (rc != 0)
    {
        logError("CAVTPStreamDorsi2::init: devctl(DEVCTL_Dorsi2_SET_PHYSICAL_BUFFER) failed(%s)!", std::strerror(rc));
        plat_close(m_fd);
        m_fd = -1;
        plat_phys_free(m_buffer, m_bufferSize);
        m_buffer = nullptr;
        m_bufferSize = 0;
        return rc;
    }
    m_locked = Dorsi2Chunk{0, 0};
    return 0;
}

int CAVTPStreamDorsi2::getFrame(uint8_t** data)
{
    if (m_fd == -1)
        return -1;
    if (m_locked.size != 0)
    {
        logDebug("CAVTPStreamDorsi2::getFrame: -> devctl(DEVCTL_Dorsi2_UNLOCK_CHUNK)!");
        Dorsi2Chunk c = m_locked;
        int rc = plat_devctl(m_fd, DEVCTL_Dorsi2_UNLOCK_CHUNK, &c, sizeof c, nullptr);
        if (rc != 0)
            logError("CAVTPStreamDorsi2::getNALUnit: devctl(DEVCTL_Dorsi2_UNLOCK_CHUNK) failed(%s)", std::strerror(rc));
        else
            m_locked = Dorsi2Chunk{0, 0};
    }
    uint64_t timeout = kLockTimeoutNs;
    if (plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_SEND | PLAT_NTO_TIMEOUT_REPLY, nullptr, &timeout,
                           nullptr) == -1)
        logError("CAVTPStreamDorsi2::getFrame: Can't set TimerTimeout: %s", std::strerror(errno));
    Dorsi2Chunk c{0, 0};
    int rc = plat_devctl(m_fd, DEVCTL_Dorsi2_LOCK_CHUNK, &c, sizeof c, nullptr);
    if (rc == ETIMEDOUT)
        return 0;
    if (rc != 0)
    {
        logError("CAVTPStreamDorsi2::getFrame: devctl(DEVCTL_Dorsi2_LOCK_CHUNK) failed(%s)!", std::strerror(rc));
        return -1;
    }
    logDebug("CAVTPStreamDorsi2::getFrame: devctl(DEVCTL_Dorsi2_LOCK_CHUNK) returns(%u, %u)!", c.offset, c.size);
    // In 64 bits: offset + size must not wrap past the buffer's end.
    if (uint64_t(c.offset) + c.size > m_bufferSize)
    {
        logError("CAVTPStreamDorsi2::getFrame: devctl(DEVCTL_Dorsi2_UNLOCK_CHUNK) region(%u, %u) is out of buffer(%u)!",
                 c.offset, c.size, m_bufferSize);
        rc = plat_devctl(m_fd, DEVCTL_Dorsi2_UNLOCK_CHUNK, &c, sizeof c, nullptr);
        if (rc != 0)
            logError("CAVTPStreamDorsi2::getNALUnit: devctl(DEVCTL_Dorsi2_UNLOCK_CHUNK) failed(%s)", std::strerror(rc));
        return -1;
    }
    *data = m_buffer + c.offset;
    m_locked = c;
    return int(c.size);
}

void CAVTPStreamDorsi2::release()
{
    if (m_fd != -1)
    {
        Dorsi2PhysicalBuffer b{};
        b.one = 1;
        plat_devctl(m_fd, DEVCTL_Dorsi2_SET_PHYSICAL_BUFFER, &b, sizeof b, nullptr);
        plat_close(m_fd);
        m_fd = -1;
    }
    if (m_buffer)
    {
        plat_phys_free(m_buffer, m_bufferSize);
        m_buffer = nullptr;
        m_bufferSize = 0;
    }
    m_locked = Dorsi2Chunk{0, 0};
}

#include <netcam/EthernetPacketQueue.hpp>
#include <drvlog/Log.hpp>

#include <sys/mman.h>

#include <cerrno>
#include <cstring>

CEthernetPacketQueue::~CEthernetPacketQueue()
{
    destroy();
}

int CEthernetPacketQueue::init()
{
    if (m_ring)
        return 0;
    void* p = mmap(nullptr, size_t(kSlots) * kSlotSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return errno;
    int rc = pthread_mutex_init(&m_mu, nullptr);
    if (rc != 0)
    {
        munmap(p, size_t(kSlots) * kSlotSize);
        return rc;
    }
    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    rc = pthread_cond_init(&m_cond, &ca);
    pthread_condattr_destroy(&ca);
    if (rc != 0)
    {
        pthread_mutex_destroy(&m_mu);
        munmap(p, size_t(kSlots) * kSlotSize);
        return rc;
    }
    m_ring = static_cast<uint8_t*>(p);
    m_head = m_tail = 0;
    return 0;
}

void CEthernetPacketQueue::destroy()
{
    if (!m_ring)
        return;
    pthread_cond_destroy(&m_cond);
    pthread_mutex_destroy(&m_mu);
    munmap(m_ring, size_t(kSlots) * kSlotSize);
    m_ring = nullptr;
}

int CEthernetPacketQueue::push(uint32_t length, const uint8_t* data)
{
    if (!m_ring || !data || length > kMaxPacket)
    {
        if (length > kMaxPacket)
            LOG_ERROR_RUN("CEthernetPacketQueue::push: packet size(%u) is too big", length);
        return EINVAL;
    }
    pthread_mutex_lock(&m_mu);
    if ((m_tail + 1) % kSlots == m_head)
    {
        LOG_ERROR_RUN("CEthernetPacketQueue::push: queue is full. Overwrite the oldest(mHead) packet!");
        m_head = (m_head + 1) % kSlots;
    }
    uint8_t* s = slot(m_tail);
    std::memcpy(s, &length, sizeof length);
    std::memcpy(s + sizeof length, data, length);
    m_tail = (m_tail + 1) % kSlots;
    pthread_cond_signal(&m_cond);
    pthread_mutex_unlock(&m_mu);
    return 0;
}

int CEthernetPacketQueue::pop(const timespec& deadline, uint32_t* length, uint8_t* out)
{
    if (!m_ring)
        return EINVAL;
    pthread_mutex_lock(&m_mu);
    while (m_head == m_tail)
        if (pthread_cond_timedwait(&m_cond, &m_mu, &deadline) == ETIMEDOUT)
            break;
    int rc = EINVAL;
    if (m_head != m_tail)
    {
        const uint8_t* s = slot(m_head);
        std::memcpy(length, s, sizeof *length);
        std::memcpy(out, s + sizeof *length, *length);
        m_head = (m_head + 1) % kSlots;
        rc = 0;
    }
    pthread_mutex_unlock(&m_mu);
    return rc;
}

uint32_t CEthernetPacketQueue::size()
{
    if (!m_ring)
        return 0;
    pthread_mutex_lock(&m_mu);
    uint32_t n = (m_tail + kSlots - m_head) % kSlots;
    pthread_mutex_unlock(&m_mu);
    return n;
}

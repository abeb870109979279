// The packets the capture thread hands to the video thread: a ring of 256
// slots of one Ethernet frame each in one private mapping. One slot stays
// free, so at most 255 packets wait; a full ring drops its oldest packet.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

class CEthernetPacketQueue
{
public:
    static const uint32_t kSlots = 256;
    static const uint32_t kMaxPacket = 1518;
    static const uint32_t kSlotSize = 1524; // u32 length, frame data, padding

    CEthernetPacketQueue() = default;
    ~CEthernetPacketQueue();
    CEthernetPacketQueue(const CEthernetPacketQueue&) = delete;
    CEthernetPacketQueue& operator=(const CEthernetPacketQueue&) = delete;

    // The mapping, the mutex and the condition variable: 0 or errno.
    int init();
    void destroy();
    bool initialised() const { return m_ring != nullptr; }

    // 0, or EINVAL for a missing buffer or a packet of more than 1518 bytes.
    int push(uint32_t length, const uint8_t* data);
    // Waits until deadline (CLOCK_MONOTONIC) for a packet: 0 with its length
    // and its bytes copied to out (kMaxPacket bytes of room), EINVAL when none
    // came. A copy, since a full ring reuses a slot while the caller parses it.
    int pop(const timespec& deadline, uint32_t* length, uint8_t* out);
    // Packets waiting.
    uint32_t size();

private:
    uint8_t* slot(uint32_t i) const { return m_ring + size_t(i) * kSlotSize; }

    uint8_t* m_ring = nullptr;
    uint32_t m_head = 0;
    uint32_t m_tail = 0;
    pthread_mutex_t m_mu;
    pthread_cond_t m_cond;
};

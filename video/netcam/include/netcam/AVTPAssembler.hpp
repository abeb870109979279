// The H.264 payload of the camera's AVTP packets put back together: NAL
// units from single-unit and FU-A packets, pictures from the units between
// a new timestamp and the M bit. A lost packet discards the unit it broke.
#pragma once

#include <netcam/EthernetPacketQueue.hpp>

#include <cstdint>
#include <ctime>

// The packet's form, offsets from the start of the Ethernet frame.
namespace avtp
{
const uint16_t kEtherType = 0x22F0;
const uint8_t kSubtype = 3;
const uint32_t kOffSubtype = 14;
const uint32_t kOffSequence = 16;
const uint32_t kOffStreamId = 18;
const uint32_t kOffTimestamp = 26;
const uint32_t kOffFormat = 30;
const uint32_t kOffLength = 34;
const uint32_t kOffFlags = 36;
const uint32_t kHeaderSize = 38; // the payload's offset
const uint8_t kFlagM = 0x04;
const uint32_t kMinParsed = 41; // captured lengths of 40 bytes or less are never parsed
const uint8_t kStapA = 24;
const uint8_t kFuA = 28;
} // namespace avtp

class CAVTPAssembler
{
public:
    static const uint8_t kFirst = 1; // the first unit of a picture
    static const uint8_t kLast = 2;  // the last unit of a picture

    // Parses one captured frame of length bytes into the unit buffer: 0 when
    // a NAL unit is complete, else 1.
    int parsePacket(const uint8_t* frame, uint32_t length);

    // Puts the unit state onto buffer (capacity bytes), nothing in it.
    void startUnit(uint8_t* buffer, uint32_t capacity);
    uint32_t unitLength() const { return m_length; }
    uint8_t flags() const { return m_flags; }
    // Whether a unit was discarded for want of room since startUnit.
    bool overflowed() const { return m_overflow; }

    static const int kOverflow = -2;
    // One NAL unit into buffer: its length with *flags, 0 when the deadline
    // passed, -1 when the queue failed, kOverflow when a unit did not fit
    // (it is discarded).
    int readNALUnit(CEthernetPacketQueue& queue, uint8_t* buffer, uint32_t capacity, const timespec& deadline,
                    uint8_t* flags);
    // One picture into frame (size bytes), start codes included: its length
    // (> 0), 0 when the deadline passed, -1 on error (the next call starts afresh).
    int getFrame(CEthernetPacketQueue& queue, uint8_t* frame, uint32_t size, const timespec& deadline);

private:
    void resetUnit();

    uint32_t m_lastTimestamp = 0;
    bool m_haveTimestamp = false; // the first packet always starts a picture
    uint8_t m_expectedSeq = 0;
    bool m_inProgress = false;
    bool m_overflow = false;
    uint8_t m_flags = 0;
    uint8_t* m_buffer = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_pos = 0; // write position
    uint32_t m_length = 0;
    uint8_t m_packet[CEthernetPacketQueue::kMaxPacket];
};

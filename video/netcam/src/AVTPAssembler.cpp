#include <netcam/AVTPAssembler.hpp>
#include <drvlog/Log.hpp>

#include <cstring>

namespace
{
uint16_t be16(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}
uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
const uint8_t kStartCode[4] = {0, 0, 0, 1};
} // namespace

void CAVTPAssembler::startUnit(uint8_t* buffer, uint32_t capacity)
{
    m_buffer = buffer;
    m_capacity = capacity;
    m_overflow = false;
    resetUnit();
}

void CAVTPAssembler::resetUnit()
{
    m_inProgress = false;
    m_flags = 0;
    m_pos = 0;
    m_length = 0;
}

int CAVTPAssembler::parsePacket(const uint8_t* frame, uint32_t length)
{
    if (length < avtp::kMinParsed)
        return 1;
    const uint32_t timestamp = be32(frame + avtp::kOffTimestamp);
    const uint8_t seq = frame[avtp::kOffSequence];
    const uint32_t sdl = be16(frame + avtp::kOffLength);
    const bool m = frame[avtp::kOffFlags] & avtp::kFlagM;
    const uint8_t* payload = frame + avtp::kHeaderSize;
    logDebug("CAVTPStreamPcap: Timestamp: %u; sequence Number %u; Stream Length :%u; M0: %u; NAL header: %X)",
             timestamp, seq, sdl, m ? 1u : 0u, payload[0]);
    const uint8_t subtype = frame[avtp::kOffSubtype] & 0x7F;
    if (subtype != avtp::kSubtype)
    {
        LOG_ERROR_RUN("CAVTPStreamPcap: Wrong frame->sub_type expected %0X, but get %0X. Ignore such packet!",
                      avtp::kSubtype, subtype);
        return 1;
    }
    // The claimed length must lie within the captured bytes.
    if (sdl > length - avtp::kHeaderSize)
    {
        LOG_ERROR_RUN(
            "CAVTPStreamPcap: frameHeader.stream_data_length is greater than packet_size. Ignore such packet!");
        return 1;
    }
    ++m_expectedSeq;
    if (!m_haveTimestamp)
        m_expectedSeq = seq; // the first packet: nothing to compare with
    if (seq != m_expectedSeq)
    {
        LOG_ERROR_RUN("CAVTPStreamPcap: frame->sequence_number isn't increased properly:(expected %d, but got %d)",
                      m_expectedSeq, seq);
        if (m_inProgress)
        {
            LOG_ERROR_RUN("CAVTPStreamPcap: Part of a fragmented NAL Unit there lost. Discard the whole unit");
            resetUnit();
        }
        m_expectedSeq = seq;
    }
    if (!m_haveTimestamp || timestamp != m_lastTimestamp)
    {
        m_haveTimestamp = true;
        m_lastTimestamp = timestamp;
        m_flags |= kFirst;
    }
    if (m)
        m_flags |= kLast;
    if (sdl == 0)
        return 1;
    const uint8_t type = payload[0] & 0x1F;
    if (type == avtp::kStapA)
    {
        LOG_ERROR_RUN("CAVTPStreamPcap: RFC_6184_STAP_A(%d %d) UNSUPPORTED", seq, sdl);
        // Its M bit ended no unit: left set, it would end the next picture at its first unit.
        if (m)
            m_flags &= uint8_t(~kLast);
        return 1;
    }
    if (type != avtp::kFuA)
    {
        logDebug("CAVTPStreamPcap: Single NAL Unit packet(%d %d %d)", seq, sdl, type);
        if (sdl > m_capacity)
        {
            LOG_ERROR_RUN("CAVTPStreamPcap: Buffer overflow. Discard the current unit");
            m_overflow = true;
            resetUnit();
            return 1;
        }
        std::memcpy(m_buffer, payload, sdl);
        m_inProgress = false;
        m_pos = m_length = sdl;
        return 0;
    }
    if (sdl < 2)
        return 1; // an FU-A without its two header bytes
    const uint8_t indicator = payload[0];
    const uint8_t header = payload[1];
    if (header & 0x80)
    {
        if (m_inProgress)
        {
            LOG_ERROR_RUN(
                "CAVTPStreamPcap: New fragmented NAL Unit is started while previous unit isn't ended. Discard the "
                "previous unit (seq_num = %d, AVTP_timestamp = %d)",
                seq, int(timestamp));
            if ((m_flags & kLast) && !m)
                m_flags &= uint8_t(~kLast);
        }
        if (sdl - 1 > m_capacity)
        {
            LOG_ERROR_RUN("CAVTPStreamPcap: Buffer overflow. Discard the current unit");
            m_overflow = true;
            resetUnit();
            return 1;
        }
        m_buffer[0] = uint8_t((indicator & 0xE0) | (header & 0x1F));
        std::memcpy(m_buffer + 1, payload + 2, sdl - 2);
        m_pos = m_length = sdl - 1;
        m_inProgress = true;
        return 1;
    }
    if (!m_inProgress)
    {
        LOG_ERROR_RUN(
            "CAVTPStreamPcap: Part of a fragmented NAL unit is received, but unit wasn't started! Discard the "
            "previous unit (seq_num = %d, AVTP_timestamp = %d)",
            seq, int(timestamp));
        resetUnit();
        return 1;
    }
    const uint32_t n = sdl - 2;
    if (n > m_capacity - m_pos)
    {
        LOG_ERROR_RUN("CAVTPStreamPcap: Buffer overflow. Discard the current unit");
        m_overflow = true;
        resetUnit();
        return 1;
    }
    std::memcpy(m_buffer + m_pos, payload + 2, n);
    m_pos += n;
    m_length += n;
    if (header & 0x40)
    {
        m_inProgress = false;
        return 0;
    }
    return 1;
}

int CAVTPAssembler::readNALUnit(CEthernetPacketQueue& queue, uint8_t* buffer, uint32_t capacity,
                                const timespec& deadline, uint8_t* flags)
{
    startUnit(buffer, capacity);
    *flags = 0;
    for (;;)
    {
        uint32_t length = 0;
        if (queue.pop(deadline, &length, m_packet) != 0)
        {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec))
                return 0;
            LOG_ERROR_RUN("CAVTPStreamPcap::getNALUnit: Error reading the packets");
            return -1;
        }
        if (parsePacket(m_packet, length) == 0)
        {
            *flags = m_flags;
            return int(m_length);
        }
        if (m_overflow)
            return kOverflow;
    }
}

int CAVTPAssembler::getFrame(CEthernetPacketQueue& queue, uint8_t* frame, uint32_t size, const timespec& deadline)
{
    const uint32_t first = sizeof kStartCode;
    if (size < first + 1)
        return -1;
    std::memcpy(frame, kStartCode, first);
    uint32_t pos = first;
    bool started = false;
    for (;;)
    {
        uint8_t flags = 0;
        int res = readNALUnit(queue, frame + pos, size - pos, deadline, &flags);
        logDebug("CAVTPStreamPcap::getFrame: getNALUnit returns (res: %i, first: %u, last %u )", res,
                 flags & kFirst ? 1u : 0u, flags & kLast ? 1u : 0u);
        if (res == 0)
            return 0;
        if (res == kOverflow)
        {
            if (!started)
                continue; // a unit before the picture's start: skipped anyway
            // A unit of this picture did not fit: the picture is broken.
            LOG_ERROR_RUN("CAVTPStreamPcap::getFrame: buffer overflow");
            return -1;
        }
        if (res < 0)
        {
            LOG_ERROR_RUN("CAVTPStreamPcap::getFrame: Error reading the packets");
            return -1;
        }
        if (flags & kFirst)
        {
            if (started)
                logNotice("CAVTPStreamPcap::getFrame: new frame started while previous frame isn't finished yet.");
            if (pos != first)
                std::memmove(frame + first, frame + pos, uint32_t(res));
            pos = first;
            started = true;
        }
        if (!started)
            continue;
        pos += uint32_t(res);
        if (flags & kLast)
            return int(pos);
        if (size - pos < 5)
        {
            LOG_ERROR_RUN("CAVTPStreamPcap::getFrame: buffer overflow");
            return -1;
        }
        std::memcpy(frame + pos, kStartCode, sizeof kStartCode);
        pos += sizeof kStartCode;
    }
}

#include <communication/Logging.h>
#include <communication/TimeMeasurement.hpp>

#include <time.h>

namespace communication
{

uint32_t TimeMeasurement::nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

bool TimeMeasurement::add(const char* label)
{
    if (m_count >= kMaxEntries)
    {
        return false;
    }
    m_entries[m_count++] = Entry{label ? label : "", nowMs(), 0};
    return true;
}

void TimeMeasurement::commit()
{
    if (m_count == 0)
    {
        return;
    }
    // The closing stamp is taken only where there is room; a full log loses
    // its last entry to it instead.
    if (m_count < kMaxEntries)
    {
        m_entries[m_count++] = Entry{"commit", nowMs(), 0};
    }
    for (uint32_t i = 0; i + 1 < m_count; ++i)
    {
        m_entries[i].deltaMs = m_entries[i + 1].timeMs - m_entries[i].timeMs;
    }
    --m_count;
}

void TimeMeasurement::dump() const
{
    for (uint32_t i = 0; i < m_count; ++i)
    {
        COMM_LOG("[%s] @%10lu: %6lu: %s", m_name ? m_name : "", static_cast<unsigned long>(m_entries[i].timeMs),
                 static_cast<unsigned long>(m_entries[i].deltaMs), m_entries[i].label);
    }
}

} // namespace communication

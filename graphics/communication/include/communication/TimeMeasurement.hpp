// A small log of time stamps: up to 20 labelled entries, each with the
// milliseconds until the next one once committed.
#pragma once

#include <cstdint>

namespace communication
{

class TimeMeasurement
{
public:
    static constexpr uint32_t kMaxEntries = 20;

    struct Entry
    {
        const char* label;
        uint32_t timeMs; // monotonic clock
        uint32_t deltaMs;
    };

    explicit TimeMeasurement(const char* name) : m_name(name) {}

    // Appends (label, now, 0); false when 20 entries are held.
    bool add(const char* label);
    // Gives every entry the time until the next one, the last one the time until now.
    void commit();
    // Logs every entry in order.
    void dump() const;
    void clear() { m_count = 0; }

    uint32_t count() const { return m_count; }
    const Entry& entry(uint32_t index) const { return m_entries[index]; }

    static uint32_t nowMs();

private:
    const char* m_name;
    Entry m_entries[kMaxEntries] = {};
    uint32_t m_count = 0;
};

} // namespace communication

#ifndef COREKIT_ZYTIMESPAN_HPP
#define COREKIT_ZYTIMESPAN_HPP

// A signed duration in microseconds.
#include <corekit/ZyTypes.hpp>

class CZyTimeSpan
{
public:
    struct Span
    {
        Span() : negative(false), hours(0), minutes(0), seconds(0), days(0), microseconds(0) {}
        bool isValid() const;
        bool operator==(const Span& o) const
        {
            return negative == o.negative && hours == o.hours && minutes == o.minutes && seconds == o.seconds &&
                   days == o.days && microseconds == o.microseconds;
        }
        bool operator!=(const Span& o) const { return !(*this == o); }

        bool negative;
        tZyUInt8 hours;
        tZyUInt8 minutes;
        tZyUInt8 seconds;
        tZyUInt32 days;
        tZyUInt32 microseconds;
    };

    CZyTimeSpan() : m_micros(0) {}
    CZyTimeSpan(const CZyTimeSpan& other) = default;
    CZyTimeSpan& operator=(const CZyTimeSpan& other) = default;
    explicit CZyTimeSpan(tZyUInt64 micros) : m_micros(static_cast<tZyInt64>(micros)) {}
    explicit CZyTimeSpan(const Span& span) : m_micros(getMicrosFromSpan(span)) {}

    void setDays(int days);
    void setHours(tZyInt64 hours);
    void setMinutes(tZyInt64 minutes);
    void setSeconds(tZyInt64 seconds);
    void setMicroseconds(tZyUInt64 micros) { m_micros = static_cast<tZyInt64>(micros); }

    // The whole value in one unit, truncated toward zero.
    tZyInt64 getDays() const;
    tZyInt64 getHours() const;
    tZyInt64 getMinutes() const;
    tZyInt64 getSeconds() const;
    tZyInt64 getMicroseconds() const { return m_micros; }

    int compareTo(const CZyTimeSpan& other) const;

    static void getSpanFromMicros(tZyInt64 micros, Span& span);
    static tZyInt64 getMicrosFromSpan(const Span& span);
    void getSpan(Span& span) const { getSpanFromMicros(m_micros, span); }
    void setSpan(const Span& span) { m_micros = getMicrosFromSpan(span); }
    static bool isSpanValid(const Span& span);

private:
    tZyInt64 m_micros;
};

#endif

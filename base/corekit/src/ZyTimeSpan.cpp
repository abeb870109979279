/*
 * Stores a time span as one signed count of microseconds and converts it to and from whole units
 * and a split Span. The setters replace the whole value, and the getters return the total in their
 * unit, not a component: 36 hours read as 1 day or as 36 hours.
 */
#include <corekit/ZyTimeSpan.hpp>

namespace
{
const tZyInt64 kMicrosPerSecond = 1000000;
const tZyInt64 kMicrosPerMinute = 60 * kMicrosPerSecond;
const tZyInt64 kMicrosPerHour = 60 * kMicrosPerMinute;
const tZyInt64 kMicrosPerDay = 24 * kMicrosPerHour;

// Products wrap modulo 2^64 like the stored value does.
inline tZyInt64 wrapMul(tZyInt64 a, tZyInt64 b)
{
    // Multiplied as unsigned because signed overflow is undefined. From 106751992 days on, for
    // example, the product no longer fits and wraps.
    return static_cast<tZyInt64>(static_cast<tZyUInt64>(a) * static_cast<tZyUInt64>(b));
}
} // namespace

bool CZyTimeSpan::Span::isValid() const
{
    return CZyTimeSpan::isSpanValid(*this);
}

void CZyTimeSpan::setDays(int days)
{
    m_micros = wrapMul(days, kMicrosPerDay);
}
void CZyTimeSpan::setHours(tZyInt64 hours)
{
    m_micros = wrapMul(hours, kMicrosPerHour);
}
void CZyTimeSpan::setMinutes(tZyInt64 minutes)
{
    m_micros = wrapMul(minutes, kMicrosPerMinute);
}
void CZyTimeSpan::setSeconds(tZyInt64 seconds)
{
    m_micros = wrapMul(seconds, kMicrosPerSecond);
}

tZyInt64 CZyTimeSpan::getDays() const
{
    // Division cuts towards zero, in all four getters: minus 36 hours gives -1 day, not -2.
    return m_micros / kMicrosPerDay;
}
tZyInt64 CZyTimeSpan::getHours() const
{
    return m_micros / kMicrosPerHour;
}
tZyInt64 CZyTimeSpan::getMinutes() const
{
    return m_micros / kMicrosPerMinute;
}
tZyInt64 CZyTimeSpan::getSeconds() const
{
    return m_micros / kMicrosPerSecond;
}

int CZyTimeSpan::compareTo(const CZyTimeSpan& other) const
{
    // Compared rather than subtracted, as a difference could overflow.
    return m_micros == other.m_micros ? 0 : (m_micros < other.m_micros ? -1 : 1);
}

void CZyTimeSpan::getSpanFromMicros(tZyInt64 micros, Span& span)
{
    // The sign is kept apart and the fields hold the magnitude: -90061000001 becomes negative, 1
    // day, 1 hour, 1 minute, 1 second and 1 microsecond.
    span.negative = micros < 0;
    // Magnitude in unsigned arithmetic, so that the most negative value works.
    const tZyUInt64 magnitude = span.negative ? (0u - static_cast<tZyUInt64>(micros)) : static_cast<tZyUInt64>(micros);
    span.microseconds = static_cast<tZyUInt32>(magnitude % 1000000u);
    const tZyUInt64 seconds = magnitude / 1000000u;
    span.days = static_cast<tZyUInt32>(seconds / 86400u);
    const tZyUInt64 rest = seconds % 86400u;
    span.hours = static_cast<tZyUInt8>(rest / 3600u);
    span.minutes = static_cast<tZyUInt8>((rest % 3600u) / 60u);
    span.seconds = static_cast<tZyUInt8>(rest % 60u);
}

// Reverses getSpanFromMicros, again in unsigned arithmetic so that the most negative value
// survives the round trip. Fields are not checked: 25 hours simply count as 1 day and 1 hour.
tZyInt64 CZyTimeSpan::getMicrosFromSpan(const Span& span)
{
    const tZyUInt64 seconds =
        static_cast<tZyUInt64>(span.days) * 86400u + span.hours * 3600u + span.minutes * 60u + span.seconds;
    const tZyUInt64 magnitude = seconds * 1000000u + span.microseconds;
    return static_cast<tZyInt64>(span.negative ? 0u - magnitude : magnitude);
}

bool CZyTimeSpan::isSpanValid(const Span& span)
{
    // Days and sign are left out, so they do not affect validity.
    return span.hours <= 23 && span.minutes <= 59 && span.seconds <= 59 && span.microseconds <= 999999;
}

#include <corekit/ZyDateAndTime.hpp>

#include <corekit/ZyIStream.hpp>
#include <corekit/ZyOStream.hpp>
#include <corekit/ZySyslog.hpp>

namespace
{
const tZyUInt16 kNormalYear[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
const tZyUInt16 kLeapYear[13] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};
const tZyUInt64 kMicrosPerHour = 3600000000ull;

inline tZyUInt64 offsetMicros(int hourOffset)
{
    return static_cast<tZyUInt64>(static_cast<tZyInt64>(hourOffset) * static_cast<tZyInt64>(kMicrosPerHour));
}
} // namespace

bool CZyDateAndTime::SZyDate::isValid() const
{
    return CZyDateAndTime::isDateValid(*this);
}
bool CZyDateAndTime::SZyDate::isLeapYear() const
{
    return CZyDateAndTime::isLeapYear(year);
}
bool CZyDateAndTime::SZyTime::isValid() const
{
    return CZyDateAndTime::isTimeValid(*this);
}

CZyString CZyDateAndTime::SZyDate::toString() const
{
    CZyString s;
    s.format("%d-%02d-%02d", year, month, day);
    return s;
}

CZyString CZyDateAndTime::SZyTime::toString() const
{
    CZyString s;
    s.format("%02d:%02d:%02d", hour, minute, second);
    return s;
}

CZyDateAndTime::CZyDateAndTime(tZyUInt64 value, bool inSeconds, int hourOffset)
    : m_micros((inSeconds ? value * 1000000u : value) + offsetMicros(hourOffset))
{
}

CZyDateAndTime::CZyDateAndTime(const SZyDate& date, const SZyTime& time, int hourOffset) : m_micros(0)
{
    setDateAndTime(date, time, hourOffset);
}

CZyDateAndTime::CZyDateAndTime(const std::tm& tm, int hourOffset) : m_micros(0)
{
    std::tm copy = tm;
    const std::time_t seconds = std::mktime(&copy);
    m_micros = static_cast<tZyUInt64>(static_cast<tZyInt64>(seconds)) * 1000000u + offsetMicros(hourOffset);
}

CZyDateAndTime CZyDateAndTime::now(int hourOffset)
{
    return CZyDateAndTime(static_cast<tZyUInt64>(std::time(nullptr)), true, hourOffset);
}

void CZyDateAndTime::setMicrosecondsFromUnixBaseTime(tZyUInt64 micros)
{
    const tZyUInt64 shift = msSecondsIn1Year * 1000000u;
    m_micros = micros + shift;
    if (m_micros < micros)
    {
        ZySyslog::logMsg(0, ZySyslog::ERROR, "An overflow in the date time calculation has occured");
    }
}

void CZyDateAndTime::addTimeSpan(const CZyTimeSpan& span)
{
    m_micros += static_cast<tZyUInt64>(span.getMicroseconds());
}

void CZyDateAndTime::subTimeSpan(const CZyTimeSpan& span)
{
    m_micros -= static_cast<tZyUInt64>(span.getMicroseconds());
}

CZyTimeSpan CZyDateAndTime::subTimeStamp(const CZyDateAndTime& other) const
{
    return CZyTimeSpan(m_micros - other.m_micros);
}

int CZyDateAndTime::compareTo(const CZyDateAndTime& other) const
{
    return m_micros == other.m_micros ? 0 : (m_micros < other.m_micros ? -1 : 1);
}

void CZyDateAndTime::setDateAndTime(const SZyDate& date, const SZyTime& time, int hourOffset)
{
    m_micros = static_cast<tZyUInt64>(getDaysFromDate(date)) * msMicrosIn1Day + getMicrosFromTime(time, hourOffset);
}

void CZyDateAndTime::setDateAndTime(tZyUInt16 year, tZyUInt8 month, tZyUInt8 day, tZyUInt8 hour, tZyUInt8 minute,
                                    tZyUInt8 second, tZyUInt32 microsecond)
{
    setDateAndTime(SZyDate(year, month, day), SZyTime(hour, minute, second, microsecond), 0);
}

void CZyDateAndTime::setDate(const SZyDate& date)
{
    m_micros = static_cast<tZyUInt64>(getDaysFromDate(date)) * msMicrosIn1Day + m_micros % msMicrosIn1Day;
}

void CZyDateAndTime::setDate(tZyUInt16 year, tZyUInt8 month, tZyUInt8 day)
{
    setDate(SZyDate(year, month, day));
}

void CZyDateAndTime::setTime(const SZyTime& time, int hourOffset)
{
    m_micros = (m_micros / msMicrosIn1Day) * msMicrosIn1Day + getMicrosFromTime(time, hourOffset);
}

void CZyDateAndTime::setTime(tZyUInt8 hour, tZyUInt8 minute, tZyUInt8 second, tZyUInt32 microsecond)
{
    setTime(SZyTime(hour, minute, second, microsecond), 0);
}

void CZyDateAndTime::getDateAndTime(SZyDate& date, SZyTime& time, int hourOffset) const
{
    const tZyUInt64 v = m_micros + offsetMicros(hourOffset);
    getDateFromDays(static_cast<unsigned int>(v / msMicrosIn1Day), date);
    getTimeFromMicros(v % msMicrosIn1Day, time, 0);
}

void CZyDateAndTime::getTime(SZyTime& time, int hourOffset) const
{
    SZyDate date;
    getDateAndTime(date, time, hourOffset);
}

void CZyDateAndTime::getDate(SZyDate& date) const
{
    getDateFromDays(static_cast<unsigned int>(m_micros / msMicrosIn1Day), date);
}

CZyString CZyDateAndTime::toString() const
{
    SZyDate date;
    SZyTime time;
    getDateAndTime(date, time, 0);
    CZyString s = date.toString();
    s.append(" ");
    s.append(time.toString());
    return s;
}

bool CZyDateAndTime::isLeapYear(tZyUInt16 year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

const tZyUInt16* CZyDateAndTime::getDaysFromStart(tZyUInt16 year)
{
    return isLeapYear(year) ? kLeapYear : kNormalYear;
}

unsigned int CZyDateAndTime::getDaysFromDate(const SZyDate& date)
{
    unsigned int days = 0;
    for (unsigned int y = 1970; y < date.year; ++y)
    {
        days += isLeapYear(static_cast<tZyUInt16>(y)) ? 366u : 365u;
    }
    const unsigned int month = (date.month >= 1 && date.month <= 12) ? date.month : 1u;
    days += getDaysFromStart(date.year)[month - 1];
    if (date.day > 0)
    {
        days += date.day - 1u;
    }
    return days;
}

void CZyDateAndTime::getDateFromDays(unsigned int days, SZyDate& date)
{
    unsigned int year = 1970;
    for (;;)
    {
        const unsigned int length = isLeapYear(static_cast<tZyUInt16>(year)) ? 366u : 365u;
        if (days < length || year >= 0xFFFFu)
        {
            break;
        }
        days -= length;
        ++year;
    }
    const tZyUInt16* table = getDaysFromStart(static_cast<tZyUInt16>(year));
    unsigned int month = 1;
    while (month < 12 && table[month] <= days)
    {
        ++month;
    }
    date.year = static_cast<tZyUInt16>(year);
    date.month = static_cast<tZyUInt8>(month);
    date.day = static_cast<tZyUInt8>(days - table[month - 1] + 1u);
}

int CZyDateAndTime::getDayOfWeek(unsigned int days)
{
    return static_cast<int>((days + 4u) % 7u);
}

int CZyDateAndTime::getDayOfWeek(const SZyDate& date)
{
    std::tm tm = {};
    tm.tm_year = date.year - 1900;
    tm.tm_mon = date.month - 1;
    tm.tm_mday = date.day;
    tm.tm_isdst = -1;
    std::mktime(&tm);
    return tm.tm_wday;
}

void CZyDateAndTime::getTimeFromMicros(tZyUInt64 micros, SZyTime& time, int hourOffset)
{
    const tZyUInt64 v = micros + offsetMicros(hourOffset);
    const tZyUInt64 seconds = v / 1000000u;
    time.hour = static_cast<tZyUInt8>(seconds / 3600u);
    time.minute = static_cast<tZyUInt8>((seconds % 3600u) / 60u);
    time.second = static_cast<tZyUInt8>(seconds % 60u);
    time.microsecond = static_cast<tZyUInt32>(v % 1000000u);
}

tZyUInt64 CZyDateAndTime::getMicroSecFromTime(const SZyTime& time, int hourOffset)
{
    const tZyInt64 seconds =
        (static_cast<tZyInt64>(time.hour) + hourOffset) * 3600 + time.minute * 60 + static_cast<tZyInt64>(time.second);
    return static_cast<tZyUInt64>(seconds) * 1000000u + time.microsecond;
}

tZyUInt64 CZyDateAndTime::getMicrosFromTime(const SZyTime& time, int hourOffset)
{
    return getMicroSecFromTime(time, hourOffset);
}

bool CZyDateAndTime::isDateValid(const SZyDate& date)
{
    if (date.year < 1970 || date.year > 3000 || date.month < 1 || date.month > 12 || date.day < 1)
    {
        return false;
    }
    const tZyUInt16* table = getDaysFromStart(date.year);
    return date.day <= table[date.month] - table[date.month - 1];
}

bool CZyDateAndTime::isTimeValid(const SZyTime& time)
{
    return time.hour <= 23 && time.minute <= 59 && time.second <= 59 && time.microsecond <= 999999;
}

IZyOStream& operator<<(IZyOStream& stream, const CZyDateAndTime& value)
{
    return stream << static_cast<unsigned long long>(value.getMicroseconds());
}

const IZyIStream& operator>>(const IZyIStream& stream, CZyDateAndTime& value)
{
    unsigned long long v = 0;
    stream >> v;
    value.setMicroseconds(v);
    return stream;
}

#ifndef COREKIT_ZYDATEANDTIME_HPP
#define COREKIT_ZYDATEANDTIME_HPP

// A point in time as microseconds since 1970-01-01 00:00:00, with its own
// calendar (proleptic Gregorian, 1970 to 3000) for dates and times of day.
// Hour offsets (time zones) are whole hours added to the value.
#include <corekit/ZyString.hpp>
#include <corekit/ZyTimeSpan.hpp>
#include <corekit/ZyTypes.hpp>

#include <ctime>

class IZyIStream;
class IZyOStream;

class CZyDateAndTime
{
public:
    static const tZyUInt64 msMicrosIn1Day = 86400000000ull;
    static const tZyUInt64 msSecondsIn1Year = 31536000ull;

    struct SZyDate
    {
        SZyDate() : year(1970), month(1), day(1) {}
        SZyDate(tZyUInt16 y, tZyUInt8 m, tZyUInt8 d) : year(y), month(m), day(d) {}
        bool isValid() const;
        bool isLeapYear() const;
        CZyString toString() const;
        bool operator==(const SZyDate& o) const { return year == o.year && month == o.month && day == o.day; }
        bool operator!=(const SZyDate& o) const { return !(*this == o); }

        tZyUInt16 year;
        tZyUInt8 month;
        tZyUInt8 day;
    };

    struct SZyTime
    {
        SZyTime() : hour(0), minute(0), second(0), microsecond(0) {}
        SZyTime(tZyUInt8 h, tZyUInt8 m, tZyUInt8 s, tZyUInt32 us = 0) : hour(h), minute(m), second(s), microsecond(us)
        {
        }
        bool isValid() const;
        CZyString toString() const;
        bool operator==(const SZyTime& o) const
        {
            return hour == o.hour && minute == o.minute && second == o.second && microsecond == o.microsecond;
        }
        bool operator!=(const SZyTime& o) const { return !(*this == o); }

        tZyUInt8 hour;
        tZyUInt8 minute;
        tZyUInt8 second;
        tZyUInt32 microsecond;
    };

    CZyDateAndTime() : m_micros(0) {}
    CZyDateAndTime(const CZyDateAndTime& other) = default;
    CZyDateAndTime& operator=(const CZyDateAndTime& other) = default;
    CZyDateAndTime(tZyUInt64 value, bool inSeconds, int hourOffset = 0);
    CZyDateAndTime(const SZyDate& date, const SZyTime& time, int hourOffset = 0);
    // Reads the record as local time (the C library's mktime).
    CZyDateAndTime(const std::tm& tm, int hourOffset = 0);

    static CZyDateAndTime now(int hourOffset = 0);

    void setMicroseconds(tZyUInt64 micros) { m_micros = micros; }
    void setMicrosecondsFromUnixBaseTimeNew(tZyUInt64 micros) { m_micros = micros; }
    // Stores the value plus one year of 365 days.
    void setMicrosecondsFromUnixBaseTime(tZyUInt64 micros);
    tZyUInt64 getMicroseconds() const { return m_micros; }
    tZyUInt64 getMicrosecondsForUnixBaseTime() const { return m_micros; }
    tZyUInt64 getSecondsForUnixBaseTime() const { return m_micros / 1000000u; }

    void addTimeSpan(const CZyTimeSpan& span);
    void subTimeSpan(const CZyTimeSpan& span);
    CZyTimeSpan subTimeStamp(const CZyDateAndTime& other) const;
    int compareTo(const CZyDateAndTime& other) const;

    void setDateAndTime(const SZyDate& date, const SZyTime& time, int hourOffset = 0);
    void setDateAndTime(tZyUInt16 year, tZyUInt8 month, tZyUInt8 day, tZyUInt8 hour, tZyUInt8 minute, tZyUInt8 second,
                        tZyUInt32 microsecond);
    void setDate(const SZyDate& date);
    void setDate(tZyUInt16 year, tZyUInt8 month, tZyUInt8 day);
    void setTime(const SZyTime& time, int hourOffset = 0);
    void setTime(tZyUInt8 hour, tZyUInt8 minute, tZyUInt8 second, tZyUInt32 microsecond);
    void getDateAndTime(SZyDate& date, SZyTime& time, int hourOffset = 0) const;
    void getTime(SZyTime& time, int hourOffset = 0) const;
    void getDate(SZyDate& date) const;
    CZyString toString() const;

    static bool isLeapYear(tZyUInt16 year);
    // Days before each month and of the whole year (13 entries).
    static const tZyUInt16* getDaysFromStart(tZyUInt16 year);
    static unsigned int getDaysFromDate(const SZyDate& date);
    static void getDateFromDays(unsigned int days, SZyDate& date);
    static int getDayOfWeek(unsigned int days);
    // The weekday that mktime gives for the date at 00:00:00 local time.
    static int getDayOfWeek(const SZyDate& date);
    static void getTimeFromMicros(tZyUInt64 micros, SZyTime& time, int hourOffset = 0);
    static tZyUInt64 getMicroSecFromTime(const SZyTime& time, int hourOffset = 0);
    static tZyUInt64 getMicrosFromTime(const SZyTime& time, int hourOffset = 0);
    static bool isDateValid(const SZyDate& date);
    static bool isTimeValid(const SZyTime& time);

private:
    tZyUInt64 m_micros;
};

IZyOStream& operator<<(IZyOStream& stream, const CZyDateAndTime& value);
const IZyIStream& operator>>(const IZyIStream& stream, CZyDateAndTime& value);

#endif

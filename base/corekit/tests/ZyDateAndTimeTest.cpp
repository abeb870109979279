#include <corekit/ZyDateAndTime.hpp>
#include <corekit/ZyStream.hpp>
#include <corekit/ZyTimeSpan.hpp>

#include "ZyVecStream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
typedef CZyDateAndTime::SZyDate SDate;
typedef CZyDateAndTime::SZyTime STime;

using ZyCoreTest::CVecStream;

const tZyUInt64 kHour = 3600000000ull;
} // namespace

TEST(ZyDateAndTime, DayNumbersAndLeapYears)
{
    const struct
    {
        SDate date;
        unsigned days;
        int weekday;
    } cases[] = {
        {SDate(1970, 1, 1), 0, 4},     {SDate(1970, 12, 31), 364, 4},  {SDate(1972, 2, 29), 789, 2},
        {SDate(1972, 3, 1), 790, 3},   {SDate(2000, 2, 29), 11016, 2}, {SDate(2000, 12, 31), 11322, 0},
        {SDate(2070, 1, 1), 36525, 3}, {SDate(2100, 3, 1), 47541, 1},  {SDate(3000, 12, 31), 376564, 3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.date.toString().getBuffer());
        EXPECT_EQ(c.days, CZyDateAndTime::getDaysFromDate(c.date));
        SDate back;
        CZyDateAndTime::getDateFromDays(c.days, back);
        EXPECT_EQ(c.date, back);
        EXPECT_EQ(c.weekday, CZyDateAndTime::getDayOfWeek(c.days));
        EXPECT_EQ(c.weekday, CZyDateAndTime::getDayOfWeek(c.date));
        EXPECT_TRUE(c.date.isValid());
    }
    // Every day number of the range converts back to itself.
    for (unsigned d = 0; d <= 376564; d += 97)
    {
        SDate date;
        CZyDateAndTime::getDateFromDays(d, date);
        ASSERT_TRUE(date.isValid()) << d;
        ASSERT_EQ(d, CZyDateAndTime::getDaysFromDate(date));
    }

    const struct
    {
        SDate date;
        bool valid;
    } validity[] = {{SDate(1972, 2, 29), true},   {SDate(2000, 2, 29), true},  {SDate(2100, 2, 29), false},
                    {SDate(1969, 12, 31), false}, {SDate(3001, 1, 1), false},  {SDate(3000, 1, 1), true},
                    {SDate(2023, 4, 31), false},  {SDate(2023, 13, 1), false}, {SDate(2023, 1, 0), false}};
    for (const auto& v : validity)
    {
        EXPECT_EQ(v.valid, CZyDateAndTime::isDateValid(v.date)) << v.date.toString().getBuffer();
    }
    EXPECT_TRUE(CZyDateAndTime::isLeapYear(2000));
    EXPECT_FALSE(CZyDateAndTime::isLeapYear(1900));
    EXPECT_EQ(366, CZyDateAndTime::getDaysFromStart(2024)[12]);
    EXPECT_EQ(59, CZyDateAndTime::getDaysFromStart(2023)[2]);
}

TEST(ZyDateAndTime, TimesOfDayAndOffsets)
{
    CZyDateAndTime t(SDate(2012, 3, 4), STime(23, 30, 0, 5));
    STime time;
    t.getTime(time, 2);
    EXPECT_EQ(STime(1, 30, 0, 5), time);
    SDate date;
    t.getDateAndTime(date, time, 2);
    EXPECT_EQ(SDate(2012, 3, 5), date);
    t.getDateAndTime(date, time, -24);
    EXPECT_EQ(SDate(2012, 3, 3), date);
    EXPECT_EQ(STime(23, 30, 0, 5), time);
    EXPECT_STREQ("2012-03-04 23:30:00", t.toString().getBuffer());

    // setTime with an offset that crosses midnight moves into the next day.
    CZyDateAndTime u(SDate(2012, 3, 4), STime(12, 0, 0));
    u.setTime(STime(23, 0, 0), 2);
    u.getDateAndTime(date, time);
    EXPECT_EQ(SDate(2012, 3, 5), date);
    EXPECT_EQ(STime(1, 0, 0), time);
    u.setTime(STime(0, 30, 0), -1); // previous day
    u.getDateAndTime(date, time);
    EXPECT_EQ(SDate(2012, 3, 4), date);
    EXPECT_EQ(STime(23, 30, 0), time);
    u.setDate(2000, 2, 29);
    EXPECT_STREQ("2000-02-29 23:30:00", u.toString().getBuffer());

    STime raw;
    CZyDateAndTime::getTimeFromMicros(30 * kHour, raw); // hours are not reduced
    EXPECT_EQ(30, raw.hour);
    EXPECT_EQ(CZyDateAndTime::getMicrosFromTime(STime(1, 2, 3, 4), 1),
              CZyDateAndTime::getMicroSecFromTime(STime(2, 2, 3, 4)));
    EXPECT_EQ(static_cast<tZyUInt64>(-static_cast<tZyInt64>(kHour) + 60000000),
              CZyDateAndTime::getMicrosFromTime(STime(0, 1, 0), -1));

    EXPECT_TRUE(CZyDateAndTime::isTimeValid(STime(23, 59, 59, 999999)));
    EXPECT_FALSE(CZyDateAndTime::isTimeValid(STime(24, 0, 0)));
    EXPECT_FALSE(CZyDateAndTime::isTimeValid(STime(0, 60, 0)));
    EXPECT_FALSE(CZyDateAndTime::isTimeValid(STime(0, 0, 0, 1000000)));
    EXPECT_STREQ("07:08:09", STime(7, 8, 9).toString().getBuffer());
}

TEST(ZyDateAndTime, ValuesArithmeticAndStreamForm)
{
    EXPECT_EQ(5000000u + kHour, CZyDateAndTime(5, true, 1).getMicroseconds());
    EXPECT_EQ(5u, CZyDateAndTime(5, false).getMicroseconds());
    CZyDateAndTime base;
    base.setMicrosecondsFromUnixBaseTime(7);
    EXPECT_EQ(31536000000000ull + 7, base.getMicroseconds());
    base.setMicrosecondsFromUnixBaseTime(~0ull); // wraps (and is logged)
    EXPECT_EQ(31536000000000ull - 1, base.getMicroseconds());

    CZyDateAndTime a(1000, false), b(3000, false);
    EXPECT_EQ(-2000, a.subTimeStamp(b).getMicroseconds());
    EXPECT_EQ(-1, a.compareTo(b));
    EXPECT_EQ(1, b.compareTo(a));
    EXPECT_EQ(0, a.compareTo(CZyDateAndTime(a)));
    CZyTimeSpan s;
    s.setSeconds(2);
    a.addTimeSpan(s);
    EXPECT_EQ(2001000u, a.getMicroseconds());
    a.subTimeSpan(s);
    EXPECT_EQ(1000u, a.getMicroseconds());
    EXPECT_EQ(2u, CZyDateAndTime(2999999, false).getSecondsForUnixBaseTime());

    const time_t before = time(nullptr);
    const tZyUInt64 now = CZyDateAndTime::now().getSecondsForUnixBaseTime();
    EXPECT_GE(now, static_cast<tZyUInt64>(before));
    EXPECT_LE(now, static_cast<tZyUInt64>(before) + 2);

    CVecStream st;
    st << CZyDateAndTime(0x0102030405060708ull, false);
    const std::vector<unsigned char> want = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(want, st.bytes);
    CZyDateAndTime read;
    st >> read;
    EXPECT_EQ(0x0102030405060708ull, read.getMicroseconds());
}

TEST(ZyTimeSpan, BreakDownAndUnits)
{
    CZyTimeSpan::Span span;
    span.negative = true;
    span.days = 1;
    span.hours = 1;
    span.minutes = 1;
    span.seconds = 1;
    span.microseconds = 1;
    const tZyInt64 micros = CZyTimeSpan::getMicrosFromSpan(span);
    EXPECT_EQ(-(((86400LL + 3600 + 60 + 1) * 1000000) + 1), micros);
    CZyTimeSpan::Span back;
    CZyTimeSpan::getSpanFromMicros(micros, back);
    EXPECT_EQ(span, back);
    CZyTimeSpan t(span);
    EXPECT_EQ(micros, t.getMicroseconds());
    EXPECT_EQ(-1, t.getDays());
    EXPECT_EQ(-25, t.getHours());

    CZyTimeSpan::Span big;
    big.days = 1000;
    big.hours = 23;
    big.minutes = 59;
    big.seconds = 59;
    big.microseconds = 999999;
    EXPECT_TRUE(CZyTimeSpan::isSpanValid(big));
    EXPECT_TRUE(big.isValid());
    big.hours = 24;
    EXPECT_FALSE(CZyTimeSpan::isSpanValid(big));

    CZyTimeSpan u;
    u.setDays(2);
    EXPECT_EQ(48, u.getHours());
    u.setHours(3);
    EXPECT_EQ(180, u.getMinutes());
    u.setMinutes(2);
    EXPECT_EQ(120, u.getSeconds());
    u.setMicroseconds(1500000);
    EXPECT_EQ(1, u.getSeconds());
    EXPECT_EQ(1, u.compareTo(CZyTimeSpan(1000u)));
    EXPECT_EQ(-1, CZyTimeSpan(1000u).compareTo(u));
    EXPECT_EQ(0, u.compareTo(CZyTimeSpan(1500000u)));
}

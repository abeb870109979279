// Typed values: getters, comparison and the converter's texts.
#include <sqlstore_values/DmsConverter.hpp>

#include <corekit/ZyAssert.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace
{
// Copies up to the terminating zero, so tests compare by content and not by pointer. Characters
// behind an embedded zero would not be seen.
std::string text(CZyString const& s)
{
    return std::string(s.getBuffer());
}

// Names CZyString explicitly so that the string constructor is chosen; a bare char pointer would
// also convert to bool.
CDmsVarValue str(char const* s)
{
    return CDmsVarValue(CZyString(s));
}

// The bytes live in a local vector that is gone on return, so the value must hold a copy of its
// own for the tests to read.
CDmsVarValue blob(std::initializer_list<std::uint8_t> bytes)
{
    std::vector<std::uint8_t> v(bytes);
    return CDmsVarValue(CBlob(v.data(), static_cast<unsigned int>(v.size())));
}
} // namespace

TEST(DmsVarValue, GettersConvertAsTheTypeTableSays)
{
    struct SCase
    {
        char const* name;
        CDmsVarValue value;
        // Integers keep their low 32 bits, so 4294967301, which is 2^32 + 5, gives 5. Doubles lose
        // their fraction and stop at the ends of the range, so 2.5 gives 2 and 1e12 gives
        // 2147483647. NaN gives 0.
        int i32;
        // Negative integers wrap, -1 to 4294967295, and so does the string "-1"; negative doubles
        // stop at 0, as -2.7 does.
        unsigned int u32;
        long long i64;
        unsigned long long u64;
        // Strings are parsed separately for this getter: "3,5" gives 3.5 here and 0 from the
        // integer getters, which accept no fraction.
        double d;
        // A whole double is written without decimals, others with eight. Doubles beyond the int64
        // range, NaN, bools and blobs give an empty text. The largest uint64 is written as its
        // signed value, "-1".
        char const* s;
        // True comes only from a value of bool type; the integer 1 gives false.
        bool b;
    };
    SCase const cases[] = {
        {"none", CDmsVarValue(), 0, 0u, 0, 0u, 0.0, "", false},
        {"null", CDmsVarValue::makeNull(), 0, 0u, 0, 0u, 0.0, "", false},
        {"int32 -1", CDmsVarValue(-1), -1, 4294967295u, -1, 18446744073709551615ULL, -1.0, "-1", false},
        {"int32 1", CDmsVarValue(1), 1, 1u, 1, 1u, 1.0, "1", false},
        {"uint32 max", CDmsVarValue(4294967295u), -1, 4294967295u, 4294967295LL, 4294967295ULL, 4294967295.0,
         "4294967295", false},
        {"int64 2^32+5", CDmsVarValue(4294967301LL), 5, 5u, 4294967301LL, 4294967301ULL, 4294967301.0, "4294967301",
         false},
        {"uint64 max", CDmsVarValue(18446744073709551615ULL), -1, 4294967295u, -1, 18446744073709551615ULL,
         18446744073709551615.0, "-1", false},
        {"double 2.5", CDmsVarValue(2.5), 2, 2u, 2, 2u, 2.5, "2.50000000", false},
        {"double 3.0", CDmsVarValue(3.0), 3, 3u, 3, 3u, 3.0, "3", false},
        {"double -2.7", CDmsVarValue(-2.7), -2, 0u, -2, 0u, -2.7, "-2.70000000", false},
        {"double 1e12", CDmsVarValue(1e12), 2147483647, 4294967295u, 1000000000000LL, 1000000000000ULL, 1e12,
         "1000000000000", false},
        {"double -1e30", CDmsVarValue(-1e30), -2147483647 - 1, 0u, -9223372036854775807LL - 1, 0u, -1e30, "", false},
        {"double NaN", CDmsVarValue(std::numeric_limits<double>::quiet_NaN()), 0, 0u, 0, 0u,
         std::numeric_limits<double>::quiet_NaN(), "", false},
        {"bool true", CDmsVarValue(true), 1, 1u, 1, 1u, 1.0, "", true},
        {"string 42 blanks", str(" 42 "), 42, 42u, 42, 42u, 42.0, " 42 ", false},
        {"string 4x", str("4x"), 0, 0u, 0, 0u, 0.0, "4x", false},
        {"string +5", str("+5"), 0, 0u, 0, 0u, 0.0, "+5", false},
        {"string -1", str("-1"), -1, 4294967295u, -1, 18446744073709551615ULL, -1.0, "-1", false},
        {"string 3,5", str("3,5"), 0, 0u, 0, 0u, 3.5, "3,5", false},
        {"blob", blob({1, 2}), 0, 0u, 0, 0u, 0.0, "", false},
    };
    for (SCase const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.getInt32(), c.i32);
        EXPECT_EQ(c.value.getUInt32(), c.u32);
        EXPECT_EQ(c.value.getInt64(), c.i64);
        EXPECT_EQ(c.value.getUInt64(), c.u64);
        // NaN is unequal to itself, so the comparison in the other branch would fail even for the
        // right result.
        if (std::isnan(c.d))
        {
            EXPECT_TRUE(std::isnan(c.value.getDouble()));
        }
        else
        {
            EXPECT_DOUBLE_EQ(c.value.getDouble(), c.d);
        }
        EXPECT_EQ(text(c.value.getString()), c.s);
        EXPECT_EQ(c.value.getBool(), c.b);
    }
}

TEST(DmsVarValue, UnknownTypeAssertsAndGivesZero)
{
    // A code above 9 read from a stream stays, without payload.
    std::uint8_t const form[] = {42, 0, 0, 0};
    // The stream holds just the four bytes of the type code 42. Reading succeeds without a payload
    // because an unknown code is taken to have none.
    CZyByteStream in(4u);
    in.write(form, 4u);
    CDmsVarValue v;
    in >> v;
    ASSERT_EQ(v.getType(), 42);
    // The counter is shared by the whole process, so the test takes the difference and not the
    // absolute number.
    std::uint32_t const before = CZyAsserter::getOccuredAssertions();
    EXPECT_EQ(v.getInt32(), 0);
    EXPECT_EQ(v.getUInt64(), 0u);
    EXPECT_EQ(v.getDouble(), 0.0);
    // One assertion for each of the three numeric getters called since the count was taken. The
    // text and bool getters come after this check and are not covered by it.
    EXPECT_EQ(CZyAsserter::getOccuredAssertions() - before, 3u);
    EXPECT_EQ(text(v.getString()), "");
    EXPECT_FALSE(v.getBool());
    // The size of the type code alone, since no payload belongs to an unknown type.
    EXPECT_EQ(v.getDataSize(), 4);
}

TEST(DmsVarValue, ComparisonOrders)
{
    struct SCase
    {
        char const* name;
        CDmsVarValue a;
        CDmsVarValue b;
        // Sign of the expected result, except that -2 stands for the exact return value for
        // operands of different types.
        int sign;
    };
    double const nan = std::numeric_limits<double>::quiet_NaN();
    // Several pairs would go wrong with a plain subtraction: 0 and 2^32 have the same low 32 bits,
    // and the smallest int32 minus 1 overflows. Blobs compare by bytes before length, so {1, 3} is
    // above {1, 2, 3}, while {1, 2} is below it as a prefix. NaN gives a positive result even
    // against NaN.
    SCase const cases[] = {
        {"int32 5 vs int64 5", CDmsVarValue(5), CDmsVarValue(5LL), -2},
        {"int64 0 vs 2^32", CDmsVarValue(0LL), CDmsVarValue(4294967296LL), -1},
        {"int32 min vs 1", CDmsVarValue(-2147483647 - 1), CDmsVarValue(1), -1},
        {"uint32 by unsigned order", CDmsVarValue(4294967295u), CDmsVarValue(1u), 1},
        {"uint64 by unsigned order", CDmsVarValue(18446744073709551615ULL), CDmsVarValue(1ULL), 1},
        {"equal strings", str("abc"), str("abc"), 0},
        {"strings by bytes", str("abc"), str("abd"), -1},
        {"blob prefix shorter", blob({1, 2}), blob({1, 2, 3}), -1},
        {"blob bytes", blob({1, 3}), blob({1, 2, 3}), 1},
        {"empty blob", CDmsVarValue(CBlob()), blob({1}), -1},
        {"two empty blobs", CDmsVarValue(CBlob()), CDmsVarValue(CBlob()), 0},
        {"nan vs nan", CDmsVarValue(nan), CDmsVarValue(nan), 1},
        {"nan vs 1", CDmsVarValue(nan), CDmsVarValue(1.0), 1},
        {"doubles", CDmsVarValue(1.0), CDmsVarValue(2.0), -1},
        {"nulls", CDmsVarValue::makeNull(), CDmsVarValue::makeNull(), 0},
    };
    for (SCase const& c : cases)
    {
        SCOPED_TRACE(c.name);
        int const r = c.a.compareTo(c.b);
        if (c.sign == -2)
        {
            // Checked exactly, because a look at the sign alone could not tell different types
            // from a smaller value.
            EXPECT_EQ(r, -2);
        }
        else
        {
            // Reduces the result to -1, 0 or 1, so compareTo may return a difference of any size.
            EXPECT_EQ((r > 0) - (r < 0), c.sign);
        }
        // Ties the operator to compareTo: int32 5 and int64 5 are unequal because their types
        // differ, and NaN is unequal to NaN.
        EXPECT_EQ(c.a == c.b, r == 0);
    }
    CDmsVarValue const b = blob({9});
    EXPECT_EQ(b.compareTo(b), 0);
}

TEST(DmsVarValue, CopiesOwnTheirPayload)
{
    CDmsVarValue s = str("text");
    CDmsVarValue copy(s);
    // The source changes its type and gives up its text, so a copy that shared the text would now
    // be wrong.
    s = CDmsVarValue(1);
    EXPECT_EQ(text(copy.getString()), "text");
    // Self-assignment must not drop the text before it is copied.
    copy = copy;
    EXPECT_EQ(text(copy.getString()), "text");
    CDmsVarValue b = blob({1, 2, 3});
    CDmsVarValue bc;
    // Goes through assignment to an existing value, where the string above went through the copy
    // constructor.
    bc = b;
    b.release();
    EXPECT_EQ(b.getType(), CDmsVarValue::TYPE_BLOB);
    // release() keeps the type and empties the payload: four bytes of type code and four of a
    // length of 0. The copy below still has 8 + 3 = 11.
    EXPECT_EQ(b.getDataSize(), 8);
    EXPECT_EQ(bc.getDataSize(), 11);
    s.release();
    EXPECT_EQ(s.getType(), CDmsVarValue::TYPE_INT32);
    // For a number, release() sets the value to 0 and again leaves the type as it was.
    EXPECT_EQ(s.getInt32(), 0);
}

TEST(DmsConverter, NumberTexts)
{
    EXPECT_EQ(text(CDmsConverter::convertInt64ToString(0)), "0");
    EXPECT_EQ(text(CDmsConverter::convertInt64ToString(-42)), "-42");
    // The smallest int64 has no positive counterpart, so a conversion that simply negates it first
    // would overflow.
    EXPECT_EQ(text(CDmsConverter::convertInt64ToString(-9223372036854775807LL - 1)), "-9223372036854775808");
    EXPECT_EQ(text(CDmsConverter::convertInt64ToString(9223372036854775807LL)), "9223372036854775807");
    char digits[20];
    // l64toa returns the number of digits written and writes none for 0; the "0" in the first
    // check of this test has to come from convertInt64ToString itself.
    EXPECT_EQ(CDmsConverter::l64toa(0, digits), 0);
    EXPECT_EQ(CDmsConverter::l64toa(907, digits), 3);
    // The length is passed explicitly, so the check does not depend on a terminating zero in the
    // buffer.
    EXPECT_EQ(std::string(digits, 3), "907");

    struct SDouble
    {
        double value;
        CDmsConverter::Delimiter delimiter;
        int precision;
        char const* expected;
    };
    // Digits beyond the precision are cut, not rounded: 0.999 with two digits gives "0.99" and 0.5
    // with none gives "0". Negative zero loses its sign, and 9.3e18, above the int64 maximum of
    // about 9.22e18, gives an empty text.
    SDouble const doubles[] = {
        {2.5, CDmsConverter::DELIMITER_POINT, 8, "2.50000000"},
        {3.0, CDmsConverter::DELIMITER_POINT, 8, "3"},
        {-0.25, CDmsConverter::DELIMITER_COMMA, 2, "-0,25"},
        {0.5, CDmsConverter::DELIMITER_POINT, 0, "0"},
        {0.999, CDmsConverter::DELIMITER_POINT, 2, "0.99"},
        {-0.0, CDmsConverter::DELIMITER_POINT, 8, "0"},
        {9.3e18, CDmsConverter::DELIMITER_POINT, 8, ""},
        {std::numeric_limits<double>::infinity(), CDmsConverter::DELIMITER_POINT, 8, ""},
    };
    for (SDouble const& c : doubles)
    {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(text(CDmsConverter::convertDoubleToString(c.value, c.delimiter, c.precision)), c.expected);
    }
}

TEST(DmsConverter, ParsingTexts)
{
    struct SInt
    {
        char const* text;
        bool ok;
        long long value;
    };
    // Blanks are accepted at both ends but not inside, and a minus sign but no plus sign. Text
    // without a digit fails, as does a number too large for int64.
    SInt const ints[] = {
        {" 12 ", true, 12},
        {"-7", true, -7},
        {"+7", false, 0},
        {"1e3", false, 0},
        {"1 2", false, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"-", false, 0},
        {"12345678901234567890", false, 0},
        {"9223372036854775807", true, 9223372036854775807LL},
    };
    for (SInt const& c : ints)
    {
        SCOPED_TRACE(c.text);
        // 99 marks the output as untouched: a failed parse must leave the caller's variable as it
        // was.
        long long v = 99;
        EXPECT_EQ(CDmsConverter::convertStringToInt64(CZyString(c.text), v), c.ok);
        EXPECT_EQ(v, c.ok ? c.value : 99);
    }
    unsigned long long u = 0;
    EXPECT_TRUE(CDmsConverter::convertStringToUInt64(CZyString("-1"), u));
    // A minus sign is accepted for unsigned too and wraps, -1 to 2^64 - 1.
    EXPECT_EQ(u, 18446744073709551615ULL);
    EXPECT_TRUE(CDmsConverter::convertStringToUInt64(CZyString("9999999999999999999"), u));
    EXPECT_EQ(u, 9999999999999999999ULL);
    // The same number written out has 20 digits and is refused, while the 19 digits of the check
    // before are accepted although they exceed the int64 maximum.
    EXPECT_FALSE(CDmsConverter::convertStringToUInt64(CZyString("18446744073709551615"), u));

    struct SDouble
    {
        char const* text;
        bool ok;
        double value;
    };
    // Comma and point both separate the fraction, but only once and with digits on either side, so
    // "3." and ".5" fail. Exponents and a blank after the sign are refused; blanks around the
    // number are not.
    SDouble const doubles[] = {
        {"3,5", true, 3.5},    {"3.5", true, 3.5},     {"-0.125", true, -0.125},
        {"3.", false, 0.0},    {".5", false, 0.0},     {"7", true, 7.0},
        {"1.2.3", false, 0.0}, {"1e5", false, 0.0},    {"", false, 0.0},
        {"- 1", false, 0.0},   {" 2.25 ", true, 2.25}, {"9999999999999999999", true, 9999999999999999999.0},
    };
    for (SDouble const& c : doubles)
    {
        SCOPED_TRACE(c.text);
        double v = 99.0;
        EXPECT_EQ(CDmsConverter::convertStringToDouble(CZyString(c.text), v), c.ok);
        // On failure the 99 set before the call must still be there.
        EXPECT_DOUBLE_EQ(v, c.ok ? c.value : 99.0);
    }
}

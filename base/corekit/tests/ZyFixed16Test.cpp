#include <corekit/ZyAssert.hpp>
#include <corekit/ZyFixed16.hpp>

#include <gtest/gtest.h>

namespace
{
CZyFix16 fx(double v)
{
    return CZyFix16::fromRaw(static_cast<tZyInt32>(v * 65536.0));
}
CZyFix16 raw(tZyInt32 v)
{
    return CZyFix16::fromRaw(v);
}

// Counts the assertions raised while it lives.
class CAssertCount
{
public:
    CAssertCount() : m_start(CZyAsserter::getOccuredAssertions()) {}
    std::uint32_t count() const { return CZyAsserter::getOccuredAssertions() - m_start; }

private:
    std::uint32_t m_start;
};
} // namespace

TEST(ZyFix16, Rounding)
{
    struct
    {
        double x;
        int round, ceil, floor;
    } const cases[] = {
        {2.5, 3, 3, 2}, {-2.5, -3, -2, -3},  {-2.25, -2, -2, -3}, {-1.5, -2, -1, -2},
        {1.5, 2, 2, 1}, {-1.25, -1, -1, -2}, {3.0, 3, 3, 3},      {0.0, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(c.round, CZyFix16::round(fx(c.x)));
        EXPECT_EQ(c.ceil, CZyFix16::ceil(fx(c.x)));
        EXPECT_EQ(c.floor, CZyFix16::floor(fx(c.x)));
    }
    EXPECT_EQ(-1, CZyFix16::sgn(fx(-0.5)));
    EXPECT_EQ(0, CZyFix16::sgn(fx(0)));
    EXPECT_EQ(1, CZyFix16::sgn(raw(1)));
}

// Raw results are part of the contract: the same bits on every processor.
TEST(ZyFix16, ArithmeticRawValues)
{
    struct
    {
        const char* what;
        CZyFix16 got;
        tZyInt32 want;
    } const cases[] = {
        {"1*1", fx(1) * fx(1), 0x10000},
        {"1/3", fx(1) / fx(3), 21845},
        {"7%3", fx(7) % fx(3), 0x10000},
        {"-7%3", fx(-7) % fx(3), -0x10000},
        {"mod(7.5,2)", CZyFix16::mod(fx(7.5), fx(2)), 0x18000},
        {"-2.5*4", fx(-2.5) * fx(4), -0xA0000},
        {"sqrt 4", CZyFix16::sqrt(fx(4)), 0x20000},
        {"sqrt 32767", CZyFix16::sqrt(fx(32767)), 181 * 65536 - 1},
        {"sqrt 2", CZyFix16::sqrt(fx(2)), 92682},
        {"sin 0", CZyFix16::sin(fx(0)), 0},
        {"sin pi/2", CZyFix16::sin(CZyFix16::PI / fx(2)), 0x10000},
        {"sin -pi/2", CZyFix16::sin(-(CZyFix16::PI / fx(2))), -0x10000},
        {"sin 1", CZyFix16::sin(fx(1)), 55147},
        {"cos 0", CZyFix16::cos(fx(0)), 0x10000},
        {"rad2deg pi", CZyFix16::rad2deg(CZyFix16::PI), 180 * 65536},
        {"deg2rad 180", CZyFix16::deg2rad(fx(180)), 205887},
        {"abs -3", CZyFix16::abs(fx(-3)), 3 * 65536},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.want, c.got.getRaw());
    }
    // 270.0004 degrees: the rounding of each step is fixed by the order.
    const CZyFix16 deg = CZyFix16::rad2deg(-(CZyFix16::PI / fx(2)));
    EXPECT_NEAR(270.0004, deg.getRaw() / 65536.0, 0.00005);
    EXPECT_NEAR(0.84148, CZyFix16::sin(fx(1)).getRaw() / 65536.0, 0.00001);
}

TEST(ZyFix16, DomainErrorsAssertAndGiveDefinedValues)
{
    {
        CAssertCount a;
        EXPECT_EQ(CZyFix16::MINVALUE, CZyFix16::MAXVALUE + raw(1));
        EXPECT_EQ(1u, a.count());
    }
    {
        CAssertCount a;
        EXPECT_EQ(CZyFix16::MAXVALUE, CZyFix16::MINVALUE + raw(-1));
        EXPECT_EQ(1u, a.count());
    }
    {
        CAssertCount a;
        EXPECT_EQ(CZyFix16::MINVALUE, -CZyFix16::MINVALUE);
        EXPECT_EQ(CZyFix16::MINVALUE, CZyFix16::abs(CZyFix16::MINVALUE));
        EXPECT_EQ(2u, a.count());
    }
    {
        CAssertCount a;
        EXPECT_EQ(CZyFix16::MAXVALUE, fx(1) / fx(0));
        EXPECT_EQ(1u, a.count());
    }
    {
        CAssertCount a; // 30000 * 2 does not fit: low 32 bits of the quotient
        const CZyFix16 r = fx(30000) * fx(2);
        EXPECT_EQ(static_cast<tZyInt32>(static_cast<tZyUInt32>(60000u << 16)), r.getRaw());
        EXPECT_EQ(1u, a.count());
    }
    {
        CAssertCount a;
        CZyFix16::sqrt(fx(-1));
        EXPECT_EQ(1u, a.count());
    }
    {
        CAssertCount a; // cos(pi/2) here is 0: zero-cosine and division asserts
        const CZyFix16 halfPi = CZyFix16::PI / fx(2);
        if (CZyFix16::cos(halfPi).getRaw() == 0)
        {
            EXPECT_EQ(CZyFix16::MAXVALUE, CZyFix16::tan(halfPi));
            EXPECT_EQ(2u, a.count());
        }
    }
    {
        CAssertCount a; // a legal sum right at the edge raises nothing
        EXPECT_EQ(CZyFix16::MAXVALUE, CZyFix16::MAXVALUE + raw(0));
        EXPECT_EQ(CZyFix16::MINVALUE, raw(-1) + (CZyFix16::MINVALUE + raw(1)));
        EXPECT_EQ(0u, a.count());
    }
}

TEST(ZyFix16, TrigonometryStaysWithinUnit)
{
    for (tZyInt32 r = -500000; r <= 500000; r += 997)
    {
        const tZyInt32 s = CZyFix16::sin(raw(r)).getRaw();
        ASSERT_LE(s, 0x10000) << r;
        ASSERT_GE(s, -0x10000) << r;
    }
}

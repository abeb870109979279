#include <corekit/ZyFixed16.hpp>

#include <corekit/ZyAssert.hpp>

namespace
{
const tZyInt32 kOne = 0x10000;
const tZyInt32 kTwo = 0x20000;
const tZyInt32 kSix = 0x60000;
const tZyInt32 k360 = 0x1680000;
const int kMaxSeriesTerms = 15;

inline CZyFix16 raw(tZyInt32 v)
{
    return CZyFix16::fromRaw(v);
}
} // namespace

const CZyFix16 CZyFix16::PI = CZyFix16::fromRaw(205887);
const CZyFix16 CZyFix16::MINVALUE = CZyFix16::fromRaw(static_cast<tZyInt32>(0x80000000u));
const CZyFix16 CZyFix16::MAXVALUE = CZyFix16::fromRaw(0x7FFFFFFF);

CZyFix16 CZyFix16::operator+(const CZyFix16& other) const
{
    const tZyInt32 a = m_value;
    const tZyInt32 b = other.m_value;
    if (a <= 0)
    {
        ZY_ASSERT_MSG(!(b < MINVALUE.m_value - a), "CZyFix16: negative overflow");
    }
    if (a >= 0)
    {
        ZY_ASSERT_MSG(!(b > MAXVALUE.m_value - a), "CZyFix16: positive overflow");
    }
    return raw(static_cast<tZyInt32>(static_cast<tZyUInt32>(a) + static_cast<tZyUInt32>(b)));
}

CZyFix16& CZyFix16::operator+=(const CZyFix16& other)
{
    *this = *this + other;
    return *this;
}

CZyFix16 CZyFix16::operator-() const
{
    if (!ZY_ASSERT_MSG(m_value != MINVALUE.m_value, "CZyFix16: negation of MINVALUE"))
    {
        return MINVALUE;
    }
    return raw(-m_value);
}

CZyFix16 CZyFix16::operator-(const CZyFix16& other) const
{
    return *this + (-other);
}

CZyFix16& CZyFix16::operator-=(const CZyFix16& other)
{
    *this = *this - other;
    return *this;
}

CZyFix16 CZyFix16::operator*(const CZyFix16& other) const
{
    return MulDiv(*this, other, raw(kOne));
}

CZyFix16 CZyFix16::operator/(const CZyFix16& other) const
{
    return MulDiv(*this, raw(kOne), other);
}

CZyFix16 CZyFix16::operator%(const CZyFix16& other) const
{
    return mod(*this, other);
}

CZyFix16 CZyFix16::MulDiv(const CZyFix16& a, const CZyFix16& b, const CZyFix16& c)
{
    if (!ZY_ASSERT_MSG(c.m_value != 0, "CZyFix16: division by zero"))
    {
        return MAXVALUE;
    }
    const tZyInt64 product = static_cast<tZyInt64>(a.m_value) * static_cast<tZyInt64>(b.m_value);
    const tZyInt64 q = product / c.m_value; // truncates toward zero
    ZY_ASSERT_MSG(q >= INT32_MIN && q <= INT32_MAX, "CZyFix16: result out of range");
    return raw(static_cast<tZyInt32>(static_cast<tZyUInt32>(static_cast<tZyUInt64>(q))));
}

CZyFix16 CZyFix16::mod(const CZyFix16& a, const CZyFix16& b)
{
    const CZyFix16 q = a / b;
    const int whole = (q.m_value < 0) ? ceil(q) : floor(q);
    return a - fromInt(whole) * b;
}

int CZyFix16::round(const CZyFix16& x)
{
    const tZyInt64 v = x.m_value;
    return static_cast<int>((v + (v >= 0 ? 32768 : 32767)) >> 16);
}

int CZyFix16::ceil(const CZyFix16& x)
{
    return (x.m_value >> 16) + ((x.m_value & 0xFFFF) ? 1 : 0);
}

int CZyFix16::floor(const CZyFix16& x)
{
    return x.m_value >> 16;
}

int CZyFix16::sgn(const CZyFix16& x)
{
    return (x.m_value > 0) - (x.m_value < 0);
}

CZyFix16 CZyFix16::abs(const CZyFix16& x)
{
    if (!ZY_ASSERT_MSG(x.m_value != MINVALUE.m_value, "CZyFix16: abs of MINVALUE"))
    {
        return MINVALUE;
    }
    return raw(x.m_value < 0 ? -x.m_value : x.m_value);
}

CZyFix16 CZyFix16::sqrt(const CZyFix16& x)
{
    // The largest root whose square the format holds.
    static const CZyFix16 sMaxRoot = fromInt(181);
    ZY_ASSERT_MSG(x.m_value >= 0, "CZyFix16: square root of a negative number");
    CZyFix16 result = raw(kOne);
    CZyFix16 low;
    CZyFix16 high = sMaxRoot;
    while (low < high)
    {
        CZyFix16 mid = MulDiv(low + high, raw(kOne), raw(kTwo));
        if (mid > sMaxRoot)
        {
            mid = sMaxRoot;
        }
        result = mid;
        const CZyFix16 square = mid * mid;
        if (square > x)
        {
            high = mid;
        }
        else if (square < x)
        {
            low = mid;
        }
        else
        {
            break;
        }
        if ((high - low).m_value < 2)
        {
            break;
        }
    }
    return result;
}

CZyFix16 CZyFix16::sin(const CZyFix16& x)
{
    const CZyFix16 twoPi = PI * raw(kTwo);
    const CZyFix16 halfPi = PI / raw(kTwo);
    CZyFix16 m = x % twoPi;
    bool negative = false;
    if (m.m_value < 0)
    {
        m = -m;
        negative = true;
    }
    if (m >= PI)
    {
        m = twoPi - m;
        negative = !negative;
    }
    if (m >= halfPi)
    {
        m = PI - m;
    }
    CZyFix16 result = m;
    CZyFix16 term = -(m * m * m) / raw(kSix);
    int terms = 0;
    for (int n = 5; term.m_value != 0; n += 2)
    {
        result += term;
        ++terms;
        ZY_ASSERT_MSG(terms <= kMaxSeriesTerms, "CZyFix16: sine series does not converge");
        term = -(term * m * m) / fromInt((n - 1) * n);
    }
    if (result > raw(kOne))
    {
        result = raw(kOne);
    }
    return negative ? -result : result;
}

CZyFix16 CZyFix16::cos(const CZyFix16& x)
{
    return sin(x + PI / raw(kTwo));
}

CZyFix16 CZyFix16::tan(const CZyFix16& x)
{
    const CZyFix16 c = cos(x);
    ZY_ASSERT_MSG(c.m_value != 0, "CZyFix16: tangent at a zero cosine");
    return sin(x) / c;
}

CZyFix16 CZyFix16::rad2deg(const CZyFix16& x)
{
    const CZyFix16 twoPi = PI * raw(kTwo);
    CZyFix16 m = x % twoPi;
    if (m.m_value < 0)
    {
        m += twoPi;
    }
    return (m * raw(k360)) / twoPi;
}

CZyFix16 CZyFix16::deg2rad(const CZyFix16& x)
{
    CZyFix16 m = x % raw(k360);
    if (m.m_value < 0)
    {
        m += raw(k360);
    }
    return ((m * raw(kTwo)) * PI) / raw(k360);
}

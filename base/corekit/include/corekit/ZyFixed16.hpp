#ifndef COREKIT_ZYFIXED16_HPP
#define COREKIT_ZYFIXED16_HPP

// Signed 16.16 fixed-point number computed with integers only, so that every
// processor gets bit-identical results. Range and domain errors go to the
// assertion handler and the computation goes on with a defined value.
#include <corekit/ZyTypes.hpp>

class CZyFix16
{
public:
    static const CZyFix16 PI;       // 205887 raw
    static const CZyFix16 MINVALUE; // 0x80000000 raw, -32768.0
    static const CZyFix16 MAXVALUE; // 0x7FFFFFFF raw, just below 32768.0

    CZyFix16() : m_value(0) {}
    static CZyFix16 fromRaw(tZyInt32 raw)
    {
        CZyFix16 f;
        f.m_value = raw;
        return f;
    }
    // An integer (or 1/65536 for scale 65536); the integer must lie in
    // [-32768, 32767].
    static CZyFix16 fromInt(int value) { return fromRaw(static_cast<tZyInt32>(static_cast<tZyUInt32>(value) << 16)); }

    tZyInt32 getRaw() const { return m_value; }

    CZyFix16 operator+(const CZyFix16& other) const;
    CZyFix16& operator+=(const CZyFix16& other);
    CZyFix16 operator-() const;
    CZyFix16 operator-(const CZyFix16& other) const;
    CZyFix16& operator-=(const CZyFix16& other);
    CZyFix16 operator*(const CZyFix16& other) const;
    CZyFix16 operator/(const CZyFix16& other) const;
    CZyFix16 operator%(const CZyFix16& other) const;

    bool operator==(const CZyFix16& o) const { return m_value == o.m_value; }
    bool operator!=(const CZyFix16& o) const { return m_value != o.m_value; }
    bool operator<(const CZyFix16& o) const { return m_value < o.m_value; }
    bool operator<=(const CZyFix16& o) const { return m_value <= o.m_value; }
    bool operator>(const CZyFix16& o) const { return m_value > o.m_value; }
    bool operator>=(const CZyFix16& o) const { return m_value >= o.m_value; }

    // (a * b) / c on the raw values with a signed 64-bit intermediate.
    static CZyFix16 MulDiv(const CZyFix16& a, const CZyFix16& b, const CZyFix16& c);
    static CZyFix16 mod(const CZyFix16& a, const CZyFix16& b);

    static int round(const CZyFix16& x);
    static int ceil(const CZyFix16& x);
    static int floor(const CZyFix16& x);
    static int sgn(const CZyFix16& x);
    static CZyFix16 abs(const CZyFix16& x);
    static CZyFix16 sqrt(const CZyFix16& x);
    static CZyFix16 sin(const CZyFix16& x);
    static CZyFix16 cos(const CZyFix16& x);
    static CZyFix16 tan(const CZyFix16& x);
    static CZyFix16 rad2deg(const CZyFix16& x);
    static CZyFix16 deg2rad(const CZyFix16& x);

private:
    tZyInt32 m_value;
};

#endif

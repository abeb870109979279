// The three temperature tables of the FJ-TEN drives (tenths of a degree by
// the raw byte the drive reports), built once from their anchor points by
// piecewise-linear interpolation. The drive model encodes with the same data.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace discmech
{

struct TemperatureAnchors
{
    int16_t first[5];   // indexes 0 to 4
    int16_t every32[7]; // indexes 32, 64, ..., 224
    uint8_t zeroAt;     // where the table reaches 0
    int16_t last[3];    // indexes 253 to 255
};

constexpr TemperatureAnchors kTemperatureAnchors[3] = {
    {{1160, 1150, 1130, 1120, 1100}, {820, 640, 520, 400, 300, 190, 50}, 232, {-170, -180, -190}},
    {{1160, 1150, 1130, 1120, 1100}, {820, 640, 520, 400, 300, 190, 50}, 232, {-170, -180, -190}},
    {{1280, 1270, 1240, 1220, 1200}, {860, 660, 530, 420, 310, 200, 70}, 237, {-120, -130, -140}},
};

struct TemperatureTable
{
    int16_t tenths[256];
};

// Rounded to the nearest tenth, halves away from zero.
constexpr int16_t interpolate(int i, int i0, int v0, int i1, int v1)
{
    int const num = (v1 - v0) * (i - i0);
    int const den = i1 - i0;
    int q = num / den;
    int const r = num % den;
    if (2 * (r < 0 ? -r : r) >= den)
        q += num < 0 ? -1 : 1;
    return int16_t(v0 + q);
}

constexpr TemperatureTable makeTemperatureTable(const TemperatureAnchors& a)
{
    int idx[16] = {};
    int val[16] = {};
    int n = 0;
    for (int k = 0; k < 5; ++k, ++n)
    {
        idx[n] = k;
        val[n] = a.first[k];
    }
    for (int k = 0; k < 7; ++k, ++n)
    {
        idx[n] = 32 * (k + 1);
        val[n] = a.every32[k];
    }
    idx[n] = a.zeroAt;
    val[n++] = 0;
    for (int k = 0; k < 3; ++k, ++n)
    {
        idx[n] = 253 + k;
        val[n] = a.last[k];
    }
    TemperatureTable t{};
    int seg = 0;
    for (int i = 0; i < 256; ++i)
    {
        while (seg + 1 < n - 1 && i > idx[seg + 1])
            ++seg;
        t.tenths[i] =
            i == idx[seg] ? int16_t(val[seg]) : interpolate(i, idx[seg], val[seg], idx[seg + 1], val[seg + 1]);
    }
    return t;
}

constexpr TemperatureTable kTemperatureTables[3] = {
    makeTemperatureTable(kTemperatureAnchors[0]),
    makeTemperatureTable(kTemperatureAnchors[1]),
    makeTemperatureTable(kTemperatureAnchors[2]),
};

// The raw byte whose entry is nearest to celsius (the first of equals).
inline uint8_t temperatureRaw(const TemperatureTable& t, int celsius)
{
    int best = 0;
    for (int i = 1; i < 256; ++i)
        if (std::abs(t.tenths[i] - celsius * 10) < std::abs(t.tenths[best] - celsius * 10))
            best = i;
    return uint8_t(best);
}

} // namespace discmech

/*
 * Computes running 16-bit and 32-bit checksums of four kinds from lookup tables built at compile
 * time. m_type picks the row in the parameter and lookup tables. m_crc holds the finished value
 * after each call, so addByte and addBytes can be mixed and a message can arrive in pieces. Both
 * take the kind's final XOR off, step the register and put the XOR back. clearCRC starts a new
 * message of the same kind.
 */
#include <corekit/ZyCRC.hpp>

#include <corekit/ZyAssert.hpp>

namespace
{
struct STables
{
    tZyUInt32 t[4][256];
    // MSB-first 16-bit kinds, two bytes a step: the entry of the first byte
    // of a pair carried through the second byte's step.
    tZyUInt32 pair[4][256];
};

constexpr tZyUInt32 msbEntry(tZyUInt32 i, unsigned width, tZyUInt32 poly)
{
    // For i = 1 and width 16, r starts as 0x0100, is 0x8000 after seven shifts and ends as
    // 0x11021, which the mask later cuts to 0x1021.
    tZyUInt32 r = i << (width - 8);
    const tZyUInt32 top = 1u << (width - 1);
    for (int k = 0; k < 8; ++k)
    {
        // Bits that pass the top of the width stay in the entry; the step's
        // width mask drops them.
        r = (r & top) ? ((r << 1) ^ poly) : (r << 1);
    }
    return r;
}

constexpr tZyUInt32 reflectedEntry(tZyUInt32 i, tZyUInt32 constant)
{
    tZyUInt32 r = i;
    for (int k = 0; k < 8; ++k)
    {
        r = (r & 1u) ? ((r >> 1) ^ constant) : (r >> 1);
    }
    return r;
}

constexpr STables makeTables()
{
    STables s{};
    for (tZyUInt32 i = 0; i < 256; ++i)
    {
        s.t[0][i] = msbEntry(i, 16, 0x1021u);
        s.t[1][i] = reflectedEntry(i, 0xEDB88320u);
        s.t[2][i] = reflectedEntry(i, 0x1021u);
        s.t[3][i] = msbEntry(i, 16, 0x1021u);
    }
    for (tZyUInt32 k = 0; k < 4; k += 3) // kinds 0 and 3
    {
        for (tZyUInt32 i = 0; i < 256; ++i)
        {
            const tZyUInt32 v = s.t[k][i] & 0xFFFFu;
            // The table is linear under XOR, so the two bytes of a pair can be looked up apart and
            // combined. For i = 1, v is 0x1021 and the entry is 0x2100 ^ 0x1231 = 0x3331.
            s.pair[k][i] = ((v << 8) & 0xFFFFu) ^ (s.t[k][v >> 8] & 0xFFFFu);
        }
    }
    return s;
}

constexpr STables kTables = makeTables();
} // namespace

const tZyUInt16 CZyCRC::sWidth[4] = {16, 32, 16, 16};
const tZyUInt8 CZyCRC::sReflected[4] = {0, 1, 1, 0};
const tZyUInt32 CZyCRC::sInitialValue[4] = {0xFFFFu, 0u, 0xFFFFu, 0u};
const tZyUInt32 CZyCRC::sFinalXor[4] = {0u, 0xFFFFFFFFu, 0u, 0u};
namespace
{
inline const tZyUInt32* tableOf(tZyUInt32 type)
{
    return kTables.t[type];
}
} // namespace

CZyCRC::CZyCRC() : m_type(CRC16_CCITT), m_crc(sInitialValue[CRC16_CCITT]) {}

// The initialiser of m_crc reads m_type, so the class must declare m_type first. An unknown kind
// is folded to its low two bits, 5 to 1 for example, which keeps the table indexes in range.
CZyCRC::CZyCRC(eType type) : m_type(static_cast<tZyUInt32>(type) & 3u), m_crc(sInitialValue[m_type])
{
    ZY_ASSERT_MSG(static_cast<tZyUInt32>(type) <= 3u, "CZyCRC: unknown kind");
}

unsigned int CZyCRC::getWidth() const
{
    return sWidth[m_type];
}

tZyUInt32 CZyCRC::getInitialValue() const
{
    return sInitialValue[m_type];
}

void CZyCRC::clearCRC()
{
    m_crc = sInitialValue[m_type];
}

void CZyCRC::addByte(unsigned char byte)
{
    const tZyUInt32 x = sFinalXor[m_type];
    const unsigned w = sWidth[m_type];
    const tZyUInt32* t = tableOf(m_type);
    tZyUInt32 r = m_crc ^ x;
    if (sReflected[m_type])
    {
        r = (r >> 8) ^ t[(r & 0xFFu) ^ byte];
    }
    else
    {
        r = (r << 8) ^ t[((r >> (w - 8)) & 0xFFu) ^ byte];
    }
    // Shifting 1u by 32 is undefined, so the full width needs a mask of its own.
    const tZyUInt32 mask = (w == 32) ? 0xFFFFFFFFu : ((1u << w) - 1u);
    m_crc = (r ^ x) & mask;
}

void CZyCRC::addBytes(unsigned char const* data, unsigned int length)
{
    if (!ZY_ASSERT(data != nullptr))
    {
        return;
    }
    // The step of addByte with the kind's parameters hoisted out of the loop.
    const tZyUInt32 x = sFinalXor[m_type];
    const unsigned w = sWidth[m_type];
    const tZyUInt32* t = tableOf(m_type);
    const tZyUInt32 mask = (w == 32) ? 0xFFFFFFFFu : ((1u << w) - 1u);
    tZyUInt32 r = m_crc ^ x;
    if (sReflected[m_type])
    {
        for (unsigned int i = 0; i < length; ++i)
        {
            r = (r >> 8) ^ t[(r & 0xFFu) ^ data[i]];
        }
    }
    else if (w == 16)
    {
        // The two table reads of a pair do not wait for each other.
        const tZyUInt32* pair = kTables.pair[m_type];
        r &= 0xFFFFu;
        unsigned int i = 0;
        for (; i + 1 < length; i += 2)
        {
            // The high byte of r meets the first byte of the pair and the low byte meets the
            // second, so both indexes are known before either read.
            r = (pair[(r >> 8) ^ data[i]] ^ t[(r & 0xFFu) ^ data[i + 1]]) & 0xFFFFu;
        }
        // An odd length leaves one byte over, which takes the single-byte step.
        if (i < length)
        {
            r = ((r << 8) ^ t[(r >> 8) ^ data[i]]) & 0xFFFFu;
        }
    }
    else
    {
        for (unsigned int i = 0; i < length; ++i)
        {
            r = ((r << 8) ^ t[((r >> (w - 8)) & 0xFFu) ^ data[i]]) & mask;
        }
    }
    m_crc = (r ^ x) & mask;
}

const tZyUInt32* CZyCRC::getTable(eType type)
{
    return kTables.t[static_cast<tZyUInt32>(type) & 3u];
}

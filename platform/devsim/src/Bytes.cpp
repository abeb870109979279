/*
 * Converts between bytes and hex text and computes CRC-32 checksums. crc32 hands the bulk of a
 * long buffer to the folding routine where the processor has the instructions, and the rest to the
 * table routine. Both take and return the same inverted running value, which lets one continue
 * where the other ended. The tables and the processor check are set up once, on first use.
 */
#include <devsim/Bytes.hpp>

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace devsim
{

// Takes either case and gives -1 for other characters: 'b' and 'B' are both 11.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// High digit first, in capitals: 0x0A, 0xFF becomes "0AFF".
std::string toHex(const uint8_t* data, size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s(n * 2, '0');
    for (size_t i = 0; i < n; ++i)
    {
        s[2 * i] = digits[data[i] >> 4];
        s[2 * i + 1] = digits[data[i] & 15];
    }
    return s;
}

namespace
{

// Slicing-by-8 tables: a transfer's log line sums up to 64 KiB twice.
struct CrcTables
{
    // t[0] is the usual table for one byte; t[s][i] is the effect of byte i followed by s zero
    // bytes.
    uint32_t t[8][256];
    CrcTables()
    {
        for (uint32_t i = 0; i < 256; ++i)
        {
            uint32_t c = i;
            // One step per bit, lowest bit first, as the reflected form of the polynomial needs.
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        // A second pass, because t[s] looks up t[0] at arbitrary positions and so needs that table
        // complete.
        for (uint32_t i = 0; i < 256; ++i)
            for (int s = 1; s < 8; ++s)
                t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    }
};
const CrcTables& crcTables()
{
    static const CrcTables tables;
    return tables;
}
} // namespace

// Empty text succeeds with no bytes.
bool fromHex(const std::string& text, Bytes& out)
{
    if (text.size() % 2)
        return false;
    Bytes b(text.size() / 2);
    for (size_t i = 0; i < b.size(); ++i)
    {
        int hi = hexDigit(text[2 * i]), lo = hexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        b[i] = (uint8_t)(hi << 4 | lo);
    }
    // The result is swapped in at the end, so out keeps its old content when a digit is bad.
    out.swap(b);
    return true;
}

namespace
{
// Works on the running value; the inversions before and after are left to crc32.
uint32_t crc32Table(uint32_t crc, const uint8_t* data, size_t n)
{
    const CrcTables& c = crcTables();
    while (n >= 8)
    {
        uint32_t lo, hi;
        // memcpy because data may have any alignment.
        std::memcpy(&lo, data, 4);
        std::memcpy(&hi, data + 4, 4);
        lo ^= crc; // little-endian host
        // The first byte has seven more after it in the block, so it uses t[7], and the last uses
        // t[0]. The running value is 32 bits wide and therefore mixes into the first four bytes
        // alone.
        crc = c.t[7][lo & 0xFF] ^ c.t[6][(lo >> 8) & 0xFF] ^ c.t[5][(lo >> 16) & 0xFF] ^ c.t[4][lo >> 24] ^
              c.t[3][hi & 0xFF] ^ c.t[2][(hi >> 8) & 0xFF] ^ c.t[1][(hi >> 16) & 0xFF] ^ c.t[0][hi >> 24];
        data += 8;
        n -= 8;
    }
    while (n--)
        crc = c.t[0][(crc ^ *data++) & 0xFF] ^ (crc >> 8);
    return crc;
}

#if defined(__x86_64__)
// Carry-less multiplication folding (the reflected CRC-32 polynomial's
// constants): a 4 KiB transfer's log line costs 2x0.3 us instead of
// 2x2.9 us with the tables. n is a multiple of 16, at least 64; crc is the
// running (inverted) value.
__attribute__((target("pclmul,sse4.1"))) uint32_t crc32Fold(uint32_t crc, const uint8_t* buf, size_t n)
{
    // Aligned because _mm_load_si128 faults on an unaligned address; the buffer is read with the
    // unaligned form instead.
    alignas(16) static const uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
    alignas(16) static const uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
    alignas(16) static const uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
    alignas(16) static const uint64_t poly[] = {0x01db710641, 0x01f7011641};
    __m128i x0, x1, x2, x3, x4, x5, x6, x7, x8, y5, y6, y7, y8;
    // These four loads are unconditional, which is why n must be at least 64.
    x1 = _mm_loadu_si128((const __m128i*)(buf + 0x00));
    x2 = _mm_loadu_si128((const __m128i*)(buf + 0x10));
    x3 = _mm_loadu_si128((const __m128i*)(buf + 0x20));
    x4 = _mm_loadu_si128((const __m128i*)(buf + 0x30));
    // Mixing the running value into the first four bytes continues an earlier sum.
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128((int)crc));
    x0 = _mm_load_si128((const __m128i*)k1k2);
    buf += 64;
    n -= 64;
    while (n >= 64)
    {
        // Both 64-bit halves of a lane are multiplied and combined with the block 64 bytes further
        // on. The lanes do not depend on each other, so the processor can overlap the
        // multiplications.
        x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
        x6 = _mm_clmulepi64_si128(x2, x0, 0x00);
        x7 = _mm_clmulepi64_si128(x3, x0, 0x00);
        x8 = _mm_clmulepi64_si128(x4, x0, 0x00);
        x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
        x2 = _mm_clmulepi64_si128(x2, x0, 0x11);
        x3 = _mm_clmulepi64_si128(x3, x0, 0x11);
        x4 = _mm_clmulepi64_si128(x4, x0, 0x11);
        y5 = _mm_loadu_si128((const __m128i*)(buf + 0x00));
        y6 = _mm_loadu_si128((const __m128i*)(buf + 0x10));
        y7 = _mm_loadu_si128((const __m128i*)(buf + 0x20));
        y8 = _mm_loadu_si128((const __m128i*)(buf + 0x30));
        x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), y5);
        x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), y6);
        x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), y7);
        x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), y8);
        buf += 64;
        n -= 64;
    }
    // Fold the four lanes into one.
    x0 = _mm_load_si128((const __m128i*)k3k4);
    // Here a step spans 16 bytes, hence the other constants; lanes 2, 3 and 4 are taken in the
    // order of the data.
    x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x2), x5);
    x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x3), x5);
    x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x4), x5);
    // At most three blocks are left, and n reaches 0 because it is a multiple of 16.
    while (n >= 16)
    {
        x2 = _mm_loadu_si128((const __m128i*)buf);
        x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
        x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, x2), x5);
        buf += 16;
        n -= 16;
    }
    // 128 to 64 bits, then Barrett reduction to 32.
    x2 = _mm_clmulepi64_si128(x1, x0, 0x10);
    // A mask that keeps the low 32 bits of each 64-bit half.
    x3 = _mm_setr_epi32(~0, 0, ~0, 0);
    x1 = _mm_srli_si128(x1, 8);
    x1 = _mm_xor_si128(x1, x2);
    x0 = _mm_loadl_epi64((const __m128i*)k5k0);
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, x3);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    x0 = _mm_load_si128((const __m128i*)poly);
    x2 = _mm_and_si128(x1, x3);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x10);
    x2 = _mm_and_si128(x2, x3);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    // The sum ends up in the second 32-bit element and is still inverted, ready for crc32Table.
    return (uint32_t)_mm_extract_epi32(x1, 1);
}

// crc32Fold is built for these instructions whatever the rest of the program targets, so calling
// it on a processor without them would end in an illegal instruction.
bool haveFold()
{
    static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return have;
}
#endif
} // namespace

// The common CRC-32, starting from all ones and inverted at the end: "123456789" gives 0xCBF43926,
// and no data gives 0.
uint32_t crc32(const uint8_t* data, size_t n)
{
    uint32_t crc = 0xFFFFFFFFu;
#if defined(__x86_64__)
    if (n >= 64 && haveFold())
    {
        // Rounded down to a multiple of 16: of 100 bytes, 96 are folded and 4 go through the
        // table. Below 64 bytes the table does everything.
        size_t bulk = n & ~(size_t)15;
        crc = crc32Fold(crc, data, bulk);
        data += bulk;
        n -= bulk;
    }
#endif
    return crc32Table(crc, data, n) ^ 0xFFFFFFFFu;
}

} // namespace devsim

// MD5 as RFC 1321 defines it: four rounds of sixteen steps on 64-byte blocks,
// words little-endian.
#include "MD5.hpp"

#include <cstdio>
#include <cstring>

namespace
{
tZyUInt32 const kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

unsigned const kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

tZyUInt32 rotl(tZyUInt32 x, unsigned n)
{
    return (x << n) | (x >> (32 - n));
}

void compress(tZyUInt32 state[4], tZyUInt8 const block[64])
{
    tZyUInt32 x[16];
    for (int i = 0; i < 16; ++i)
    {
        x[i] = static_cast<tZyUInt32>(block[4 * i]) | static_cast<tZyUInt32>(block[4 * i + 1]) << 8 |
               static_cast<tZyUInt32>(block[4 * i + 2]) << 16 | static_cast<tZyUInt32>(block[4 * i + 3]) << 24;
    }
    tZyUInt32 a = state[0];
    tZyUInt32 b = state[1];
    tZyUInt32 c = state[2];
    tZyUInt32 d = state[3];
    for (int i = 0; i < 64; ++i)
    {
        int const round = i / 16;
        tZyUInt32 f;
        int k;
        switch (round)
        {
        case 0:
            f = (b & c) | (~b & d);
            k = i;
            break;
        case 1:
            f = (b & d) | (c & ~d);
            k = (5 * i + 1) % 16;
            break;
        case 2:
            f = b ^ c ^ d;
            k = (3 * i + 5) % 16;
            break;
        default:
            f = c ^ (b | ~d);
            k = (7 * i) % 16;
            break;
        }
        tZyUInt32 const next = b + rotl(a + f + kSine[i] + x[k], kShift[round][i % 4]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

char sHexText[33];
} // namespace

void MD5Begin(MD5Context* context)
{
    context->finished = 0;
    context->bits[0] = 0;
    context->bits[1] = 0;
    context->state[0] = 0x67452301;
    context->state[1] = 0xEFCDAB89;
    context->state[2] = 0x98BADCFE;
    context->state[3] = 0x10325476;
    memset(context->block, 0, sizeof context->block);
    memset(context->digest, 0, sizeof context->digest);
}

void MD5Add(MD5Context* context, void const* data, size_t length)
{
    tZyUInt8 const* in = static_cast<tZyUInt8 const*>(data);
    size_t used = (context->bits[0] >> 3) & 63;
    tZyUInt32 const low = context->bits[0];
    context->bits[0] += static_cast<tZyUInt32>(length << 3);
    // The carry is the low word's unsigned overflow.
    if (context->bits[0] < low)
    {
        ++context->bits[1];
    }
    context->bits[1] += static_cast<tZyUInt32>(static_cast<tZyUInt64>(length) >> 29);
    while (length > 0)
    {
        size_t const n = length < 64 - used ? length : 64 - used;
        memcpy(context->block + used, in, n);
        used += n;
        in += n;
        length -= n;
        if (used == 64)
        {
            compress(context->state, context->block);
            used = 0;
        }
    }
}

void MD5End(MD5Context* context)
{
    if (context->finished != 0)
    {
        return;
    }
    tZyUInt8 count[8];
    for (int i = 0; i < 4; ++i)
    {
        count[i] = static_cast<tZyUInt8>(context->bits[0] >> (8 * i));
        count[4 + i] = static_cast<tZyUInt8>(context->bits[1] >> (8 * i));
    }
    size_t const used = (context->bits[0] >> 3) & 63;
    static tZyUInt8 const kPad[64] = {0x80};
    MD5Add(context, kPad, used < 56 ? 56 - used : 120 - used);
    MD5Add(context, count, 8);
    for (int i = 0; i < 4; ++i)
    {
        for (int j = 0; j < 4; ++j)
        {
            context->digest[4 * i + j] = static_cast<tZyUInt8>(context->state[i] >> (8 * j));
        }
    }
    memset(context->block, 0, sizeof context->block);
    context->bits[0] = 0;
    context->bits[1] = 0;
    context->finished = 1;
}

char const* MD5HexText(MD5Context const* context)
{
    sHexText[0] = '\0';
    if (context->finished != 0)
    {
        for (int i = 0; i < 16; ++i)
        {
            snprintf(sHexText + 2 * i, 3, "%02X", context->digest[i]);
        }
    }
    return sHexText;
}

// Rijndael decryption. State and round keys are columns of four bytes, row 0
// in the low byte; the inverse round is four table lookups per column.
#include "AES.hpp"

#include <corekit/ZyAssert.hpp>

#include <cstring>
#include <mutex>

namespace
{
struct STables
{
    tZyUInt8 inverse[256];
    tZyUInt8 sbox[256];
    tZyUInt8 invSbox[256];
    tZyUInt32 rcon[32];
    // InvSubBytes and InvMixColumns of a byte in row 0..3 of a column.
    tZyUInt32 td[4][256];
};

STables sTables;
std::once_flag sTablesOnce;
bool sTablesBuilt = false;

tZyUInt32 rotl(tZyUInt32 x, unsigned n)
{
    return n == 0 ? x : (x << n) | (x >> (32 - n));
}

tZyUInt8 rotl8(tZyUInt8 x, unsigned n)
{
    return static_cast<tZyUInt8>((x << n) | (x >> (8 - n)));
}

bool buildTables()
{
    AES::CheckInverses();
    for (int i = 0; i < 256; ++i)
    {
        tZyUInt8 const b = sTables.inverse[i];
        tZyUInt8 const s = static_cast<tZyUInt8>(b ^ rotl8(b, 1) ^ rotl8(b, 2) ^ rotl8(b, 3) ^ rotl8(b, 4) ^ 0x63);
        sTables.sbox[i] = s;
        sTables.invSbox[s] = static_cast<tZyUInt8>(i);
    }
    tZyUInt8 r = 1;
    sTables.rcon[0] = 0;
    for (int i = 1; i < 32; ++i)
    {
        sTables.rcon[i] = r;
        r = AES::GF2_8_mult(r, 2);
    }
    for (int i = 0; i < 256; ++i)
    {
        tZyUInt8 const y = sTables.invSbox[i];
        tZyUInt32 const column = static_cast<tZyUInt32>(AES::GF2_8_mult(y, 0x0e)) |
                                 static_cast<tZyUInt32>(AES::GF2_8_mult(y, 0x09)) << 8 |
                                 static_cast<tZyUInt32>(AES::GF2_8_mult(y, 0x0d)) << 16 |
                                 static_cast<tZyUInt32>(AES::GF2_8_mult(y, 0x0b)) << 24;
        for (int row = 0; row < 4; ++row)
        {
            sTables.td[row][i] = rotl(column, 8 * row);
        }
    }
    // The standard's anchors: S(0x00), S(0x53) and their inverses.
    return sTables.sbox[0x00] == 0x63 && sTables.sbox[0x53] == 0xed && sTables.invSbox[0x63] == 0x00;
}

tZyUInt32 load(tZyUInt8 const* p)
{
    return static_cast<tZyUInt32>(p[0]) | static_cast<tZyUInt32>(p[1]) << 8 | static_cast<tZyUInt32>(p[2]) << 16 |
           static_cast<tZyUInt32>(p[3]) << 24;
}

void store(tZyUInt32 w, tZyUInt8* p)
{
    for (int i = 0; i < 4; ++i)
    {
        p[i] = static_cast<tZyUInt8>(w >> (8 * i));
    }
}

tZyUInt32 byteOf(tZyUInt32 w, int row)
{
    return (w >> (8 * row)) & 0xFF;
}

tZyUInt32 subWord(tZyUInt32 w)
{
    return static_cast<tZyUInt32>(sTables.sbox[byteOf(w, 0)]) |
           static_cast<tZyUInt32>(sTables.sbox[byteOf(w, 1)]) << 8 |
           static_cast<tZyUInt32>(sTables.sbox[byteOf(w, 2)]) << 16 |
           static_cast<tZyUInt32>(sTables.sbox[byteOf(w, 3)]) << 24;
}

tZyUInt32 invMixColumn(tZyUInt32 w)
{
    // td holds InvSubBytes; the S-box undoes it.
    return sTables.td[0][sTables.sbox[byteOf(w, 0)]] ^ sTables.td[1][sTables.sbox[byteOf(w, 1)]] ^
           sTables.td[2][sTables.sbox[byteOf(w, 2)]] ^ sTables.td[3][sTables.sbox[byteOf(w, 3)]];
}

// Row shifts by block width: 1, 2, 3 for four and six columns, 1, 3, 4 for eight.
void shifts(int nb, int out[4])
{
    out[0] = 0;
    out[1] = 1;
    out[2] = nb == 8 ? 3 : 2;
    out[3] = nb == 8 ? 4 : 3;
}

int roundsFor(int nk, int nb)
{
    return (nk > nb ? nk : nb) + 6;
}
} // namespace

tZyUInt8 AES::GF2_8_mult(tZyUInt8 a, tZyUInt8 b)
{
    tZyUInt8 result = 0;
    while (b != 0)
    {
        if ((b & 1) != 0)
        {
            result ^= a;
        }
        a = static_cast<tZyUInt8>((a << 1) ^ ((a & 0x80) != 0 ? 0x1B : 0));
        b >>= 1;
    }
    return result;
}

void AES::CheckInverses()
{
    ZY_ASSERT(GF2_8_mult(0x57, 0x13) == 0xFE);
    ZY_ASSERT(GF2_8_mult(0x01, 0x01) == 0x01);
    ZY_ASSERT(GF2_8_mult(0xFF, 0x55) == 0xF8);
    sTables.inverse[0] = 0;
    for (int a = 1; a < 256; ++a)
    {
        for (int b = 1; b < 256; ++b)
        {
            if (GF2_8_mult(static_cast<tZyUInt8>(a), static_cast<tZyUInt8>(b)) == 1)
            {
                sTables.inverse[a] = static_cast<tZyUInt8>(b);
                break;
            }
        }
    }
}

AES::AES() : mNb(0), mNk(0), mNr(0)
{
    std::call_once(sTablesOnce, [] { sTablesBuilt = buildTables(); });
    if (!sTablesBuilt)
    {
        ZY_ASSERT(!"Tables failed to initialize");
    }
}

void AES::SetSizes(int keyBits, int blockBits)
{
    mNb = 0;
    mNk = 0;
    mNr = 0;
    auto valid = [](int bits) { return bits == 128 || bits == 192 || bits == 256; };
    if (valid(keyBits) && valid(blockBits))
    {
        mNb = blockBits / 32;
        mNk = keyBits / 32;
        mNr = roundsFor(mNk, mNb);
    }
}

void AES::KeyExpansion(tZyUInt8 const* key)
{
    if (!ZY_ASSERT(mNk > 0))
    {
        mRoundKeys.clear();
        return;
    }
    size_t const total = static_cast<size_t>(mNb) * static_cast<size_t>(mNr + 1);
    mRoundKeys.assign(total, 0);
    for (int i = 0; i < mNk; ++i)
    {
        mRoundKeys[i] = load(key + 4 * i);
    }
    for (size_t i = static_cast<size_t>(mNk); i < total; ++i)
    {
        tZyUInt32 temp = mRoundKeys[i - 1];
        if (i % mNk == 0)
        {
            // RotWord moves byte 1 to byte 0: a right rotation of the low-first word.
            temp = subWord(rotl(temp, 24)) ^ sTables.rcon[i / mNk];
        }
        else if (mNk > 6 && i % mNk == 4)
        {
            temp = subWord(temp);
        }
        mRoundKeys[i] = mRoundKeys[i - mNk] ^ temp;
    }
}

void AES::PrepareDecryption(tZyUInt8 const* key)
{
    KeyExpansion(key);
    if (mRoundKeys.empty())
    {
        return;
    }
    for (int round = 1; round < mNr; ++round)
    {
        for (int c = 0; c < mNb; ++c)
        {
            tZyUInt32& w = mRoundKeys[static_cast<size_t>(round * mNb + c)];
            w = invMixColumn(w);
        }
    }
}

void AES::DecryptSingleBlock(tZyUInt8 const* in, tZyUInt8* out)
{
    if (mRoundKeys.empty())
    {
        return;
    }
    int shift[4];
    shifts(mNb, shift);
    tZyUInt32 state[8];
    tZyUInt32 next[8];
    tZyUInt32 const* key = &mRoundKeys[static_cast<size_t>(mNr * mNb)];
    for (int c = 0; c < mNb; ++c)
    {
        state[c] = load(in + 4 * c) ^ key[c];
    }
    for (int round = mNr - 1; round >= 1; --round)
    {
        key = &mRoundKeys[static_cast<size_t>(round * mNb)];
        for (int c = 0; c < mNb; ++c)
        {
            tZyUInt32 w = key[c];
            for (int row = 0; row < 4; ++row)
            {
                w ^= sTables.td[row][byteOf(state[(c - shift[row] + mNb) % mNb], row)];
            }
            next[c] = w;
        }
        memcpy(state, next, sizeof(tZyUInt32) * static_cast<size_t>(mNb));
    }
    key = &mRoundKeys[0];
    for (int c = 0; c < mNb; ++c)
    {
        tZyUInt32 w = 0;
        for (int row = 0; row < 4; ++row)
        {
            w |= static_cast<tZyUInt32>(sTables.invSbox[byteOf(state[(c - shift[row] + mNb) % mNb], row)]) << (8 * row);
        }
        store(w ^ key[c], out + 4 * c);
    }
}

void AES::Decrypt(tZyUInt8 const* in, tZyUInt8* out, unsigned blocks, int mode)
{
    size_t const size = static_cast<size_t>(4 * mNb);
    if (mode == ECB)
    {
        for (unsigned b = 0; b < blocks; ++b)
        {
            DecryptSingleBlock(in + b * size, out + b * size);
        }
    }
    else if (mode == CBC)
    {
        tZyUInt8 previous[32] = {0};
        tZyUInt8 cipher[32];
        tZyUInt8 plain[32];
        for (unsigned b = 0; b < blocks; ++b)
        {
            // in and out may be one buffer: the ciphertext is kept first.
            memcpy(cipher, in + b * size, size);
            DecryptSingleBlock(cipher, plain);
            for (size_t i = 0; i < size; ++i)
            {
                out[b * size + i] = static_cast<tZyUInt8>(plain[i] ^ previous[i]);
            }
            memcpy(previous, cipher, size);
        }
    }
    else
    {
        ZY_ASSERT(!"Unknown mode!");
    }
}

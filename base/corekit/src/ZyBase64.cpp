/*
 * Converts bytes to Base64 text and back, in groups of three bytes and four characters, within the
 * output size the caller gives. Both directions rest on kAlphabet, which decoding uses through a
 * lookup table built at load time. calcDecodeLength estimates the room that decode needs.
 */
#include <corekit/ZyBase64.hpp>

#include <corekit/ZyAssert.hpp>

#include <cstring>

namespace
{
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// -1 for characters outside the alphabet (padding included).
struct SDecodeTable
{
    signed char v[256];
    SDecodeTable()
    {
        std::memset(v, -1, sizeof v);
        for (int i = 0; i < 64; ++i)
        {
            v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
        }
    }
};
const SDecodeTable kDecode;

inline bool inAlphabet(char c)
{
    return kDecode.v[static_cast<unsigned char>(c)] >= 0;
}
// Unknown characters count as 0 so that the bit arithmetic in decode stays defined; inAlphabet
// tells them apart from a real A.
inline unsigned valueOf(char c)
{
    const int v = kDecode.v[static_cast<unsigned char>(c)];
    return v < 0 ? 0u : static_cast<unsigned>(v);
}
} // namespace

void ZyBase64::encode(unsigned char const* data, unsigned int length, char* out, unsigned int outSize)
{
    if (!ZY_ASSERT(data != nullptr) || !ZY_ASSERT(out != nullptr))
    {
        return;
    }
    if (outSize == 0)
    {
        return;
    }
    unsigned int pos = 0;
    for (unsigned int i = 0; i < length; i += 3)
    {
        // The last group may be short: absent bytes count as 0 and their characters become '='. A
        // single M (77) gives the indexes 19 and 16, so TQ==.
        const unsigned int n = (length - i >= 3) ? 3 : (length - i);
        const unsigned b0 = data[i];
        const unsigned b1 = n > 1 ? data[i + 1] : 0;
        const unsigned b2 = n > 2 ? data[i + 2] : 0;
        const char group[4] = {kAlphabet[b0 >> 2], kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)],
                               n > 1 ? kAlphabet[((b1 & 0x0F) << 2) | (b2 >> 6)] : '=',
                               n > 2 ? kAlphabet[b2 & 0x3F] : '='};
        for (char c : group)
        {
            if (pos >= outSize)
            {
                return; // truncated: no terminator
            }
            out[pos++] = c;
        }
    }
    // Output that is filled exactly gets no terminator either: three bytes need an outSize of 5 to
    // end in NUL.
    if (pos < outSize)
    {
        out[pos] = '\0';
    }
}

unsigned int ZyBase64::calcDecodeLength(char const* text)
{
    if (text == nullptr)
    {
        return 0;
    }
    std::size_t len = std::strlen(text);
    while (len > 0 && text[len - 1] == '=')
    {
        --len;
    }
    // TWFu gives 4 * 3 / 4 = 3, TWE= gives 3 * 3 / 4 = 2 and TQ== gives 2 * 3 / 4 = 1. Line breaks
    // are counted too, so the result can exceed what decode returns.
    return static_cast<unsigned int>(len * 3 / 4);
}

unsigned int ZyBase64::decode(char const* text, unsigned char* out, unsigned int outSize)
{
    if (!ZY_ASSERT(text != nullptr) || !ZY_ASSERT(out != nullptr) || !ZY_ASSERT(outSize != 0))
    {
        return 0;
    }
    out[0] = 0;
    unsigned int count = 0;
    const char* p = text;
    while (*p != '\0')
    {
        // Characters missing at the end of the text read as NUL (not in the alphabet).
        char c[4];
        for (int k = 0; k < 4; ++k)
        {
            c[k] = *p;
            if (*p != '\0')
            {
                ++p;
            }
        }
        const unsigned a = valueOf(c[0]), b = valueOf(c[1]), cc = valueOf(c[2]), d = valueOf(c[3]);
        // For TQ== the values 19, 16, 0, 0 give the bytes 77, 0, 0, of which only the first
        // counts.
        const unsigned char bytes[3] = {static_cast<unsigned char>((a << 2) | (b >> 4)),
                                        static_cast<unsigned char>((b << 4) | (cc >> 2)),
                                        static_cast<unsigned char>((cc << 6) | d)};
        // A padded or cut group holds fewer bytes and ends the text.
        const unsigned int holds = (!inAlphabet(c[1]) || !inAlphabet(c[2])) ? 1u : (!inAlphabet(c[3]) ? 2u : 3u);
        // The room is checked before every byte, so a group never writes past outSize.
        unsigned int written = 0;
        for (unsigned char byte : bytes)
        {
            if (count + written >= outSize)
            {
                // The room ran out inside the group; zero bytes that stem from padding are not
                // counted even if they were written.
                return count + (written < holds ? written : holds);
            }
            out[count + written] = byte;
            ++written;
        }
        count += holds;
        if (holds < 3)
        {
            return count;
        }
        // Line breaks are skipped between groups; within a group they are characters outside the
        // alphabet.
        while (*p == '\r' || *p == '\n')
        {
            ++p;
        }
    }
    return count;
}

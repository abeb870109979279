/*
 * Converts between ISO 8859-1 or 8859-15 bytes, UTF-8 strings and UTF-16 units. For the 8859 sets,
 * forward and reverse tables are built at compile time from one code point mapping, so both
 * directions agree. A forward conversion indexes by byte, while a reverse one indexes ASCII
 * directly and searches the sorted rest. Characters that the target set lacks become the caller's
 * replacement. The UTF-16 functions use no tables of characters: they check, decode and encode the
 * sequences by arithmetic.
 */
#include <corekit/ZyCharacterSet.hpp>

namespace
{
// Code points of ISO 8859-15 that differ from ISO 8859-1.
struct SDiff
{
    tZyUInt8 byte;
    tZyUInt16 codePoint;
};
constexpr SDiff k8859_15Diffs[] = {{0xA4, 0x20AC}, {0xA6, 0x0160}, {0xA8, 0x0161}, {0xB4, 0x017D},
                                   {0xB8, 0x017E}, {0xBC, 0x0152}, {0xBD, 0x0153}, {0xBE, 0x0178}};

constexpr tZyUInt16 codePointOf(unsigned int byte, bool latin9)
{
    // Only the listed bytes differ, so with latin9 set 0xA4 gives 0x20AC while 0xE9 stays 0xE9, as
    // it does in 8859-1.
    if (latin9)
    {
        for (const SDiff& d : k8859_15Diffs)
        {
            if (d.byte == byte)
            {
                return d.codePoint;
            }
        }
    }
    return static_cast<tZyUInt16>(byte);
}

constexpr SZyConvTable::SEntry utf8Of(tZyUInt16 cp)
{
    // Unused bytes stay 0. makeReverse copies all three bytes and lessUtf8 compares all three, so
    // the padding must have a fixed value.
    SZyConvTable::SEntry e{0, {0, 0, 0}};
    if (cp < 0x80)
    {
        e.length = 1;
        e.utf8[0] = static_cast<tZyUInt8>(cp);
    }
    else if (cp < 0x800)
    {
        e.length = 2;
        e.utf8[0] = static_cast<tZyUInt8>(0xC0 | (cp >> 6));
        e.utf8[1] = static_cast<tZyUInt8>(0x80 | (cp & 0x3F));
    }
    else
    {
        e.length = 3;
        // 0x20AC is split into 2, 2 and 0x2C and becomes E2 82 AC.
        e.utf8[0] = static_cast<tZyUInt8>(0xE0 | (cp >> 12));
        e.utf8[1] = static_cast<tZyUInt8>(0x80 | ((cp >> 6) & 0x3F));
        e.utf8[2] = static_cast<tZyUInt8>(0x80 | (cp & 0x3F));
    }
    return e;
}

constexpr SZyConvTable makeForward(bool latin9)
{
    SZyConvTable t{};
    for (unsigned int b = 0; b < 256; ++b)
    {
        t.entries[b] = utf8Of(codePointOf(b, latin9));
    }
    return t;
}

constexpr bool lessUtf8(const SZyReverseConvTable::SEntry& a, const SZyReverseConvTable::SEntry& b)
{
    for (int i = 0; i < 3; ++i)
    {
        if (a.utf8[i] != b.utf8[i])
        {
            return a.utf8[i] < b.utf8[i];
        }
    }
    return false;
}

constexpr SZyReverseConvTable makeReverse(bool latin9)
{
    SZyReverseConvTable t{};
    for (unsigned int b = 0; b < 256; ++b)
    {
        // Entries 0 to 127 are left in byte order, which lets convertUTF8ToString use an ASCII
        // byte as the index. The value field keeps the original byte, as sorting moves the entries
        // above 127.
        const SZyConvTable::SEntry f = utf8Of(codePointOf(b, latin9));
        t.entries[b] = SZyReverseConvTable::SEntry{{f.utf8[0], f.utf8[1], f.utf8[2]}, static_cast<tZyUInt8>(b)};
    }
    // Insertion sort of the multi-byte part by its bytes (two-byte
    // sequences sort before three-byte ones by their lead byte).
    for (unsigned int i = 129; i < 256; ++i)
    {
        const SZyReverseConvTable::SEntry e = t.entries[i];
        unsigned int j = i;
        while (j > 128 && lessUtf8(e, t.entries[j - 1]))
        {
            t.entries[j] = t.entries[j - 1];
            --j;
        }
        t.entries[j] = e;
    }
    // Finds the border between the two-byte and three-byte entries. The search in
    // convertUTF8ToString relies on it, and on the sort having put the two-byte entries in one
    // block from 128.
    unsigned int lastTwo = 127;
    for (unsigned int i = 128; i < 256; ++i)
    {
        if (t.entries[i].utf8[0] < 0xE0)
        {
            lastTwo = i;
        }
    }
    t.lastOneByte = 127;
    t.lastTwoByte = static_cast<tZyUInt8>(lastTwo);
    return t;
}

// Expects the first byte of a valid sequence. A continuation byte, 0x80 to 0xBF, is counted as the
// start of two bytes; no table entry begins with one, so it ends up as a replacement.
unsigned int sequenceLength(tZyUInt8 lead)
{
    return lead < 0x80 ? 1u : (lead < 0xE0 ? 2u : (lead < 0xF0 ? 3u : 4u));
}
} // namespace

constexpr SZyConvTable kForward1 = makeForward(false);
constexpr SZyConvTable kForward15 = makeForward(true);
constexpr SZyReverseConvTable kReverse1 = makeReverse(false);
constexpr SZyReverseConvTable kReverse15 = makeReverse(true);
// These checks tie the reverse search to the tables: a changed mapping that moves the border stops
// the build.
static_assert(kReverse1.lastTwoByte == 255, "8859-1 has 128 two-byte entries");
static_assert(kReverse15.lastTwoByte == 254, "8859-15 has 127 two-byte entries and one three-byte entry");

// The initialisers are constants, so the tables are already filled when constructors of static
// objects run.
const SZyConvTable gZyConvTable8859_1 = kForward1;
const SZyConvTable gZyConvTable8859_15 = kForward15;
const SZyReverseConvTable gZyReverseConvTable8859_1 = kReverse1;
const SZyReverseConvTable gZyReverseConvTable8859_15 = kReverse15;

// Works in two passes: the first adds up the UTF-8 lengths so that the result is constructed with
// the final byte count, the second appends. The bytes 41 E9 in 8859-1 give a total of 3 and the
// output 41 C3 A9. A null pointer gives an empty string whatever count says.
CZyString convertStringToUTF8(const SZyConvTable& table, const char* bytes, unsigned int count)
{
    const tZyUInt8* in = reinterpret_cast<const tZyUInt8*>(bytes);
    // A NUL byte adds nothing, as a 0 unit of UTF-16 does: a string walk
    // stops at a NUL and would never reach the end behind it.
    unsigned int total = 0;
    for (unsigned int i = 0; in && i < count; ++i)
    {
        total += in[i] != 0 ? table.entries[in[i]].length : 0u;
    }
    CZyString result(total);
    for (unsigned int i = 0; in && i < count; ++i)
    {
        if (in[i] == 0)
        {
            continue;
        }
        const SZyConvTable::SEntry& e = table.entries[in[i]];
        result.internalAppend(reinterpret_cast<const char*>(e.utf8), e.length);
    }
    return result;
}

// Returns the number of characters stored, without the closing NUL. With a usable buffer the
// output is terminated in each case, and text that does not fit is cut.
int convertUTF8ToString(const SZyReverseConvTable& table, const CZyString& str, char* buffer, unsigned int size,
                        char replacement)
{
    if (buffer == nullptr || size == 0)
    {
        return 0;
    }
    if (str.isEmpty())
    {
        buffer[0] = '\0';
        return 0;
    }
    const tZyUInt8* p = reinterpret_cast<const tZyUInt8*>(str.getBuffer());
    const tZyUInt8* end = p + str.getByteLength();
    const unsigned int codePoints = str.getLength();
    unsigned int written = 0;
    unsigned int visited = 0;
    while (written < size && visited < codePoints && p < end)
    {
        const tZyUInt8 lead = *p;
        unsigned int n = sequenceLength(lead);
        // A sequence cut off by the end of the string is shortened so that the reads below stay
        // inside it. It then matches no entry and gives one replacement.
        if (p + n > end)
        {
            n = static_cast<unsigned int>(end - p);
        }
        char out = replacement;
        // n can be 1 for a shortened sequence as well, so the lead is tested again before it
        // serves as an index.
        if (n == 1 && lead < 0x80)
        {
            out = static_cast<char>(table.entries[lead].value);
        }
        else if (n == 2)
        {
            // Binary search over the two-byte entries. For C3 A9 in 8859-1 it tries 191, 223, 239,
            // 231 and 235, then finds index 233 with the value 0xE9.
            int lo = table.lastOneByte + 1;
            int hi = table.lastTwoByte;
            while (lo <= hi)
            {
                const int mid = (lo + hi) / 2;
                const SZyReverseConvTable::SEntry& e = table.entries[mid];
                if (e.utf8[0] == lead && e.utf8[1] == p[1])
                {
                    out = static_cast<char>(e.value);
                    break;
                }
                if (e.utf8[0] < lead || (e.utf8[0] == lead && e.utf8[1] < p[1]))
                {
                    lo = mid + 1;
                }
                else
                {
                    hi = mid - 1;
                }
            }
        }
        else if (n == 3)
        {
            // With lastTwoByte at 255 the loop starts at 256 and does not run, so 8859-1 replaces
            // each three-byte sequence. For 8859-15 it looks at index 255 alone.
            for (unsigned int i = table.lastTwoByte + 1u; i < 256u; ++i)
            {
                const SZyReverseConvTable::SEntry& e = table.entries[i];
                if (e.utf8[0] == p[0] && e.utf8[1] == p[1] && e.utf8[2] == p[2])
                {
                    out = static_cast<char>(e.value);
                    break;
                }
            }
        }
        // Four-byte sequences have no byte: one replacement for the whole sequence.
        buffer[written++] = out;
        p += n;
        ++visited;
    }
    // The loop may fill the whole buffer, in which case the last character gives way to the NUL.
    // With size 4 and the text abcdef it stores abcd, then ends with abc and returns 3.
    if (written < size - 1u)
    {
        buffer[written] = '\0';
        return static_cast<int>(written);
    }
    buffer[size - 1u] = '\0';
    return static_cast<int>(size - 1u);
}

CZyString ZyConvertFrom8859_1(const char* bytes, unsigned int count)
{
    return convertStringToUTF8(gZyConvTable8859_1, bytes, count);
}

CZyString ZyConvertFrom8859_15(const char* bytes, unsigned int count)
{
    return convertStringToUTF8(gZyConvTable8859_15, bytes, count);
}

int ZyConvertTo8859_1(const CZyString& str, char* buffer, unsigned int size, char replacement)
{
    return convertUTF8ToString(gZyReverseConvTable8859_1, str, buffer, size, replacement);
}

int ZyConvertTo8859_15(const CZyString& str, char* buffer, unsigned int size, char replacement)
{
    return convertUTF8ToString(gZyReverseConvTable8859_15, str, buffer, size, replacement);
}

namespace
{
const tZyUInt8 kTrailingBytes[256] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
// Sums of the marker bits that decoding adds up along with the payload, by number of trailing
// bytes. C3 A9 gives 0x30C0 + 0xA9 = 0x3169, and minus 0x3080 that is 0xE9.
const tZyUInt32 kOffsets[6] = {0x00000000u, 0x00003080u, 0x000E2080u, 0x03C82080u, 0xFA082080u, 0x82082080u};

// Checks run from the last byte back to the lead, each case falling into the next shorter one. The
// caller must make sure that length bytes are readable.
bool isLegalUtf8(const tZyUInt8* s, unsigned int length)
{
    tZyUInt8 a;
    const tZyUInt8* p = s + length;
    switch (length)
    {
    default:
        return false;
    case 4:
        if ((a = *--p) < 0x80 || a > 0xBF)
            return false;
        // fall through
    case 3:
        if ((a = *--p) < 0x80 || a > 0xBF)
            return false;
        // fall through
    case 2:
        if ((a = *--p) > 0xBF)
            return false;
        // The lead narrows the range of the second byte. Below E0 A0 and F0 90 the value would fit
        // a shorter sequence, above ED 9F it would be a surrogate, and above F4 8F it would pass
        // 0x10FFFF.
        switch (*s)
        {
        case 0xE0:
            if (a < 0xA0)
                return false;
            break;
        case 0xED:
            if (a > 0x9F)
                return false;
            break;
        case 0xF0:
            if (a < 0x90)
                return false;
            break;
        case 0xF4:
            if (a > 0x8F)
                return false;
            break;
        default:
            if (a < 0x80)
                return false;
        }
        // fall through
    case 1:
        // 0x80 to 0xBF are continuation bytes, and C0 or C1 could only begin an overlong form of
        // an ASCII character.
        if (*s >= 0x80 && *s < 0xC2)
            return false;
    }
    return *s <= 0xF4;
}
} // namespace

// On entry capacity is the room in units; on success it becomes the number written, closing 0
// included, so an empty string gives 1. On failure it keeps its value, while the buffer may
// already hold the units converted so far.
bool convertUTF8ToUTF16(const CZyString& str, tZyUInt16* buffer, unsigned int& capacity)
{
    if (buffer == nullptr)
    {
        return false;
    }
    const tZyUInt8* p = reinterpret_cast<const tZyUInt8*>(str.getBuffer());
    const tZyUInt8* end = p + str.getByteLength() + 1u; // the NUL is converted too
    unsigned int written = 0;
    while (p < end)
    {
        const unsigned int extra = kTrailingBytes[*p];
        // The bounds test comes before isLegalUtf8, which reads all the trailing bytes. Leads with
        // 4 or 5 trailing bytes are refused here, so kOffsets is read only up to index 3.
        if (extra > 3u || p + extra >= end || !isLegalUtf8(p, extra + 1u))
        {
            return false;
        }
        tZyUInt32 v = 0;
        for (unsigned int i = 0; i <= extra; ++i)
        {
            v = (v << 6) + *p++;
        }
        v -= kOffsets[extra];
        if (v <= 0xFFFFu)
        {
            if (written >= capacity)
            {
                return false;
            }
            buffer[written++] = (v >= 0xD800u && v <= 0xDFFFu) ? 0xFFFDu : static_cast<tZyUInt16>(v);
        }
        else if (v > 0x10FFFFu)
        {
            if (written >= capacity)
            {
                return false;
            }
            buffer[written++] = 0xFFFDu;
        }
        else
        {
            // A pair needs two free units, and it is refused as a whole if only one is left.
            if (written + 1u >= capacity)
            {
                return false;
            }
            // For 0x1F600 the remainder is 0xF600, which splits into 0x3D and 0x200 and gives the
            // units D83D DE00.
            v -= 0x10000u;
            buffer[written++] = static_cast<tZyUInt16>(0xD800u + (v >> 10));
            buffer[written++] = static_cast<tZyUInt16>(0xDC00u + (v & 0x3FFu));
        }
    }
    capacity = written;
    return true;
}

// Appends to str without clearing it first. On failure the text converted before the bad unit
// stays in str. Lone surrogates are encoded as three bytes, a form that convertUTF8ToUTF16
// refuses, so such text does not survive the way back.
bool convertUTF16ToUTF8(const tZyUInt16* units, CZyString& str, unsigned int count)
{
    if (units == nullptr)
    {
        return false;
    }
    for (unsigned int i = 0; i < count; ++i)
    {
        tZyUInt32 c = units[i];
        if (c >= 0xD800u && c <= 0xDBFFu)
        {
            if (i + 1u >= count)
            {
                return false; // a high surrogate as the last unit
            }
            const tZyUInt32 low = units[i + 1u];
            if (low >= 0xDC00u && low <= 0xDFFFu)
            {
                // D83D DE00 gives 0xF400 + 0x200 + 0x10000 = 0x1F600. The extra step of i skips
                // the low unit; a high surrogate without a low one leaves i alone, so the next
                // unit is handled on its own.
                c = ((c - 0xD800u) << 10) + (low - 0xDC00u) + 0x10000u;
                ++i;
            }
        }
        // A 0 unit adds nothing, so a terminator counted by the caller does not end up inside the
        // string.
        if (c == 0)
        {
            continue;
        }
        char out[4];
        unsigned int n;
        if (c < 0x80u)
        {
            out[0] = static_cast<char>(c);
            n = 1;
        }
        else if (c < 0x800u)
        {
            out[0] = static_cast<char>(0xC0u | (c >> 6));
            out[1] = static_cast<char>(0x80u | (c & 0x3Fu));
            n = 2;
        }
        else if (c < 0x10000u)
        {
            // Lone surrogates too: three bytes of their own value.
            out[0] = static_cast<char>(0xE0u | (c >> 12));
            out[1] = static_cast<char>(0x80u | ((c >> 6) & 0x3Fu));
            out[2] = static_cast<char>(0x80u | (c & 0x3Fu));
            n = 3;
        }
        else
        {
            out[0] = static_cast<char>(0xF0u | (c >> 18));
            out[1] = static_cast<char>(0x80u | ((c >> 12) & 0x3Fu));
            out[2] = static_cast<char>(0x80u | ((c >> 6) & 0x3Fu));
            out[3] = static_cast<char>(0x80u | (c & 0x3Fu));
            n = 4;
        }
        str.internalAppend(out, n);
    }
    return true;
}

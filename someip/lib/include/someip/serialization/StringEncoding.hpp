// The two wire encodings of strings. Strings are held as UTF-8 in memory
// (no mark, no terminator); the string serializers walk the held text one
// code point at a time and code each one in the wire encoding, and decode
// the wire's code points back into UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace SomeIP
{

// UTF-8 on the wire: mark EF BB BF, terminator 00.
struct EUTF8
{
    static constexpr unsigned int MARK_SIZE = 3;
    static constexpr unsigned int ZERO_SIZE = 1;

    // The coding of cp into out (1 to 4 bytes); 0 above U+10FFFF, which is
    // left out.
    static unsigned int encode(uint32_t cp, unsigned char* out)
    {
        if (cp < 0x80)
        {
            out[0] = static_cast<unsigned char>(cp);
            return 1;
        }
        if (cp < 0x800)
        {
            out[0] = static_cast<unsigned char>(0xC0 | cp >> 6);
            out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            return 2;
        }
        if (cp < 0x10000)
        {
            out[0] = static_cast<unsigned char>(0xE0 | cp >> 12);
            out[1] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
            out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            return 3;
        }
        if (cp <= 0x10FFFF)
        {
            out[0] = static_cast<unsigned char>(0xF0 | cp >> 18);
            out[1] = static_cast<unsigned char>(0x80 | (cp >> 12 & 0x3F));
            out[2] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
            out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            return 4;
        }
        return 0;
    }

    // Bytes of a sequence by its lead byte; 0 for a continuation byte or 0xF8 and above.
    static unsigned int sequenceLength(unsigned char lead)
    {
        if (lead < 0x80)
            return 1;
        if ((lead & 0xE0) == 0xC0)
            return 2;
        if ((lead & 0xF0) == 0xE0)
            return 3;
        if ((lead & 0xF8) == 0xF0)
            return 4;
        return 0;
    }

    // Continuation bytes give their low six bits, unchecked.
    static uint32_t combine(const unsigned char* seq, unsigned int n)
    {
        static const unsigned char leadMask[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
        uint32_t cp = seq[0] & leadMask[n];
        for (unsigned int i = 1; i < n; ++i)
            cp = cp << 6 | (seq[i] & 0x3F);
        return cp;
    }

    template <class OS> static bool writeMark(OS& os)
    {
        static const unsigned char mark[MARK_SIZE] = {0xEF, 0xBB, 0xBF};
        return os.write(mark, MARK_SIZE) == MARK_SIZE;
    }

    template <class IS> static bool readMark(IS& is)
    {
        unsigned char m[MARK_SIZE];
        return is.read(m, MARK_SIZE) == MARK_SIZE && m[0] == 0xEF && m[1] == 0xBB && m[2] == 0xBF;
    }

    // One code point from the stream: the bytes it took, 0 when it does not
    // decode (a bad lead byte or a short read).
    template <class IS> static unsigned int decode(IS& is, uint32_t& cp)
    {
        unsigned char seq[4];
        if (is.read(seq, 1) != 1)
            return 0;
        const unsigned int n = sequenceLength(seq[0]);
        if (n == 0 || (n > 1 && is.read(seq + 1, n - 1) != n - 1))
            return 0;
        cp = combine(seq, n);
        return n;
    }

    // The text limit of a variable-length string of length L: characters
    // are decoded while the count is below it, then the terminator.
    static uint32_t textLimit(uint32_t length) { return length - ZERO_SIZE; }
    static constexpr bool PADS_ODD_LENGTH = false;
};

// UTF-16 on the wire, big-endian units: mark FE FF, terminator 00 00.
struct EUTF16
{
    static constexpr unsigned int MARK_SIZE = 2;
    static constexpr unsigned int ZERO_SIZE = 2;

    // One unit below U+10000, a surrogate pair up to U+10FFFF, else 0 bytes.
    static unsigned int encode(uint32_t cp, unsigned char* out)
    {
        if (cp < 0x10000)
        {
            out[0] = static_cast<unsigned char>(cp >> 8);
            out[1] = static_cast<unsigned char>(cp);
            return 2;
        }
        if (cp <= 0x10FFFF)
        {
            const uint32_t v = cp - 0x10000;
            const uint32_t hi = 0xD800 + (v >> 10);
            const uint32_t lo = 0xDC00 + (v & 0x3FF);
            out[0] = static_cast<unsigned char>(hi >> 8);
            out[1] = static_cast<unsigned char>(hi);
            out[2] = static_cast<unsigned char>(lo >> 8);
            out[3] = static_cast<unsigned char>(lo);
            return 4;
        }
        return 0;
    }

    template <class OS> static bool writeMark(OS& os)
    {
        static const unsigned char mark[MARK_SIZE] = {0xFE, 0xFF};
        return os.write(mark, MARK_SIZE) == MARK_SIZE;
    }

    // Only the big-endian mark; FF FE is refused.
    template <class IS> static bool readMark(IS& is)
    {
        unsigned char m[MARK_SIZE];
        return is.read(m, MARK_SIZE) == MARK_SIZE && m[0] == 0xFE && m[1] == 0xFF;
    }

    // A unit outside D800-DFFF is the code point; D800-DBFF starts a pair
    // whose second unit is taken unchecked; DC00-DFFF does not decode.
    template <class IS> static unsigned int decode(IS& is, uint32_t& cp)
    {
        unsigned char u[4];
        if (is.read(u, 2) != 2)
            return 0;
        const uint32_t first = static_cast<uint32_t>(u[0]) << 8 | u[1];
        if (first < 0xD800 || first > 0xDFFF)
        {
            cp = first;
            return 2;
        }
        if (first > 0xDBFF || is.read(u + 2, 2) != 2)
            return 0;
        const uint32_t second = static_cast<uint32_t>(u[2]) << 8 | u[3];
        cp = (((first & 0x3FF) << 10) | (second & 0x3FF)) + 0x10000;
        return 4;
    }

    static uint32_t textLimit(uint32_t length) { return (length & ~1u) - ZERO_SIZE; }
    // An odd length has one more byte behind the terminator.
    static constexpr bool PADS_ODD_LENGTH = true;
};

// Walks a held UTF-8 text. It never reads past the text: its end, an
// embedded NUL and a sequence cut short by the end all end the text.
class CHeldText
{
public:
    explicit CHeldText(const std::string& s)
        : mText(reinterpret_cast<const unsigned char*>(s.data())), mSize(s.size()), mPos(0)
    {
    }

    // The next code point; false at the end of the text (cp is then 0, the
    // terminator). A bad lead byte is passed over: one byte, no code point.
    bool next(uint32_t& cp)
    {
        for (;;)
        {
            if (mPos >= mSize || mText[mPos] == 0)
                break;
            const unsigned int n = EUTF8::sequenceLength(mText[mPos]);
            if (n == 0)
            {
                ++mPos;
                continue;
            }
            if (mSize - mPos < n)
                break;
            cp = EUTF8::combine(mText + mPos, n);
            mPos += n;
            return true;
        }
        mPos = mSize;
        cp = 0;
        return false;
    }

private:
    const unsigned char* mText;
    size_t mSize;
    size_t mPos;
};

// Appends the UTF-8 form of a decoded code point.
inline void appendUTF8(std::string& s, uint32_t cp)
{
    unsigned char b[4];
    const unsigned int n = EUTF8::encode(cp, b);
    s.append(reinterpret_cast<const char*>(b), n);
}

} // namespace SomeIP

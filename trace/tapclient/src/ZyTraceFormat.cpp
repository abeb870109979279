/*
 * Formats printf-style text into a caller's buffer, doing the common integer, character and string
 * conversions itself and leaving the rest to vsnprintf. The format is walked once: each conversion
 * is parsed into an SConversion, its argument is fetched by length, and the result goes through
 * SOut, which stores what fits and counts the rest. A false from any step abandons the attempt;
 * since it ran on a copy of the argument list, vsnprintf can then start again from the first
 * argument.
 */
#include <tapclient/ZyTraceFormat.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/types.h>

namespace
{
// Widths and precisions above this go to the C library (which also
// reports results beyond INT_MAX).
const unsigned sMaxField = 4096;

// Output cut at size - 1 bytes while counting all of it, as vsnprintf does.
struct SOut
{
    char* at;
    std::size_t room; // bytes that may still be stored (size - 1 in all)
    std::size_t total;

    // n bytes counted, as many stored as there is room for.
    template <class Store> void emit(std::size_t n, Store store)
    {
        // With room for 7 bytes, "abcde" stores 5 and a following "xyz" stores 2, while total
        // reaches 8.
        const std::size_t k = n < room ? n : room;
        if (k != 0)
        {
            store(at, k);
            at += k;
            room -= k;
        }
        total += n;
    }
    void put(const char* p, std::size_t n)
    {
        emit(n, [p](char* to, std::size_t k) { memcpy(to, p, k); });
    }
    void fill(char c, std::size_t n)
    {
        emit(n, [c](char* to, std::size_t k) { memset(to, c, k); });
    }
};

enum Length
{
    NONE,
    HH,
    H,
    L,
    LL,
    J,
    Z,
    T
};

// Precision -1 means none was given, which differs from 0: the value 0 prints as "0" without a
// precision and as nothing with precision 0.
struct SConversion
{
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alt = false;
    bool zero = false;
    unsigned width = 0;
    int precision = -1;
    Length length = NONE;
};

// Digits (at most sMaxField) at p; false for a number too large or one
// followed by '$' (a positional argument).
bool readNumber(const char*& p, unsigned& value)
{
    value = 0;
    while (*p >= '0' && *p <= '9')
    {
        value = value * 10 + static_cast<unsigned>(*p - '0');
        // Tested after each digit, so value never exceeds 40969 and cannot wrap. Without any
        // digits the result is 0, which is what "%.d" means.
        if (value > sMaxField)
        {
            return false;
        }
        ++p;
    }
    return *p != '$';
}

// Flags, width, precision and length of the conversion after '%'; false
// for what this formatter leaves to the C library.
bool readConversion(const char*& p, SConversion& conv, va_list& ap)
{
    // A leading 0 is taken here as a flag, so a width can only begin with 1 to 9.
    for (;; ++p)
    {
        if (*p == '-')
            conv.left = true;
        else if (*p == '+')
            conv.plus = true;
        else if (*p == ' ')
            conv.space = true;
        else if (*p == '#')
            conv.alt = true;
        else if (*p == '0')
            conv.zero = true;
        else
            break;
    }
    if (*p == '*')
    {
        ++p;
        const int w = va_arg(ap, int);
        // A negative width argument means left alignment: -8 gives width 8 with left set.
        if (w < 0)
        {
            conv.left = true;
        }
        // Negated as unsigned, since INT_MIN has no positive int counterpart.
        const unsigned magnitude = w < 0 ? 0u - static_cast<unsigned>(w) : static_cast<unsigned>(w);
        if (magnitude > sMaxField)
        {
            return false;
        }
        conv.width = magnitude;
    }
    else if (*p >= '1' && *p <= '9' && !readNumber(p, conv.width))
    {
        return false;
    }
    if (*p == '.')
    {
        ++p;
        if (*p == '*')
        {
            ++p;
            const int v = va_arg(ap, int);
            if (v > static_cast<int>(sMaxField))
            {
                return false;
            }
            // A negative precision argument counts as no precision at all.
            conv.precision = v < 0 ? -1 : v;
        }
        else
        {
            unsigned v = 0;
            if (!readNumber(p, v))
            {
                return false;
            }
            conv.precision = static_cast<int>(v);
        }
    }
    switch (*p)
    {
    case 'h':
        conv.length = p[1] == 'h' ? HH : H;
        p += conv.length == HH ? 2 : 1;
        break;
    case 'l':
        conv.length = p[1] == 'l' ? LL : L;
        p += conv.length == LL ? 2 : 1;
        break;
    case 'j':
        conv.length = J;
        ++p;
        break;
    case 'z':
        conv.length = Z;
        ++p;
        break;
    case 't':
        conv.length = T;
        ++p;
        break;
    default:
        break;
    }
    return true;
}

long long signedArg(Length length, va_list& ap)
{
    switch (length)
    {
    case HH:
        // Variadic calls promote char and short to int, so int is fetched and then narrowed: 300
        // with "%hhd" gives 44.
        return static_cast<signed char>(va_arg(ap, int));
    case H:
        return static_cast<short>(va_arg(ap, int));
    case L:
        return va_arg(ap, long);
    case LL:
        return va_arg(ap, long long);
    case J:
        return va_arg(ap, intmax_t);
    case Z:
        return va_arg(ap, ssize_t);
    case T:
        return va_arg(ap, ptrdiff_t);
    default:
        return va_arg(ap, int);
    }
}

unsigned long long unsignedArg(Length length, va_list& ap)
{
    switch (length)
    {
    case HH:
        return static_cast<unsigned char>(va_arg(ap, unsigned));
    case H:
        return static_cast<unsigned short>(va_arg(ap, unsigned));
    case L:
        return va_arg(ap, unsigned long);
    case LL:
        return va_arg(ap, unsigned long long);
    case J:
        return va_arg(ap, uintmax_t);
    case Z:
        return va_arg(ap, size_t);
    case T:
        return static_cast<unsigned long long>(va_arg(ap, ptrdiff_t));
    default:
        return va_arg(ap, unsigned);
    }
}

// An integer with its sign or prefix, precision and padding.
void putInteger(SOut& out, const SConversion& conv, unsigned long long magnitude, char sign, bool hex, bool upper)
{
    // An unsigned 64-bit value has at most 20 decimal digits. Zeros asked for by a precision are
    // not stored here but filled in later.
    char digits[24];
    char* end = digits + sizeof digits;
    char* d = end;
    if (hex)
    {
        const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        for (unsigned long long v = magnitude; v != 0; v >>= 4)
            *--d = set[v & 0xF];
    }
    else
    {
        // Digits are built from the last to the first; the value 0 yields none and gets its single
        // zero from the precision step.
        for (unsigned long long v = magnitude; v != 0; v /= 10)
            *--d = static_cast<char>('0' + v % 10);
    }
    const std::size_t count = static_cast<std::size_t>(end - d);
    // No precision: at least one digit; precision 0 and value 0: none.
    const std::size_t wanted = conv.precision < 0 ? 1 : static_cast<std::size_t>(conv.precision);
    // For "%.5d" and 42, count is 2 and wanted is 5, so 3 zeros make "00042".
    const std::size_t zeros = wanted > count ? wanted - count : 0;
    char prefix[2];
    std::size_t prefixLength = 0;
    if (sign != 0)
    {
        prefix[prefixLength++] = sign;
    }
    else if (hex && conv.alt && magnitude != 0)
    {
        prefix[prefixLength++] = '0';
        prefix[prefixLength++] = upper ? 'X' : 'x';
    }
    const std::size_t body = prefixLength + zeros + count;
    const std::size_t pad = conv.width > body ? conv.width - body : 0;
    // "%+6d" with 42 has a body of 3 and a pad of 3, giving three spaces and "+42". An explicit
    // precision turns the zero flag off, so such a number is padded with spaces too.
    if (pad != 0 && !conv.left && !(conv.zero && conv.precision < 0))
    {
        out.fill(' ', pad);
    }
    out.put(prefix, prefixLength);
    if (pad != 0 && !conv.left && conv.zero && conv.precision < 0)
    {
        // Zero padding goes after the sign or prefix: "%+06d" with 42 gives "+00042".
        out.fill('0', pad);
    }
    out.fill('0', zeros);
    out.put(d, count);
    if (pad != 0 && conv.left)
    {
        out.fill(' ', pad);
    }
}

// The whole text, or false where the C library is to make it.
bool formatHere(SOut& out, const char* p, va_list& ap)
{
    for (;;)
    {
        const char* percent = strchrnul(p, '%');
        out.put(p, static_cast<std::size_t>(percent - p));
        if (*percent == '\0')
        {
            return true;
        }
        p = percent + 1;
        if (*p == '%')
        {
            out.put(p, 1);
            ++p;
            continue;
        }
        SConversion conv;
        // Arguments may be consumed and text stored by now; the caller starts over, so neither
        // needs undoing.
        if (!readConversion(p, conv, ap))
        {
            return false;
        }
        switch (*p)
        {
        case 'd':
        case 'i':
        {
            // The magnitude is formed in unsigned arithmetic, which also covers the smallest long
            // long.
            const long long v = signedArg(conv.length, ap);
            const unsigned long long magnitude =
                v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
            const char sign = v < 0 ? '-' : conv.plus ? '+' : conv.space ? ' ' : 0;
            putInteger(out, conv, magnitude, sign, false, false);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
            // No sign is passed, so the '+' and ' ' flags have no effect on unsigned conversions.
            putInteger(out, conv, unsignedArg(conv.length, ap), 0, *p != 'u', *p == 'X');
            break;
        case 'c':
        case 's':
        {
            // Only the plain forms: flags other than '-' and wide texts
            // have rules of their own.
            if (conv.plus || conv.space || conv.alt || conv.zero || conv.length != NONE ||
                (*p == 'c' && conv.precision >= 0))
            {
                return false;
            }
            // text points at c, so "%c" emits exactly one byte even when the character is zero.
            char c = 0;
            const char* text = &c;
            std::size_t n = 1;
            if (*p == 'c')
            {
                c = static_cast<char>(static_cast<unsigned char>(va_arg(ap, int)));
            }
            else
            {
                text = va_arg(ap, const char*);
                if (text == nullptr)
                {
                    return false;
                }
                // With a precision the text need not be terminated, so no more than that many
                // bytes are looked at.
                n = conv.precision < 0 ? strlen(text) : strnlen(text, static_cast<std::size_t>(conv.precision));
            }
            const std::size_t pad = conv.width > n ? conv.width - n : 0;
            if (!conv.left)
            {
                out.fill(' ', pad);
            }
            out.put(text, n);
            if (conv.left)
            {
                out.fill(' ', pad);
            }
            break;
        }
        default:
            // A format that ends right after '%' also lands here, before p could step past the
            // terminator.
            return false;
        }
        ++p;
    }
}
} // namespace

// Returns the length of the full text even when it was cut, as vsnprintf does. A null buffer is
// accepted only with size 0, which just measures.
int ZyTraceFormat::format(char* buffer, std::size_t size, const char* format, va_list args)
{
    if (format == nullptr || (buffer == nullptr && size != 0))
    {
        return -1;
    }
    // One byte is held back for the terminator.
    SOut out{buffer, size != 0 ? size - 1 : 0, 0};
    va_list ap;
    va_copy(ap, args);
    const bool done = formatHere(out, format, ap);
    va_end(ap);
    // Totals above 65536 are made again by the C library, so the cast to int below cannot
    // overflow.
    if (done && out.total <= sMaxField * 16)
    {
        if (size != 0)
        {
            *out.at = '\0';
        }
        return static_cast<int>(out.total);
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // Writes from the start of the buffer, over anything the abandoned attempt left there.
    return vsnprintf(buffer, size, format, args);
#pragma GCC diagnostic pop
}

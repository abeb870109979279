/*
 * Builds text in one heap buffer that grows on demand: the text runs from mBegin to mCurrent, and
 * spare room from there to mEnd. The operators append according to flags, which manipulators set
 * and which last until cleared, whereas a width serves one formatted piece. Each append reserves
 * room through checkSpare() before it writes. Growth may move the buffer, so a pointer from
 * c_str() should not be kept across further output. The text has no guaranteed terminator until
 * c_str() writes one.
 */
#include <corekit/ZyOTextStream.hpp>

#include <corekit/ZyMemory.hpp>
#include <corekit/ZyString.hpp>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace
{
const unsigned int kInitialCapacity = 128;
// Formatted pieces up to this size are built on the stack.
const unsigned int kStackPiece = 256;

// Null means that the character can be copied as it is.
const char* xmlEntity(char c)
{
    switch (c)
    {
    case '"':
        return "&quot;";
    case '&':
        return "&amp;";
    case '\'':
        return "&apos;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    default:
        return nullptr;
    }
}
} // namespace

CZyOTextStream::CZyOTextStream(unsigned int capacity)
    : mBegin(nullptr), mEnd(nullptr), mCurrent(nullptr), mFlags(0), mWidth(0)
{
    // With capacity 0 nothing is allocated until the first output.
    if (capacity > 0)
    {
        mBegin = mCurrent = static_cast<char*>(ZyMemory::allocChecked(capacity));
        mEnd = mBegin + capacity;
    }
}

// Takes over the capacity too, not just the text, so the copy has the same spare room.
CZyOTextStream::CZyOTextStream(const CZyOTextStream& other)
    : mBegin(nullptr), mEnd(nullptr), mCurrent(nullptr), mFlags(other.mFlags), mWidth(0)
{
    const unsigned int cap = other.capacity();
    if (cap > 0)
    {
        mBegin = static_cast<char*>(ZyMemory::allocChecked(cap));
        mEnd = mBegin + cap;
        std::memcpy(mBegin, other.mBegin, other.length());
        mCurrent = mBegin + other.length();
    }
}

CZyOTextStream& CZyOTextStream::operator=(const CZyOTextStream& other)
{
    // Without this test, releasing the buffer below would destroy the source of the copy.
    if (&other == this)
    {
        return *this;
    }
    ZyMemory::release(mBegin);
    mBegin = mEnd = mCurrent = nullptr;
    const unsigned int cap = other.capacity();
    if (cap > 0)
    {
        mBegin = static_cast<char*>(ZyMemory::allocChecked(cap));
        mEnd = mBegin + cap;
        std::memcpy(mBegin, other.mBegin, other.length());
        mCurrent = mBegin + other.length();
    }
    mFlags = other.mFlags;
    mWidth = other.mWidth;
    return *this;
}

CZyOTextStream::~CZyOTextStream()
{
    ZyMemory::release(mBegin);
    mBegin = mEnd = mCurrent = nullptr;
    mFlags = 0;
    mWidth = 0;
}

// Makes room for n characters plus a terminator. The capacity doubles until it suffices: with 128
// bytes, 100 of them used and n = 200, 301 are needed, so it goes through 256 to 512. An existing
// buffer has a capacity above 0, so the doubling gets there.
void CZyOTextStream::checkSpare(unsigned int n)
{
    if (mBegin != nullptr && static_cast<unsigned int>(mEnd - mCurrent) >= n + 1)
    {
        return;
    }
    const unsigned long long need = static_cast<unsigned long long>(length()) + n + 1;
    unsigned long long cap = mBegin != nullptr ? capacity() : kInitialCapacity;
    while (cap < need)
    {
        cap *= 2;
    }
    resize(static_cast<unsigned int>(cap));
}

void CZyOTextStream::resize(unsigned int newCapacity)
{
    if (newCapacity == 0)
    {
        ZyMemory::release(mBegin);
        mBegin = mEnd = mCurrent = nullptr;
        return;
    }
    // A request that would cut the text or leave no byte for the terminator is ignored; length() +
    // 1 is the smallest size accepted. Size 0, handled above, drops the text altogether.
    if (newCapacity <= length() && mBegin != nullptr)
    {
        return;
    }
    // Taken before the reallocation, after which the old pointers are useless.
    const unsigned int len = length();
    mBegin = static_cast<char*>(ZyMemory::reallocChecked(mBegin, newCapacity));
    mEnd = mBegin + newCapacity;
    mCurrent = mBegin + len;
}

void CZyOTextStream::trim()
{
    if (length() == 0)
    {
        resize(0);
        return;
    }
    // The extra byte lets c_str() terminate the text without growing the buffer again.
    if (capacity() > length() + 1)
    {
        resize(length() + 1);
    }
}

// Works on an empty stream too, as checkSpare(0) then allocates a buffer. mCurrent does not
// advance, so the next append overwrites the terminator.
const char* CZyOTextStream::c_str()
{
    checkSpare(0);
    *mCurrent = '\0';
    return mBegin;
}

// The text must not lie in this stream's own buffer, which checkSpare() may move before the copy.
void CZyOTextStream::write(const char* text, unsigned int n)
{
    if (text == nullptr || n == 0)
    {
        return;
    }
    checkSpare(n);
    std::memcpy(mCurrent, text, n);
    mCurrent += n;
}

// Goes over the text twice: first to add up the escaped length, then to copy, so the buffer grows
// at most once. The text a&b needs 1 + 5 + 1 = 7 bytes.
void CZyOTextStream::appendEscaped(const char* text, unsigned int n)
{
    unsigned int escaped = 0;
    for (unsigned int i = 0; i < n; ++i)
    {
        const char* e = xmlEntity(text[i]);
        escaped += e != nullptr ? static_cast<unsigned int>(std::strlen(e)) : 1u;
    }
    checkSpare(escaped);
    for (unsigned int i = 0; i < n; ++i)
    {
        const char* e = xmlEntity(text[i]);
        if (e != nullptr)
        {
            const std::size_t len = std::strlen(e);
            std::memcpy(mCurrent, e, len);
            mCurrent += len;
        }
        else
        {
            *mCurrent++ = text[i];
        }
    }
}

CZyOTextStream& CZyOTextStream::operator<<(const char* text)
{
    if (text == nullptr)
    {
        return *this;
    }
    // Escaping takes precedence over a pending width.
    if ((mFlags & FLAG_XML_ESCAPE) != 0)
    {
        appendEscaped(text, static_cast<unsigned int>(std::strlen(text)));
    }
    else if (mWidth != 0)
    {
        // Passed as an argument and not as the format, so a percent sign in the text stays
        // literal.
        streamWrite("%s", text);
    }
    else
    {
        write(text, static_cast<unsigned int>(std::strlen(text)));
    }
    return *this;
}

CZyOTextStream& CZyOTextStream::operator<<(const CZyString& text)
{
    if ((mFlags & FLAG_XML_ESCAPE) != 0)
    {
        appendEscaped(text.getBuffer(), text.getByteLength());
    }
    else
    {
        // Copied by byte length, so the copy does not stop at a zero byte.
        write(text.getBuffer(), text.getByteLength());
    }
    return *this;
}

CZyOTextStream& CZyOTextStream::operator<<(bool value)
{
    if ((mFlags & FLAG_BOOL_ALPHA) != 0)
    {
        streamWrite("%s", value ? "true" : "false");
    }
    else
    {
        streamWrite("%d", value ? 1 : 0);
    }
    return *this;
}

CZyOTextStream& CZyOTextStream::operator<<(int value)
{
    // Negative values appear as their unsigned bit pattern: -1 becomes 0xFFFFFFFF with a 32-bit
    // int.
    if ((mFlags & FLAG_HEX) != 0)
    {
        streamWrite("0x%X", static_cast<unsigned int>(value));
    }
    else
    {
        streamWrite("%d", value);
    }
    return *this;
}

CZyOTextStream& CZyOTextStream::operator<<(unsigned int value)
{
    streamWrite((mFlags & FLAG_HEX) != 0 ? "0x%X" : "%u", value);
    return *this;
}

// Lets functions such as hex() be used with the output operator; a null one is ignored.
CZyOTextStream& CZyOTextStream::operator<<(Manipulator manipulator)
{
    return manipulator != nullptr ? manipulator(*this) : *this;
}

void CZyOTextStream::streamWrite(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    if (mWidth == 0)
    {
        // A first guess that fits plain numbers in one attempt.
        checkSpare(32);
        for (;;)
        {
            const unsigned int spare = static_cast<unsigned int>(mEnd - mCurrent);
            va_list copy;
            // vsnprintf() uses up its argument list, so each attempt needs a fresh copy.
            va_copy(copy, args);
            const int n = std::vsnprintf(mCurrent, spare, format, copy);
            va_end(copy);
            if (n < 0)
            {
                break;
            }
            // The result excludes the terminator, so n equal to spare already means truncated
            // output. Then room for n + 1 bytes is made and the piece is formatted again from the
            // same mCurrent, over the partial text.
            if (static_cast<unsigned int>(n) < spare)
            {
                mCurrent += n;
                break;
            }
            checkSpare(static_cast<unsigned int>(n));
        }
        va_end(args);
        return;
    }
    // With a width: format the piece on its own (on the stack when it is
    // small, else on the heap), then right-align it in the field.
    va_list copy;
    va_copy(copy, args);
    // Measures the length without writing.
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    const unsigned int width = mWidth;
    // Cleared before the result is checked, so the width is used up even if formatting fails.
    mWidth = 0;
    if (n < 0)
    {
        va_end(args);
        return;
    }
    char stackPiece[kStackPiece];
    // Up to 255 characters fit on the stack with their terminator; 256 go to the heap.
    char* piece = static_cast<unsigned int>(n) < sizeof stackPiece ? stackPiece : new char[n + 1];
    std::vsnprintf(piece, static_cast<std::size_t>(n) + 1, format, args);
    va_end(args);
    const unsigned int len = static_cast<unsigned int>(n);
    // Width 8 and a piece of 3 characters give 5 spaces. A piece longer than the width is written
    // in full.
    const unsigned int pad = width > len ? width - len : 0;
    checkSpare(pad + len);
    std::memset(mCurrent, ' ', pad);
    mCurrent += pad;
    std::memcpy(mCurrent, piece, len);
    mCurrent += len;
    if (piece != stackPiece)
    {
        delete[] piece;
    }
}

// Sets one bit and leaves the other flags alone; the remaining manipulators set or clear theirs in
// the same way.
CZyOTextStream& CZyOTextStream::hex(CZyOTextStream& s)
{
    s.setFlags(s.getFlags() | CZyOTextStream::FLAG_HEX);
    return s;
}

CZyOTextStream& CZyOTextStream::noHex(CZyOTextStream& s)
{
    s.setFlags(s.getFlags() & ~static_cast<tZyUInt32>(CZyOTextStream::FLAG_HEX));
    return s;
}

CZyOTextStream& CZyOTextStream::boolAlpha(CZyOTextStream& s)
{
    s.setFlags(s.getFlags() | CZyOTextStream::FLAG_BOOL_ALPHA);
    return s;
}

CZyOTextStream& CZyOTextStream::noBoolAlpha(CZyOTextStream& s)
{
    s.setFlags(s.getFlags() & ~static_cast<tZyUInt32>(CZyOTextStream::FLAG_BOOL_ALPHA));
    return s;
}

// Affects the two text operators; numbers and booleans go through streamWrite(), which does not
// escape.
CZyOTextStream& CZyOTextStream::xmlEscape(CZyOTextStream& s)
{
    s.setFlags(s.getFlags() | CZyOTextStream::FLAG_XML_ESCAPE);
    return s;
}

CZyOTextStream& CZyOTextStream::noXmlEscape(CZyOTextStream& s)
{
    s.setFlags(s.getFlags() & ~static_cast<tZyUInt32>(CZyOTextStream::FLAG_XML_ESCAPE));
    return s;
}

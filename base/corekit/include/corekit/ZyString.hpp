#ifndef COREKIT_ZYSTRING_HPP
#define COREKIT_ZYSTRING_HPP

// The system's string: one pointer to a shared, reference-counted,
// copy-on-write block of UTF-8 text that keeps its byte length and its
// number of code points. Positions and counts in the interface are code
// points, never bytes.
#include <corekit/ZyTypes.hpp>
#include <cstdarg>

class IZyIStream;
class IZyOStream;

// Text block, allocated as capacity + 20 bytes; the text starts at offset 17.
struct SZyStringData
{
    tZyUInt32 refCount; // changed atomically
    tZyUInt32 capacity; // bytes of text the block holds, without the NUL
    tZyUInt32 length;   // byte length of the text
    tZyUInt32 count;    // number of code points
    tZyUInt8 sentinel;  // always 0: backward scans stop here
    tZyUInt8 head[3];   // the first bytes of the text; the block continues past the struct

    // The text and its NUL, reached through the block rather than through an
    // array member, since the text runs on past the struct's end.
    char* text() { return reinterpret_cast<char*>(this) + sTextOffset; }
    char const* text() const { return reinterpret_cast<char const*>(this) + sTextOffset; }

    static constexpr unsigned int sTextOffset = 17u;
};

class CZyString
{
public:
    // Largest capacity a block can have (capacity + 20 must fit in 32 bits).
    static constexpr unsigned int sMaxCapacity = 0xFFFFFFFFu - 20u;

    class const_iterator
    {
    public:
        const_iterator() : mPtr(nullptr) {}
        explicit const_iterator(char const* text) : mPtr(text) {}

        // Code point at the iterator (0 at the end).
        tZyUInt32 operator*() const;

        const_iterator& operator++() { return incrementSteps(1); }
        const_iterator operator++(int)
        {
            const_iterator before(*this);
            incrementSteps(1);
            return before;
        }
        const_iterator& operator--() { return incrementSteps(-1); }
        const_iterator operator--(int)
        {
            const_iterator before(*this);
            incrementSteps(-1);
            return before;
        }
        const_iterator& operator+=(int n) { return incrementSteps(n); }

        bool operator!=(const_iterator const& other) const { return mPtr != other.mPtr; }
        bool operator==(const_iterator const& other) const { return mPtr == other.mPtr; }

        // Code points between the two iterators of one string; negative when
        // this one stands before the other.
        int operator-(const_iterator const& other) const;

        // Moves by n code points (negative: backwards); stops at the NUL and
        // in front of the first character.
        const_iterator& incrementSteps(int n);

        char const* getPtr() const { return mPtr; }

    private:
        char const* mPtr;
    };

    static SZyStringData nullData;
    static CZyString const null;

    constexpr CZyString() : mData(&nullData) {}
    CZyString(char const* text);
    CZyString(char const* text, unsigned int maxBytes);
    explicit CZyString(unsigned int capacity);
    explicit CZyString(unsigned int const* ucs4);
    CZyString(unsigned int const* begin, unsigned int const* end);
    CZyString(CZyString const& other);
    CZyString(CZyString&& other) noexcept;
    ~CZyString();

    CZyString& operator=(CZyString const& other);
    CZyString& operator=(CZyString&& other) noexcept;
    CZyString& operator=(char const* text);

    void fromUCS4Sequence(unsigned int const* codePoints, unsigned int count);
    void fromUCS2Sequence(unsigned short const* units, unsigned int count);
    void fromWCharSequence(wchar_t const* begin, wchar_t const* end);

    // Reading
    bool isEmpty() const { return mData->count == 0u; }
    char const* getBuffer() const { return mData->text(); }
    // Byte length + 1 (the NUL included).
    unsigned int getBufferLength() const { return mData->length + 1u; }
    // Byte length without the NUL.
    unsigned int getByteLength() const { return mData->length; }
    // Number of code points.
    unsigned int getLength() const { return mData->count; }
    unsigned int getSize() const { return mData->count; }
    unsigned int getCapacity() const { return mData->capacity; }

    const_iterator getStart() const { return const_iterator(mData->text()); }
    const_iterator getEnd() const { return const_iterator(mData->text() + mData->length); }

    // Code point at a code-point index (0 past the end).
    tZyUInt32 operator[](unsigned int index) const;

    bool operator==(CZyString const& other) const;
    bool operator!=(CZyString const& other) const { return !(*this == other); }

    bool startsWith(CZyString const& other) const;
    bool startsWith(char const* text) const;
    bool startsWith(char const* bytes, unsigned int n) const;
    bool endsWith(CZyString const& other) const;

    const_iterator find(CZyString const& what) const;
    const_iterator find(CZyString const& what, const_iterator const& from) const;
    const_iterator findRev(CZyString const& what) const;
    const_iterator findString(const_iterator const& from, CZyString const& what, bool forward) const;

    CZyString getLeft(unsigned int count) const;
    CZyString getLeft(const_iterator const& pos) const;
    CZyString getRight(unsigned int count) const;
    CZyString getRight(const_iterator const& pos) const;
    CZyString getMid(const_iterator const& pos, unsigned int count) const;

    CZyString operator+(CZyString const& other) const;

    // Changing
    void append(CZyString const& other);
    void append(char const* text);
    void append(char const* bytes, unsigned int n);
    // Bytes known to be valid UTF-8 (not checked).
    void internalAppend(char const* bytes, unsigned int n);
    void insert(const_iterator& pos, CZyString const& other);
    void remove(const_iterator& pos, unsigned int count);
    void replace(const_iterator& pos, unsigned int count, CZyString const& with);
    void replaceAll(CZyString const& what, CZyString const& with);
    void replaceArg(CZyString const& argument);
    void truncate(unsigned int count);
    void truncate(const_iterator const& pos);
    CZyString& trim();
    void clear();
    void reserve(unsigned int bytes);
    // Keeps the first count code points; a larger count pads with spaces.
    void resize(unsigned int count);
    void swap(CZyString& other);

    // printf-style; true when the whole text fitted (at most 256 bytes).
    bool format(char const* fmt, ...) __attribute__((format(printf, 2, 3)));
    bool strprintf(char* buffer, unsigned int size, char const* fmt, ...) __attribute__((format(printf, 4, 5)));
    bool doFormat(char* buffer, unsigned int size, char const* fmt, va_list args);

    void toDSIStream(IZyOStream& stream) const;
    void fromDSIStream(IZyIStream const& stream);
    // Reads n text bytes plus extra trailing bytes into a new block, checks
    // them in place and takes them; false (and the stream failed) on a
    // short read. A stream's reader whose own wire form frames the text.
    bool readBody(IZyIStream const& stream, unsigned int n, unsigned int extra);

private:
    // Copy-on-write core. False (string unchanged) when the capacity cannot
    // be represented.
    bool addReference(bool forWrite, tZyUInt64 capacity);
    // Releases the block; the string then holds the static empty block.
    void removeReference();
    void shareFrom(SZyStringData* block);
    void setBytes(char const* bytes, unsigned int n);
    static CZyString fromValidBytes(char const* bytes, unsigned int n, unsigned int codePoints);
    // Checks n bytes as UTF-8 and appends the accepted prefix at byte offset
    // 'offset' of the block (which must have room); returns the bytes taken.
    unsigned int charConstruct(char const* bytes, unsigned int n, unsigned int offset);
    void appendChecked(char const* bytes, unsigned int n);
    void assignCodePoints(unsigned int const* cp, unsigned int count, unsigned int assertLine);
    unsigned int byteOffsetOf(unsigned int index) const;
    bool contains(const_iterator const& pos, bool endAllowed) const;

    SZyStringData* mData;

    friend IZyIStream const& operator>>(IZyIStream const& stream, CZyString& str);
};

tZyUInt32 getHashValueForString(CZyString const& str);

IZyOStream& operator<<(IZyOStream& stream, CZyString const& str);
IZyIStream const& operator>>(IZyIStream const& stream, CZyString& str);

namespace ZyFormatStringHelper
{
// vsnprintf into a fixed buffer; the result is always terminated. Returns
// false (and leaves the buffer empty) on a null format or an error.
bool doVsnprintf(char* buffer, unsigned int size, char const* fmt, va_list args);
} // namespace ZyFormatStringHelper

// Fixed buffer of N characters, formatted once at construction.
template <unsigned int N> class TZyFormatString
{
public:
    explicit TZyFormatString(char const* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, fmt);
        ZyFormatStringHelper::doVsnprintf(mBuffer, N, fmt, args);
        va_end(args);
    }

    char const* getBuffer() const { return mBuffer; }
    operator char const*() const { return mBuffer; }

private:
    char mBuffer[N];
};

#endif

#include <corekit/ZyString.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyAtomic.hpp>
#include <corekit/ZyIStream.hpp>
#include <corekit/ZyMemory.hpp>
#include <corekit/ZyOStream.hpp>
#include <corekit/ZySyslog.hpp>

#include "ZyStreamRead.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

namespace
{
char const* const sFile = "CZyString";
unsigned int const sHeaderBytes = 20u; // a block is capacity + 20 bytes
inline char* textOf(SZyStringData* d)
{
    return d->text();
}

inline bool isContinuation(unsigned char b)
{
    return (b & 0xC0u) == 0x80u;
}

// Length of the sequence a lead byte starts; 0 for an invalid lead byte.
inline unsigned int leadLength(unsigned char b)
{
    if (b < 0x80u)
        return 1u;
    if (b < 0xC0u)
        return 0u;
    if (b < 0xE0u)
        return 2u;
    if (b < 0xF0u)
        return 3u;
    if (b < 0xF8u)
        return 4u;
    if (b < 0xFCu)
        return 5u;
    if (b < 0xFEu)
        return 6u;
    return 0u;
}

// True when none of the eight bytes is NUL or 0x80 and above: such a byte
// sets its high bit in the word or, by the borrow, in the word minus ones.
inline bool isPlainAscii8(unsigned char const* p)
{
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return ((word | (word - 0x0101010101010101ull)) & 0x8080808080808080ull) == 0u;
}

// Accepted prefix of n bytes: whole sequences with a valid lead byte and
// continuation bytes 0x80-0xBF, the bytes the iterators step over, so
// that the stored count always matches a walk through the text. A NUL
// ends the text: every walk stops there.
unsigned int acceptUtf8(char const* bytes, unsigned int n, unsigned int& codePoints, bool& bad)
{
    unsigned char const* p = reinterpret_cast<unsigned char const*>(bytes);
    unsigned int pos = 0;
    codePoints = 0;
    bad = false;
    while (pos < n && p[pos] != 0u)
    {
        // Texts are mostly ASCII: eight bytes at a time while none is NUL
        // or has its high bit set.
        while (n - pos >= 8u && isPlainAscii8(p + pos))
        {
            pos += 8u;
            codePoints += 8u;
        }
        // Fewer than eight left of a longer text: the word that ends the
        // text takes them at once.
        if (pos < n && n - pos < 8u && n >= 8u && isPlainAscii8(p + n - 8u))
        {
            codePoints += n - pos;
            pos = n;
            break;
        }
        if (pos >= n || p[pos] == 0u)
        {
            break;
        }
        unsigned int const len = leadLength(p[pos]);
        if (len == 0u || len > n - pos)
        {
            bad = true;
            break;
        }
        unsigned int i = 1;
        while (i < len && isContinuation(p[pos + i]))
        {
            ++i;
        }
        if (i < len)
        {
            bad = true;
            break;
        }
        pos += len;
        ++codePoints;
    }
    return pos;
}

void logBadUtf8()
{
    ZySyslog::logMsg(0, ZySyslog::ERROR, "The character sequence contains a wrong coded UTF-8 sequence !");
}

unsigned int countCodePoints(char const* bytes, unsigned int n)
{
    unsigned int c = 0;
    for (unsigned int i = 0; i < n; ++i)
    {
        if (!isContinuation(static_cast<unsigned char>(bytes[i])))
        {
            ++c;
        }
    }
    return c;
}

// Bytes of the UTF-8 form of one value (0 when it cannot be encoded).
unsigned int encodedLength(tZyUInt32 v)
{
    if (v < 0x80u)
        return 1u;
    if (v < 0x800u)
        return 2u;
    if (v < 0x10000u)
        return 3u;
    if (v < 0x200000u)
        return 4u;
    if (v < 0x4000000u)
        return 5u;
    if (v < 0x80000000u)
        return 6u;
    return 0u;
}

void encode(tZyUInt32 v, unsigned int len, char* out)
{
    static unsigned char const leads[7] = {0u, 0u, 0xC0u, 0xE0u, 0xF0u, 0xF8u, 0xFCu};
    if (len == 1u)
    {
        out[0] = static_cast<char>(v);
        return;
    }
    for (unsigned int i = len - 1u; i > 0u; --i)
    {
        out[i] = static_cast<char>(0x80u | (v & 0x3Fu));
        v >>= 6;
    }
    out[0] = static_cast<char>(leads[len] | v);
}

bool isSpace(char c)
{
    return c == ' ' || (c >= 9 && c <= 13);
}

void reportCapacity(unsigned int line, char const* fmt, tZyUInt64 capacity)
{
    TZyFormatString<256> text(fmt, static_cast<int>(static_cast<tZyUInt32>(capacity)));
    doAssert(line, sFile, text.getBuffer());
}

bool inRange(char const* p, char const* begin, char const* end)
{
    std::uintptr_t const x = reinterpret_cast<std::uintptr_t>(p);
    return x >= reinterpret_cast<std::uintptr_t>(begin) && x <= reinterpret_cast<std::uintptr_t>(end);
}

// A block of cap bytes holding the empty text, held once.
SZyStringData* emptyBlock(unsigned int cap)
{
    SZyStringData* const block = static_cast<SZyStringData*>(ZyMemory::allocChecked(cap + sHeaderBytes));
    block->refCount = 1u;
    block->capacity = cap;
    block->length = 0u;
    block->count = 0u;
    block->sentinel = 0u;
    block->head[0] = block->head[1] = block->head[2] = 0u;
    return block;
}
} // namespace

SZyStringData CZyString::nullData = {2u, 0u, 0u, 0u, 0u, {0, 0, 0}};
CZyString const CZyString::null;

// ---------------------------------------------------------------- iterator

tZyUInt32 CZyString::const_iterator::operator*() const
{
    unsigned char const* p = reinterpret_cast<unsigned char const*>(mPtr);
    unsigned char const lead = p[0];
    if (lead < 0x80u)
    {
        return lead;
    }
    unsigned int const len = leadLength(lead);
    if (len == 0u)
    {
        return lead;
    }
    tZyUInt32 value = lead & (0xFFu >> (len + 1u));
    for (unsigned int i = 1; i < len; ++i)
    {
        value = (value << 6) | (p[i] & 0x3Fu);
    }
    return value;
}

CZyString::const_iterator& CZyString::const_iterator::incrementSteps(int n)
{
    if (mPtr == nullptr)
    {
        return *this;
    }
    for (; n > 0; --n)
    {
        if (*mPtr == 0)
        {
            break;
        }
        ++mPtr;
        while (isContinuation(static_cast<unsigned char>(*mPtr)))
        {
            ++mPtr;
        }
    }
    for (; n < 0; ++n)
    {
        --mPtr;
        while (isContinuation(static_cast<unsigned char>(*mPtr)))
        {
            --mPtr;
        }
        if (*mPtr == 0)
        {
            // The sentinel in front of the text: stay on the first character.
            ++mPtr;
            break;
        }
    }
    return *this;
}

int CZyString::const_iterator::operator-(const_iterator const& other) const
{
    std::uintptr_t const a = reinterpret_cast<std::uintptr_t>(mPtr);
    std::uintptr_t const b = reinterpret_cast<std::uintptr_t>(other.mPtr);
    if (a >= b)
    {
        return static_cast<int>(countCodePoints(other.mPtr, static_cast<unsigned int>(a - b)));
    }
    return -static_cast<int>(countCodePoints(mPtr, static_cast<unsigned int>(b - a)));
}

// ------------------------------------------------------- copy-on-write core

bool CZyString::addReference(bool forWrite, tZyUInt64 capacity)
{
    SZyStringData* const old = mData;
    if (!forWrite && old->capacity >= capacity)
    {
        // Sharing. The static block is never owned, so its count stays put.
        if (old != &nullData)
        {
            ZyAtomic::increment(old->refCount);
        }
        return true;
    }
    if (old != &nullData && ZyAtomic::get(old->refCount) <= 1u && old->capacity >= capacity)
    {
        return true;
    }
    if (capacity >= sMaxCapacity)
    {
        reportCapacity(1263, "CZyString::addReference: Capacity %d not valid!", capacity);
        return false;
    }
    unsigned int const cap = static_cast<unsigned int>(capacity);
    SZyStringData* const block = static_cast<SZyStringData*>(ZyMemory::allocChecked(cap + sHeaderBytes));
    // The count word stays out of the copy: other holders of a shared block
    // change it concurrently, and the new block's count is its own.
    std::size_t const skip = offsetof(SZyStringData, capacity);
    std::size_t const bytes = cap >= old->capacity ? old->capacity + sHeaderBytes : SZyStringData::sTextOffset + cap;
    std::memcpy(reinterpret_cast<char*>(block) + skip, reinterpret_cast<char const*>(old) + skip, bytes - skip);
    block->refCount = 1u;
    block->capacity = cap;
    removeReference();
    mData = block;
    return true;
}

void CZyString::removeReference()
{
    SZyStringData* const d = mData;
    mData = &nullData;
    if (d == &nullData)
    {
        return;
    }
    if (ZyAtomic::get(d->refCount) == 0u)
    {
        doCheapAssert(1314, sFile);
        return;
    }
    if (!ZyAtomic::testDecrement(d->refCount))
    {
        ZyMemory::release(d);
    }
}

unsigned int CZyString::charConstruct(char const* bytes, unsigned int n, unsigned int offset)
{
    unsigned int codePoints = 0;
    bool bad = false;
    unsigned int const accepted = acceptUtf8(bytes, n, codePoints, bad);
    if (bad)
    {
        logBadUtf8();
    }
    char* const text = textOf(mData);
    if (accepted > 0u && bytes != text + offset)
    {
        std::memmove(text + offset, bytes, accepted);
    }
    mData->length = offset + accepted;
    mData->count += codePoints;
    text[mData->length] = 0;
    return accepted;
}

void CZyString::shareFrom(SZyStringData* block)
{
    if (block != &nullData)
    {
        ZyAtomic::increment(block->refCount);
    }
    removeReference();
    mData = block;
}

void CZyString::setBytes(char const* bytes, unsigned int n)
{
    if (bytes == nullptr || n == 0u)
    {
        return;
    }
    if (mData == &nullData && n < sMaxCapacity)
    {
        // A new text, as most are: its block has nothing to take over.
        mData = emptyBlock(n);
        charConstruct(bytes, n, 0u);
        return;
    }
    if (addReference(true, n))
    {
        charConstruct(bytes, n, 0u);
    }
}

// ------------------------------------------------------------ construction

CZyString::CZyString(char const* text) : mData(&nullData)
{
    if (text != nullptr)
    {
        std::size_t const n = std::strlen(text);
        setBytes(text, n >= sMaxCapacity ? sMaxCapacity - 1u : static_cast<unsigned int>(n));
    }
}

CZyString::CZyString(char const* text, unsigned int maxBytes) : mData(&nullData)
{
    if (text != nullptr)
    {
        setBytes(text, static_cast<unsigned int>(strnlen(text, maxBytes)));
    }
}

CZyString::CZyString(unsigned int capacity) : mData(&nullData)
{
    if (capacity >= sMaxCapacity)
    {
        reportCapacity(202, "CZyString::ctor: Capacity %d not valid!", capacity);
        return;
    }
    addReference(true, capacity);
}

CZyString::CZyString(unsigned int const* ucs4) : mData(&nullData)
{
    if (ucs4 != nullptr)
    {
        unsigned int n = 0;
        while (ucs4[n] != 0u)
        {
            ++n;
        }
        assignCodePoints(ucs4, n, 1602);
    }
}

CZyString::CZyString(unsigned int const* begin, unsigned int const* end) : mData(&nullData)
{
    if (begin != nullptr && end > begin)
    {
        assignCodePoints(begin, static_cast<unsigned int>(end - begin), 1602);
    }
}

CZyString::CZyString(CZyString const& other) : mData(other.mData)
{
    if (mData != &nullData)
    {
        ZyAtomic::increment(mData->refCount);
    }
}

CZyString::CZyString(CZyString&& other) noexcept : mData(other.mData)
{
    other.mData = &nullData;
}

CZyString::~CZyString()
{
    removeReference();
}

CZyString& CZyString::operator=(CZyString const& other)
{
    if (mData != other.mData)
    {
        shareFrom(other.mData);
    }
    return *this;
}

CZyString& CZyString::operator=(CZyString&& other) noexcept
{
    if (this != &other)
    {
        std::swap(mData, other.mData);
    }
    return *this;
}

CZyString& CZyString::operator=(char const* text)
{
    CZyString tmp(text);
    std::swap(mData, tmp.mData);
    return *this;
}

void CZyString::assignCodePoints(unsigned int const* cp, unsigned int count, unsigned int assertLine)
{
    clear();
    // A NUL ends the text, as it ends every walk through it.
    unsigned int upToNul = 0;
    while (upToNul < count && cp[upToNul] != 0u)
    {
        ++upToNul;
    }
    tZyUInt64 total = 0;
    unsigned int valid = 0;
    for (; valid < upToNul; ++valid)
    {
        unsigned int const len = encodedLength(cp[valid]);
        if (len == 0u)
        {
            break;
        }
        total += len;
    }
    if (valid > 0u)
    {
        if (total >= sMaxCapacity || !addReference(true, total))
        {
            if (total >= sMaxCapacity)
            {
                reportCapacity(1263, "CZyString::addReference: Capacity %d not valid!", total);
            }
            return;
        }
        char* const text = textOf(mData);
        unsigned int pos = 0;
        for (unsigned int i = 0; i < valid; ++i)
        {
            unsigned int const len = encodedLength(cp[i]);
            encode(cp[i], len, text + pos);
            pos += len;
        }
        text[pos] = 0;
        mData->length = pos;
        mData->count = valid;
    }
    if (valid < upToNul)
    {
        doCheapAssert(assertLine, sFile);
    }
}

void CZyString::fromUCS4Sequence(unsigned int const* codePoints, unsigned int count)
{
    if (codePoints == nullptr)
    {
        count = 0;
    }
    assignCodePoints(codePoints, count, 1602);
}

void CZyString::fromUCS2Sequence(unsigned short const* units, unsigned int count)
{
    clear();
    if (units == nullptr || count == 0u)
    {
        return;
    }
    // A NUL ends the text, as it ends every walk through it.
    for (unsigned int i = 0; i < count; ++i)
    {
        if (units[i] == 0u)
        {
            count = i;
            break;
        }
    }
    if (count == 0u)
    {
        return;
    }
    tZyUInt64 total = 0;
    for (unsigned int i = 0; i < count; ++i)
    {
        total += encodedLength(units[i]);
    }
    if (!addReference(true, total))
    {
        return;
    }
    char* const text = textOf(mData);
    unsigned int pos = 0;
    for (unsigned int i = 0; i < count; ++i)
    {
        unsigned int const len = encodedLength(units[i]);
        encode(units[i], len, text + pos);
        pos += len;
    }
    text[pos] = 0;
    mData->length = pos;
    mData->count = count;
}

void CZyString::fromWCharSequence(wchar_t const* begin, wchar_t const* end)
{
    static_assert(sizeof(wchar_t) == 4, "wide characters are 32-bit code points");
    CZyString result;
    if (begin != nullptr && end > begin)
    {
        result.assignCodePoints(reinterpret_cast<unsigned int const*>(begin), static_cast<unsigned int>(end - begin),
                                1349);
    }
    std::swap(mData, result.mData);
}

// ------------------------------------------------------------------ reading

unsigned int CZyString::byteOffsetOf(unsigned int index) const
{
    const_iterator it = getStart();
    if (index >= mData->count)
    {
        return mData->length;
    }
    it.incrementSteps(static_cast<int>(index));
    return static_cast<unsigned int>(it.getPtr() - mData->text());
}

bool CZyString::contains(const_iterator const& pos, bool endAllowed) const
{
    char const* const begin = mData->text();
    char const* const end = begin + mData->length;
    if (pos.getPtr() == nullptr || !inRange(pos.getPtr(), begin, end))
    {
        return false;
    }
    return endAllowed || pos.getPtr() != end;
}

tZyUInt32 CZyString::operator[](unsigned int index) const
{
    if (index >= mData->count)
    {
        return 0u;
    }
    return *const_iterator(mData->text() + byteOffsetOf(index));
}

bool CZyString::operator==(CZyString const& other) const
{
    if (mData == other.mData)
    {
        return true;
    }
    return mData->count == other.mData->count && mData->length == other.mData->length &&
           std::memcmp(mData->text(), other.mData->text(), mData->length) == 0;
}

bool CZyString::startsWith(CZyString const& other) const
{
    return startsWith(other.mData->text(), other.mData->length);
}

bool CZyString::startsWith(char const* text) const
{
    if (text == nullptr)
    {
        return true;
    }
    return startsWith(text, static_cast<unsigned int>(std::strlen(text)));
}

bool CZyString::startsWith(char const* bytes, unsigned int n) const
{
    if (n == 0u)
    {
        return true;
    }
    if (bytes == nullptr || mData->length < n)
    {
        return false;
    }
    return std::memcmp(mData->text(), bytes, n) == 0;
}

bool CZyString::endsWith(CZyString const& other) const
{
    unsigned int const n = other.mData->length;
    if (mData->length < n)
    {
        return false;
    }
    return std::memcmp(mData->text() + mData->length - n, other.mData->text(), n) == 0;
}

CZyString::const_iterator CZyString::find(CZyString const& what) const
{
    return findString(getStart(), what, true);
}

CZyString::const_iterator CZyString::find(CZyString const& what, const_iterator const& from) const
{
    return findString(from, what, true);
}

CZyString::const_iterator CZyString::findRev(CZyString const& what) const
{
    return findString(getEnd(), what, false);
}

CZyString::const_iterator CZyString::findString(const_iterator const& from, CZyString const& what, bool forward) const
{
    const_iterator const end = getEnd();
    if (!contains(from, true) || what.mData->length == 0u || what.mData->count == 0u)
    {
        return end;
    }
    char const* const start = mData->text();
    char const first = what.mData->text()[0];
    unsigned int const n = what.mData->length;
    const_iterator it = from;
    if (!forward && it == end)
    {
        if (it.getPtr() == start)
        {
            return end;
        }
        --it;
    }
    // Moves one code point in the search direction; false when the walk
    // leaves the text.
    auto step = [&](const_iterator& i) -> bool
    {
        if (forward)
        {
            ++i;
            return *i.getPtr() != 0;
        }
        if (i.getPtr() == start)
        {
            return false;
        }
        --i;
        return true;
    };
    while (*it.getPtr() != 0)
    {
        while (*it.getPtr() != first)
        {
            if (!step(it))
            {
                return end;
            }
        }
        unsigned int const left = static_cast<unsigned int>(end.getPtr() - it.getPtr());
        if (left >= n && std::memcmp(it.getPtr(), what.mData->text(), n) == 0)
        {
            return it;
        }
        if (!step(it))
        {
            return end;
        }
    }
    return end;
}

CZyString CZyString::fromValidBytes(char const* bytes, unsigned int n, unsigned int codePoints)
{
    CZyString result;
    if (n == 0u || !result.addReference(true, n))
    {
        return result;
    }
    char* const text = textOf(result.mData);
    std::memcpy(text, bytes, n);
    text[n] = 0;
    result.mData->length = n;
    result.mData->count = codePoints;
    return result;
}

CZyString CZyString::getLeft(unsigned int count) const
{
    if (count == 0u || isEmpty())
    {
        return CZyString();
    }
    if (count > mData->count)
    {
        count = mData->count;
    }
    return fromValidBytes(mData->text(), byteOffsetOf(count), count);
}

CZyString CZyString::getLeft(const_iterator const& pos) const
{
    if (isEmpty() || !contains(pos, true))
    {
        return CZyString();
    }
    unsigned int const n = static_cast<unsigned int>(pos.getPtr() - mData->text());
    return fromValidBytes(mData->text(), n, countCodePoints(mData->text(), n));
}

CZyString CZyString::getRight(unsigned int count) const
{
    if (count == 0u || isEmpty())
    {
        return CZyString();
    }
    if (count > mData->count)
    {
        count = mData->count;
    }
    unsigned int const offset = byteOffsetOf(mData->count - count);
    return fromValidBytes(mData->text() + offset, mData->length - offset, count);
}

CZyString CZyString::getRight(const_iterator const& pos) const
{
    if (isEmpty() || !contains(pos, true))
    {
        return CZyString();
    }
    unsigned int const offset = static_cast<unsigned int>(pos.getPtr() - mData->text());
    unsigned int const n = mData->length - offset;
    return fromValidBytes(pos.getPtr(), n, countCodePoints(pos.getPtr(), n));
}

CZyString CZyString::getMid(const_iterator const& pos, unsigned int count) const
{
    if (count == 0u || isEmpty() || !contains(pos, true))
    {
        return CZyString();
    }
    const_iterator last = pos;
    last.incrementSteps(count > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(count));
    unsigned int const n = static_cast<unsigned int>(last.getPtr() - pos.getPtr());
    return fromValidBytes(pos.getPtr(), n, countCodePoints(pos.getPtr(), n));
}

CZyString CZyString::operator+(CZyString const& other) const
{
    if (other.isEmpty() && other.mData->length == 0u)
    {
        return *this;
    }
    if (mData->length == 0u)
    {
        return other;
    }
    CZyString result;
    tZyUInt64 const total = static_cast<tZyUInt64>(mData->length) + other.mData->length;
    if (!result.addReference(true, total))
    {
        return *this;
    }
    char* const text = textOf(result.mData);
    std::memcpy(text, mData->text(), mData->length);
    std::memcpy(text + mData->length, other.mData->text(), other.mData->length);
    text[total] = 0;
    result.mData->length = static_cast<unsigned int>(total);
    result.mData->count = mData->count + other.mData->count;
    return result;
}

// ----------------------------------------------------------------- changing

void CZyString::append(CZyString const& other)
{
    unsigned int const n = other.mData->length;
    if (n == 0u)
    {
        return;
    }
    // Another object's block outlives the reallocation (a block shared with
    // this string has a second holder); only self-append reads the new copy.
    bool const self = (&other == this);
    unsigned int const oldLength = mData->length;
    unsigned int const addCount = other.mData->count;
    tZyUInt64 const needed = static_cast<tZyUInt64>(oldLength) + n;
    bool const ownRoom = mData != &nullData && mData->capacity >= needed && ZyAtomic::get(mData->refCount) <= 1u;
    if (!ownRoom && !addReference(true, needed))
    {
        return;
    }
    char* const text = textOf(mData);
    char const* const src = self ? text : other.mData->text();
    std::memmove(text + oldLength, src, n);
    mData->length = oldLength + n;
    mData->count += addCount;
    text[mData->length] = 0;
}

void CZyString::append(char const* text)
{
    if (text != nullptr)
    {
        std::size_t const n = std::strlen(text);
        appendChecked(text, n >= sMaxCapacity ? sMaxCapacity : static_cast<unsigned int>(n));
    }
}

void CZyString::append(char const* bytes, unsigned int n)
{
    if (bytes != nullptr && n > 0u)
    {
        appendChecked(bytes, static_cast<unsigned int>(strnlen(bytes, n)));
    }
}

void CZyString::appendChecked(char const* bytes, unsigned int n)
{
    if (n == 0u)
    {
        return;
    }
    // Bytes from this string's own block would be freed by a reallocation.
    if (inRange(bytes, textOf(mData), textOf(mData) + mData->capacity))
    {
        CZyString copy(bytes, n);
        append(copy);
        return;
    }
    if (!addReference(true, static_cast<tZyUInt64>(mData->length) + n))
    {
        return;
    }
    charConstruct(bytes, n, mData->length);
}

void CZyString::internalAppend(char const* bytes, unsigned int n)
{
    if (bytes == nullptr || n == 0u)
    {
        return;
    }
    if (inRange(bytes, textOf(mData), textOf(mData) + mData->capacity))
    {
        CZyString copy(bytes, n);
        append(copy);
        return;
    }
    unsigned int const oldLength = mData->length;
    if (!addReference(true, static_cast<tZyUInt64>(oldLength) + n))
    {
        return;
    }
    char* const text = textOf(mData);
    std::memcpy(text + oldLength, bytes, n);
    mData->length = oldLength + n;
    mData->count += countCodePoints(bytes, n);
    text[mData->length] = 0;
}

void CZyString::insert(const_iterator& pos, CZyString const& other)
{
    if (other.mData->length == 0u || !contains(pos, true))
    {
        return;
    }
    CZyString const src(other);
    unsigned int const offset = static_cast<unsigned int>(pos.getPtr() - mData->text());
    unsigned int const oldLength = mData->length;
    unsigned int const n = src.mData->length;
    if (!addReference(true, static_cast<tZyUInt64>(oldLength) + n))
    {
        return;
    }
    char* const text = textOf(mData);
    std::memmove(text + offset + n, text + offset, oldLength - offset + 1u);
    std::memcpy(text + offset, src.mData->text(), n);
    mData->length = oldLength + n;
    mData->count += src.mData->count;
    pos = const_iterator(text + offset);
}

void CZyString::remove(const_iterator& pos, unsigned int count)
{
    if (!contains(pos, true))
    {
        return;
    }
    unsigned int const offset = static_cast<unsigned int>(pos.getPtr() - mData->text());
    const_iterator last = pos;
    last.incrementSteps(count > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(count));
    unsigned int const removed = static_cast<unsigned int>(last.getPtr() - pos.getPtr());
    if (removed == 0u)
    {
        return;
    }
    unsigned int const removedCount = countCodePoints(pos.getPtr(), removed);
    unsigned int const oldLength = mData->length;
    // A shared block is read after this string has switched to a new one.
    CZyString keep;
    if (ZyAtomic::get(mData->refCount) > 1u)
    {
        keep = *this;
    }
    char const* const oldText = mData->text();
    if (!addReference(true, oldLength - removed))
    {
        return;
    }
    char* const text = textOf(mData);
    std::memmove(text + offset, oldText + offset + removed, oldLength - offset - removed + 1u);
    mData->length = oldLength - removed;
    mData->count -= removedCount;
    pos = const_iterator(text + offset);
}

void CZyString::replace(const_iterator& pos, unsigned int count, CZyString const& with)
{
    if (!contains(pos, true))
    {
        return;
    }
    if (count == 0u)
    {
        insert(pos, with);
        return;
    }
    char const* const end = mData->text() + mData->length;
    if (pos.getPtr() == end)
    {
        return;
    }
    CZyString const src(with);
    unsigned int const offset = static_cast<unsigned int>(pos.getPtr() - mData->text());
    const_iterator last = pos;
    last.incrementSteps(count > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(count));
    unsigned int const b = static_cast<unsigned int>(last.getPtr() - pos.getPtr());
    unsigned int const c = countCodePoints(pos.getPtr(), b);
    unsigned int const oldLength = mData->length;
    tZyUInt64 const capacity = static_cast<tZyUInt64>(src.mData->length) + oldLength - b;
    if (capacity >= sMaxCapacity)
    {
        reportCapacity(538, "CZyString::replace: Capacity %d not valid!", capacity);
        return;
    }
    unsigned int const tail = oldLength - offset - b;
    char* const temp = static_cast<char*>(ZyMemory::allocChecked(tail + 1u));
    std::memcpy(temp, mData->text() + offset + b, tail + 1u);
    if (addReference(true, capacity))
    {
        char* const text = textOf(mData);
        std::memcpy(text + offset + src.mData->length, temp, tail + 1u);
        std::memcpy(text + offset, src.mData->text(), src.mData->length);
        mData->length = static_cast<unsigned int>(capacity);
        mData->count = mData->count - c + src.mData->count;
        pos = const_iterator(text + offset);
    }
    ZyMemory::release(temp);
}

void CZyString::replaceAll(CZyString const& what, CZyString const& with)
{
    CZyString const w(what);
    CZyString const r(with);
    const_iterator pos = find(w);
    while (pos != getEnd())
    {
        replace(pos, w.mData->count, r);
        pos.incrementSteps(static_cast<int>(r.mData->count));
        pos = find(w, pos);
    }
}

void CZyString::replaceArg(CZyString const& argument)
{
    char const* const text = mData->text();
    unsigned int const length = mData->length;
    char lowest = 0x7F;
    unsigned int found = length;
    for (unsigned int i = 0; i + 1u < length; ++i)
    {
        if (text[i] == '%')
        {
            char const d = text[i + 1u];
            if (d >= '0' && d <= '9' && d < lowest)
            {
                lowest = d;
                found = i;
            }
        }
    }
    if (found < length)
    {
        const_iterator pos(text + found);
        replace(pos, 2u, argument);
    }
}

void CZyString::truncate(unsigned int count)
{
    if (mData->count <= count)
    {
        return;
    }
    unsigned int const offset = byteOffsetOf(count);
    if (!addReference(true, offset))
    {
        return;
    }
    char* const text = textOf(mData);
    text[offset] = 0;
    mData->length = offset;
    mData->count = count;
}

void CZyString::truncate(const_iterator const& pos)
{
    if (!contains(pos, false))
    {
        return;
    }
    unsigned int const offset = static_cast<unsigned int>(pos.getPtr() - mData->text());
    unsigned int const count = countCodePoints(mData->text(), offset);
    if (!addReference(true, offset))
    {
        return;
    }
    char* const text = textOf(mData);
    text[offset] = 0;
    mData->length = offset;
    mData->count = count;
}

CZyString& CZyString::trim()
{
    char const* const text = mData->text();
    unsigned int const length = mData->length;
    unsigned int lead = 0;
    while (lead < length && isSpace(text[lead]))
    {
        ++lead;
    }
    unsigned int trail = 0;
    if (lead < length)
    {
        while (trail < length - lead && isSpace(text[length - 1u - trail]))
        {
            ++trail;
        }
    }
    unsigned int const removed = lead + trail;
    if (removed == 0u)
    {
        return *this;
    }
    unsigned int const remaining = length - removed;
    CZyString keep;
    if (ZyAtomic::get(mData->refCount) > 1u)
    {
        keep = *this;
    }
    char const* const oldText = mData->text();
    if (!addReference(true, mData->capacity - removed))
    {
        return *this;
    }
    char* const out = textOf(mData);
    std::memmove(out, oldText + lead, remaining);
    out[remaining] = 0;
    mData->length = remaining;
    mData->count -= removed;
    return *this;
}

void CZyString::clear()
{
    if (mData == &nullData)
    {
        return;
    }
    if (ZyAtomic::get(mData->refCount) > 1u)
    {
        SZyStringData* const block = emptyBlock(mData->capacity);
        removeReference();
        mData = block;
    }
    textOf(mData)[0] = 0;
    mData->length = 0u;
    mData->count = 0u;
}

void CZyString::reserve(unsigned int bytes)
{
    addReference(true, bytes > mData->capacity ? bytes : mData->capacity);
}

void CZyString::resize(unsigned int count)
{
    if (count < mData->count)
    {
        truncate(count);
        return;
    }
    unsigned int const extra = count - mData->count;
    if (extra == 0u)
    {
        return;
    }
    unsigned int const oldLength = mData->length;
    if (!addReference(true, static_cast<tZyUInt64>(oldLength) + extra))
    {
        return;
    }
    char* const text = textOf(mData);
    std::memset(text + oldLength, ' ', extra);
    mData->length = oldLength + extra;
    mData->count += extra;
    text[mData->length] = 0;
}

void CZyString::swap(CZyString& other)
{
    if (this == &other)
    {
        return;
    }
    if (mData != &nullData)
    {
        addReference(true, mData->capacity);
    }
    if (other.mData != &nullData)
    {
        other.addReference(true, other.mData->capacity);
    }
    std::swap(mData, other.mData);
}

bool CZyString::format(char const* fmt, ...)
{
    char buffer[257];
    va_list args;
    va_start(args, fmt);
    bool const fitted = doFormat(buffer, sizeof(buffer), fmt, args);
    va_end(args);
    return fitted;
}

bool CZyString::strprintf(char* buffer, unsigned int size, char const* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    bool const fitted = doFormat(buffer, size, fmt, args);
    va_end(args);
    return fitted;
}

bool CZyString::doFormat(char* buffer, unsigned int size, char const* fmt, va_list args)
{
    if (buffer == nullptr || size == 0u || fmt == nullptr)
    {
        return false;
    }
    int const ret = std::vsnprintf(buffer, size, fmt, args);
    buffer[size - 1u] = 0;
    unsigned int used = 0;
    if (ret > 0)
    {
        used = static_cast<unsigned int>(ret) < size - 1u ? static_cast<unsigned int>(ret) : size - 1u;
    }
    unsigned int codePoints = 0;
    bool bad = false;
    unsigned int const accepted = acceptUtf8(buffer, used, codePoints, bad);
    if (bad)
    {
        logBadUtf8();
    }
    if (addReference(true, accepted) && mData != &nullData)
    {
        char* const text = textOf(mData);
        std::memcpy(text, buffer, accepted);
        text[accepted] = 0;
        mData->length = accepted;
        mData->count = codePoints;
    }
    return ret >= 0 && static_cast<unsigned int>(ret) <= size - 1u;
}

// ------------------------------------------------------------------ streams

void CZyString::toDSIStream(IZyOStream& stream) const
{
    stream.align(4u);
    stream << mData->length;
    stream.write(mData->text(), mData->length + 1u);
}

bool CZyString::readBody(IZyIStream const& stream, unsigned int n, unsigned int extra)
{
    // n + extra never wraps: the caller checked n against the stream.
    CZyString result;
    unsigned int const total = n + extra;
    unsigned int const got = ZyPrivate::readBounded(stream, total,
                                                    [&result, n](unsigned int size) -> unsigned char*
                                                    {
                                                        // The block's room behind the capacity holds the trailing NUL.
                                                        if (!result.addReference(true, size > n ? n : size))
                                                        {
                                                            return nullptr;
                                                        }
                                                        return reinterpret_cast<unsigned char*>(textOf(result.mData));
                                                    });
    if (got > 0u)
    {
        // A short read keeps only the bytes read.
        unsigned int const textBytes = got < n ? got : n;
        result.mData->count = 0u;
        result.charConstruct(textOf(result.mData), textBytes, 0u);
    }
    std::swap(mData, result.mData);
    if (got < total)
    {
        stream.setReadFailed();
        return false;
    }
    return true;
}

void CZyString::fromDSIStream(IZyIStream const& stream)
{
    stream.align(4u);
    unsigned int n = 0;
    stream >> n;
    if (n == 0u)
    {
        char nul = 0;
        stream.read(&nul, 1u);
        removeReference();
        return;
    }
    if (n >= sMaxCapacity || !stream.checkReadLength(n + 1u))
    {
        removeReference();
        stream.setReadFailed();
        return;
    }
    readBody(stream, n, 1u);
}

IZyOStream& operator<<(IZyOStream& stream, CZyString const& str)
{
    unsigned int const n = str.getByteLength();
    stream << n;
    if (n > 0u)
    {
        stream.write(str.getBuffer(), n);
    }
    return stream;
}

IZyIStream const& operator>>(IZyIStream const& stream, CZyString& str)
{
    unsigned int n = 0;
    stream >> n;
    if (n == 0u)
    {
        str.removeReference();
        return stream;
    }
    if (n >= CZyString::sMaxCapacity || !stream.checkReadLength(n))
    {
        str.removeReference();
        stream.setReadFailed();
        return stream;
    }
    str.readBody(stream, n, 0u);
    return stream;
}

tZyUInt32 getHashValueForString(CZyString const& str)
{
    tZyUInt32 h = 0;
    for (char const* p = str.getBuffer(); *p != 0; ++p)
    {
        h = 5u * h + static_cast<tZyUInt32>(static_cast<tZyInt32>(static_cast<signed char>(*p)));
    }
    return h;
}

namespace ZyFormatStringHelper
{
bool doVsnprintf(char* buffer, unsigned int size, char const* fmt, va_list args)
{
    if (buffer == nullptr || size == 0u)
    {
        return false;
    }
    buffer[0] = 0;
    if (fmt == nullptr)
    {
        return false;
    }
    int const ret = std::vsnprintf(buffer, size, fmt, args);
    buffer[size - 1u] = 0;
    if (ret < 0)
    {
        buffer[0] = 0;
        return false;
    }
    return true;
}
} // namespace ZyFormatStringHelper

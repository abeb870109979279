/*
 * Keeps a byte stream in a ring of fixed size, written at m_logicEnd and read from m_logicBegin.
 * The ring has one byte more than the capacity, so equal positions mean empty and a full ring
 * stays distinct from it. Reads, writes and moves that ask for too much set an error flag that
 * blocks later calls of that direction until reset or assignment clears it. Strings are stored as
 * a four-byte length and their bytes, and whole buffers can be sent through other streams. The
 * class does no locking of its own.
 */
#include <corekit/ZyCircularBuffer.hpp>

#include <corekit/ZySyslog.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>

const CZyString CZyCircularByteBuffer::EMPTY_STRING;

namespace
{
const unsigned int kDropChunk = 1024;
const unsigned int kDumpBytes = 16;
} // namespace

CZyCircularByteBuffer::CZyCircularByteBuffer(unsigned int capacity)
    : m_storage(capacity + 1u), m_physBegin(nullptr), m_physEnd(nullptr), m_logicBegin(nullptr), m_logicEnd(nullptr),
      m_flags(0)
{
    m_physBegin = m_storage.getBuffer();
    // The end pointer lies one past the spare byte. Without storage all four pointers are null,
    // and isInvalid reports the buffer as unusable.
    m_physEnd = m_physBegin ? m_physBegin + capacity + 1u : nullptr;
    m_logicBegin = m_logicEnd = m_physBegin;
}

CZyCircularByteBuffer::CZyCircularByteBuffer(const CZyCircularByteBuffer& other)
    : IZyIOStream(), m_storage(), m_physBegin(nullptr), m_physEnd(nullptr), m_logicBegin(nullptr), m_logicEnd(nullptr),
      m_flags(0)
{
    copyFrom(other);
}

CZyCircularByteBuffer& CZyCircularByteBuffer::operator=(const CZyCircularByteBuffer& other)
{
    if (this != &other)
    {
        copyFrom(other);
    }
    return *this;
}

CZyCircularByteBuffer::~CZyCircularByteBuffer() {}

// The positions are carried over as offsets, so the copy has the same layout and capacity as the
// source. Error flags are not copied: a source that refuses reads gives a copy that accepts them.
void CZyCircularByteBuffer::copyFrom(const CZyCircularByteBuffer& other)
{
    // Storage of its own: reading or writing the copy never touches the source.
    const unsigned int length = static_cast<unsigned int>(other.m_physEnd - other.m_physBegin);
    m_storage = CZyRCMemoryBuffer(length);
    m_physBegin = m_storage.getBuffer();
    m_physEnd = m_physBegin ? m_physBegin + length : nullptr;
    if (m_physBegin && other.m_physBegin)
    {
        std::memcpy(m_physBegin, other.m_physBegin, length);
        m_logicBegin = m_physBegin + (other.m_logicBegin - other.m_physBegin);
        m_logicEnd = m_physBegin + (other.m_logicEnd - other.m_physBegin);
    }
    else
    {
        m_logicBegin = m_logicEnd = m_physBegin;
    }
    m_flags = 0;
}

// The stored bytes are not wiped; only the positions and flags change.
void CZyCircularByteBuffer::reset()
{
    m_flags = 0;
    m_logicBegin = m_logicEnd = m_physBegin;
}

// Tests the pointers and records a failure in m_flags, although the method is const. The flag is
// sticky, so a buffer marked invalid by operator>> stays so with sound pointers, until reset or
// assignment.
bool CZyCircularByteBuffer::isInvalid() const
{
    const bool valid = m_physBegin && m_physEnd && m_logicBegin && m_logicEnd && m_logicBegin >= m_physBegin &&
                       m_logicBegin <= m_physEnd && m_logicEnd >= m_physBegin && m_logicEnd <= m_physEnd &&
                       m_physBegin != m_physEnd;
    if (!valid)
    {
        m_flags |= ERROR_INVALID;
        return true;
    }
    return (m_flags & ERROR_INVALID) != 0;
}

bool CZyCircularByteBuffer::checkValid(int line, const char* where) const
{
    if (isInvalid())
    {
        ZySyslog::logMsg(0, ZySyslog::ERROR, "[CZyCircularByteBuffer::%s:%d] invalid buffer", where, line);
        return false;
    }
    return true;
}

// Does no validity check; callers run isInvalid or checkValid first. With a ring of 8 bytes, begin
// at 6 and end at 2, it adds 2 and 2 and returns 4.
unsigned int CZyCircularByteBuffer::rawSize() const
{
    if (m_logicEnd >= m_logicBegin)
    {
        return static_cast<unsigned int>(m_logicEnd - m_logicBegin);
    }
    return static_cast<unsigned int>((m_logicEnd - m_physBegin) + (m_physEnd - m_logicBegin));
}

unsigned int CZyCircularByteBuffer::getCapacity() const
{
    // The spare byte is taken off. The null test keeps the subtraction from wrapping to a huge
    // value when there is no storage.
    return m_physBegin ? static_cast<unsigned int>(m_physEnd - m_physBegin) - 1u : 0u;
}

unsigned int CZyCircularByteBuffer::size() const
{
    if (!checkValid(__LINE__, "size"))
    {
        return 0;
    }
    return rawSize();
}

unsigned int CZyCircularByteBuffer::getFreeSize() const
{
    if (!checkValid(__LINE__, "size"))
    {
        return 0;
    }
    const unsigned int used = rawSize();
    const unsigned int capacity = getCapacity();
    return used < capacity ? capacity - used : 0u;
}

// Gives the same number as size(), but an invalid buffer is not logged.
unsigned int CZyCircularByteBuffer::getReadableBytes() const
{
    return isInvalid() ? 0u : rawSize();
}

// The data is in memory, so there is nothing to wait for: the time-out is ignored and the result
// is true even for an empty buffer.
bool CZyCircularByteBuffer::waitToRead(int)
{
    return true;
}
void CZyCircularByteBuffer::ready() {}
bool CZyCircularByteBuffer::waitToWrite(int)
{
    return true;
}
void CZyCircularByteBuffer::flush() {}

// Stores as much as fits and returns that count. A short write sets ERROR_OVERFLOW, after which
// each write returns 0, so a later small write cannot slip in behind a gap. Null data with a count
// above 0 stores nothing and sets the flag too.
unsigned int CZyCircularByteBuffer::doWrite(const void* data, unsigned int count)
{
    if (!checkValid(__LINE__, "write"))
    {
        explainError();
        return 0;
    }
    if (m_flags & ERROR_OVERFLOW)
    {
        return 0;
    }
    if (m_logicEnd == m_physEnd)
    {
        m_logicEnd = m_physBegin; // setSize may leave the write position at the end
    }
    const tZyUInt8* src = static_cast<const tZyUInt8*>(data);
    unsigned int written = 0;
    if (count > 0 && src != nullptr)
    {
        if (m_logicEnd < m_logicBegin)
        {
            // The free part is one piece here. The byte before the read position stays unused,
            // otherwise the two positions would meet and the full ring would read as empty.
            const unsigned int room = static_cast<unsigned int>(m_logicBegin - 1 - m_logicEnd);
            written = count < room ? count : room;
            std::memcpy(m_logicEnd, src, written);
            m_logicEnd += written;
        }
        else
        {
            // If the read position is at the start of the storage, the last byte must stay free,
            // because filling it would wrap the write position onto the read position.
            const unsigned int room =
                static_cast<unsigned int>(m_physEnd - m_logicEnd) - (m_logicBegin == m_physBegin ? 1u : 0u);
            written = count < room ? count : room;
            std::memcpy(m_logicEnd, src, written);
            m_logicEnd += written;
            if (m_logicEnd == m_physEnd)
            {
                m_logicEnd = m_physBegin;
            }
            // Second piece, taken only after the first has reached the end and wrapped. In a ring
            // of 8 with begin at 3 and end at 6, a write of 5 puts 2 bytes at the end and 2 at the
            // start, returns 4 and sets the overflow flag.
            if (written < count && m_logicBegin != m_physBegin && m_logicEnd == m_physBegin)
            {
                const unsigned int room2 = static_cast<unsigned int>(m_logicBegin - 1 - m_physBegin);
                const unsigned int rest = count - written;
                const unsigned int k = rest < room2 ? rest : room2;
                std::memcpy(m_logicEnd, src + written, k);
                m_logicEnd += k;
                written += k;
            }
        }
    }
    if (written < count)
    {
        m_flags |= ERROR_OVERFLOW;
    }
    return written;
}

// Copies without moving the read position or touching the flags. There are no checks: the buffer
// must be valid, and offset plus count must not exceed rawSize.
void CZyCircularByteBuffer::peek(unsigned int offset, tZyUInt8* out, unsigned int count) const
{
    const unsigned int length = static_cast<unsigned int>(m_physEnd - m_physBegin);
    unsigned int pos = static_cast<unsigned int>(m_logicBegin - m_physBegin) + offset;
    pos %= length;
    for (unsigned int i = 0; i < count; ++i)
    {
        out[i] = m_physBegin[pos];
        pos = (pos + 1u == length) ? 0u : pos + 1u;
    }
}

// Consumes the bytes although it is const, since the read position and the flags can change in
// const methods. A short read returns what there was and sets ERROR_UNDERFLOW, after which reads
// return 0. Reading from an empty buffer sets the flag even for a count of 0.
unsigned int CZyCircularByteBuffer::doRead(void* buffer, unsigned int count) const
{
    if (!checkValid(__LINE__, "read"))
    {
        explainError();
        return 0;
    }
    if (m_flags & ERROR_UNDERFLOW)
    {
        return 0;
    }
    const unsigned int available = rawSize();
    if (available == 0)
    {
        m_flags |= ERROR_UNDERFLOW;
        return 0;
    }
    const unsigned int n = count < available ? count : available;
    tZyUInt8* dst = static_cast<tZyUInt8*>(buffer);
    // A null buffer is allowed and skips n bytes without copying them.
    if (dst != nullptr)
    {
        // The first piece ends at the end of the storage at the latest, and the rest continues at
        // its start. If the data does not wrap, the second copy has length 0.
        const unsigned int first = std::min<unsigned int>(n, static_cast<unsigned int>(m_physEnd - m_logicBegin));
        std::memcpy(dst, m_logicBegin, first);
        std::memcpy(dst + first, m_physBegin, n - first);
    }
    const unsigned int length = static_cast<unsigned int>(m_physEnd - m_physBegin);
    unsigned int pos = static_cast<unsigned int>(m_logicBegin - m_physBegin) + n;
    if (pos >= length)
    {
        pos -= length;
    }
    m_logicBegin = m_physBegin + pos;
    if (n < count)
    {
        m_flags |= ERROR_UNDERFLOW;
    }
    return n;
}

// A positive delta skips unread bytes; a negative one makes bytes just read available again, as
// long as they lie in the free part. A refused move leaves the position alone and sets
// ERROR_UNDERFLOW, which blocks later reads too.
bool CZyCircularByteBuffer::moveRelativeBegin(int delta)
{
    if (!checkValid(__LINE__, "moveRelativeBegin"))
    {
        return false;
    }
    if (m_flags & ERROR_UNDERFLOW)
    {
        return false;
    }
    // Forward the read position may reach the write position; backward it
    // must stay above it (the ring holds at most its capacity).
    const long long used = rawSize();
    const long long free = static_cast<long long>(getCapacity()) - used;
    // The arithmetic is in long long, so negating the smallest int does not overflow.
    if ((delta > 0 && delta > used) || (delta < 0 && -static_cast<long long>(delta) > free))
    {
        m_flags |= ERROR_UNDERFLOW;
        return false;
    }
    const long long length = m_physEnd - m_physBegin;
    long long pos = (m_logicBegin - m_physBegin) + delta;
    // One correction is enough, as the checks above keep delta below the ring length. In a ring of
    // 8, begin 6 and delta 3 give 9 and then 1.
    if (pos >= length)
    {
        pos -= length;
    }
    else if (pos < 0)
    {
        pos += length;
    }
    m_logicBegin = m_physBegin + pos;
    return true;
}

// A positive delta makes free bytes readable without writing them, so they show whatever the
// storage holds. A negative one takes back the newest bytes. Both kinds of refusal set
// ERROR_OVERFLOW.
bool CZyCircularByteBuffer::moveRelativeEnd(int delta)
{
    if (!checkValid(__LINE__, "moveRelativeEnd"))
    {
        return false;
    }
    if (m_flags & ERROR_OVERFLOW)
    {
        return false;
    }
    const long long used = rawSize();
    const long long free = static_cast<long long>(getCapacity()) - used;
    if ((delta > 0 && delta > free) || (delta < 0 && -static_cast<long long>(delta) > used))
    {
        m_flags |= ERROR_OVERFLOW;
        return false;
    }
    const long long length = m_physEnd - m_physBegin;
    long long pos = (m_logicEnd - m_physBegin) + delta;
    if (pos >= length)
    {
        pos -= length;
    }
    else if (pos < 0)
    {
        pos += length;
    }
    m_logicEnd = m_physBegin + pos;
    return true;
}

// Places the write position n bytes after the read position. A buffer with data can only shrink
// this way, while an empty one accepts any n up to the capacity.
bool CZyCircularByteBuffer::setSize(unsigned int n)
{
    if (!checkValid(__LINE__, "setSize"))
    {
        return false;
    }
    const unsigned long long length = static_cast<unsigned long long>(m_physEnd - m_physBegin);
    const unsigned long long read = static_cast<unsigned long long>(m_logicBegin - m_physBegin);
    const unsigned long long write = static_cast<unsigned long long>(m_logicEnd - m_physBegin);
    unsigned long long t = read + n;
    // More than the capacity would wrap onto the read position and read as empty.
    bool accepted = n <= getCapacity();
    if (accepted)
    {
        if (read < write)
        {
            accepted = t <= write;
        }
        else if (t > length)
        {
            t -= length;
            accepted = t <= write;
        }
    }
    if (!accepted)
    {
        // This assignment replaces the other flags instead of adding to them. The write position
        // is left as it was.
        m_flags = ERROR_OVERFLOW;
        return false;
    }
    m_logicEnd = m_physBegin + t;
    return true;
}

unsigned int CZyCircularByteBuffer::serializeString(const CZyString& str)
{
    // The free size is taken before the header goes in, hence the 4 subtracted below. The result
    // counts the bytes of text without the header: with 10 bytes free and a text of 8 it is 6, and
    // a result below the text's length is how the caller learns of the cut.
    const unsigned int free = getFreeSize();
    const tZyUInt32 length = str.getByteLength();
    doWrite(&length, sizeof length);
    const unsigned int room = free >= 4u ? free - 4u : 0u;
    const unsigned int n = length < room ? length : room;
    return doWrite(str.getBuffer(), n);
}

bool CZyCircularByteBuffer::beginsWith(const CZyString& str) const
{
    const unsigned int length = str.getByteLength();
    // Read as from a copy: the copy starts without error flags.
    if (isInvalid())
    {
        return false;
    }
    const unsigned int used = rawSize();
    // The header must be complete before peek may copy it. The later test of used - 4u relies on
    // this as well, as it would wrap for fewer than 4 bytes.
    if (used < length || used < 4u)
    {
        return false;
    }
    // The serialised form: u32 byte length, then the bytes.
    tZyUInt8 header[4];
    peek(0, header, 4);
    tZyUInt32 stored;
    std::memcpy(&stored, header, 4);
    if (stored != length || used - 4u < length)
    {
        return false;
    }
    const unsigned int lengthPhys = static_cast<unsigned int>(m_physEnd - m_physBegin);
    // The text starts behind the header, possibly already past the end of the storage, hence the
    // remainder.
    unsigned int pos = (static_cast<unsigned int>(m_logicBegin - m_physBegin) + 4u) % lengthPhys;
    const char* text = str.getBuffer();
    for (unsigned int i = 0; i < length; ++i)
    {
        if (m_physBegin[pos] != static_cast<tZyUInt8>(text[i]))
        {
            return false;
        }
        pos = (pos + 1u == lengthPhys) ? 0u : pos + 1u;
    }
    return true;
}

// Drops bytes from the front one at a time until the serialised string is next. After a match the
// read position is at its length header, not at its text. After a failure the skipped bytes are
// gone from the readable part, and only the tail that was too short to match remains, unless an
// earlier underflow stopped the moves.
bool CZyCircularByteBuffer::goNextString(const CZyString& str)
{
    while (size() >= str.getByteLength())
    {
        if (beginsWith(str))
        {
            return true;
        }
        if (!moveRelativeBegin(1))
        {
            return false;
        }
    }
    return false;
}

// Both pointers must point into this buffer's storage. If from lies after to, the text runs to the
// end of the storage and goes on at its start. Whether the range is readable data is not checked.
CZyString CZyCircularByteBuffer::toString(const tZyUInt8* from, const tZyUInt8* to) const
{
    if (isInvalid() || from == to || from < m_physBegin || from > m_physEnd || to < m_physBegin || to > m_physEnd)
    {
        return EMPTY_STRING;
    }
    CZyString s;
    if (from < to)
    {
        s.append(reinterpret_cast<const char*>(from), static_cast<unsigned int>(to - from));
    }
    else
    {
        s.append(reinterpret_cast<const char*>(from), static_cast<unsigned int>(m_physEnd - from));
        s.append(reinterpret_cast<const char*>(m_physBegin), static_cast<unsigned int>(to - m_physBegin));
    }
    return s;
}

bool CZyCircularByteBuffer::operator==(const CZyCircularByteBuffer& other) const
{
    if (this == &other)
    {
        return true;
    }
    // Both sides are tested up front, so that two invalid buffers compare equal and one invalid
    // buffer differs from a valid one.
    const bool invalid = isInvalid();
    const bool otherInvalid = other.isInvalid();
    if (invalid || otherInvalid)
    {
        ZySyslog::logMsg(0, ZySyslog::ERROR, "[CZyCircularByteBuffer::operator ==:%d] invalid buffer", __LINE__);
        return invalid && otherInvalid;
    }
    // From here only the readable bytes count. Capacity, flags and the place of the data in the
    // ring do not matter, so peek brings both sides into straight blocks of up to 256 bytes.
    const unsigned int n = rawSize();
    if (n != other.rawSize())
    {
        return false;
    }
    tZyUInt8 a[256];
    tZyUInt8 b[256];
    for (unsigned int off = 0; off < n; off += sizeof a)
    {
        const unsigned int k = std::min<unsigned int>(sizeof a, n - off);
        peek(off, a, k);
        other.peek(off, b, k);
        if (std::memcmp(a, b, k) != 0)
        {
            return false;
        }
    }
    return true;
}

// Builds one line of 76 characters: 10 for the offset, 48 for the hex columns, 2 spaces and 16 for
// the text. Short lines are padded, so the text column stays aligned.
CZyString CZyCircularByteBuffer::dumpLine(unsigned int offset) const
{
    if (isInvalid())
    {
        return EMPTY_STRING;
    }
    const unsigned int used = rawSize();
    if (offset >= used)
    {
        return EMPTY_STRING;
    }
    const unsigned int n = std::min<unsigned int>(kDumpBytes, used - offset);
    tZyUInt8 bytes[kDumpBytes];
    peek(offset, bytes, n);
    char line[128];
    char field[32];
    // Even the shortest result has 13 characters, so the 10 copied below are filled. Eight hex
    // digits and the colon still leave one space.
    std::snprintf(field, sizeof field, "%X:           ", offset);
    std::memcpy(line, field, 10);
    char* p = line + 10;
    for (unsigned int i = 0; i < kDumpBytes; ++i)
    {
        if (i < n)
        {
            // The size of 4 leaves room for the NUL, which the next column or the two spaces
            // overwrite.
            std::snprintf(p, 4, "%02X ", bytes[i]);
        }
        else
        {
            std::memcpy(p, "   ", 3);
        }
        p += 3;
    }
    *p++ = ' ';
    *p++ = ' ';
    for (unsigned int i = 0; i < kDumpBytes; ++i)
    {
        *p++ = i < n ? ((bytes[i] < 32 || bytes[i] > 127) ? '.' : static_cast<char>(bytes[i])) : ' ';
    }
    return CZyString(line, static_cast<unsigned int>(p - line));
}

CZyString CZyCircularByteBuffer::dumpString() const
{
    // An invalid buffer still gets the pointer lines, which help to find the cause, but its
    // contents are not read.
    const bool invalid = isInvalid();
    const unsigned int used = invalid ? 0u : rawSize();
    const unsigned int free = invalid ? 0u : getCapacity() - used;
    CZyString s;
    s.format("CZyCircularByteBuffer: size = %d, free size = %d\nphys  begin = 0x%p, phys  end = 0x%p\n"
             "logic begin = 0x%p, logic end = 0x%p\nlogic rel begin = %d, logic rel end = %d\n",
             static_cast<int>(used), static_cast<int>(free), static_cast<void*>(m_physBegin),
             static_cast<void*>(m_physEnd), static_cast<void*>(m_logicBegin), static_cast<void*>(m_logicEnd),
             static_cast<int>(m_logicBegin - m_physBegin), static_cast<int>(m_logicEnd - m_physBegin));
    if (!invalid)
    {
        for (unsigned int off = 0; off < used; off += kDumpBytes)
        {
            s.append(dumpLine(off));
            s.append("\n");
        }
    }
    return s;
}

void CZyCircularByteBuffer::explainError() const
{
    // One slot for each of the nine tests below, as several can fail together. A further test
    // needs a larger array.
    const char* failed[9];
    unsigned int n = 0;
    if (!m_physBegin)
        failed[n++] = "[CZyCircularByteBuffer::explainError] m_physBegin is null";
    if (!m_physEnd)
        failed[n++] = "[CZyCircularByteBuffer::explainError] m_physEnd is null";
    if (!m_logicBegin)
        failed[n++] = "[CZyCircularByteBuffer::explainError] m_logicBegin is null";
    if (!m_logicEnd)
        failed[n++] = "[CZyCircularByteBuffer::explainError] m_logicEnd is null";
    if (m_logicBegin < m_physBegin)
        failed[n++] = "[CZyCircularByteBuffer::explainError] m_logicBegin <  m_physBegin";
    if (m_logicBegin >= m_physEnd)
        failed[n++] = "[CZyCircularByteBuffer::explainError] m_logicBegin >=  m_physEnd";
    if (m_logicEnd < m_physBegin)
        failed[n++] = "[CZyCircularByteBuffer::explainError] m_logicEnd <  m_physBegin";
    if (m_logicEnd > m_physEnd)
        failed[n++] = "[CZyCircularByteBuffer::explainError] m_logicEnd >  m_physEnd";
    if (m_physBegin == m_physEnd)
        failed[n++] = "[CZyCircularByteBuffer::explainError] m_physBegin == m_physEnd";
    // The findings go to the log and to standard output. If only the sticky flag made the buffer
    // invalid, the list may be empty.
    std::printf("[CZyCircularByteBuffer::explainError] error occured:\n");
    for (unsigned int i = 0; i < n; ++i)
    {
        ZySyslog::logMsg(0, ZySyslog::ERROR, "%s", failed[i]);
        std::printf("%s\n", failed[i]);
    }
}

// Writes the byte count and then the data in one or two pieces, without consuming it. The count
// 0xFFFFFFFF marks an invalid buffer, and operator>> sets ERROR_INVALID when it meets it. The
// other error flags are not sent.
IZyOStream& operator<<(IZyOStream& stream, const CZyCircularByteBuffer& buffer)
{
    if (buffer.isInvalid())
    {
        return stream << 0xFFFFFFFFu;
    }
    const unsigned int n = buffer.rawSize();
    stream << n;
    const tZyUInt8* begin = buffer.m_logicBegin;
    const unsigned int first = std::min<unsigned int>(n, static_cast<unsigned int>(buffer.m_physEnd - begin));
    if (first)
    {
        stream.write(begin, first);
    }
    if (n > first)
    {
        stream.write(buffer.m_physBegin, n - first);
    }
    return stream;
}

const IZyIStream& operator>>(const IZyIStream& stream, CZyCircularByteBuffer& buffer)
{
    // The reset puts both positions at the start of the storage, so the data can be read there in
    // one piece. The old contents are lost even if the stream then fails.
    buffer.reset();
    unsigned int length = 0;
    if (stream.read(&length, sizeof length) != sizeof length)
    {
        buffer.m_flags |= CZyCircularByteBuffer::ERROR_UNDERFLOW;
        return stream;
    }
    if (length == 0xFFFFFFFFu)
    {
        buffer.m_flags |= CZyCircularByteBuffer::ERROR_INVALID;
        return stream;
    }
    const unsigned int capacity = buffer.getCapacity();
    // Without storage the capacity is 0, so keep is 0 and nothing is read into the null pointer.
    const unsigned int keep = length < capacity ? length : capacity;
    const unsigned int got = keep ? stream.read(buffer.m_physBegin, keep) : 0u;
    // The size follows the bytes that arrived, not the announced length. As keep is at most the
    // capacity, the write position stays before the end of the storage.
    buffer.m_logicEnd = buffer.m_physBegin + got;
    if (length > capacity)
    {
        buffer.m_flags |= CZyCircularByteBuffer::ERROR_OVERFLOW;
        tZyUInt8 drop[kDropChunk];
        // The surplus is read and thrown away so that the stream stands behind this buffer's data
        // for the next reader. With a length of 3000 and a capacity of 1000, the loop asks for
        // 1024 and then 976 bytes.
        unsigned int rest = length - keep;
        while (rest > 0)
        {
            const unsigned int k = rest < kDropChunk ? rest : kDropChunk;
            const unsigned int r = stream.read(drop, k);
            if (r == 0)
            {
                break; // the stream ended early
            }
            rest -= r;
        }
    }
    return stream;
}

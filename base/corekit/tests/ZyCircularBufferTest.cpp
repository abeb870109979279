/*
 * Works a byte ring of fixed capacity through writes, reads, moved positions, streaming,
 * comparison, searching and dumping. The helpers put and take report how much was really
 * transferred, so a partial transfer shows in the result. Error flags are sticky by direction: an
 * overflow blocks further writes and an underflow further reads, until reset clears the flags and
 * the content. That is why many steps below start with a reset.
 */
#include <corekit/ZyCircularBuffer.hpp>

#include "ZyVecStream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using ZyCoreTest::CVecStream;

unsigned put(CZyCircularByteBuffer& b, const std::string& s)
{
    // The result is the number of bytes accepted, which can be less than the length of the text.
    return b.doWrite(s.data(), static_cast<unsigned>(s.size()));
}

std::string take(CZyCircularByteBuffer& b, unsigned n)
{
    std::string s(n, '\0');
    // The string is cut to the count really read, so a short read gives a short string instead of
    // trailing zeros.
    s.resize(b.doRead(&s[0], n));
    return s;
}
} // namespace

TEST(ZyCircularBuffer, FillOverflowAndStickyFlags)
{
    CZyCircularByteBuffer b(4);
    EXPECT_EQ(4u, b.getFreeSize());
    EXPECT_EQ(4u, put(b, "abcd"));
    EXPECT_EQ(0u, b.getErrorFlags());
    EXPECT_EQ(0u, put(b, "e"));
    EXPECT_EQ(unsigned(CZyCircularByteBuffer::ERROR_OVERFLOW), b.getErrorFlags());
    EXPECT_EQ(0u, b.getFreeSize());
    EXPECT_EQ("ab", take(b, 2));
    // Two bytes are free again at this point, yet the flag from the earlier write still refuses
    // this one.
    EXPECT_EQ(0u, put(b, "x")); // overflow is sticky
    b.reset();
    EXPECT_EQ(0u, b.size());

    EXPECT_EQ(3u, put(b, "abc"));
    EXPECT_EQ("abc", take(b, 5)); // short read
    EXPECT_EQ(unsigned(CZyCircularByteBuffer::ERROR_UNDERFLOW), b.getErrorFlags());
    // The underflow flag does not stop writes, only the read that follows.
    EXPECT_EQ(1u, put(b, "z"));
    EXPECT_EQ("", take(b, 1)); // underflow is sticky
    b.reset();
    EXPECT_EQ("", take(b, 1)); // empty: underflow
    EXPECT_EQ(unsigned(CZyCircularByteBuffer::ERROR_UNDERFLOW), b.getErrorFlags());
}

TEST(ZyCircularBuffer, WrapsAtTheEndOfStorage)
{
    CZyCircularByteBuffer b(4);
    EXPECT_EQ(3u, put(b, "abc"));
    EXPECT_EQ("ab", take(b, 2));
    EXPECT_EQ(3u, put(b, "def")); // crosses the end of the storage
    EXPECT_EQ(4u, b.size());
    // The storage has five bytes for a capacity of 4. With the read position at 2, d and e go to 3
    // and 4 and f to 0, so the write position ends at 1, below the read position.
    EXPECT_LT(b.getLogicEnd(), b.getLogicBegin());
    EXPECT_EQ("cdef", take(b, 4));
    EXPECT_EQ(0u, b.getErrorFlags());
    // Many small wraps keep the order.
    std::string in, out;
    // Chunks of one, two and three bytes, 99 in all, put the wrap at changing places within a
    // chunk.
    for (int i = 0; i < 50; ++i)
    {
        const std::string chunk(1 + i % 3, static_cast<char>('A' + i % 26));
        ASSERT_EQ(chunk.size(), put(b, chunk));
        in += chunk;
        out += take(b, static_cast<unsigned>(chunk.size()));
    }
    EXPECT_EQ(in, out);
}

TEST(ZyCircularBuffer, MovePositionsAndSetSize)
{
    CZyCircularByteBuffer b(4);
    put(b, "abc");
    EXPECT_EQ(1u, b.getFreeSize());
    // One byte is free and two are asked for, so the move is refused and flagged like a write that
    // is too long.
    EXPECT_FALSE(b.moveRelativeEnd(2));
    EXPECT_EQ(unsigned(CZyCircularByteBuffer::ERROR_OVERFLOW), b.getErrorFlags());
    b.reset();
    put(b, "abc");
    // Moves the write position without writing, so the ring now counts a byte that no put has
    // supplied.
    EXPECT_TRUE(b.moveRelativeEnd(1));
    EXPECT_EQ(0u, b.getFreeSize());
    // Going backwards drops the newest bytes: four become two.
    EXPECT_TRUE(b.moveRelativeEnd(-2));
    EXPECT_EQ(2u, b.size());
    EXPECT_FALSE(b.moveRelativeEnd(-3)); // below the read position

    b.reset();
    put(b, "abcd");
    EXPECT_TRUE(b.moveRelativeBegin(3));
    EXPECT_EQ("d", take(b, 1));
    // Reading does not erase, so stepping back by two makes c and d readable again.
    EXPECT_TRUE(b.moveRelativeBegin(-2)); // the bytes are still there
    EXPECT_EQ("cd", take(b, 2));
    EXPECT_FALSE(b.moveRelativeBegin(1)); // past the write position
    EXPECT_EQ(unsigned(CZyCircularByteBuffer::ERROR_UNDERFLOW), b.getErrorFlags());
    b.reset();
    put(b, "ab");
    // Two bytes are held, so going back by three would mean five in a ring of four.
    EXPECT_FALSE(b.moveRelativeBegin(-3)); // would pass the write position
    b.reset();

    // setSize: data placed into the storage by other means.
    std::memcpy(b.getPhysBegin(), "wxyz", 4);
    // The size counts from the read position. The copy above went to the start of the storage, so
    // this works only because the reset put the read position there too.
    EXPECT_TRUE(b.setSize(3));
    EXPECT_EQ("wxy", take(b, 3));
    EXPECT_FALSE(b.setSize(5));
    EXPECT_EQ(unsigned(CZyCircularByteBuffer::ERROR_OVERFLOW), b.getErrorFlags());
    b.reset();
    put(b, "ab");
    take(b, 2);
    // The read position is 2, so four bytes run over the end of the five-byte storage and the
    // write position lands at 1.
    EXPECT_TRUE(b.setSize(4)); // wraps behind the read position
    EXPECT_EQ(4u, b.size());
    // The write position may end up at the end of the storage.
    b.reset();
    put(b, "a");
    take(b, 1);
    // From read position 1 four bytes reach position 5, the end of the storage. The spare byte
    // beyond the capacity keeps a full ring from having equal positions, as an empty one has.
    EXPECT_TRUE(b.setSize(4));
    EXPECT_EQ(b.getPhysEnd(), b.getLogicEnd());
    EXPECT_EQ(0u, put(b, "z")); // full
    b.reset();
    put(b, "ab");
    take(b, 2);
    EXPECT_TRUE(b.setSize(3));
    EXPECT_EQ(b.getPhysEnd(), b.getLogicEnd());
    EXPECT_EQ(1u, put(b, "yz")); // wraps to the start, one byte of room
    EXPECT_EQ(4u, b.size());
}

TEST(ZyCircularBuffer, StreamForm)
{
    CZyCircularByteBuffer src(8);
    put(src, "xyzab");
    // Two bytes are read first, so the stream must hold the unread part only and start in the
    // middle of the storage.
    take(src, 2);
    CVecStream s;
    s << src;
    // The length comes first as four bytes, lowest first, and then the content in reading order.
    const std::vector<unsigned char> want = {3, 0, 0, 0, 'z', 'a', 'b'};
    EXPECT_EQ(want, s.bytes);

    CZyCircularByteBuffer small(2);
    s >> small;
    // Taking all the bytes off the stream, even those that do not fit, leaves it at the start of
    // whatever follows.
    EXPECT_EQ(s.bytes.size(), s.pos); // all 3 bytes consumed
    EXPECT_EQ(unsigned(CZyCircularByteBuffer::ERROR_OVERFLOW), small.getErrorFlags());
    small.reset();
    s.pos = 0;
    s >> small;
    EXPECT_EQ(2u, small.size());
    // The first two bytes were kept and the third dropped. The overflow flag does not hinder
    // reading them.
    EXPECT_EQ("za", take(small, 2));

    CVecStream inv;
    // A length with all bits set marks an invalid ring and has no content behind it. The ring then
    // holds nothing, refuses writes and streams out as the same mark.
    inv << 0xFFFFFFFFu;
    CZyCircularByteBuffer bad(4);
    inv >> bad;
    EXPECT_TRUE(bad.isInvalid());
    EXPECT_EQ(0u, bad.size());
    EXPECT_EQ(0u, put(bad, "a"));
    CVecStream out;
    out << bad;
    EXPECT_EQ((std::vector<unsigned char>{0xFF, 0xFF, 0xFF, 0xFF}), out.bytes);
    EXPECT_TRUE(bad == bad);
    CZyCircularByteBuffer bad2(2);
    inv.pos = 0;
    inv >> bad2;
    // Two invalid rings are equal although their capacities are 4 and 2.
    EXPECT_TRUE(bad == bad2);
    EXPECT_FALSE(bad == src);

    // A length larger than the stream holds stops at the stream's end.
    CVecStream cut;
    // Announces 5000 bytes but only three follow. All three are taken from the stream, and two of
    // them fit.
    cut << 5000u;
    cut.doWrite("abc", 3);
    CZyCircularByteBuffer c(2);
    cut >> c;
    EXPECT_EQ(cut.bytes.size(), cut.pos);
    EXPECT_EQ(2u, c.size());
}

TEST(ZyCircularBuffer, CopiesAreIndependentAndCompareByContent)
{
    CZyCircularByteBuffer a(4);
    put(a, "abc");
    take(a, 2);
    put(a, "de"); // a holds c d e, wrapped
    CZyCircularByteBuffer copy(a);
    EXPECT_TRUE(copy == a);
    EXPECT_EQ("cde", take(copy, 3));
    // The copy is emptied and refilled before the original is checked, so shared storage would
    // show.
    put(copy, "zz");
    EXPECT_EQ(3u, a.size());
    EXPECT_EQ("cde", take(a, 3));

    CZyCircularByteBuffer x(6), y(6);
    put(x, "1234");
    put(y, "00");
    take(y, 2);
    put(y, "1234"); // same content at another place
    EXPECT_TRUE(x == y);
    take(y, 1);
    put(y, "5");
    EXPECT_FALSE(x == y); // 2345 vs 1234
    take(y, 1);
    EXPECT_FALSE(x == y); // different size

    CZyCircularByteBuffer assigned(1);
    // Assignment takes over the capacity as well: the ring grows from 1 to 6.
    assigned = x;
    EXPECT_TRUE(assigned == x);
    EXPECT_EQ(6u, assigned.getCapacity());
}

TEST(ZyCircularBuffer, StringsSearchAndText)
{
    CZyCircularByteBuffer b(32);
    put(b, "junk");
    // Writes a four-byte length and then the text, but returns only the characters: 4 bytes of
    // junk + 4 + 5 = 13 in the ring.
    EXPECT_EQ(5u, b.serializeString(CZyString("hello")));
    EXPECT_EQ(13u, b.size());
    EXPECT_FALSE(b.beginsWith(CZyString("hello")));
    // Skips the bytes before the match and stops at the length in front of the text, so 4 bytes go
    // and 9 stay.
    EXPECT_TRUE(b.goNextString(CZyString("hello")));
    EXPECT_EQ(9u, b.size());
    EXPECT_TRUE(b.beginsWith(CZyString("hello")));
    EXPECT_EQ(9u, b.size()); // beginsWith does not consume
    EXPECT_FALSE(b.goNextString(CZyString("world")));

    // The search reads as from a copy: error flags of the ring do not matter.
    CZyCircularByteBuffer flagged(6);
    EXPECT_EQ(2u, flagged.serializeString(CZyString("ab")));
    EXPECT_EQ(0u, put(flagged, "x")); // full: overflow flag
    EXPECT_NE(0u, flagged.getErrorFlags());
    EXPECT_TRUE(flagged.beginsWith(CZyString("ab")));

    CZyCircularByteBuffer tight(8);
    EXPECT_EQ(4u, tight.serializeString(CZyString("abcdef"))); // only 8 - 4 bytes fit
    EXPECT_EQ(0u, tight.getFreeSize());

    CZyCircularByteBuffer t(4);
    put(t, "abc");
    take(t, 2);
    put(t, "de");
    EXPECT_STREQ("cde", t.toString(t.getLogicBegin(), t.getLogicEnd()).getBuffer());
    // Equal positions mean an empty piece, not the whole ring.
    EXPECT_TRUE(t.toString(t.getLogicBegin(), t.getLogicBegin()).isEmpty());
}

TEST(ZyCircularBuffer, DumpLines)
{
    CZyCircularByteBuffer b(64);
    std::string data = "0123456789ABCDEFHello\x01\x7F\x80";
    put(b, data);
    const CZyString first = b.dumpLine(0);
    // The width is fixed: 10 for the offset, 16 times 3 for the hex bytes, 2 as a gap and 16 for
    // the text make 76.
    EXPECT_EQ(76u, first.getByteLength());
    EXPECT_STREQ("0:        30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46   0123456789ABCDEF", first.getBuffer());
    const CZyString second = b.dumpLine(16);
    EXPECT_EQ(76u, second.getByteLength());
    // The offset is in hex, so 16 prints as 10. Both columns are padded for the missing eight
    // bytes. The bytes 0x01 and 0x80 appear as dots, while 0x7F goes through as it is.
    EXPECT_STREQ("10:       48 65 6C 6C 6F 01 7F 80                           Hello.\x7F.        ", second.getBuffer());
    // Offset 24 equals the size, so there is no line to print.
    EXPECT_TRUE(b.dumpLine(24).isEmpty());

    const std::string dump = b.dumpString().getBuffer();
    // The text is compared only up to the address, which can differ from run to run.
    EXPECT_EQ(0u, dump.find("CZyCircularByteBuffer: size = 24, free size = 40\nphys  begin = 0x"));
    EXPECT_NE(std::string::npos, dump.find("logic rel begin = 0, logic rel end = 24\n"));
    EXPECT_NE(std::string::npos, dump.find(std::string(first.getBuffer()) + "\n" + second.getBuffer() + "\n"));
}

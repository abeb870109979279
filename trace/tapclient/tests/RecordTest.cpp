// Byte forms of records and commands against fixed vectors.
#include "TestRecords.hpp"

#include <tapclient/ZyTraceCommand.hpp>
#include <tapclient/ZyTraceMessageData.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyByteStream.hpp>
#include <corekit/ZyString.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

namespace
{
std::string bytes(const CZyTraceMessageData& m)
{
    return std::string(reinterpret_cast<const char*>(m.getStreamPtr()), m.getStreamLength());
}

CZyByteStream streamOf(const std::string& s)
{
    CZyByteStream b;
    b.write(s.data(), static_cast<unsigned>(s.size()));
    return b;
}
} // namespace

TEST(Record, TextFieldsFollowTheirLimitAndPadding)
{
    struct Case
    {
        const char* text;
        unsigned max;
        unsigned pad;
        std::string expected;
    };
    const std::string long400(450, 'a');
    const Case cases[] = {
        {"abc", 0, 0, std::string("abc\0", 4)},
        {"abc", 3, 0, std::string("ab\0", 3)},
        {"abc", 40, 8, std::string("abc\0\0\0\0\0", 8)},
        {"abcdefghij", 440, 4, std::string("abcdefghij\0", 11)}, // at least one NUL
        {"", 40, 0, std::string("\0", 1)},
        {long400.c_str(), 400, 0, std::string(399, 'a') + std::string("\0", 1)},
    };
    for (const Case& c : cases)
    {
        CZyTraceMessageData m(17, 0, 0);
        m.writeString(c.text, c.max, c.pad);
        EXPECT_EQ(c.expected, bytes(m).substr(8)) << c.text << " " << c.max << " " << c.pad;
    }
    CZyTraceMessageData none(17, 0, 0);
    none.writeString(nullptr, 40, 8);
    EXPECT_EQ(0u, none.getBodyLength());
}

TEST(Record, HeaderIntegersAndGrowth)
{
    CZyTraceMessageData m(18, 1, 0);
    EXPECT_EQ(16u, m.body().getCapacity());
    m.writeUInt32(0x11223344);
    m.writeUInt16(0x5566);
    m.writeUInt8(0x77);
    m.finish();
    EXPECT_EQ(std::string("\x12\x01\x07\x00\x07\x00\x00\x00\x44\x33\x22\x11\x66\x55\x77", 15), bytes(m));
    const std::string ten(10, 'z');
    m.doWrite(ten.data(), 10); // 17 body bytes: grows to exactly that
    EXPECT_EQ(17u, m.body().getCapacity());
    EXPECT_EQ(0x5566, m.body().readUInt16(4));
    EXPECT_EQ(0u, m.body().readUInt32(15)); // not wholly inside the body

    // Kind 31 carries the body length + 4 in its short length.
    CZyTraceMessageData rv(31, 0, 0);
    rv.writeUInt16(0);
    rv.writeUInt16(9);
    rv.finish();
    EXPECT_EQ(std::string("\x1F\x00\x08\x00\x04\x00\x00\x00\x00\x00\x09\x00", 12), bytes(rv));

    CZyString dump;
    rv.body().dump(dump);
    EXPECT_STREQ("1F 00 08 00 00 00 09 00 ", dump.getBuffer());
}

TEST(Record, CopiesMoveTheBlockAndDupCopiesIt)
{
    CZyTraceMessageData a(20, 6, 8);
    a.writeUInt32(3);
    a.finish();
    const std::string before = bytes(a);
    CZyTraceMessageData d = a.dup();
    CZyTraceMessageData b(a);
    EXPECT_EQ(before, bytes(b));
    EXPECT_EQ(before, bytes(d));
    EXPECT_TRUE(a.isEmpty());
    const std::uint32_t asserts = CZyAsserter::getOccuredAssertions();
    EXPECT_EQ(nullptr, a.getStreamPtr());
    EXPECT_EQ(asserts + 1, CZyAsserter::getOccuredAssertions());
    EXPECT_TRUE(b == d);
    EXPECT_TRUE(a == CZyTraceMessageData());
    EXPECT_FALSE(a == b);
}

TEST(Record, RawRecordsAreCheckedAgainstTheirLength)
{
    const std::string raw("\x11\x40\x01\x00\x01\x00\x00\x00\x5A", 9);
    CZyTraceMessageData ok(raw.data(), 9);
    EXPECT_EQ(raw, bytes(ok));
    const std::uint32_t asserts = CZyAsserter::getOccuredAssertions();
    CZyTraceMessageData shortOne(raw.data(), 8);
    CZyTraceMessageData mismatch(raw.data(), 10);
    EXPECT_TRUE(shortOne.isEmpty());
    EXPECT_TRUE(mismatch.isEmpty());
    EXPECT_EQ(asserts + 2, CZyAsserter::getOccuredAssertions());
    EXPECT_TRUE(CZyTraceMessageData(nullptr, 0).isEmpty());
}

TEST(Record, ReaderAcceptsBodiesUpTo8191Bytes)
{
    for (unsigned length : {8191u, 8192u})
    {
        std::string wire("\x11\x40\xFF\x1F", 4);
        wire.append(reinterpret_cast<const char*>(&length), 4);
        wire.append(length, 'q');
        CZyByteStream in = streamOf(wire);
        CZyTraceMessageData m;
        in >> m;
        if (length == 8191)
        {
            EXPECT_EQ(wire, bytes(m));
        }
        else
        {
            EXPECT_TRUE(m.isEmpty());
        }
    }
    // A stream that ends inside the header changes nothing.
    CZyByteStream cut = streamOf(std::string("\x11\x40\x00", 3));
    CZyTraceMessageData m;
    cut >> m;
    EXPECT_TRUE(m.isEmpty());
}

TEST(Record, ReadFromBytesTakesOneRecordAndAsMuchBodyAsThereIs)
{
    // Two records back to back, a cut body, a body above the limit and a
    // cut header: what each read takes and what it leaves.
    const std::string first("\x11\x40\x05\x00\x05\x00\x00\x00HELLO", 13);
    const std::string second("\x16\x00\x06\x00\x02\x00\x00\x00\x01\x02", 10);
    std::string tooBig("\x11\x40\x00\x20\x00\x20\x00\x00", 8); // 8192 bytes announced
    tooBig.append(20, 'x');
    struct Case
    {
        std::string bytes;
        unsigned used;
        std::string record; // empty: no record
    };
    const Case cases[] = {
        {first + second, 13, first},
        {second, 10, second},
        {first.substr(0, 10), 10, std::string("\x11\x40\x05\x00\x02\x00\x00\x00HE", 10)},
        {first.substr(0, 8), 8, std::string("\x11\x40\x05\x00\x00\x00\x00\x00", 8)},
        {tooBig, 8, ""},
        {first.substr(0, 7), 7, ""},
    };
    for (const Case& c : cases)
    {
        CZyTraceMessageData m;
        EXPECT_EQ(c.used, m.readFrom(c.bytes.data(), static_cast<unsigned>(c.bytes.size()))) << c.bytes.size();
        if (c.record.empty())
        {
            EXPECT_TRUE(m.isEmpty());
        }
        else
        {
            EXPECT_EQ(c.record, bytes(m));
        }
    }
}

TEST(Record, SmallBlocksComeBackFromOtherThreadsCleanAndThePoolStaysBounded)
{
    // One thread makes records, another frees them, as a server's dispatch
    // thread and its writer do: the next records reuse those blocks, start
    // cleared, and no more blocks are kept than the bounds allow.
    const unsigned n = 3 * CZyTraceMessageData::CZyBodyStream::sPoolShared;
    std::vector<CZyTraceMessageData::CZyBodyStream::SZyData*> blocks;
    std::set<const void*> made;
    for (unsigned i = 0; i < n; ++i)
    {
        CZyTraceMessageData m(17, 0x40, 64);
        const std::string dirt(64, '\xA5');
        m.doWrite(dirt.data(), 64);
        made.insert(m.getStreamPtr());
        blocks.push_back(m.body().detach());
    }
    std::thread freer(
        [&blocks]
        {
            for (auto* b : blocks)
            {
                CZyTraceMessageData::CZyBodyStream::release(b);
            }
        });
    freer.join();
    // The shared list is full (what the freer kept went there as it ended).
    EXPECT_GE(CZyTraceMessageData::CZyBodyStream::pooledBlocks(), CZyTraceMessageData::CZyBodyStream::sPoolShared);
    EXPECT_LE(CZyTraceMessageData::CZyBodyStream::pooledBlocks(),
              CZyTraceMessageData::CZyBodyStream::sPoolShared + CZyTraceMessageData::CZyBodyStream::sPoolPerThread);
    unsigned reused = 0;
    for (unsigned i = 0; i < CZyTraceMessageData::CZyBodyStream::sPoolShared / 2; ++i)
    {
        CZyTraceMessageData m(17, 0x40, 64);
        reused += made.count(m.getStreamPtr()) != 0 ? 1u : 0u;
        const unsigned char* body = m.body().getBody();
        ASSERT_TRUE(std::all_of(body, body + 64, [](unsigned char b) { return b == 0; })) << "record " << i;
        blocks[i] = m.body().detach();
    }
    EXPECT_EQ(CZyTraceMessageData::CZyBodyStream::sPoolShared / 2, reused);
    for (unsigned i = 0; i < CZyTraceMessageData::CZyBodyStream::sPoolShared / 2; ++i)
    {
        CZyTraceMessageData::CZyBodyStream::release(blocks[i]);
    }
}

TEST(Record, ARecordGrowsFromAPooledBlockIntoALargeOneAndBack)
{
    CZyTraceMessageData m(17, 0x40, 16);
    m.writeUInt32(0x01020304);
    const std::string big(3000, 'b');
    m.doWrite(big.data(), static_cast<unsigned>(big.size()));
    m.finish();
    ASSERT_EQ(3004u, m.getBodyLength());
    EXPECT_EQ(0x01020304u, m.body().readUInt32(0));
    EXPECT_EQ(std::string(3000, 'b'), bytes(m).substr(12));
    // The large block goes to the heap, the next small one comes from the pool.
    CZyTraceMessageData::CZyBodyStream::release(m.body().detach());
    CZyTraceMessageData small(17, 0x40, 8);
    small.writeUInt32(7);
    small.finish();
    EXPECT_EQ(std::string("\x11\x40\x04\x00\x04\x00\x00\x00\x07\x00\x00\x00", 12), bytes(small));
}

TEST(Record, ARecordOnTheStackIsCopiedWhenKeptAndMovedOutWhenItGrows)
{
    typedef CZyTraceMessageData::CZyBodyStream Body;
    CZyTraceMessageData::SZyLocalBlock block;
    const unsigned char* const storage = block.bytes;
    auto inStorage = [storage](const void* p)
    {
        return static_cast<const unsigned char*>(p) >= storage &&
               static_cast<const unsigned char*>(p) < storage + sizeof block.bytes;
    };
    const std::string expected("\x11\x40\x08\x00\x08\x00\x00\x00\x07\x00\x00\x00"
                               "abc\0",
                               16);
    CZyTraceMessageData kept;
    {
        CZyTraceMessageData m(block, 17, 0x40);
        m.writeUInt32(7);
        m.writeString("abc", 400, 0);
        m.finish();
        EXPECT_TRUE(inStorage(m.getStreamPtr()));
        EXPECT_EQ(expected, bytes(m));
        // A copy (as a queue keeps it) owns a block of its own.
        kept = m;
        EXPECT_TRUE(m.isEmpty());
    }
    memset(block.bytes, 0xA5, sizeof block.bytes);
    EXPECT_FALSE(inStorage(kept.getStreamPtr()));
    EXPECT_EQ(expected, bytes(kept));
    // The copy has the room the record had, and grows beyond it.
    const std::string fill(Body::sPooledCapacity - kept.getBodyLength(), 'f');
    kept.doWrite(fill.data(), static_cast<unsigned>(fill.size()));
    kept.doWrite("g", 1);
    EXPECT_EQ(expected.substr(8) + fill + "g", bytes(kept).substr(8));

    // A record that outgrows the storage moves into a block of its size.
    CZyTraceMessageData big(block, 17, 0x40);
    const std::string text(3 * Body::sPooledCapacity, 't');
    big.writeString(text.c_str(), 0, 0);
    big.finish();
    EXPECT_FALSE(inStorage(big.getStreamPtr()));
    EXPECT_EQ(text + '\0', bytes(big).substr(8));
    // Handed over as a queue takes it, the record's block is freed there.
    Body::release(big.body().detach());
    CZyTraceMessageData again(block, 17, 0x40);
    again.writeUInt8(1);
    Body::release(again.body().detach());
}

TEST(Command, ParsedFromTheWire)
{
    struct Case
    {
        std::string wire;
        unsigned char code;
        unsigned value;
        unsigned dataLength;
    };
    std::string big("\x09\x40\x9C\x00\x00", 5); // 40000 data bytes announced
    big.append(40000, 'x');
    const Case cases[] = {
        {std::string("\x03\x05\x00\x40\x00", 5), 3, 0x400005, 0},
        {std::string("\x01\x00\x00\x00\x00\xAA", 6), 1, 0, 0}, // data only for code 9
        {std::string("\x09\x04\x00\x00\x00\x01\x00\x02\x00", 9), 9, 4, 4},
        {std::string("\x09\x05\x00\x00\x00\x01\x00", 7), 0, 0, 0}, // truncated data
        {big, 0, 0, 0},
        {std::string("\x04\x01\x00", 3), 0, 0, 0}, // truncated value
    };
    for (const Case& c : cases)
    {
        CZyByteStream in = streamOf(c.wire);
        CZyTraceCommand cmd(in);
        EXPECT_EQ(c.code, cmd.getCode()) << c.wire.size();
        EXPECT_EQ(c.value, cmd.getValue()) << c.wire.size();
        EXPECT_EQ(c.dataLength, cmd.getData().getLength()) << c.wire.size();
    }
}

TEST(Command, WrittenAndCopiedToBuffers)
{
    CZyTraceCommand cmd(9);
    const unsigned short index = 2;
    const unsigned short token = 0x0102;
    cmd.writeData(index);
    cmd.writeData(token);
    EXPECT_EQ(4u, cmd.getValue());
    unsigned char buffer[9];
    EXPECT_FALSE(cmd.toBuffer(buffer, 8));
    EXPECT_FALSE(cmd.toBuffer(nullptr, 9));
    ASSERT_TRUE(cmd.toBuffer(buffer, 9));
    EXPECT_EQ(std::string("\x09\x04\x00\x00\x00\x02\x00\x02\x01", 9), std::string(reinterpret_cast<char*>(buffer), 9));
    CZyByteStream out;
    out << cmd << CZyTraceCommand(3, 0x10);
    EXPECT_EQ(std::string("\x09\x04\x00\x00\x00\x02\x00\x02\x01\x03\x10\x00\x00\x00", 14),
              std::string(reinterpret_cast<const char*>(out.getData()), out.getLength()));
    unsigned short readBack = 0;
    CZyTraceCommand copy(cmd);
    EXPECT_TRUE(copy.readData(readBack));
    EXPECT_EQ(2, readBack);
}

#include <corekit/ZyByteStream.hpp>

#include <corekit/ZyBuffer.hpp>
#include <corekit/ZyBufferedOStream.hpp>
#include <corekit/ZyBufferedOutputStream.hpp>
#include <corekit/ZyString.hpp>

#include "ZyStreamTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace ZyStreamTest;

TEST(ZyStreamOperators, IntegerFormsAreLittleEndianBytes)
{
    CZyByteStream s;
    s << 0x01020304u << true << false << static_cast<unsigned short>(0x1234u) << static_cast<unsigned char>(0xAB) << 'c'
      << -2 << 0x0102030405060708ull << static_cast<short>(-1) << 0x1122334455667788ll << 1.0;
    Bytes const expected = {0x04, 0x03, 0x02, 0x01, 0x01, 0x00, 0x34, 0x12, 0xAB, 0x63, 0xFE, 0xFF, 0xFF, 0xFF,
                            0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0xFF, 0xFF, 0x88, 0x77, 0x66, 0x55,
                            0x44, 0x33, 0x22, 0x11, 0,    0,    0,    0,    0,    0,    0xF0, 0x3F};
    EXPECT_EQ(bytesOf(s), expected);

    unsigned int u = 0;
    bool t = false;
    bool f = true;
    unsigned short us = 0;
    unsigned char uc = 0;
    char c = 0;
    int i = 0;
    unsigned long long ull = 0;
    short sh = 0;
    long long ll = 0;
    double d = 0;
    s >> u >> t >> f >> us >> uc >> c >> i >> ull >> sh >> ll >> d;
    EXPECT_EQ(u, 0x01020304u);
    EXPECT_TRUE(t);
    EXPECT_FALSE(f);
    EXPECT_EQ(us, 0x1234u);
    EXPECT_EQ(uc, 0xABu);
    EXPECT_EQ(c, 'c');
    EXPECT_EQ(i, -2);
    EXPECT_EQ(ull, 0x0102030405060708ull);
    EXPECT_EQ(sh, -1);
    EXPECT_EQ(ll, 0x1122334455667788ll);
    EXPECT_EQ(d, 1.0);
    EXPECT_FALSE(s.isReadFailed());
}

TEST(ZyStreamOperators, DefaultSkipsWorkInChunksOf512)
{
    CRecordingStream out;
    out.writeSkip(1000u);
    ASSERT_EQ(out.writes.size(), 2u);
    EXPECT_EQ(out.writes[0].size(), 512u);
    EXPECT_EQ(out.writes[1].size(), 488u);
    EXPECT_EQ(out.all, Bytes(1000u, 0u));

    CZyByteStream zeros;
    zeros.writeSkip(1000u);
    EXPECT_EQ(zeros.getLength(), 1000u);
    EXPECT_EQ(bytesOf(zeros), Bytes(1000u, 0u));

    Bytes data(700u);
    for (std::size_t k = 0; k < data.size(); ++k)
    {
        data[k] = static_cast<unsigned char>(k);
    }
    data.push_back(0x5A);
    CUnsizedStream in(data);
    in.IZyIStream::readSkip(700u);
    EXPECT_EQ(in.largestRead, 512u);
    unsigned char next = 0;
    in >> next;
    EXPECT_EQ(next, 0x5Au);
}

TEST(ZyStreamOperators, NullStreamTransfersNothing)
{
    CZyNullStream& n = CZyNullStream::INSTANCE;
    unsigned int v = 0xDEADBEEFu;
    EXPECT_EQ(n.read(&v, 4u), 0u);
    n >> v;
    EXPECT_EQ(v, 0xDEADBEEFu);
    EXPECT_EQ(n.write(&v, 4u), 0u);
    EXPECT_FALSE(n.waitToRead(0));
    EXPECT_FALSE(n.waitToWrite(0));
    n.readSkip(10u);
    n.writeSkip(10u);
    n.flush();
    n.ready();
}

TEST(ZyByteStream, GrowsInPowersOfTwoFrom32)
{
    struct Case
    {
        std::vector<unsigned int> writes;
        unsigned int capacity;
    };
    Case const cases[] = {
        {{1u}, 32u}, {{32u}, 32u}, {{32u, 1u}, 64u}, {{100u}, 128u}, {{16u, 17u}, 64u}, {{129u}, 256u},
    };
    for (Case const& c : cases)
    {
        CZyByteStream s;
        unsigned int total = 0;
        for (unsigned int n : c.writes)
        {
            Bytes b(n, 0x11u);
            EXPECT_EQ(s.write(b.data(), n), n);
            total += n;
        }
        EXPECT_EQ(s.getCapacity(), c.capacity);
        EXPECT_EQ(s.getLength(), total);
    }
    CZyByteStream sized(10u);
    EXPECT_EQ(sized.getCapacity(), 10u);
    EXPECT_EQ(sized.getLength(), 0u);
    sized.write("abcdefghij", 10u);
    EXPECT_EQ(sized.getCapacity(), 10u); // fits: no growth
}

TEST(ZyByteStream, CopiesShareTheBlockUntilOneWrites)
{
    CZyByteStream a;
    a.write("hello", 5u);
    CZyByteStream b(a);
    EXPECT_EQ(a.getData(), b.getData());
    b.write("!", 1u);
    EXPECT_NE(a.getData(), b.getData());
    EXPECT_EQ(a.getLength(), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(a.getData()), 5), "hello");
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(b.getData()), 6), "hello!");

    // Assignment: an empty source keeps the block but empties the stream.
    CZyByteStream c;
    c.write("xyz", 3u);
    tZyUInt8 const* const block = c.getData();
    c = CZyByteStream();
    EXPECT_EQ(c.getLength(), 0u);
    EXPECT_EQ(c.getData(), block);

    CZyBuffer buffer(4u);
    buffer.copyTo("wxyz", 4u, 0u);
    CZyByteStream overBuffer(buffer);
    EXPECT_EQ(overBuffer.getLength(), 4u);
    EXPECT_EQ(overBuffer.getData(), buffer.getData());
    overBuffer.write("!", 1u);
    EXPECT_EQ(std::memcmp(buffer.getData(), "wxyz", 4), 0);
    EXPECT_EQ(buffer.getSize(), 4u);

    // A write from the stream's own bytes survives the reallocation.
    CZyByteStream self;
    self.write("0123456789abcdef0123456789abcdef", 32u);
    self.write(self.getData(), 32u);
    EXPECT_EQ(self.getLength(), 64u);
    EXPECT_EQ(std::memcmp(self.getData() + 32, "0123456789abcdef", 16), 0);
}

// A stream made of a copy of bytes is the one that a new stream of that
// capacity gets by writing them: same block size, length and bytes, not
// shared with the source, and the same report for bytes that are not there.
TEST(ZyByteStream, MadeOfBytesAsIfWrittenIntoItsCapacity)
{
    char source[] = "0123456789abcdef!";
    for (unsigned int n : {0u, 1u, 16u, 17u})
    {
        CZyByteStream written(n);
        written.write(source, n);
        CZyByteStream const made(source, n);
        EXPECT_EQ(made.getCapacity(), written.getCapacity()) << n;
        EXPECT_EQ(made.getLength(), n);
        EXPECT_TRUE(made == written) << n;
        EXPECT_NE(static_cast<void const*>(made.getData()), static_cast<void const*>(source));
    }
    source[0] = 'X';
    EXPECT_EQ(CZyByteStream(source, 1u).getData()[0], 'X');

    CAssertCapture capture;
    CZyByteStream const none(nullptr, 3u);
    EXPECT_EQ(none.getLength(), 0u);
    EXPECT_EQ(none.getCapacity(), 3u);
    std::vector<SAssertion> const got = capture.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (SAssertion{"CZyByteStream", 134u, ""}));
}

TEST(ZyByteStream, WritesAfterClearStayInsideTheBlock)
{
    std::string const text(100, 'q');
    struct Case
    {
        char const* what;
        bool shared;   // another stream holds the block while clear runs
        bool fromSelf; // the write's source lies in the stream's own bytes
        unsigned count;
    };
    Case const cases[] = {{"own block, fits", false, false, 40u},   {"own block, grows", false, false, 200u},
                          {"shared block, fits", true, false, 40u}, {"shared block, grows", true, false, 200u},
                          {"own bytes, fits", false, true, 60u},    {"own bytes of a shared block", true, true, 60u}};
    for (Case const& c : cases)
    {
        CZyByteStream s;
        s.write(text.data(), 64u);
        CZyByteStream holder;
        if (c.shared)
        {
            holder = s;
        }
        s.clear();
        std::string const expected = c.fromSelf ? text.substr(0, c.count) : std::string(c.count, 'w');
        std::string const source = c.fromSelf ? std::string() : expected;
        for (int round = 0; round < 2; ++round)
        {
            s.write(c.fromSelf ? static_cast<void const*>(s.getData()) : source.data(), c.count);
            ASSERT_LE(s.getLength(), s.getCapacity()) << c.what;
            EXPECT_EQ(std::string(reinterpret_cast<char const*>(s.getData()), c.count), expected) << c.what;
            s.clear();
        }
        if (c.shared)
        {
            EXPECT_EQ(std::string(reinterpret_cast<char const*>(holder.getData()), 64), text.substr(0, 64)) << c.what;
        }
    }
}

TEST(ZyByteStream, CopiesWriteInDifferentThreads)
{
    CZyByteStream original = streamOf({1, 2, 3, 4});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [&original, t]
            {
                for (int i = 0; i < 2000; ++i)
                {
                    CZyByteStream copy(original);
                    copy << static_cast<unsigned char>(t);
                    CZyBuffer buffer(copy);
                    if (buffer.getSize() != 5u || buffer.getData()[4] != t)
                    {
                        ADD_FAILURE() << "thread " << t;
                        return;
                    }
                }
            });
    }
    for (std::thread& t : threads)
    {
        t.join();
    }
    EXPECT_EQ(bytesOf(original), (Bytes{1, 2, 3, 4}));
    EXPECT_FALSE(original.getMemoryBuffer().isShared());
}

TEST(ZyByteStream, ReadingPastTheEndZeroFillsAndFails)
{
    CZyByteStream s = streamOf({1, 2, 3, 4, 5});
    unsigned char out[8];
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(s.read(out, 8u), 5u);
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{1, 2, 3, 4, 5, 0, 0, 0}));
    EXPECT_TRUE(s.isReadFailed());
    EXPECT_EQ(s.read(out, 1u), 0u);
    EXPECT_FALSE(s.waitToRead(0));

    CZyByteStream skip = streamOf({1, 2, 3});
    skip.readSkip(2u);
    EXPECT_EQ(skip.getReadPosition(), 2u);
    EXPECT_FALSE(skip.isReadFailed());
    skip.readSkip(5u);
    EXPECT_EQ(skip.getReadPosition(), 3u);
    EXPECT_TRUE(skip.isReadFailed());

    // A copy reads from the start again.
    CZyByteStream again(s);
    EXPECT_EQ(again.read(out, 2u), 2u);
    EXPECT_EQ(out[1], 2u);
}

TEST(ZyByteStream, ToStringReadsNulTerminatedTexts)
{
    CZyByteStream s = streamOf({0x61, 0x62, 0x00, 0x63});
    EXPECT_EQ(std::string(s.toString().getBuffer()), "ab");
    EXPECT_EQ(s.getReadPosition(), 3u);
    EXPECT_EQ(std::string(s.toString().getBuffer()), "c");
    EXPECT_EQ(s.getReadPosition(), 4u);
    EXPECT_TRUE(s.toString().isEmpty());

    // A bad sequence cuts the text; the stream still moves on.
    CZyByteStream bad = streamOf({0x61, 0xFF, 0x62, 0x00, 0xFF, 0x00, 0x64, 0x00});
    EXPECT_EQ(std::string(bad.toString().getBuffer()), "a");
    EXPECT_EQ(bad.getReadPosition(), 1u);
    EXPECT_TRUE(bad.toString().isEmpty());
    EXPECT_EQ(bad.getReadPosition(), 4u);
    EXPECT_TRUE(bad.toString().isEmpty());
    EXPECT_EQ(bad.getReadPosition(), 6u);
    EXPECT_EQ(std::string(bad.toString().getBuffer()), "d");
}

TEST(ZyByteStream, DumpAndEquality)
{
    CZyByteStream s = streamOf({0x01, 0xAB});
    s.readSkip(1u); // the dump ignores the read position
    CZyString text("x:");
    s.dump(text);
    EXPECT_STREQ(text.getBuffer(), "x:01 AB ");

    CZyByteStream a = streamOf({1, 2, 3});
    CZyByteStream b = streamOf({1, 2, 3});
    CZyByteStream c = streamOf({1, 2, 4});
    CZyByteStream d = streamOf({1, 2});
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    EXPECT_FALSE(a == d);
    EXPECT_TRUE(CZyByteStream() == CZyByteStream(16u));
    CZyByteStream shared(a);
    EXPECT_TRUE(shared == a);

    unsigned char out[4] = {0, 0, 0, 0};
    EXPECT_EQ(a.copyTo(out, 4u, 1u), 2u);
    EXPECT_EQ(out[0], 2u);
    EXPECT_EQ(out[1], 3u);
    EXPECT_EQ(a.copyTo(out, 4u, 3u), 0u);
}

TEST(ZyByteStream, StreamForms)
{
    CZyByteStream inner = streamOf({0xAA, 0xBB});
    inner.readSkip(1u); // writing ignores the read position
    CZyByteStream out;
    out << inner;
    EXPECT_EQ(bytesOf(out), (Bytes{0x02, 0, 0, 0, 0xAA, 0xBB}));
    CZyByteStream dsi;
    inner.toDSIStream(dsi);
    EXPECT_EQ(bytesOf(dsi), (Bytes{0x02, 0, 0, 0, 0xAA, 0xBB}));

    CZyByteStream back;
    back.write("junk", 4u);
    out >> back;
    EXPECT_EQ(back.getLength(), 2u);
    EXPECT_EQ(back.getReadPosition(), 0u);
    EXPECT_EQ(bytesOf(back), (Bytes{0xAA, 0xBB}));

    CZyByteStream fromDsi;
    fromDsi.fromDSIStream(dsi);
    EXPECT_EQ(bytesOf(fromDsi), (Bytes{0xAA, 0xBB}));
    EXPECT_EQ(fromDsi.getCapacity(), 2u);

    CZyByteStream empty = streamOf({0, 0, 0, 0});
    CZyByteStream target = streamOf({9});
    empty >> target;
    EXPECT_EQ(target.getLength(), 0u);
}

TEST(ZyByteStream, LengthsFromStreamsAreBounded)
{
    CZyByteStream in = streamOf({0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3});
    CZyByteStream target = streamOf({9, 9});
    in >> target;
    EXPECT_EQ(target.getLength(), 0u);
    EXPECT_TRUE(in.isReadFailed());

    CZyByteStream dsiIn = streamOf({0x00, 0x00, 0x01, 0x00, 1, 2, 3});
    CZyByteStream dsiTarget = streamOf({9});
    dsiTarget.fromDSIStream(dsiIn);
    EXPECT_EQ(dsiTarget.getLength(), 0u);
    EXPECT_TRUE(dsiIn.isReadFailed());

    // Unknown size: chunked reading, only delivered bytes count.
    CUnsizedStream unsized({0x00, 0x00, 0x00, 0x08, 7, 8, 9});
    CZyByteStream got;
    unsized >> got;
    EXPECT_EQ(bytesOf(got), (Bytes{7, 8, 9}));
    EXPECT_TRUE(unsized.failed);
    EXPECT_LE(unsized.largestRead, 65536u);
}

TEST(ZyByteStream, ReadFromAnotherStream)
{
    CZyByteStream source = streamOf({1, 2, 3, 4, 5});
    CZyByteStream s = streamOf({0});
    EXPECT_EQ(s.readFromIStream(source, 3u), 3u);
    EXPECT_EQ(bytesOf(s), (Bytes{0, 1, 2, 3}));
    EXPECT_EQ(s.readFromIStream(source, 100u), 2u);
    EXPECT_EQ(bytesOf(s), (Bytes{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(s.readFromIStream(source, 0u), 0u);

    CUnsizedStream unsized({7, 8});
    EXPECT_EQ(s.readFromIStream(unsized, 1000000u), 2u);
    EXPECT_EQ(s.getLength(), 8u);
    EXPECT_LE(unsized.largestRead, 65536u);
    EXPECT_LE(s.getCapacity(), 65536u + 8u);
}

TEST(ZyByteStream, ReserveAndNullPointers)
{
    CZyByteStream s = streamOf({1, 2, 3, 4});
    s.reserve(2u); // large enough: nothing
    EXPECT_EQ(s.getCapacity(), 32u);
    s.reserve(100u);
    EXPECT_EQ(s.getCapacity(), 100u);
    EXPECT_EQ(bytesOf(s), (Bytes{1, 2, 3, 4}));
    s.reserve(2u, true); // forced: exactly that block, length kept inside it
    EXPECT_EQ(s.getCapacity(), 2u);
    EXPECT_EQ(bytesOf(s), (Bytes{1, 2}));

    CAssertCapture capture;
    EXPECT_EQ(s.write(nullptr, 3u), 0u);
    EXPECT_EQ(s.read(nullptr, 1u), 0u);
    std::vector<SAssertion> const got = capture.take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (SAssertion{"CZyByteStream", 134u, ""}));
    EXPECT_EQ(got[1], (SAssertion{"CZyByteStream", 180u, ""}));
    EXPECT_EQ(s.write("x", 0u), 0u);
}

TEST(ZyBufferedOStream, EachFlushIsOneLengthPrefixedChunk)
{
    CZyByteStream target;
    {
        CZyBufferedOStream out(target, 16u);
        out.write("abc", 3u);
        EXPECT_EQ(target.getLength(), 0u);
        out.flush();
        EXPECT_EQ(bytesOf(target), (Bytes{0x03, 0, 0, 0, 0x61, 0x62, 0x63}));
        out.flush();
        EXPECT_EQ(bytesOf(target), (Bytes{0x03, 0, 0, 0, 0x61, 0x62, 0x63, 0, 0, 0, 0}));
        out << 0x01020304u;
    }
    // The destructor flushes.
    EXPECT_EQ(bytesOf(target),
              (Bytes{0x03, 0, 0, 0, 0x61, 0x62, 0x63, 0, 0, 0, 0, 0x04, 0, 0, 0, 0x04, 0x03, 0x02, 0x01}));
    CRecordingStream recorder;
    {
        CZyBufferedOStream out(recorder, 0u);
        out.flush();
    }
    EXPECT_EQ(recorder.flushes, 2);
}

TEST(ZyBufferedOutputStream, PassesBytesOnAtTheThreshold)
{
    CRecordingStream target;
    {
        CZyBufferedOutputStream out(target, 8u, true);
        EXPECT_EQ(out.write("abc", 3u), 3u);
        EXPECT_EQ(out.write("def", 3u), 3u);
        EXPECT_TRUE(target.writes.empty());
        EXPECT_EQ(out.write("gh", 2u), 2u);
        ASSERT_EQ(target.writes.size(), 1u);
        EXPECT_EQ(std::string(target.writes[0].begin(), target.writes[0].end()), "abcdefgh");
        EXPECT_EQ(target.flushes, 0);

        out.write("i", 1u);
        EXPECT_EQ(out.write("0123456789", 10u), 10u);
        ASSERT_EQ(target.writes.size(), 3u);
        EXPECT_EQ(std::string(target.writes[1].begin(), target.writes[1].end()), "i");
        EXPECT_EQ(std::string(target.writes[2].begin(), target.writes[2].end()), "0123456789");
        EXPECT_EQ(target.flushes, 1);
        out.write("zz", 2u);
    }
    ASSERT_EQ(target.writes.size(), 4u);
    EXPECT_EQ(std::string(target.writes[3].begin(), target.writes[3].end()), "zz");

    CRecordingStream unlimited;
    {
        CZyBufferedOutputStream out(unlimited, 4u, false);
        out.write("0123456789", 10u);
        EXPECT_TRUE(unlimited.writes.empty());
    }
    ASSERT_EQ(unlimited.writes.size(), 1u);
    EXPECT_EQ(unlimited.writes[0].size(), 10u);

    CRecordingStream nothing;
    CAssertCapture capture;
    {
        CZyBufferedOutputStream bad(nothing, 0u, true);
    }
    std::vector<SAssertion> const got = capture.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (SAssertion{"CZyBufferedOutputStream", 30u, ""}));
}

// Readers fed with arbitrary bytes: whatever arrives, they stay inside what
// the stream holds, never keep uninitialised bytes and leave valid values.
#include <corekit/ZyBuffer.hpp>
#include <corekit/ZyByteStream.hpp>
#include <corekit/ZyMap.hpp>
#include <corekit/ZyString.hpp>
#include <corekit/ZyVector.hpp>

#include "ZyStreamTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace ZyStreamTest;

namespace
{
// Small lengths are likelier than big ones, so that the readers also
// get past their first field.
Bytes randomInput(std::mt19937& rng)
{
    // The upper limit of 40 bytes is what the size checks in the buffer and container tests rest
    // on, so raising it means raising those too.
    std::uniform_int_distribution<int> size(0, 40);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> kind(0, 3);
    Bytes b(static_cast<std::size_t>(size(rng)));
    for (unsigned char& c : b)
    {
        c = static_cast<unsigned char>(byte(rng));
    }
    // Three out of four inputs of at least four bytes get a small little-endian length in front. A
    // first byte of 200 becomes 200 % 24 = 8, so the reader is asked for 8 bytes, which may or may
    // not follow.
    if (b.size() >= 4u && kind(rng) != 0)
    {
        b[1] = b[2] = b[3] = 0;
        b[0] = static_cast<unsigned char>(b[0] % 24u);
    }
    return b;
}

void checkString(CZyString const& s)
{
    // Counts agree with the text and the NUL stands behind it.
    ASSERT_EQ(s.getBuffer()[s.getByteLength()], '\0');
    // A code point takes at least one byte, so the count may not pass the byte length. The
    // assertion inside the loop also ends a walk that would miss the end.
    unsigned int n = 0;
    for (CZyString::const_iterator it = s.getStart(); it != s.getEnd(); ++it)
    {
        ++n;
        ASSERT_LE(n, s.getByteLength());
    }
    EXPECT_EQ(n, s.getLength());
    EXPECT_EQ(std::strlen(s.getBuffer()), s.getByteLength());
}

template <class Reader> void feed(Reader read)
{
    // The generator starts anew in each call with a fixed seed, so a failing input comes back on
    // the next run.
    std::mt19937 rng(20261216u);
    for (int i = 0; i < 3000; ++i)
    {
        Bytes const input = randomInput(rng);
        CZyByteStream sized = streamOf(input);
        read(static_cast<IZyIStream const&>(sized));
        EXPECT_LE(sized.getReadPosition(), sized.getLength());
        CUnsizedStream unsized(input);
        read(static_cast<IZyIStream const&>(unsized));
    }
}
} // namespace

TEST(ZyStreamRead, ArbitraryBytesIntoStrings)
{
    // The second read goes on where the first one stopped, often on a stream that has already
    // failed.
    feed(
        [](IZyIStream const& in)
        {
            CZyString s("before");
            in >> s;
            checkString(s);
            CZyString d("before");
            d.fromDSIStream(in);
            checkString(d);
        });
}

TEST(ZyStreamRead, ArbitraryBytesIntoBuffersAndByteStreams)
{
    feed(
        [](IZyIStream const& in)
        {
            CZyBuffer b;
            in >> b;
            EXPECT_LE(b.getSize(), 40u);
            CZyByteStream s;
            in >> s;
            EXPECT_LE(s.getLength(), 40u);
            CZyByteStream d;
            d.fromDSIStream(in);
            EXPECT_LE(d.getLength(), 40u);
            checkString(s.toString());
        });
}

TEST(ZyStreamRead, ArbitraryBytesIntoContainers)
{
    CAssertCapture quiet; // negative counts are reported
    feed(
        [](IZyIStream const& in)
        {
            TZyVector<CZyString> strings;
            strings.fromStream(in);
            EXPECT_LE(strings.size(), 40u);
            for (CZyString const& s : strings)
            {
                checkString(s);
            }
            TZyVector<unsigned short> shorts;
            shorts.fromStream(in);
            // Two bytes per element: 40 bytes of input can't fill more than 20.
            EXPECT_LE(shorts.size(), 20u);
            TZyMap<CZyString, unsigned int> map;
            in >> map;
            EXPECT_LE(map.size(), 40u);
        });
    quiet.take();
}

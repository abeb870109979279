// The framework byte form of the generated kitchen-sink types.
#include <interfaces/ZyKitchenSink.hpp>

#include <corekit/ZyByteStream.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace ZyKitchenSink;

namespace
{
typedef std::vector<unsigned char> tBytes;

// Runs the writer on an empty stream and copies the bytes out before the stream goes away, so a
// case sees nothing but its own output.
tBytes written(std::function<void(IZyOStream&)> const& write)
{
    CZyByteStream s;
    write(s);
    return tBytes(s.getData(), s.getData() + s.getLength());
}

// Turns a byte list into a stream to read from. An empty list skips the write, since data() of an
// empty vector may be null.
CZyByteStream holding(tBytes const& bytes)
{
    CZyByteStream s;
    if (!bytes.empty())
    {
        s.write(bytes.data(), static_cast<unsigned>(bytes.size()));
    }
    return s;
}
} // namespace

TEST(KitchenSinkFrameworkForm, Vectors)
{
    tShorts shorts;
    shorts.push_back(1);
    shorts.push_back(0x0302);
    tNames names;
    // Key 9 goes in before key 2, so the expected bytes prove key order and not insertion order.
    names.insert(9u, "x");
    names.insert(2u, "");
    VChoice text;
    text.tag = 2;
    text.text = "ab";
    VChoice unknown;
    unknown.tag = 8;
    // The number is set to show that it is not written: with tag 8 the output is the four tag
    // bytes alone.
    unknown.number = 5;
    CZyBuffer data(3);
    data.copyTo("xyz", 3, 0);
    // The fields not set here, such as ratio and offset, are expected as zero bytes, so this case
    // also relies on the record's default values.
    SAll all;
    all.flag = true;
    all.colour = COLOUR_RED;
    all.data = data;
    all.choice.tag = 1;
    all.choice.number = 4;
    struct
    {
        char const* what;
        std::function<void(IZyOStream&)> write;
        // Integers are expected with the low byte first, so 0x0A0B0C0D becomes 0D 0C 0B 0A.
        // Strings, lists, maps and buffers start with a four-byte count, and "ab" is therefore 2,
        // 0, 0, 0, 'a', 'b'.
        tBytes bytes;
    } const cases[] = {
        {"u8 then u32 unpadded",
         [](IZyOStream& s) { ZyWriteSPadded(s, SPadded(7, 0x0A0B0C0Du)); },
         {7, 0x0D, 0x0C, 0x0B, 0x0A}},
        {"string ab", [](IZyOStream& s) { s << CZyString("ab"); }, {2, 0, 0, 0, 'a', 'b'}},
        {"empty string", [](IZyOStream& s) { s << CZyString(""); }, {0, 0, 0, 0}},
        {"list<u16>", [&](IZyOStream& s) { ZyWritetShorts(s, shorts); }, {2, 0, 0, 0, 1, 0, 2, 3}},
        {"map in key order", [&](IZyOStream& s) { ZyWritetNames(s, names); }, {2, 0, 0, 0, 2, 0, 0, 0, 0, 0,  0,
                                                                               0, 9, 0, 0, 0, 1, 0, 0, 0, 'x'}},
        {"variant 2", [&](IZyOStream& s) { ZyWriteVChoice(s, text); }, {2, 0, 0, 0, 2, 0, 0, 0, 'a', 'b'}},
        {"variant unknown tag", [&](IZyOStream& s) { ZyWriteVChoice(s, unknown); }, {8, 0, 0, 0}},
        {"raw record, padding zeroed",
         [](IZyOStream& s) { ZyWriteSRaw(s, SRaw(1, 0x0102)); },
         {1, 0, 0, 0, 0, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0}},
        {"all kinds, bool as one byte",
         [&](IZyOStream& s) { ZyWriteSAll(s, all); },
         {1,                              // flag
          0, 0, 0, 0, 0,   0,   0,   0,   // ratio
          1, 0,                           // colour (u16)
          0, 0, 0, 0,                     // shorts
          0, 0, 0, 0,                     // names
          1, 0, 0, 0, 4,   0,   0,   0,   // choice 1
          3, 0, 0, 0, 'x', 'y', 'z',      // data
          0, 0, 0, 0, 0,   0,   0,   0}}, // offset
    };
    for (auto const& c : cases)
    {
        EXPECT_EQ(c.bytes, written(c.write)) << c.what;
    }
}

TEST(KitchenSinkFrameworkForm, ReadsTheVectors)
{
    CZyByteStream padded = holding({7, 0x0D, 0x0C, 0x0B, 0x0A});
    SPadded p;
    ZyReadSPadded(padded, p);
    ASSERT_FALSE(padded.isReadFailed());
    EXPECT_EQ(7u, p.small);
    EXPECT_EQ(0x0A0B0C0Du, p.word);

    // Seven filler bytes separate small from big, which starts at offset 8. They are non-zero here
    // to show that the reader ignores their content, although the writer puts zeros there.
    CZyByteStream raw = holding({1, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 2, 1, 0, 0, 0, 0, 0, 0});
    SRaw r;
    ZyReadSRaw(raw, r);
    ASSERT_FALSE(raw.isReadFailed());
    EXPECT_EQ(1u, r.small);
    EXPECT_EQ(0x0102u, r.big);

    // The entries arrive as key 9, then key 2. After the read, key 2 must be at index 0 and "x" at
    // index 1, so the reader may not rely on sorted input.
    CZyByteStream map = holding({2, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 'x', 2, 0, 0, 0, 0, 0, 0, 0});
    tNames names;
    ZyReadtNames(map, names);
    ASSERT_FALSE(map.isReadFailed());
    ASSERT_EQ(2u, names.size());
    EXPECT_EQ(2u, names[0].first);
    EXPECT_STREQ("x", names[1].second.getBuffer());

    // The tag takes four bytes and the colour two: tag 3 selects colour, and 7, 0 must read as
    // COLOUR_BLUE.
    CZyByteStream variant = holding({3, 0, 0, 0, 7, 0});
    VChoice v;
    ZyReadVChoice(variant, v);
    ASSERT_FALSE(variant.isReadFailed());
    EXPECT_EQ(COLOUR_BLUE, v.colour);
}

TEST(KitchenSinkFrameworkForm, LengthsBeyondTheBytesFailTheStream)
{
    struct
    {
        char const* what;
        // A count has to be checked against the bytes that are left, with the element size
        // included. In the second row three u16 elements need six bytes and four follow; in the
        // last row the count itself is cut off after three bytes.
        tBytes bytes;
    } const cases[] = {
        {"list count", {0xFF, 0xFF, 0xFF, 0x7F, 1, 0}},
        {"list count times element size", {3, 0, 0, 0, 1, 0, 2, 0}},
        {"map count", {0xFF, 0xFF, 0xFF, 0xFF, 1}},
        {"short value", {1, 0, 0}},
    };
    for (auto const& c : cases)
    {
        CZyByteStream in = holding(c.bytes);
        tShorts shorts;
        tNames names;
        // The first letter of the row's name picks the reader, so a new map row must start with
        // 'm' and a list row must not.
        if (c.what[0] == 'm')
        {
            ZyReadtNames(in, names);
        }
        else
        {
            ZyReadtShorts(in, shorts);
        }
        EXPECT_TRUE(in.isReadFailed()) << c.what;
        // A failed read must leave no partly filled container behind. The container that was not
        // read is empty in any case.
        EXPECT_TRUE(shorts.empty()) << c.what;
        EXPECT_TRUE(names.empty()) << c.what;
    }

    // A record whose bytes run out fails the stream too, and its data field stays empty.
    CZyByteStream buffer = holding({9, 0, 0, 0, 'a'});
    SAll all;
    ZyReadSAll(buffer, all);
    EXPECT_TRUE(buffer.isReadFailed());
    EXPECT_EQ(0u, all.data.getSize());
}

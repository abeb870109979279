#include <corekit/ZyBufferReader.hpp>
#include <corekit/ZyOTextStream.hpp>
#include <corekit/ZyString.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace
{
std::string text(CZyOTextStream& s)
{
    return std::string(s.c_str(), s.length());
}
} // namespace

TEST(OTextStreamTest, GrowsFrom128ByDoubling)
{
    CZyOTextStream s(0);
    EXPECT_EQ(nullptr, s.data());
    s.write("12345", 5);
    EXPECT_EQ(128u, s.capacity());
    const std::string more(200, 'x');
    s.write(more.data(), 200);
    EXPECT_EQ(256u, s.capacity());
    EXPECT_EQ(205u, s.length());
    s.trim();
    EXPECT_EQ(206u, s.capacity());
    s.reset();
    EXPECT_EQ(0u, s.length());
    s.trim();
    EXPECT_EQ(nullptr, s.data());

    CZyOTextStream empty;
    const char* c = empty.c_str();
    EXPECT_STREQ("", c);
    EXPECT_EQ(128u, empty.capacity());
}

TEST(OTextStreamTest, FormattingTable)
{
    struct SCase
    {
        void (*write)(CZyOTextStream&);
        const char* expected;
    };
    const SCase cases[] = {
        {[](CZyOTextStream& s) { s << CZyOTextStream::hex << 255u; }, "0xFF"},
        {[](CZyOTextStream& s) { s << CZyOTextStream::hex << CZyOTextStream::noHex << -1; }, "-1"},
        {[](CZyOTextStream& s) { s << CZyOTextStream::hex << -1; }, "0xFFFFFFFF"},
        {[](CZyOTextStream& s) { s << 42 << ' ' << 7u; }, "42327"}, // a char is an int
        {[](CZyOTextStream& s) { s << true << false; }, "10"},
        {[](CZyOTextStream& s) { s << CZyOTextStream::boolAlpha << true << false; }, "truefalse"},
        {[](CZyOTextStream& s) { s << CZyOTextStream::xmlEscape << "a<b&\"c\"" << CZyString("'>'"); },
         "a&lt;b&amp;&quot;c&quot;&apos;&gt;&apos;"},
        {[](CZyOTextStream& s)
         {
             s.setWidth(6);
             s << "abc"
               << "def";
         },
         "   abcdef"},
        {[](CZyOTextStream& s)
         {
             s.setWidth(4);
             s << 7;
             s.setWidth(2);
             s << "long";
         },
         "   7long"},
        {[](CZyOTextStream& s)
         {
             s << static_cast<const char*>(nullptr) << CZyOTextStream::Manipulator(nullptr);
             s.write(nullptr, 3);
         },
         ""},
    };
    for (const auto& c : cases)
    {
        CZyOTextStream s;
        c.write(s);
        EXPECT_EQ(c.expected, text(s));
        EXPECT_EQ(0u, s.getWidth());
    }
}

TEST(OTextStreamTest, LongFormattedPiecesAndCopies)
{
    const std::string big(5000, 'q');
    CZyOTextStream s(16);
    s.streamWrite("<%s>", big.c_str());
    EXPECT_EQ("<" + big + ">", text(s));
    s.setWidth(6000);
    s.streamWrite("%s", big.c_str());
    EXPECT_EQ(5002u + 6000u, s.length());
    EXPECT_EQ(std::string(1000, ' ') + big, text(s).substr(5002));

    CZyOTextStream copy(s);
    EXPECT_EQ(text(s), text(copy));
    CZyOTextStream assigned;
    assigned << CZyOTextStream::hex;
    assigned = copy;
    EXPECT_EQ(text(s), text(assigned));
    assigned = assigned;
    EXPECT_EQ(text(s), text(assigned));
}

TEST(BufferReaderTest, SeekTellAndRead)
{
    const char data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    CZyBufferReader r(data, sizeof data);
    char out[8] = {};
    ASSERT_TRUE(r.seek(-3, CZyBufferReader::SEEK_FROM_END));
    EXPECT_EQ(3, r.read(out, 5));
    EXPECT_EQ(7, out[0]);
    EXPECT_EQ(0, r.read(out, 5));
    EXPECT_EQ(10, r.tell());

    struct SSeek
    {
        int offset;
        CZyBufferReader::SeekDirection direction;
        bool ok;
        int position; // after the seek, starting from 4
    };
    const SSeek seeks[] = {
        {11, CZyBufferReader::SEEK_FROM_START, false, 4},  {10, CZyBufferReader::SEEK_FROM_START, true, 10},
        {-1, CZyBufferReader::SEEK_FROM_START, false, 4},  {-5, CZyBufferReader::SEEK_FROM_CURRENT, false, 4},
        {-4, CZyBufferReader::SEEK_FROM_CURRENT, true, 0}, {6, CZyBufferReader::SEEK_FROM_CURRENT, true, 10},
        {7, CZyBufferReader::SEEK_FROM_CURRENT, false, 4}, {1, CZyBufferReader::SEEK_FROM_END, false, 4},
        {-10, CZyBufferReader::SEEK_FROM_END, true, 0},    {-11, CZyBufferReader::SEEK_FROM_END, false, 4},
        {0, CZyBufferReader::SEEK_NONE, false, 4},
    };
    for (const auto& s : seeks)
    {
        ASSERT_TRUE(r.seek(4, CZyBufferReader::SEEK_FROM_START));
        errno = 0;
        EXPECT_EQ(s.ok, r.seek(s.offset, s.direction)) << s.offset << "/" << s.direction;
        EXPECT_EQ(s.ok ? 0 : EINVAL, errno);
        EXPECT_EQ(s.position, r.tell());
    }
    EXPECT_EQ(-1, r.read(nullptr, 1));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(0, r.read(out, -1));
    EXPECT_EQ(0, r.read(out, 0));
}

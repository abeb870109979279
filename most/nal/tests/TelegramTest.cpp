// The socket IPC's telegram parser on fixed byte vectors, cut into reads.
#include <most/GSipcTelegram.hpp>

#include <most/test/SipcLoop.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using TgBytes = std::vector<tZyUInt8>;

struct TelegramLog : IGSipcTelegramSink
{
    void onTelegram(tZyUInt8 const* bytes, tZyUInt32 length) override
    {
        DSYSMOSTTypes::MessageType* m = sipc::decode(bytes, length);
        lines.push_back(most_test::describeTelegram(*m));
        delete m;
    }
    std::vector<std::string> lines;
};

// L = 31: tt 0, tag 2 val 4, target 0x2001, source 0x0101, FBlock 0x52,
// instance 1, function 0x123, op 0xC, handle 0x11223344, payload AA BB CC,
// one padding byte.
TgBytes const kThreeBytePayload = {0x1F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
                                   0x04, 0x00, 0x00, 0x00, 0x01, 0x20, 0x01, 0x01, 0x52, 0x01, 0x23, 0x01,
                                   0x0C, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11, 0xAA, 0xBB, 0xCC, 0x00};
std::string const kThreeByteLine =
    "rx tt=0 tag=2 val=4 tgt=2001 src=0101 fb=52 inst=01 func=123 op=C h=11223344 payload=AABBCC";

// L = 29 (payload 0x5A) with three padding bytes.
TgBytes const kOneBytePayload = {0x1D, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                                 0x02, 0x00, 0x00, 0x00, 0x02, 0x30, 0x03, 0x10, 0x40, 0x02, 0x00, 0x02,
                                 0x01, 0xEE, 0xEE, 0xEE, 0x07, 0x00, 0x00, 0x00, 0x5A, 0x00, 0x00, 0x00};
std::string const kOneByteLine =
    "rx tt=1 tag=1 val=2 tgt=3002 src=1003 fb=40 inst=02 func=200 op=1 h=00000007 payload=5A";

// L = 28: no payload, no padding.
TgBytes const kEmptyPayload = {0x1C, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x01, 0x01, 0x01, 0x00,
                               0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
std::string const kEmptyLine = "rx tt=4 tag=0 val=0 tgt=1000 src=0101 fb=01 inst=00 func=000 op=C h=00000000 payload=";

// L = 20: the header as far as it goes, the rest 0.
TgBytes const kShort = {0x14, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
                        0x03, 0x00, 0x00, 0x00, 0x01, 0x20, 0x02, 0x30, 0x52, 0x07, 0x45, 0x03};
std::string const kShortLine = "rx tt=1 tag=2 val=3 tgt=2001 src=3002 fb=52 inst=07 func=345 op=0 h=00000000 payload=";

TgBytes join(std::vector<TgBytes> const& parts)
{
    TgBytes all;
    for (TgBytes const& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct STelegramCase
{
    char const* name;
    TgBytes stream;
    std::vector<std::size_t> cuts; // read boundaries
    std::vector<std::string> expected;
    bool bodyLeft;
};

TEST(SipcTelegrams, ReassembledOverReads)
{
    TgBytes const two = join({kThreeBytePayload, kOneBytePayload, kThreeBytePayload});
    STelegramCase const cases[] = {
        {"3-byte payload, 1 padding byte", kThreeBytePayload, {}, {kThreeByteLine}, false},
        {"length split after 2 bytes", kThreeBytePayload, {2}, {kThreeByteLine}, false},
        {"length split after 1 and 3 bytes", kThreeBytePayload, {1, 3}, {kThreeByteLine}, false},
        {"body split", kThreeBytePayload, {10, 20}, {kThreeByteLine}, false},
        {"3 padding bytes in the next read",
         join({kOneBytePayload, kThreeBytePayload}),
         {33},
         {kOneByteLine, kThreeByteLine},
         false},
        {"padding split", join({kOneBytePayload, kEmptyPayload}), {34, 35}, {kOneByteLine, kEmptyLine}, false},
        {"two telegrams and 10 bytes of a third", two, {72 + 10}, {kThreeByteLine, kOneByteLine}, true},
        {"L 28", kEmptyPayload, {}, {kEmptyLine}, false},
        {"L 20", join({kShort, kEmptyPayload}), {}, {kShortLine, kEmptyLine}, false},
    };
    for (STelegramCase const& c : cases)
    {
        SCOPED_TRACE(c.name);
        TelegramLog log;
        CGSipcTelegramParser parser(log);
        std::size_t from = 0;
        for (std::size_t cut : c.cuts)
        {
            EXPECT_TRUE(parser.parse(c.stream.data() + from, cut - from));
            from = cut;
        }
        if (c.bodyLeft)
        {
            EXPECT_EQ(c.expected, log.lines);
            EXPECT_TRUE(parser.hasBody()) << "the third telegram waits in its body buffer";
            EXPECT_TRUE(parser.parse(c.stream.data() + from, c.stream.size() - from));
            std::vector<std::string> all = c.expected;
            all.push_back(kThreeByteLine);
            EXPECT_EQ(all, log.lines);
        }
        else
        {
            EXPECT_TRUE(parser.parse(c.stream.data() + from, c.stream.size() - from));
            EXPECT_EQ(c.expected, log.lines);
        }
        EXPECT_FALSE(parser.isPartial());
    }
}

TEST(SipcTelegrams, LengthBeyondTheCapClosesWithoutAllocating)
{
    TelegramLog log;
    CGSipcTelegramParser parser(log);
    TgBytes const huge = join({kThreeBytePayload, {0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00}});
    EXPECT_FALSE(parser.parse(huge.data(), huge.size()));
    EXPECT_EQ(std::vector<std::string>{kThreeByteLine}, log.lines);
    EXPECT_FALSE(parser.isPartial()) << "nothing kept for it";

    // The largest telegram allowed is still taken, in pieces.
    TgBytes big(4 + sipc::MAX_TELEGRAM, 0);
    big[0] = 0x1C;
    big[1] = 0x00;
    big[2] = 0x01; // 28 + 65536
    EXPECT_TRUE(parser.parse(big.data(), 5000));
    EXPECT_TRUE(parser.hasBody());
    EXPECT_TRUE(parser.parse(big.data() + 5000, big.size() - 5000));
    ASSERT_EQ(2u, log.lines.size());
    EXPECT_EQ(0u, log.lines[1].find("rx tt=0 tag=0 val=0 tgt=0000"));

    // A split length word that turns out too long fails as well.
    TgBytes const tooLong = {0x1D, 0x00, 0x01, 0x00};
    EXPECT_TRUE(parser.parse(tooLong.data(), 2));
    EXPECT_FALSE(parser.parse(tooLong.data() + 2, 2));
}

TEST(SipcTelegrams, EncodedHeadMatchesTheFixedBytes)
{
    DSYSMOSTTypes::MessageType* m = most_test::parseTelegram("0 2 4 2001 0101 52 01 123 C 11223344 AABBCC");
    ASSERT_NE(nullptr, m);
    tZyUInt8 head[4 + sipc::HEADER_SIZE];
    sipc::encodeHead(*m, head);
    EXPECT_EQ(TgBytes(kThreeBytePayload.begin(), kThreeBytePayload.begin() + 32), TgBytes(head, head + sizeof head));
    EXPECT_EQ(1u, sipc::paddingOf(31));
    EXPECT_EQ(0u, sipc::paddingOf(28));
    EXPECT_EQ(3u, sipc::paddingOf(29));
    delete m;
}

} // namespace

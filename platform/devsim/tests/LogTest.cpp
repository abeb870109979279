// The transaction log's byte form: exact lines of real transactions, the
// summary of long runs, and LogReader on written-out lines.
#include "DevsimFixture.hpp"

#include <devsim/I2cDevice.hpp>
#include <devsim/LogReader.hpp>
#include <devsim/SpiDevice.hpp>
#include <devsim/TransactionLog.hpp>

#include <fstream>

namespace
{

using devsim::Bytes;
using devsim::LogReader;
using devsim::LogRecord;
using devsim::TransactionLog;

// Byte i holds the value i, so the head of a summary reads 00 to 0F. Past 255 the cast would start
// again at 00.
Bytes countingBytes(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = (uint8_t)i;
    return b;
}

TEST(DevsimLogForm, BytesAndSummaries)
{
    // Up to 64 bytes a run is written out in full. From 65 on the log holds its length, its CRC-32
    // and the first 16 bytes instead. An empty run keeps its name and the equals sign.
    struct Case
    {
        size_t n;
        const char* text;
    } const cases[] = {
        {0, "mosi="},
        {3, "mosi=000102"},
        {64, "mosi=000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F202122232425262728292A2B2C2D2E2F"
             "303132333435363738393A3B3C3D3E3F"},
        {65, "mosi=len=65 crc=40C06FD8 head=000102030405060708090A0B0C0D0E0F"},
        {100, "mosi=len=100 crc=58C932F5 head=000102030405060708090A0B0C0D0E0F"},
    };
    for (auto& c : cases)
        EXPECT_EQ(TransactionLog::bytes("mosi", countingBytes(c.n)), c.text) << c.n;
    const char check[] = "123456789";
    // CBF43926 is the well-known check value of CRC-32 over these nine digits. The length 9 leaves
    // out the string's closing zero byte.
    EXPECT_EQ(devsim::crc32((const uint8_t*)check, 9), 0xCBF43926u);
    // Long runs take the folding path: whole 64-byte blocks, 16-byte blocks, a tail.
    Bytes big(4096), odd(1000);
    // 4096 bytes are exactly 64 blocks of 64. The 1000 bytes are 15 × 64 + 2 × 16 + 8, so that
    // length needs the smaller blocks and the tail as well.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = (uint8_t)i;
    for (size_t i = 0; i < odd.size(); ++i)
        odd[i] = (uint8_t)(i * 7);
    EXPECT_EQ(devsim::crc32(big.data(), big.size()), 0xA2912082u);
    EXPECT_EQ(devsim::crc32(odd.data(), odd.size()), 0x114AD5FFu);
    EXPECT_EQ(TransactionLog::hex32("cmd", 0xC00C0504u), "cmd=C00C0504");
    // Hex values keep their full width, leading zeros included.
    EXPECT_EQ(TransactionLog::hex8("v", 0x0A), "v=0A");
}

TEST(DevsimLogForm, ReaderParsesWrittenLines)
{
    LogRecord r;
    ASSERT_TRUE(LogReader::parse("7 1234567 spi /dev/spi20 mode=0 mosi=len=100 crc=58C932F5 "
                                 "head=000102030405060708090A0B0C0D0E0F miso=FFEE",
                                 r));
    EXPECT_EQ(r.seq, 7u);
    EXPECT_EQ(r.ns, 1234567);
    EXPECT_EQ(r.kind, "spi");
    EXPECT_EQ(r.path, "/dev/spi20");
    // The line has six equals signs but three fields: len, crc and head belong to the summary that
    // is the value of mosi.
    ASSERT_EQ(r.fields.size(), 3u);
    EXPECT_EQ(*r.field("mode"), "0");
    EXPECT_EQ(*r.field("mosi"), "len=100 crc=58C932F5 head=000102030405060708090A0B0C0D0E0F");
    Bytes b;
    EXPECT_TRUE(r.bytes("miso", b));
    EXPECT_EQ(b, (Bytes{0xFF, 0xEE}));
    // A summary does not hold the data, so bytes() must report failure and not hand out the 16
    // head bytes as if they were the whole run.
    EXPECT_FALSE(r.bytes("mosi", b)); // summarised
    EXPECT_EQ(r.field("none"), nullptr);
    // text() leaves out the sequence number and the time, which differ from run to run, so tests
    // can compare whole lines.
    EXPECT_EQ(r.text(), "spi /dev/spi20 mode=0 mosi=len=100 crc=58C932F5 head=000102030405060708090A0B0C0D0E0F "
                        "miso=FFEE");
    ASSERT_TRUE(LogReader::parse("3 99 mark /dev/devsim/t two words", r));
    EXPECT_EQ(r.rest, "two words");
    ASSERT_TRUE(LogReader::parse("4 100 open /dev/spi20", r));
    // The same record is parsed into again and again, so this also shows that no field of an
    // earlier line stays behind.
    EXPECT_TRUE(r.fields.empty());
    EXPECT_EQ(r.text(), "open /dev/spi20");
    // In turn: nothing at all, a sequence number that is no number, a missing path, a negative
    // time, and a sequence number alone.
    for (const char* bad : {"", "x 1 spi /dev/a", "1 2 spi", "1 -2 spi /dev/a", "12"})
        EXPECT_FALSE(LogReader::parse(bad, r)) << bad;
}

class DevsimLogTest : public DevsimBoardTest
{
};

TEST_F(DevsimLogTest, ExactLinesOfTransactions)
{
    // The queued answer serves the first transfer alone. The 100-byte write later on finds none
    // left and reads the idle level, hence its head of FF bytes.
    board.emplace<devsim::SpiDevice>("/dev/spi20").queueAnswer({0xFF, 0xEF, 0x40, 0x18}); // one transfer
    // Register n holds n here, so a combined transfer that sends 01 and receives two bytes gives
    // 01 02. Its buffer is 12 + 2 = 14 bytes.
    board.emplace<devsim::I2cRegisterMap>("/dev/i2c/i2c_3/hd", Bytes{0, 1, 2, 3});
    serve();
    std::string spi = open("/dev/spi20"), i2c = open("/dev/i2c/i2c_3/hd");
    ASSERT_EQ(ask("write " + spi + " 9F000000"), "ok 4");
    ASSERT_EQ(ask("devctl " + i2c + " C00C0504 01000000020000000100000001 14"), "ok 0 0100000002000000010000000102");
    ASSERT_EQ(ask("write " + spi + " " + devsim::toHex(countingBytes(100))), "ok 100");
    ASSERT_EQ(board.command("mark end of run"), "ok");
    ASSERT_EQ(ask("close " + spi), "ok");
    // The close reaches the board after the client's call returned.
    ASSERT_TRUE(devsim::test::waitForLog(logFile(), "close /dev/spi20"));
    const std::vector<std::string> want = {
        "open /dev/spi20",
        "open /dev/i2c/i2c_3/hd",
        "spi /dev/spi20 mode=0 mosi=9F000000 miso=FFEF4018",
        "i2c-x /dev/i2c/i2c_3/hd tx=01 rx=0102",
        "spi /dev/spi20 mode=0 mosi=len=100 crc=58C932F5 head=000102030405060708090A0B0C0D0E0F "
        "miso=len=100 crc=03D28681 head=FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
        "mark /dev/devsim/t end of run",
        "close /dev/spi20",
    };
    // The whole log is compared, so one extra line fails the test just as a missing one does.
    EXPECT_EQ(devsim::test::logTexts(logFile()), want);
    // Sequence numbers count from 1; times never go back.
    std::vector<LogRecord> all = LogReader(logFile()).readAll();
    // Stops here on a wrong count, before the loop indexes the records.
    ASSERT_EQ(all.size(), want.size());
    for (size_t i = 0; i < all.size(); ++i)
    {
        EXPECT_EQ(all[i].seq, i + 1);
        if (i)
        {
            EXPECT_GE(all[i].ns, all[i - 1].ns);
        }
    }
    // readNew gives each record once.
    LogReader reader(logFile());
    EXPECT_EQ(reader.readNew().size(), want.size());
    EXPECT_TRUE(reader.readNew().empty());
    ASSERT_EQ(board.command("mark again"), "ok");
    // The reader keeps its place in the file between calls, so just the new mark comes back.
    auto fresh = reader.readNew();
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh[0].text(), "mark /dev/devsim/t again");
}

} // namespace

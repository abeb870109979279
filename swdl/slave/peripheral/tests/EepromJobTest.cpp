// The serial EEPROM job against the eeprom25 model: frames as the model
// logs them, address forms, user data and checksums carried into the image,
// verify and busy retries, and the dump.
#include "PeriphTestKit.hpp"

#include <swdl_common/ZySWDLFileAccessHelper.hpp>

#include <sys/stat.h>

namespace
{
using periph::asString;
using periph::Bytes;
using periph::withCrc;

// The tests run whole programming jobs against a simulated serial EEPROM and judge them by the
// result code, the SPI frames the model logged and the bytes left in the part's image file. A test
// first calls board, which fills that file with a known pattern and starts the simulator on it,
// then program, which wraps the image and its parameters in an object and runs it to a result.
// Afterwards frames, framesStarting and framesInOrder look at the logged traffic, and memory reads
// the file back. The file and the frame log are the shared state, so a test that needs a fresh
// part calls board again.
class EepromJob : public periph::PeriphTest
{
protected:
    std::string memFile() { return world().dir() + "/eeprom.img"; }
    // The part's earlier contents: byte i is A0 ^ i.
    Bytes old(size_t n)
    {
        // The cast keeps the low eight bits, so the pattern repeats every 256 bytes. Offset 0
        // holds A0h, and offset 100 (64h) holds C4h.
        Bytes b(n);
        for (size_t i = 0; i < n; ++i)
            b[i] = (uint8_t)(0xA0 ^ i);
        return b;
    }
    void board(unsigned kbit, unsigned page, std::string const& extra = "")
    {
        mHost.reset(); // one host of the board at a time
        // One kbit is 128 bytes, so 64 kbit give a file of 8192 bytes. The file is rewritten
        // before the simulator starts on it, which also wipes whatever an earlier job in the same
        // test programmed.
        periph::writeBytes(memFile(), old(kbit * 128));
        ASSERT_NO_FATAL_FAILURE(startBoard("device eeprom25 /dev/spi10 kbit=" + std::to_string(kbit) + " page=" +
                                           std::to_string(page) + " image=" + memFile() + " " + extra + "\n"));
    }
    static swdljobtest::tParams keys(std::string const& tag = "SPIEEPROM", std::string const& kbit = "64",
                                     std::string const& page = "32", std::string const& address = "0")
    {
        // Tag has to stay the first pair, because program takes the tag from the front of the
        // list. Further keys are therefore appended. Address is hexadecimal text, as the 1FE0 of a
        // later test shows.
        return {
            {"Tag", tag}, {"MountPoint", "/dev/spi10"}, {"Address", address}, {"MemorySize", kbit}, {"PageSize", page}};
    }
    int program(Bytes const& image, swdljobtest::tParams params = keys())
    {
        std::string const tag = params.front().second;
        return run(object(asString(image), params), tag, 30000);
    }
    std::vector<std::string> frames()
    {
        std::vector<std::string> out;
        for (auto const& r : records("spi", "/dev/spi10"))
            out.push_back(*r.field("mosi"));
        return out;
    }
    std::vector<std::string> framesStarting(std::string const& prefix)
    {
        std::vector<std::string> out;
        for (std::string const& f : frames())
            if (f.compare(0, prefix.size(), prefix) == 0)
                out.push_back(f);
        return out;
    }
    // Each of want is the start of a frame's "MOSI MISO" (hex), in this order.
    ::testing::AssertionResult framesInOrder(std::vector<std::string> const& want)
    {
        // One pass over the log, where each frame can satisfy at most one entry. Other frames may
        // lie in between, and an entry listed three times needs three separate frames.
        size_t i = 0;
        for (auto const& r : records("spi", "/dev/spi10"))
        {
            // The space between the two halves lets an entry fix the length of MOSI: "06 " matches
            // only a frame of that single byte, while "030000" matches a read from address 0 of
            // any length.
            std::string const f = *r.field("mosi") + " " + *r.field("miso");
            if (i < want.size() && f.compare(0, want[i].size(), want[i]) == 0)
                ++i;
        }
        if (i == want.size())
            return ::testing::AssertionSuccess();
        // Here i is below want.size(), so it names the first entry for which no frame was left.
        return ::testing::AssertionFailure() << "missing in order: " << want[i];
    }
    Bytes memory(size_t offset, size_t n) { return periph::readBytes(memFile(), offset, n); }
};

TEST_F(EepromJob, TwoAddressBytesPageByPage)
{
    ASSERT_NO_FATAL_FAILURE(board(64, 32));
    Bytes const image = periph::pattern(100, 2); // three pages and 4 bytes
    EXPECT_EQ(0, program(image));
    std::vector<std::string> const f = frames();
    // The checks below index f[0] to f[4], so a shorter log must end the test here.
    ASSERT_GE(f.size(), 5u);
    Bytes const page0(image.begin(), image.begin() + 32);
    EXPECT_EQ("AB", f[0]);
    EXPECT_EQ("06", f[1]);
    // Two address bytes follow the instruction, then the full page. The read-back in f[4] has the
    // same shape, with 32 zero bytes sent just to clock the data out.
    EXPECT_EQ("020000" + devsim::toHex(page0), f[2]);
    EXPECT_EQ("0500", f[3]);
    EXPECT_EQ("030000" + devsim::toHex(Bytes(32, 0)), f[4]);
    // The short last page: written and read back with its own length.
    Bytes const tail(image.begin() + 96, image.end());
    // The tail starts at 96, which is 60h. In the read-back, MISO shows FF for the instruction and
    // the two address bytes, and only then the four data bytes.
    EXPECT_TRUE(framesInOrder({"06 ", "020060" + devsim::toHex(tail) + " ", "0500 FF00",
                               "030060" + devsim::toHex(Bytes(4, 0)) + " FFFFFF" + devsim::toHex(tail)}));
    // 100 bytes in pages of 32 make four writes, each with its own write enable.
    EXPECT_EQ(4u, framesStarting("06").size());
    EXPECT_EQ(4u, framesStarting("02").size());
    EXPECT_EQ(image, memory(0, 100));
    // Byte 100 is the first one after the image and must keep its old value, which shows that the
    // short page was not padded out to 32 bytes.
    EXPECT_EQ(old(8192).at(100), memory(100, 1).at(0));
    EXPECT_TRUE(records("ee-error").empty());
}

TEST_F(EepromJob, StatusPolledUntilTheWriteEnds)
{
    ASSERT_NO_FATAL_FAILURE(board(64, 32, "wip-reads=3"));
    EXPECT_EQ(0, program(periph::pattern(32, 3)));
    // The second MISO byte is the status: 01 while the write is in progress, 00 once it has ended.
    // With wip-reads=3 that makes three busy answers and a fourth that ends the polling, and the
    // read-back may only follow then.
    EXPECT_TRUE(framesInOrder({"0500 FF01", "0500 FF01", "0500 FF01", "0500 FF00", "030000"}));
    EXPECT_EQ(4u, framesStarting("05").size());
}

TEST_F(EepromJob, FourKbitPartTakesAddressBitEightInTheInstruction)
{
    ASSERT_NO_FATAL_FAILURE(board(4, 16));
    Bytes const image = periph::pattern(512, 4);
    EXPECT_EQ(0, program(image, keys("SPIEEPROM", "4", "16")));
    Bytes const low(image.begin() + 0xF0, image.begin() + 0x100);
    Bytes const high(image.begin() + 0x100, image.begin() + 0x110);
    // 512 bytes need nine address bits, but this part takes a single address byte. Bit 8 travels
    // as bit 3 of the instruction, so a write at 100h is 0A 00 instead of 02 00, and its read-back
    // is 0B 00 instead of 03 00. F0h is the last page below that border and still uses 02.
    EXPECT_TRUE(framesInOrder({"02F0" + devsim::toHex(low) + " ", "0A00" + devsim::toHex(high) + " ", "0500 ",
                               "0B00" + devsim::toHex(Bytes(16, 0)) + " "}));
    EXPECT_EQ(image, memory(0, 512));
    EXPECT_TRUE(records("ee-error").empty());
}

TEST_F(EepromJob, RefusedBeforeThePartIsTouched)
{
    ASSERT_NO_FATAL_FAILURE(board(64, 32));
    Bytes badCrc = withCrc(periph::pattern(64, 5));
    // Changes a payload byte and leaves the appended CRC alone, so the two no longer agree.
    badCrc[3] ^= 0x10;
    // Takes the parameters by value and appends to the copy, which leaves Tag at the front for
    // program.
    auto with = [](swdljobtest::tParams p, std::vector<std::pair<std::string, std::string>> more)
    {
        p.insert(p.end(), more.begin(), more.end());
        return p;
    };
    // Each row spoils one thing. For the start at 1FE0h, 64 bytes would end at 2020h, past the
    // 2000h bytes of the part. For the last row, a CRC32 at 3Eh would take 3Eh to 41h, but the
    // image ends at 3Fh.
    struct
    {
        char const* what;
        Bytes image;
        swdljobtest::tParams params;
        int result;
    } const rows[] = {
        {"16384 kbit", periph::pattern(64, 5), keys("SPIEEPROM", "16384"), 0x3013},
        {"start not on a page", periph::pattern(64, 5), keys("SPIEEPROM", "64", "32", "10"), 0x3022},
        {"page size 0", periph::pattern(64, 5), keys("SPIEEPROM", "64", "0"), 0x3022},
        {"beyond the part", periph::pattern(64, 5), keys("SPIEEPROM", "64", "32", "1FE0"), 0x3022},
        {"missing keys", periph::pattern(64, 5), {{"Tag", "SPIEEPROM"}, {"MountPoint", "/dev/spi10"}}, 0x3013},
        {"trailing CRC", badCrc, with(keys(), {{"CRCAppended", "yes"}}), 0x3027},
        {"UID with a start address", periph::pattern(64, 5),
         with(keys("SPIEEPROM", "64", "32", "20"), {{"UIDAddr", "0"}, {"UIDSize", "8"}}), 0x1201},
        {"some checksum keys", periph::pattern(64, 5),
         with(keys(), {{"ChecksumAddr", "3F"}, {"ChecksumType", "8-bit-sum"}}), 0x3017},
        {"CRC16", periph::pattern(64, 5),
         with(keys(), {{"ChecksumAddr", "3F"},
                       {"ChecksumType", "CRC16"},
                       {"ChecksumInit", "0"},
                       {"ChecksumStart", "0"},
                       {"ChecksumLength", "10"}}),
         0x3027},
        {"checksum bytes outside the image", periph::pattern(64, 5),
         with(keys(), {{"ChecksumAddr", "3E"},
                       {"ChecksumType", "CRC32"},
                       {"ChecksumInit", "FFFFFFFF"},
                       {"ChecksumStart", "0"},
                       {"ChecksumLength", "10"}}),
         0x1201},
    };
    for (auto const& r : rows)
    {
        EXPECT_EQ(r.result, program(r.image, r.params)) << r.what;
        // All rows share one board, so this demands that no frame at all has been sent since it
        // started, not even the AB that opens a normal job.
        EXPECT_TRUE(frames().empty()) << r.what;
    }
    // program always supplies image bytes, so the case of a missing source file builds its object
    // by hand and posts it directly.
    swdljobtest::CRecordingFile* const missing =
        keep(new swdljobtest::CRecordingFile("SPIEEPROM", "/src/", "missing.bin", ""));
    missing->setParams(keys());
    post(missing, "SPIEEPROM");
    EXPECT_EQ(0x1203, result(missing, 30000)) << "a missing file";
    EXPECT_TRUE(frames().empty()) << "a missing file";
}

TEST_F(EepromJob, UserDataAndChecksumsCarriedIntoTheImage)
{
    // UID at 10h (8 bytes), calibration at 40h (10h bytes) come from the
    // part; the checksum over 60h..6Fh goes to 7Ch; the CRC is renewed.
    struct
    {
        char const* type;
        char const* init;
        Bytes value;
    } const rows[] = {
        {"8-bit-sum", "0", {0x07}},
        {"16-bit-sum", "0", {0x01}},
        {"CRC32", "FFFFFFFF", {0xB3, 0xFC, 0x9F, 0x4B}},
    };
    Bytes const payload = periph::pattern(128, 5);
    for (auto const& r : rows)
    {
        // A new board for each row brings back the old contents from which the UID and calibration
        // bytes are taken.
        ASSERT_NO_FATAL_FAILURE(board(64, 32));
        swdljobtest::tParams p = keys();
        for (auto const& kv : std::vector<std::pair<std::string, std::string>>{{"CRCAppended", "yes"},
                                                                               {"UIDAddr", "10"},
                                                                               {"UIDSize", "8"},
                                                                               {"CalibrationDataAddr", "40"},
                                                                               {"CalibrationDataSize", "10"},
                                                                               {"ChecksumAddr", "7C"},
                                                                               {"ChecksumType", r.type},
                                                                               {"ChecksumInit", r.init},
                                                                               {"ChecksumStart", "60"},
                                                                               {"ChecksumLength", "10"}})
            p.push_back(kv);
        EXPECT_EQ(0, program(withCrc(payload), p)) << r.type;
        // The expected image is built by overlaying the payload: first the bytes kept from the
        // part, then the checksum. The summed range 60h to 6Fh touches neither kept area, so the
        // checksum depends on the payload alone. A CRC32 at 7Ch fills exactly the last four of the
        // 128 bytes.
        Bytes want = payload;
        Bytes const before = old(8192);
        std::copy(before.begin() + 0x10, before.begin() + 0x18, want.begin() + 0x10);
        std::copy(before.begin() + 0x40, before.begin() + 0x50, want.begin() + 0x40);
        std::copy(r.value.begin(), r.value.end(), want.begin() + 0x7C);
        EXPECT_EQ(want, memory(0, 128)) << r.type;
        // The CRC bytes are not written.
        EXPECT_EQ(Bytes(before.begin() + 128, before.begin() + 132), memory(128, 4)) << r.type;
        char crc[16];
        // The CRC is taken over the finished image, checksum included, so the job has to renew it
        // last. The value is part of the searched text, which keeps the messages of the three rows
        // apart.
        std::snprintf(crc, sizeof crc, "=%Xh", devsim::crc32(want.data(), want.size()));
        EXPECT_EQ(1, slog(std::string("new final CRC after replacing user data") + crc)) << r.type;
        // The UID read takes at least 16 bytes.
        EXPECT_TRUE(framesInOrder({"030010" + devsim::toHex(Bytes(16, 0)) + " "})) << r.type;
    }
}

TEST_F(EepromJob, TrailingCrcIsNeverWritten)
{
    // 62 bytes and the CRC make 66, so the CRC lies at 62 to 65 and the second write must stop
    // after 30 bytes. 64 and the CRC make 68, so the third chunk holds nothing but CRC and no
    // write at 40h may appear.
    struct
    {
        size_t payload;
        std::vector<std::string> writes; // the address bytes of the writes
    } const rows[] = {
        {62, {"020000", "020020"}}, // the CRC straddles the page boundary
        {64, {"020000", "020020"}}, // the CRC alone is the last chunk
    };
    for (auto const& r : rows)
    {
        ASSERT_NO_FATAL_FAILURE(board(64, 32));
        Bytes const payload = periph::pattern(r.payload, 6);
        swdljobtest::tParams p = keys();
        p.push_back({"CRCAppended", "yes"});
        EXPECT_EQ(0, program(withCrc(payload), p)) << r.payload;
        std::vector<std::string> w;
        for (std::string const& f : framesStarting("02"))
            w.push_back(f.substr(0, 6));
        EXPECT_EQ(r.writes, w) << r.payload;
        EXPECT_EQ(payload, memory(0, r.payload)) << r.payload;
        Bytes const before = old(8192);
        EXPECT_EQ(Bytes(before.begin() + (long)r.payload, before.begin() + (long)r.payload + 4), memory(r.payload, 4))
            << r.payload;
        // The message count runs on across the boards of this test: 1 after the first row, 2 after
        // the second, which is the one with 64 bytes.
        EXPECT_EQ(1, slog("CRC check ok!") - (r.payload == 64 ? 1 : 0)) << r.payload;
    }
}

TEST_F(EepromJob, PageRewrittenAfterAReadBackThatDiffers)
{
    ASSERT_NO_FATAL_FAILURE(board(64, 32));
    // The second frame beginning with 03 is the read-back of the page at 20h, as this job reads
    // nothing before it writes.
    ASSERT_EQ("ok", command("fault corrupt /dev/spi10 req=spi match=03 nth=2 k=5"));
    Bytes const payload = periph::pattern(96, 7);
    swdljobtest::tParams p = keys();
    p.push_back({"CRCAppended", "yes"});
    EXPECT_EQ(0, program(withCrc(payload), p));
    std::vector<std::string> w;
    for (std::string const& f : framesStarting("02"))
        w.push_back(f.substr(0, 6));
    // Only the page that differed is sent again, and the job then goes on at 40h. The CRC check
    // below must still pass although one page went out twice.
    EXPECT_EQ((std::vector<std::string>{"020000", "020020", "020020", "020040"}), w);
    EXPECT_EQ(1, slog("CRC check ok!"));
    EXPECT_EQ(payload, memory(0, 96));
}

TEST_F(EepromJob, PartThatStaysBusy)
{
    ASSERT_NO_FATAL_FAILURE(board(64, 32));
    ASSERT_EQ("ok", command("fault busy /dev/spi10 req=ee-busy count=always"));
    EXPECT_EQ(0x3012, program(periph::pattern(64, 8)));
    // The first page four times, each after a write enable; 10 status reads
    // after each of the first three, one after the last.
    EXPECT_EQ(4u, framesStarting("020000").size());
    // This counts the write enables for all addresses. Four are used up by the first page, so the
    // job gave up without starting on the page at 20h.
    EXPECT_EQ(4u, framesStarting("06").size());
    EXPECT_EQ(31u, framesStarting("05").size());
}

TEST_F(EepromJob, DumpOfThePart)
{
    CZySWDLFileAccessHelper::setRetryPauseMs(1);
    ASSERT_NO_FATAL_FAILURE(board(64, 32));
    std::string const dump = world().nodeDir("local") + "/shm/eeprom.bin";
    // The one-byte image only gives the object some content. With this tag the job copies the
    // whole part to the dump file and writes nothing to the part.
    EXPECT_EQ(0, program(periph::pattern(1, 9), keys("SPIEEPROM_READ")));
    EXPECT_EQ(old(8192), periph::readBytes(dump));
    struct stat st;
    ASSERT_EQ(0, stat(dump.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_TRUE(framesStarting("02").empty());
    EXPECT_TRUE(framesStarting("06").empty());
    // Sixteen reads of 512 bytes (the log summarises frames that long).
    EXPECT_EQ(16u, framesStarting("len=515 ").size());
    EXPECT_EQ(16u, frames().size());

    // A dump file that cannot be created is a failure.
    ASSERT_EQ(0, unlink(dump.c_str()));
    // A directory under the dump's name makes creating the file fail even for a privileged user,
    // whom permission bits would not stop. The old dump has to be unlinked first, or mkdir would
    // fail.
    ASSERT_EQ(0, mkdir(dump.c_str(), 0700));
    EXPECT_EQ(0x3014, program(periph::pattern(1, 9), keys("SPIEEPROM_READ")));
}
} // namespace

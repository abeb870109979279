// The radio flash jobs against the baseband and reference-clock models:
// the download protocol's bytes and lines, refused files and attempts.
#include "PeriphTestKit.hpp"

#include <swdlperiph/ZySaturnFlashFile.hpp>

#include <swdl_common/ZySWDLEvents.hpp>

namespace
{
using periph::Bytes;
using periph::SDmbImage;
using periph::SImage;

// The "data=" prefix is part of the result, so it can be compared with, or joined into, the
// model's step records directly.
std::string hex(Bytes const& b)
{
    return devsim::TransactionLog::bytes("data", b);
}

class SaturnFlash : public periph::PeriphTest
{
protected:
    std::string image() { return world().dir() + "/baseband.img"; }
    void dabBoard(std::string const& extra = "")
    {
        ASSERT_NO_FATAL_FAILURE(
            startBoard("device radio-baseband /dev/spi20 variant=dab image=" + image() + " " + extra + "\n"));
    }
    void dmbBoard() { startBoard("device radio-baseband /dev/spi20 variant=dmb image=" + image() + "\n"); }
    void hdBoard()
    {
        // The baseband is tied to a clock line here. A baseband whose clock is missing does not
        // answer, as the reference-clock test below shows, so the HD job has to bring up the clock
        // chip on its own port first.
        startBoard("device refclock /dev/spi00\n"
                   "device radio-baseband /dev/spi20 variant=hd clock=DiranaRefClk image=" +
                   image() + "\n");
    }
    // The HD job's seven download files, as data-object keys.
    swdljobtest::tParams diranaKeys(int count = 7)
    {
        swdljobtest::tParams p = {{"Tag", "SATURNHD_FLASH"}};
        for (int i = 1; i <= 7; ++i)
        {
            std::string const name = "/var/dirana/f" + std::to_string(i) + ".bin";
            // Each file has its own length and pattern, so a swapped order shows up. The second,
            // at 2100 bytes, is the one that needs several 1024-byte transfers; the others, 301 to
            // 307 bytes, fit in one.
            periph::writeBytes(fsRoot() + name, periph::pattern(i == 2 ? 2100 : 300 + i, 50 + i));
            if (i <= count || i > 4)
                p.push_back({"DiranaDlFile_" + std::to_string(i), name});
        }
        if (count < 7)
            p.erase(p.begin() + 1 + count); // drops the key count + 1
        return p;
    }
    int flash(std::string const& name, swdljobtest::tParams params = {}, int timeoutMs = 30000)
    {
        // A default argument cannot refer to another parameter, so an empty list stands for the
        // plain case of a Tag equal to the job name.
        if (params.empty())
            params = {{"Tag", name}};
        return run(object("", params), name, timeoutMs);
    }
    // The DAB and DMB lines of an attempt up to the remaining header.
    static std::vector<std::string> downloadStart(Bytes const& header, Bytes const& remaining)
    {
        // Each spi entry is one whole transfer, so the split is checked as well as the bytes:
        // header and remaining header go out separately. With a header size of 10 the second of
        // them is an empty transfer.
        return {lineW("DBM_BOOTMODE_1", 1),
                lineW("DAB2Rst", 1),
                lineW("DAB2Rst", 0),
                spi({0xAB, 0xBC, 0xCD, 0xDE}),
                spi({0xE1}),
                spi({0xE2, 0x00, 0x10, 0x00}),
                spi(header),
                spi(remaining)};
    }
    // No line, SPI or I2C transaction reached the board.
    bool untouched()
    {
        // An opened port counts even if nothing was sent through it. The rfind at position 0 is a
        // starts-with test that takes in both I2C writes and reads.
        for (auto const& r : records())
            if (r.kind == "line-w" || r.kind == "spi" || r.kind.rfind("i2c", 0) == 0 || r.kind == "open")
                return false;
        return true;
    }
    // The error lines of the system log, one a line: why attempts ended.
    std::string errors()
    {
        // Reads the system log rather than the board's transaction log; it serves as the
        // explanation printed with a failed check.
        std::string out;
        for (auto const& r : world().slog("local"))
            if (r.text.find("[ERR]") != std::string::npos)
                out += r.text + "\n";
        return out;
    }
    // nth counts from 0, and -1 means that there were not enough matches.
    int64_t ns(std::string const& text, size_t nth = 0)
    {
        for (auto const& r : records())
            if (r.text() == text && nth-- == 0)
                return r.ns;
        return -1;
    }
};

TEST_F(SaturnFlash, DabDownloadVector)
{
    ASSERT_NO_FATAL_FAILURE(dabBoard());
    SImage const img; // header 16, two chunks, signed and encrypted, 1500 bytes of configuration
    writeFirmware(img.dabFile());
    EXPECT_EQ(0, flash("SATURNDAB_FLASH"));
    std::vector<std::string> want = downloadStart(img.header(), img.remaining());
    // Two chunks of 16384 bytes make 32768, sent as eight transfers of 4096 that ignore the chunk
    // boundary.
    for (std::string const& s : spiPieces(img.image(), 4096))
        want.push_back(s);
    Bytes const config = img.config();
    // The 1500 configuration bytes go out as 1024 and then the remaining 476, after the signature
    // and the configuration header and before the closing E3.
    for (std::string const& s :
         {spi(img.signature()), spi(img.configHeader()), spi(Bytes(config.begin(), config.begin() + 1024)),
          spi(Bytes(config.begin() + 1024, config.end())), spi({0xE3})})
        want.push_back(s);
    EXPECT_TRUE(inOrder(want));
    // The record's byte count and CRC cover the chunks alone, without header, signature or
    // configuration.
    EXPECT_TRUE(inOrder({"bb-step /dev/spi20 step=end data=E3", stored(img.image())}));
    // The header bytes as a fixed vector: version 0102, 32768 bytes, 2 chunks, flags 06, 16.
    EXPECT_EQ("data=0201008000000206"
              "1000",
              hex(img.header()));
    EXPECT_TRUE(inOrder({"bb-step /dev/spi20 step=header data=02010080000002061000"}));
    // Exactly one attempt, the reset held for 200 ms.
    EXPECT_EQ(1u, records("line-w", "/dev/sysregs/DBM_BOOTMODE_1").size());
    EXPECT_GE(ns(lineW("DAB2Rst", 0)) - ns(lineW("DAB2Rst", 1)), 200 * 1000000LL);
    // The chip keeps the image and the configuration.
    EXPECT_EQ(img.image(), periph::readBytes(image(), 0, img.image().size()));
    // The model keeps the configuration at a fixed offset of 4 MiB in its image file, apart from
    // the chunks at offset 0.
    EXPECT_EQ(config, periph::readBytes(image(), 0x400000, config.size()));
    EXPECT_NE(std::string::npos, basebandStatus().find("image stored: 32768 bytes, crc ")) << basebandStatus();
}

TEST_F(SaturnFlash, DabFiles)
{
    ASSERT_NO_FATAL_FAILURE(dabBoard());
    struct
    {
        char const* what;
        // Initialised in the order header size, chunks, flags, configuration size. {10, 1, 0x06,
        // 20} leaves 10 - 10 = 0 bytes of remaining header. A signature is present when flags &
        // 0x06 is not zero, so 0x01 has none and 0x02 has one of 8 bytes.
        SImage image;
        int result;
        char const* present; // a record text the run must log, or null
        char const* absent;  // a record kind the run must not log, or null
    } const rows[] = {
        {"header of 10: empty remaining header", {10, 1, 0x06, 20}, 0, "spi /dev/spi20 mode=0 mosi= miso=", nullptr},
        {"neither flag: no signature", {16, 1, 0x01, 0}, 0, nullptr, "step=signature"},
        {"encrypted only: a signature", {16, 1, 0x02, 0}, 0, "step=signature", nullptr},
        {"header below 10 is refused", {8, 1, 0x00, 0}, 0x3105, nullptr, "\nspi "},
    };
    for (auto const& r : rows)
    {
        EXPECT_EQ("ok", command("mark " + std::string(r.what)));
        // One board serves all the rows and its log keeps growing, so each row looks only at
        // records from this index on.
        size_t const before = records().size();
        writeFirmware(r.image.dabFile());
        EXPECT_EQ(r.result, flash("SATURNDAB_FLASH")) << r.what;
        std::vector<devsim::LogRecord> const all = records();
        std::string run;
        // The leading newline lets a search for "\nspi " find only records that begin with that
        // word, not ones that merely contain it.
        for (size_t i = before; i < all.size(); ++i)
            run += "\n" + all[i].text(); // records start after a newline
        if (r.present)
        {
            EXPECT_NE(std::string::npos, run.find(r.present)) << r.what;
        }
        if (r.absent)
        {
            EXPECT_EQ(std::string::npos, run.find(r.absent)) << r.what << "\n" << run;
        }
    }
}

TEST_F(SaturnFlash, AFileWrittenAfterTheJobWasMadeIsFlashedWithItsSize)
{
    ASSERT_NO_FATAL_FAILURE(dmbBoard());
    SDmbImage const img;
    swdljobtest::CRecordingStream* const o = object("", {{"Tag", "SATURN_FLASH"}});
    CZySWDLJobBase* job = nullptr;
    // The job object is made while no firmware file exists yet, so a size taken at creation could
    // not be right. The local variable is filled by reference and read on the next line, which
    // relies on runIn having finished the call.
    runIn(mService, [&] { job = mConfig->createJob("SATURN_FLASH", o, nullptr); });
    ASSERT_NE(nullptr, job);
    writeFirmware(img.file());
    post([job] { return job; });
    EXPECT_EQ(0, result(o, 30000));
    // The size check of the remaining header used the file's real size.
    EXPECT_EQ(1, slog("is ABSOLUT " + std::to_string(img.file().size())));
    EXPECT_EQ(0, slog("Something wrong with the FW file?"));
}

TEST_F(SaturnFlash, DmbDownloadAndEndPulse)
{
    ASSERT_NO_FATAL_FAILURE(dmbBoard());
    SDmbImage const img;
    // The literal fixes the byte order independently of header(): 0203 becomes 03 02, and 131072
    // becomes 00 00 02 00.
    EXPECT_EQ("data=0302000002000200"
              "5A",
              hex(img.header()));
    writeFirmware(img.file());
    EXPECT_EQ(0, flash("SATURN_FLASH"));
    std::vector<std::string> want = downloadStart(img.header(), img.remaining());
    ASSERT_EQ(23u, img.remaining().size()); // 9 + 16 rounded up to 32, less the header
    // 131072 bytes in pieces of 4096 give 32 transfers.
    for (std::string const& s : spiPieces(img.image(), 4096))
        want.push_back(s);
    EXPECT_TRUE(inOrder(want));
    // After the last chunk: HIGH, the LOW pulse, the final HIGH.
    std::string const busy = "line-set /dev/sysregs/DT_IBOC_DATA_FLAG value=";
    // The model counts chunks from 1 and the image helper from 0, so n=2 carries chunk(1).
    EXPECT_TRUE(inOrder({"bb-step /dev/spi20 step=chunk n=2 " + hex(img.chunk(1)), busy + "01", busy + "00",
                         busy + "01", stored(img.image())}));
    EXPECT_EQ(img.image(), periph::readBytes(image(), 0, img.image().size()));
    // The end pulse is LOW for its 60 ms: longer than the job's poll period.
    int64_t low = -1, high = -1;
    // LOW levels logged before the last chunk are ignored. From there the loop takes the first LOW
    // and then the first HIGH after it, which bound the end pulse.
    bool afterLast = false;
    for (auto const& r : records())
    {
        if (r.kind == "bb-step" && r.rest.find("step=chunk n=2") != std::string::npos)
            afterLast = true;
        else if (afterLast && r.text() == busy + "00" && low < 0)
            low = r.ns;
        else if (low >= 0 && r.text() == busy + "01" && high < 0)
            high = r.ns;
    }
    // Both times start at -1, so they must be known to exist before their difference means
    // anything.
    ASSERT_GE(low, 0);
    ASSERT_GE(high, 0);
    EXPECT_GE(high - low, 60 * 1000000LL);
}

TEST_F(SaturnFlash, DmbFiles)
{
    ASSERT_NO_FATAL_FAILURE(dmbBoard());
    SDmbImage img;
    img.chunks = 1;
    // With one chunk the right size is 32 + 65536 = 65568 bytes; these files have 65569 and 65567,
    // so the size check must be exact in both directions. The flag is set after both copies are
    // made and affects the third file alone.
    Bytes longer = img.file();
    longer.push_back(0);
    Bytes shorter = img.file();
    shorter.pop_back();
    img.flags = 0x02;
    Bytes const encrypted = img.file();
    // A file the size check refuses fails every attempt: ten resets, 0x3011.
    int resets = 0;
    for (Bytes const* f : {&longer, &shorter})
    {
        writeFirmware(*f);
        EXPECT_EQ(0x3011, flash("SATURN_FLASH", {}, 60000));
        // A reset writes the line twice, to 1 and back to 0, hence the division. The log holds the
        // earlier file's resets too, so they are subtracted.
        int const now = (int)records("line-w", "/dev/sysregs/DAB2Rst").size() / 2;
        EXPECT_EQ(10, now - resets);
        resets = now;
    }
    // Each attempt ends at the size check, before its NOK line; the last
    // attempt's lines may reach the system log after the result.
    EXPECT_TRUE(fwtest::waitUntil([&] { return slog("Saturn Update NOK attemt 10 of 10") >= 2; }, 5000));
    // Two refused files with ten attempts each.
    EXPECT_EQ(20, slog("Something wrong with the FW file?", true)) << errors();
    // A signed or encrypted DMB image never reaches the hardware.
    size_t const before = records().size();
    writeFirmware(encrypted);
    EXPECT_EQ(0x3105, flash("SATURN_FLASH"));
    std::vector<devsim::LogRecord> const all = records();
    // untouched() would not do here, because the first two files did reach the hardware; just the
    // records added by this last run are examined.
    for (size_t i = before; i < all.size(); ++i)
        EXPECT_TRUE(all[i].kind != "line-w" && all[i].kind != "spi" && all[i].kind != "open") << all[i].text();
}

TEST_F(SaturnFlash, AChipThatStaysBusyAfterTheSyncGetsThreeFreshAttempts)
{
    ASSERT_NO_FATAL_FAILURE(dabBoard());
    writeFirmware(SImage().dabFile());
    EXPECT_EQ("ok", command("fault stuck /dev/spi20 req=bb-step match=ABBCCDDE count=always"));
    EXPECT_EQ(0x3011, flash("SATURNDAB_FLASH"));
    std::vector<std::string> want;
    // A fresh attempt begins with a new reset and does not simply repeat the sync. The exact
    // counts below, six reset writes and three transfers, show that nothing was sent after a sync
    // that stayed unanswered.
    for (int a = 0; a < 3; ++a)
        for (std::string const& s : {lineW("DAB2Rst", 1), lineW("DAB2Rst", 0), spi({0xAB, 0xBC, 0xCD, 0xDE})})
            want.push_back(s);
    EXPECT_TRUE(inOrder(want));
    EXPECT_EQ(6u, records("line-w", "/dev/sysregs/DAB2Rst").size());
    EXPECT_TRUE(records("spi").size() == 3u) << records("spi").size();
    EXPECT_EQ(3, slog("[SATURN DAB] Unable Sync Saturn Hardware"));
}

TEST_F(SaturnFlash, WithoutItsReferenceClockTheChipNeverAnswers)
{
    // The clock line is held at 0 from the start, and nothing in the DAB job raises it.
    ASSERT_NO_FATAL_FAILURE(
        startBoard("line REFCLK model 0\ndevice radio-baseband /dev/spi20 variant=dab clock=REFCLK\n"));
    writeFirmware(SImage().dabFile());
    EXPECT_EQ(0x3011, flash("SATURNDAB_FLASH"));
    EXPECT_EQ(3u, records("bb-error").size());
    // Unlike the busy chip above, which still receives the sync, this one fails before the first
    // transfer; the system log also names a different step.
    EXPECT_TRUE(records("spi").empty());
    EXPECT_EQ(3, slog("[SATURN DAB] Unable to init Saturn Hardware"));
}

TEST_F(SaturnFlash, HdDownloadStartsTheClockFirst)
{
    ASSERT_NO_FATAL_FAILURE(hdBoard());
    SImage const img;
    // The default size is 196708 bytes, which rounds down to 196608. Less 65536, that puts the
    // configuration at 131072, the offset compared at the end of this test.
    Bytes const file = img.hdFile();
    writeFirmware(file);
    EXPECT_EQ(0, flash("SATURNHD_FLASH", diranaKeys(), 40000));
    std::string const i2c = "i2c-w /dev/i2c/i2c_0/dirana3 data=";
    std::vector<std::string> want = {lineW("DigTunRst", 0), lineW("DigTunRst", 1),
                                     i2c + "E1000000000000000000000000000000000000000000000001",
                                     i2c + "E1000000000000000000000000000000000000000000000002"};
    // One command goes out ahead of each download file, in file order. They are kept as literal
    // bytes and not computed, so a change in what the job sends is noticed.
    char const* const commands[] = {"07EA000000D66C", "07EA010000A52C", "07EA020000BCDC", "07EA0300008CDC",
                                    "07EA040000C8DC", "07EA460F0035BC", "07EA060000F01C"};
    for (int i = 0; i < 7; ++i)
    {
        Bytes c;
        devsim::fromHex(commands[i], c);
        want.push_back(spi(c, "/dev/spi00"));
        // The second file becomes transfers of 1024, 1024 and 52 bytes. The files are read back
        // from disk, so the expected data are exactly what the job could read.
        for (std::string const& s : spiPieces(
                 periph::readBytes(fsRoot() + "/var/dirana/f" + std::to_string(i + 1) + ".bin"), 1024, "/dev/spi00"))
            want.push_back(s);
    }
    // The clock chip's closing messages and the read of its answer come before the baseband reset
    // and sync, since the baseband depends on that clock. The reset line is driven to 0 and then
    // 1, the reverse of DAB2Rst in the other variants.
    for (std::string const& s :
         {spi({0x02, 0xE8}, "/dev/spi00"), i2c + "00102652", i2c + "60102652", i2c + "C90101",
          i2c + "FF400022B000000306", i2c + "F40004", std::string("i2c-r /dev/i2c/i2c_0/dirana3 data=010203"),
          lineW("DT_IBOC_RESET", 0), lineW("DT_IBOC_RESET", 1), spi({0xAB, 0xBC, 0xCD, 0xDE}), spi(img.header()),
          spi(img.remaining())})
        want.push_back(s);
    EXPECT_TRUE(inOrder(want));
    // The configuration data come from (size rounded down to 64 KiB) - 64 KiB.
    Bytes const config = img.config();
    EXPECT_TRUE(inOrder({spi(img.configHeader()), spi(Bytes(config.begin(), config.begin() + 1024)),
                         spi(Bytes(config.begin() + 1024, config.end())), spi({0xE3})}));
    // Checks the offset on the file itself, so the transfers above are known to come from the
    // intended place.
    EXPECT_EQ(config, Bytes(file.begin() + 2 * 65536, file.begin() + 2 * 65536 + 1500));
    EXPECT_EQ(config, periph::readBytes(image(), 0x400000, config.size()));
}

TEST_F(SaturnFlash, HdFilesRefusedBeforeTheHardware)
{
    ASSERT_NO_FATAL_FAILURE(hdBoard());
    SImage const img;
    // The first row changes the last marker byte from AA to AB. The second is one byte short of 64
    // KiB: 65535 rounds down to 0, which leaves no block for the configuration.
    struct
    {
        char const* what;
        Bytes file;
        int keys;
        char const* trace;
    } const rows[] = {
        {"no image start marker", img.hdFile(4096, false), 7,
         "Unable to read FLASH_SIGNATURE_SIZE bytes from Saturn FW File"},
        {"shorter than 64 KiB", img.hdFile(65535), 7, "leaves no config data offset"},
        {"without the fourth download file", img.hdFile(), 3,
         "STR_KEY_DIRANA_DL_FILE_4 (DiranaDlFile_4) not available in Job MetaData"},
    };
    for (auto const& r : rows)
    {
        writeFirmware(r.file);
        // 0x3105 is the answer to a refused file, against 0x3011 for attempts used up. The reason
        // appears once per row, so a refusal is not retried.
        EXPECT_EQ(0x3105, flash("SATURNHD_FLASH", diranaKeys(r.keys))) << r.what;
        EXPECT_EQ(1, slog(r.trace)) << r.what;
    }
    EXPECT_EQ(3, slog("[SATURN HD] unable to read Saturn FW file info"));
    // Checked once at the end over the whole log, so a row that touched the board at any point
    // would fail the test.
    EXPECT_TRUE(untouched());
}

TEST_F(SaturnFlash, ANakedClockStartFailsEveryHdAttempt)
{
    ASSERT_NO_FATAL_FAILURE(hdBoard());
    writeFirmware(SImage().hdFile());
    EXPECT_EQ("ok", command("fault nak /dev/i2c/i2c_0/dirana3 req=i2c-w match=E1 count=always"));
    EXPECT_EQ(0x3011, flash("SATURNHD_FLASH", diranaKeys()));
    // Each attempt reset the clock chip and sent its start message again.
    EXPECT_EQ(6u, records("line-w", "/dev/sysregs/DigTunRst").size());
    // Three refused messages for three attempts: the job stops at the first E1 message, because
    // the second one would have matched the fault as well. The baseband's port is not even opened.
    EXPECT_EQ(3u, records("fault").size());
    EXPECT_TRUE(records("open", "/dev/spi20").empty());
    EXPECT_EQ(3, slog("[SATURN HD] Saturn Update NOK attemt"));
}
} // namespace

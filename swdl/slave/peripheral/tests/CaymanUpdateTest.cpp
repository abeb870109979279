// The tuner chip update job against the tuner and reference-clock models:
// the framed messages and their answers, the running firmware's road, the
// boot loaders on I2C and SPI, the reference-clock start and the job's ends.
#include "PeriphTestKit.hpp"

#include <swdlperiph/TunerLoaderImages.hpp>
#include <swdlperiph/ZyJobCaymanHdDmbUpdate.hpp>

#include <corekit/ZyIODevice.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace
{
using periph::Bytes;
using Job = CZyJobCaymanHdDmbUpdate;

char const* const kHdPath = "/dev/i2c/i2c_3/hd";
// The job's waits (5 s between flash status polls, seconds after resets and
// transfers) run this many times faster in the tests of its time-outs and
// roads; ReferenceClockStarts keeps the real period.
unsigned int const kScale = 10;

std::string i2cW(Bytes const& b)
{
    return std::string("i2c-w ") + kHdPath + " " + devsim::TransactionLog::bytes("data", b);
}

class CaymanUpdate : public periph::PeriphTest
{
protected:
    void SetUp() override
    {
        Job::resetSettingsForTest();
        periph::PeriphTest::SetUp();
    }
    std::string image() { return world().dir() + "/tuner.img"; }
    // The HD chip alone (always clocked), for the method rows.
    void hdBoard(std::string const& extra = "")
    {
        ASSERT_NO_FATAL_FAILURE(
            startBoard("device tuner /dev/i2c/i2c_3/hd variant=hd image=" + image() + " " + extra + "\n"));
    }
    // A chip clocked by the reference clock on "/dev/spi30".
    void clockedBoard(std::string const& variant, std::string const& extra = "")
    {
        std::string const path = variant == "dmb" ? "/dev/spi20" : kHdPath;
        ASSERT_NO_FATAL_FAILURE(startBoard("device refclock /dev/spi30\ndevice tuner " + path + " variant=" + variant +
                                           " clock=DiranaRefClk image=" + image() + " " + extra + "\n"));
    }
    // A job made in the test thread, its chip device open.
    std::unique_ptr<Job> hdJob()
    {
        std::unique_ptr<Job> j(new Job(object("", {{"Tag", "CaymanHD"}}), 0, kHdPath, Job::VARIANT_HD, 1));
        EXPECT_TRUE(j->openIoDevice());
        return j;
    }
    // The seven download files of the reference clock (count of them as keys).
    swdljobtest::tParams withDirana(swdljobtest::tParams p, int count = 7)
    {
        for (int i = 1; i <= count; ++i)
        {
            std::string const name = "/var/dirana/f" + std::to_string(i) + ".bin";
            periph::writeBytes(fsRoot() + name, periph::pattern(i == 2 ? 2100 : 300 + i, 60 + i));
            p.push_back({"DiranaDlFile_" + std::to_string(i), name});
        }
        return p;
    }
    std::vector<std::string> steps()
    {
        std::vector<std::string> out;
        for (auto const& r : records("tu-step"))
            out.push_back(r.text());
        return out;
    }
    std::string tunerStatus()
    {
        std::string const all = devsim::test::controlAsk("radio", "status");
        size_t const at = all.find("variant=");
        return at == std::string::npos ? all : all.substr(at, all.find('\n', at) - at);
    }
    void TearDown() override
    {
        if (HasFailure() && getenv("CAYMAN_DUMP"))
            for (auto const& t : devsim::test::logTexts(logFile()))
                if (t.rfind("spi /dev/spi20 mode=0 mosi=01 ", 0) != 0 &&
                    t.rfind("i2c-w /dev/i2c/i2c_3/hd data=01", 0) != 0)
                    std::printf("LOG %s\n", t.c_str());
        periph::PeriphTest::TearDown();
    }
    int i2cWrites(Bytes const& b)
    {
        int n = 0;
        for (auto const& r : records("i2c-w", kHdPath))
            n += r.text() == i2cW(b);
        return n;
    }
};

TEST_F(CaymanUpdate, FramedMessageBytesAndSegmentCounts)
{
    ASSERT_NO_FATAL_FAILURE(hdBoard("version=SAF3560-50001757-0D400033-V1103"));
    std::unique_ptr<Job> j = hdJob();
    ASSERT_TRUE(j->InitFlash(0));
    CZyString version;
    ASSERT_TRUE(j->GetVersion(version));
    EXPECT_STREQ("SAF3560-50001757-0D400033-V1103", version.getBuffer());
    EXPECT_EQ(3, j->GetFlashStatus()); // idle before a transfer
    EXPECT_EQ(0x0A, j->CheckWrProtection());
    EXPECT_TRUE(j->HandleWrProtection(0x0B));
    // header A5 A5, count, instance 1, length 14, opcode, status 0, segments 0, data byte, 8-bit sum.
    EXPECT_TRUE(inOrder({i2cW({0xA5, 0xA5, 0x00, 0x01, 0x0E, 0x00, 0x80, 0, 0, 0, 0, 0, 0x01, 0xDA}),
                         i2cW({0xA5, 0xA5, 0x01, 0x01, 0x0E, 0x00, 0x84, 0, 0, 0, 0, 0, 0x05, 0xE3}),
                         i2cW({0xA5, 0xA5, 0x02, 0x01, 0x0E, 0x00, 0x84, 0, 0, 0, 0, 0, 0x0C, 0xEB}),
                         i2cW({0xA5, 0xA5, 0x03, 0x01, 0x0E, 0x00, 0x84, 0, 0, 0, 0, 0, 0x0C, 0xEC}),
                         i2cW({0xA5, 0xA5, 0x04, 0x01, 0x0E, 0x00, 0x84, 0, 0, 0, 0, 0, 0x0B, 0xEC}),
                         i2cW({0xA5, 0xA5, 0x05, 0x01, 0x0E, 0x00, 0x84, 0, 0, 0, 0, 0, 0x0C, 0xEE})}));
    EXPECT_NE(std::string::npos, tunerStatus().find("wp=11")) << tunerStatus();

    struct
    {
        tZyUInt32 n, segments;
    } const rows[] = {{0, 1}, {2034, 1}, {2035, 2}, {4069, 2}, {4070, 3}, {1048576, 516}};
    for (auto const& r : rows)
        EXPECT_EQ(r.segments, Job::NumberOfDataSegments(r.n)) << r.n;
    tZyUInt8 const sumOf[] = {0xFF, 0x02, 0x10};
    EXPECT_EQ(0x11, Job::BuildChecksum(sumOf, 3));

    // The LM count wraps from 255 to 0 (six messages went out above).
    for (int i = 0; i < 251; ++i)
        ASSERT_EQ(3, j->GetFlashStatus());
    EXPECT_TRUE(inOrder({i2cW({0xA5, 0xA5, 0xFF, 0x01, 0x0E, 0x00, 0x84, 0, 0, 0, 0, 0, 0x05, 0xE1}),
                         i2cW({0xA5, 0xA5, 0x00, 0x01, 0x0E, 0x00, 0x84, 0, 0, 0, 0, 0, 0x05, 0xE2})}));
}

TEST_F(CaymanUpdate, AnswersThatDoNotBelongToTheRequestFail)
{
    ASSERT_NO_FATAL_FAILURE(hdBoard());
    std::unique_ptr<Job> j = hdJob();
    ASSERT_TRUE(j->InitFlash(0));
    // Every echoed field matches, but the reception bit is clear.
    tZyUInt8 const request[14] = {0xA5, 0xA5, 0x07, 0x01, 0x0E, 0x00, 0x84, 0, 0, 0, 0, 0, 0x05, 0xE9};
    tZyUInt8 answer[65] = {0x01, 0xA5, 0xA5, 0x07, 0x01, 0x10, 0x00, 0x84, 0x01, 0, 0, 0, 0, 0x05, 0x01};
    EXPECT_TRUE(j->ValidationReadWriteCheck(request, answer));
    answer[8] = 0x00;
    EXPECT_FALSE(j->ValidationReadWriteCheck(request, answer));
    answer[8] = 0x03; // bit 0 set is enough
    EXPECT_TRUE(j->ValidationReadWriteCheck(request, answer));
    answer[11] = 0x01; // segment number
    EXPECT_FALSE(j->ValidationReadWriteCheck(request, answer));

    // The model's answer faults: count, opcode, status.
    for (char const* fault : {"count", "opcode", "status"})
    {
        EXPECT_EQ("ok", command(std::string("set /dev/i2c/i2c_3/hd answer-fault ") + fault));
        CZyString version;
        EXPECT_FALSE(j->GetVersion(version)) << fault;
        CZyString again;
        EXPECT_TRUE(j->GetVersion(again)) << fault; // the fault was one answer
    }
}

TEST_F(CaymanUpdate, VersionTextDecidesTheWriteProtectionMode)
{
    ASSERT_NO_FATAL_FAILURE(hdBoard());
    std::unique_ptr<Job> j = hdJob();
    ASSERT_TRUE(j->InitFlash(0));
    struct
    {
        char const* text;
        tZyUInt32 mode;
    } const rows[] = {{"SAF3560-50001757-0D400033-V1103", 2}, {"SAF356", 0}, {"XAF3560-1", 0}, {"SAF3560", 2}};
    for (auto const& r : rows)
    {
        EXPECT_EQ("ok", command(std::string("set /dev/i2c/i2c_3/hd version ") + r.text));
        CZyString v;
        ASSERT_TRUE(j->GetVersion(v)) << r.text;
        EXPECT_STREQ(r.text, v.getBuffer());
        EXPECT_EQ(r.mode, j->getWrProtectionMode()) << r.text;
    }
}

TEST_F(CaymanUpdate, FlashWriteOfOneMiBThenCheckAndActivateWithoutProtectionOn)
{
    periph::TimeScale const fast(kScale);
    ASSERT_NO_FATAL_FAILURE(hdBoard("status=4,5,6,1"));
    std::unique_ptr<Job> j = hdJob();
    Bytes const fw = periph::pattern(1 << 20, 3);
    ASSERT_TRUE(j->InitFlash((tZyUInt32)fw.size()));
    CZyString version;
    ASSERT_TRUE(j->GetVersion(version));
    ASSERT_EQ(2u, j->getWrProtectionMode());
    Job::sWrProtection.store(0);
    ASSERT_TRUE(j->FlashWrite((tZyUInt32)fw.size(), fw.data()));
    // Protection off before the first segment; 516 segments.
    EXPECT_TRUE(inOrder({"tu-step /dev/i2c/i2c_3/hd step=write-protection state=off",
                         "tu-step /dev/i2c/i2c_3/hd step=segments count=516 bytes=1048576"}));
    EXPECT_EQ(fw, periph::readBytes(image(), 0, fw.size()));

    auto const t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(j->CheckAndActivate(version));
    auto const ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, (3 * 5000 + 2200 + 8000) / kScale); // three polls 5000 ms apart, the reset and its wait
    EXPECT_TRUE(inOrder(
        {"tu-step /dev/i2c/i2c_3/hd step=flash-status status=4", "tu-step /dev/i2c/i2c_3/hd step=flash-status status=5",
         "tu-step /dev/i2c/i2c_3/hd step=flash-status status=6", "tu-step /dev/i2c/i2c_3/hd step=flash-status status=1",
         "line-w /dev/sysregs/DT_IBOC_RESET value=00", "line-w /dev/sysregs/DT_IBOC_RESET value=01",
         "tu-step /dev/i2c/i2c_3/hd step=version"}));
    // Setting 0: protection is never switched on again.
    EXPECT_EQ(0, i2cWrites({0xA5, 0xA5, 0x00, 0x01, 0x0E, 0x00, 0x84, 0, 0, 0, 0, 0, 0x0A, 0xE8}));
    for (auto const& r : records("tu-step"))
        EXPECT_EQ(std::string::npos, r.text().find("state=on")) << r.text();
}

TEST_F(CaymanUpdate, AStatusStuckAtProgrammingGivesUpAfter24Polls)
{
    periph::TimeScale const fast(kScale);
    ASSERT_NO_FATAL_FAILURE(hdBoard("status=5 wp=11"));
    std::unique_ptr<Job> j = hdJob();
    Bytes const fw = periph::pattern(100, 2);
    ASSERT_TRUE(j->InitFlash((tZyUInt32)fw.size()));
    ASSERT_TRUE(j->FlashWrite((tZyUInt32)fw.size(), fw.data()));
    CZyString version;
    EXPECT_FALSE(j->CheckAndActivate(version));
    size_t polls = 0;
    for (auto const& r : records("tu-step"))
        polls += r.text().find("step=flash-status status=5") != std::string::npos;
    EXPECT_EQ(24u, polls);
    EXPECT_TRUE(records("line-w").empty()); // no reset
}

TEST_F(CaymanUpdate, DmbLoaderBytesAndTheFlashedImage)
{
    periph::TimeScale const fast(kScale);
    ASSERT_NO_FATAL_FAILURE(clockedBoard("dmb"));
    Bytes const fw = periph::pattern(1 << 20, 5);
    EXPECT_EQ(0,
              run(object(std::string(fw.begin(), fw.end()), withDirana({{"Tag", "CaymanDMB1"}})), "CaymanDMB1", 60000));
    // Mode 0, the reset (active at 1), 800 single sync bytes, the start.
    auto const spiAt = records("spi", "/dev/spi20");
    ASSERT_GE(spiAt.size(), 800u + 1 + 10 + 3 + 256);
    EXPECT_TRUE(inOrder({"devctl /dev/spi20 cmd=8004050B in=00000000 out=", "line-w /dev/sysregs/DAB2Rst value=01",
                         "line-w /dev/sysregs/DAB2Rst value=00"}));
    for (size_t i = 0; i < 800; ++i)
        ASSERT_EQ("mode=0 mosi=01", spiAt[i].text().substr(spiAt[i].text().find("mode="), 14)) << i;
    EXPECT_NE(std::string::npos, spiAt[800].text().find("mosi=7A7A7A78 ")) << spiAt[800].text();
    EXPECT_TRUE(inOrder({"tu-step /dev/spi20 step=start-1 syncs=800", "tu-step /dev/spi20 step=phase-1 bytes=38796",
                         "devctl /dev/spi20 cmd=8004050B in=01000000 out=", "tu-step /dev/spi20 step=sync-2",
                         "tu-step /dev/spi20 step=start-2", "tu-step /dev/spi20 step=size mib=1",
                         "tu-step /dev/spi20 step=firmware bytes=1048576",
                         "tu-programmed /dev/spi20 bytes=1048576 crc=" + [&]
                             {
                                 char c[9];
                                 std::snprintf(c, sizeof c, "%08X", devsim::crc32(fw.data(), fw.size()));
                                 return std::string(c);
                             }()}));
    // The phase-1 image: nine blocks of 4096, one of 1932; the firmware in
    // 256 blocks, no empty block after the last full one.
    size_t blocks4096 = 0, short1932 = 0, fwBlocks = 0, empty = 0;
    bool phase2 = false;
    for (auto const& r : spiAt)
    {
        std::string const t = r.text();
        phase2 = phase2 || t.find("mosi=02020202 ") != std::string::npos;
        bool const is4096 = t.find("mosi=len=4096 ") != std::string::npos;
        (phase2 ? fwBlocks : blocks4096) += is4096;
        short1932 += t.find("mosi=len=1932 ") != std::string::npos;
        empty += t.find("mosi= ") != std::string::npos;
    }
    EXPECT_EQ(9u, blocks4096);
    EXPECT_EQ(1u, short1932);
    EXPECT_EQ(256u, fwBlocks);
    EXPECT_EQ(0u, empty);
    EXPECT_EQ(fw, periph::readBytes(image(), 0, fw.size()));
    EXPECT_NE(std::string::npos, tunerStatus().find("flash programmed, 1048576 bytes, crc ")) << tunerStatus();
    // The reference clock was started by its download files.
    EXPECT_TRUE(inOrder({"rc-step /dev/spi30 step=file-7 bytes=307", "rc-clock /dev/spi30 state=on"}));
}

TEST_F(CaymanUpdate, DmbFailedAttemptsAndRefusals)
{
    periph::TimeScale const fast(kScale);
    ASSERT_NO_FATAL_FAILURE(clockedBoard("dmb"));
    Bytes const fw = periph::pattern(3 * 4096, 6);
    EXPECT_EQ("ok", command("line DiranaRefClk 1")); // the clock is not started here
    // Every attempt gets a NACK: three attempts, then 0x3017.
    EXPECT_EQ("ok", command("set /dev/spi20 nack crc"));
    EXPECT_EQ(0x3017, run(object(std::string(fw.begin(), fw.end()), {{"Tag", "CaymanDMB"}, {"Dirana", "off"}}),
                          "CaymanDMB", 60000));
    EXPECT_EQ(3u, records("tu-step", "/dev/spi20").size() / 6); // start-1, phase-1, sync-2, start-2, size, firmware
    EXPECT_EQ(3u, records("line-w", "/dev/sysregs/DAB2Rst").size() / 2);
    EXPECT_TRUE(records("tu-programmed").empty());

    // A firmware shorter than one block is refused before the chip is touched.
    size_t const spiBefore = records("spi", "/dev/spi20").size();
    Bytes const small = periph::pattern(4095, 7);
    EXPECT_EQ(0x3017, run(object(std::string(small.begin(), small.end()), {{"Tag", "CaymanDMB"}, {"Dirana", "off"}}),
                          "CaymanDMB", 30000));
    EXPECT_EQ(spiBefore, records("spi", "/dev/spi20").size());
    EXPECT_EQ(6u, records("line-w", "/dev/sysregs/DAB2Rst").size());
}

TEST_F(CaymanUpdate, DmbPhaseTwoInTheWrongModeGetsNoAcknowledgement)
{
    ASSERT_NO_FATAL_FAILURE(clockedBoard("dmb"));
    EXPECT_EQ("ok", command("line DiranaRefClk 1"));
    // A plain client that never switches to mode 1.
    CZyIODevice reset, spi;
    ASSERT_TRUE(reset.open("/dev/sysregs/DAB2Rst", CZyIODevice::ACCESS_READ_WRITE));
    ASSERT_TRUE(spi.open("/dev/spi20", CZyIODevice::ACCESS_READ_WRITE));
    tZyUInt8 const on = 1, off = 0;
    ASSERT_EQ(1, reset.write(&on, 1, 1000));
    ASSERT_EQ(1, reset.write(&off, 1, 1000));
    tZyUInt8 const sync = 0x01;
    for (int i = 0; i < 800; ++i)
        ASSERT_EQ(1, spi.write(&sync, 1, 1000));
    tZyUInt8 const start[] = {0x7A, 0x7A, 0x7A, 0x78};
    ASSERT_EQ(4, spi.write(start, 4, 1000));
    for (size_t at = 0; at < SwdlTunerImages::kDmbSize; at += 4096)
    {
        int const n = (int)std::min<size_t>(4096, SwdlTunerImages::kDmbSize - at);
        ASSERT_EQ(n, spi.write(SwdlTunerImages::dmbPhase1 + at, n, 1000));
    }
    for (Bytes const& b : {Bytes{2, 2, 2, 2}, Bytes{0x77, 0x77, 0x77, 0x66}, Bytes{0, 0, 0, 1}})
        ASSERT_EQ(4, spi.write(b.data(), 4, 1000));
    tZyUInt8 rx[4] = {};
    spi.read(rx, 4, 1000);
    EXPECT_NE(SwdlTunerImages::START_ACK, rx[0]);
    EXPECT_FALSE(records("mode-mismatch", "/dev/spi20").empty());
    EXPECT_FALSE(records("tu-error", "/dev/spi20").empty());
    EXPECT_TRUE(inOrder({"tu-step /dev/spi20 step=phase-1 bytes=38796"}));
}

TEST_F(CaymanUpdate, HdLoaderAnswersEndTheJob)
{
    periph::TimeScale const fast(kScale);
    ASSERT_NO_FATAL_FAILURE(clockedBoard("hd"));
    Job::sBootstrap.store(1);
    Bytes const fw = periph::pattern(1 << 20, 8);
    struct
    {
        char const* nack;
        uint8_t answer;
    } const rows[] = {{"received", SwdlTunerImages::FILE_RECEIVED_NACK},
                      {"crc", SwdlTunerImages::FILE_CRC_NACK},
                      {"blank", SwdlTunerImages::FLASH_BLANK_NACK}};
    for (auto const& r : rows)
    {
        EXPECT_EQ("ok", command(std::string("set /dev/i2c/i2c_3/hd nack ") + r.nack));
        EXPECT_EQ(0x3017, run(object(std::string(fw.begin(), fw.end()), withDirana({{"Tag", "HD"}})), "HD", 120000))
            << r.nack;
        EXPECT_EQ(1, slog(r.nack == std::string("blank") ? "FLASH_BLANK_NACK"
                          : r.nack == std::string("crc") ? "CRC check FAILED"
                                                         : "File receive FAILED",
                          true))
            << r.nack;
    }
    // The loader's bytes: 800 single syncs, start, speed, 277 image writes of at most 128 bytes.
    EXPECT_EQ(3 * (800 + 64), i2cWrites({0x01}));
    // (The model's step record comes before the write's own.)
    EXPECT_TRUE(inOrder({"tu-step /dev/i2c/i2c_3/hd step=start-1 syncs=800", i2cW({0x7A, 0x7A, 0x7A, 0x63}),
                         "tu-step /dev/i2c/i2c_3/hd step=speed-1", i2cW({0, 0, 0, 0}),
                         "tu-step /dev/i2c/i2c_3/hd step=phase-1 bytes=35432", "tu-step /dev/i2c/i2c_3/hd step=start-2",
                         i2cW({0x71, 0x71, 0x71, 0x6D}), "tu-step /dev/i2c/i2c_3/hd step=speed-2", i2cW({0, 0, 0, 0}),
                         "tu-step /dev/i2c/i2c_3/hd step=size mib=1", i2cW({0, 0, 0, 1}),
                         "tu-step /dev/i2c/i2c_3/hd step=firmware bytes=1048576"}));
    size_t pieces = 0, last = 0;
    for (auto const& r : records("i2c-w", kHdPath))
    {
        pieces += r.text().find("data=len=128 ") != std::string::npos;
        last += r.text().find("data=len=104 ") != std::string::npos;
    }
    EXPECT_EQ(3u, last); // 276 pieces of 128 and one of 104 for each image
    EXPECT_EQ(3u * (276 + 8192), pieces);
    EXPECT_TRUE(records("tu-programmed").empty());

    // 1 MiB + 1 is refused in phase 2, without a size message.
    EXPECT_EQ("ok", command("set /dev/i2c/i2c_3/hd nack none"));
    Bytes const odd = periph::pattern((1 << 20) + 1, 9);
    EXPECT_EQ(0x3017, run(object(std::string(odd.begin(), odd.end()), withDirana({{"Tag", "IBOC"}})), "IBOC", 120000));
    EXPECT_EQ(1, slog("Phase2 - cannot handle FW with size 1048577(1MB)", true));
    EXPECT_EQ(3, i2cWrites({0, 0, 0, 1}));
}

TEST_F(CaymanUpdate, ReferenceClockStarts)
{
    ASSERT_NO_FATAL_FAILURE(clockedBoard("dmb"));
    // Six keys: the ROM start, ten messages with the long wait after the fifth.
    swdljobtest::tParams six = withDirana({{"Tag", "CaymanDMB"}}, 6);
    Bytes const small = periph::pattern(100, 1); // refused after the start
    auto const t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(0x3017, run(object(std::string(small.begin(), small.end()), six), "CaymanDMB", 60000));
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count(),
              10001);
    EXPECT_TRUE(inOrder({"rc-step /dev/spi30 step=rom-1 data=E100000001", "rc-step /dev/spi30 step=rom-5 data=02E8",
                         "rc-step /dev/spi30 step=rom-10 data=00102652", "rc-clock /dev/spi30 state=on"}));
    size_t const i2c = records("i2c-w", "/dev/i2c/i2c_0/dirana3").size();
    EXPECT_EQ(10u, i2c);

    // "Dirana" "off": no ROM start; the download start still runs.
    EXPECT_EQ(0x3017, run(object(std::string(small.begin(), small.end()), {{"Tag", "CaymanDMB"}, {"Dirana", "off"}}),
                          "CaymanDMB", 30000));
    EXPECT_EQ(i2c, records("i2c-w", "/dev/i2c/i2c_0/dirana3").size());
    EXPECT_EQ(0x3017, run(object(std::string(small.begin(), small.end()),
                                 withDirana({{"Tag", "CaymanDMB"}, {"Dirana", "off"}})),
                          "CaymanDMB", 30000));
    // start message, three set-up messages and the version query.
    EXPECT_EQ(i2c + 5, records("i2c-w", "/dev/i2c/i2c_0/dirana3").size());
    std::vector<std::string> want;
    for (int f = 1; f <= 7; ++f)
        want.push_back("rc-step /dev/spi30 step=file-" + std::to_string(f) +
                       " bytes=" + std::to_string(f == 2 ? 2100 : 300 + f));
    want.push_back("rc-step /dev/spi30 step=setup-3 data=C90101");
    want.push_back("rc-step /dev/spi30 step=version-query data=F40004");
    EXPECT_TRUE(inOrder(want));
    // File pieces of at most 1024 bytes: file 2 (2100 bytes) in 1024, 1024, 52.
    size_t full = 0;
    for (auto const& r : records("spi", "/dev/spi30"))
        full += r.text().find("mosi=len=1024 ") != std::string::npos;
    EXPECT_EQ(2u, full);

    // A file whose SPI write is short five times: 0x3014 (file 1 begins with 63).
    EXPECT_EQ("ok", command("fault short /dev/spi30 req=spi match=63 count=5 k=0"));
    EXPECT_EQ(0x3014, run(object(std::string(small.begin(), small.end()), withDirana({{"Tag", "CaymanDMB"}})),
                          "CaymanDMB", 30000));
}

TEST_F(CaymanUpdate, JobEnds)
{
    // No chip device: 0x3013 (the ROM start of the clock only traces its failure).
    EXPECT_EQ(0x3013, run(object("abc", {{"Tag", "HD"}, {"Dirana", "off"}}), "HD", 30000));
    ASSERT_NO_FATAL_FAILURE(hdBoard());
    // An empty delivery gets one second chance per process: then 0x3022.
    EXPECT_EQ(0x3022, run(object("", {{"Tag", "CaymanHD"}, {"Dirana", "off"}}), "CaymanHD", 30000));
    EXPECT_EQ(1, slog("give it a 2nd chance"));
    EXPECT_EQ(0x3022, run(object("", {{"Tag", "CaymanHD"}, {"Dirana", "off"}}), "CaymanHD", 30000));
    EXPECT_EQ(1, slog("give it a 2nd chance"));
    // More bytes than announced are refused, never copied.
    std::unique_ptr<Job> j(new Job(object("abcd", {{"Tag", "CaymanHD"}}), 0, kHdPath, Job::VARIANT_HD, 1));
    tZyUInt8 big[64] = {};
    j->receiveData(big, sizeof big);
    EXPECT_EQ(Job::eError, j->getState());
    EXPECT_EQ(0x3017u, j->getResultCode());
}
} // namespace

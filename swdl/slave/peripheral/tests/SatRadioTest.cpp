// The satellite-radio module's link layer and flash job against the
// satradio model: frames as the model logs them, the speed switch, the
// update protocol and the module's faults.
#include "PeriphTestKit.hpp"

#include <swdlperiph/SiriusXMFlashFile.hpp>
#include <swdlperiph/SiriusXmLink.hpp>

#include <swdl_common/GSwdlToolbox.hpp>

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
using periph::Bytes;

// Two upper-case digits a byte with no separators, {0x0E, 0x81} giving "0E81": the form of the
// log's frame field and of the model's send command.
std::string hexOf(Bytes const& b)
{
    std::string s;
    char two[3];
    for (uint8_t v : b)
    {
        std::snprintf(two, sizeof two, "%02X", v);
        s += two;
    }
    return s;
}

// A frame around payload, its check value computed.
Bytes frameOf(uint8_t seq, uint8_t type, Bytes const& payload)
{
    // The length field holds the payload size alone, high byte first: a payload of 257 bytes is
    // written as 01 01.
    Bytes f = {0xDE, 0xC6, seq, type, (uint8_t)(payload.size() >> 8), (uint8_t)payload.size()};
    f.insert(f.end(), payload.begin(), payload.end());
    // The check value covers the two sync bytes, the sequence number, type, length and payload,
    // and follows high byte first. It comes from the link layer's own function, so frames built
    // here cannot reveal a mistake in that function; the literal vectors of the next test do that.
    uint16_t const cv = CSiriusXmLinkLayer::calcCheckValue(f.data(), (tZyUInt32)f.size());
    f.push_back((uint8_t)(cv >> 8));
    f.push_back((uint8_t)cv);
    return f;
}

// Literal results tie the check function down independently of frameOf. The second and third rows
// are whole frames without their check bytes; the third is the start frame that the two-packet
// flash test expects to end in CC AC. The empty row covers length zero, where the data pointer may
// be null.
TEST(SatRadioCheckValue, FixedVectors)
{
    struct
    {
        Bytes bytes;
        uint16_t cv;
    } const rows[] = {
        {{'a', 'b', 'c'}, 0x4D25},
        {{0xDE, 0xC6, 0x01, 0x01, 0x00, 0x03, 0x0E, 0x81, 0x03}, 0x6640},
        {{0xDE, 0xC6, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x04, 0x00}, 0xCCAC},
        {{}, 0x0000},
    };
    for (auto const& r : rows)
        EXPECT_EQ(r.cv, CSiriusXmLinkLayer::calcCheckValue(r.bytes.data(), (tZyUInt32)r.bytes.size()))
            << hexOf(r.bytes);
}

class SatRadio : public periph::PeriphTest
{
protected:
    std::string flashImage() { return world().dir() + "/satradio.flash"; }
    // Anything in extra lands on the device line itself. startBoard's fatal assertions return only
    // from startBoard, so this wrapper, and each test that calls it, needs ASSERT_NO_FATAL_FAILURE
    // to stop as well.
    void board(std::string const& extra = "")
    {
        ASSERT_NO_FATAL_FAILURE(
            startBoard("device satradio /dev/ser4 size=131072 image=" + flashImage() + " " + extra + "\n"));
    }
    std::string firmware() { return fsRoot() + "/tmp/Sirius_XM_FW.bin"; }
    int flash(swdljobtest::tParams params = {{"Tag", "XM_FLASH"}}, int timeoutMs = 60000)
    {
        return run(object("", params), "XM_FLASH", timeoutMs);
    }
    // Cuts the answer from "state=" to the end of that line. Without such a field the whole answer
    // is returned, so that a failing check still prints something useful.
    std::string status()
    {
        std::string const all = devsim::test::controlAsk("radio", "status");
        size_t const at = all.find("state=");
        return at == std::string::npos ? all : all.substr(at, all.find('\n', at) - at);
    }
    static std::string rx(Bytes const& f) { return "xm-rx /dev/ser4 " + devsim::TransactionLog::bytes("frame", f); }
    // The frames the module took, as hex.
    std::vector<std::string> received()
    {
        std::vector<std::string> out;
        for (auto const& r : records("xm-rx"))
            out.push_back(*r.field("frame"));
        return out;
    }
    // Compares the full text of a record, so a prefix counts as no match.
    size_t count(std::string const& text)
    {
        size_t n = 0;
        for (auto const& r : records())
            if (r.text() == text)
                ++n;
        return n;
    }
    // The time of match number nth, counted from 0. The text is compared first, so nth goes down
    // only on a match. A missing record gives -1, which makes a difference of two times
    // meaningless; the spacing checks therefore follow an inOrder check of the same lines.
    int64_t ns(std::string const& text, size_t nth = 0)
    {
        for (auto const& r : records())
            if (r.text() == text && nth-- == 0)
                return r.ns;
        return -1;
    }
};

TEST_F(SatRadio, FlashOfTwoPacketsFromPowerCycleToRestart)
{
    ASSERT_NO_FATAL_FAILURE(board());
    // One byte more than a 256-byte packet, the smallest image that needs two: id 0 carries 256
    // bytes and id 1 carries 1.
    Bytes const image = periph::pattern(257, 4);
    periph::writeBytes(firmware(), image);
    EXPECT_EQ(0, flash());
    // Power cycle and reset, then the start command at 57600 Bd, then the
    // protocol at 921600 Bd.
    std::vector<std::string> const lines = {lineW("DAB2Rst", 1), lineW("SDARS_PWR_EN", 0), lineW("SDARS_PWR_EN", 1),
                                            lineW("DAB2Rst", 0)};
    EXPECT_TRUE(inOrder({lines[0], lines[1], lines[2], lines[3], "xm-state /dev/ser4 state=normal baud=57600",
                         rx({0xDE, 0xC6, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x04, 0x00, 0xCC, 0xAC}),
                         "xm-start /dev/ser4 status=0", "xm-state /dev/ser4 state=download baud=921600"}));
    // Lower bounds only, in nanoseconds: at least 190 ms between power off and power on, then at
    // least 290 ms until the reset is released. A slow machine lengthens the gaps and still
    // passes.
    EXPECT_GE(ns(lines[2]) - ns(lines[1]), 190 * 1000000LL);
    EXPECT_GE(ns(lines[3]) - ns(lines[2]), 290 * 1000000LL);
    std::vector<std::string> const r = received();
    // Fatal, because entries up to r[8] are read below. r[0] is the start frame with sequence
    // number 0, so the frame with number n stands at r[n]. r[7], the packet with id 0, is not
    // compared here; the stored CRC and the flash contents cover its data.
    ASSERT_GE(r.size(), 9u);
    // The first frame of the job carries sequence number 1.
    EXPECT_EQ(hexOf(frameOf(1, 1, {0x00, 0x20, 0x01, 0x01, 0x02, 0x02, 0x02, 0x00, 0x4C, 0x00, 0x00, 0x00, 0x00})),
              r[1]);
    EXPECT_EQ(hexOf(frameOf(2, 1, {0x40, 0x20, 0x11})), r[2]);
    EXPECT_EQ(hexOf(frameOf(3, 1, {0x40, 0xC0, 0x21})), r[3]);
    EXPECT_EQ(hexOf(frameOf(4, 1, {0x40, 0xC1, 0x31})), r[4]);
    EXPECT_EQ(hexOf(frameOf(5, 1, {0x0E, 0x82, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02})), r[5]);
    EXPECT_EQ(hexOf(frameOf(6, 1, {0x4E, 0x84, 0x41})), r[6]);
    // The two bytes before the data are the packet id, here 1, and the data are the single byte
    // left over after the first 256.
    Bytes last = {0x0E, 0x83, 0x02, 0x00, 0x01, image[256]};
    EXPECT_EQ(hexOf(frameOf(8, 1, last)), r[8]);
    // Looking at the last entry also shows that no further frame followed this one.
    EXPECT_EQ(hexOf(frameOf(9, 1, {0x0E, 0x81, 0x03})), r.back());
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08X", devsim::crc32(image.data(), image.size()));
    EXPECT_TRUE(inOrder({"xm-packet /dev/ser4 id=0 bytes=256", "xm-packet /dev/ser4 id=1 bytes=1",
                         std::string("xm-stored /dev/ser4 bytes=257 crc=") + crc, lineW("DAB2Rst", 1),
                         lineW("DAB2Rst", 0), "xm-restart /dev/ser4 bytes=257"}));
    EXPECT_NE(std::string::npos, status().find("firmware 257 bytes programmed, restarted")) << status();
    // Only the first 257 bytes are compared, as the device is declared with 131072.
    EXPECT_EQ(image, periph::readBytes(flashImage(), 0, 257));
    EXPECT_FALSE(std::filesystem::exists(firmware()));
    EXPECT_TRUE(records("xm-error").empty());
}

TEST_F(SatRadio, VersionOnlyPrintsElevenLinesAndKeepsFiles)
{
    ASSERT_NO_FATAL_FAILURE(board());
    periph::writeBytes(fsRoot() + "/tmp/other.bin", {1, 2});
    ::testing::internal::CaptureStdout();
    // Output is captured around the job alone and fetched before the first check, so failure
    // messages of the checks themselves are not swallowed.
    int const result = flash({{"Tag", "XM_FLASH"}, {"Version", ""}});
    std::string const out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(0, result);
    // Searched as one string, so the order of the lines, the column padding and the absence of
    // lines in between are checked together. The heading and ten values make the eleven lines.
    EXPECT_NE(std::string::npos, out.find("Sirius Module Version:\n"
                                          "ModuleType       1.2.3\n"
                                          "ModuleHWRev      4.5.6\n"
                                          "ModSWRev         7.8.9\n"
                                          "SXIRev           10.11.12\n"
                                          "BBRev            13.14.15\n"
                                          "HDecRev          16.17.18\n"
                                          "RFRev            19.20.21\n"
                                          "Capability Mask  0x1234\n"
                                          "Buffer Duration  300\n"
                                          "SPLRev           3.2.1\n"))
        << out;
    EXPECT_TRUE(records("xm-erase").empty());
    EXPECT_TRUE(std::filesystem::exists(fsRoot() + "/tmp/other.bin"));
}

TEST_F(SatRadio, MissingOrEmptyFirmwareFile)
{
    ASSERT_NO_FATAL_FAILURE(board());
    EXPECT_EQ(0x1203, flash());
    // An empty file gives the same result as a missing one, and the job removes it. No frame
    // reaches the module in either case.
    periph::writeBytes(firmware(), {});
    EXPECT_EQ(0x1203, flash());
    EXPECT_FALSE(std::filesystem::exists(firmware()));
    EXPECT_TRUE(records("xm-rx").empty());
}

TEST_F(SatRadio, PortThatCannotBeOpenedEndsWithNotReachable)
{
    // No board: neither lines nor port; every attempt fails at once.
    periph::writeBytes(firmware(), periph::pattern(10, 1));
    // The ten-byte file gets the job past the file check, so the result is 0x3011 and not the
    // 0x1203 of a missing file. The file is removed after this failure too.
    EXPECT_EQ(0x3011, flash());
    EXPECT_FALSE(std::filesystem::exists(firmware()));
}

// Faults of the module that a later send or attempt recovers from.
TEST_F(SatRadio, FaultsRecovered)
{
    struct
    {
        char const* fault;
        std::string check; // a record text that must appear twice (or more)
        // With 0 the count is skipped, as in the last row, and the row is judged by its result,
        // flash contents and status.
        size_t atLeast;
    } const rows[] = {
        // Five failed start answers: the first attempt's preparation fails.
        {"fault busy /dev/ser4 req=xm-start count=5 k=1", "xm-start /dev/ser4 status=1", 5},
        // A wrong check value: the packet is sent again.
        {"fault corrupt /dev/ser4 req=xm-packet match=0E83020001", "xm-packet /dev/ser4 id=1 bytes=1", 2},
        // SC_MSG_FAIL: a new attempt with erase.
        {"fault nak /dev/ser4 req=xm-packet match=0E83020001", "xm-erase /dev/ser4 packets=2", 2},
        // A frame longer than the buffer before the answer: dropped.
        {"fault short /dev/ser4 req=xm-packet match=0E83020000 k=300", "xm-packet /dev/ser4 id=0 bytes=256", 1},
        // An advisory before the answer: confirmed with its TID.
        {"fault busy /dev/ser4 req=xm-packet match=0E83020000",
         "xm-rx /dev/ser4 " + devsim::TransactionLog::bytes("frame", frameOf(8, 1, {0x40, 0xC0, 0x22})), 1},
        // The first advisory late: the configuration indication again.
        {"fault busy /dev/ser4 req=xm-advisory", "xm-tx /dev/ser4 frame=", 0},
    };
    // Counts tell a resend from a new attempt: the wrong check value logs packet 1 twice, while
    // the refused packet leads to a second erase. In the advisory row, packet 0 has sequence
    // number 7, so the confirmation takes 8, which packet 1 has in a run without faults.
    for (auto const& r : rows)
    {
        SCOPED_TRACE(r.fault);
        // The old host goes before its files are removed and before startBoard builds the next
        // one; startBoard alone would construct the new host while the old still existed. Removing
        // the image and its state file keeps one row's programmed firmware from satisfying the
        // next.
        mHost.reset();
        std::remove(flashImage().c_str());
        std::remove((flashImage() + ".state").c_str());
        ASSERT_NO_FATAL_FAILURE(board());
        // A fault that was not accepted would let the row pass as an ordinary flash, so this is
        // fatal.
        ASSERT_EQ("ok", command(r.fault));
        Bytes const image = periph::pattern(257, 7);
        periph::writeBytes(firmware(), image);
        EXPECT_EQ(0, flash());
        if (r.atLeast > 0)
        {
            EXPECT_GE(count(r.check), r.atLeast);
        }
        EXPECT_EQ(image, periph::readBytes(flashImage(), 0, 257));
        EXPECT_NE(std::string::npos, status().find("firmware 257 bytes programmed, restarted")) << status();
    }
}
} // namespace

namespace
{
// The link layer on the port the model serves, after the real preparation.
TEST_F(SatRadio, LinkLayerReadsFramesOffTheStream)
{
    ASSERT_NO_FATAL_FAILURE(board());
    CSiriusXmLinkLayer link;
    ASSERT_TRUE(link.Init());
    Bytes const msg = frameOf(9, 1, {0x80, 0x20, 0x05, 0x00});
    Bytes const keepAlive = frameOf(3, 0, {});
    Bytes const big = frameOf(4, 1, Bytes{0xCE, 0x83, 0x07, 0x01, 0x00, 0x00});
    // Flipping one bit of the last check byte leaves the payload intact, so the check value is the
    // sole reason to refuse the frame.
    Bytes bad = msg;
    bad.back() ^= 0x01;
    struct
    {
        char const* what;
        Bytes sent;
        tZyUInt32 capacity;
        bool ok;
        Bytes payload;
    } const rows[] = {
        {"noise before the sync", periph::pattern(0, 0), 16, true, {0x80, 0x20, 0x05, 0x00}},
        {"a keep-alive frame, then the message", keepAlive, 16, true, {0x80, 0x20, 0x05, 0x00}},
        {"longer than the buffer", big, 4, false, {0xCE, 0x83, 0x07}},
        {"a wrong check value", bad, 16, false, {}},
    };
    for (auto const& r : rows)
    {
        SCOPED_TRACE(r.what);
        Bytes sent = r.sent;
        // The table entry is an empty placeholder. These bytes contain a first sync byte followed
        // by a wrong second one, so the reader has to give up a half-matched sync and keep
        // searching.
        if (std::string(r.what) == "noise before the sync")
            sent = {0x11, 0xDE, 0x05};
        // Rows that must fail send their frame alone; with the good message behind it, Read could
        // find something valid to return.
        if (r.ok)
            sent.insert(sent.end(), msg.begin(), msg.end());
        ASSERT_EQ("ok", command("set /dev/ser4 send " + hexOf(sent)));
        tZyUInt8 buffer[16] = {};
        // The size goes in as the capacity and comes back as the number of bytes delivered, on
        // failure too: the six-byte payload with capacity 4 returns false and reports 3.
        tZyUInt32 size = r.capacity;
        EXPECT_EQ(r.ok, link.Read(buffer, size, 500));
        ASSERT_EQ(r.payload.size(), size);
        EXPECT_EQ(r.payload, Bytes(buffer, buffer + size));
        // Drops what a row left unread, so that the rest of an over-long frame is not taken for
        // the start of the next row.
        link.PurgeComm();
    }
    // Keep-alive frames past the time-out: false after the first late one.
    ASSERT_EQ("ok", command("set /dev/ser4 keepalive 20"));
    tZyUInt8 buffer[16];
    tZyUInt32 size = sizeof buffer;
    tZyUInt64 const start = CGSwdlToolbox::getMonotonicMs();
    // Keep-alive frames go on arriving during this call. The upper bound of 400 ms shows that they
    // do not restart the 100 ms wait.
    EXPECT_FALSE(link.Read(buffer, size, 100));
    tZyUInt64 const took = CGSwdlToolbox::getMonotonicMs() - start;
    EXPECT_EQ(0u, size);
    EXPECT_GE(took, 100u);
    EXPECT_LT(took, 400u);
    ASSERT_EQ("ok", command("set /dev/ser4 keepalive 0"));
    // The first frame after construction carries sequence number 1, the next 2.
    tZyUInt8 const prog[3] = {0x0E, 0x81, 0x03};
    ASSERT_TRUE(link.Write(prog, 3));
    ASSERT_TRUE(link.Write(prog, 3));
    // The log is read only after the second frame has appeared in it, since the model logs in its
    // own time.
    ASSERT_TRUE(devsim::test::waitForLog(logFile(), "xm-rx /dev/ser4 frame=DEC6020100030E8103"));
    std::vector<std::string> const r = received();
    ASSERT_GE(r.size(), 2u);
    // Counted from the end because Init's own frames come earlier in the log. This literal
    // includes the check value 6640 from the fixed vectors, so it does not depend on frameOf.
    EXPECT_EQ("DEC6010100030E81036640", r[r.size() - 2]);
    EXPECT_EQ(hexOf(frameOf(2, 1, {0x0E, 0x81, 0x03})), r.back());
}

// Five answers with status 1: the preparation fails; the job tries again.
TEST_F(SatRadio, StartAnswersWithStatusOneFailThePreparation)
{
    ASSERT_NO_FATAL_FAILURE(board());
    ASSERT_EQ("ok", command("fault busy /dev/ser4 req=xm-start count=5 k=1"));
    // Called directly, without the job and its further attempts. Exactly five start records show
    // that the preparation gives up after the fifth answer; the fault is then used up, and the
    // second call succeeds with its first start.
    EXPECT_FALSE(CSiriusXmBaudrateAdjust::getInstance().PrepSerialAndModuleForDownload("/dev/ser4"));
    EXPECT_EQ(5u, count("xm-start /dev/ser4 status=1"));
    EXPECT_TRUE(records("xm-start").size() == 5u);
    EXPECT_TRUE(CSiriusXmBaudrateAdjust::getInstance().PrepSerialAndModuleForDownload("/dev/ser4"));
    EXPECT_EQ(1u, count("xm-start /dev/ser4 status=0"));
}
} // namespace

namespace
{
// A module that answers a packet with nothing: 200 sends, then a new
// attempt that succeeds once the module answers again. Each send waits
// 300 ms for an answer: here a quarter of it (the other rows keep it).
TEST_F(SatRadio, SilentPacketIsSentTwoHundredTimesThenANewAttempt)
{
    // Restored by the destructor, also when an assertion leaves the test early. 200 waits of 75 ms
    // take about 15 s in place of 60 s.
    periph::TimeScale const fast(4);
    ASSERT_NO_FATAL_FAILURE(board());
    ASSERT_EQ("ok", command("fault timeout /dev/ser4 req=xm-packet match=0E83020000 count=200"));
    Bytes const image = periph::pattern(100, 3);
    periph::writeBytes(firmware(), image);
    EXPECT_EQ(0, flash({{"Tag", "XM_FLASH"}}, 180000));
    // 100 bytes fit one packet, so id 0 is the only one: 200 unanswered sends and one answered in
    // the second attempt make 201. Each attempt erases once, hence two erase records.
    EXPECT_EQ(201u, count("xm-packet /dev/ser4 id=0 bytes=100"));
    EXPECT_EQ(2u, count("xm-erase /dev/ser4 packets=1"));
    EXPECT_NE(std::string::npos, status().find("firmware 100 bytes programmed, restarted")) << status();
}
} // namespace

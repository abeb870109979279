// The AVR controller jobs against the avr model: the programming
// instructions as the model logs them, programming mode by reset pulses or
// by the boot loader, refused images and the faults of a controller.
#include "PeriphTestKit.hpp"

#include <swdlperiph/GSwdlAtmegaUpdate.hpp>
#include <swdlperiph/ZyJobOnOffController.hpp>

namespace
{
using periph::asString;
using periph::Bytes;
using periph::withCrc;

struct SController
{
    char const* tag;
    char const* spi;
    char const* board; // the model's keys besides the path
};
SController const kFmVics = {"FMVICS", "/dev/spi20", "reset=DT_IBOC_RESET"};
SController const kDiag = {"DIAG", "/dev/spi30", "reset=DIAGADC_RST"};
SController const kOnOff = {"PWC", "/dev/spi31", "entry=bootloader"};

class AvrJobs : public periph::PeriphTest
{
protected:
    std::string flashFile() { return world().dir() + "/avr.flash"; }
    void board(SController const& c, std::string const& extra = "")
    {
        mHost.reset(); // one host of the board at a time
        std::remove(flashFile().c_str());
        std::remove((flashFile() + ".state").c_str());
        ASSERT_NO_FATAL_FAILURE(startBoard(std::string("device avr ") + c.spi + " " + c.board +
                                           " image=" + flashFile() + " " + extra + "\n"));
    }
    int flash(SController const& c, Bytes const& image, int timeoutMs = 30000)
    {
        return run(object(asString(image), {{"Tag", c.tag}}), c.tag, timeoutMs);
    }
    // The instructions sent, as hex, in order.
    std::vector<std::string> sent(SController const& c)
    {
        std::vector<std::string> out;
        for (auto const& r : records("spi", c.spi))
            out.push_back(*r.field("mosi"));
        return out;
    }
    std::vector<std::string> sentStarting(SController const& c, std::string const& prefix)
    {
        std::vector<std::string> out;
        for (std::string const& s : sent(c))
            if (s.compare(0, prefix.size(), prefix) == 0)
                out.push_back(s);
        return out;
    }
    std::vector<std::string> lineWrites(std::string const& name)
    {
        std::vector<std::string> out;
        for (auto const& r : records("line-w", "/dev/sysregs/" + name))
            out.push_back(*r.field("value"));
        return out;
    }
    std::string status()
    {
        std::string const all = devsim::test::controlAsk("radio", "status");
        size_t const at = all.find("signature=");
        return at == std::string::npos ? all : all.substr(at, all.find('\n', at) - at);
    }
    // The position of an instruction in what was sent (its size when absent).
    long at(SController const& c, std::string const& instr)
    {
        std::vector<std::string> const s = sent(c);
        return std::find(s.begin(), s.end(), instr) - s.begin();
    }
    bool modelErrors() { return !records("avr-error").empty(); }
};

TEST(AvrPageSize, TableOfSignatures)
{
    struct
    {
        uint32_t signature;
        uint32_t bytes;
    } const rows[] = {
        {0x1E9205, 64},  {0x1E930A, 64},  {0x1E9406, 128}, {0x1E9405, 128}, {0x1E9503, 64},
        {0x1E9504, 64},  {0x1E950B, 128}, {0x1E950C, 128}, {0x1E9603, 256}, {0x1E9604, 128},
        {0x1E9608, 256}, {0x1E9703, 256}, {0x1E9704, 256}, {0x1E9801, 256}, {0x1E9802, 256},
        {0x1E910C, 32},  {0x1E9208, 64},  {0x1E930D, 64},  {0x1E9999, 64}, // unknown: 32 words
    };
    for (auto const& r : rows)
        EXPECT_EQ(r.bytes, CGSwdlAtmegaUpdate::getFlashPageSize(r.signature)) << std::hex << r.signature;
}

TEST_F(AvrJobs, FmVicsInstructionsAndPages)
{
    ASSERT_NO_FATAL_FAILURE(board(kFmVics, "signature=1E9205 lock=3F lfuse=E2 hfuse=DD efuse=F9"));
    Bytes const payload = periph::pattern(130, 3); // two pages of 32 words and one word
    EXPECT_EQ(0, flash(kFmVics, withCrc(payload)));
    std::vector<std::string> const s = sent(kFmVics);
    ASSERT_GT(s.size(), 10u);
    // The reset pulse 1, 0, then Programming Enable with its echo in byte 2.
    EXPECT_EQ((std::vector<std::string>{"01", "00"}), lineWrites("DT_IBOC_RESET"));
    EXPECT_TRUE(inOrder({"spi /dev/spi20 mode=0 mosi=AC530000 miso=FFAC5300"}));
    // Identification: enable, signature, lock, extended, high and low fuses.
    EXPECT_EQ((std::vector<std::string>{"AC530000", "AC530000", "30000000", "30000100", "30000200", "58000000",
                                        "50080000", "58080000", "50000000", "AC800000", "F0000000"}),
              std::vector<std::string>(s.begin(), s.begin() + 11));
    EXPECT_TRUE(inOrder(
        {"spi /dev/spi20 mode=0 mosi=30000100 miso=FF300092", "spi /dev/spi20 mode=0 mosi=58000000 miso=FF58003F",
         "spi /dev/spi20 mode=0 mosi=50080000 miso=FF5008F9", "spi /dev/spi20 mode=0 mosi=58080000 miso=FF5808DD",
         "spi /dev/spi20 mode=0 mosi=50000000 miso=FF5000E2"}));
    // A page write at each boundary and after the last word.
    EXPECT_EQ((std::vector<std::string>{"4C000000", "4C002000", "4C004000"}), sentStarting(kFmVics, "4C"));
    char load[16];
    std::snprintf(load, sizeof load, "40001F%02X", payload[62]);
    EXPECT_EQ(at(kFmVics, load) + 2, at(kFmVics, "4C000000")); // its high byte between
    std::snprintf(load, sizeof load, "480000%02X", payload[129]);
    EXPECT_EQ(at(kFmVics, load) + 1, at(kFmVics, "4C004000"));
    // The blank check and the verify read each word low, then high.
    EXPECT_EQ(2 * 65u, sentStarting(kFmVics, "2000").size());
    EXPECT_EQ(at(kFmVics, "20004000") + 1, at(kFmVics, "28004000"));
    EXPECT_EQ(payload, periph::readBytes(flashFile(), 0, payload.size()));
    EXPECT_FALSE(modelErrors());
    EXPECT_NE(std::string::npos, status().find("flash verified: 130 bytes")) << status();
    // The reset stays held: the line keeps its last level.
    EXPECT_EQ((std::vector<std::string>{"01", "00"}), lineWrites("DT_IBOC_RESET"));
}

TEST_F(AvrJobs, PageWritesOfLargerPages)
{
    struct
    {
        char const* signature;
        std::vector<std::string> writes;
    } const rows[] = {
        {"1E9406", {"4C000000", "4C004000", "4C008000", "4C00C000", "4C010000"}}, // 64 words
        {"1E9608", {"4C000000", "4C008000", "4C010000"}},                         // 128 words
    };
    Bytes const payload = periph::pattern(600, 4);
    for (auto const& r : rows)
    {
        ASSERT_NO_FATAL_FAILURE(board(kFmVics, std::string("signature=") + r.signature));
        EXPECT_EQ(0, flash(kFmVics, withCrc(payload))) << r.signature;
        EXPECT_EQ(r.writes, sentStarting(kFmVics, "4C")) << r.signature;
        // Word 0x100 is read with address byte 01.
        EXPECT_EQ(at(kFmVics, "20010000") + 1, at(kFmVics, "28010000")) << r.signature;
        EXPECT_GT((long)sent(kFmVics).size(), at(kFmVics, "28010000")) << r.signature;
        EXPECT_EQ(payload, periph::readBytes(flashFile(), 0, payload.size())) << r.signature;
        EXPECT_FALSE(modelErrors()) << r.signature;
    }
}

TEST_F(AvrJobs, EachControllerProgramsItsImage)
{
    for (SController const* c : {&kFmVics, &kDiag, &kOnOff})
    {
        ASSERT_NO_FATAL_FAILURE(board(*c));
        Bytes const payload = periph::pattern(61, 5); // odd: padded with FF
        EXPECT_EQ(0, flash(*c, withCrc(payload))) << c->tag;
        Bytes padded = payload;
        padded.push_back(0xFF);
        EXPECT_EQ(padded, periph::readBytes(flashFile(), 0, padded.size())) << c->tag;
        EXPECT_EQ("48001EFF", sentStarting(*c, "48").back()) << c->tag;
        EXPECT_FALSE(modelErrors()) << c->tag;
        EXPECT_NE(std::string::npos, status().find("flash verified: 62 bytes")) << status();
    }
    // The on/off controller's boot loader took the switch; the application
    // key restarted the application.
    // (A model's record of an instruction comes before the instruction's.)
    EXPECT_TRUE(
        inOrder({"avr-boot /dev/spi31 state=bootloader", "spi /dev/spi31 mode=0 mosi=5AA50FF0 miso=FFFFFFFF",
                 "spi /dev/spi31 mode=0 mosi=AC530000 miso=FFAC5300", "avr-boot /dev/spi31 key=written",
                 "spi /dev/spi31 mode=0 mosi=A15AA500 miso=FFA15AA5", "avr-mode /dev/spi31 state=application"}));
    EXPECT_NE(std::string::npos, status().find("state=application")) << status();
}

TEST_F(AvrJobs, DiagnosisReleasesItsReset)
{
    ASSERT_NO_FATAL_FAILURE(board(kDiag));
    EXPECT_EQ(0, flash(kDiag, withCrc(periph::pattern(40, 6))));
    EXPECT_EQ((std::vector<std::string>{"00", "01", "00", "01"}), lineWrites("DIAGADC_RST"));
    EXPECT_NE(std::string::npos, status().find("state=application")) << status();
}

TEST_F(AvrJobs, RefusedImagesLeaveTheControllerAlone)
{
    ASSERT_NO_FATAL_FAILURE(board(kFmVics));
    Bytes badCrc = withCrc(periph::pattern(64, 7));
    badCrc.back() ^= 0x01;
    struct
    {
        char const* what;
        Bytes image;
        int result;
    } const rows[] = {
        {"zero size", {}, 0},
        {"CRC that does not match", badCrc, 0x3015},
        {"more than 16-bit addresses reach", withCrc(periph::pattern(70000, 8)), 0x3022},
    };
    for (auto const& r : rows)
    {
        EXPECT_EQ(r.result, flash(kFmVics, r.image)) << r.what;
        EXPECT_TRUE(records("open").empty()) << r.what;
        EXPECT_TRUE(records("line-w").empty()) << r.what;
    }
}

TEST_F(AvrJobs, UnknownSignatureEndsAfterTheFuses)
{
    ASSERT_NO_FATAL_FAILURE(board(kFmVics, "signature=1E8205"));
    EXPECT_EQ(0x3017, flash(kFmVics, withCrc(periph::pattern(64, 9))));
    EXPECT_EQ("50000000", sent(kFmVics).back());
    EXPECT_EQ(1, slog("[SWDL] ATmega: unknown signature = 1E8205"));
}

TEST_F(AvrJobs, ImageLargerThanTheFlashIsRefusedBeforeTheErase)
{
    ASSERT_NO_FATAL_FAILURE(board(kFmVics, "signature=1E910C")); // 2 KB
    EXPECT_EQ(0x3022, flash(kFmVics, withCrc(periph::pattern(2050, 10))));
    EXPECT_TRUE(sentStarting(kFmVics, "AC80").empty());
    EXPECT_TRUE(sentStarting(kFmVics, "40").empty());
}

TEST_F(AvrJobs, FmVicsAttemptsAlternateThePulse)
{
    // The first attempt's eleven polls see no echo; the second pulse (0, 1)
    // releases the reset, the third (1, 0) enters.
    ASSERT_NO_FATAL_FAILURE(board(kFmVics));
    ASSERT_EQ("ok", command("fault corrupt /dev/spi20 req=spi match=AC53 count=11 k=2"));
    EXPECT_EQ(0, flash(kFmVics, withCrc(periph::pattern(64, 11))));
    EXPECT_EQ((std::vector<std::string>{"01", "00", "00", "01", "01", "00"}), lineWrites("DT_IBOC_RESET"));
    EXPECT_EQ(2, slog("[SWDL] FmVics: could not enter BL. Do a retry!"));
}

TEST_F(AvrJobs, ControllersThatNeverEcho)
{
    struct
    {
        SController const* c;
        char const* line;
        std::vector<std::string> first; // the first two attempts' writes
        size_t writes;                  // the attempts' and the destructor's 0
    } const rows[] = {
        {&kFmVics, "DT_IBOC_RESET", {"01", "00", "00", "01"}, 11},
        {&kDiag, "DIAGADC_RST", {"00", "01", "00", "01", "00", "01"}, 16},
    };
    for (auto const& r : rows)
    {
        ASSERT_NO_FATAL_FAILURE(board(*r.c));
        ASSERT_EQ("ok", command(std::string("fault corrupt ") + r.c->spi + " req=spi match=AC53 count=always k=2"));
        EXPECT_EQ(0x3011, flash(*r.c, withCrc(periph::pattern(64, 12)))) << r.c->tag;
        std::vector<std::string> const w = lineWrites(r.line);
        ASSERT_EQ(r.writes, w.size()) << r.c->tag;
        EXPECT_EQ(r.first, std::vector<std::string>(w.begin(), w.begin() + (long)r.first.size())) << r.c->tag;
        EXPECT_EQ("00", w.back()) << r.c->tag;
        EXPECT_EQ(5 * 11u, sent(*r.c).size()) << r.c->tag; // Programming Enable only
    }
}

TEST_F(AvrJobs, AFailedResetWriteEndsTheAttempts)
{
    ASSERT_NO_FATAL_FAILURE(board(kFmVics));
    ASSERT_EQ("ok", command("fault corrupt /dev/spi20 req=spi match=AC53 count=always k=2"));
    ASSERT_EQ("ok", command("fault nak /dev/sysregs/DT_IBOC_RESET req=line-w nth=2 count=always"));
    EXPECT_EQ(0x3011, flash(kFmVics, withCrc(periph::pattern(64, 13))));
    EXPECT_EQ(11u, sent(kFmVics).size());
    EXPECT_EQ(1, slog("[SWDL] FmVics: cannot enter BL, rv=FFFFFFFFh"));
}

TEST_F(AvrJobs, OnOffBootLoader)
{
    // Already in its boot loader: the switch is lost, programming goes on.
    ASSERT_NO_FATAL_FAILURE(board(kOnOff, "boot=bootloader"));
    EXPECT_EQ(0, flash(kOnOff, withCrc(periph::pattern(100, 14))));
    EXPECT_EQ(periph::pattern(100, 14), periph::readBytes(flashFile(), 0, 100));
    std::vector<std::string> const s = sent(kOnOff);
    ASSERT_GT(s.size(), 3u);
    EXPECT_EQ((std::vector<std::string>{"5AA50FF0", "AC530000", "AC530000"}),
              std::vector<std::string>(s.begin(), s.begin() + 3));
    // The key, then polls until the boot loader is ready.
    auto key = std::find(s.begin(), s.end(), "A15AA500");
    ASSERT_NE(s.end(), key);
    EXPECT_EQ(3, std::count(key + 1, s.end(), "F0000000"));
    EXPECT_EQ(s.end(), key + 4);

    // No boot loader at all.
    ASSERT_NO_FATAL_FAILURE(board(kOnOff, "boot=none"));
    EXPECT_EQ(0x3013, flash(kOnOff, withCrc(periph::pattern(100, 14))));
    EXPECT_EQ((std::vector<std::string>{"5AA50FF0", "AC530000"}), sent(kOnOff));
}

// The job's last step on its own: an earlier error is passed on untouched.
class OnOffFinalize : public CZyJobOnOffController
{
public:
    using CZyJobOnOffController::CZyJobOnOffController;
    tZyUInt32 run(tZyUInt32 result) { return finalize(result); }
};

TEST_F(AvrJobs, OnOffFinalizeAfterAnErrorTouchesNothing)
{
    ASSERT_NO_FATAL_FAILURE(board(kOnOff));
    auto* o = keep(new swdljobtest::CRecordingStream(asString(withCrc(periph::pattern(8, 1))), "PWC", "", "obj"));
    {
        OnOffFinalize job(o, 0);
        EXPECT_EQ(0x3016u, job.run(0x3016));
    }
    EXPECT_TRUE(records("spi").empty());
    EXPECT_EQ(1, slog("detected error prior finalizing, so don't write application key!"));
}

TEST_F(AvrJobs, ControllerFaults)
{
    Bytes const payload = periph::pattern(200, 15);
    // 40 bytes that read back wrong after the blank check's 100 low reads.
    ASSERT_NO_FATAL_FAILURE(board(kFmVics));
    ASSERT_EQ("ok", command("fault corrupt /dev/spi20 req=spi match=20 nth=101 count=40 k=3"));
    EXPECT_EQ(0x3016, flash(kFmVics, withCrc(payload)));
    EXPECT_EQ(32, slog("[SWDL] ATmega: verify error at addr"));
    EXPECT_EQ(1, slog("[SWDL] ATmega: stop printing out verify errors (more than 20h)"));

    // An erase that leaves a byte: nothing is programmed over it.
    ASSERT_NO_FATAL_FAILURE(board(kFmVics));
    ASSERT_EQ("ok", command("fault stuck /dev/spi20 req=avr-erase k=6"));
    EXPECT_EQ(0x3018, flash(kFmVics, withCrc(payload)));
    EXPECT_TRUE(sentStarting(kFmVics, "40").empty());
    EXPECT_EQ(1, slog("[SWDL] ATmega: flash not erased at addr 6h"));

    // Busy for ever after the erase: the polls stop at their bound.
    ASSERT_NO_FATAL_FAILURE(board(kFmVics));
    ASSERT_EQ("ok", command("fault busy /dev/spi20 req=avr-poll count=always"));
    EXPECT_EQ(0x3017, flash(kFmVics, withCrc(payload)));
    EXPECT_EQ(CGSwdlAtmegaUpdate::kErasePolls, sentStarting(kFmVics, "F0").size());
    EXPECT_TRUE(sentStarting(kFmVics, "40").empty());
}

// An object that takes the read request and never delivers.
class SilentStream : public swdljobtest::CRecordingStream
{
public:
    using swdljobtest::CRecordingStream::CRecordingStream;
    bool readRequest(IZySWDLDataReceiver*, tZyUInt32) override { return true; }
};

TEST_F(AvrJobs, NoDataWithinTheWait)
{
    ASSERT_NO_FATAL_FAILURE(board(kFmVics));
    auto* o = keep(new SilentStream(asString(withCrc(periph::pattern(64, 16))), "FMVICS", "", "obj"));
    o->setParams({{"Tag", "FMVICS"}});
    post(o, "FMVICS");
    EXPECT_EQ(0x3017, result(o, 30000));
    EXPECT_EQ(1, slog("read request failed (did not get data)"));
    EXPECT_TRUE(records("open").empty());
}
} // namespace

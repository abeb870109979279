// The GPS update against the receiver model: the frames on the wire, the
// roads through the update core and the job's results.
#include "GpsTestKit.hpp"

#include <sys/wait.h>

namespace
{
// The receiver's answer deadlines, the pauses after baud-rate changes and
// the read time-outs run four times faster in the longer rows;
// LostAnswersAreSentAgainAfterTheirTimeOuts keeps the real periods.
unsigned int const kGpsScale = 4;

using gpstest::Bytes;
using gpstest::frame;
using gpstest::GpsLayerTest;
using gpstest::GpsTest;
using gpstest::SGpsImage;

Bytes le(uint32_t v)
{
    return periph::le(v, 4);
}

Bytes cat(std::vector<Bytes> const& parts)
{
    Bytes b;
    for (auto const& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

// The image's bytes [from, from + n).
Bytes part(Bytes const& image, size_t from, size_t n)
{
    return Bytes(image.begin() + long(from), image.begin() + long(from + n));
}

TEST_F(GpsTest, FullUpdateThenCompareOnlyThenForced)
{
    periph::TimeScale const fast(kGpsScale);
    ASSERT_NO_FATAL_FAILURE(startBoard());
    SGpsImage const img; // 1000 bytes: 32 packets, the last of 8 bytes
    Bytes const image = img.bytes();
    swdljobtest::CRecordingStream* o = object(img.text(), {{"Tag", "GPS_FLASH"}, {"JEDEC", "00EF4016"}});
    EXPECT_EQ(0, run(o, "GPS_FLASH", 120000));

    // The start: autobaud (CFG-PRT for 115200 written out), the version
    // poll, the ROM checksum word of generation 8 at 0x87FFC.
    EXPECT_TRUE(inOrder({
        "line-w /dev/sysregs/GpsReset value=01",
        "line-w /dev/sysregs/GpsReset value=00",
        "ubx-in /dev/ser3 data=B5620600140001000000C008000000C201000100010000000000A842",
        "ubx-in /dev/ser3 data=B56206040400000008001674",
        "ubx-in /dev/ser3 data=B5620A0400000E34",
        "ubx-in /dev/ser3 data=B56209020C00FC7F080004000000000000009E0B",
    }));
    // Erase of sector 0, packet 0 from image offset 4 to base + 4, the last
    // packet's 8 bytes, the verify of offsets 4..992, the magic word last,
    // the reboot.
    uint32_t const base = 0x00800000;
    EXPECT_TRUE(inOrder({
        in(frame(0x09, 0x0B, le(base))),
        in(frame(0x09, 0x0C, cat({le(base + 4), le(28), part(image, 4, 28)}))),
        in(frame(0x09, 0x0C, cat({le(base + 31 * 32), le(8), part(image, 31 * 32, 8)}))),
        in(frame(0x09, 0x0D, cat({le(base + 4), le(992 - 4)}))),
        out(frame(0x09, 0x0D, cat({le(base + 4), {1}}))),
        in(frame(0x09, 0x0C, cat({le(base), le(4), part(image, 0, 4)}))),
        in(frame(0x09, 0x0E, {})),
    }));
    EXPECT_EQ(1u, count("ubx-in /dev/ser3 data=B562090B"));
    EXPECT_EQ(33u, count("ubx-in /dev/ser3 data=B562090C"));
    EXPECT_EQ(image, flash(0, image.size()));
    EXPECT_NE(std::string::npos, status().find("firmware 1.00 (test) magic ok, booted")) << status();
    std::vector<int> const percents = o->percents();
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(100, percents.back());

    // The flash holds the image: the checksum compare only.
    size_t const before = texts().size();
    EXPECT_EQ(0, runJob(img));
    std::vector<std::string> const all = texts();
    std::vector<std::string> const second(all.begin() + long(before), all.end());
    size_t erases = 0, writes = 0, compares = 0;
    for (auto const& t : second)
    {
        erases += t.rfind("ubx-in /dev/ser3 data=B562090B", 0) == 0;
        writes += t.rfind("ubx-in /dev/ser3 data=B562090C", 0) == 0;
        compares += t.rfind("ubx-in /dev/ser3 data=B562090D1000", 0) == 0;
    }
    EXPECT_EQ(0u, erases);
    EXPECT_EQ(0u, writes);
    EXPECT_EQ(1u, compares);
    if (HasFailure())
        for (auto const& t : second)
            if (t.rfind("ser-", 0) != 0)
                printf("%s\n", t.c_str());

    // "Args" "force": the full update again.
    EXPECT_EQ(0, runJob(img, {{"Args", "force"}}));
    EXPECT_EQ(2u, count("ubx-in /dev/ser3 data=B562090B"));
}
} // namespace

namespace
{
// The erase frames the model took.
size_t erasesIn(std::vector<std::string> const& texts)
{
    size_t n = 0;
    for (auto const& t : texts)
        n += t.rfind("ubx-in /dev/ser3 data=B562090B", 0) == 0;
    return n;
}

TEST_F(GpsTest, JedecMismatchPolicies)
{
    periph::TimeScale const fast(kGpsScale);
    SGpsImage const img;
    // The receiver's flash is 0x00EF-0x4015 (512 x 4 KB); the object names 0x00EF-0x4016.
    ASSERT_NO_FATAL_FAILURE(startBoard("jedec=0x00EF4015 sectors=512x4"));
    EXPECT_EQ(0, runJob(img, {{"JEDEC", "00EF4016"}, {"JEDEC_Mismatch", "finish"}}));
    // Finished in the loader: no erase, no write, no reboot.
    EXPECT_EQ(0u, erasesIn(texts()));
    EXPECT_EQ(0u, count("ubx-in /dev/ser3 data=B562090E"));
    EXPECT_NE(std::string::npos, status().find("magic none, loader")) << status();

    mHost.reset();
    ASSERT_NO_FATAL_FAILURE(startBoard("jedec=0x00EF4015 sectors=512x4"));
    EXPECT_EQ(0, runJob(img, {{"JEDEC", "00EF4016"}, {"JEDEC_Mismatch", "continue"}}));
    EXPECT_EQ(1u, erasesIn(texts()));
    EXPECT_EQ(img.bytes(), flash(0, img.size));
}

TEST_F(GpsLayerTest, RoadsOfOneAttempt)
{
    periph::TimeScale const fast(kGpsScale);
    SGpsImage img;
    img.size = 10000; // three 4 KB sectors, 313 packets
    Bytes const image = img.bytes();
    struct
    {
        char const* what;
        std::string board;
        std::string fault;
        Bytes image;
        bool safeBoot;
        tZyUInt32 jedec;
        bool ok;
        size_t erases;
    } const rows[] = {
        {"JEDEC matching on generation 8", "", "", image, true, 0x00EF4016, true, 3},
        {"JEDEC mismatch without a policy", "jedec=0x00EF4015 sectors=512x4", "", image, true, 0x00EF4016, false, 0},
        {"a write reported failed ends the attempt", "", "nak /dev/ser3 req=upd-write nth=5", image, true, 0, false, 3},
        {"unknown flash device", "jedec=0x12345678", "", image, true, 0, false, 0},
    };
    for (auto const& r : rows)
    {
        mUbx.reset();
        mHost.reset();
        ASSERT_NO_FATAL_FAILURE(startBoard(r.board));
        if (!r.fault.empty())
        {
            EXPECT_EQ("ok", command("fault " + r.fault)) << r.what;
        }
        ASSERT_NO_FATAL_FAILURE(openAndInit());
        EXPECT_EQ(r.ok, update(r.image, r.safeBoot, r.jedec)) << r.what;
        EXPECT_EQ(r.erases, erasesIn(texts())) << r.what;
        if (r.ok)
        {
            EXPECT_EQ(r.image, flash(0, r.image.size())) << r.what;
        }
    }
}

TEST_F(GpsLayerTest, CompareFailingWithoutSafeBootFails)
{
    periph::TimeScale const fast(kGpsScale);
    ASSERT_NO_FATAL_FAILURE(startBoard());
    SGpsImage a;
    ASSERT_NO_FATAL_FAILURE(openAndInit());
    ASSERT_TRUE(update(a.bytes()));
    // The same magic word, other bytes: the compare fails; without safe boot no update.
    SGpsImage b;
    b.seed = 2;
    ASSERT_NO_FATAL_FAILURE(openAndInit());
    EXPECT_FALSE(update(b.bytes(), false));
    EXPECT_EQ(1u, erasesIn(texts()));
    EXPECT_EQ(a.bytes(), flash(0, a.size));
    // With safe boot the mismatch starts the update.
    EXPECT_TRUE(update(b.bytes(), true));
    EXPECT_EQ(b.bytes(), flash(0, b.size));
}

TEST_F(GpsLayerTest, Rom100PatchesAndGeneration7Calibration)
{
    periph::TimeScale const fast(kGpsScale);
    // ROM 1.00 (checksum 0x100E368D) with an image built for ROM 1.
    ASSERT_NO_FATAL_FAILURE(startBoard("rom-crc=0x100E368D"));
    SGpsImage img;
    img.romField = 1;
    ASSERT_NO_FATAL_FAILURE(openAndInit());
    ASSERT_TRUE(update(img.bytes()));
    Bytes const patch1 = frame(0x09, 0x01, cat({le(0x20000198), le(0), le(0x1C9C3800)}));
    Bytes const patch2 = frame(0x09, 0x01, cat({le(0xE0002020), le(0), le(0x000478ED)}));
    Bytes const invalidate = frame(0x09, 0x01, cat({le(0xE0002020), le(0), le(0)}));
    Bytes const downlAck = frame(0x05, 0x01, {0x09, 0x01});
    EXPECT_TRUE(inOrder({in(patch1), out(downlAck), in(patch2), out(downlAck), in(frame(0x09, 0x0B, le(0x00800000))),
                         in(invalidate), out(downlAck), in(frame(0x09, 0x0D, cat({le(0x00800004), le(992 - 4)})))}))
        << "patches";

    // Generation 7: 9600 Bd and 55 55 after safe boot, then the loader answers.
    mUbx.reset();
    mHost.reset();
    ASSERT_NO_FATAL_FAILURE(startBoard("generation=70 rom-crc=0xB94D4114"));
    SGpsImage seven;
    seven.magic = "UBX7";
    ASSERT_NO_FATAL_FAILURE(openAndInit());
    ASSERT_TRUE(update(seven.bytes()));
    EXPECT_TRUE(inOrder({in(frame(0x09, 0x02, cat({le(0x7FFFC), le(4), le(0)}))), in(frame(0x09, 0x07, {})),
                         "gps-mode /dev/ser3 mode=calibrating baud=9600", "gps-calibrated /dev/ser3",
                         in(frame(0x09, 0x06, {}))}));
}
} // namespace

namespace
{
TEST_F(GpsTest, RefusedImagesEndWith3017WithoutThePort)
{
    ASSERT_NO_FATAL_FAILURE(startBoard());
    SGpsImage const img;
    Bytes shortImage = img.bytes();
    shortImage.resize(47);
    Bytes behind = img.bytes();
    gpstest::put32(behind, 20, 0x00800000 + 4000); // the checked area ends behind the data
    for (Bytes const& b : {shortImage, behind})
    {
        swdljobtest::CRecordingStream* o = object(std::string(b.begin(), b.end()), {{"Tag", "GPS_FLASH"}});
        EXPECT_EQ(0x3017, run(o, "GPS_FLASH"));
    }
    EXPECT_EQ(0u, count("open /dev/ser3"));
}

TEST_F(GpsTest, SlayStopsTheNamedProcessOfItsNode)
{
    std::string const link = world().dir() + "/dev-navsens";
    std::filesystem::create_symlink("/bin/sleep", link);
    std::unique_ptr<plat::test::Process> driver = world().spawn("local", {link, "600"});
    std::unique_ptr<plat::test::Process> slay =
        world().spawn("local", {plat::test::World::binary("slay"), "-Q", "dev-navsens"});
    int status = slay->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    status = driver->wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    slay = world().spawn("local", {plat::test::World::binary("slay"), "-Q", "dev-navsens"});
    status = slay->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}

TEST_F(GpsLayerTest, ReceivePathAndBaudRates)
{
    ASSERT_NO_FATAL_FAILURE(startBoard());
    ASSERT_TRUE(ubx().OpenCom());
    tZyUInt32 state = CGSwdlUbloxLowLovel::WAIT_VERCHECK_RESPONSE;
    ubx().ProcessReceived(&state); // the acknowledgement of CFG-RST
    Bytes p(40, 0);
    std::memcpy(p.data() + 30, "00070000", 8);
    Bytes const seven = frame(0x0A, 0x04, p);
    std::memcpy(p.data() + 30, "00080000", 8);
    Bytes const eight = frame(0x0A, 0x04, p);
    // Half a frame, then the rest: found after the second read.
    EXPECT_EQ("ok", command("set /dev/ser3 send " + gpstest::hex(Bytes(eight.begin(), eight.begin() + 17))));
    ubx().ProcessReceived(&state);
    EXPECT_EQ(tZyUInt32(CGSwdlUbloxLowLovel::WAIT_VERCHECK_RESPONSE), state);
    EXPECT_EQ("ok", command("set /dev/ser3 send " + gpstest::hex(Bytes(eight.begin() + 17, eight.end()))));
    ubx().ProcessReceived(&state);
    EXPECT_EQ(tZyUInt32(CGSwdlUbloxLowLovel::GET_ROMVERSION), state);
    EXPECT_EQ(80u, ubx().mGeneration);
    // Two frames in one read, in order: the second one's generation stays.
    state = CGSwdlUbloxLowLovel::WAIT_VERCHECK_RESPONSE;
    EXPECT_EQ("ok", command("set /dev/ser3 send " + gpstest::hex(seven) + gpstest::hex(eight)));
    ubx().ProcessReceived(&state);
    EXPECT_EQ(80u, ubx().mGeneration);

    // The rates the port's own side shows.
    struct
    {
        tZyUInt32 rate;
        std::string unit;
    } const rates[] = {{57600, "unit=57600"},
                       {9600, "unit=9600"},
                       {4800, "unit=9600"},
                       {230400, "unit=9600"},
                       {115200, "unit=115200"}};
    for (auto const& r : rates)
    {
        EXPECT_TRUE(ubx().com().SER_BAUDRATE(r.rate)) << r.rate;
        EXPECT_NE(std::string::npos, status().find(r.unit)) << r.rate << ": " << status();
        EXPECT_TRUE(ubx().com().isOpen());
    }
    CGSwdlUbloxCom other("/dev/ser3", "/dev/ser9");
    ASSERT_TRUE(other.SER_OPEN());
    EXPECT_FALSE(other.SER_OPEN()); // already in use, stays open
    EXPECT_FALSE(other.SER_BAUDRATE(57600));
    EXPECT_TRUE(other.isOpen());
    EXPECT_EQ(0u, other.SER_WRITE(nullptr, 4));
}
} // namespace

namespace
{
TEST_F(GpsTest, TenFailingAttemptsEndWith3017)
{
    periph::TimeScale const fast(kGpsScale);
    ASSERT_NO_FATAL_FAILURE(startBoard());
    SGpsImage img;
    img.magic = "UBX7"; // a generation-7 image on a generation-8 receiver: each attempt fails
    EXPECT_EQ(0x3017, runJob(img));
    EXPECT_EQ(10u, count("ubx-in /dev/ser3 data=B5620A0400000E34"));
    EXPECT_EQ(1u, count("line-w /dev/sysregs/GpsReset value=01"));
    EXPECT_EQ(0u, count("ubx-in /dev/ser3 data=B5620907"));
}

TEST_F(GpsLayerTest, LostAnswersAreSentAgainAfterTheirTimeOuts)
{
    ASSERT_NO_FATAL_FAILURE(startBoard());
    // The first version answer arrives with a corrupted byte; the first
    // erase is reported failed.
    EXPECT_EQ("ok", command("fault corrupt /dev/ser3 req=ubx-out match=B5620A04 k=10"));
    EXPECT_EQ("ok", command("fault nak /dev/ser3 req=upd-erase"));
    SGpsImage const img;
    ASSERT_NO_FATAL_FAILURE(openAndInit());
    EXPECT_TRUE(update(img.bytes()));
    EXPECT_EQ(2u, count("ubx-in /dev/ser3 data=B5620A0400000E34"));
    EXPECT_EQ(2u, count(in(frame(0x09, 0x0B, le(0x00800000)))));
    EXPECT_TRUE(inOrder(
        {out(frame(0x09, 0x0B, cat({le(0x00800000), {0}}))), out(frame(0x09, 0x0B, cat({le(0x00800000), {1}})))}));
    EXPECT_EQ(img.bytes(), flash(0, img.size));
    EXPECT_EQ(1u, ubx().mEraseTimeouts);
}
} // namespace

namespace
{
TEST_F(GpsLayerTest, IdentifyWalksTheAutobaudListToTheLoadersRate)
{
    periph::TimeScale const fast(kGpsScale);
    ASSERT_NO_FATAL_FAILURE(startBoard("loader-baud=57600"));
    SGpsImage const img;
    ASSERT_NO_FATAL_FAILURE(openAndInit());
    EXPECT_TRUE(update(img.bytes()));
    // Five identifies at 9600 Bd reach the loader garbled; the first at 57600 is answered.
    EXPECT_EQ(1u, count(in(frame(0x09, 0x06, {}))));
    EXPECT_TRUE(
        inOrder({"gps-mode /dev/ser3 mode=loader baud=57600", "baud-mismatch /dev/ser3 dir=in device=57600 unit=9600",
                 in(frame(0x09, 0x06, {})), out(frame(0x09, 0x06, {0x21}))}));
    EXPECT_EQ(img.bytes(), flash(0, img.size));
}
} // namespace

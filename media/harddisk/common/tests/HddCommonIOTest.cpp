// The drive's direct access against the hard-disk model in a world: the
// records and command blocks as the model logged them, the registers read
// back, the identify strings and the failures of a drive that does not answer.
#include <hddmgr_common/HddCommonIO.hpp>

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_testkit/Wait.hpp>
#include <mediasim/HardDisk.hpp>

#include <devsim/test/Host.hpp>

#include <plat/fd.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/wait.h>

namespace
{

using namespace HddCommonIO;
using NHddMgrGeneral::EEidePowerMode;

// The tests rely on these values: a model name of 40 characters, a serial of 19 that needs one
// blank of padding, and attribute 5 at 100 against its threshold of 36.
const char* const kDisk = R"(model TEST MODEL NUMBER FORTY CHARACTERS LONG.
serial SN-1234567890ABCDEF
firmware FW1.2345
capacity 200000
attribute 1 0x000F 100 100 0
attribute 5 0x0033 100 100 0
attribute 194 0x0022 35 30 35
threshold 1 6
threshold 5 36
polling 30 1 2
)";

// Runs the drive model as its own process in a fresh world and opens the device it serves. The
// world is declared before the host, so it is destroyed after it.
class HddCommonIOTest : public ::testing::Test
{
protected:
    plat::test::World world;
    std::unique_ptr<devsim::test::HostProcess> host;
    int fd = -1;

    void SetUp() override
    {
        std::string const file = world.dir() + "/test.disk";
        // The temporary stream is closed at the end of this statement, so the description is
        // complete on disk before the model starts.
        std::ofstream(file) << kDisk;
        host.reset(new devsim::test::HostProcess(world, "local", {"hdd-model", "--disk", file}));
        // The device can't be opened until the model is up, so a failure to start ends the set-up
        // here.
        ASSERT_TRUE(host->ready());
        world.enter("local");
        world.enableSlog("local");
        HMCommon::setVerbosity(3);
        fd = plat_open(mediasim::kHddDevicePath, O_RDWR);
        ASSERT_GE(fd, 0);
        // The limit belongs to the process, and one test lowers it to 200. It is set here and
        // again in TearDown, which also runs after a failed assertion.
        setRequestTimeLimit(10000);
    }
    void TearDown() override
    {
        // fd is still -1 when the set-up stopped before the open.
        if (fd >= 0)
            plat_close(fd);
        HMCommon::setVerbosity(1);
        setRequestTimeLimit(10000);
    }
    std::string logPath() const { return devsim::test::logPath(world, "local", "hdd-model"); }
    ::testing::AssertionResult logged(const std::vector<std::string>& lines)
    {
        // The lines must appear in the given order, so callers list them in the order of their
        // calls.
        return devsim::test::logHasInOrder(logPath(), lines);
    }
    // Sends a control line to the running model and returns its answer, which the tests compare
    // with "ok".
    std::string cmd(const std::string& line) { return host->command(line); }
};

typedef std::array<uint8_t, 16> Cdb;

// The model's "pt" line: the record's fields and the command block.
std::string pt(const char* flags, int timeout, bool data, const Cdb& cdb)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    // Two upper-case digits per byte, high half first: 0x4F becomes "4F", and 16 bytes give 32
    // digits.
    for (uint8_t b : cdb)
    {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    // The data area follows the sense area directly: 52 + 22 = 74. A command without data has 0
    // for both its place and its length.
    return std::string("pt /dev/hd0 flags=") + flags + " timeout=" + std::to_string(timeout) +
           " sense-len=22 cdb-len=16 sense-at=52 data-at=" + (data ? "74" : "0") + " data-len=" + (data ? "512" : "0") +
           " cdb=" + hex;
}

// In the expectations below this goes with the commands that return a sector, and kNone with those
// that carry no data.
const char* const kIn = "00000040";
const char* const kNone = "000000C0";
//                           op    prot  flag  -  feat  -  cnt   -  low   -  mid   -  high  dev cmd   -
const Cdb kIdentify = {0x85, 0x08, 0x00, 0, 0x00, 0, 0x00, 0, 0x00, 0, 0x00, 0, 0x00, 0, 0xEC, 0};
const Cdb kFlush = {0x85, 0x06, 0x20, 0, 0x00, 0, 0x00, 0, 0x00, 0, 0x00, 0, 0x00, 0, 0xEA, 0};
const Cdb kDiagnostic = {0x85, 0x10, 0x20, 0, 0x00, 0, 0x00, 0, 0x00, 0, 0x00, 0, 0x00, 0, 0x90, 0};
const Cdb kShortTest = {0x85, 0x06, 0x05, 0, 0xD4, 0, 0x00, 0, 0x01, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0};
// Differs from kDisable in the feature column alone, so a mix-up of the two directions would show
// there.
const Cdb kEnable = {0x85, 0x06, 0x01, 0, 0xD8, 0, 0x00, 0, 0x00, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0};
const Cdb kDisable = {0x85, 0x06, 0x01, 0, 0xD9, 0, 0x00, 0, 0x00, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0};
const Cdb kStatus = {0x85, 0x06, 0x20, 0, 0xDA, 0, 0x00, 0, 0x00, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0};
// The low column holds the log number 6 that the test passes to getEideSmartLogSector.
const Cdb kLog6 = {0x85, 0x08, 0x0B, 0, 0xD5, 0, 0x01, 0, 0x06, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0};
const Cdb kThresholds = {0x85, 0x08, 0x09, 0, 0xD1, 0, 0x00, 0, 0x00, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0};
const Cdb kAttributes = {0x85, 0x08, 0x09, 0, 0xD0, 0, 0x00, 0, 0x00, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0};
const Cdb kTemperature = {0x85, 0x06, 0x20, 0, 0x00, 0, 0x00, 0, 0x00, 0, 0x00, 0, 0x00, 0, 0xFC, 0};
const Cdb kPowerMode = {0x85, 0x07, 0x20, 0, 0x00, 0, 0x00, 0, 0x11, 0, 0x00, 0, 0x00, 0, 0xE5, 0};

// Calls the functions one after the other and then compares the model's log with one expected line
// per call, so a new call needs its line at the same place.
TEST_F(HddCommonIOTest, EachFunctionSendsItsRecordAndCommandBlock)
{
    uint8_t sector[512];
    uint8_t code = 0;
    int state = -1;
    int temp = 0;
    int mode = 0;
    int sub = 0;
    ASSERT_EQ(getEideIdentificationSector(fd, sector, sizeof sector), 0);
    ASSERT_EQ(flush_cache(fd), 0);
    ASSERT_EQ(getEideExecuteDriveSelfTest(fd, &code), 0);
    EXPECT_EQ(code, 0x01);
    ASSERT_EQ(getEideExecuteSmartSelfTest(fd, 1), 0);
    // Off before on, because the drive refuses SMART commands while it is off and the calls that
    // follow need it.
    ASSERT_EQ(ctrlEideSmartOperations(fd, false), 0);
    ASSERT_EQ(ctrlEideSmartOperations(fd, true), 0);
    ASSERT_EQ(getEideSmartStatus(fd, &state), 0);
    ASSERT_EQ(getEideSmartLogSector(fd, 6, sector, sizeof sector), 0);
    ASSERT_EQ(getEideSmartAttributesThresholdsSector(fd, sector, sizeof sector), 0);
    ASSERT_EQ(getEideSmartAttributesSector(fd, sector, sizeof sector), 0);
    ASSERT_EQ(readtemp_direct(fd, &temp), 0);
    ASSERT_EQ(getEidePowerMode(fd, &mode, &sub), 0);
    EXPECT_TRUE(logged({
        pt(kIn, 0, true, kIdentify),
        pt(kNone, 0, false, kFlush),
        pt(kNone, 3, false, kDiagnostic),
        pt(kNone, 3, false, kShortTest),
        pt(kNone, 3, false, kDisable),
        pt(kNone, 3, false, kEnable),
        pt(kNone, 3, false, kStatus),
        pt(kIn, 0, true, kLog6),
        pt(kIn, 0, true, kThresholds),
        pt(kIn, 0, true, kAttributes),
        pt(kNone, 0, false, kTemperature),
        pt(kNone, 3, false, kPowerMode),
    }));
}

TEST_F(HddCommonIOTest, IdentifyStringsCapacityAndApmLevel)
{
    uint8_t sector[512];
    ASSERT_EQ(getEideIdentificationSector(fd, sector, sizeof sector), 0);
    char fw[9];
    // The fill shows whether the function writes its own terminator at index 8.
    std::memset(fw, 'x', sizeof fw);
    char fwBig[12];
    std::memset(fwBig, 'x', sizeof fwBig);
    ASSERT_EQ(getFirmwareRevision(sector, sizeof sector, fw, sizeof fw), 0);
    EXPECT_EQ(std::string(fw), "FW1.2345");
    ASSERT_EQ(getFirmwareRevision(sector, sizeof sector, fwBig, sizeof fwBig), 0);
    // Eight characters and the terminator take the indexes 0 to 8, so index 9 must keep its fill.
    EXPECT_EQ(fwBig[9], 'x'); // nothing beyond the terminator
    char serial[21];
    ASSERT_EQ(getSerialNumber(sector, sizeof sector, serial, sizeof serial), 0);
    // The field is 20 characters wide. The blank that pads the 19-character serial is kept, not
    // trimmed.
    EXPECT_EQ(std::string(serial), "SN-1234567890ABCDEF ");
    // 42 and not 41: the text and its terminator would fit into 41, but the function refuses that
    // size, as checked below.
    char model[42];
    ASSERT_EQ(getModelNumber(sector, sizeof sector, model, sizeof model), 0);
    EXPECT_EQ(std::string(model), "TEST MODEL NUMBER FORTY CHARACTERS LONG.");
    // The capacity is stored low byte first: 200000 is 0x00030D40, so the bytes are 40, 0D, 03,
    // 00.
    EXPECT_EQ(sector[120] | sector[121] << 8 | sector[122] << 16 | sector[123] << 24, 200000);

    // Too small or missing: 22.
    EXPECT_EQ(getFirmwareRevision(sector, sizeof sector, fw, 8), EINVAL);
    EXPECT_EQ(getSerialNumber(sector, sizeof sector, serial, 20), EINVAL);
    EXPECT_EQ(getModelNumber(sector, sizeof sector, model, 41), EINVAL);
    EXPECT_EQ(getModelNumber(sector, 511, model, sizeof model), EINVAL);
    EXPECT_EQ(getModelNumber(nullptr, 512, model, sizeof model), EINVAL);

    EXPECT_EQ(getCurrentAPMLevel(sector, sizeof sector), 0x80);
    EXPECT_EQ(getCurrentAPMLevel(nullptr, 512), 0);
    ASSERT_EQ(setEideAPMLevel(fd, 0xC0), 0);
    // The sector in memory is a copy from before the change, so it must be read again to see the
    // new level.
    ASSERT_EQ(getEideIdentificationSector(fd, sector, sizeof sector), 0);
    EXPECT_EQ(getCurrentAPMLevel(sector, sizeof sector), 0xC0);
    // 192 is the 0xC0 set above, in decimal.
    EXPECT_TRUE(logged({"eide /dev/hd0 selector=0 value=192"}));
}

TEST_F(HddCommonIOTest, ShortBuffersAreRefusedWithoutADevctl)
{
    // One byte less than a sector, the nearest size that must be refused.
    uint8_t sector[511];
    EXPECT_EQ(getEideIdentificationSector(fd, sector, sizeof sector), EINVAL);
    EXPECT_EQ(getEideSmartLogSector(fd, 6, sector, sizeof sector), EINVAL);
    EXPECT_EQ(getEideSmartAttributesThresholdsSector(fd, sector, sizeof sector), EINVAL);
    EXPECT_EQ(getEideSmartAttributesSector(fd, sector, sizeof sector), EINVAL);
    // The first command the model sees is the flush.
    ASSERT_EQ(flush_cache(fd), 0);
    ASSERT_TRUE(logged({pt(kNone, 0, false, kFlush)}));
    // Counts the command lines in the model's log. Exactly one, the flush, proves that the four
    // refused calls sent nothing.
    size_t pts = 0;
    for (const std::string& t : devsim::test::logTexts(logPath()))
        pts += t.rfind("pt ", 0) == 0;
    EXPECT_EQ(pts, 1u);
}

TEST_F(HddCommonIOTest, SmartStatusFollowsTheThresholds)
{
    int state = -1;
    ASSERT_EQ(getEideSmartStatus(fd, &state), 0);
    EXPECT_EQ(state, SMART_GOOD);
    // Puts attribute 5 at 30, below its threshold of 36, which turns the status to BAD.
    ASSERT_EQ(cmd("smart 5 30"), "ok");
    ASSERT_EQ(getEideSmartStatus(fd, &state), 0);
    EXPECT_EQ(state, SMART_BAD);
    uint8_t sector[512];
    ASSERT_EQ(getEideSmartAttributesSector(fd, sector, sizeof sector), 0);
    // Adds all 512 bytes modulo 256. The last byte of the sector is chosen so that the sum comes
    // out as 0.
    uint8_t sum = 0;
    for (uint8_t b : sector)
        sum = uint8_t(sum + b);
    EXPECT_EQ(sum, 0); // a valid checksum
    // Entries are 12 bytes long and start at offset 2, so the second one, attribute 5, begins at
    // 14. Its id is at 14 and its value at 17.
    EXPECT_EQ(sector[2 + 12 + 0], 5);
    EXPECT_EQ(sector[2 + 12 + 3], 30);
    // 0/0 in LBA mid/high (no registers): state 2, result 0.
    ASSERT_EQ(cmd("cam-status 4"), "ok");
    // Success with an unknown state: a caller has to look at state too, since the return value
    // alone doesn't say that the drive is good.
    ASSERT_EQ(getEideSmartStatus(fd, &state), 0);
    EXPECT_EQ(state, SMART_UNKNOWN);
    EXPECT_GE(hddmgr_test::logCount(world, "SMARTReturnState: BAD"), 1);
}

TEST_F(HddCommonIOTest, PowerModesThroughTheDriverAndTheirDecoding)
{
    struct Case
    {
        const char* model;
        int mode;
        int sub;
    };
    const Case cases[] = {
        {"active", NHddMgrGeneral::EIDE_PM_ACTIVE, 0},
        {"idle", NHddMgrGeneral::EIDE_PM_IDLE, 1},
        {"standby", NHddMgrGeneral::EIDE_PM_STANDBY, 2},
    };
    for (const Case& c : cases)
    {
        ASSERT_EQ(cmd(std::string("power-mode ") + c.model), "ok");
        // -9 is neither a mode nor an error value, so an output that is not written is noticed.
        int mode = -9;
        int sub = -9;
        ASSERT_EQ(getEidePowerMode(fd, &mode, &sub), 0) << c.model;
        EXPECT_EQ(mode, c.mode) << c.model;
        EXPECT_EQ(sub, c.sub) << c.model;
    }
    ASSERT_EQ(cmd("unresponsive on"), "ok");
    int mode = -9;
    int sub = -9;
    // The call itself succeeds and the trouble is reported through the mode, so a return value of
    // 0 doesn't mean that the drive answered.
    ASSERT_EQ(getEidePowerMode(fd, &mode, &sub), 0);
    EXPECT_EQ(mode, NHddMgrGeneral::EIDE_PM_ERROR);
    EXPECT_EQ(sub, -1);
    ASSERT_EQ(cmd("unresponsive off"), "ok");

    // STANDBY flushes first, ACTIVE does not; a read wakes the drive.
    ASSERT_EQ(NHddMgrGeneral::setEidePowerMode(fd, NHddMgrGeneral::EIDE_PM_STANDBY), 0);
    ASSERT_EQ(NHddMgrGeneral::setEidePowerMode(fd, NHddMgrGeneral::EIDE_PM_ACTIVE), 0);
    ASSERT_EQ(NHddMgrGeneral::setEidePowerMode(fd, NHddMgrGeneral::EIDE_PM_SLEEP), 0);
    // 4 is not an accepted mode and is refused with EINVAL.
    EXPECT_EQ(NHddMgrGeneral::setEidePowerMode(fd, EEidePowerMode(4)), EINVAL);
    // STANDBY, ACTIVE and SLEEP arrive as the values 3, 1 and 5. The flush before SLEEP is
    // expected just as before STANDBY.
    EXPECT_TRUE(
        logged({pt(kNone, 0, false, kFlush), "eide /dev/hd0 selector=2 value=3", "eide /dev/hd0 selector=2 value=1",
                pt(kNone, 0, false, kFlush), "eide /dev/hd0 selector=2 value=5"}));
    // The ordered check above can't show that a line is absent. So the commands between the
    // STANDBY and the ACTIVE line are counted, and there must be none.
    std::vector<std::string> t = devsim::test::logTexts(logPath());
    auto standby = std::find(t.begin(), t.end(), "eide /dev/hd0 selector=2 value=3");
    auto active = std::find(t.begin(), t.end(), "eide /dev/hd0 selector=2 value=1");
    ASSERT_NE(active, t.end());
    EXPECT_EQ(std::count_if(standby, active, [](const std::string& s) { return s.rfind("pt ", 0) == 0; }), 0);
    char b[512];
    // The drive was last sent to SLEEP. Reading its first sector must bring it back to ACTIVE.
    ASSERT_EQ(plat_lseek(fd, 0, SEEK_SET), 0);
    ASSERT_EQ(plat_read(fd, b, sizeof b), ssize_t(sizeof b));
    ASSERT_EQ(getEidePowerMode(fd, &mode, &sub), 0);
    EXPECT_EQ(mode, NHddMgrGeneral::EIDE_PM_ACTIVE);
    EXPECT_STREQ(NHddMgrGeneral::powerModeName(7), "UNKNOWN");
}

TEST_F(HddCommonIOTest, TemperatureIsASignedCount)
{
    int temp = 0;
    // 0xE2 is 226, and 226 - 256 = -30. The function returns ten times the count, so -300. Read as
    // unsigned it would give 2260.
    ASSERT_EQ(cmd("temperature -30"), "ok"); // count register 0xE2
    ASSERT_EQ(readtemp_direct(fd, &temp), 0);
    EXPECT_EQ(temp, -300);
    ASSERT_EQ(cmd("temperature 47"), "ok");
    ASSERT_EQ(readtemp_direct(fd, &temp), 0);
    EXPECT_EQ(temp, 470);
}

TEST_F(HddCommonIOTest, ACommandThatDoesNotCompleteReturnsNoRegisters)
{
    // A marker: on failure readtemp_direct leaves the caller's value alone, while getEidePowerMode
    // sets both of its outputs to -1.
    int temp = 123;
    int mode = 0;
    int sub = 0;
    // The kit's time-out: held until our time limit, read as a command time-out.
    setRequestTimeLimit(200);
    // The count of 3 covers the flush, the temperature and the power mode call, which send one
    // request each. The steps after them run without this fault.
    ASSERT_EQ(cmd("fault timeout /dev/hd0 req=cam count=3"), "ok");
    EXPECT_EQ(flush_cache(fd), EIO);
    EXPECT_EQ(readtemp_direct(fd, &temp), EIO);
    EXPECT_EQ(temp, 123);
    EXPECT_EQ(getEidePowerMode(fd, &mode, &sub), EIO);
    EXPECT_EQ(mode, -1);
    EXPECT_EQ(sub, -1);
    // A CAM error without sense: the same.
    ASSERT_EQ(cmd("cam-status 4 11 2"), "ok");
    EXPECT_EQ(flush_cache(fd), EIO);
    EXPECT_EQ(readtemp_direct(fd, &temp), EIO);
    EXPECT_EQ(temp, 123);
    EXPECT_EQ(getEidePowerMode(fd, &mode, &sub), EIO);
    EXPECT_EQ(mode, -1);
    // One message from each of the two failed flushes. The 5 is EIO.
    EXPECT_GE(hddmgr_test::logCount(world, "Unable to flush cache[error: 5|"), 2);
    // The kit's busy: the devctl's error comes back as it is.
    ASSERT_EQ(cmd("fault busy /dev/hd0 req=cam"), "ok");
    // EBUSY and not EIO: here the request itself was turned down, while in the cases above it went
    // through and the command failed.
    EXPECT_EQ(getEideExecuteSmartSelfTest(fd, 1), EBUSY);
}

TEST_F(HddCommonIOTest, SelfTestRunsInModelTimeAndEndsWithItsResult)
{
    uint8_t sector[512];
    // Chosen before the start, so that the result of the coming test is known: 7 shows up as 0x70
    // at its end.
    ASSERT_EQ(cmd("selftest-fail 7"), "ok");
    ASSERT_EQ(getEideExecuteSmartSelfTest(fd, 1), 0);
    ASSERT_EQ(getEideSmartAttributesSector(fd, sector, sizeof sector), 0);
    EXPECT_EQ(sector[363], 0xF9);
    // The model's clock moves by command, so the one-minute test needs no real waiting. Two steps
    // of 30000 ms make up the minute.
    ASSERT_EQ(cmd("advance 30000"), "ok"); // half of the one-minute test
    ASSERT_EQ(getEideSmartAttributesSector(fd, sector, sizeof sector), 0);
    // Halfway, the low digit has gone from 9 to 5 while the high digit F still marks a running
    // test.
    EXPECT_EQ(sector[363], 0xF5);
    ASSERT_EQ(cmd("advance 30000"), "ok");
    ASSERT_EQ(getEideSmartAttributesSector(fd, sector, sizeof sector), 0);
    EXPECT_EQ(sector[363], 0x70);
    ASSERT_EQ(getEideSmartLogSector(fd, 6, sector, sizeof sector), 0);
    EXPECT_EQ(sector[2], 1);
    // The log entry must carry the same result as the attribute sector did at offset 363.
    EXPECT_EQ(sector[3], 0x70);
    // With SMART off the drive refuses the SMART commands.
    ASSERT_EQ(ctrlEideSmartOperations(fd, false), 0);
    // The refusal reaches the caller as EIO. The drive stays off, which does no harm because the
    // next test starts a model of its own.
    EXPECT_EQ(getEideExecuteSmartSelfTest(fd, 2), EIO);
}

} // namespace

namespace
{

// The decoders of a returned register set, on fixed sense bytes: the ATA
// return descriptor's count (13), LBA low (15), mid (17) and high (19) and
// status (21); without the whole descriptor or autosense there are none.
TEST(HddCommonIODecode, SenseDataOfSmartStatusAndPowerMode)
{
    // Builds 22 bytes that are zero but for the five registers, the same length as the sense area
    // in the records above.
    auto sense = [](uint8_t count, uint8_t low, uint8_t mid, uint8_t high, uint8_t status)
    {
        std::array<uint8_t, 22> s{};
        s[13] = count;
        s[15] = low;
        s[17] = mid;
        s[19] = high;
        s[21] = status;
        return s;
    };
    // Each row feeds one set of bytes to both decoders, which read different registers of it. In
    // "good, standby" mid 4F and high C2 give the SMART state, and count 0 gives the power mode.
    const struct
    {
        const char* name;
        uint8_t cam;
        std::array<uint8_t, 22> sense;
        // Passed apart from the array, so a row can claim fewer bytes. With 21 the status at index
        // 21 is missing and the whole set is refused, although the other registers are there.
        size_t length;
        int smart;
        int rc;
        int mode;
        int sub;
    } cases[] = {
        {"good, standby", 0x81, sense(0x00, 0x00, 0x4F, 0xC2, 0), 22, SMART_GOOD, 0, NHddMgrGeneral::EIDE_PM_STANDBY,
         2},
        {"bad, idle", 0x81, sense(0xFF, 0x80, 0xF4, 0x2C, 0), 22, SMART_BAD, 0, NHddMgrGeneral::EIDE_PM_IDLE, 1},
        {"active", 0x81, sense(0xFF, 0xFF, 0, 0, 0), 22, SMART_UNKNOWN, 0, NHddMgrGeneral::EIDE_PM_ACTIVE, 0},
        {"error bit", 0x81, sense(0xFF, 0xFF, 0, 0, 0x01), 22, SMART_UNKNOWN, 0, NHddMgrGeneral::EIDE_PM_ERROR, -1},
        {"no autosense", 0x01, sense(0x00, 0x00, 0x4F, 0xC2, 0), 22, SMART_UNKNOWN, EIO, -1, -1},
        {"not completed", 0x84, sense(0x00, 0x00, 0x4F, 0xC2, 0), 22, SMART_UNKNOWN, EIO, -1, -1},
        {"short sense", 0x81, sense(0x00, 0x00, 0x4F, 0xC2, 0), 21, SMART_UNKNOWN, EIO, -1, -1},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(decodeSmartReturnStatus(c.cam, c.sense.data(), c.length), c.smart) << c.name;
        // 7 is a marker: both outputs must be written on failure too, with -1.
        int mode = 7, sub = 7;
        EXPECT_EQ(decodePowerMode(c.cam, c.sense.data(), c.length, &mode, &sub), c.rc) << c.name;
        EXPECT_EQ(mode, c.mode) << c.name;
        EXPECT_EQ(sub, c.sub) << c.name;
    }
}

TEST(HddModelProgram, HelpAndABadDescriptionFile)
{
    plat::test::World world;
    auto help = world.spawn("local", {"hdd-model", "--help"});
    EXPECT_TRUE(help->expect("Description file"));
    EXPECT_TRUE(help->expect("  attribute ID FLAGS VALUE WORST RAW"));
    EXPECT_TRUE(help->expect("Control commands"));
    EXPECT_TRUE(help->expect("  pin off|on"));
    int status = help->wait();
    // The exit code has a meaning only if the process ended by itself, so that is asserted first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // One mistake per text: a capacity of zero, a model name of 41 characters where 40 fit, an
    // attribute with three of its five fields, and an unknown keyword.
    for (const char* text :
         {"capacity 0\n", "model 12345678901234567890123456789012345678901\n", "attribute 1 2 3\n", "colour blue\n"})
    {
        std::string const file = world.dir() + "/bad.disk";
        // Opening the stream empties the file, so each round sees its own text and nothing of the
        // one before.
        std::ofstream(file) << text;
        auto bad = world.spawn("local", {"hdd-model", "--disk", file});
        status = bad->wait();
        ASSERT_TRUE(WIFEXITED(status)) << text;
        // A bad description ends the program with 2 before it serves a device.
        EXPECT_EQ(WEXITSTATUS(status), 2) << text;
    }
}

} // namespace

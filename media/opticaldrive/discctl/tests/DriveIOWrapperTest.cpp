// The drive I/O wrapper against zydrv-standin, the scripted drive handler
// path, in a fresh world.
#include <discctl/CDriveIOWrapper.hpp>
#include <discctl/RecordText.hpp>

#include <testkit/FrameworkTest.hpp>

#include <devsim/test/Host.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
// The path that mountPoint() hands out for "discmechd". It is a variable so that a test can point
// the wrapper at a path nobody serves; SetUp sets it back, so such a change does not reach the
// next test.
const char* sServedPath = "/srv/zydrv0";

// Stands in for the device's own mount point lookup. It is installed through a plain function
// pointer, so it cannot carry fixture state and reads the path from the variable above. Any name
// other than "discmechd" comes back unchanged.
const char* mountPoint(const char* name)
{
    return std::strcmp(name, "discmechd") == 0 ? sServedPath : name;
}

std::string hexOf(const void* data, size_t n)
{
    return devsim::toHex(static_cast<const uint8_t*>(data), n);
}

// Two hex digits for each byte, as in the handler's log: zeros(268) is a string of 536 characters.
std::string zeros(size_t n)
{
    return std::string(2 * n, '0');
}

// Gives each test its own world with a running drive handler and routes the wrapper to it. The
// order in SetUp matters: the host has to be ready and the mount point function replaced before a
// test opens its wrapper.
class DriveIOWrapperTest : public ::testing::Test
{
protected:
    plat::test::World world;
    std::unique_ptr<devsim::test::HostProcess> host;
    // The replaced function pointer is static and so outlives the fixture. It is kept here and put
    // back in TearDown, otherwise later tests in the same process would still resolve names
    // through mountPoint().
    CZyIODevice::tMountPointFunc savedMount = nullptr;

    void SetUp() override
    {
        world.enableSlog("local");
        host.reset(new devsim::test::HostProcess(world, "local", {"zydrv-standin"}));
        ASSERT_TRUE(host->ready());
        world.enter("local");
        savedMount = CZyIODevice::spDeviceIO2MountPointFunc;
        sServedPath = "/srv/zydrv0";
        CZyIODevice::spDeviceIO2MountPointFunc = &mountPoint;
        // The tests count the wrapper's trace messages in slog, so the trace level is raised
        // before any wrapper exists.
        ASSERT_TRUE(fwtest::setTraceLevel("sys_media_optdriveint_CDriveIOWrapper", "commonIO", 0xFF));
    }
    void TearDown() override { CZyIODevice::spDeviceIO2MountPointFunc = savedMount; }

    std::string logPath() const { return devsim::test::logPath(world, "local", "zydrv-standin"); }
    // Builds the complete log line expected for one request. For example,
    // ("DCMD_ZYDRV_SELECTSLOT", 1, "03") gives "devctl /srv/zydrv0 DCMD_ZYDRV_SELECTSLOT size=1
    // data=03". The path is fixed here and does not follow sServedPath.
    std::string devctlLine(const char* name, size_t size, const std::string& data) const
    {
        return std::string("devctl /srv/zydrv0 ") + name + " size=" + std::to_string(size) + " data=" + data;
    }
    int slog(const std::string& text) { return fwtest::countSlog(world, text); }
    // Sends one script line to the handler and expects "ok". ASSERT_EQ returns from this helper
    // only, so after a refused line the calling test still runs on.
    void ask(const std::string& line) { ASSERT_EQ("ok", host->command(line)) << line; }
};
} // namespace

// Runs the commands from a table, then compares the handler's log with the table, so both the code
// the wrapper remembers and the bytes that arrive are checked.
TEST_F(DriveIOWrapperTest, EveryCommandSendsItsCodeAndDataSize)
{
    // Long enough for the request that waits for the test's loader line.
    CDriveIOWrapper w("Test", 30000);
    ASSERT_TRUE(w.open());
    // Opening the device does not count as a command: the last command stays -1 until the first
    // devctl.
    EXPECT_EQ(-1, w.getLastCommand());
    EXPECT_EQ(0, w.getLastErrno());

    // Sent as two little-endian 32-bit values, hence the data 0200000001000000.
    ZyDrvDriveSpeed const speed = {2, 1};
    ZyDrvLoaderInfo info;
    ZyDrvLaserOnTime laser;
    ZyDrvDriveInfoExtended drive;
    // Starts at a value the handler is never given, so the final check for 1 proves that
    // getDriveAccess wrote the variable.
    uint32_t access = 7;
    // Used in both directions: 16 entries go out as 10000000, and the handle of the new queue
    // comes back in the same variable.
    uint32_t entries = 16;
    // The lambdas hold references to the locals above and run only in the loop below, so the order
    // of the rows is the order of the requests. setDriveAccess(1) has to stay ahead of
    // getDriveAccess. Among the reads, getLoaderInfo also sends its record, 268 zero bytes; the
    // others log a size with empty data.
    struct SCase
    {
        std::function<bool()> call;
        int code;
        std::string line;
    } const cases[] = {
        {[&] { return w.insert(); }, DCMD_ZYDRV_INSERT, devctlLine("DCMD_ZYDRV_INSERT", 0, "")},
        {[&] { return w.load(); }, DCMD_ZYDRV_LOAD, devctlLine("DCMD_ZYDRV_LOAD", 0, "")},
        {[&] { return w.eject(); }, DCMD_ZYDRV_EJECT, devctlLine("DCMD_ZYDRV_EJECT", 0, "")},
        {[&] { return w.selectSlot(3); }, DCMD_ZYDRV_SELECTSLOT, devctlLine("DCMD_ZYDRV_SELECTSLOT", 1, "03")},
        {[&] { return w.ejectSlot(6); }, DCMD_ZYDRV_EJECTSLOT, devctlLine("DCMD_ZYDRV_EJECTSLOT", 1, "06")},
        {[&] { return w.closeDoor(); }, DCMD_ZYDRV_CLOSEDOOR, devctlLine("DCMD_ZYDRV_CLOSEDOOR", 0, "")},
        {[&] { return w.getLoaderInfo(info); }, DCMD_ZYDRV_GETLOADERINFO,
         devctlLine("DCMD_ZYDRV_GETLOADERINFO", 268, zeros(268))},
        {[&] { return w.createNotificationBuffer(entries); }, DCMD_ZYDRV_CREATE_NOTIFICATION_BUF,
         devctlLine("DCMD_ZYDRV_CREATE_NOTIFICATION_BUF", 4, "10000000")},
        {[&] { return w.destroyNotificationBuffer(1); }, DCMD_ZYDRV_DESTROY_NOTIFICATION_BUF,
         devctlLine("DCMD_ZYDRV_DESTROY_NOTIFICATION_BUF", 4, "01000000")},
        {[&] { return w.setDriveAccess(1); }, DCMD_ZYDRV_SETDRIVEACCESS,
         devctlLine("DCMD_ZYDRV_SETDRIVEACCESS", 4, "01000000")},
        {[&] { return w.getDriveAccess(access); }, DCMD_ZYDRV_GETDRIVEACCESS,
         devctlLine("DCMD_ZYDRV_GETDRIVEACCESS", 4, "")},
        {[&] { return w.setDriveSpeed(speed); }, DCMD_ZYDRV_SETDRIVESPEED,
         devctlLine("DCMD_ZYDRV_SETDRIVESPEED", 8, "0200000001000000")},
        {[&] { return w.getDriveInfoExtended(drive); }, DCMD_ZYDRV_GETDRIVEINFO_EXTENDED,
         devctlLine("DCMD_ZYDRV_GETDRIVEINFO_EXTENDED", 412, "")},
        {[&] { return w.getLaserOnTime(laser); }, DCMD_ZYDRV_GETLASERONTIME,
         devctlLine("DCMD_ZYDRV_GETLASERONTIME", 24, "")},
        {[&] { return w.stop(); }, DCMD_ZYDRV_STOP, devctlLine("DCMD_ZYDRV_STOP", 0, "")},
    };
    std::vector<std::string> lines;
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.line);
        EXPECT_TRUE(c.call());
        EXPECT_EQ(c.code, w.getLastCommand());
        EXPECT_EQ(0, w.getLastErrno());
        lines.push_back(c.line);
    }
    // Checked once after the loop, because the sequence of the requests is tested and not just
    // that each one arrived.
    EXPECT_TRUE(devsim::test::logHasInOrder(logPath(), lines));
    EXPECT_EQ(1u, entries) << "the first queue handle";
    EXPECT_EQ(1u, access) << "the access last set";

    // The queued loader information: one played before the request, one
    // while it waits.
    ask("loader mech=5 disc=4 door=2 slots=6 current=2 slot2=1 medium=2 temp=41 mask=8 flag=1");
    ZyDrvLoaderInfo queued;
    // A value that differs from the scripted 5, so a request that left the record untouched would
    // be noticed.
    queued.mechanicalStatus = 99;
    EXPECT_TRUE(w.getLoaderInfoQueued(queued));
    // The record's bytes at the drive handler's offsets.
    const uint8_t* const b = reinterpret_cast<const uint8_t*>(&queued);
    // Checks the raw layout independently of the member names, which are checked after it. Slots
    // count from one in the script and from zero in the array, so slot2=1 appears in
    // slotStatus[1], at offset 20. For fields wider than a byte only the byte at the given offset
    // is compared.
    struct SByte
    {
        size_t offset;
        uint8_t value;
    } const bytes[] = {{0, 5}, {4, 4}, {8, 2}, {12, 6}, {13, 2}, {20, 1}, {56, 2}, {252, 41}, {260, 8}, {264, 1}};
    for (const SByte& x : bytes)
    {
        EXPECT_EQ(x.value, b[x.offset]) << "offset " << x.offset;
    }
    EXPECT_EQ(5u, queued.mechanicalStatus);
    EXPECT_EQ(2u, queued.currentSlot);
    EXPECT_EQ(1u, queued.slotStatus[1]);
    EXPECT_EQ(41, queued.temperatureValue);
    EXPECT_EQ(1u, queued.flag);
    bool waited = false;
    std::thread waiting([&] { waited = w.getLoaderInfoQueued(queued); });
    devsim::LogRecord rec;
    EXPECT_TRUE(devsim::test::waitForLog(logPath(), "devctl /srv/zydrv0 DCMD_ZYDRV_GETLOADERINFO_QUEUED", &rec));
    ask("loader mech=3 disc=2 door=1");
    // The thread writes waited and queued through references, so neither may be read before the
    // join.
    waiting.join();
    EXPECT_TRUE(waited);
    EXPECT_EQ(3u, queued.mechanicalStatus);
    // The second loader line names no flag, and the 1 from the first record does not carry over.
    EXPECT_EQ(0u, queued.flag);
    EXPECT_EQ(DCMD_ZYDRV_GETLOADERINFO_QUEUED, w.getLastCommand());

    ask("laser supported=1 dvd=10 cd=20 bdhp=30 bdlp=40 total=100");
    ASSERT_TRUE(w.getLaserOnTime(laser));
    // Six 32-bit values in the order of the record's fields, together the 24 bytes that the
    // request announced above.
    uint32_t const times[6] = {1, 10, 20, 30, 40, 100};
    EXPECT_EQ(0, std::memcmp(times, &laser, sizeof times));

    EXPECT_EQ(1, slog("[Test] connected to discmechd!"));
    EXPECT_EQ(1, slog("[Test] sending devctl <DCMD_ZYDRV_SETDRIVESPEED> ..."));
    EXPECT_EQ(1, slog("[Test] devctl <DCMD_ZYDRV_SETDRIVESPEED> : OK"));
    EXPECT_TRUE(w.close());
    EXPECT_EQ(1, slog("[Test] : close"));
}

TEST_F(DriveIOWrapperTest, UnknownCodesAndTheMissingPrefix)
{
    // Without arguments the prefix is NO_PREFIX and the timeout is -1, which the failure message
    // below prints.
    CDriveIOWrapper w;
    EXPECT_STREQ("NO_PREFIX", w.getPrefix());
    ASSERT_TRUE(w.open());
    // An unknown code is not stopped in the wrapper. It reaches the handler, is logged as
    // DCMD_UNKNOWN on both sides and comes back with ENOSYS.
    EXPECT_FALSE(w.sendDevctl(0x5FF, nullptr, 0));
    EXPECT_EQ(0x5FF, w.getLastCommand());
    EXPECT_EQ(ENOSYS, w.getLastErrno());
    EXPECT_TRUE(devsim::test::logHasInOrder(logPath(), {devctlLine("DCMD_UNKNOWN", 0, "")}));
    EXPECT_EQ(1, slog("[NO_PREFIX] connected to discmechd!"));
    EXPECT_EQ(1, slog("[NO_PREFIX] sending devctl <DCMD_UNKNOWN> ..."));
    EXPECT_EQ(1, slog("[NO_PREFIX] devctl <DCMD_UNKNOWN> failed! Timeout -1, errno " + std::to_string(ENOSYS) + " <" +
                      std::strerror(ENOSYS) + ">"));
    EXPECT_STREQ("DCMD_UNKNOWN", CDriveIOWrapper::commandName(DCMD_ZYDRV_START));

    // No handler serves this path, so open() itself fails, with ENOENT, and no devctl is involved.
    sServedPath = "/srv/zydrv9";
    CDriveIOWrapper absent("Absent", 1000);
    EXPECT_FALSE(absent.open());
    EXPECT_EQ(1, slog(std::string("[Absent] Failed to connect to discmechd errno=") + std::to_string(ENOENT) + " <" +
                      std::strerror(ENOENT) + ">"));
}

TEST_F(DriveIOWrapperTest, FailuresKeepTheLastCommandAndItsErrno)
{
    CDriveIOWrapper w("Exec", 4000);
    ASSERT_TRUE(w.open());
    ask("fail DCMD_ZYDRV_LOAD EIO");
    EXPECT_FALSE(w.load());
    EXPECT_EQ(DCMD_ZYDRV_LOAD, w.getLastCommand());
    EXPECT_EQ(EIO, w.getLastErrno());
    // A refused command counts as ERROR_FAILURE; ERROR_TIMEOUT is kept for an expired waiting
    // time, as in AHeldCommandTimesOut.
    EXPECT_EQ(CZyIODevice::ERROR_FAILURE, w.getLastError());
    EXPECT_EQ(1, slog("[Exec] devctl <DCMD_ZYDRV_LOAD> failed! Timeout 4000, errno " + std::to_string(EIO) + " <" +
                      std::strerror(EIO) + ">"));
    // only the next one
    EXPECT_TRUE(w.load());
    EXPECT_EQ(0, w.getLastErrno());

    // The handle is copied back only on success.
    ask("fail DCMD_ZYDRV_CREATE_NOTIFICATION_BUF EAGAIN");
    uint32_t handle = 16;
    EXPECT_FALSE(w.createNotificationBuffer(handle));
    EXPECT_EQ(16u, handle);
    EXPECT_EQ(EAGAIN, w.getLastErrno());
    EXPECT_TRUE(w.createNotificationBuffer(handle));
    // The failed attempt used up no handle: the first queue that is really created still gets 1.
    EXPECT_EQ(1u, handle);
}

// The one case of the family that waits the real period.
TEST_F(DriveIOWrapperTest, AHeldCommandTimesOut)
{
    CDriveIOWrapper w("Worker", 1000);
    ASSERT_TRUE(w.open());
    ask("hold DCMD_ZYDRV_GETLOADERINFO_QUEUED");
    ask("loader mech=5");
    ZyDrvLoaderInfo info;
    auto const start = std::chrono::steady_clock::now();
    EXPECT_FALSE(w.getLoaderInfoQueued(info));
    auto const took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(CZyIODevice::ERROR_TIMEOUT, w.getLastError());
    EXPECT_EQ(ETIMEDOUT, w.getLastErrno());
    EXPECT_EQ(DCMD_ZYDRV_GETLOADERINFO_QUEUED, w.getLastCommand());
    // The lower bound leaves 100 ms of tolerance below the 1000 ms timeout. The upper bound is
    // wide so that a loaded machine does not fail the test, while an endless wait would still
    // show.
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_EQ(1, slog("[Worker] devctl <DCMD_ZYDRV_GETLOADERINFO_QUEUED> timed out! Timeout 1000, errno " +
                      std::to_string(ETIMEDOUT) + " <" + std::strerror(ETIMEDOUT) + ">"));
    // The expired request is also ended on the handler's side, with EINTR. Waiting for that line
    // makes sure the old request is gone before the next one is sent.
    EXPECT_TRUE(devsim::test::waitForLog(logPath(), "unblock /srv/zydrv0 errno=" + std::to_string(EINTR)));
    // The queued information is still there for the next request.
    EXPECT_TRUE(w.getLoaderInfoQueued(info));
    EXPECT_EQ(5u, info.mechanicalStatus);
}

// A peer that fills every text field to its end: each text ends at its
// field's width.
TEST_F(DriveIOWrapperTest, DriveTextsStayInTheirFields)
{
    uint8_t record[412];
    std::memset(record, 'A', sizeof record);
    // driveId, numberOfSlots, reserved and driveClass are no text
    std::memset(record + 192, 0, 4);
    record[376] = 6;
    record[407] = 0;
    record[408] = 2;
    std::memset(record + 409, 0, 3);
    ask("drive " + hexOf(record, sizeof record));

    CDriveIOWrapper w("Drive", 4000);
    ASSERT_TRUE(w.open());
    ZyDrvDriveInfoExtended info;
    ASSERT_TRUE(w.getDriveInfoExtended(info));
    const uint8_t* const got = reinterpret_cast<const uint8_t*>(&info);
    // Last bytes of text fields. All were sent as 'A' but must read back as zero, while the byte
    // before each keeps its 'A', so only one character is given up for the end.
    for (size_t end : {63u, 127u, 191u, 204u, 370u, 375u, 397u, 406u})
    {
        EXPECT_EQ(0, got[end]) << end;
        EXPECT_EQ('A', got[end - 1]) << end;
    }
    EXPECT_EQ(6, got[376]);
    EXPECT_EQ(2u, info.driveClass);
    // The expected lengths are field widths. The widths 21, 128 and 16 add up to 165, exactly
    // offsets 205 to 369, where there is no room for a zero between the fields. A search for a
    // terminator would therefore run on into the next field; recordText has to stop at the width.
    struct SCase
    {
        CZyString text;
        unsigned size;
    } const cases[] = {
        {discctl::recordText(info.softwareDate), 63},    {discctl::recordText(info.softwareTime), 63},
        {discctl::recordText(info.softwareVersion), 63}, {discctl::recordText(info.vendorId), 8},
        {discctl::recordText(info.vendorSpecific), 21},  {discctl::recordText(info.vendorSpecificAdd), 128},
        {discctl::recordText(info.productId), 16},       {discctl::recordText(info.productVersion), 4},
        {discctl::recordText(info.serialNumber), 20},    {discctl::recordText(info.productionDate), 8},
    };
    for (const SCase& c : cases)
    {
        EXPECT_EQ(c.size, c.text.getSize());
    }

    // The loader record's BCA code, filled to its end.
    ask("loader bca=" + std::string(2 * 188, '4'));
    ZyDrvLoaderInfo loader;
    ASSERT_TRUE(w.getLoaderInfoQueued(loader));
    // The 376 hex digits give 188 bytes of 0x44, so the field holds no zero and the text takes its
    // whole width.
    EXPECT_EQ(188u, discctl::recordText(loader.bcaCode).getSize());
}

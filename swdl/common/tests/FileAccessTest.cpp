// The robust file layer on real files of a fresh world and on a served
// device with transient faults: attempts counted from the traces.
#include "SwdlTestSupport.hpp"

#include <swdl_common/ZySWDLFileAccessHelper.hpp>

#include <plat/fd.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <unistd.h>

namespace
{
using swdltest::slogCount;

class FileAccess : public swdltest::SwdlTest
{
};

std::string fileText(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(FileAccess, MissingFileTakesTenAttemptsThenOneErrorAndOneLogLine)
{
    EXPECT_EQ(-1, CZySWDLFileAccessHelper::open("/var/opt/sys/missing", O_RDONLY, 0));
    EXPECT_EQ(9, slogCount(world(), "=open(", 4));
    EXPECT_EQ(1, slogCount(world(), "=open(", 3));
    EXPECT_EQ(1, slogCount(world(), "=open(", 2));
    EXPECT_EQ(1, slogCount(world(), "attempt=10", 2));
    // O_CREAT without permissions is refused before any attempt.
    EXPECT_EQ(-1, CZySWDLFileAccessHelper::open("/var/opt/sys/new", O_CREAT | O_WRONLY, 0));
    EXPECT_EQ(1, slogCount(world(), "flag O_CREAT is set but permissions are undefined", 2));
    EXPECT_EQ(1, slogCount(world(), "=open(", 2));
}

TEST_F(FileAccess, ShortFileReadsWhatItHoldsAtOnce)
{
    std::string const dir = fsRoot() + "/var";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/forty.bin") << std::string(40, 'q');
    int handle = CZySWDLFileAccessHelper::open("/var/forty.bin", O_RDONLY, 0);
    ASSERT_GE(handle, 0);
    char buffer[100];
    EXPECT_EQ(40, CZySWDLFileAccessHelper::read(handle, buffer, sizeof buffer));
    EXPECT_EQ(std::string(40, 'q'), std::string(buffer, 40));
    // The end of the file ends the read: no attempt was counted, no pause.
    EXPECT_EQ(1, slogCount(world(), "read 28h bytes (EOF=1), total=28h, attempts=0"));
    EXPECT_EQ(0, slogCount(world(), "=read("));
    EXPECT_EQ(0, CZySWDLFileAccessHelper::read(handle, buffer, sizeof buffer));
    CZySWDLFileAccessHelper::close(handle);
    EXPECT_EQ(-1, handle);
    EXPECT_EQ(-1, CZySWDLFileAccessHelper::read(3, nullptr, 4));
    EXPECT_EQ(1, slogCount(world(), "No buffer to read to", 2));
}

TEST_F(FileAccess, ServedDeviceFaultsAreRetriedOrReported)
{
    struct SCase
    {
        char const* mode;
        tZyInt32 result;
        std::vector<std::string> serverSaw;
        int partialWarnings;
        int retryWarnings;
        int errors;
        bool realPause; // the split case keeps the real pause once
    } const cases[] = {
        {"split", 100, {"write 100 50", "write 50 50"}, 1, 0, 0, true},
        {"busy2", 100, {"write 100 -16", "write 100 -16", "write 100 100"}, 0, 2, 0, false},
        {"eio", -1, {"write 100 -5"}, 0, 0, 1, false},
    };
    std::string const payload(100, 'w');
    for (SCase const& c : cases)
    {
        SCOPED_TRACE(c.mode);
        std::string const path = std::string("/dev/swdlfault-") + c.mode;
        auto server = world().spawn("local", {"swdl_common_faultdev", path, c.mode});
        std::string line;
        ASSERT_TRUE(server->readLine(line));
        ASSERT_EQ("ready", line);
        int const partialBefore = slogCount(world(), "We did write");
        int const retryBefore = slogCount(world(), "=write(", 4);
        int const errorsBefore = slogCount(world(), "=write(", 2);
        int handle = CZySWDLFileAccessHelper::open(path.c_str(), O_WRONLY, 0);
        ASSERT_GE(handle, 0);
        CZySWDLFileAccessHelper::setRetryPauseMs(c.realPause ? 1000 : 1);
        auto const begin = std::chrono::steady_clock::now();
        EXPECT_EQ(c.result, CZySWDLFileAccessHelper::write(handle, payload.data(), 100));
        auto const took = std::chrono::steady_clock::now() - begin;
        CZySWDLFileAccessHelper::setRetryPauseMs(1);
        if (c.realPause)
        {
            EXPECT_GE(took, std::chrono::milliseconds(1000)); // one pause between the two attempts
        }
        for (std::string const& expected : c.serverSaw)
        {
            ASSERT_TRUE(server->readLine(line));
            EXPECT_EQ(expected, line);
        }
        CZySWDLFileAccessHelper::close(handle);
        EXPECT_EQ(c.partialWarnings,
                  slogCount(world(), "We did write 50/32h byte successfully, requested: 64h") - partialBefore);
        EXPECT_EQ(c.retryWarnings, slogCount(world(), "=write(", 4) - retryBefore);
        EXPECT_EQ(c.errors, slogCount(world(), "=write(", 2) - errorsBefore);
    }
}

TEST_F(FileAccess, UnlinkOfAMissingFileCountsAsRemoved)
{
    EXPECT_EQ(0, CZySWDLFileAccessHelper::unlink("/var/opt/sys/never-there"));
    EXPECT_EQ(1, slogCount(world(), "Cannot unlink file /var/opt/sys/never-there"));
    EXPECT_EQ(0, slogCount(world(), "Unable to unlink"));
}

TEST_F(FileAccess, ChmodCloseAndHandleZero)
{
    std::filesystem::create_directories(fsRoot() + "/var");
    int handle = CZySWDLFileAccessHelper::open("/var/modes.bin", O_CREAT | O_RDWR | O_TRUNC, 0600);
    ASSERT_GE(handle, 0);
    struct
    {
        tZyUInt32 given;
        mode_t mode;
    } const rows[] = {{0x0644, 0644}, {0x755, 0755}, {0x4755, 04755}, {0x0600, 0600}};
    struct stat st;
    for (auto const& r : rows)
    {
        SCOPED_TRACE(r.given);
        EXPECT_EQ(0, CZySWDLFileAccessHelper::fchmod(handle, r.given));
        ASSERT_EQ(0, plat_fstat(handle, &st));
        EXPECT_EQ(r.mode, st.st_mode & 07777);
    }
    EXPECT_EQ(-1, CZySWDLFileAccessHelper::fchmod(handle, 0));
    ASSERT_EQ(0, plat_fstat(handle, &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(1, slogCount(world(), "Changing access permissions to 0 makes no sense!"));
    CZySWDLFileAccessHelper::close(handle);

    int none = -1;
    CZySWDLFileAccessHelper::close(none);
    EXPECT_EQ(-1, none);
    EXPECT_EQ(1, slogCount(world(), "Close: file handle=FFFFFFFFh"));
    EXPECT_EQ(0, slogCount(world(), "error: close("));
    // A failed close is reported, not repeated.
    int stale = 999;
    ASSERT_EQ(-1, fcntl(stale, F_GETFD));
    CZySWDLFileAccessHelper::close(stale);
    EXPECT_EQ(-1, stale);
    EXPECT_EQ(1, slogCount(world(), "error: close(999), error=9 (Bad file descriptor), attempt=1", 2));
    EXPECT_EQ(1, slogCount(world(), "error: close(999)", 2));

    // With its standard input closed a program gets descriptor 0 from open.
    int const savedStdin = dup(0);
    ASSERT_GE(savedStdin, 0);
    ::close(0);
    int zero = CZySWDLFileAccessHelper::open("/var/modes.bin", O_RDONLY, 0);
    EXPECT_EQ(0, zero);
    EXPECT_EQ(0, slogCount(world(), "=open("));
    CZySWDLFileAccessHelper::close(zero);
    EXPECT_EQ(-1, zero);
    EXPECT_EQ(-1, fcntl(0, F_GETFD)); // really closed
    ASSERT_EQ(0, dup2(savedStdin, 0));
    ::close(savedStdin);
}

TEST(FileAccessPathRule, DevNetAndSystemPaths)
{
    plat::test::World w("node local 1\nnode other 2\n");
    w.enter("local");
    CZySWDLFileAccessHelper::setRetryPauseMs(1);
    std::filesystem::create_directories(w.fsRoot("local") + "/var/opt/sys");
    struct
    {
        char const* path;
        std::string real;
    } const rows[] = {
        {"/dev/shmem/a", w.nodeDir("local") + "/shm/a"},
        {"/net/other/dev/shmem/a", w.nodeDir("other") + "/shm/a"},
        {"/var/opt/sys/a", w.fsRoot("local") + "/var/opt/sys/a"},
    };
    for (auto const& r : rows)
    {
        SCOPED_TRACE(r.path);
        int handle = CZySWDLFileAccessHelper::open(r.path, O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(handle, 0);
        EXPECT_EQ(3, CZySWDLFileAccessHelper::write(handle, r.path, 3));
        CZySWDLFileAccessHelper::close(handle);
        EXPECT_EQ(std::string(r.path, 3), fileText(r.real));
        tZyUInt32 size = 0;
        EXPECT_EQ(0, CZySWDLFileAccessHelper::getFileSize(r.path, size));
        EXPECT_EQ(3u, size);
        EXPECT_EQ(0, CZySWDLFileAccessHelper::unlink(r.path));
        EXPECT_FALSE(std::filesystem::exists(r.real));
    }
}
} // namespace

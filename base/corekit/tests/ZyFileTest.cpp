#include <corekit/ZyFILEDevice.hpp>
#include <corekit/ZyFileHandle.hpp>
#include <corekit/ZyFileOperations.hpp>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
class FileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zy_fileXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        mDir = pattern;
    }
    void TearDown() override
    {
        const std::string cmd = "rm -rf '" + mDir + "'";
        ASSERT_EQ(0, std::system(cmd.c_str()));
    }
    std::string path(const std::string& name) const { return mDir + "/" + name; }
    void writeFile(const std::string& name, const std::string& text)
    {
        CZyFileHandle f(path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC);
        ASSERT_TRUE(f.writeN(text.data(), static_cast<unsigned int>(text.size())));
    }
    std::string readFile(const std::string& name)
    {
        CZyFileHandle f(path(name).c_str(), O_RDONLY);
        std::string out;
        char buf[256];
        int n;
        while ((n = f.read(buf, sizeof buf)) > 0)
        {
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
    static bool exists(const std::string& p)
    {
        struct stat st;
        return ::lstat(p.c_str(), &st) == 0;
    }
    std::string mDir;
};
} // namespace

TEST_F(FileTest, HandleReadsWritesSeeksAndReportsEndOfFile)
{
    CZyFileHandle f;
    EXPECT_TRUE(f.close()); // closed: nothing to do
    ASSERT_TRUE(f.open(path("data").c_str(), O_RDWR | O_CREAT));
    EXPECT_TRUE(f.writeN(nullptr, 0));
    EXPECT_EQ(0, errno);
    EXPECT_FALSE(f.writeN(nullptr, 3));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_TRUE(f.writeN("hello world", 11, 1000));
    EXPECT_EQ(11, f.tell());
    ASSERT_TRUE(f.seek(6, CZyFileHandle::SEEK_FROM_START));
    char buf[16] = {};
    EXPECT_EQ(5, f.read(buf, sizeof buf, 1000));
    EXPECT_STREQ("world", buf);
    errno = EBADF;
    EXPECT_EQ(0, f.read(buf, sizeof buf));
    EXPECT_EQ(0, errno);
    EXPECT_EQ(-1, f.read(nullptr, 4));
    EXPECT_TRUE(f.truncate(5));
    EXPECT_TRUE(f.sync());
    EXPECT_TRUE(f.close());
    EXPECT_EQ("hello", readFile("data"));

    // New files get 0666 less the umask, never execute bits.
    struct stat st;
    ASSERT_EQ(0, ::stat(path("data").c_str(), &st));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(0666u & ~mask, st.st_mode & 0777u);
    CZyFileHandle missing;
    EXPECT_FALSE(missing.open(path("nothing/here").c_str(), O_RDONLY));
}

TEST_F(FileTest, UniqueFilesGetDistinctNamesAndBadPatternsFail)
{
    CZyFileHandle a, b;
    CZyPath first((mDir + "/log-*.txt").c_str());
    CZyPath second((mDir + "/log-*.txt").c_str());
    ASSERT_TRUE(ZyFileOperations::createUniqueFile(first, a));
    ASSERT_TRUE(ZyFileOperations::createUniqueFile(second, b));
    EXPECT_TRUE(first != second);
    const std::string name(first.getLeaf().getBuffer());
    EXPECT_EQ(0u, name.find("log-" + std::to_string(::getpid()) + "-"));
    EXPECT_EQ(name.size() - 4, name.rfind(".txt"));
    EXPECT_TRUE(a.isOpen());
    EXPECT_TRUE(a.writeN("x", 1));

    CZyFileHandle kept(path("kept").c_str(), O_RDWR | O_CREAT);
    CZyPath noStar((mDir + "/plain").c_str());
    EXPECT_FALSE(ZyFileOperations::createUniqueFile(noStar, kept));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_TRUE(kept.isOpen()); // left as it was
    CZyPath empty;
    EXPECT_FALSE(ZyFileOperations::createUniqueFile(empty, kept));
}

TEST_F(FileTest, RecursiveRemoveAndMakeDirRecursive)
{
    ASSERT_TRUE(ZyFileOperations::makeDirRecursive(path("t/a/b/c").c_str(), 0755));
    EXPECT_TRUE(exists(path("t/a/b/c")));
    // An existing directory under a non-root parent: false with EEXIST.
    EXPECT_FALSE(ZyFileOperations::makeDirRecursive(path("t/a/b").c_str(), 0755));
    EXPECT_EQ(EEXIST, errno);
    // Only the last level is missing.
    EXPECT_TRUE(ZyFileOperations::makeDirRecursive(path("t/a/b/d").c_str(), 0755));
    writeFile("t/a/file", "x");
    writeFile("t/a/b/c/deep", "y");
    writeFile("outside", "z");
    ASSERT_TRUE(ZyFileOperations::createSymlink(path("outside").c_str(), path("t/link").c_str()));

    EXPECT_TRUE(ZyFileOperations::recursiveRemove(path("t/a/file").c_str()));
    EXPECT_FALSE(exists(path("t/a/file")));
    EXPECT_TRUE(ZyFileOperations::recursiveRemove(path("t").c_str()));
    EXPECT_FALSE(exists(path("t")));
    EXPECT_TRUE(exists(path("outside"))); // a link is removed, not followed
    EXPECT_FALSE(ZyFileOperations::recursiveRemove(path("t").c_str()));
}

TEST_F(FileTest, StatusPermissionsRenameAndCurrentDir)
{
    writeFile("f", "12345");
    CZyFileStatus status;
    ASSERT_TRUE(ZyFileOperations::getFileStatus(path("f").c_str(), status));
    EXPECT_TRUE(status.isRegular());
    EXPECT_EQ(5, status.st_size);
    ASSERT_TRUE(ZyFileOperations::createSymlink(path("f").c_str(), path("l").c_str()));
    ASSERT_TRUE(ZyFileOperations::getSymlinkStatus(path("l").c_str(), status));
    EXPECT_TRUE(status.isSymlink());
    EXPECT_TRUE(ZyFileOperations::rename(path("f").c_str(), path("g").c_str()));
    EXPECT_FALSE(ZyFileOperations::getFileStatus(path("f").c_str(), status));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_TRUE(ZyFileOperations::setPermissions(path("g").c_str(), 0600));
    bool error = true;
    EXPECT_TRUE(ZyFileOperations::isGranted(path("g").c_str(), R_OK, &error));
    EXPECT_FALSE(error);
    EXPECT_FALSE(ZyFileOperations::isGranted(path("missing").c_str(), R_OK, &error));
    EXPECT_TRUE(error); // ENOENT, not EACCES
    EXPECT_TRUE(ZyFileOperations::remove(path("g").c_str()));

    const CZyPath before = ZyFileOperations::getCurrentDir();
    ASSERT_TRUE(ZyFileOperations::changeDir(mDir.c_str()));
    char real[PATH_MAX];
    ASSERT_NE(nullptr, ::realpath(mDir.c_str(), real));
    EXPECT_STREQ(real, ZyFileOperations::getCurrentDir().c_str());
    ASSERT_TRUE(ZyFileOperations::changeDir(before));
}

TEST_F(FileTest, FileSystemTypeAndSmallBuffer)
{
    char type[64];
    ASSERT_TRUE(ZyFileOperations::getFileSystemType("/proc", type, sizeof type));
    EXPECT_STREQ("proc", type);
    char tiny[3];
    EXPECT_FALSE(ZyFileOperations::getFileSystemType("/proc", tiny, sizeof tiny));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_FALSE(ZyFileOperations::getFileSystemType("/proc", nullptr, 8));
}

TEST_F(FileTest, MemoryMappedFile)
{
    writeFile("m", "mapped bytes");
    CZyMemoryMappedFile file(path("m").c_str());
    ASSERT_TRUE(file.map(0, 12, false));
    EXPECT_EQ(0, std::memcmp("mapped bytes", file.getAddress(), 12));
    EXPECT_EQ(12u, file.getSize());
    EXPECT_TRUE(file.unmap());
    EXPECT_EQ(nullptr, file.getAddress());
    EXPECT_TRUE(file.close());

    writeFile("empty", "");
    CZyMemoryMappedFile empty(path("empty").c_str());
    EXPECT_FALSE(empty.map(0, 0, true));
    EXPECT_EQ(nullptr, empty.getAddress());

    CZyMemoryMappedFile anonymous;
    ASSERT_TRUE(anonymous.map(0, 4096, true));
    static_cast<char*>(anonymous.getAddress())[4095] = 1;
}

TEST_F(FileTest, FILEDeviceModesNeverTruncateWithoutTrunc)
{
    struct SCase
    {
        unsigned int flags;
        const char* mode;
    };
    const SCase modes[] = {{O_RDONLY, "rb"},
                           {O_WRONLY | O_TRUNC, "wb"},
                           {O_RDWR | O_TRUNC, "r+b"},
                           {O_WRONLY | O_APPEND, "ab"},
                           {O_RDWR | O_APPEND, "a+b"},
                           {O_WRONLY | O_CREAT, "wb"},
                           {O_RDWR | O_CREAT, "r+b"},
                           {O_RDWR, "r+b"},
                           {O_RDONLY | O_CREAT, nullptr},
                           {O_RDONLY | O_TRUNC, nullptr}};
    for (const auto& c : modes)
    {
        const char* got = CZyFILEDevice::modeFor(c.flags);
        if (c.mode == nullptr)
        {
            EXPECT_EQ(nullptr, got) << c.flags;
        }
        else
        {
            EXPECT_STREQ(c.mode, got) << c.flags;
        }
    }

    writeFile("keep", "existing");
    {
        CZyFILEDevice dev;
        ASSERT_TRUE(dev.open(path("keep").c_str(), O_WRONLY | O_CREAT));
        EXPECT_EQ(3, dev.write("NEW", 3));
        EXPECT_TRUE(dev.close());
    }
    EXPECT_EQ("NEWsting", readFile("keep"));
    {
        CZyFILEDevice dev;
        ASSERT_TRUE(dev.open(path("keep").c_str(), O_WRONLY | O_TRUNC));
        EXPECT_EQ(2, dev.write("ab", 2));
    }
    EXPECT_EQ("ab", readFile("keep"));
    {
        CZyFILEDevice dev;
        ASSERT_TRUE(dev.open(path("keep").c_str(), O_RDONLY));
        char buf[8];
        EXPECT_EQ(2, dev.read(buf, sizeof buf));
        EXPECT_EQ(-1, dev.read(buf, 0));
        EXPECT_EQ(0, dev.read(nullptr, 0));
        EXPECT_EQ(-1, dev.read(nullptr, 4));
        EXPECT_EQ(EINVAL, errno);
    }
    CZyFILEDevice refused;
    EXPECT_FALSE(refused.open(path("new").c_str(), O_RDONLY | O_CREAT));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_FALSE(exists(path("new")));
}

TEST(ErrnoSafeTest, RepeatsWhileInterrupted)
{
    static int calls;
    calls = 0;
    auto flaky = +[](int failures) -> int
    {
        if (++calls <= failures)
        {
            errno = EINTR;
            return -1;
        }
        return 7;
    };
    EXPECT_EQ(7, zyErrnoSafe(flaky)(3));
    EXPECT_EQ(4, calls);
    EXPECT_EQ(0, errno);
}

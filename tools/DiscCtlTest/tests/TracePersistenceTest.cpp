// The trace settings files of DiscCtlTest, in a fresh world's file root:
// what load, store and kill leave on disk and in the stream.
#include "CFileTracePersistence.hpp"

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyByteStream.hpp>

#include <gtest/gtest.h>

#include <plat/test/World.hpp>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
class TracePersistenceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enter();
        dir = world.fsRoot("local") + "/Zypersistence";
        ASSERT_EQ(0, ::mkdir(dir.c_str(), 0755));
        file = dir + "/persistTraceDiscCtlTest.bin";
    }

    static std::string bytesOf(CZyByteStream const& s)
    {
        return std::string(reinterpret_cast<char const*>(s.getData()), s.getLength());
    }
    std::string fileBytes() const
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        DIR* d = ::opendir(dir.c_str());
        for (dirent* e = d != nullptr ? ::readdir(d) : nullptr; e != nullptr; e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        if (d != nullptr)
            ::closedir(d);
        return names;
    }

    plat::test::World world;
    std::string dir;
    std::string file;
    CFileTracePersistence persistence;
};

// Settings of more than one 256-byte read, with a zero byte inside.
std::string const kSettings =
    std::string("ZyTracePersistence 1.1.0\nDiscCtlTest ff 01\n\0", 45) + std::string(600, 'x');
} // namespace

TEST_F(TracePersistenceTest, PathIsTheRootAndNameInTheWorldsFileRoot)
{
    EXPECT_EQ(file, CFileTracePersistence::path("DiscCtlTest"));
    EXPECT_EQ(dir + "/persistTrace.bin", CFileTracePersistence::path(nullptr));
}

TEST_F(TracePersistenceTest, AMissingFileLeavesTheStreamEmpty)
{
    CZyByteStream stream;
    stream.write("left over", 9);
    EXPECT_FALSE(persistence.load("DiscCtlTest", stream));
    EXPECT_EQ(0u, stream.getLength());
}

TEST_F(TracePersistenceTest, StoreAndLoadGiveTheBytesBack)
{
    CZyByteStream out(kSettings.data(), static_cast<unsigned int>(kSettings.size()));
    ASSERT_TRUE(persistence.store("DiscCtlTest", out));
    EXPECT_EQ(kSettings, fileBytes());
    struct stat st
    {
    };
    ASSERT_EQ(0, ::stat(file.c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 0777u);
    EXPECT_EQ(std::vector<std::string>{"persistTraceDiscCtlTest.bin"}, entries());

    CZyByteStream in;
    in.write("old", 3);
    ASSERT_TRUE(persistence.load("DiscCtlTest", in));
    EXPECT_EQ(kSettings, bytesOf(in));
}

TEST_F(TracePersistenceTest, KillLeavesAnEmptyFile)
{
    CZyByteStream out(kSettings.data(), static_cast<unsigned int>(kSettings.size()));
    ASSERT_TRUE(persistence.store("DiscCtlTest", out));
    EXPECT_TRUE(persistence.kill("DiscCtlTest"));
    struct stat st
    {
    };
    ASSERT_EQ(0, ::stat(file.c_str(), &st));
    EXPECT_EQ(0, st.st_size);
    // Also where there was no file.
    EXPECT_TRUE(persistence.kill("Other"));
    ASSERT_EQ(0, ::stat((dir + "/persistTraceOther.bin").c_str(), &st));
    EXPECT_EQ(0, st.st_size);
}

TEST_F(TracePersistenceTest, AFailedStoreKeepsThePreviousFile)
{
    CZyByteStream first(kSettings.data(), static_cast<unsigned int>(kSettings.size()));
    ASSERT_TRUE(persistence.store("DiscCtlTest", first));
    std::string const longer(4096, 'y');
    CZyByteStream second(longer.data(), static_cast<unsigned int>(longer.size()));

    // The write stops short: files of this process may not grow beyond 100
    // bytes (root is not stopped by a read-only directory, this limit holds).
    rlimit saved{};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &saved));
    void (*const savedHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 100;
    ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &small));
    std::uint32_t const before = CZyAsserter::getOccuredAssertions();
    bool const stored = persistence.store("DiscCtlTest", second);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);

    EXPECT_FALSE(stored);
    EXPECT_EQ(before + 1u, CZyAsserter::getOccuredAssertions());
    EXPECT_EQ(kSettings, fileBytes());
    EXPECT_EQ(std::vector<std::string>{"persistTraceDiscCtlTest.bin"}, entries());

    // A file that cannot be created (its folder is missing) is skipped.
    EXPECT_FALSE(persistence.store("Missing/DiscCtlTest", second));
    EXPECT_EQ(kSettings, fileBytes());
    EXPECT_EQ(std::vector<std::string>{"persistTraceDiscCtlTest.bin"}, entries());
}

/*
 * Tests the buffered file device, its stream adapter and the directory helper against real files.
 * Each test builds its own PersWorld, works on a path inside it through the device, and compares
 * bytes, sizes and modes with what plain file access gives. Error paths are checked through return
 * values and through the text that the world has logged.
 */
#include "PersTestKit.hpp"

#include <persistency/FileDevice.hpp>

#include <plat/neutrino.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
std::string pattern(std::size_t n)
{
    std::string s(n, '\0');
    // Without the i / 251 term the bytes would repeat every 256, and a block read from the wrong
    // multiple of 4096 would look right. With it byte 0 is 0x00 and byte 4096 is 0x10.
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}
} // namespace

TEST(FileDevice, ReadsAcrossTheBuffer)
{
    PersWorld w;
    std::string const path = w.normal + "/data";
    std::string const bytes = pattern(10000);
    PersWorld::writeFile(path, bytes);
    // Lengths read one after the other from the start, then from a fresh open.
    const unsigned int lengths[] = {0, 1, 4095, 4096, 4097, 10000};
    for (unsigned int n : lengths)
    {
        CFileDevice dev;
        ASSERT_TRUE(dev.open(path.c_str(), CFileDevice::MODE_READ, -1));
        // Eight spare bytes move the requests to 8, 9, 4103 and so on; the last asks for 10008 and
        // gets the 10000 there are.
        std::vector<char> out(n + 8, 'x');
        int const got = dev.read(out.data(), n + 8, -1);
        unsigned int const expected = std::min<unsigned int>(n + 8, 10000);
        ASSERT_EQ(got, static_cast<int>(expected)) << n;
        EXPECT_EQ(std::string(out.data(), expected), bytes.substr(0, expected)) << n;
        EXPECT_TRUE(dev.close());
    }
    CFileDevice dev;
    ASSERT_TRUE(dev.open(path.c_str(), CFileDevice::MODE_READ, -1));
    std::string joined;
    // The lengths add up to 12289, more than the file has. The first four reads reach offset 8192,
    // the fifth gets the last 1808 of its 4097 bytes and the sixth gets none.
    for (unsigned int n : lengths)
    {
        std::vector<char> out(n + 1, 'x');
        int const got = dev.read(out.data(), n, -1);
        ASSERT_GE(got, 0);
        joined.append(out.data(), static_cast<std::size_t>(got));
        for (unsigned int i = static_cast<unsigned int>(got); i < n; ++i)
            ASSERT_EQ(out[i], '\0') << "unread bytes are zeroed";
    }
    EXPECT_EQ(joined, bytes);
    char tail[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(dev.read(tail, 4, -1), 0);
    EXPECT_EQ(tail[0], '\0');
}

TEST(FileDevice, FreshOpenLoadsTheFirstBlockAndRewinds)
{
    PersWorld w;
    std::string const path = w.normal + "/data";
    std::string const bytes = pattern(5000);
    PersWorld::writeFile(path, bytes);
    CFileDevice dev;
    ASSERT_TRUE(dev.open(path.c_str(), CFileDevice::MODE_READ, 100));
    EXPECT_EQ(dev.bufferedBytes(), 4096u);
    char none = 0;
    // A read of no bytes leaves the block loaded by open() in place.
    EXPECT_EQ(dev.read(&none, 0, -1), 0);
    EXPECT_EQ(dev.bufferedBytes(), 4096u);

    char first[12];
    ASSERT_EQ(dev.read(first, 12, -1), 12);
    ASSERT_TRUE(dev.rewind());
    std::vector<char> all(5000);
    // Crosses the 4096-byte block after 12 bytes were already taken, so rewind() has to bring both
    // position and buffer back to the start.
    ASSERT_EQ(dev.read(all.data(), 5000, -1), 5000);
    EXPECT_EQ(std::string(all.data(), 5000), bytes);

    // The stream reads through the same buffer.
    ASSERT_TRUE(dev.rewind());
    CFileDeviceStream stream(dev);
    tZyUInt32 word = 0;
    stream >> word;
    tZyUInt32 expected = 0;
    // The expected word has the host's byte order, so the stream must pass the bytes through
    // unswapped.
    std::memcpy(&expected, bytes.data(), 4);
    EXPECT_EQ(word, expected);
}

TEST(FileDevice, WriteModes)
{
    PersWorld w;
    std::string const path = w.normal + "/file";
    CFileDevice dev;
    ASSERT_TRUE(dev.open(path.c_str(), CFileDevice::MODE_CREATE_EXCL, -1));
    ASSERT_TRUE(dev.write("hello", 5, -1));
    ASSERT_TRUE(dev.close());
    // Exclusive creation fails because the file exists now.
    EXPECT_FALSE(dev.open(path.c_str(), CFileDevice::MODE_CREATE_EXCL, -1));

    ASSERT_TRUE(dev.open(path.c_str(), CFileDevice::MODE_APPEND, -1));
    CFileDeviceStream out(dev);
    EXPECT_EQ(out.write(" world", 6), 6u);
    EXPECT_EQ(out.write("", 0), 0u);
    ASSERT_TRUE(dev.close());
    EXPECT_EQ(PersWorld::readFile(path), "hello world");

    ASSERT_TRUE(dev.open(path.c_str(), CFileDevice::MODE_CREATE, -1));
    ASSERT_TRUE(dev.write("J", 1, -1));
    ASSERT_TRUE(dev.close());
    // MODE_CREATE opens an existing file at its start without cutting it: only the h is
    // overwritten.
    EXPECT_EQ(PersWorld::readFile(path), "Jello world");
    ASSERT_TRUE(dev.open(path.c_str(), CFileDevice::MODE_CREATE, 50));
    ASSERT_TRUE(dev.truncate());
    // Nothing stays armed for the thread's next kernel call.
    std::uint64_t left = 1;
    // left starts at 1, so the 0 below is a value the call wrote.
    ASSERT_EQ(0, plat_timer_timeout(CLOCK_MONOTONIC, 0, nullptr, nullptr, &left));
    EXPECT_EQ(0u, left);
    ASSERT_TRUE(dev.close());
    EXPECT_EQ(PersWorld::readFile(path), "");

    PersWorld::writeFile(path, "old");
    ASSERT_TRUE(dev.open(path.c_str(), CFileDevice::MODE_CREATE_TRUNC, -1));
    ASSERT_TRUE(dev.close());
    EXPECT_EQ(PersWorld::readFile(path), "");

    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FileDevice, FailuresAreReportedWithTheirTexts)
{
    PersWorld w;
    std::string const path = w.normal + "/file";
    PersWorld::writeFile(path, "x");
    CFileDevice dev;
    // An unknown mode is refused although the file exists.
    EXPECT_FALSE(dev.open(path.c_str(), 3, -1));
    EXPECT_FALSE(dev.isOpen());
    EXPECT_TRUE(w.logged("PersSrvDBG: CFileDevice::open (" + path + ") (3) failed (0)"));
    EXPECT_FALSE(dev.open((w.normal + "/missing").c_str(), CFileDevice::MODE_READ, -1));

    CFileDevice never;
    EXPECT_FALSE(never.close());
    EXPECT_TRUE(w.logged("CFileDevice::close  failed. File is not open"));
    EXPECT_TRUE(w.logged("CFileDevice::close  failed! close failed"));
    char b[4];
    // read() reports failure as -1, since 0 means end of file; write() returns false and the
    // stream 0 bytes.
    EXPECT_EQ(never.read(b, 4, -1), -1);
    EXPECT_FALSE(never.write("x", 1, -1));
    EXPECT_TRUE(w.logged("CFileDevice::write failed! file is not open"));
    CFileDeviceStream stream(never);
    EXPECT_EQ(stream.write("x", 1), 0u);
}

TEST(FileDevice, CheckAndCreateDir)
{
    PersWorld w;
    // The double and trailing slashes drop out: the log below shows the path ending in /a/b/c.
    std::string const deep = w.world.dir() + "/a/b//c/";
    EXPECT_TRUE(checkAndCreateDir(deep.c_str()));
    struct stat st;
    ASSERT_EQ(stat((w.world.dir() + "/a/b/c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((w.world.dir() + "/a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(w.logged("CFileDevice::checkAndCreateDir path '" + w.world.dir() + "/a/b/c', (direcrory created)"));
    EXPECT_TRUE(checkAndCreateDir(deep.c_str())); // exists already
    EXPECT_TRUE(checkAndCreateDir(CZyPath()));

    std::string const file = w.world.dir() + "/plain";
    PersWorld::writeFile(file, "x");
    // A plain file blocks the path both as its last part and as a parent.
    EXPECT_FALSE(checkAndCreateDir(file.c_str()));
    EXPECT_FALSE(checkAndCreateDir((file + "/sub").c_str()));
    EXPECT_TRUE(w.logged("result=Failed, errno="));
}

// The dump-file stream, the trace-only stream and the count stream.
#include "TransportTestSupport.hpp"

#include <transport/ZyDSIOCountStream.hpp>
#include <transport/ZyDSIOFStream.hpp>
#include <transport/ZyDSIOTStream.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace transport_test;

namespace
{
// Runs the test in a fresh working directory.
class DumpDirectory : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char cwd[4096];
        ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
        // Kept so that TearDown can go back; the streams create their files in the current
        // directory.
        mOld = cwd;
        // A writable array, because mkdtemp replaces the six X characters in place.
        char pattern[] = "/tmp/fwdumpXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        mDir = pattern;
        ASSERT_EQ(0, chdir(mDir.c_str()));
    }
    void TearDown() override
    {
        // Leaves the directory before deleting it, so that later tests do not run in a directory
        // that is gone.
        ASSERT_EQ(0, chdir(mOld.c_str()));
        std::string const cmd = "rm -rf '" + mDir + "'";
        ASSERT_EQ(0, std::system(cmd.c_str()));
    }
    static tBytes fileBytes(char const* name)
    {
        // A file that cannot be opened yields an empty vector, which the size and content checks
        // then report.
        std::ifstream in(name, std::ios::binary);
        return tBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::string mOld;
    std::string mDir;
};
} // namespace

TEST_F(DumpDirectory, SegmentsArePaddedTo16WithHashes)
{
    std::uint8_t buffer[4096];
    std::string name;
    {
        CZyDSIOFStream s(-1, -1, buffer, sizeof buffer, makeParty(3u, 4u), makeParty(1u, 2u), 0u, DSI::DataRequest, 0u);
        ASSERT_TRUE(s.isOpen());
        name = s.getFileName();
        // One byte, filled up to 4 with '!' by align. Header and data make 40 + 4 = 44 bytes, and
        // the flush adds four '#' to reach 48. The length in the header counts those too: 4 + 4 =
        // 8.
        s.write(static_cast<std::uint8_t>(0x11u));
        s.align(4u);
        s.flush();
        EXPECT_FALSE(s.errorOccured());
    }
    // Outside a framework thread the context id is 32767.
    EXPECT_EQ("DSIStream32767", name);
    tBytes const got = fileBytes(name.c_str());
    ASSERT_EQ(48u, got.size());
    EXPECT_EQ(0x200u, u32At(got, 0));
    EXPECT_EQ(0u, u32At(got, 28)); // no more-segments flag in the file
    EXPECT_EQ(8u, u32At(got, 32)); // the padded length
    tBytes const tail(got.begin() + DSI::HEADER_SIZE, got.end());
    EXPECT_EQ((tBytes{0x11, '!', '!', '!', '#', '#', '#', '#'}), tail);
    struct stat st;
    ASSERT_EQ(0, stat(name.c_str(), &st));
    EXPECT_EQ(plat::test::createdMode(0644), st.st_mode & 0777u);

    // A second stream appends.
    {
        CZyDSIOFStream s(-1, -1, buffer, sizeof buffer, makeParty(3u, 4u), makeParty(1u, 2u), 0u, DSI::DataRequest, 0u);
        std::vector<std::uint8_t> const big(5000u, 0x22);
        // The 5000 bytes do not fit into one segment: 4096 - 40 = 4056 go into the first and 944
        // into the second. There is no flush call, so the rest is written when the stream goes out
        // of scope, before the file is measured.
        s.doWrite(big.data(), 5000u);
    }
    // 4096, then 40 + 944 padded to 992.
    EXPECT_EQ(48u + 4096u + 992u, fileBytes(name.c_str()).size());
}

TEST_F(DumpDirectory, ALinkAtTheNameIsNotFollowed)
{
    {
        std::ofstream target("target");
        target << "keep";
    }
    // The link must carry the very name the stream will choose, which is the one for a thread
    // outside the framework.
    ASSERT_EQ(0, symlink("target", "DSIStream32767"));
    std::uint8_t buffer[4096];
    {
        CZyDSIOFStream s(-1, -1, buffer, sizeof buffer, makeParty(3u, 4u), makeParty(1u, 2u), 0u, DSI::DataRequest, 0u);
        EXPECT_FALSE(s.isOpen());
        EXPECT_TRUE(s.errorOccured());
        // Writing to a stream that failed to open must do no harm; the check after the block shows
        // that nothing reached the link's target.
        s.write(static_cast<std::uint32_t>(1u));
    }
    EXPECT_EQ((tBytes{'k', 'e', 'e', 'p'}), fileBytes("target"));
}

TEST(DSIOCountStream, CountsWhatWouldBeWritten)
{
    // Smaller than the 40 bytes of a header, which is enough here because the stream counts
    // instead of building segments.
    std::uint8_t buffer[16];
    CZyDSIOCountStream fromValue(buffer, sizeof buffer, 100u);
    // A stream started from a total leaves out the header: 100 - 40 = 60.
    EXPECT_EQ(60u, fromValue.getCount());
    CZyDSIOCountStream s(buffer, sizeof buffer, makeParty(1u, 2u), makeParty(3u, 4u), DSI::DataRequest);
    EXPECT_EQ(0u, s.getCount());
    // Five bytes, then align rounds the count up to 8. Skipped bytes count like written ones,
    // giving 8 + 3 = 11.
    s.doWrite(buffer, 5u);
    s.align(4u);
    EXPECT_EQ(8u, s.getCount());
    s.writeSkip(3u);
    EXPECT_EQ(11u, s.getCount());
    s.reset();
    EXPECT_EQ(0u, s.getCount());
}

TEST(DSIOTStream, SendsNothing)
{
    std::uint8_t buffer[4096];
    CZyDSIOTStream s(buffer, sizeof buffer, 0u, DSI::DataRequest, "main.Echo", 1, 0, 0, 0u);
    // More than two buffers' worth, so the write has to get past a full buffer; it still reports
    // all 9000 bytes as taken and raises no error.
    std::vector<std::uint8_t> const big(9000u, 1);
    EXPECT_EQ(9000u, s.doWrite(big.data(), 9000u));
    s.flush();
    EXPECT_FALSE(s.errorOccured());
}

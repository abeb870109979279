// Buffered copies, gzip saves and loads checked with the real gzip tools,
// temporary files and missing sources.
#include "ActionTestSupport.hpp"

#include <sqlstored/DmsFileOperation.hpp>

#include <plat/test/World.hpp>

#include <sys/stat.h>

using acttest::fileExists;

namespace
{
// Gives the same bytes for the same seed, since unsigned arithmetic wraps in a defined way. Of
// seven bytes in a row three come from the generator and four are i / 64: at i = 66, 66 % 7 is 3,
// so the byte is 1.
std::vector<unsigned char> pseudoRandomBytes(std::size_t n, unsigned int seed)
{
    std::vector<unsigned char> bytes(n);
    unsigned int x = seed * 2654435761u + 1u;
    for (std::size_t i = 0; i < n; ++i)
    {
        // The upper bits are used below because the low bits of such a generator repeat after
        // short periods.
        x = x * 1103515245u + 12345u;
        // Half of the bytes repeat: the data compresses, but not to nothing.
        bytes[i] = (i % 7u < 3u) ? static_cast<unsigned char>(x >> 16) : static_cast<unsigned char>(i / 64u);
    }
    return bytes;
}

CZyString text(std::string const& s)
{
    return CZyString(s.c_str());
}
} // namespace

class FileOperationTest : public ActionFixture
{
protected:
    std::vector<std::string> filesToCheck() const override { return {}; }

    // Steps until finished; the number of steps taken.
    int drive(CDmsFileOperation& op, CDmsResult& result)
    {
        // The call that returns true is a step too, so counting starts at 1: two unfinished calls
        // and a final one give 3. The loop doesn't look at the result, so it counts on a failed
        // operation returning true.
        int steps = 1;
        while (!op.process(result))
        {
            ++steps;
        }
        return steps;
    }

    // A buffer of 0 leaves the size to the operation. With ignore set, a missing source is no
    // error; first and second are the two configured mode strings for zlib.
    tDmsFileOperationPtr make(std::string const& from, std::string const& to, int mode, bool ignore = false,
                              unsigned int buffer = 0u, char const* first = "", char const* second = "")
    {
        return tDmsFileOperationPtr(CDmsFileOperation::create(text(from), text(to), mode, ignore, true, buffer,
                                                              CZyString(first), CZyString(second)));
    }
};

TEST_F(FileOperationTest, CopiesOneBufferPerStepThroughATemporaryFile)
{
    std::string const from = mDir + "/source";
    std::string const to = mDir + "/copy";
    std::vector<unsigned char> const bytes = pseudoRandomBytes(250000u, 1u);
    writeFile(from, bytes);
    acttest::writeText(to, "old contents");
    tDmsFileOperationPtr op = make(from, to, CDmsFileOperation::MODE_COPY);
    EXPECT_EQ(op->getBufferCapacity(), 102400u);
    CDmsResult result;
    int steps = 0;
    while (!op->process(result))
    {
        ++steps;
        // The destination keeps its old contents until the end.
        EXPECT_EQ(readFile(to).size(), 12u);
        EXPECT_TRUE(fileExists(to + ".temp"));
    }
    // Only calls that returned false are counted, unlike in drive(). 250000 bytes at 102400 a step
    // are 102400 + 102400 + 45200, so three calls copy and a fourth puts the file in place.
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(result.getCode(), 0);
    EXPECT_EQ(readFile(to), bytes);
    EXPECT_FALSE(fileExists(to + ".temp"));
    struct stat st;
    ASSERT_EQ(stat(to.c_str(), &st), 0);
    // The copy is readable and writable by its owner alone; the mask drops the file type bits from
    // the mode.
    EXPECT_EQ(st.st_mode & 0777u, 0600u);
}

TEST_F(FileOperationTest, EmptyFileGivesAnEmptyDestination)
{
    // The world is entered before the operation is made, so that its log records can be found
    // afterwards.
    plat::test::World world;
    world.enableSlog("local");
    world.enter();
    std::string const from = mDir + "/empty";
    writeFile(from, {});
    tDmsFileOperationPtr op = make(from, mDir + "/copy", CDmsFileOperation::MODE_COPY);
    // With no bytes to copy the capacity is 0, yet the single step must still create the
    // destination and report success.
    EXPECT_EQ(op->getBufferCapacity(), 0u);
    CDmsResult result;
    EXPECT_EQ(drive(*op, result), 1);
    EXPECT_EQ(result.getCode(), 0);
    ASSERT_TRUE(fileExists(mDir + "/copy"));
    EXPECT_EQ(readFile(mDir + "/copy").size(), 0u);
    bool warned = false;
    for (plat::test::SlogRecord const& r : world.slog("local"))
    {
        // Other records may surround the warning, so one match is enough and later records can't
        // undo it.
        warned = warned || r.text.find("CDmsFileOperationImpl::copyFiles Buffer is Zero size") != std::string::npos;
    }
    EXPECT_TRUE(warned);
}

TEST_F(FileOperationTest, MissingSourceRemovesTheDestination)
{
    struct
    {
        int mode;
        bool ignore;
        // A missing source gives 81 for a copy or a load and 82 for a save; ignoring it gives 0
        // and an empty text.
        int code;
    } const cases[] = {{CDmsFileOperation::MODE_COPY, false, 81},
                       {CDmsFileOperation::MODE_LOAD_COMPRESSED, false, 81},
                       {CDmsFileOperation::MODE_SAVE_COMPRESSED, false, 82},
                       {CDmsFileOperation::MODE_COPY, true, 0},
                       {CDmsFileOperation::MODE_SAVE_COMPRESSED, true, 0}};
    for (auto const& c : cases)
    {
        std::string const to = mDir + "/dest";
        acttest::writeText(to, "old");
        tDmsFileOperationPtr op = make(mDir + "/missing", to, c.mode, c.ignore);
        // The old destination is gone as soon as the operation is made, before the first process()
        // call.
        EXPECT_FALSE(fileExists(to)) << c.mode;
        CDmsResult result;
        EXPECT_EQ(drive(*op, result), 1);
        EXPECT_EQ(result.getCode(), c.code) << c.mode;
        EXPECT_STREQ(result.getText().getBuffer(), c.ignore ? "" : "Source file handle is not open.\n");
        EXPECT_FALSE(fileExists(to + ".temp"));
    }
}

TEST_F(FileOperationTest, CompressedSaveAndLoadMatchTheGzipTools)
{
    std::string const from = mDir + "/db";
    std::string const image = mDir + "/image.gz";
    std::vector<unsigned char> const bytes = pseudoRandomBytes(300000u, 2u);
    writeFile(from, bytes);
    CDmsResult result;
    tDmsFileOperationPtr save = make(from, image, CDmsFileOperation::MODE_SAVE_COMPRESSED, false, 65536u);
    // 300000 bytes at 65536 a step are four full buffers and one of 37856, then one more call to
    // finish: 6.
    EXPECT_EQ(drive(*save, result), 6);
    ASSERT_EQ(result.getCode(), 0);
    EXPECT_EQ(run("gzip -t '" + image + "' && echo ok"), "ok\n");
    EXPECT_EQ(run("zcat '" + image + "' > '" + mDir + "/unzipped' && cmp '" + from + "' '" + mDir +
                  "/unzipped' && echo same"),
              "same\n");
    // Four of seven source bytes come in repeating runs, so an image that isn't smaller was not
    // compressed.
    EXPECT_LT(readFile(image).size(), bytes.size());

    std::string const loaded = mDir + "/loaded";
    tDmsFileOperationPtr load = make(image, loaded, CDmsFileOperation::MODE_LOAD_COMPRESSED, false, 65536u);
    EXPECT_EQ(load->getBufferCapacity(), 65536u);
    // The count is again 6 although the image is smaller than the data, so steps follow the
    // unpacked size.
    EXPECT_EQ(drive(*load, result), 6);
    ASSERT_EQ(result.getCode(), 0);
    EXPECT_EQ(readFile(loaded), bytes);

    // A file without a gzip header loads unchanged.
    tDmsFileOperationPtr plain = make(from, mDir + "/plain", CDmsFileOperation::MODE_LOAD_COMPRESSED);
    drive(*plain, result);
    EXPECT_EQ(result.getCode(), 0);
    EXPECT_EQ(readFile(mDir + "/plain"), bytes);
}

TEST_F(FileOperationTest, ConfiguredModeStringsReachZlib)
{
    std::string const from = mDir + "/db";
    writeFile(from, pseudoRandomBytes(50000u, 3u));
    // The header's extra flags name the level: 2 for the best, 4 for the fastest.
    struct
    {
        char const* first;
        char const* second;
        unsigned char flags;
    } const cases[] = {{"9", "", 2u}, {"1", "", 4u}, {"", "9", 2u}, {"", "", 0u}};
    for (auto const& c : cases)
    {
        std::string const image = mDir + "/image.gz";
        tDmsFileOperationPtr op =
            make(from, image, CDmsFileOperation::MODE_SAVE_COMPRESSED, false, 0u, c.first, c.second);
        CDmsResult result;
        drive(*op, result);
        ASSERT_EQ(result.getCode(), 0);
        std::vector<unsigned char> const gz = readFile(image);
        // A gzip header is 10 bytes long, so this also makes index 8 valid below.
        ASSERT_GT(gz.size(), 10u);
        EXPECT_EQ(gz[8], c.flags) << c.first << c.second;
        EXPECT_EQ(run("gzip -t '" + image + "' && echo ok"), "ok\n");
    }
}

TEST_F(FileOperationTest, AbandonedOrFailedOperationsLeaveNoTemporaryFile)
{
    std::string const from = mDir + "/db";
    std::string const to = mDir + "/copy";
    writeFile(from, pseudoRandomBytes(200000u, 4u));
    acttest::writeText(to, "old");
    acttest::writeText(to + ".temp", "left by a crash");
    {
        tDmsFileOperationPtr op = make(from, to, CDmsFileOperation::MODE_COPY, false, 4096u);
        CDmsResult result;
        EXPECT_FALSE(op->process(result));
        // Exactly 4096 bytes show that the leftover file was started afresh; appending to its 15
        // bytes would give 4111.
        EXPECT_EQ(readFile(to + ".temp").size(), 4096u);
    }
    // The operation was dropped after one step, and its end removed the temporary file without
    // touching the destination.
    EXPECT_FALSE(fileExists(to + ".temp"));
    EXPECT_EQ(readFile(to).size(), 3u);

    // A load of a damaged gzip stream fails and keeps the old file.
    std::string const image = mDir + "/image.gz";
    {
        tDmsFileOperationPtr save = make(from, image, CDmsFileOperation::MODE_SAVE_COMPRESSED);
        CDmsResult result;
        drive(*save, result);
        ASSERT_EQ(result.getCode(), 0);
    }
    std::vector<unsigned char> gz = readFile(image);
    // The header stays intact, so the file still counts as gzip, but the stream breaks off before
    // its closing checksum and length.
    gz.resize(gz.size() / 2u);
    writeFile(image, gz);
    tDmsFileOperationPtr load = make(image, to, CDmsFileOperation::MODE_LOAD_COMPRESSED);
    CDmsResult result;
    drive(*load, result);
    EXPECT_EQ(result.getCode(), 81);
    EXPECT_EQ(readFile(to).size(), 3u);
    EXPECT_FALSE(fileExists(to + ".temp"));

    // Renaming a file to itself succeeds. A directory can't be moved below itself, and an empty
    // source name is refused.
    EXPECT_TRUE(CDmsFileOperation::renameFile(text(to), text(to)));
    EXPECT_FALSE(CDmsFileOperation::renameFile(text(mDir), text(mDir + "/x")));
    EXPECT_FALSE(CDmsFileOperation::renameFile(CZyString(), text(to)));
}

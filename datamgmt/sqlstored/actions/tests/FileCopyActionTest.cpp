// Saves and loads of database files with their companions: fallbacks,
// removal of what does not belong to the new file, equal paths.
#include "ActionTestSupport.hpp"

#include <sqlstored/DmsLibraryLoader.hpp>
#include <sqlstored/DmsStartupSettings.hpp>

using acttest::fileExists;
using acttest::writeText;

// Copies a small real database to and from images. Its bytes, taken after the connection was
// closed, are the reference the copies are compared with.
class FileCopyActionTest : public ActionFixture
{
protected:
    void SetUp() override
    {
        ActionFixture::SetUp();
        CSqlDatabase& database = openDb();
        ASSERT_TRUE(database.execute("create table t(a)"));
        ASSERT_TRUE(database.execute("insert into t values('saved')"));
        database.close();
        mSaved = readFile(mPath);
        writeText(mPath + ".check", "\x08");
        // 4096 bytes a step is small enough for a test to look at the files while a copy is still
        // under way.
        config.bufferSize = 4096u;
    }

    // Evaluates until done, as the execute job does; the last result.
    CDmsResult drive(CDmsActionFileCopy& action)
    {
        // File copies are evaluated without a connection, hence the null. The result is read from
        // the action after the loop, so success and failure leave by the same return.
        while (!action.eval(nullptr))
        {
            if (action.getResult().getCode() != 0)
            {
                break;
            }
        }
        return action.getResult();
    }

    // As used in these tests, mode 4 saves compressed, 5 saves plain, 1 loads a compressed image
    // and 2 a plain one. The alternative is a second destination for a save but a second source
    // for a load.
    CDmsResult copy(int mode, std::string const& source, std::string const& destination, std::string const& alternative)
    {
        CDmsActionFileCopy action(&config, CZyString(source.c_str()), CZyString(destination.c_str()),
                                  CZyString(alternative.c_str()), mode);
        return drive(action);
    }

    std::vector<unsigned char> mSaved;
};

TEST_F(FileCopyActionTest, SaveAndLoadRoundTripWithCompanions)
{
    // The images directory doesn't exist yet, so the save has to create it; the load below does
    // the same for its own directory.
    std::string const image = mDir + "/images/role.gz";
    EXPECT_EQ(copy(4, mPath, image, "").getCode(), 0);
    // "ok" is printed only if gzip accepts the image and its unpacked bytes equal the database.
    EXPECT_EQ(run("gzip -t '" + image + "' && zcat '" + image + "' | cmp - '" + mPath + "' && echo ok"), "ok\n");
    EXPECT_EQ(readFile(image + ".check"), readFile(mPath + ".check"));
    EXPECT_FALSE(fileExists(image + "-journal"));

    std::string const loaded = mDir + "/loaded/role.db";
    EXPECT_EQ(copy(1, image, loaded, "").getCode(), 0);
    EXPECT_EQ(readFile(loaded), mSaved);
    EXPECT_EQ(sql("select a from t", loaded), "saved\n");
    EXPECT_EQ(readFile(loaded + ".check"), readFile(mPath + ".check"));
}

TEST_F(FileCopyActionTest, ExistingDestinationIsReplacedOnlyAtTheEnd)
{
    std::string const image = mDir + "/role.image";
    writeText(image, "old image");
    CDmsActionFileCopy action(&config, CZyString(mPath.c_str()), CZyString(image.c_str()), CZyString(), 5);
    // The three operations fit the database file and its two companions, ".check" and "-journal".
    ASSERT_EQ(action.getFileOperations().size(), 3u);
    bool sawTemporary = false;
    while (!action.eval(nullptr) && action.getResult().getCode() == 0)
    {
        // Finished operations leave the list, so a count of three means the database itself is
        // still being copied. Until then the image must keep the 9 bytes of "old image".
        if (action.getFileOperations().size() == 3u)
        {
            sawTemporary = sawTemporary || fileExists(image + ".temp");
            EXPECT_EQ(readFile(image).size(), 9u);
        }
    }
    // Without this check the test would also pass if the copy ended in one call and the loop body
    // never looked at an unfinished one.
    EXPECT_TRUE(sawTemporary);
    EXPECT_EQ(action.getResult().getCode(), 0);
    EXPECT_EQ(readFile(image), mSaved);
    EXPECT_FALSE(fileExists(image + ".temp"));
}

TEST_F(FileCopyActionTest, FallbacksAndFailures)
{
    // The compressed destination lies under a plain file: a plain copy goes
    // to the alternative.
    writeText(mDir + "/plainfile", "x");
    std::string const alternative = mDir + "/alt/role.db";
    // No directory can be made below a regular file, so the first destination fails. The
    // alternative equals the database byte for byte, which shows that mode 4 doesn't compress
    // there.
    EXPECT_EQ(copy(4, mPath, mDir + "/plainfile/sub/role.gz", alternative).getCode(), 0);
    EXPECT_EQ(readFile(alternative), mSaved);
    // Without an alternative that failure is reported.
    EXPECT_EQ(copy(4, mPath, mDir + "/plainfile/sub/role.gz", "").getCode(), 82);

    // A load from a missing image takes the alternative.
    std::string const loaded = mDir + "/loaded.db";
    // The alternative still holds the plain copy saved above, so a compressed load has to accept
    // an uncompressed fallback.
    EXPECT_EQ(copy(1, mDir + "/missing.gz", loaded, alternative).getCode(), 0);
    EXPECT_EQ(readFile(loaded), mSaved);

    // Neither image: the stale database goes, so an empty one is opened.
    CDmsResult const none = copy(2, mDir + "/missing.db", loaded, mDir + "/missing2.db");
    // Failed loads give 81, where the failed save above gave 82. The file removed here is the good
    // copy the previous load left.
    EXPECT_EQ(none.getCode(), 81);
    EXPECT_FALSE(fileExists(loaded));
    // The previous case removed the file, so it is written again to show that a load without any
    // alternative removes it too.
    writeText(loaded, "stale");
    EXPECT_EQ(copy(1, mDir + "/missing.gz", loaded, "").getCode(), 81);
    EXPECT_FALSE(fileExists(loaded));

    // Nothing named: nothing to do.
    CDmsActionFileCopy empty(&config, CZyString(mPath.c_str()), CZyString(), CZyString(), 4);
    // With destination and alternative both empty no operation is queued, and the first eval() is
    // already the last, with code 0.
    EXPECT_TRUE(empty.getFileOperations().empty());
    EXPECT_TRUE(empty.eval(nullptr));
    EXPECT_EQ(empty.getResult().getCode(), 0);
}

TEST_F(FileCopyActionTest, CompanionsThatDoNotBelongAreRemoved)
{
    std::string const image = mDir + "/role.image";
    writeText(image, "old image");
    writeText(image + ".check", "old check");
    writeText(image + "-journal", "stale journal");
    ::unlink((mPath + ".check").c_str());
    // The image has both companions while the source now has neither. SQLite takes a journal
    // beside a database for unfinished work to roll back, so an old one must not stay next to new
    // contents.
    EXPECT_EQ(copy(5, mPath, image, "").getCode(), 0);
    EXPECT_EQ(readFile(image), mSaved);
    EXPECT_FALSE(fileExists(image + ".check"));
    EXPECT_FALSE(fileExists(image + "-journal"));

    // A journal of the source travels with it.
    writeText(mPath + "-journal", "journal");
    EXPECT_EQ(copy(5, mPath, image, "").getCode(), 0);
    EXPECT_EQ(readFile(image + "-journal"), readFile(mPath + "-journal"));
    ::unlink((mPath + "-journal").c_str());

    // The same for a load: the database's stale journal goes.
    std::string const loaded = mDir + "/loaded.db";
    writeText(loaded, "old");
    writeText(loaded + "-journal", "stale");
    ::unlink((image + "-journal").c_str());
    // The image's journal was unlinked just before, so the load finds none at its source and has
    // to remove the one beside the database.
    EXPECT_EQ(copy(2, image, loaded, "").getCode(), 0);
    EXPECT_FALSE(fileExists(loaded + "-journal"));
    EXPECT_EQ(sql("select a from t", loaded), "saved\n");
}

TEST_F(FileCopyActionTest, EqualPathsCopyNothing)
{
    struct
    {
        int mode;
        std::size_t operations;
    } const cases[] = {{2, 0u}, {5, 0u}, {3, 0u}};
    for (auto const& c : cases)
    {
        CDmsActionFileCopy action(&config, CZyString(mPath.c_str()), CZyString(mPath.c_str()), CZyString(), c.mode);
        EXPECT_EQ(action.getFileOperations().size(), c.operations) << c.mode;
        EXPECT_EQ(drive(action).getCode(), 0);
    }
    EXPECT_EQ(readFile(mPath), mSaved);
    // Mode 9 yields an empty list as well and is done at the first eval().
    CDmsActionFileCopy other(&config, CZyString(mPath.c_str()), CZyString(mPath.c_str()), CZyString(), 9);
    EXPECT_TRUE(other.getFileOperations().empty());
    EXPECT_TRUE(other.eval(nullptr));
}

TEST_F(FileCopyActionTest, StandInConfigurationSavesCompressed)
{
    char const* const libDir = std::getenv("ZY_LIB_DIR");
    ASSERT_NE(libDir, nullptr);
    writeText(mDir + "/config.ini", "[general]\ncopy_buffer_size = 8192\n");
    // The environment variable and the startup settings are in place before getConfiguration() is
    // called, as the configuration is loaded by that name from that directory.
    setenv("SQLSTORECONFIG_FILE", (mDir + "/config.ini").c_str(), 1);
    DmsStartup::settings().sConfigName = CZyString("sqlstoreconfig");
    DmsStartup::settings().sConfigDir = CZyString(libDir);
    IDmsServiceConfiguration* const loaded = CDmsLibraryLoader::getInstance()->getConfiguration();
    ASSERT_NE(loaded, nullptr);
    std::string const image = mDir + "/role.gz";
    {
        // The action holds a pointer to the loaded configuration, so the block ends its life
        // before releaseInstance() below.
        CDmsActionFileCopy save(loaded, CZyString(mPath.c_str()), CZyString(image.c_str()), CZyString(), 4);
        EXPECT_EQ(drive(save).getCode(), 0);
    }
    CDmsLibraryLoader::releaseInstance();
    unsetenv("SQLSTORECONFIG_FILE");
    EXPECT_EQ(run("zcat '" + image + "' | cmp - '" + mPath + "' && echo same"), "same\n");
}

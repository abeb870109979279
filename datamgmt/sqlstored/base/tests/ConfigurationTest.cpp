// The configuration library: loading by name and path, and the stand-in
// library's catalog, scripts, settings, observer, procedures and collations
// as the database layer uses them.
#include "SqlTestSupport.hpp"

#include <sqlstored/DmsLibraryLoader.hpp>
#include <sqlstored/DmsStartupSettings.hpp>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace
{
// An unset ZY_LIB_DIR gives an empty string, because a std::string must not be built from a null
// pointer. The tests that need the library then fail on their expectations and not with a crash.
std::string libDir()
{
    char const* const dir = std::getenv("ZY_LIB_DIR");
    return dir != nullptr ? dir : "";
}

// Unloads whatever a test loaded.
struct SLoaderScope
{
    // The instance is taken when the scope is built, so useLibrary has to run before it. The
    // destructor gives back exactly this one reference; a further getInstance in the block needs
    // its own release.
    SLoaderScope() : loader(CDmsLibraryLoader::getInstance()) {}
    ~SLoaderScope() { CDmsLibraryLoader::releaseInstance(); }
    CDmsLibraryLoader* loader;
};

// Writes the startup settings shared by the whole process. They stay as set after a block ends,
// which is why each block that loads a library names its own first.
void useLibrary(char const* name, std::string const& dir)
{
    DmsStartup::settings().sConfigName = CZyString(name);
    DmsStartup::settings().sConfigDir = CZyString(dir.c_str());
}
} // namespace

class ConfigurationTest : public SqlDbFixture
{
protected:
    // The base SetUp comes first, since the paths below are built from mDir.
    void SetUp() override
    {
        SqlDbFixture::SetUp();
        mIni = mDir + "/config.ini";
        mLog = mDir + "/observer.log";
        std::ofstream ini(mIni);
        // StandInServesTheRole reads these values back one by one, so a change here has to be made
        // there too. Repeated keys such as the two Role scripts and the two allRows lines are
        // meant as two entries, not as an overwrite.
        ini << "[general]\nverify_on_open = 0\nbusy_mode = 2\nbusy_retries = 1\nobserver_log = " << mLog
            << "\ncompressed_backup = 1\ncopy_buffer_size = 4096\n"
            << "[settings]\nRole.PAGE_SIZE = 4096\nRole.user_version = 12\n"
            << "[startup]\nRole = create table if not exists t(a)\nRole = insert into t values(1)\n"
            << "[startup_parameters]\nRole.limit = 5\n"
            << "[catalog]\nallRows = t|1|0|1|select * from t where a > :limit\nallRows = t|0|1|0|select 1\n"
            << "[collations]\nGERMAN = de\n";
        // Closed before the path is published, so that the text is flushed to disk when the
        // library comes to read it.
        ini.close();
        setenv("SQLSTORECONFIG_FILE", mIni.c_str(), 1);
    }

    void TearDown() override
    {
        // The variable belongs to the process; left set, it would point later tests at this test's
        // file.
        unsetenv("SQLSTORECONFIG_FILE");
        SqlDbFixture::TearDown();
    }

    std::string mIni;
    std::string mLog;
};

TEST_F(ConfigurationTest, LoadsByNameAndPath)
{
    // Without a directory the bare file name is left to the dynamic linker
    // (here it finds a library already loaded, which has no "getInstance").
    CZyString path;
    EXPECT_TRUE(CDmsLibraryLoader::makePath(CZyString("sqlstoreconfig"), CZyString(), path));
    EXPECT_STREQ(path.getBuffer(), "libsqlstoreconfig.so");
    // The doubled slash is folded and the trailing one dropped, so "/a//b/" with the name "x"
    // gives "/a/b/libx.so".
    EXPECT_TRUE(CDmsLibraryLoader::makePath(CZyString("x"), CZyString("/a//b/"), path));
    EXPECT_STREQ(path.getBuffer(), "/a/b/libx.so");
    {
        useLibrary("sqlstore_values", "");
        SLoaderScope scope;
        EXPECT_EQ(scope.loader->getConfiguration(), nullptr);
    }
    std::string const file = libDir() + "/libsqlstoreconfig.so";
    {
        useLibrary("sqlstoreconfig", libDir());
        SLoaderScope scope;
        EXPECT_NE(scope.loader->getConfiguration(), nullptr);
        // The second getInstance returns the same object but counts as a further reference. The
        // release after it gives that one back, and the library must still be loaded for the
        // scope.
        EXPECT_EQ(CDmsLibraryLoader::getInstance(), scope.loader);
        EXPECT_TRUE(CDmsLibraryLoader::releaseInstance());
        // RTLD_NOLOAD loads nothing: it returns a handle only for a library already in the
        // process. That handle counts as a reference of its own, so without the dlclose the check
        // after the block would still find the library loaded.
        void* const stillLoaded = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(stillLoaded, nullptr);
        if (stillLoaded != nullptr)
        {
            dlclose(stillLoaded);
        }
    }
    EXPECT_EQ(dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the last release unloads";

    // Paths of 1023 and 1024 characters, the library reached through a link.
    for (std::size_t total : {std::size_t(1023), std::size_t(1024)})
    {
        std::string dir = mDir + "/p";
        std::size_t const fileLength = std::string("/libsqlstoreconfig.so").size();
        while (dir.size() + fileLength < total)
        {
            // Adds a slash and up to 200 letters per turn, which keeps directory names within the
            // file system's limit. The file part has 21 characters, so for 1023 the directory must
            // reach 1002. With 202 characters missing, a turn adds 201 and leaves one; a slash
            // alone would not be a name, so that last one becomes an "x" on the previous
            // directory.
            std::size_t const room = total - fileLength - dir.size();
            std::size_t const part = room > 201 ? 200 : room - 1;
            if (part == 0)
            {
                dir += "x";
                continue;
            }
            dir += "/" + std::string(part, 'd');
        }
        ASSERT_EQ(dir.size() + fileLength, total);
        run("mkdir -p '" + dir + "' && ln -sf '" + file + "' '" + dir + "/libsqlstoreconfig.so'");
        useLibrary("sqlstoreconfig", dir);
        SLoaderScope scope;
        // 1023 characters still load, 1024 do not. The scope ends with each turn, so the longer
        // path cannot be answered by the instance the shorter one loaded.
        EXPECT_EQ(scope.loader->getConfiguration() != nullptr, total == 1023) << total;
    }

    {
        // A library without "getInstance" is closed again.
        useLibrary("sqlstore_values", libDir());
        SLoaderScope scope;
        EXPECT_EQ(scope.loader->getConfiguration(), nullptr);
    }
    {
        // Without "releaseInstance": loaded, no object, released fine.
        useLibrary("sqlstored_testconfig", libDir());
        // No SLoaderScope here: the test checks the result of the release itself, and a scope
        // would release a second time.
        CDmsLibraryLoader* const loader = CDmsLibraryLoader::getInstance();
        EXPECT_EQ(loader->getConfiguration(), nullptr);
        EXPECT_TRUE(CDmsLibraryLoader::releaseInstance());
    }
    {
        useLibrary("missing", libDir());
        SLoaderScope scope;
        EXPECT_EQ(scope.loader->getConfiguration(), nullptr);
    }
}

TEST_F(ConfigurationTest, StandInServesTheRole)
{
    useLibrary("sqlstoreconfig", libDir());
    SLoaderScope scope;
    IDmsServiceConfiguration* const config = scope.loader->getConfiguration();
    ASSERT_NE(config, nullptr);
    EXPECT_FALSE(config->isVerifyOnOpen());
    EXPECT_TRUE(config->isCompressedBackup());

    SSqlDatabaseSettings const settings = SSqlDatabaseSettings::forRole(config, CZyString("Role"));
    EXPECT_EQ(settings.pageSize, 4096);
    EXPECT_EQ(settings.copyBufferSize, 4096u);
    ASSERT_EQ(settings.extraPragmas.size(), 1u);

    TZyVector<SDmsCatalogStatement> statements;
    // Two lines under one key come back as two statements in file order. In the second line,
    // "t|0|1|0|select 1", the only 1 is the third field, and that is the one read as quiet.
    ASSERT_TRUE(config->getQueryCatalog()->lookup(CZyString("allRows"), statements));
    ASSERT_EQ(statements.size(), 2u);
    EXPECT_STREQ(statements[0].sql.getBuffer(), "select * from t where a > :limit");
    EXPECT_EQ(statements[0].notify, 1);
    EXPECT_EQ(statements[1].quiet, 1);
    EXPECT_FALSE(config->getQueryCatalog()->lookup(CZyString("none"), statements));
    EXPECT_EQ(config->getStartupScripts()->getStartupQueryCount(CZyString("Role")), 2);
    EXPECT_EQ(config->getStartupParameters(CZyString("Role"))->size(), 1);

    // The connection built as the service builds it.
    mDb.reset(new CSqlDatabase(nullptr, CZyString("Role"), settings, config->getOpenListener(),
                               config->getDatabaseObserver(), config->isVerifyOnOpen(), CZyString(), CZyString(),
                               false));
    SDmsDatabaseLocation location;
    location.path = CZyString(mPath.c_str());
    mDb->configure(location);
    EXPECT_EQ(mDb->getBackupFileName().getBuffer(), mPath + ".backup.gz");
    tDmsTableList tables;
    ASSERT_EQ(mDb->openWithConfiguration(config, tables).getCode(), 0);
    EXPECT_TRUE(mDb->hasCollations());
    EXPECT_EQ(mDb->getBusyHandlerMode(), 2);
    for (int i = 0; i < config->getStartupScripts()->getStartupQueryCount(CZyString("Role")); ++i)
    {
        CDmsQuery const q = config->getStartupScripts()->getStartupQuery(CZyString("Role"), i);
        EXPECT_TRUE(mDb->execute("%s", q->getCommand().getBuffer()));
    }
    TZyRefCountPointer<CSqlStatement> st(mDb->createStatement("pragma user_version", true));
    int version = 0;
    ASSERT_TRUE(st->queryIntValue(version));
    EXPECT_EQ(version, 12);
    // Dropped by hand because the connection is reset at the end of the body, before the local
    // variables are destroyed.
    st = static_cast<CSqlStatement*>(nullptr);
    config->getDatabaseObserver()->onBusy(3);
    std::ifstream log(mLog);
    std::string line;
    std::getline(log, line);
    // This is the first line of the log, so opening the database and running the scripts reported
    // no busy call before it.
    EXPECT_EQ(line, "busy 3");

    // Procedures: echo, count and a sleep cancelled from another thread.
    IDmsUserProcCatalog* const procs = config->getUserProcCatalog();
    // One table with the single value 5000 serves the three procedures: echo returns the value,
    // count returns the one row, and sleep takes it as its argument.
    CDmsVarTable params(CDmsVarTableImpl::create(2));
    CDmsVarRow row(CDmsVarRowImpl::create(1));
    row->push_back(CDmsVarValue(5000));
    params->push_back(row);
    CDmsVarTable result;
    ASSERT_NE(procs->getUserProc(CZyString("echo")), nullptr);
    EXPECT_EQ(procs->getUserProc(CZyString("echo"))->run(mDb.get(), nullptr, procs, params, result).getCode(), 0);
    EXPECT_EQ(result->get(0)->get(0).getInt32(), 5000);
    EXPECT_EQ(procs->getUserProc(CZyString("count"))->run(mDb.get(), nullptr, procs, params, result).getCode(), 0);
    EXPECT_EQ(result->get(0)->get(0).getInt32(), 1);
    IDmsUserProc* const sleep = procs->getUserProc(CZyString("sleep"));
    // Between here and the join only EXPECT is used. A failed ASSERT would return early and
    // destroy a thread that is still joinable, which ends the process.
    std::thread canceller(
        [sleep]()
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            sleep->cancel();
        });
    EXPECT_EQ(sleep->run(mDb.get(), nullptr, procs, params, result).getCode(), 69);
    canceller.join();
    EXPECT_EQ(procs->getUserProc(CZyString("none")), nullptr);
    // The connection holds the listener and observer that came from the library, and as a fixture
    // member it would outlive the scope. It has to go before the scope unloads the library.
    mDb.reset();
}

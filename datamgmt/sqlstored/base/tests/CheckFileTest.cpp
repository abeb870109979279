// The check file beside a database and the recovery of corrupted database
// files, on real files whose pages are overwritten.
#include "SqlTestSupport.hpp"

#include <sqlite3.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <string>

namespace
{
typedef std::vector<unsigned char> tBytes;
}

class CheckFileTest : public SqlDbFixture
{
protected:
    std::vector<std::string> filesToCheck() const override
    {
        return mCheckAtEnd ? std::vector<std::string>{mPath} : std::vector<std::string>{};
    }

    std::string checkPath() const { return mPath + ".check"; }
    std::string backupPath() const { return mPath + ".backup"; }

    // A database of n rows, closed cleanly.
    void makeRows(int n)
    {
        CSqlDatabase& db = openDb();
        ASSERT_TRUE(db.execute("create table t(id integer primary key, payload text)"));
        ASSERT_TRUE(db.execute("begin"));
        for (int i = 0; i < n; ++i)
        {
            ASSERT_TRUE(
                db.execute("insert into t(payload) values('row %d %s')", i, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"));
        }
        ASSERT_TRUE(db.execute("commit"));
        db.close();
        mDb.reset();
    }

    // Overwrites one page in the middle of the file with 0x55.
    void damagePage(std::string const& path, long page)
    {
        tBytes bytes = readFile(path);
        ASSERT_GT(bytes.size(), static_cast<std::size_t>((page + 1) * 8192));
        for (long i = page * 8192; i < (page + 1) * 8192; ++i)
        {
            bytes[static_cast<std::size_t>(i)] = 0x55;
        }
        writeFile(path, bytes);
    }

    int countRows()
    {
        TZyRefCountPointer<CSqlStatement> st(mDb->createStatement("select count(*) from t", true));
        int v = -1;
        if (!st.isNull())
        {
            st->queryIntValue(v);
        }
        return v;
    }

    // A full select; false when a step failed.
    // Without detection: the step's code is only recorded, the test runs the
    // corruption handling itself.
    bool selectAll(int& lastCode)
    {
        TZyRefCountPointer<CSqlStatement> st(mDb->createStatement("select payload from t", false));
        if (st.isNull())
        {
            lastCode = mDb->getLastErrorCode();
            return false;
        }
        TZyRefCountPointer<IDmsSqlRecordsetImpl> rows(st->executeQuery());
        if (rows.isNull())
        {
            lastCode = mDb->getLastErrorCode();
            return false;
        }
        while (rows->next())
        {
        }
        lastCode = mDb->getLastErrorCode();
        return lastCode == SQLITE_DONE || lastCode == SQLITE_OK;
    }

    bool mCheckAtEnd = true;
};

TEST_F(CheckFileTest, StatesAppendedAtOpen)
{
    struct SCase
    {
        char const* name;
        bool existing;
        tBytes before;
        bool verify;
        tBytes appended;
        int result;
    };
    SCase const cases[] = {
        {"first start", false, {}, true, {0, 3}, 0},
        {"clean", true, {8}, true, {0, 3}, 0},
        {"open, verify", true, {0, 3}, true, {0, 1, 2, 3}, 0},
        {"open, no verify", true, {0, 3}, false, {0, 3}, 0},
        {"check interrupted once", true, {0, 1}, true, {0, 10, 2, 3}, 0},
        {"restored, verify", true, {9}, true, {4, 1, 2, 3}, 0},
        {"restored, no verify", true, {9}, false, {4, 7}, 0},
        {"restored open interrupted, verify", true, {4}, true, {0, 11, 2, 3}, 0},
        {"restored check interrupted", true, {5}, false, {0, 11, 2, 3}, 0},
        {"checked twice", true, {10}, true, {3}, 74},
        {"restored check failed", true, {11}, false, {3}, 74},
    };
    for (SCase const& c : cases)
    {
        SCOPED_TRACE(c.name);
        run("rm -f '" + mPath + "'*");
        if (c.existing)
        {
            makeRows(3);
            writeFile(checkPath(), c.before);
        }
        CSqlDatabase& db = makeDb(SSqlDatabaseSettings(), nullptr, c.verify);
        EXPECT_EQ(db.open().getCode(), c.result);
        tBytes expected = c.before;
        expected.insert(expected.end(), c.appended.begin(), c.appended.end());
        EXPECT_EQ(readFile(checkPath()), expected);
        db.close();
        EXPECT_EQ(readFile(checkPath()), tBytes{8});
        mDb.reset();
    }
}

TEST_F(CheckFileTest, KilledWhileOpenLeavesOpenState)
{
    makeRows(1);
    pid_t const child = fork();
    if (child == 0)
    {
        CSqlDatabase db(nullptr, CZyString("Test"), SSqlDatabaseSettings(), nullptr, nullptr, true, CZyString(),
                        CZyString(), false);
        SDmsDatabaseLocation location;
        location.path = CZyString(mPath.c_str());
        db.configure(location);
        db.open();
        ::pause();
        _exit(0);
    }
    // Wait until the child got past its open.
    for (int i = 0; i < 1000 && readFile(checkPath()) != tBytes{8, 0, 3}; ++i)
    {
        usleep(10000);
    }
    EXPECT_EQ(readFile(checkPath()), (tBytes{8, 0, 3}));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(readFile(checkPath()).back(), 3);
}

TEST_F(CheckFileTest, CorruptedPagesRestoredFromBackup)
{
    makeRows(1000);
    run("cp '" + mPath + "' '" + backupPath() + "'");
    damagePage(mPath, 4);

    // Opened without the check at open: the select meets the damage.
    CObserver observer(0);
    openDb(SSqlDatabaseSettings(), &observer, false);
    int code = 0;
    EXPECT_FALSE(selectAll(code));
    EXPECT_EQ(code, SQLITE_CORRUPT);
    writeFile(mPath + "-journal", tBytes{1, 2, 3});
    EXPECT_TRUE(mDb->handleCorruption());
    EXPECT_EQ(mDb->getLastResultCode(), 73);
    EXPECT_FALSE(mDb->isOpen());
    EXPECT_EQ(readFile(mPath).size(), 0u);
    EXPECT_NE(access((mPath + "-journal").c_str(), F_OK), 0);
    EXPECT_EQ(observer.removed, 1);

    run("cp '" + backupPath() + "' '" + mPath + "'");
    EXPECT_EQ(mDb->verifyRestoredDatabase().getCode(), 73);
    EXPECT_EQ(readFile(checkPath()), tBytes{9});
    EXPECT_EQ(run("sqlite3 '" + mPath + "' 'PRAGMA integrity_check'"), "ok\n");
    // The next open knows the database was restored (not checked: no
    // verification configured).
    EXPECT_EQ(mDb->open().getCode(), 0);
    EXPECT_EQ(countRows(), 1000);
    EXPECT_EQ(readFile(checkPath()), (tBytes{9, 4, 7}));
}

TEST_F(CheckFileTest, CorruptionVariants)
{
    // No backup: the database ends empty (74). Opened without the check at
    // open, the select meets the damage.
    makeRows(1000);
    damagePage(mPath, 4);
    openDb(SSqlDatabaseSettings(), nullptr, false);
    int code = 0;
    EXPECT_FALSE(selectAll(code));
    mDb->handleCorruption();
    EXPECT_EQ(mDb->getLastResultCode(), 74);
    mDb.reset();

    // A check interrupted once before, failing now: the last written state
    // is 10, the backup is not trusted and goes, SQLite's code stays.
    run("rm -f '" + mPath + "'*");
    makeRows(1000);
    run("cp '" + mPath + "' '" + backupPath() + "'");
    damagePage(mPath, 4);
    writeFile(checkPath(), tBytes{1});
    CObserver observer(0);
    CSqlDatabase& db = makeDb(SSqlDatabaseSettings(), &observer, true);
    EXPECT_EQ(db.open().getCode(), SQLITE_CORRUPT);
    EXPECT_EQ(readFile(checkPath()), (tBytes{1, 0, 10, 3}));
    EXPECT_NE(access(backupPath().c_str(), F_OK), 0);
    EXPECT_EQ(observer.backupsRemoved, 1);
    db.close();
    mDb.reset();

    // A damaged backup fails its verification: both go, 74, and 8 at the end.
    run("rm -f '" + mPath + "'*");
    makeRows(1000);
    run("cp '" + mPath + "' '" + backupPath() + "'");
    damagePage(mPath, 4);
    damagePage(backupPath(), 1);
    ASSERT_EQ(makeDb().open().getCode(), 73);
    run("cp '" + backupPath() + "' '" + mPath + "'");
    EXPECT_EQ(mDb->verifyRestoredDatabase().getCode(), 74);
    EXPECT_EQ(readFile(checkPath()), tBytes{8});
    EXPECT_NE(access(backupPath().c_str(), F_OK), 0);
    EXPECT_EQ(readFile(mPath).size(), 0u);
    mDb.reset();

    // An overwritten header: not a database at open; without backup 74.
    run("rm -f '" + mPath + "'*");
    makeRows(10);
    damagePage(mPath, 0);
    CSqlDatabase& header = makeDb();
    EXPECT_EQ(header.open().getCode(), 74);
    header.close();
    mDb.reset();

    // Corruption handling off: the code is only recorded.
    run("rm -f '" + mPath + "'*");
    makeRows(1000);
    damagePage(mPath, 4);
    CSqlDatabase& off = openDb(SSqlDatabaseSettings(), nullptr, false);
    off.setCorruptionHandling(false);
    TZyRefCountPointer<CSqlStatement> update(off.createStatement("update t set payload = 'x'", true));
    ASSERT_FALSE(update.isNull());
    int changes = 0;
    EXPECT_FALSE(update->execute(changes));
    EXPECT_TRUE(off.isOpen());
    EXPECT_GT(readFile(mPath).size(), 0u);
    update = static_cast<CSqlStatement*>(nullptr);
    off.close();
    mDb.reset();
    // What is left is a damaged file: not for the final check.
    mCheckAtEnd = false;
}

TEST_F(CheckFileTest, FileSystemCorruptFileDeletedBeforeOpen)
{
    makeRows(3);
    char const* const bin = std::getenv("ZY_BIN_DIR");
    char const* const lib = std::getenv("ZY_LIB_DIR");
    ASSERT_NE(bin, nullptr);
    ASSERT_NE(lib, nullptr);
    std::string const helper = std::string(bin) + "/sqlstored_base_OpenDatabase '" + mPath + "'";
    EXPECT_EQ(run(helper), "open 0 table yes\n");
    std::string const preload = std::string("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 LD_PRELOAD=") + lib +
                                "/libsqlstored_euclean.so SQLSTORED_EUCLEAN_PATH='" + mPath + "' ";
    // The database file reads as corrupt: it is removed and SQLite starts anew.
    EXPECT_EQ(run(preload + helper), "open 0 table no\n");
}

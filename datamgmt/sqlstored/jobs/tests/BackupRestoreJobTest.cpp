// The backup and restore jobs on a real role database: their steps, the
// files they leave, and every way they end.
#include "JobTestSupport.hpp"

#include <sqlstored/SqlJobBackup.hpp>
#include <sqlstored/SqlJobRestoreBackup.hpp>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>

using fwtest::waitUntil;

namespace
{
std::string fileBytes(std::string const& path)
{
    // A file that cannot be opened reads as an empty string, just like an empty file, so whether a
    // file is there at all is a question for exists().
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(std::string const& path, std::string const& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool exists(std::string const& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string shell(std::string const& command)
{
    // Only standard output is collected, so a command whose complaints matter has to add 2>&1
    // itself. The result is also empty when popen fails.
    std::string out;
    if (FILE* p = popen(command.c_str(), "r"))
    {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
        {
            out.append(buffer, n);
        }
        pclose(p);
    }
    return out;
}

class BackupRestoreJobTest : public SqlJobFixture
{
protected:
    std::string backupPath(bool compressed) const { return path + (compressed ? ".backup.gz" : ".backup"); }

    // A database file of about 300000 bytes: three full copy buffers and a
    // part of a fourth.
    void fillDatabase()
    {
        openDb("CREATE TABLE t(a INTEGER, b BLOB)");
        ASSERT_TRUE(db->execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 280) "
                                "INSERT INTO t SELECT i, randomblob(1000) FROM n"));
        long long const size = static_cast<long long>(fileBytes(path).size());
        // The bounds fix the number of copy steps: with buffers of 102400 bytes, a file of more
        // than 204800 and at most 307200 bytes takes three reads. The call count in the first test
        // depends on it.
        ASSERT_GT(size, 2 * 102400);
        ASSERT_LE(size, 3 * 102400);
    }

    // Read by the command-line tool, as another process would.
    int rowCount() { return std::atoi(shell("sqlite3 '" + path + "' 'SELECT count(*) FROM t' 2>&1").c_str()); }

    // Runs the job's steps in the service thread, as the worker would;
    // the number of calls until it finished.
    int runSteps(CSqlJobBase* job)
    {
        // All steps run inside one call into the service thread. The limit of 1000 turns a job
        // that never finishes into a wrong count instead of a hanging test.
        int calls = 0;
        inService(
            [&]
            {
                int scratch = 0;
                do
                {
                    ++calls;
                } while (!job->execute(scratch) && calls < 1000);
            });
        return calls;
    }
};
} // namespace

TEST_F(BackupRestoreJobTest, BackupCopiesOrCompressesInBufferSteps)
{
    fillDatabase();
    auto events = recorder<CSqlJobBackupEvent>();
    for (bool const compressed : {false, true})
    {
        // Run by hand and not queued, so that the calls can be counted; the test keeps ownership
        // of the job.
        std::unique_ptr<CSqlJobBackup> job(new CSqlJobBackup(21, 4711, db.get(), compressed));
        // Two set-up steps, four copy steps (three buffers and the end), the report.
        EXPECT_EQ(7, runSteps(job.get())) << compressed;
        ASSERT_TRUE(waitUntil([&] { return events->count() == (compressed ? 2u : 1u); }));
        CSqlJobEventData const e = events->events().back();
        EXPECT_EQ(0, e.result.getCode()) << e.result.getText().getBuffer();
        EXPECT_EQ(21u, e.sessionHandle);
        EXPECT_EQ(4711u, e.jobEventId);
        // The copy grows under the .temp name, so nothing may be left there once success is
        // reported.
        EXPECT_FALSE(exists(backupPath(compressed) + ".temp"));
        if (compressed)
        {
            // gzip -t prints nothing for a whole archive, so any text here is an error message.
            EXPECT_EQ("", shell("gzip -t '" + backupPath(true) + "' 2>&1"));
            EXPECT_TRUE(shell("zcat '" + backupPath(true) + "'") == fileBytes(path));
        }
        else
        {
            EXPECT_TRUE(fileBytes(backupPath(false)) == fileBytes(path));
        }
    }
}

TEST_F(BackupRestoreJobTest, BackupEndsWithoutTouchingTheOldBackup)
{
    auto events = recorder<CSqlJobBackupEvent>();
    writeBytes(backupPath(false), "the old backup");

    // Closed database: 50 after two calls.
    std::unique_ptr<CSqlJobBackup> closed(new CSqlJobBackup(1, 4711, db.get(), false));
    EXPECT_EQ(2, runSteps(closed.get()));
    ASSERT_TRUE(waitUntil([&] { return events->count() == 1; }));
    EXPECT_EQ(50, events->events()[0].result.getCode());
    EXPECT_STREQ("Database is not opened", events->events()[0].result.getText().getBuffer());

    // A client transaction open on the connection: nothing is copied.
    openDb("CREATE TABLE t(a)");
    ASSERT_EQ(0, db->beginTransaction(1).getCode());
    ASSERT_TRUE(db->execute("INSERT INTO t VALUES(1)"));
    std::unique_ptr<CSqlJobBackup> busy(new CSqlJobBackup(2, 4711, db.get(), false));
    EXPECT_EQ(2, runSteps(busy.get()));
    ASSERT_TRUE(waitUntil([&] { return events->count() == 2; }));
    EXPECT_EQ(72, events->events()[1].result.getCode());
    // The transaction is removed again, or the next job would meet it too and end before it copied
    // anything.
    ASSERT_EQ(0, db->rollbackTransaction().getCode());
    db->deleteTransaction();

    // Cancelled after it started: 67, and its partial copy goes with it.
    std::unique_ptr<CSqlJobBackup> cancelled(new CSqlJobBackup(3, 4711, db.get(), false));
    inService(
        [&]
        {
            int scratch = 0;
            // By the step count above, two calls set up and the third copies. The file fits into
            // one buffer, but finding the end takes a step of its own, so the job is still
            // unfinished.
            cancelled->execute(scratch);
            cancelled->execute(scratch);
            cancelled->execute(scratch);
        });
    EXPECT_TRUE(exists(backupPath(false) + ".temp"));
    inService([&] { cancelled->cancel(); });
    EXPECT_EQ(1, runSteps(cancelled.get()));
    ASSERT_TRUE(waitUntil([&] { return events->count() == 3; }));
    EXPECT_EQ(67, events->events()[2].result.getCode());
    EXPECT_STREQ("Backup aborted by user request", events->events()[2].result.getText().getBuffer());
    // The partial copy is looked for after the job is destroyed; nothing here relies on its being
    // gone when the answer arrives.
    cancelled.reset();
    EXPECT_FALSE(exists(backupPath(false) + ".temp"));
    EXPECT_EQ("the old backup", fileBytes(backupPath(false)));
}

TEST_F(BackupRestoreJobTest, CancelledBeforeTheStartAnswersOnce)
{
    openDb("CREATE TABLE t(a)");
    auto backups = recorder<CSqlJobBackupEvent>();
    auto restores = recorder<CSqlJobRestoreBackupEvent>();
    std::unique_ptr<CSqlJobBackup> backup(new CSqlJobBackup(5, 4711, db.get(), false));
    std::unique_ptr<CSqlJobRestoreBackup> restore(new CSqlJobRestoreBackup(6, 4711, db.get(), nullptr, false));
    inService(
        [&]
        {
            // On a job that has not started, requestCancel sends the answer itself, without
            // waiting for a step.
            backup->requestCancel();
            restore->requestCancel();
        });
    ASSERT_TRUE(waitUntil([&] { return backups->count() == 1 && restores->count() == 1; }));
    // The text is the same for both jobs but the codes differ: 69 from the backup, 67 from the
    // restore.
    EXPECT_EQ(69, backups->events()[0].result.getCode());
    EXPECT_STREQ("Request was canceled on user request", backups->events()[0].result.getText().getBuffer());
    EXPECT_EQ(67, restores->events()[0].result.getCode());
    EXPECT_STREQ("Request was canceled on user request", restores->events()[0].result.getText().getBuffer());

    // Run anyway, they end at once; a later job's answer shows nothing else came.
    EXPECT_EQ(1, runSteps(backup.get()));
    EXPECT_EQ(1, runSteps(restore.get()));
    // If the first backup had answered again, its event would be the second in the list, with
    // session 5. Finding 7 there shows that it answered just once.
    queue(new CSqlJobBackup(7, 4711, db.get(), false));
    ASSERT_TRUE(waitUntil([&] { return backups->count() == 2; }));
    EXPECT_EQ(7u, backups->events()[1].sessionHandle);
    EXPECT_EQ(1u, restores->count());
    EXPECT_TRUE(db->isOpen());
    EXPECT_FALSE(exists(backupPath(false) + ".temp"));
}

TEST_F(BackupRestoreJobTest, RestoreBringsBackTheBackupPlainOrCompressed)
{
    fillDatabase();
    auto backups = recorder<CSqlJobBackupEvent>();
    auto restores = recorder<CSqlJobRestoreBackupEvent>();
    for (bool const compressed : {false, true})
    {
        queue(new CSqlJobBackup(1, 4711, db.get(), compressed));
        ASSERT_TRUE(waitUntil([&] { return backups->count() == (compressed ? 2u : 1u); }));
        std::string const saved = fileBytes(path);
        inService(
            [&]
            {
                // Both changes come after the backup, so a true restore takes them back: 280 rows
                // and not 281, and no table named later.
                ASSERT_TRUE(db->execute("INSERT INTO t VALUES(281, x'00')"));
                ASSERT_TRUE(db->execute("CREATE TABLE later(x)"));
            });
        // SQLite looks for a journal of this name when it opens a database. This one does not
        // belong to the restored file, and the reopening must succeed all the same.
        writeBytes(db->getJournalFileName().getBuffer(), "a stale journal");

        queue(new CSqlJobRestoreBackup(9, 4711, db.get(), nullptr, compressed));
        ASSERT_TRUE(waitUntil([&] { return restores->count() == (compressed ? 2u : 1u); }));
        CSqlJobRestoreBackupEventData const e = restores->events().back();
        EXPECT_EQ(0, e.result.getCode()) << e.result.getText().getBuffer();
        EXPECT_EQ(9u, e.sessionHandle);
        EXPECT_TRUE(db->isOpen());
        EXPECT_EQ(280, rowCount());
        // The table list of the reopened file names the backup's tables only.
        ASSERT_EQ(1u, e.tables.size());
        TZyVector<CZyString> const& tables = e.tables[0].second.tables;
        ASSERT_EQ(1u, tables.size());
        EXPECT_STREQ("t", tables[0].getBuffer());
        EXPECT_FALSE(exists(path + ".temp"));
        EXPECT_TRUE(fileBytes(path).size() == saved.size());
    }
}

TEST_F(BackupRestoreJobTest, RestoreWithoutAUsableBackupLeavesTheDatabase)
{
    openDb("CREATE TABLE t(a); INSERT INTO t VALUES(1)");
    auto restores = recorder<CSqlJobRestoreBackupEvent>();
    // The cases run in order and build on each other's files: first there is nothing, then a plain
    // backup that a compressed restore must not take, then a directory in its place.
    struct
    {
        char const* what;
        bool compressed;
        std::function<void()> prepare;
    } const cases[] = {
        {"no backup", false, [] {}},
        {"only the plain backup for a compressed restore", true,
         [this] { writeBytes(backupPath(false), fileBytes(path)); }},
        {"a directory under the backup's name", false,
         [this]
         {
             // The case before left a file under this name, and mkdir fails on a name that is
             // taken.
             std::remove(backupPath(false).c_str());
             ::mkdir(backupPath(false).c_str(), 0700);
         }},
    };
    std::size_t n = 0;
    for (auto const& c : cases)
    {
        c.prepare();
        queue(new CSqlJobRestoreBackup(4, 4711, db.get(), nullptr, c.compressed));
        ASSERT_TRUE(waitUntil([&] { return restores->count() == n + 1; })) << c.what;
        // n moves on with each answer read. After the three cases it is 3, so the cancel below
        // waits for 4 answers and reads the one at index 3.
        CDmsResult const r = restores->events()[n++].result;
        EXPECT_EQ(65, r.getCode()) << c.what;
        EXPECT_STREQ("Backup file path is not available", r.getText().getBuffer()) << c.what;
        EXPECT_TRUE(db->isOpen()) << c.what;
        EXPECT_EQ(1, rowCount()) << c.what;
    }
    ::rmdir(backupPath(false).c_str());

    // Cancelled while the database is still open: 67, nothing closed.
    std::unique_ptr<CSqlJobRestoreBackup> job(new CSqlJobRestoreBackup(8, 4711, db.get(), nullptr, false));
    writeBytes(backupPath(false), fileBytes(path));
    // Here cancel leaves the answer to the job's next step, unlike requestCancel in the test
    // above.
    inService([&] { job->cancel(); });
    EXPECT_EQ(1, runSteps(job.get()));
    ASSERT_TRUE(waitUntil([&] { return restores->count() == n + 1; }));
    EXPECT_EQ(67, restores->events()[n].result.getCode());
    EXPECT_STREQ("Backup aborted by user request", restores->events()[n].result.getText().getBuffer());
    EXPECT_TRUE(db->isOpen());
}

TEST_F(BackupRestoreJobTest, AFailedCopyLeavesTheOldDatabaseFile)
{
    fillDatabase();
    auto backups = recorder<CSqlJobBackupEvent>();
    auto restores = recorder<CSqlJobRestoreBackupEvent>();
    queue(new CSqlJobBackup(1, 4711, db.get(), true));
    ASSERT_TRUE(waitUntil([&] { return backups->count() == 1; }));
    // The compressed backup loses its second half.
    std::string const packed = fileBytes(backupPath(true));
    // Half an archive still unpacks at first, so the failure comes in the middle of the copy, when
    // the database has already been closed.
    writeBytes(backupPath(true), packed.substr(0, packed.size() / 2));
    // Without this change the current file would hold the same rows as the backup, and the
    // comparison at the end would say less about which of the two is left.
    inService([&] { ASSERT_TRUE(db->execute("DELETE FROM t WHERE a > 100")); });
    inService([&] { db->close(); });
    // Read between the close and the reopening, so that no connection is using the file. openDb
    // without a statement then opens it again unchanged.
    std::string const before = fileBytes(path);
    openDb();

    queue(new CSqlJobRestoreBackup(2, 4711, db.get(), nullptr, true));
    ASSERT_TRUE(waitUntil([&] { return restores->count() == 1; }));
    EXPECT_EQ(64, restores->events()[0].result.getCode());
    EXPECT_FALSE(db->isOpen());
    EXPECT_TRUE(fileBytes(path) == before);
    EXPECT_FALSE(exists(path + ".temp"));
}

TEST_F(BackupRestoreJobTest, ARestoredFileThatIsNoDatabaseIsRemoved)
{
    openDb("CREATE TABLE t(a)");
    auto restores = recorder<CSqlJobRestoreBackupEvent>();
    // A plain copy of these bytes succeeds; only the opening fails, because an SQLite file starts
    // with a fixed header that they lack.
    writeBytes(backupPath(false), std::string(16384, 'x'));
    queue(new CSqlJobRestoreBackup(3, 4711, db.get(), nullptr, false));
    ASSERT_TRUE(waitUntil([&] { return restores->count() == 1; }));
    EXPECT_EQ(74, restores->events()[0].result.getCode()) << restores->events()[0].result.getText().getBuffer();
    EXPECT_FALSE(db->isOpen());
    // The old database had already been replaced when the opening failed, so neither file is left
    // under this name.
    EXPECT_FALSE(exists(path));
}

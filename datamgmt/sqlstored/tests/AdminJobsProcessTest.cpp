// Backups, restores, collation changes and the SQL trace and profile of a
// running sqlstored, driven by dms-probe clients in a fresh world; and
// sqlstored killed in the middle of backups.
#include "SqlstoredProcessKit.hpp"

#include <testkit/TraceTool.hpp>

#include <sys/stat.h>

#include <chrono>
#include <random>
#include <thread>

using sqlproc::CProbe;
using sqlproc::SAnswer;

namespace adminjobs
{
std::string fileOf(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool fileExists(std::string const& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

long long fileSize(std::string const& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// The text of the first row of a select answer.
std::string firstRow(SAnswer const& a)
{
    return a.rows.empty() ? std::string() : a.rows[0];
}

// n rows of about 1000 bytes each, numbered from first.
std::string fillScript(int first, int n)
{
    return "q WITH RECURSIVE n(i) AS (SELECT " + std::to_string(first) + " UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(first + n - 1) + ") INSERT INTO t SELECT i, randomblob(1000) FROM n\n";
}

class SqlstoredAdminJobsTest : public sqlproc::SqlstoredProcessTest
{
protected:
    std::string backupOf(bool compressed) const { return dbPath + (compressed ? ".backup.gz" : ".backup"); }

    // sqlstored with a role database holding table t of rows rows.
    void startWithRows(int rows, std::string const& ini = "[general]\nverify_on_open = 1\n",
                       std::vector<std::string> args = {})
    {
        startService(ini, args);
        client = probe();
        ASSERT_TRUE(client);
        client->send(createDatabase() + "\nq CREATE TABLE IF NOT EXISTS t(a INTEGER PRIMARY KEY, b BLOB)\n" +
                     (rows > 0 ? fillScript(1, rows) : std::string()) + "execute setup");
        SAnswer const setup = client->answer("setup");
        ASSERT_EQ(0, setup.code()) << setup.get("text");
    }

    int count(std::string const& tag)
    {
        client->send("q SELECT count(*) FROM t\nselect " + tag);
        return std::atoi(firstRow(client->answer(tag)).c_str());
    }

    int code(std::string const& line, std::string const& tag)
    {
        client->send(line);
        return client->answer(tag).code();
    }

    // Holds the worker with the configuration's sleep procedure, so the
    // requests after it wait in the queue.
    void holdWorker()
    {
        client->send("row 60000\nuserproc hold sleep");
        ASSERT_TRUE(client->barrier("held"));
    }
    void releaseWorker()
    {
        client->send("cancel release sleep");
        EXPECT_EQ(0, client->answer("release").code());
        EXPECT_EQ(69, client->answer("hold").code());
    }

    std::unique_ptr<CProbe> client;
};
} // namespace adminjobs

using adminjobs::SqlstoredAdminJobsTest;

TEST_F(SqlstoredAdminJobsTest, BackupsPlainAndCompressedAndTheirRefusals)
{
    startWithRows(300);
    struct
    {
        char const* tag;
        bool compressed;
    } const backups[] = {{"plain", false}, {"gzip", true}};
    for (auto const& b : backups)
    {
        SAnswer const a =
            (client->send(std::string("backup ") + b.tag + (b.compressed ? " 1" : " 0")), client->answer(b.tag));
        ASSERT_EQ(0, a.code()) << b.tag << ": " << a.get("text");
        EXPECT_FALSE(adminjobs::fileExists(backupOf(b.compressed) + ".temp")) << b.tag;
    }
    std::string const database = adminjobs::fileOf(dbPath);
    EXPECT_TRUE(adminjobs::fileOf(backupOf(false)) == database);
    EXPECT_EQ("", sqltest::run("gzip -t '" + backupOf(true) + "' 2>&1"));
    sqltest::run("zcat '" + backupOf(true) + "' > '" + dataDir + "/unpacked'");
    EXPECT_TRUE(adminjobs::fileOf(dataDir + "/unpacked") == database);

    // Nothing running: a stop is answered 63.
    EXPECT_EQ(63, code("stopbackup s1", "s1"));

    // While one waits behind the held worker: a second start and a restore
    // are refused at once; a stop cancels it (67) and it answers its own
    // request (69); a queued restore the same, with 67.
    holdWorker();
    client->send("backup b1 0\nbackup b2 0\nrestore r1 0\nstopbackup s2");
    SAnswer const b2 = client->answer("b2");
    EXPECT_EQ(63, b2.code());
    EXPECT_EQ("Backup currently is ongoing", b2.get("text"));
    EXPECT_EQ(63, client->answer("r1").code());
    SAnswer const s2 = client->answer("s2");
    EXPECT_EQ(67, s2.code());
    EXPECT_EQ("Job canceled by user request", s2.get("text"));
    EXPECT_EQ(69, client->answer("b1").code());
    client->send("restore r2 0\nstopbackup s3");
    EXPECT_EQ(67, client->answer("s3").code());
    SAnswer const r2 = client->answer("r2");
    EXPECT_EQ(67, r2.code());
    EXPECT_EQ("Request was canceled on user request", r2.get("text"));
    releaseWorker();

    // An open client transaction: 72, and the backup is not touched.
    client->send("begin tx 1");
    SAnswer const tx = client->answer("tx");
    ASSERT_EQ(0, tx.code());
    std::string const id = tx.get("row");
    client->send(adminjobs::fillScript(1000, 5) + "txexec in " + id);
    ASSERT_EQ(0, client->answer("in").code());
    EXPECT_EQ(72, code("backup b3 0", "b3"));
    EXPECT_TRUE(adminjobs::fileOf(backupOf(false)) == database);
    EXPECT_FALSE(adminjobs::fileExists(backupOf(false) + ".temp"));
    EXPECT_EQ(0, code("rollback rb " + id, "rb"));

    // Nothing was answered twice.
    ASSERT_TRUE(client->barrier("end"));
    for (char const* tag : {"b1", "b2", "r1", "r2", "s2", "s3"})
    {
        EXPECT_FALSE(client->kept(std::string("answer\t") + tag + "\t")) << tag;
    }
    EXPECT_EQ(300, count("rows"));
}

TEST_F(SqlstoredAdminJobsTest, RestoreTakesBackTheBackupAndAnnouncesEveryTable)
{
    startWithRows(50);
    client->send("q CREATE TABLE u(x)\nexecute mku");
    ASSERT_EQ(0, client->answer("mku").code());
    // No backup yet; a compressed restore finds only the plain file.
    EXPECT_EQ(65, code("restore none 0", "none"));
    ASSERT_EQ(0, code("backup plain 0", "plain"));
    SAnswer const only = (client->send("restore wrong 1"), client->answer("wrong"));
    EXPECT_EQ(65, only.code());
    EXPECT_EQ("Backup file path is not available", only.get("text"));
    EXPECT_EQ(50, count("still"));

    ASSERT_EQ(0, code("backup gzip 1", "gzip"));
    client->send(adminjobs::fillScript(51, 25) + "q DROP TABLE u\nexecute change");
    ASSERT_EQ(0, client->answer("change").code());
    EXPECT_EQ(75, count("changed"));

    std::unique_ptr<CProbe> watcher = probe();
    ASSERT_TRUE(watcher);
    watcher->send("watch");
    ASSERT_TRUE(watcher->sent("watch"));
    for (bool const compressed : {true, false})
    {
        std::string const tag = compressed ? "fromgzip" : "fromplain";
        ASSERT_EQ(0, code("restore " + tag + (compressed ? " 1" : " 0"), tag));
        EXPECT_EQ(50, count(tag + "rows"));
        // Every table of the restored database is announced with state 4.
        for (char const* table : {"t", "u"})
        {
            std::string line;
            EXPECT_TRUE(watcher->take(std::string("attr\ttable\t") + table + "\t4", line)) << tag << " " << table;
        }
    }
    EXPECT_EQ("ok\n", sqlite("PRAGMA integrity_check"));
    EXPECT_FALSE(adminjobs::fileExists(dbPath + ".temp"));
}

TEST_F(SqlstoredAdminJobsTest, LocaleChangesReorderTheConfigurationsCollations)
{
    // Without collations: 55 for a locale change, 0 for level -1.
    startWithRows(0);
    EXPECT_EQ(55, code("locale l0 sv SE", "l0"));
    EXPECT_EQ(0, code("level v0 -1", "v0"));
    client.reset();
    service->kill(SIGTERM);
    service->wait(sqlproc::kBound);

    startWithRows(0, "[general]\nverify_on_open = 1\n[collations]\nnames = de\n");
    client->send(
        "q CREATE TABLE n(name TEXT)\nq INSERT INTO n VALUES ('zebra'), ('\xc3\xa4pple'), ('apa')\nexecute mk");
    ASSERT_EQ(0, client->answer("mk").code());
    auto order = [this](std::string const& tag)
    {
        client->send("q SELECT name FROM n ORDER BY name COLLATE names\nselect " + tag);
        return client->answer(tag).rows;
    };
    EXPECT_EQ((std::vector<std::string>{"apa", "\xc3\xa4pple", "zebra"}), order("de"));
    EXPECT_EQ(0, code("locale l1 sv SE", "l1"));
    EXPECT_EQ((std::vector<std::string>{"apa", "zebra", "\xc3\xa4pple"}), order("sv"));
    EXPECT_EQ(0, code("level v1 0", "v1"));
    EXPECT_EQ(0, code("locale l2 de DE", "l2"));
    EXPECT_EQ((std::vector<std::string>{"apa", "\xc3\xa4pple", "zebra"}), order("de2"));
}

TEST_F(SqlstoredAdminJobsTest, TraceOptionPutsEveryStatementIntoTheSystemLog)
{
    startWithRows(0, "[general]\nverify_on_open = 1\n", {"--trace=s"});
    client->send("q SELECT 4242 AS answer\nselect a");
    ASSERT_EQ(0, client->answer("a").code());
    bool found = false;
    EXPECT_TRUE(fwtest::waitUntil(
        [&]
        {
            for (plat::test::SlogRecord const& r : world.slog("local"))
            {
                found = found || (r.pid == service->pid() &&
                                  r.text.find("SQLTrace[Dms]  SELECT 4242 AS answer") != std::string::npos);
            }
            return found;
        },
        sqlproc::kBound));
}

TEST_F(SqlstoredAdminJobsTest, TraceCommandsReachTheOpenConnectionAndWinOverRequests)
{
    fwtest::CTraceTool tool(world);
    ASSERT_TRUE(tool.start());
    startWithRows(0);
    int const pid = service->pid();
    ASSERT_TRUE(tool.waitForProcess(pid));
    ASSERT_TRUE(tool.setScopeLevel(pid, "imp_sys_data_pf_dms_src_server_base_CSqlTrace_trace", ZyTraceLevel::MESSAGE));
    auto select = [this](std::string const& sql, std::string const& tag)
    {
        client->send("q " + sql + "\nselect " + tag);
        EXPECT_EQ(0, client->answer(tag).code()) << sql;
    };

    // Sent without a value, the command keeps the output: the trace channel.
    ASSERT_TRUE(tool.call(pid, "startTracing").answered);
    select("SELECT 4101", "s1");
    EXPECT_TRUE(tool.waitForText(pid, "SqlTrace:  SELECT 4101"));
    // A role's stop request leaves the command's trace on.
    client->send("stoptrace");
    ASSERT_TRUE(client->sent("stoptrace"));
    select("SELECT 4102", "s2");
    EXPECT_TRUE(tool.waitForText(pid, "SqlTrace:  SELECT 4102"));

    // The command's stop ends it; the next trace is a request's own.
    ASSERT_TRUE(tool.call(pid, "stopTracing").answered);
    select("SELECT 4103", "s3");
    client->send("trace 1 Requested");
    ASSERT_TRUE(client->sent("trace"));
    select("SELECT 4104", "s4");
    std::vector<std::string> texts;
    // A text's closing line feed ends the viewer's line.
    ASSERT_TRUE(tool.textsSinceCall(pid, "Requested SELECT 4104", texts));
    for (std::string const& t : texts)
    {
        EXPECT_EQ(std::string::npos, t.find("SELECT 4103")) << t;
    }
}

TEST_F(SqlstoredAdminJobsTest, ProfilePrintsOnlyStatementsOverTheThreshold)
{
    // By the command-line option or by a request, to standard output.
    struct
    {
        std::vector<std::string> args;
        char const* request;
        std::string prefix;
    } const cases[] = {
        {{"--profile=p,100"}, "", "SQLProfile[Dms]  "},
        {{}, "profile 0 Prof 100", "Prof "},
    };
    std::string const slow = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 400000) "
                             "SELECT count(*) FROM c";
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.prefix);
        startWithRows(0, "[general]\nverify_on_open = 1\n", c.args);
        if (*c.request != '\0')
        {
            client->send(c.request);
            ASSERT_TRUE(client->sent("profile"));
        }
        client->send("q SELECT 1 AS fast\nselect fast\nq " + slow + "\nselect slow");
        ASSERT_EQ(0, client->answer("fast").code());
        ASSERT_EQ(0, client->answer("slow").code());
        // On a busy machine the set-up's statements may pass the threshold
        // too: the slow one's line is the one to find.
        std::string const head = c.prefix + slow + " duration in msec: ";
        std::string line;
        bool seen = false;
        while (!seen && service->readLine(line, sqlproc::kBound))
        {
            EXPECT_EQ(std::string::npos, line.find("SELECT 1 AS fast")) << line;
            seen = line.compare(0, head.size(), head) == 0;
        }
        ASSERT_TRUE(seen);
        EXPECT_GE(std::atof(line.c_str() + head.size()), 100.0) << line;
        client.reset();
        service->kill(SIGTERM);
        service->wait(sqlproc::kBound);
    }
}

// sqlstored gets SIGKILL at a random point of plain and compressed backups:
// the backup is always the previous one or the new one, whole, and the
// database opens cleanly at the next start.
TEST_F(SqlstoredAdminJobsTest, AKilledBackupLeavesTheOldOrTheNewFileWhole)
{
    unsigned const seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::printf("power-cut seed %u\n", seed);
    RecordProperty("seed", static_cast<int>(seed & 0x7fffffff));
    std::mt19937 random(seed);
    int const runs = 25;
    for (bool const compressed : {false, true})
    {
        std::string const backup = backupOf(compressed);
        std::string const temp = backup + ".temp";
        int next = 1;
        int backedUp = -1;
        int cutMidway = 0;
        for (int run = 0; run < runs; ++run)
        {
            SCOPED_TRACE("compressed " + std::to_string(compressed) + " run " + std::to_string(run) + " seed " +
                         std::to_string(seed));
            startWithRows(run == 0 ? 2000 : 0);
            if (run == 0)
            {
                next = 2001;
                ASSERT_EQ(0, code(std::string("backup first ") + (compressed ? "1" : "0"), "first"));
                backedUp = 2000;
            }
            ASSERT_EQ(next - 1, count("before")) << "the database did not open cleanly";
            client->send(adminjobs::fillScript(next, 20) + "execute more");
            ASSERT_EQ(0, client->answer("more").code());
            next += 20;
            int const rows = next - 1;

            struct stat before;
            ASSERT_EQ(0, ::stat(backup.c_str(), &before));
            long long const threshold =
                std::uniform_int_distribution<long long>(0, adminjobs::fileSize(dbPath) + 200000)(random);
            client->send(std::string("backup cut ") + (compressed ? "1" : "0"));
            bool midway = false;
            // Killed once the temporary file reached the threshold, or once
            // the new backup took the name.
            fwtest::waitUntil(
                [&]
                {
                    struct stat now;
                    bool const renamed = ::stat(backup.c_str(), &now) == 0 && now.st_ino != before.st_ino;
                    long long const written = adminjobs::fileSize(temp);
                    midway = written >= 0;
                    return renamed || written >= threshold;
                },
                sqlproc::kBound);
            service->kill(SIGKILL);
            service->wait(sqlproc::kBound);
            client.reset();
            cutMidway += midway ? 1 : 0;

            std::string const plain = compressed ? dataDir + "/unpacked.db" : backup;
            if (compressed)
            {
                ASSERT_EQ("", sqltest::run("gzip -t '" + backup + "' 2>&1"));
                sqltest::run("zcat '" + backup + "' > '" + plain + "'");
            }
            ASSERT_EQ("ok\n", sqltest::run("sqlite3 '" + plain + "' 'PRAGMA integrity_check' 2>&1"));
            int const inBackup = std::atoi(sqltest::run("sqlite3 '" + plain + "' 'SELECT count(*) FROM t'").c_str());
            ASSERT_TRUE(inBackup == backedUp || inBackup == rows)
                << "backup holds " << inBackup << " rows, neither " << backedUp << " nor " << rows;
            backedUp = inBackup;
        }
        // The kills did not all come before or after the copy.
        EXPECT_GT(cutMidway, 0);
        startWithRows(0);
        EXPECT_EQ(next - 1, count("last"));
        client.reset();
        service->kill(SIGTERM);
        service->wait(sqlproc::kBound);
        sqltest::run("rm -f '" + dbPath + "'* '" + dataDir + "/unpacked.db'");
    }
}

// The life cycle of sqlstored between real processes: start-up scripts, the
// on/off state changes requested through DSYSOnOff, the image save at
// shutdown and the time-out of a suspend.
#include "SqlstoredProcessKit.hpp"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

using sqlproc::CProbe;
using sqlproc::SAnswer;
using sqlproc::SqlstoredProcessTest;

class SqlstoredLifeCycleTest : public SqlstoredProcessTest
{
protected:
    // The probe's next attribute line of that kind, e.g. "opstate".
    static std::string nextAttr(CProbe& p, std::string const& kind)
    {
        std::string line;
        if (!p.take("attr\t" + kind + "\t", line))
        {
            return "<none>";
        }
        return line.substr(6 + kind.size());
    }

    // Attribute lines of that kind until one equals value; the values seen
    // on the way, value last ("<none>" when it never came).
    static std::vector<std::string> attrsUntil(CProbe& p, std::string const& kind, std::string const& value)
    {
        std::vector<std::string> seen;
        do
        {
            seen.push_back(nextAttr(p, kind));
        } while (seen.back() != value && seen.back() != "<none>");
        return seen;
    }

    static int stateAnswer(CProbe& p, std::string const& tag, std::string const& state)
    {
        p.send("state " + tag + " " + state);
        SAnswer const a = p.answer(tag);
        return a.ok && a.kind == "state" ? a.number("ok") : -1;
    }

    // A select of a table's rows: the code and the row count.
    static std::pair<int, std::size_t> count(CProbe& p, std::string const& tag, std::string const& table)
    {
        p.send("q SELECT * FROM " + table + "\nselect " + tag);
        SAnswer const a = p.answer(tag);
        return {a.code(), a.rows.size()};
    }

    // sqlite3 holding an exclusive lock on the database until released.
    std::unique_ptr<plat::test::Process> lockDatabase()
    {
        sqlite("CREATE TABLE IF NOT EXISTS held(a)");
        std::unique_ptr<plat::test::Process> holder = world.spawn("local", {"/usr/bin/sqlite3", dbPath});
        holder->writeLine("BEGIN EXCLUSIVE;");
        holder->writeLine("SELECT 'locked';");
        EXPECT_TRUE(holder->expect("locked", nullptr, sqlproc::kBound));
        return holder;
    }

    // An image holding the empty table, plain or gzip.
    void makeImage(std::string const& image, std::string const& table, bool compressed)
    {
        std::string const plain = dataDir + "/seed.db";
        sqltest::run("rm -f '" + plain + "' && sqlite3 '" + plain + "' 'CREATE TABLE " + table + "(a)'");
        sqltest::run(compressed ? "gzip -c '" + plain + "' > '" + image + "'" : "cp '" + plain + "' '" + image + "'");
    }

    std::string script(std::vector<std::string> const& statements) const
    {
        std::string s = "[startup]\n";
        for (std::string const& q : statements)
        {
            s += "Dms = " + q + "\n";
        }
        return s;
    }
};

TEST_F(SqlstoredLifeCycleTest, WithoutAScriptTheRoleIsReadyAndTheStateRequestsFollowTheTable)
{
    startService("[general]\nstate_change_timeout = 5000\n");
    std::unique_ptr<CProbe> p = probe();
    ASSERT_TRUE(p);
    p->send("watch");
    EXPECT_EQ("1", nextAttr(*p, "dbstate"));
    EXPECT_EQ("FullyOperable", nextAttr(*p, "opstate"));
    p->send(createDatabase() + "\nq CREATE TABLE t(a)\nq INSERT INTO t VALUES (1)\nexecute setup");
    ASSERT_EQ(0, p->answer("setup").code());

    // The current name at once, an unknown one refused.
    EXPECT_EQ(1, stateAnswer(*p, "same", "FullyOperable"));
    EXPECT_EQ(0, stateAnswer(*p, "unknown", "Sleeping"));

    // Suspended then Shutdown queued together: the second comes while the
    // first is still suspending and is refused; the suspend goes on.
    p->send("row 60000\nuserproc sleeping sleep");
    ASSERT_TRUE(p->sent("sleeping"));
    p->send("state susp Suspended\nstate shut Shutdown");
    ASSERT_TRUE(p->sent("susp") && p->sent("shut"));
    p->send("cancel stop sleep");
    EXPECT_EQ(0, p->answer("stop").code());
    EXPECT_EQ(69, p->answer("sleeping").code());
    SAnswer const susp = p->answer("susp");
    SAnswer const shut = p->answer("shut");
    EXPECT_EQ(1, susp.number("ok"));
    EXPECT_EQ("0", shut.get("ok"));
    EXPECT_EQ("Suspending", nextAttr(*p, "opstate"));
    EXPECT_EQ("Suspended", nextAttr(*p, "opstate"));

    // Checked requests are refused, the database stays open.
    EXPECT_EQ(83, count(*p, "refused", "t").first);
    p->send("q INSERT INTO t VALUES (2)\nexecute refusedexec");
    SAnswer const refusedExec = p->answer("refusedexec");
    EXPECT_EQ(83, refusedExec.code());
    EXPECT_EQ("DMS is OnOff state 'Suspended' then all coming requests are rejected.", refusedExec.get("text"));
    p->send("memused mem");
    EXPECT_GT(std::atoll(p->answer("mem").get("value").c_str()), 0);
    EXPECT_EQ(1, stateAnswer(*p, "again", "Suspended"));

    // Resume: DatabaseState is set again (every set is notified), the
    // operating state only changes once.
    EXPECT_EQ(1, stateAnswer(*p, "resume", "FullyOperable"));
    EXPECT_EQ("FullyOperable", nextAttr(*p, "opstate"));
    EXPECT_EQ("1", nextAttr(*p, "dbstate"));
    EXPECT_EQ((std::pair<int, std::size_t>(0, 1u)), count(*p, "after", "t"));

    EXPECT_EQ(1, stateAnswer(*p, "s2", "Suspended"));
    EXPECT_EQ("Suspending", nextAttr(*p, "opstate"));
    EXPECT_EQ("Suspended", nextAttr(*p, "opstate"));

    // Shutdown from Suspended is final.
    EXPECT_EQ(1, stateAnswer(*p, "down", "Shutdown"));
    EXPECT_EQ("ShuttingDown", nextAttr(*p, "opstate"));
    EXPECT_EQ("Shutdown", nextAttr(*p, "opstate"));
    EXPECT_EQ(0, stateAnswer(*p, "up", "FullyOperable"));
    EXPECT_EQ(83, count(*p, "closed", "t").first);
    p->send("scriptresult sr");
    SAnswer const sr = p->answer("sr");
    EXPECT_EQ(83, sr.code());
    EXPECT_EQ("Either ongoing Shutdown or Diagnosis", sr.get("message"));
    EXPECT_EQ("ok\n", sqlite("PRAGMA integrity_check"));
    EXPECT_EQ("1\n", sqlite("SELECT count(*) FROM t"));
}

TEST_F(SqlstoredLifeCycleTest, AStartupScriptRunsBeforeReadyAndItsRequestsWaitOrAnswerFiftyNine)
{
    std::unique_ptr<plat::test::Process> holder = lockDatabase();
    ASSERT_TRUE(holder);
    // The second statement waits for the lock the test holds.
    startService("[general]\nbusy_mode = 2\nbusy_retries = 2000000000\n" +
                 script({"create database main as " + dbPath, "INSERT INTO held VALUES (1)"}));
    std::unique_ptr<CProbe> p = probe();
    ASSERT_TRUE(p);
    p->send("watch");
    EXPECT_EQ("0", nextAttr(*p, "dbstate"));
    EXPECT_EQ("Unloaded", nextAttr(*p, "opstate"));
    p->send("script run\nscriptresult res");
    SAnswer const run = p->answer("run");
    EXPECT_EQ(59, run.code());
    EXPECT_EQ("StartupScript is on going", run.get("message"));
    EXPECT_EQ(59, p->answer("res").code());
    // Both answered behind the script: Unloaded to FullyOperable is
    // accepted and changes nothing, Unloaded to Suspended is refused.
    // The same state is answered at once, after the two before it were
    // taken: only then may the script finish.
    p->send("state early FullyOperable\nstate sleepy Suspended\nstate same Unloaded");
    EXPECT_EQ(1, p->answer("same").number("ok"));
    holder->writeLine("COMMIT;");
    holder->writeLine(".quit");
    EXPECT_EQ(1, p->answer("early").number("ok"));
    EXPECT_EQ("0", p->answer("sleepy").get("ok"));
    EXPECT_EQ("1", nextAttr(*p, "dbstate"));
    EXPECT_EQ("FullyOperable", nextAttr(*p, "opstate"));
    p->send("scriptresult done");
    SAnswer const done = p->answer("done");
    EXPECT_EQ(0, done.code());
    EXPECT_EQ((std::pair<int, std::size_t>(0, 1u)), count(*p, "rows", "held"));
}

TEST_F(SqlstoredLifeCycleTest, AFailingScriptLeavesStartupFailedWhereRequestsPassAndAGoodRunMakesItReady)
{
    startService(script({"INSERT INTO later VALUES (1)"}));
    std::unique_ptr<CProbe> p = probe();
    ASSERT_TRUE(p);
    p->send("watch");
    EXPECT_EQ("0", nextAttr(*p, "dbstate"));
    EXPECT_EQ("StartupFailed", attrsUntil(*p, "opstate", "StartupFailed").back());
    p->send("scriptresult failed");
    SAnswer const failed = p->answer("failed");
    EXPECT_EQ(53, failed.code()) << failed.get("text");
    // Requests pass in StartupFailed.
    p->send(createDatabase() + "\nq CREATE TABLE later(a)\nexecute setup");
    ASSERT_EQ(0, p->answer("setup").code());
    p->send("script again");
    SAnswer const again = p->answer("again");
    EXPECT_EQ(0, again.code()) << again.get("text");
    EXPECT_EQ("1", nextAttr(*p, "dbstate"));
    EXPECT_EQ("FullyOperable", nextAttr(*p, "opstate"));
    EXPECT_EQ((std::pair<int, std::size_t>(0, 1u)), count(*p, "rows", "later"));
    // A run that fails in FullyOperable answers its failure and changes
    // nothing.
    p->send("q DROP TABLE later\nexecute drop\nscript third");
    ASSERT_EQ(0, p->answer("drop").code());
    EXPECT_EQ(1, p->answer("third").code());
    EXPECT_EQ(1, stateAnswer(*p, "still", "FullyOperable"));
    EXPECT_FALSE(p->kept("attr\topstate\t"));
}

TEST_F(SqlstoredLifeCycleTest, WithoutAnyScriptTheResultIsFiftyEightAndARequestedRunIsAnswered)
{
    startService("");
    std::unique_ptr<CProbe> p = probe();
    ASSERT_TRUE(p);
    p->send("scriptresult before\nscript run\nscriptresult after");
    SAnswer const before = p->answer("before");
    EXPECT_EQ(58, before.code());
    EXPECT_EQ("", before.get("text"));
    EXPECT_EQ(77, p->answer("run").code());
    EXPECT_EQ(77, p->answer("after").code());
}

TEST_F(SqlstoredLifeCycleTest, ShutdownSavesTheImageThatTheNextStartLoads)
{
    struct SCase
    {
        char const* form;
        char const* image;
    } const cases[] = {{"", "plain.img"}, {"compressed ", "packed.img.gz"}};
    for (SCase const& c : cases)
    {
        SCOPED_TRACE(c.form);
        std::string const image = dataDir + "/" + c.image;
        std::string const load = "q create database main as " + dbPath + " load " + c.form + image;
        makeImage(image, "t", !std::string(c.form).empty());
        startService("[general]\nstate_change_timeout = 20000\n");
        {
            std::unique_ptr<CProbe> p = probe();
            ASSERT_TRUE(p);
            p->send("watch\n" + load + "\nexecute setup");
            ASSERT_EQ(0, p->answer("setup").code());
            p->send("q INSERT INTO t VALUES (?)\nrow 1\nrow 2\nrow 3\nexecute fill 1");
            ASSERT_EQ(0, p->answer("fill").code());
            // From Suspended: the suspend saves too, the shutdown closes and
            // saves again.
            EXPECT_EQ(1, stateAnswer(*p, "susp", "Suspended"));
            EXPECT_EQ("Suspended", attrsUntil(*p, "opstate", "Suspended").back());
            EXPECT_EQ(1, stateAnswer(*p, "down", "Shutdown"));
            EXPECT_EQ("Shutdown", attrsUntil(*p, "opstate", "Shutdown").back());
        }
        if (std::string(c.form).empty())
        {
            EXPECT_EQ("ok\n", sqltest::run("sqlite3 '" + image + "' 'PRAGMA integrity_check' 2>&1"));
            EXPECT_EQ("3\n", sqltest::run("sqlite3 '" + image + "' 'SELECT count(*) FROM t' 2>&1"));
        }
        else
        {
            EXPECT_EQ("ok\n", sqltest::run("gzip -t '" + image + "' 2>&1 && echo ok"));
        }
        service->kill(SIGTERM);
        ASSERT_NE(-1, service->wait(sqlproc::kBound));
        // The next start loads the image over a lost database file.
        sqltest::run("rm -f '" + dbPath + "' '" + dbPath + "-journal' '" + dbPath + ".check'");
        startService("[general]\nstate_change_timeout = 20000\n");
        std::unique_ptr<CProbe> p = probe();
        ASSERT_TRUE(p);
        p->send(load + "\nexecute reload");
        ASSERT_EQ(0, p->answer("reload").code());
        EXPECT_EQ((std::pair<int, std::size_t>(0, 3u)), count(*p, "rows", "t"));
        p.reset();
        service->kill(SIGTERM);
        ASSERT_NE(-1, service->wait(sqlproc::kBound));
        sqltest::run("rm -f '" + dbPath + "' '" + dbPath + "-journal' '" + dbPath + ".check'");
    }
}

TEST_F(SqlstoredLifeCycleTest, ASuspendPastItsOneShotTimeOutAnswersTheDroppedRequestAndReachesSuspended)
{
    std::string const image = dataDir + "/big.img.gz";
    makeImage(image, "big", true);
    // Small buffers: the compressed save of random blobs takes far longer
    // than the time-out.
    startService("[general]\nstate_change_timeout = 1000\ncopy_buffer_size = 512\n");
    std::unique_ptr<CProbe> p = probe();
    ASSERT_TRUE(p);
    p->send("watch\nq create database main as " + dbPath + " load compressed " + image +
            "\nq INSERT INTO big WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c "
            "WHERE x < 1200) SELECT randomblob(40000) FROM c\nexecute setup");
    ASSERT_EQ(0, p->answer("setup").code());
    auto const started = std::chrono::steady_clock::now();
    EXPECT_EQ(1, stateAnswer(*p, "susp", "Suspended"));
    EXPECT_EQ("Suspending", attrsUntil(*p, "opstate", "Suspending").back());
    // Not checked by the on/off state: queued behind the running save,
    // dropped by the time-out and answered then.
    std::string const temporary = image + ".temp";
    ASSERT_TRUE(fwtest::waitUntil([&] { return ::access(temporary.c_str(), F_OK) == 0; }, sqlproc::kBound));
    p->send("memused dropped");
    EXPECT_EQ("-1", p->answer("dropped").get("value"));
    EXPECT_EQ("Suspended", attrsUntil(*p, "opstate", "Suspended").back());
    std::printf(
        "suspend with time-out took %lld ms\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()));
    // Each suspend's timer expires once.
    int timeouts = 0;
    for (plat::test::SlogRecord const& r : world.slog("local"))
    {
        timeouts += r.text.find("OnOff timer timeout, entering <Suspended> state") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(1, timeouts);
    // Whatever the save reached, no torn image is left under its name.
    EXPECT_EQ("whole\n", sqltest::run("test ! -e '" + image + "' || gzip -t '" + image + "' && echo whole"));
    // The database stays open and usable after the resume.
    EXPECT_EQ(1, stateAnswer(*p, "up", "FullyOperable"));
    p->send("q SELECT count(*) FROM big\nselect n\nmemused open");
    SAnswer const n = p->answer("n");
    EXPECT_EQ(0, n.code());
    EXPECT_EQ(std::vector<std::string>{"1200"}, n.rows);
    EXPECT_GT(std::atoll(p->answer("open").get("value").c_str()), 0);
    // Answered once: nothing more came for the dropped request.
    ASSERT_TRUE(p->barrier("bar"));
    EXPECT_FALSE(p->kept("answer\tdropped"));
}

TEST_F(SqlstoredLifeCycleTest, MemoryFiguresCorruptionSwitchAndCollationsWithoutConfiguration)
{
    // No configuration library of that name: the role runs without one.
    startService("", {"--config=sqlstoreconfig_missing"});
    std::unique_ptr<CProbe> p = probe();
    ASSERT_TRUE(p);
    p->send("memused u0\nmemhigh h0 0\nmemrelease r0 4096");
    EXPECT_EQ("-1", p->answer("u0").get("value"));
    EXPECT_EQ("-1", p->answer("h0").get("value"));
    EXPECT_EQ("-1", p->answer("r0").get("value"));
    // Answered at once, not left waiting.
    p->send("locale loc de_DE DE\nlevel lvl 2");
    SAnswer const loc = p->answer("loc");
    EXPECT_EQ(55, loc.code());
    EXPECT_EQ("ERROR: There was no collation registed at all - what to change for?\n", loc.get("text") + "\n");
    EXPECT_EQ(55, p->answer("lvl").code());

    p->send("watch\ncorruption 1");
    EXPECT_EQ("1",
              [&]
              {
                  std::string line;
                  return p->take("attr\tcorruption\t", line) ? line.substr(16) : std::string("<none>");
              }());
    p->send(createDatabase() + "\nq CREATE TABLE t(a)\nexecute setup");
    ASSERT_EQ(0, p->answer("setup").code());
    p->send("memused u1\nmemhigh h1 1\nmemhigh h2 0\nmemrelease r1 1000000");
    long long const used = std::atoll(p->answer("u1").get("value").c_str());
    long long const high = std::atoll(p->answer("h1").get("value").c_str());
    long long const after = std::atoll(p->answer("h2").get("value").c_str());
    EXPECT_GT(used, 0);
    EXPECT_GE(high, used);
    EXPECT_GT(after, 0);
    EXPECT_LE(after, high);
    EXPECT_GE(std::atoll(p->answer("r1").get("value").c_str()), 0);

    // Timed in a row (the benchmarks' floor of a select's threads): one
    // figure, none of the answers printed, and a request after it answered.
    p->send("repeat tm 3 memused");
    std::string timed;
    ASSERT_TRUE(p->take("timed\ttm\tmedian_ns=", timed));
    p->send("memused u2");
    EXPECT_GT(std::atoll(timed.c_str() + std::string("timed\ttm\tmedian_ns=").size()), 0);
    EXPECT_NE(std::string::npos, timed.find("\trows=0"));
    EXPECT_GT(std::atoll(p->answer("u2").get("value").c_str()), 0);
    EXPECT_FALSE(p->kept("answer\ttm"));
}

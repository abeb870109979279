// One probe script against sqlstored and sqlstored_qdb: the builds answer
// it alike, and a killed client leaves the server build serving.
#include "QdbProcessKit.hpp"

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

using sqlproc::CProbe;
using sqlproc::SAnswer;

namespace
{
// One request of the script: its lines ("{tx}" is the transaction id the
// last begin answered) and the tag of its answer.
struct SAlikeStep
{
    // Commands are separated by line breaks and sent together as one request.
    char const* lines;
    // Must equal the tag written inside lines, because runScript waits for the answer under this
    // name.
    char const* tag;
};

// The order matters, as later steps build on earlier ones. Table t gets rows 1 and 2, the clash
// fails on the unique column and adds nothing, and the transaction adds row 10, so the count near
// the end is 3. The {tx} steps must follow the begin that supplies the id.
SAlikeStep const kAlikeScript[] = {
    {"q CREATE TABLE t(a INTEGER, b TEXT UNIQUE)\nexecute make", "make"},
    {"q INSERT INTO t VALUES (?, ?)\nrow 1|s:one\nrow 2|s:two\nexecute rows 1", "rows"},
    {"q INSERT INTO t VALUES (3, 'one')\nexecute clash", "clash"},
    {"q SELECT a, b FROM t ORDER BY a\nselect all", "all"},
    {"q SELECT nosuch FROM t\nselect bad", "bad"},
    {"q $tracks\nflags 2\nview -1 2 104\nselect win", "win"},
    {"q $tracks\nview 4 3 -1\nselect part", "part"},
    {"q \nselect empty", "empty"},
    {"row 7|s:x\nuserproc echoed echo", "echoed"},
    {"userproc none no_such_proc", "none"},
    {"cancel nothing no such request", "nothing"},
    {"begin tx 1", "tx"},
    {"q INSERT INTO missing VALUES (1)\ntxnr {tx}\nq INSERT INTO t VALUES (10, 'ten')\ntxexec in {tx}", "in"},
    {"nrresult nr {tx}", "nr"},
    {"commit done {tx}", "done"},
    {"q SELECT count(*) FROM t\nselect count", "count"},
    {"state same FullyOperable", "same"},
    {"state refused StartupFailed", "refused"},
};

// Both builds get the same catalog text, so a differing answer cannot come from the configuration.
// In the window_id entry, if four ids are at or below $WND_SELECTID and $WND_SIZE is 2, the rows
// from position 4 on are read, at most 3 of them.
std::string const kAlikeCatalog =
    "[catalog]\n"
    "$tracks = tracks|0|0|0|SELECT title FROM tracks ORDER BY id\n"
    "$tracks_count = tracks|0|0|0|SELECT count(*) FROM tracks\n"
    "$tracks_window_id = tracks|0|0|0|SELECT id, title, pos FROM (SELECT id, title, row_number() OVER (ORDER BY id) "
    "AS pos FROM tracks) WHERE pos >= (SELECT count(*) FROM tracks WHERE id <= $WND_SELECTID) LIMIT $WND_SIZE + 1\n"
    "$tracks_window = tracks|0|0|0|SELECT title FROM tracks ORDER BY id LIMIT $WND_SIZE OFFSET $WND_STARTPOS\n";
} // namespace

class BothBuildsProcessTest : public qdbproc::QdbProcessTest
{
protected:
    // Ends one build in the middle of a test so that another can be started. The client goes
    // first, then the fixture's teardown runs, then the service object is dropped. The framework
    // calls TearDown again at the end of the test, so it has to bear running twice.
    void stopAll()
    {
        client.reset();
        TearDown();
        service.reset();
    }

    void startBuild(std::string const& program, std::vector<std::string> const& args)
    {
        startProgram(program, "[general]\n" + kAlikeCatalog, args);
        client = probe();
    }

    // The answers of the script, one text per step.
    std::vector<std::string> runScript()
    {
        std::vector<std::string> out;
        std::string tx;
        for (SAlikeStep const& step : kAlikeScript)
        {
            std::string lines = step.lines;
            // Replaces every occurrence, searching from the front each time: with id 5, "txnr
            // {tx}" becomes "txnr 5". The id itself must not contain the placeholder, or the loop
            // would not end.
            for (std::size_t at = lines.find("{tx}"); at != std::string::npos; at = lines.find("{tx}"))
            {
                lines.replace(at, 4, tx);
            }
            client->send(lines);
            // Each answer is awaited before the next step is sent, so the steps cannot overtake
            // each other.
            SAnswer const a = client->answer(step.tag);
            std::string text = std::string(step.tag) + " " + a.kind;
            for (auto const& f : a.fields)
            {
                text += " " + f.first + "=" + f.second;
            }
            for (std::string const& r : a.rows)
            {
                text += " [" + r + "]";
            }
            // The begin step answers the new transaction id in its "row" field; the following
            // steps insert it.
            if (std::string(step.tag) == "tx")
            {
                tx = a.get("row");
            }
            out.push_back(text);
        }
        return out;
    }
};

TEST_F(BothBuildsProcessTest, OneScriptGivesTheSameAnswersAgainstBothBuilds)
{
    makeMusic();
    startBuild("sqlstored", {});
    ASSERT_TRUE(client);
    // This build opens its database by a query, the server build by its "--connect" option. The
    // opening therefore stays outside the compared script.
    client->send("q create database main as " + dbPath + "\nexecute open");
    ASSERT_EQ(0, client->answer("open").code());
    std::vector<std::string> const sqliteAnswers = runScript();
    stopAll();

    makeMusic();
    startBuild("sqlstored_qdb", {"--connect=music"});
    ASSERT_TRUE(client);
    std::vector<std::string> const qdbAnswers = runScript();
    EXPECT_EQ(sqliteAnswers, qdbAnswers);
    // Not a script that fails alike: the rows and results are there.
    ASSERT_EQ(sizeof kAlikeScript / sizeof kAlikeScript[0], qdbAnswers.size());
    // Step 15, counted from 0, is the count over t: two bound rows and the committed row 10. The
    // size check above keeps the index in range.
    EXPECT_EQ("count select code=0 count=0 pos=-1 rows=1 text= [3]", qdbAnswers[15]);
}

TEST_F(BothBuildsProcessTest, AClientKilledMidRequestLeavesTheServerBuildServing)
{
    makeMusic();
    startBuild("sqlstored_qdb", {"--connect=music"});
    ASSERT_TRUE(client);
    client->send("q INSERT INTO tracks VALUES (200, 'kept')\nexecute kept");
    ASSERT_EQ(0, client->answer("kept").code());
    // The sleeping procedure is sent ahead of the insert, so the insert is still waiting behind it
    // when the client dies.
    client->send("row 2000\nuserproc hold sleep\nq INSERT INTO tracks VALUES (201, 'behind')\nexecute behind");
    ASSERT_TRUE(client->sent("behind"));
    // SIGKILL cannot be handled, so the client gets no chance to sign off from the service. The
    // wait makes sure it is gone before a new probe starts.
    client->process().kill(SIGKILL);
    client->process().wait(sqlproc::kBound);
    client.reset();

    std::unique_ptr<CProbe> next = probe();
    ASSERT_TRUE(next);
    // The answered row is written; whether the dead client's queued
    // request still ran is the transport's matter.
    next->send("q SELECT title FROM tracks WHERE id = 200\nselect n");
    SAnswer const n = next->answer("n");
    EXPECT_EQ(0, n.code()) << n.get("text");
    EXPECT_EQ((std::vector<std::string>{"kept"}), n.rows);
    EXPECT_EQ("kept\n", sqlite("SELECT title FROM tracks WHERE id = 200"));
    EXPECT_EQ("ok\n", sqlite("PRAGMA integrity_check"));
    EXPECT_TRUE(service->running());
}

// The file system commit of a flush between real processes: Persistency's
// debug trace read through the trace server and its viewer, its system log
// through the world.
#include "PersProgramKit.hpp"

#include <tapclient/ZyTraceScopeDef.hpp>
#include <testkit/TraceTool.hpp>

#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace persprog;

class PersFlushCommit : public PersProgramBase
{
};

TEST_F(PersFlushCommit, AFlushCommitsTheConfiguredFileSystemOnlyWhenAsked)
{
    std::string const dir = mWorld.fsRoot("local") + "/commit";
    std::string const missing = mWorld.fsRoot("local") + "/nowhere";
    svcMkdirs(dir);
    std::string const synced = "PersSrvDBG: Flush::checkExpected: sync filesystem: ";
    std::string const empty = "PersSrvDBG: Flush::checkExpected: sync enabled but filesystem path is empty!";
    std::string const openFailed = "PersSrvDBG: commitFS: error opening ";
    struct SRow
    {
        std::vector<std::string> args;
        std::string committed; // the path traced as committed, "" for none
        std::string logged;    // a system log text of the flush, "" for none
    } const rows[] = {
        {{"--persfscommit=y", "--persfspath=" + dir}, dir, ""},
        // The commit is tried: opening the path fails.
        {{"--persfscommit=Y", "--persfspath=" + missing}, missing, openFailed + missing},
        {{"--persfscommit=y"}, "", empty},
        {{"--persfscommit=n", "--persfspath=" + dir}, "", ""},
    };

    // Started first: each Persistency registers its scopes with it.
    fwtest::CTraceTool tool(mWorld);
    ASSERT_TRUE(tool.start());
    int flushId = 0;
    for (SRow const& row : rows)
    {
        SCOPED_TRACE(row.args.back());
        std::unique_ptr<Process> p;
        std::unique_ptr<CLines> c = loggedIn(p, row.args);
        ASSERT_TRUE(c != nullptr);
        int const pid = p->pid();
        ASSERT_TRUE(tool.waitForProcess(pid, kBound));
        ASSERT_TRUE(tool.setScopeLevel(pid, "Persistency_log_debug", ZyTraceLevel::MESSAGE));
        // Commands reach the process in order: once this one is answered
        // the level is in place.
        ASSERT_TRUE(tool.call(pid, "ZyDebug_getQueueStates", 0, kBound).answered);

        std::string const id = std::to_string(++flushId);
        ASSERT_TRUE(c->say("store 1 1 5:run" + id));
        ASSERT_TRUE(fileHolds("App", 5, "run" + id));
        ASSERT_TRUE(c->say("flush 1 " + id + " 1"));
        EXPECT_TRUE(c->see("flush 0 " + id));
        // The answer's text follows the commit's in the same trace.
        ASSERT_TRUE(tool.waitForText(pid, "mStoreID " + id + ", success true", kBound));
        if (!row.committed.empty())
        {
            EXPECT_TRUE(tool.waitForText(pid, synced + row.committed, 0));
        }
        else
        {
            EXPECT_FALSE(tool.waitForText(pid, synced, 0));
        }
        if (!row.logged.empty())
        {
            EXPECT_TRUE(logged(*p, row.logged));
        }
        // The commit is traced, never written to the system log.
        EXPECT_TRUE(slogOf(*p, synced).empty());
        for (std::string const& text : {empty, openFailed})
            if (text != row.logged.substr(0, text.size()))
            {
                EXPECT_TRUE(slogOf(*p, text).empty()) << text;
            }
        ASSERT_TRUE(c->say("quit"));
        EXPECT_TRUE(c->see("exit 0"));
        EXPECT_TRUE(endsOnTerminate(*p));
    }
}
} // namespace

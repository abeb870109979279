// The extended error trace of a running sqlstored after a failed SQLite
// call, seen by the trace tool: the connection line and the free space of
// the database root and of TMPDIR, on a file system that reads as nearly
// full (a statvfs preload for the data folder).
#include "SqlstoredProcessKit.hpp"

#include <testkit/TraceTool.hpp>

#include <tapclient/ZyTraceScopeDef.hpp>

#include <cstdlib>
#include <string>
#include <vector>

using sqlproc::SqlstoredProcessTest;

TEST_F(SqlstoredProcessTest, AFailedCallTracesItsConnectionAndTheFreeSpaceOfANearlyFullRoot)
{
    fwtest::CTraceTool tool(world);
    ASSERT_TRUE(tool.start());
    char const* const libDir = std::getenv("ZY_LIB_DIR");
    ASSERT_NE(nullptr, libDir);
    char const* const asan = std::getenv("ASAN_OPTIONS");
    // The preload comes before the sanitizer runtime: it may.
    std::string const asanOptions =
        std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
    startService("", {},
                 {"LD_PRELOAD=" + std::string(libDir) + "/libsqlstored_nearlyfull.so", asanOptions,
                  "SQLSTORED_NEARLYFULL_DIR=" + dataDir, "TMPDIR=" + dataDir});
    int const pid = service->pid();
    ASSERT_TRUE(tool.waitForProcess(pid));
    ASSERT_TRUE(tool.setScopeLevel(pid, "imp_sys_data_pf_dms_src_server_trc_CDmsExtendedTraceInfoWriter_doTrace",
                                   ZyTraceLevel::ERROR | ZyTraceLevel::WARNING));
    std::unique_ptr<sqlproc::CProbe> client = probe();
    ASSERT_TRUE(client);
    client->send(createDatabase() + "\nexecute setup");
    ASSERT_EQ(0, client->answer("setup").code());

    client->send("q SELECT * FROM no_such_table\nselect bad");
    EXPECT_NE(0, client->answer("bad").code());
    std::string const where = "CSqlDatabase::prepare role<Dms> ";
    // Three fragments of 4096 bytes are 12 KiB.
    std::string const tmp = where + "3) TMPDIR: '" + dataDir + "', free space: 12 Kb";
    std::vector<std::string> texts;
    ASSERT_TRUE(tool.textsSinceCall(pid, tmp, texts));
    std::string connection;
    bool root = false;
    for (std::string const& t : texts)
    {
        if (t.compare(0, where.size() + 20, where + "1) DB connection: 0x") == 0)
            connection = t;
        root = root || t == where + "2) DBROOT: '" + dataDir + "', free space: 12 Kb";
    }
    // SQLITE_ERROR (1) of the open connection.
    EXPECT_NE(std::string::npos, connection.find(", Extended result code: 1, errno: ")) << connection;
    EXPECT_TRUE(root);
}

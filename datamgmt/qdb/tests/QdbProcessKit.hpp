// Real processes for the sqlstored_qdb tests: the kit of the sqlstored
// tests, a server database "music" of ten tracks in dataDir, and either
// build of the service started with the stand-in configuration.
#pragma once

#include "../../sqlstored/tests/SqlstoredProcessKit.hpp"

#include <cstdlib>
#include <string>
#include <vector>

namespace qdbproc
{
// The cells of one column of a result's rows.
inline std::vector<std::string> column(sqlproc::SAnswer const& a, std::size_t index)
{
    std::vector<std::string> out;
    for (std::string const& r : a.rows)
    {
        std::size_t start = 0;
        for (std::size_t i = 0; i < index && start != std::string::npos; ++i)
        {
            std::size_t const bar = r.find('|', start);
            start = bar == std::string::npos ? bar : bar + 1;
        }
        out.push_back(start == std::string::npos ? std::string() : r.substr(start, r.find('|', start) - start));
    }
    return out;
}

class QdbProcessTest : public sqlproc::SqlstoredProcessTest
{
protected:
    void SetUp() override
    {
        sqlproc::SqlstoredProcessTest::SetUp();
        dbPath = dataDir + "/music.db";
    }

    // The database "music" of the server (a file of dataDir), made anew.
    void makeMusic()
    {
        sqltest::run("rm -f '" + dbPath + "'");
        sqlite("CREATE TABLE tracks(id INTEGER PRIMARY KEY, title TEXT); WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
               "SELECT x + 1 FROM c WHERE x < 10) INSERT INTO tracks SELECT 100 + x, char(116) || x FROM c");
    }

    // program (sqlstored or sqlstored_qdb) with the stand-in configuration
    // of this INI text; the server's databases are the files of dataDir.
    void startProgram(std::string const& program, std::string const& ini, std::vector<std::string> args)
    {
        std::string const iniPath = world.dir() + "/sqlstoreconfig.ini";
        std::ofstream(iniPath) << ini;
        char const* const libDir = std::getenv("ZY_LIB_DIR");
        ASSERT_NE(nullptr, libDir);
        args.insert(args.begin(), std::string("--confdir=") + libDir);
        args.insert(args.begin(), plat::test::World::binary(program));
        service = world.spawn("local", args, {"SQLSTORECONFIG_FILE=" + iniPath, "PLAT_QDB_DIR=" + dataDir});
    }

    static std::string nextAttr(sqlproc::CProbe& p, std::string const& kind)
    {
        std::string line;
        if (!p.take("attr\t" + kind + "\t", line))
        {
            return "<none>";
        }
        return line.substr(6 + kind.size());
    }

    std::unique_ptr<sqlproc::CProbe> client;
};
} // namespace qdbproc

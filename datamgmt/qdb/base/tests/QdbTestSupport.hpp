#ifndef QDB_TESTS_QDBTESTSUPPORT_HPP
#define QDB_TESTS_QDBTESTSUPPORT_HPP

// A fresh world whose node keeps the server's databases, the role's
// connection to "music" and the sqlite3 tool's view of the files.
#include "../../../sqlstored/actions/tests/ActionTestSupport.hpp"

#include <qdb/SqlDatabaseQDB.hpp>
#include <qdb/SqlStatementQDB.hpp>

#include <plat/test/World.hpp>

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

typedef TZyRefCountPointer<CSqlStatementQDB> tQdbTestStatement;
typedef TZyRefCountPointer<CSqlRecordsetQDB> tQdbTestRows;

class QdbFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        unsetenv("PLAT_QDB_DIR");
        mDir = mWorld.nodeDir("local") + "/qdb";
        ASSERT_EQ(0, mkdir(mDir.c_str(), 0755));
        makeDatabase("music");
        mDb.reset(new CSqlDatabaseQDB());
        mDb->configure(DmsQdb::databaseEntry(CZyString("music"), CZyString("Dms"), CZyString(), CZyString()));
        ASSERT_EQ(0, mDb->open().getCode());
    }

    void TearDown() override
    {
        mDb.reset();
        for (char const* name : {"music", "second"})
        {
            std::string const file = fileOf(name);
            if (access(file.c_str(), F_OK) == 0)
            {
                EXPECT_EQ("ok\n", sqlite(name, "PRAGMA integrity_check")) << file;
            }
        }
    }

    // An empty file is an empty database.
    void makeDatabase(std::string const& name) { std::ofstream(fileOf(name)).flush(); }
    std::string fileOf(std::string const& name) const { return mDir + "/" + name + ".db"; }
    // The sqlite3 tool on a database of the node.
    std::string sqlite(std::string const& name, std::string const& sql) const
    {
        return sqltest::run("sqlite3 '" + fileOf(name) + "' \"" + sql + "\" 2>&1");
    }

    tQdbTestStatement statement(char const* sql) { return tQdbTestStatement(mDb->createStatement(sql, true)); }
    // The statement's result set, null when the query failed.
    static tQdbTestRows rowsOf(tQdbTestStatement const& st)
    {
        tQdbTestRows rows(new CSqlRecordsetQDB());
        return !st.isNull() && st->executeQuery(*rows) ? rows : tQdbTestRows();
    }
    bool exec(char const* sql) { return mDb->execute("%s", sql); }

    plat::test::World mWorld;
    std::string mDir;
    std::unique_ptr<CSqlDatabaseQDB> mDb;
};

#endif

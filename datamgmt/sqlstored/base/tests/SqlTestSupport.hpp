#ifndef SQLSTORED_TESTS_SQLTESTSUPPORT_HPP
#define SQLSTORED_TESTS_SQLTESTSUPPORT_HPP

// A role database in a fresh directory; every database file a test leaves
// is checked with the sqlite3 tool before the directory goes.
#include <sqlstored/SqlDatabase.hpp>
#include <sqlstored/SqlRecordset.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace sqltest
{
class CObserver : public ISqlDatabaseObserver
{
public:
    explicit CObserver(int mode) : mode(mode) {}
    void onDatabaseRemoved(CZyString const&, CZyString const&) override { ++removed; }
    void onBackupRemoved(CZyString const&, CZyString const&) override { ++backupsRemoved; }
    int onBusy(int count) override
    {
        ++calls;
        return count < 3 ? 1 : 0;
    }
    int getBusyHandlerMode() override { return mode; }
    int mode;
    int calls = 0;
    int removed = 0;
    int backupsRemoved = 0;
};

inline std::string run(std::string const& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r"))
    {
        char line[256];
        while (std::fgets(line, sizeof line, p) != nullptr)
        {
            out += line;
        }
        pclose(p);
    }
    return out;
}

} // namespace sqltest

using sqltest::CObserver;
using sqltest::run;

class SqlDbFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/sqldbtestXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        mDir = dir;
        mPath = mDir + "/role.db";
    }

    void TearDown() override
    {
        mDb.reset();
        for (std::string const& file : filesToCheck())
        {
            if (access(file.c_str(), F_OK) == 0)
            {
                EXPECT_EQ(run("sqlite3 '" + shellQuoted(file) + "' 'PRAGMA integrity_check'"), "ok\n") << file;
            }
        }
        run("rm -rf '" + mDir + "'");
    }

    virtual std::vector<std::string> filesToCheck() const { return {mPath}; }

    static std::string shellQuoted(std::string const& s)
    {
        std::string out;
        for (char c : s)
        {
            out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        return out;
    }

    CSqlDatabase& openDb(SSqlDatabaseSettings const& settings = SSqlDatabaseSettings(),
                         ISqlDatabaseObserver* observer = nullptr, bool verifyOnOpen = true)
    {
        makeDb(settings, observer, verifyOnOpen);
        EXPECT_EQ(mDb->open().getCode(), 0);
        return *mDb;
    }

    CSqlDatabase& makeDb(SSqlDatabaseSettings const& settings = SSqlDatabaseSettings(),
                         ISqlDatabaseObserver* observer = nullptr, bool verifyOnOpen = true)
    {
        mDb.reset(new CSqlDatabase(nullptr, CZyString("Test"), settings, nullptr, observer, verifyOnOpen, CZyString(),
                                   CZyString(), false));
        SDmsDatabaseLocation location;
        location.path = CZyString(mPath.c_str());
        location.name = CZyString("main");
        mDb->configure(location);
        return *mDb;
    }

    int queryInt(char const* sql)
    {
        TZyRefCountPointer<CSqlStatement> st(mDb->createStatement(sql, true));
        int v = -99;
        EXPECT_FALSE(st.isNull()) << sql;
        if (!st.isNull())
        {
            st->queryIntValue(v);
        }
        return v;
    }

    std::vector<unsigned char> readFile(std::string const& path) const
    {
        std::vector<unsigned char> bytes;
        if (FILE* f = std::fopen(path.c_str(), "rb"))
        {
            int c = 0;
            while ((c = std::fgetc(f)) != EOF)
            {
                bytes.push_back(static_cast<unsigned char>(c));
            }
            std::fclose(f);
        }
        return bytes;
    }

    void writeFile(std::string const& path, std::vector<unsigned char> const& bytes) const
    {
        FILE* const f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        if (!bytes.empty())
        {
            std::fwrite(bytes.data(), 1u, bytes.size(), f);
        }
        std::fclose(f);
    }

    std::string mDir;
    std::string mPath;
    std::unique_ptr<CSqlDatabase> mDb;
};

#endif

// The cost of the check at every open of a database configured with
// verification (quick check and header): the open and clean close of a
// 10 MB database with and without it, in the same run.
#include <sqlstored/SqlDatabase.hpp>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace
{
class CTenMegabytes
{
public:
    CTenMegabytes()
    {
        char dir[] = "/tmp/opencheckbenchXXXXXX";
        mDir = mkdtemp(dir);
        mPath = mDir + "/ten.db";
        sqlite3* db = nullptr;
        if (sqlite3_open(mPath.c_str(), &db) == SQLITE_OK)
        {
            // 7168 rows of 1000 bytes and their index: a 10 MB file.
            sqlite3_exec(db,
                         "create table t(id integer primary key, name text, payload blob);"
                         "create index t_name on t(name);"
                         "with recursive n(i) as (select 1 union all select i + 1 from n where i < 7168) "
                         "insert into t(name, payload) select printf('name-%08d', i), randomblob(1000) from n;",
                         nullptr, nullptr, nullptr);
        }
        sqlite3_close(db);
    }
    ~CTenMegabytes() { std::system(("rm -rf '" + mDir + "'").c_str()); }
    CZyString path() const { return CZyString(mPath.c_str()); }

private:
    std::string mDir;
    std::string mPath;
};

void openAndClose(benchmark::State& state, bool verify)
{
    CTenMegabytes file;
    SDmsDatabaseLocation location;
    location.path = file.path();
    for (auto _ : state)
    {
        CSqlDatabase db(nullptr, CZyString("Bench"), SSqlDatabaseSettings(), nullptr, nullptr, verify, CZyString(),
                        CZyString(), false);
        db.configure(location);
        if (db.open().getCode() != 0)
        {
            state.SkipWithError("open failed");
            break;
        }
        db.close();
    }
}

void BM_OpenTenMegabytes(benchmark::State& state)
{
    openAndClose(state, false);
}

void BM_OpenTenMegabytesChecked(benchmark::State& state)
{
    openAndClose(state, true);
}
} // namespace

BENCHMARK(BM_OpenTenMegabytes)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenTenMegabytesChecked)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

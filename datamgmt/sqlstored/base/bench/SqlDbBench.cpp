// A select of 100 rows of five columns read into a result set through the
// statement, its result set and the container filling, and written straight
// into the answer's bytes as a query job does, each against the same
// prepared select read with plain sqlite3_step / sqlite3_column_* calls into
// plain values, in the same run; main prints the ratios of the medians.
#include <sqlstored/SqlDatabase.hpp>
#include <sqlstored/SqlRecordset.hpp>

#include <sqlstore_values/DmsRecordsetForm.hpp>

#include <benchmark/benchmark.h>
#include <sqlbench/PlainRows.hpp>
#include <sqlbench/RecordsetFill.hpp>
#include <zybench/RatioReporter.hpp>

#include <sqlite3.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
// The column order is fixed: readPlainRows fetches by position, 0 for id up to 4 for payload, and
// the insert below fills the table in the same order.
char const* const sSelect = "select id, big, ratio, name, payload from t";
int const sRows = 100;

// Each benchmark function builds its own instance before its timing loop, so creating and filling
// the table is not part of the measured time.
class CBenchDb
{
public:
    CBenchDb()
    {
        char dir[] = "/tmp/sqldbbenchXXXXXX";
        mDir = mkdtemp(dir);
        mDb.reset(new CSqlDatabase(nullptr, CZyString("Bench"), SSqlDatabaseSettings(), nullptr, nullptr, true,
                                   CZyString(), CZyString(), false));
        SDmsDatabaseLocation location;
        location.path = CZyString((mDir + "/bench.db").c_str());
        mDb->configure(location);
        mDb->open();
        mDb->execute("create table t(id integer, big bigint, ratio real, name text, payload blob)");
        // One transaction around all the inserts; otherwise each of the 100 would commit, and sync
        // the file, by itself.
        mDb->execute("begin");
        for (int i = 0; i < sRows; ++i)
        {
            // Row 3, for example, becomes 3, 5000000003, 1.000000, 'name-00000003' and 32 random
            // bytes. The second value does not fit 32 bits, so every reader has to take the 64-bit
            // path for it.
            mDb->execute("insert into t values(%d, %lld, %f, 'name-%08d', randomblob(32))", i, 5000000000LL + i,
                         i / 3.0, i);
        }
        mDb->execute("commit");
    }
    ~CBenchDb()
    {
        // Members are destroyed only after this body, so the connection is dropped explicitly
        // here, before its folder is deleted.
        mDb.reset();
        std::system(("rm -rf '" + mDir + "'").c_str());
    }
    CSqlDatabase& db() { return *mDb; }

private:
    std::string mDir;
    std::unique_ptr<CSqlDatabase> mDb;
};

// The baseline borrows the handle of a CSqlDatabase instead of opening its own, so both sides of a
// ratio run on a connection with the same settings.
void BM_RawSqliteSelect(benchmark::State& state)
{
    CBenchDb bench;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(bench.db().getHandle(), sSelect, -1, &st, nullptr) != SQLITE_OK)
    {
        state.SkipWithError("prepare failed");
        return;
    }
    for (auto _ : state)
    {
        // The previous iteration stepped the statement to its end; the reset rewinds it for
        // another full read without preparing it again.
        sqlite3_reset(st);
        std::vector<sqlbench::SPlainRow> const rows = sqlbench::readPlainRows(st);
        benchmark::DoNotOptimize(rows.data());
        // Also catches a table that was not filled: fewer than 100 rows end in an error rather
        // than in a flattering time.
        if (rows.size() != static_cast<std::size_t>(sRows))
        {
            state.SkipWithError("wrong row count");
            break;
        }
    }
    // Reached after the break as well. The statement has to go before bench closes the connection
    // at the end of the function.
    sqlite3_finalize(st);
    state.SetItemsProcessed(state.iterations() * sRows);
}

void BM_RecordsetSelect(benchmark::State& state)
{
    CBenchDb bench;
    // Declared after bench, so it is destroyed first and the statement is released while its
    // connection still exists.
    TZyRefCountPointer<CSqlStatement> st(bench.db().createStatement(sSelect, true));
    if (st.isNull())
    {
        state.SkipWithError("prepare failed");
        return;
    }
    for (auto _ : state)
    {
        st->reset();
        if (sqlbench::fillRecordset(TZyRefCountPointer<IDmsSqlRecordsetImpl>(st->executeQuery())) != sRows)
        {
            state.SkipWithError("wrong row count");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * sRows);
}

void BM_AnswerFormSelect(benchmark::State& state)
{
    CBenchDb bench;
    TZyRefCountPointer<CSqlStatement> st(bench.db().createStatement(sSelect, true));
    if (st.isNull())
    {
        state.SkipWithError("prepare failed");
        return;
    }
    // Lives outside the loop, so one form serves all iterations and its construction is not timed.
    CDmsRecordsetForm form;
    for (auto _ : state)
    {
        st->reset();
        form.fill(TZyRefCountPointer<IDmsSqlRecordsetImpl>(st->executeQuery()));
        // Read before take, so the check below does not depend on what the form holds afterwards.
        int const rows = form.getRowCount();
        CZyBuffer const bytes = form.take(true);
        benchmark::DoNotOptimize(bytes.getData());
        if (rows != sRows)
        {
            state.SkipWithError("wrong row count");
            break;
        }
    }
    // Counts rows, not selects: 1000 iterations report 100000 items, which gives the rate in rows
    // per second.
    state.SetItemsProcessed(state.iterations() * sRows);
}
} // namespace

// Medians of repeats, both sides in one run.
BENCHMARK(BM_RawSqliteSelect)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_RecordsetSelect)->Repetitions(9)->ReportAggregatesOnly(true);
// main looks results up by these function names as text, so a renamed benchmark needs its
// printRatio call changed too.
BENCHMARK(BM_AnswerFormSelect)->Repetitions(9)->ReportAggregatesOnly(true);

int main(int argc, char** argv)
{
    std::vector<char*> args;
    if (!zybench::initInterleaved(argc, argv, args))
    {
        return 1;
    }
    zybench::CRatioReporter reporter;
    // Has to come before the ratios, which are worked out from the runs this reporter has
    // received.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_RecordsetSelect", "BM_RawSqliteSelect", 1.5, zybench::CRatioReporter::Measure::CpuTime);
    reporter.printRatio("BM_AnswerFormSelect", "BM_RawSqliteSelect", 1.5, zybench::CRatioReporter::Measure::CpuTime);
    // OpenCheckBench.cpp: what the check at every open adds to an open.
    reporter.printRatio("BM_OpenTenMegabytesChecked", "BM_OpenTenMegabytes", 0,
                        zybench::CRatioReporter::Measure::CpuTime);
    benchmark::Shutdown();
    return 0;
}

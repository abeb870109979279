// A select of 1, 100 and 10000 rows of five columns read into a result
// container through the server connection's statement and result set,
// against the same select through the SQLite connection's classes on the
// same file, in the same run; main prints the ratios of the medians. The
// AnswerForm lines write the cells into an answer's bytes instead, as the
// service's query job does for a plain select.
#include <qdb/SqlDatabaseQDB.hpp>
#include <qdb/SqlStatementQDB.hpp>

#include <benchmark/benchmark.h>
#include <sqlbench/RecordsetFill.hpp>
#include <sqlstore_values/DmsRecordsetForm.hpp>
#include <zybench/RatioReporter.hpp>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
// The limit is a bound parameter, so this one text serves the 1, 100 and 10000 row runs on both
// connections. The five columns bring an integer, a 64-bit integer, a real, a text and a blob into
// each row read.
char const* const sQdbSelect = "select id, big, ratio, name, payload from t limit ?";

// One file of 10000 rows, reached by both connections.
class CQdbBenchFiles
{
public:
    CQdbBenchFiles()
    {
        // mkdtemp overwrites the six X in place, so the template has to be a writable array and
        // not a pointer to a literal.
        char dir[] = "/tmp/qdbbenchXXXXXX";
        mDir = mkdtemp(dir);
        mFile = mDir + "/bench.db";
        // Leaves a file of zero length, which SQLite takes as an empty database.
        std::fclose(std::fopen(mFile.c_str(), "w"));
        CSqlDatabaseQDB db;
        db.configure(DmsQdb::databaseEntry(CZyString(mFile.c_str()), CZyString("Bench"), CZyString(), CZyString()));
        db.open();
        // The recursion counts from 0 to 9999, which gives the 10000 rows of the largest run. The
        // values of big start at 5000000000 and so need more than 32 bits. The text passes through
        // a printf-like format, hence the doubled percent sign: SQL sees '%08d', and row 7 is
        // named name-00000007.
        db.execute("create table t(id integer, big bigint, ratio real, name text, payload blob); "
                   "with recursive n(i) as (select 0 union all select i + 1 from n where i < 9999) "
                   "insert into t select i, 5000000000 + i, i / 3.0, printf('name-%%08d', i), randomblob(32) from n");
    }
    ~CQdbBenchFiles() { std::system(("rm -rf '" + mDir + "'").c_str()); }
    std::string const& file() const { return mFile; }

private:
    std::string mDir;
    std::string mFile;
};

// The file is built on the first call and removed when the static is destroyed at process exit.
// Both select functions call this before readInto, so the building stays out of the timed loop.
CQdbBenchFiles& benchFiles()
{
    static CQdbBenchFiles files;
    return files;
}

CDmsVarRow limitRow(int rows)
{
    CDmsVarRow row(CDmsVarRowImpl::create(1));
    row->push_back(CDmsVarValue(rows));
    return row;
}

// The rows the answer's bytes got.
int fillAnswerForm(TZyRefCountPointer<IDmsSqlRecordsetImpl> const& result)
{
    // The count is read before take gives the bytes out. DoNotOptimize keeps the compiler from
    // dropping the work whose result nobody else reads.
    CDmsRecordsetForm form;
    form.fill(result);
    int const rows = form.getRowCount();
    CZyBuffer const bytes = form.take(true);
    benchmark::DoNotOptimize(bytes.getData());
    return rows;
}

// The query job's read: bind, run, fill the container (or the answer's bytes).
void readInto(benchmark::State& state, ISqlStatement& st, int rows,
              int (*fill)(TZyRefCountPointer<IDmsSqlRecordsetImpl> const&))
{
    // The statement is prepared once by the caller and reused, so each round resets it before
    // binding the limit again. Reset, bind, execution and reading are all inside the measured
    // time.
    for (auto _ : state)
    {
        st.reset();
        if (!st.bindParameters(limitRow(rows)))
        {
            state.SkipWithError("bind failed");
            break;
        }
        // A failed or short read must not count as a fast one, so the row count is compared in
        // each round. SkipWithError does not leave the loop by itself; the break does.
        if (fill(TZyRefCountPointer<IDmsSqlRecordsetImpl>(st.executeQuery())) != rows)
        {
            state.SkipWithError("wrong row count");
            break;
        }
    }
    // Items are rows: 50 iterations of 100 rows count as 5000, so the rate shown is rows per
    // second.
    state.SetItemsProcessed(state.iterations() * rows);
}

// Connection and statement are made once per run, outside the timed loop. The statement is
// declared after the connection, so it is released first.
void sqliteSelect(benchmark::State& state, int (*fill)(TZyRefCountPointer<IDmsSqlRecordsetImpl> const&))
{
    CSqlDatabase db(nullptr, CZyString("Bench"), SSqlDatabaseSettings(), nullptr, nullptr, false, CZyString(),
                    CZyString(), false);
    SDmsDatabaseLocation location;
    location.path = CZyString(benchFiles().file().c_str());
    db.configure(location);
    db.open();
    TZyRefCountPointer<CSqlStatement> st(db.createStatement(sQdbSelect, true));
    if (st.isNull())
    {
        state.SkipWithError("prepare failed");
        return;
    }
    readInto(state, *st, static_cast<int>(state.range(0)), fill);
}

// Keeps the same order of steps as sqliteSelect, so that within the timed loop the two differ only
// in the classes behind ISqlStatement.
void qdbSelect(benchmark::State& state, int (*fill)(TZyRefCountPointer<IDmsSqlRecordsetImpl> const&))
{
    CSqlDatabaseQDB db;
    db.configure(
        DmsQdb::databaseEntry(CZyString(benchFiles().file().c_str()), CZyString("Bench"), CZyString(), CZyString()));
    db.open();
    TZyRefCountPointer<CSqlStatementQDB> st(db.createStatement(sQdbSelect, true));
    if (st.isNull())
    {
        state.SkipWithError("prepare failed");
        return;
    }
    readInto(state, *st, static_cast<int>(state.range(0)), fill);
}

void BM_SqliteRecordsetSelect(benchmark::State& state)
{
    sqliteSelect(state, sqlbench::fillRecordset);
}

void BM_QdbRecordsetSelect(benchmark::State& state)
{
    qdbSelect(state, sqlbench::fillRecordset);
}

void BM_SqliteAnswerFormSelect(benchmark::State& state)
{
    sqliteSelect(state, fillAnswerForm);
}

void BM_QdbAnswerFormSelect(benchmark::State& state)
{
    qdbSelect(state, fillAnswerForm);
}
} // namespace

// These function names and Arg values must agree with the strings main puts together for its
// ratios. A renamed function or a changed row count has to be changed there too.
BENCHMARK(BM_SqliteRecordsetSelect)->Arg(1)->Arg(100)->Arg(10000)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_QdbRecordsetSelect)->Arg(1)->Arg(100)->Arg(10000)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_SqliteAnswerFormSelect)->Arg(1)->Arg(100)->Arg(10000)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_QdbAnswerFormSelect)->Arg(1)->Arg(100)->Arg(10000)->Repetitions(9)->ReportAggregatesOnly(true);

int main(int argc, char** argv)
{
    std::vector<char*> args;
    if (!zybench::initInterleaved(argc, argv, args))
    {
        return 1;
    }
    zybench::CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (char const* fill : {"RecordsetSelect/", "AnswerFormSelect/"})
    {
        for (char const* rows : {"1", "100", "10000"})
        {
            // The names are joined from parts, for example BM_Qdb, RecordsetSelect/ and 100, with
            // the server connection first and SQLite second. Only the 100 row pairs pass 2.0. The
            // std::string makes the comparison go by text; two char pointers would compare
            // addresses.
            reporter.printRatio(std::string("BM_Qdb") + fill + rows, std::string("BM_Sqlite") + fill + rows,
                                rows == std::string("100") ? 2.0 : 0.0, zybench::CRatioReporter::Measure::CpuTime);
        }
    }
    benchmark::Shutdown();
    return 0;
}

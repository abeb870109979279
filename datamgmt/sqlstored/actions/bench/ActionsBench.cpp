// The hot paths of the execute job against plain code doing the same work in
// the same run: 100 parameter rows of one insert through the action list
// (begin, execute, commit) against one prepared sqlite3 statement bound and
// stepped per row in a transaction; a 4 MB file copied and gzip-saved by the
// file operation against a plain read/write (or gzwrite) loop that also
// syncs and renames its temporary file.
#include <sqlstored/DmsActionListBuilder.hpp>
#include <sqlstored/DmsFileOperation.hpp>

#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
// Measures the service's insert path and its file operation, each beside a hand-written loop that
// handles the same data. Every benchmark makes its own temporary directory, and its database or
// source file, before the timed loop, so this preparation is not counted. Both insert benchmarks
// report rows and the four file benchmarks report source bytes, which makes the two sides of a
// pair directly comparable.
int const sRows = 100;
unsigned int const sFileSize = 4u * 1024u * 1024u;
// Used by the plain loops and the file operation alike, so neither gains from larger blocks. The
// source takes 41 reads: 40 full ones and a last one of 98304 bytes.
unsigned int const sBuffer = 102400u;

class CBenchDir
{
public:
    CBenchDir()
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/dmsactbenchXXXXXX";
        mDir = mkdtemp(dir);
    }
    ~CBenchDir() { std::system(("rm -rf '" + mDir + "'").c_str()); }
    std::string const& dir() const { return mDir; }

private:
    std::string mDir;
};

// The database is a member of the derived class and so is destroyed before the base removes the
// directory it lies in.
class CBenchDb : public CBenchDir
{
public:
    CBenchDb()
    {
        // No syncs at commit: the rows' path is measured, not the medium.
        SSqlDatabaseSettings settings;
        settings.setSynchronousMode(0);
        mDb.reset(new CSqlDatabase(nullptr, CZyString("Bench"), settings, nullptr, nullptr, false, CZyString(),
                                   CZyString(), false));
        SDmsDatabaseLocation location;
        location.path = CZyString((dir() + "/bench.db").c_str());
        location.name = CZyString("main");
        // The location has to be set before open, which takes no path of its own.
        mDb->configure(location);
        mDb->open();
        mDb->execute("create table t(id integer, name text, ratio real)");
    }
    CSqlDatabase& db() { return *mDb; }

private:
    std::unique_ptr<CSqlDatabase> mDb;
};

void BM_RawSqliteInsertRows(benchmark::State& state)
{
    CBenchDb bench;
    // Works on the connection of the same database class, so both insert benchmarks run with the
    // same settings.
    sqlite3* const handle = bench.db().getHandle();
    sqlite3_stmt* st = nullptr;
    // Prepared once outside the timed loop; only binding, stepping and resetting are counted per
    // row.
    sqlite3_prepare_v2(handle, "insert into t values(?, ?, ?)", -1, &st, nullptr);
    for (auto _ : state)
    {
        // Takes the write lock at the start instead of at the first insert.
        sqlite3_exec(handle, "begin immediate", nullptr, nullptr, nullptr);
        for (int i = 0; i < sRows; ++i)
        {
            char name[32];
            std::snprintf(name, sizeof name, "name-%d", i);
            sqlite3_bind_int(st, 1, i);
            // SQLITE_TRANSIENT makes SQLite copy the text at once, as the buffer lives only for
            // this pass of the loop.
            sqlite3_bind_text(st, 2, name, -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(st, 3, i / 3.0);
            sqlite3_step(st);
            // Needed before the next pass: SQLite refuses to bind values to a statement that was
            // stepped and not reset.
            sqlite3_reset(st);
        }
        sqlite3_exec(handle, "commit", nullptr, nullptr, nullptr);
    }
    // Must come before bench is destroyed, since the statement belongs to its connection.
    sqlite3_finalize(st);
    state.SetItemsProcessed(state.iterations() * sRows);
}

void BM_ActionListInsertRows(benchmark::State& state)
{
    CBenchDb bench;
    for (auto _ : state)
    {
        // The request's containers are built per request, as a client sends them.
        CDmsVarTable parameters(CDmsVarTableImpl::create(sRows));
        for (int i = 0; i < sRows; ++i)
        {
            char name[32];
            std::snprintf(name, sizeof name, "name-%d", i);
            CDmsVarRow row(CDmsVarRowImpl::create(3));
            row->push_back(CDmsVarValue(i));
            row->push_back(CDmsVarValue(CZyString(name)));
            row->push_back(CDmsVarValue(i / 3.0));
            parameters->push_back(row);
        }
        TZyVector<CDmsAction*> actions;
        TZyVector<CZyString> changed;
        {
            // The inner block ends the builder's life before the list is run, so anything its
            // destructor adds is in place by then.
            CDmsActionListBuilder builder(&bench.db(), nullptr, CZyString("Bench"), 2, TZyVector<CZyString>(), -1,
                                          actions, changed, CDmsVarMap(CDmsVarMapImpl::create(0)));
            builder.addQuery(
                CDmsQuery(CDmsQueryImpl::create(CZyString("insert into t values(?, ?, ?)"), parameters, 0)));
        }
        for (CDmsAction* action : actions)
        {
            // eval reports with true that the action is finished; until then it is called again.
            while (!action->eval(&bench.db()))
            {
            }
            // The list holds plain pointers, so this loop has to free each action once it is done.
            delete action;
        }
    }
    state.SetItemsProcessed(state.iterations() * sRows);
}

// Writes the same bytes on each run, as the generator starts from a fixed value and unsigned
// arithmetic wraps.
std::string makeSource(std::string const& dir)
{
    std::string const path = dir + "/source";
    std::vector<unsigned char> bytes(sFileSize);
    unsigned int x = 7u;
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        x = x * 1103515245u + 12345u;
        // Three of seven bytes are scattered and the others change only every 64 positions, so the
        // data compresses, but only in part. At i = 66 the remainder is 3 and the byte is 66 / 64
        // = 1.
        bytes[i] = (i % 7u < 3u) ? static_cast<unsigned char>(x >> 16) : static_cast<unsigned char>(i / 64u);
    }
    FILE* const f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1u, bytes.size(), f);
    std::fclose(f);
    return path;
}

// The order matters: the contents are synced before the rename, so the final name never stands for
// unwritten data, and the directory is synced afterwards so that the rename itself lasts.
void syncRename(std::string const& temporary, std::string const& destination, std::string const& dir)
{
    int const fd = ::open(temporary.c_str(), O_RDONLY);
    ::fsync(fd);
    ::close(fd);
    ::rename(temporary.c_str(), destination.c_str());
    int const dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ::fsync(dfd);
    ::close(dfd);
}

void BM_PlainCopyLoop(benchmark::State& state)
{
    CBenchDir bench;
    std::string const source = makeSource(bench.dir());
    std::string const destination = bench.dir() + "/copy";
    std::vector<unsigned char> buffer(sBuffer);
    for (auto _ : state)
    {
        int const in = ::open(source.c_str(), O_RDONLY);
        // Each iteration writes the same temporary name anew; the rename then replaces the copy of
        // the iteration before.
        int const out = ::open((destination + ".temp").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ssize_t n = 0;
        // Ends at the end of the file, where read gives 0, and also on an error, where it gives
        // -1.
        while ((n = ::read(in, buffer.data(), buffer.size())) > 0)
        {
            benchmark::DoNotOptimize(::write(out, buffer.data(), static_cast<std::size_t>(n)));
        }
        ::close(in);
        ::close(out);
        syncRename(destination + ".temp", destination, bench.dir());
    }
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * sFileSize);
}

// Runs one operation to its end by calling process until it returns true. The gzip level "6"
// matches the "wb6" of the plain loop, so both compress with the same effort.
void runOperation(std::string const& source, std::string const& destination, int mode)
{
    tDmsFileOperationPtr op(CDmsFileOperation::create(CZyString(source.c_str()), CZyString(destination.c_str()), mode,
                                                      false, true, sBuffer, CZyString("6"), CZyString()));
    CDmsResult result;
    while (!op->process(result))
    {
    }
}

void BM_FileOperationCopy(benchmark::State& state)
{
    CBenchDir bench;
    std::string const source = makeSource(bench.dir());
    for (auto _ : state)
    {
        runOperation(source, bench.dir() + "/copy", CDmsFileOperation::MODE_COPY);
    }
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * sFileSize);
}

void BM_PlainGzipLoop(benchmark::State& state)
{
    CBenchDir bench;
    std::string const source = makeSource(bench.dir());
    std::string const destination = bench.dir() + "/image.gz";
    std::vector<unsigned char> buffer(sBuffer);
    for (auto _ : state)
    {
        int const in = ::open(source.c_str(), O_RDONLY);
        gzFile const out = gzopen((destination + ".temp").c_str(), "wb6");
        ssize_t n = 0;
        while ((n = ::read(in, buffer.data(), buffer.size())) > 0)
        {
            gzwrite(out, buffer.data(), static_cast<unsigned int>(n));
        }
        ::close(in);
        // gzclose writes out the remaining compressed data and the trailer, so it must come before
        // the sync and the rename.
        gzclose(out);
        syncRename(destination + ".temp", destination, bench.dir());
    }
    // Counts the bytes read from the source, not the smaller number written.
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * sFileSize);
}

void BM_FileOperationSaveCompressed(benchmark::State& state)
{
    CBenchDir bench;
    std::string const source = makeSource(bench.dir());
    for (auto _ : state)
    {
        runOperation(source, bench.dir() + "/image.gz", CDmsFileOperation::MODE_SAVE_COMPRESSED);
    }
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * sFileSize);
}
} // namespace

BENCHMARK(BM_RawSqliteInsertRows);
BENCHMARK(BM_ActionListInsertRows);
// The file benchmarks are shown in milliseconds, as one iteration handles 4 MB and syncs twice.
BENCHMARK(BM_PlainCopyLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileOperationCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainGzipLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileOperationSaveCompressed)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

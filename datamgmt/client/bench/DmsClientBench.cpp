// A view's select through the facade and a running sqlstored, timed from
// moveViewWindow until onSelectResult has run in this thread (which spins on
// the dispatcher), against the same select on SQLite directly in this
// process (prepared once, stepped, the columns read into plain values).
// Both are medians of repeats taken select by select side by side in each
// benchmark iteration; the counters are medians over the iterations, "ratio"
// the median of the iterations' own facade / direct. BM_OrvexFacadeSelect does the same through the
// framework facade from a framework thread of this process (timed in that
// thread), BM_SqliteDirect times the direct select alone. BM_FacadeFloor and
// BM_OrvexFacadeFloor time, against the same direct select, the facade's
// memory-used request: it takes a select's whole path (the facade, the
// service's receiver, service thread, worker and service thread again, the
// facade's receiving threads and the calling thread) and does no database
// work, so a select's figure splits into that floor and its work.
#include "DmsOrvexBench.hpp"

#include <sqlstore_client/DmsClientFacadeImpl.hpp>
#include <sqlstore_client/DmsDispatcher.hpp>

#include <plat/test/World.hpp>
#include <testkit/FrameworkTest.hpp>

#include <benchmark/benchmark.h>
#include <sqlbench/BenchPrograms.hpp>
#include <sqlbench/PairedFigures.hpp>
#include <sqlbench/PlainRows.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using NDmsFacadeDSI::CDmsDispatcher;
using NDmsFacadeDSI::IDmsClientFacadeImpl;
using NDmsFacadeDSI::IDmsClientViewImpl;

namespace
{
int const kRepeats = 21;
long long const kWaitNs = 120LL * 1000 * 1000 * 1000;

long long nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Counts results and connection changes; the benchmark spins until one came.
class CCounter : public NDmsFacadeDSI::IDmsSelectListener,
                 public NDmsFacadeDSI::IDmsExecuteListener,
                 public NDmsFacadeDSI::IDmsConnectionListener,
                 public NDmsFacadeDSI::IDmsAdministrationListener
{
public:
    int results = 0;
    int lastCode = 0;
    long long lastUsed = 0;
    bool connected = false;

    void onSelectResult(int, TZyRefCountPointer<IDmsClientViewImpl> const&, CDmsResult const& r) override
    {
        lastCode = r.getCode();
        ++results;
    }
    void onViewChanged(TZyRefCountPointer<IDmsClientViewImpl> const&) override {}
    void onExecuteResult(int, CDmsResult const& r, CDmsVarRow const&) override
    {
        lastCode = r.getCode();
        ++results;
    }
    void componentConnected() override { connected = true; }
    void componentDisconnected() override { connected = false; }
    void onMemoryUsed(int, tZyInt64 used) override
    {
        lastUsed = used;
        ++results;
    }
    void onDatabaseState(Dms::DatabaseState) override {}
    void onCorruptionHandling(bool) override {}
    void onAdministrationResult(int, Dms::AdministrationRequest, CDmsResult const& r) override
    {
        lastCode = r.getCode();
        ++results;
    }
    void onSqlStatementResult(int, Dms::AdministrationRequest, CDmsResult const&, TZyVector<CZyString> const&,
                              TZyVector<DSYSDmsAdministration::SDmsSkippedParamInfo> const&) override
    {
    }
    void onReleaseMemoryResult(int, int) override {}
    void onMemoryHighWater(int, tZyInt64) override {}
};

// Dispatches until done holds; false after the bound.
template <class P> bool spin(P done)
{
    long long const end = nowNs() + kWaitNs;
    CDmsDispatcher* const dispatcher = CDmsDispatcher::getInstance();
    while (!done())
    {
        dispatcher->dispatch();
        // Spinning, but leaving the core to the service's threads on a
        // loaded machine.
        std::this_thread::yield();
        if (nowNs() > end)
        {
            return false;
        }
    }
    return true;
}

class CSetup
{
public:
    CSetup()
    {
        std::string const lib = sqlbench::usePrograms();
        world.enter();
        registry = fwtest::startNameregistry(world);
        std::string const ini = world.dir() + "/bench.ini";
        std::ofstream(ini) << "[general]\nverify_on_open = 1\n[catalog]\n"
                           << "$bench = r|0|0|0|" << sql() << "\n"
                           << "$bench_window = r|0|0|0|" << sql() << " LIMIT $WND_SIZE OFFSET $WND_STARTPOS\n";
        daemon = world.spawn("local", {plat::test::World::binary("sqlstored"), "--confdir=" + lib},
                             {"SQLSTORECONFIG_FILE=" + ini});
        facade = IDmsClientFacadeImpl::getFacade(CZyString("Dms"), &counter, nullptr);
        ok = spin([&] { return counter.connected; });
        path = world.dir() + "/bench.db";
        // 10000 rows: integer, 64-bit integer, real, 20-byte text, 16-byte blob.
        ok = ok && run("create database main as " + path) &&
             run("CREATE TABLE r(a INTEGER, b INTEGER, c REAL, d TEXT, e BLOB)") &&
             run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<10000) "
                 "INSERT INTO r SELECT i, i * 4294967296, i / 3.0, printf('%020d', i), randomblob(16) FROM n");
        ok = ok && sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
        if (ok)
        {
            CDmsQuery q(CDmsQueryImpl::create(CZyString("$bench"), EMPTY_VAR_ROW.object(), 0));
            q->setViewStartPosition(0);
            q->setViewSize(1);
            q->setViewSelectId(-1);
            int const before = counter.results;
            view = facade->select(&counter, q, EMPTY_TYPES, EMPTY_VAR_MAP);
            ok = spin([&] { return counter.results > before; }) && counter.lastCode == 0;
        }
    }
    ~CSetup()
    {
        orvex.reset();
        view = nullptr;
        if (db != nullptr)
        {
            sqlite3_close(db);
        }
    }

    static std::string sql() { return "SELECT a, b, c, d, e FROM r"; }

    bool run(std::string const& statement)
    {
        int const before = counter.results;
        facade->execute(&counter, CZyString(statement.c_str()), Dms::TRANSACTION_NONE, TZyVector<CZyString>(),
                        EMPTY_VAR_MAP);
        return spin([&] { return counter.results > before; }) && counter.lastCode == 0;
    }

    // One window move of the view until its result has been delivered; -1
    // when it failed.
    long long throughFacade(int start, int size)
    {
        int const before = counter.results;
        long long const t0 = nowNs();
        if (view->moveViewWindow(start, size, -1) == -1 || !spin([&] { return counter.results > before; }))
        {
            return -1;
        }
        long long const t = nowNs() - t0;
        return counter.lastCode == 0 && view->size() == std::min(size, 10000 - start) ? t : -1;
    }

    // One memory-used request until its answer has been delivered; -1 when
    // it failed.
    long long floorThroughFacade()
    {
        int const before = counter.results;
        counter.lastUsed = 0;
        long long const t0 = nowNs();
        if (facade->requestSQLiteMemoryUsed(&counter) == -1 || !spin([&] { return counter.results > before; }))
        {
            return -1;
        }
        long long const t = nowNs() - t0;
        return counter.lastUsed > 0 ? t : -1;
    }

    // The framework facade's view, made on first use.
    COrvexSelectBench* orvexBench()
    {
        if (!orvex)
        {
            orvex.reset(new COrvexSelectBench);
            orvexOk = orvex->start("$bench");
        }
        return orvexOk ? orvex.get() : nullptr;
    }

    // The same window on SQLite: each run steps and reads every column.
    long long direct(sqlite3_stmt* s)
    {
        long long const t0 = nowNs();
        std::vector<sqlbench::SPlainRow> const out = sqlbench::readPlainRows(s);
        sqlite3_reset(s);
        benchmark::DoNotOptimize(out.data());
        return nowNs() - t0;
    }

    sqlite3_stmt* prepare(int size)
    {
        sqlite3_stmt* s = nullptr;
        std::string const text = sql() + " LIMIT " + std::to_string(size) + " OFFSET ?";
        return sqlite3_prepare_v2(db, text.c_str(), -1, &s, nullptr) == SQLITE_OK ? s : nullptr;
    }

    plat::test::World world;
    std::unique_ptr<plat::test::Process> registry, daemon;
    CCounter counter;
    TZyRefCountPointer<IDmsClientFacadeImpl> facade;
    TZyRefCountPointer<IDmsClientViewImpl> view;
    std::unique_ptr<COrvexSelectBench> orvex;
    bool orvexOk = false;
    std::string path;
    sqlite3* db = nullptr;
    bool ok = false;
};

// Made on first use, ended before main returns: the facade says goodbye
// to the service while the platform's thread state is still there.
std::unique_ptr<CSetup> gSetup;

CSetup& setup()
{
    if (!gSetup)
    {
        gSetup.reset(new CSetup());
    }
    return *gSetup;
}

// Times kRepeats windows of size rows at the offsets next() gives, both
// ways (through(start, size) gives the facade's time, -1 when it failed),
// and reports the medians and their ratio; the manual time is the
// facade's, or the direct one's when timeDirect is set.
template <class Next, class Through>
void compare(benchmark::State& state, int size, Next next, Through through, bool timeDirect = false,
             char const* measured = "facade")
{
    CSetup& s = setup();
    if (!s.ok)
    {
        state.SkipWithError("sqlstored or the facade did not come up");
        return;
    }
    sqlite3_stmt* const stmt = s.prepare(size);
    if (stmt == nullptr)
    {
        state.SkipWithError("the direct select did not prepare");
        return;
    }
    sqlbench::CPairedFigures figures;
    for (auto _ : state)
    {
        std::vector<long long> facadeTimes;
        std::vector<long long> directTimes;
        for (int r = 0; r < kRepeats; ++r)
        {
            int const start = next();
            sqlite3_bind_int(stmt, 1, start);
            directTimes.push_back(s.direct(stmt));
            facadeTimes.push_back(timeDirect ? directTimes.back() : through(start, size));
            if (facadeTimes.back() < 0)
            {
                sqlite3_finalize(stmt);
                state.SkipWithError("a select through the facade failed");
                return;
            }
        }
        long long const f = sqlbench::median(facadeTimes);
        long long const d = sqlbench::median(directTimes);
        state.SetIterationTime(static_cast<double>(f) / 1e9);
        figures.add(timeDirect ? -1 : f, d);
    }
    sqlite3_finalize(stmt);
    figures.report(state, measured);
}

long long throughPlain(int start, int size)
{
    return setup().throughFacade(start, size);
}

// A window of N rows from the start.
void BM_FacadeSelect(benchmark::State& state)
{
    compare(
        state, static_cast<int>(state.range(0)), [] { return 0; }, throughPlain);
}
BENCHMARK(BM_FacadeSelect)->Arg(1)->Arg(100)->Arg(10000)->Iterations(15)->UseManualTime();

// The floor of the select's threads against a window of N rows on SQLite.
void BM_FacadeFloor(benchmark::State& state)
{
    compare(
        state, static_cast<int>(state.range(0)), [] { return 0; },
        [](int, int) { return setup().floorThroughFacade(); }, false, "floor");
}
BENCHMARK(BM_FacadeFloor)->Arg(100)->Iterations(15)->UseManualTime();

// A window of 20 moved on by 20 each time over the 10000 rows.
void BM_ViewWindowMove(benchmark::State& state)
{
    int offset = 0;
    compare(
        state, 20,
        [&]
        {
            int const start = offset;
            offset = (offset + 20) % 10000;
            return start;
        },
        throughPlain);
}
BENCHMARK(BM_ViewWindowMove)->Iterations(15)->UseManualTime();

// The baseline alone: a window of N rows from the start on SQLite directly.
void BM_SqliteDirect(benchmark::State& state)
{
    compare(
        state, static_cast<int>(state.range(0)), [] { return 0; }, throughPlain, true);
}
BENCHMARK(BM_SqliteDirect)->Arg(1)->Arg(100)->Arg(10000)->Iterations(15)->UseManualTime();

// The framework facade's side, or null with the benchmark skipped.
COrvexSelectBench* orvexOrSkip(benchmark::State& state)
{
    COrvexSelectBench* const orvex = setup().ok ? setup().orvexBench() : nullptr;
    if (orvex == nullptr)
    {
        state.SkipWithError("the framework facade did not come up");
    }
    return orvex;
}

// A window of N rows from the start through the framework facade, from a
// framework thread of this process.
void BM_OrvexFacadeSelect(benchmark::State& state)
{
    COrvexSelectBench* const orvex = orvexOrSkip(state);
    if (orvex == nullptr)
    {
        return;
    }
    compare(
        state, static_cast<int>(state.range(0)), [] { return 0; },
        [orvex](int start, int size) { return orvex->select(start, size, std::min(size, 10000 - start)); });
}
BENCHMARK(BM_OrvexFacadeSelect)->Arg(1)->Arg(100)->Arg(10000)->Iterations(15)->UseManualTime();

// The framework facade's floor of the select's threads against a window of
// N rows on SQLite.
void BM_OrvexFacadeFloor(benchmark::State& state)
{
    COrvexSelectBench* const orvex = orvexOrSkip(state);
    if (orvex == nullptr)
    {
        return;
    }
    compare(
        state, static_cast<int>(state.range(0)), [] { return 0; }, [orvex](int, int) { return orvex->floor(); }, false,
        "floor");
}
BENCHMARK(BM_OrvexFacadeFloor)->Arg(100)->Iterations(15)->UseManualTime();
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
    {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gSetup.reset();
    return 0;
}

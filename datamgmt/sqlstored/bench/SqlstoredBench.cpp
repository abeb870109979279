// A select of 1, 100 and 10000 rows of five columns through a running
// sqlstored, timed in a dms-probe process (request, job, result set bytes,
// response, the result set rebuilt by the client), against the same select
// on SQLite directly in this process (prepared once, stepped, the columns
// read into plain values). Both are medians of repeats taken side by side in
// each benchmark iteration, the two blocks in turns first; the counters are
// medians over the iterations, "ratio" the median of the iterations' own
// service / direct. BM_QdbSelect times the same select through
// sqlstored_qdb connected to the same file.
// BM_FloorThroughService (and BM_QdbFloor) time, against the same direct
// select, the request that takes the select's whole path (the probe's
// thread, the service's receiver, service thread, worker and service thread
// again, the probe's receiver and thread) and does no database work on the
// way: SQLite's memory count. It is the floor of the select's threads, so
// a select's figure splits into that floor and its work.
#include <plat/test/World.hpp>

#include <benchmark/benchmark.h>
#include <sqlbench/BenchPrograms.hpp>
#include <sqlbench/PairedFigures.hpp>
#include <sqlbench/PlainRows.hpp>
#include <sbclient/SBClient.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
int const kRepeats = 21;

class CSetup
{
public:
    CSetup()
    {
        std::string const lib = sqlbench::usePrograms();
        world.enter();
        registry = world.spawn("local", {plat::test::World::binary("nameregistry"), "-d", "-p", "/srv/nameregistry"});
        for (int i = 0; i < 3000; ++i)
        {
            int const h = SBOpen("/srv/nameregistry");
            if (h >= 0)
            {
                SBClose(h);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::string const ini = world.dir() + "/bench.ini";
        std::ofstream(ini) << "[general]\nverify_on_open = 1\n";
        daemon = world.spawn("local", {plat::test::World::binary("sqlstored"), "--confdir=" + lib},
                             {"SQLSTORECONFIG_FILE=" + ini});
        probe = world.spawn("local", {plat::test::World::binary("dms-probe")});
        ok = probe->expect("ready", nullptr, 60000) && probe->expect("connected", nullptr, 60000);
        path = world.dir() + "/bench.db";
        // 10000 rows: integer, 64-bit integer, real, 20-byte text, 16-byte blob.
        probe->writeLine("q create database main as " + path);
        probe->writeLine("q CREATE TABLE r(a INTEGER, b INTEGER, c REAL, d TEXT, e BLOB)");
        probe->writeLine("q WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<10000) "
                         "INSERT INTO r SELECT i, i * 4294967296, i / 3.0, printf('%020d', i), "
                         "randomblob(16) FROM n");
        probe->writeLine("execute fill");
        std::string line;
        ok = ok && probe->expect("answer\tfill\texecute\tcode=0", &line, 120000);
        ok = ok && sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
        // The server build of role "Qdb": the server name is the file path.
        std::vector<std::string> const map = {"--mapDms.DSYSDmsSql=Qdb.DSYSDmsSql",
                                              "--mapDms.DSYSDmsAdministration=Qdb.DSYSDmsAdministration",
                                              "--mapDms.DSYSOnOff=Qdb.DSYSOnOff"};
        std::vector<std::string> qdbArgs = {plat::test::World::binary("sqlstored_qdb"), "--confdir=" + lib,
                                            "--connect=" + path};
        qdbArgs.insert(qdbArgs.end(), map.begin(), map.end());
        qdbDaemon = world.spawn("local", qdbArgs, {"SQLSTORECONFIG_FILE=" + ini});
        std::vector<std::string> probeArgs = {plat::test::World::binary("dms-probe")};
        probeArgs.insert(probeArgs.end(), map.begin(), map.end());
        qdbProbe = world.spawn("local", probeArgs);
        qdbOk = ok && qdbProbe->expect("ready", nullptr, 60000) && qdbProbe->expect("connected", nullptr, 60000);
    }
    ~CSetup()
    {
        if (db != nullptr)
        {
            sqlite3_close(db);
        }
        probe->writeLine("quit");
        probe->wait(10000);
        qdbProbe->writeLine("quit");
        qdbProbe->wait(10000);
    }

    static std::string sql(int rows) { return "SELECT a, b, c, d, e FROM r LIMIT " + std::to_string(rows); }

    // Median ns of the select through the service, as the probe timed it.
    long long throughService(int rows) { return timedBy(*probe, rows); }
    long long throughQdb(int rows) { return timedBy(*qdbProbe, rows); }
    long long floorOfService(int) { return timedBy(*probe, -1); }
    long long floorOfQdb(int) { return timedBy(*qdbProbe, -1); }

    // rows < 0: the memory-used request instead of a select.
    static long long timedBy(plat::test::Process& client, int rows)
    {
        if (rows >= 0)
            client.writeLine("q " + sql(rows));
        client.writeLine("repeat t " + std::to_string(kRepeats) + (rows >= 0 ? "" : " memused"));
        std::string line;
        if (!client.expect("timed\tt\tmedian_ns=", &line, 120000))
        {
            return -1;
        }
        return std::atoll(line.c_str() + std::string("timed\tt\tmedian_ns=").size());
    }

    long long direct(int rows)
    {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql(rows).c_str(), -1, &s, nullptr) != SQLITE_OK)
        {
            return -1;
        }
        std::vector<long long> times;
        for (int r = 0; r < kRepeats; ++r)
        {
            auto const start = std::chrono::steady_clock::now();
            std::vector<sqlbench::SPlainRow> const out = sqlbench::readPlainRows(s);
            sqlite3_reset(s);
            benchmark::DoNotOptimize(out.data());
            times.push_back(
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
        }
        sqlite3_finalize(s);
        return sqlbench::median(times);
    }

    plat::test::World world;
    std::unique_ptr<plat::test::Process> registry, daemon, probe, qdbDaemon, qdbProbe;
    std::string path;
    sqlite3* db = nullptr;
    bool ok = false;
    bool qdbOk = false;
};

CSetup& setup()
{
    static CSetup s;
    return s;
}

// The select through the service that through names, against SQLite directly.
void selectVsDirect(benchmark::State& state, long long (CSetup::*through)(int), char const* measured = "service")
{
    CSetup& s = setup();
    bool const qdb = through == &CSetup::throughQdb || through == &CSetup::floorOfQdb;
    if (!(qdb ? s.qdbOk : s.ok))
    {
        state.SkipWithError("the service or dms-probe did not come up");
        return;
    }
    int const rows = static_cast<int>(state.range(0));
    sqlbench::CPairedFigures figures;
    bool directFirst = true;
    for (auto _ : state)
    {
        long long direct = 0;
        long long service = 0;
        if (directFirst)
        {
            direct = s.direct(rows);
            service = (s.*through)(rows);
        }
        else
        {
            service = (s.*through)(rows);
            direct = s.direct(rows);
        }
        directFirst = !directFirst;
        if (direct <= 0 || service <= 0)
        {
            state.SkipWithError("a select failed");
            return;
        }
        state.SetIterationTime(static_cast<double>(service) / 1e9);
        figures.add(service, direct);
    }
    figures.report(state, measured);
}
void BM_SelectThroughServiceVsDirect(benchmark::State& state)
{
    selectVsDirect(state, &CSetup::throughService);
}

void BM_QdbSelect(benchmark::State& state)
{
    selectVsDirect(state, &CSetup::throughQdb);
}

// The argument is the direct select's rows.
void BM_FloorThroughService(benchmark::State& state)
{
    selectVsDirect(state, &CSetup::floorOfService, "floor");
}

void BM_QdbFloor(benchmark::State& state)
{
    selectVsDirect(state, &CSetup::floorOfQdb, "floor");
}
BENCHMARK(BM_SelectThroughServiceVsDirect)->Arg(1)->Arg(100)->Arg(10000)->Iterations(15)->UseManualTime();
BENCHMARK(BM_QdbSelect)->Arg(1)->Arg(100)->Arg(10000)->Iterations(15)->UseManualTime();
BENCHMARK(BM_FloorThroughService)->Arg(100)->Iterations(15)->UseManualTime();
BENCHMARK(BM_QdbFloor)->Arg(100)->Iterations(15)->UseManualTime();
} // namespace

BENCHMARK_MAIN();

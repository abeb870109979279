// Views and transactions against sqlstored in a fresh world: rows, schema
// and window of a select, window moves and parameter changes, refreshes on
// another client's change, the life of a released view across a killed and
// restarted service, and transactions that other clients wait for.
#include "DmsClientTestSupport.hpp"

#include <sqlstore_client/DmsClientTableImpl.hpp>

#include <csignal>
#include <unistd.h>

using dmstest::CCountedView;
using dmstest::CRecorder;
using dmstest::CViewRecorder;
using dmstest::dispatchUntil;
using dmstest::viewQuery;
using NDmsFacadeDSI::CDmsClientTableImpl;
using NDmsFacadeDSI::IDmsClientFacadeImpl;
using NDmsFacadeDSI::IDmsClientViewImpl;

namespace
{
typedef TZyRefCountPointer<IDmsClientViewImpl> tServiceView;

// The rows r(a, t) with a = 1..10 and t = "t<a>", read whole, by window, from
// a first value on, and counted; an insert that announces r. Other clients
// wait for an open transaction.
std::string const kViewCatalog =
    "wait_for_transaction = 1\n"
    "[catalog]\n"
    "$rows = r|0|0|0|SELECT a, t FROM r ORDER BY a\n"
    "$rows_count = r|0|0|0|SELECT count(*) FROM r\n"
    "$rows_window = r|0|0|0|SELECT a, t FROM r ORDER BY a LIMIT $WND_SIZE OFFSET $WND_STARTPOS\n"
    "$from = r|0|0|1|SELECT a, t FROM r WHERE a >= ? ORDER BY a\n"
    "$add11 = r|1|0|0|INSERT INTO r VALUES (11, 't11')\n"
    "$from_window = r|0|0|1|SELECT a, t FROM r WHERE a >= ? ORDER BY a LIMIT $WND_SIZE OFFSET $WND_STARTPOS\n";

std::vector<int> firstColumn(IDmsClientViewImpl const& view)
{
    std::vector<int> out;
    for (int i = 0; i < view.size(); ++i)
    {
        out.push_back(view.getRowValue(i, 0).getInt32());
    }
    return out;
}

// Runs a check while the first transaction answer is delivered. One call of
// the dispatcher also delivers the answers that arrive meanwhile, so a
// transaction queued whole may end within it; in the callback the next item
// is out and the ones after it wait for this thread.
class CFirstAnswerCheck : public CViewRecorder
{
public:
    std::function<void()> check;
    bool checked = false;

    void onTransactionResult(TZyRefCountPointer<NDmsFacadeDSI::IDmsClientTransactionImpl> const& t, CDmsResult const& r,
                             CDmsVarRow const& row, int type) override
    {
        CViewRecorder::onTransactionResult(t, r, row, type);
        if (lines.size() == 1u && check)
        {
            checked = true;
            check();
        }
    }
};

CDmsVarRow intRow(int value)
{
    CDmsVarRow row(CDmsVarRowImpl::create(1));
    row->push_back(CDmsVarValue(static_cast<tZyInt32>(value)));
    return row;
}

class DmsViewServiceTest : public ::testing::Test
{
protected:
    // dms-probe on the test's role: another client.
    std::unique_ptr<plat::test::Process> startProbe()
    {
        std::vector<std::string> args{"dms-probe"};
        for (char const* name : {"DSYSDmsSql", "DSYSDmsAdministration", "DSYSOnOff"})
        {
            args.push_back(std::string("--mapDms.") + name + "=" + role + "." + name);
        }
        std::unique_ptr<plat::test::Process> p = dmstest::startProgram(args, "ready");
        EXPECT_TRUE(p->expect("connected", nullptr, dmstest::kWait));
        return p;
    }
    // The probe's lines up to one that starts with prefix, that one last.
    static std::vector<std::string> probeLines(plat::test::Process& probe, std::string const& prefix)
    {
        std::vector<std::string> out;
        std::string line;
        while (probe.readLine(line, dmstest::kWait))
        {
            out.push_back(line);
            if (line.compare(0, prefix.size(), prefix) == 0)
            {
                return out;
            }
        }
        std::string all;
        for (std::string const& l : out)
        {
            all += l + "\n";
        }
        ADD_FAILURE() << "no line " << prefix << " in:\n" << all;
        return out;
    }

    void SetUp() override
    {
        ASSERT_EQ(::access(plat::test::World::binary("sqlstored").c_str(), X_OK), 0) << "sqlstored is not built";
        dmstest::world();
        role = dmstest::testRole("View");
        dbPath = dmstest::world().world.dir() + "/" + role + ".db";
    }
    void TearDown() override { stop(SIGTERM); }

    void stop(int sig) { dmstest::stopProcess(service, sig); }

    void run(std::string const& sql)
    {
        CRecorder done;
        facade->execute(&done, CZyString(sql.c_str()), Dms::TRANSACTION_NONE, TZyVector<CZyString>(), EMPTY_VAR_MAP);
        ASSERT_TRUE(dispatchUntil([&] { return done.has("execute "); })) << sql;
        // "execute <cookie> <code> ..."
        std::string const line = done.first("execute ");
        std::size_t const code = line.find(' ', 8) + 1;
        EXPECT_EQ("0", line.substr(code, line.find(' ', code) - code)) << sql << ": " << line;
    }

    // sqlstored with the catalogue, the facade connected and r filled.
    void startWithRows()
    {
        service = dmstest::startSqlstored(role, kViewCatalog);
        facade = IDmsClientFacadeImpl::getFacade(CZyString(role.c_str()), &connection, nullptr);
        ASSERT_TRUE(dispatchUntil([&] { return connection.has("connected"); }));
        run("create database main as " + dbPath);
        run("CREATE TABLE r(a INTEGER, t TEXT)");
        run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10) "
            "INSERT INTO r SELECT i, 't' || i FROM n");
    }

    tServiceView select(CViewRecorder& l, CDmsQuery const& query)
    {
        return facade->select(&l, query, EMPTY_TYPES, EMPTY_VAR_MAP);
    }

    std::string role;
    std::string dbPath;
    std::unique_ptr<plat::test::Process> service;
    CRecorder connection;
    TZyRefCountPointer<IDmsClientFacadeImpl> facade;
};
} // namespace

TEST_F(DmsViewServiceTest, AViewHoldsTheRowsAndSchemaOfItsWindow)
{
    startWithRows();
    CViewRecorder l;
    tServiceView const v = select(l, viewQuery("$rows", Dms::EXEC_WITH_ROW_COUNT, 0, 3));
    ASSERT_TRUE(dispatchUntil([&] { return l.lines.size() == 1u; }));
    EXPECT_EQ("select " + std::to_string(l.cookies[0]) + " 0 3 user", l.lines[0]);
    EXPECT_EQ((std::vector<int>{1, 2, 3}), firstColumn(*v));
    EXPECT_EQ(1, v->getState());
    EXPECT_EQ(10, v->getViewSize());
    EXPECT_EQ(0u, v->getPendingRequestsCount());
    ASSERT_NE(nullptr, v->getViewSchema());
    EXPECT_EQ(2, v->getViewSchema()->getColumnCount());
    EXPECT_EQ("t", dmstest::text(v->getViewSchema()->getColumnName(1)));

    // Reads inside and outside the window: a row index from 0 to size - 1,
    // a column below the schema's count.
    struct
    {
        int row;
        int column;
        int valueCode;
        int rowCode;
        char const* text;
    } const reads[] = {
        {2, 1, 0, 0, "t3"},       {0, 0, 0, 0, nullptr},  {3, 0, 57, 57, nullptr},
        {-1, 0, 57, 57, nullptr}, {0, 2, 57, 0, nullptr}, {0, -1, 57, 0, nullptr},
    };
    for (auto const& r : reads)
    {
        CDmsVarValue value;
        EXPECT_EQ(r.valueCode, v->getRowValue(r.row, r.column, value).getCode()) << r.row << "," << r.column;
        CDmsVarRow row;
        EXPECT_EQ(r.rowCode, v->getRow(r.row, row).getCode()) << r.row;
        if (r.text != nullptr)
        {
            EXPECT_EQ(r.text, dmstest::text(value.getString()));
        }
    }
    EXPECT_EQ(0, v->getRow(3)->size());
    EXPECT_EQ(2, v->getRow(2)->size());

    // Without the count flag the view size is the window's.
    CViewRecorder plain;
    tServiceView const w = select(plain, viewQuery("$rows", 0, 2, 4));
    ASSERT_TRUE(dispatchUntil([&] { return plain.lines.size() == 1u; }));
    EXPECT_EQ((std::vector<int>{3, 4, 5, 6}), firstColumn(*w));
    EXPECT_EQ(4, w->getViewSize());
}

TEST_F(DmsViewServiceTest, MovingTheWindowDropsTheOutstandingResult)
{
    startWithRows();
    CViewRecorder l;
    tServiceView const v = select(l, viewQuery("$rows", 0, 0, 3));
    ASSERT_TRUE(dispatchUntil([&] { return l.lines.size() == 1u; }));

    int const dropped = v->moveViewWindow(3, 3, -1);
    int const wanted = v->moveViewWindow(6, 3, -1);
    ASSERT_GT(dropped, 0);
    ASSERT_TRUE(dispatchUntil([&] { return v->getPendingRequestsCount() == 0u; }));
    EXPECT_EQ((std::vector<int>{l.cookies[0], wanted}), l.cookies);
    EXPECT_EQ((std::vector<int>{7, 8, 9}), firstColumn(*v));
    EXPECT_TRUE(v->isUserChange());

    // New parameters keep the window (start 1, size 2 of the rows from the
    // parameter on); the window call moves it as well.
    CViewRecorder p;
    CDmsQuery q(CDmsQueryImpl::create(CZyString("$from"), intRow(5), 0));
    q->setViewStartPosition(1);
    q->setViewSize(2);
    q->setViewSelectId(-1);
    tServiceView const from = select(p, q);
    ASSERT_TRUE(dispatchUntil([&] { return p.lines.size() == 1u; }));
    EXPECT_EQ((std::vector<int>{6, 7}), firstColumn(*from));
    from->setViewParams(intRow(2));
    ASSERT_TRUE(dispatchUntil([&] { return p.lines.size() == 2u; }));
    EXPECT_EQ((std::vector<int>{3, 4}), firstColumn(*from));
    EXPECT_TRUE(from->isUserChange());
    from->setViewParamsAndMoveViewWindow(intRow(8), 0, 5, -1);
    ASSERT_TRUE(dispatchUntil([&] { return p.lines.size() == 3u; }));
    EXPECT_EQ((std::vector<int>{8, 9, 10}), firstColumn(*from));
}

TEST_F(DmsViewServiceTest, AReleasedViewGoesOnceNothingIsOutstanding)
{
    startWithRows();
    TZyRefCountPointer<CDmsClientTableImpl> const tracker(new CDmsClientTableImpl(CZyString(role.c_str())));
    std::atomic<int> destroyed(0);
    CViewRecorder l;
    auto const make = [&]
    { return tServiceView(new CCountedView(destroyed, &l, facade.get(), tracker, viewQuery("$rows", 0, 0, 2), role)); };

    // Nothing outstanding: it goes at once.
    tServiceView v = make();
    ASSERT_TRUE(dispatchUntil([&] { return l.lines.size() == 1u; }));
    v = nullptr;
    EXPECT_EQ(1, destroyed.load());

    // Moved twice and released: it goes with the last move's result.
    v = make();
    ASSERT_TRUE(dispatchUntil([&] { return l.lines.size() == 2u; }));
    v->moveViewWindow(2, 2, -1);
    int const last = v->moveViewWindow(4, 2, -1);
    v = nullptr;
    EXPECT_EQ(1, destroyed.load());
    ASSERT_TRUE(dispatchUntil([&] { return destroyed.load() == 2; }));
    EXPECT_EQ(last, l.cookies.back());
    EXPECT_EQ(3u, l.lines.size());

    // Released while the service is down: its select is owed, so it lives
    // until the first result after the restart.
    v = make();
    ASSERT_TRUE(dispatchUntil([&] { return l.lines.size() == 4u; }));
    stop(SIGKILL);
    ASSERT_TRUE(dispatchUntil([&] { return connection.has("disconnected"); }));
    v = nullptr;
    EXPECT_EQ(2, destroyed.load());
    service = dmstest::startSqlstored(role, kViewCatalog);
    ASSERT_TRUE(dispatchUntil([&] { return destroyed.load() == 3; }));
    EXPECT_EQ(5u, l.lines.size());
}

TEST_F(DmsViewServiceTest, AnotherClientsChangeOfAWatchedTableRefreshesTheView)
{
    startWithRows();
    CViewRecorder l;
    tServiceView const v = select(l, viewQuery("$rows", Dms::EXEC_WITH_ROW_COUNT, 8, 5, {"r"}));
    // The service reports r ready: the delayed first select goes.
    ASSERT_TRUE(dispatchUntil([&] { return l.lines.size() == 1u; }));
    EXPECT_EQ("select " + std::to_string(l.cookies[0]) + " 0 2 user", l.lines[0]);
    EXPECT_EQ(10, v->getViewSize());

    std::unique_ptr<plat::test::Process> probe = startProbe();
    probe->writeLine("q $add11");
    probe->writeLine("execute other 1");
    probeLines(*probe, "answer\tother\texecute\tcode=0");
    ASSERT_TRUE(dispatchUntil([&] { return l.lines.size() == 2u; }));
    EXPECT_EQ("select " + std::to_string(l.cookies[1]) + " 0 3 refresh", l.lines[1]);
    EXPECT_EQ((std::vector<int>{9, 10, 11}), firstColumn(*v));
    EXPECT_EQ(11, v->getViewSize());
    EXPECT_EQ(1, v->getState());
}

TEST_F(DmsViewServiceTest, TransactionStatementsCarryTheBeginsIdAndOthersWaitForTheCommit)
{
    startWithRows();
    std::unique_ptr<plat::test::Process> probe = startProbe();
    // The begin is answered, the commit not yet sent: the transaction is
    // open. Another client's execute waits, and an answer the service thread
    // gives at once comes first.
    CFirstAnswerCheck l;
    l.check = [&]
    {
        probe->writeLine("q INSERT INTO r VALUES (13, 't13')");
        probe->writeLine("execute other 1");
        probe->writeLine("q ");
        probe->writeLine("select bar");
        for (std::string const& line : probeLines(*probe, "answer\tbar"))
        {
            EXPECT_NE(0, line.compare(0, 12, "answer\tother")) << line;
        }
    };
    // All four before any answer: they go one after another.
    TZyRefCountPointer<NDmsFacadeDSI::IDmsClientTransactionImpl> const t =
        facade->beginTransaction(&l, Dms::TRANSACTION_DEFERRED, TZyVector<CZyString>(), EMPTY_VAR_MAP);
    ASSERT_FALSE(t.isNull());
    t->executeQuery(CZyString("INSERT INTO r VALUES (11, 't11')"), EMPTY_VAR_MAP);
    t->executeQuery(CZyString("INSERT INTO r VALUES (12, 't12')"), EMPTY_VAR_MAP);
    t->commit();

    ASSERT_TRUE(dispatchUntil([&] { return l.lines.size() == 4u; }));
    EXPECT_TRUE(l.checked);
    // The begin's row holds the id; the statements succeed only with it.
    std::string const types[] = {"transaction 1 0 ", "transaction 2 0 ", "transaction 2 0 ", "transaction 3 0 "};
    for (std::size_t i = 0; i < 4u; ++i)
    {
        EXPECT_EQ(0, l.lines[i].compare(0, types[i].size(), types[i])) << l.lines[i];
    }
    EXPECT_NE("transaction 1 0 -1", l.lines[0]);
    EXPECT_EQ((std::vector<int>{0, 1, -1, -1}), l.indexes);
    EXPECT_TRUE(t->isCommitted());
    probeLines(*probe, "answer\tother\texecute\tcode=0");
    CViewRecorder rows;
    tServiceView const all = select(rows, viewQuery("$rows", 0, 9, 5));
    ASSERT_TRUE(dispatchUntil([&] { return rows.lines.size() == 1u; }));
    EXPECT_EQ((std::vector<int>{10, 11, 12, 13}), firstColumn(*all));
}

TEST_F(DmsViewServiceTest, ATransactionEndsOnceWithTheServiceAndTheNextOneBegins)
{
    startWithRows();
    CViewRecorder l;
    TZyRefCountPointer<NDmsFacadeDSI::IDmsClientTransactionImpl> const t =
        facade->beginTransaction(&l, Dms::TRANSACTION_DEFERRED, TZyVector<CZyString>(), EMPTY_VAR_MAP);
    t->executeQuery(CZyString("INSERT INTO r VALUES (11, 't11')"), EMPTY_VAR_MAP);
    ASSERT_TRUE(dispatchUntil([&] { return l.lines.size() == 2u; }));

    stop(SIGKILL);
    ASSERT_TRUE(dispatchUntil([&] { return connection.has("disconnected"); }));
    ASSERT_TRUE(dispatchUntil([&] { return l.lines.size() == 3u; }));
    EXPECT_EQ("transaction 2 516 -1", l.lines[2]);
    EXPECT_TRUE(t->isCommitted());

    service = dmstest::startSqlstored(role, kViewCatalog);
    ASSERT_TRUE(dispatchUntil([&] { return connection.count("connected") == 2; }));
    TZyRefCountPointer<NDmsFacadeDSI::IDmsClientTransactionImpl> const next =
        facade->beginTransaction(&l, Dms::TRANSACTION_DEFERRED, TZyVector<CZyString>(), EMPTY_VAR_MAP);
    ASSERT_FALSE(next.isNull());
    ASSERT_TRUE(dispatchUntil([&] { return l.lines.size() == 4u; }));
    EXPECT_EQ(0, l.lines[3].compare(0, 14, "transaction 1 ")) << l.lines[3];
    EXPECT_EQ(1, l.count("transaction 2 516"));
}

// Views, the table-state tracker and transactions against dms-fake-service,
// which announces table states, holds and fails answers by script.
#include "DmsClientTestSupport.hpp"

#include <sqlstore_client/DmsClientTableImpl.hpp>

#include <algorithm>
#include <cstring>

using dmstest::CCountedView;
using dmstest::CRecorder;
using dmstest::CViewRecorder;
using dmstest::dispatchUntil;
using dmstest::viewQuery;
using NDmsFacadeDSI::CDmsClientTableImpl;
using NDmsFacadeDSI::IDmsClientFacadeImpl;
using NDmsFacadeDSI::IDmsClientTransactionImpl;
using NDmsFacadeDSI::IDmsClientViewImpl;

namespace
{
typedef TZyRefCountPointer<IDmsClientViewImpl> tView;
typedef TZyRefCountPointer<IDmsClientTransactionImpl> tTransaction;

class DmsViewFakeTest : public dmstest::CFakeServiceFixture
{
protected:
    void connect()
    {
        facade = connectedFacade(connection);
        marker = facade->select(&markerListener, viewQuery("$marker", 0, 0, 1), EMPTY_TYPES, EMPTY_VAR_MAP);
        ASSERT_TRUE(dispatchUntil([&] { return markerListener.lines.size() == 1u; }));
        waitFor("srv select 0 1");
    }

    // What the client sent before has reached the service and what the
    // service sent before has been dispatched: a select of the marker view,
    // answered (one connection carries both ways in order).
    void roundTrip()
    {
        std::size_t const before = markerListener.lines.size();
        marker->moveViewWindow(0, 1, -1);
        ASSERT_TRUE(dispatchUntil([&] { return markerListener.lines.size() > before; }));
        waitFor("srv select 0 1");
    }

    tView select(CViewRecorder& l, std::vector<std::string> const& tables)
    {
        return facade->select(&l, viewQuery("$v", 0, 0, 5, tables), EMPTY_TYPES, EMPTY_VAR_MAP);
    }

    CRecorder connection;
    TZyRefCountPointer<IDmsClientFacadeImpl> facade;
    CViewRecorder markerListener;
    tView marker;
};
} // namespace

TEST_F(DmsViewFakeTest, NotifyTablesHoldTheSelectUntilEveryTableIsReady)
{
    connect();
    CViewRecorder l;
    tView const v = select(l, {"A", "B"});
    roundTrip();
    EXPECT_EQ(1, printedCount("srv getTableState A,B"));
    EXPECT_EQ(0, printedCount("srv select 0 5"));

    // A ready while B is still asked for: nothing sent, nobody told.
    command("table 4 A");
    roundTrip();
    EXPECT_EQ(1, v->getState());
    EXPECT_EQ(0, printedCount("srv select 0 5"));
    EXPECT_TRUE(l.lines.empty());

    // B ready (announced under a qualified name): the delayed first select,
    // which is the view's own.
    command("table 4 main.B");
    ASSERT_TRUE(dispatchUntil([&] { return l.lines.size() == 1u; }));
    EXPECT_EQ("select " + std::to_string(l.cookies[0]) + " 0 0 user", l.lines[0]);

    // Each step: a table change, what the listener hears and the view's
    // state after it. The same state twice is told once; state 2 changes
    // nothing; back to all ready is a refresh, not the view's own select.
    struct
    {
        char const* change;
        char const* heard;
        int state;
    } const steps[] = {
        {"table 4 B", nullptr, 1},  {"table 5 A", "changed 0", 0}, {"table 6 A", "changed 2", 2},
        {"table 2 A", nullptr, 2},  {"table 9 B", "changed 0", 0}, {"table 4 B", nullptr, 1},
        {"table 4 A", "select", 1},
    };
    for (auto const& step : steps)
    {
        std::size_t const before = l.lines.size();
        command(step.change);
        if (step.heard != nullptr && std::string(step.heard) == "select")
        {
            ASSERT_TRUE(dispatchUntil([&] { return l.lines.size() > before; })) << step.change;
        }
        roundTrip();
        EXPECT_EQ(step.state, v->getState()) << step.change;
        if (step.heard == nullptr)
        {
            EXPECT_EQ(before, l.lines.size()) << step.change;
        }
        else
        {
            ASSERT_EQ(before + 1u, l.lines.size()) << step.change;
            EXPECT_EQ(0, l.lines.back().compare(0, std::strlen(step.heard), step.heard)) << l.lines.back();
        }
    }
    EXPECT_EQ("select " + std::to_string(l.cookies.back()) + " 0 0 refresh", l.lines.back());
    EXPECT_EQ(2, printedCount("srv select 0 5"));

    // The registration path tells without calling anybody; a table the view
    // does not watch changes nothing.
    v->stateChanged(DSYSDmsSql::SZyTableChange(DSYSDmsSql::eTableState0, CZyString("A")), false);
    EXPECT_EQ(2, v->getState());
    v->stateChanged(DSYSDmsSql::SZyTableChange(DSYSDmsSql::eTableState5, CZyString("Z")), true);
    EXPECT_EQ(2, v->getState());
    EXPECT_EQ(5u, l.lines.size());
}

TEST_F(DmsViewFakeTest, TheTrackerSharesHeldStatesAndAsksOnlyForNewTables)
{
    connect();
    CViewRecorder l1;
    CViewRecorder l2;
    CViewRecorder l3;
    tView const v1 = select(l1, {"T"});
    command("table 4 main.T");
    ASSERT_TRUE(dispatchUntil([&] { return l1.lines.size() == 1u; }));

    // A second view of T gets the held state at once and selects; the
    // service is not asked again.
    tView const v2 = select(l2, {"T"});
    ASSERT_TRUE(dispatchUntil([&] { return l2.lines.size() == 1u; }));
    EXPECT_EQ("select " + std::to_string(l2.cookies[0]) + " 0 0 user", l2.lines[0]);
    tView const v3 = select(l3, {"U"});
    command("table 6 U");
    roundTrip();
    EXPECT_EQ(2, v3->getState());
    EXPECT_EQ((std::vector<std::string>{"changed 2"}), l3.lines);

    // U is copied from v3 for v1 before v1's list names it: v1 stays ready.
    v1->setTableNotifications(dmstest::names({"T", "U"}));
    roundTrip();
    EXPECT_EQ(1, v1->getState());
    EXPECT_EQ(1, printedCount("srv getTableState T"));
    EXPECT_EQ(1, printedCount("srv getTableState U"));
    EXPECT_EQ(2, printedCount("srv getTableState"));
    // From now on U counts for v1: ready again means a refresh of both.
    command("table 4 U");
    ASSERT_TRUE(dispatchUntil([&] { return l1.lines.size() == 2u && l3.lines.size() == 2u; }));
    EXPECT_EQ("select " + std::to_string(l1.cookies[1]) + " 0 0 refresh", l1.lines[1]);
    EXPECT_EQ(1u, l2.lines.size());

    // What a tracker does not hold reads 3; a table asked for and not yet
    // announced reads 5.
    TZyRefCountPointer<CDmsClientTableImpl> const tracker(new CDmsClientTableImpl(CZyString(role.c_str())));
    std::atomic<int> destroyed(0);
    CViewRecorder l4;
    tView const v4(new CCountedView(destroyed, &l4, facade.get(), tracker, viewQuery("$v", 0, 0, 5, {"W"}), role));
    EXPECT_EQ(5, tracker->getTableState(v4.get(), CZyString("W")));
    EXPECT_EQ(3, tracker->getTableState(v4.get(), CZyString("T")));
    EXPECT_EQ(3, tracker->getTableState(v1.get(), CZyString("T")));
    EXPECT_EQ(3, tracker->getTableState(nullptr, CZyString("W")));
    command("table 4 W");
    ASSERT_TRUE(dispatchUntil([&] { return l4.lines.size() == 1u; }));
}

TEST_F(DmsViewFakeTest, TablesWatchedWhileDisconnectedAreAskedForInOneRequest)
{
    std::string const late = role + "Late";
    CRecorder r;
    TZyRefCountPointer<IDmsClientFacadeImpl> const f =
        IDmsClientFacadeImpl::getFacade(CZyString(late.c_str()), &r, nullptr);
    CViewRecorder l1;
    CViewRecorder l2;
    tView const v1 = f->select(&l1, viewQuery("$v", 0, 0, 5, {"P", "Q"}), EMPTY_TYPES, EMPTY_VAR_MAP);
    tView const v2 = f->select(&l2, viewQuery("$v", 0, 0, 5, {"Q", "R"}), EMPTY_TYPES, EMPTY_VAR_MAP);
    std::unique_ptr<plat::test::Process> service = dmstest::startProgram({"dms-fake-service", "--role", late}, "ready");
    ASSERT_TRUE(dispatchUntil([&] { return r.has("connected"); }));
    ASSERT_TRUE(waitFor("srv getTableState", service.get()));
    // In the tracker's order of views: by address.
    std::string asked = printed.back().substr(std::strlen("srv getTableState "));
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(",,PQR", asked);

    // Nothing more went out: the next request the service sees is this one.
    service->writeLine("table 4 P");
    service->writeLine("table 4 Q");
    service->writeLine("table 4 R");
    ASSERT_TRUE(dispatchUntil([&] { return l1.lines.size() == 1u && l2.lines.size() == 1u; }));
    ASSERT_TRUE(waitFor("srv select", service.get()));
    EXPECT_EQ(1, printedCount("srv getTableState"));
    service->writeLine("quit");
    EXPECT_NE(-1, service->wait(dmstest::kWait));
}

TEST_F(DmsViewFakeTest, ABusySelectReachesTheListenerAndTheViewCanGo)
{
    connect();
    TZyRefCountPointer<CDmsClientTableImpl> const tracker(new CDmsClientTableImpl(CZyString(role.c_str())));
    std::atomic<int> destroyed(0);
    CViewRecorder held;
    CViewRecorder busy;
    tView const first(new CCountedView(destroyed, &held, facade.get(), tracker, viewQuery("$v", 0, 0, 5), role));
    tView second(new CCountedView(destroyed, &busy, facade.get(), tracker, viewQuery("$v", 0, 0, 5), role));
    ASSERT_TRUE(dispatchUntil([&] { return held.lines.size() == 1u && busy.lines.size() == 1u; }));
    CDmsRecordset const rows = second->getRecordset();

    command("select hold");
    int const waiting = first->moveViewWindow(5, 5, -1);
    waitFor("srv select 5 5");
    int const refused = second->moveViewWindow(5, 5, -1);
    ASSERT_TRUE(dispatchUntil([&] { return busy.lines.size() == 2u; }));
    EXPECT_EQ("select " + std::to_string(refused) + " 517 0 user", busy.lines.back());
    EXPECT_TRUE(second->getRecordset().isSameAs(rows));
    EXPECT_EQ(0u, second->getPendingRequestsCount());
    second = nullptr;
    EXPECT_EQ(1, destroyed.load());

    command("answerselect");
    ASSERT_TRUE(dispatchUntil([&] { return held.lines.size() == 2u; }));
    EXPECT_EQ("select " + std::to_string(waiting) + " 0 0 user", held.lines.back());
}

TEST_F(DmsViewFakeTest, ASelectListenerBoundToAnotherFacadeLeavesTheFirstOnesViews)
{
    // Roles nobody serves: the views wait, the listeners move all the same.
    TZyRefCountPointer<IDmsClientFacadeImpl> const one =
        IDmsClientFacadeImpl::getFacade(CZyString((role + "One").c_str()), nullptr, nullptr);
    TZyRefCountPointer<IDmsClientFacadeImpl> const two =
        IDmsClientFacadeImpl::getFacade(CZyString((role + "Two").c_str()), nullptr, nullptr);
    CViewRecorder moving;
    tView const v = one->select(&moving, viewQuery("$v", 0, 0, 5), EMPTY_TYPES, EMPTY_VAR_MAP);
    {
        CViewRecorder added;
        v->addDmsListener(&added);
        EXPECT_TRUE(v->hasDmsListener(&added));
        EXPECT_EQ(one.get(), added.getBoundFacade());
    }
    EXPECT_TRUE(v->hasDmsListener(&moving));
    moving.setFacade(two.get());
    EXPECT_FALSE(v->hasDmsListener(&moving));
    EXPECT_EQ(two.get(), moving.getBoundFacade());
    moving.setFacade(nullptr);
}

TEST_F(DmsViewFakeTest, TransactionItemsGoOutOneAfterAnotherWithTheBeginsId)
{
    connect();
    command("transaction hold 2");
    CViewRecorder l;
    tTransaction const t =
        facade->beginTransaction(&l, Dms::TRANSACTION_DEFERRED, dmstest::names({"r"}), EMPTY_VAR_MAP);
    ASSERT_FALSE(t.isNull());
    t->executeQuery(CZyString("INSERT 1"), EMPTY_VAR_MAP);
    t->executeQuery(CZyString("INSERT 2"), EMPTY_VAR_MAP);
    t->commit();
    EXPECT_TRUE(facade->beginTransaction(&l, Dms::TRANSACTION_NONE, TZyVector<CZyString>(), EMPTY_VAR_MAP).isNull());
    EXPECT_FALSE(t->begin(Dms::TRANSACTION_NONE, TZyVector<CZyString>()));
    waitFor("srv begin");
    EXPECT_EQ("srv begin 1 r", printed.back());

    // Each answer lets the next item go: the listener hears the type it
    // answers and, by then, the index of the statement that went next.
    char const* const next[] = {"srv executeTransaction 7 INSERT 1", "srv executeTransaction 7 INSERT 2",
                                "srv commit 7"};
    std::vector<int> indexes;
    for (char const* expected : next)
    {
        std::size_t const heard = l.lines.size();
        command("answertransaction");
        ASSERT_TRUE(dispatchUntil([&] { return l.lines.size() > heard; })) << expected;
        ASSERT_TRUE(waitFor("srv ")) << expected;
        EXPECT_EQ(expected, printed.back());
        indexes.push_back(t->getExecuteIndex());
    }
    EXPECT_EQ((std::vector<int>{0, 1, -1}), indexes);
    command("answertransaction");
    ASSERT_TRUE(dispatchUntil([&] { return l.count("transaction") == 4; }));
    EXPECT_EQ((std::vector<std::string>{"transaction 1 0 7", "transaction 2 0 -1", "transaction 2 0 -1",
                                        "transaction 3 0 -1"}),
              l.lines);
    EXPECT_TRUE(t->isCommitted());
    EXPECT_EQ(8, t->getNumberOfUpdatedRecords());

    // After the commit a statement is answered at once; a new one begins.
    t->executeQuery(CZyString("INSERT 3"), EMPTY_VAR_MAP);
    EXPECT_EQ("transaction 2 60 -1", l.lines.back());
    command("transaction ok -1");
    tTransaction const again =
        facade->beginTransaction(&l, Dms::TRANSACTION_NONE, TZyVector<CZyString>(), EMPTY_VAR_MAP);
    ASSERT_FALSE(again.isNull());
    ASSERT_TRUE(dispatchUntil([&] { return l.count("transaction 1") == 2; }));
    EXPECT_EQ(0, again->getNumberOfUpdatedRecords());
}

TEST_F(DmsViewFakeTest, StatementsWithoutResponseAndErrorsStopTheQueueUntilRollback)
{
    connect();
    command("transaction hold 1");
    CViewRecorder l;
    tTransaction const t = facade->beginTransaction(&l, Dms::TRANSACTION_NONE, TZyVector<CZyString>(), EMPTY_VAR_MAP);
    t->executeQueryNR(CZyString("NR 1"), EMPTY_VAR_MAP);
    t->executeQueryNR(CZyString("NR 2"), EMPTY_VAR_MAP);
    waitFor("srv begin");
    command("answertransaction");
    ASSERT_TRUE(dispatchUntil([&] { return l.lines.size() == 1u; }));
    roundTrip();
    EXPECT_EQ(1, printedCount("srv executeTransactionNR 7 NR 1"));
    EXPECT_EQ(0, printedCount("srv executeTransactionNR 7 NR 2"));

    // The next sending call sends the second; the statement queued by it
    // waits for the call after.
    t->executeQuery(CZyString("E 1"), EMPTY_VAR_MAP);
    roundTrip();
    EXPECT_EQ(1, printedCount("srv executeTransactionNR 7 NR 2"));
    EXPECT_EQ(0, printedCount("srv executeTransaction 7 E 1"));

    // An error answer (made by the library) stops the queue.
    command("transaction error 1");
    t->commit();
    waitFor("srv executeTransaction 7 E 1");
    ASSERT_TRUE(dispatchUntil([&] { return l.lines.size() == 2u; }));
    EXPECT_EQ("transaction 2 516 -1", l.lines.back());
    roundTrip();
    EXPECT_EQ(0, printedCount("srv commit"));
    EXPECT_FALSE(t->isCommitted());

    // Rollback drops the commit and goes; a failed rollback still ends it.
    command("transaction fail 1");
    t->rollback();
    waitFor("srv rollback 7");
    ASSERT_TRUE(dispatchUntil([&] { return l.lines.size() == 3u; }));
    EXPECT_EQ("transaction 4 19 -1", l.lines.back());
    EXPECT_TRUE(t->isCommitted());
    roundTrip();
    EXPECT_EQ(0, printedCount("srv commit"));
}

TEST_F(DmsViewFakeTest, ATransactionQueuedBeforeTheConnectionWaitsForTheBeginsAnswer)
{
    std::string const late = role + "Late";
    CRecorder r;
    TZyRefCountPointer<IDmsClientFacadeImpl> const f =
        IDmsClientFacadeImpl::getFacade(CZyString(late.c_str()), &r, nullptr);
    CViewRecorder l;
    tTransaction const t = f->beginTransaction(&l, Dms::TRANSACTION_NONE, TZyVector<CZyString>(), EMPTY_VAR_MAP);
    t->executeQuery(CZyString("E 1"), EMPTY_VAR_MAP);
    std::unique_ptr<plat::test::Process> service =
        dmstest::startProgram({"dms-fake-service", "--role", late, "--transaction", "hold"}, "ready");
    ASSERT_TRUE(dispatchUntil([&] { return r.has("connected"); }));
    ASSERT_TRUE(waitFor("srv begin", service.get()));
    // Queued after the connect, before the begin's answer: it waits too.
    t->executeQuery(CZyString("E 2"), EMPTY_VAR_MAP);
    service->writeLine("answertransaction");
    ASSERT_TRUE(dispatchUntil([&] { return l.lines.size() == 1u; }));
    ASSERT_TRUE(waitFor("srv executeTransaction", service.get()));
    EXPECT_EQ("srv executeTransaction 7 E 1", printed.back());
    service->writeLine("answertransaction");
    ASSERT_TRUE(dispatchUntil([&] { return l.lines.size() == 2u; }));
    ASSERT_TRUE(waitFor("srv executeTransaction", service.get()));
    EXPECT_EQ("srv executeTransaction 7 E 2", printed.back());

    // The service goes mid-transaction: one failure for the item in flight,
    // and the facade begins a new transaction on the next service.
    service->kill(SIGKILL);
    service->wait(dmstest::kWait);
    ASSERT_TRUE(dispatchUntil([&] { return r.has("disconnected"); }));
    ASSERT_TRUE(dispatchUntil([&] { return l.count("transaction 2 516") == 1; }));
    EXPECT_TRUE(t->isCommitted());
    EXPECT_EQ((std::vector<std::string>{"transaction 1 0 7", "transaction 2 0 -1", "transaction 2 516 -1"}), l.lines);
    service = dmstest::startProgram({"dms-fake-service", "--role", late}, "ready");
    ASSERT_TRUE(dispatchUntil([&] { return r.count("connected") == 2; }));
    tTransaction const next = f->beginTransaction(&l, Dms::TRANSACTION_NONE, TZyVector<CZyString>(), EMPTY_VAR_MAP);
    ASSERT_FALSE(next.isNull());
    ASSERT_TRUE(dispatchUntil([&] { return l.count("transaction 1") == 2; }));
    EXPECT_EQ(1, l.count("transaction 2 516"));
    service->writeLine("quit");
    EXPECT_NE(-1, service->wait(dmstest::kWait));
}

TEST_F(DmsViewFakeTest, ASelectListenerDestroyedWhileTheServiceIsAwayLeavesTheViews)
{
    connect();
    CViewRecorder stays;
    tView v;
    {
        CViewRecorder goes;
        v = facade->select(&goes, viewQuery("$v", 0, 0, 5), EMPTY_TYPES, EMPTY_VAR_MAP);
        v->addDmsListener(&stays);
        ASSERT_TRUE(dispatchUntil([&] { return goes.lines.size() == 1u && stays.lines.size() == 1u; }));
        fake->kill(SIGKILL);
        fake->wait(dmstest::kWait);
        ASSERT_TRUE(dispatchUntil([&] { return connection.has("disconnected"); }));
        EXPECT_TRUE(v->hasDmsListener(&goes));
    }
    // The facade still reaches the view made before the loss: the listener
    // left it, and the select after the reconnection finds only the other.
    fake = dmstest::startProgram({"dms-fake-service", "--role", role}, "ready");
    ASSERT_TRUE(dispatchUntil([&] { return stays.lines.size() == 2u; }));
    EXPECT_EQ("select " + std::to_string(stays.cookies[1]) + " 0 0 user", stays.lines[1]);
}

TEST_F(DmsViewFakeTest, ARollbackQueuedBehindAFailingStatementStillGoes)
{
    connect();
    command("transaction hold 1");
    CViewRecorder l;
    tTransaction const t = facade->beginTransaction(&l, Dms::TRANSACTION_NONE, TZyVector<CZyString>(), EMPTY_VAR_MAP);
    waitFor("srv begin");
    command("answertransaction");
    ASSERT_TRUE(dispatchUntil([&] { return l.lines.size() == 1u; }));
    t->executeQuery(CZyString("E 1"), EMPTY_VAR_MAP);
    waitFor("srv executeTransaction 7 E 1");
    t->rollback();
    command("failtransaction");
    ASSERT_TRUE(dispatchUntil([&] { return l.lines.size() == 2u; }));
    EXPECT_EQ("transaction 2 19 -1", l.lines.back());
    ASSERT_TRUE(waitFor("srv rollback 7"));
    command("answertransaction");
    ASSERT_TRUE(dispatchUntil([&] { return l.lines.size() == 3u; }));
    EXPECT_EQ("transaction 4 0 -1", l.lines.back());
    EXPECT_TRUE(t->isCommitted());
}

// Paths the real service does not take, against dms-fake-service: busy and
// failed requests, invalid attributes, several readers of one attribute,
// subscriptions of the per-role proxies and their cancellation.
#include "DmsClientTestSupport.hpp"

#include <sqlstore_client/DmsProxyImpl.hpp>

#include <utility>
#include <vector>

using dmstest::CRecorder;
using dmstest::dispatchUntil;
using NDmsFacadeDSI::CDSYSDmsSqlNotificationEvent;
using NDmsFacadeDSI::CDSYSDmsSqlProxyImpl;
using NDmsFacadeDSI::IDmsClientFacadeImpl;
using NDmsFacadeDSI::IDSYSDmsSqlNotificationConsumer;

namespace
{
// A consumer of the SQL proxy: one line per event.
class CSqlConsumer : public IDSYSDmsSqlNotificationConsumer
{
public:
    std::vector<std::string> events;
    void processEvent(CDSYSDmsSqlNotificationEvent const& e) override
    {
        char id[16];
        std::snprintf(id, sizeof id, "%08X", static_cast<unsigned>(e.getUpdateId()));
        events.push_back(std::string(id) + " " + std::to_string(e.getResult().getCode()) + " " +
                         dmstest::text(e.getTableName()) + " " + std::to_string(e.getTableState()));
    }
};

class DmsFakeServiceTest : public dmstest::CFakeServiceFixture
{
protected:
    // The proxy outlives the test in the registry of proxies: its listener
    // leaves it before the service goes, or the disconnection would be
    // queued for a listener that is gone and dispatched in the next test.
    void TearDown() override
    {
        for (auto const& bound : mBound)
        {
            bound.first->freeProxy(bound.second);
        }
        mBound.clear();
        dmstest::CFakeServiceFixture::TearDown();
    }

    // The role's SQL proxy once connected; the pointer holds a reference.
    TZyRefCountPointer<CDSYSDmsSqlProxyImpl> connectedSqlProxy(CRecorder& listener)
    {
        TZyRefCountPointer<CDSYSDmsSqlProxyImpl> proxy(CDSYSDmsSqlProxyImpl::createProxy(role.c_str(), &listener));
        mBound.emplace_back(proxy, &listener);
        EXPECT_TRUE(dispatchUntil([&] { return listener.has("connected"); }));
        return proxy;
    }

    // An execute of consumer through the proxy, answered: everything the
    // service sent before has arrived.
    void barrier(CDSYSDmsSqlProxyImpl& proxy, CSqlConsumer& consumer)
    {
        std::size_t const before = consumer.events.size();
        ASSERT_NE(-1, proxy.requestExecute(&consumer, CZyBuffer(), DSYSDmsSql::eTransactionModeNone,
                                           TZyVector<CZyString>(), CZyBuffer()));
        EXPECT_TRUE(dispatchUntil([&] { return consumer.events.size() > before; }));
    }

    TZyVector<CZyString> const noTables;
    std::vector<std::pair<TZyRefCountPointer<CDSYSDmsSqlProxyImpl>, CRecorder*>> mBound;
};
} // namespace

TEST_F(DmsFakeServiceTest, BusyAndFailedExecutesAnswerTheirListenerOnce)
{
    CRecorder r;
    TZyRefCountPointer<IDmsClientFacadeImpl> facade = connectedFacade(r);
    script("execute hold");
    int const held = facade->execute(&r, CZyString("SELECT 1"), Dms::TRANSACTION_NONE, noTables, EMPTY_VAR_MAP);
    ASSERT_GT(held, 0);
    EXPECT_TRUE(fake->expect("srv execute", nullptr, dmstest::kWait));
    int const busy = facade->execute(&r, CZyString("SELECT 2"), Dms::TRANSACTION_NONE, noTables, EMPTY_VAR_MAP);
    ASSERT_TRUE(dispatchUntil([&] { return r.has("execute "); }));
    EXPECT_EQ("execute " + std::to_string(busy) + " 517 RESULT_REQUEST_BUSY -1", r.first("execute "));

    script("answer");
    ASSERT_TRUE(dispatchUntil([&] { return r.count("execute ") == 2; }));
    EXPECT_EQ("execute " + std::to_string(held) + " 0 held 43", r.lines.back());

    script("execute error");
    int const failed = facade->execute(&r, CZyString("SELECT 3"), Dms::TRANSACTION_NONE, noTables, EMPTY_VAR_MAP);
    ASSERT_TRUE(dispatchUntil([&] { return r.count("execute ") == 3; }));
    EXPECT_EQ("execute " + std::to_string(failed) + " 516 RESULT_REQUEST_ERROR -1", r.lines.back());

    // Nothing more arrives for any of them: a later request is answered alone.
    script("execute ok");
    int const last = facade->execute(&r, CZyString("SELECT 4"), Dms::TRANSACTION_NONE, noTables, EMPTY_VAR_MAP);
    ASSERT_TRUE(dispatchUntil([&] { return r.count("execute ") == 4; }));
    EXPECT_EQ("execute " + std::to_string(last) + " 0 ok 42", r.lines.back());
    // The listener has no route left, so it is no longer bound.
    EXPECT_EQ(nullptr, static_cast<NDmsFacadeDSI::IDmsExecuteListener&>(r).getBoundFacade());
}

TEST_F(DmsFakeServiceTest, EveryListenerWaitingForAnAttributeGetsItOnce)
{
    CRecorder r;
    CRecorder a("a");
    CRecorder b("b");
    TZyRefCountPointer<IDmsClientFacadeImpl> facade = connectedFacade(r);
    // No valid state yet: the reads wait. a asks twice.
    facade->getDatabaseState(&a);
    facade->getDatabaseState(&b);
    facade->getDatabaseState(&a);
    script("db 2");
    ASSERT_TRUE(dispatchUntil([&] { return a.has("db") && b.has("db"); }));
    EXPECT_EQ("db 2", a.first("db"));
    EXPECT_EQ("db 2", b.first("db"));
    EXPECT_EQ(nullptr, static_cast<NDmsFacadeDSI::IDmsAdministrationListener&>(a).getBoundFacade());

    // A later read asks the service again and gets the value it holds.
    facade->getDatabaseState(&b);
    ASSERT_TRUE(dispatchUntil([&] { return b.count("db") == 2; }));
    EXPECT_EQ(1, a.count("db"));
}

TEST_F(DmsFakeServiceTest, SqlStatementDeliversOnlyTheResult)
{
    CRecorder r;
    TZyRefCountPointer<IDmsClientFacadeImpl> facade = connectedFacade(r);
    int const cookie = facade->sqlStatement(&r, CZyString("SELECT 1"), EMPTY_VAR_ROW.object());
    ASSERT_GT(cookie, 0);
    ASSERT_TRUE(dispatchUntil([&] { return r.has("statement"); }));
    EXPECT_EQ("statement " + std::to_string(cookie) + " 0 0 statement 0 0", r.first("statement"));
}

TEST_F(DmsFakeServiceTest, EachSubscriptionGetsTheTableChangeAndInvalidOnesKeepTheLastName)
{
    CRecorder listener;
    TZyRefCountPointer<CDSYSDmsSqlProxyImpl> proxy = connectedSqlProxy(listener);
    CSqlConsumer c;
    proxy->setNotification(&c, DSYSDmsSql::UPD_ID_tableChange);
    proxy->setNotification(&c, DSYSDmsSql::UPD_ID_tableChange);
    CSqlConsumer barrierConsumer;
    barrier(*proxy, barrierConsumer);
    script("table 2 tracks");
    ASSERT_TRUE(dispatchUntil([&] { return c.events.size() == 2; }));
    script("table.invalid");
    ASSERT_TRUE(dispatchUntil([&] { return c.events.size() == 4; }));
    std::vector<std::string> const expected(4, "C0000000 0 tracks 2");
    EXPECT_EQ(expected, c.events);

    // Both entries go together; nothing more for c.
    proxy->clearNotification(&c, DSYSDmsSql::UPD_ID_tableChange);
    EXPECT_FALSE(proxy->hasNotification(&c, DSYSDmsSql::UPD_ID_tableChange));
    script("table 3 other");
    barrier(*proxy, barrierConsumer);
    EXPECT_EQ(4u, c.events.size());
}

TEST_F(DmsFakeServiceTest, ClearAllNotificationsLeavesNoSubscriptionRouteOrQueuedEvent)
{
    CRecorder listener;
    TZyRefCountPointer<CDSYSDmsSqlProxyImpl> proxy = connectedSqlProxy(listener);
    CSqlConsumer c;
    CSqlConsumer other;
    proxy->setNotification(&c, DSYSDmsSql::UPD_ID_tableChange);
    proxy->setNotification(&other, DSYSDmsSql::UPD_ID_tableChange);
    script("execute hold");
    ASSERT_NE(-1, proxy->requestExecute(&c, CZyBuffer(), DSYSDmsSql::eTransactionModeNone, noTables, CZyBuffer()));
    EXPECT_TRUE(fake->expect("srv execute", nullptr, dmstest::kWait));
    EXPECT_TRUE(proxy->hasRoutes(&c));

    proxy->clearAllNotifications(&c);
    EXPECT_FALSE(proxy->hasNotification(&c, DSYSDmsSql::UPD_ID_tableChange));
    EXPECT_FALSE(proxy->hasRoutes(&c));
    script("answer");
    script("table 1 after");
    ASSERT_TRUE(dispatchUntil([&] { return other.events.size() == 1; }));
    script("execute ok");
    barrier(*proxy, other);
    EXPECT_TRUE(c.events.empty());

    // An answer already queued when its consumer leaves is not delivered.
    ASSERT_NE(-1, proxy->requestExecute(&c, CZyBuffer(), DSYSDmsSql::eTransactionModeNone, noTables, CZyBuffer()));
    // Waited for without dispatching: the route goes when the answer is queued.
    bool queued = false;
    for (int i = 0; i < dmstest::kWait && !queued; ++i)
    {
        queued = !proxy->hasRoutes(&c);
        if (!queued)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ASSERT_TRUE(queued);
    proxy->clearAllNotifications(&c);
    barrier(*proxy, other);
    EXPECT_TRUE(c.events.empty());
}

TEST_F(DmsFakeServiceTest, ManifestReadOutstandingAcrossARestartIsAnswered)
{
    CRecorder r;
    TZyRefCountPointer<IDmsClientFacadeImpl> facade = connectedFacade(r);
    // The service holds no version yet: the read waits.
    facade->getManifestMinorVersion(&r);
    CSqlConsumer c;
    TZyRefCountPointer<CDSYSDmsSqlProxyImpl> proxy(CDSYSDmsSqlProxyImpl::createProxy(role.c_str(), nullptr));
    barrier(*proxy, c);
    fake->kill(SIGKILL);
    fake->wait(dmstest::kWait);
    ASSERT_TRUE(dispatchUntil([&] { return r.has("disconnected"); }));

    fake = dmstest::startProgram({"dms-fake-service", "--role", role}, "ready");
    ASSERT_TRUE(dispatchUntil([&] { return r.count("connected") == 2; }));
    script("minor 5");
    ASSERT_TRUE(dispatchUntil([&] { return r.has("minor "); }));
    EXPECT_EQ("minor 5", r.first("minor "));
}

TEST_F(DmsFakeServiceTest, LateLifeCycleListenerWaitsForAStateTheServiceHasNotSent)
{
    CRecorder first("first");
    TZyRefCountPointer<IDmsClientFacadeImpl> facade = connectedFacade(first);
    // Joining the connected facade: told of the connection, but there is no
    // operating state to hand on yet.
    CRecorder late("late");
    TZyRefCountPointer<IDmsClientFacadeImpl> same =
        IDmsClientFacadeImpl::getFacade(CZyString(role.c_str()), &late, &late);
    ASSERT_TRUE(dispatchUntil([&] { return late.has("connected"); }));
    EXPECT_FALSE(late.has("state "));
    script("state Up");
    ASSERT_TRUE(dispatchUntil([&] { return late.has("state "); }));
    EXPECT_EQ((std::vector<std::string>{"connected", "state Up"}), late.lines);
}

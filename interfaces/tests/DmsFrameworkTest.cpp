// The framework classes of the data-management and life-cycle interfaces:
// stubs in one service thread, client bases in another.
#include "../../framework/model/tests/ModelTestSupport.hpp"
#include "programs/DmsTestText.hpp"

#include <interfaces/DSYSDmsAdministrationClientBase.hpp>
#include <interfaces/DSYSDmsAdministrationDummyImpl.hpp>
#include <interfaces/DSYSDmsAdministrationStub.hpp>
#include <interfaces/DSYSDmsSqlClientBase.hpp>
#include <interfaces/DSYSDmsSqlClientBaseTs.hpp>
#include <interfaces/DSYSDmsSqlStub.hpp>
#include <interfaces/DSYSDmsSqlStubTs.hpp>
#include <interfaces/DSYSOnOffClientBase.hpp>
#include <interfaces/DSYSOnOffStub.hpp>

#include <transport/ZyDSITables.hpp>

#include <corekit/ZyAssert.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

using modeltest::hex;
using modeltest::log;

namespace
{
using dmstest::bytes;
using dmstest::text;

typedef CZyComponentRegistry::CZyEntry Entry;
// The fixture asserts that the two started threads get exactly these ids, because the component
// addresses in the table below are built from SRV before a thread exists.
unsigned short const SRV = 1, CLI = 2;

// The name is a role, a dot and an interface; a client picks its entry by the role handed to its
// base class. The second number of each address matches an index in kServerCreators, so
// "Dms.DSYSOnOff" at (SRV, 3) is served by the stub that creator 3 makes. Reordering one table
// means reordering the other.
Entry const kEntries[] = {
    {"Dms.DSYSDmsSql", CZyComponentAddress(SRV, 1), 1, false, false, 3, 2, true, true, false, false},
    {"Dms.DSYSDmsAdministration", CZyComponentAddress(SRV, 2), 2, false, false, 3, 1, true, true, false, false},
    {"Dms.DSYSOnOff", CZyComponentAddress(SRV, 3), 3, false, false, 1, 1, true, true, false, false},
    {"Dummy.DSYSDmsAdministration", CZyComponentAddress(SRV, 4), 4, false, false, 3, 1, true, true, false, false},
    {"Ts.DSYSDmsSql", CZyComponentAddress(SRV, 5), 5, false, false, 3, 2, true, true, false, false},
};
// The count is given by hand and has to follow the number of rows in kEntries.
CZyComponentRegistry const kRegistry(kEntries, 5);
ZyApplication::SZyDSIConfig const kConfig = {nullptr, 0, nullptr, 0, 32767};

// Holds every request with an answer; selects and executes are answered by
// the test, an execute may take itself out of the busy accounting.
class CSqlStub : public CDSYSDmsSqlStub
{
public:
    // The stub is created through a creator function, so the test holds no pointer to it.
    // Publishing it here lets onStub find it; the pointer is valid from construction to
    // destruction, and a second object of the class would replace the first.
    CSqlStub() { sInstance.store(this); }
    ~CSqlStub() override { sInstance.store(nullptr); }
    void requestExecute(CZyBuffer const& queries, DSYSDmsSql::eTransactionMode, TZyVector<CZyString> const&,
                        CZyBuffer const&) override
    {
        log().add("sql:execute:" + text(queries));
        // Off by default, so an execute normally keeps its busy key until the test answers. When
        // on, the request gives up the key and the returned handle is kept, since a later answer
        // needs it to find its requester.
        if (mUnblock)
        {
            mDeferred = unblockRequest();
        }
    }
    void requestSelect(CZyBuffer const& query, CZyBuffer const&, CZyBuffer const&) override
    {
        log().add("sql:select:" + text(query));
    }
    void requestBeginTransaction(DSYSDmsSql::eTransactionMode, TZyVector<CZyString> const&) override {}
    void requestCommitTransaction(tZyInt32 id) override
    {
        log().add("sql:commit:" + std::to_string(id));
        // Answered at once, with the transaction id reused as the update count. A commit of id 8
        // therefore arrives at the client as "committed:8", which shows which request was
        // answered.
        responseExecute(DSYSDmsTypes::SDmsResult(0, "committed"), CZyBuffer(), id);
    }
    void requestRollbackTransaction(tZyInt32) override {}
    void requestExecuteTransaction(tZyInt32, CZyBuffer const&, CZyBuffer const&) override {}
    void requestGetTableState(CZyBuffer const&) override { log().add("sql:getTableState"); }
    void requestSetTableState(CZyBuffer const&, DSYSDmsSql::eTableState) override {}
    void requestExecuteUserProc(CZyString const&, CZyBuffer const&) override {}
    void requestExecuteTransactionNR(tZyInt32, CZyBuffer const&, CZyBuffer const&) override {}
    void requestExecuteTransactionNRResult(tZyInt32) override {}
    // Plain members are enough here: the request handlers and the jobs given to onStub all run in
    // the service thread.
    bool mUnblock = false;
    int mDeferred = -1;
    static std::atomic<CSqlStub*> sInstance;
};
std::atomic<CSqlStub*> CSqlStub::sInstance(nullptr);

// No request is answered from inside its handler. One that expects a response stays pending until
// the test sends the answer or an error through onStub, which gives the tests control over how
// long a key is busy.
class CAdminStub : public CDSYSDmsAdministrationStub
{
public:
    CAdminStub() { sInstance.store(this); }
    ~CAdminStub() override { sInstance.store(nullptr); }
    void requestStopTrace() override { log().add("adm:stopTrace"); }
    void requestStartTrace(DSYSDmsAdministration::ETraceSetting, CZyString const&) override {}
    void requestSetLocale(CZyString const&, CZyString const&) override {}
    void requestSetCollationKeyLevel(tZyInt32) override {}
    void requestStartupScriptResult() override {}
    void requestExecuteStartupScript() override {}
    void requestStartBackup(bool) override { log().add("adm:startBackup"); }
    void requestStopBackup() override { log().add("adm:stopBackup"); }
    void requestCancelQuery(CZyString const&) override {}
    void requestSQLStatement(CZyString const&, CZyBuffer const&) override {}
    void requestStartProfile(DSYSDmsAdministration::ETraceSetting, CZyString const&, tZyInt32) override {}
    void requestStopProfile() override {}
    void requestSetCorruptionHandling(bool on) override
    {
        log().add(std::string("adm:corruption:") + (on ? "1" : "0"));
    }
    void requestRestoreBackup(bool) override {}
    void requestSQLiteMemoryRelease(tZyInt32) override {}
    void requestSQLiteMemoryHighWater(bool) override {}
    void requestSQLiteMemoryUsed() override {}
    static std::atomic<CAdminStub*> sInstance;
};
std::atomic<CAdminStub*> CAdminStub::sInstance(nullptr);

class COnOffStub : public CDSYSOnOffStub
{
public:
    COnOffStub() { sInstance.store(this); }
    ~COnOffStub() override { sInstance.store(nullptr); }
    void requestTriggerNewState(CZyString const& state) override { log().add("onoff:trigger:" + text(state)); }
    static std::atomic<COnOffStub*> sInstance;
};
std::atomic<COnOffStub*> COnOffStub::sInstance(nullptr);

// Each execute gives up its busy key at once and leaves its handle for the test, so the answer can
// come later and from another thread. The requests write nothing to the log; the test sees them
// only through mDeferred.
class CSqlStubTs : public CDSYSDmsSqlStubTs
{
public:
    CSqlStubTs() { sInstance.store(this); }
    ~CSqlStubTs() override { sInstance.store(nullptr); }
    void requestExecute(CZyBuffer const&, DSYSDmsSql::eTransactionMode, TZyVector<CZyString> const&,
                        CZyBuffer const&) override
    {
        mDeferred.store(unblockRequest());
    }
    void requestSelect(CZyBuffer const&, CZyBuffer const&, CZyBuffer const&) override {}
    void requestBeginTransaction(DSYSDmsSql::eTransactionMode, TZyVector<CZyString> const&) override {}
    void requestCommitTransaction(tZyInt32) override {}
    void requestRollbackTransaction(tZyInt32) override {}
    void requestExecuteTransaction(tZyInt32, CZyBuffer const&, CZyBuffer const&) override {}
    void requestGetTableState(CZyBuffer const&) override {}
    void requestSetTableState(CZyBuffer const&, DSYSDmsSql::eTableState) override {}
    void requestExecuteUserProc(CZyString const&, CZyBuffer const&) override {}
    void requestExecuteTransactionNR(tZyInt32, CZyBuffer const&, CZyBuffer const&) override {}
    void requestExecuteTransactionNRResult(tZyInt32) override {}
    // The value -1 means that no handle is waiting. There is room for one handle only, so a test
    // has to take it before it sends the next execute.
    std::atomic<int> mDeferred{-1};
    static std::atomic<CSqlStubTs*> sInstance;
};
std::atomic<CSqlStubTs*> CSqlStubTs::sInstance(nullptr);

// Owns the stub by value, so stub and component live and die together and sInstance is set for as
// long as the component exists.
template <class Stub> class CHolder : public CZyComponent
{
public:
    Stub stub;
};
// Gives each stub type a plain function whose address fits into the creator table.
template <class Stub> CZyComponent* create()
{
    return new CHolder<Stub>;
}
// Slot 0 stays empty because the addresses in kEntries start at 1. SetUp passes the length 6,
// which counts that empty slot and has to grow with the table.
CZyComponentMux::tCreator const kServerCreators[] = {nullptr,
                                                     &create<CSqlStub>,
                                                     &create<CAdminStub>,
                                                     &create<COnOffStub>,
                                                     &create<CDSYSDmsAdministrationDummyImpl>,
                                                     &create<CSqlStubTs>};
CZyComponentMux::tCreator const kNoCreators[] = {nullptr};

// Writes the sequence number with each answer. A request call returns the same number, so a test
// can tell which of several requests an answer belongs to, even when they share one response
// method.
class CSqlClient : public CDSYSDmsSqlClientBase
{
public:
    explicit CSqlClient(char const* role = "Dms") : CDSYSDmsSqlClientBase(role) {}
    void componentConnected(CZyProxyBase&) override { log().add("sqlc:connected"); }
    void componentDisconnected(CZyProxyBase&) override {}
    void responseExecute(DSYSDmsTypes::SDmsResult const& result, CZyBuffer const&, int updated) override
    {
        log().add("sqlc:execute:" + std::to_string(getLastSequenceNumber()) + ":" + text(result.message) + ":" +
                  std::to_string(updated));
    }
    void responseSelect(DSYSDmsTypes::SDmsResult const& result, CZyBuffer const& value, int info, int size) override
    {
        log().add("sqlc:select:" + std::to_string(getLastSequenceNumber()) + ":" + std::to_string(result.code) + ":" +
                  text(value) + ":" + std::to_string(info) + ":" + std::to_string(size));
        // Calls a getter that does not belong to the select response while that response is being
        // handled. BackToBackAnswersKeepTheirOwnValues looks for the trace this leaves in the
        // system log.
        if (mReadVector)
        {
            mpProxy->getVector();
        }
    }
    void requestCommitTransactionFailed(ZyServices::ResultType r) override
    {
        log().add("sqlc:commitFailed:" + std::to_string(r));
    }
    void requestSelectFailed(ZyServices::ResultType r) override { log().add("sqlc:selectFailed:" + std::to_string(r)); }
    void onTableChangeUpdate(DSYSDmsSql::SZyTableChange const& v, ZyServices::DataStateType const& s) override
    {
        log().add("sqlc:table:" + std::to_string(v.state) + ":" + text(v.table) + ":" + std::to_string(s));
    }
    void responseInvalid(DSYSDmsSql::UpdateIdEnum id) override { log().add("sqlc:invalid:" + hex(id)); }
    bool mReadVector = false;
};

// Logs every answer with its kind, in arrival order.
class CAdminClient : public CDSYSDmsAdministrationClientBase
{
public:
    // The role selects the server entry, while the name is only the prefix of the log lines. Two
    // clients with the same role can thus be told apart, as "admc" and "extra" are.
    explicit CAdminClient(char const* role = "Dms", std::string name = "admc")
        : CDSYSDmsAdministrationClientBase(role), mName(std::move(name))
    {
    }
    void componentConnected(CZyProxyBase&) override { log().add(mName + ":connected"); }
    void componentDisconnected(CZyProxyBase&) override {}
    void onDatabaseStateUpdate(DSYSDmsAdministration::DMSState const& v, ZyServices::DataStateType const& s) override
    {
        log().add(mName + ":db:" + std::to_string(v) + ":" + std::to_string(s));
    }
    void onCorruptionHandlingUpdate(bool const& v, ZyServices::DataStateType const& s) override
    {
        log().add(mName + ":corruption:" + std::to_string(v) + ":" + std::to_string(s));
    }
    void responseBackup(DSYSDmsTypes::SDmsResult const& r) override
    {
        log().add(mName + ":backup:" + std::to_string(getLastSequenceNumber()) + ":" + std::to_string(r.code));
    }
    void requestStopBackupFailed(ZyServices::ResultType r) override
    {
        log().add(mName + ":stopBackupFailed:" + std::to_string(r) + ":" + std::to_string(getLastSequenceNumber()));
    }
    void responseInvalid(DSYSDmsAdministration::UpdateIdEnum id) override { log().add(mName + ":invalid:" + hex(id)); }
    // The version notification is caught here and its value read from the proxy, as the event is
    // used only for its id. Everything else has to go on to the base class, otherwise the handlers
    // above would not be reached through this override.
    void processEvent(CDSYSDmsAdministrationNotificationEvent const& n) override
    {
        if (n.mNotification.mUpdateId == DSYSDmsAdministration::UPD_ID_implVersion)
        {
            CZyVersion const v = mpProxy->getImplVersion();
            log().add(mName + ":version:" + std::to_string(v.getMajor()) + "." + std::to_string(v.getMinor()) + "." +
                      std::to_string(v.getPatch()));
            return;
        }
        CDSYSDmsAdministrationClientBase::processEvent(n);
    }
    std::string mName;
};

class COnOffClient : public CDSYSOnOffClientBase
{
public:
    COnOffClient() : CDSYSOnOffClientBase("Dms") {}
    void componentConnected(CZyProxyBase&) override { log().add("onc:connected"); }
    void componentDisconnected(CZyProxyBase&) override {}
    void onCurrentOperatingStateUpdate(CZyString const& v, ZyServices::DataStateType const& s) override
    {
        log().add("onc:state:" + text(v) + ":" + std::to_string(s));
    }
    void responseTriggerNewState(bool ok) override { log().add(std::string("onc:trigger:") + (ok ? "1" : "0")); }
};

// Runs one server and one client thread per test. Test bodies run in neither of them: they post
// jobs with onStub and onClient and then wait for lines in the shared log, so stubs and clients
// are mostly touched in their own threads.
class DmsFrameworkTest : public modeltest::ModelTest
{
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        modeltest::SServiceSetup const srv = {kServerCreators, 6, CZyComponentAddress::invalid, kRegistry, &kConfig};
        modeltest::SServiceSetup const cli = {kNoCreators, 1, CZyComponentAddress::invalid, kRegistry, &kConfig};
        // The server thread is started first and has to receive id 1, the client thread id 2. With
        // other ids the addresses in kEntries would point to the wrong thread, hence the
        // assertions.
        ASSERT_EQ(SRV, startServiceThread("EvA", srv));
        ASSERT_EQ(CLI, startServiceThread("EvB", cli));
        // The clients are built inside the client thread, where their callbacks are to run.
        runIn(CLI,
              [this]
              {
                  mSql.reset(new CSqlClient);
                  mAdmin.reset(new CAdminClient);
                  mOnOff.reset(new COnOffClient);
              });
        // Connecting is asynchronous, so a request sent before these lines appear might find no
        // service.
        ASSERT_TRUE(log().waitFor("sqlc:connected"));
        ASSERT_TRUE(log().waitFor("admc:connected"));
        ASSERT_TRUE(log().waitFor("onc:connected"));
        // Removes the "connected" lines. Tests that compare everything beginning with "admc:" or
        // "onc:" would otherwise find one entry too many.
        log().clear();
    }

    void TearDown() override
    {
        // The clients are destroyed in their own thread, and before it is joined, since no job
        // could run there afterwards. Resetting mExtra does no harm in tests that never filled it.
        runIn(CLI,
              [this]
              {
                  mSql.reset();
                  mAdmin.reset();
                  mOnOff.reset();
                  mExtra.reset();
              });
        joinServiceThread(CLI);
        joinServiceThread(SRV);
        ModelTest::TearDown();
    }

    // Runs fn in the service thread with the live stub. The job captures fn by reference, so it
    // relies on runIn returning only after the job has run. If no stub is registered, the
    // assertion leaves just the inner job: fn is skipped, the failure is recorded and the test
    // body goes on.
    template <class Stub> void onStub(std::function<void(Stub&)> fn)
    {
        runIn(SRV,
              [&]
              {
                  Stub* const stub = Stub::sInstance.load();
                  ASSERT_NE(nullptr, stub);
                  fn(*stub);
              });
    }

    void onClient(std::function<void()> fn) { runIn(CLI, fn); }

    // Both threads have handled what was sent before, twice over.
    void flush()
    {
        // An empty job comes back only when the jobs queued before it in that thread are done.
        // Server first, then client, follows the path of an answer or update; the repetition
        // covers messages that are sent while others are being handled.
        for (int round = 0; round < 3; ++round)
        {
            runIn(SRV, [] {});
            runIn(CLI, [] {});
        }
    }

    std::unique_ptr<CSqlClient> mSql;
    std::unique_ptr<CAdminClient> mAdmin;
    std::unique_ptr<COnOffClient> mOnOff;
    std::unique_ptr<CAdminClient> mExtra;
};
} // namespace

// The six requests answered by responseExecute share one busy key.
TEST_F(DmsFrameworkTest, ExecuteKeyIsBusyUntilAnsweredOrReleased)
{
    int execute = 0, commit = 0, select = 0;
    // All three requests leave in one client job, so the commit is sent while the execute is
    // certainly unanswered.
    onClient(
        [&]
        {
            execute = mSql->getProxy()->requestExecute(*mSql, bytes("q1"), DSYSDmsSql::eTransactionModeNone,
                                                       TZyVector<CZyString>(), CZyBuffer());
            commit = mSql->getProxy()->requestCommitTransaction(*mSql, 7);
            select = mSql->getProxy()->requestSelect(*mSql, bytes("s1"), CZyBuffer(), CZyBuffer());
        });
    EXPECT_GT(execute, 0);
    // The refused commit uses up a sequence number too. If execute gets 5, commit gets 6 and
    // select 7.
    EXPECT_EQ(execute + 1, commit);
    EXPECT_EQ(commit + 1, select);
    ASSERT_TRUE(log().waitFor("sqlc:commitFailed:517"));
    // The select has a response of its own and passes although the execute is pending. It was sent
    // after the commit, so once it has reached the stub, the missing "sql:commit" line below
    // proves that the commit was never delivered rather than merely late.
    ASSERT_TRUE(log().waitFor("sql:select:s1"));
    EXPECT_TRUE(log().with("sql:commit").empty());

    // answered: the key is free
    onStub<CSqlStub>([](CSqlStub& s) { s.responseExecute(DSYSDmsTypes::SDmsResult(0, "done"), CZyBuffer(), 3); });
    ASSERT_TRUE(log().waitFor("sqlc:execute:" + std::to_string(execute) + ":done:3"));

    // an execute taken out of the busy accounting lets the commit through;
    // put back, it gets its own answer
    onStub<CSqlStub>([](CSqlStub& s) { s.mUnblock = true; });
    onClient(
        [&]
        {
            execute = mSql->getProxy()->requestExecute(*mSql, bytes("q2"), DSYSDmsSql::eTransactionModeNone,
                                                       TZyVector<CZyString>(), CZyBuffer());
        });
    // The line is logged just before the stub releases the key, but both happen in one handler
    // call. A commit sent now is dispatched by the same thread and so comes after the release.
    ASSERT_TRUE(log().waitFor("sql:execute:q2"));
    onClient([&] { commit = mSql->getProxy()->requestCommitTransaction(*mSql, 8); });
    ASSERT_TRUE(log().waitFor("sqlc:execute:" + std::to_string(commit) + ":committed:8"));
    onStub<CSqlStub>(
        [](CSqlStub& s)
        {
            ASSERT_GT(s.mDeferred, 0);
            // Has to come before the answer: it makes the parked execute the target of the next
            // response. The client then sees "late" under the sequence number of the execute and
            // not under that of the commit answered in between.
            s.prepareResponse(s.mDeferred);
            s.responseExecute(DSYSDmsTypes::SDmsResult(0, "late"), CZyBuffer(), 1);
        });
    ASSERT_TRUE(log().waitFor("sqlc:execute:" + std::to_string(execute) + ":late:1"));
    // The log was not cleared, so the one refusal is that of the first commit; the second one
    // passed.
    EXPECT_EQ(1u, log().with("sqlc:commitFailed").size());
}

// Answers that arrive back to back, before the client dispatches, each reach
// their consumer with their own values; a getter outside its response says so.
TEST_F(DmsFrameworkTest, BackToBackAnswersKeepTheirOwnValues)
{
    int first = 0, second = 0;
    onClient(
        [&]
        {
            mSql->mReadVector = true;
            first = mSql->getProxy()->requestSelect(*mSql, bytes("a"), CZyBuffer(), CZyBuffer());
        });
    ASSERT_TRUE(log().waitFor("sql:select:a"));
    // Sends one select answer from the service thread and returns when the stub has sent it. The
    // values are captured by copy; the text is a pointer, which is fine for the literals passed
    // below.
    auto answer = [this](int code, char const* value, int info, int size)
    {
        runIn(SRV,
              [=] {
                  CSqlStub::sInstance.load()->responseSelect(DSYSDmsTypes::SDmsResult(code, ""), bytes(value), info,
                                                             size);
              });
    };
    runIn(CLI,
          [&]
          {
              // the client thread is busy here: both answers wait in its queue
              answer(1, "one", 10, 100);
              // The first answer has already freed the select key in the stub, so this request is
              // accepted although the client has not yet handled that answer. It is also queued
              // ahead of the job that sends the second answer, which therefore finds a waiting
              // request.
              second = mSql->getProxy()->requestSelect(*mSql, bytes("b"), CZyBuffer(), CZyBuffer());
              answer(2, "two", 20, 200);
          });
    // The second answer is last in the client's queue, so when it is logged the first must be
    // there as well.
    ASSERT_TRUE(log().waitFor("sqlc:select:" + std::to_string(second) + ":2:two:20:200"));
    std::vector<std::string> const answers = log().with("sqlc:select:");
    ASSERT_EQ(2u, answers.size());
    EXPECT_EQ("sqlc:select:" + std::to_string(first) + ":1:one:10:100", answers[0]);
    // read inside each select's handling: the kept response is another one
    EXPECT_LE(2, fwtest::countSlog(world(), " CDSYSDmsSqlProxy:: response or information parameter Vector accessed"));
    EXPECT_EQ(0, fwtest::countSlog(world(), "parameter Vector_NoResponse"));
    // No response is being handled in this job, so the getter has no value to hand out: it returns
    // an empty buffer and leaves the "_NoResponse" trace checked next.
    onClient([&] { EXPECT_EQ(0u, mSql->getProxy()->getValue().getSize()); });
    EXPECT_LE(1, fwtest::countSlog(world(), " CDSYSDmsSqlProxy:: response or information parameter Value_NoResponse"));
}

TEST_F(DmsFrameworkTest, BackupKeyErrorsAndErrorAllOrder)
{
    int start = 0, stop = 0;
    // Start and stop are both answered by responseBackup and so share a key. The stop is refused
    // with 517 and does not reach the stub, as the checks below show.
    onClient(
        [&]
        {
            start = mAdmin->getProxy()->requestStartBackup(*mAdmin, true);
            stop = mAdmin->getProxy()->requestStopBackup(*mAdmin);
        });
    ASSERT_TRUE(log().waitFor("admc:stopBackupFailed:517:" + std::to_string(stop)));
    onStub<CAdminStub>([](CAdminStub& s) { s.responseBackup(DSYSDmsTypes::SDmsResult(0, "")); });
    ASSERT_TRUE(log().waitFor("admc:backup:" + std::to_string(start) + ":0"));
    EXPECT_EQ(1u, log().with("adm:startBackup").size());
    EXPECT_TRUE(log().with("adm:stopBackup").empty());

    // error of a request without an answer finds no listener; error of the
    // response reaches its one waiting requester and frees the key
    onClient([&] { mAdmin->getProxy()->requestStartBackup(*mAdmin, false); });
    // The line from the first start is still in the log, so a second one has to be awaited.
    ASSERT_TRUE(log().waitFor("adm:startBackup", 2));
    onStub<CAdminStub>(
        [](CAdminStub& s)
        {
            s.error(DSYSDmsAdministration::UPD_ID_requestSetCorruptionHandling);
            s.error(DSYSDmsAdministration::UPD_ID_responseBackup);
        });
    ASSERT_TRUE(log().waitFor("admc:invalid:" + hex(DSYSDmsAdministration::UPD_ID_responseBackup)));
    // This stop reaches the stub only because the error above released the key that the unanswered
    // start was holding.
    onClient([&] { mAdmin->getProxy()->requestStopBackup(*mAdmin); });
    ASSERT_TRUE(log().waitFor("adm:stopBackup"));

    // errorAll: both attributes, then the waiting responses in the
    // interface's order
    onStub<CAdminStub>(
        [](CAdminStub& s)
        {
            // Answers the stop that is still pending. Otherwise the start sent further down would
            // be refused and would be missing from the responses that errorAll has to reject.
            s.responseBackup(DSYSDmsTypes::SDmsResult(0, ""));
            // Both attributes get a value while nobody is registered for them. The registration
            // below is then answered with these values, and errorAll repeats them with the state
            // changed from 2 to 1.
            s.setDatabaseState(DSYSDmsAdministration::DMSState2);
            s.setCorruptionHandling(true);
        });
    log().clear();
    onClient(
        [&]
        {
            mAdmin->notifyOn(DSYSDmsAdministration::UPD_ID_DatabaseState, true);
            mAdmin->notifyOn(DSYSDmsAdministration::UPD_ID_CorruptionHandling, true);
            CDSYSDmsAdministrationProxy& p = *mAdmin->getProxy();
            p.requestStartBackup(*mAdmin, true);
            p.requestSetLocale(*mAdmin, "de", "DE");
            p.requestSQLiteMemoryUsed(*mAdmin);
            p.requestSQLStatement(*mAdmin, "entry", CZyBuffer());
        });
    ASSERT_TRUE(log().waitFor("admc:corruption:1:2"));
    // The requests were sent after the registrations, so the attribute update does not prove that
    // they have arrived. They must be pending in the stub before errorAll runs, and leftover
    // lines, such as the backup answer, must be in the log before it is cleared.
    flush();
    log().clear();
    onStub<CAdminStub>([](CAdminStub& s) { s.errorAll(); });
    ASSERT_TRUE(log().waitFor("admc:invalid:", 4));
    flush();
    // Compared as a complete, ordered list. The four requests were sent in one job, each with a
    // different response, so each gets its own invalid line; the ids are not in ascending order,
    // so sorting by id would not pass.
    std::vector<std::string> const expected = {"admc:db:2:1",           "admc:corruption:1:1",
                                               "admc:invalid:80000006", "admc:invalid:8000000a",
                                               "admc:invalid:80000000", "admc:invalid:80000003"};
    EXPECT_EQ(expected, log().with("admc:"));
}

// The data-management setters send on every call; the life-cycle ones only
// for a change or after the value was invalidated.
TEST_F(DmsFrameworkTest, SettersNotifyAndTwoNotificationsInFlight)
{
    // Same role and same thread as mAdmin, so both clients are consumers of the same service; only
    // the log prefix differs.
    runIn(CLI, [this] { mExtra.reset(new CAdminClient("Dms", "extra")); });
    ASSERT_TRUE(log().waitFor("extra:connected"));
    onClient(
        [&]
        {
            mAdmin->notifyOn(DSYSDmsAdministration::UPD_ID_DatabaseState, true);
            mExtra->notifyOn(DSYSDmsAdministration::UPD_ID_DatabaseState, true);
            mAdmin->notifyOn(DSYSDmsAdministration::UPD_ID_CorruptionHandling, true);
            mOnOff->notifyOn(DSYSOnOff::UPD_ID_currentOperatingState, true);
        });
    flush();
    // nothing set yet: the notify requests are not answered
    EXPECT_TRUE(log().with("admc:").empty());
    EXPECT_TRUE(log().with("onc:").empty());

    // one update, two consumers of one proxy: two notifications in flight
    onStub<CAdminStub>(
        [](CAdminStub& s)
        {
            // Setting the same value twice is intended: each client has to see two updates, which
            // shows that this setter does not compare with the old value.
            s.setDatabaseState(DSYSDmsAdministration::DMSState1);
            s.setDatabaseState(DSYSDmsAdministration::DMSState1);
        });
    ASSERT_TRUE(log().waitFor("admc:db:1:2", 2));
    ASSERT_TRUE(log().waitFor("extra:db:1:2", 2));

    onStub<COnOffStub>(
        [](COnOffStub& s)
        {
            s.setCurrentOperatingState("FullyOperable");
            s.setCurrentOperatingState("FullyOperable");
        });
    ASSERT_TRUE(log().waitFor("onc:state:FullyOperable:2"));
    onStub<COnOffStub>(
        [](COnOffStub& s)
        {
            // The error turns the attribute invalid, which the client sees as state 1. After that
            // the unchanged text counts as news again and is sent a second time.
            s.errorAll();
            s.setCurrentOperatingState("FullyOperable");
        });
    ASSERT_TRUE(log().waitFor("onc:state:FullyOperable:2", 2));
    // The exact list also proves that the repeated set was silent. Had it been sent, the list
    // would begin with two lines of state 2.
    EXPECT_EQ((std::vector<std::string>{"onc:state:FullyOperable:2", "onc:state:FullyOperable:1",
                                        "onc:state:FullyOperable:2"}),
              log().with("onc:"));

    // a notify request after error of a never-set attribute is answered invalid
    onClient([&] { mAdmin->notifyOn(DSYSDmsAdministration::UPD_ID_CorruptionHandling, false); });
    onStub<CAdminStub>([](CAdminStub& s) { s.error(DSYSDmsAdministration::UPD_ID_CorruptionHandling); });
    flush();
    EXPECT_TRUE(log().with("admc:corruption").empty());
    onClient([&] { mAdmin->notifyOn(DSYSDmsAdministration::UPD_ID_CorruptionHandling, true); });
    // The attribute was never set in this test, so the value shown is 0 together with the error
    // state 1. Before the error, the same registration had no answer at all.
    ASSERT_TRUE(log().waitFor("admc:corruption:0:1"));
}

// The "Dms" and "Dummy" roles lead to different implementations of one interface, and the two
// version numbers show that each client reached its own.
TEST_F(DmsFrameworkTest, ImplementationVersions)
{
    runIn(CLI, [this] { mExtra.reset(new CAdminClient("Dummy", "dummy")); });
    ASSERT_TRUE(log().waitFor("dummy:connected"));
    onClient(
        [&]
        {
            mAdmin->notifyOn(DSYSDmsAdministration::UPD_ID_implVersion, true);
            mExtra->notifyOn(DSYSDmsAdministration::UPD_ID_implVersion, true);
        });
    ASSERT_TRUE(log().waitFor("admc:version:0.1.0"));
    ASSERT_TRUE(log().waitFor("dummy:version:4.2.0"));
    // the dummy answers nothing: its request stays pending and the next is busy
    onClient(
        [&]
        {
            mExtra->getProxy()->requestStartBackup(*mExtra, true);
            mExtra->getProxy()->requestStopBackup(*mExtra);
        });
    // Refused because the start before it holds the shared backup key, which the dummy never
    // releases.
    ASSERT_TRUE(log().waitFor("dummy:stopBackupFailed:517"));
    EXPECT_TRUE(log().with("dummy:backup").empty());
}

// The thread-safe stub answered and published from a thread of its own while
// its service thread takes requests.
class CSqlClientTs : public CDSYSDmsSqlClientBaseTs
{
public:
    CSqlClientTs() : CDSYSDmsSqlClientBaseTs("Ts") {}
    void componentConnected(CZyProxyBase&) override { log().add("ts:connected"); }
    void componentDisconnected(CZyProxyBase&) override {}
    void responseExecute(DSYSDmsTypes::SDmsResult const& r, CZyBuffer const&, int) override
    {
        log().add("ts:execute:" + text(r.message));
    }
    void requestExecuteFailed(ZyServices::ResultType r) override { log().add("ts:failed:" + std::to_string(r)); }
    void onTableChangeUpdate(DSYSDmsSql::SZyTableChange const& v, ZyServices::DataStateType const&) override
    {
        log().add("ts:table:" + text(v.table));
    }
};

TEST_F(DmsFrameworkTest, ThreadSafeStubFromAnotherThread)
{
    std::unique_ptr<CSqlClientTs> client;
    // This client is local to the test and unknown to TearDown, so the test itself creates and
    // destroys it in the client thread.
    runIn(CLI, [&] { client.reset(new CSqlClientTs); });
    ASSERT_TRUE(log().waitFor("ts:connected"));
    onClient([&] { client->notifyOn(DSYSDmsSql::UPD_ID_tableChange, true); });
    int const rounds = 20;
    for (int i = 0; i < rounds; ++i)
    {
        onClient(
            [&]
            {
                client->getProxy()->requestExecute(*client, CZyBuffer(), DSYSDmsSql::eTransactionModeNone,
                                                   TZyVector<CZyString>(), CZyBuffer());
            });
        int handle = -1;
        // The execute is handled asynchronously, so the handle may not be there yet. Each pass
        // runs a job in the service thread, which lets the request be dispatched in between; the
        // exchange takes the handle and leaves -1 for the next round.
        while (handle < 0)
        {
            onStub<CSqlStubTs>([&](CSqlStubTs& s) { handle = s.mDeferred.exchange(-1); });
        }
        // Handle and round number are copied, so the thread does not depend on the loop's
        // variables. It calls the stub directly rather than through onStub, as the calls are meant
        // to come from outside the service thread.
        std::thread other(
            [handle, i]
            {
                CSqlStubTs* const stub = CSqlStubTs::sInstance.load();
                stub->setTableChange(
                    DSYSDmsSql::SZyTableChange(DSYSDmsSql::eTableState1, CZyString(("t" + std::to_string(i)).c_str())));
                // Picks the parked request for the answer that follows, so both calls belong
                // together in this thread.
                stub->prepareResponseTs(handle);
                stub->responseExecute(DSYSDmsTypes::SDmsResult(0, CZyString(("r" + std::to_string(i)).c_str())),
                                      CZyBuffer(), i);
            });
        // the service thread keeps taking requests meanwhile
        onClient([&] { client->getProxy()->requestGetTableState(CZyBuffer()); });
        // Joining before the next round keeps a single foreign thread at work at a time, and
        // waiting for "r" plus the round number ties the answer to its own request.
        other.join();
        ASSERT_TRUE(log().waitFor("ts:execute:r" + std::to_string(i)));
    }
    // With 20 rounds the last table name is "t19". Only this one is awaited, so the test makes no
    // demand on the updates before it.
    ASSERT_TRUE(log().waitFor("ts:table:t" + std::to_string(rounds - 1)));
    // An execute refused as busy would have left a line here. None may appear, because the stub
    // releases the key of each execute and the test answers it before sending the next.
    EXPECT_TRUE(log().with("ts:failed").empty());
    runIn(CLI, [&] { client.reset(); });
}

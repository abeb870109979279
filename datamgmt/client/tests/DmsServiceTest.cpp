// The facade against sqlstored in a fresh world: connection life across a
// killed and restarted service, requests and their answers, queued requests.
#include "DmsClientTestSupport.hpp"

#include <sqlstore_client/DmsProxyImpl.hpp>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

using dmstest::CRecorder;
using dmstest::dispatchUntil;
using NDmsFacadeDSI::IDmsClientFacadeImpl;

namespace
{
// The code of an answer line "<kind> <cookie> <code> ...".
int codeOf(std::string const& line)
{
    std::size_t const a = line.find(' ');
    std::size_t const b = line.find(' ', a + 1);
    // For "execute 12 0 ..." the two spaces are at 7 and 10, so atoi reads from index 11 and stops
    // after the 0. A line without a second space also gives 0, because npos + 1 wraps to 0 and
    // atoi then starts at a letter. Callers therefore wait for the line before they read its code.
    return std::atoi(line.substr(b + 1).c_str());
}

// Fixture that gives a test its own role, database path and service process. SetUp does not start
// the service: some tests need requests and listeners in place before there is anything to connect
// to, so the test or one of the connected... helpers chooses the moment.
class DmsServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so an unbuilt service shows
        // up here and not as a series of waits that run out.
        ASSERT_EQ(::access(plat::test::World::binary("sqlstored").c_str(), X_OK), 0) << "sqlstored is not built";
        dmstest::world();
        role = dmstest::testRole("Svc");
        dbPath = dmstest::world().world.dir() + "/" + role + ".db";
    }
    // Runs after a failed ASSERT in the body as well, so a broken test does not leave its service
    // running for the next one.
    void TearDown() override { stopService(SIGTERM); }

    // sqlstored serving this test's role with the stand-in configuration.
    void startService(std::string const& ini = "") { service = dmstest::startSqlstored(role, ini); }
    // The signal matters: SIGTERM can be handled for an orderly end, while SIGKILL gives the
    // process no chance to say goodbye, which is how the connection loss is provoked.
    void stopService(int sig) { dmstest::stopProcess(service, sig); }

    // The role is the key. While the facade lives, a second call in the same test returns the same
    // object with the further listeners bound to it; once it has been freed, a call makes a new
    // one.
    TZyRefCountPointer<IDmsClientFacadeImpl> facade(CRecorder* connection, CRecorder* onOff = nullptr)
    {
        return IDmsClientFacadeImpl::getFacade(CZyString(role.c_str()), connection, onOff);
    }

    // The result tells what became of the request: a positive cookie when the facade is connected,
    // 0 when the request was queued for a later connection, and -1 when the queue was full. The
    // cookie is the number that comes back in the answer line.
    int execute(IDmsClientFacadeImpl& f, NDmsFacadeDSI::IDmsExecuteListener* l, std::string const& sql)
    {
        return f.execute(l, CZyString(sql.c_str()), Dms::TRANSACTION_NONE, noTables, EMPTY_VAR_MAP);
    }

    // A connected facade with the role's database open.
    TZyRefCountPointer<IDmsClientFacadeImpl> connectedWithDatabase(CRecorder& r)
    {
        startService();
        TZyRefCountPointer<IDmsClientFacadeImpl> f = facade(&r);
        // The helpers use EXPECT because the ASSERT macros return without a value and do not
        // compile in a function that returns one. A failed wait is recorded and the test goes on.
        EXPECT_TRUE(dispatchUntil([&] { return r.has("connected"); }));
        // The answer to this request stays in the recorder. A caller that counts "execute " lines
        // starts from one, or clears the lines first.
        execute(*f, &r, "create database main as " + dbPath);
        EXPECT_TRUE(dispatchUntil([&] { return r.has("execute "); }));
        EXPECT_EQ(0, codeOf(r.first("execute "))) << r.first("execute ");
        return f;
    }

    // A facade with a pending life-cycle listener, connected to the service
    // started with the INI text; the listener has heard a state.
    TZyRefCountPointer<IDmsClientFacadeImpl> connectedWithLifeCycle(CRecorder& r, CRecorder& life,
                                                                    std::string const& ini = "")
    {
        // The facade has to come before the service here, so that the life-cycle listener is still
        // waiting when the connection is made. connectedWithDatabase does it the other way round.
        TZyRefCountPointer<IDmsClientFacadeImpl> f = facade(&r, &life);
        startService(ini);
        EXPECT_TRUE(dispatchUntil([&] { return r.has("connected") && life.has("state "); }))
            << ::testing::PrintToString(life.lines);
        return f;
    }

    // The answer line of that kind and cookie, once it came.
    static std::string answer(CRecorder& r, std::string const& kind, int cookie)
    {
        // The space at the end closes the cookie: without it "execute 1" would also match the
        // answer "execute 12 0".
        std::string const prefix = kind + " " + std::to_string(cookie) + " ";
        EXPECT_TRUE(dispatchUntil([&] { return r.has(prefix); })) << prefix;
        return r.first(prefix);
    }

    // The recorder's lines that start with prefix, in order.
    static std::vector<std::string> linesOf(CRecorder const& r, std::string const& prefix)
    {
        std::vector<std::string> out;
        for (std::string const& l : r.lines)
        {
            // compare clamps the length to the line, so a line shorter than the prefix is simply
            // unequal and needs no check of its own.
            if (l.compare(0, prefix.size(), prefix) == 0)
            {
                out.push_back(l);
            }
        }
        return out;
    }

    // Reads the whole file byte for byte. A file that cannot be opened gives an empty string and
    // no error, so a caller that compares two files must also check that one is not empty.
    static std::string fileOf(std::string const& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string role;
    std::string dbPath;
    std::unique_ptr<plat::test::Process> service;
    TZyVector<CZyString> const noTables;
};

} // namespace

TEST_F(DmsServiceTest, ConnectionLifeAcrossAKilledAndRestartedService)
{
    // The shared log keeps the order across recorders, which their separate line lists cannot
    // show; its lines start with the recorder's name, as in "c connected". It is declared first
    // and so outlives the recorders that point to it.
    std::vector<std::string> log;
    CRecorder listeners[3] = {CRecorder("a", &log), CRecorder("b", &log), CRecorder("c", &log)};
    CRecorder requests("q", &log);
    TZyRefCountPointer<IDmsClientFacadeImpl> f = facade(&listeners[0]);
    TZyRefCountPointer<IDmsClientFacadeImpl> again = facade(&listeners[1]);
    EXPECT_EQ(f.get(), again.get());

    // Before the service is there requests are queued and nobody is told.
    EXPECT_EQ(0, execute(*f, &requests, "create database main as " + dbPath));
    EXPECT_EQ(0, execute(*f, &requests, "CREATE TABLE t(a INTEGER)"));
    EXPECT_EQ(0, execute(*f, &requests, "INSERT INTO t VALUES (1)"));
    // One plain dispatch instead of dispatchUntil, since there is nothing to wait for: a callback
    // already pending would run now and show up in the log.
    NDmsFacadeDSI::CDmsDispatcher::getInstance()->dispatch();
    EXPECT_TRUE(log.empty());

    // When the first listener hears of the connection the subscription and
    // the queued requests have gone out: a request made then comes later.
    bool subscribed = false;
    int inCallback = -1;
    TZyRefCountPointer<NDmsFacadeDSI::CDSYSOnOffProxyImpl> onOff(
        NDmsFacadeDSI::CDSYSOnOffProxyImpl::createProxy(role.c_str(), nullptr));
    // Elements of an array lie at rising addresses, so this picks the first one. The test takes
    // the listener with the lower address as the one that is told first.
    CRecorder& first = &listeners[0] < &listeners[1] ? listeners[0] : listeners[1];
    first.whenConnected = [&]
    {
        subscribed = onOff->hasNotification(static_cast<NDmsFacadeDSI::CDmsClientFacade*>(f.get()),
                                            DSYSOnOff::UPD_ID_currentOperatingState);
        inCallback = execute(*f, &requests, "INSERT INTO t VALUES (2)");
        // The hook must run for the first connection alone. Left in place, it would insert once
        // more after the restart, and the five answers awaited there would become six.
        first.whenConnected = nullptr;
    };
    startService();
    // Three requests queued before the service was there, plus the one made inside the callback.
    ASSERT_TRUE(dispatchUntil([&] { return requests.count("execute ") == 4; }));
    EXPECT_TRUE(subscribed);
    ASSERT_EQ(4u, requests.lines.size());
    int previous = 0;
    for (std::string const& l : requests.lines)
    {
        EXPECT_EQ(0, codeOf(l)) << l;
        // The cookie starts at index 8, just after "execute ". With previous starting at 0, the
        // check asks for positive cookies that rise strictly, so the answers come in the order of
        // the requests and none comes twice.
        int const cookie = std::atoi(l.substr(8).c_str());
        EXPECT_GT(cookie, previous) << l;
        previous = cookie;
    }
    // After the loop previous holds the last cookie, so the request made in the callback was
    // answered after the three queued ones.
    EXPECT_EQ(inCallback, previous);
    EXPECT_EQ(1, listeners[0].count("connected"));
    EXPECT_EQ(1, listeners[1].count("connected"));

    // Killed: each listener told once; what is asked now waits.
    log.clear();
    stopService(SIGKILL);
    ASSERT_TRUE(dispatchUntil([&] { return listeners[0].has("disconnected") && listeners[1].has("disconnected"); }));
    EXPECT_FALSE(f->isConnected());
    EXPECT_EQ(0, execute(*f, &requests, "SELECT 1"));
    f->addConnectionListener(&listeners[2]);

    // Restarted: the listeners told before come first, then the one added
    // meanwhile; the queue drains.
    startService();
    ASSERT_TRUE(dispatchUntil([&] { return listeners[2].has("connected") && requests.count("execute ") == 5; }));
    EXPECT_EQ(1, listeners[0].count("disconnected"));
    EXPECT_EQ(1, listeners[1].count("disconnected"));
    std::vector<std::string> told;
    for (std::string const& l : log)
    {
        // The leading space tells the two apart: "a disconnected" contains "connected" but not "
        // connected".
        if (l.find(" connected") != std::string::npos)
        {
            told.push_back(l);
        }
    }
    // Two earlier listeners and the one added while the service was away. Only the last place is
    // pinned; the order of the first two among themselves is left open.
    ASSERT_EQ(3u, told.size());
    EXPECT_EQ("c connected", told[2]);
}

TEST_F(DmsServiceTest, ListenerJoiningAConnectedFacadeHearsItFromTheDispatcher)
{
    CRecorder r;
    TZyRefCountPointer<IDmsClientFacadeImpl> f = connectedWithDatabase(r);
    CRecorder late("late");
    std::thread::id const self = std::this_thread::get_id();
    std::thread::id seen;
    // dispatchUntil dispatches on the test's own thread, so a callback from another thread would
    // leave a different id. If the callback never came, seen would stay the default id, which
    // equals that of no running thread.
    late.whenConnected = [&] { seen = std::this_thread::get_id(); };
    TZyRefCountPointer<IDmsClientFacadeImpl> same = facade(&late, &late);
    EXPECT_EQ(f.get(), same.get());
    ASSERT_TRUE(dispatchUntil([&] { return late.has("connected") && late.has("state "); }));
    EXPECT_EQ(self, seen);
    EXPECT_EQ(1, late.count("connected"));
}

TEST_F(DmsServiceTest, FreeingTheFacadeInsideConnectedStopsTheLoop)
{
    CRecorder listeners[2] = {CRecorder("low"), CRecorder("high")};
    CRecorder& firstTold = listeners[0];
    CRecorder& secondTold = listeners[1];
    IDmsClientFacadeImpl* raw = nullptr;
    {
        TZyRefCountPointer<IDmsClientFacadeImpl> f = facade(&firstTold);
        // A plain pointer that does not count as a reference: when the block ends, the bindings of
        // the two listeners are what keeps the facade alive.
        raw = f.get();
        f->addConnectionListener(&secondTold);
        f->setDefaultNamedParams(CDmsVarMap(CDmsVarMapImpl::create(1)));
        // One default parameter serves as a mark. If the facade made later under the same role
        // were still the old one, it would report a size of 1 and not 0.
        f->getDefaultNamedParams()->insert(CZyString("x"), CDmsVarValue(static_cast<tZyInt32>(1)));
    }
    // Held by the two listeners alone; the first drops both bindings.
    firstTold.whenConnected = [&]
    {
        raw->removeConnectionListener(&secondTold);
        // This gives up the last binding, so raw must not be used after it. The second listener
        // was removed just before, while the facade was still held.
        raw->freeFacade(&firstTold, false);
    };
    startService();
    ASSERT_TRUE(dispatchUntil([&] { return firstTold.has("connected"); }));
    EXPECT_FALSE(secondTold.has("connected"));
    // The recorder implements several listener interfaces, each with a binding of its own, so the
    // cast chooses which binding is asked about.
    EXPECT_EQ(nullptr, static_cast<NDmsFacadeDSI::IDmsConnectionListener&>(firstTold).getBoundFacade());

    // The role was unregistered: a new facade, without the old defaults.
    CRecorder next("next");
    TZyRefCountPointer<IDmsClientFacadeImpl> fresh = facade(&next);
    EXPECT_EQ(0, fresh->getDefaultNamedParams()->size());
    ASSERT_TRUE(dispatchUntil([&] { return next.has("connected"); }));
}

TEST_F(DmsServiceTest, ExecuteAndUserProcedureAnswers)
{
    CRecorder r;
    TZyRefCountPointer<IDmsClientFacadeImpl> f = connectedWithDatabase(r);
    // Drops the answer to the create database request, so the count of 2 below means the two
    // statements of this test.
    r.lines.clear();
    // The result row of an execute: the object ids it collected.
    execute(*f, &r, "CREATE TABLE ids(a INTEGER)");
    int const insert =
        f->execute(&r, CZyString("INSERT INTO ids VALUES (5)"), EMPTY_VAR_ROW.object(), Dms::TRANSACTION_NONE,
                   Dms::EXEC_COLLECT_OBJECT_IDS, CZyString(), noTables, EMPTY_VAR_MAP);
    ASSERT_TRUE(dispatchUntil([&] { return r.count("execute ") == 2; }));
    std::string const answer = r.lines.back();
    EXPECT_EQ(insert, std::atoi(answer.substr(8).c_str())) << answer;
    EXPECT_EQ(0, codeOf(answer)) << answer;
    // rfind cuts out the last field of the line. The inserted value is 5, so the expected 1 cannot
    // be an echo of it.
    EXPECT_EQ("1", answer.substr(answer.rfind(' ') + 1)) << answer;
    r.lines.clear();

    // Without a listener it is sent all the same.
    EXPECT_GT(execute(*f, nullptr, "CREATE TABLE quiet(a INTEGER)"), 0);
    // The insert can succeed only if the unheard CREATE TABLE ran before it, so its code 0 proves
    // that the request without a listener was carried out.
    int const check = execute(*f, &r, "INSERT INTO quiet VALUES (5)");
    ASSERT_TRUE(dispatchUntil([&] { return r.count("execute ") == 1; }));
    EXPECT_EQ(0, codeOf(r.lines.back())) << r.lines.back() << " cookie " << check;

    CDmsVarTable params(CDmsVarTableImpl::create(1));
    CDmsVarRow row(CDmsVarRowImpl::create(1));
    row->push_back(CDmsVarValue(static_cast<tZyInt32>(7)));
    params->push_back(row);
    int const proc = f->executeUserProc(&r, CZyString("echo"), params);
    ASSERT_TRUE(dispatchUntil([&] { return r.has("userproc"); }));
    std::string const echoed = r.first("userproc");
    // "userproc " has nine characters, so the cookie starts at index 9, one further than in an
    // execute line.
    EXPECT_EQ(proc, std::atoi(echoed.substr(9).c_str())) << echoed;
    EXPECT_EQ(0, codeOf(echoed)) << echoed;
}

TEST_F(DmsServiceTest, AdministrationAnswersByCookie)
{
    CRecorder r;
    TZyRefCountPointer<IDmsClientFacadeImpl> f = connectedWithDatabase(r);
    // All six requests are made before anything is dispatched, so their answers are outstanding
    // together and have to be matched by kind and cookie.
    int const used = f->requestSQLiteMemoryUsed(&r);
    int const high = f->requestSQLiteMemoryHighWater(&r, false);
    int const release = f->requestSQLiteReleaseMemory(&r, 1024);
    int const script = f->startupScriptResult(&r);
    int const start = f->startBackup(&r, false);
    int const stop = f->stopBackup(&r);
    ASSERT_TRUE(dispatchUntil(
        [&] { return r.has("used ") && r.has("highwater ") && r.has("release ") && r.count("admin ") == 3; }));
    // The cookie in the prefix is what is tested; the figure that follows it varies from run to
    // run and is left open.
    EXPECT_EQ(0u, r.first("used " + std::to_string(used) + " ").find("used "));
    EXPECT_EQ(0u, r.first("highwater " + std::to_string(high) + " ").find("highwater "));
    EXPECT_EQ(0u, r.first("release " + std::to_string(release) + " ").find("release "));
    // No startup script is given to the service here, and the answer carries code 58. The same
    // request gives 53 after a failed script and 0 after a successful one in the startup script
    // test. The trailing space is followed by an empty text.
    EXPECT_EQ("admin " + std::to_string(script) + " 6 58 ", r.first("admin " + std::to_string(script) + " "));
    // The two backup answers share their id and are told apart by cookie.
    EXPECT_TRUE(r.has("admin " + std::to_string(start) + " 3 "));
    // The codes of both backup answers are left open, as nothing here fixes how far the backup has
    // come when the stop arrives. The backup test below holds the worker to pin them.
    EXPECT_TRUE(r.has("admin " + std::to_string(stop) + " 3 "));
    EXPECT_EQ(nullptr, static_cast<NDmsFacadeDSI::IDmsAdministrationListener&>(r).getBoundFacade());
}

TEST_F(DmsServiceTest, QueuedRequestsAreSentOnceAtTheConnect)
{
    CRecorder r;
    CRecorder removed("removed");
    TZyRefCountPointer<IDmsClientFacadeImpl> f = facade(&r);
    // A database-state read queued while disconnected is answered once.
    f->getDatabaseState(&r);
    // The removed listener's request still goes, without a callback.
    EXPECT_EQ(0, execute(*f, &removed, "create database main as " + dbPath));
    f->removeExecuteListener(&removed);
    // The state read and the create request already fill a queue of two, so the next request is
    // refused with -1 and is not kept.
    f->setQueueMaxSize(2);
    EXPECT_EQ(-1, execute(*f, &r, "CREATE TABLE never(a INTEGER)"));
    startService();
    ASSERT_TRUE(dispatchUntil([&] { return r.has("connected") && r.has("db "); }));
    EXPECT_EQ("db 1", r.first("db "));
    int const check = execute(*f, &r, "CREATE TABLE never(a INTEGER)");
    ASSERT_TRUE(dispatchUntil([&] { return r.has("execute "); }));
    // The dropped request never ran: the table is made now; the database
    // the removed listener's request opened is there.
    EXPECT_EQ(check, std::atoi(r.first("execute ").substr(8).c_str()));
    EXPECT_EQ(0, codeOf(r.first("execute "))) << r.first("execute ");
    // Checked after a later request has been answered, so a callback for the removed listener's
    // request would have had its chance to arrive.
    EXPECT_TRUE(removed.lines.empty());
    f->getDatabaseState(&r);
    ASSERT_TRUE(dispatchUntil([&] { return r.count("db ") == 2; }));
}

TEST_F(DmsServiceTest, OperatingStateAndManifestReads)
{
    CRecorder r;
    CRecorder pending("pending");
    // The pending life-cycle listener hears the state with the subscription.
    TZyRefCountPointer<IDmsClientFacadeImpl> f = connectedWithLifeCycle(r, pending);
    ASSERT_TRUE(pending.has("state "));
    f->getManifestMajorVersion(&r);
    // Two different listeners ask, so each answer must find the one that asked for it and not
    // simply any listener of the facade.
    f->getManifestMinorVersion(&pending);
    ASSERT_TRUE(dispatchUntil([&] { return r.has("major ") && pending.has("minor "); }));
    EXPECT_EQ(1, r.count("major "));
}

TEST_F(DmsServiceTest, ForcedFreeDropsLaterAnswersAndADestroyedListenerHearsNothing)
{
    CRecorder r;
    TZyRefCountPointer<IDmsClientFacadeImpl> f = connectedWithDatabase(r);
    {
        // The block ends before anything is dispatched, so the recorder is destroyed while its
        // answer is still outstanding.
        CRecorder gone("gone");
        execute(*f, &gone, "SELECT 1");
    }
    int const alive = execute(*f, &r, "SELECT 2");
    // Two answers: the helper's create database and SELECT 2. SELECT 1 was sent earlier, so its
    // answer had to be dealt with by now without touching the destroyed recorder.
    ASSERT_TRUE(dispatchUntil([&] { return r.count("execute ") == 2; }));
    EXPECT_EQ(alive, std::atoi(r.lines.back().substr(8).c_str()));

    CRecorder dropped("dropped");
    execute(*f, &dropped, "SELECT 3");
    // The forced free drops the listeners but not the object, which the counted pointer still
    // holds. The next request shows that it can still be used, and by the same recorder.
    f->freeFacade(nullptr, true);
    int const after = execute(*f, &r, "SELECT 4");
    ASSERT_TRUE(dispatchUntil([&] { return r.count("execute ") == 3; }));
    EXPECT_EQ(after, std::atoi(r.lines.back().substr(8).c_str()));
    EXPECT_TRUE(dropped.lines.empty());
    f->removeExecuteListener(&dropped);
}

TEST_F(DmsServiceTest, TriggeredStatesAreAnsweredAndReachEverySubscribedListener)
{
    CRecorder r;
    CRecorder life("life");
    TZyRefCountPointer<IDmsClientFacadeImpl> f = connectedWithLifeCycle(r, life);
    EXPECT_EQ("state FullyOperable", life.first("state "));
    // The database is opened while the service is fully operable, so the later refusal with code
    // 83 comes from the suspension and not from a missing database.
    int const open = execute(*f, &r, "create database main as " + dbPath);
    ASSERT_EQ(0, codeOf(answer(r, "execute", open)));
    // A second listener subscribes to the connected facade.
    CRecorder other("other");
    f->addOnOffListener(&other);
    ASSERT_TRUE(dispatchUntil([&] { return other.has("state "); }));
    life.lines.clear();
    other.lines.clear();

    int const suspend = f->triggerNewState(&life, CZyString("Suspended"));
    EXPECT_EQ("trigger " + std::to_string(suspend) + " 1", answer(life, "trigger", suspend));
    ASSERT_TRUE(dispatchUntil([&] { return life.has("state Suspended") && other.has("state Suspended"); }));
    std::vector<std::string> const suspending{"state Suspending", "state Suspended"};
    // The triggering listener also holds its "trigger " answer, so its state lines are filtered
    // out. The other one is compared whole, which proves that the answer went to the requester
    // alone. After the resume the two change places.
    EXPECT_EQ(suspending, linesOf(life, "state "));
    EXPECT_EQ(suspending, other.lines);
    // Refused by the suspended service.
    int const refused = execute(*f, &r, "CREATE TABLE suspended(a INTEGER)");
    EXPECT_EQ(83, codeOf(answer(r, "execute", refused)));

    // Resumed on the other listener's request; both hear it.
    life.lines.clear();
    other.lines.clear();
    int const resume = f->triggerNewState(&other, CZyString("FullyOperable"));
    EXPECT_EQ("trigger " + std::to_string(resume) + " 1", answer(other, "trigger", resume));
    ASSERT_TRUE(dispatchUntil([&] { return life.has("state FullyOperable") && other.has("state FullyOperable"); }));
    EXPECT_EQ((std::vector<std::string>{"state FullyOperable"}), life.lines);
    EXPECT_EQ((std::vector<std::string>{"state FullyOperable"}), linesOf(other, "state "));
    int const served = execute(*f, &r, "CREATE TABLE resumed(a INTEGER)");
    EXPECT_EQ(0, codeOf(answer(r, "execute", served)));

    // A state the service does not know is refused.
    int const unknown = f->triggerNewState(&life, CZyString("Sleeping"));
    EXPECT_EQ("trigger " + std::to_string(unknown) + " 0", answer(life, "trigger", unknown));
}

TEST_F(DmsServiceTest, BackupStartsAndStopsAreAnsweredEachByItsCookie)
{
    CRecorder r;
    TZyRefCountPointer<IDmsClientFacadeImpl> f = connectedWithDatabase(r);
    int const made = execute(*f, &r, "CREATE TABLE t(a INTEGER)");
    ASSERT_EQ(0, codeOf(answer(r, "execute", made)));

    // The role's worker is held by a procedure, so the backup waits behind
    // it: a second start is refused, a stop cancels the waiting one.
    CDmsVarTable params(CDmsVarTableImpl::create(1));
    CDmsVarRow row(CDmsVarRowImpl::create(1));
    // The argument keeps the procedure busy beyond the steps that follow. It does not have to run
    // out, because cancelQuery ends it below.
    row->push_back(CDmsVarValue(static_cast<tZyInt32>(60000)));
    params->push_back(row);
    int const sleeping = f->executeUserProc(&r, CZyString("sleep"), params);
    int const first = f->startBackup(&r, false);
    int const second = f->startBackup(&r, true);
    EXPECT_EQ("admin " + std::to_string(second) + " 3 63 Backup currently is ongoing", answer(r, "admin", second));
    int const stop = f->stopBackup(&r);
    EXPECT_EQ("admin " + std::to_string(stop) + " 3 67 Job canceled by user request", answer(r, "admin", stop));
    // The stop yields two answers, one to its own cookie and one to the cookie of the start it
    // cancelled, with different codes.
    EXPECT_EQ("admin " + std::to_string(first) + " 3 69 Request was canceled on user request",
              answer(r, "admin", first));
    int const cancel = f->cancelQuery(&r, CZyString("sleep"));
    EXPECT_EQ("admin " + std::to_string(cancel) + " 4 0 ", answer(r, "admin", cancel));
    // Code 69 shows that the procedure was cancelled and did not end by itself, so the worker was
    // held throughout the steps above.
    EXPECT_EQ(69, codeOf(answer(r, "userproc", sleeping)));

    // With the worker free the backup is made; a stop then finds none.
    int const backup = f->startBackup(&r, false);
    EXPECT_EQ("admin " + std::to_string(backup) + " 3 0 ", answer(r, "admin", backup));
    EXPECT_FALSE(fileOf(dbPath).empty());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two binary files. The check
    // before it is needed because two missing files would both read as empty and be equal.
    EXPECT_TRUE(fileOf(dbPath + ".backup") == fileOf(dbPath));
    int const late = f->stopBackup(&r);
    EXPECT_EQ("admin " + std::to_string(late) + " 3 63 Job could not be started", answer(r, "admin", late));
    // Three starts, two stops and one cancel: six requests, so none of them was answered twice.
    EXPECT_EQ(6, r.count("admin "));
}

TEST_F(DmsServiceTest, AConfiguredStartupScriptReportsItsResultAndCanRunAgain)
{
    CRecorder r;
    CRecorder life("life");
    // The script needs a table that is not there yet.
    TZyRefCountPointer<IDmsClientFacadeImpl> f =
        connectedWithLifeCycle(r, life, "[startup]\n" + role + " = INSERT INTO later VALUES (1)\n");
    // The helper returns at the first state of any kind, so the failure has to be awaited
    // separately.
    ASSERT_TRUE(dispatchUntil([&] { return life.has("state StartupFailed"); })) << ::testing::PrintToString(life.lines);
    int const failed = f->startupScriptResult(&r);
    std::string const failure = answer(r, "admin", failed);
    // Compared up to the code alone, since the text after it describes the error and is not
    // pinned.
    EXPECT_EQ(0u, failure.find("admin " + std::to_string(failed) + " 6 53 ")) << failure;

    // Requests pass in StartupFailed; once the table is there a requested
    // run succeeds and the service becomes fully operable.
    int const open = execute(*f, &r, "create database main as " + dbPath);
    ASSERT_EQ(0, codeOf(answer(r, "execute", open)));
    int const made = execute(*f, &r, "CREATE TABLE later(a INTEGER)");
    ASSERT_EQ(0, codeOf(answer(r, "execute", made)));
    // Forgets the earlier states, so the FullyOperable awaited below must come from the requested
    // run.
    life.lines.clear();
    int const run = f->executeStartupScript(&r);
    EXPECT_EQ("admin " + std::to_string(run) + " 5 0 ", answer(r, "admin", run));
    ASSERT_TRUE(dispatchUntil([&] { return life.has("state FullyOperable"); })) << ::testing::PrintToString(life.lines);
    int const done = f->startupScriptResult(&r);
    // The stored result now belongs to the second run: the code has gone from 53 to 0. The run
    // itself was answered under id 5, the question for its result under id 6.
    EXPECT_EQ("admin " + std::to_string(done) + " 6 0 ", answer(r, "admin", done));
}

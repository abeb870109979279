// The service core in a service thread with its real stubs, gates and file
// worker, driven through the generated client bases in a second thread: the
// handlers' processes, the refusals, the state transitions on real files and
// the registrations.
#include "PersServiceTestKit.hpp"

#include <persistency/IntfGate.hpp>
#include <persistency/IoGate.hpp>
#include <persistency/IoHandler.hpp>
#include <persistency/OnOff.hpp>
#include <persistency/PersClient.hpp>
#include <persistency/PersConfiguration.hpp>
#include <persistency/PersServiceImpl.hpp>
#include <persistency/Persistency.hpp>
#include <persistency/ProcessAdminSwitchState.hpp>
#include <persistency/ProcessBoot.hpp>
#include <persistency/ProcessClientRegister.hpp>
#include <persistency/RequestProcesses.hpp>
#include <persistency/Scheduler.hpp>

#include <interfaces/DSYSOnOffClientBase.hpp>
#include <interfaces/DSYSPersistencyAdminClientBase.hpp>
#include <interfaces/DSYSPersistencyClientBase.hpp>
#include <interfaces/DSYSPersistencyFscClientBase.hpp>

#include <testkit/LineLog.hpp>
#include <testkit/ServiceThreads.hpp>
#include <transport/ZyDSITables.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{
// Thread ids used in the registry addresses and in each runIn() call. They must equal what
// startServiceThread() returns, which startCore() checks.
unsigned short const CORE_SRV = 1, CORE_CLI = 2;

// Client callbacks append here in the client thread while the test body waits for lines by prefix.
// The log outlives a single test, so SetUp() clears it.
fwtest::CLineLog& coreLog()
{
    static fwtest::CLineLog sLog;
    return sLog;
}

// Keeps every process it is given, unstarted.
class CRecordingScheduler : public CScheduler
{
public:
    // Does not call the base class, so no done callback is set and admit() does not run. Processes
    // stay WAITING and can be inspected at leisure, but nothing they would do happens.
    void add(CProcess* process) override
    {
        if (process != nullptr)
            mAdded.emplace_back(process);
    }
    // Owns the processes, in the order they were queued. Index 0 is the boot process, which the
    // core adds while it is being built.
    std::vector<std::unique_ptr<CProcess>> mAdded;
};

// Carries the start parameters to CCoreComponent, whose creator function takes no arguments.
struct SCoreSetup
{
    bool record = false;
    std::vector<std::string> args;
};
// Has to be filled before the service thread starts, because the component reads it in its
// constructor.
SCoreSetup& coreSetup()
{
    static SCoreSetup sSetup;
    return sSetup;
}

// Builds the service core inside the service thread and tears it down there. The tests reach the
// recording scheduler through sInstance.
class CCoreComponent : public CZyComponent
{
public:
    CCoreComponent()
    {
        // The pointers refer to the strings held in coreSetup(), which must stay unchanged while
        // the core parses them. The first entry stands for the program name, which the parser
        // skips.
        std::vector<char const*> argv{"Persistency"};
        for (std::string const& a : coreSetup().args)
            argv.push_back(a.c_str());
        // Without recording, mRecorder stays null and the core gets a null scheduler argument; the
        // processes then really run.
        if (coreSetup().record)
            mRecorder.reset(new CRecordingScheduler);
        // The 60000 is read back as a file operation timeout of 6000 in the first test below.
        mCore.reset(new CPersServiceImpl(mConfig, static_cast<int>(argv.size()), argv.data(), 60000u, mRecorder.get()));
        // Published last, so that whoever loads the pointer finds a component whose core is
        // complete.
        sInstance.store(this);
    }
    ~CCoreComponent() override
    {
        // Withdrawn before the core goes, so that the pointer does not lead to a half-destroyed
        // component.
        sInstance.store(nullptr);
        // The core was given the configuration and the recorder, so it must be gone before those
        // members are.
        mCore.reset();
    }
    CRecordingScheduler* recorder() { return mRecorder.get(); }
    // Atomic because the service thread stores it and the test code loads it.
    static std::atomic<CCoreComponent*> sInstance;

private:
    // Declaration order matters: members are destroyed in reverse, so the configuration and the
    // recorder outlast the core that was given them.
    CPersistencyConfiguration mConfig;
    std::unique_ptr<CRecordingScheduler> mRecorder;
    std::unique_ptr<CPersServiceImpl> mCore;
};
std::atomic<CCoreComponent*> CCoreComponent::sInstance(nullptr);

CZyComponent* createCoreComponent()
{
    return new CCoreComponent;
}

// Turns each answer and notification into one line of coreLog(). Tests wait for a line count per
// prefix, so a changed prefix would leave them waiting.
class CCoreUser : public CDSYSPersistencyClientBase
{
public:
    CCoreUser() : CDSYSPersistencyClientBase("Persistency") {}
    void componentConnected(CZyProxyBase&) override { coreLog().add("connected:user"); }
    void componentDisconnected(CZyProxyBase&) override {}
    // "data REGISTER-ID id:text ..." in the order sent.
    void informationReceiveData(tZyUInt32, tZyUInt32, DSYSPersistency::tPacks const& packs) override
    {
        // The sequence number is the id the client registered under. Login 1 receiving pack 8 with
        // text e8 and pack 4 with e4 gives "data 1 8:e8 4:e4".
        std::string line = "data " + std::to_string(getLastSequenceNumber());
        for (std::size_t i = 0; i < packs.size(); ++i)
            line += " " + std::to_string(packs[i].id) + ":" + persBytes(packs[i].data);
        coreLog().add(line);
    }
    // The result comes first and the caller's flush id second, so a refused flush with id 6 reads
    // "flush -1 6".
    void responseFlush(tZyInt32 result, tZyInt32 flushId) override
    {
        coreLog().add("flush " + std::to_string(result) + " " + std::to_string(flushId));
    }
    // Shares the prefix "flush " with the normal answer, so a wait for that prefix ends on either
    // outcome.
    void requestFlushFailed(ZyServices::ResultType result) override
    {
        coreLog().add("flush failed " + std::to_string(result));
    }
};

// Logs the admin answers and the state attribute. The failure lines for copy and signal begin like
// the success lines, so a test sees whichever came by waiting for one prefix.
class CCoreAdmin : public CDSYSPersistencyAdminClientBase
{
public:
    CCoreAdmin() : CDSYSPersistencyAdminClientBase("Persistency") {}
    void componentConnected(CZyProxyBase&) override { coreLog().add("connected:admin"); }
    void componentDisconnected(CZyProxyBase&) override {}
    void onAdminStateUpdate(tZyUInt32 const& value, ZyServices::DataStateType const& state) override
    {
        // An update without valid data is dropped, so the "state " lines form the plain sequence
        // of states the service went through.
        if (state == ZyServices::DATA_STATE_VALID)
            coreLog().add("state " + std::to_string(value));
    }
    void responseSetState(bool ok) override { coreLog().add(std::string("setState ") + (ok ? "1" : "0")); }
    void responseDeleteProfiles(bool ok) override { coreLog().add(std::string("delete ") + (ok ? "1" : "0")); }
    void responseCopyProfile(tZyUInt32 value) override { coreLog().add("copy " + std::to_string(value)); }
    void requestCopyProfileFailed(ZyServices::ResultType result) override
    {
        coreLog().add("copy failed " + std::to_string(result));
    }
    void responseSignal(bool ok) override { coreLog().add(std::string("signal ") + (ok ? "1" : "0")); }
    void requestSignalFailed(ZyServices::ResultType result) override
    {
        coreLog().add("signal failed " + std::to_string(result));
    }
};

// Logs its connection alone. The factory-setting requests are checked through the recorded
// processes, so no answer is needed here.
class CCoreFsc : public CDSYSPersistencyFscClientBase
{
public:
    CCoreFsc() : CDSYSPersistencyFscClientBase("Persistency") {}
    void componentConnected(CZyProxyBase&) override { coreLog().add("connected:fsc"); }
    void componentDisconnected(CZyProxyBase&) override {}
};

// Watches the operating state by name, where CCoreAdmin sees the same life cycle as a number.
class CCoreOnOff : public CDSYSOnOffClientBase
{
public:
    CCoreOnOff() : CDSYSOnOffClientBase("Persistency") {}
    void componentConnected(CZyProxyBase&) override { coreLog().add("connected:onoff"); }
    void componentDisconnected(CZyProxyBase&) override {}
    void onCurrentOperatingStateUpdate(CZyString const& value, ZyServices::DataStateType const& state) override
    {
        if (state == ZyServices::DATA_STATE_VALID)
            coreLog().add(std::string("onoff ") + value.getBuffer());
    }
    void responseTriggerNewState(bool ok) override { coreLog().add(std::string("trigger ") + (ok ? "1" : "0")); }
};

typedef CZyComponentRegistry::CZyEntry CoreEntry;
// Places the services and the error memory proxy at the service thread, with local ids 1 to 6. The
// client thread is given the same registry.
CoreEntry const kCoreEntries[] = {
    {"Persistency.DSYSPersistency", CZyComponentAddress(CORE_SRV, 1), 1, false, false, 2, 4, true, true, false, false},
    {"Persistency.DSYSPersistencyAdmin", CZyComponentAddress(CORE_SRV, 2), 1, false, false, 2, 1, true, true, false,
     false},
    {"Persistency.DSYSPersistencyFsc", CZyComponentAddress(CORE_SRV, 3), 1, false, false, 1, 0, true, true, false,
     false},
    {"Persistency.DSYSOnOff", CZyComponentAddress(CORE_SRV, 4), 1, false, false, 1, 1, true, true, false, false},
    {"Persistency.DSYSErrorMemoryAppClient", CZyComponentAddress(CORE_SRV, 5), 1, false, false, 1, 1, true, true, false,
     false},
    // No error memory here: its proxy stays unconnected.
    {"ErrorMemory.DSYSErrorMemoryApp", CZyComponentAddress(CORE_SRV, 6), 0, false, false, 1, 3, true, false, false,
     false},
};
// The count must follow the number of rows in the table above.
CZyComponentRegistry const kCoreRegistry(kCoreEntries, 6);
ZyApplication::SZyDSIConfig const kCoreConfig = {nullptr, 0, nullptr, 0, 32767};
// Index 1 creates the core component and the other six entries create nothing. startCore() passes
// the length 7 by hand, so both must change together.
CZyComponentMux::tCreator const kCoreCreators[] = {nullptr, &createCoreComponent, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr};
// The client thread has no component of its own; startCore() creates the four client objects
// there.
CZyComponentMux::tCreator const kCoreCreatorsNone[] = {nullptr};

// Packs get the ids 0 to n-1 and the texts p0, p1 and so on. The recorded processes are compared
// by pack count, not by content.
DSYSPersistency::tPacks corePacks(int n)
{
    DSYSPersistency::tPacks packs;
    for (int i = 0; i < n; ++i)
        packs.push_back(DSYSPersistency::PersistencyPack(static_cast<tZyUInt32>(i), 4, 1, 0, 0, 0, 0,
                                                         persBuffer("p" + std::to_string(i))));
    return packs;
}

// Logins are named A0, A1 and so on with interface I. No test registers such a client, so they
// stand for applications without a session.
DSYSPersistency::tLogins coreLogins(int n)
{
    DSYSPersistency::tLogins logins;
    for (int i = 0; i < n; ++i)
        logins.push_back(DSYSPersistency::PersistencyLogin(CZyString(("A" + std::to_string(i)).c_str()), "I"));
    return logins;
}

// Truncates, so a file left from before is replaced and not extended.
void coreWrite(std::string const& path, std::string const& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Returns the raw bytes. A file that cannot be opened gives an empty string, so a search for text
// in it fails instead of stopping the test.
std::string coreRead(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the core in one thread and its clients in another. SetUp() prepares threads and
// directories, a test may then lay out files, startCore() builds the service, and TearDown()
// removes the clients before the threads end. Work on either side goes through inCore() and
// inClient().
class PersCore : public fwtest::ServiceThreadTest
{
public:
    void SetUp() override
    {
        // startCore() refers to EvA and EvB by name, so these names have to match the ones used
        // there.
        std::vector<fwtest::SThreadRow> rows;
        rows.push_back({"Root", 0, fwtest::defaultParam(), ""});
        rows.push_back({"EvA", CORE_SRV, fwtest::defaultParam(), ""});
        rows.push_back({"EvB", CORE_CLI, fwtest::defaultParam(), ""});
        rows.push_back({"PersistencyFileIOWorkerThread", 3, fwtest::defaultParam(), ""});
        bringUp(rows);
        // Lines from an earlier test would satisfy the waits of this one.
        coreLog().clear();
        // A default configuration names the directories the core will use too, as long as a test
        // does not change the path by option.
        CPersistencyConfiguration const c;
        base = c.getBaseDirectory().getBuffer();
        early = c.getEarlyDirectory().getBuffer();
        normal = c.getNormalDirectory().getBuffer();
        svcMkdirs(early);
        svcMkdirs(normal);
        // Debug traces go to the system log, where the tests read them.
        fwtest::setTraceLevel("Persistency_log", "debug", 0xFF);
        fwtest::setTraceLevel("Persistency_log", "major", 0xFF);
    }

    // The core with the options; its boot process is the first one.
    void startCore(std::vector<std::string> args, bool record = false)
    {
        // Must come before startServiceThread(): the component reads both values as soon as the
        // thread creates it.
        coreSetup().args = std::move(args);
        coreSetup().record = record;
        fwtest::SServiceSetup const srv = {kCoreCreators, 7, CZyComponentAddress::invalid, kCoreRegistry, &kCoreConfig};
        fwtest::SServiceSetup const cli = {kCoreCreatorsNone, 1, CZyComponentAddress::invalid, kCoreRegistry,
                                           &kCoreConfig};
        // The server goes first; the returned id is compared because later calls address the
        // thread by the constant.
        ASSERT_EQ(CORE_SRV, startServiceThread("EvA", srv));
        ASSERT_EQ(CORE_CLI, startServiceThread("EvB", cli));
        // The clients are created in the client thread, where their callbacks run as well.
        runIn(CORE_CLI,
              [this]
              {
                  mUser.reset(new CCoreUser);
                  mAdmin.reset(new CCoreAdmin);
                  mFsc.reset(new CCoreFsc);
                  mOnOff.reset(new CCoreOnOff);
              });
        // Four lines, one each from user, admin, fsc and onoff. Requests are sent only after the
        // proxies have connected.
        ASSERT_TRUE(coreLog().waitFor("connected:", 4)) << coreLog().text();
        runIn(CORE_CLI,
              [this]
              {
                  // Turning the notifications on also delivers the current values, which is why
                  // tests can wait for "state 0" or "onoff Unloaded" without causing a change.
                  mAdmin->notifyOn(DSYSPersistencyAdmin::UPD_ID_AdminState, true);
                  mOnOff->notifyOn(DSYSOnOff::UPD_ID_currentOperatingState, true);
              });
    }

    void TearDown() override
    {
        // The client objects are destroyed in the thread that made them, and before the base class
        // stops that thread.
        runIn(CORE_CLI,
              [this]
              {
                  mUser.reset();
                  mAdmin.reset();
                  mFsc.reset();
                  mOnOff.reset();
              });
        ServiceThreadTest::TearDown();
    }

    // Returns after the function has run. The callers rely on this when they capture locals by
    // reference and read them on the next line.
    void inCore(std::function<void()> fn) { runIn(CORE_SRV, std::move(fn)); }
    void inClient(std::function<void()> fn) { runIn(CORE_CLI, std::move(fn)); }

    // Polls until the text has appeared at least count times, so it suits checks that something
    // does get logged.
    bool slogged(std::string const& needle, int count = 1)
    {
        return fwtest::waitUntil([&] { return fwtest::countSlog(world(), needle) >= count; }, 20000);
    }
    // Looks once without waiting. It suits checks that a text is absent, after a step whose end
    // the test has already seen.
    int slogCount(std::string const& needle) { return fwtest::countSlog(world(), needle); }

    // The admin request and its answer; the state attribute then.
    bool setState(int state, char const* answer)
    {
        // Counting the earlier answers ties the wait to this request; without it an older
        // "setState " line would end the wait at once.
        std::size_t const before = coreLog().with("setState ").size();
        inClient([&] { mAdmin->getProxy()->requestSetState(*mAdmin, state); });
        // No answer in time and a wrong answer both give false, so callers need a single check.
        // coreLog().text() tells them apart.
        if (!coreLog().waitFor("setState ", before + 1))
            return false;
        return coreLog().with("setState ").back() == answer;
    }

    // A registration whose data notifications the client takes.
    void login(int id, char const* application)
    {
        inClient(
            [&]
            {
                // Notifications are switched on before the login, so the first data cannot arrive
                // unheard. The same id is passed to both calls and returns as the number in the
                // "data " line.
                mUser->notifyOn(DSYSPersistency::UPD_ID_informationReceiveData, true, id);
                mUser->getProxy()->registerLogin(id, application, "If");
            });
    }

    int gateState()
    {
        // A state of -1 is not one the gate reports in these tests, so a read that did not happen
        // shows up as a mismatch.
        int s = -1;
        inCore([&] { s = CPersServiceImpl::getIntfGate()->getState(); });
        return s;
    }

    std::string base, early, normal;
    // Created and destroyed in the client thread; test bodies use them inside inClient().
    std::unique_ptr<CCoreUser> mUser;
    std::unique_ptr<CCoreAdmin> mAdmin;
    std::unique_ptr<CCoreFsc> mFsc;
    std::unique_ptr<CCoreOnOff> mOnOff;
};

// What a recorded process carries, as text.
std::string describe(CProcess const* p)
{
    std::ostringstream s;
    // The first cast that fits wins, so a class derived from another one in this chain has to be
    // tested before its base. A type that matches nothing gives an empty text, which then fails
    // the comparison in the tests.
    if (auto const* r = dynamic_cast<CProcessClientRegister const*>(p))
        s << "register " << r->getClient()->applicationName().getBuffer() << "/"
          << r->getClient()->interfaceName().getBuffer() << " sid=" << r->getSessionId()
          << " release=" << r->getReleaseCache();
    else if (auto const* u = dynamic_cast<CProcessClientUnRegister const*>(p))
        s << "unregister sid=" << u->getSessionId();
    else if (auto const* w = dynamic_cast<CProcessAdminSwitchState const*>(p))
        s << "switch target=" << w->getTarget() << " origin=" << w->getOrigin();
    else if (auto const* f = dynamic_cast<CProcessFlush const*>(p))
        s << "flush op=" << f->operationId << " id=" << f->flushId << " scope=" << f->scope;
    else if (auto const* d = dynamic_cast<CProcessClientStoreData const*>(p))
        s << "store op=" << d->operationId << " scope=" << d->scope << " packs=" << d->packs.size();
    else if (auto const* i = dynamic_cast<CProcessImportProfile const*>(p))
        s << "import op=" << i->operationId << " scope=" << i->scope << " packs=" << i->packs.size()
          << " profile=" << int(i->profile);
    else if (auto const* e = dynamic_cast<CProcessExportProfile const*>(p))
        s << "export op=" << e->operationId << " profile=" << int(e->profile);
    else if (auto const* c = dynamic_cast<CProcessCloseExtraProfile const*>(p))
        s << "close op=" << c->operationId << " scope=" << c->scope << " packs=" << c->packs.size();
    else if (auto const* o = dynamic_cast<CProcessOpenExtraProfile const*>(p))
        s << "open op=" << o->operationId << " profile=" << int(o->profile);
    else if (auto const* sp = dynamic_cast<CProcessAdminSwitchProfile const*>(p))
        s << "profile " << int(sp->profile);
    else if (auto const* ss = dynamic_cast<CProcessAdminSignalStore const*>(p))
        s << "signal-store scope=" << ss->scope << " signal=" << ss->signal << " clients=" << ss->clients.size()
          << " origin=" << ss->origin;
    else if (auto const* sd = dynamic_cast<CProcessAdminSignalDefault const*>(p))
        s << "signal-default scope=" << sd->scope << " signal=" << sd->signal << " clients=" << sd->clients.size();
    else if (auto const* dp = dynamic_cast<CProcessDeleteProfile const*>(p))
        s << "delete clients=" << dp->clients.size() << " scope=" << dp->scope << " profile=" << int(dp->profile);
    else if (auto const* rd = dynamic_cast<CProcessReset2Default const*>(p))
        s << "reset-default keys=" << rd->filter.size();
    else if (auto const* rf = dynamic_cast<CProcessResetFs const*>(p))
        s << "reset-factory keys=" << rf->filter.size();
    else if (auto const* gf = dynamic_cast<CProcessGetFs const*>(p))
        s << "get-factory scope=" << gf->scope << " keys=" << gf->filter.size();
    else if (auto const* sf = dynamic_cast<CProcessSetFs const*>(p))
        s << "set-factory scope=" << sf->scope << " items=" << sf->items.size();
    else if (dynamic_cast<CProcessBoot const*>(p) != nullptr)
        s << "boot";
    return s.str();
}

// The request id a process answers under; -1 for those that answer nothing.
int requestIdOf(CProcess const* p)
{
    // Covers the classes derived from CRequestProcess in one cast; the state switch is asked
    // through its own type below.
    if (auto const* r = dynamic_cast<CRequestProcess const*>(p))
        return r->getRequestId();
    if (auto const* w = dynamic_cast<CProcessAdminSwitchState const*>(p))
        return w->getRequestId();
    return -1;
}

TEST_F(PersCore, CoreReadsTheCommandLineAndHoldsItsCollaborators)
{
    // Recording keeps the boot process from running, so the values checked are those the
    // constructor left behind.
    startCore({"--prof=2", "--persstate=r"}, true);
    inCore(
        []
        {
            CPersConfiguration const* const c = CPersServiceImpl::getConfiguration();
            ASSERT_NE(nullptr, c);
            // 8 profiles give 4 * 8 + 9 = 41 slots. The service and CIoSlotMask have to agree on
            // this number, or masks would address slots that do not exist.
            EXPECT_EQ(41u, CPersServiceImpl::getSlotCount());
            EXPECT_EQ(41, CIoSlotMask::slotCount());
            EXPECT_EQ(8u, CPersServiceImpl::getNumOfProfile());
            EXPECT_EQ(6000, c->getFileOperationTimeout());
            EXPECT_EQ(2u, c->getDefaultProfile());
            // The option takes the short letter r, and the configuration holds the full state
            // name.
            EXPECT_STREQ("ReadOnly", c->getStartupState().getBuffer());
            EXPECT_EQ(CCoreComponent::sInstance.load()->recorder(), CPersServiceImpl::getScheduler());
            EXPECT_NE(nullptr, CPersServiceImpl::getIoGate());
            EXPECT_NE(nullptr, CPersServiceImpl::getGuardianHolder());
            EXPECT_NE(nullptr, CPersServiceImpl::getClientList());
            ASSERT_NE(nullptr, CPersServiceImpl::getIntfGate());
            // The gate answers clients through the stub the service owns, so both accessors must
            // give the same object.
            EXPECT_EQ(CPersServiceImpl::getPersistency(), CPersServiceImpl::getIntfGate()->clientStub());
            // No state step has run, so no slot is available yet.
            EXPECT_TRUE(CPersServiceImpl::activeSlotMask().isEmpty());
            EXPECT_EQ(0u, CPersServiceImpl::getSignalCounter());
        });
    // Ending the thread destroys the component and with it the core. The static accessors must
    // then give null instead of pointers to deleted objects.
    joinServiceThread(CORE_SRV);
    EXPECT_EQ(nullptr, CPersServiceImpl::getConfiguration());
    EXPECT_EQ(nullptr, CPersServiceImpl::getIntfGate());
    EXPECT_EQ(nullptr, CPersServiceImpl::getScheduler());
}

TEST_F(PersCore, EachRequestBecomesItsProcess)
{
    startCore({}, true);
    DSYSPersistency::tClientKeys keys;
    // Two keys and three items: the different sizes show in the descriptions that each request
    // passed on its own list.
    for (int i = 0; i < 2; ++i)
        keys.push_back(DSYSPersistency::PersistencyClientKey(CZyString("K"), CZyString("J"), 4, 0, 100));
    DSYSPersistency::tClientData items;
    for (int i = 0; i < 3; ++i)
        items.push_back(DSYSPersistency::PersistencyClientData("R", "If", 4, 255, 20, 3, 0, 0, persBuffer("r")));
    // One request and the process expected from it. The test sends the rows in order and compares
    // the last recorded process after each.
    struct SRow
    {
        char const* what;
        // Takes the fixture as an argument, so the lambdas need to capture just the prepared
        // lists, and those by copy.
        std::function<void(PersCore&)> send;
        std::uint32_t kind, shared, exclusive, timeout;
        // Holds a deferred answer; requests without a response hold none.
        bool unblocked;
        // The text describe() gives for the process; it shows that the request's arguments reached
        // the right members.
        char const* params;
    };
    // Row order matters: the first two logins get the session keys 256 and 257, and the unregister
    // rows name them again. Exclusive 0x4FFFF conflicts with every row that holds one of its bits.
    // The pair 0x40 and 0x4FFBF leaves room for a process that merely shares 0x40. The profile
    // deletion shares 0x20000, a bit outside 0x4FFFF, so by CScheduler::admit() no other row
    // blocks it.
    SRow const rows[] = {
        {"registerLogin", [](PersCore& t) { t.mUser->getProxy()->registerLogin(7, "App", "If"); }, 0x80u, 0u, 0x4FFFFu,
         0u, false, "register App/If sid=256 release=0"},
        {"registerLoginWithRelease",
         [](PersCore& t) { t.mUser->getProxy()->registerLoginWithRelease(8, "App", "If2"); }, 0x80u, 0u, 0x4FFFFu, 0u,
         false, "register App/If2 sid=257 release=1"},
        {"unregisterLogin", [](PersCore& t) { t.mUser->getProxy()->unregisterLogin(7); }, 0x100u, 0u, 0x4FFFFu, 0u,
         false, "unregister sid=256"},
        {"unregisterLoginWithRelease", [](PersCore& t) { t.mUser->getProxy()->unregisterLoginWithRelease(8); }, 0x100u,
         0u, 0x4FFFFu, 0u, false, "unregister sid=257"},
        {"requestFlush", [](PersCore& t) { t.mUser->getProxy()->requestFlush(*t.mUser, 5, 6, 31); }, 0x40000u, 0x40000u,
         0xFFFFu, 3000u, true, "flush op=5 id=6 scope=31"},
        {"requestImportProfile", [](PersCore& t) { t.mUser->getProxy()->requestImportProfile(9, 8, corePacks(1), 2); },
         0x10000u, 0x40u, 0x4FFBFu, 10000u, false, "import op=9 scope=8 packs=1 profile=2"},
        {"requestExportProfile", [](PersCore& t) { t.mUser->getProxy()->requestExportProfile(*t.mUser, 10, 1); },
         0x8000u, 0x40u, 0x4FFBFu, 10000u, true, "export op=10 profile=1"},
        {"requestCloseExtraProfile",
         [](PersCore& t) { t.mUser->getProxy()->requestCloseExtraProfile(11, 12, corePacks(3)); }, 0x4000u, 0x40u,
         0x4FFBFu, 10000u, false, "close op=11 scope=12 packs=3"},
        {"requestOpenExtraProfile", [](PersCore& t) { t.mUser->getProxy()->requestOpenExtraProfile(*t.mUser, 12, 3); },
         0x2000u, 0x40u, 0x4FFBFu, 10000u, true, "open op=12 profile=3"},
        {"requestSetState", [](PersCore& t) { t.mAdmin->getProxy()->requestSetState(*t.mAdmin, 2); }, 0x10u, 0u,
         0x4FFFFu, 0u, true, "switch target=2 origin=0"},
        {"requestSetProfile", [](PersCore& t) { t.mAdmin->getProxy()->requestSetProfile(*t.mAdmin, 3); }, 0x8u, 0x40u,
         0x4FFBFu, 10000u, true, "profile 3"},
        {"requestSignal eStore",
         [](PersCore& t) { t.mAdmin->getProxy()->requestSignal(*t.mAdmin, 15, 1, coreLogins(1)); }, 0x4u, 0x40u,
         0x4FFBFu, 10000u, true, "signal-store scope=15 signal=1 clients=1 origin=0"},
        {"requestSignal eDefaultLevel_1",
         [](PersCore& t) { t.mAdmin->getProxy()->requestSignal(*t.mAdmin, 4, 3, coreLogins(2)); }, 0x4u, 0x40u,
         0x4FFBFu, 10000u, true, "signal-default scope=4 signal=3 clients=2"},
        {"requestDeleteProfiles",
         [](PersCore& t) { t.mAdmin->getProxy()->requestDeleteProfiles(*t.mAdmin, coreLogins(2), 31, 1); }, 0x20000u,
         0x20000u, 0u, 10000u, true, "delete clients=2 scope=31 profile=1"},
        {"requestResetToDefaultSettings",
         [keys](PersCore& t) { t.mFsc->getProxy()->requestResetToDefaultSettings(*t.mFsc, keys); }, 0x1000u, 0u,
         0x4FFFFu, 10000u, true, "reset-default keys=2"},
        {"requestResetToFactorySettings",
         [keys](PersCore& t) { t.mFsc->getProxy()->requestResetToFactorySettings(*t.mFsc, keys); }, 0x1000u, 0u,
         0x4FFFFu, 10000u, true, "reset-factory keys=2"},
        {"requestGetFactorySettings",
         [keys](PersCore& t) { t.mFsc->getProxy()->requestGetFactorySettings(*t.mFsc, 1, keys); }, 0x400u, 0x40u,
         0x4FFBFu, 10000u, true, "get-factory scope=1 keys=2"},
        {"requestSetFactorySettings",
         [items](PersCore& t) { t.mFsc->getProxy()->requestSetFactorySettings(*t.mFsc, 3, items); }, 0x800u, 0u,
         0x4FFFFu, 10000u, true, "set-factory scope=3 items=3"},
    };
    std::size_t count = 0;
    inCore(
        [&]
        {
            CRecordingScheduler* const r = CCoreComponent::sInstance.load()->recorder();
            // The boot process is there before any request, so the count starts at 1 and each row
            // is expected to raise it by one.
            ASSERT_EQ(1u, r->mAdded.size());
            CProcess const* const boot = r->mAdded[0].get();
            EXPECT_EQ("boot", describe(boot));
            EXPECT_EQ(0x200u, boot->getKind());
            // Boot claims 0x4FFFF for itself, so with the real scheduler a login or a state change
            // waits until it is done.
            EXPECT_EQ(0x4FFFFu, boot->getExclusiveMask());
            EXPECT_EQ(0u, boot->getTimeout());
            count = r->mAdded.size();
        });
    for (SRow const& row : rows)
    {
        SCOPED_TRACE(row.what);
        inClient([&] { row.send(*this); });
        CProcess const* p = nullptr;
        // The request crosses from the client thread to the service thread, so its process shows
        // up some time after send() returns.
        ASSERT_TRUE(fwtest::waitUntil(
            [&]
            {
                bool added = false;
                inCore([&] { added = CCoreComponent::sInstance.load()->recorder()->mAdded.size() > count; });
                return added;
            },
            10000));
        inCore(
            [&]
            {
                CRecordingScheduler* const r = CCoreComponent::sInstance.load()->recorder();
                // Exactly one more: a request that queued two processes would fail here, though
                // the wait above would accept it.
                ASSERT_EQ(count + 1, r->mAdded.size());
                p = r->mAdded.back().get();
                EXPECT_EQ(row.kind, p->getKind());
                EXPECT_EQ(row.shared, p->getSharedMask());
                EXPECT_EQ(row.exclusive, p->getExclusiveMask());
                EXPECT_EQ(row.timeout, p->getTimeout());
                // The recorder does not admit anything, so a different state would mean the
                // handler started the process by itself.
                EXPECT_EQ(CProcess::WAITING, p->getState());
                EXPECT_EQ(row.params, describe(p));
                // A process that answers later needs the stub's request id. For requests without a
                // response, such as registerLogin, requestIdOf() gives -1.
                if (row.unblocked)
                    EXPECT_GT(requestIdOf(p), 0);
                else
                    EXPECT_EQ(-1, requestIdOf(p));
                count = r->mAdded.size();
            });
    }
    // A store under an operation id that no login holds is refused at once.
    inClient([this] { mUser->getProxy()->requestStoreData(17, 4, corePacks(2)); });
    // The trace proves that the handler has run; only then does an unchanged count show that
    // nothing was queued. Operation id 17 is 0x11 in the trace.
    ASSERT_TRUE(slogged("PersSrvDBG: ::storeData refused: no login holds OperationID 0x00000011"));
    inCore([&] { EXPECT_EQ(count, CCoreComponent::sInstance.load()->recorder()->mAdded.size()); });
}

TEST_F(PersCore, LifeCycleNamesAndStartupStatesQueueTheirSteps)
{
    startCore({}, true);
    // What was added since the last call, described.
    std::size_t seen = 1;
    // Returns the processes queued since the previous call and moves the mark on, so each call
    // consumes what it reports. The mark starts at 1 to leave out the boot process.
    auto added = [&]
    {
        std::vector<std::string> out;
        inCore(
            [&]
            {
                auto const& all = CCoreComponent::sInstance.load()->recorder()->mAdded;
                for (std::size_t i = seen; i < all.size(); ++i)
                    out.push_back(describe(all[i].get()) + " sid=" + std::to_string(requestIdOf(all[i].get())));
                seen = all.size();
            });
        return out;
    };
    // The name must match exactly, so fullyoperable in small letters is refused, as are Unloaded
    // and StartupFailed, which cannot be triggered. Origin 2 sets these switches apart from an
    // admin request, which has origin 0. The request is answered right away, so the processes
    // carry no request id and show sid=-1.
    struct
    {
        char const* name;
        char const* answer;
        std::vector<std::string> processes;
    } const triggers[] = {
        {"FullyOperable", "trigger 1", {"switch target=3 origin=2 sid=-1"}},
        {"Standby", "trigger 1", {"switch target=4 origin=2 sid=-1"}},
        {"ReadOnly", "trigger 1", {"switch target=2 origin=2 sid=-1"}},
        {"EarlyReadOnly", "trigger 1", {"switch target=1 origin=2 sid=-1"}},
        {"SavePersistency",
         "trigger 1",
         {"signal-store scope=15 signal=1 clients=0 origin=2 sid=-1", "switch target=4 origin=2 sid=-1"}},
        {"Unloaded", "trigger 0", {}},
        {"StartupFailed", "trigger 0", {}},
        {"fullyoperable", "trigger 0", {}},
        {"", "trigger 0", {}},
    };
    for (auto const& t : triggers)
    {
        SCOPED_TRACE(t.name);
        // The answer is awaited before added() is called, because the handler that answers also
        // queues the processes.
        std::size_t const before = coreLog().with("trigger ").size();
        inClient([&] { mOnOff->getProxy()->requestTriggerNewState(*mOnOff, t.name); });
        ASSERT_TRUE(coreLog().waitFor("trigger ", before + 1)) << coreLog().text();
        EXPECT_EQ(t.answer, coreLog().with("trigger ").back());
        // The order inside the list counts: SavePersistency has to queue its store signal before
        // the switch to state 4, so that the data is stored first.
        EXPECT_EQ(t.processes, added());
    }
    // A startup state is reached one step at a time: FullyOperable queues the switches to 1, 2 and
    // 3, because a direct jump from 0 to 3 is refused. Unknown names queue nothing, and F counts
    // as unknown here, since the short letter is turned into the full name by the option parser
    // alone.
    struct
    {
        char const* state;
        std::vector<int> targets;
    } const startups[] = {
        {"EarlyReadOnly", {1}}, {"ReadOnly", {1, 2}}, {"FullyOperable", {1, 2, 3}}, {"StandBy", {}}, {"F", {}}};
    for (auto const& s : startups)
    {
        SCOPED_TRACE(s.state);
        std::vector<std::string> expected;
        for (int target : s.targets)
            expected.push_back("switch target=" + std::to_string(target) + " origin=2 sid=-1");
        // Called directly in the service thread, so the steps are already queued when inCore()
        // returns.
        inCore([&] { CPersServiceImpl::getOnOff()->setStartupState(s.state); });
        EXPECT_EQ(expected, added());
    }
}

TEST_F(PersCore, RefusalsAndUnsupportedRequestsAreAnsweredAtOnce)
{
    startCore({}, true);
    inClient(
        [this]
        {
            // The highest valid scope is 31, with its 5 bits set, so 32 is the first value above
            // the range.
            mUser->getProxy()->requestFlush(*mUser, 5, 6, 32);
            mAdmin->getProxy()->requestDeleteProfiles(*mAdmin, coreLogins(3), 40, 2);
        });
    // Waits for the first flush to be answered before the next is sent, so that the two requests
    // do not overlap.
    ASSERT_TRUE(coreLog().waitFor("flush ")) << coreLog().text();
    ASSERT_TRUE(coreLog().waitFor("delete ")) << coreLog().text();
    // A scope is a 5-bit set: a negative one is out of range too.
    inClient([this] { mUser->getProxy()->requestFlush(*mUser, 5, 7, -1); });
    ASSERT_TRUE(coreLog().waitFor("flush ", 2)) << coreLog().text();
    // The refusal returns the caller's own flush id, 6 and then 7, so the client can tell which
    // flush failed.
    EXPECT_EQ(std::vector<std::string>({"flush -1 6", "flush -1 7"}), coreLog().with("flush "));
    EXPECT_EQ(std::vector<std::string>{"delete 0"}, coreLog().with("delete "));
    EXPECT_TRUE(slogged("PersSrvDBG: ::requestFlush (OperationID 0x00000005, 0x00000006) invalid scope (32)"));
    EXPECT_TRUE(slogged("PersSrvDBG: requestDeleteProfiles: incorrect scope 40 (profile 2, apps 3) !"));

    // Not supported: the stub's error each time, so the next is not busy.
    for (int i = 1; i <= 2; ++i)
    {
        inClient(
            [this]
            {
                mAdmin->getProxy()->requestCopyProfile(*mAdmin, 1, 2);
                mAdmin->getProxy()->requestSignal(*mAdmin, 15, 7, coreLogins(1));
            });
        ASSERT_TRUE(coreLog().waitFor("copy ", static_cast<std::size_t>(i))) << coreLog().text();
        ASSERT_TRUE(coreLog().waitFor("signal ", static_cast<std::size_t>(i))) << coreLog().text();
    }
    // Both failure callbacks append the numeric result, so one text serves for copy and signal
    // alike.
    std::string const error = "failed " + std::to_string(ZyServices::RESULT_REQUEST_ERROR);
    // Two identical lines: the second round got the same error as the first, which shows that the
    // first request had been closed.
    EXPECT_EQ(std::vector<std::string>(2, "copy " + error), coreLog().with("copy "));
    EXPECT_EQ(std::vector<std::string>(2, "signal " + error), coreLog().with("signal "));
    // Scope 15 is traced by name as AllWithoutAdjust and signal 7 as eFallbackLevel_1. The signal
    // is known by name, but the request is still refused.
    EXPECT_TRUE(slogged("PersSrvDBG: requestSignal scope AllWithoutAdjust, sig eFallbackLevel_1 = 7", 2));

    // Only the boot process was ever added.
    inCore([] { EXPECT_EQ(1u, CCoreComponent::sInstance.load()->recorder()->mAdded.size()); });
}

TEST_F(PersCore, RequestsOfProcessesStillToComeAreAnsweredWithFailure)
{
    // No recording this time: the real scheduler runs the boot process and the steps to full
    // operation, so the answers come from the processes themselves.
    startCore({"--persstate=F"});
    // State 3 is awaited first, so that the requests meet a service in full operation and not one
    // still starting.
    ASSERT_TRUE(coreLog().waitFor("state 3")) << coreLog().text();
    inClient(
        [this]
        {
            // Operation id 5 belongs to no login, so the flush process finds no client and answers
            // -1.
            mUser->getProxy()->requestFlush(*mUser, 5, 6, 4);
            mAdmin->getProxy()->requestDeleteProfiles(*mAdmin, coreLogins(1), 4, 0);
            mAdmin->getProxy()->requestSignal(*mAdmin, 15, 1, coreLogins(1));
        });
    ASSERT_TRUE(coreLog().waitFor("flush ")) << coreLog().text();
    ASSERT_TRUE(coreLog().waitFor("delete ")) << coreLog().text();
    ASSERT_TRUE(coreLog().waitFor("signal ")) << coreLog().text();
    EXPECT_EQ(std::vector<std::string>{"flush -1 6"}, coreLog().with("flush "));
    // An application without files in the profile has nothing to delete.
    EXPECT_EQ(std::vector<std::string>{"delete 1"}, coreLog().with("delete "));
    // A signal to a client without session succeeds at once.
    EXPECT_EQ(std::vector<std::string>{"signal 1"}, coreLog().with("signal "));
    EXPECT_TRUE(slogged("PersSrvDBG: Done: false, ClientFlush: not possible for operationId 0x00000005"));
}

TEST_F(PersCore, ObsoleteExtraProfileRequestsAreCarriedOutWithTheirError)
{
    startCore({}, true);
    inClient([this] { mUser->getProxy()->requestOpenExtraProfile(*mUser, 3, 1); });
    // The first request is seen in the log before the second is sent, which fixes the order that
    // is compared below.
    ASSERT_TRUE(slogged("please use requestExportProfile !!!"));
    inClient([this] { mUser->getProxy()->requestCloseExtraProfile(4, 8, corePacks(2)); });
    ASSERT_TRUE(slogged("please use requestImportProfile"));
    std::vector<std::string> order;
    // Picks the lines that belong to the two requests by two fragments, because the log holds
    // traces of other work as well.
    for (plat::test::SlogRecord const& r : world().slog("local"))
        if (r.text.find("PersSrvDBG: ::request") != std::string::npos &&
            r.text.find("ExtraProfile") != std::string::npos)
        {
            // A text both traced and logged is there twice in a row.
            std::string const text = r.text.substr(r.text.find("PersSrvDBG: "));
            // Compares with the previous entry only, so a doubled text is dropped but the same
            // text after another one would be kept and break the count of 4.
            if (order.empty() || order.back() != text)
                order.push_back(text);
        }
    ASSERT_EQ(4u, order.size());
    // Each request is traced with its arguments first and reports that it is obsolete afterwards.
    // Scope 8 is written as EarlyProfile.
    EXPECT_EQ("PersSrvDBG: ::requestOpenExtraProfile (OperationID 0x00000003 | 1)", order[0]);
    EXPECT_NE(std::string::npos, order[1].find("requestOpenExtraProfile method is obsolete"));
    EXPECT_EQ("PersSrvDBG: ::requestCloseExtraProfile (OperationID 0x00000004 | EarlyProfile | 2 packs)", order[2]);
    EXPECT_NE(std::string::npos, order[3].find("requestCloseExtraProfile method is obsolete"));
    // Boot and one process for each request: being obsolete does not stop a request from being
    // queued.
    inCore([] { EXPECT_EQ(3u, CCoreComponent::sInstance.load()->recorder()->mAdded.size()); });
}

TEST_F(PersCore, RepeatedUnregistrationsEachBecomeAProcess)
{
    startCore({}, true);
    inClient([this] { mUser->getProxy()->registerLogin(7, "App", "If"); });
    ASSERT_TRUE(slogged("PersSrvDBG: ::registerLogin App/If (SessionID 0x00000100)"));
    inCore(
        []
        {
            CRecordingScheduler* const r = CCoreComponent::sInstance.load()->recorder();
            // The stub's unregisterLogin() takes the session, not the key, so key 256 is
            // translated back first.
            int const session = CPersServiceImpl::getPersistency()->sessionMap().sessionOf(256);
            ASSERT_GE(session, 0);
            // Both calls are made in one go inside the service thread, so the second meets a key
            // that the first has already taken.
            CPersServiceImpl::getPersistency()->unregisterLogin(session);
            CPersServiceImpl::getPersistency()->unregisterLogin(session);
            // Boot, one registration and two unregistrations.
            ASSERT_EQ(4u, r->mAdded.size());
            // The first takes the session's key; the second finds none left.
            EXPECT_EQ("unregister sid=256", describe(r->mAdded[2].get()));
            // The missing key is -1, which the process name prints as the unsigned value
            // 0xffffffff.
            EXPECT_EQ("unregister sid=-1", describe(r->mAdded[3].get()));
            EXPECT_STREQ("ClientUnRegister not possible for SID 0xffffffff", r->mAdded[3]->getName().getBuffer());
        });
}

class PersCoreFiles : public PersCore
{
protected:
    // Files of client App/If: early general, normal general and both
    // slots of profile 0.
    void prepareFiles()
    {
        // The pack id and text differ in each file, so a data line shows which files were read:
        // 4:e4 can come from this one alone.
        coreWrite(early + "/pers_AppIf", svcFile(4, "e4"));
        coreWrite(normal + "/pers_AppIf", svcFile(2, "n2"));
        coreWrite(early + "/pers_AppIf_0", svcFile(8, "e8"));
        coreWrite(normal + "/pers_AppIf_0", svcFile(6, "n6"));
    }
    // The data lines since the last call.
    std::vector<std::string> newData()
    {
        // Reports the lines added since the last call and remembers the new end, so calling it
        // twice in a row gives an empty list unless something arrived in between.
        std::vector<std::string> all = coreLog().with("data ");
        std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(mSeenData), all.end());
        mSeenData = all.size();
        return fresh;
    }
    // Round trips through both threads, so that what was sent has arrived.
    void settle()
    {
        // An empty function that returns proves the thread has worked through what was queued
        // before it. Several rounds are made because one message may cause another on the other
        // side. Needed before a check that nothing was sent.
        for (int i = 0; i < 3; ++i)
        {
            inCore([] {});
            inClient([] {});
        }
    }
    CIoSlotMask activeMask()
    {
        // Copies the mask in the service thread, where it is changed.
        CIoSlotMask m;
        inCore([&] { m = CPersServiceImpl::activeSlotMask(); });
        return m;
    }
    // Index in the list of "data " lines up to which newData() has reported.
    std::size_t mSeenData = 0;
};

TEST_F(PersCoreFiles, TransitionsLoadSendPrepareAndWrite)
{
    // The files must lie there before the step that loads them.
    prepareFiles();
    // Profile 0 is the one whose files end in _0, so this option makes the profile packs 8 and 6
    // part of the data.
    startCore({"--prof=0"});
    ASSERT_TRUE(coreLog().waitFor("onoff Unloaded")) << coreLog().text();
    login(1, "App");
    ASSERT_TRUE(slogged("PersSrvDBG: ::registerLogin App/If"));
    settle();
    // Nothing is available in Unknown.
    EXPECT_TRUE(newData().empty());

    // Goes through the first allowed step; from here on the test climbs 1, 2, 3, then 4, and
    // returns to 3.
    ASSERT_TRUE(setState(1, "setState 1"));
    EXPECT_EQ(1, gateState());
    // The early step opens the slots 0, 4 and 8. The normal files stay out of reach until the next
    // step.
    EXPECT_EQ(CIoSlotMask().setSlot(0).setSlot(4).setSlot(8), activeMask());
    ASSERT_TRUE(coreLog().waitFor("data ")) << coreLog().text();
    // One line for all packs of a step. The higher pack id stands first here, and the comparison
    // is sensitive to that order.
    EXPECT_EQ(std::vector<std::string>{"data 1 8:e8 4:e4"}, newData());
    EXPECT_TRUE(slogged("MARKER SystemData::PersistencyEarlyAvailable"));
    EXPECT_EQ(0, slogCount("Check directory failed"));

    ASSERT_TRUE(setState(2, "setState 1"));
    // The mask grows: 2 and 6 join the slots opened before, which stay available.
    EXPECT_EQ(CIoSlotMask().setSlot(0).setSlot(2).setSlot(4).setSlot(6).setSlot(8), activeMask());
    ASSERT_TRUE(coreLog().waitFor("data ", 2)) << coreLog().text();
    // Only what the step made available.
    EXPECT_EQ(std::vector<std::string>{"data 1 6:n6 2:n2"}, newData());
    EXPECT_TRUE(slogged("MARKER SystemData::PersistencyReadOnlyAvailable"));

    // A change of the client's data before full operation is written by the
    // step to it; the unchanged slots are not.
    std::string const unchanged = coreRead(early + "/pers_AppIf");
    inCore(
        []
        {
            CPersClient* const c = CPersServiceImpl::getClientList()->find(SPersClientKey{"App", "If"});
            ASSERT_NE(nullptr, c);
            // Slot 2 belongs to the general file in the normal directory, as the check of that
            // file after the step shows.
            CIoHandler* const h = c->handler(2);
            ASSERT_NE(nullptr, h);
            // The token returned by lock() is needed both to reach the space and to unlock it
            // again.
            tZyUInt32 const token = h->lock();
            // The new pack gets an id of its own, 3, so it is added beside pack 2 instead of
            // replacing it.
            h->getSpace(token)->put(3, 0, CIoElement::TYPE_DATA, 2)->setData(persBuffer("new"), 2);
            // Released before the state change, because the step to full operation has to get at
            // this handler's data.
            h->unlock(token);
        });
    // The answer is expected after the write has finished, so the files are read below without any
    // further wait.
    ASSERT_TRUE(setState(3, "setState 1"));
    EXPECT_EQ(3, gateState());
    EXPECT_TRUE(slogged("PersSrvDBG: Create work directories"));
    EXPECT_NE(std::string::npos, coreRead(normal + "/pers_AppIf").find("new"));
    // The old pack must still be there: the write stores the whole slot and not just the change.
    EXPECT_NE(std::string::npos, coreRead(normal + "/pers_AppIf").find("n2"));
    // Byte for byte the same as before, so the early slot was left alone.
    EXPECT_EQ(unchanged, coreRead(early + "/pers_AppIf"));
    ASSERT_TRUE(coreLog().waitFor("onoff FullyOperable")) << coreLog().text();

    ASSERT_TRUE(setState(4, "setState 1"));
    EXPECT_EQ(4, gateState());
    // In standby no slot is available to clients, although their data has been loaded.
    EXPECT_TRUE(activeMask().isEmpty());
    ASSERT_TRUE(coreLog().waitFor("onoff Standby")) << coreLog().text();

    // Back to full operation: everything was sent already, nothing is sent again.
    ASSERT_TRUE(setState(3, "setState 1"));
    EXPECT_EQ(3, gateState());
    // Full operation opens what a request with scope AllWithAdjust and profile 0 covers, so the
    // expected mask is built by the same function instead of by hand.
    CIoSlotMask all;
    all.forRequest(PersScope::AllWithAdjust, 0);
    EXPECT_EQ(all, activeMask());
    // Gives a wrongly repeated transmission time to arrive before its absence is checked.
    settle();
    EXPECT_TRUE(newData().empty());
    // The whole history, with the initial 0 from turning the notification on and no state reported
    // twice.
    EXPECT_EQ(std::vector<std::string>({"state 0", "state 1", "state 2", "state 3", "state 4", "state 3"}),
              coreLog().with("state "));
}

TEST_F(PersCoreFiles, InvalidPairsAreAnsweredTrueOnlyForTheCurrentState)
{
    startCore({});
    ASSERT_TRUE(coreLog().waitFor("state 0")) << coreLog().text();
    // Target 0 is the current state and is answered with true, though it is still logged as an
    // invalid transition. The others are refused: 2, 3 and 4 cannot be reached from Unknown, and 7
    // and -1 are no states at all.
    struct
    {
        int target;
        char const* answer;
        char const* text;
    } const rows[] = {
        {0, "setState 1", "from state = Unknown(0) to Unknown(0)"},
        {2, "setState 0", "from state = Unknown(0) to ReadOnly(2)"},
        {3, "setState 0", "from state = Unknown(0) to FullOp(3)"},
        {4, "setState 0", "from state = Unknown(0) to StandBy(4)"},
        {7, "setState 0", "from state = Unknown(0) to Undefined (State out of range)(7)"},
        {-1, "setState 0", "from state = Unknown(0) to Undefined (State out of range)(-1)"},
    };
    for (auto const& r : rows)
    {
        SCOPED_TRACE(r.target);
        EXPECT_TRUE(setState(r.target, r.answer)) << coreLog().text();
        EXPECT_TRUE(slogged(std::string("Invalid switch state transition ") + r.text));
        // A refusal, or a true answer for the current state, must leave the gate where it was.
        EXPECT_EQ(0, gateState());
    }
    EXPECT_TRUE(slogged("PersSrvDBG: requestSetState Undefined (State out of range)"));
    ASSERT_TRUE(setState(1, "setState 1"));
    // From state 1 a jump to 3 is refused, since ReadOnly lies between them, while asking for 1
    // again is answered with true.
    EXPECT_TRUE(setState(3, "setState 0"));
    EXPECT_TRUE(setState(1, "setState 1"));
    EXPECT_TRUE(slogged("from state = EarlyReadOnly(1) to EarlyReadOnly(1)"));
    EXPECT_EQ(1, gateState());
}

TEST_F(PersCoreFiles, RegistrationsOfOneClient)
{
    prepareFiles();
    startCore({"--persstate=F", "--prof=0"});
    ASSERT_TRUE(coreLog().waitFor("state 3")) << coreLog().text();
    login(1, "App");
    ASSERT_TRUE(coreLog().waitFor("data ")) << coreLog().text();
    // The login comes after full startup, so the packs of both directories arrive in a single line
    // instead of one line per step.
    EXPECT_EQ(std::vector<std::string>{"data 1 8:e8 6:n6 4:e4 2:n2"}, newData());

    // The same session again: one entry, nothing loaded or sent.
    int key = -1;
    // Declared outside the lambda because the session key is needed again for the expected log
    // text.
    inCore(
        [&]
        {
            CPersClient* const c = CPersServiceImpl::getClientList()->find(SPersClientKey{"App", "If"});
            ASSERT_NE(nullptr, c);
            ASSERT_EQ(1u, c->sessions().size());
            // The key the service gave to this login; it differs from the id 1 that the client
            // chose.
            key = c->sessions()[0];
            // Queues a registration with the same key directly, as the client's own login would be
            // given a key by the stub. The scheduler deletes the process when it ends.
            CPersServiceImpl::getScheduler()->add(new CProcessClientRegister("App", "If", key, false));
        });
    ASSERT_TRUE(slogged("PersSrvDBG: ClientRegister: client App/If is already registered with sessionId=" +
                        std::to_string(key)));
    settle();
    EXPECT_TRUE(newData().empty());
    inCore(
        []
        {
            CPersClient* const c = CPersServiceImpl::getClientList()->find(SPersClientKey{"App", "If"});
            EXPECT_EQ(1u, c->sessions().size());
        });

    // A second session gets the loaded data without reading the files.
    for (char const* leaf : {"/pers_AppIf", "/pers_AppIf_0"})
    {
        // With the files gone, the second login can get its data only from what the service
        // already holds.
        std::remove((early + leaf).c_str());
        std::remove((normal + leaf).c_str());
    }
    login(2, "App");
    ASSERT_TRUE(coreLog().waitFor("data ", 2)) << coreLog().text();
    // The same packs as for the first login, now addressed to id 2; login 1 gets nothing again, or
    // there would be a second line.
    EXPECT_EQ(std::vector<std::string>{"data 2 8:e8 6:n6 4:e4 2:n2"}, newData());
    EXPECT_TRUE(slogged("PersSrvDBG: ClientRegister: second login AppID App, IntID If"));

    // The last unregistration clears the client's masks and, in full
    // operation, its cached slots; a slot whose write failed stays loaded
    // and marked for the next write.
    inCore(
        []
        {
            CPersClient* const c = CPersServiceImpl::getClientList()->find(SPersClientKey{"App", "If"});
            // Sets masks by hand that the test would otherwise have no cause for, so that their
            // later state says something about the unregistration.
            c->extraProfileMask.setSlot(10);
            c->unwrittenMask.setSlot(2);
            // Makes sure there is something to clear; an empty mask here would let the check below
            // pass without proof.
            EXPECT_FALSE(c->sentMask.isEmpty());
        });
    inClient(
        [this]
        {
            // Both sessions leave. The clean-up is tied to the last one, so the first alone must
            // not trigger it.
            mUser->getProxy()->unregisterLogin(1);
            mUser->getProxy()->unregisterLogin(2);
        });
    ASSERT_TRUE(slogged("PersSrvDBG: ::unregisterLogin SessionID", 2));
    // The trace is written when the request arrives, while the processes do their work later, so
    // the result has to be polled for.
    EXPECT_TRUE(fwtest::waitUntil(
        [&]
        {
            bool cleared = false;
            inCore(
                [&]
                {
                    CPersClient* const c = CPersServiceImpl::getClientList()->find(SPersClientKey{"App", "If"});
                    // Loaded slots minus the unwritten ones must come out empty. With slot 2
                    // marked, this allows just that slot to stay, and loadedMask() is asked
                    // separately whether it really did.
                    CIoSlotMask kept = c->loadedMask();
                    kept.andNot(c->unwrittenMask);
                    cleared = !c->hasSessions() && c->sentMask.isEmpty() && c->extraProfileMask.isEmpty() &&
                              c->unwrittenMask.isSet(2) && !c->releaseCache && kept.isEmpty() &&
                              c->loadedMask().isSet(2);
                });
            return cleared;
        },
        10000));
}
} // namespace

namespace
{
// Reads slot 2 of its client; the first of two ends at once, cancelling
// its read, so its completion must never arrive.
class CReadingProcess : public CProcess
{
public:
    // The counter is held by reference and belongs to the test, so it outlives the process, which
    // the scheduler deletes when it ends.
    CReadingProcess(CPersClient& client, bool endAtOnce, std::atomic<int>& completions)
        : CProcess(0x1u), mClient(client), mEndAtOnce(endAtOnce), mCompletions(completions)
    {
        // Sharing 0x40 and claiming nothing for itself lets two of these run together, since
        // admit() blocks a shared bit only against an exclusive one. While boot holds 0x4FFFF they
        // wait.
        setMasks(0x40u, 0u);
        setTimeout(0u);
        setName(endAtOnce ? "cancelled" : "reader");
    }
    void doStart() override
    {
        CIoSlotMask slot;
        slot.setSlot(2);
        // Starts the read and returns; the result is to come later through onRead(). Slot 2 must
        // not be loaded yet, or there would be no read to cancel.
        loadMissingSlots(mClient, slot, ProcessCallBack(this, &CReadingProcess::onRead));
        if (!mEndAtOnce)
            return;
        // Shows that a read is really on its way, so that the zero after the cancellation means
        // something.
        EXPECT_EQ(1, pendingReads());
        // Must come before done(), after which the scheduler deletes this object and a late
        // completion would call into freed memory.
        CPersServiceImpl::getIoGate()->cancelReads(this);
        EXPECT_EQ(0, pendingReads());
        done(false);
    }
    void onRead(CPersClient*, bool)
    {
        // Counted before done(), because the object may be deleted by the time that call returns.
        ++mCompletions;
        // The other kind has already ended in doStart() and must not end twice, so a stray
        // completion would be counted and nothing more.
        if (!mEndAtOnce)
            done(true);
    }

private:
    CPersClient& mClient;
    bool mEndAtOnce;
    std::atomic<int>& mCompletions;
};
} // namespace

TEST_F(PersCoreFiles, NoCompletionReachesAnEndedProcess)
{
    // Puts real content behind slot 2, so that the reads have a file to work on.
    prepareFiles();
    startCore({});
    // Counted in the service thread and read by the test body, hence atomic.
    std::atomic<int> cancelled(0), reader(0);
    inCore(
        [&]
        {
            // No client has logged in, so the entry has to be created. Both processes use the same
            // client and therefore the same slot.
            CPersClient* const c = CPersServiceImpl::getClientList()->findOrCreate(SPersClientKey{"App", "If"});
            // The cancelled process is queued first, so its read is ahead of the other one.
            CPersServiceImpl::getScheduler()->add(new CReadingProcess(*c, true, cancelled));
            CPersServiceImpl::getScheduler()->add(new CReadingProcess(*c, false, reader));
        });
    // The second read's completion comes after the first's on the one worker.
    ASSERT_TRUE(fwtest::waitUntil([&] { return reader.load() == 1; }, 10000));
    // Leaves room for a completion that is still under way between the threads before the count is
    // checked for zero.
    settle();
    EXPECT_EQ(0, cancelled.load());
    // The process did end by its own done(false), so the zero above is not due to a process that
    // never started.
    EXPECT_TRUE(slogged("PersSrvDBG: Done: false, cancelled"));
}

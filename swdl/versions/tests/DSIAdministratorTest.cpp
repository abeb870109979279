// The interface-watch administrator in this process against a real name
// registry, with providers as processes (versioninfo-probe serve): the
// match lists of each session as servers come and go, shared
// notifications, re-homed sharers, broken patterns, stray pulses and the
// receive thread's end.
#include <versions/DSIAdministratorStub.hpp>

#include <interfaces/DSIAdminClientBase.hpp>

#include <testkit/LineLog.hpp>
#include <testkit/ServiceThreads.hpp>

#include <transport/ZyDSIBaseThread.hpp>
#include <transport/ZyDSITables.hpp>

#include <corekit/ZyChannelAccess.hpp>

#include <sbclient/SBClient.h>

#include <gtest/gtest.h>

#include <plat/test/World.hpp>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
fwtest::CLineLog& adminLog()
{
    static fwtest::CLineLog log;
    return log;
}

unsigned short const ADMIN = 1, CLIENT = 2;
char const* const kAny = "[:alnum:]*";
char const* const kScope = "swdl_versions_CDSIAdministratorStub";

// Each answer as "reg <register id> <names, sorted, comma-separated>" ("-" for none).
class CAdminClient : public CDSIAdminClientBase
{
public:
    CAdminClient() : CDSIAdminClientBase("DSIAdministrator") {}
    void componentConnected(CZyProxyBase&) override { adminLog().add("admin connected"); }
    void componentDisconnected(CZyProxyBase&) override {}
    void responseReg(DSIAdmin::tInterfaceMatchList const& reg) override
    {
        std::vector<std::string> names;
        for (DSIAdmin::SInterfaceMatch const& m : reg)
        {
            names.push_back(m.mName.getBuffer());
        }
        std::sort(names.begin(), names.end());
        std::string text;
        for (std::string const& n : names)
        {
            text += (text.empty() ? "" : ",") + n;
        }
        adminLog().add("reg " + std::to_string(getLastSequenceNumber()) + " " + (text.empty() ? "-" : text));
    }
};

CZyComponentRegistry::CZyEntry const kAdminEntries[] = {
    {"DSIAdministrator.DSIAdmin", CZyComponentAddress(ADMIN, 1), 1, false, false, 1, 0, true, true, false, false},
};
CZyComponentRegistry const kAdminRegistry(kAdminEntries, 1);
ZyApplication::SZyDSIConfig const kAdminConfig = {nullptr, 0, nullptr, 0, 32767};
// The component as a program makes it, kept for the test's look at it.
std::atomic<CDSIAdministrator*> sAdmin(nullptr);
CZyComponent* createWatchedAdministrator()
{
    CDSIAdministrator* const admin = static_cast<CDSIAdministrator*>(createDSIAdministrator());
    sAdmin.store(admin);
    return admin;
}
CZyComponentMux::tCreator const kAdminCreators[] = {nullptr, &createWatchedAdministrator};
CZyComponentMux::tCreator const kNoAdminCreators[] = {nullptr};

std::string vic(char const* role)
{
    return std::string(role) + ".DSYSVersionInfoClient";
}

class DSIAdministratorTest : public fwtest::ServiceThreadTest
{
protected:
    void SetUp() override
    {
        std::vector<fwtest::SThreadRow> rows = defaultRows();
        rows.push_back({"NameregistryRxThread", 9, fwtest::defaultParam(), ""});
        bringUp(rows);
        adminLog().clear();
        mRegistry = fwtest::startNameregistry(world());
        ASSERT_TRUE(mRegistry);
        for (char const* point : {"insertNewSession", "NameregistryRxThread", "handleNameRegistryPulse"})
        {
            fwtest::setTraceLevel(
                point == std::string("handleNameRegistryPulse") ? "swdl_versions_CDSINameregistryRxThread" : kScope,
                point, 0xFF);
        }
        fwtest::setTraceLevel("swdl_versions_CDSINameregistryRxThread", "execute", 0xFF);
        fwtest::SServiceSetup const admin = {kAdminCreators, 2, CZyComponentAddress::invalid, kAdminRegistry,
                                             &kAdminConfig};
        fwtest::SServiceSetup const none = {kNoAdminCreators, 1, CZyComponentAddress::invalid, kAdminRegistry,
                                            &kAdminConfig};
        ASSERT_EQ(ADMIN, startServiceThread("EvA", admin));
        ASSERT_EQ(CLIENT, startServiceThread("EvB", none));
        runIn(CLIENT, [this] { mClient.reset(new CAdminClient); });
        ASSERT_TRUE(adminLog().waitFor("admin connected"));
    }
    void TearDown() override
    {
        if (mClient)
        {
            runIn(CLIENT, [this] { mClient.reset(); });
        }
        mProviders.clear();
        // the administrator first: it may still answer the client's thread
        joinServiceThread(ADMIN);
        ServiceThreadTest::TearDown();
        sAdmin.store(nullptr);
        mRegistry.reset();
        // The process's one registry handle reached this test's registry: the
        // next test's is a new one, as after a registry restart.
        CZyDSIBaseThread::sNameregistry.reopenIfGone();
        adminLog().clear();
    }

    void registerPatterns(int registerId, char const* role, char const* interface)
    {
        runIn(CLIENT,
              [&]
              {
                  mClient->notifyOn(DSIAdmin::UPD_ID_responseReg, true, registerId);
                  mClient->getProxy()->requestRegister(registerId, CZyString(role), CZyString(interface));
              });
    }
    void unregister(int registerId)
    {
        runIn(CLIENT, [&] { mClient->getProxy()->requestUnregister(registerId); });
    }
    // A provider process serving <role>.DSYSVersionInfoClient, once registered.
    plat::test::Process& startProvider(char const* role)
    {
        mProviders.push_back(world().spawn(
            "local", {plat::test::World::binary("versioninfo-probe"), "serve", std::string("--role=") + role}));
        EXPECT_TRUE(mProviders.back()->expect("ready"));
        return *mProviders.back();
    }
    // The answers of one registration so far.
    std::vector<std::string> answersOf(int registerId) const
    {
        return adminLog().with("reg " + std::to_string(registerId) + " ");
    }
    // The last answer of a registration is text, after count answers.
    bool waitAnswer(int registerId, std::string const& text, std::size_t count)
    {
        std::string const line = "reg " + std::to_string(registerId) + " " + text;
        return fwtest::waitUntil(
            [&]
            {
                std::vector<std::string> const a = answersOf(registerId);
                return a.size() >= count && a[count - 1] == line;
            },
            20000);
    }
    int watches()
    {
        int n = -1;
        runIn(ADMIN,
              [&n]
              {
                  CDSIAdministrator* const admin = sAdmin.load();
                  n = admin != nullptr ? admin->stub().watchCount() : -1;
              });
        return n;
    }
    void flush()
    {
        for (int round = 0; round < 3; ++round)
        {
            runIn(ADMIN, [] {});
            runIn(CLIENT, [] {});
        }
    }

    std::unique_ptr<plat::test::Process> mRegistry;
    std::vector<std::unique_ptr<plat::test::Process>> mProviders;
    std::unique_ptr<CAdminClient> mClient;
};
} // namespace

TEST_F(DSIAdministratorTest, ProvidersComeAndGo)
{
    registerPatterns(1, kAny, "DSYSVersionInfoClient");
    ASSERT_TRUE(waitAnswer(1, "-", 1)) << adminLog().text();
    startProvider("Alpha");
    ASSERT_TRUE(fwtest::waitUntil(
        [this] { return !answersOf(1).empty() && answersOf(1).back() == "reg 1 " + vic("Alpha"); }, 20000))
        << adminLog().text();
    startProvider("Beta");
    std::string const both = "reg 1 " + vic("Alpha") + "," + vic("Beta");
    ASSERT_TRUE(fwtest::waitUntil([&] { return answersOf(1).back() == both; }, 20000)) << adminLog().text();

    // A provider killed: the list lacks it; the last one gone: the empty list, once.
    ASSERT_TRUE(mProviders[1]->kill(SIGKILL));
    ASSERT_TRUE(fwtest::waitUntil([this] { return answersOf(1).back() == "reg 1 " + vic("Alpha"); }, 20000))
        << adminLog().text();
    ASSERT_TRUE(mProviders[0]->kill(SIGKILL));
    ASSERT_TRUE(fwtest::waitUntil([this] { return answersOf(1).back() == "reg 1 -"; }, 20000)) << adminLog().text();
    // One more provider: the first answer after the empty one holds it.
    std::size_t const before = answersOf(1).size();
    startProvider("Gamma");
    ASSERT_TRUE(fwtest::waitUntil([&] { return answersOf(1).size() > before; }, 20000));
    EXPECT_EQ("reg 1 " + vic("Gamma"), answersOf(1)[before]);
    EXPECT_EQ("reg 1 -", answersOf(1)[before - 1]);
}

TEST_F(DSIAdministratorTest, SharedNotificationFiltersPerSession)
{
    registerPatterns(1, kAny, kAny);
    ASSERT_TRUE(waitAnswer(1, "-", 1));
    registerPatterns(2, kAny, "DSYSVersionInfoClient");
    ASSERT_TRUE(waitAnswer(2, "-", 1));
    // One name-registry notification for both.
    EXPECT_EQ(1, watches());
    EXPECT_EQ(1, fwtest::countSlog(world(), "insertNewSession"));

    // A server outside the sharer's pattern: the owner hears it, the
    // sharer's list stays empty and it is told nothing.
    int const sb = SBOpen("/srv/nameregistry");
    ASSERT_GE(sb, 0);
    int const chid = plat_channel_create(0);
    SPartyID other;
    ASSERT_EQ(0, SBRegisterInterface(sb, "Other.Thing", 1, 0, chid, &other));
    ASSERT_TRUE(waitAnswer(1, "Other.Thing", 2)) << adminLog().text();

    startProvider("Alpha");
    ASSERT_TRUE(waitAnswer(1, vic("Alpha") + ",Other.Thing", 3)) << adminLog().text();
    ASSERT_TRUE(waitAnswer(2, vic("Alpha"), 2)) << adminLog().text();
    ASSERT_TRUE(mProviders[0]->kill(SIGKILL));
    ASSERT_TRUE(waitAnswer(1, "Other.Thing", 4)) << adminLog().text();
    ASSERT_TRUE(SBUnregisterInterface(sb, &other) == 0);
    ASSERT_TRUE(waitAnswer(1, "-", 5)) << adminLog().text();
    flush();
    EXPECT_EQ(std::vector<std::string>({"reg 2 -", "reg 2 " + vic("Alpha"), "reg 2 -"}), answersOf(2));
    SBClose(sb);
    plat_channel_destroy(chid);
}

TEST_F(DSIAdministratorTest, UnregisteredOwnerRehomesItsSharersAndBadPatternsGetNothing)
{
    registerPatterns(1, kAny, kAny);
    ASSERT_TRUE(waitAnswer(1, "-", 1));
    // A sharer whose pattern does not compile: no answer, now or later.
    registerPatterns(2, "(", kAny);
    registerPatterns(3, kAny, "DSYSVersionInfoClient");
    ASSERT_TRUE(waitAnswer(3, "-", 1));
    EXPECT_EQ(1, watches());

    unregister(1);
    flush();
    // The sharers are owners now: the broken one's notification is refused
    // by the registry, the other holds its own, and the old one is gone.
    EXPECT_EQ(1, watches());
    EXPECT_EQ(3, fwtest::countSlog(world(), "insertNewSession"));
    startProvider("Alpha");
    ASSERT_TRUE(waitAnswer(3, vic("Alpha"), 2)) << adminLog().text();
    flush();
    EXPECT_EQ(1u, answersOf(1).size());
    EXPECT_TRUE(answersOf(2).empty());
}

TEST_F(DSIAdministratorTest, StrayPulseIsDroppedAndTheEndJoinsTheThread)
{
    // A registration made again replaces its patterns and its notification.
    registerPatterns(1, kAny, "Nothing");
    ASSERT_TRUE(waitAnswer(1, "-", 1));
    registerPatterns(1, kAny, "DSYSVersionInfoClient");
    ASSERT_TRUE(waitAnswer(1, "-", 2));
    EXPECT_EQ(1, watches());
    int channel = -1;
    runIn(ADMIN, [&channel] { channel = sAdmin.load()->stub().channel(); });
    ASSERT_GE(channel, 0);
    int coid = -1;
    ASSERT_TRUE(ZyChannelAccess::attach(coid, channel, getpid(), 0));
    ASSERT_TRUE(ZyChannelAccess::sendPulse(coid, 4, 777));
    ASSERT_TRUE(fwtest::waitUntil([this] { return fwtest::countSlog(world(), "New server list for ID 777") == 1; }));
    plat_connect_detach(coid);
    // The thread goes on: a provider still reaches the session.
    startProvider("Alpha");
    ASSERT_TRUE(waitAnswer(1, vic("Alpha"), 3)) << adminLog().text();
    EXPECT_EQ(0, fwtest::countSlog(world(), "send  event for ID 777"));
    EXPECT_EQ(3u, answersOf(1).size());

    // The component's end: the quit message, then the join.
    runIn(CLIENT, [this] { mClient.reset(); });
    joinServiceThread(CLIENT);
    joinServiceThread(ADMIN);
    EXPECT_EQ(1, fwtest::countSlog(world(), "SZyDSIMessage::Quit received"));
    EXPECT_EQ(0, fwtest::countSlog(world(), "joining NameregistryRxThread failed"));
}

// A registry killed and started again: the watch is set at the new one, and
// a provider that registers there (before the watch or after) is told to the
// session.
TEST_F(DSIAdministratorTest, WatchesAreSetAgainAfterARegistryRestart)
{
    registerPatterns(1, kAny, "DSYSVersionInfoClient");
    ASSERT_TRUE(waitAnswer(1, "-", 1));
    ASSERT_TRUE(mRegistry->kill(SIGKILL));
    mRegistry->wait();
    mRegistry = fwtest::startNameregistry(world());
    ASSERT_TRUE(mRegistry);
    startProvider("Alpha");
    ASSERT_TRUE(waitAnswer(1, vic("Alpha"), 2)) << adminLog().text();
    EXPECT_EQ(1, watches());
}

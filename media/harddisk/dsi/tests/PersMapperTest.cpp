// The persistence mapper and its holder against a scripted DSYSPersistency
// server of the test, each on a connection thread of its own, through the
// name registry: the login, the receive policies, the packs sent back, the
// postponed store and the signals; and the data set reader on fixed bytes.
#include <hddmgr_dsi/DSIServiceImpl.hpp>
#include <hddmgr_dsi/HDDMgrDataPersHolder.hpp>
#include <hddmgr_dsi/HDDMgrDataPersMapper.hpp>

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_core/EnvironmentController.hpp>
#include <hddmgr_testkit/CallLog.hpp>
#include <hddmgr_testkit/Wait.hpp>

#include <interfaces/DSYSPersistencyDSIStub.hpp>

#include <plat/test/Probe.hpp>
#include <plat/test/World.hpp>
#include <svclink/DSIConnection.hpp>
#include <testkit/FrameworkTest.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

using hddmgr_test::SCallLog;
using NHDDMgrDSI::CHDDMgrDataPersHolder;
const int kWait = 10000;

std::string hex(const CZyBuffer& b)
{
    std::string out;
    for (unsigned i = 0; i < b.getSize(); ++i)
    {
        char two[4];
        std::snprintf(two, sizeof two, "%02x", b.getData()[i]);
        out += two;
    }
    return out;
}

std::string packText(const DSYSPersistency::PersistencyPack& p)
{
    char head[96];
    std::snprintf(head, sizeof head, "%u/%u/%u.%u.%u/0x%x/%u/", unsigned(p.id), unsigned(p.scope),
                  unsigned(p.versionMajor), unsigned(p.versionMinor), unsigned(p.versionPatch), unsigned(p.operation),
                  unsigned(p.index));
    return head + hex(p.data);
}

CZyBuffer bytes(const std::vector<uint8_t>& v)
{
    CZyBuffer b(unsigned(v.size()));
    if (!v.empty())
        b.copyTo(v.data(), unsigned(v.size()), 0);
    return b;
}

// The serialised environment record {flags 0x16, 215, 480, 3, 7}.
const std::vector<uint8_t> kRecord = {0x00, 0x16, 0x00, 0x00, 0x00, 0xd7, 0x00, 0xe0, 0x01,
                                      0x03, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00};
const char kRecordHex[] = "0016000000d700e0010300000007000000";

DSYSPersistency::PersistencyPack ourPack(uint16_t major = 1, uint32_t kind = 2)
{
    return DSYSPersistency::PersistencyPack(1, kind, major, 0, 0, 0, 0, bytes(kRecord));
}

DSYSPersistency::tPacks one(const DSYSPersistency::PersistencyPack& p)
{
    DSYSPersistency::tPacks packs;
    packs.push_back(p);
    return packs;
}

class CPersJob : public CDSIGenericFunction
{
public:
    explicit CPersJob(std::function<void()> f) : mF(std::move(f)) {}
    void operator()() override { mF(); }

private:
    std::function<void()> mF;
};

// The scripted service: records the requests, sends what the test asks.
class CScripted : public CDSYSPersistencyDSIStub
{
public:
    explicit CScripted(SCallLog& log) : CDSYSPersistencyDSIStub("Persistency", false, false, false), mLog(log) {}
    void registerLogin(CZyString const& app, CZyString const& client) override
    {
        // The session the notifications registered under the login's id.
        mSession = findSessionId(int(getCurrentRequestId()), getClientParty());
        mLog.add(std::string("login ") + app.getBuffer() + " " + client.getBuffer() +
                 (mSession >= 0 ? "" : " without session"));
    }
    // To the logged-in session only (server thread).
    void sendData(tZyUInt32 op, tZyUInt32 scope, DSYSPersistency::tPacks const& packs)
    {
        addActiveSession(mSession);
        informationReceiveData(op, scope, packs);
        clearActiveSessions();
    }
    void sendSignal(tZyUInt32 op, tZyUInt32 scope, tZyUInt32 signal)
    {
        addActiveSession(mSession);
        informationReceiveSignal(op, scope, signal);
        clearActiveSessions();
    }
    void requestStoreData(tZyUInt32 op, tZyInt32 scope, DSYSPersistency::tPacks const& packs) override
    {
        std::string s = "store " + std::to_string(op) + " " + std::to_string(scope);
        for (unsigned i = 0; i < packs.size(); ++i)
            s += " " + packText(packs[i]);
        mLog.add(s);
    }
    void unregisterLogin() override { mLog.add("logout"); }
    void requestOpenExtraProfile(tZyUInt32, tZyUInt8) override {}
    void requestCloseExtraProfile(tZyUInt32, tZyInt32, DSYSPersistency::tPacks const&) override {}
    void registerLoginWithRelease(CZyString const&, CZyString const&) override {}
    void unregisterLoginWithRelease() override {}
    void requestFlush(tZyUInt32, tZyUInt32, tZyInt32) override {}
    void requestImportProfile(tZyUInt32, tZyInt32, DSYSPersistency::tPacks const&, tZyUInt8) override {}
    void requestExportProfile(tZyUInt32, tZyUInt8) override {}

private:
    SCallLog& mLog;
    int mSession = -1;
};

// The mapper with its hooks recorded.
class CRecordingMapper : public CHDDMgrDataPersMapper
{
public:
    explicit CRecordingMapper(SCallLog& log) : CHDDMgrDataPersMapper("HDDMgr", "/opt/bin/diskwardd.exe"), mLog(log) {}

protected:
    void onConnected() override
    {
        login();
        mLog.add("connected");
    }
    void onInvalidate(uint32_t s) override { mLog.add("invalidate " + std::to_string(s)); }
    void onScopeDelivered(uint32_t s) override { mLog.add("delivered " + std::to_string(s)); }
    void onScopeMissing(uint32_t s) override { mLog.add("missing " + std::to_string(s)); }
    void onDataSetReceived(const HDDMgrData::EnvironmentData& d) override
    {
        mLog.add("received " + std::to_string(d.temperature) + " " + std::to_string(d.height));
    }

private:
    SCallLog& mLog;
};

class PersMapper : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enter("local");
        world.enableSlog("local");
        HMCommon::setVerbosity(3);
        registry = fwtest::startNameregistry(world);
        ASSERT_NE(registry, nullptr);
        server.add(scripted);
        serverThread = std::thread([this] { server.start(); });
    }
    void TearDown() override
    {
        if (clientThread.joinable())
        {
            client.stop(0);
            clientThread.join();
        }
        if (serverThread.joinable())
        {
            server.stop(0);
            serverThread.join();
        }
        HMCommon::setVerbosity(1);
    }
    void startClient(CDSIClient& c)
    {
        client.add(c);
        clientThread = std::thread([this] { client.start(); });
    }
    // Runs f on the server's thread.
    void onServer(std::function<void()> f) { ASSERT_TRUE(server.enqueueGenericFunction(new CPersJob(std::move(f)))); }
    int logged(const std::string& part) { return hddmgr_test::logCount(world, part); }
    bool waitLogged(const std::string& part, int n = 1)
    {
        return plat::test::waitUntil([&] { return logged(part) >= n; }, plat::test::scaledTimeout(kWait));
    }
    // The next store the server got.
    std::string nextStore()
    {
        std::unique_lock<std::mutex> l(requests.mutex);
        std::string out;
        requests.cond.wait_for(l, std::chrono::milliseconds(plat::test::scaledTimeout(kWait)),
                               [&]
                               {
                                   for (const std::string& c : requests.calls)
                                       if (c.rfind("store ", 0) == 0)
                                           return true;
                                   return false;
                               });
        for (auto it = requests.calls.begin(); it != requests.calls.end(); ++it)
            if (it->rfind("store ", 0) == 0)
            {
                out = *it;
                requests.calls.erase(it);
                break;
            }
        return out;
    }

    plat::test::World world;
    std::unique_ptr<plat::test::Process> registry;
    SCallLog requests;
    SCallLog hooks;
    CScripted scripted{requests};
    CDSIConnection server;
    CDSIConnection client;
    std::thread serverThread;
    std::thread clientThread;
};

TEST_F(PersMapper, LogsInWithTheProgramsLeafAndTakesTheRecord)
{
    CRecordingMapper mapper(hooks);
    startClient(mapper);
    ASSERT_TRUE(requests.waitFor("login diskwardd HDDMgr"));
    ASSERT_TRUE(plat::test::waitUntil([&] { return mapper.loginRequestId() >= 0; }, plat::test::scaledTimeout(kWait)));
    onServer([this] { scripted.sendData(7, 0x02, one(ourPack())); });
    ASSERT_TRUE(hooks.waitFor("delivered 2"));
    EXPECT_EQ(hooks.count("received 215 480"), 1u);
    EXPECT_EQ(hooks.count("missing 2"), 0u);
    // Stored from now on under the service's operation id.
    HDDMgrData::EnvironmentData d{0x16, 215, 480, 3, 7};
    mapper.setData(d, false);
    client.enqueueGenericFunction(new CPersJob([&] { mapper.doStoreData(0x02, false); }));
    EXPECT_EQ(nextStore(), std::string("store 7 2 1/2/1.0.0/0x0/0/") + kRecordHex);
    client.enqueueGenericFunction(new CPersJob([&] { mapper.logout(); }));
    EXPECT_TRUE(requests.waitFor("logout"));
    EXPECT_EQ(mapper.loginRequestId(), -1);
}

TEST_F(PersMapper, PacksItCannotReadGoBackMarked)
{
    CRecordingMapper mapper(hooks);
    startClient(mapper);
    ASSERT_TRUE(requests.waitFor("login diskwardd HDDMgr"));
    // Version 2.0, a foreign data set and a factory setting: none is read.
    DSYSPersistency::tPacks packs;
    packs.push_back(ourPack(2));
    packs.push_back(DSYSPersistency::PersistencyPack(5, 2, 1, 0, 0, 0, 0, bytes({1, 2})));
    packs.push_back(DSYSPersistency::PersistencyPack(3, 2, 1, 0, 0, 0x40, 0, bytes({})));
    onServer([&] { scripted.sendData(9, 0x02, packs); });
    const std::string store = nextStore();
    EXPECT_EQ(store,
              std::string("store 9 2 1/2/2.0.0/0x80/0/") + kRecordHex + " 5/2/1.0.0/0x80/0/0102 3/2/1.0.0/0xc0/0/")
        << store;
    ASSERT_TRUE(hooks.waitFor("delivered 2"));
    EXPECT_EQ(hooks.count("missing 2"), 0u);
    EXPECT_EQ(hooks.count("received 215 480"), 0u);
    EXPECT_EQ(logged("Received unknown dataSet with ID 5"), 1);
    EXPECT_EQ(logged("Received unknown/invalid FSID 0x       3"), 1);
}

TEST_F(PersMapper, ScopesZeroMakeTheNextDeliveryAMergeOnly)
{
    CRecordingMapper mapper(hooks);
    startClient(mapper);
    ASSERT_TRUE(requests.waitFor("login diskwardd HDDMgr"));
    ASSERT_TRUE(hooks.waitFor("connected"));
    hooks.take();
    onServer([&] { scripted.sendData(1, 0, DSYSPersistency::tPacks()); });
    ASSERT_TRUE(waitLogged("one-shot policy switch to merge for next informationReceiveData"));
    EXPECT_TRUE(hooks.take().empty());
    // Merge: no invalidation, no missing scopes, only what the packs carried.
    onServer([&] { scripted.sendData(2, 0x03, one(ourPack())); });
    ASSERT_TRUE(hooks.waitFor("delivered 2"));
    EXPECT_EQ(hooks.take(), (std::vector<std::string>{"received 215 480", "delivered 2"}));
    EXPECT_EQ(logged("informationReceiveData(policy=merge)"), 1);
    // Replace again: the requested scopes are invalidated and reported missing.
    onServer([&] { scripted.sendData(3, 0x03, DSYSPersistency::tPacks()); });
    ASSERT_TRUE(hooks.waitFor("delivered 2"));
    EXPECT_EQ(hooks.take(), (std::vector<std::string>{"invalidate 1", "invalidate 2", "received 215 480", "missing 1",
                                                      "missing 2", "delivered 1", "delivered 2"}));
}

TEST_F(PersMapper, SignalsStoreOrResetAndAnUnknownOneStoresNothing)
{
    CRecordingMapper mapper(hooks);
    startClient(mapper);
    ASSERT_TRUE(requests.waitFor("login diskwardd HDDMgr"));
    onServer([&] { scripted.sendSignal(4, 0x02, 9); });
    ASSERT_TRUE(waitLogged("Received unknown signal in client HDDMgr"));
    // Default level 1: the record becomes zeros, is handed over and stored.
    onServer([&] { scripted.sendSignal(5, 0x02, 3); });
    EXPECT_EQ(nextStore(), "store 5 2 1/2/1.0.0/0x0/0/0000000000000000000000000000000000");
    EXPECT_EQ(hooks.count("received 0 0"), 1u);
    // The unknown signal sent nothing before it.
    EXPECT_EQ(requests.take(), (std::vector<std::string>{"login diskwardd HDDMgr"}));
}

TEST_F(PersMapper, TheHolderPostponesAStoreUntilTheFirstDelivery)
{
    NHddMgrGeneral::CEnvironmentController env;
    NHddMgrGeneral::SEnvUpdate u;
    u.flags = NHddMgrGeneral::SEnvUpdate::FG_HEIGHT_UPDATE | NHddMgrGeneral::SEnvUpdate::FG_HEIGHT_VALID;
    u.height = 480;
    env.update(u);
    CHDDMgrDataPersHolder holder("HDDMgr", "diskwardd", &env);
    startClient(holder.mapper());
    ASSERT_TRUE(requests.waitFor("login diskwardd HDDMgr"));
    holder.sendInternalEvent(NHDDMgrDSI::EVENT_TRIGGER, nullptr);
    EXPECT_EQ(logged("Persistency is not ready to receive data, postpone..."), 1);
    onServer([&] { scripted.sendData(11, 0x02, DSYSPersistency::tPacks()); });
    const std::string store = nextStore();
    EXPECT_EQ(store.rfind("store 11 2 1/2/1.0.0/0x0/0/00", 0), 0u) << store;
    EXPECT_EQ(logged("Send postponed environment data to persistency..."), 1);
    // The shutdown notice logs out.
    holder.sendInternalEvent(NHDDMgrDSI::EVENT_SHUTDOWN, nullptr);
    EXPECT_TRUE(requests.waitFor("logout"));
}

// A mapper whose profile scopes hold one pack, id 10, "xyz"; the profiles
// it gets and the refusals are recorded.
class CProfileMapper : public CHDDMgrDataPersMapper
{
public:
    explicit CProfileMapper(SCallLog& log) : CHDDMgrDataPersMapper("HDDMgr", "diskwardd"), mLog(log) {}

protected:
    void onConnected() override { login(); }
    void onCollectProfile(uint32_t scope, DSYSPersistency::tPacks& packs) override
    {
        if (scope == SCOPE_NORMAL_PROFILE)
            packs.push_back(DSYSPersistency::PersistencyPack(10, scope, 1, 0, 0, 0, 0, bytes({'x', 'y', 'z'})));
    }
    void onProfileData(int profile, uint32_t, const DSYSPersistency::tPacks& packs) override
    {
        std::string s = "profile " + std::to_string(profile);
        for (unsigned i = 0; i < packs.size(); ++i)
            s += " " + std::to_string(packs[i].id) + ":" + hex(packs[i].data);
        mLog.add(s);
    }
    void onTransactionRefused(int profile, uint32_t updateId) override
    {
        mLog.add("refused " + std::to_string(profile) + " " + getUpdateIDString(updateId));
    }

private:
    SCallLog& mLog;
};

// The mapper against the real Persistency program in FullOp.
class PersMapperService : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enter("local");
        world.enableSlog("local");
        registry = fwtest::startNameregistry(world);
        ASSERT_NE(registry, nullptr);
        const std::string base = world.fsRoot("local") + "/var/opt/sys";
        for (size_t i = 1; i <= base.size(); ++i)
            if (i == base.size() || base[i] == '/')
                ::mkdir(base.substr(0, i).c_str(), 0755);
        persistency = world.spawn("local", {plat::test::World::binary("Persistency"), "--persstate=F"});
    }
    void TearDown() override
    {
        if (clientThread.joinable())
        {
            client.stop(0);
            clientThread.join();
        }
    }
    // f's answer, run on the connection's thread.
    bool onClient(std::function<bool()> f)
    {
        std::promise<bool> done;
        std::future<bool> result = done.get_future();
        client.enqueueGenericFunction(new CPersJob([&] { done.set_value(f()); }));
        return result.wait_for(std::chrono::milliseconds(plat::test::scaledTimeout(kWait))) ==
                   std::future_status::ready &&
               result.get();
    }

    plat::test::World world;
    std::unique_ptr<plat::test::Process> registry;
    std::unique_ptr<plat::test::Process> persistency;
    CDSIConnection client;
    std::thread clientThread;
};

TEST_F(PersMapperService, AProfileStoredByATransactionIsExportedBackAndABadOneRefused)
{
    SCallLog hooks;
    CProfileMapper mapper(hooks);
    client.add(mapper);
    clientThread = std::thread([this] { client.start(); });
    ASSERT_TRUE(plat::test::waitUntil([&] { return mapper.hasOperationId(); }, plat::test::scaledTimeout(kWait)));

    // Synchronised to profile 2: the end stores the profile scopes there.
    EXPECT_TRUE(onClient([&] { return mapper.startTransaction(); }));
    EXPECT_FALSE(onClient([&] { return mapper.startTransaction(); }));
    EXPECT_TRUE(onClient([&] { return mapper.syncTransaction2Profile(2); }));
    EXPECT_FALSE(onClient([&] { return mapper.syncTransaction2Profile(3); }));
    EXPECT_EQ(mapper.transactionState(), 4);
    EXPECT_TRUE(onClient([&] { return mapper.endTransaction(0); }));
    EXPECT_EQ(mapper.transactionState(), CHDDMgrDataPersMapper::TRANSACTION_NONE);

    // The export of profile 2 reads it back.
    EXPECT_TRUE(onClient([&] { return mapper.startTransaction(2, CHDDMgrDataPersMapper::TRANSACTION_EXPORT); }));
    ASSERT_TRUE(hooks.waitFor("profile 2 10:78797a"));
    EXPECT_EQ(mapper.transactionState(), 7);
    EXPECT_TRUE(onClient([&] { return mapper.endExportProfile(); }));
    EXPECT_EQ(mapper.transactionState(), CHDDMgrDataPersMapper::TRANSACTION_NONE);

    // A profile the service does not have: refused, and the transaction ends.
    EXPECT_TRUE(onClient([&] { return mapper.startTransaction(200, CHDDMgrDataPersMapper::TRANSACTION_EXPORT); }));
    ASSERT_TRUE(hooks.waitFor("refused 200 UPD_ID_requestExportProfile"));
    EXPECT_EQ(mapper.transactionState(), CHDDMgrDataPersMapper::TRANSACTION_NONE);
    EXPECT_EQ(hooks.count("profile 200"), 0u);
}

TEST(PersDataSet, ReadsExactlyOneWholeRecord)
{
    std::vector<uint8_t> two = kRecord;
    two.insert(two.end(), kRecord.begin(), kRecord.end());
    std::vector<uint8_t> skipped = {0x05, 0x07};
    skipped.insert(skipped.end(), kRecord.begin(), kRecord.end());
    std::vector<uint8_t> shortTail = kRecord;
    shortTail.insert(shortTail.end(), {0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    const struct
    {
        const char* name;
        std::vector<uint8_t> data;
        bool valid;
        int16_t temperature;
    } cases[] = {
        {"one record", kRecord, true, 215},
        {"non-zero bytes before the tag are skipped", skipped, true, 215},
        {"two records: the first is kept, but not valid", two, false, 215},
        {"a tag with 10 bytes behind it reads nothing", {0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, false, 0},
        {"a short tail after a record ends the scan", shortTail, true, 215},
        {"empty", {}, false, 0},
    };
    for (const auto& c : cases)
    {
        CHDDMgrDataPersMapper::CDataSetEnvironmentData set;
        EXPECT_EQ(set.read(c.data.data(), c.data.size()), c.valid) << c.name;
        EXPECT_EQ(set.data().temperature, c.temperature) << c.name;
    }
    EXPECT_EQ(CHDDMgrDataPersMapper::applicationNameOf("/opt/bin/diskwardd.exe"), "diskwardd");
    EXPECT_EQ(CHDDMgrDataPersMapper::applicationNameOf("diskwardd"), "diskwardd");
}

} // namespace

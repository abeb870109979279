// PageMirror between real processes: the name registry, the settings
// server's stand-in, PageMirror and a reader that follows the published
// change id and reads the page through the access object.
#include <pagemirror/SysetPageBld.h>

#include <catalogue/CodingTreeRoot.hpp>
#include <cfgpage/SysetShAccObj.h>

#include <plat/test/World.hpp>

#include <interfaces/DSYSSysetClientStoreDSIProxy.hpp>
#include <sbclient/SBClient.h>
#include <svclink/DSIConnection.hpp>

#include <tapclient/ZyTraceScopeDef.hpp>
#include <testkit/TraceTool.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <mutex>
#include <thread>
#include <vector>

using plat::test::Process;
using plat::test::World;

namespace
{
using Bytes = std::vector<uint8_t>;

int const kBound = 30000;

template <class F> bool waitUntil(F f)
{
    auto const until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBound);
    while (!f())
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

unsigned int lookupItems()
{
    NSysetMeta::tSysetMetaItemVector children;
    NSysetMeta::buildCodingTreeRoot()->selectChildren(NSysetMeta::ESysetMetaSearchType::Children,
                                                      NSysetMeta::CSysetMetaStorageTypes(15u), children);
    return children.size();
}

struct SItem
{
    uint32_t id;
    Bytes value;
};

// What the builder makes of a fresh image and these items, in order.
Bytes expectedImage(std::vector<SItem> const& items)
{
    static uint8_t image[8192];
    SysetPageBld_Context c = {image, 8192, &std::malloc, &std::free, nullptr};
    EXPECT_EQ(0, SysetPageBld_init(&c, lookupItems()));
    for (SItem const& i : items)
        EXPECT_EQ(0, SysetPageBld_setItem(&c, i.id, i.value.data(), static_cast<uint32_t>(i.value.size())));
    Bytes const out(image, image + SysetPageBld_usedSize(&c));
    SysetPageBld_release(&c);
    return out;
}

std::string exitText(int status)
{
    return WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status)) : "status " + std::to_string(status);
}

struct PageMirrorTest : ::testing::Test
{
    World world;
    std::unique_ptr<Process> registry, standin, mirror, reader;
    std::unique_ptr<fwtest::CTraceTool> tool;

    void SetUp() override
    {
        world.enableSlog("local");
        world.enter();
        registry = world.spawn("local", {World::binary("nameregistry"), "-d", "-p", "/srv/nameregistry"});
        int handle = -1;
        ASSERT_TRUE(waitUntil([&handle] { return (handle = SBOpen("/srv/nameregistry")) >= 0; }));
        SBClose(handle);
    }

    void TearDown() override
    {
        if (HasFailure())
            for (plat::test::SlogRecord const& r : world.slog("local"))
                if (mirror && r.pid == mirror->pid())
                    std::printf("PageMirror: %s\n", r.text.c_str());
        for (auto* p : {&reader, &mirror, &standin})
            if (*p && (*p)->running())
            {
                (*p)->kill(SIGKILL);
                (*p)->wait();
            }
    }

    // The trace server and viewer; before PageMirror, which then registers
    // its scopes with it.
    void startTrace()
    {
        tool.reset(new fwtest::CTraceTool(world));
        ASSERT_TRUE(tool->start());
    }

    // PageMirror's two trace points switched on at the viewer.
    void traceMirror()
    {
        ASSERT_TRUE(tool->waitForProcess(mirror->pid(), kBound));
        ASSERT_TRUE(tool->setScopeLevel(mirror->pid(), "sys_data_systemsettings_log_debug", ZyTraceLevel::MESSAGE));
        ASSERT_TRUE(tool->setScopeLevel(mirror->pid(), "sys_data_systemsettings_log_major", ZyTraceLevel::ERROR));
        // Commands reach the process in order: once this one is answered
        // the levels are in place.
        ASSERT_TRUE(tool->call(mirror->pid(), "ZyDebug_getQueueStates", 0, kBound).answered);
    }

    bool waitTraced(std::string const& needle) { return tool->waitForText(mirror->pid(), needle, kBound); }

    void startStandin()
    {
        standin = world.spawn("local", {World::binary("sysetsrv-standin")});
        ASSERT_TRUE(standin->expect("boot", nullptr, kBound));
    }

    void startMirror(std::vector<std::string> args = {})
    {
        args.insert(args.begin(), World::binary("PageMirror"));
        mirror = world.spawn("local", args);
    }

    void startReader(std::vector<std::string> args = {})
    {
        args.insert(args.begin(), World::binary("pagemirror-reader"));
        reader = world.spawn("local", args);
        ASSERT_TRUE(reader->expect("ready", nullptr, kBound));
        ASSERT_TRUE(reader->expect("connected", nullptr, kBound));
    }

    // The whole stack, registered at the stand-in.
    void startAll(std::vector<std::string> mirrorArgs = {}, std::vector<std::string> readerArgs = {})
    {
        startStandin();
        startMirror(mirrorArgs);
        ASSERT_TRUE(standin->expect("register", nullptr, kBound));
        startReader(readerArgs);
    }

    void notify(std::string const& fields)
    {
        ASSERT_TRUE(standin->writeLine("notify " + fields));
        ASSERT_TRUE(standin->expect("sent", nullptr, kBound));
    }

    Bytes page(std::string const& name = "/sysetpage") const
    {
        std::ifstream f(world.nodeDir("local") + "/shm" + name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

    uint32_t accessChangeId(char const* name = "/sysetpage-lock")
    {
        SysetShAccObj* obj = nullptr;
        EXPECT_EQ(0, SysetShAccObj_attach(name, &obj));
        return obj != nullptr ? obj->changeId : 0;
    }

    int mirrorLogged(std::string const& needle) const
    {
        int n = 0;
        for (plat::test::SlogRecord const& r : world.slog("local"))
            n += mirror && r.pid == mirror->pid() && r.text.find(needle) != std::string::npos ? 1 : 0;
        return n;
    }

    bool waitLogged(std::string const& needle)
    {
        return waitUntil([&] { return mirrorLogged(needle) > 0; });
    }

    static Bytes head(Bytes const& b, std::size_t n) { return Bytes(b.begin(), b.begin() + std::min(n, b.size())); }
};

TEST_F(PageMirrorTest, WritesNotificationThenPublishesItsChangeId)
{
    startAll();
    uint32_t const before = accessChangeId();
    // Data group 0x10 (gets the coding-block version 0x0304 in front), an
    // adjust item and a key.
    notify("77 0 1 2 0x0304 4 10=AABB 40000001=CC 80000002=DD");
    std::string line;
    // The early subscriber's first answer is this write's id.
    ASSERT_TRUE(reader->expect("changeId", &line, kBound));
    EXPECT_EQ("changeId 77 state 2 page " + std::to_string(before + 1), line.substr(0, line.rfind(' ')));
    Bytes const want = expectedImage({{0x10, {0x04, 0x03, 0xAA, 0xBB}}, {0x40000001, {0xCC}}, {0x80000002, {0xDD}}});
    EXPECT_EQ(want, head(page(), want.size()));
    EXPECT_EQ(before + 1, accessChangeId());
}

TEST_F(PageMirrorTest, OverflowFailsAndKeepsPageAndChangeId)
{
    startAll();
    notify("1 0 0 0 1 0 80000001=01");
    ASSERT_TRUE(reader->expect("changeId 1 ", nullptr, kBound));
    Bytes const good = page();
    uint32_t const id = accessChangeId();
    notify("2 0 0 0 1 0 80000003=" + std::string(2 * 8190, 'E'));
    ASSERT_TRUE(waitLogged("CPageMirrorJobUpdate::execute Failed add id: 0x80000003"));
    EXPECT_EQ(good, page());
    EXPECT_EQ(id, accessChangeId());
    notify("3 0 0 0 1 0 80000004=02");
    std::string line;
    ASSERT_TRUE(reader->expect("changeId", &line, kBound));
    EXPECT_EQ(0u, line.find("changeId 3 ")) << line;
}

TEST_F(PageMirrorTest, CleanWithoutKeysWritesFreeTableInOrder)
{
    startAll();
    notify("1 0 0 0 1 0 80000001=01");
    ASSERT_TRUE(reader->expect("changeId 1 ", nullptr, kBound));
    // Twenty updates, then a clean: the clean comes after them, not under them.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(standin->writeLine("notify " + std::to_string(10 + i) + " 0 0 0 1 0 8000000" +
                                       std::to_string(i % 8) + "=0102"));
    uint32_t const id = accessChangeId();
    notify("99 1 0 0 1 0");
    ASSERT_TRUE(reader->expect("changeId 99 ", nullptr, kBound));
    Bytes const want = expectedImage({});
    EXPECT_EQ(want, head(page(), want.size()));
    EXPECT_GT(accessChangeId(), id);
    EXPECT_EQ(0, mirrorLogged("CPageMirrorJobUpdate::execute Failed"));
    // A sanitizer report would end it with another status.
    ASSERT_TRUE(mirror->kill(SIGTERM));
    EXPECT_EQ("exit 255", exitText(mirror->wait(kBound)));
}

TEST_F(PageMirrorTest, PageOptionsNameTheTargets)
{
    startAll({"--syset-page=/otherpage", "--syset-pagelock=/otherlock"},
             {"--syset-page=/otherpage", "--syset-pagelock=/otherlock"});
    notify("5 0 0 0 1 0 80000001=01");
    std::string line;
    ASSERT_TRUE(reader->expect("changeId", &line, kBound));
    EXPECT_EQ(0u, line.find("changeId 5 state 2 page 1 ")) << line;
    EXPECT_EQ(1u, accessChangeId("/otherlock"));
    EXPECT_TRUE(page("/sysetpage").empty());
}

TEST_F(PageMirrorTest, BadOptionAndTerminateExitWith255)
{
    for (std::string const arg : {"--syset-page", "--syset-pagelock"})
    {
        startMirror({arg});
        EXPECT_EQ("exit 255", exitText(mirror->wait(kBound))) << arg;
        EXPECT_EQ(1, mirrorLogged("invalid option: '" + arg + "'")) << arg;
    }
    startStandin();
    startMirror();
    ASSERT_TRUE(standin->expect("register", nullptr, kBound));
    ASSERT_TRUE(mirror->kill(SIGTERM));
    EXPECT_EQ("exit 255", exitText(mirror->wait(kBound)));
}

TEST_F(PageMirrorTest, RegistersOnceAgainAfterServerRestart)
{
    startTrace();
    startAll();
    traceMirror();
    standin->kill(SIGKILL);
    standin->wait();
    ASSERT_TRUE(waitTraced("CPageMirror::componentDisconnected '"));
    startStandin();
    ASSERT_TRUE(standin->expect("register", nullptr, kBound));
    ASSERT_TRUE(waitTraced("CPageMirror::componentConnected '"));
    notify("8 0 0 0 1 0 80000001=01");
    std::string line;
    ASSERT_TRUE(reader->expect("changeId", &line, kBound));
    EXPECT_EQ(0u, line.find("changeId 8 ")) << line;
    // Nothing more than one registration reached the new server.
    ASSERT_TRUE(standin->writeLine("notify 9 0 0 0 1 0"));
    ASSERT_TRUE(standin->expect("sent", &line, kBound));
    EXPECT_EQ("sent 9 to 1", line);
}

// The component's texts reach the trace server under its scope once the
// viewer switches the points on; errors also stay in the system log.
TEST_F(PageMirrorTest, TracesNotificationsAndJobOutcomes)
{
    startTrace();
    startAll();
    traceMirror();
    notify("77 0 0 0 1 0 10=AA 80000002=DD");
    EXPECT_TRUE(waitTraced("CPageMirror::processEvent DSYSSysetProxy changeId: 77, keys: 2, do clean : false"));
    EXPECT_TRUE(waitTraced("CPageMirror::processEvent JobUpdate success, changeId: 77"));
    notify("78 1 0 0 1 0 80000003=" + std::string(2 * 8190, 'E'));
    EXPECT_TRUE(waitTraced("CPageMirror::processEvent DSYSSysetProxy changeId: 78, keys: 1, do clean : true"));
    EXPECT_TRUE(waitTraced("CPageMirrorJobUpdate::execute Failed add id: 0x80000003, size: 8190, buildRes: "));
    EXPECT_TRUE(waitTraced("CPageMirror::processEvent JobUpdate failed, changeId: 78"));
    EXPECT_EQ(1, mirrorLogged("CPageMirrorJobUpdate::execute Failed add id: 0x80000003, size: 8190"));
    // Debug texts are trace only.
    EXPECT_EQ(0, mirrorLogged("processEvent JobUpdate"));
    EXPECT_EQ(1, mirrorLogged("CPageMirror::ctor build id 'DMBUILDID:SYSET:30'"));
}
// A store client of the settings server on a connection of the test's own.
class CStoreClient : public CDSYSSysetClientStoreDSIProxy
{
public:
    CStoreClient() : CDSYSSysetClientStoreDSIProxy("SysetSrv") {}
    void componentConnected() override
    {
        setNotification(DSYSSysetClientStore::UPD_ID_storedChangeId);
        connected.set_value();
    }
    void componentDisconnected() override {}
    void responseStore(tZyUInt32 result) override { add("response " + std::to_string(result)); }
    void onStoredChangeIdUpdate(tZyUInt32 value, DSI::DataStateType state) override
    {
        add("storedChangeId " + std::to_string(state) + " " + std::to_string(value));
    }
    bool waitFor(std::string const& line)
    {
        return waitUntil(
            [&]
            {
                std::lock_guard<std::mutex> g(mutex);
                return std::find(lines.begin(), lines.end(), line) != lines.end();
            });
    }
    std::promise<void> connected;

private:
    void add(std::string const& line)
    {
        std::lock_guard<std::mutex> g(mutex);
        lines.push_back(line);
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST_F(PageMirrorTest, StoredKeyValuesReachThePageWithANewChangeId)
{
    startAll();
    notify("5 0 4 2 1566 65535 80000001=01");
    ASSERT_TRUE(reader->expect("changeId 5 ", nullptr, kBound));
    CDSIConnection connection;
    CStoreClient client;
    connection.add(client);
    std::thread dsi([&] { connection.start(); });
    ASSERT_EQ(std::future_status::ready, client.connected.get_future().wait_for(std::chrono::milliseconds(kBound)));
    DSYSSysetTypes::KeyValues values;
    uint8_t const on = 1, two = 2;
    CZyBuffer key(1), adjust(1);
    key.copyTo(&on, 1, 0);
    adjust.copyTo(&two, 1, 0);
    values.push_back(DSYSSysetTypes::KeyValue(0xF0003042u, key));
    values.push_back(DSYSSysetTypes::KeyValue(0x80000001u, adjust));
    EXPECT_NE(0xFFFFFFFFu, client.requestStore(values, DSYSSysetTypes::DataVersion(4, 2, 1566, 0xFFFF)));
    ASSERT_TRUE(standin->expect("store 2", nullptr, kBound));
    std::string line;
    ASSERT_TRUE(standin->expect("sent", &line, kBound));
    EXPECT_EQ("sent 6 to 1", line);
    EXPECT_TRUE(client.waitFor("response 0"));
    EXPECT_TRUE(client.waitFor("storedChangeId 2 6"));
    ASSERT_TRUE(reader->expect("changeId", &line, kBound));
    EXPECT_EQ(0u, line.find("changeId 6 state 2 ")) << line;
    Bytes const want = expectedImage({{0x80000001, {0x01}}, {0xF0003042, {0x01}}, {0x80000001, {0x02}}});
    EXPECT_EQ(want, head(page(), want.size()));
    // A registration made later gets the stored values too.
    mirror->kill(SIGKILL);
    mirror->wait();
    startMirror();
    ASSERT_TRUE(standin->expect("sent 6 to 1", nullptr, kBound));
    connection.stop(0);
    dsi.join();
    connection.remove(client);
}
} // namespace

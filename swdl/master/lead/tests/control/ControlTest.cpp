// The control interface, the ODX bridge and the media detection: FlashLead's
// control root in a test process with a DSYSSwdlControl client beside it
// (swdlcontrol_ControlHost), odxupd-standin as the ODX update service and
// contentwatch-fake as the media detector.
#include "../LeadWorld.hpp"

#include <csignal>

namespace leadtest
{
namespace
{
class ControlHost : public ::testing::Test
{
protected:
    ControlHost() : world("node local 1\n") {}
    void SetUp() override
    {
        world.enableSlog("local");
        world.enter();
        registry = fwtest::startNameregistry(world);
        ASSERT_TRUE(registry);
        odx = startOdx();
        host = world.spawn("local", {World::binary("swdlcontrol_ControlHost")});
        ASSERT_TRUE(host->expect("ready", nullptr, kWait));
        ASSERT_TRUE(host->expect("connected", nullptr, kWait));
        // The root's ODX handler subscribes to the service's four attributes.
        waitOdxConnected(*odx);
    }
    void TearDown() override
    {
        if (!HasFailure())
            return;
        for (plat::test::SlogRecord const& r : world.slog("local"))
            std::printf("slog: %s\n", r.text.c_str());
    }

    std::unique_ptr<Process> startOdx()
    {
        std::unique_ptr<Process> p = world.spawn("local", {World::binary("odxupd-standin")});
        EXPECT_TRUE(p->expect("ready", nullptr, kWait));
        return p;
    }
    static void waitOdxConnected(Process& p)
    {
        for (char const* id : {"notify c0000000", "notify c0000001", "notify c0000002", "notify c0000003"})
            ASSERT_EQ(id, next(p)) << id;
    }
    static std::string next(Process& p)
    {
        std::string l;
        EXPECT_TRUE(p.readLine(l, kWait));
        return l;
    }
    // A command of odxupd-standin, done.
    void tellOdx(std::string const& command)
    {
        ASSERT_TRUE(odx->writeLine(command));
        ASSERT_EQ("done " + command.substr(0, command.find(' ')), next(*odx));
    }
    // A request of the client, sent; its answer is the host's next line.
    std::string ask(std::string const& command)
    {
        EXPECT_TRUE(host->writeLine(command));
        EXPECT_EQ("sent " + command.substr(0, command.find(' ')), next(*host));
        return command;
    }
    int slog(std::string const& needle)
    {
        int n = 0;
        for (plat::test::SlogRecord const& r : world.slog("local"))
            n += r.text.find(needle) != std::string::npos ? 1 : 0;
        return n;
    }
    bool waitSlog(std::string const& needle, int count = 1)
    {
        return fwtest::waitUntil([&] { return slog(needle) >= count; }, plat::test::scaledTimeout(kWait));
    }

    World world;
    std::unique_ptr<Process> registry, odx, host;
};

char const kEmptyUpdate[] = "name= number=0 byte1=0 byte2=0 versions=0 modules=0 updates=0 text=";
} // namespace

TEST_F(ControlHost, RequestsGoToTheOdxService)
{
    // Made once, at the root's start.
    EXPECT_EQ(1, slog("COdxfUpdIfHandler created"));
    EXPECT_EQ(0, slog("[SWDL Control] isActive"));

    ask("start 5");
    EXPECT_EQ("request update 5", next(*odx));
    // Both start requests wait for the same answer.
    ask("content 6 xyz");
    EXPECT_EQ("failed 1 517", next(*host));
    tellOdx("result 1 a 2 b");
    EXPECT_EQ("resp result 1 a 2 b", next(*host));
    // The content is not passed on: the same request as a start.
    ask("content 5 anything");
    EXPECT_EQ("request update 5", next(*odx));
    tellOdx("result 0 x 0 y");
    EXPECT_EQ("resp result 0 x 0 y", next(*host));

    // The answers' update records are always empty ones.
    ask("deps 7");
    EXPECT_EQ("request deps 7", next(*odx));
    tellOdx("deps full");
    EXPECT_EQ(std::string("resp deps ") + kEmptyUpdate, next(*host));
    ask("info 3");
    EXPECT_EQ("request info 3", next(*odx));
    tellOdx("info full");
    EXPECT_EQ(std::string("resp info ") + kEmptyUpdate, next(*host));

    // Not served: an error answer, so the next one is not busy.
    ask("find");
    EXPECT_EQ("failed 5 516", next(*host));
    ask("find");
    EXPECT_EQ("failed 5 516", next(*host));
    // No answer at all, never busy.
    ask("abort");
    ask("abort");
    EXPECT_TRUE(waitSlog("requestAbortUpdate is not served", 2));

    // The service refuses: the client is told.
    ask("start 9");
    EXPECT_EQ("request update 9", next(*odx));
    tellOdx("fail update");
    EXPECT_EQ("failed 0 516", next(*host));
    ask("info 4");
    EXPECT_EQ("request info 4", next(*odx));
    tellOdx("fail info");
    EXPECT_EQ("failed 3 516", next(*host));

    EXPECT_EQ(1, slog("COdxfUpdIfHandler created"));
    EXPECT_EQ(1, slog("[SWDL Control] isActive"));

    // The service is down: answered at once. Back: served again, with the
    // attributes subscribed anew.
    ASSERT_TRUE(odx->kill(SIGKILL));
    odx->wait(kWait);
    ASSERT_TRUE(waitSlog("ODX update service disconnected"));
    ask("start 4");
    EXPECT_EQ("failed 0 516", next(*host));
    ask("deps 4");
    EXPECT_EQ("failed 4 516", next(*host));
    odx = startOdx();
    waitOdxConnected(*odx);
    ask("start 4");
    EXPECT_EQ("request update 4", next(*odx));
}

TEST_F(ControlHost, AttributesOfTheOdxService)
{
    for (char const* id : {"c0000000", "c0000001", "c0000002", "c0000003"})
        ask(std::string("notify ") + id);
    // Each row's update and the host's next line; a row without one
    // forwards nothing, which the next row's line shows.
    struct
    {
        char const* update;
        char const* line;
    } const rows[] = {
        {"active 1", nullptr},
        {"mounts", "attr mounts 2 []"},
        {"mounts", "attr mounts 2 []"},
        {"mounts 4 1", "attr mounts 2 [4 1]"},
        {"progress 3 1", "attr progress 2 state=3 list1=[] list2=[(,1)] list3=[]"},
        {"progress 3 1", nullptr},
        {"module 1 a 2 b", "attr module 2 1 a 2 b"},
        {"module 1 a 2 b", nullptr},
        {"module 2 a 2 b", "attr module 2 2 a 2 b"},
    };
    for (auto const& r : rows)
    {
        SCOPED_TRACE(r.update);
        tellOdx(r.update);
        if (r.line != nullptr)
        {
            EXPECT_EQ(r.line, next(*host));
        }
    }
    ASSERT_TRUE(waitSlog("ODX service isActive=1"));

    // An answer of the service for a client that is gone reaches nobody.
    ask("info 3");
    EXPECT_EQ("request info 3", next(*odx));
    ASSERT_TRUE(host->writeLine("renew"));
    ASSERT_EQ("connected", next(*host));
    tellOdx("info full");
    ASSERT_TRUE(waitSlog("[SWDL Control] responseUpdateInfo"));
    ask("notify c0000003");
    EXPECT_EQ("attr module 2 2 a 2 b", next(*host));
}

TEST_F(ControlHost, UpdateMediaOfTheMediaDetector)
{
    std::unique_ptr<Process> media = world.spawn("local", {World::binary("contentwatch-fake")});
    ASSERT_TRUE(media->expect("ready", nullptr, kWait));
    std::string line;
    ASSERT_TRUE(media->expect("request register SW_ODX_UPD session ", &line, kWait));
    auto tell = [&](std::string const& command)
    {
        ASSERT_TRUE(media->writeLine(command));
        ASSERT_TRUE(media->expect("done " + command.substr(0, command.find(' ')), nullptr, kWait));
    };
    // The rules' state at registration: two media carry updates.
    tell("rules 0:SW_ODX_UPD:/fs/usb0 1:SW_ODX_UPD:/fs/x 0:OTHER:/fs/y 0:SW_ODX_UPD:/fs/sd0");
    EXPECT_EQ("request add /fs/usb0", next(*odx));
    EXPECT_EQ("request add /fs/sd0", next(*odx));
    // Changes: only a match and an unmatch of the rule go on.
    struct
    {
        char const* report;
        char const* request;
    } const rows[] = {
        {"media 1 SW_ODX_UPD /fs/usb0", "request remove /fs/usb0"},
        {"media 2 SW_ODX_UPD /fs/init", nullptr},
        {"media 0 OTHER /fs/other", nullptr},
        {"media 0 SW_ODX_UPD /fs/usb1", "request add /fs/usb1"},
    };
    for (auto const& r : rows)
    {
        SCOPED_TRACE(r.report);
        tell(r.report);
        if (r.request != nullptr)
        {
            EXPECT_EQ(r.request, next(*odx));
        }
    }
    EXPECT_EQ(1, slog("Following Rule is Initialising: SW_ODX_UPD with Mountpoint: /fs/init"));
    EXPECT_EQ(1, slog("Following Rule is Initialising: OTHER with Mountpoint: /fs/other"));
    EXPECT_EQ(1, slog("Following Rule MATCHED initially: SW_ODX_UPD with Mountpoint: /fs/sd0"));

    // A new media detector: the rule is registered again.
    ASSERT_TRUE(media->kill(SIGKILL));
    media->wait(kWait);
    media = world.spawn("local", {World::binary("contentwatch-fake")});
    ASSERT_TRUE(media->expect("request register SW_ODX_UPD session ", nullptr, kWait));
    tell("media 0 SW_ODX_UPD /fs/again");
    EXPECT_EQ("request add /fs/again", next(*odx));
}
} // namespace leadtest

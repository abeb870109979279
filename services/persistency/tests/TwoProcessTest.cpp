// A client process and a server process of the persistency interfaces in a
// fresh world with its name registry.
#include <plat/test/World.hpp>
#include <plat/fd.h>

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using plat::test::Process;
using plat::test::World;

namespace
{
int const kPersWait = 20000;

class PersTwoProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enableSlog("local");
        world.enter();
        registry = world.spawn("local", {World::binary("nameregistry"), "-d", "-p", "/srv/nameregistry"});
        // Ready once its path can be opened.
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int fd = -1;
        while ((fd = plat_open("/srv/nameregistry", O_RDONLY)) < 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (fd < 0)
        {
            std::string line, all;
            while (registry->readLine(line, 200))
                all += line + "\n";
            FAIL() << "no name registry: " << all;
        }
        plat_close(fd);
        server = world.spawn("local", {World::binary("persistency_PersIfServer")});
        ASSERT_TRUE(server->expect("ready", nullptr, kPersWait));
        client = world.spawn("local", {World::binary("persistency_PersIfClient")});
        ASSERT_TRUE(client->expect("ready", nullptr, kPersWait));
        ASSERT_TRUE(client->writeLine("start"));
        std::set<std::string> connected;
        std::string line;
        while (connected.size() < 3 && client->readLine(line, kPersWait))
        {
            if (line == "client connected" || line == "admin connected" || line == "fsc connected")
                connected.insert(line);
        }
        ASSERT_EQ(3u, connected.size());
    }

    void TearDown() override
    {
        if (client)
        {
            client->writeLine("quit");
            client->wait(kPersWait);
        }
        if (server)
        {
            server->writeLine("quit");
            server->wait(kPersWait);
        }
        if (registry)
            registry->kill(SIGTERM);
    }

    // The lines up to the first that begins with marker, that one included.
    static std::vector<std::string> linesUntil(Process& p, std::string const& marker)
    {
        std::vector<std::string> lines;
        std::string line;
        while (p.readLine(line, kPersWait))
        {
            lines.push_back(line);
            if (line.compare(0, marker.size(), marker) == 0)
                break;
        }
        return lines;
    }

    World world;
    std::unique_ptr<Process> registry;
    std::unique_ptr<Process> server;
    std::unique_ptr<Process> client;
};
} // namespace

TEST_F(PersTwoProcessTest, RequestsArriveWithTheirPayloadAndAFlushIsBusyWhilePending)
{
    ASSERT_TRUE(client->writeLine("login 1 App IfOne"));
    EXPECT_TRUE(server->expect("login App IfOne key 256", nullptr, kPersWait));
    ASSERT_TRUE(client->writeLine("store 77 2"));
    EXPECT_TRUE(server->expect("store 77 4 2 0:p0 1:p1", nullptr, kPersWait));
    ASSERT_TRUE(client->writeLine("store 78 0"));
    EXPECT_TRUE(server->expect("store 78 4 0", nullptr, kPersWait));

    ASSERT_TRUE(client->writeLine("flush 5"));
    EXPECT_TRUE(server->expect("flush 1 5 4", nullptr, kPersWait));
    ASSERT_TRUE(client->writeLine("flush 6"));
    EXPECT_TRUE(client->expect("flush failed 517", nullptr, kPersWait));
    // Store data is never busy.
    ASSERT_TRUE(client->writeLine("store 79 1"));
    EXPECT_TRUE(server->expect("store 79 4 1 0:p0", nullptr, kPersWait));
    ASSERT_TRUE(server->writeLine("answer"));
    std::vector<std::string> const lines = linesUntil(*client, "flush 0");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("flush 0 5", lines.back());
}

TEST_F(PersTwoProcessTest, ProfileNotificationWaitsForTheFirstValue)
{
    ASSERT_TRUE(client->writeLine("notify-profile"));
    // A request behind the notify request: once it is served, the notify was too.
    ASSERT_TRUE(client->writeLine("login 1 App If"));
    ASSERT_TRUE(server->expect("login App If key 256", nullptr, kPersWait));
    ASSERT_TRUE(server->writeLine("profile 3"));
    std::vector<std::string> const lines = linesUntil(*client, "profile ");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("profile 3 state 2", lines.back());
}

TEST_F(PersTwoProcessTest, KilledClientIsLoggedOutOncePerSession)
{
    ASSERT_TRUE(client->writeLine("login 1 App IfOne"));
    ASSERT_TRUE(server->expect("login App IfOne key 256", nullptr, kPersWait));
    ASSERT_TRUE(client->writeLine("login 2 App IfTwo"));
    ASSERT_TRUE(server->expect("login App IfTwo key 257", nullptr, kPersWait));
    ASSERT_TRUE(client->kill(SIGKILL));
    client->wait(kPersWait);
    client.reset();
    std::multiset<std::string> keys;
    std::string line, seen;
    while (keys.size() < 2 && server->readLine(line, kPersWait))
    {
        seen += line + "; ";
        if (line.compare(0, 10, "unregister") == 0)
            keys.insert(line);
    }
    EXPECT_EQ((std::multiset<std::string>{"unregister key 256", "unregister key 257"}), keys) << seen;
    // No third one comes: the server answers a command of its own first.
    ASSERT_TRUE(server->writeLine("noop"));
    std::vector<std::string> const rest = linesUntil(*server, "done noop");
    for (std::string const& l : rest)
        EXPECT_NE(0, l.compare(0, 10, "unregister")) << l;
}

TEST_F(PersTwoProcessTest, RequestOfAnUnknownUpdateIdIsIgnored)
{
    ASSERT_TRUE(client->writeLine("unknown 10"));
    ASSERT_TRUE(client->writeLine("unknown 4096"));
    ASSERT_TRUE(client->writeLine("store 80 1"));
    // The store behind them is the next thing the server reports.
    std::string line;
    ASSERT_TRUE(server->readLine(line, kPersWait));
    EXPECT_EQ("store 80 4 1 0:p0", line);
}

TEST_F(PersTwoProcessTest, EveryRequestOfBothInterfacesArrivesWithItsPayload)
{
    struct Row
    {
        char const* command; // to the client
        char const* arrival; // the server's next line
    };
    Row const rows[] = {
        {"login 4 App If", "login App If key 256"},
        {"registerLoginWithRelease 3 AppR IfR", "login-release AppR IfR key 257"},
        {"unregisterLoginWithRelease 3", "unregister-release key 257"},
        {"unregisterLogin 4", "unregister key 256"},
        {"requestOpenExtraProfile 11 2", "requestOpenExtraProfile 11 2"},
        {"requestCloseExtraProfile 12 5 2", "requestCloseExtraProfile 12 5 2 0:p0 1:p1"},
        {"requestImportProfile 13 6 1 3", "requestImportProfile 13 6 1 0:p0 profile 3"},
        {"requestExportProfile 14 1", "requestExportProfile 14 1"},
        {"requestSetState 7", "requestSetState 7"},
        {"requestSetProfile 2", "requestSetProfile 2"},
        {"requestCopyProfile 1 2", "requestCopyProfile 1 2"},
        {"requestSignal 4 9 2", "requestSignal 4 9 2 A0/I0 A1/I1"},
        {"requestDeleteProfiles 1 4 2", "requestDeleteProfiles 1 A0/I0 4 2"},
    };
    for (Row const& row : rows)
    {
        ASSERT_TRUE(client->writeLine(row.command));
        std::string line;
        ASSERT_TRUE(server->readLine(line, kPersWait)) << row.command;
        EXPECT_EQ(row.arrival, line) << row.command;
    }
}

TEST_F(PersTwoProcessTest, TruncatedVectorPayloadIsDroppedAndTheServerServesOn)
{
    // A count of three packs with none behind it, then an empty count of it.
    ASSERT_TRUE(client->writeLine("store-short 3"));
    ASSERT_TRUE(client->writeLine("store-short 0"));
    ASSERT_TRUE(client->writeLine("store 81 1"));
    std::string line;
    ASSERT_TRUE(server->readLine(line, kPersWait));
    EXPECT_EQ("store 47824 4 0", line); // the empty one is whole
    ASSERT_TRUE(server->readLine(line, kPersWait));
    EXPECT_EQ("store 81 4 1 0:p0", line);
    EXPECT_TRUE(server->running());
}

TEST_F(PersTwoProcessTest, FactorySettingsRequestsArriveAndTheirAnswersReturn)
{
    struct Row
    {
        char const* command; // to the client
        char const* arrival; // the server's next line
        char const* answer;  // to the server
        char const* reply;   // the client's answer line
    };
    Row const rows[] = {
        {"requestSetFactorySettings 6 2", "requestSetFactorySettings 6 2 R/If/4/255/20/3/0/0:r0 R/If/4/255/21/3/0/0:r1",
         "fsc-answer 1", "setFactory 1"},
        {"requestSetFactorySettings 6 0", "requestSetFactorySettings 6 0", "fsc-answer 0", "setFactory 0"},
        {"requestGetFactorySettings 8 1", "requestGetFactorySettings 8 1 K0/J0/4/0/100", "fsc-answer 1",
         "getFactory 2 A/I/4/255/11/1/0/0:fs B/J/8/1/12/2/320/0:"},
        {"requestResetToFactorySettings 2", "requestResetToFactorySettings 2 K0/J0/4/0/100 K1/J1/4/0/101",
         "fsc-answer 0", "resetFactory 0"},
        {"requestResetToDefaultSettings 0", "requestResetToDefaultSettings 0", "fsc-answer 1", "resetDefault 1"},
    };
    for (Row const& row : rows)
    {
        ASSERT_TRUE(client->writeLine(row.command));
        std::string line;
        ASSERT_TRUE(server->readLine(line, kPersWait)) << row.command;
        EXPECT_EQ(row.arrival, line) << row.command;
        ASSERT_TRUE(server->writeLine(row.answer));
        linesUntil(*server, "done ");
        ASSERT_TRUE(client->readLine(line, kPersWait)) << row.command;
        EXPECT_EQ(row.reply, line) << row.command;
    }
}

TEST_F(PersTwoProcessTest, DataAndSignalsReachTheRegistrationOfTheirSession)
{
    ASSERT_TRUE(client->writeLine("login 4 App IfOne"));
    ASSERT_TRUE(server->expect("login App IfOne key 256", nullptr, kPersWait));
    ASSERT_TRUE(client->writeLine("login 9 App IfTwo"));
    ASSERT_TRUE(server->expect("login App IfTwo key 257", nullptr, kPersWait));
    // A request behind the logins' notify requests: once it is served, they were too.
    ASSERT_TRUE(client->writeLine("store 1 0"));
    ASSERT_TRUE(server->expect("store 1 4 0", nullptr, kPersWait));
    struct Row
    {
        char const* command; // to the server
        char const* seen;    // the client's next line
    };
    Row const rows[] = {
        {"data 257 4096 2", "data 9 4096 4 2 10:1.2.3:s0 11:1.2.3:s1"},
        {"data 256 65536 0", "data 4 65536 4 0"},
        {"signal 256 77 1", "signal 4 77 4 1"},
        {"signal 257 78 2", "signal 9 78 4 2"},
    };
    for (Row const& row : rows)
    {
        ASSERT_TRUE(server->writeLine(row.command));
        std::string line;
        ASSERT_TRUE(client->readLine(line, kPersWait)) << row.command;
        EXPECT_EQ(row.seen, line) << row.command;
    }
}

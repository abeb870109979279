// The client of a message device, against a real server process.
#include "CommTest.hpp"

#include <communication/ResourceManagerClient.hpp>

#include <plat/test/Probe.hpp>

#include <future>
#include <memory>
#include <string>

using communication::ResourceManagerClient;

namespace
{

// Starts a fresh server process for each test and drives it by text: one command line, one reply
// line. This lets a test check both ends of a connection, what the client returned and what the
// server saw.
class ResourceManagerClientTest : public commtest::CommTest
{
protected:
    void SetUp() override
    {
        server = world.spawn("local", {plat::test::World::binary("communication_rmserver"), "comm_rmc"});
        // The client opens the server's device, so the server has to be up before any test body
        // runs.
        ASSERT_TRUE(server->expect("ready"));
    }
    std::string ask(const std::string& command)
    {
        std::string line;
        EXPECT_TRUE(server->writeLine(command));
        EXPECT_TRUE(server->readLine(line)) << command;
        return line;
    }
    // The id of the one open connection.
    std::string onlyId()
    {
        const std::string line = ask("conns");
        EXPECT_EQ(0u, line.rfind("conns ", 0)) << line;
        // "conns " is six characters long, and a second id would bring another space: "conns 7"
        // passes and yields "7", "conns 7 8" fails.
        EXPECT_EQ(std::string::npos, line.find(' ', 6)) << line;
        return line.size() > 6 ? line.substr(6) : "";
    }
    // Reads in a thread of its own, returned once it waits on its channel.
    std::future<std::string> pendingRead(ResourceManagerClient& client)
    {
        // The client is captured by reference and must outlive the future. launch::async starts
        // the thread now; a deferred read would not begin until get() and the wait below would
        // fail.
        auto result =
            std::async(std::launch::async,
                       [&client]
                       {
                           char buffer[100];
                           const int n = client.read(buffer, sizeof buffer);
                           return std::to_string(n) + " " + std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
                       });
        // Returns once one receiver is blocked on the channel, so the server's next action meets a
        // read that is already waiting.
        EXPECT_TRUE(plat::test::waitUntil([&] { return plat::test::blockedReceivers(client.channel()) == 1; }));
        return result;
    }

    std::unique_ptr<plat::test::Process> server;
};

TEST_F(ResourceManagerClientTest, AReadWaitsForTheServerAndReleases)
{
    ResourceManagerClient client("comm_rmc");
    ASSERT_TRUE(client.start());
    EXPECT_EQ(1u, lines("[communication::ResourceManagerClient] pid " + std::to_string(getpid()) +
                        " connected to /dev/comm_rmc, channel = " + std::to_string(client.channel()))
                      .size());
    const std::string id = onlyId();
    auto read = pendingRead(client);
    EXPECT_EQ("wrote 5", ask("write " + id + " hello"));
    EXPECT_EQ("5 hello", read.get());
    // The client sent no separate release, so the read itself must have given the message back.
    EXPECT_EQ("inuse 0", ask("inuse")) << "the release came with the read";
}

TEST_F(ResourceManagerClientTest, AReadEndsWhenTheServerEndsTheConnection)
{
    ResourceManagerClient client("comm_rmc");
    ASSERT_TRUE(client.start());
    auto read = pendingRead(client);
    EXPECT_EQ("stopped", ask("stop"));
    // An ended connection gives a length of 0 and no text, which is how it differs from data.
    EXPECT_EQ("0 ", read.get());
    EXPECT_TRUE(lines("can not get connection").empty()) << "no release was sent";
}

TEST_F(ResourceManagerClientTest, AnEmptyWriteSendsNothing)
{
    ResourceManagerClient client("comm_rmc");
    ASSERT_TRUE(client.start());
    EXPECT_EQ(0, client.write("x", 0));
    // Nothing in use at the server shows that the empty write made no message, not merely that it
    // returned 0.
    EXPECT_EQ("inuse 0", ask("inuse"));
    EXPECT_EQ(2, client.write("hi", 2));
    // The reply holds the id, the length, the state and the data. The non-empty write is the first
    // message the server finds.
    EXPECT_EQ("msg " + onlyId() + " 2 0 hi", ask("read"));
}

TEST_F(ResourceManagerClientTest, PathsBeyondTheLimitAreCut)
{
    struct Case
    {
        size_t nameLength;
        // "/dev/" takes 5 of the 241 characters: 235 + 5 = 240 fits, 236 + 5 = 241 just fits, and
        // 300 is cut.
        size_t pathLength;
    } cases[] = {{235, 240}, {236, 241}, {300, 241}};
    for (const Case& c : cases)
    {
        const std::string name(c.nameLength, 'p');
        ResourceManagerClient client(name.c_str());
        EXPECT_EQ(("/dev/" + name).substr(0, c.pathLength), client.path()) << c.nameLength;
    }
}

TEST_F(ResourceManagerClientTest, StartAndStopLeaveNothingOpen)
{
    ResourceManagerClient missing("comm_none");
    EXPECT_FALSE(missing.start());
    EXPECT_EQ(
        1u, lines("[communication::ResourceManagerClient] ERROR: can not open resource manager /dev/comm_none").size());
    // A failed start must leave both handles at -1, the same values as after a stop.
    EXPECT_EQ(-1, missing.descriptor());
    EXPECT_EQ(-1, missing.channel());

    ResourceManagerClient client("comm_rmc");
    ASSERT_TRUE(client.start());
    // Asked before the stop, since the server no longer lists the connection afterwards.
    const std::string id = onlyId();
    EXPECT_NE(-1, client.descriptor());
    client.stop();
    EXPECT_EQ(-1, client.descriptor());
    EXPECT_EQ(-1, client.channel());
    // The close arrives as a message of length 0 whose state is 2, where data above had state 0.
    EXPECT_EQ("msg " + id + " 0 2 ", ask("read")) << "the close reached the server";
    // A write on a stopped client takes nothing and returns 0.
    EXPECT_EQ(0, client.write("x", 1));
}

} // namespace

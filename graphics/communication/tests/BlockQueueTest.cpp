// Block queues between a server process and client processes.
#include "CommTest.hpp"

#include <communication/BlockShmemServerIo.hpp>
#include <communication/SharedMem.hpp>

#include <plat/test/Probe.hpp>

#include <memory>
#include <string>

namespace
{

// Drives a block server and its clients as separate processes, by sending text commands and
// comparing the lines they print. A client opens connections, sends blocks and commits them; the
// server selects a connection, pops its blocks and may reply. Commands that answer at once go
// through ask, while those that may block are written first and their answer is read later, after
// the other side has acted. The system log shows steps that print nothing, such as the release of
// a connection.
class BlockQueueTest : public commtest::CommTest
{
protected:
    // Returns after the server has reported that it is open, so a client started next finds it
    // ready. The check is an EXPECT because a fatal assertion cannot be used in a function that
    // returns a value.
    std::unique_ptr<plat::test::Process> server(const std::string& name = "comm_bq")
    {
        auto p = world.spawn("local", {plat::test::World::binary("communication_blockserver"), name});
        EXPECT_TRUE(p->expect("open ok"));
        return p;
    }
    // Does not wait for the opening lines: there is one per connection, and some tests expect a
    // failure among them.
    std::unique_ptr<plat::test::Process> client(const std::string& name = "comm_bq", int count = 1)
    {
        return world.spawn("local",
                           {plat::test::World::binary("communication_blockclient"), name, std::to_string(count)});
    }
    // Sends command and returns the next line.
    static std::string ask(plat::test::Process& p, const std::string& command)
    {
        std::string line;
        EXPECT_TRUE(p.writeLine(command));
        EXPECT_TRUE(p.readLine(line)) << command;
        return line;
    }
    bool logged(const std::string& part)
    {
        // The line is written by another process at a time of its own, so the log is polled
        // instead of read once.
        return plat::test::waitUntil([&] { return !lines(part).empty(); });
    }
};

TEST_F(BlockQueueTest, BlocksAndAReplyTravelInOrder)
{
    auto srv = server();
    auto cli = client();
    std::string line;
    ASSERT_TRUE(cli->expect("open 0 ok ", &line));
    // The prefix "open 0 ok " is 10 characters long; what follows is the connection's slot number.
    const std::string id = line.substr(10);
    EXPECT_EQ("0", id) << "the first connection is the first slot";
    for (const char* text : {"one", "two", "three"})
    {
        EXPECT_EQ("pushed", ask(*cli, std::string("send ") + text));
    }
    EXPECT_EQ("committed", ask(*cli, "commit"));
    EXPECT_EQ("conn " + id, ask(*srv, "select"));
    EXPECT_EQ("block one", ask(*srv, "pop"));
    EXPECT_EQ("block two", ask(*srv, "pop"));
    EXPECT_EQ("block three", ask(*srv, "pop"));
    EXPECT_EQ("pushed", ask(*srv, "reply answer"));
    EXPECT_EQ("block answer", ask(*cli, "pop"));
}

TEST_F(BlockQueueTest, TheThirtyThirdClientGetsNoConnection)
{
    auto srv = server();
    auto cli = client("comm_bq", 33);
    std::string line;
    // One process opens 33 connections. Numbers 0 to 31 succeed and the 33rd, printed as number
    // 32, is refused without disturbing the others.
    for (int k = 0; k < 32; ++k)
    {
        ASSERT_TRUE(cli->readLine(line));
        EXPECT_EQ(0u, line.rfind("open " + std::to_string(k) + " ok ", 0)) << line;
    }
    ASSERT_TRUE(cli->readLine(line));
    EXPECT_EQ("open 32 failed", line);
    EXPECT_EQ(1u, lines("[communication::BlockShmemServerIo:72] ERROR: can not allocate connection").size());
    // The first number counts connections, the second those on the closing list.
    EXPECT_EQ("state 32 0", ask(*srv, "state"));
}

TEST_F(BlockQueueTest, AFullQueueHoldsTheClientUntilTheServerPops)
{
    auto srv = server();
    auto cli = client();
    ASSERT_TRUE(cli->expect("open 0 ok"));
    EXPECT_EQ("pushed", ask(*cli, "send first"));
    EXPECT_EQ("committed", ask(*cli, "commit"));
    EXPECT_EQ("conn 0", ask(*srv, "select"));
    EXPECT_EQ("block first", ask(*srv, "pop"));

    // Written without waiting for completion, since the client gets stuck in the middle: the queue
    // takes 64 blocks and the 65th push has to wait.
    ASSERT_TRUE(cli->writeLine("flood 65 again"));
    ASSERT_TRUE(cli->expect("pushed 64"));
    // The 65th cannot be queued: 64 wait and the client holds the last one.
    EXPECT_EQ("queued 64", ask(*srv, "queued"));
    // Taking one block out makes the room the client is waiting for.
    EXPECT_EQ("block again", ask(*srv, "drop"));
    std::string line;
    ASSERT_TRUE(cli->readLine(line));
    EXPECT_EQ("pushed 65", line);
    // One block left and the held one moved in: 64 - 1 + 1.
    EXPECT_EQ("queued 64", ask(*srv, "queued"));
}

TEST_F(BlockQueueTest, AClosedClientIsReleasedAtTheNextSelect)
{
    auto srv = server();
    auto first = client();
    ASSERT_TRUE(first->expect("open 0 ok 0"));
    EXPECT_EQ("pushed", ask(*first, "send hello"));
    EXPECT_EQ("committed", ask(*first, "commit"));
    EXPECT_EQ("conn 0", ask(*srv, "select"));
    EXPECT_EQ("block hello", ask(*srv, "pop"));
    EXPECT_EQ("closed", ask(*first, "close"));
    // Closing puts the connection on the closing list but does not release it, so it still counts
    // as one connection.
    EXPECT_EQ("state 1 1", ask(*srv, "state")) << "on the closing list";
    EXPECT_TRUE(lines("[communication::BlockShmemServerIo] release connection 0").empty());

    // The connection is released at the start of this select, which then waits because no work is
    // left. Using ask here would hang the test, as the answer comes with the second client's
    // commit.
    ASSERT_TRUE(srv->writeLine("select"));
    EXPECT_TRUE(logged("[communication::BlockShmemServerIo] release connection 0"));
    // The next client's work ends the wait.
    auto second = client();
    std::string line;
    ASSERT_TRUE(second->expect("open 0 ok ", &line));
    // Taken from the client's own line, so the test does not depend on whether the released slot
    // is used again.
    const std::string id = line.substr(10);
    EXPECT_EQ("pushed", ask(*second, "send again"));
    EXPECT_EQ("committed", ask(*second, "commit"));
    ASSERT_TRUE(srv->readLine(line));
    EXPECT_EQ("conn " + id, line);
    EXPECT_EQ("block again", ask(*srv, "pop"));
    EXPECT_EQ("state 1 0", ask(*srv, "state"));
}

TEST_F(BlockQueueTest, AClientBeforeTheServerIsServedOnceItCame)
{
    auto cli = client("comm_early");
    std::string line;
    ASSERT_TRUE(cli->expect("open 0 ok 0"));
    // The client built the header and its connection block.
    EXPECT_EQ(2u, lines(", created /comm_early").size());
    EXPECT_EQ("pushed", ask(*cli, "send early"));
    EXPECT_EQ("committed", ask(*cli, "commit"));
    // The server has to take over the header it finds: had it built a new one, the block committed
    // before its start would be lost.
    auto srv = server("comm_early");
    EXPECT_EQ("conn 0", ask(*srv, "select"));
    EXPECT_EQ("block early", ask(*srv, "pop"));
    EXPECT_EQ("pushed", ask(*srv, "reply late"));
    EXPECT_EQ("block late", ask(*cli, "pop"));
    // A second client gets a slot of its own.
    auto other = client("comm_early");
    ASSERT_TRUE(other->expect("open 0 ok ", &line));
    EXPECT_NE("open 0 ok 0", line);
}

TEST_F(BlockQueueTest, AClientOfAClosedServerLeavesTheClosingListAlone)
{
    struct Case
    {
        bool serverClosed;
        // Expected length of the closing list: the client enters itself while the server is open,
        // and leaves the list at 0 once the server is closed.
        uint32_t closing;
    } cases[] = {{false, 1}, {true, 0}};
    for (const Case& c : cases)
    {
        // A name per case keeps the closed header of one from being met by the other.
        const std::string name = c.serverClosed ? "comm_gone" : "comm_open";
        auto srv = server(name);
        auto cli = client(name);
        ASSERT_TRUE(cli->expect("open 0 ok 0"));
        // The test's own view of the header keeps it mapped after the server closed.
        communication::SharedMem view;
        ASSERT_TRUE(view.open(name.c_str(), 0, sizeof(communication::BlockShmemServerIo)));
        auto* header = static_cast<communication::BlockShmemServerIo*>(view.data());
        if (c.serverClosed)
        {
            // The server has to be closed before the client, because the client's close is what
            // looks at the server's state.
            EXPECT_EQ("closed", ask(*srv, "close"));
            EXPECT_TRUE(header->isClosed());
        }
        EXPECT_EQ("closed", ask(*cli, "close"));
        EXPECT_EQ(c.closing, header->closingCount()) << name;
    }
}

} // namespace

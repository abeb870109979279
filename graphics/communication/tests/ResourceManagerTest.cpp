// The message device served by this process, with real client processes.
#include "CommTest.hpp"

#include <communication/ResourceManager.hpp>

#include <plat/fd.h>

#include <sys/stat.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

using communication::ResourceManager;

namespace
{

// Runs the manager inside the test process and the clients as real processes that obey text
// commands. A test can so compare a client's answers with the manager's own counters of
// connections, messages in use and pending releases.
class ResourceManagerTest : public commtest::CommTest
{
protected:
    // Stops the manager even when an assertion has ended the test early; it is null when a test
    // never got as far as serve().
    ~ResourceManagerTest() override
    {
        if (manager)
        {
            manager->stop();
        }
    }
    void serve(bool pool = false)
    {
        // The clients open this same name, so serve() has to come before clients().
        manager = ResourceManager::create("comm_rm");
        ASSERT_TRUE(manager);
        ASSERT_TRUE(pool ? manager->startMultiThreaded() : manager->start());
    }
    std::unique_ptr<plat::test::Process> clients(int count = 1)
    {
        auto p = world.spawn("local",
                             {plat::test::World::binary("communication_rmclient"), "comm_rm", std::to_string(count)});
        // Waits for the first 32 starts at most. With 33 clients the answer of the last one,
        // number 32, stays unread for the test to examine.
        for (int k = 0; k < count && k < 32; ++k)
        {
            EXPECT_TRUE(p->expect("started " + std::to_string(k)));
        }
        return p;
    }
    static std::string ask(plat::test::Process& p, const std::string& command)
    {
        std::string line;
        EXPECT_TRUE(p.writeLine(command));
        EXPECT_TRUE(p.readLine(line)) << command;
        return line;
    }
    // The open connections' ids, oldest first.
    std::vector<uint64_t> openIds()
    {
        std::vector<uint64_t> ids;
        // Probes the ids upwards until as many are found as there are connections. The upper bound
        // ends the search if a connection closes meanwhile.
        for (uint64_t id = 1; ids.size() < manager->connectionCount() && id < 1000000; ++id)
        {
            if (manager->isOpen(id))
            {
                ids.push_back(id);
            }
        }
        return ids;
    }
    struct Received
    {
        uint64_t id = 0;
        int bytes = 0;
        ResourceManager::IoState state = ResourceManager::RSMGR_OK;
        std::string data;
    };
    Received receive()
    {
        Received r;
        // Larger than the 2048 bytes a message can hold, so a short result comes from the manager
        // and not from this buffer.
        char buffer[4096];
        r.bytes = manager->read(r.id, buffer, sizeof buffer, r.state);
        r.data.assign(buffer, r.bytes > 0 ? static_cast<size_t>(r.bytes) : 0);
        return r;
    }
    static std::string pattern(size_t n)
    {
        // The letters repeat after 26 and depend on the position alone, so pattern(2048) is also
        // the start of pattern(3000).
        std::string s(n, '\0');
        for (size_t i = 0; i < n; ++i)
        {
            s[i] = static_cast<char>('a' + i % 26);
        }
        return s;
    }

    communication::CRef<ResourceManager> manager;
};

TEST_F(ResourceManagerTest, ALongWriteIsOneShortMessage)
{
    serve();
    auto cli = clients();
    // The rest of the 3000 bytes is dropped, not sent as a second message: the client is told 2048
    // and has to send the remainder itself.
    EXPECT_EQ("wrote 2048 ok", ask(*cli, "write 3000"));
    const Received r = receive();
    EXPECT_EQ(2048, r.bytes);
    EXPECT_EQ(pattern(2048), r.data);
    EXPECT_EQ(ResourceManager::RSMGR_OK, r.state);
    EXPECT_EQ(openIds(), std::vector<uint64_t>{r.id});
    // On the server's side the read alone returns the message to the pool; no release is needed as
    // it is for a client.
    EXPECT_EQ(0u, manager->messagesInUse());
    struct stat st;
    ASSERT_EQ(0, plat_stat("/dev/comm_rm", &st));
    EXPECT_EQ(0660u, st.st_mode & 0777u) << "not writable by every process";
}

TEST_F(ResourceManagerTest, AMessageReadInPiecesWaitsForTheRelease)
{
    serve();
    auto cli = clients();
    const auto ids = openIds();
    ASSERT_EQ(1u, ids.size());
    const std::string text = pattern(100);
    EXPECT_EQ(100, manager->write(ids[0], text.data(), 100));
    EXPECT_EQ("read 40 " + text.substr(0, 40), ask(*cli, "read 40"));
    // 60 bytes are still unread, so the message does not yet count as waiting for its release.
    // Reading the last byte moves it there.
    EXPECT_EQ(0u, manager->releaseCount(ids[0]));
    EXPECT_EQ("read 60 " + text.substr(40), ask(*cli, "read 60"));
    EXPECT_EQ(1u, manager->releaseCount(ids[0]));
    EXPECT_EQ(1u, manager->messagesInUse()) << "kept until the client releases it";
    EXPECT_EQ("released 0", ask(*cli, "release"));
    EXPECT_EQ(0u, manager->messagesInUse());
    EXPECT_EQ(0u, manager->releaseCount(ids[0]));
}

TEST_F(ResourceManagerTest, AClosingClientsMessagesReturnAndTheServerHearsOfIt)
{
    serve();
    auto cli = clients();
    const auto ids = openIds();
    ASSERT_EQ(1u, ids.size());
    EXPECT_EQ(3, manager->write(ids[0], "one", 3));
    EXPECT_EQ(3, manager->write(ids[0], "two", 3));
    EXPECT_EQ(2u, manager->messagesInUse());
    EXPECT_EQ("stopped", ask(*cli, "stop"));
    EXPECT_FALSE(manager->isOpen(ids[0]));
    // The close is delivered through the normal read, as 0 bytes with the id of the connection
    // that has gone.
    const Received r = receive();
    EXPECT_EQ(0, r.bytes);
    EXPECT_EQ(ids[0], r.id);
    EXPECT_EQ(ResourceManager::RSMGR_DISCONNECTED, r.state);
    // Both messages were never read by the client; the close has to return them, or each lost
    // client would shrink the pool.
    EXPECT_EQ(0u, manager->messagesInUse());
    EXPECT_EQ(1u, lines("RSMGR_DISCONNECTED closing with pid = " + std::to_string(getpid()) +
                        ", connection = " + std::to_string(ids[0]) + ", buffer=0")
                      .size());
}

TEST_F(ResourceManagerTest, ThirtyTwoConnectionsAtMostAndUnknownIdsTakeNothing)
{
    serve();
    auto cli = clients(33);
    std::string line;
    ASSERT_TRUE(cli->readLine(line));
    // Clients count from 0, so number 32 is the thirty-third.
    EXPECT_EQ("failed 32", line);
    EXPECT_EQ(1u,
              lines("[communication::ResourceManagerClient] ERROR: can not open resource manager /dev/comm_rm").size());
    EXPECT_EQ(32u, manager->connectionCount());
    const auto ids = openIds();
    ASSERT_EQ(32u, ids.size());
    // The id lies beyond the newest one and so belongs to no connection. The write must not keep a
    // message it cannot deliver.
    EXPECT_EQ(0, manager->write(ids.back() + 1000, "x", 1));
    EXPECT_EQ(0u, manager->messagesInUse());
    EXPECT_EQ(1, manager->write(ids.back(), "x", 1));
}

TEST_F(ResourceManagerTest, AWriteWithoutAFreeMessageIsRefused)
{
    serve();
    auto cli = clients(17);
    const auto ids = openIds();
    ASSERT_EQ(17u, ids.size());
    // 16 full send queues of 64 and 16 more: the 1040 messages of the pool.
    uint32_t written = 0;
    for (uint64_t id : ids)
    {
        // Each queue takes 64, so 16 clients use 1024 messages and the last one gets the remaining
        // 16. Its queue still has room, which means that the refusal below comes from the empty
        // pool.
        for (uint32_t i = 0; i < ResourceManager::kQueueSize && written < ResourceManager::kMessages; ++i)
        {
            ASSERT_EQ(1, manager->write(id, "m", 1));
            ++written;
        }
    }
    EXPECT_EQ(ResourceManager::kMessages, manager->messagesInUse());
    EXPECT_EQ(0, manager->write(ids.back(), "m", 1));
    // Both directions draw on the same pool: messages queued for the clients also block a client's
    // own send.
    EXPECT_EQ("wrote 0 EAGAIN", ask(*cli, "send lost"));
    EXPECT_EQ(1u, lines("[communication::ResourceManager::ioWriteHandler:744] cant allocate message").size());
    // A message read and released frees one: the next write is taken.
    EXPECT_EQ("read 1 m", ask(*cli, "read 10"));
    EXPECT_EQ("released 0", ask(*cli, "release"));
    EXPECT_EQ(ResourceManager::kMessages - 1, manager->messagesInUse());
    ASSERT_EQ("wrote 4 ok", ask(*cli, "send kept"));
    EXPECT_EQ("kept", receive().data);
}

TEST_F(ResourceManagerTest, AFullReceiveQueueRefusesTheWrite)
{
    serve();
    auto cli = clients();
    // The reply gives the writes taken and the writes refused: 64 fill the queue and the 65th
    // fails.
    EXPECT_EQ("burst 64 1", ask(*cli, "burst 65"));
    EXPECT_EQ(1u, lines("[communication::ResourceManagerIterator::ioWriteHandler:734] ERROR: push message").size());
    EXPECT_EQ(ResourceManager::kQueueSize, manager->messagesInUse()) << "the refused message went back";
    // One read frees one place, which is enough for the next write to be taken.
    EXPECT_EQ(1, receive().bytes);
    EXPECT_EQ("burst 1 0", ask(*cli, "burst 1"));
}

TEST_F(ResourceManagerTest, PulsesGoOnlyToTheProcessThatAsked)
{
    serve();
    auto cli = clients();
    const auto ids = openIds();
    ASSERT_EQ(1u, ids.size());
    // Naming another process is refused; the client's own connection stays.
    EXPECT_EQ("connect " + std::to_string(EPERM), ask(*cli, "connect " + std::to_string(getpid())));
    EXPECT_EQ(1u, lines("[communication::ResourceManager::ioCtlHandler:412] ERROR: cant connect to pid = " +
                        std::to_string(getpid()))
                      .size());
    EXPECT_EQ("connect 0", ask(*cli, "connect " + std::to_string(cli->pid())));
    // The read is sent before there is any data, so the client depends on being woken by the write
    // that follows.
    ASSERT_TRUE(cli->writeLine("read 10"));
    EXPECT_EQ(5, manager->write(ids[0], "woken", 5));
    std::string line;
    ASSERT_TRUE(cli->readLine(line));
    EXPECT_EQ("read 5 woken", line);
}

TEST_F(ResourceManagerTest, AClientThatNeverWaitsDoesNotDrainThePool)
{
    serve();
    auto cli = clients();
    const auto ids = openIds();
    ASSERT_EQ(1u, ids.size());
    for (int round = 0; round < 3; ++round)
    {
        // 50 stays below the queue size of 64, and the client empties the queue in each round, so
        // every write is taken.
        for (int i = 0; i < 50; ++i)
        {
            ASSERT_EQ(2, manager->write(ids[0], "mm", 2));
        }
        // 50 messages of 2 bytes make 100. None is released by the client: after three rounds 150
        // were read, 64 wait on the release list and 86 have gone back.
        EXPECT_EQ("drained 100", ask(*cli, "drain 50 10"));
    }
    // The release list is full; the messages read beyond it went back at once.
    EXPECT_EQ(ResourceManager::kQueueSize, manager->messagesInUse());
    EXPECT_EQ("released 0", ask(*cli, "release"));
    EXPECT_EQ(0u, manager->messagesInUse());
}

TEST_F(ResourceManagerTest, ThePoolServesFourClientsEachFromItsOwnQueue)
{
    serve(true);
    std::vector<std::unique_ptr<plat::test::Process>> all;
    for (int k = 0; k < 4; ++k)
    {
        all.push_back(clients());
    }
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ("wrote 6 ok", ask(*all[k], "send from " + std::to_string(k)));
    }
    std::set<uint64_t> seen;
    std::vector<uint64_t> idOf(4);
    for (int k = 0; k < 4; ++k)
    {
        const Received r = receive();
        // The length is asserted first because the sixth character is read next: "from 2" gives
        // client 2.
        ASSERT_EQ(6, r.bytes);
        const int who = r.data[5] - '0';
        ASSERT_TRUE(who >= 0 && who < 4) << r.data;
        // The clients' order of arrival is not assumed; the text tells which id belongs to which
        // client.
        idOf[who] = r.id;
        seen.insert(r.id);
    }
    EXPECT_EQ(4u, seen.size());
    // All four wait for their answers at once, each for its own.
    for (int k = 0; k < 4; ++k)
    {
        ASSERT_TRUE(all[k]->writeLine("read 100"));
    }
    // Answers go out in the reverse order of the reads, so a client served from a shared queue
    // would receive another one's text.
    for (int k = 3; k >= 0; --k)
    {
        const std::string text = "to " + std::to_string(k);
        EXPECT_EQ(4, manager->write(idOf[k], text.data(), 4));
    }
    for (int k = 0; k < 4; ++k)
    {
        std::string line;
        ASSERT_TRUE(all[k]->readLine(line));
        EXPECT_EQ("read 4 to " + std::to_string(k), line);
    }
    // One start line is logged for the manager, however many threads serve it.
    EXPECT_EQ(1u, lines("[communication::ResourceManager::start:957] pid = " + std::to_string(getpid())).size());
}

} // namespace

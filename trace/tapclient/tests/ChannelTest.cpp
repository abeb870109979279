// The channel of this process against a stand-in trace device process.
#include "TestRecords.hpp"

#include <tapclient/ZyTraceChannel.hpp>
#include <tapclient/ZyTraceCommand.hpp>
#include <tapclient/ZyTraceHelper.hpp>

#include <corekit/ZyIODevice.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <sys/stat.h>
#include <thread>

using plat::test::Process;
using plat::test::World;
using tctest::Record;

namespace
{
// Builds a finished record with a single text, ready to be handed to writeMessage.
CZyTraceMessageData text(const char* body)
{
    CZyTraceMessageData m(17, 0x40, 0);
    m.writeString(body, 400, 0);
    m.finish();
    return m;
}

// Gives each test its own directory, log and device process. bodies and slogCount read what the
// device recorded and what was logged, so tests judge the result from outside the channel.
class Channel : public ::testing::Test
{
protected:
    World world;
    std::string out = world.dir() + "/records";
    std::unique_ptr<Process> server;

    void SetUp() override
    {
        ASSERT_EQ(0, mkdir(out.c_str(), 0755));
        world.enableSlog("local");
        CZyTraceHelper::getInstance();
        CZyTraceHelper::setSIDIdentInfo("sid1");
        // The flag is global to the process. Cleared here, it makes the channel under test put the
        // identification in front of its first records.
        gblTraceSIDInfoSentFlag = 0;
    }
    void TearDown() override
    {
        if (HasFailure())
        {
            // What the channel and the device reported, for a failure seen once.
            for (const auto& r : world.slog("local"))
                fprintf(stderr, "slog %d: %s\n", static_cast<int>(r.pid), r.text.c_str());
        }
        // Puts the global identification state at rest again, so that tests running later in this
        // process do not send one by surprise.
        CZyTraceHelper::setSIDIdentInfo(nullptr);
        gblTraceSIDInfoSentFlag = 1;
    }

    // Returns after the device process has reported that it is ready, so a test can connect at
    // once. Extra options are appended to the command line.
    void startServer(const std::vector<std::string>& options = {})
    {
        std::vector<std::string> argv = {"tapclient_devserver", "-o", out};
        argv.insert(argv.end(), options.begin(), options.end());
        server = world.spawn("local", argv);
        ASSERT_TRUE(server->expect("ready"));
    }

    // Reads the record file anew on each call, which lets tests poll it while the device is still
    // writing. Records of kind 46 get the prefix "SID:", so the identification cannot be mistaken
    // for a plain text.
    std::vector<std::string> bodies(const std::string& name)
    {
        std::vector<std::string> b;
        for (const Record& r : tctest::parse(tctest::readFile(out + "/" + name + ".rec")))
            b.push_back(r.kind == 46 ? "SID:" + r.text(4) : r.text(0));
        return b;
    }

    int slogCount(const std::string& text)
    {
        int n = 0;
        for (const auto& r : world.slog("local"))
            n += r.text.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
};
} // namespace

// Fills a cache of 3 before connecting. The identification takes one place, so two texts remain:
// as a ring the cache goes from A, B over B, C and C, D to D, E, otherwise it keeps A, B and drops
// what follows.
TEST_F(Channel, CacheKeepsTheIdentificationInFront)
{
    struct Case
    {
        bool ring;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {true, {"SID:sid1", "D", "E"}},
        {false, {"SID:sid1", "A", "B"}},
    };
    startServer();
    int run = 0;
    for (const Case& c : cases)
    {
        // The run before has sent the identification and set the flag, so each run clears it
        // again.
        gblTraceSIDInfoSentFlag = 0;
        const std::string name = "cache" + std::to_string(run++);
        // Both runs log to the same place, so the overflow message is counted against the number
        // before this run.
        const int overflowsBefore = slogCount("Cache overflow - skipping messages...");
        CZyTraceChannel channel(name.c_str());
        channel.setCacheSize(3);
        channel.setRingBufferingMode(c.ring);
        for (const char* t : {"A", "B", "C", "D"})
        {
            CZyTraceMessageData m = text(t);
            channel.writeMessage(m);
        }
        EXPECT_EQ(3, channel.getQueueCount());
        if (c.ring)
        {
            CZyTraceMessageData e = text("E");
            channel.writeMessage(e);
        }
        // Several records are lost in each run, but the message may appear only once.
        EXPECT_EQ(overflowsBefore + 1, slogCount("Cache overflow - skipping messages..."));
        ASSERT_TRUE(channel.connect());
        ASSERT_TRUE(server->expect("registered " + name));
        channel.flushBuffer();
        ASSERT_TRUE(server->expect("write " + name));
        EXPECT_EQ(c.expected, bodies(name));
    }
}

TEST_F(Channel, BufferedWritesGoOutInOneBatch)
{
    startServer();
    struct Case
    {
        bool sidSent;
        int recordsToBatch;
    };
    // Both cases fill the buffer of 5: five texts when the identification is already sent, or four
    // texts with the identification added.
    const Case cases[] = {{true, 5}, {false, 4}};
    int run = 0;
    for (const Case& c : cases)
    {
        const std::string name = "buf" + std::to_string(run++);
        CZyTraceChannel channel(name.c_str());
        channel.setBufferSize(5);
        ASSERT_TRUE(channel.connect());
        ASSERT_TRUE(server->expect("registered " + name));
        gblTraceSIDInfoSentFlag = c.sidSent ? 1 : 0;
        for (int i = 0; i < c.recordsToBatch; ++i)
        {
            CZyTraceMessageData m = text(std::to_string(i).c_str());
            channel.writeMessage(m);
            if (i + 1 < c.recordsToBatch)
            {
                // Before the last write nothing may have left the queue. Without a sent
                // identification the first text already makes the count 2.
                EXPECT_EQ(i + 1 + (c.sidSent ? 0 : 1), channel.getQueueCount());
            }
        }
        std::string line;
        ASSERT_TRUE(server->expect("write " + name, &line));
        EXPECT_EQ(0, channel.getQueueCount());
        const std::vector<std::string> b = bodies(name);
        EXPECT_EQ(5u, b.size()) << line;
        // One device write for the whole batch.
        const size_t total = tctest::readFile(out + "/" + name + ".rec").size();
        // The device reports the size of a write. Only if that one write carried every byte in the
        // file do the two numbers agree.
        EXPECT_EQ("write " + name + " " + std::to_string(total), line);
    }
}

TEST_F(Channel, RegistrationVersionAndLongNames)
{
    startServer();
    const std::string longName(130, 'n');
    CZyTraceChannel channel(longName.c_str());
    CZyVersion version(7, 7, 7);
    ASSERT_TRUE(channel.getTraceServerVersion(version));
    EXPECT_EQ(CZyVersion(1, 9, 2), version);
    // The name is cut to 117 bytes: "mk:", 117 bytes and the NUL.
    ASSERT_TRUE(channel.connect());
    std::string line;
    ASSERT_TRUE(server->expect("registered ", &line));
    EXPECT_EQ("registered " + std::string(117, 'n') + " 121", line);
    // Once connected the query goes to the process's own node.
    ASSERT_TRUE(channel.getTraceServerVersion(version));
    EXPECT_EQ(CZyVersion(1, 9, 2), version);

    // The raw reply of the version devctl.
    CZyIODevice reg;
    ASSERT_TRUE(reg.open("/dev/rq5trace/register", CZyIODevice::ACCESS_READ));
    unsigned char raw[6] = {};
    ASSERT_TRUE(reg.devctl(0x40060502, raw, 6));
    // The length is given explicitly because the reply holds zero bytes, at which a plain string
    // constructor would stop.
    EXPECT_EQ(std::string("\x01\x00\x09\x00\x02\x00", 6), std::string(reinterpret_cast<char*>(raw), 6));

    CZyTraceChannel nowhere("nowhere");
    server.reset(); // no device at all
    EXPECT_FALSE(nowhere.getTraceServerVersion(version));
    // The variable still held 1.9.2 from the query before, so this shows that a failed query
    // overwrites it with zeros.
    EXPECT_EQ(CZyVersion(0, 0, 0), version);
    EXPECT_FALSE(nowhere.connect());
}

TEST_F(Channel, CommandsReachTheCallbackAndReadErrorsDisconnect)
{
    struct Collect : CZyTraceChannel::IZyCallback
    {
        std::vector<CZyTraceCommand> got;
        void operator()(const CZyTraceCommand& cmd) override { got.push_back(cmd); }
    } callback;
    startServer();
    CZyTraceChannel channel(callback, "cmds");
    ASSERT_TRUE(channel.connect());
    ASSERT_TRUE(server->expect("registered cmds"));
    const auto start = std::chrono::steady_clock::now();
    channel.readMessage(200); // nothing there: a time-out does nothing
    // Asks for 150 ms instead of the full 200, which leaves room for timer inaccuracy and still
    // shows that the call waited.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    EXPECT_TRUE(callback.got.empty());
    EXPECT_TRUE(channel.isConnected());

    // Sends two commands in one go: code 9 with three data bytes, then code 3 with the value 0x11.
    // They must arrive separately and in this order.
    ASSERT_TRUE(server->writeLine("cmd cmds 09 03 00 00 00 01 02 03 03 11 00 00 00"));
    channel.readMessage(2000);
    channel.readMessage(2000);
    ASSERT_EQ(2u, callback.got.size());
    EXPECT_EQ(9, callback.got[0].getCode());
    EXPECT_EQ(3u, callback.got[0].getData().getLength());
    EXPECT_EQ(3, callback.got[1].getCode());
    EXPECT_EQ(0x11u, callback.got[1].getValue());

    server->kill(SIGKILL);
    // Waiting for the process to end makes sure the device is gone before the read that has to
    // notice it.
    server->wait();
    channel.readMessage(2000);
    EXPECT_FALSE(channel.isConnected());
    EXPECT_EQ(1, slogCount("Error during read(), closing trace device"));
    // A disconnected channel without cache drops records.
    CZyTraceMessageData m = text("dropped");
    EXPECT_FALSE(channel.writeMessage(m));
}

TEST_F(Channel, ConcurrentWritersLoseAndMixNothing)
{
    startServer();
    CZyTraceChannel channel("multi");
    // 1200 records fill 171 batches of 7 and leave 3 over, so flushBuffer after the joins is
    // needed to get the last ones out.
    channel.setBufferSize(7);
    ASSERT_TRUE(channel.connect());
    ASSERT_TRUE(server->expect("registered multi"));
    // Marks the identification as sent, so the file holds exactly the 1200 texts and each can be
    // parsed as writer and number.
    gblTraceSIDInfoSentFlag = 1;
    const int threads = 4;
    // A constant known at compile time, which the lambda can use without capturing it.
    const int each = 300;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
    {
        workers.emplace_back(
            [&channel, t]
            {
                for (int i = 0; i < each; ++i)
                {
                    CZyTraceMessageData m = text((std::to_string(t) + ":" + std::to_string(i)).c_str());
                    channel.writeMessage(m);
                }
            });
    }
    for (std::thread& w : workers)
        w.join();
    channel.flushBuffer();
    std::vector<std::string> b;
    // Polls for up to about two seconds, since the device may still be writing its file when the
    // writers are done.
    for (int i = 0; i < 200 && b.size() < static_cast<size_t>(threads * each); ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        b = bodies("multi");
    }
    ASSERT_EQ(static_cast<size_t>(threads * each), b.size());
    // Per writer the records keep their order.
    std::vector<int> next(threads, 0);
    for (const std::string& s : b)
    {
        // The part before the colon names the writer; its next number must follow without a gap,
        // so after "2:0" comes "2:1", whatever other writers put in between.
        const int t = std::stoi(s.substr(0, s.find(':')));
        ASSERT_EQ(std::to_string(t) + ":" + std::to_string(next[t]), s);
        ++next[t];
    }
}

// SetUp left the flag cleared, so four writers start with the identification still to be sent. 4 *
// 50 texts and one identification make 201 records, with the identification at the front.
TEST_F(Channel, DirectWritersSendTheIdentificationOnceAndFirst)
{
    startServer();
    CZyTraceChannel channel("direct");
    ASSERT_TRUE(channel.connect());
    ASSERT_TRUE(server->expect("registered direct"));
    const int threads = 4;
    const int each = 50;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
    {
        workers.emplace_back(
            [&channel]
            {
                for (int i = 0; i < each; ++i)
                {
                    CZyTraceMessageData m = text("r");
                    EXPECT_TRUE(channel.writeMessage(m));
                }
            });
    }
    for (std::thread& w : workers)
        w.join();
    std::vector<std::string> b;
    for (int i = 0; i < 200 && b.size() < static_cast<size_t>(threads * each + 1); ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        b = bodies("direct");
    }
    ASSERT_EQ(static_cast<size_t>(threads * each + 1), b.size());
    EXPECT_EQ("SID:sid1", b[0]);
    EXPECT_EQ(1, std::count(b.begin(), b.end(), "SID:sid1"));
}

// The serving thread reads commands back to back; a writer's disconnect
// waits for the read in progress, not behind read after read.
TEST_F(Channel, DisconnectWaitsForTheReadInProgressOnly)
{
    startServer();
    CZyTraceChannel channel("reader");
    ASSERT_TRUE(channel.connect());
    ASSERT_TRUE(server->expect("registered reader"));
    std::atomic<int> reads{0};
    std::thread reader(
        [&]
        {
            while (channel.isConnected())
            {
                channel.readMessage(100);
                ++reads;
            }
        });
    // Waits until two reads have finished, so the disconnect meets a reader that is well into its
    // loop.
    for (int i = 0; i < 500 && reads.load() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int before = reads.load();
    channel.disconnect();
    reader.join();
    EXPECT_FALSE(channel.isConnected());
    // The read in progress, and at most one that had passed its check.
    EXPECT_LE(reads.load() - before, 2);
}

// A disconnect from another thread waits for a version query in progress on
// the process's node instead of closing the descriptor under it.
TEST_F(Channel, DisconnectWaitsForAVersionQueryInProgress)
{
    // The option makes the device hold back its version answer by 300 ms.
    startServer({"-d", "300"});
    CZyTraceChannel channel("versions");
    ASSERT_TRUE(channel.connect());
    ASSERT_TRUE(server->expect("registered versions"));
    CZyVersion version(0, 0, 0);
    // The stand-in holds its answer for 300 ms after the query reached it, so a
    // disconnect that waits for the query cannot return sooner after asking.
    const auto asked = std::chrono::steady_clock::now();
    std::thread asker([&] { EXPECT_TRUE(channel.getTraceServerVersion(version)); });
    // The query must have reached the device before disconnect is called, otherwise the two would
    // not overlap.
    ASSERT_TRUE(server->expect("version query"));
    channel.disconnect();
    const auto disconnected = std::chrono::steady_clock::now();
    // The join comes before version is read, because the other thread writes it.
    asker.join();
    EXPECT_EQ(CZyVersion(1, 9, 2), version);
    EXPECT_GE(disconnected - asked, std::chrono::milliseconds(300)) << "the descriptor was closed under the query";
    EXPECT_FALSE(channel.isConnected());
}

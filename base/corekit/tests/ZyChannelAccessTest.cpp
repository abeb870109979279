/*
 * Exercises message passing over channels, both against a helper process and on a channel the test
 * process opens for itself. Tests with a helper start it in the mode named by a word, read its
 * process and channel numbers from its ready line, attach a connection with them and then send.
 * Tests on an own channel queue pulses first, or from a second thread, and then receive them. A
 * call that fails or times out gives -1 and leaves the reason in errno, which is why errno is read
 * straight after the call.
 */
#include <corekit/ZyChannelAccess.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

struct SServer
{
    std::unique_ptr<plat::test::Process> process;
    int pid = 0;
    // Stays -1 until the ready line has been parsed, so a test can tell a failed start by this
    // field.
    int chid = -1;
};

SServer startServer(plat::test::World& world, const char* mode)
{
    SServer s;
    s.process = world.spawn("local", {"corekit_channel_server", mode});
    std::string line;
    // The line "ready 4711 3" gives pid 4711 and chid 3. If no such line comes, both fields keep
    // their defaults and the caller has to notice.
    if (s.process->expect("ready", &line))
    {
        std::sscanf(line.c_str(), "ready %d %d", &s.pid, &s.chid);
    }
    return s;
}

class ChannelAccessTest : public ::testing::Test
{
protected:
    void SetUp() override { mWorld.enter(); }
    plat::test::World mWorld;
};

// Opens a channel of this process with a connection to it.
struct SOwnChannel
{
    SOwnChannel()
    {
        chid = plat_channel_create(0);
        // The channel must exist before attach can name it. Process number 0 stands for this
        // process. On failure coid stays -1, which a test can check.
        ZyChannelAccess::attach(coid, chid, 0, PLAT_ND_LOCAL_NODE);
    }
    ~SOwnChannel()
    {
        // Undone in reverse order, so the connection goes before the channel it leads to.
        plat_connect_detach(coid);
        plat_channel_destroy(chid);
    }
    int chid = -1;
    int coid = -1;
};
} // namespace

TEST_F(ChannelAccessTest, RequestReadInTwoPartsAndItsReplyCrossProcesses)
{
    SServer server = startServer(mWorld, "echo");
    ASSERT_GT(server.chid, -1);
    int coid = -1;
    ASSERT_TRUE(ZyChannelAccess::attach(coid, server.chid, server.pid, PLAT_ND_LOCAL_NODE));

    std::vector<unsigned char> request(5000);
    for (std::size_t i = 0; i < request.size(); ++i)
    {
        // The period 251 does not divide the part size, so a part copied to the wrong offset
        // shows: byte 3000 holds 3000 % 251 = 239, not 0.
        request[i] = static_cast<unsigned char>(i % 251);
    }
    std::vector<unsigned char> answer(5000);
    // Two send parts and two reply parts.
    iovec siov[2] = {{request.data(), 3000}, {request.data() + 3000, 2000}};
    // The reply is cut at 10 and the request at 3000, so the part borders of the two directions do
    // not line up.
    iovec riov[2] = {{answer.data(), 10}, {answer.data() + 10, 4990}};
    // The last argument is the time limit in milliseconds and only happens to equal the message
    // size.
    EXPECT_EQ(5000, ZyChannelAccess::sendv(coid, siov, 2, riov, 2, 5000));
    for (std::size_t i = 0; i < answer.size(); ++i)
    {
        // The helper sends the bytes back in reverse: answer[0] must be request[4999], which is
        // 4999 % 251 = 230.
        ASSERT_EQ(request[request.size() - 1 - i], answer[i]) << i;
    }
    EXPECT_TRUE(server.process->expect("replied 5000 1"));
    server.process->writeLine("quit");
    EXPECT_EQ(0, server.process->wait());

    int bad = -1;
    // Attaching to a process that does not exist returns false and leaves -1 in the output, so
    // both can be tested.
    EXPECT_FALSE(ZyChannelAccess::attach(bad, 12345, 999999, PLAT_ND_LOCAL_NODE));
    EXPECT_EQ(-1, bad);
}

TEST_F(ChannelAccessTest, KillingTheServerFailsTheBlockedClient)
{
    SServer server = startServer(mWorld, "hang");
    ASSERT_GT(server.chid, -1);
    int coid = -1;
    ASSERT_TRUE(ZyChannelAccess::attach(coid, server.chid, server.pid, PLAT_ND_LOCAL_NODE));
    // The send blocks until a reply comes or the server dies, so it needs a thread of its own
    // while this one does the killing.
    auto blocked = std::async(std::launch::async,
                              [coid]
                              {
                                  char msg[8] = "request";
                                  char reply[8];
                                  const int r = ZyChannelAccess::send(coid, msg, sizeof msg, reply, sizeof reply);
                                  // errno belongs to the thread that made the call, so it is
                                  // carried back together with the result.
                                  return std::make_pair(r, errno);
                              });
    // Waiting for this line makes sure the server holds the message before it is killed. The
    // client is then waiting for the reply, not for the message to be taken.
    ASSERT_TRUE(server.process->expect("received"));
    // A timeout is the wanted result here: the send is still blocked.
    EXPECT_EQ(std::future_status::timeout, blocked.wait_for(std::chrono::milliseconds(100)));
    server.process->kill(SIGKILL);
    ASSERT_EQ(std::future_status::ready, blocked.wait_for(std::chrono::seconds(5)));
    const auto result = blocked.get();
    EXPECT_EQ(-1, result.first);
    EXPECT_NE(0, result.second);
}

TEST_F(ChannelAccessTest, TimedSendToASilentServerEndsWithETIMEDOUT)
{
    SServer server = startServer(mWorld, "hang");
    int coid = -1;
    ASSERT_TRUE(ZyChannelAccess::attach(coid, server.chid, server.pid, PLAT_ND_LOCAL_NODE));
    char msg[4] = "abc";
    char reply[4];
    iovec s = {msg, sizeof msg};
    iovec r = {reply, sizeof reply};
    const auto start = Clock::now();
    EXPECT_EQ(-1, ZyChannelAccess::sendv(coid, &s, 1, &r, 1, 150));
    EXPECT_EQ(ETIMEDOUT, errno);
    const long long took = msSince(start);
    // The lower bound leaves 10 ms below the limit of 150 for clock rounding, and the upper one is
    // wide to allow for a busy machine.
    EXPECT_GE(took, 140);
    EXPECT_LT(took, 2000);
}

TEST_F(ChannelAccessTest, TimedReceiveConsumesPulsesAndTimesOut)
{
    SOwnChannel ch;
    ASSERT_NE(-1, ch.coid);
    // Queues codes 11, 12 and 13 with the values 100, 200 and 300 before the receive starts.
    for (int i = 1; i <= 3; ++i)
    {
        ASSERT_TRUE(ZyChannelAccess::sendPulse(ch.coid, 10 + i, i * 100));
    }
    char buffer[64];
    const auto start = Clock::now();
    // This call waits for a message only. It takes the queued pulses off the channel without
    // returning them and goes on waiting until the 100 ms are over.
    EXPECT_EQ(-1, ZyChannelAccess::receive(ch.chid, buffer, sizeof buffer, 100));
    EXPECT_EQ(ETIMEDOUT, errno);
    const long long took = msSince(start);
    EXPECT_GE(took, 90);
    EXPECT_LT(took, 1000);
    // The pulses are gone.
    EXPECT_EQ(-1, ZyChannelAccess::receivePulse(ch.chid, buffer, sizeof buffer, 0));
    EXPECT_EQ(ETIMEDOUT, errno);
}

TEST_F(ChannelAccessTest, MessageOrPulseReturnsZeroWithTheCodeAndValue)
{
    SOwnChannel ch;
    // With four arguments the code is the third: this pulse arrives with code 10 and value 0x1234.
    // The shorter form below has the code second.
    ASSERT_TRUE(ZyChannelAccess::sendPulse(ch.coid, 12, 10, 0x1234));
    ASSERT_TRUE(ZyChannelAccess::sendPulse(ch.coid, 11, 777));
    plat_pulse pulse;
    ASSERT_EQ(0, ZyChannelAccess::receiveMessageOrPulse(ch.chid, &pulse, sizeof pulse, 1000));
    // Reads raw bytes instead of fields to pin the memory layout: the code is a signed byte at
    // offset 4 and the value starts at offset 8.
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(&pulse);
    EXPECT_EQ(10, static_cast<signed char>(raw[4]));
    intptr_t value;
    std::memcpy(&value, raw + 8, sizeof value);
    EXPECT_EQ(0x1234, value);
    ASSERT_EQ(0, ZyChannelAccess::receivePulse(ch.chid, &pulse, sizeof pulse, -1));
    EXPECT_EQ(11, pulse.code);
    EXPECT_EQ(777, reinterpret_cast<intptr_t>(pulse.value.sival_ptr));

    const auto start = Clock::now();
    // A limit of 0 only polls: an empty queue reports ETIMEDOUT at once instead of blocking.
    EXPECT_EQ(-1, ZyChannelAccess::receivePulse(ch.chid, &pulse, sizeof pulse, 0));
    EXPECT_EQ(ETIMEDOUT, errno);
    EXPECT_LT(msSince(start), 50);
}

TEST_F(ChannelAccessTest, SignalsDoNotEndAnUntimedReceive)
{
    SOwnChannel ch;
    struct sigaction sa = {};
    // The handler has to exist although it does nothing. The default action of SIGUSR1 would end
    // the process, and an ignored signal would not interrupt the blocked call.
    sa.sa_handler = [](int) {};
    struct sigaction old;
    ASSERT_EQ(0, sigaction(SIGUSR1, &sa, &old));
    // Taken here because pthread_self inside the lambda would name the poking thread.
    const pthread_t receiver = pthread_self();
    const int coid = ch.coid;
    std::thread poker(
        [receiver, coid]
        {
            for (int i = 0; i < 3; ++i)
            {
                // Signals arrive after about 20, 40 and 60 ms and the pulse after about 80 ms, so
                // a receive that ended on a signal would return before the pulse was sent.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                pthread_kill(receiver, SIGUSR1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ZyChannelAccess::sendPulse(coid, 5, 55);
        });
    plat_pulse pulse;
    EXPECT_EQ(0, ZyChannelAccess::receiveMessageOrPulse(ch.chid, &pulse, sizeof pulse));
    EXPECT_EQ(5, pulse.code);
    // The thread uses the connection, so it must end before ch is destroyed.
    poker.join();
    sigaction(SIGUSR1, &old, nullptr);
}

TEST_F(ChannelAccessTest, TimedSendKeepsItsDeadlineThroughSignals)
{
    SServer server = startServer(mWorld, "hang");
    int coid = -1;
    ASSERT_TRUE(ZyChannelAccess::attach(coid, server.chid, server.pid, PLAT_ND_LOCAL_NODE));
    struct sigaction sa = {};
    sa.sa_handler = [](int) {};
    struct sigaction old;
    ASSERT_EQ(0, sigaction(SIGUSR1, &sa, &old));
    const pthread_t sender = pthread_self();
    std::atomic<bool> done(false);
    std::thread poker(
        [sender, &done]
        {
            while (!done.load())
            {
                // A signal about every 30 ms interrupts the 200 ms send several times. If each one
                // started the full limit anew, the call would not end while the signals go on, so
                // the remaining time has to come from a fixed deadline.
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                pthread_kill(sender, SIGUSR1);
            }
        });
    char msg[4] = "abc";
    char reply[4];
    iovec s = {msg, sizeof msg};
    iovec r = {reply, sizeof reply};
    const auto start = Clock::now();
    EXPECT_EQ(-1, ZyChannelAccess::sendv(coid, &s, 1, &r, 1, 200));
    EXPECT_EQ(ETIMEDOUT, errno);
    const long long took = msSince(start);
    // The elapsed time is already taken, since the join may add another sleep of 30 ms. Without
    // the flag the thread would loop forever.
    done = true;
    poker.join();
    // Restored only after the join: a late SIGUSR1 under the default action would end the test
    // process.
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_GE(took, 190);
    EXPECT_LT(took, 1500);
}

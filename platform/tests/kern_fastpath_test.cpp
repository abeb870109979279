// Messages between processes through the links' shared slots: what a bad or
// dead peer does to them, and the order of messages that took either path.
#include <plat/neutrino.h>
#include <plat/test/Probe.hpp>
#include <plat/test/World.hpp>

#include "helpers/ThreadSend.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// Checks message passing by playing either end of a channel against spawned plat_probe processes.
// In two tests the probe owns the channel and this process sends to it; in the other two this
// process owns the channel and probes connect back through target(). Probe output lines and the
// slot and queue counters tell a test when the other side has reached the state it needs, so a
// kill or a receive comes only after that wait. Receive time-outs are armed for one wait and must
// be set again before the next bounded receive.
extern "C" void plat__slot_fault(int what);

using plat::test::boundNextWait;
using plat::test::Process;
using plat::test::queuedMessages;
using plat::test::slotMessages;
using plat::test::waitUntil;
using plat::test::World;

namespace kern_fastpath
{

// Arms a kernel time-out of the calling thread's next receive.
void receive_within(uint64_t ms)
{
    // The kernel takes nanoseconds: 100 ms becomes 100000000.
    uint64_t ns = ms * 1000000ULL;
    plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_RECEIVE, nullptr, &ns, nullptr);
}

class KernFastPath : public ::testing::Test
{
protected:
    World world;

    // Stores the channel id the probe prints, or -1 if that line never comes, so callers check
    // chid before attaching.
    std::unique_ptr<Process> server(int* chid, std::vector<std::string> steps = {"serve:1000000"},
                                    const std::vector<std::string>& env = {})
    {
        // Put in front so the channel exists before the caller's steps run: {"recv", "recv"}
        // becomes plat_probe, chan, recv, recv.
        steps.insert(steps.begin(), {"plat_probe", "chan"});
        auto p = world.spawn("local", steps, env);
        std::string l;
        *chid = p->expect("chid ", &l) ? std::stoi(l.substr(5)) : -1;
        return p;
    }

    // The pid is this process's own, since the probe connects back to the test: pid 1200 and
    // channel 3 give "connect:0,1200,3".
    std::string target(int chid) const { return "connect:0," + std::to_string(getpid()) + "," + std::to_string(chid); }
};

TEST_F(KernFastPath, ABadSlotDropsOnlyThatLink)
{
    int chid;
    auto s = server(&chid);
    ASSERT_GT(chid, 0);
    int coid = plat_connect_attach(0, s->pid(), chid, PLAT_NTO_SIDE_CHANNEL, 0);
    ASSERT_GE(coid, 0);
    // another thread's link to the same channel, made before and used after
    std::atomic<int> phase{0};
    // Plain longs suffice because they are read only after join().
    long other_before = 0, other_after = 0;
    std::thread other(
        [&]
        {
            char rb[8];
            other_before = plat_msg_send(coid, "ok1", 3, rb, sizeof rb);
            phase = 1;
            while (phase.load() != 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            other_after = plat_msg_send(coid, "ok22", 4, rb, sizeof rb);
        });
    // The other link must have carried a message before the first fault, or the final send could
    // succeed merely by making a new link.
    ASSERT_TRUE(waitUntil([&] { return phase.load() == 1; }));
    const struct
    {
        const char* name;
        int fault;
    } cases[] = {{"length beyond the slot", 1}, {"offset past its end", 2}, {"stale generation", 3}};
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        char rb[8];
        plat__slot_fault(c.fault);
        errno = 0;
        EXPECT_EQ(-1, plat_msg_send(coid, "bad", 3, rb, sizeof rb));
        EXPECT_EQ(ESRCH, errno);
        // Same coid, no new attach: the failure costs one send and leaves the connection usable.
        EXPECT_EQ(5, plat_msg_send(coid, "again", 5, rb, sizeof rb)) << "a new link serves the thread";
    }
    phase = 2;
    other.join();
    EXPECT_EQ(3, other_before);
    EXPECT_EQ(4, other_after) << "the other thread's link stayed";
    EXPECT_TRUE(s->running());
    plat_connect_detach(coid);
}

TEST_F(KernFastPath, ASenderKilledWithItsMessageInTheSlot)
{
    int chid = plat_channel_create(PLAT_NTO_CHF_DISCONNECT);
    ASSERT_GT(chid, 0);
    auto c = world.spawn("local", {"plat_probe", target(chid), "send:lost"});
    ASSERT_TRUE(c->expect("coid "));
    // Killing the probe earlier could leave no message in the slot, and the test would prove
    // nothing.
    ASSERT_TRUE(waitUntil([&] { return slotMessages(chid) == 1; })) << "the message waits in its slot";
    c->kill(SIGKILL);
    EXPECT_NE(-1, c->wait());
    ASSERT_TRUE(waitUntil([&] { return slotMessages(chid) == 0; })) << "the dead sender's link goes";
    char b[64];
    struct plat_msg_info info;
    boundNextWait(PLAT_NTO_TIMEOUT_RECEIVE);
    // A return of 0 means a pulse; a message would give a positive id to reply to.
    EXPECT_EQ(0, plat_msg_receive(chid, b, sizeof b, &info));
    EXPECT_EQ(PLAT_PULSE_CODE_DISCONNECT, reinterpret_cast<plat_pulse*>(b)->code);
    // Nothing should arrive, so the bound is short; ETIMEDOUT then tells an empty channel from a
    // failed one.
    receive_within(100);
    errno = 0;
    EXPECT_EQ(-1, plat_msg_receive(chid, b, sizeof b, &info)) << "the dead sender's message is not delivered";
    EXPECT_EQ(ETIMEDOUT, errno);
    // the channel serves the next sender
    auto c2 = world.spawn("local", {"plat_probe", target(chid), "send:next"});
    // Clears the pulse's bytes, so the text compared below ends in a zero even if the message
    // brings none.
    memset(b, 0, sizeof b);
    boundNextWait(PLAT_NTO_TIMEOUT_RECEIVE); // a probe that failed never sends
    int r = plat_msg_receive(chid, b, sizeof b, &info);
    ASSERT_GT(r, 0) << strerror(errno);
    EXPECT_STREQ("next", b);
    EXPECT_EQ(0, plat_msg_reply(r, 4, "done", 4));
    EXPECT_TRUE(c2->expect("reply 4 done"));
    plat_channel_destroy(chid);
}

TEST_F(KernFastPath, AReceiverKilledWhileSpinningFailsItsSenders)
{
    int chid;
    // it takes one message without answering it, then waits (and spins) for the next
    auto s = server(&chid, {"recv", "recv"}, {"PLAT_SPIN_US=1000"});
    ASSERT_GT(chid, 0);
    int coid = plat_connect_attach(0, s->pid(), chid, PLAT_NTO_SIDE_CHANNEL, 0);
    ASSERT_GE(coid, 0);
    ThreadSend sender(coid);
    // Once this line appears the server has taken the message, so the kill hits a sender waiting
    // for its reply.
    EXPECT_TRUE(s->expect("msg "));
    s->kill(SIGKILL);
    const bool ended = sender.waitEnded();
    EXPECT_TRUE(ended) << "the server's death did not end the send";
    // Without this, join() would hang on a send that never ended.
    if (!ended)
        plat_connect_detach(coid); // which ends it
    sender.t.join();
    EXPECT_EQ(-1, sender.r);
    EXPECT_EQ(ESRCH, sender.err) << "the sender waiting for its reply in the slot";
    char rb[8];
    errno = 0;
    EXPECT_EQ(-1, plat_msg_send(coid, "late", 4, rb, sizeof rb));
    EXPECT_EQ(ESRCH, errno);
    plat_connect_detach(coid);
}

TEST_F(KernFastPath, PriorityOrderHoldsAcrossSlotAndSocketSenders)
{
    int chid = plat_channel_create(0);
    ASSERT_GT(chid, 0);
    // small messages travel in slots, ones bigger than a slot by the socket
    const struct
    {
        int prio;
        size_t bytes;
        // Started in ascending priority but expected in descending order, with slot and socket
        // senders alternating, so neither start order nor draining one path first gives the
        // expected result.
        const char* text;
    } senders[] = {{10, 3, "p10"}, {20, 100000, "p20"}, {30, 3, "p30"}, {40, 100000, "p40"}, {50, 3, "p50"}};
    std::vector<std::unique_ptr<Process>> clients;
    for (auto& x : senders)
        clients.push_back(world.spawn("local", {"plat_probe", "prio:" + std::to_string(x.prio), target(chid),
                                                "big:" + std::to_string(x.bytes) + "," + x.text}));
    // pulse-only receives take in what arrived without delivering messages
    ASSERT_TRUE(waitUntil(
        [&]
        {
            char b[64];
            receive_within(5);
            plat_msg_receive_pulse(chid, b, sizeof b, nullptr);
            return queuedMessages(chid) == 5;
        }))
        << "all five messages queued";
    std::vector<char> b(200000);
    for (int want = 50; want >= 10; want -= 10)
    {
        struct plat_msg_info info;
        int r = plat_msg_receive(chid, b.data(), b.size(), &info);
        ASSERT_GT(r, 0);
        EXPECT_EQ(want, info.priority);
        EXPECT_EQ("p" + std::to_string(want), std::string(b.data(), 3));
        // Multiples of 20 are the large senders: 40 % 20 is 0, so 100000 bytes; 50 % 20 is 10, so
        // 3.
        EXPECT_EQ(want % 20 ? 3 : 100000, info.srcmsglen);
        EXPECT_EQ(0, plat_msg_reply(r, 2, "ok", 2));
    }
    for (auto& c : clients)
        EXPECT_TRUE(c->expect("reply 2 ok"));
    plat_channel_destroy(chid);
}

} // namespace kern_fastpath

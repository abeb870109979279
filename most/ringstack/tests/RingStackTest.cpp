// The ring-stack stand-in on the simulated INIC of a three-node most-ringsim
// ring: one NAL harness (most_ringstack_probe) per node, each a process on
// its node, the ring driven through ringctl and the INIC boards' control
// nodes.
#include <devsim/test/Host.hpp>
#include <plat/fd.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <string>
#include <vector>

using namespace plat::test;

namespace
{

// A harness process: its lines, kept until a test asks for them.
class StackProbe
{
public:
    explicit StackProbe(std::unique_ptr<Process> p) : mProc(std::move(p)) {}
    Process& process() { return *mProc; }
    // Runs a command: what follows "done ".
    std::string cmd(const std::string& c)
    {
        mProc->writeLine(c);
        std::string l;
        return waitPrefix("done ", &l) ? l.substr(5) : "(no answer to " + c + ")";
    }
    // Waits for the first line (kept or new) that starts with prefix and takes it.
    bool waitPrefix(const std::string& prefix, std::string* out = nullptr, int timeout_ms = 10000)
    {
        for (auto it = mKept.begin(); it != mKept.end(); ++it)
            if (it->compare(0, prefix.size(), prefix) == 0)
            {
                if (out)
                    *out = *it;
                mKept.erase(it);
                return true;
            }
        std::string l;
        while (mProc->readLine(l, timeout_ms))
        {
            if (l.compare(0, prefix.size(), prefix) == 0)
            {
                if (out)
                    *out = l;
                return true;
            }
            mKept.push_back(l);
        }
        return false;
    }
    // These lines come, each after the one before it (others may come between).
    ::testing::AssertionResult inOrder(const std::vector<std::string>& lines, int timeout_ms = 10000)
    {
        for (const std::string& want : lines)
        {
            bool found = false;
            while (!found)
            {
                auto it = std::find(mKept.begin(), mKept.end(), want);
                if (it != mKept.end())
                {
                    mKept.erase(mKept.begin(), it + 1);
                    found = true;
                    break;
                }
                std::string l;
                if (!mProc->readLine(l, timeout_ms))
                    break;
                mKept.push_back(l);
            }
            if (!found)
            {
                std::string seen;
                for (const std::string& k : mKept)
                    seen += "\n  " + k;
                return ::testing::AssertionFailure() << "no \"" << want << "\"; kept:" << seen;
            }
        }
        return ::testing::AssertionSuccess();
    }
    // A line starting with prefix has come (or comes within timeout_ms).
    bool has(const std::string& prefix, int timeout_ms) { return waitPrefix(prefix, nullptr, timeout_ms); }

private:
    std::unique_ptr<Process> mProc;
    std::deque<std::string> mKept;
};

class RingStack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.reset(new World("node local 1\nnode slave 2\nnode third 3\n"));
        world->enableSlog("local");
        world->enter("local");
        sim = world->spawn("local", {World::binary("most-ringsim"), "--ring", "local,slave,third"});
        ASSERT_TRUE(sim->expect("ready"));
        for (const char* node : {"local", "slave", "third"})
        {
            probes.emplace_back(new StackProbe(world->spawn(node, {"most_ringstack_probe", "/dev/most/inic0"})));
            ASSERT_TRUE(probes.back()->process().expect("ready"));
        }
        for (auto& p : probes)
        {
            EXPECT_EQ("0", p->cmd("init"));
            EXPECT_TRUE(p->inOrder({"interrupt 103", "event 6 ", "event 3 "}));
        }
    }
    int ctl(const std::string& cmd)
    {
        int fd = plat_open("/dev/most/ringctl", O_WRONLY);
        if (fd < 0)
            return errno;
        int r = plat_write(fd, cmd.data(), cmd.size()) == ssize_t(cmd.size()) ? 0 : errno;
        plat_close(fd);
        return r;
    }
    // The events of a lock at position pos of mpr nodes (old: the MPR before).
    static std::vector<std::string> locked(const std::string& mpr, const std::string& pos, const std::string& old)
    {
        return {"event 4 " + mpr + pos + "3C", "event 21 " + pos, "event 46 01" + pos, "event 16 " + mpr + old,
                "event 14 "};
    }
    void lockAll()
    {
        for (auto& p : probes)
            ASSERT_EQ("0", p->cmd("start"));
        for (size_t i = 0; i < probes.size(); ++i)
            ASSERT_TRUE(probes[i]->inOrder(locked("03", "0" + std::to_string(i), "00")));
    }
    // The ring's news reach each node on its own way: ask until the answer comes.
    static bool eventually(StackProbe& p, const std::string& c, const std::string& want)
    {
        for (int i = 0; i < 100; ++i)
            if (p.cmd(c) == want)
                return true;
        return false;
    }
    StackProbe& A() { return *probes[0]; }
    StackProbe& B() { return *probes[1]; }
    StackProbe& C() { return *probes[2]; }

    std::unique_ptr<World> world;
    std::unique_ptr<Process> sim;
    std::vector<std::unique_ptr<StackProbe>> probes;
};

TEST_F(RingStack, LockNodeCountChangesAndShutdown)
{
    lockAll();
    EXPECT_EQ("11", A().cmd("ready")) << "control and asynchronous messages may go";
    ASSERT_EQ(0, ctl("leave third"));
    for (StackProbe* p : {&A(), &B()})
        EXPECT_TRUE(p->inOrder({"event 13 ", "event 5 "}));
    EXPECT_TRUE(A().inOrder(locked("02", "00", "03")));
    EXPECT_TRUE(B().inOrder(locked("02", "01", "03")));
    EXPECT_TRUE(C().inOrder({"event 13 ", "event 5 "}));
    EXPECT_EQ("0", C().cmd("ready"));
    // The timing master shuts the network down: every node is off.
    ASSERT_EQ(0, ctl("join third"));
    EXPECT_TRUE(C().inOrder(locked("03", "02", "03")));
    EXPECT_TRUE(A().inOrder({"event 13 ", "event 5 "}));
    EXPECT_TRUE(A().inOrder(locked("03", "00", "02")));
    EXPECT_TRUE(B().inOrder({"event 13 ", "event 5 "}));
    EXPECT_TRUE(B().inOrder(locked("03", "01", "02")));
    EXPECT_EQ("0", A().cmd("shutdown"));
    for (auto& p : probes)
        EXPECT_TRUE(p->inOrder({"event 13 ", "event 5 "}));
    EXPECT_EQ("7", A().cmd("send 0 0101 22 01 0123 C 1 AA")) << "not ready";
}

TEST_F(RingStack, MessagesReachTheNalWithTheOwnSubnetAsTarget)
{
    lockAll();
    // Type 0, to B's address, FBlock 0x22.01, function 0x123, Status, a status wanted.
    EXPECT_EQ("0", A().cmd("send 0 0101 22 01 0123 C 1 AABB"));
    EXPECT_TRUE(B().inOrder({"message type=0 tgt=2000 src=0100 fb=22 inst=01 func=0123 op=C info=0 handle=0 "
                             "payload=AABB"}));
    EXPECT_TRUE(A().inOrder({"message type=0 tgt=2000 src=0101 fb=22 inst=01 func=0123 op=C info=4 handle=0 "
                             "payload="}))
        << "the transmission status";
    EXPECT_EQ("0", A().cmd("send 0 0402 22 01 0123 C 0 01"));
    EXPECT_TRUE(C().inOrder({"message type=0 tgt=2000 src=0100 fb=22 inst=01 func=0123 op=C info=0 handle=0 "
                             "payload=01"}))
        << "C's position address";
    // Broadcast and group messages carry information 2.
    EXPECT_EQ("0", A().cmd("send 0 03C8 22 01 0123 C 0 CC"));
    EXPECT_EQ("0", A().cmd("send 0 0300 22 01 0123 C 0 DD"));
    for (StackProbe* p : {&B(), &C()})
        EXPECT_TRUE(p->inOrder({"message type=0 tgt=2000 src=0100 fb=22 inst=01 func=0123 op=C info=2 handle=0 "
                                "payload=CC",
                                "message type=0 tgt=2000 src=0100 fb=22 inst=01 func=0123 op=C info=2 handle=0 "
                                "payload=DD"}));
    EXPECT_EQ("0", A().cmd("send 0 0555 22 01 0123 C 1 AA"));
    EXPECT_TRUE(A().inOrder({"message type=0 tgt=2000 src=0555 fb=22 inst=01 func=0123 op=C info=7 handle=0 "
                             "payload="}));
    // NetworkMaster Configuration.Status OK, then NotOK.
    EXPECT_EQ("0", A().cmd("send 0 03C8 02 00 0A00 C 0 01"));
    EXPECT_TRUE(A().inOrder({"event 11 "}));
    EXPECT_TRUE(B().inOrder({"event 11 "}));
    EXPECT_EQ("0", A().cmd("send 0 03C8 02 00 0A00 C 0 00"));
    EXPECT_TRUE(C().inOrder({"event 11 ", "event 12 "}));
}

TEST_F(RingStack, NetBlockRequestsAreAnsweredByTheStack)
{
    lockAll();
    // B's keys: 0x22.01, EnhancedTestability, an id above 0xEF and 0x31.01.
    EXPECT_EQ("0", B().cmd("keys 2201,0F01,F001,3101"));
    EXPECT_EQ("0", A().cmd("send 0 0101 01 00 0000 1 0"));
    EXPECT_TRUE(B().inOrder({"event 32 01000100"})) << "requester 0x0100, 1, no INIC reset";
    EXPECT_TRUE(A().inOrder({"message type=0 tgt=2000 src=0101 fb=01 inst=01 func=0000 op=C info=0 handle=0 "
                             "payload=22013101"}))
        << "through the ring, without 0x0F and 0xF0";
    // Set: a new instance 0 is refused; an unknown FBlock too.
    EXPECT_EQ("0", A().cmd("send 0 0101 01 00 0000 0 0 220100"));
    EXPECT_TRUE(B().inOrder({"change 0100 2201 00"}));
    EXPECT_TRUE(A().inOrder({"message type=0 tgt=2000 src=0101 fb=01 inst=01 func=0000 op=F info=0 handle=0 "
                             "payload=0603"}));
    EXPECT_EQ("0", A().cmd("send 0 0101 01 00 0000 0 0 440102"));
    EXPECT_TRUE(A().inOrder({"message type=0 tgt=2000 src=0101 fb=01 inst=01 func=0000 op=F info=0 handle=0 "
                             "payload=0701"}));
    // DeviceInfo, shutdown, shutdown reason and source handles.
    EXPECT_EQ("0", A().cmd("send 0 0401 01 01 0001 1 0 05"));
    EXPECT_TRUE(B().inOrder({"event 31 01000105"}));
    EXPECT_EQ("0", A().cmd("send 0 03C8 01 00 0006 0 0 02"));
    EXPECT_TRUE(C().inOrder({"event 28 020100"}));
    EXPECT_EQ("0", B().cmd("send 0 0100 01 00 0006 C 0 01"));
    EXPECT_TRUE(A().inOrder({"event 29 010101"}));
    ASSERT_EQ(0, ctl("reason third 7"));
    EXPECT_EQ("0", A().cmd("send 0 0402 01 00 0009 1 0"));
    EXPECT_TRUE(A().inOrder({"event 58 01020207"})) << "third at position 2 says reason 7";
    EXPECT_EQ("0", A().cmd("send 0 0101 01 01 0100 1 0 05"));
    EXPECT_TRUE(B().inOrder({"event 74 01000105"}));
}

TEST_F(RingStack, DiagnosisAndChipReset)
{
    lockAll();
    ASSERT_EQ(0, ctl("codingerrors slave 0x1234"));
    EXPECT_EQ("0", B().cmd("coding"));
    EXPECT_TRUE(B().inOrder({"event 70 3412"}));
    EXPECT_EQ("0", B().cmd("codingreset"));
    EXPECT_EQ("0", B().cmd("coding"));
    EXPECT_TRUE(B().inOrder({"event 70 0000"}));
    ASSERT_EQ(0, ctl("version slave 1 0x020304 3 0x050607 5 6 0xFFFFFFFF"));
    EXPECT_EQ("0", B().cmd("version"));
    EXPECT_TRUE(B().inOrder({"event 50 01000000040302000300000007060500050000000600000"
                             "0FFFFFFFF"}));
    EXPECT_EQ("0", B().cmd("followup"));
    EXPECT_TRUE(B().inOrder({"event 20 01"})) << "the node delay";
    EXPECT_EQ("1", A().cmd("cap 6"));
    EXPECT_EQ("1", A().cmd("cap 7"));
    EXPECT_EQ("0", A().cmd("cap 5"));
    EXPECT_EQ("502", A().cmd("retry")) << "50 ms, 2 retries";
    for (const char* c : {"fwd3", "fwdh", "fwdi", "fwd43", "config 1"})
        EXPECT_EQ("0", A().cmd(c)) << c;
    // The chip restarts: off the ring, and the next FBlockIDs request says so.
    ASSERT_EQ(0, ctl("reset slave"));
    EXPECT_TRUE(B().inOrder({"event 68 ", "event 13 ", "event 5 "}));
    EXPECT_TRUE(A().inOrder({"event 13 ", "event 5 "}));
    EXPECT_EQ("0", B().cmd("start"));
    EXPECT_TRUE(B().inOrder(locked("03", "01", "03")));
    EXPECT_TRUE(A().inOrder(locked("03", "00", "03")));
    EXPECT_EQ("0", A().cmd("send 0 0101 01 00 0000 1 0"));
    EXPECT_TRUE(B().inOrder({"event 32 01000101"}));
    EXPECT_EQ("0", A().cmd("send 0 0101 01 00 0000 1 0"));
    EXPECT_TRUE(B().inOrder({"event 32 01000100"})) << "only once";
    // Stopping NetServices takes the chip off the ring.
    EXPECT_EQ("0", C().cmd("stopns"));
    for (auto& p : probes)
        EXPECT_TRUE(p->inOrder({"event 13 ", "event 5 "}));
}

TEST_F(RingStack, StartRefusedAndPowerLoss)
{
    EXPECT_EQ("ok\n", devsim::test::controlAsk("inic", "fault busy inic0 req=reg-w"));
    EXPECT_EQ("0", A().cmd("start"));
    EXPECT_TRUE(A().inOrder({"event 53 "}));
    EXPECT_EQ("ok\n", devsim::test::controlAsk("inic", "fault nak inic0 req=reg-w"));
    EXPECT_EQ("0", A().cmd("start"));
    EXPECT_TRUE(A().inOrder({"event 52 "}));
    lockAll();
    EXPECT_EQ("ok\n", devsim::test::controlAsk("inic", "fault busy inic0 req=reg-w"));
    EXPECT_EQ("0", A().cmd("shutdown"));
    EXPECT_TRUE(A().inOrder({"event 56 "}));
    EXPECT_EQ("ok\n", devsim::test::controlAsk("inic", "power inic0 off"));
    EXPECT_TRUE(A().inOrder({"event 2 "}));
    EXPECT_EQ("7", A().cmd("send 0 0101 22 01 0123 C 1 AA"));
    // Power back: the chip says it was reset, stopped.
    EXPECT_EQ("ok\n", devsim::test::controlAsk("inic", "power inic0 on"));
    EXPECT_TRUE(A().inOrder({"event 68 "}, 15000));
}

TEST_F(RingStack, ResourcesCompleteThroughTheStatusListener)
{
    lockAll();
    // A MOST source of four channels on A: handle 1, label 0x0100, channels 0-3.
    EXPECT_EQ("1", A().cmd("socket out 4"));
    EXPECT_TRUE(A().inOrder({"status socket 0 01010000010203"}));
    EXPECT_EQ("256", A().cmd("label 0"));
    EXPECT_TRUE(eventually(B(), "remote 100", "1")) << "a source on another node";
    EXPECT_EQ("0", A().cmd("remote 100")) << "its own";
    EXPECT_EQ("1", B().cmd("getsource 100"));
    EXPECT_TRUE(B().inOrder({"status getsource 0 "}));
    // B's sink of that label and a port socket, connected and disconnected.
    EXPECT_EQ("1", B().cmd("socket in 4 100"));
    EXPECT_TRUE(B().inOrder({"status socket 0 02010000010203"}));
    EXPECT_EQ("1", B().cmd("socket out 0"));
    EXPECT_TRUE(B().inOrder({"status socket 0 03FFFF"}));
    EXPECT_EQ("1", B().cmd("connect 0 1"));
    EXPECT_TRUE(B().inOrder({"status connect 0 00"}));
    EXPECT_EQ("1", B().cmd("disconnect 0 1"));
    EXPECT_TRUE(B().inOrder({"status connect 0 00"}));
    EXPECT_EQ("1", B().cmd("destroy 0"));
    EXPECT_TRUE(B().inOrder({"status socket 0 "}));
    // The channels go back.
    EXPECT_EQ("1", A().cmd("dealloc 100"));
    EXPECT_TRUE(A().inOrder({"status dealloc 0 0100"}));
    EXPECT_TRUE(eventually(B(), "remote 100", "0"));
    EXPECT_EQ("1", A().cmd("dealloc 100"));
    EXPECT_TRUE(A().inOrder({"status dealloc 3 "})) << "gone";
    EXPECT_EQ("1", A().cmd("boundary 1E"));
    EXPECT_TRUE(A().has("status boundary 0 ", 10000));
    for (auto& p : probes)
        EXPECT_TRUE(p->has("event 22 3C1E00", 10000)) << "the new boundary, before or after the answer";
    // A lost answer fails the operation; a busy chip refuses it at once.
    EXPECT_EQ("ok\n", devsim::test::controlAsk("inic", "fault drop inic0 req=inic-tx"));
    EXPECT_EQ("1", A().cmd("port"));
    EXPECT_TRUE(A().inOrder({"status port 3 "}, 15000));
    EXPECT_EQ("ok\n", devsim::test::controlAsk("inic", "fault busy inic0 req=inic-tx"));
    EXPECT_EQ("3", A().cmd("port"));
    // A job that ended hears nothing more.
    EXPECT_EQ("1", A().cmd("port end"));
    EXPECT_EQ("1", A().cmd("port"));
    EXPECT_TRUE(A().inOrder({"status port 0 "}));
    EXPECT_FALSE(A().has("status port", 300));
}

TEST_F(RingStack, PacketizerConnectionsOverTheRing)
{
    lockAll();
    // No registry yet: queued, no connect.
    EXPECT_EQ("0", A().cmd("pk send 0101 2001 31 01 0200 7 11"));
    EXPECT_EQ("0", A().cmd("pk send 0102 2001 31 01 0200 7 22"));
    EXPECT_TRUE(A().inOrder({"pk conn fb=31 inst=01 state=0 target=0101 pending=2 blocked=0 p:11@257 p:22@257"}))
        << "one connection; the second message rewritten to its device";
    // A registry change moves the connection and its messages; with
    // configuration status 0 it does not connect.
    EXPECT_EQ("0", A().cmd("pk registry 3101:0102"));
    EXPECT_TRUE(A().inOrder({"pk conn fb=31 inst=01 state=0 target=0102 pending=2 blocked=0 p:11@258 p:22@258"}));
    // The next message connects at once; status 12 flushes, status 10 deletes.
    EXPECT_EQ("0", A().cmd("pk registry 3101:0101"));
    EXPECT_EQ("0", A().cmd("pk send 0101 2001 31 01 0200 7 33"));
    EXPECT_TRUE(A().inOrder({"pk conn fb=31 inst=01 state=1 target=0101 pending=3 blocked=0 p:11@257 p:22@257 "
                             "p:33@257"}));
    EXPECT_TRUE(A().inOrder({"pk rx info=12 answer=0 payload=", "pk rx info=10 answer=0 payload=",
                             "pk rx info=10 answer=0 payload=", "pk rx info=10 answer=0 payload="}));
    EXPECT_EQ("0", A().cmd("pk state"));
    EXPECT_TRUE(A().inOrder({"pk conn fb=31 inst=01 state=3 target=0101 pending=0 blocked=0"}));
    EXPECT_TRUE(B().inOrder(
        {"pk rx info=0 answer=0 payload=11", "pk rx info=0 answer=0 payload=22", "pk rx info=0 answer=0 payload=33"}));
    // Data over the connection comes back for its local source, with its handle.
    EXPECT_EQ("0", B().cmd("send 4 0100 31 01 0200 C 0 99"));
    EXPECT_TRUE(A().inOrder({"pk rx info=0 answer=1 payload=99",
                             "message type=4 tgt=2001 src=0101 fb=31 inst=01 func=0200 op=C info=0 handle=7 "
                             "payload=99"}));
    // A message the chip refuses for good (beyond the packet size) gets no
    // status: it is dropped and the connection stays ready for the next.
    EXPECT_EQ("0", A().cmd("pk send 0101 2001 31 01 0200 7 " + std::string(2 * 16385, 'A')));
    EXPECT_TRUE(A().inOrder({"pk conn fb=31 inst=01 state=3 target=0101 pending=0 blocked=0"}));
    EXPECT_EQ("0", A().cmd("pk send 0101 2001 31 01 0200 7 34"));
    EXPECT_TRUE(B().inOrder({"pk rx info=0 answer=0 payload=34"}));
    EXPECT_TRUE(A().inOrder({"pk rx info=10 answer=0 payload="}));
    // Status 12 while connected changes nothing but an error trace.
    ASSERT_EQ(0, ctl("txstatus local 12 0200"));
    EXPECT_TRUE(A().inOrder({"pk rx info=12 answer=0 payload="}));
    EXPECT_EQ("0", A().cmd("pk state"));
    EXPECT_TRUE(A().inOrder({"pk conn fb=31 inst=01 state=3 target=0101 pending=0 blocked=0"}));
    bool traced = false;
    for (int i = 0; i < 100 && !traced; ++i)
        for (const SlogRecord& r : world->slog("local"))
            traced = traced || r.text.find("Expected state CGNalPacketizerConnection::STATE_CONNECTION_REQUESTED") !=
                                   std::string::npos;
    EXPECT_TRUE(traced);
    // A flush whose third transmit is refused: two blocked (their statuses
    // lost on the way), the rest pending; status 11 puts them back in order.
    EXPECT_EQ("0", A().cmd("pk registry 3101:0101,3201:0101"));
    ASSERT_EQ(0, ctl("drop slave 2"));
    EXPECT_EQ("ok\n", devsim::test::controlAsk("inic", "fault busy inic0 req=inic-tx nth=4"));
    EXPECT_EQ("0", A().cmd("pk send 0101 2001 32 01 0200 8 41,42,43,44"));
    EXPECT_TRUE(A().inOrder({"pk conn fb=32 inst=01 state=1 target=0101 pending=4 blocked=0 p:41@257 p:42@257 "
                             "p:43@257 p:44@257",
                             "pk rx info=12 answer=0 payload="}));
    EXPECT_EQ("0", A().cmd("pk state"));
    EXPECT_TRUE(A().inOrder({"pk conn fb=32 inst=01 state=6 target=0101 pending=2 blocked=2 p:43@257 p:44@257 "
                             "b:41@257 b:42@257"}));
    ASSERT_EQ(0, ctl("txstatus local 11 0200"));
    EXPECT_TRUE(A().inOrder({"pk rx info=11 answer=0 payload="}));
    EXPECT_TRUE(B().inOrder({"pk rx info=0 answer=0 payload=41", "pk rx info=0 answer=0 payload=42",
                             "pk rx info=0 answer=0 payload=43", "pk rx info=0 answer=0 payload=44"}));
}

} // namespace

// The resource manager and its jobs on a two-node most-ringsim ring: one
// harness (most_nal_resprobe) per node with its resource table, driving the
// ring-stack stand-in. What the jobs did is read from their completion
// events and the ring's transaction log.
#include <devsim/test/Host.hpp>
#include <plat/test/Probe.hpp>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace plat::test;

namespace
{

const char* const kTableA = "# node A\n"
                            "resource 1 bw=4 in=mlb0/sync out=most/sync name=src_audio1\n"
                            "resource 2 bw=4 in=port/sync out=most/sync sock=skip/sync\n"
                            "resource 3 bw=2 in=list/sync out=list/sync\n"
                            "resource 4 bw=4 in=most/sync out=mlb0/sync name=sink4 type=2\n"
                            "resource 5 bw=4 in=mlb0/async out=most/async\n"
                            "resource 6 bw=4 in=most/sync out=bogus/sync\n"
                            "port inic\n"
                            "partition mlb0 channels=0x20 count=2\n";
const char* const kTableB = "resource 7 bw=4 in=most/sync out=mlb0/sync name=sink7\n"
                            "resource 8 bw=4 in=most/sync out=port/sync\n"
                            "partition mlb0 channels=0x10\n"
                            "partition mlb0 channels=0x10 count=0\n";

class Probe
{
public:
    explicit Probe(std::unique_ptr<Process> p) : mProc(std::move(p)) {}
    Process& process() { return *mProc; }
    std::string cmd(const std::string& c)
    {
        mProc->writeLine(c);
        std::string l;
        return take("done ", &l) ? l.substr(5) : "(no answer to " + c + ")";
    }
    // The first line (kept or new) that starts with prefix.
    bool take(const std::string& prefix, std::string* out = nullptr, int timeout_ms = 10000)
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
    // The next completion event of that type: its payload.
    std::string event(int type)
    {
        std::string l;
        return take("res " + std::to_string(type) + " ", &l) ? l.substr(l.find(' ', 4) + 1) : "(none)";
    }
    // Takes the kept lines that start with prefix: how many there were.
    int drain(const std::string& prefix)
    {
        int n = 0;
        for (auto it = mKept.begin(); it != mKept.end();)
            if (it->compare(0, prefix.size(), prefix) == 0)
                it = mKept.erase(it), ++n;
            else
                ++it;
        return n;
    }
    bool kept(const std::string& prefix)
    {
        return std::any_of(mKept.begin(), mKept.end(),
                           [&](const std::string& k) { return k.compare(0, prefix.size(), prefix) == 0; });
    }

private:
    std::unique_ptr<Process> mProc;
    std::deque<std::string> mKept;
};

class NalResources : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.reset(new World("node local 1\nnode slave 2\n"));
        world->enter("local");
        world->enableSlog("local");
        world->enableSlog("slave");
        world->writeFile("local", "resources.conf", kTableA);
        world->writeFile("slave", "resources.conf", kTableB);
        sim = world->spawn("local", {World::binary("most-ringsim"), "--ring", "local,slave"});
        ASSERT_TRUE(sim->expect("ready"));
        for (const char* node : {"local", "slave"})
        {
            std::vector<std::string> argv{"most_nal_resprobe", "/dev/most/inic0",
                                          world->nodeDir(node) + "/resources.conf", "2000", config};
            probes.emplace_back(new Probe(world->spawn(node, argv)));
            ASSERT_TRUE(probes.back()->take("table ", &tables[probes.size() - 1]));
            ASSERT_TRUE(probes.back()->take("ready"));
        }
        for (auto& p : probes)
            ASSERT_EQ("0", p->cmd("init"));
        for (auto& p : probes)
            ASSERT_EQ("0", p->cmd("start"));
        for (auto& p : probes)
            ASSERT_TRUE(p->take("event 14 ")); // lock stable
    }
    Probe& A() { return *probes[0]; }
    Probe& B() { return *probes[1]; }
    // Resource requests of a node in the ring's log since the last call.
    std::vector<std::string> requests(const std::string& node, const std::string& what)
    {
        std::ifstream log(world->nodeDir("local") + "/devsim/most-ringsim.log");
        std::vector<std::string> out;
        std::string l;
        size_t n = 0;
        while (std::getline(log, l))
            if (l.find(node) != std::string::npos && l.find(what) != std::string::npos && n++ >= mLogSeen[node + what])
                out.push_back(l);
        mLogSeen[node + what] = n;
        return out;
    }
    // The new lines once there are at least count of them (the ring may log
    // a request after the job's event has reached the probe), or all it has.
    std::vector<std::string> requests(const std::string& node, const std::string& what, size_t count)
    {
        size_t const seen = mLogSeen[node + what];
        std::vector<std::string> out;
        plat::test::waitUntil(
            [&]
            {
                mLogSeen[node + what] = seen;
                out = requests(node, what);
                return out.size() >= count;
            },
            plat::test::scaledTimeout(5000));
        return out;
    }

    // The trace lines of a probe that hold needle.
    int traces(Probe& p, const std::string& needle, const std::string& node = "local")
    {
        int n = 0;
        for (const SlogRecord& r : world->slog(node))
            n += r.pid == p.process().pid() && r.text.find(needle) != std::string::npos ? 1 : 0;
        return n;
    }
    bool waitTraces(Probe& p, const std::string& needle, int n, const std::string& node = "local")
    {
        return waitUntil([&] { return traces(p, needle, node) == n; });
    }

    // T, F, C1, C2, B1, B2, audio from MOST, mute mode.
    std::string config = "20,200,4,4,2,2,0,1,1";
    std::unique_ptr<World> world;
    std::unique_ptr<Process> sim;
    std::vector<std::unique_ptr<Probe>> probes;
    std::string tables[2];
    std::map<std::string, size_t> mLogSeen;
};

// The resource table, the configuration records, the name list and the
// packet bandwidth.
TEST_F(NalResources, TableAndLookups)
{
    EXPECT_EQ("table 1 5", tables[0]) << "the socket kind 'bogus' is refused, the rest read";
    EXPECT_EQ("table 1 2", tables[1]) << "a partition line without its count is refused";
    std::unique_ptr<Probe> none(new Probe(
        world->spawn("local", {"most_nal_resprobe", "/dev/most/inic0", world->nodeDir("local") + "/missing.conf"})));
    std::string l;
    ASSERT_TRUE(none->take("table ", &l));
    EXPECT_EQ("table 0 0", l);
    ASSERT_TRUE(none->take("ready"));
    EXPECT_EQ("0", none->cmd("source 1 FF")) << "no resources: not found";

    EXPECT_EQ("5", A().cmd("config"));
    ASSERT_TRUE(A().take("config ", &l));
    EXPECT_EQ("config 1/4/0/2 2/4/1/2 3/2/255/255 4/4/2/0 5/4/0/2", l);
    EXPECT_EQ("1", A().cmd("name src_audio1"));
    EXPECT_EQ("4", A().cmd("name sink4"));
    EXPECT_EQ("0", A().cmd("name src_audio9"));
    // T 0x20; free MLB quadlets (0x200 - 16 - 16 - 4 * (2 + 4)) / 8 = 0x39.
    EXPECT_EQ("0", A().cmd("bw 20")) << "no packet quadlets left";
    EXPECT_EQ("64", A().cmd("bw 10"));
    EXPECT_EQ("0", A().cmd("packet 20")) << "a packet bandwidth of 0 creates no packet socket";
    EXPECT_EQ("1", A().cmd("packet 10")) << "resource 5's asynchronous MLB socket";
}

// The checks of a source request before anything reaches the network.
TEST_F(NalResources, SourceRequestChecks)
{
    EXPECT_EQ("0", A().cmd("source 63 FF"));
    EXPECT_TRUE(A().take("triggered 0")) << "an unknown id queues nothing and does not trigger";
    EXPECT_EQ("0", A().cmd("queued"));
    EXPECT_EQ("1", A().cmd("source 1 FF 0531"));
    EXPECT_EQ("0100000000000100", A().event(35)) << "id, status 0, the connect info, label 0x0100";
    std::string l;
    EXPECT_EQ("0", A().cmd("state 1"));
    ASSERT_TRUE(A().take("state ", &l));
    EXPECT_NE(std::string::npos, l.find("key=3105")) << l;
    EXPECT_EQ(5u, requests("node=local", "op=", 5).size());
    // The socket now holds channel 0: another first byte, a list longer
    // than the socket's and a channel list of another length are refused.
    for (const char* bad : {"source 1 05", "source 1 0001020304", "source 3 0A"})
    {
        EXPECT_EQ("1", A().cmd(bad));
        std::string p = A().event(35);
        ASSERT_EQ(16u, p.size()) << bad << ": " << p;
        EXPECT_EQ("02", p.substr(8, 2)) << bad;
        EXPECT_EQ("2020", p.substr(12)) << bad;
    }
    EXPECT_TRUE(requests("node=local", "op=").empty()) << "nothing reached the ring";
    // Without a back end the job fails at once with error code 0.
    EXPECT_EQ("0", A().cmd("nons"));
    EXPECT_EQ("1", A().cmd("source 2 FF"));
    EXPECT_EQ("0200000002002020", A().event(35));
    EXPECT_EQ("1", A().cmd("sink 4 FF"));
    EXPECT_EQ("04000000FFFFFFFF02002020", A().event(37)) << "a sink without sub-jobs fails";
    EXPECT_TRUE(requests("node=local", "op=").empty());
}

// A source on node A, sinks on nodes A and B, their release and the
// deallocation of channels.
TEST_F(NalResources, SourceAndSinksConnectOverTheRing)
{
    EXPECT_EQ("1", A().cmd("source 1 FF 0531"));
    EXPECT_EQ("0100000000000100", A().event(35));
    // Three sockets, one skipped: two creates, two configurations, a connect.
    EXPECT_EQ("1", A().cmd("source 2 FF"));
    EXPECT_EQ("0200000000010104", A().event(35));
    std::vector<std::string> ops = requests("node=local", "op=", 10);
    ASSERT_EQ(10u, ops.size());
    for (size_t i = 5; i < 10; ++i)
        EXPECT_NE(std::string::npos, ops[i].find(i == 9 ? "op=8 " : (i % 2 ? "op=5 " : "op=7 "))) << ops[i];

    // B has no local source of label 0x0100: it gets the remote source and
    // connects its own sockets (once its chip has heard of A's source).
    ASSERT_TRUE(waitUntil([this] { return B().cmd("remote 100") == "1"; }));
    EXPECT_EQ("1", B().cmd("sink 7 00"));
    EXPECT_EQ("07000000FFFFFFFF00000100", B().event(37));
    ops = requests("node=slave", "op=", 6);
    ASSERT_EQ(6u, ops.size());
    EXPECT_NE(std::string::npos, ops[0].find("op=11 ")) << ops[0];
    EXPECT_NE(std::string::npos, ops[5].find("op=8 ")) << ops[5];
    // A's sink of the same label has its local source: no connect.
    EXPECT_EQ("1", A().cmd("sink 4 00"));
    std::string p = A().event(37);
    EXPECT_EQ("0400000001000000", p.substr(0, 16));
    EXPECT_EQ("00", p.substr(16, 2));
    EXPECT_EQ("0100", p.substr(p.size() - 4));
    ops = requests("node=local", "op=", 4);
    EXPECT_EQ(4u, ops.size()) << "create and configure two sockets only";
    std::string l;
    EXPECT_EQ("0", A().cmd("state 4"));
    ASSERT_TRUE(A().take("state ", &l));
    EXPECT_NE(std::string::npos, l.find("related=1")) << l;

    // Each allocated source once, with its FBlock key (low byte first).
    EXPECT_EQ("1", A().cmd("handle FF"));
    ASSERT_TRUE(A().take("handle ", &l));
    EXPECT_EQ("handle 00053104FFFF", l);

    EXPECT_EQ("1", B().cmd("releasesink 7"));
    EXPECT_EQ("07000000", B().event(38).substr(0, 10).substr(0, 8));
    // Channels of a local source go through its de-initialisation; an
    // unknown label is a plain deallocation.
    EXPECT_EQ("0", A().cmd("dealloc 100"));
    p = A().event(39);
    EXPECT_EQ("00", p.substr(0, 2)) << p;
    EXPECT_EQ("0100", p.substr(p.size() - 4)) << p;
    EXPECT_FALSE(A().kept("res 36 ")) << "no source de-init event";
    EXPECT_EQ("0", A().cmd("dealloc 150"));
    p = A().event(39);
    EXPECT_EQ("0150", p.substr(p.size() - 4)) << p;
    // The local source's channels (three requests), then the plain deallocation.
    ops = requests("node=local", "op=", 4);
    ASSERT_EQ(4u, ops.size());
    EXPECT_NE(std::string::npos, ops.back().find("op=10 ")) << ops.back();
    EXPECT_EQ("1", A().cmd("release 2"));
    p = A().event(36);
    EXPECT_EQ("0200000000", p.substr(0, 10)) << p;
}

// A refused operation is retried twice after the retry time, then the job
// reports status 2 with the error code.
TEST_F(NalResources, RetriesThenFailure)
{
    ASSERT_EQ("ok\n", devsim::test::controlAsk("inic", "fault busy inic0 req=inic-tx count=2"));
    EXPECT_EQ("1", A().cmd("source 1 FF"));
    EXPECT_EQ("0100000000000100", A().event(35)) << "the third run succeeds";
    ASSERT_EQ("ok\n", devsim::test::controlAsk("inic", "fault busy inic0 req=inic-tx count=3"));
    EXPECT_EQ("1", A().cmd("release 1"));
    std::string p = A().event(36);
    ASSERT_EQ(16u, p.size()) << p;
    EXPECT_EQ("0100000002", p.substr(0, 10));
    EXPECT_EQ("2020", p.substr(12));
}

// Boundary, port, mute-mode and partitioner jobs; an answer a job does not
// wait for; cancelling a waiting job.
TEST_F(NalResources, SingleStepJobsAndCancel)
{
    EXPECT_NE("0", A().cmd("trace"));
    EXPECT_NE("0", B().cmd("trace"));
    EXPECT_EQ("0", A().cmd("boundary 30"));
    EXPECT_EQ("00", A().event(40));
    EXPECT_EQ(1, traces(A(), "CGNalResSetBoundaryJob::execute Boundary = 30"));
    EXPECT_EQ(1, traces(A(), "CGNalResSetBoundaryJob::destroy"));
    EXPECT_EQ("0", A().cmd("ports"));
    EXPECT_EQ("0", A().cmd("mutemode"));
    EXPECT_EQ("0", B().cmd("partjob")) << "a partitioner without sockets ends at once";
    EXPECT_EQ("0", B().cmd("queued"));
    EXPECT_EQ(1, traces(B(), "CGNalResPartitionerJob::destroy - 0 of 0 sockets processed", "slave"));
    // The port job and then the mute-mode job end with their traces; mute
    // mode 1 of the configuration sets the chip's mode 0.
    EXPECT_TRUE(waitTraces(A(), "CGNalResSetMuteModeJob::destroy", 1));
    EXPECT_EQ(1, traces(A(), "CGNalResPortJob::execute - open INIC port"));
    EXPECT_EQ(1, traces(A(), "CGNalResPortJob::destroy - INIC port"));
    EXPECT_EQ(1, traces(A(), "CGNalResSetMuteModeJob::execute MuteMode = 0"));
    EXPECT_FALSE(A().kept("res ")) << "neither reports an event";
    // The port and the mute mode reach the chip, one after the other.
    std::vector<std::string> ops;
    for (int i = 0; i < 100 && ops.size() < 3; ++i)
    {
        std::vector<std::string> more = requests("node=local", "op=");
        ops.insert(ops.end(), more.begin(), more.end());
        if (ops.size() < 3)
            A().take("(never)", nullptr, 50);
    }
    ASSERT_EQ(3u, ops.size());
    EXPECT_TRUE(requests("node=slave", "op=").empty());
    // A lost answer leaves the job waiting: cancelling it reports nothing.
    ASSERT_EQ("ok\n", devsim::test::controlAsk("inic", "fault drop inic0 req=inic-tx"));
    EXPECT_EQ("1", A().cmd("source 1 FF"));
    EXPECT_EQ("0", A().cmd("boundary 20"));
    EXPECT_EQ("101", A().cmd("queued")) << "the source waits, the boundary is queued";
    // An answer of another kind only warns: the source still waits.
    EXPECT_EQ("1", A().cmd("unexpected"));
    EXPECT_EQ(1, traces(A(), "CGNalResSourceInitJob::onNsPortStatus: Received unexpected answer"));
    EXPECT_EQ("101", A().cmd("queued"));
    EXPECT_FALSE(A().kept("res 35 "));
    EXPECT_EQ("0", A().cmd("cancel"));
    EXPECT_EQ("0", A().cmd("queued"));
    EXPECT_EQ("0", A().cmd("boundary 20"));
    EXPECT_EQ("00", A().event(40));
    EXPECT_FALSE(A().kept("res 35 ")) << "the cancelled job reported nothing";
}

// The intelligent mute handler, fed with events on node B, whose two sinks
// of A's source hold connections 0 and 1.
TEST_F(NalResources, IntelligentMute)
{
    EXPECT_EQ("1", A().cmd("source 1 FF"));
    EXPECT_EQ("0100000000000100", A().event(35));
    ASSERT_TRUE(waitUntil([this] { return B().cmd("remote 100") == "1"; }));
    EXPECT_EQ("1", B().cmd("sink 7 00"));
    EXPECT_EQ("07000000FFFFFFFF00000100", B().event(37));
    EXPECT_EQ("1", B().cmd("sink 8 00"));
    EXPECT_EQ("08000000FFFFFFFF00010100", B().event(37));
    // Each sink's requests end with its connect: once both are logged the
    // later requests are the handler's alone.
    ASSERT_EQ(2u, requests("node=slave", "op=8 ", 2).size());
    requests("node=slave", "op=");

    // Every handled event ends with one speaker demute; the error pin does not.
    EXPECT_EQ("0", B().cmd("im 4"));
    EXPECT_EQ(1, B().drain("res 1 "));
    EXPECT_EQ("0", B().cmd("im B"));
    EXPECT_EQ(0, B().drain("res 1 ")) << "state 0: not counted either";
    // Net off without net on sets no trigger: the pending rise stays.
    EXPECT_EQ("0", B().cmd("im 9 00"));
    EXPECT_EQ("0", B().cmd("im B"));
    EXPECT_EQ("0", B().cmd("im B"));
    EXPECT_EQ("0", B().cmd("im 2"));
    EXPECT_EQ("0", B().cmd("im 6"));
    EXPECT_EQ(3, B().drain("res 1 "));
    EXPECT_TRUE(requests("node=slave", "op=").empty()) << "no pass started";
    // Two rises: the first trigger counts down, the second starts the pass.
    // Mask 01: id 0 valid, id 1 not: sink 8 is muted, one job at a time.
    EXPECT_EQ("0", B().cmd("im 1"));
    EXPECT_EQ("0", B().cmd("im 2"));
    EXPECT_TRUE(requests("node=slave", "op=").empty()) << "one rise left";
    EXPECT_EQ("0", B().cmd("im 9 01"));
    EXPECT_EQ(3, B().drain("res 1 "));
    // The mute job's answer continues the pass: no sink left, stable lock.
    EXPECT_TRUE(B().take("res 1 "));
    EXPECT_TRUE(B().take("res 1 "));
    EXPECT_EQ("0", B().cmd("queued"));
    std::vector<std::string> ops = requests("node=slave", "op=", 1);
    ASSERT_EQ(1u, ops.size()) << "the mute of connection 1 only";
    std::string l;
    EXPECT_EQ("0", B().cmd("state 8"));
    ASSERT_TRUE(B().take("state ", &l));
    EXPECT_NE(std::string::npos, l.find("conn=01")) << l;

    // A second drop keeps the first; the next pass demutes sink 8 and then
    // removes the dropped source's sink and reports it.
    EXPECT_EQ("0", B().cmd("im C 00"));
    EXPECT_EQ("0", B().cmd("im C 01"));
    EXPECT_EQ("0", B().cmd("im B"));
    EXPECT_EQ("0", B().cmd("im 9 03"));
    EXPECT_EQ("07000000", B().event(71));
    EXPECT_EQ("0", B().cmd("state 7"));
    ASSERT_TRUE(B().take("state ", &l));
    for (int i = 0; i < 100 && l.find("conn=FF") == std::string::npos; ++i)
    {
        B().take("(never)", nullptr, 50);
        B().cmd("state 7");
        B().take("state ", &l);
    }
    EXPECT_NE(std::string::npos, l.find("conn=FF")) << "its connection is gone: " << l;
    EXPECT_FALSE(B().kept("res 38 ")) << "the handler's de-init reports nothing";

    // A dropped source without a sink reports no drop.
    B().drain("res 1 ");
    EXPECT_EQ("0", B().cmd("im C 05"));
    EXPECT_EQ("0", B().cmd("im B"));
    EXPECT_EQ("0", B().cmd("im 9 00"));
    EXPECT_EQ(2, B().drain("res 1 "));
    // Sink 8 is muted; the answer ends the pass in state 3 with no sink.
    EXPECT_TRUE(B().take("res 1 "));
    EXPECT_TRUE(B().take("res 1 "));
    EXPECT_EQ("0", B().cmd("queued"));
    EXPECT_FALSE(B().kept("res 71 "));
}

// With the switch 0 the handler does nothing at all.
TEST_F(NalResources, IntelligentMuteSwitchedOff)
{
    std::unique_ptr<Probe> off(new Probe(
        world->spawn("local", {"most_nal_resprobe", "/dev/most/inic1", world->nodeDir("local") + "/resources.conf",
                               "2000", "20,200,4,4,2,2,0,1,0"})));
    ASSERT_TRUE(off->take("ready"));
    EXPECT_NE("0", off->cmd("trace"));
    for (const char* e : {"im 4", "im B", "im 1", "im 2", "im 9 01", "im C 00", "im 0"})
        EXPECT_EQ("0", off->cmd(e));
    EXPECT_EQ(0, off->drain("res "));
    EXPECT_EQ(0, traces(*off, "CGNalResManager::")) << "not even for the error pin";
    // The same events with the switch on trace.
    EXPECT_NE("0", A().cmd("trace"));
    EXPECT_EQ("0", A().cmd("im B"));
    EXPECT_EQ(1, traces(A(), "CGNalResManager::IntelligentMuteHandler: imERR_PIN_RISING"));
}

// The socket partitioner's placeholders on node A: created by the
// partitioner job, the first free one destroyed before each MLB socket is
// created, one created again after each MLB socket is destroyed.
TEST_F(NalResources, PartitionerPlaceholdersMakeRoomForMlbSockets)
{
    EXPECT_NE("0", A().cmd("trace"));
    auto ops = [this](size_t n)
    {
        std::vector<std::string> got;
        waitUntil(
            [&]
            {
                std::vector<std::string> more = requests("node=local", "op=");
                got.insert(got.end(), more.begin(), more.end());
                return got.size() >= n;
            });
        std::string codes;
        for (const std::string& l : got)
        {
            size_t at = l.find(" op=");
            codes += l.substr(at + 4, l.find(' ', at + 4) - at - 4) + " ";
        }
        return codes;
    };
    EXPECT_EQ("0", A().cmd("partjob"));
    EXPECT_EQ("4 4 ", ops(2)) << "two placeholders";
    EXPECT_TRUE(waitTraces(A(), "CGNalResPartitionerJob::destroy - 2 of 2 sockets processed", 1));
    // The synchronous MLB sockets of resources 1 and 4, one job each.
    EXPECT_EQ("2", A().cmd("sockets create 0 0"));
    EXPECT_EQ("6 5 7 6 5 7 ", ops(6));
    EXPECT_EQ(1, traces(A(), "addSubJobsToAllocateSocket: channel 0x20"));
    EXPECT_EQ(1, traces(A(), "addSubJobsToAllocateSocket: channel 0x21"));
    EXPECT_EQ("2", A().cmd("sockets destroy 0 0"));
    EXPECT_EQ("6 4 6 4 ", ops(4));
    EXPECT_EQ(1, traces(A(), "addSubJobsToReleaseSocket: channel 0x20"));
    EXPECT_EQ(1, traces(A(), "addSubJobsToReleaseSocket: channel 0x21"));
    EXPECT_TRUE(waitUntil([this] { return A().cmd("queued") == "0"; }));
    EXPECT_TRUE(requests("node=local", "op=").empty()) << "nothing more";
}

} // namespace

// The master adapter's worker against scripted links, and the byte forms
// of the links between registries.
#include "IpcServer.hpp"
#include "Job.hpp"
#include "MasterAdapter.hpp"
#include "MasterProtocol.hpp"
#include "Wire.hpp"

#include <plat/neutrino.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <vector>

namespace
{
typedef std::vector<std::uint8_t> Bytes;

// A link whose answers the test sets.
class ScriptedLink : public MasterConnection
{
public:
    // The flags are atomic because the test changes them while the adapter's worker may be reading
    // them.
    std::atomic<bool> reachable{true};
    std::atomic<bool> pingIdOk{true};
    std::atomic<bool> pingOk{true};
    std::atomic<int> pings{0};

    // Clearing reachable does not drop a link that is already open; it only makes the next connect
    // fail. To take a live link down, a test must refuse the ping as well.
    bool connect() override { return mOpen = reachable.load(); }
    bool isConnected() const override { return mOpen; }
    void disconnect() override { mOpen = false; }
    Kind kind() const override { return RESMGR; }
    bool ping() override
    {
        ++pings;
        return pingOk;
    }
    bool pingWithId(std::uint32_t) override { return pingIdOk; }
    bool execute(Job& job) override
    {
        job.status = 0;
        job.retVal = 0;
        return true;
    }

private:
    std::atomic<bool> mOpen{false};
};

struct Pulse
{
    // Stays -1 when no pulse arrived in time, which is how the tests assert silence.
    int code = -1;
    std::intptr_t value = 0;
};

class MasterAdapterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enter();
        chid = plat_channel_create(0);
        ASSERT_GE(chid, 0);
    }
    // Adapters are locals of the test bodies, so they are destroyed before their channel is.
    void TearDown() override { plat_channel_destroy(chid); }

    Pulse next(int ms = 3000)
    {
        // Widened before multiplying: the default 3000 ms is 3000000000 ns, more than a 32-bit int
        // can hold.
        const std::uint64_t ns = static_cast<std::uint64_t>(ms) * 1000000ull;
        plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_RECEIVE, nullptr, &ns, nullptr);
        struct plat_pulse p;
        Pulse out;
        if (plat_msg_receive_pulse(chid, &p, sizeof p, nullptr) == 0)
        {
            out.code = p.code;
            // Read as a pointer because a job pulse carries the address of its Job.
            out.value = reinterpret_cast<std::intptr_t>(p.value.sival_ptr);
        }
        return out;
    }

    plat::test::World world;
    int chid = -1;
};

TEST_F(MasterAdapterTest, JobsFailWithEioWhileTheMasterIsUnreachable)
{
    // The adapter owns the link through the unique_ptr; this raw pointer is for setting flags and
    // is valid only as long as the adapter lives.
    ScriptedLink* link = new ScriptedLink;
    link->reachable = false;
    MasterAdapter adapter("/net/x/srv/nameregistry", std::unique_ptr<MasterConnection>(link), 0);
    adapter.setChannel(chid);
    Job* job = Job::create(DCMD_FND_ATTACH_INTERFACE, 1, nullptr, 0, 32);
    adapter.queue(job);
    const Pulse p = next();
    ASSERT_EQ(MasterAdapter::kPulseJob, p.code);
    ASSERT_EQ(reinterpret_cast<std::intptr_t>(job), p.value);
    // The error must come from the adapter itself, since the link's execute would have set the
    // status to 0. With the pulse the job is back in the test's hands, which destroys it.
    EXPECT_EQ(EIO, job->status);
    Job::destroy(job);
    EXPECT_FALSE(adapter.isUp());
    adapter.stopWorker();
    // Stopping sends the down pulse even though the link never came up.
    EXPECT_EQ(MasterAdapter::kPulseDown, next().code);
}

TEST_F(MasterAdapterTest, UpDownPulsesAndIdlePings)
{
    ScriptedLink* link = new ScriptedLink;
    MasterAdapter adapter("/net/x/srv/nameregistry", std::unique_ptr<MasterConnection>(link), 0);
    adapter.setChannel(chid);
    ASSERT_EQ(MasterAdapter::kPulseUp, next().code);
    EXPECT_TRUE(adapter.isUp());
    // Idle: a ping every 2 s, no pulse.
    EXPECT_EQ(-1, next(2500).code);
    EXPECT_GE(link->pings.load(), 1);
    // A refused ping gives exactly one pulse 11.
    link->reachable = false;
    // Cleared after reachable on purpose: were the ping refused first, the worker could reconnect
    // at once and send an up pulse that the silence check below does not expect.
    link->pingOk = false;
    EXPECT_EQ(MasterAdapter::kPulseDown, next().code);
    EXPECT_EQ(-1, next(700).code);
    // Reachable again but MASTER_PING_ID refused: no pulse 10.
    link->pingIdOk = false;
    // Set after pingIdOk is cleared, or the worker could connect and come up in between.
    link->reachable = true;
    EXPECT_EQ(-1, next(700).code);
    EXPECT_FALSE(adapter.isUp());
    link->pingOk = true;
    // Restored last, because this is what lets the adapter come up; a ping still refused at that
    // moment could take it down again.
    link->pingIdOk = true;
    EXPECT_EQ(MasterAdapter::kPulseUp, next().code);
    adapter.stopWorker();
    EXPECT_EQ(MasterAdapter::kPulseDown, next().code);
}

// An IPC path needs a numeric channel, and a TCP path a numeric, non-zero address and port; a host
// name is not resolved. A refused path gives a null link.
TEST(MasterConnection, KindFromThePath)
{
    struct Case
    {
        const char* path;
        int kind; // -1: refused
    } cases[] = {
        {"ipc:7", MasterConnection::IPC},
        {"10.0.0.1:3746", MasterConnection::TCP},
        {"/net/hu/srv/nameregistry", MasterConnection::RESMGR},
        {"ipc:", -1},
        {"ipc:x", -1},
        {"0.0.0.0:3746", -1},
        {"10.0.0.1:0", -1},
        {"10.0.0.1:port", -1},
        {"host:3746", -1},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<MasterConnection> link = MasterConnection::create(c.path);
        if (c.kind < 0)
            EXPECT_FALSE(link) << c.path;
        else
        {
            ASSERT_TRUE(link) << c.path;
            EXPECT_EQ(c.kind, link->kind()) << c.path;
        }
    }
    EXPECT_EQ(0x0A000001u, MasterConnection::create("10.0.0.1:3746")->masterAddress());
}

TEST(MasterProtocol, ByteForms)
{
    // Reused without clearing, so each check compares just the bytes its own form writes. The
    // longest form is 28 bytes.
    std::uint8_t b[32];
    MasterProtocol::putFrameHeader(b, 0x128, 0xC008051Eu);
    EXPECT_EQ(Bytes({0x53, 0x42, 0x52, 0x4B, 0x28, 0x01, 0, 0, 0x1E, 0x05, 0x08, 0xC0, 0, 0, 0, 0}), Bytes(b, b + 16));
    MasterProtocol::FrameHeader h;
    const std::uint8_t reply[16] = {0x53, 0x42, 0x52, 0x4B, 8, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    ASSERT_TRUE(MasterProtocol::getFrameHeader(reply, h));
    EXPECT_EQ(8u, h.length);
    // In a reply the code word holds a signed result, so FE FF FF FF reads as -2.
    EXPECT_EQ(-2, static_cast<std::int32_t>(h.code));
    const std::uint8_t http[16] = {'G', 'E', 'T', ' '};
    EXPECT_FALSE(MasterProtocol::getFrameHeader(http, h));

    // The pid follows the four letters as a little-endian word: 0x12345 becomes 45 23 01 00.
    MasterProtocol::putCredentials(b, 0x12345);
    EXPECT_EQ(Bytes({'A', 'U', 'T', 'H', 0x45, 0x23, 0x01, 0}), Bytes(b, b + 8));

    MasterProtocol::IpcHeader ih;
    ih.code = 0xC1080502u;
    ih.length = 10000;
    ih.flags = 1;
    // All eight bytes differ, so the expected bytes show the order: the low half goes first, each
    // half little-endian.
    ih.session = 0x1122334455667788ull;
    MasterProtocol::putIpcHeader(b, ih);
    EXPECT_EQ(Bytes({0x02, 0x05, 0x08, 0xC1, 0x10, 0x27, 0,    0,    1,    0,    0,    0,
                     0,    0,    0,    0,    0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}),
              Bytes(b, b + 24));
    // The hello is an IPC header that is zero except for its session, followed by the pid: 4242 is
    // 0x1092, sent as 92 10 00 00.
    MasterProtocol::putIpcHello(b, 0x0000000100000002ull, 4242);
    EXPECT_EQ(Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0x92, 0x10, 0, 0}),
              Bytes(b, b + 28));
    MasterProtocol::putTcpNotification(b, 20, 7);
    EXPECT_EQ(Bytes({20, 0, 0, 0, 7, 0, 0, 0}), Bytes(b, b + 8));
    // The TCP form's two words, with the 64-bit session added behind them, low word first.
    MasterProtocol::putIpcNotification(b, 21, 9, 0x0000000300000004ull);
    EXPECT_EQ(Bytes({21, 0, 0, 0, 9, 0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0}), Bytes(b, b + 16));
}

} // namespace

namespace
{
// The announced total and the data size are independent, so a segment can contradict itself. The
// 0xAB filler stays in the data part only; the header overwrites the first 24 bytes.
Bytes segment(std::uint32_t code, std::uint32_t total, bool more, std::size_t data)
{
    Bytes b(24 + data, 0xAB);
    MasterProtocol::IpcHeader h;
    h.code = code;
    h.length = total;
    h.flags = more ? 1u : 0u;
    h.session = 5;
    MasterProtocol::putIpcHeader(b.data(), h);
    return b;
}
} // namespace

// Three full-length rules show in the table: a segment with more to follow must carry all 4072
// data bytes, the data may not exceed the announced length, and every segment must name the same
// command. An announced 10241 is refused on the first segment already.
TEST(IpcAssembler, SegmentsOfOneRequest)
{
    typedef IpcServer::Assembler A;
    struct Case
    {
        const char* name;
        std::vector<Bytes> segments;
        A::Result last;
        std::size_t bytes; // of the whole message when complete
    } cases[] = {
        {"one segment", {segment(0xC00C0520u, 12, false, 12)}, A::Complete, 36},
        {"9000 bytes in three",
         {segment(0xC008051Eu, 9000, true, 4072), segment(0xC008051Eu, 9000, true, 4072),
          segment(0xC008051Eu, 9000, false, 856)},
         A::Complete,
         9024},
        {"data beyond the announced length", {segment(0xC008051Eu, 100, false, 200)}, A::Violation, 0},
        {"length above the largest request", {segment(0xC008051Eu, 10241, true, 4072)}, A::Violation, 0},
        {"short segment that says more follows", {segment(0xC008051Eu, 9000, true, 100)}, A::Violation, 0},
        {"second segment of another command",
         {segment(0xC008051Eu, 9000, true, 4072), segment(0xC1080502u, 9000, true, 4072)},
         A::Violation,
         0},
        {"segment shorter than its header", {Bytes(10, 0)}, A::Violation, 0},
    };
    for (const Case& c : cases)
    {
        // A new assembler for each case, so no half-built message or violation carries over.
        A a;
        // Overwritten by each feed, so the check below sees the answer to the last segment.
        A::Result r = A::NeedMore;
        for (const Bytes& s : c.segments)
            r = a.feed(s.data(), s.size());
        EXPECT_EQ(c.last, r) << c.name;
        if (r == A::Complete)
        {
            // The whole message keeps one header, not one per segment: 24 + 4072 + 4072 + 856 =
            // 9024.
            EXPECT_EQ(c.bytes, a.message().size()) << c.name;
        }
    }
}

// The simulated INIC of most-ringsim as a driver sees it: fixed frames
// through /dev/most/inic0 of two ring nodes, its registers, its interrupt
// and the board's transaction log.
#include "InicTestBytes.hpp"

#include <most/sim/InicDevice.hpp>
#include <most/sim/InicFrames.hpp>

#include <devsim/test/Host.hpp>
#include <plat/fd.h>
#include <plat/interrupt.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace plat::test;

namespace
{

class InicDevice : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.reset(new World("node local 1\nnode slave 2\n"));
        world->enter("local");
        sim = world->spawn("local", {World::binary("most-ringsim"), "--ring", "local,slave"});
        ASSERT_TRUE(sim->expect("ready"));
        log = devsim::test::logPath(*world, "local", "inic");
        a = plat_open("/dev/most/inic0", O_RDWR | O_NONBLOCK);
        b = plat_open("/net/slave/dev/most/inic0", O_RDWR | O_NONBLOCK);
        ASSERT_GE(a, 0);
        ASSERT_GE(b, 0);
        struct plat_sigevent ev;
        PLAT_SIGEV_INTR_INIT(&ev);
        irq = plat_interrupt_attach_event(inic::kDefaultInterrupt, &ev, PLAT_NTO_INTR_FLAGS_TRK_MSK);
        ASSERT_GT(irq, 0);
        ASSERT_EQ(0, set(a, inic::REG_INT_MASK, inic::INT_ALL));
    }
    void TearDown() override
    {
        if (a >= 0)
            plat_close(a);
        if (b >= 0)
            plat_close(b);
    }
    uint32_t reg(int fd, uint32_t offset)
    {
        inic::RegisterAccess r{offset, 0xDEADBEEF};
        EXPECT_EQ(0, plat_devctl(fd, DCMD_INIC_GET_REG, &r, sizeof r, nullptr));
        return r.value;
    }
    int set(int fd, uint32_t offset, uint32_t value)
    {
        inic::RegisterAccess r{offset, value};
        return plat_devctl(fd, DCMD_INIC_SET_REG, &r, sizeof r, nullptr);
    }
    int send(int fd, const std::string& frame)
    {
        inic::Bytes f = inicFrame(frame);
        return plat_write(fd, f.data(), f.size()) == ssize_t(f.size()) ? 0 : errno;
    }
    // Waits are bounded by time (scaled for slow builds), not by turns:
    // interrupts may wake a wait early and often.
    static std::chrono::steady_clock::time_point deadline(int seconds)
    {
        return std::chrono::steady_clock::now() + std::chrono::seconds(seconds * plat::test::timeFactor());
    }
    static bool before(std::chrono::steady_clock::time_point end) { return std::chrono::steady_clock::now() < end; }

    // The next frame of fd, waiting for it up to 10 s.
    std::string next(int fd)
    {
        inic::Bytes f(inic::kMaxFrame);
        for (auto const end = deadline(10); before(end);)
        {
            ssize_t n = plat_read(fd, f.data(), f.size());
            if (n >= 0)
                return inicHex(inic::Bytes(f.begin(), f.begin() + n));
            if (errno != EAGAIN)
                return "error " + std::to_string(errno);
            uint64_t ns = 5000000;
            plat_interrupt_wait(0, &ns); // woken early by local's interrupt
        }
        return "(nothing)";
    }
    bool interrupt(uint64_t ms)
    {
        uint64_t ns = ms * 1000000;
        return plat_interrupt_wait(0, &ns) == 0;
    }
    void unmask() { plat_interrupt_unmask(inic::kDefaultInterrupt, irq); }
    // Starts both chips and waits for local's status change.
    void lock()
    {
        ASSERT_EQ(0, set(a, inic::REG_CONTROL, inic::CONTROL_START));
        ASSERT_EQ(0, set(b, inic::REG_CONTROL, inic::CONTROL_START));
        // Network on is raised once address and node count are set.
        for (auto const end = deadline(10); before(end) && !(reg(a, inic::REG_INT_STATUS) & inic::INT_NET_ON);)
        {
            if (interrupt(500))
                unmask();
        }
        ASSERT_EQ(inic::STATUS_STARTED | inic::STATUS_LOCKED | inic::STATUS_NET_ON, reg(a, inic::REG_STATUS));
        // The waits take local's interrupts too: each is unmasked, or a
        // later one would stay held.
        for (auto const end = deadline(10); before(end) && !(reg(b, inic::REG_INT_STATUS) & inic::INT_NET_ON);)
            if (interrupt(10))
                unmask();
        ASSERT_EQ(0x02010101u, reg(b, inic::REG_NODE)) << "address 0x0101, position 1, MPR 2";
        set(a, inic::REG_INT_STATUS, inic::INT_ALL);
        set(b, inic::REG_INT_STATUS, inic::INT_ALL);
    }

    std::unique_ptr<World> world;
    std::unique_ptr<Process> sim;
    std::string log;
    int a = -1, b = -1, irq = -1;
};

TEST_F(InicDevice, RegistersOfAStartedChipOnALockedRing)
{
    EXPECT_EQ(inic::kChipId, reg(a, inic::REG_ID));
    EXPECT_EQ(103u, reg(a, inic::REG_IRQ));
    EXPECT_EQ(0u, reg(a, inic::REG_STATUS));
    EXPECT_EQ(EPERM, set(a, inic::REG_ID, 1)) << "read-only";
    lock();
    EXPECT_EQ(0x02000100u, reg(a, inic::REG_NODE));
    EXPECT_EQ(0x003C0300u, reg(a, inic::REG_GROUP)) << "boundary 60, group 0x0300";
    EXPECT_EQ(0u, reg(a, inic::REG_INT_STATUS) & inic::INT_NET_ON) << "write 1 to clear";
    EXPECT_TRUE(devsim::test::logHasInOrder(log, {"reg-w /dev/most/inic0 off=0000000C value=000000FF result=0",
                                                  "reg-w /dev/most/inic0 off=00000018 value=00000001 result=0",
                                                  "irq /dev/devsim/inic n=103"}));
}

TEST_F(InicDevice, ControlMessagesReachTheirTargetWithTheSendersAddressAndStatus)
{
    lock();
    // tag 7, to 0x0101, FBlock 0x22.01, function 0x123, Status, control, status wanted, 2 bytes.
    ASSERT_EQ(0, send(a, "01000701010000220101230C00010002AABB"));
    EXPECT_EQ("01000001010100220101230C00000002AABB", next(b));
    EXPECT_EQ("03000704000101220101230C", next(a)) << "delivered: 4";
    ASSERT_EQ(0, send(a, "01000804010000220101230C00010000"));
    EXPECT_EQ("01000004010100220101230C00000000", next(b)) << "its position address";
    EXPECT_EQ("03000804000401220101230C", next(a));
    ASSERT_EQ(0, send(a, "01000903C80000220101230C00010001CC"));
    EXPECT_EQ("01000003C80100220101230C00020001CC", next(b)) << "broadcast: information 2";
    EXPECT_EQ("030009040003C8220101230C", next(a));
    ASSERT_EQ(0, send(a, "01000A05550000220101230C00010000"));
    EXPECT_EQ("03000A07000555220101230C", next(a)) << "nobody has 0x0555: 7";
    EXPECT_TRUE(devsim::test::waitForLog(log, "frame-in /dev/most/inic0 data=01000701010000220101230C00010002AABB"));
    EXPECT_TRUE(devsim::test::waitForLog(log, "frame-out /dev/most/inic0 data=03000704000101220101230C"));
    // Unlocked: 6.
    ASSERT_EQ(0, set(b, inic::REG_CONTROL, inic::CONTROL_STOP));
    for (auto const end = deadline(10); before(end) && (reg(a, inic::REG_STATUS) & inic::STATUS_NET_ON);)
        interrupt(10);
    ASSERT_EQ(0, send(a, "01000B01010000220101230C00010000"));
    EXPECT_EQ("03000B06000101220101230C", next(a));
}

TEST_F(InicDevice, ATakeGivesTheStatusAndTheWaitingFramesAndClearsTheStatus)
{
    struct Taken
    {
        int err = 0;
        inic::PendingHead head{0xEE, 0xEE, 0xEE};
        std::vector<std::string> frames;
    };
    auto take = [](int fd, size_t room = inic::kTakeRoom)
    {
        inic::Bytes answer(room, 0xEE);
        Taken t;
        t.err = plat_devctl(fd, DCMD_INIC_TAKE_PENDING, answer.data(), answer.size(), nullptr);
        std::vector<inic::Bytes> frames;
        if (t.err == 0)
        {
            EXPECT_TRUE(inic::decodePending(answer.data(), answer.size(), t.head, frames));
        }
        for (const inic::Bytes& f : frames)
            t.frames.push_back(inicHex(f));
        return t;
    };
    // The model queues a frame before it raises its bit: wait for the bit.
    auto raised = [&]
    {
        for (auto const end = deadline(10); before(end) && !(reg(a, inic::REG_INT_STATUS) & inic::INT_CONTROL_RX);)
            interrupt(10);
    };
    auto queued = [&](const std::string& count)
    {
        for (auto const end = deadline(10); before(end); interrupt(10))
        {
            if (devsim::test::controlAsk("inic", "status").find(" control=" + count + " ") != std::string::npos)
                return true;
        }
        return false;
    };
    lock();
    Taken t = take(a);
    ASSERT_EQ(0, t.err);
    EXPECT_EQ(0u, t.head.status) << "lock() cleared it";
    EXPECT_TRUE(t.frames.empty());
    EXPECT_EQ(0u, t.head.left);

    ASSERT_EQ(0, send(b, "01000701000000220101230C00000001AA"));
    ASSERT_EQ(0, send(b, "01000801000000220101230C00000001BB"));
    ASSERT_TRUE(queued("2"));
    raised();
    // Room for one frame: the other stays for the next take.
    t = take(a, sizeof(inic::PendingHead) + sizeof(uint32_t) + 17);
    ASSERT_EQ(0, t.err);
    EXPECT_EQ(inic::INT_CONTROL_RX, t.head.status & inic::INT_CONTROL_RX);
    EXPECT_EQ((std::vector<std::string>{"01000001000101220101230C00000001AA"}), t.frames);
    EXPECT_EQ(1u, t.head.left);
    EXPECT_EQ(0u, reg(a, inic::REG_INT_STATUS) & inic::INT_CONTROL_RX) << "cleared in the same request";
    t = take(a);
    ASSERT_EQ(0, t.err);
    EXPECT_EQ(0u, t.head.status & inic::INT_CONTROL_RX);
    EXPECT_EQ((std::vector<std::string>{"01000001000101220101230C00000001BB"}), t.frames);
    EXPECT_EQ(0u, t.head.left);

    ASSERT_EQ(0, send(b, "01000901000000220101230C00000001CC"));
    raised();
    t = take(a);
    ASSERT_EQ(0, t.err);
    EXPECT_EQ(inic::INT_CONTROL_RX, t.head.status & inic::INT_CONTROL_RX) << "raised again after the take";
    EXPECT_EQ((std::vector<std::string>{"01000001000101220101230C00000001CC"}), t.frames);
    EXPECT_TRUE(devsim::test::waitForLog(log, "take /dev/most/inic0 status=00000001 bytes=33 left=0"));
    EXPECT_TRUE(devsim::test::waitForLog(log, "frame-out /dev/most/inic0 data=01000001000101220101230C00000001CC"));

    EXPECT_EQ(EINVAL, take(a, sizeof(inic::PendingHead) - 1).err) << "no room for the head";
    // Its faults are those of the register accesses it stands for.
    EXPECT_EQ("ok\n", devsim::test::controlAsk("inic", "fault busy inic0 req=reg-w match=08000000"));
    EXPECT_EQ(EBUSY, take(a).err);
    EXPECT_EQ("ok\n", devsim::test::controlAsk("inic", "fault cut inic0 req=reg-r"));
    EXPECT_EQ(EIO, take(a).err);
}

TEST_F(InicDevice, AMessageTheRingLosesGetsAFailedStatusAfterTheChipsTimeOut)
{
    lock();
    auto ring = [](const std::string& cmd)
    {
        int fd = plat_open("/dev/most/ringctl", O_WRONLY);
        int r = fd >= 0 && plat_write(fd, cmd.data(), cmd.size()) == ssize_t(cmd.size()) ? 0 : errno;
        if (fd >= 0)
            plat_close(fd);
        return r;
    };
    std::string const ringLog = devsim::test::logPath(*world, "local", "most-ringsim");
    // silent: the ring loses it without a status; the chip says 6 once its time is up.
    ASSERT_EQ(0, ring("silent slave on"));
    auto const sent = std::chrono::steady_clock::now();
    ASSERT_EQ(0, send(a, "01000701010000220101230C00010002AABB"));
    EXPECT_EQ("03000706000101220101230C", next(a));
    EXPECT_GE(std::chrono::steady_clock::now() - sent,
              std::chrono::milliseconds(mostsim::CInicDevice::kTxStatusTimeoutMs));
    EXPECT_TRUE(devsim::test::waitForLog(log, "tx-timeout /dev/most/inic0 tag=7 status=6"));
    EXPECT_TRUE(devsim::test::waitForLog(
        ringLog, "drop /dev/most/ringctl from=local to=0101 fb=22 func=0123 op=12 node=slave data=AABB"));
    // Without a status asked for, nothing comes back.
    ASSERT_EQ(0, send(a, "01000801010000220101230C00000001CC"));
    // The chip sends on its own time: lost before the ring hears slave again.
    EXPECT_TRUE(devsim::test::waitForLog(
        ringLog, "drop /dev/most/ringctl from=local to=0101 fb=22 func=0123 op=12 node=slave data=CC"));
    // Heard again: delivered, 4, and the payload in the ring's line.
    ASSERT_EQ(0, ring("silent slave off"));
    ASSERT_EQ(0, send(a, "01000901010000220101230C00010001DD"));
    EXPECT_EQ("01000001010100220101230C00000001DD", next(b));
    EXPECT_EQ("03000904000101220101230C", next(a));
    EXPECT_TRUE(devsim::test::waitForLog(
        ringLog, "deliver /dev/most/ringctl from=local to=0101 fb=22 func=0123 op=12 status=4 nodes=slave data=DD"));
}

TEST_F(InicDevice, AKilledHostsChipLeavesTheRingAndTheNextHostFindsItStopped)
{
    // slave's host is a process of its own that starts its chip and is killed.
    plat_close(b);
    b = -1;
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    pid_t host = fork();
    ASSERT_GE(host, 0);
    if (host == 0)
    {
        // The fixture's close may still be on its way: one opener at a time.
        int fd = -1;
        auto const end = deadline(10);
        while ((fd = plat_open("/net/slave/dev/most/inic0", O_RDWR | O_NONBLOCK)) < 0 && before(end))
            usleep(5000);
        inic::RegisterAccess r{inic::REG_CONTROL, inic::CONTROL_START};
        char ok = fd >= 0 && plat_devctl(fd, DCMD_INIC_SET_REG, &r, sizeof r, nullptr) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        for (;;)
            pause();
    }
    close(ready[1]);
    char ok = 0;
    ASSERT_EQ(1, read(ready[0], &ok, 1));
    close(ready[0]);
    ASSERT_EQ('y', ok);
    ASSERT_EQ(0, set(a, inic::REG_CONTROL, inic::CONTROL_START));
    auto waitStatus = [&](uint32_t want)
    {
        auto const end = deadline(10);
        while (reg(a, inic::REG_STATUS) != want && before(end))
            if (interrupt(25))
                unmask();
        return reg(a, inic::REG_STATUS);
    };
    ASSERT_EQ(inic::STATUS_STARTED | inic::STATUS_LOCKED | inic::STATUS_NET_ON,
              waitStatus(inic::STATUS_STARTED | inic::STATUS_LOCKED | inic::STATUS_NET_ON));
    set(a, inic::REG_INT_STATUS, inic::INT_ALL);

    ASSERT_EQ(0, kill(host, SIGKILL));
    int st = 0;
    ASSERT_EQ(host, waitpid(host, &st, 0));
    EXPECT_EQ(inic::STATUS_STARTED, waitStatus(inic::STATUS_STARTED)) << "the ring broke";
    EXPECT_TRUE(reg(a, inic::REG_INT_STATUS) & inic::INT_NET_OFF);

    // The next host opens a stopped chip without the old host's interrupts;
    // its start brings the ring back.
    b = plat_open("/net/slave/dev/most/inic0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(b, 0);
    EXPECT_EQ(0u, reg(b, inic::REG_STATUS));
    EXPECT_EQ(0u, reg(b, inic::REG_INT_STATUS));
    EXPECT_EQ(0u, reg(b, inic::REG_INT_MASK));
    set(a, inic::REG_INT_STATUS, inic::INT_ALL);
    ASSERT_EQ(0, set(b, inic::REG_CONTROL, inic::CONTROL_START));
    EXPECT_EQ(inic::STATUS_STARTED | inic::STATUS_LOCKED | inic::STATUS_NET_ON,
              waitStatus(inic::STATUS_STARTED | inic::STATUS_LOCKED | inic::STATUS_NET_ON));
}

TEST_F(InicDevice, TheInterruptRisesOnReceptionAndStaysMaskedUntilUnmask)
{
    lock();
    while (interrupt(0))
        unmask();
    ASSERT_EQ(0, send(b, "01000101000000220101230C00000000"));
    ASSERT_TRUE(interrupt(10000));
    EXPECT_EQ(inic::INT_CONTROL_RX, reg(a, inic::REG_INT_STATUS) & inic::INT_CONTROL_RX);
    ASSERT_EQ(0, set(a, inic::REG_INT_STATUS, inic::INT_ALL));
    ASSERT_EQ(0, send(b, "01000201000000220101230C00000000"));
    // Raised, but held while masked.
    bool early = false;
    for (auto const end = deadline(10); before(end) && !(reg(a, inic::REG_INT_STATUS) & inic::INT_CONTROL_RX);)
        early = interrupt(10) || early;
    EXPECT_FALSE(early);
    EXPECT_FALSE(interrupt(200));
    unmask();
    EXPECT_TRUE(interrupt(10000));
    EXPECT_EQ("01000001000101220101230C00000000", next(a));
    EXPECT_EQ("01000001000101220101230C00000000", next(a));
}

TEST_F(InicDevice, RefusalsOfTheDevice)
{
    // One opener at a time.
    EXPECT_LT(plat_open("/dev/most/inic0", O_RDWR), 0);
    EXPECT_EQ(EBUSY, errno);
    // Payloads up to 4096 bytes.
    std::string big = "01000101010000220101230C0001"
                      "1001" +
                      std::string(2 * 4097, 'A');
    EXPECT_EQ(EMSGSIZE, send(a, big));
    // A length field that does not match the frame is no frame.
    lock();
    ASSERT_EQ(0, send(a, "01000C01010000220101230C00010005AABB"));
    EXPECT_TRUE(devsim::test::waitForLog(log, "bad-frame /dev/most/inic0 data=01000C"));
    // A full transmit queue.
    EXPECT_EQ("ok\n", devsim::test::controlAsk("inic", "set inic0 tx-hold 1"));
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(0, send(a, "01000D01010000220101230C00000000")) << i;
    EXPECT_EQ(EAGAIN, send(a, "01000D01010000220101230C00000000"));
    EXPECT_EQ(0x8u, reg(a, inic::REG_STATUS) & 0x8u) << "transmit queue full";
    EXPECT_EQ("ok\n", devsim::test::controlAsk("inic", "set inic0 tx-hold 0"));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ("01000001010100220101230C00000000", next(b)) << i;
    EXPECT_EQ(uint32_t(inic::INT_TX_SPACE), reg(a, inic::REG_INT_STATUS) & inic::INT_TX_SPACE) << "room again";
    // A frame that fails its check: status 6, nothing on the ring.
    EXPECT_EQ("ok\n", devsim::test::controlAsk("inic", "fault corrupt inic0 req=inic-tx"));
    ASSERT_EQ(0, send(a, "01000E01010000220101230C00010000"));
    EXPECT_EQ("03000E06000101220101230C", next(a));
    EXPECT_TRUE(devsim::test::waitForLog(log, "crc /dev/most/inic0 tag=14 status=6"));
    // A busy chip refuses a register write.
    EXPECT_EQ("ok\n", devsim::test::controlAsk("inic", "fault busy inic0 req=reg-w"));
    EXPECT_EQ(EBUSY, set(a, inic::REG_CONTROL, inic::CONTROL_STOP));
}

} // namespace

namespace
{
int readRegister(int fd, uint32_t offset)
{
    inic::RegisterAccess r{offset, 0};
    return plat_devctl(fd, DCMD_INIC_GET_REG, &r, sizeof r, nullptr);
}
} // namespace

TEST_F(InicDevice, PowerLostAtStartUpAndABusyStart)
{
    // Power lost as a driver first reads the chip: that read and every later
    // access fail, and the chip is off the ring until its power is back.
    plat_close(a);
    a = -1;
    EXPECT_EQ("ok\n", devsim::test::controlAsk("inic", "fault cut inic0 req=reg-r"));
    a = plat_open("/dev/most/inic0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(a, 0);
    EXPECT_EQ(EIO, readRegister(a, inic::REG_ID));
    EXPECT_TRUE(devsim::test::waitForLog(log, "power /dev/most/inic0 state=off"));
    EXPECT_EQ(EIO, readRegister(a, inic::REG_ID));
    EXPECT_EQ(EIO, set(a, inic::REG_CONTROL, inic::CONTROL_START));
    EXPECT_EQ(EIO, send(a, "01000701010000220101230C00010002AABB"));
    plat_close(a);
    a = plat_open("/dev/most/inic0", O_RDWR | O_NONBLOCK);
    EXPECT_LT(a, 0);
    EXPECT_EQ(ENXIO, errno);
    EXPECT_EQ("ok\n", devsim::test::controlAsk("inic", "power inic0 on"));
    a = plat_open("/dev/most/inic0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(a, 0);
    EXPECT_EQ(inic::kChipId, reg(a, inic::REG_ID)) << "the rule fired once";
    ASSERT_EQ(0, set(a, inic::REG_INT_MASK, inic::INT_ALL));

    // A busy chip refuses its start command (control register 0x18, value
    // 1) and nothing else; stopped, it stays off the ring.
    EXPECT_EQ("ok\n", devsim::test::controlAsk("inic", "fault busy inic0 req=reg-w match=1800000001"));
    ASSERT_EQ(0, set(a, inic::REG_INT_STATUS, inic::INT_ALL));
    EXPECT_EQ(0, set(a, inic::REG_CONTROL, inic::CONTROL_RESET_CODING_ERRORS));
    EXPECT_EQ(EBUSY, set(a, inic::REG_CONTROL, inic::CONTROL_START));
    EXPECT_EQ(0u, reg(a, inic::REG_STATUS));
    EXPECT_TRUE(devsim::test::waitForLog(log, "fault /dev/most/inic0 kind=busy req=reg-w"));
    // The next start is taken: the ring locks.
    lock();
}

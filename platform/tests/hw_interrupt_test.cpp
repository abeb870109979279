// Interrupts of a node: attachers in their own processes, triggers from the
// test as a model would raise them.
#include <plat/interrupt.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <sys/wait.h>

using plat::test::Process;
using plat::test::World;

namespace
{

// Starts the probe and reads its "attached" lines (one per attach step).
std::unique_ptr<Process> attacher(World& w, const std::vector<std::string>& steps)
{
    std::vector<std::string> argv = {"plat_hwprobe"};
    argv.insert(argv.end(), steps.begin(), steps.end());
    auto p = w.spawn("local", argv);
    for (const auto& s : steps)
        if (s.compare(0, 7, "attach:") == 0)
        {
            // Reading the line here makes sure each attachment exists before the test triggers
            // anything, so the counts that plat_interrupt_trigger returns do not depend on how
            // fast the probe starts.
            EXPECT_TRUE(p->expect("attached ")) << s;
        }
    return p;
}

std::string intrNext(Process& p)
{
    std::string line;
    // The placeholder makes a missing line show up as an ordinary mismatch in the caller's
    // EXPECT_EQ.
    return p.readLine(line) ? line : std::string("(nothing)");
}

} // namespace

TEST(HwInterrupt, EachTriggerGivesOnePulseOrSignalToEveryAttachment)
{
    World w;
    auto pulses =
        attacher(w, {"chan", "attach:5,0,pulse,3,55", "attach:6,0,pulse,4,66", "pulse", "pulse", "pulse", "pulse"});
    auto signals = attacher(w, {"attach:5,0,signal,0,77", "signal", "signal", "signal"});
    // The return value counts the attachments of that interrupt: none for 4, two for 5 (one in
    // each process) and one for 6.
    EXPECT_EQ(0, plat_interrupt_trigger(4)) << "no attachment";
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(2, plat_interrupt_trigger(5));
    EXPECT_EQ(1, plat_interrupt_trigger(6));
    // The pulses of one process come in order: three for 5, then the one for 6.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ("pulse 3 55", intrNext(*pulses));
    EXPECT_EQ("pulse 4 66", intrNext(*pulses));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ("signal 77", intrNext(*signals));
}

TEST(HwInterrupt, TrackedMaskHoldsTheNextTriggerUntilTheUnmask)
{
    World w;
    // Of the two attachments, only the one to 8, with 8 as its second field, is masked by its own
    // delivery; the one to 9 has 0 there and stays open. The 0 in the mask and unmask steps picks
    // the first attachment.
    auto p = attacher(w, {"chan", "attach:8,8,pulse,1,0", "attach:9,0,pulse,2,0", "pulse", "pulse", "unmask:0", "pulse",
                          "wait", "mask:0", "unmask:0", "unmask:0"});
    EXPECT_EQ(1, plat_interrupt_trigger(8));
    // Still 1: an attachment counts even while it is masked and the trigger is only held for it.
    EXPECT_EQ(1, plat_interrupt_trigger(8));
    EXPECT_EQ(1, plat_interrupt_trigger(9));
    EXPECT_EQ("pulse 1 0", intrNext(*p));
    EXPECT_EQ("pulse 2 0", intrNext(*p)) << "the second trigger of 8 waits while its attachment is masked";
    // The unmask delivers the held trigger, which masks the attachment again.
    EXPECT_EQ("unmasked 1", intrNext(*p));
    EXPECT_EQ("pulse 1 0", intrNext(*p));
    // The probe stops at its "wait" step until this line comes. The delivery after the unmask left
    // the mask count at 1, so mask:0 gives 2 and the two unmasks give 1 and 0.
    p->writeLine("go");
    EXPECT_EQ("go", intrNext(*p));
    EXPECT_EQ("masked 2", intrNext(*p)) << "masks nest";
    EXPECT_EQ("unmasked 1", intrNext(*p));
    EXPECT_EQ("unmasked 0", intrNext(*p));
}

TEST(HwInterrupt, InterruptWaitWakesOncePerTrigger)
{
    World w;
    auto p = attacher(w, {"attach:11,8,intr", "intrwait:20", "armwait:20", "intrwait", "wait", "unmask:0", "intrwait"});
    EXPECT_EQ("wait-failed " + std::to_string(ETIMEDOUT), intrNext(*p));
    EXPECT_EQ("wait-failed " + std::to_string(ETIMEDOUT), intrNext(*p)) << "an armed kernel time-out bounds it too";
    // Nothing tells the test that the third wait has begun, so the trigger may come before it; the
    // wait has to return in either case.
    EXPECT_EQ(1, plat_interrupt_trigger(11));
    EXPECT_EQ("woke", intrNext(*p));
    EXPECT_EQ(1, plat_interrupt_trigger(11)); // held: the wake masked the attachment
    p->writeLine("go");
    EXPECT_EQ("go", intrNext(*p));
    // The count is 1, not 0, because the held trigger is delivered by this unmask and masks the
    // attachment again. The last intrwait then returns for it.
    EXPECT_EQ("unmasked 1", intrNext(*p));
    EXPECT_EQ("woke", intrNext(*p));
}

TEST(HwInterrupt, AKilledAttacherIsDroppedAndTriggersGoOn)
{
    World w;
    auto gone = attacher(w, {"chan", "attach:12,0,pulse,1,0", "wait"});
    auto stays = attacher(w, {"chan", "attach:12,0,pulse,2,0", "pulse", "pulse", "detach:0"});
    EXPECT_EQ(2, plat_interrupt_trigger(12));
    EXPECT_EQ("pulse 2 0", intrNext(*stays));
    ASSERT_TRUE(gone->kill(SIGKILL));
    // Once the killed process is reaped it is surely gone, so the next trigger must count only the
    // attachment that stays.
    const int st = gone->wait();
    ASSERT_TRUE(WIFSIGNALED(st));
    EXPECT_EQ(1, plat_interrupt_trigger(12));
    EXPECT_EQ("pulse 2 0", intrNext(*stays));
    // Reading this line first puts the detach before the last trigger, which then finds no
    // attachment at all.
    EXPECT_EQ("detached 0 0", intrNext(*stays));
    EXPECT_EQ(0, plat_interrupt_trigger(12));
}

TEST(HwInterrupt, BadAttachmentsAreRefused)
{
    World w;
    w.enter();
    EXPECT_EQ(0, plat_thread_ctl_io());
    struct plat_sigevent ev;
    PLAT_SIGEV_PULSE_INIT(&ev, 12345, 10, 1, 0);
    // Errno is checked straight after each refused call, before another call can change it.
    EXPECT_EQ(-1, plat_interrupt_attach_event(3, &ev, 0));
    EXPECT_EQ(EBADF, errno) << "a pulse needs a connection of this process";
    PLAT_SIGEV_UNBLOCK_INIT(&ev);
    EXPECT_EQ(-1, plat_interrupt_attach_event(3, &ev, 0));
    EXPECT_EQ(EINVAL, errno);
    PLAT_SIGEV_INTR_INIT(&ev);
    EXPECT_EQ(-1, plat_interrupt_attach_event(-1, &ev, 0));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(-1, plat_interrupt_wait(0, nullptr));
    EXPECT_EQ(EINVAL, errno) << "nothing attached could wake this thread";
    // The same event is accepted with a valid interrupt number, which shows that the number alone
    // caused the refusal above. The id is needed for the checks that follow.
    const int id = plat_interrupt_attach_event(3, &ev, 0);
    ASSERT_GT(id, 0);
    EXPECT_EQ(-1, plat_interrupt_unmask(4, id));
    EXPECT_EQ(EINVAL, errno) << "the id belongs to another interrupt";
    EXPECT_EQ(0, plat_interrupt_detach(id));
    // An id is good for one detach; the second finds nothing under it.
    EXPECT_EQ(-1, plat_interrupt_detach(id));
    EXPECT_EQ(EINVAL, errno);
}

// Interrupt lines and register windows of a board, seen by programs that
// attach interrupts and map registers as on the target.
#include "DevsimFixture.hpp"

#include <devsim/BoardFile.hpp>
#include <devsim/InterruptLine.hpp>
#include <devsim/RegisterBank.hpp>
#include <devsim/RegisterWindow.hpp>

namespace
{

// Loads short board texts and checks their interrupts, register banks and shared regions from two
// sides: through board objects in the test process and through a spawned plat_hwprobe that prints
// what it sees. The helper returns a probe only after waiting for its attach message, so the board
// has to be loaded and served before it is called. The last test works on board texts alone and
// needs no probe.
class HardwareTest : public DevsimBoardTest
{
protected:
    // A program with a pulse attached to interrupt n (track-mask), ready.
    std::unique_ptr<plat::test::Process> attacher(int n)
    {
        auto p = world.spawn("local", {"plat_hwprobe", "chan", "attach:" + std::to_string(n) + ",8,pulse,3,9", "pulse",
                                       "unmask:0", "pulse"});
        // Without this wait a test could raise the interrupt before the probe has attached to it.
        EXPECT_TRUE(p->expect("attached "));
        return p;
    }
};

TEST_F(HardwareTest, IrqCommandAndAnEnabledStatusBitRaiseTheInterrupt)
{
    devsim::loadBoardText(board, "irq 7\n"
                                 "device regs /dev/regs0 irq-status=status irq-enable=enable irq=7\n"
                                 "register /dev/regs0 status 0 4 0 w1c\n"
                                 "register /dev/regs0 enable 4 4 0\n");
    serve();
    auto p = attacher(7);
    EXPECT_EQ(board.command("irq 7"), "ok");
    EXPECT_TRUE(p->expect("pulse 3 9"));
    EXPECT_TRUE(p->expect("unmasked"));
    auto* bank = dynamic_cast<devsim::RegisterBank*>(board.device("/dev/regs0"));
    ASSERT_NE(bank, nullptr);
    // A raise needs a bit set in both status and enable. With enable at 0, bit 0x2 leaves the
    // count at 1; writing enable 2 then finds the bit still set, so the count reaches 2 without a
    // new status write.
    bank->setBits("status", 0x2); // not enabled: nothing
    EXPECT_EQ(devsim::InterruptLine::of(board, 7)->raised(), 1u);
    EXPECT_EQ(board.command("set regs0 enable 2"), "ok");
    EXPECT_TRUE(p->expect("pulse 3 9"));
    EXPECT_EQ(devsim::InterruptLine::of(board, 7)->raised(), 2u);
    EXPECT_TRUE(devsim::test::logHasInOrder(logFile(), {"irq /dev/devsim/t n=7", "irq /dev/devsim/t n=7"}));
    for (const char* bad : {"irq", "irq x", "irq -1", "irq 1024", "irq 1 2"})
        EXPECT_EQ(board.command(bad).compare(0, 6, "error "), 0) << bad;
}

TEST_F(HardwareTest, ARegionIsSharedWithTheProgramsThatMapIt)
{
    devsim::loadBoardText(board, "region 0x48059000 0x100\n");
    serve();
    devsim::RegisterWindow* w = devsim::RegisterWindow::of(board, 0x48059000);
    ASSERT_NE(w, nullptr);
    w->write32(0x20, 0xA5A5);
    auto p = world.spawn("local", {"plat_hwprobe", "map:0x48059000,0x100", "peek:0x20", "poke:0x10,0x1234"});
    EXPECT_TRUE(p->expect("peek a5a5"));
    EXPECT_TRUE(p->expect("poked"));
    EXPECT_EQ(w->read32(0x10), 0x1234u);
    EXPECT_EQ(w->read32(0x100), 0u) << "outside the window";
    // A window is found by its base address only: 0x48059004 lies inside the region but names no
    // window.
    EXPECT_EQ(devsim::RegisterWindow::of(board, 0x48059004), nullptr);
}

TEST(HardwareBoardLines, BadIrqRegionAndSerialLinesNameTheirLine)
{
    plat::test::World world;
    struct Case
    {
        const char* text;
        int line;
    } const cases[] = {
        {"irq 3\nirq 3\n", 2},
        {"irq 1024\n", 1},
        {"irq\n", 1},
        {"region 0x1000 0x100\nregion 0x1080 0x100\n", 2},
        {"region 0x1000 0\n", 1},
        {"region nowhere 0x10\n", 1},
        {"device serial /dev/ser3 baud=12345\n", 1},
        {"device serial /dev/ser3 pace=maybe\n", 1},
    };
    for (const Case& c : cases)
    {
        devsim::Board board("b");
        try
        {
            devsim::loadBoardText(board, c.text);
            ADD_FAILURE() << c.text;
        }
        catch (const devsim::BoardFileError& e)
        {
            EXPECT_EQ(e.line, c.line) << c.text;
        }
    }
    // The board's end takes its region with it.
    devsim::Board board("b");
    // The overlap row above had already placed a region at 0x1000 before its second line failed.
    EXPECT_NO_THROW(devsim::loadBoardText(board, "region 0x1000 0x100\n"));
}

} // namespace

// The raw flash base on devf-generic: driver start, sizes, unlock, erase
// with blank check and write with read-back verify.
#include "NorTestKit.hpp"

#include <swdljobs/ZyFlashBase.hpp>

namespace
{
using nortest::NorTest;
using nortest::tBytes;

// Runs the raw flash layer against the simulated driver: CZyFlashBaseMgr hands out a CZyFlashBase
// for a partition number, and that object erases, programs and reads the device. A test that needs
// its own geometry sets the layout before the driver starts, and arms a fault through the control
// node only once the driver runs. The checks compare return codes, flash content and counted log
// lines. Those counts add up over a whole test, so a later number includes what earlier steps
// logged.
class NorFlashBase : public NorTest
{
};

TEST_F(NorFlashBase, FirstRequestStartsTheDriverOnceAndKeepsItsObject)
{
    // Partition numbers start at 1 for /dev/fs0, so 2 is /dev/fs1. The false asks for no unlock.
    CZyFlashBase* const first = CZyFlashBaseMgr::getInstance().GetFlashBase(1, false);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(1, slog("[SWDL Flash Base] Flashdriver started, PID="));
    EXPECT_EQ(1, slog("/dev/fs0 not available: Flash Driver is NOT running"));
    // The default layout's sizes, as the driver reports them.
    EXPECT_EQ(0x10000u, first->getFlashSectorSize());
    EXPECT_EQ(0x800000u, first->getFlashSize());
    // A second request for a known partition gives back the same object, and the start count below
    // stays at one.
    EXPECT_EQ(first, CZyFlashBaseMgr::getInstance().GetFlashBase(1, false));
    EXPECT_EQ(1, slog("[SWDL Flash Base] Flashdriver started, PID="));
    // The second partition is the same driver's: it runs already.
    CZyFlashBase* const second = CZyFlashBaseMgr::getInstance().GetFlashBase(2, false);
    ASSERT_NE(nullptr, second);
    EXPECT_NE(first, second);
    EXPECT_STREQ("/dev/fs1", second->getDevicePath().getBuffer());
    EXPECT_EQ(1, slog("[SWDL Flash Base] Flash Driver is already running"));
    // Number 3 has no configuration: the answer is null with one error line, and no further driver
    // start is tried.
    EXPECT_EQ(nullptr, CZyFlashBaseMgr::getInstance().GetFlashBase(3, false));
    EXPECT_EQ(1, slog("Unable to find configuration for Flash driver", true));
    EXPECT_EQ(1, slog("[SWDL Flash Base] Flashdriver started, PID="));
}

TEST_F(NorFlashBase, PartitionTexts)
{
    struct
    {
        char const* text;
        // The result is the digit after a capital P plus one, and 0 when there is none. With two
        // candidates the lower digit wins wherever it stands: NOR_P1_P0 gives 1, P1P2 gives 2.
        tZyUInt32 partition;
    } const rows[] = {{"NOR_P0_FLASH", 1}, {"NOR_P1_FLASH", 2}, {"P2", 3}, {"NOR_P1_P0", 1},
                      {"P1P2", 2},         {"NOR_FLASH", 0},    {"p1", 0}, {"", 0}};
    for (auto const& r : rows)
    {
        EXPECT_EQ(r.partition, parseFlashPartition(r.text)) << r.text;
    }
}

TEST_F(NorFlashBase, FailingArrayInfoKeepsTheConfiguredSizes)
{
    // Size and unit differ from the defaults on purpose: the 0x800000 and 0x10000 expected below
    // can then only be the configured values, not the driver's answer.
    layout("device flash /dev/fs0 size=0x100000 unit=0x20000 image=/var/devsim/fs0.img\n");
    ASSERT_TRUE(startDriver());
    // The fault has to be armed before GetFlashBase, whose first devctl is the one that asks for
    // the sizes.
    ASSERT_EQ("ok", control("fault busy fs0 req=devctl"));
    CZyFlashBase* const base = CZyFlashBaseMgr::getInstance().GetFlashBase(1, false);
    ASSERT_NE(nullptr, base);
    EXPECT_EQ(1, slog("DCMD_F3S_ARRAYINFO failed, using default flash sizes"));
    EXPECT_EQ(0x10000u, base->getFlashSectorSize());
    EXPECT_EQ(0x800000u, base->getFlashSize());
}

TEST_F(NorFlashBase, RefusedUnlockAllUnlocksUnitByUnit)
{
    layout("device flash /dev/fs0 size=0x40000 unit=0x10000 image=/var/devsim/fs0.img locked=1\n");
    ASSERT_TRUE(startDriver());
    // The third devctl of the start: ARRAYINFO, PARTINFO, then UNLOCKALL.
    ASSERT_EQ("ok", control("fault busy fs0 req=devctl nth=3"));
    CZyFlashBase* const base = CZyFlashBaseMgr::getInstance().GetFlashBase(1, true);
    ASSERT_NE(nullptr, base);
    EXPECT_EQ(1, slog("DCMD_F3S_UNLOCKALL on /dev/fs0 failed"));
    std::vector<std::string> offsets;
    for (plat::test::SlogRecord const& r : world().slog("local"))
    {
        // The searched text is 36 characters long, so the offset starts at at + 36 and runs up to
        // the closing h: "offset=10000h" yields "10000".
        size_t const at = r.text.find("DCMD_F3S_UNLOCK /dev/fs0 OK (offset=");
        if (at != std::string::npos)
        {
            offsets.push_back(r.text.substr(at + 36, r.text.find('h', at + 36) - at - 36));
        }
    }
    // 0x40000 bytes in units of 0x10000 make four units, unlocked one by one in rising order.
    EXPECT_EQ((std::vector<std::string>{"0", "10000", "20000", "30000"}), offsets);
    // Erasing the last unit shows that the fallback got to the end of the flash.
    EXPECT_EQ(0u, base->FlashRawErase(0x30000, 0x10000));
    // Unlocked once: a later request only says so.
    EXPECT_EQ(base, CZyFlashBaseMgr::getInstance().GetFlashBase(1, true));
    EXPECT_EQ(1, slog("[SWDL Flash Base] Did already unlock flash /dev/fs0"));
}

TEST_F(NorFlashBase, LockedUnitWithoutUnlockFailsAfterTenAttempts)
{
    layout("device flash /dev/fs0 size=0x40000 unit=0x10000 image=/var/devsim/fs0.img locked=1\n");
    CZyFlashBase* const base = CZyFlashBaseMgr::getInstance().GetFlashBase(1, false);
    ASSERT_NE(nullptr, base);
    EXPECT_EQ(0x3018u, base->FlashRawErase(0, 0x10000));
    // Ten attempts leave nine lines of this form; the tenth is logged as an error with the
    // "failed!!!" text instead.
    EXPECT_EQ(9, slog("DCMD_F3S_ERASE failed, devctl("));
    EXPECT_EQ(1, slog("DCMD_F3S_ERASE failed!!!devctl(", true));
}

TEST_F(NorFlashBase, EraseCoversItsUnitsAndBlankChecksTheRangeOnly)
{
    layout("device flash /dev/fs0 size=0x100000 unit=0x20000 image=/var/devsim/fs0.img\n");
    ASSERT_TRUE(startDriver());
    // Three units are cleared to zero so that erased units (0xFF) can be told from the third,
    // which must stay.
    ASSERT_TRUE(writeFlash("/dev/fs0", 0, tBytes(0x60000, 0x00)));
    CZyFlashBase* const base = CZyFlashBaseMgr::getInstance().GetFlashBase(1, false);
    ASSERT_NE(nullptr, base);
    ASSERT_EQ(0x20000u, base->getFlashSectorSize());
    // 0x1FF80 + 0x100 ends at 0x20080, across the unit boundary at 0x20000, so 256 bytes cost two
    // whole units.
    EXPECT_EQ(0u, base->FlashRawErase(0x1FF80, 0x100));
    EXPECT_EQ((std::vector<std::string>{"flash-erase /dev/fs0 off=00000000 size=00020000",
                                        "flash-erase /dev/fs0 off=00020000 size=00020000"}),
              logged("flash-erase"));
    EXPECT_EQ(1, slog("[SWDL] FlashRawErase: blank check, addr=1FF80h, size=100h"));
    // The shorter text counts every blank check: there is a single one, over the requested range
    // and not over the two erased units.
    EXPECT_EQ(1, slog("[SWDL] FlashRawErase: blank check"));
    EXPECT_EQ(ff(0x40000), readFlash("/dev/fs0", 0, 0x40000));
    EXPECT_EQ(tBytes(0x20000, 0x00), readFlash("/dev/fs0", 0x40000, 0x20000));

    // Ranges up to the flash's end; beyond it nothing reaches the driver,
    // also where 32 bits would wrap round.
    struct
    {
        tZyUInt32 address;
        tZyUInt32 size;
        tZyUInt32 result;
        size_t erases; // flash-erase lines after the row
    } const rows[] = {
        {0xE0000, 0x20000, 0, 3},
        {0xE0000, 0x20001, 0x3022, 3},
        {0xFFFFFF00u, 0x200, 0x3022, 3},
        {0x100000, 0, 0, 3},
    };
    // The erase count is cumulative: two from the call above, a third from the first row, then no
    // more. Row two ends one byte past 0x100000; in row three 0xFFFFFF00 + 0x200 would wrap to
    // 0x100 and look valid; the last row is an empty range at the very end, which succeeds without
    // an erase.
    for (auto const& r : rows)
    {
        EXPECT_EQ(r.result, base->FlashRawErase(r.address, r.size)) << std::hex << r.address << "+" << r.size;
        EXPECT_EQ(r.erases, logged("flash-erase").size()) << std::hex << r.address << "+" << r.size;
    }
    // The blank check and the read refuse such ranges too.
    tBytes buffer(0x200);
    EXPECT_EQ(0x3022u, base->FlashRawErase_Check(0xFFFFFF00u, 0x200));
    EXPECT_EQ(0x3022u, base->FlashRawRead(0xFFFFFF00u, 0x200, buffer.data()));
    EXPECT_EQ(0x3022u, base->FlashRawWrite(0xFFFFFF00u, 0x200, buffer.data()));
}

TEST_F(NorFlashBase, StuckUnitIsTriedTenTimes)
{
    ASSERT_TRUE(startDriver());
    CZyFlashBase* const base = CZyFlashBaseMgr::getInstance().GetFlashBase(1, false);
    ASSERT_NE(nullptr, base);
    // Two units are zeroed, one for each half of the test, because a blank unit would hide an
    // erase that did nothing.
    ASSERT_TRUE(writeFlash("/dev/fs0", 0x10000, tBytes(0x20000, 0x00)));
    // Once: the second attempt erases it.
    ASSERT_EQ("ok", control("fault stuck fs0 req=flash-erase"));
    EXPECT_EQ(0u, base->FlashRawErase(0x10000, 0x10000));
    EXPECT_EQ(1, slog("Attempt 1: DCMD_F3S_ERASE failed"));
    EXPECT_EQ(ff(0x10000), readFlash("/dev/fs0", 0x10000, 0x10000));
    // For good: ten attempts, then the erase fails and the unit stays.
    ASSERT_EQ("ok", control("fault stuck fs0 req=flash-erase count=always"));
    EXPECT_EQ(0x3018u, base->FlashRawErase(0x20000, 0x10000));
    EXPECT_EQ(1, slog("DCMD_F3S_ERASE failed!!!devctl(", true));
    // One line is left from the first half and nine come from this erase, whose tenth failure has
    // the other text.
    EXPECT_EQ(10, slog("DCMD_F3S_ERASE failed, devctl("));
    EXPECT_EQ(tBytes(0x10000, 0x00), readFlash("/dev/fs0", 0x20000, 0x10000));
}

TEST_F(NorFlashBase, WriteIsReadBackWhole)
{
    layout("device flash /dev/fs0 size=0x100000 unit=0x20000 image=/var/devsim/fs0.img\n");
    ASSERT_TRUE(startDriver());
    CZyFlashBase* const base = CZyFlashBaseMgr::getInstance().GetFlashBase(1, false);
    ASSERT_NE(nullptr, base);
    // A block of two requests' size.
    tBytes const block = pattern(0x20000, 1);
    EXPECT_EQ(0u, base->FlashRawWrite(0x20000, 0x20000, block.data()));
    EXPECT_EQ(block, readFlash("/dev/fs0", 0x20000, 0x20000));

    // The read-back differs in its last byte only.
    tBytes const small = pattern(0x100, 2);
    // Byte 255 of the read-back is falsified, so the mismatch is reported at 0x1000 + 0xFF =
    // 0x10FF. The flash itself holds the right data, yet the write must still fail.
    ASSERT_EQ("ok", control("fault corrupt fs0 req=flash-read k=255"));
    EXPECT_EQ(0x3019u, base->FlashRawWrite(0x1000, 0x100, small.data()));
    EXPECT_EQ(1, slog("Verify Error@addr=", true));
    EXPECT_EQ(1, slog("Verify Error@addr=10FFh", true));
    EXPECT_EQ(small, readFlash("/dev/fs0", 0x1000, 0x100));

    // Over data that was not erased: the AND leaves other bytes.
    tBytes const other = pattern(0x100, 3);
    // The count is taken first because lines from the step before stay in the log.
    int const errors = slog("Verify error after writing (addr=1000h, len=100h)", true);
    EXPECT_EQ(0x3019u, base->FlashRawWrite(0x1000, 0x100, other.data()));
    EXPECT_EQ(errors + 1, slog("Verify error after writing (addr=1000h, len=100h)", true));

    // A piece the driver takes short ends the write at once: no verify.
    int const verifies = slog("for verify");
    ASSERT_EQ("ok", control("fault short fs0 req=flash-prog k=16"));
    EXPECT_EQ(0x3019u, base->FlashRawWrite(0x4000, 0x100, small.data()));
    EXPECT_EQ(1, slog("[SWDL Flash Base] write length: 100h", true));
    EXPECT_EQ(verifies, slog("for verify"));
    // The range was blank, so it now holds the 16 accepted bytes followed by 0xFF.
    tBytes expect = ff(0x100);
    std::copy(small.begin(), small.begin() + 16, expect.begin());
    EXPECT_EQ(expect, readFlash("/dev/fs0", 0x4000, 0x100));
}
} // namespace

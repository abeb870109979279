// The flash array model on its own: programming, erase, wear, locks, files, power cuts.
#include <devsim/FlashArray.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
using devsim::FlashArray;
// These tests call FlashArray directly, with no host process or device path in between. A test
// fills a Config, opens the array with it, programs or erases, and then compares the bytes read
// back together with the returned status and the counters. Most of them use the small array from
// config(), which works without files unless an image is asked for. Images and their sidecars go
// into a temporary directory that SetUp makes for each test and TearDown removes. Arming a cut
// makes a later program or erase stop partway, at a point the tests work out exactly.
typedef std::vector<uint8_t> tFlashBytes;
typedef FlashArray::Status tFlashStatus;

class FlashArrayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/flasharray.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        mDir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(mDir); }

    // Eight units of 0x100 bytes.
    FlashArray::Config config(bool withImage = false) const
    {
        FlashArray::Config c;
        // A group is a count followed by a unit size. The array is therefore 0x800 bytes long and
        // unit n starts at n * 0x100, which the addresses in the tests rely on.
        c.groups = {{8, 0x100}};
        if (withImage)
            c.image = mDir + "/flash.img";
        return c;
    }

    // Returns as many bytes as the array delivered, which is fewer than n at the end of the array.
    // A short read then fails a comparison by its size instead of passing on leftover zeros.
    static tFlashBytes bytes(const FlashArray& f, uint64_t at, size_t n)
    {
        tFlashBytes out(n);
        out.resize(f.read(at, out.data(), n));
        return out;
    }

    static std::string text(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        // A file that cannot be opened gives an empty string, the same as an empty file.
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string mDir;
};

TEST_F(FlashArrayTest, ProgrammingAndsTheNewBytesIntoTheOld)
{
    struct Case
    {
        // The stored value is old & written: 0x3C & 0x96 is 0x14, and writing 0xFF changes
        // nothing.
        uint8_t old, written, stored;
    };
    Case const cases[] = {
        {0xFF, 0x00, 0x00}, {0xFF, 0xA5, 0xA5}, {0xA5, 0xFF, 0xA5}, {0xF0, 0x0F, 0x00},
        {0x00, 0xFF, 0x00}, {0x5A, 0x5A, 0x5A}, {0x3C, 0x96, 0x14}, {0xFE, 0x7F, 0x7E},
    };
    FlashArray f;
    std::string error;
    ASSERT_TRUE(f.open(config(), error)) << error;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    {
        // Each case has a byte of its own, 0x10 to 0x17, that is still erased. Programming "old"
        // over 0xFF therefore stores exactly that value before the second write is tried.
        uint64_t const at = 0x10 + i;
        ASSERT_EQ(f.program(at, &cases[i].old, 1).status, tFlashStatus::ok);
        FlashArray::Result const r = f.program(at, &cases[i].written, 1);
        EXPECT_EQ(r.status, tFlashStatus::ok);
        EXPECT_EQ(r.landed, 1u);
        EXPECT_EQ(bytes(f, at, 1), tFlashBytes{cases[i].stored}) << i;
    }
    // A program never sets bits, however often it is repeated.
    EXPECT_EQ(bytes(f, 0, 0x10), tFlashBytes(0x10, 0xFF));
    // Eight cases with two programs each. Writes that change no bit, such as 0xFF over 0xA5, count
    // as well.
    EXPECT_EQ(f.programs(), 16u);
}

TEST_F(FlashArrayTest, RangesAndGroupsOfUnits)
{
    FlashArray f;
    FlashArray::Config c;
    // Units are numbered through the groups in order: 0 to 3 fill 4 * 0x2000 = 0x8000 bytes, and 4
    // to 6 follow from there, which makes 0x38000 in all.
    c.groups = {{4, 0x2000}, {3, 0x10000}};
    std::string error;
    ASSERT_TRUE(f.open(c, error)) << error;
    EXPECT_EQ(f.size(), 0x38000u);
    EXPECT_EQ(f.units(), 7u);
    EXPECT_EQ(f.unitAt(0x1FFF), 0u);
    EXPECT_EQ(f.unitAt(0x6000), 3u);
    EXPECT_EQ(f.unitAt(0x8000), 4u);
    EXPECT_EQ(f.unitAt(0x37FFF), 6u);
    // An address past the end gives units(), here 7, which is one more than the last valid index.
    EXPECT_EQ(f.unitAt(0x38000), 7u);
    EXPECT_EQ(f.unitExactly(0x8000, 0x10000), 4u);
    // The offset and the size must both fit one unit. Here the start is right but the size is not;
    // 0x9000 below lies inside unit 4. Both give the "no unit" value 7.
    EXPECT_EQ(f.unitExactly(0x8000, 0x2000), 7u);
    EXPECT_EQ(f.unitExactly(0x9000, 0x10000), 7u);
    EXPECT_EQ(f.unitStart(5), 0x18000u);
    EXPECT_EQ(f.unitSize(2), 0x2000u);

    uint8_t const zero[4] = {0, 0, 0, 0};
    // 0x37FFD + 4 is 0x38001, one byte too far, and the whole write is refused. 0x37FFC + 4 ends
    // exactly at the size and is accepted.
    EXPECT_EQ(f.program(0x37FFD, zero, 4).status, tFlashStatus::range);
    EXPECT_EQ(f.program(0x37FFC, zero, 4).status, tFlashStatus::ok);
    EXPECT_EQ(bytes(f, 0x37FFE, 8), tFlashBytes(2, 0x00)); // a read stops at the end
    EXPECT_EQ(f.erase(7).status, tFlashStatus::range);

    // Two geometries that open must refuse: a unit size of zero, and a total of 0x10000 * 0x10000
    // = 2^32 bytes, which no longer fits in 32 bits.
    FlashArray::Config bad;
    bad.groups = {{2, 0}};
    EXPECT_FALSE(f.open(bad, error));
    bad.groups = {{0x10000, 0x10000}};
    EXPECT_FALSE(f.open(bad, error));
}

TEST_F(FlashArrayTest, EraseSetsOneUnitAndWearsItOut)
{
    FlashArray::Config c = config();
    c.endurance = 2;
    FlashArray f;
    std::string error;
    ASSERT_TRUE(f.open(c, error)) << error;
    tFlashBytes const zeros(0x300, 0x00);
    // One call programs units 1, 2 and 3, so unit 2 has a programmed neighbour on each side that
    // would show an erase reaching too far.
    ASSERT_EQ(f.program(0x100, zeros.data(), zeros.size()).status, tFlashStatus::ok);
    for (int i = 1; i <= 2; ++i)
    {
        FlashArray::Result const r = f.erase(2);
        EXPECT_EQ(r.status, tFlashStatus::ok);
        EXPECT_EQ(bytes(f, 0x200, 0x100), tFlashBytes(0x100, 0xFF));
        EXPECT_EQ(f.eraseCount(2), uint32_t(i));
        // The unit is set to zeros again so that the next erase has bits to change; otherwise it
        // would pass without doing anything.
        ASSERT_EQ(f.program(0x200, zeros.data(), 0x100).status, tFlashStatus::ok);
    }
    // Past its endurance an erase leaves the unit's first byte 0x00.
    EXPECT_EQ(f.erase(2).status, tFlashStatus::ok);
    // The third erase exceeds the endurance of 2, yet it reports ok and is counted. Only reading
    // the unit back reveals the wear.
    tFlashBytes worn(0x100, 0xFF);
    worn[0] = 0x00;
    EXPECT_EQ(bytes(f, 0x200, 0x100), worn);
    EXPECT_EQ(f.eraseCount(2), 3u);
    EXPECT_EQ(f.erases(), 3u);
    // The neighbours kept their bytes.
    EXPECT_EQ(bytes(f, 0x100, 0x100), tFlashBytes(0x100, 0x00));
    EXPECT_EQ(bytes(f, 0x300, 0x100), tFlashBytes(0x100, 0x00));
    EXPECT_EQ(f.eraseCount(1), 0u);
}

TEST_F(FlashArrayTest, LockedUnitsRefuseProgramAndErase)
{
    FlashArray f;
    std::string error;
    ASSERT_TRUE(f.open(config(), error)) << error;
    f.setLocked(3, true);
    // Unit 3 is 0x300 to 0x3FF. A write of 0x20 bytes at 0x2F0 runs to 0x30F and touches it, while
    // the same length at 0x2E0 ends at 0x2FF, just below it.
    tFlashBytes const zeros(0x20, 0x00);
    // A write that only reaches into the locked unit changes nothing at all.
    EXPECT_EQ(f.program(0x2F0, zeros.data(), zeros.size()).status, tFlashStatus::locked);
    EXPECT_EQ(bytes(f, 0x2F0, 0x20), tFlashBytes(0x20, 0xFF));
    EXPECT_EQ(f.erase(3).status, tFlashStatus::locked);
    EXPECT_EQ(f.eraseCount(3), 0u);
    EXPECT_EQ(f.program(0x2E0, zeros.data(), 0x20).status, tFlashStatus::ok);
    f.unlockAll();
    EXPECT_FALSE(f.locked(3));
    EXPECT_EQ(f.program(0x2F0, zeros.data(), zeros.size()).status, tFlashStatus::ok);

    FlashArray::Config c = config();
    c.lockedAtPowerUp = true;
    FlashArray g;
    ASSERT_TRUE(g.open(c, error)) << error;
    for (size_t u = 0; u < g.units(); ++u)
        EXPECT_TRUE(g.locked(u)) << u;
    // The locks are opened first so that powerUp() has to set them again itself.
    g.unlockAll();
    g.powerUp();
    EXPECT_TRUE(g.locked(5));
}

TEST_F(FlashArrayTest, ImageCountsAndLocksSurviveAReload)
{
    std::string error;
    {
        // The inner scope ends this array's life before a second one opens the same files.
        FlashArray f;
        ASSERT_TRUE(f.open(config(true), error)) << error;
        // A new image is created erased, with its sidecar.
        EXPECT_EQ(text(mDir + "/flash.img"), std::string(0x800, '\xFF'));
        // Three bytes at an odd offset, so the 0xFF on either side (0x400 and 0x404) shows that
        // nothing beyond the range was written.
        uint8_t const data[3] = {0x12, 0x34, 0x56};
        ASSERT_EQ(f.program(0x401, data, 3).status, tFlashStatus::ok);
        // The image is the array: a program is in the file at once.
        EXPECT_EQ(text(mDir + "/flash.img").substr(0x400, 5), std::string("\xFF\x12\x34\x56\xFF"));
        ASSERT_EQ(f.erase(6).status, tFlashStatus::ok);
        ASSERT_EQ(f.erase(6).status, tFlashStatus::ok);
        ASSERT_EQ(f.erase(1).status, tFlashStatus::ok);
        f.setLocked(7, true);
        ASSERT_TRUE(f.save(error)) << error;
    }
    // A unit line holds the index, the erase count and the lock bit: unit 6 was erased twice and
    // unit 7 is locked. The total of 3 is the sum of the unit counts.
    EXPECT_EQ(text(mDir + "/flash.img.state"), "devsim-flash-state 1\n"
                                               "units 8\n"
                                               "erases 3\n"
                                               "programs 1\n"
                                               "unit 0 0 0\n"
                                               "unit 1 1 0\n"
                                               "unit 2 0 0\n"
                                               "unit 3 0 0\n"
                                               "unit 4 0 0\n"
                                               "unit 5 0 0\n"
                                               "unit 6 2 0\n"
                                               "unit 7 0 1\n");
    EXPECT_EQ(access((mDir + "/flash.img.new").c_str(), F_OK), -1);
    std::string const image = text(mDir + "/flash.img");
    ASSERT_EQ(image.size(), 0x800u);
    EXPECT_EQ(image.substr(0x400, 5), std::string("\xFF\x12\x34\x56\xFF"));

    FlashArray g;
    ASSERT_TRUE(g.open(config(true), error)) << error;
    EXPECT_EQ(bytes(g, 0x400, 5), (tFlashBytes{0xFF, 0x12, 0x34, 0x56, 0xFF}));
    EXPECT_EQ(g.eraseCount(6), 2u);
    EXPECT_EQ(g.eraseCount(1), 1u);
    EXPECT_EQ(g.erases(), 3u);
    EXPECT_EQ(g.programs(), 1u);
    EXPECT_TRUE(g.locked(7));
    EXPECT_FALSE(g.locked(6));
}

TEST_F(FlashArrayTest, FilesThatDoNotFitAreRefused)
{
    std::string const img = mDir + "/flash.img";
    struct Case
    {
        const char* what;
        std::string image;
        std::string state; // empty: no sidecar
        bool opens;
    };
    // A valid beginning to which most sidecar cases add one line. "good sidecar" shows that the
    // totals and the other units may be absent.
    std::string const head = "devsim-flash-state 1\nunits 8\n";
    Case const cases[] = {
        {"image alone", std::string(0x800, '\xFF'), "", true},
        {"short image", std::string(0x7FF, '\xFF'), "", false},
        {"long image", std::string(0x801, '\xFF'), "", false},
        {"good sidecar", std::string(0x800, '\xFF'), head + "unit 7 9 1\n", true},
        {"other geometry", std::string(0x800, '\xFF'), "devsim-flash-state 1\nunits 9\n", false},
        {"unit past the end", std::string(0x800, '\xFF'), head + "unit 8 0 0\n", false},
        {"lock not a bit", std::string(0x800, '\xFF'), head + "unit 1 0 2\n", false},
        {"trailing text", std::string(0x800, '\xFF'), head + "erases 1 x\n", false},
        {"no magic", std::string(0x800, '\xFF'), "units 8\n", false},
        {"count too large", std::string(0x800, '\xFF'), head + "unit 1 4294967296 0\n", false},
    };
    for (const Case& c : cases)
    {
        std::ofstream(img, std::ios::binary | std::ios::trunc) << c.image;
        // A sidecar left by the previous case would otherwise decide the result of this one.
        std::remove((img + ".state").c_str());
        if (!c.state.empty())
            std::ofstream(img + ".state", std::ios::binary | std::ios::trunc) << c.state;
        FlashArray f;
        std::string error;
        EXPECT_EQ(f.open(config(true), error), c.opens) << c.what << ": " << error;
        // The error text must be set exactly when open fails, and stay empty on success.
        EXPECT_EQ(error.empty(), c.opens) << c.what;
    }
}

TEST_F(FlashArrayTest, PowerCutTable)
{
    struct Write
    {
        uint64_t at;
        size_t n;
    };
    struct Case
    {
        const char* what;
        // Counted from arming across all writes: with 21 armed, a first write of 16 uses up 16 and
        // the next one is cut after 5.
        uint64_t armed;            // bytes that land before the cut
        std::vector<Write> writes; // the last one is cut
        // If the first byte that would be lost has an even address, it lands too. Cut at 2 from
        // 0x100, that byte is 0x102, so 3 land; cut at 1 from 0x111, it is 0x112, so 2 land. At 5
        // from 0x120 it is 0x125, which is odd, and the count stays 5.
        size_t landed;             // of the cut write
        std::vector<Write> zeroed; // the bytes programmed (0x00) afterwards
    };
    Case const cases[] = {
        // The cut word's first byte lands.
        {"at byte 0", 0, {{0x100, 8}}, 1, {{0x100, 1}}},
        {"at byte 1", 1, {{0x100, 8}}, 1, {{0x100, 1}}},
        {"at byte 2", 2, {{0x100, 8}}, 3, {{0x100, 3}}},
        {"at unit size - 1", 0xFF, {{0x100, 0x100}}, 0xFF, {{0x100, 0xFF}}},
        {"inside a later write", 21, {{0x100, 16}, {0x120, 16}}, 5, {{0x100, 16}, {0x120, 5}}},
        {"at the end of an earlier write", 16, {{0x100, 16}, {0x121, 16}}, 0, {{0x100, 16}}},
        {"odd start, even cut", 1, {{0x111, 8}}, 2, {{0x111, 2}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        FlashArray f;
        std::string error;
        ASSERT_TRUE(f.open(config(), error)) << error;
        f.armProgramCut(c.armed);
        tFlashBytes const zeros(0x100, 0x00);
        for (size_t i = 0; i < c.writes.size(); ++i)
        {
            FlashArray::Result const r = f.program(c.writes[i].at, zeros.data(), c.writes[i].n);
            bool const last = i + 1 == c.writes.size();
            EXPECT_EQ(r.status, last ? tFlashStatus::cut : tFlashStatus::ok) << i;
            EXPECT_EQ(r.landed, last ? c.landed : c.writes[i].n) << i;
        }
        // The expected picture covers the whole array, so a stray byte anywhere fails the case.
        tFlashBytes expected(0x800, 0xFF);
        for (const Write& z : c.zeroed)
            std::fill(expected.begin() + long(z.at), expected.begin() + long(z.at + z.n), 0x00);
        EXPECT_EQ(bytes(f, 0, 0x800), expected);
        // The cut is spent: the next write lands whole.
        EXPECT_EQ(f.program(0x700, zeros.data(), 0x10).status, tFlashStatus::ok);
    }

    // An erase cut: the unit's first half erased, its second half as it was.
    FlashArray f;
    std::string error;
    ASSERT_TRUE(f.open(config(), error)) << error;
    tFlashBytes const zeros(0x200, 0x00);
    ASSERT_EQ(f.program(0x200, zeros.data(), zeros.size()).status, tFlashStatus::ok);
    // The count starts at 1 and includes the erase that is cut: with 2 armed, the erase of unit 2
    // completes and that of unit 3 stops halfway, after 0x80 bytes.
    f.armEraseCut(2);
    EXPECT_EQ(f.erase(2).status, tFlashStatus::ok);
    EXPECT_EQ(f.erase(3).status, tFlashStatus::cut);
    tFlashBytes half(0x100, 0xFF);
    std::fill(half.begin() + 0x80, half.end(), 0x00);
    EXPECT_EQ(bytes(f, 0x300, 0x100), half);
    EXPECT_EQ(bytes(f, 0x200, 0x100), tFlashBytes(0x100, 0xFF));
    // An interrupted erase still counts as wear.
    EXPECT_EQ(f.eraseCount(3), 1u);
    EXPECT_EQ(f.erase(3).status, tFlashStatus::ok);
    EXPECT_EQ(bytes(f, 0x300, 0x100), tFlashBytes(0x100, 0xFF));
}

} // namespace

// The second core's jobs in FlashAgent on "hu-jacinto", driven by
// sgswdl-probe with file objects from the core's "/dev/shmem", and power
// cuts in its boot image and loader updates.
#include "../../service/tests/AgentWorld.hpp"

#include <swdljobs/testkit/FlashAccess.hpp>
#include <swdljobs/testkit/NodePower.hpp>

#include <swdlsim/SecondCoreBoot.hpp>

#include <devsim/test/Host.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <sys/wait.h>

namespace jacintoagent
{
namespace
{
using namespace agenttest;
namespace fs = std::filesystem;

class JacintoAgent : public AgentWorld
{
protected:
    void SetUp() override
    {
        std::string const bin = fs::path(World::binary("devf-generic")).parent_path();
        char const* const path = getenv("PATH");
        setenv("PATH", (bin + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
        AgentWorld::SetUp();
    }
    std::string shm() { return world.nodeDir("hu-jacinto") + "/shm"; }
    void put(std::string const& name, swdlsim::tBytes const& bytes)
    {
        fs::create_directories(shm());
        std::ofstream(shm() + "/" + name, std::ios::binary)
            .write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::string finished(Process& p, std::string const& id)
    {
        return swdljobtest::probeFinished(p, 1, id, *jacinto, kWait);
    }
};

TEST_F(JacintoAgent, FileObjectsProgramTheBootSlots)
{
    swdlsim::tBytes const old = swdlsim::makeSlotImage(true, 0x30000, 4);
    swdlsim::tBytes const neu = swdlsim::makeSlotImage(true, 0x30000, 5);
    put("boot-old.ifs", old);
    put("boot-new.ifs", neu);
    put("JacintoBolo.info", {1});
    fs::create_directories(world.fsRoot("hu-jacinto") + "/var/opt/sys");
    std::unique_ptr<Process> p = probe(false);
    ask(*p, "register 1", 1);
    std::string const slots =
        " BootIfsAddress1=20000 BootIfsAddress2=100000 ApplEfsAddress1=200000 ApplEfsAddress2=300000";
    for (std::string const& line :
         {std::string(
              "createActivate boot-old.ifs 1 Tag=NOR_P1_FLASH CPU=Jacinto Address=20000 MountPoint=/dev/shmem/"),
          "createActivate boot-new.ifs 1 Tag=NOR_P1_FLASH CPU=Jacinto FsImageType=IFS Signature=yes" + slots +
              " MountPoint=/dev/shmem/"})
    {
        std::vector<std::string> const created = ask(*p, line, 1);
        ASSERT_EQ(1u, created.size());
        std::string const id = created[0].substr(created[0].find("id=") + 3, 10);
        EXPECT_EQ("0x0", finished(*p, id)) << line;
    }
    EXPECT_EQ(neu, swdljobtest::readFlash("/net/hu-jacinto/dev/fs1", 0x100000, neu.size()));
    swdlsim::tBytes expectOld = old;
    std::fill(expectOld.begin(), expectOld.begin() + 4, 0);
    EXPECT_EQ(expectOld, swdljobtest::readFlash("/net/hu-jacinto/dev/fs1", 0x20000, old.size()));
    EXPECT_TRUE(fs::exists(shm() + "/swapEFS.info"));
}

// Power cuts in the second core's updates. A cut of the driver kills
// FlashAgent, the writer; the node is power-cycled: its "/dev/shmem" goes
// (the swap marker with it), the boot check records the slot it starts in
// "JacintoBolo.info", and where the platform would run the backup script
// (backup files there, the new slot not whole) it runs before FlashAgent
// starts again. Then the same update runs once more.
char const* const kNode = "hu-jacinto";
char const* const kSlots = "/net/hu-jacinto/dev/fs1";
char const* const kLoader = "/net/hu-jacinto/dev/fs0";
uint32_t const kB1 = 0x20000;
uint32_t const kB2 = 0x100000;
uint32_t const kUnit = 0x10000;
uint32_t const kImage = 0x28000; // two whole blocks and a half
std::string const kSlotKeys =
    " CPU=Jacinto FsImageType=IFS BootIfsAddress1=20000 BootIfsAddress2=100000 ApplEfsAddress1=200000"
    " ApplEfsAddress2=300000";

struct SCut
{
    char const* what;
    std::string control;     // a line to the driver; empty: no cut
    int boots;               // IFS: the slot that starts after the cut; IPL: 1 cut in the copy written first, 2 second
    uint32_t at;             // the offset of the request the cut ended
    uint32_t erased;         // IFS: the sector the backup script erases, 0 when it does not run
    bool afterErase = false; // IFS: the power goes once the erase is done
};

void PrintTo(SCut const& c, std::ostream* os)
{
    *os << c.what;
}

std::string slurp(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class JacintoPowerCut : public JacintoAgent, public ::testing::WithParamInterface<SCut>
{
protected:
    void SetUp() override
    {
        JacintoAgent::SetUp();
        fs::create_directories(root() + "/etc/devsim");
        std::ofstream(root() + "/etc/devsim/nor.layout")
            << "device flash /dev/fs0 size=0x100000 unit=0x10000 image=/var/devsim/fs0.img\n"
               "device flash /dev/fs1 size=0x400000 unit=0x10000 image=/var/devsim/fs1.img\n";
        fs::create_directories(root() + "/var/opt/sys");
        mDriver = swdljobtest::startFlashDriver(world, kNode, kWait);
        ASSERT_TRUE(mDriver);
        // The running system: the loader's two copies, the boot image in
        // slot 1; slot 2 holds the image before it, invalidated by the
        // update that made slot 1.
        for (uint32_t a : {swdlsim::kIplLow, swdlsim::kIplHigh})
            ASSERT_TRUE(swdljobtest::writeFlash(kLoader, a, oldCopy(a)));
        ASSERT_TRUE(swdljobtest::writeFlash(kSlots, kB1, mOld));
        tBytes before = swdlsim::makeSlotImage(true, kImage, 7);
        std::fill(before.begin(), before.begin() + 4, 0);
        ASSERT_TRUE(swdljobtest::writeFlash(kSlots, kB2, before));
        std::pair<std::string, int> const start = swdljobtest::startSecondCore(world, kNode);
        ASSERT_EQ(0, start.second) << start.first;
    }
    typedef swdlsim::tBytes tBytes;
    std::string root() { return world.fsRoot(kNode); }
    std::string backup() { return root() + "/var/opt/sys/sigBootIFS.old"; }
    std::string script() { return root() + "/var/opt/sys/backupBootIFS.sh"; }
    std::string marker() { return shm() + "/swapEFS.info"; }
    uint32_t slot(int n) { return n == 1 ? kB1 : kB2; }
    static tBytes oldCopy(uint32_t a) { return swdlsim::makeLoaderCopy(a, "ipl-JAC5"); }
    static tBytes newCopy(uint32_t a) { return swdlsim::makeLoaderCopy(a + 1); }
    bool whole(uint32_t at)
    {
        tBytes const b = swdljobtest::readFlash(kSlots, at, kImage);
        return swdlsim::wholeSlotImage(b.data(), b.size()) == kImage;
    }

    // The offsets of the driver's log lines of kind since it started.
    std::vector<uint32_t> driverLogged(std::string const& kind)
    {
        std::vector<uint32_t> out;
        for (std::string const& t : devsim::test::logTexts(devsim::test::logPath(world, kNode, "devf-generic")))
            if (t.compare(0, kind.size() + 1, kind + " ") == 0)
                out.push_back(uint32_t(std::stoul(t.substr(t.find("off=") + 4, 8), nullptr, 16)));
        return out;
    }
    // The update's objects one after the other, with the cut armed first;
    // their errors, "cut" for the one that the cut ended.
    std::vector<std::string> update(std::vector<std::string> const& objects, std::string const& cut)
    {
        std::unique_ptr<Process> p = probe(false);
        ask(*p, "register 1", 1);
        if (!cut.empty())
        {
            EXPECT_EQ("ok", swdljobtest::flashDriverControl(kNode, cut));
        }
        std::vector<std::string> errors;
        for (std::string const& line : objects)
        {
            std::vector<std::string> const created = ask(*p, "createActivate " + line, 1);
            if (created.empty())
                break;
            std::string const id = created[0].substr(created[0].find("id=") + 3, 10);
            errors.push_back(finished(*p, id));
            if (errors.back() != "0x0")
                break;
        }
        if (!errors.empty() && errors.back() == "cut")
        {
            int const status = jacinto->wait(kWait);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            EXPECT_NE(-1, mDriver->wait(kWait)) << "the driver ends at the cut";
            std::vector<uint32_t> const cuts = driverLogged("cut");
            EXPECT_EQ(1u, cuts.size());
            mCutAt = cuts.empty() ? 0 : cuts.back();
        }
        return errors;
    }
    // The boot image update from the running slot: erase the free slot,
    // then program it with the backup. The master delivers its file again
    // after every start.
    std::vector<std::string> ifsUpdate(std::string const& cut, bool eraseOnly = false)
    {
        put("boot-new.ifs", mNew);
        std::vector<std::string> objects = {"era 2 size=0x30000 Tag=NOR_P1_ERASE AreaSize=30000" + kSlotKeys,
                                            "boot-new.ifs 1 Tag=NOR_P1_FLASH Signature=yes" + kSlotKeys +
                                                " MountPoint=/dev/shmem/"};
        if (eraseOnly)
            objects.pop_back();
        return update(objects, cut);
    }
    std::vector<std::string> iplUpdate(std::string const& cut)
    {
        tBytes image(swdlsim::kIplLow, 0x5A);
        for (uint32_t a : {swdlsim::kIplLow, swdlsim::kIplHigh})
        {
            tBytes const c = newCopy(a);
            image.insert(image.end(), c.begin(), c.end());
        }
        put("ipl.bin", image);
        return update({"ipl.bin 1 Tag=IPL MountPoint=/dev/shmem/"}, cut);
    }
    // The node's power cycle; atStart runs after the boot record and
    // before FlashAgent starts.
    void powerCycle(std::function<void()> const& atStart = {})
    {
        swdljobtest::cutPower(world, kNode, {&jacinto, &mDriver, &registries[kNode]});
        registries[kNode] = swdljobtest::startRegistry(world, kNode, kWait);
        ASSERT_TRUE(registries[kNode]);
        mDriver = swdljobtest::startFlashDriver(world, kNode, kWait);
        ASSERT_TRUE(mDriver);
        mStart = swdljobtest::startSecondCore(world, kNode);
        if (atStart)
            atStart();
        jacinto = startAgent(kNode, {});
    }
    // What starts: its line, the record, and the slot's whole image.
    void expectStarts(int slotNumber, tBytes const& image, std::string const& loader, std::string const& when)
    {
        char line[160];
        std::snprintf(line, sizeof line, "boots slot %d (0x%X), header ok, image ok; IPL %s", slotNumber,
                      slot(slotNumber), loader.c_str());
        EXPECT_EQ((std::pair<std::string, int>{line, 0}), mStart) << when;
        EXPECT_EQ(std::string(1, char(slotNumber)), slurp(shm() + "/JacintoBolo.info")) << when;
        EXPECT_EQ(image, swdljobtest::readFlash(kSlots, slot(slotNumber), image.size())) << when;
        EXPECT_FALSE(fs::exists(marker())) << when;
    }

    std::unique_ptr<Process> mDriver;
    std::pair<std::string, int> mStart;
    uint32_t mCutAt = 0;
    tBytes const mOld = swdlsim::makeSlotImage(true, kImage, 1);
    tBytes const mNew = swdlsim::makeSlotImage(true, kImage, 2);
};

class JacintoIfsCut : public JacintoPowerCut
{
};

// Slot 1 keeps the old image until the invalidation at the end takes its
// header (the first byte already); the backup script undoes a slot 2 that
// was not written whole; the rerun writes the slot not running.
TEST_P(JacintoIfsCut, ASlotStartsAndARerunFinishes)
{
    SCut const& c = GetParam();
    std::vector<std::string> const errors = ifsUpdate(c.control, c.afterErase);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(c.control.empty() ? "0x0" : "cut", errors.back()) << c.what;
    if (c.afterErase)
    {
        EXPECT_EQ(tBytes(3 * kUnit, 0xFF), swdljobtest::readFlash(kSlots, kB2, 3 * kUnit)) << c.what;
    }
    EXPECT_EQ(c.at, mCutAt) << c.what;
    powerCycle(
        [&]
        {
            bool const runs = fs::exists(backup()) && fs::exists(script()) && !whole(kB2);
            ASSERT_EQ(c.erased != 0, runs) << c.what;
            if (!runs)
                return;
            std::string const saved = slurp(backup());
            ASSERT_EQ(std::string(mOld.begin(), mOld.begin() + kUnit), saved);
            EXPECT_EQ(0, swdljobtest::runBootIfsBackup(world, kNode, kWait));
            // Slot 1's first sector is erased and written back, then the
            // sector written last is erased.
            EXPECT_EQ(std::vector<uint32_t>({kB1, c.erased}), driverLogged("flash-erase")) << c.what;
            EXPECT_EQ(tBytes(saved.begin(), saved.end()), swdljobtest::readFlash(kSlots, kB1, kUnit));
            EXPECT_EQ(tBytes(kUnit, 0xFF), swdljobtest::readFlash(kSlots, c.erased, kUnit));
            EXPECT_FALSE(fs::exists(backup()));
            EXPECT_FALSE(fs::exists(script()));
            mStart = swdljobtest::startSecondCore(world, kNode);
        });
    expectStarts(c.boots, c.boots == 1 ? mOld : mNew, "0x40000 ok, 0x80000 ok", c.what);

    int const running = c.boots;
    int const other = 3 - running;
    EXPECT_EQ(std::vector<std::string>({"0x0", "0x0"}), ifsUpdate("")) << c.what;
    EXPECT_EQ(mNew, swdljobtest::readFlash(kSlots, slot(other), kImage)) << c.what;
    tBytes invalidated = running == 1 ? mOld : mNew;
    std::fill(invalidated.begin(), invalidated.begin() + 4, 0);
    EXPECT_EQ(invalidated, swdljobtest::readFlash(kSlots, slot(running), kImage)) << c.what;
    EXPECT_TRUE(fs::exists(marker())) << c.what;
    powerCycle();
    expectStarts(other, mNew, "0x40000 ok, 0x80000 ok", std::string(c.what) + ", rerun");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, JacintoIfsCut,
    ::testing::Values(
        SCut{"erase of slot 2's first unit", "cut fs1 erase=1", 1, kB2, 0},
        SCut{"erase of slot 2's last unit", "cut fs1 erase=3", 1, kB2 + 2 * kUnit, 0},
        SCut{"after the erase, before the programming starts", "", 1, 0, 0, true},
        // the erase job's look at the application slot, before anything is written
        SCut{"the update's first flash read", "fault cut fs1 req=flash-read", 1, 0x200000, 0},
        SCut{"programming's first byte", "cut fs1 bytes=0", 1, kB2, kB2},
        SCut{"programming a middle block", "cut fs1 bytes=" + std::to_string(kUnit + 0x4000), 1, kB2 + kUnit,
             kB2 + kUnit},
        SCut{"programming the last word", "cut fs1 bytes=" + std::to_string(kImage - 2), 1, kB2 + 2 * kUnit,
             kB2 + 2 * kUnit},
        SCut{"slot 1's invalidation after 1 byte", "fault cut fs1 req=flash-prog match=00000000 bytes=1", 2, kB1, 0},
        SCut{"slot 1's invalidation after 3 bytes", "fault cut fs1 req=flash-prog match=00000000 bytes=3", 2, kB1, 0},
        SCut{"after the marker", "", 2, 0, 0}),
    [](::testing::TestParamInfo<SCut> const& info) { return "row" + std::to_string(info.index); });

class JacintoIplCut : public JacintoPowerCut
{
};

// The copy at 0x80000 goes first (the one at 0x40000 is valid): a cut in
// it leaves the old copy at 0x40000, a cut in the second the new copy at
// 0x80000; the rerun writes both.
TEST_P(JacintoIplCut, ACopyStaysValidAndARerunWritesBoth)
{
    SCut const& c = GetParam();
    EXPECT_EQ(std::vector<std::string>({"cut"}), iplUpdate(c.control)) << c.what;
    EXPECT_EQ(c.at, mCutAt) << c.what;
    powerCycle();
    bool const second = c.boots == 2;
    expectStarts(1, mOld, second ? "0x40000 invalid, 0x80000 ok" : "0x40000 ok, 0x80000 invalid", c.what);
    // The valid copy is whole: the new one at 0x80000 or the old at 0x40000.
    uint32_t const valid = second ? swdlsim::kIplHigh : swdlsim::kIplLow;
    EXPECT_EQ(second ? newCopy(valid) : oldCopy(valid), swdljobtest::readFlash(kLoader, valid, swdlsim::kIplSize))
        << c.what;

    EXPECT_EQ(std::vector<std::string>({"0x0"}), iplUpdate("")) << c.what;
    for (uint32_t a : {swdlsim::kIplLow, swdlsim::kIplHigh})
        EXPECT_EQ(newCopy(a), swdljobtest::readFlash(kLoader, a, swdlsim::kIplSize)) << c.what << std::hex << a;
    EXPECT_EQ((std::pair<std::vector<std::string>, int>{
                  {"boots slot 1 (0x20000), header ok, image ok; IPL 0x40000 ok, 0x80000 ok"}, 0}),
              swdljobtest::bootcheck(world, {"--second-core"}, kNode))
        << c.what;
}

// Each copy's steps: invalidation (eight zero bytes), erase (four units),
// program (0x40000 bytes), activation (its magic "ipl-JAC1"). Bytes count
// from the arming: the first copy's invalidation, program and activation
// come before the second's.
std::string const kZeros = "match=0000000000000000";
std::string const kMagic = "match=69706C2D4A414331";
uint32_t const kSecond = 8 + swdlsim::kIplSize + 8;
uint32_t const kHighMagic = swdlsim::kIplHigh + swdlsim::kIplMagicOffset;
uint32_t const kLowMagic = swdlsim::kIplLow + swdlsim::kIplMagicOffset;

INSTANTIATE_TEST_SUITE_P(
    Rows, JacintoIplCut,
    ::testing::Values(SCut{"first copy's invalidation", "fault cut fs0 req=flash-prog " + kZeros + " nth=1 bytes=4", 1,
                           kHighMagic, 0},
                      SCut{"first copy's erase", "cut fs0 erase=2", 1, swdlsim::kIplHigh + 0x10000, 0},
                      SCut{"first copy's program", "cut fs0 bytes=" + std::to_string(8 + 0x20001), 1,
                           swdlsim::kIplHigh + 0x20000, 0},
                      SCut{"first copy's activation after 1 byte",
                           "fault cut fs0 req=flash-prog " + kMagic + " nth=1 bytes=1", 1, kHighMagic, 0},
                      SCut{"first copy's activation after 7 bytes",
                           "fault cut fs0 req=flash-prog " + kMagic + " nth=1 bytes=7", 1, kHighMagic, 0},
                      SCut{"second copy's invalidation", "fault cut fs0 req=flash-prog " + kZeros + " nth=2 bytes=4", 2,
                           kLowMagic, 0},
                      SCut{"second copy's erase", "cut fs0 erase=6", 2, swdlsim::kIplLow + 0x10000, 0},
                      SCut{"second copy's program", "cut fs0 bytes=" + std::to_string(kSecond + 8 + 0x20001), 2,
                           swdlsim::kIplLow + 0x20000, 0},
                      SCut{"second copy's activation after 1 byte",
                           "fault cut fs0 req=flash-prog " + kMagic + " nth=2 bytes=1", 2, kLowMagic, 0},
                      SCut{"second copy's activation after 7 bytes",
                           "fault cut fs0 req=flash-prog " + kMagic + " nth=2 bytes=7", 2, kLowMagic, 0}),
    [](::testing::TestParamInfo<SCut> const& info) { return "row" + std::to_string(info.index); });
} // namespace
} // namespace jacintoagent

// The NOR jobs in FlashAgent on "hu-omap", driven by sgswdl-probe as the
// master drives it: the factory's rows, the driver that the first NOR job
// starts, and a fail-safe update cut by a power loss and finished by the
// recovery update after the reboot.
#include "../../service/tests/AgentWorld.hpp"

#include <swdljobs/testkit/FlashAccess.hpp>
#include <swdljobs/testkit/NodePower.hpp>

#include <swdlsim/BootRom.hpp>

#include <csignal>
#include <filesystem>
#include <sys/wait.h>

namespace agenttest
{
namespace
{
namespace fs = std::filesystem;
typedef std::vector<unsigned char> tBytes;

char const* const kDevice = "/net/hu-omap/dev/fs1";

tBytes readFlash(tZyUInt32 address, size_t n)
{
    return swdljobtest::readFlash(kDevice, address, n);
}

bool writeFlash(tZyUInt32 address, tBytes const& bytes)
{
    return swdljobtest::writeFlash(kDevice, address, bytes);
}

// A line to the driver's control node on "hu-omap"; its first answer line.
std::string control(std::string const& line)
{
    return swdljobtest::flashDriverControl("hu-omap", line);
}

// The probe's payload "bytes=N": byte i is i & 0xFF.
tBytes probeBytes(size_t n)
{
    tBytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(i & 0xFF);
    return b;
}

class NorAgent : public AgentWorld
{
protected:
    void SetUp() override
    {
        // FlashAgent's search path holds the driver, as on the target.
        std::string const bin = fs::path(World::binary("devf-generic")).parent_path();
        char const* const path = getenv("PATH");
        setenv("PATH", (bin + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
        AgentWorld::SetUp();
    }
    // The error of id's finished status on session reg; "cut" when
    // FlashAgent is gone first, "" when nothing came in time.
    std::string finished(Process& p, int reg, std::string const& id)
    {
        return swdljobtest::probeFinished(p, reg, id, *omap, kWait);
    }
    std::string omapFs() { return world.fsRoot("hu-omap"); }
};

TEST_F(NorAgent, FactoryRowsAndTheDriverTheFirstJobStarts)
{
    std::unique_ptr<Process> p = probe(true);
    ask(*p, "register 1", 1);
    EXPECT_EQ(std::vector<std::string>({"created id=0x20000001 name=era module=0"}),
              ask(*p, "createActivate era 2 Tag=NOR_P1_ERASE CPU=Omap Address=40000 size=0x20000", 1));
    EXPECT_EQ("0x0", finished(*p, 1, "0x20000001"));
    EXPECT_TRUE(waitSlog("hu-omap", "[SWDL Flash Base] Flashdriver started, PID="));
    EXPECT_EQ(std::vector<std::string>({"created id=0x20000002 name=img module=0"}),
              ask(*p, "createActivate img 2 Tag=NOR_P1_FLASH CPU=Omap Address=40000 bytes=0x1800", 1));
    EXPECT_EQ("0x0", finished(*p, 1, "0x20000002"));
    EXPECT_EQ(probeBytes(0x1800), readFlash(0x40000, 0x1800));
    EXPECT_EQ(tBytes(0x100, 0xFF), readFlash(0x41800, 0x100));
    // An action the main core's NOR rows do not know: the error job.
    EXPECT_EQ(std::vector<std::string>({"created id=0x20000003 name=ver module=0"}),
              ask(*p, "createActivate ver 2 Tag=NOR_P1_VERIFY CPU=Omap Address=40000 bytes=16", 1));
    EXPECT_EQ("0x9000", finished(*p, 1, "0x20000003"));
    EXPECT_EQ(1, slog("hu-omap", "[SWDL Flash Base] Flashdriver started, PID="));
}

// Power cuts in the fail-safe road and in the recovery update after it:
// area A at 0x40000 is rewritten while B at 0 holds the old image. The
// images are the test images (printable, so that the probe's text carries
// them), their signature at 0x20. A cut of the driver kills FlashAgent, the
// writer; the node is power-cycled and the boot decision read off the flash.
tZyUInt32 const kA = 0x40000;
tZyUInt32 const kArea = 0x40000;
tZyUInt32 const kSig = 0x20;
tZyUInt32 const kImage = 0x30000; // three blocks of 0x10000
tBytes const kSignature = {'Z', 'y', '#', '1'};

struct SCut
{
    char const* what;
    std::string cut; // "bytes=N" or "erase=N", empty: no cut
};

void PrintTo(SCut const& c, std::ostream* os)
{
    *os << c.what << (c.cut.empty() ? "" : ", cut ") << c.cut;
}

std::string bytesCut(tZyUInt32 n)
{
    return "bytes=" + std::to_string(n);
}

class NorAgentPowerCut : public NorAgent, public ::testing::WithParamInterface<SCut>
{
protected:
    void SetUp() override
    {
        NorAgent::SetUp();
        fs::create_directories(omapFs() + "/etc/devsim");
        std::ofstream(omapFs() + "/etc/devsim/nor.layout")
            << "device flash /dev/fs1 size=0x100000 unit=0x10000 image=/var/devsim/fs1.img\n";
        mDriver = swdljobtest::startFlashDriver(world, "hu-omap", kWait);
        ASSERT_TRUE(mDriver);
        mOld = swdlsim::makeTestImage(kImage, 1, kSig, kSignature);
        mNew = swdlsim::makeTestImage(kImage, 2, kSig, kSignature);
        // A holds an image older still, its signature spoilt: B boots.
        tBytes older = swdlsim::makeTestImage(kImage, 3, kSig, kSignature);
        std::fill(older.begin() + kSig, older.begin() + kSig + 4, 0x00);
        ASSERT_TRUE(writeFlash(0, mOld));
        ASSERT_TRUE(writeFlash(kA, older));
        mInitialB = readFlash(0, kArea);
    }
    static std::string keys(bool recovery)
    {
        return std::string("CPU=Omap Address=40000 AlternativeAddress=0 OffsetSignature=20 Signature=5A792331") +
               (recovery ? " Recovery=1" : "");
    }
    // The update's objects, each after the end of the one before, with a
    // cut armed first: erase A, A's image, A's signature image. Their
    // errors, "cut" for the one that the cut ended.
    std::vector<std::string> update(bool recovery, std::string const& cut)
    {
        std::unique_ptr<Process> p = probe(true);
        ask(*p, "register 1", 1);
        if (!cut.empty())
        {
            EXPECT_EQ("ok", control("cut fs1 " + cut));
        }
        std::string const k = keys(recovery);
        std::vector<std::string> errors;
        std::string const lines[] = {
            "era 2 size=0x40000 Tag=NOR_P1_ERASE ",
            "img 2 data=" + std::string(mNew.begin(), mNew.end()) + " Tag=NOR_P1_FLASH ",
            "sig 2 data=" + std::string(kSignature.begin(), kSignature.end()) +
                " FsImageType=Signature Offset=20 Tag=NOR_P1_FLASH ",
        };
        for (std::string const& line : lines)
        {
            std::vector<std::string> const created = ask(*p, "createActivate " + line + k, 1);
            if (created.empty())
                break;
            std::string const id = created[0].substr(created[0].find("id=") + 3, 10);
            errors.push_back(finished(*p, 1, id));
            if (errors.back() != "0x0")
                break;
        }
        if (!errors.empty() && errors.back() == "cut")
        {
            int const status = omap->wait(kWait);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            EXPECT_NE(-1, mDriver->wait(kWait)) << "the driver ends at the cut";
        }
        return errors;
    }
    // The power cycle of "hu-omap": what runs there ends, its shared memory
    // goes, the flash images stay; its registry, the driver and FlashAgent
    // start again.
    void powerCycle()
    {
        swdljobtest::cutPower(world, "hu-omap", {&omap, &mDriver, &registries["hu-omap"]});
        registries["hu-omap"] = swdljobtest::startRegistry(world, "hu-omap", kWait);
        ASSERT_TRUE(registries["hu-omap"]);
        mDriver = swdljobtest::startFlashDriver(world, "hu-omap", kWait);
        ASSERT_TRUE(mDriver);
        omap = startAgent("hu-omap", {kOmapMap});
    }
    // The area the core starts from holds a whole image, and which one; B
    // is as it was.
    void expectBoots(tZyUInt32 area, tBytes const& image, std::string const& when)
    {
        swdlsim::SBootAreas areas;
        areas.address = kA;
        areas.alternative = 0;
        areas.signatureOffset = kSig;
        areas.signatures = {kSignature};
        tBytes const partition = readFlash(0, 2 * kArea);
        swdlsim::SBootDecision const d = swdlsim::BootRom::decide(areas, partition);
        EXPECT_TRUE(d.boots) << when;
        EXPECT_EQ(area, d.area) << when << ": " << d.line(areas);
        EXPECT_EQ(kImage, swdlsim::wholeTestImage(partition.data() + d.area, kArea)) << when;
        EXPECT_TRUE(std::equal(image.begin(), image.end(), partition.begin() + d.area)) << when;
        EXPECT_TRUE(std::equal(mInitialB.begin(), mInitialB.end(), partition.begin())) << when << ": B is untouched";
    }
    void expectRecovered(std::string const& when)
    {
        EXPECT_EQ(std::vector<std::string>({"0x0", "0x0", "0x0"}), update(true, "")) << when;
        powerCycle();
        expectBoots(kA, mNew, when + ", recovered");
    }

    std::unique_ptr<Process> mDriver;
    tBytes mOld;
    tBytes mNew;
    tBytes mInitialB;
};

// The fail-safe road, cut anywhere: the old image boots until the new
// signature is whole; the recovery update then finishes the job.
class NorFailsafeCut : public NorAgentPowerCut
{
};

TEST_P(NorFailsafeCut, OldImageBootsUntilTheSignatureAndRecoveryFinishes)
{
    SCut const& c = GetParam();
    std::vector<std::string> const errors = update(false, c.cut);
    EXPECT_EQ(c.cut.empty() ? "0x0" : "cut", errors.empty() ? "" : errors.back()) << c.what;
    powerCycle();
    if (c.cut.empty())
        expectBoots(kA, mNew, c.what);
    else
        expectBoots(0, mOld, c.what);
    expectRecovered(c.what);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, NorFailsafeCut,
    ::testing::Values(SCut{"erase of A's first unit", "erase=1"}, SCut{"erase of A's middle unit", "erase=2"},
                      SCut{"erase of A's last unit", "erase=4"}, SCut{"programming after 1 byte", bytesCut(1)},
                      SCut{"programming after 2 bytes", bytesCut(2)},
                      SCut{"programming after half the image", bytesCut(kImage / 2)},
                      SCut{"programming in the last word", bytesCut(kImage - 2)},
                      SCut{"signature image's first byte", bytesCut(kImage)},
                      SCut{"signature image's last byte", bytesCut(kImage + 3)}, SCut{"after the signature image", ""}),
    [](::testing::TestParamInfo<SCut> const& info) { return "row" + std::to_string(info.index); });

// The recovery update cut itself, after a fail-safe road cut half way: the
// old image boots after the cut, and a rerun recovers.
class NorRecoveryCut : public NorAgentPowerCut
{
};

TEST_P(NorRecoveryCut, OldImageBootsAndARerunRecovers)
{
    SCut const& c = GetParam();
    ASSERT_EQ("cut", update(false, bytesCut(kImage / 2)).back());
    powerCycle();
    std::vector<std::string> const errors = update(true, c.cut);
    EXPECT_EQ("cut", errors.empty() ? "" : errors.back()) << c.what;
    powerCycle();
    expectBoots(0, mOld, c.what);
    expectRecovered(c.what);
}

INSTANTIATE_TEST_SUITE_P(Rows, NorRecoveryCut,
                         ::testing::Values(SCut{"recovery erase", "erase=2"},
                                           SCut{"programming the signature's block", bytesCut(kSig + 8)},
                                           SCut{"programming after the signature's block", bytesCut(0x10000 + 0x100)},
                                           SCut{"the final signature write", bytesCut(kImage + 1)}),
                         [](::testing::TestParamInfo<SCut> const& info) { return "row" + std::to_string(info.index); });

TEST(NorTestImage, FixedForm)
{
    // 24 bytes: the header, then four characters from seed 0.
    tBytes const image = swdlsim::makeTestImage(24, 0, 0, {});
    EXPECT_EQ("ZYTI00000018DA06E6CB:|$2", std::string(image.begin(), image.end()));
    EXPECT_EQ(24u, swdlsim::wholeTestImage(image.data(), image.size()));
    EXPECT_EQ(0u, swdlsim::wholeTestImage(image.data(), 23));
    tBytes torn = image;
    torn[23] = 0xFF;
    EXPECT_EQ(0u, swdlsim::wholeTestImage(torn.data(), torn.size()));
}
} // namespace
} // namespace agenttest

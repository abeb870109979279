// A fail-safe NOR update of the main core through FlashLead and FlashAgent:
// area A at 0x40000 is rewritten while B at 0 holds the running image, and
// the signature image waits for the passed memory check.
#include "LeadWorld.hpp"

#include <swdljobs/testkit/FlashAccess.hpp>
#include <swdljobs/testkit/NodePower.hpp>

#include <swdlsim/BootRom.hpp>

namespace leadtest
{
namespace
{
typedef std::vector<unsigned char> tBytes;

char const* const kDevice = "/net/hu-omap/dev/fs1";
std::uint32_t const kA = 0x40000;
std::uint32_t const kArea = 0x40000;
std::uint32_t const kSig = 0x20;
std::uint32_t const kImage = 0x30000;
tBytes const kSignature = {'Z', 'y', '#', '1'};

class LeadFailsafe : public LeadWorld
{
protected:
    void SetUp() override
    {
        LeadWorld::SetUp();
        if (HasFatalFailure())
            return;
        writeFile(world.fsRoot("hu-omap") + "/etc/devsim/nor.layout",
                  "device flash /dev/fs1 size=0x100000 unit=0x10000 image=/var/devsim/fs1.img\n");
        driver = swdljobtest::startFlashDriver(world, "hu-omap", kWait);
        ASSERT_TRUE(driver);
        old = swdlsim::makeTestImage(kImage, 1, kSig, kSignature);
        // A holds an image older still, its signature spoilt: B boots.
        tBytes older = swdlsim::makeTestImage(kImage, 3, kSig, kSignature);
        std::fill(older.begin() + kSig, older.begin() + kSig + 4, 0x00);
        ASSERT_TRUE(swdljobtest::writeFlash(kDevice, 0, old));
        ASSERT_TRUE(swdljobtest::writeFlash(kDevice, kA, older));
        startLead();
        startAgents();
        tester = startTester();
    }
    // The area the core starts from holds the whole image.
    void expectBoots(std::uint32_t area, tBytes const& image)
    {
        swdlsim::SBootAreas areas;
        areas.address = kA;
        areas.alternative = 0;
        areas.signatureOffset = kSig;
        areas.signatures = {kSignature};
        tBytes const partition = swdljobtest::readFlash(kDevice, 0, 2 * kArea);
        swdlsim::SBootDecision const d = swdlsim::BootRom::decide(areas, partition);
        EXPECT_TRUE(d.boots);
        EXPECT_EQ(area, d.area) << d.line(areas);
        EXPECT_TRUE(std::equal(image.begin(), image.end(), partition.begin() + d.area));
    }

    std::unique_ptr<Process> driver;
    std::unique_ptr<Process> tester;
    tBytes old;
};

TEST_F(LeadFailsafe, ARefusedDownloadLeavesTheOldImageBooting)
{
    std::string const dir = world.dir() + "/nor";
    tBytes const fresh = swdlsim::makeTestImage(kImage, 2, kSig, kSignature);
    writeFile(dir + "/new.img", std::string(fresh.begin(), fresh.end()));
    writeFile(dir + "/sig", std::string(kSignature.begin(), kSignature.end()));
    writeFile(dir + "/erase", "e");
    std::string const keys = "CPU=Omap;Address=40000;AlternativeAddress=0;OffsetSignature=20;Signature=5A792331;";
    std::string const manifest =
        "Name=era;Tag=NOR_P1_ERASE;AreaSize=40000;" + keys + " stream " + dir + "/erase 16\n" +
        "Name=img;Tag=NOR_P1_FLASH;CollectBeforeProcessing=yes;" + keys + " stream " + dir + "/new.img 65536\n" +
        "Name=sig;Tag=NOR_P1_FLASH;FsImageType=Signature;Offset=20;ExecutionCondition=ProcessAfterCheckMemory;" + keys +
        " stream " + dir + "/sig 16\n";
    std::string const stream = pack("nor", manifest, 1);
    std::string const signature = sign(stream);
    std::string const forged = stream + ".forged";
    std::string bytes = readFile(stream);
    bytes.back() = static_cast<char>(bytes.back() ^ 1);
    writeFile(forged, bytes);
    // The forged one: the image is written, its signature never; the check
    // only once the modules it does not hold are done.
    tester->writeLine("session\nerase\ndownload " + std::to_string(bytes.size()) + "\nblocks " + forged +
                      " 4096 0\nexit");
    untilBoth(*tester, "answer exit", "attr SWDLStatus 2");
    tester->writeLine("check " + signature + " 0");
    EXPECT_EQ("answer check sid=1 result=0x3026", answers(until(*tester, "answer check")).back());
    expectBoots(0, old);
    tBytes unsignedImage = fresh;
    std::fill(unsignedImage.begin() + kSig, unsignedImage.begin() + kSig + 4, 0xFF);
    EXPECT_EQ(unsignedImage, swdljobtest::readFlash(kDevice, kA, kImage));

    // Signed, the new image boots.
    tester->writeLine(script(stream, signature));
    EXPECT_EQ("answer check sid=1 result=0x0", answers(until(*tester, "answer check")).back());
    expectBoots(kA, fresh);
}
} // namespace
} // namespace leadtest

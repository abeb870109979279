// Power cuts in a fail-safe update and in the recovery update after it. A
// writer process runs the jobs on the node's flash images; the driver's cut
// kills it, the node is power-cycled (the writer's world is gone, the flash
// images are kept) and the main core's boot decision is read off the
// flash, served again by devf-generic.
#include "NorTestKit.hpp"

#include <csignal>
#include <sstream>
#include <sys/wait.h>

namespace
{
using nortest::NorTest;
using nortest::tBytes;
using swdljobtest::tParams;
namespace fs = std::filesystem;

using nortest::kA;
using nortest::kB;
using nortest::kSig;
tZyUInt32 const kArea = 0x40000;
tZyUInt32 const kImage = 0x30000; // three blocks of 0x10000
tBytes const kSignature = {0xA5, 0x5A, 0x12, 0x34};

struct SCut
{
    char const* what;
    std::string cut; // "bytes=N" or "erase=N", empty: no cut
};

void PrintTo(SCut const& c, std::ostream* os)
{
    *os << c.what << (c.cut.empty() ? "" : ", cut ") << c.cut;
}

class NorPowerCut : public NorTest, public ::testing::WithParamInterface<SCut>
{
protected:
    void SetUp() override
    {
        NorTest::SetUp();
        layout("device flash /dev/fs1 size=0x100000 unit=0x10000 image=/var/devsim/fs1.img\n");
        mOld = swdlsim::makeTestImage(kImage, 1, kSig, kSignature);
        mNew = swdlsim::makeTestImage(kImage, 2, kSig, kSignature);
        // A holds an image older still, its signature spoilt: B boots.
        tBytes older = swdlsim::makeTestImage(kImage, 3, kSig, kSignature);
        std::fill(older.begin() + kSig, older.begin() + kSig + 4, 0x00);
        ASSERT_TRUE(startDriver());
        ASSERT_TRUE(writeFlash("/dev/fs1", kB, mOld));
        ASSERT_TRUE(writeFlash("/dev/fs1", kA, older));
        mInitialB = readFlash("/dev/fs1", kB, kArea);
        stopDriver();
        writeNative(dir() + "/new.img", mNew);
        writeNative(dir() + "/sig.img", kSignature);
    }
    std::string dir() { return world().dir(); }
    static void writeNative(std::string const& path, tBytes const& bytes)
    {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void stopDriver()
    {
        ASSERT_TRUE(mDriver->kill(SIGTERM));
        ASSERT_NE(-1, mDriver->wait());
        mDriver.reset();
    }
    // The update's objects: erase A, A's image, A's signature image.
    std::string plan(bool recovery)
    {
        std::string keys =
            "Tag=NOR_P1 CPU=Omap Address=40000 AlternativeAddress=0 OffsetSignature=20 Signature=A55A1234";
        keys += recovery ? " Recovery=1" : "";
        std::string const path = dir() + (recovery ? "/recovery.plan" : "/failsafe.plan");
        std::ofstream(path) << "NOR_P1_ERASE 40000 40000 - " << keys << "\n"
                            << "NOR_P1_FLASH 40000 30000 " << dir() << "/new.img " << keys << "\n"
                            << "NOR_P1_FLASH 40000 4 " << dir() << "/sig.img " << keys
                            << " FsImageType=Signature Offset=20\n";
        return path;
    }
    // One run of the writer; true when it ran to its end, false when the
    // cut killed it. Either way its world is gone after, its flash images
    // back in the node's file root.
    bool write(std::string const& planPath, std::string const& cut, std::vector<int>* results = nullptr)
    {
        std::unique_ptr<plat::test::Process> writer = world().spawn(
            "local", {"swdl_hu_jobs_nor_writer"}, {"NOR_ROOT=" + fsRoot(), "NOR_PLAN=" + planPath, "NOR_CUT=" + cut});
        std::string line;
        EXPECT_TRUE(writer->expect("root ", &line, 60000));
        std::istringstream words(line.substr(5));
        std::string writerRoot, writerWorld;
        words >> writerRoot >> writerWorld;
        bool done = false;
        while (writer->readLine(line, 120000))
        {
            if (line.compare(0, 7, "result ") == 0 && results != nullptr)
            {
                results->push_back(std::stoi(line.substr(line.rfind(' ') + 1)));
            }
            done = done || line == "done";
        }
        int const status = writer->wait(30000);
        if (!done)
        {
            // The cut: the writer killed, its world left as the power left it.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            for (char const* f : {"/var/devsim/fs1.img", "/var/devsim/fs1.img.state"})
            {
                std::string const from = writerRoot + f;
                EXPECT_TRUE(fs::exists(from)) << from;
                fs::copy_file(from, fsRoot() + f, fs::copy_options::overwrite_existing);
            }
        }
        std::error_code ignored;
        if (!writerWorld.empty())
        {
            fs::remove_all(writerWorld, ignored);
        }
        return done;
    }
    // After a reboot: the area the core starts from holds a whole image,
    // and which one.
    void expectBoots(tZyUInt32 area, tBytes const& image, std::string const& when)
    {
        ASSERT_TRUE(startDriver()) << when;
        swdlsim::SBootAreas areas;
        areas.address = kA;
        areas.alternative = kB;
        areas.signatureOffset = kSig;
        areas.signatures = {kSignature};
        swdlsim::SBootDecision const d = swdlsim::BootRom::decide(areas,
                                                                  [](uint32_t offset, size_t n, uint8_t* out)
                                                                  {
                                                                      tBytes const b = readFlash("/dev/fs1", offset, n);
                                                                      std::copy(b.begin(), b.end(), out);
                                                                      return b.size() == n;
                                                                  });
        EXPECT_TRUE(d.boots) << when;
        EXPECT_EQ(area, d.area) << when << ": " << d.line(areas);
        tBytes const content = readFlash("/dev/fs1", d.area, kArea);
        EXPECT_EQ(kImage, swdlsim::wholeTestImage(content.data(), content.size())) << when;
        EXPECT_TRUE(std::equal(image.begin(), image.end(), content.begin())) << when;
        EXPECT_EQ(mInitialB, readFlash("/dev/fs1", kB, kArea)) << when << ": B is untouched";
        stopDriver();
    }
    void expectRecovered(std::string const& when)
    {
        std::vector<int> results;
        EXPECT_TRUE(write(plan(true), "", &results)) << when;
        EXPECT_EQ((std::vector<int>{0, 0, 0}), results) << when;
        expectBoots(kA, mNew, when + ", recovered");
    }

    tBytes mOld;
    tBytes mNew;
    tBytes mInitialB;
};

// The fail-safe road, cut anywhere: the old image boots until the new
// signature is whole; the recovery update then finishes the job.
class NorFailsafeCut : public NorPowerCut
{
};

TEST_P(NorFailsafeCut, OldImageBootsUntilTheSignatureAndRecoveryFinishes)
{
    SCut const& c = GetParam();
    bool const completed = write(plan(false), c.cut);
    EXPECT_EQ(c.cut.empty(), completed) << c.what;
    if (c.cut.empty())
    {
        expectBoots(kA, mNew, c.what);
    }
    else
    {
        expectBoots(kB, mOld, c.what);
    }
    expectRecovered(c.what);
}

std::string bytesCut(tZyUInt32 n)
{
    return "bytes=" + std::to_string(n);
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
class NorRecoveryCut : public NorPowerCut
{
};

TEST_P(NorRecoveryCut, OldImageBootsAndARerunRecovers)
{
    SCut const& c = GetParam();
    ASSERT_FALSE(write(plan(false), bytesCut(kImage / 2)));
    EXPECT_FALSE(write(plan(true), c.cut)) << c.what;
    expectBoots(kB, mOld, c.what);
    expectRecovered(c.what);
}

INSTANTIATE_TEST_SUITE_P(Rows, NorRecoveryCut,
                         ::testing::Values(SCut{"recovery erase", "erase=2"},
                                           SCut{"programming the signature's block", bytesCut(kSig + 8)},
                                           SCut{"programming after the signature's block", bytesCut(0x10000 + 0x100)},
                                           SCut{"the final signature write", bytesCut(kImage + 1)}),
                         [](::testing::TestParamInfo<SCut> const& info) { return "row" + std::to_string(info.index); });
} // namespace

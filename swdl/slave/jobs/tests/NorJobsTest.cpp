// The main core's NOR erase and program jobs through the real factory and
// queues, on devf-generic started by the first job as in FlashAgent.
#include "NorTestKit.hpp"

#include <swdljobs/ZyFlashBase.hpp>
#include <swdljobs/ZyFlashJobErase.hpp>
#include <swdljobs/ZyFlashJobProgram.hpp>
#include <swdljobs/ZyJobError.hpp>

#include <plat/syspath.h>

#include <sys/wait.h>

#include <cstdio>
#include <sstream>

namespace
{
using nortest::NorTest;
using nortest::tBytes;
using swdljobtest::tParams;
namespace fs = std::filesystem;

using nortest::kA;
using nortest::kB;
using nortest::kSig;

// Runs the main core's NOR jobs from end to end: an object with content and key-value parameters
// goes to the factory's job, and the test checks the result code, the log and the bytes left in
// the flash. The parameters select the mode: plain, fail-safe with an alternative area, recovery,
// or extended with required files and patch regions that an activation script writes later. Flash
// content, driver and log live on through a test, so each run builds on the ones before it. The
// last test feeds the same area layout to the boot check tool and compares its output and exit
// code.
std::string hex(tZyUInt32 v)
{
    char b[16];
    snprintf(b, sizeof b, "%X", v);
    return b;
}

// Reads in binary mode, so data files compare byte for byte. A file that cannot be opened gives an
// empty string, hence the separate fs::exists checks where absence matters.
std::string readText(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class NorJobs : public NorTest
{
protected:
    // The fail-safe keys of area A with alternative B.
    tParams failsafe(std::string const& signature = "A55A1234")
    {
        // Numbers travel as hexadecimal text without a prefix, and the signature as byte text:
        // "A55A1234" is the four bytes A5 5A 12 34.
        return {{"Tag", "NOR_P1_FLASH"},        {"CPU", "Omap"},
                {"Address", hex(kA)},           {"AlternativeAddress", "0"},
                {"OffsetSignature", hex(kSig)}, {"Signature", signature}};
    }
    // Appends and does not replace: a key that is in both sets would be there twice, so pass only
    // keys that p lacks. p is a copy, so the caller's set stays as it is.
    static tParams with(tParams p, tParams const& more)
    {
        p.insert(p.end(), more.begin(), more.end());
        return p;
    }
    // The driver, started as the first job starts it.
    static bool driver() { return CZyFlashBaseMgr::getInstance().GetFlashBase(2, false) != nullptr; }
    // Runs the factory's job of name on a new object; its result.
    int runNor(tBytes const& content, tParams const& params, std::string const& name, tZyUInt32 address, long size = -1)
    {
        // The size is separate from the content, so an erase can name a range without carrying
        // data, and a program job can announce more bytes than it delivers.
        return runJob(nor(content, params, address, size), name, 60000);
    }
};

TEST_F(NorJobs, FactoryBuildsTheMainCoresJobs)
{
    struct
    {
        char const* name;
        char const* cpu;
        // A reference is enough here, since type_info objects live until the program ends.
        std::type_info const& type;
    } const rows[] = {
        {"NOR_P1_ERASE", "Omap", typeid(CZyFlashJobErase)},
        {"NOR_P1_FLASH", "Omap", typeid(CZyFlashJobProgram)},
        {"NOR_P0_FLASH", "", typeid(CZyFlashJobProgram)},
        {"NOR_P1_VERIFY", "Omap", typeid(CZyJobError)},
    };
    for (auto const& r : rows)
    {
        runIn(mService,
              [&]
              {
                  swdljobtest::CRecordingStream o("", "", "", "x");
                  TZyVector<SGSwdl::KeyValue> kv;
                  kv.push_back(SGSwdl::KeyValue("CPU", r.cpu));
                  o.setParameters(kv);
                  o.setJobCount(1);
                  CZySWDLJobBase* const job = mConfig->createJob(r.name, &o, nullptr);
                  // The assertion leaves only the lambda: a null job ends this row before it is
                  // dereferenced, and the loop goes on with the next one.
                  ASSERT_NE(nullptr, job) << r.name;
                  EXPECT_EQ(std::string(r.type.name()), typeid(*job).name()) << r.name;
                  // The job was created but not queued, so the test owns it and has to delete it.
                  delete job;
              });
    }
    // An unknown action still yields a job object, the error job, and not null; the log line names
    // the action that was refused.
    EXPECT_EQ(1, slog("VERIFY is an unknown Action for Omap/Intel"));
}

TEST_F(NorJobs, ModeSelection)
{
    tBytes const content = pattern(0x1000, 7);
    struct
    {
        char const* what;
        tParams params;
        // 0x1201 answers a missing or malformed key, 0x3017 a fail-safe update that finds no valid
        // alternative and has no usable OnError.
        int result;
        char const* trace; // a line the row must show
        int traces;
        bool errors; // the trace is an error's
    } const rows[] = {
        {"recovery wins over the other modes",
         with(failsafe(), {{"Recovery", "1"}, {"RequiredFile1", "/x"}, {"OnError", "continue"}}), 0,
         "Found some key-value-pairs for 'Recovery NOR Update'", 1, false},
        {"one fail-safe key is enough, the others are missing",
         {{"Tag", "NOR_P1_FLASH"}, {"Address", hex(kA)}, {"AlternativeAddress", "0"}},
         0x1201,
         "[SWDL NOR Base] Value for key ",
         2,
         true},
        {"odd digit count", failsafe("12345"), 0x1201, "is no hexadecimal byte text", 1, true},
        {"no hexadecimal digit", failsafe("12G4"), 0x1201, "is no hexadecimal byte text", 1, true},
        {"no valid alternative, no OnError: stop", failsafe(), 0x3017, "exit with error 3017h", 1, true},
        {"\"Force\" is no force", with(failsafe(), {{"OnError", "Force"}}), 0x3017, "exit with error 3017h", 1, true},
        {"extended: file 1 missing, file 2 matching: the on-error decision",
         {{"Tag", "NOR_P1_FLASH"},
          {"Address", hex(kA)},
          {"RequiredFile1", "/opt/none"},
          {"RequiredFile2", "/opt/two"},
          {"DataOffset1", "0"},
          {"DataOffset2", "2"},
          {"BinaryData11", "0102"},
          {"BinaryData21", "0xC0DE"},
          {"OnError", "continue"}},
         0,
         "update is skipped without error",
         1,
         false},
    };
    fs::create_directories(fsRoot() + "/opt");
    // The explicit length is needed because the text starts with zero bytes. At DataOffset2 = 2
    // the file holds C0 DE, which matches BinaryData21; file 1 is missing all the same, so OnError
    // decides.
    std::ofstream(fsRoot() + "/opt/two", std::ios::binary) << std::string("\x00\x00\xC0\xDE", 4);
    for (auto const& r : rows)
    {
        // Several rows look for the same text, so each is judged by the lines it adds.
        int const before = slog(r.trace, r.errors);
        EXPECT_EQ(r.result, runNor(content, r.params, "NOR_P1_FLASH", kA)) << r.what;
        EXPECT_EQ(r.traces, slog(r.trace, r.errors) - before) << r.what;
    }
    // These are the two traces of the row with a single fail-safe key: each missing key gets its
    // own line.
    EXPECT_EQ(1, slog("[SWDL NOR Base] Value for key OffsetSignature missing!"));
    EXPECT_EQ(1, slog("[SWDL NOR Base] Value for key Signature missing!"));
    // Only the recovery row wrote: A held no valid signature.
    EXPECT_EQ(content, readFlash("/dev/fs1", kA, content.size()));
}

TEST_F(NorJobs, PartitionFromTagOrKey)
{
    tBytes const content = pattern(0x100, 8);
    // The tag already names P1, so the Partition key with P0 is not even read. The data lands at
    // the object's address 0x1000 although the Address key says 0.
    EXPECT_EQ(
        0, runNor(content, {{"Tag", "NOR_P1_FLASH"}, {"Address", "0"}, {"Partition", "P0"}}, "NOR_P1_FLASH", 0x1000));
    EXPECT_EQ(0, slog("Trying to get Partition information from key"));
    EXPECT_EQ(content, readFlash("/dev/fs1", 0x1000, 0x100));
    EXPECT_EQ(ff(0x100), readFlash("/dev/fs0", 0x1000, 0x100));
    // The tag decides, not the name the job was created by: NOR_P1_P0 holds both digits and
    // resolves to P0, which is /dev/fs0.
    EXPECT_EQ(0, runNor(content, {{"Tag", "NOR_P1_P0"}, {"Address", "0"}}, "NOR_P1_FLASH", 0x2000));
    EXPECT_EQ(content, readFlash("/dev/fs0", 0x2000, 0x100));
    // Only a tag without a partition falls back to the Partition key; with neither, the next job
    // ends in 0x1200.
    EXPECT_EQ(0, runNor(content, {{"Tag", "NOR_FLASH"}, {"Address", "0"}, {"Partition", "P1"}}, "NOR_FLASH", 0x3000));
    EXPECT_EQ(1, slog("Trying to get Partition information from key: Partition"));
    EXPECT_EQ(content, readFlash("/dev/fs1", 0x3000, 0x100));
    EXPECT_EQ(0x1200, runNor(content, {{"Tag", "NOR_FLASH"}, {"Address", "0"}}, "NOR_FLASH", 0x4000));
    // The Address key is required even though the object carries an address of its own.
    EXPECT_EQ(0x1201, runNor(content, {{"Tag", "NOR_P1_FLASH"}}, "NOR_P1_FLASH", 0x4000));
}

TEST_F(NorJobs, FailsafeLeavesTheSignatureForItsImage)
{
    tBytes const sig = {0xA5, 0x5A, 0x12, 0x34};
    // The driver has to run before writeFlash can reach the device; otherwise only the first job
    // would start it.
    ASSERT_TRUE(driver());
    // B holds a valid signature ("0x" prefix and all).
    ASSERT_TRUE(writeFlash("/dev/fs1", kB + kSig, sig));
    tBytes const image = pattern(0x30000, 9);
    EXPECT_EQ(0, runNor({}, failsafe("0xA55A1234"), "NOR_P1_ERASE", kA, 0x30000));
    EXPECT_EQ(0, runNor(image, failsafe("0xA55A1234"), "NOR_P1_FLASH", kA));
    tBytes expect = image;
    // The image's own four bytes at kSig are held back and stay 0xFF, so A does not count as
    // signed while its content is being written.
    std::fill(expect.begin() + kSig, expect.begin() + kSig + 4, 0xFF);
    EXPECT_EQ(expect, readFlash("/dev/fs1", kA, image.size()));
    EXPECT_EQ(3, slog("[SWDL NOR Flash] The new startAddress for further flashing"));
    // The signature image, shifted to the signature's place.
    EXPECT_EQ(0,
              runNor(sig, with(failsafe(), {{"FsImageType", "Signature"}, {"Offset", hex(kSig)}}), "NOR_P1_FLASH", kA));
    EXPECT_EQ(1, slog("Found FsImageType=Signature, signature=TRUE"));
    // The signature comes last, after the whole image: only from here on is A valid. Written
    // earlier, it would mark a half-programmed area as good.
    std::copy(sig.begin(), sig.end(), expect.begin() + kSig);
    EXPECT_EQ(expect, readFlash("/dev/fs1", kA, image.size()));
}

TEST_F(NorJobs, FailsaveMatchesAndOnError)
{
    tBytes const image = pattern(0x1000, 10);
    // Neither signature at B: continue writes nothing, force everything.
    EXPECT_EQ(0, runNor(image, with(failsafe(), {{"OnError", "continue"}}), "NOR_P1_FLASH", kA));
    // The result is 0 although nothing was written, so with "continue" success alone does not tell
    // that the flash was updated.
    EXPECT_EQ(ff(0x1000), readFlash("/dev/fs1", kA, 0x1000));
    EXPECT_EQ(0, runNor(image, with(failsafe(), {{"OnError", "force"}}), "NOR_P1_FLASH", kA));
    // A forced write leaves no gap: the bytes at the signature's place come from the image too.
    EXPECT_EQ(image, readFlash("/dev/fs1", kA, 0x1000));
    // Only the alternative signature matches at B: its length stays erased.
    ASSERT_TRUE(writeFlash("/dev/fs1", kB + kSig, {0xBE, 0xEF}));
    // A new target is needed because the area at kA is programmed by now and has not been erased
    // again.
    tZyUInt32 const c = 0x100000;
    EXPECT_EQ(0, runNor(image,
                        {{"Tag", "NOR_P1_FLASH"},
                         {"Address", hex(c)},
                         {"AlternativeAddress", "0"},
                         {"OffsetSignature", hex(kSig)},
                         {"Signature", "A55A1234"},
                         {"AlternativeSignature", "0xBEEF"}},
                        "NOR_P1_FLASH", c));
    tBytes expect = image;
    // The gap is as long as the signature that matched: two bytes for BEEF, not four for the main
    // one. The bytes at 0x22 and 0x23 come from the image.
    std::fill(expect.begin() + kSig, expect.begin() + kSig + 2, 0xFF);
    EXPECT_EQ(expect, readFlash("/dev/fs1", c, 0x1000));
}

TEST_F(NorJobs, OffsetMovesTheWritesButNotTheRegions)
{
    tBytes const sig = {0xA5, 0x5A, 0x12, 0x34};
    ASSERT_TRUE(driver());
    // The alternative is checked at the same signature offset as the target, 0x220, so B needs its
    // signature there.
    ASSERT_TRUE(writeFlash("/dev/fs1", kB + 0x220, sig));
    tBytes const image = pattern(0x400, 11);
    // Signature at +0x220 of the target: 0x20 into the shifted content.
    EXPECT_EQ(0, runNor(image,
                        {{"Tag", "NOR_P1_FLASH"},
                         {"Address", hex(kA)},
                         {"AlternativeAddress", "0"},
                         {"OffsetSignature", "220"},
                         {"Signature", "A55A1234"},
                         {"Offset", "200"}},
                        "NOR_P1_FLASH", kA));
    tBytes expect = image;
    std::fill(expect.begin() + 0x20, expect.begin() + 0x24, 0xFF);
    // Offset moves the image to kA + 0x200, while the signature's place still counts from kA.
    // Adding Offset to both would leave the gap at 0x220 of the content.
    EXPECT_EQ(expect, readFlash("/dev/fs1", kA + 0x200, 0x400));
    EXPECT_EQ(ff(0x200), readFlash("/dev/fs1", kA, 0x200));
}

TEST_F(NorJobs, EraseTakesOneSectorPerStep)
{
    tBytes const image = pattern(0x40000, 12);
    // Fills four sectors of 0x10000, so that the erase of three has a programmed neighbour to
    // spare.
    ASSERT_EQ(0, runNor(image, {{"Tag", "NOR_P1_FLASH"}, {"Address", "0"}}, "NOR_P1_FLASH", kA));
    EXPECT_EQ(0, runNor({}, {{"Tag", "NOR_P1_ERASE"}, {"Address", hex(kA)}}, "NOR_P1_ERASE", kA, 0x30000));
    // One line for each step: 0x30000 bytes make three sectors of 0x10000.
    EXPECT_EQ(3, slog("[SWDL NOR Erase] JOB : I have to Erase the (NOR)flash"));
    EXPECT_EQ(ff(0x30000), readFlash("/dev/fs1", kA, 0x30000));
    EXPECT_EQ(tBytes(image.begin() + 0x30000, image.end()), readFlash("/dev/fs1", kA + 0x30000, 0x10000));
}

// Adds the extended mode's surroundings: two required files whose content matches the keys, so
// that the update is allowed, and the paths of the script and data files that the job leaves for
// the activation.
class NorExtended : public NorJobs
{
protected:
    void SetUp() override
    {
        NorJobs::SetUp();
        fs::create_directories(fsRoot() + "/opt");
        std::ofstream(fsRoot() + "/opt/fpga1", std::ios::binary) << "FPGA-1.2";
        std::ofstream(fsRoot() + "/opt/fpga2", std::ios::binary) << "fpga-2.0";
    }
    tParams extended(tParams const& patches)
    {
        // Both conditions hold: at offset 5 "FPGA-1.2" has "1.2", the bytes 31 2E 32, and
        // "fpga-2.0" starts with "fp", the bytes 66 70.
        return with({{"Tag", "NOR_P1_FLASH"},
                     {"Address", hex(kA)},
                     {"RequiredFile1", "/opt/fpga1"},
                     {"RequiredFile2", "/opt/fpga2"},
                     {"DataOffset1", "5"},
                     {"DataOffset2", "0"},
                     {"BinaryData11", "312E32"},
                     {"BinaryData21", "6670"}},
                    patches);
    }
    std::string script() { return shm() + "/activate_fpga.sh"; }
    std::string data(int n) { return shm() + "/activate_fpga_" + std::to_string(n) + ".dat"; }
    // Counts patched pieces, not regions: a region across a block boundary logs two. The number
    // grows through the test, so later runs need a difference.
    int patched() { return slog("[SWDL NOR Flash] Patching data for target address range"); }
};

TEST_F(NorExtended, PatchRegionIsLeftForTheActivationScript)
{
    tBytes const image = pattern(0x20000, 13);
    EXPECT_EQ(0, runNor(image, extended({{"PatchOffset1", "100"}, {"PatchLen1", "8"}}), "NOR_P1_FLASH", kA));
    tBytes expect = image;
    // The eight bytes of the patch region are kept out of the flash and go to the data file
    // instead.
    std::fill(expect.begin() + 0x100, expect.begin() + 0x108, 0xFF);
    EXPECT_EQ(expect, readFlash("/dev/fs1", kA, image.size()));
    // The script carries the native form of the path, so the shell started below finds the same
    // file as the test.
    std::string const file1 = plat_native_path("/dev/shmem/activate_fpga_1.dat");
    EXPECT_EQ(file1, data(1));
    // The script gets the absolute flash address, target plus patch offset: 0x40000 + 0x100 =
    // 0x40100.
    std::string const a = "0x" + hex(kA + 0x100);
    std::string const expected = "#!/bin/ksh\n"
                                 "PATH=$PATH:/bin:/opt/sys/bin/:.\n"
                                 "if [ ! -e " +
                                 file1 + " ] ; then\n  echo '" + file1 +
                                 " missing!'\n"
                                 "  exit 1\n"
                                 "fi\n"
                                 "echo 'flashit -v -p /dev/fs1 -a " +
                                 a + " -f " + file1 + "'\nflashit -v -p /dev/fs1 -a " + a + " -f " + file1 +
                                 "\n"
                                 "if [ $? -ne 0 ] ; then\n"
                                 "  echo 'Error writing activation data at " +
                                 a +
                                 "...'\n"
                                 "  exit 1\n"
                                 "fi\n";
    // The script is compared as a whole: it stops with 1 when the data file is missing or the
    // flash tool fails, so a failed activation shows in its exit status.
    EXPECT_EQ(expected, readText(script()));
    EXPECT_EQ(std::string(image.begin() + 0x100, image.begin() + 0x108), readText(data(1)));
    // Without a second patch region there is no second data file.
    EXPECT_FALSE(fs::exists(data(2)));
    // The activation step writes the bytes into the flash.
    std::string const command = "sh " + script() + " >/dev/null 2>&1";
    // std::system returns a wait status, not the exit code, so it has to be taken apart before it
    // is compared.
    int const status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // With the held-back bytes written, the flash equals the complete image.
    EXPECT_EQ(image, readFlash("/dev/fs1", kA, image.size()));
}

TEST_F(NorExtended, PlantedLinksAreReplacedNotFollowed)
{
    fs::create_directories(shm());
    std::string const victim = shm() + "/victim";
    std::ofstream(victim) << "keep";
    for (std::string const& f : {script(), data(1)})
    {
        // The links stand under the names of the job's output files before it runs. Opening them
        // for writing would truncate the victim file.
        fs::create_symlink(victim, f);
    }
    tBytes const image = pattern(0x20000, 16);
    EXPECT_EQ(0, runNor(image, extended({{"PatchOffset1", "100"}, {"PatchLen1", "8"}}), "NOR_P1_FLASH", kA));
    EXPECT_EQ("keep", readText(victim));
    for (std::string const& f : {script(), data(1)})
    {
        // symlink_status looks at the entry itself; fs::status would follow a leftover link and
        // report the victim as a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(f))) << f;
    }
    // Only the owner may run the script and only the owner may read or write the data; the mask
    // compares just the nine permission bits.
    EXPECT_EQ(0700, static_cast<int>(fs::status(script()).permissions()) & 0777);
    EXPECT_EQ(0600, static_cast<int>(fs::status(data(1)).permissions()) & 0777);
    EXPECT_EQ(std::string(image.begin() + 0x100, image.begin() + 0x108), readText(data(1)));
}

TEST_F(NorExtended, RegionsAcrossAndAtBlockBoundaries)
{
    tBytes const image = pattern(0x20000, 14);
    // Across the boundary: two pieces, kept in order.
    EXPECT_EQ(0, runNor(image, extended({{"PatchOffset1", "FFFC"}, {"PatchLen1", "8"}}), "NOR_P1_FLASH", kA));
    // 0xFFFC + 8 ends at 0x10004, so the boundary at 0x10000 splits the region into four bytes in
    // each block.
    EXPECT_EQ(2, patched());
    EXPECT_EQ(1, slog("Create activation data: start=4FFFCh, curr len=4h"));
    // The second piece is appended to the first: the start stays 4FFFCh and the length grows from
    // 4 to 8.
    EXPECT_EQ(1, slog("Create activation data: start=4FFFCh, curr len=8h"));
    EXPECT_EQ(std::string(image.begin() + 0xFFFC, image.begin() + 0x10004), readText(data(1)));
    // Ending where the next block begins: that block stays as it is; the
    // second region equal to the first is patched once.
    int const before = patched();
    // 0xFFF8 + 8 is exactly 0x10000, so the region's end is exclusive and the next block has no
    // part in it. The object's address 0x80000 places both image and region, although the Address
    // key still says 40000; the first run left this area erased.
    EXPECT_EQ(
        0,
        runNor(image,
               extended({{"PatchOffset1", "FFF8"}, {"PatchLen1", "8"}, {"PatchOffset2", "FFF8"}, {"PatchLen2", "8"}}),
               "NOR_P1_FLASH", 0x80000));
    EXPECT_EQ(1, patched() - before);
    tBytes expect = image;
    std::fill(expect.begin() + 0xFFF8, expect.begin() + 0x10000, 0xFF);
    // The comparison covers the second block too, which would show a region that runs on by even
    // one byte.
    EXPECT_EQ(expect, readFlash("/dev/fs1", 0x80000, image.size()));
}

TEST_F(NorExtended, AMissingSourceFileIsNoSuccess)
{
    swdljobtest::CRecordingFile* const missing =
        keep(new swdljobtest::CRecordingFile("NOR_P1_FLASH", "/src/", "missing.bin", ""));
    // The required files match, so it is the unreadable source that ends the job and not a refused
    // update.
    missing->setParams(extended({}));
    post(missing, "NOR_P1_FLASH");
    EXPECT_EQ(0x1203, result(missing, 60000));
    EXPECT_EQ(1, slog("the payload source /src/missing.bin could not be opened", true));
    for (std::string const& f : {script(), data(1), data(2)})
    {
        // A failed job must leave no script behind that an activation step could run.
        EXPECT_FALSE(fs::exists(f)) << f;
    }
}

TEST_F(NorExtended, ShortContentFailsAndRemovesTheActivationFiles)
{
    fs::create_directories(shm());
    for (std::string const& f : {script(), data(1), data(2)})
    {
        // The old files are there beforehand, so their absence afterwards proves a removal and not
        // just that nothing was created.
        std::ofstream(f) << "old";
    }
    tBytes const image = pattern(0x20000, 15);
    // The object announces 0x20100 bytes but delivers 0x20000. The 0x100 missing bytes turn the
    // run into an error although the data that came was accepted.
    EXPECT_EQ(0x1200,
              runNor(image, extended({{"PatchOffset1", "100"}, {"PatchLen1", "8"}}), "NOR_P1_FLASH", kA, 0x20100));
    EXPECT_EQ(1, slog("das not match size flashed data", true));
    for (std::string const& f : {script(), data(1), data(2)})
    {
        // The second data file goes as well, although this run has only one patch region, so
        // nothing from an earlier update can be activated.
        EXPECT_FALSE(fs::exists(f)) << f;
    }
}
} // namespace

namespace
{
using nortest::bootcheck;

TEST_F(NorJobs, BootcheckToolPrintsTheDecision)
{
    tBytes const sig = {0xA5, 0x5A, 0x12, 0x34};
    tBytes partition = ff(0x100000);
    tBytes const old = swdlsim::makeTestImage(0x30000, 1, kSig, sig);
    // Made without a signature, so the bytes at kSig do not match and the decision falls back to
    // B.
    tBytes torn = swdlsim::makeTestImage(0x30000, 2, kSig, {});
    std::copy(old.begin(), old.end(), partition.begin() + kB);
    std::copy(torn.begin(), torn.end(), partition.begin() + kA);
    std::string const file = world().dir() + "/part.img";
    // The stream is a temporary that is flushed and closed at the end of the statement, so the
    // tool sees the complete file. Each call replaces the earlier content.
    auto save = [&file](tBytes const& bytes)
    { std::ofstream(file, std::ios::binary).write(reinterpret_cast<char const*>(bytes.data()), bytes.size()); };
    save(partition);
    std::vector<std::string> const areas = {"--address", "0x40000", "--alternative", "0",
                                            "--offset",  "0x20",    "--signature",   "0xA55A1234"};
    std::vector<std::string> args = {"--image", file, "--whole"};
    args.insert(args.end(), areas.begin(), areas.end());
    EXPECT_EQ((std::pair<std::vector<std::string>, int>{{"boots area 0x0, signature ok; area 0x40000 no signature",
                                                         "area 0x0 holds a whole image of 0x30000 bytes"},
                                                        0}),
              bootcheck(world(), args));
    // A signed over a torn image: it boots, and is no whole image.
    std::copy(sig.begin(), sig.end(), partition.begin() + kA + kSig);
    save(partition);
    EXPECT_EQ((std::pair<std::vector<std::string>, int>{
                  {"boots area 0x40000, signature ok; alternative 0x0 ok", "area 0x40000 holds no whole image"}, 1}),
              bootcheck(world(), args));
    // The served partition, as scripts/run reads it.
    layout("device flash /dev/fs1 size=0x100000 unit=0x10000 image=/var/devsim/fs1.img\n");
    ASSERT_TRUE(startDriver());
    ASSERT_TRUE(writeFlash("/dev/fs1", 0, partition));
    // Without --whole only the boot decision counts: the same partition now exits with 0.
    args = {"--device", "/dev/fs1"};
    args.insert(args.end(), areas.begin(), areas.end());
    EXPECT_EQ((std::pair<std::vector<std::string>, int>{{"boots area 0x40000, signature ok; alternative 0x0 ok"}, 0}),
              bootcheck(world(), args));
    // The signature's value has to be the last argument for this to work; the area arguments were
    // appended at the end for that reason too.
    args.back() = "0xBEEF";
    EXPECT_EQ((std::pair<std::vector<std::string>, int>{
                  {"boots no area: area 0x40000 no signature; alternative 0x0 no signature"}, 1}),
              bootcheck(world(), args));
    // An odd number of digits is no byte text, so the call is refused with 2, apart from the 1 for
    // an area that does not boot. Leaving out the area arguments, as below, gives 2 as well.
    args.back() = "0xABC";
    EXPECT_EQ(2, bootcheck(world(), args).second);
    EXPECT_EQ(2, bootcheck(world(), {"--image", file}).second);
}
} // namespace

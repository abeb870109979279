// The second core's NOR jobs and its loader update through the real factory
// and queues, on devf-generic started by the first job.
#include "NorTestKit.hpp"

#include <swdljobs/ZyFlashBase.hpp>

#include <swdlsim/SecondCoreBoot.hpp>

#include <plat/syspath.h>

#include <cstdio>
#include <sstream>

namespace jacintotest
{
namespace
{
using nortest::NorTest;
using nortest::tBytes;
using swdljobtest::tParams;
namespace fs = std::filesystem;

constexpr tZyUInt32 kB1 = 0x20000;
constexpr tZyUInt32 kB2 = 0x100000;
constexpr tZyUInt32 kE1 = 0x200000;
constexpr tZyUInt32 kE2 = 0x300000;
constexpr tZyUInt32 kUnit = 0x10000;
char const* const kSlots = "/dev/fs1";
char const* const kLoader = "/dev/fs0";

std::string hex(tZyUInt32 v)
{
    char b[16];
    snprintf(b, sizeof b, "%X", v);
    return b;
}

std::string readText(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

tParams with(tParams p, tParams const& more)
{
    p.insert(p.end(), more.begin(), more.end());
    return p;
}

class Jacinto : public NorTest
{
protected:
    void SetUp() override
    {
        NorTest::SetUp();
        unsetenv("ENV_BOOTIFS_ADDR");
        layout("device flash /dev/fs0 size=0x100000 unit=0x10000 image=/var/devsim/fs0.img\n"
               "device flash /dev/fs1 size=0x400000 unit=0x10000 image=/var/devsim/fs1.img\n");
        // The platform's persistent folder and its RAM file system.
        fs::create_directories(fsRoot() + "/var/opt/sys");
        fs::create_directories(shm());
    }
    void TearDown() override
    {
        unsetenv("ENV_BOOTIFS_ADDR");
        NorTest::TearDown();
    }
    // The slot the platform started from (one byte), or no file.
    void bolo(int slot)
    {
        if (slot == 0)
        {
            fs::remove(shm() + "/JacintoBolo.info");
            return;
        }
        char const byte = static_cast<char>(slot);
        std::ofstream(shm() + "/JacintoBolo.info", std::ios::binary).write(&byte, 1);
    }
    std::string marker() { return shm() + "/swapEFS.info"; }
    std::string oldSig() { return fsRoot() + "/var/opt/sys/sigBootIFS.old"; }
    std::string script() { return fsRoot() + "/var/opt/sys/backupBootIFS.sh"; }
    void setMarker(bool on)
    {
        if (on)
            std::ofstream(marker()) << "";
        else
            fs::remove(marker());
    }
    static tParams slots(std::string const& action, std::string const& type)
    {
        tParams p = {{"Tag", "NOR_P1_" + action},   {"CPU", "Jacinto"},
                     {"BootIfsAddress1", hex(kB1)}, {"BootIfsAddress2", hex(kB2)},
                     {"ApplEfsAddress1", hex(kE1)}, {"ApplEfsAddress2", hex(kE2)}};
        if (!type.empty())
            p.push_back({"FsImageType", type});
        return p;
    }
    // The offsets of the driver's log lines of kind since the last call.
    std::vector<tZyUInt32> newOffsets(std::string const& kind)
    {
        std::vector<std::string> const all = logged(kind);
        std::vector<tZyUInt32> out;
        for (size_t i = mSeen[kind]; i < all.size(); ++i)
        {
            size_t const at = all[i].find("off=");
            out.push_back(static_cast<tZyUInt32>(std::stoul(all[i].substr(at + 4, 8), nullptr, 16)));
        }
        mSeen[kind] = all.size();
        return out;
    }
    int runJacinto(tBytes const& content, tParams const& params, long size = -1)
    {
        std::string name;
        for (auto const& p : params)
            if (p.first == "Tag")
                name = p.second;
        return runJob(nor(content, params, 0, size), name, 60000);
    }
    std::map<std::string, size_t> mSeen;
};

TEST_F(Jacinto, EraseChoosesTheSlot)
{
    tBytes const applHeader = {0x10, 0x00, 0x4C, 0xFF};
    struct
    {
        char const* type;
        bool marker;
        int running;
        int result;
        std::vector<tZyUInt32> erased;
    } const rows[] = {
        {"IFS", false, 1, 0, {kE1, kB2}},   {"IFS", false, 2, 0, {kB1}},        {"IFS", true, 1, 0x3020, {}},
        {"IFS", true, 2, 0x3020, {}},       {"GW", false, 1, 0, {kB1 + kUnit}}, {"GW", true, 1, 0, {kB2 + kUnit}},
        {"GW", false, 2, 0, {kB2 + kUnit}}, {"GW", true, 2, 0, {kB1 + kUnit}},  {"EFS", false, 1, 0, {kE1}},
        {"EFS", true, 1, 0, {kE2}},         {"EFS", false, 2, 0, {kE2}},        {"EFS", true, 2, 0, {kE1}},
    };
    for (auto const& r : rows)
    {
        // A header at E1, which the boot image's erase clears first.
        ASSERT_TRUE(CZyFlashBaseMgr::getInstance().GetFlashBase(2, false) != nullptr);
        ASSERT_TRUE(writeFlash(kSlots, kE1, applHeader));
        newOffsets("flash-erase");
        bolo(r.running);
        setMarker(r.marker);
        tParams p = with(slots("ERASE", r.type), {{"AreaSize", hex(kUnit)}, {"Offset", hex(kUnit)}});
        EXPECT_EQ(r.result, runJacinto({}, p)) << r.type << r.marker << r.running;
        EXPECT_EQ(r.erased, newOffsets("flash-erase")) << r.type << r.marker << r.running;
    }
    // With E1 already blank, the boot image's erase leaves it alone.
    bolo(1);
    setMarker(false);
    EXPECT_EQ(0, runJacinto({}, with(slots("ERASE", "IFS"), {{"AreaSize", hex(kUnit)}})));
    EXPECT_EQ(std::vector<tZyUInt32>{kB2}, newOffsets("flash-erase"));

    struct
    {
        char const* what;
        tParams params;
        int result;
    } const errors[] = {
        {"GW without Offset", with(slots("ERASE", "GW"), {{"AreaSize", hex(kUnit)}}), 0x3013},
        {"no AreaSize", with(slots("ERASE", "EFS"), {}), 0x3013},
        {"no Tag", {{"CPU", "Jacinto"}, {"AreaSize", "10000"}, {"Address", "0"}}, 0x3013},
        {"a slot key missing",
         {{"Tag", "NOR_P1_ERASE"}, {"CPU", "Jacinto"}, {"FsImageType", "EFS"}, {"AreaSize", "10000"}},
         0x3013},
        {"no Address without FsImageType",
         {{"Tag", "NOR_P1_ERASE"}, {"CPU", "Jacinto"}, {"AreaSize", "10000"}},
         0x3013},
        {"range wraps 4 GiB",
         {{"Tag", "NOR_P1_ERASE"}, {"CPU", "Jacinto"}, {"AreaSize", "FFFF0000"}, {"Address", "20000"}},
         0x3022},
    };
    for (auto const& e : errors)
    {
        std::string name = "NOR_P1_ERASE";
        EXPECT_EQ(e.result, runJob(nor({}, e.params, 0), name, 60000)) << e.what;
    }
    EXPECT_TRUE(newOffsets("flash-erase").empty());
    EXPECT_EQ(2, slog("Updating Bootblock twice without reset is no valid use case", true));
}

TEST_F(Jacinto, ProgramChoosesTheSlot)
{
    // Every row writes the same bytes, so a slot written twice still verifies.
    tBytes const content = nortest::NorTest::pattern(0x100, 3);
    struct
    {
        char const* type;
        bool marker;
        int running;
        tZyUInt32 written;
    } const rows[] = {
        {"IFS", false, 1, kB2},        {"IFS", true, 1, kB2},          {"IFS", false, 2, kB1},
        {"IFS", true, 2, kB1},         {"GW", false, 1, kB1 + kUnit},  {"GW", true, 1, kB2 + kUnit},
        {"GW", false, 2, kB2 + kUnit}, {"GW", true, 2, kB1 + kUnit},   {"EFS", false, 1, kE1 + kUnit},
        {"EFS", true, 1, kE2 + kUnit}, {"EFS", false, 2, kE2 + kUnit}, {"EFS", true, 2, kE1 + kUnit},
    };
    for (auto const& r : rows)
    {
        bolo(r.running);
        setMarker(r.marker);
        tParams const p = with(slots("FLASH", r.type), {{"Offset", hex(kUnit)}});
        EXPECT_EQ(0, runJacinto(content, p)) << r.type << r.marker << r.running;
        // IFS takes the offset too: its slot plus it.
        tZyUInt32 const at = std::string(r.type) == "IFS" ? r.written + kUnit : r.written;
        EXPECT_EQ(std::vector<tZyUInt32>{at}, newOffsets("flash-prog")) << r.type << r.marker << r.running;
        EXPECT_EQ(content, readFlash(kSlots, at, content.size()));
    }
    setMarker(false);
    EXPECT_EQ(0x3013, runJacinto(content, slots("FLASH", "GW"))) << "GW without Offset";
    EXPECT_EQ(0x3013, runJacinto(content, {{"Tag", "NOR_P1_FLASH"}, {"CPU", "Jacinto"}})) << "no Address";
    EXPECT_EQ(0x1200, runJacinto(content, {{"Tag", "NOR_X_FLASH"}, {"CPU", "Jacinto"}, {"Address", "0"}}))
        << "no partition";
    EXPECT_TRUE(newOffsets("flash-prog").empty());
    // Without FsImageType: Address + Offset.
    EXPECT_EQ(0, runJacinto(content,
                            {{"Tag", "NOR_P1_FLASH"}, {"CPU", "Jacinto"}, {"Address", "380000"}, {"Offset", "100"}}));
    EXPECT_EQ(std::vector<tZyUInt32>{0x380100}, newOffsets("flash-prog"));
}

TEST_F(Jacinto, CurrentBootAddress)
{
    tBytes const content = nortest::NorTest::pattern(0x100, 4);
    struct
    {
        char const* what;
        int bolo;
        char const* env; // null: unset
        char const* type;
        int result;
        std::vector<tZyUInt32> written;
    } const rows[] = {
        {"the file's 2 wins over the variable", 2, "20000", "EFS", 0, {kE2}},
        {"the file's 1", 1, "100000", "EFS", 0, {kE1}},
        {"3 falls back to the variable", 3, "100000", "EFS", 0, {kE2}},
        {"no file: the variable, 0x allowed", 0, "0x100000", "EFS", 0, {kE2}},
        {"no hexadecimal number reads as unset", 0, "0x1g", "EFS", 0, {kE1}},
        {"empty reads as unset", 0, "", "EFS", 0, {kE1}},
        {"neither slot: no boot image", 0, "500000", "IFS", 0x3013, {}},
        {"neither slot: no GW", 0, "500000", "GW", 0x3013, {}},
    };
    for (auto const& r : rows)
    {
        bolo(r.bolo);
        if (r.env != nullptr)
            setenv("ENV_BOOTIFS_ADDR", r.env, 1);
        else
            unsetenv("ENV_BOOTIFS_ADDR");
        tParams const p = with(slots("FLASH", r.type), {{"Offset", "0"}});
        EXPECT_EQ(r.result, runJacinto(content, p)) << r.what;
        EXPECT_EQ(r.written, newOffsets("flash-prog")) << r.what;
    }
    EXPECT_GE(slog("ENV var ENV_BOOTIFS_ADDR not set, using default IFS boot address 20000h"), 2);
}

class JacintoSignature : public Jacinto
{
protected:
    void SetUp() override
    {
        Jacinto::SetUp();
        ASSERT_TRUE(CZyFlashBaseMgr::getInstance().GetFlashBase(2, false) != nullptr);
        ASSERT_TRUE(writeFlash(kSlots, kB1, mOld));
        bolo(1);
    }
    tParams ifs(bool signature)
    {
        tParams p = slots("FLASH", "IFS");
        if (signature)
            p.push_back({"Signature", "yes"});
        return p;
    }
    std::string expectedScript()
    {
        std::string const sig = plat_native_path("/dev/shmem/sigBootIfs.bin");
        std::string const old = plat_native_path("/var/opt/sys/sigBootIFS.old");
        std::string const sh = plat_native_path("/var/opt/sys/backupBootIFS.sh");
        std::string const rec = plat_native_path("/dev/shmem/recoverBootIfs.sh");
        // The last block written begins at B2 + 0x20000.
        std::string const w = "0x120000";
        return "#!/bin/ksh\n"
               "PATH=$PATH:/bin:/opt/sys/bin/:.\n"
               "if [ $1 = \"flashit\" ] ; then\n"
               "  if [ ! -e " +
               sig +
               " ] ; then\n"
               "    echo \"No data to backup BootIFS: " +
               sig +
               " missing!\"\n"
               "    exit 1\n"
               "   fi\n"
               "  echo \"Restoring old BootIFS signature at 0x20000 with " +
               sig + " and invalidating current one at " + w +
               "...\"\n"
               "  sleep 5\n"
               "  echo \"flashit -v -p /dev/fs1 -a 0x20000 -e 0x10000\"\n"
               "  flashit -v -p /dev/fs1 -a 0x20000 -e 0x10000\n"
               "  if [ $? -ne 0 ] ; then\n"
               "    echo \"Error erasing address 0x20000...\"\n"
               "    exit 1\n"
               "  fi\n"
               "  echo \"flashit -v -p /dev/fs1 -a 0x20000 -f " +
               sig +
               "\"\n"
               "  flashit -v -p /dev/fs1 -a 0x20000 -f " +
               sig +
               "\n"
               "  if [ $? -ne 0 ] ; then\n"
               "    echo \"Error restoring old BootIFS at 0x20000...\"\n"
               "    exit 1\n"
               "  fi\n"
               "  echo \"flashit -v -p /dev/fs1 -a " +
               w +
               " -e 0x10000\"\n"
               "  flashit -v -p /dev/fs1 -a " +
               w +
               " -e 0x10000\n"
               "  if [ $? -ne 0 ] ; then\n"
               "    echo \"Error invalidating current BootIFS at " +
               w +
               "...\"\n"
               "    exit 1\n"
               "  fi\n"
               "  rm " +
               sh +
               "\n"
               "  rm " +
               old +
               "\n"
               "  exit 0\n"
               "fi\n"
               "echo \"Copying necessary data to /dev/shmem...\"\n"
               "if [ ! -e \"" +
               old +
               "\" ] ; then\n"
               " echo \"No data to backup BootIFS: " +
               old +
               " missing!\"\n"
               " exit 1\n"
               "fi\n"
               "cp " +
               old + " " + sig +
               "\n"
               "cp " +
               sh + " " + rec +
               "\n"
               "echo \"Run recovery...\"\n" +
               rec + " flashit\n";
    }
    tBytes const mOld = swdlsim::makeSlotImage(true, 0x28000, 1);
    tBytes const mNew = swdlsim::makeSlotImage(true, 0x28000, 2);
};

TEST_F(JacintoSignature, BacksUpAndInvalidatesTheRunningSlot)
{
    EXPECT_EQ(0, runJacinto(mNew, ifs(true)));
    EXPECT_EQ(mNew, readFlash(kSlots, kB2, mNew.size()));
    EXPECT_EQ(std::string(mOld.begin(), mOld.begin() + kUnit), readText(oldSig()));
    EXPECT_EQ(expectedScript(), readText(script()));
    tBytes expectOld = mOld;
    std::fill(expectOld.begin(), expectOld.begin() + 4, 0);
    EXPECT_EQ(expectOld, readFlash(kSlots, kB1, mOld.size()));
    EXPECT_TRUE(fs::exists(marker()));
    // Within the same power cycle the next application image takes E2.
    tBytes const appl = swdlsim::makeSlotImage(false, 0x1000, 5);
    EXPECT_EQ(0, runJacinto(appl, slots("FLASH", "EFS")));
    EXPECT_EQ(appl, readFlash(kSlots, kE2, appl.size()));
    EXPECT_EQ(ff(4), readFlash(kSlots, kE1, 4));
}

using nortest::bootcheck;

// The recovery script, run as the platform runs it after a failed start:
// it puts back the old slot's first sector and erases the sector written
// last, so that the old slot starts again.
TEST_F(JacintoSignature, RecoveryScriptRestoresTheOldSlot)
{
    ASSERT_TRUE(CZyFlashBaseMgr::getInstance().GetFlashBase(1, false) != nullptr);
    for (tZyUInt32 a : {swdlsim::kIplLow, swdlsim::kIplHigh})
        ASSERT_TRUE(writeFlash(kLoader, a, swdlsim::makeLoaderCopy(a)));
    EXPECT_EQ(0, runJacinto(mNew, ifs(true)));
    std::string const record = shm() + "/JacintoBolo.info";
    fs::remove(record);
    EXPECT_EQ((std::pair<std::vector<std::string>, int>{
                  {"boots slot 2 (0x100000), header ok, image ok; IPL 0x40000 ok, 0x80000 ok"}, 0}),
              bootcheck(world(), {"--second-core", "--record", "/dev/shmem/JacintoBolo.info"}));
    EXPECT_EQ(std::string(1, '\2'), readText(record));

    ASSERT_EQ(0, swdljobtest::runBootIfsBackup(world(), "local", 30000));
    EXPECT_EQ(mOld, readFlash(kSlots, kB1, mOld.size()));
    EXPECT_EQ(ff(kUnit), readFlash(kSlots, 0x120000, kUnit));
    EXPECT_FALSE(fs::exists(oldSig()));
    EXPECT_FALSE(fs::exists(script()));
    EXPECT_EQ((std::pair<std::vector<std::string>, int>{
                  {"boots slot 1 (0x20000), header ok, image ok; IPL 0x40000 ok, 0x80000 ok"}, 0}),
              bootcheck(world(), {"--second-core"}));
    EXPECT_EQ(2, bootcheck(world(), {"--second-core", "--prefer", "3"}).second);
}

TEST_F(JacintoSignature, WithoutSignatureTheRunningSlotStays)
{
    EXPECT_EQ(0, runJacinto(mNew, ifs(false)));
    EXPECT_EQ(mNew, readFlash(kSlots, kB2, mNew.size()));
    EXPECT_EQ(mOld, readFlash(kSlots, kB1, mOld.size()));
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_FALSE(fs::exists(oldSig()));
    EXPECT_FALSE(fs::exists(script()));
    // Both slots whole: the boot loader's preference decides (no loader
    // copies here, so nothing starts).
    EXPECT_EQ((std::pair<std::vector<std::string>, int>{
                  {"boots slot 1 (0x20000), header ok, image ok; IPL 0x40000 invalid, 0x80000 invalid"}, 1}),
              bootcheck(world(), {"--second-core"}));
    EXPECT_EQ((std::pair<std::vector<std::string>, int>{
                  {"boots slot 2 (0x100000), header ok, image ok; IPL 0x40000 invalid, 0x80000 invalid"}, 1}),
              bootcheck(world(), {"--second-core", "--prefer", "2"}));
}

TEST_F(JacintoSignature, ShortContentKeepsTheOldSlotAndDropsTheBackup)
{
    EXPECT_EQ(0x1200, runJacinto(mNew, ifs(true), static_cast<long>(mNew.size()) + 0x100));
    EXPECT_EQ(mOld, readFlash(kSlots, kB1, mOld.size()));
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_FALSE(fs::exists(oldSig()));
    EXPECT_FALSE(fs::exists(script()));
}

class JacintoIpl : public Jacinto
{
protected:
    void SetUp() override
    {
        Jacinto::SetUp();
        ASSERT_TRUE(CZyFlashBaseMgr::getInstance().GetFlashBase(1, false) != nullptr);
        for (tZyUInt32 a : {swdlsim::kIplLow, swdlsim::kIplHigh})
            ASSERT_TRUE(writeFlash(kLoader, a, oldCopy(a)));
    }
    static tBytes oldCopy(tZyUInt32 a) { return swdlsim::makeLoaderCopy(a, "ipl-JAC5"); }
    // A loader image: primary part, then the copies for 0x40000 and 0x80000.
    static tBytes image(std::string const& magic = "", size_t size = 0xC0000)
    {
        tBytes out = pattern(0x40000, 9);
        for (tZyUInt32 a : {swdlsim::kIplLow, swdlsim::kIplHigh})
        {
            tBytes const c = swdlsim::makeLoaderCopy(a + 1, magic);
            out.insert(out.end(), c.begin(), c.end());
        }
        out.resize(size, 0x5A);
        return out;
    }
    tBytes copyAt(tZyUInt32 a) { return readFlash(kLoader, a, swdlsim::kIplSize); }
    static tBytes newCopy(tZyUInt32 a) { return swdlsim::makeLoaderCopy(a + 1); }
    int runIpl(tBytes const& content, tParams const& params = {}, long size = -1)
    {
        return runJob(nor(content, params, 0, size), "IPL", 60000);
    }
};

TEST_F(JacintoIpl, AMissingSourceFileIsNoSuccess)
{
    struct
    {
        char const* job;
        tParams params;
    } const rows[] = {
        {"NOR_P1_FLASH", slots("FLASH", "IFS")},
        {"IPL", {{"Tag", "IPL"}, {"CPU", "Jacinto"}}},
    };
    newOffsets("flash-prog"); // the old copies' writes
    for (auto const& r : rows)
    {
        swdljobtest::CRecordingFile* const missing =
            keep(new swdljobtest::CRecordingFile(r.job, "/src/", "missing.bin", ""));
        missing->setParams(r.params);
        post(missing, r.job);
        EXPECT_EQ(0x1203, result(missing, 60000)) << r.job;
        EXPECT_TRUE(newOffsets("flash-prog").empty()) << r.job;
    }
    EXPECT_EQ(2, slog("the payload source /src/missing.bin could not be opened", true));
    for (tZyUInt32 a : {swdlsim::kIplLow, swdlsim::kIplHigh})
        EXPECT_EQ(oldCopy(a), copyAt(a));
}

TEST_F(JacintoIpl, WritesBothCopiesTheInvalidOneFirst)
{
    struct
    {
        char const* what;
        tBytes magicAtLow;
        tZyUInt32 first;
    } const rows[] = {
        {"valid magic at 0x40000: 0x80000 first", {}, swdlsim::kIplHigh},
        {"other bytes after ipl-: 0x40000 first", {'i', 'p', 'l', '-', 'J', 'A', 'C', 0}, swdlsim::kIplLow},
        {"zeros: 0x40000 first", tBytes(8, 0), swdlsim::kIplLow},
    };
    for (auto const& r : rows)
    {
        if (!r.magicAtLow.empty())
        {
            ASSERT_TRUE(writeFlash(kLoader, swdlsim::kIplLow + swdlsim::kIplMagicOffset, r.magicAtLow));
        }
        newOffsets("flash-erase");
        // Exactly 0xC0000 bytes, no "Partition": P0.
        EXPECT_EQ(0, runIpl(image())) << r.what;
        std::vector<tZyUInt32> const erased = newOffsets("flash-erase");
        ASSERT_EQ(8u, erased.size()) << r.what;
        EXPECT_EQ(r.first, erased[0]) << r.what;
        EXPECT_EQ(r.first == swdlsim::kIplLow ? swdlsim::kIplHigh : swdlsim::kIplLow, erased[4]) << r.what;
        for (tZyUInt32 a : {swdlsim::kIplLow, swdlsim::kIplHigh})
            EXPECT_EQ(newCopy(a), copyAt(a)) << r.what << std::hex << a;
    }
    EXPECT_EQ(3, slog("[SWDL IPL] No flash partition given, using default P0"));
}

TEST_F(JacintoIpl, RefusesBeforeTouchingTheFlash)
{
    struct
    {
        char const* what;
        tBytes content;
        tParams params;
        int result;
    } const rows[] = {
        {"one byte short", image("", 0xBFFFF), {}, 0x120F},
        {"copies without valid magic", image("ipl-JAC9"), {}, 0x120F},
        {"partition names none", image(), {{"Partition", "X"}}, 0x1200},
    };
    newOffsets("flash-prog");
    for (auto const& r : rows)
    {
        EXPECT_EQ(r.result, runIpl(r.content, r.params)) << r.what;
    }
    EXPECT_TRUE(logged("flash-erase").empty());
    EXPECT_TRUE(newOffsets("flash-prog").empty());
    for (tZyUInt32 a : {swdlsim::kIplLow, swdlsim::kIplHigh})
        EXPECT_EQ(oldCopy(a), copyAt(a));
}

TEST_F(JacintoIpl, FailedStepsKeepTheOtherCopy)
{
    // The activation refused: the copy just written holds 0xFF at its magic.
    ASSERT_EQ("ok", control("fault stuck fs0 req=flash-prog match=69706C2D4A414331 count=always"));
    EXPECT_NE(0, runIpl(image()));
    tBytes expect = newCopy(swdlsim::kIplHigh);
    std::fill(expect.begin() + swdlsim::kIplMagicOffset, expect.begin() + swdlsim::kIplMagicOffset + 8, 0xFF);
    EXPECT_EQ(expect, copyAt(swdlsim::kIplHigh));
    EXPECT_EQ(oldCopy(swdlsim::kIplLow), copyAt(swdlsim::kIplLow));
    ASSERT_EQ("ok", control("clear"));

    // A failed erase of the first copy (0x80000 again, 0x40000 is still
    // valid) ends the job with its result; the second keeps its content.
    ASSERT_EQ("ok", control("fault stuck fs0 req=flash-erase count=always"));
    int const erased = runIpl(image());
    EXPECT_NE(0, erased);
    EXPECT_EQ(1, slog("[SWDL IPL] Job finishes with error " + hex(static_cast<tZyUInt32>(erased)), true));
    EXPECT_EQ(oldCopy(swdlsim::kIplLow), copyAt(swdlsim::kIplLow));
    ASSERT_EQ("ok", control("clear"));

    // A failed invalidation is followed by the erase.
    ASSERT_EQ("ok", control("fault stuck fs0 req=flash-prog match=0000000000000000 count=1"));
    EXPECT_EQ(0, runIpl(image()));
    EXPECT_EQ(1, slog("will try to earse"));
    for (tZyUInt32 a : {swdlsim::kIplLow, swdlsim::kIplHigh})
        EXPECT_EQ(newCopy(a), copyAt(a));
}
} // namespace
} // namespace jacintotest

// The version collector on files the tests write byte by byte: version file
// lists, flash images served by the flash driver (devf-generic) at
// "/dev/fs0", and ELF files of both classes and byte orders.
#include "FlashDriver.hpp"

#include <versions/VersionCollector.hpp>

#include <testkit/FrameworkTest.hpp>

#include <gtest/gtest.h>

#include <plat/test/World.hpp>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace vctest
{
namespace VI = DSYSVersionInfoClient;
using versions_test::put;
using versions_test::tBytes;
using versions_test::writeBytes;
typedef std::tuple<std::string, std::string, int> tEntry;

char const kScope[] = "platform_devctrl_collect_versioninfo_CVersionCollector";

std::vector<tEntry> entriesOf(VI::tVersionInfoList const& list)
{
    std::vector<tEntry> out;
    for (VI::SVersionInfoEntry const& e : list)
        out.emplace_back(e.mVersionName.getBuffer(), e.mVersion.getBuffer(), static_cast<int>(e.mVersionType));
    return out;
}

class VersionCollectorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mWorld.enableSlog("local");
        mWorld.enter();
        for (char const* point :
             {"getVersion", "getQNXInfo", "locate_tags", "findPLABELString", "parseIFSVersionString"})
            fwtest::setTraceLevel(kScope, point, 0xFF);
    }

    // A unit path's file under the world's file root.
    void writeUnitFile(std::string const& unitPath, std::string const& text)
    {
        std::string const path = mWorld.fsRoot("local") + unitPath;
        writeBytes(path, tBytes(text.begin(), text.end()));
    }

    std::vector<tEntry> collect(std::string const& unitPath, bool* ok = nullptr)
    {
        CVersionCollector collector;
        VI::tVersionInfoList list;
        bool const read = collector.getVersions(unitPath.c_str(), list);
        if (ok != nullptr)
            *ok = read;
        return entriesOf(list);
    }

    int slog(std::string const& needle) { return fwtest::countSlog(mWorld, needle); }

    void startFlash(tBytes const& image)
    {
        mFlash = versions_test::startFlashDriver(mWorld, image);
        ASSERT_TRUE(mFlash);
    }
    void stopFlash()
    {
        mFlash->kill(SIGTERM);
        mFlash->wait();
        mFlash.reset();
    }

    plat::test::World mWorld;
    std::unique_ptr<plat::test::Process> mFlash;
};

TEST_F(VersionCollectorTest, LiteralAndTextLines)
{
    std::string const longToken(300, 'x');
    struct SCase
    {
        std::string line;
        std::vector<tEntry> entries;
    };
    std::vector<SCase> const cases = {
        {"IFS: 1.0.2 VT_SYSTEM", {tEntry("IFS", "1.0.2", 2)}},
        {"Radio 4.1 VT_NO_SUCH_TYPE", {tEntry("Radio", "4.1", 4)}},
        {"Radio 4.1 VT_INVALID", {tEntry("Radio", "4.1", -1)}},
        {"Radio 4.1 VT_SWID_MOST", {tEntry("Radio", "4.1", 6)}},
        {"Tuner: 2.0:", {tEntry("Tuner", "2.0", 1)}},
        {"Tuner:: 2.0::", {tEntry("Tuner:", "2.0:", 1)}},
        {"# IFS 1.0", {}},
        {"", {}},
        {"   ", {}},
        {"TXT x NAME 4.2", {tEntry("NAME", "4.2", 1)}},
        {"XYZ x NAME 4.2", {}},
        {"ADR NOSUCH NAME 0", {}},
        {"Lonely", {tEntry("Lonely", "", 1)}},
        // Cut at 255 characters: the rest is the version, "1.0" an unknown type.
        {longToken + " 1.0", {tEntry(std::string(255, 'x'), std::string(45, 'x'), 4)}},
    };
    for (SCase const& c : cases)
    {
        writeUnitFile("/Zyproject/filelist.txt", c.line + "\n");
        bool ok = false;
        EXPECT_EQ(c.entries, collect("/Zyproject/filelist.txt", &ok)) << c.line;
        EXPECT_TRUE(ok) << c.line;
    }
    EXPECT_EQ(1, slog("UNKNOWN KIND OF Version"));
    EXPECT_EQ(1, slog("file parsing error: /Zyproject/filelist.txt - data:"));
}

TEST_F(VersionCollectorTest, NestedLists)
{
    writeUnitFile("/Zyproject/filelist.txt", "First 1\n"
                                             "FILE x x /Zyproject/inner.txt\n"
                                             "FILE x x /Zyproject/missing.txt\n"
                                             "Last 3\n");
    writeUnitFile("/Zyproject/inner.txt", "Inner 2 VT_SYSTEM\n");
    EXPECT_EQ(std::vector<tEntry>({tEntry("First", "1", 1), tEntry("Inner", "2", 2), tEntry("Last", "3", 1)}),
              collect("/Zyproject/filelist.txt"));
    EXPECT_EQ(1, slog("FILE NOT FOUND: /Zyproject/missing.txt"));

    // A list that names itself is read eight lists deep, then refused.
    writeUnitFile("/Zyproject/self.txt", "Self 1\nFILE x x /Zyproject/self.txt\nAfter 2\n");
    std::vector<tEntry> expected;
    for (int i = 0; i < CVersionCollector::MAX_LIST_DEPTH; ++i)
        expected.emplace_back("Self", "1", 1);
    for (int i = 0; i < CVersionCollector::MAX_LIST_DEPTH; ++i)
        expected.emplace_back("After", "2", 1);
    bool ok = false;
    EXPECT_EQ(expected, collect("/Zyproject/self.txt", &ok));
    EXPECT_TRUE(ok);
    EXPECT_EQ(1, slog("file list nesting too deep: /Zyproject/self.txt"));

    ok = true;
    EXPECT_TRUE(collect("/Zyproject/none.txt", &ok).empty());
    EXPECT_FALSE(ok);
}

TEST_F(VersionCollectorTest, FlashVersions)
{
    tBytes image(0x200000, 0xFF);
    // Boot images: signature 0x00FF7EEB, the version word 68 bytes after it.
    // 0x11B6B161: type 1, year 13, week 45, day 3, patch 1, subversion 'a'.
    put(image, 0x40000, std::string("\xEB\x7E\xFF\x00", 4));
    put(image, 0x40000 + 68, std::string("\x61\xB1\xB6\x11", 4));
    put(image, 0x50000, std::string("\xEB\x7E\xFF\x00", 4));
    put(image, 0x50000 + 68, std::string("\x61\xB1\xB6\x21", 4)); // type 2
    put(image, 0x60000, std::string("\xEB\x7E\xFF\x01", 4));      // wrong signature
    // The loader block at 512; a decoy at 0.
    put(image, 0, std::string("PLABEL=WRONG\0", 13));
    put(image, 512, std::string("DATE=2013-11-06\0PLABEL=IPL_2.5\0USER=build\0\0", 43));
    // FPGA chains: .HDG, .HGN "1", .HGE, .FDL, .FDR "FPGA_1.2", .FDU, .FDE.
    std::string const head("\x2EHDG\x08\0\0\0"
                           ".HGN\x0A\0\0\0"
                           "1\0\0\0"
                           ".HGE\x08\0\0\0",
                           28);
    std::string const hgn2("\x2EHDG\x08\0\0\0"
                           ".HGN\x0A\0\0\0"
                           "2\0\0\0"
                           ".HGE\x08\0\0\0",
                           28);
    std::string const fdr(".FDR\x11\0\0\0FPGA_1.2\0\0\0\0", 20);
    std::string const fdl(".FDL\x08\0\0\0", 8), fdu(".FDU\x08\0\0\0", 8), fde(".FDE\x08\0\0\0", 8);
    put(image, 0x100000, head + fdl + fdr + fdu + fde);
    put(image, 0x110000, head + fdl + fdu + fde);
    put(image, 0x120000, hgn2 + fdl + fdr + fdu + fde);
    put(image, 0x130000, head + std::string(".FDL\0\0\0\0", 8) + fdr + fde);
    // A record that runs past the bytes read (the image ends 64 bytes on).
    put(image, 0x200000 - 64, head + std::string(".FDL\x00\x10\0\0", 8));
    startFlash(image);

    writeUnitFile("/Zyproject/filelist.txt", "ADR IFS IFS 40000\n"
                                             "ADR IFS EMERG 0x50000\n"
                                             "ADR IFS BAD 60000\n"
                                             "ADR IPL IPL 0\n"
                                             "ADR FPGA FPGA 100000\n"
                                             "ADR FPGA NOFDR 110000\n"
                                             "ADR FPGA TWO 120000\n"
                                             "ADR FPGA ZERO 130000\n"
                                             "ADR FPGA PAST 1fffc0\n");
    EXPECT_EQ(std::vector<tEntry>({tEntry("IFS", "Appl_13_45_3_B_a", 1), tEntry("EMERG", "Emerg_13_45_3_B_a", 1),
                                   tEntry("IPL", "IPL_2.5", 1), tEntry("FPGA", "FPGA_1.2", 1),
                                   tEntry("NOFDR", "NOT FOUND", 1), tEntry("TWO", "NOT READABLE", 1),
                                   tEntry("ZERO", "NOT READABLE", 1), tEntry("PAST", "NOT READABLE", 1)}),
              collect("/Zyproject/filelist.txt"));
    EXPECT_EQ(1, slog("NO IFS:72=read 01ff7eeb != 00ff7eeb"));
    EXPECT_EQ(1, slog("FOUND too many FPGAs"));
    stopFlash();

    // A loader block without a label gives its date, user and host.
    put(image, 512, std::string("DATE=2013\0USER=bob\0\0", 20));
    startFlash(image);
    writeUnitFile("/Zyproject/filelist.txt", "ADR IPL IPL 0\n");
    EXPECT_EQ(std::vector<tEntry>({tEntry("IPL", "[DATE=2013 USER=bob HOST=(null)]", 1)}),
              collect("/Zyproject/filelist.txt"));
}

TEST_F(VersionCollectorTest, FlashNotServed)
{
    writeUnitFile("/Zyproject/filelist.txt", "ADR IFS IFS 40000\nADR IPL IPL 0\nADR FPGA FPGA 100000\n");
    EXPECT_EQ(std::vector<tEntry>({tEntry("IFS", "NO IFS VERSION", 1), tEntry("IPL", "NO IPL VERSION", 1),
                                   tEntry("FPGA", "NO FPGA VERSION", 1)}),
              collect("/Zyproject/filelist.txt"));
}

// An ELF file with a null section, the section-name table and one more
// section of the given name and bytes; header fields at their offsets.
struct SElf
{
    bool wide;
    bool bigEndian;
    std::string sectionName;
    std::string section;
    std::uint64_t sectionOffset = 0; // 0: where the bytes are
};

void field(tBytes& b, std::size_t at, std::uint64_t v, std::size_t width, bool big)
{
    for (std::size_t i = 0; i < width; ++i)
        b[at + (big ? width - 1 - i : i)] = static_cast<unsigned char>(v >> (8 * i));
}

tBytes elfFile(SElf const& e)
{
    std::string const names = std::string("\0.shstrtab\0", 11) + e.sectionName + std::string("\0", 1);
    std::size_t const header = e.wide ? 64 : 52, entry = e.wide ? 64 : 40;
    std::size_t const namesAt = header, dataAt = namesAt + names.size();
    std::size_t const tableAt = (dataAt + e.section.size() + 7) & ~std::size_t(7);
    tBytes b(tableAt + 3 * entry, 0);
    bool const big = e.bigEndian;
    b[0] = 0x7F, b[1] = 'E', b[2] = 'L', b[3] = 'F';
    b[4] = e.wide ? 2 : 1;
    b[5] = big ? 2 : 1;
    b[6] = 1;
    field(b, 16, 2, 2, big);                                  // e_type: executable
    field(b, 18, e.wide ? 62 : 40, 2, big);                   // e_machine
    field(b, 20, 1, 4, big);                                  // e_version
    field(b, e.wide ? 40 : 32, tableAt, e.wide ? 8 : 4, big); // e_shoff
    field(b, e.wide ? 52 : 40, header, 2, big);               // e_ehsize
    field(b, e.wide ? 58 : 46, entry, 2, big);                // e_shentsize
    field(b, e.wide ? 60 : 48, 3, 2, big);                    // e_shnum
    field(b, e.wide ? 62 : 50, 1, 2, big);                    // e_shstrndx
    std::copy(names.begin(), names.end(), b.begin() + static_cast<long>(namesAt));
    std::copy(e.section.begin(), e.section.end(), b.begin() + static_cast<long>(dataAt));
    auto section =
        [&](std::size_t index, std::uint64_t name, std::uint64_t type, std::uint64_t offset, std::uint64_t size)
    {
        std::size_t const at = tableAt + index * entry;
        field(b, at, name, 4, big);
        field(b, at + 4, type, 4, big);
        field(b, at + (e.wide ? 24 : 16), offset, e.wide ? 8 : 4, big);
        field(b, at + (e.wide ? 32 : 20), size, e.wide ? 8 : 4, big);
    };
    section(1, 1, 3, namesAt, names.size()); // SHT_STRTAB
    section(2, 11, 1, e.sectionOffset != 0 ? e.sectionOffset : dataAt, e.section.size());
    return b;
}

TEST_F(VersionCollectorTest, ElfLabels)
{
    // A 300 KB section whose key straddles the first chunk's end.
    std::string big(300 * 1024, 'z');
    big.replace(CVersionCollector::ELF_CHUNK - 3, 15, "PLABEL=9.8.7\nzz");
    struct SCase
    {
        char const* name;
        SElf elf;
        std::vector<tEntry> entries;
    };
    std::vector<SCase> const cases = {
        {"le32", {false, false, "QNX_info", std::string("x\0PLABEL=3.1.4\n", 15)}, {tEntry("App", "3.1.4", 1)}},
        {"be32", {false, true, "QNX_info", "PLABEL=3.1.4\n"}, {tEntry("App", "3.1.4", 1)}},
        {"le64", {true, false, "QNX_info", "NAME=app\nPLABEL=3.1.4\nUSER=me\n"}, {tEntry("App", "3.1.4", 1)}},
        {"be64", {true, true, "QNX_info", std::string("PLABEL=3.1.4\0", 13)}, {tEntry("App", "3.1.4", 1)}},
        {"no section", {false, false, "QNX_other", "PLABEL=3.1.4\n"}, {tEntry("App", "NOT AVAILABLE", 1)}},
        {"no label", {true, false, "QNX_info", "NAME=app\n"}, {}},
        {"straddling", {true, false, "QNX_info", big}, {tEntry("App", "9.8.7", 1)}},
        {"past the end", {false, false, "QNX_info", "PLABEL=3.1.4\n", 0x10000}, {tEntry("App", "NOT AVAILABLE", 1)}},
    };
    for (SCase const& c : cases)
    {
        writeBytes(mWorld.fsRoot("local") + "/usr/bin/app", elfFile(c.elf));
        writeUnitFile("/Zyproject/filelist.txt", "ELF x App /usr/bin/app\n");
        EXPECT_EQ(c.entries, collect("/Zyproject/filelist.txt")) << c.name;
    }
    // Not ELF at all, and a table past the end.
    writeUnitFile("/usr/bin/app", "#!/bin/sh\n");
    EXPECT_EQ(std::vector<tEntry>({tEntry("App", "NOT AVAILABLE", 1)}), collect("/Zyproject/filelist.txt"));
    tBytes cut = elfFile({false, false, "QNX_info", "PLABEL=3.1.4\n"});
    cut.resize(cut.size() - 1);
    writeBytes(mWorld.fsRoot("local") + "/usr/bin/app", cut);
    EXPECT_EQ(std::vector<tEntry>({tEntry("App", "NOT AVAILABLE", 1)}), collect("/Zyproject/filelist.txt"));
    // A missing file gives no entry.
    writeUnitFile("/Zyproject/filelist.txt", "ELF x App /usr/bin/none\n");
    EXPECT_TRUE(collect("/Zyproject/filelist.txt").empty());
}
} // namespace vctest

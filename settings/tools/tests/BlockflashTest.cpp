// blockflash against the platform's flash driver (devf-generic), both as
// processes in a fresh world.
#include "DescriptionCases.hpp"
#include "ToolRun.hpp"
#include "adj_checksum.h"

#include <gtest/gtest.h>

#include <plat/test/World.hpp>

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using plat::test::World;

std::uint32_t const kTotal = 0x10000;
std::uint32_t const kUnit = 0x1000;
std::uint32_t const kBios = 0x8000;
std::uint32_t const kBiosSize = 0x200;
std::uint32_t const kArea = kBios + kBiosSize;
std::uint32_t const kImage = 2036;

typedef std::vector<std::uint8_t> tBytes;

std::uint32_t be32(tBytes const& b, std::size_t at)
{
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

void putBe32(tBytes& b, std::size_t at, std::uint32_t v)
{
    b[at] = std::uint8_t(v >> 24);
    b[at + 1] = std::uint8_t(v >> 16);
    b[at + 2] = std::uint8_t(v >> 8);
    b[at + 3] = std::uint8_t(v);
}

// An adjust block image with a valid checksum; field bytes from 12 on.
tBytes image(std::uint8_t fill, std::uint32_t size = kImage)
{
    tBytes img(size, fill);
    img[4] = 0x78;
    img[5] = 0x56;
    img[6] = 0x34;
    img[7] = 0x12;
    img[8] = 3;
    adj_store_checksum(img.data(), adj_checksum_const(img.data(), img.size()));
    return img;
}

typedef SToolRun SRun;

class Blockflash : public ::testing::Test
{
protected:
    // One partition of the driver's layout; its image is the flash the test prepares and reads.
    void SetUp() override
    {
        std::string const root = mWorld.fsRoot("local");
        std::filesystem::create_directories(root + "/etc/devsim");
        std::filesystem::create_directories(root + "/var/devsim");
        std::ofstream(root + "/etc/devsim/nor.layout")
            << "device flash /dev/fs0 size=" << kTotal << " unit=" << kUnit << " image=/var/devsim/fs0.img\n";
        mBacking = root + "/var/devsim/fs0.img";
    }

    // Erased flash with the BIOS block (or none) and the entries at their offsets.
    void layout(bool withBios, std::vector<std::pair<std::uint32_t, tBytes>> const& entries,
                std::uint32_t biosAt = kBios, std::uint32_t biosSize = kBiosSize)
    {
        tBytes flash(kTotal, 0xFF);
        if (withBios)
        {
            std::string const sig = "BIOSCTRL";
            std::copy(sig.begin(), sig.end(), flash.begin() + biosAt);
            for (std::uint32_t i = 8; i < 20; ++i)
                flash[biosAt + i] = std::uint8_t(i);
            putBe32(flash, biosAt + 20, biosSize);
        }
        for (std::size_t k = 0; k < entries.size(); ++k)
        {
            std::uint32_t const at = entries[k].first;
            tBytes const& data = entries[k].second;
            bool const last = k + 1 == entries.size();
            putBe32(flash, at, last ? 0xFDFFFFFDu : 0xFDFFFFFCu);
            putBe32(flash, at + 4, std::uint32_t(data.size()));
            putBe32(flash, at + 8, last ? 0xFFFFFFFFu : entries[k + 1].first - at);
            std::copy(data.begin(), data.end(), flash.begin() + at + 12);
        }
        write(mBacking, flash);
    }

    static void write(std::string const& path, tBytes const& bytes)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
    }

    static tBytes read(std::string const& path)
    {
        std::ifstream in(path, std::ios::binary);
        return tBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    tBytes flash() const { return read(mBacking); }

    // The driver serves the image; control commands (fault rules, cuts) go
    // to its stdin, each answered "ok".
    void startFlash(std::vector<std::string> commands = {})
    {
        mFlash = mWorld.spawn("local", {"devf-generic", "-r", "-b5", "-s0x20000000,64m,,,128k,2,1"});
        ASSERT_TRUE(mFlash->expect("ready"));
        for (std::string const& c : commands)
        {
            ASSERT_TRUE(mFlash->writeLine(c));
            std::string answer;
            ASSERT_TRUE(mFlash->readLine(answer));
            ASSERT_EQ(answer, "ok") << c;
        }
    }

    // The driver writes the image when it ends.
    void stopFlash()
    {
        if (mFlash)
        {
            mFlash->kill(SIGTERM);
            int const st = mFlash->wait();
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
            mFlash.reset();
        }
    }

    // blockflash with both streams on its stdout.
    SRun run(std::vector<std::string> const& args, std::vector<std::string> const& env = {})
    {
        return runTool(mWorld, "blockflash", args, env);
    }

    std::string file(std::string const& name, std::string const& text)
    {
        std::string const path = mWorld.dir() + "/" + name;
        std::ofstream(path) << text;
        return path;
    }

    std::string description()
    {
        return file("desc.txt", "Address  Group            Field   Type   Count Default  Min      Max\n"
                                "# production data\n"
                                "0000000C E2P.ProdLogistic Serial  UINT8  4     00000000 00000000 FFFFFFFF\n"
                                "00000010 E2P.ProdLogistic Counter UINT16 1     0000     0000     FFFF\n"
                                "00000012 E2P.AdjustData   Raw     INT16  1     0000     0000     FFFF\n"
                                "00000014 E2P.Networking   Ip      uint32 1     00000000 00000000 FFFFFFFF\n"
                                "000007F0 E2P.AdjustData   Tail    UINT8  8     00       00       FF\n");
    }

    World mWorld;
    std::string mBacking;
    std::unique_ptr<plat::test::Process> mFlash;
};

std::string const kFailed = "\033[1;37;41mFAILED\033[0m";
} // namespace

TEST_F(Blockflash, RunsThatOpenNothing)
{
    // No emulator runs: anything that opened the device would fail.
    SRun const none = run({});
    EXPECT_EQ(none.code, 0) << none.all();
    EXPECT_EQ(none.lines.back(), "SUCCESS");
    SRun const info = run({"--flashinfo", "--device=/dev/fs0"});
    EXPECT_EQ(info.code, 0) << info.all();
    EXPECT_FALSE(info.has("Array Info"));
    SRun const help = run({"-h"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.lines.at(0), "Blockflash - Version 1.1.2");
    EXPECT_EQ(help.lines.back(), "SUCCESS");
}

TEST_F(Blockflash, BadOptionsEndTheRunBeforeTheDeviceIsOpened)
{
    layout(true, {{kArea, image(0x11)}});
    tBytes const before = flash();
    startFlash();
    struct SCase
    {
        std::vector<std::string> args;
        char const* message;
    };
    SCase const cases[] = {
        {{"--devise=/dev/fs0", "--set=E2P.ProdLogistic.Serial:01020304"}, "ERROR:\tunknown option --devise"},
        {{"dump", "--device=/dev/fs0"}, "ERROR:\tunknown argument dump"},
        {{"--device", "--dump"}, "ERROR: option --device requires a parameter"},
    };
    for (SCase const& c : cases)
    {
        SRun const r = run(c.args);
        EXPECT_EQ(r.code, 1) << r.all();
        EXPECT_TRUE(r.has(c.message)) << r.all();
        EXPECT_EQ(r.lines.back(), kFailed);
    }
    stopFlash();
    EXPECT_EQ(flash(), before);
}

TEST_F(Blockflash, WithoutTheBiosSignatureTheRunFails)
{
    // Erased flash, then a BIOS at offset 0, which is never examined.
    for (bool atZero : {false, true})
    {
        layout(atZero, {}, 0u);
        startFlash();
        SRun const r = run({"--device=/dev/fs0", "--dump", "--flashinfo"});
        EXPECT_EQ(r.code, 1) << r.all();
        EXPECT_TRUE(r.has("ERROR:\tmissed bios signature")) << r.all();
        EXPECT_TRUE(r.has(" Total      :  0x00010000")) << r.all();
        EXPECT_TRUE(r.has("  Unit Size :  0x00001000")) << r.all();
        stopFlash();
    }
}

TEST_F(Blockflash, DumpWithoutDescriptionIsAHexDump)
{
    layout(true, {{kArea, image(0x5A)}});
    startFlash();
    SRun const r = run({"--device=/dev/fs0", "--dump"});
    ASSERT_EQ(r.code, 0) << r.all();
    std::vector<std::string> dump;
    for (std::string const& l : r.lines)
        if (l.size() > 10 && l[8] == ':')
            dump.push_back(l);
    ASSERT_EQ(dump.size(), 64u) << r.all();
    tBytes const img = image(0x5A);
    char first[80];
    std::snprintf(first, sizeof first, "00000000:  %02x%02x%02x%02x78563412035a5a5a", img[0], img[1], img[2], img[3]);
    EXPECT_EQ(dump[0].substr(0, 35), first);
    std::string tail = "000007E0:  ";
    for (int i = 0; i < 20; ++i)
        tail += "5a";
    EXPECT_EQ(dump[63], tail);
}

TEST_F(Blockflash, SetStoresNumbersLittleEndianAndLinksTheNewEntry)
{
    layout(true, {{kArea, image(0x00)}});
    startFlash();
    std::string const desc = description();
    SRun const r =
        run({"--device=/dev/fs0", "--config=" + desc,
             "--set=E2P.ProdLogistic.Counter:1234,E2P.AdjustData.Raw:1234,E2P.Networking.Ip:A1B2C3D4", "--check"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_TRUE(r.has("CRCs match: 0x")) << r.all();
    tBytes const f = flash();
    // The old header: successor linked, valid and unused bits cleared.
    EXPECT_EQ(be32(f, kArea), 0xFDFFFFFCu);
    EXPECT_EQ(be32(f, kArea + 4), kImage);
    std::uint32_t const next = kArea + 12 + kImage; // 0x8A00, a multiple of 4
    EXPECT_EQ(be32(f, kArea + 8), next - kArea);
    EXPECT_EQ(be32(f, next), 0xFDFFFFFDu);
    EXPECT_EQ(be32(f, next + 4), kImage);
    EXPECT_EQ(be32(f, next + 8), 0xFFFFFFFFu);
    tBytes const data(f.begin() + next + 12, f.begin() + next + 12 + kImage);
    EXPECT_EQ(tBytes(data.begin() + 16, data.begin() + 24), (tBytes{0x34, 0x12, 0x12, 0x34, 0xD4, 0xC3, 0xB2, 0xA1}));
    EXPECT_EQ(adj_stored_checksum(data.data()), adj_checksum_const(data.data(), data.size()));

    SRun const dump = run({"--device=/dev/fs0", "--config=" + desc, "--dump"});
    ASSERT_EQ(dump.code, 0) << dump.all();
    EXPECT_TRUE(dump.has("E2P.ProdLogistic.Counter=1234")) << dump.all();
    EXPECT_TRUE(dump.has("E2P.AdjustData.Raw=1234")) << dump.all();
    EXPECT_TRUE(dump.has("E2P.Networking.Ip=A1B2C3D4")) << dump.all();
    EXPECT_TRUE(dump.has("E2P.AdjustData.Tail=not assigned")) << dump.all();
    SRun const verbose = run({"--device=/dev/fs0", "--config=" + desc, "--dump=VERBOSE"});
    EXPECT_TRUE(verbose.has("00000010 E2P.ProdLogistic.Counter UINT16 2: 1234")) << verbose.all();
    SRun const get = run({"--device=/dev/fs0", "--config=" + desc, "--get=E2P.ProdLogistic.Serial"});
    EXPECT_TRUE(get.has("E2P.ProdLogistic.Serial=00000000")) << get.all();
}

TEST_F(Blockflash, FailedSetsWriteNothing)
{
    layout(true, {{kArea, image(0x00)}});
    tBytes const before = flash();
    startFlash();
    std::string const desc = description();
    struct SCase
    {
        std::string set;
        char const* message;
    };
    SCase const cases[] = {
        {"E2P.ProdLogistic.Counter:123", "ERROR: setItemContent: value length does not match entry length"},
        {"E2P.ProdLogistic.Counter:12G4", "ERROR: setItemContent: conversion error"},
        {"E2P.AdjustData.Tail:0000000000000000", "ERROR: setItemContent: invalid parameter"},
        {"E2P.Nothing.Here:00", "ERROR:\tcould not find entry E2P.Nothing.Here"},
        {"E2P.ProdLogistic.Counter:0102,b", "ERROR: set: malformed parameter/value pair -> b"},
    };
    for (SCase const& c : cases)
    {
        SRun const r = run({"--device=/dev/fs0", "--config=" + desc, "--set=" + c.set});
        EXPECT_EQ(r.code, 1) << r.all();
        EXPECT_TRUE(r.has(c.message)) << c.set << "\n" << r.all();
    }
    stopFlash();
    EXPECT_EQ(flash(), before);
}

TEST_F(Blockflash, ParamFileAndSetWriteTwoEntries)
{
    layout(true, {{kArea, image(0x00)}});
    startFlash();
    std::string const desc = description();
    std::string const params = file("params.ini", "[Prod]\n"
                                                  "ProdLogistic.Serial=CAFEBABE\n"
                                                  "; a comment\n"
                                                  "\n"
                                                  "[Other]\n"
                                                  "anything goes here\n"
                                                  "[Networking]\n"
                                                  "Networking.Ip=01020304 rest\n");
    SRun const r = run({"--device=/dev/fs0", "--config=" + desc, "--paramfile=" + params,
                        "--set=E2P.ProdLogistic.Counter:BEEF", "--check", "--loglevel=info", "--log=stdout"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_TRUE(r.has("INFO:\tloadParamFile: VALID Section:  Prod ")) << r.all();
    EXPECT_TRUE(r.has("INFO:\tloadParamFile: Key/Value pair: ProdLogistic.Serial --> CAFEBABE ")) << r.all();
    EXPECT_TRUE(r.has("INFO: appendAdjEntry for setEntryFile successful ")) << r.all();
    EXPECT_TRUE(r.has("INFO:\tappendAdjEntry for setEntry successful ")) << r.all();
    EXPECT_TRUE(r.has("CRCs match: 0x")) << r.all();
    tBytes const f = flash();
    std::uint32_t const second = kArea + 2048, third = second + 2048;
    EXPECT_EQ(be32(f, kArea + 8), 2048u);
    EXPECT_EQ(be32(f, second + 8), 2048u);
    EXPECT_EQ(be32(f, second), 0xFDFFFFFCu);
    EXPECT_EQ(be32(f, third + 8), 0xFFFFFFFFu);
    // The file's values alone, then both.
    EXPECT_EQ(tBytes(f.begin() + second + 24, f.begin() + second + 36),
              (tBytes{0xCA, 0xFE, 0xBA, 0xBE, 0x00, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01}));
    EXPECT_EQ(tBytes(f.begin() + third + 24, f.begin() + third + 36),
              (tBytes{0xCA, 0xFE, 0xBA, 0xBE, 0xEF, 0xBE, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01}));
}

TEST_F(Blockflash, ParamFileErrors)
{
    layout(true, {{kArea, image(0x00)}});
    tBytes const before = flash();
    startFlash();
    std::string const desc = description();
    std::string const foreign = file("foreign.ini", "[Networking]\nNetworking.Ip=01020304\nHostName=x\n");
    SRun const r = run({"--device=/dev/fs0", "--config=" + desc, "--paramfile=" + foreign});
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_TRUE(r.has("Error:\tloadParamFile - Invalid entry in section Networking ==>HostName=x")) << r.all();
    EXPECT_TRUE(r.has("ERROR:\tError reading parameter file " + foreign)) << r.all();
    std::string const spaced = file("spaced.ini", "[ProdLogistic]\nProdLogistic.Serial = 01020304\n");
    SRun const space = run({"--device=/dev/fs0", "--config=" + desc, "--paramfile=" + spaced});
    EXPECT_EQ(space.code, 1) << space.all();
    EXPECT_TRUE(space.has("ERROR:\tcould not find entry E2P.ProdLogistic.Serial ")) << space.all();
    SRun const missing = run({"--device=/dev/fs0", "--config=" + desc, "--paramfile=" + mWorld.dir() + "/none.ini"});
    EXPECT_EQ(missing.code, 1) << missing.all();
    EXPECT_TRUE(missing.has("ERROR: loadParamFile - Could not find paramfile: ")) << missing.all();
    stopFlash();
    EXPECT_EQ(flash(), before);
}

TEST_F(Blockflash, AppendsBehindTheLastEntry)
{
    struct SCase
    {
        char const* what;
        std::vector<std::uint32_t> sizes; // entries, each right behind the one before
        std::uint32_t expectNext;
    };
    // Three entries: behind the third at E + (E mod 4). An entry of 2035 bytes
    // at a multiple of 4 ends at 3 mod 4: the next starts at E + 3.
    SCase const cases[] = {
        {"three entries", {kImage, kImage, kImage}, kArea + 3 * 2048},
        {"odd length", {2035}, kArea + 12 + 2035 + 3},
        {"two mod four", {2033}, kArea + 12 + 2033 + 1},
    };
    for (SCase const& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<std::uint32_t, tBytes>> entries;
        std::uint32_t at = kArea;
        for (std::size_t k = 0; k < c.sizes.size(); ++k)
        {
            entries.push_back({at, image(std::uint8_t(0x10 + k), c.sizes[k])});
            std::uint32_t const end = at + 12 + c.sizes[k];
            at = end + end % 4;
        }
        layout(true, entries);
        startFlash();
        std::string const backup = mWorld.dir() + "/backup.bin";
        SRun const b = run({"--device=/dev/fs0", "--backup=" + backup});
        ASSERT_EQ(b.code, 0) << b.all();
        EXPECT_EQ(read(backup), entries.back().second);
        tBytes const next = image(0x77);
        std::string const restore = mWorld.dir() + "/restore.bin";
        write(restore, next);
        SRun const r = run({"--device=/dev/fs0", "--restore=" + restore});
        ASSERT_EQ(r.code, 0) << r.all();
        stopFlash();
        tBytes const f = flash();
        std::uint32_t const last = entries.back().first;
        EXPECT_EQ(be32(f, last), 0xFDFFFFFCu);
        EXPECT_EQ(be32(f, last + 8), c.expectNext - last);
        EXPECT_EQ(be32(f, c.expectNext), 0xFDFFFFFDu);
        EXPECT_EQ(be32(f, c.expectNext + 4), kImage);
        EXPECT_EQ(be32(f, c.expectNext + 8), 0xFFFFFFFFu);
        EXPECT_EQ(tBytes(f.begin() + c.expectNext + 12, f.begin() + c.expectNext + 12 + kImage), next);
    }
}

TEST_F(Blockflash, ErasedAreaGetsItsFirstEntryWithoutPredecessor)
{
    layout(true, {});
    startFlash();
    SRun const dump = run({"--device=/dev/fs0", "--dump"});
    EXPECT_EQ(dump.code, 1) << dump.all();
    EXPECT_TRUE(dump.has("ERROR:\tfailed to read adjust data")) << dump.all();
    std::string const restore = mWorld.dir() + "/restore.bin";
    write(restore, image(0x42));
    SRun const r = run({"--device=/dev/fs0", "--restore=" + restore});
    ASSERT_EQ(r.code, 0) << r.all();
    stopFlash();
    tBytes const f = flash();
    EXPECT_EQ(be32(f, kArea), 0xFDFFFFFDu);
    EXPECT_EQ(be32(f, kArea + 4), kImage);
    EXPECT_EQ(be32(f, kArea + 8), 0xFFFFFFFFu);
    EXPECT_EQ(tBytes(f.begin() + kArea + 12, f.begin() + kArea + 12 + kImage), image(0x42));
}

TEST_F(Blockflash, AnAppendThatDoesNotFitWritesNothing)
{
    // The last entry ends at 0xF804: a 2048-byte entry would end past the device.
    layout(true, {{kArea, image(1)}, {0xF004, image(2)}});
    tBytes const before = flash();
    startFlash();
    std::string const restore = mWorld.dir() + "/restore.bin";
    write(restore, image(3));
    SRun const r = run({"--device=/dev/fs0", "--restore=" + restore});
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_TRUE(r.has("ERROR:\tfailed to restore adjust data")) << r.all();
    stopFlash();
    EXPECT_EQ(flash(), before);
}

TEST_F(Blockflash, ChainsThatDoNotAdvanceEndTheWalk)
{
    struct SCase
    {
        char const* what;
        std::uint32_t link;
    };
    SCase const cases[] = {
        {"beyond the device", kTotal - kArea},
        {"zero", 0u},
        {"inside its own header", 4u},
        {"back to an earlier header", 0u - 2048u},
    };
    for (SCase const& c : cases)
    {
        SCOPED_TRACE(c.what);
        layout(true, {{kArea, image(1)}, {kArea + 2048, image(2)}});
        tBytes f = flash();
        putBe32(f, kArea + 2048 + 8, c.link);
        write(mBacking, f);
        startFlash();
        SRun const r = run({"--device=/dev/fs0", "--dump"});
        EXPECT_EQ(r.code, 1) << r.all();
        EXPECT_TRUE(r.has("ERROR:\tcouldn't find valid adjust block")) << r.all();
        stopFlash();
    }
}

TEST_F(Blockflash, CropLeavesTheBiosAndTheCurrentEntry)
{
    layout(true, {{kArea, image(1)}, {kArea + 2048, image(2)}, {kArea + 4096, image(3)}});
    tBytes const before = flash();
    startFlash();
    SRun const r = run({"--device=/dev/fs0", "--crop"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_TRUE(r.has("biosSize: 512, adjSize: 2048, eraseSize: 4096")) << r.all();
    stopFlash();
    tBytes const f = flash();
    EXPECT_EQ(tBytes(f.begin() + kBios, f.begin() + kArea), tBytes(before.begin() + kBios, before.begin() + kArea));
    EXPECT_EQ(be32(f, kArea), 0xFDFFFFFDu);
    EXPECT_EQ(be32(f, kArea + 8), 0xFFFFFFFFu);
    EXPECT_EQ(tBytes(f.begin() + kArea + 12, f.begin() + kArea + 12 + kImage), image(3));
    EXPECT_EQ(tBytes(f.begin() + kArea + 2048, f.begin() + kBios + kUnit), tBytes(kBios + kUnit - kArea - 2048, 0xFF));
    EXPECT_EQ(tBytes(f.begin(), f.begin() + kBios), tBytes(before.begin(), before.begin() + kBios));
}

TEST_F(Blockflash, EraseTriesEveryUnitAndFailsWhenOneFails)
{
    // A BIOS of 0x1800 bytes: the crop erases three units, the middle one fails.
    std::uint32_t const biosSize = 0x1800;
    layout(true, {{kBios + biosSize, image(1)}}, kBios, biosSize);
    startFlash({"fault stuck fs0 req=flash-erase match=0000000000900000 count=always"}); // unit 9
    SRun const r = run({"--device=/dev/fs0", "--crop", "--loglevel=info", "--log=stdout"});
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_TRUE(r.has("INFO:\teraseFlashArea: erasing from 00008000 00001000 bytes")) << r.all();
    EXPECT_TRUE(r.has("ERROR:\teraseFlashArea: failed erasing sector at 00009000")) << r.all();
    EXPECT_TRUE(r.has("INFO:\teraseFlashArea: erasing from 0000A000 00001000 bytes")) << r.all();
    EXPECT_TRUE(r.has("ERROR:\terasing BIOS area failed")) << r.all();
}

TEST_F(Blockflash, BiosBackupAndRestore)
{
    layout(true, {{kArea, image(1)}});
    tBytes const before = flash();
    startFlash();
    std::string const saved = mWorld.dir() + "/bios.bin";
    SRun const b = run({"--device=/dev/fs0", "--backupbios=" + saved});
    ASSERT_EQ(b.code, 0) << b.all();
    EXPECT_EQ(read(saved), tBytes(before.begin() + kBios, before.begin() + kArea));
    // A restore into the middle of a unit erases that whole unit.
    tBytes bios(kUnit, 0x3C);
    std::string const file = mWorld.dir() + "/newbios.bin";
    write(file, bios);
    SRun const r = run({"--device=/dev/fs0", "--restorebios=" + file + ":0x2100", "--loglevel=info", "--log=stdout"});
    EXPECT_EQ(r.code, 0) << r.all();
    EXPECT_TRUE(r.has("INFO:\teraseFlashArea: erasing from 00002000 00001000 bytes")) << r.all();
    EXPECT_TRUE(r.has("INFO:\teraseFlashArea: erasing from 00003000 00001000 bytes")) << r.all();
    stopFlash();
    tBytes const f = flash();
    EXPECT_EQ(tBytes(f.begin() + 0x2100, f.begin() + 0x3100), bios);
    EXPECT_EQ(tBytes(f.begin() + kBios, f.end()), tBytes(before.begin() + kBios, before.end()));
}

TEST_F(Blockflash, BiosRestoreWithoutAddressOrBiosTakesTheLastUnits)
{
    layout(false, {});
    startFlash();
    tBytes bios(kUnit, 0x5E); // exactly one unit: two are erased
    std::string const file = mWorld.dir() + "/bios.bin";
    write(file, bios);
    SRun const r = run({"--device=/dev/fs0", "--restorebios=" + file});
    EXPECT_EQ(r.code, 1) << r.all(); // no BIOS was found before the restore
    EXPECT_TRUE(r.has("ERROR:\tmissed bios signature")) << r.all();
    stopFlash();
    tBytes const f = flash();
    EXPECT_EQ(tBytes(f.begin() + kTotal - 2 * kUnit, f.begin() + kTotal - kUnit), bios);
    EXPECT_EQ(tBytes(f.begin() + kTotal - kUnit, f.end()), tBytes(kUnit, 0xFF));
}

TEST_F(Blockflash, BiosBackupPastTheDeviceEndFails)
{
    layout(true, {}, 0xF000, 0x2000);
    startFlash();
    SRun const r = run({"--device=/dev/fs0", "--backupbios=" + mWorld.dir() + "/bios.bin"});
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_TRUE(r.has("ERROR:\tbios backup failed")) << r.all();
}

// A cut anywhere in an append leaves the chain ending at the old entry or,
// once the link is written, at the complete new one; the driver stops at the
// cut and a restarted one reads what landed. The link is a 32-bit word that
// the flash programs as two 16-bit words: a cut inside it leaves a link that
// leads nowhere and the chain is lost (the append is not power-fail safe).
TEST_F(Blockflash, PowerCutDuringAnAppend)
{
    std::uint32_t const seed = std::random_device{}();
    std::printf("power cut seed %u\n", seed);
    std::mt19937 random(seed);
    int const linkAt = 12 + int(kImage) + 8; // bytes of the append before the link word
    int const total = linkAt + 4;
    std::uniform_int_distribution<int> cut(0, total); // the top: past the append, no cut
    int const fixed[] = {total, linkAt - 1, linkAt, linkAt + 2, total - 1};
    std::string const desc = description();
    tBytes const old = image(0x00);
    unsigned atOld = 0, atNew = 0, lost = 0;
    for (int run_ = 0; run_ < 50; ++run_)
    {
        int const n = run_ < 5 ? fixed[run_] : cut(random);
        SCOPED_TRACE("cut after " + std::to_string(n) + " bytes, seed " + std::to_string(seed));
        layout(true, {{kArea, old}});
        startFlash({"cut fs0 bytes=" + std::to_string(n)});
        SRun const r = run({"--device=/dev/fs0", "--config=" + desc, "--set=E2P.ProdLogistic.Serial:DEADBEEF"});
        if (n < total)
        {
            // The writer was killed, the driver wrote the image and ended.
            EXPECT_NE(r.code, 0) << r.all();
            ASSERT_TRUE(mFlash->expect("cut"));
            int const st = mFlash->wait();
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 3) << st;
            mFlash.reset();
            startFlash();
        }
        else
            EXPECT_EQ(r.code, 0) << r.all();
        SRun const c = run({"--device=/dev/fs0", "--config=" + desc, "--check", "--get=E2P.ProdLogistic.Serial"});
        stopFlash();
        if (n >= linkAt && n < total)
        {
            EXPECT_EQ(c.code, 1) << c.all();
            EXPECT_TRUE(c.has("ERROR:\tcouldn't find valid adjust block")) << c.all();
            ++lost;
            continue;
        }
        ASSERT_EQ(c.code, 0) << c.all();
        EXPECT_TRUE(c.has("CRCs match: 0x")) << c.all();
        bool const linked = n >= total;
        EXPECT_TRUE(c.has(linked ? "E2P.ProdLogistic.Serial=DEADBEEF" : "E2P.ProdLogistic.Serial=00000000")) << c.all();
        ++(linked ? atNew : atOld);
    }
    EXPECT_EQ(atOld + atNew + lost, 50u);
    EXPECT_GE(atNew, 1u);
    EXPECT_GE(atOld, 1u);
    EXPECT_GE(lost, 3u);
}

// The lenient reader: no checks, duplicates kept, sizes from the type's digits.
TEST_F(Blockflash, DescriptionLinesAsThisToolReadsThem)
{
    layout(true, {{kArea, image(0x00)}});
    startFlash();
    std::string const desc = file("loose.txt",
                                  "address Group Field Type Count\n"         // header in lower case: skipped
                                  "0000000B E2P.A Low UINT8 1 00 00 00\n"    // below 12: taken
                                  "10 E2P.A Short UINT16 1 0000 0000 0000\n" // two digits: taken
                                  "\n"
                                  "  0000000C E2P.A Blank UINT8 1\n" // leading blank: skipped
                                  "00000014 E2P.A Dup uint32 1\n"
                                  "00000018 E2P.A Dup UINT8 1\n"  // kept; the first wins by name
                                  "0000001C E2P.A Digit 8BIT 4\n" // size 0
                                  "000007F3 E2P.A Over UINT8 2\n" // one byte past the data
                                  "00000020 E2P.A Last UINT8 1"); // no newline: taken
    SRun const r = run({"--device=/dev/fs0", "--config=" + desc, "--dump=verbose"});
    ASSERT_EQ(r.code, 0) << r.all();
    std::vector<std::string> fields;
    for (std::string const& l : r.lines)
        if (l.find(" E2P.A.") != std::string::npos)
            fields.push_back(l);
    std::vector<std::string> const expected = {
        "0000000B E2P.A.Low UINT8 1: 00",        "00000010 E2P.A.Short UINT16 2: 0000",
        "00000014 E2P.A.Dup uint32 4: 00000000", "00000018 E2P.A.Dup UINT8 1: 00",
        "0000001C E2P.A.Digit 8BIT 0: ",         "000007F3 E2P.A.Over UINT8 2: not assigned",
        "00000020 E2P.A.Last UINT8 1: 00",
    };
    EXPECT_EQ(fields, expected) << r.all();
    SRun const set = run({"--device=/dev/fs0", "--config=" + desc, "--set=E2P.A.Dup:01020304"});
    ASSERT_EQ(set.code, 0) << set.all();
    stopFlash();
    tBytes const f = flash();
    std::uint32_t const next = kArea + 2048;
    EXPECT_EQ(tBytes(f.begin() + next + 12 + 0x14, f.begin() + next + 12 + 0x18), (tBytes{4, 3, 2, 1}));
}

TEST_F(Blockflash, DescriptionCaseTableAsThisToolReadsIt)
{
    layout(true, {{kArea, image(0x00)}});
    startFlash();
    for (SDescriptionCase const& c : kDescriptionCases)
    {
        std::string const desc =
            file("case.txt", std::string("Address Group Field Type Count\n") + kDescriptionGoodLine + c.line);
        SRun const r = run({"--device=/dev/fs0", "--config=" + desc, "--dump=verbose"});
        ASSERT_EQ(r.code, 0) << c.what << "\n" << r.all();
        EXPECT_TRUE(r.has(" E2P.A.Good ")) << c.what;
        EXPECT_EQ(c.flashTakes, r.has(".Case ")) << c.what << "\n" << r.all();
    }
}

TEST_F(Blockflash, DefaultDeviceFollowsTheHostName)
{
    layout(true, {{kArea, image(0x00)}});
    startFlash();
    struct SCase
    {
        char const* host;
        std::vector<std::string> args;
        char const* expect;
    };
    SCase const cases[] = {
        {"HOSTNAME=RSE-2", {"--dump"}, "ERROR:\tfailed to open /net/rse/dev/fs0"},
        {"HOSTNAME=headunit", {"--dump"}, "ERROR:\tfailed to open /net/hu/dev/fs0"},
        {"HOSTNAME=rse-2", {"--device=/dev/fs0", "--check"}, "CRCs match: 0x"},
    };
    for (SCase const& c : cases)
    {
        SRun const r = run(c.args, {c.host});
        EXPECT_TRUE(r.has(c.expect)) << c.host << "\n" << r.all();
    }
}

// Over-long lines are consumed whole: a description line yields no field, a
// parameter line inside a valid section is an invalid entry.
TEST_F(Blockflash, OverLongLinesAreBounded)
{
    layout(true, {{kArea, image(0x00)}});
    startFlash();
    std::string const desc = file("long.txt", "00000010 E2P.A.B UINT8 1 " + std::string(40000, '0') +
                                                  "\n00000011 E2P.A Short UINT8 1 00 00 00\n");
    SRun const r = run({"--device=/dev/fs0", "--config=" + desc, "--dump"});
    ASSERT_EQ(r.code, 0) << r.all();
    std::vector<std::string> fields;
    for (std::string const& l : r.lines)
        if (l.rfind("E2P.", 0) == 0)
            fields.push_back(l);
    EXPECT_EQ(fields, std::vector<std::string>{"E2P.A.Short=00"}) << r.all();
    std::string const params =
        file("long.ini", "[Networking]\nNetworking.Ip=01020304 " + std::string(2000, 'x') + "\n");
    SRun const p = run({"--device=/dev/fs0", "--config=" + desc, "--paramfile=" + params});
    EXPECT_EQ(p.code, 1) << p.all();
    EXPECT_TRUE(p.has("Error:\tloadParamFile - Invalid entry in section Networking")) << p.all();
}

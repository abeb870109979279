// blockpeek as a process in a fresh world, against a settings page written by
// a test writer process.
#include "DescriptionCases.hpp"
#include "ToolRun.hpp"
#include "adj_checksum.h"

#include <gtest/gtest.h>

#include <plat/test/World.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
typedef std::vector<std::uint8_t> tPeekBytes;

const std::uint32_t kPeekBlock = 2036;
// E2P.ProdLogistic.HWCoding.EthernetPorts of the metadata tree: UInt16 at 53.
const std::uint32_t kPeekPortsAt = 53;
const char kPeekPorts[] = "E2P.ProdLogistic.HWCoding.EthernetPorts";

// A block of the layout version with a valid checksum.
tPeekBytes peekBlock(std::uint8_t version = 2)
{
    tPeekBytes b(kPeekBlock, 0);
    b[4] = 0x78;
    b[8] = version;
    b[kPeekPortsAt] = 0x34;
    b[kPeekPortsAt + 1] = 0x12;
    for (std::uint32_t i = 100; i < 120; ++i)
        b[i] = std::uint8_t(i);
    adj_store_checksum(b.data(), adj_checksum_const(b.data(), b.size()));
    return b;
}

// The lines of a hex dump: "%08X: " and the bytes.
std::vector<std::string> peekHexLines(SToolRun const& r)
{
    std::vector<std::string> v;
    for (std::string const& l : r.lines)
        if (l.size() > 10 && l[8] == ':' && l.find_first_not_of("0123456789ABCDEF") == 8)
            v.push_back(l);
    return v;
}

class Blockpeek : public ::testing::Test
{
protected:
    void SetUp() override { mWorld.enableSlog("local"); }

    std::string path(std::string const& name) const { return mWorld.dir() + "/" + name; }

    std::string file(std::string const& name, std::string const& text) const
    {
        std::ofstream(path(name), std::ios::binary | std::ios::trunc) << text;
        return path(name);
    }

    std::string bytesFile(std::string const& name, tPeekBytes const& bytes) const
    {
        return file(name, std::string(bytes.begin(), bytes.end()));
    }

    static tPeekBytes readFile(std::string const& p)
    {
        std::ifstream in(p, std::ios::binary);
        return tPeekBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The test writer process puts the block into the page.
    void writePage(tPeekBytes const& block, std::string const& page = "/sysetpage",
                   std::string const& lock = "/sysetpage-lock")
    {
        auto w = mWorld.spawn(
            "local", {plat::test::World::binary("settings_pagewriter"), page, lock, bytesFile("block.bin", block)});
        ASSERT_TRUE(w->expect("written"));
        ASSERT_EQ(0, w->wait());
    }

    SToolRun run(std::vector<std::string> const& args, std::vector<std::string> const& env = {})
    {
        return runTool(mWorld, "blockpeek", args, env);
    }

    bool slogHas(std::string const& text) const
    {
        for (plat::test::SlogRecord const& r : mWorld.slog("local"))
            if (r.text.find(text) != std::string::npos)
                return true;
        return false;
    }

    plat::test::World mWorld;
};

struct SOptionCase
{
    std::vector<std::string> args;
    const char* message;
};

} // namespace

TEST_F(Blockpeek, CommandLineErrorsEndTheRunBeforeAnyAction)
{
    const SOptionCase cases[] = {
        {{}, "blockpeek: Too few options, action cannot be identified."},
        {{"--log=slog"}, "blockpeek: Too few options, action cannot be identified."},
        {{"--dump", "--bogus"}, "blockpeek: '--bogus' option not supported."},
        {{"--dumpx"}, "blockpeek: '--dumpx' option not supported."},
        {{"-x"}, "blockpeek: '-x' option not supported."},
        {{"--backup"}, "blockpeek: '--backup' option requires value(s)."},
        {{"--backup="}, "blockpeek: '--backup' option requires value(s)."},
        {{"--log=slog,,stdout", "--dump"}, "blockpeek: '--log' option value(s) in wrong format."},
        {{"--log=slog,console", "--dump"}, "blockpeek: '--log' option value(s) invalid."},
        {{"--log=slog", "--log=stdout", "--dump"}, "blockpeek: '--log' option duplications forbidden."},
        {{"--loglevel=none,info", "--dump"}, "blockpeek: '--loglevel' option value(s) invalid."},
        {{"--endianness=middle", "--dump"}, "blockpeek: '--endianness' option value(s) invalid."},
        {{"--config=  ", "--dump"}, "blockpeek: '--config' option value(s) invalid."},
        {{"--dump", "--get=E2P.a"}, "blockpeek: '--get' option duplications forbidden."},
        {{"--dump=raw"}, "blockpeek: '--dump' option value(s) invalid."},
        {{"--get=E2P.a, ,E2P.b"}, "blockpeek: '--get' option value(s) in wrong format."},
        {{"--get=E2P"}, "blockpeek: '--get' option value(s) invalid."},
        {{"--get=Foo.bar"}, "blockpeek: '--get' option value(s) invalid."},
        {{"--get=E2P..bar"}, "blockpeek: '--get' option value(s) invalid."},
        {{"--check= "}, "blockpeek: '--check' option value(s) invalid."},
        {{"--page=/a", "--page=/b", "--dump"}, "blockpeek: '--page' option duplications forbidden."},
        {{"--pagelock", "--dump"}, "blockpeek: '--pagelock' option requires value(s)."},
    };
    for (const SOptionCase& c : cases)
    {
        const SToolRun r = run(c.args);
        EXPECT_EQ(1, r.code) << c.message;
        ASSERT_FALSE(r.lines.empty()) << c.message;
        EXPECT_EQ(c.message, r.lines[0]) << r.all();
        EXPECT_TRUE(r.has("blockpeek: Use option '--help' for detailed information.")) << r.all();
        EXPECT_FALSE(r.has("SUCCESS") || r.has("FAILURE")) << r.all();
    }
}

TEST_F(Blockpeek, HelpWinsOverEverythingElse)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"--bogus", "-h"}, {"--dump", "--help=yes"}})
    {
        const SToolRun r = run(args);
        EXPECT_EQ(0, r.code) << r.all();
        EXPECT_TRUE(r.has("--pagelock=")) << r.all();
        EXPECT_FALSE(r.has("not supported") || r.has("SUCCESS")) << r.all();
    }
}

TEST_F(Blockpeek, HexDumpSkipsTheDescription)
{
    const tPeekBytes block = peekBlock();
    writePage(block);
    // the description is not read in hex mode: a missing file does not matter
    const SToolRun r = run({"--dump=hex", "--config=" + path("missing.txt")});
    ASSERT_EQ(0, r.code) << r.all();
    const std::vector<std::string> hex = peekHexLines(r);
    ASSERT_EQ(64u, hex.size()) << r.all();
    EXPECT_EQ("00000000: " + std::string(), hex[0].substr(0, 10));
    EXPECT_EQ("000007E0: ", hex[63].substr(0, 10));
    EXPECT_EQ(10u + 2 * 20, hex[63].size());
    EXPECT_EQ("00000060: 00000000646566676869", hex[3].substr(0, 30));
    EXPECT_EQ("SUCCESS", r.lines.back());
}

TEST_F(Blockpeek, FieldsOfTheMetadataTree)
{
    writePage(peekBlock());
    SToolRun r = run({"--get=" + std::string(kPeekPorts) + ", E2P.No.Such"});
    ASSERT_EQ(0, r.code) << r.all();
    EXPECT_TRUE(r.has(std::string(kPeekPorts) + "=1234")) << r.all();
    EXPECT_TRUE(r.has("blockpeek: WARNING: get: E2P.No.Such invalid node name, will be ignored")) << r.all();
    EXPECT_EQ("SUCCESS", r.lines.back());

    r = run({"--get=" + std::string(kPeekPorts), "--endianness=little"});
    ASSERT_EQ(0, r.code) << r.all();
    EXPECT_TRUE(r.has(std::string(kPeekPorts) + "=3412")) << r.all();

    r = run({"--dump"});
    ASSERT_EQ(0, r.code) << r.all();
    const std::vector<std::string> fields = r.starting("E2P.");
    ASSERT_GT(fields.size(), 2u);
    EXPECT_EQ("E2P.ProdLogistic.HWCoding.APIX=00", fields[0]); // lowest id first
    EXPECT_TRUE(r.has(std::string(kPeekPorts) + "=1234")) << r.all();
    EXPECT_TRUE(peekHexLines(r).empty());
}

TEST_F(Blockpeek, AnotherStoredLayoutGivesAHexDumpButNoFields)
{
    writePage(peekBlock(3));
    SToolRun r = run({"--dump"});
    ASSERT_EQ(0, r.code) << r.all();
    EXPECT_TRUE(r.has("blockpeek: WARNING: dump: version mismatch, compiled/stored: 2/3, HEX dump will be provided"))
        << r.all();
    EXPECT_EQ(64u, peekHexLines(r).size());
    EXPECT_EQ("SUCCESS", r.lines.back());

    r = run({"--get=" + std::string(kPeekPorts)});
    EXPECT_EQ(1, r.code) << r.all();
    EXPECT_TRUE(r.has("blockpeek: ERROR: get: version mismatch, compiled/stored: 2/3")) << r.all();
    EXPECT_FALSE(r.has(kPeekPorts + std::string("=")));
    EXPECT_EQ("FAILURE", r.lines.back());

    r = run({"--getver"});
    ASSERT_EQ(0, r.code) << r.all();
    EXPECT_TRUE(r.has("Compiled version: 2, stored version: 3")) << r.all();
}

TEST_F(Blockpeek, FieldsOfADescriptionFile)
{
    tPeekBytes block = peekBlock(3); // no version check with a description
    block[0x10] = 0xAA;
    block[0x11] = 0xBB;
    writePage(block);
    const std::string desc =
        file("desc.txt", "Address  Group            Field   Type   Count Default  Min      Max\n"
                         "# production data\n"
                         "00000010 E2P.ProdLogistic Counter UINT16 1     0000     0000     FFFF\n"
                         "\n"
                         "0000000C E2P.ProdLogistic Serial  UINT8  4     00000000 00000000 FFFFFFFF\n"
                         "00000035 E2P.Networking   Ports   INT16  1     0000     0000     FFFF\n"
                         "000007F3 E2P.End          Last    UINT8  1     00       00       FF\n"
                         "00000040 E2P.Unread       NoNewline UINT8 1  00       00       FF");
    SToolRun r = run({"--config=" + desc, "--dump"});
    ASSERT_EQ(0, r.code) << r.all();
    const std::vector<std::string> expected = {"E2P.ProdLogistic.Serial=00000000", "E2P.ProdLogistic.Counter=BBAA",
                                               "E2P.Networking.Ports=1234", "E2P.End.Last=00"};
    EXPECT_EQ(expected, r.starting("E2P.")) << r.all();
    EXPECT_TRUE(r.has("blockpeek: INFO: config: '" + desc + "' successfully parsed, 4 adjust nodes found"));

    r = run(
        {"--config=" + desc, "--get=E2P.Networking.Ports,E2P.Unread.NoNewline", "--endianness=little", "--log=stdout"});
    ASSERT_EQ(0, r.code) << r.all();
    EXPECT_EQ(std::vector<std::string>{"E2P.Networking.Ports=3412"}, r.starting("E2P.")) << r.all();
    EXPECT_TRUE(r.has("WARNING: get: E2P.Unread.NoNewline invalid node name, will be ignored")) << r.all();
    EXPECT_FALSE(slogHas("E2P.Unread.NoNewline")); // standard error only
}

TEST_F(Blockpeek, DescriptionLinesAsThisToolReadsThem)
{
    writePage(peekBlock());
    for (const SDescriptionCase& c : kDescriptionCases)
    {
        const std::string desc =
            file("case.txt", std::string("Address Group Field Type Count\n") + kDescriptionGoodLine + c.line);
        const std::string peek = c.peek;
        if (peek == "taken" || peek == "skipped")
        {
            const SToolRun r = run({"--config=" + desc, "--dump"});
            EXPECT_EQ(0, r.code) << c.what << "\n" << r.all();
            EXPECT_TRUE(r.has("E2P.A.Good=00")) << c.what;
            EXPECT_EQ(peek == "taken", r.has("E2P.A.Case=")) << c.what << "\n" << r.all();
            continue;
        }
        // without a page: a description failure stops the run before the page is read
        const SToolRun r = run({"--config=" + desc, "--dump", "--page=/nopage"});
        EXPECT_EQ(1, r.code) << c.what;
        EXPECT_TRUE(r.has("blockpeek: ERROR: config: " + peek)) << c.what << "\n" << r.all();
        EXPECT_TRUE(r.has("stopped parsing at line: 3")) << c.what << "\n" << r.all();
        EXPECT_FALSE(r.has("failed attach")) << c.what;
        EXPECT_EQ("FAILURE", r.lines.back()) << c.what;
    }
    const SToolRun none = run({"--config=" + file("none.txt", "# nothing\n"), "--dump"});
    EXPECT_TRUE(none.has("config: no adjust node description found in")) << none.all();
    const SToolRun dir = run({"--config=" + mWorld.dir(), "--dump"});
    EXPECT_TRUE(dir.has("config: '" + mWorld.dir() + "' is not a regular file")) << dir.all();
}

TEST_F(Blockpeek, BackupCheckAndVersionOfPageAndFile)
{
    const tPeekBytes block = peekBlock();
    writePage(block);
    const std::string saved = path("saved.bin");
    SToolRun r = run({"--backup=" + saved, "--log=slog"});
    ASSERT_EQ(0, r.code) << r.all();
    EXPECT_EQ(block, readFile(saved));
    EXPECT_TRUE(slogHas("blockpeek: INFO: backup: SysetPage data block successfully saved to '" + saved + "'"));
    EXPECT_FALSE(r.has("successfully saved")); // the system log only

    char crc[9];
    std::snprintf(crc, sizeof crc, "%08X", adj_stored_checksum(block.data()));
    for (const std::string& from : {std::string("--check"), "--check=" + saved})
    {
        r = run({from});
        ASSERT_EQ(0, r.code) << r.all();
        EXPECT_TRUE(r.has(std::string("INFO: check: stored CRC: ") + crc + ", calculated CRC: " + crc)) << r.all();
    }
    r = run({"--getver=" + saved});
    EXPECT_TRUE(r.has("Compiled version: 2, stored version: 2")) << r.all();
    r = run({"--getver="}); // "=" alone is no value: the page is read
    EXPECT_EQ(0, r.code) << r.all();
    EXPECT_TRUE(r.has("Compiled version: 2, stored version: 2")) << r.all();

    tPeekBytes broken = block;
    broken[200] ^= 1;
    r = run({"--check=" + bytesFile("broken.bin", broken)});
    EXPECT_EQ(1, r.code) << r.all();
    EXPECT_TRUE(r.has("WARNING: check: stored CRC: ")) << r.all();
    EXPECT_EQ("FAILURE", r.lines.back());

    // a short file counts with zeros up to 2036 bytes
    tPeekBytes shortImage(100, 0);
    shortImage[8] = 2;
    r = run({"--getver=" + bytesFile("short.bin", shortImage)});
    EXPECT_TRUE(r.has("Compiled version: 2, stored version: 2")) << r.all();
    tPeekBytes zeroTail(kPeekBlock, 0);
    std::copy(shortImage.begin(), shortImage.end(), zeroTail.begin());
    adj_store_checksum(shortImage.data(), adj_checksum_const(zeroTail.data(), zeroTail.size()));
    r = run({"--check=" + bytesFile("short.bin", shortImage)});
    EXPECT_EQ(0, r.code) << r.all();

    r = run({"--check=" + bytesFile("twelve.bin", tPeekBytes(12, 0))});
    EXPECT_EQ(1, r.code);
    EXPECT_TRUE(r.has("file size is less than minimum valid size: 13, reading skipped")) << r.all();
    r = run({"--getver=" + path("absent.bin")});
    EXPECT_TRUE(r.has("failed to get '" + path("absent.bin") + "' status, errno: <2|")) << r.all();
    r = run({"--backup=" + path("no/such/dir/x.bin")});
    EXPECT_TRUE(r.has("ERROR: failed to open '" + path("no/such/dir/x.bin") + "', errno: <2|")) << r.all();
}

TEST_F(Blockpeek, PagePathsFromOptionsAndEnvironment)
{
    writePage(peekBlock(), "/otherpage", "/otherlock");
    SToolRun r = run({"--getver"});
    EXPECT_EQ(1, r.code);
    EXPECT_TRUE(r.has("ERROR: failed attach, page: '/sysetpage', pagelock: '/sysetpage-lock', res: 5")) << r.all();
    r = run({"--getver"}, {"SYSET_PAGE=/otherpage", "SYSET_PAGELOCK=/otherlock"});
    EXPECT_EQ(0, r.code) << r.all();
    r = run({"--getver", "--page=/otherpage", "--pagelock=/otherlock"}, {"SYSET_PAGE=/nopage"});
    EXPECT_EQ(0, r.code) << r.all();

    writePage({}); // a page without the adjust block
    r = run({"--dump"});
    EXPECT_EQ(1, r.code);
    EXPECT_TRUE(r.has("ERROR: failed get adjust version, page: '/sysetpage', pagelock: '/sysetpage-lock', "
                      "res: INVALID_ID"))
        << r.all();
}

TEST_F(Blockpeek, SigtermBeforeTheMainActionFailsTheRun)
{
    writePage(peekBlock());
    const std::string desc = file("desc.txt", "0000000C E2P.A Serial UINT8 1 00 00 00\n");
    // blockpeek's standard error is a full pipe: the description's info line
    // holds it between the two actions until the test drains the pipe.
    int err[2];
    ASSERT_EQ(0, ::pipe(err));
    ::fcntl(err[1], F_SETFL, O_NONBLOCK);
    const std::string filler(4096, 'x');
    while (::write(err[1], filler.data(), filler.size()) > 0)
    {
    }
    const std::vector<char> one(1, 'x');
    while (::write(err[1], one.data(), 1) > 0)
    {
    }
    ::fcntl(err[1], F_SETFL, 0);
    const std::string cmd = "exec " + shellQuote(plat::test::World::binary("blockpeek")) +
                            " --config=" + shellQuote(desc) + " --dump 2>&" + std::to_string(err[1]);
    auto p = mWorld.spawn("local", {"/bin/sh", "-c", cmd});
    ::close(err[1]);
    const auto waitSlog = [&](const std::string& text)
    {
        for (int i = 0; i < 2000 && !slogHas(text); ++i)
            ::usleep(10000);
        return slogHas(text);
    };
    ASSERT_TRUE(waitSlog("successfully parsed, 1 adjust nodes found"));
    ASSERT_TRUE(p->kill(SIGTERM));
    ASSERT_TRUE(waitSlog("got signal 15 "));
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(err[0], buf, sizeof buf)) > 0)
        text.append(buf, std::size_t(n));
    ::close(err[0]);
    const int status = p->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    // The signal's message comes before the failure it causes.
    const std::size_t signalled = text.find("INFO: got signal 15 ");
    const std::size_t failed = text.find("\nFAILURE\n");
    EXPECT_NE(std::string::npos, signalled) << text.substr(text.find_first_not_of('x'));
    EXPECT_NE(std::string::npos, failed) << text.substr(text.find_first_not_of('x'));
    EXPECT_LT(signalled, failed) << text.substr(text.find_first_not_of('x'));
    std::string line;
    EXPECT_FALSE(p->readLine(line, 100)) << line; // the dump never ran
}

// swdl-pack: its streams against the fixed vectors, and its command line.
#include "ContainerTestSupport.hpp"

#include <zlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>

namespace
{
using namespace swdlct;

// Runs swdl-pack as a child process and judges it by its exit code, its first output line and the
// file it writes. The helpers put payloads and a manifest into the world's directory, and pack
// starts the program and waits for it, so the output is complete when a test reads it. Streams are
// compared with the fixed vectors or fed back through the reader.
class PackToolTest : public ContainerTest
{
protected:
    std::string dir() { return world().dir(); }
    void write(std::string const& name, std::string const& bytes)
    {
        std::ofstream(dir() + "/" + name, std::ios::binary) << bytes;
    }
    std::string read(std::string const& name)
    {
        std::ifstream in(dir() + "/" + name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Exit code of swdl-pack with args.
    int pack(std::vector<std::string> args, std::string* firstLine = nullptr)
    {
        args.insert(args.begin(), "swdl-pack");
        auto p = world().spawn("local", args);
        std::string line;
        if (firstLine != nullptr && p->readLine(line))
        {
            *firstLine = line;
        }
        int const status = p->wait();
        // A child that did not exit normally gives -1, which matches none of the expected codes.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void manifest()
    {
        write("payload.bin", streamData());
        // The comment and the blank line yield no containers. The payload is 16 bytes and so is
        // the container size, so one data container results.
        write("manifest", "# boot loader\n\nName=boot;CPU=Intel;  stream " + dir() + "/payload.bin 16\n");
    }
};

TEST_F(PackToolTest, Version1IsTheFixedVector)
{
    manifest();
    ASSERT_EQ(pack({"-p", "1", "-o", dir() + "/out", dir() + "/manifest"}), 0);
    EXPECT_EQ(read("out"), unhex(kV1Hex));
}

TEST_F(PackToolTest, Version2IsTheHeaderThenTheContainersDeflated)
{
    manifest();
    // Without -p the tool writes version 2.
    ASSERT_EQ(pack({"--output=" + dir() + "/out", "--", dir() + "/manifest"}), 0);
    std::string const s = read("out");
    ASSERT_GT(s.size(), 14u);
    // The protocol header takes 14 bytes: 9 of container header, the version byte and a 4-byte
    // CRC.
    EXPECT_EQ(s.substr(0, 14), unhex(kV2Hex).substr(0, 14));
    std::string inner(1024, '\0');
    uLongf n = inner.size();
    // Deflated bytes may differ between zlib builds, so the comparison is made on the inflated
    // containers.
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(&inner[0]), &n, reinterpret_cast<Bytef const*>(s.data() + 14),
                         static_cast<uLong>(s.size() - 14)),
              Z_OK);
    inner.resize(n);
    EXPECT_EQ(inner, unhex(kV2InnerHex));
}

TEST_F(PackToolTest, PayloadsAreCutIntoContainersOfTheGivenSize)
{
    write("p.bin", std::string(10, 'a'));
    write("manifest", "Name=x;CPU=Intel; file " + dir() + "/p.bin 4\nName=y; stream - 1\n");
    ASSERT_EQ(pack({"-p", "1", "-o", dir() + "/out", dir() + "/manifest"}), 0);
    SFeed const out = feedAll({read("out")});
    // One protocol header, the header of module 1, its 10 bytes cut as 4, 4 and 2, and the header
    // of module 2, which has no payload and so counts 0 blocks.
    ASSERT_EQ(out.cuts.size(), 6u);
    EXPECT_EQ(out.cuts[1], (SCut{2, 1, 3, 1, "Name=x;CPU=Intel;", 0}));
    EXPECT_EQ(out.cuts[2], (SCut{3, 1, 1, 1, "aaaa", 0}));
    EXPECT_EQ(out.cuts[4], (SCut{3, 1, 3, 1, "aa", 0}));
    EXPECT_EQ(out.cuts[5], (SCut{2, 2, 0, 1, "Name=y;", 0}));
}

TEST_F(PackToolTest, HelpAndBadCommandLines)
{
    std::string line;
    EXPECT_EQ(pack({"--help"}, &line), 0);
    EXPECT_EQ(line.rfind("usage: swdl-pack", 0), 0u) << line;
    // Errors in the command line give 2; a manifest that cannot be used gives 1.
    EXPECT_EQ(pack({"--frobnicate"}), 2);
    EXPECT_EQ(pack({"-p", "3", "x"}), 2);
    EXPECT_EQ(pack({}), 2);
    write("bad", "Name=x; archive p.bin 4\n");
    EXPECT_EQ(pack({"-o", dir() + "/out", dir() + "/bad"}), 1);
    EXPECT_EQ(pack({dir() + "/missing"}), 1);
}
} // namespace

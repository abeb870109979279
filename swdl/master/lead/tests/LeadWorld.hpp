// A world of the unit's two cores for FlashLead's process tests: the master
// name registry on "local", a registry on "hu-omap" and on "hu-jacinto"
// linked to it, FlashLead on "hu-omap" with the tester's public key in the
// node's file root, FlashAgent on both cores (the one on "hu-omap" remapped
// to "SWDLDevCtrl.SGSwdl") or swdl-fake-slave in their place, and
// swdl-tester on "local". Streams and signatures come from swdl-pack.
#pragma once

#include <testkit/FrameworkTest.hpp>

#include <sbclient/SBClient.h>

#include <gtest/gtest.h>
#include <plat/test/World.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace leadtest
{
using plat::test::Process;
using plat::test::World;

// Limit for a single wait. The waitUntil() calls pass it through scaledTimeout(), while the
// Process calls take it as it is; until() grants it anew for each line.
int const kWait = 30000;
// Given to the agent or fake on "hu-omap" only; the one on "hu-jacinto" runs without a remap.
char const* const kOmapMap = "--mapZySWDLDeviceController.SGSwdl=SWDLDevCtrl.SGSwdl";

inline std::string readFile(std::string const& path)
{
    // A file that can't be opened reads as an empty string, so a comparison with expected content
    // fails instead of throwing.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(std::string const& path, std::string const& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream is closed at the end of this statement, so a process started afterwards
    // finds the whole content.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Bytes i * 31 + seed.
inline std::string payload(std::size_t n, int seed)
{
    std::string s(n, '\0');
    // Seed 1 gives 1, 32, 63 and so on, modulo 256. As 31 is odd, all 256 byte values come up
    // before the pattern repeats.
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(seed)) & 0xFF);
    return s;
}

// Length + 9 of every container of a version-1 stream but its protocol
// header: the bytes the master counts as processed.
inline std::uint64_t moduleBytes(std::string const& v1)
{
    std::uint64_t sum = 0;
    std::size_t at = 0;
    // Stops when fewer than the 9 header bytes are left, so an empty stream gives 0.
    while (at + 9 <= v1.size())
    {
        unsigned char const* h = reinterpret_cast<unsigned char const*>(v1.data() + at);
        // The length is little-endian in bytes 3 to 6: 10 27 00 00 (hex) is 10000, which adds
        // 10009 to the sum. The cast keeps the shift by 24 out of the sign bit of int.
        std::uint32_t const length = h[3] | (h[4] << 8) | (h[5] << 16) | (static_cast<std::uint32_t>(h[6]) << 24);
        if (h[0] != 1)
            sum += length + 9u;
        // Advances for the protocol header too: it is left out of the sum but still has to be
        // stepped over.
        at += 9u + length;
    }
    return sum;
}

// Fixture for the process tests. SetUp() brings up the registries, the trace file and the keys but
// no master, so a test calls startLead() first, then startAgents() or startFake(), and last
// startTester(), which it feeds with script() and reads with until().
class LeadWorld : public ::testing::Test
{
protected:
    LeadWorld() : world("node local 1\nnode hu-omap 3\nnode hu-jacinto 4\n") {}

    void SetUp() override
    {
        // Done before anything is spawned, since both waitSlog() and the dump in TearDown() read
        // these logs.
        for (char const* node : {"local", "hu-omap", "hu-jacinto"})
            world.enableSlog(node);
        world.enter();
        // Must run before the loop below: the two node registries are linked to it by their -m
        // argument.
        master = fwtest::startNameregistry(world);
        ASSERT_TRUE(master);
        for (std::string const node : {"hu-omap", "hu-jacinto"})
        {
            registries[node] = world.spawn(node, {World::binary("nameregistry"), "-d", "-p", "/srv/nameregistry", "-m",
                                                  "/net/local/srv/nameregistry"});
            std::string const path = "/net/" + node + "/srv/nameregistry";
            int handle = -1;
            // The registry counts as up once its path can be opened. The lambda keeps the handle
            // of the successful try, which was only a probe and is closed at once. A failed
            // assertion in SetUp() also keeps the test body from running.
            ASSERT_TRUE(fwtest::waitUntil([&] { return (handle = SBOpen(path.c_str())) >= 0; },
                                          plat::test::scaledTimeout(kWait)));
            SBClose(handle);
        }
        // Passed as --tp to FlashLead, the agents and the fakes; swdl-tester and swdl-pack run
        // without it.
        traceFile = world.dir() + "/lead.tp";
        std::ofstream(traceFile)
            << "ZyTracePersistence 1.1.0\nSwdlControlRoot ff 04\n"
               "platform_devctrl_collect_swdl ff 04\nframework_core_oswrapper_ZySystemConfig ff 04\n";
        keyDir = world.dir() + "/keys";
        std::filesystem::create_directories(keyDir);
        ASSERT_EQ(0, runPack({"--genkey", keyDir}));
        // The node's file is named tester-key.pem but holds the public key. The private key of
        // that name stays in keyDir, where sign() uses it.
        writeFile(world.fsRoot("hu-omap") + "/etc/swdl/tester-key.pem", readFile(keyDir + "/tester-pub.pem"));
    }

    void TearDown() override
    {
        // The logs of both cores are printed for a failed test only.
        if (!HasFailure())
            return;
        for (char const* node : {"hu-omap", "hu-jacinto"})
            for (plat::test::SlogRecord const& r : world.slog(node))
                std::printf("%s: %s\n", node, r.text.c_str());
    }

    int runPack(std::vector<std::string> args)
    {
        // args is taken by value so that the program path can be put in front. The call returns
        // after swdl-pack has ended, so its output files can be used right away.
        args.insert(args.begin(), World::binary("swdl-pack"));
        std::unique_ptr<Process> p = world.spawn("local", args);
        return p->wait(kWait);
    }

    // The stream of manifest in protocol version, and its signature record.
    std::string pack(std::string const& name, std::string const& manifest, int version)
    {
        std::string const dir = world.dir() + "/" + name;
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/manifest") << manifest;
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void. The path is
        // returned even when packing failed, with the failure recorded. A name used twice shares
        // one directory and overwrites the earlier stream.
        EXPECT_EQ(0, runPack({"-p", std::to_string(version), "-o", dir + "/stream", dir + "/manifest"}));
        return dir + "/stream";
    }
    std::string sign(std::string const& stream)
    {
        EXPECT_EQ(0, runPack({"--sign", keyDir + "/tester-key.pem", "-o", stream + ".sig", stream}));
        // Tests also build this name themselves as stream + ".sig", so the suffix must stay the
        // same.
        return stream + ".sig";
    }

    void startLead(std::vector<std::string> extra = {})
    {
        std::vector<std::string> argv{World::binary("FlashLead"), "--tp=" + traceFile};
        argv.insert(argv.end(), extra.begin(), extra.end());
        // Returns without waiting for the master to be ready; the callers wait for a log line or
        // for a connection.
        lead = world.spawn("hu-omap", argv, {"HOSTNAME=hu-omap"});
    }
    std::unique_ptr<Process> startAgent(std::string const& node)
    {
        std::vector<std::string> argv{World::binary("FlashAgent"), "--tp=" + traceFile};
        if (node == "hu-omap")
            argv.push_back(kOmapMap);
        return world.spawn(node, argv, {"HOSTNAME=" + node});
    }
    std::unique_ptr<Process> startFake(std::string const& node)
    {
        std::vector<std::string> argv{World::binary("swdl-fake-slave"), "--tp=" + traceFile};
        if (node == "hu-omap")
            argv.push_back(kOmapMap);
        std::unique_ptr<Process> p = world.spawn(node, argv, {"HOSTNAME=" + node});
        // The two lines may come in either order, so two expectations in a fixed order would not
        // do.
        untilBoth(*p, "ready", "slave created");
        return p;
    }
    // Both agents connected to FlashLead.
    void startAgents()
    {
        // Needs a running master: the lines awaited below appear in the log of "hu-omap".
        omap = startAgent("hu-omap");
        jacinto = startAgent("hu-jacinto");
        ASSERT_TRUE(waitSlog("hu-omap", "CORE_OMAP connected"));
        ASSERT_TRUE(waitSlog("hu-omap", "CORE_JACINTO connected"));
    }
    std::unique_ptr<Process> startTester()
    {
        std::unique_ptr<Process> p = world.spawn("local", {World::binary("swdl-tester")});
        EXPECT_TRUE(p->expect("ready", nullptr, kWait));
        EXPECT_TRUE(p->expect("connected", nullptr, kWait));
        return p;
    }

    // The master's temporary module files in the shared memory of "hu-omap".
    std::size_t temporaryFiles()
    {
        std::size_t n = 0;
        for (auto const& e : std::filesystem::directory_iterator(world.nodeDir("hu-omap") + "/shm"))
            n += e.path().extension() == ".file" ? 1 : 0;
        return n;
    }

    // The script of a whole download of stream with its signature.
    static std::string script(std::string const& stream, std::string const& sig, std::size_t block = 4096)
    {
        // The stream must already exist, as its size goes into the download request. "check" comes
        // last, so waiting for "answer check" covers the whole run.
        return "session\nerase\ndownload " + std::to_string(std::filesystem::file_size(stream)) + "\nblocks " + stream +
               " " + std::to_string(block) + " 0\nexit\ncheck " + sig + " 0";
    }

    // The lines of p up to (and with) the first that starts with prefix.
    static std::vector<std::string> until(Process& p, std::string const& prefix)
    {
        std::vector<std::string> out;
        std::string l;
        // Lines read here are consumed and a later call doesn't see them again. The match is by
        // prefix, so "answer block " needs its trailing space to pass over "answer blocks".
        while (p.readLine(l, kWait))
        {
            out.push_back(l);
            if (l.compare(0, prefix.size(), prefix) == 0)
                return out;
        }
        ADD_FAILURE() << "no line " << prefix;
        return out;
    }
    // The lines of p up to the one where both a line starting with a and
    // one starting with b have come, in either order.
    static std::vector<std::string> untilBoth(Process& p, std::string const& a, std::string const& b)
    {
        std::vector<std::string> out;
        bool seenA = false, seenB = false;
        std::string l;
        // The flags are tested before readLine(), so no line beyond the second match is taken from
        // the process or waited for.
        while (!(seenA && seenB) && p.readLine(l, kWait))
        {
            out.push_back(l);
            seenA = seenA || l.compare(0, a.size(), a) == 0;
            seenB = seenB || l.compare(0, b.size(), b) == 0;
        }
        if (!(seenA && seenB))
            ADD_FAILURE() << "no lines " << a << " and " << b;
        return out;
    }
    // The answer to request.
    static std::string answer(Process& p, std::string const& request)
    {
        // Fits requests without arguments, since the whole request is also the prefix of the
        // awaited answer: "exit" waits for "answer exit".
        EXPECT_TRUE(p.writeLine(request));
        std::vector<std::string> const lines = until(p, "answer " + request);
        return lines.empty() ? std::string() : lines.back();
    }
    // Only the answers ("answer ...") among lines.
    static std::vector<std::string> answers(std::vector<std::string> const& lines)
    {
        std::vector<std::string> out;
        for (std::string const& l : lines)
            if (l.compare(0, 7, "answer ") == 0)
                out.push_back(l);
        return out;
    }
    static bool has(std::vector<std::string> const& lines, std::string const& line)
    {
        for (std::string const& l : lines)
            if (l == line)
                return true;
        return false;
    }

    // Counts the records that contain needle, not its occurrences, over the node's whole log so
    // far.
    int slog(std::string const& node, std::string const& needle)
    {
        int n = 0;
        for (plat::test::SlogRecord const& r : world.slog(node))
            n += r.text.find(needle) != std::string::npos ? 1 : 0;
        return n;
    }
    // Older records count as well. To wait for a repeated event, as after an agent's restart, pass
    // the total expected: 2 for the second connection.
    bool waitSlog(std::string const& node, std::string const& needle, int count = 1)
    {
        return fwtest::waitUntil([&] { return slog(node, needle) >= count; }, plat::test::scaledTimeout(kWait));
    }

    // Declared first and so destroyed last, after the processes that were spawned in it.
    World world;
    std::string traceFile;
    std::string keyDir;
    std::unique_ptr<Process> master;
    std::map<std::string, std::unique_ptr<Process>> registries;
    std::unique_ptr<Process> lead, omap, jacinto;
};
} // namespace leadtest

#include <zlib.h>

namespace leadtest
{
// One container of a version-1 stream.
struct SContainer
{
    std::string header; // 9 bytes
    std::string payload;
};

// Same walk as moduleBytes(), but it keeps the protocol header, which becomes element 0.
inline std::vector<SContainer> containersOf(std::string const& v1)
{
    std::vector<SContainer> out;
    std::size_t at = 0;
    while (at + 9 <= v1.size())
    {
        unsigned char const* h = reinterpret_cast<unsigned char const*>(v1.data() + at);
        std::uint32_t const length = h[3] | (h[4] << 8) | (h[5] << 16) | (static_cast<std::uint32_t>(h[6]) << 24);
        // The loop condition keeps at + 9 within the string, so substr() can't throw; a length
        // that runs past the end gives a shorter payload.
        out.push_back({v1.substr(at, 9), v1.substr(at + 9, length)});
        at += 9u + length;
    }
    return out;
}

inline std::string crcOf(std::string const& bytes)
{
    uLong const c = crc32(0L, reinterpret_cast<Bytef const*>(bytes.data()), static_cast<uInt>(bytes.size()));
    std::string out(4, '\0');
    // Lowest byte first: a CRC of 0x11223344 is stored as 44 33 22 11.
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>((c >> (8 * i)) & 0xFF);
    return out;
}

// The version-2 form of a version-1 stream; the CRC of container number
// broken (0 the protocol header) is wrong when broken >= 0.
inline std::string toVersion2(std::string const& v1, int broken = -1)
{
    // v1 must hold at least one container, because element 0 is read without a check.
    std::vector<SContainer> const all = containersOf(v1);
    // The payload of the protocol header is replaced by the single byte 2. These 10 bytes and
    // their CRC stay uncompressed in front of the rest.
    std::string head = all[0].header + std::string(1, '\x02');
    std::string out = head + crcOf(head);
    std::string rest;
    for (std::size_t i = 1; i < all.size(); ++i)
    {
        // The CRC covers header and payload together and is taken before compression.
        std::string const c = all[i].header + all[i].payload;
        std::string crc = crcOf(c);
        // XOR with a nonzero value is sure to change the byte, so the CRC can't match by chance;
        // the container itself stays intact.
        if (static_cast<int>(i) == broken)
            crc[0] = static_cast<char>(crc[0] ^ 0x5A);
        rest += c + crc;
    }
    // compressBound() gives the worst-case size, so compress() has room. It then stores the real
    // length in size, and the resize() below cuts off the unused tail.
    uLongf size = compressBound(static_cast<uLong>(rest.size()));
    std::string z(size, '\0');
    compress(reinterpret_cast<Bytef*>(&z[0]), &size, reinterpret_cast<Bytef const*>(rest.data()),
             static_cast<uLong>(rest.size()));
    z.resize(size);
    return out + z;
}
} // namespace leadtest

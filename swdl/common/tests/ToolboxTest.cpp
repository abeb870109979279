// The toolbox: error texts, path checks, argument splitting, checksums,
// rounding, temporary directory and program starts.
#include "SwdlTestSupport.hpp"

#include <swdl_common/GSwdlToolbox.hpp>

#include <gtest/gtest.h>

#include <ctime>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{
using swdltest::slogCount;

struct SErrorRow
{
    tZyUInt32 code;
    char const* text;
};

// The whole table as it stands.
SErrorRow const kErrorTable[] = {
    {0x0000, "no error"},
    {0x1200, "medium failure"},
    {0x1201, "medium structure"},
    {0x1202, "medium wrong format"},
    {0x1203, "medium missing file"},
    {0x1204, "medium no CRC"},
    {0x1205, "medium no signature"},
    {0x1206, "medium wrong configuration"},
    {0x1208, "CRC error in data"},
    {0x1209, "signature error in data"},
    {0x120A, "error while inflating zlib-compressed data"},
    {0x120B, "error while deflating data (zlib-compression)"},
    {0x120C, "no CPU Tag for all download objects"},
    {0x120D, "wrong CPU Tag, valid are CPU=Intel or CPU=Jacinto"},
    {0x120E, "unspecific error with data/medium"},
    {0x120F, "data error/corrupted data"},
    {0x2000, "MOST device failure"},
    {0x2011, "MOST device not reachable (busy?)"},
    {0x2020, "MOST timeout (no answer)"},
    {0x2100, "MOST communication"},
    {0x2101, "MOST no file file transfer"},
    {0x2102, "MOST security check"},
    {0x2103, "MOST device programming"},
    {0x2201, "MOST memory erase"},
    {0x2202, "MOST memory programming"},
    {0x2300, "MOST new SW"},
    {0x2301, "MOST blockcount"},
    {0x2302, "MOST checksum"},
    {0x2303, "MOST signature"},
    {0x2305, "MOST range"},
    {0x3000, "Reset unexpected"},
    {0x3011, "device not reachable"},
    {0x3012, "device answer"},
    {0x3013, "device communication"},
    {0x3014, "device file transfer"},
    {0x3015, "device security check"},
    {0x3016, "device programming"},
    {0x3017, "device failure"},
    {0x3018, "device memory erase"},
    {0x3019, "device memory programming"},
    {0x3020, "device new SW"},
    {0x3021, "device blockcount"},
    {0x3022, "device memory range"},
    {0x3023, "device activation"},
    {0x3024, "device activation (wrong module)"},
    {0x3025, "device module activation"},
    {0x3026, "device signature activation"},
    {0x3027, "IOC verify/CRC"},
    {0x3028, "DiagIF out of sequence"},
    {0x3029, "SWDL out of memory"},
    {0x302A, "no disk space"},
    {0x302B, "core disconnected"},
    {0x3030, "Error with permissions/access rights"},
    {0x3101, "LOGISTIC_INDEX_OUT_OF_RANGE"},
    {0x3102, "LOGISTIC_NO_FINGERPRINT_SET"},
    {0x3103, "LOGISTIC_NO_CURRENT_MODULE"},
    {0x3104, "LOGISTIC_CRC_OR_SIGNATURE_ERROR"},
    {0x3105, "LOGISTIC_FILE_ERROR"},
    {0x3106, "LOGISTIC_FATAL_ERROR"},
    {0xA302, "CRC_CHECK_ERR of a file"},
};

std::string hexText(tZyUInt32 code)
{
    char b[16];
    std::snprintf(b, sizeof b, "%Xh=", code & 0xFFFFu);
    return b;
}

TEST(SwdlErrorText, WholeTableAndCodesOutsideIt)
{
    for (SErrorRow const& r : kErrorTable)
    {
        std::string const expected =
            hexText(r.code) + r.text + ((r.code & 0x8000u) != 0 ? "(old/unsupported error code)" : "");
        CZyString const got = CGSwdlToolbox::getErrorText(r.code);
        EXPECT_EQ(expected, got.getBuffer());
        EXPECT_LE(got.getByteLength(), 83u) << r.code;
    }
    struct
    {
        tZyUInt32 code;
        char const* text;
    } const others[] = {
        {0x1207, "1207h=??????"},
        {0x3010, "3010h=??????"},
        {0x8000, "8000h=??????"
                 "(old/unsupported error code)"},
        {0x13029, "3029h=??????"},
        {0xA302, "A302h=CRC_CHECK_ERR of a file(old/unsupported error code)"},
        {0x3029, "3029h=SWDL out of memory"},
        {0, "0h=no error"},
    };
    for (auto const& o : others)
    {
        EXPECT_STREQ(o.text, CGSwdlToolbox::getErrorText(o.code).getBuffer());
    }
}

TEST(SwdlToolbox, CheckPathPrefix)
{
    struct
    {
        char const* path;
        char const* prefix;
        bool ok;
    } const rows[] = {
        {"/mnt/data/a", "/mnt/data", true},
        {"/mnt/data2/a", "/mnt/data", false},
        {"/mnt/data/../etc", "/mnt/data", false},
        {"/mnt/data/a", "/mnt/data/", false},
        {"/mnt/data", "/mnt/data", false},
        {"/mnt/data/..", "/mnt/data", false},
        {"/mnt/data/a/../../etc", "/mnt/data", false},
        {"/mnt/data/a/..\\..", "/mnt/data", false},
        {"\\mnt\\data\\a\\b", "/mnt/data", true},
        {"/mnt/data/a..b/..c", "/mnt/data", true},
        {"/any", "", true},
        {"any", "", false},
    };
    for (auto const& r : rows)
    {
        EXPECT_EQ(r.ok, CGSwdlToolbox::CheckPathPrefix(r.path, r.prefix)) << r.path << " " << r.prefix;
    }
}

std::vector<std::string> split(char const* line, int maxArgs, int& count, bool& terminated)
{
    char* argv[64] = {};
    count = CGSwdlToolbox::commandline2SwdlArgv(line, maxArgs, argv);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
    {
        out.push_back(argv[i]);
    }
    terminated = argv[count] == nullptr;
    CGSwdlToolbox::cleanupSwdlArgv(argv, count);
    return out;
}

std::string words(int n)
{
    std::string line;
    for (int i = 1; i <= n; ++i)
    {
        line += (i > 1 ? " w" : "w") + std::to_string(i);
    }
    return line;
}

TEST(SwdlToolbox, CommandLineSplitsAtEverySpace)
{
    std::vector<std::string> twenty;
    for (int i = 1; i <= 20; ++i)
    {
        twenty.push_back("w" + std::to_string(i));
    }
    std::string const line25 = words(25);
    struct
    {
        char const* line;
        int maxArgs;
        std::vector<std::string> args;
    } const rows[] = {
        {"a  b c", 20, {"a", "b", "c"}},
        {"a  b c", 2, {"a", "b"}},
        {" lead x", 20, {"", "lead", "x"}},
        {line25.c_str(), 20, twenty},
        {"", 20, {}},
        {"a", 0, {}},
    };
    for (auto const& r : rows)
    {
        SCOPED_TRACE(r.line);
        int count = -1;
        bool terminated = false;
        EXPECT_EQ(r.args, split(r.line, r.maxArgs, count, terminated));
        EXPECT_EQ(static_cast<int>(r.args.size()), count);
        EXPECT_TRUE(terminated);
    }
    EXPECT_EQ(0, CGSwdlToolbox::commandline2SwdlArgv("a b", 5, nullptr));
}

// The table-driven reflected CRC-32, written out here as the reference.
tZyUInt32 referenceCrc32(std::vector<tZyUInt8> const& data)
{
    static tZyUInt32 table[256];
    static bool built = false;
    if (!built)
    {
        for (tZyUInt32 n = 0; n < 256; ++n)
        {
            tZyUInt32 c = n;
            for (int k = 0; k < 8; ++k)
            {
                c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            table[n] = c;
        }
        built = true;
    }
    tZyUInt32 crc = 0xFFFFFFFFu;
    for (tZyUInt8 b : data)
    {
        crc = table[(crc ^ b) & 0xFFu] ^ (crc >> 8);
    }
    return ~crc;
}

TEST(SwdlToolbox, Checksums)
{
    tZyUInt8 const ff01[] = {0xFF, 0x01};
    tZyUInt32 r = 0;
    EXPECT_EQ(0u, CGSwdlToolbox::CalculateChecksum(CGSwdlToolbox::CHECKSUM_SUM16, ff01, 2, &r));
    EXPECT_EQ(0xFFFEu, r);
    r = 0;
    EXPECT_EQ(0u, CGSwdlToolbox::CalculateChecksum(CGSwdlToolbox::CHECKSUM_SUM8, ff01, 2, &r));
    EXPECT_EQ(0xFFu, r);
    r = 0x1234;
    EXPECT_EQ(0x3027u, CGSwdlToolbox::CalculateChecksum(CGSwdlToolbox::CHECKSUM_CRC16, ff01, 2, &r));
    EXPECT_EQ(0x1234u, r);
    EXPECT_EQ(0x3029u, CGSwdlToolbox::CalculateChecksum(CGSwdlToolbox::CHECKSUM_CRC32, nullptr, 2, &r));
    EXPECT_EQ(0x3029u, CGSwdlToolbox::CalculateChecksum(CGSwdlToolbox::CHECKSUM_SUM8, ff01, 2, nullptr));

    tZyUInt8 const digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    r = 0xFFFFFFFFu;
    EXPECT_EQ(0u, CGSwdlToolbox::CalculateChecksum(CGSwdlToolbox::CHECKSUM_CRC32, digits, 9, &r));
    EXPECT_EQ(0xCBF43926u, r);

    std::mt19937 random(91);
    for (int round = 0; round < 50; ++round)
    {
        std::vector<tZyUInt8> data(random() % 5000);
        for (tZyUInt8& b : data)
        {
            b = static_cast<tZyUInt8>(random());
        }
        tZyUInt32 const expected = referenceCrc32(data);
        tZyUInt32 whole = 0xFFFFFFFFu;
        CGSwdlToolbox::CalculateChecksum(CGSwdlToolbox::CHECKSUM_CRC32, data.data(),
                                         static_cast<tZyUInt32>(data.size()), &whole);
        EXPECT_EQ(data.empty() ? 0xFFFFFFFFu : expected, whole);
        // The running form in two parts, then the finalisation call.
        std::size_t const cut = data.empty() ? 0 : random() % data.size();
        tZyUInt32 running = 0xFFFFFFFFu;
        CGSwdlToolbox::crc32Update(static_cast<tZyUInt32>(cut), running, data.data(), false);
        CGSwdlToolbox::crc32Update(static_cast<tZyUInt32>(data.size() - cut), running, data.data() + cut, false);
        CGSwdlToolbox::crc32Update(0, running, nullptr, true);
        EXPECT_EQ(expected, running);
    }
}

TEST(SwdlToolbox, CeilPowAndLittleEndian)
{
    EXPECT_EQ(2u, CGSwdlToolbox::SwdlCeil(2.0));
    EXPECT_EQ(3u, CGSwdlToolbox::SwdlCeil(2.1));
    EXPECT_EQ(0u, CGSwdlToolbox::SwdlCeil(0.0));
    EXPECT_EQ(1u, CGSwdlToolbox::SwdlPow(2, 0));
    EXPECT_EQ(1024u, CGSwdlToolbox::SwdlPow(2, 10));
    EXPECT_EQ(0u, CGSwdlToolbox::SwdlPow(2, 32)); // wraps
    tZyUInt8 const le[] = {0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(0x12345678u, CGSwdlToolbox::getUInt32LE(le));
    EXPECT_EQ(0x5678u, CGSwdlToolbox::getUInt16LE(le));
    EXPECT_EQ(0x78563412u, CGSwdlToolbox::swap32(0x12345678u));
    EXPECT_EQ(0x3412u, CGSwdlToolbox::swap16(0x1234u));
    EXPECT_EQ(0x1Fu, CGSwdlToolbox::hexStringToUInt("1f"));
    EXPECT_EQ(0x1F0u, CGSwdlToolbox::hexStringToUInt("1fz"));
    EXPECT_EQ(0u, CGSwdlToolbox::hexCharToInt(nullptr));
    EXPECT_NE(0u, CGSwdlToolbox::getTimeMs());
    // The monotonic clock: the process's own CLOCK_MONOTONIC reading, never
    // going back.
    struct timespec mono;
    clock_gettime(CLOCK_MONOTONIC, &mono);
    tZyUInt64 const first = CGSwdlToolbox::getMonotonicMs();
    EXPECT_GE(first, static_cast<tZyUInt64>(mono.tv_sec) * 1000u);
    EXPECT_LE(first, static_cast<tZyUInt64>(mono.tv_sec) * 1000u + 2000u);
    EXPECT_GE(CGSwdlToolbox::getMonotonicMs(), first);
}

class SwdlToolboxFiles : public swdltest::SwdlTest
{
};

TEST_F(SwdlToolboxFiles, TempDirectoryAndDeletion)
{
    CZyString path;
    ASSERT_TRUE(CGSwdlToolbox::getValidTempPath(path));
    EXPECT_STREQ("/tmp", path.getBuffer());
    EXPECT_TRUE(std::filesystem::is_directory(fsRoot() + "/tmp"));
    EXPECT_TRUE(CGSwdlToolbox::getValidTempPath(path)); // exists now
    EXPECT_EQ(1, slogCount(world(), "Temp Path /tmp already exists"));

    std::ofstream(fsRoot() + "/tmp/f") << "12345";
    EXPECT_TRUE(CGSwdlToolbox::fileExists("/tmp/f"));
    EXPECT_EQ(5u, CGSwdlToolbox::getFileSize("/tmp/f"));
    EXPECT_TRUE(CGSwdlToolbox::deleteFile("/tmp/f"));
    EXPECT_FALSE(CGSwdlToolbox::fileExists("/tmp/f"));
    EXPECT_EQ(0u, CGSwdlToolbox::getFileSize("/tmp/f"));
    EXPECT_FALSE(CGSwdlToolbox::deleteFile("/tmp/f"));
    EXPECT_EQ(1, slogCount(world(), "deleteFile: error deleteing file /tmp/f"));

    struct
    {
        char const* name;
        bool ok;
    } const names[] = {{"obj", true}, {"", false}, {".", false}, {"..", false}, {"../x", false}, {"a/b", false}};
    for (auto const& n : names)
    {
        CZyString dump;
        EXPECT_EQ(n.ok, CGSwdlToolbox::makeDumpPath(n.name, "_sd.bin", dump)) << n.name;
        if (n.ok)
        {
            EXPECT_STREQ("/var/obj_sd.bin", dump.getBuffer());
        }
    }
    EXPECT_EQ(5, slogCount(world(), "not dumped: unsafe name"));
}

// The state letter of a process in /proc, or 0 when it is gone.
char processState(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text))
    {
        return 0;
    }
    std::size_t const close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : 0;
}

TEST_F(SwdlToolboxFiles, SpawnPassesTwentyWordsAndLeavesNoZombie)
{
    std::string const out = world().dir() + "/argv.txt";
    // 25 words: the program, the output file and 23 more.
    std::string const line = plat::test::World::binary("swdl_common_argvdump") + " " + out + " " + words(23);
    pid_t const pid = CGSwdlToolbox::SwdlSpawn(line.c_str());
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(fwtest::waitUntil([&] { return std::filesystem::exists(out); }));
    std::ifstream in(out);
    std::vector<std::string> got;
    for (std::string l; std::getline(in, l);)
    {
        got.push_back(l);
    }
    std::vector<std::string> expected;
    for (int i = 1; i <= 18; ++i)
    {
        expected.push_back("w" + std::to_string(i));
    }
    EXPECT_EQ(expected, got); // the program, the file and 18 words: 20 arguments
    EXPECT_TRUE(fwtest::waitUntil([&] { return processState(pid) == 0; })) << "state " << processState(pid);

    EXPECT_EQ(-1, CGSwdlToolbox::SwdlSpawn("/no/such/program -x"));
    EXPECT_EQ(1, slogCount(world(), "Spawnp: error spawning /no/such/program", 3));
    char* none[1] = {nullptr};
    EXPECT_EQ(-1, CGSwdlToolbox::SwdlSpawnp(none, 0));
}
} // namespace

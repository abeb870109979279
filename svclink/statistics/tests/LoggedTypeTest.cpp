// A value logged through a generated interface reaches the multicore console
// as a typed record, once the live hooks are linked.
#include <interfaces/DSIStatistics.hpp>
#include <svclink_tap/MulticoreConsole.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace
{
// The device is a regular file under a fresh MULTICORE_PATH, set before the
// console's first use: the console keeps the path of its first use for the
// process.
std::string const& devicePath()
{
    static std::string const path = []
    {
        char dir[] = "/tmp/svclink_statistics_mcXXXXXX";
        std::string const root = mkdtemp(dir) != nullptr ? dir : "/tmp";
        mkdir((root + "/navi").c_str(), 0755);
        std::ofstream(root + "/navi/M").flush();
        setenv("MULTICORE_PATH", root.c_str(), 1);
        return root + "/navi/M";
    }();
    return path;
}

std::string deviceBytes()
{
    std::ifstream f(devicePath(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
} // namespace

TEST(LoggedType, IsATypedConsoleRecord)
{
    // What this run adds: an earlier run of the test wrote there too.
    std::size_t const before = deviceBytes().size();

    DSIStatistics::DSILogType(9, DSIStatistics::TimeFrame(0x0102030405060708ull, 2), "tf");

    std::string const bytes = deviceBytes().substr(before);
    CMulticoreConsole::SRecordHeader header;
    CMulticoreConsole::SNameBlock names;
    ASSERT_GE(bytes.size(), sizeof header + sizeof names);
    std::memcpy(&header, bytes.data(), sizeof header);
    std::memcpy(&names, bytes.data() + sizeof header, sizeof names);
    EXPECT_EQ(0x308u, header.flags);
    EXPECT_EQ(9, header.traceId);
    EXPECT_EQ(1, names.first);
    EXPECT_EQ(1, names.second);
    std::string const name = std::string("DSIStatistics::TimeFrame tf") + '\0';
    ASSERT_EQ(name.size(), names.nameLength);
    std::size_t const at = sizeof header + sizeof names;
    EXPECT_EQ(name, bytes.substr(at, names.nameLength));
    EXPECT_EQ(std::string("\x08\x07\x06\x05\x04\x03\x02\x01\x02\0\0\0\0\0\0\0", 16),
              bytes.substr(at + names.nameLength));
}

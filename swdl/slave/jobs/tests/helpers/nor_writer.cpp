// The writer of a power-cut round: a framework process with FlashAgent's
// job threads that runs the NOR jobs of a plan through the real factory
// and queues, on the flash images of a test's node, until a power cut of
// the driver kills it or the plan is done.
//   NOR_ROOT=<file root of the test's node> NOR_PLAN=<plan file> [NOR_CUT="bytes=N"|"erase=N"]
// Plan lines: "<job name> <target address hex> <byte size hex> <content file or -> [key=value...]".
// Prints "root <its node's file root> <its world>" first, the cut's "armed", a line
// "result <job name> <code>" per job (the plan stops at the first error),
// then copies the images back and prints "done".
#include "../NorTestKit.hpp"

#include <swdljobs/ZyFlashBase.hpp>

#include <cstdio>
#include <sstream>

namespace
{
namespace fs = std::filesystem;

// The node's flash: its layout and the images with their state files.
void copyFlash(std::string const& from, std::string const& to)
{
    for (char const* dir : {"/etc/devsim", "/var/devsim"})
    {
        if (!fs::exists(from + dir))
        {
            continue;
        }
        fs::create_directories(to + dir);
        for (fs::directory_entry const& e : fs::directory_iterator(from + dir))
        {
            fs::copy_file(e.path(), to + dir + "/" + e.path().filename().string(),
                          fs::copy_options::overwrite_existing);
        }
    }
}

nortest::tBytes readNative(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return nortest::tBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class NorWriter : public nortest::NorTest
{
};

TEST_F(NorWriter, Run)
{
    char const* const root = getenv("NOR_ROOT");
    char const* const plan = getenv("NOR_PLAN");
    char const* const cut = getenv("NOR_CUT");
    ASSERT_TRUE(root != nullptr && plan != nullptr);
    copyFlash(root, fsRoot());
    std::printf("root %s %s\n", fsRoot().c_str(), world().dir().c_str());
    std::fflush(stdout);
    // FlashAgent's first NOR job starts the driver.
    ASSERT_NE(nullptr, CZyFlashBaseMgr::getInstance().GetFlashBase(2, false));
    if (cut != nullptr && *cut != '\0')
    {
        ASSERT_EQ("ok", control(std::string("cut fs1 ") + cut));
        std::printf("armed\n");
        std::fflush(stdout);
    }
    std::ifstream in(plan);
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream words(line);
        std::string name, address, size, content, pair;
        words >> name >> address >> size >> content;
        swdljobtest::tParams params;
        while (words >> pair)
        {
            size_t const eq = pair.find('=');
            params.emplace_back(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
        }
        nortest::tBytes const bytes = content == "-" ? nortest::tBytes() : readNative(content);
        nortest::CNorObject* const o =
            nor(bytes, params, static_cast<tZyUInt32>(std::stoul(address, nullptr, 16)), std::stol(size, nullptr, 16));
        int const code = runJob(o, name, 120000);
        std::printf("result %s %d\n", name.c_str(), code);
        std::fflush(stdout);
        if (code != 0)
        {
            break;
        }
    }
    copyFlash(fsRoot(), root);
    std::printf("done\n");
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "ConfigFile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace
{
class ConfigFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/nrcfgXXXXXX";
        const int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        mPath = tmpl;
    }
    void TearDown() override { std::remove(mPath.c_str()); }
    void write(const std::string& text) { std::ofstream(mPath) << text; }

    std::string mPath;
};

bool hasName(const ConfigFile::NameSet& set, const char* name)
{
    return set.find(CZyString(name)) >= 0;
}

TEST_F(ConfigFileTest, TablesFromAllSections)
{
    write("ignored.Before 1\n"
          "[LOCAL]\n"
          "*.Sound\n"
          "*.\n"
          "audio.Mixer   \t\n"
          "[GLOBAL]\n"
          "media.Player # a comment\n"
          "[global]\n"
          "lower.Case\n"
          "[FORWARD]\n"
          "*\n"
          "[IPC_CHANNELS]\n"
          "20-23\n"
          "30-25\n"
          "70000\n"
          "7\n"
          "[IP_REDIRECTS]\n"
          "127.0.0.1:10.0.0.2\n"
          "127.0.0.1 10.0.0.9\n"
          "10.1.1.1\n"
          "10.1.1.2:999.1.1.1\n"
          "[MASTER_IDS]\n"
          "5 51\n"
          "5:52\n"
          "0 53\n"
          "[BROKEN\n"
          "after.Broken\n");
    testing::internal::CaptureStdout();
    ConfigFile cfg;
    cfg.load(mPath.c_str());
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(1, static_cast<int>(cfg.localPatterns().size()));
    EXPECT_TRUE(hasName(cfg.localPatterns(), "Sound"));
    EXPECT_TRUE(hasName(cfg.localNames(), "audio.Mixer"));
    EXPECT_EQ(1, static_cast<int>(cfg.localNames().size()));
    EXPECT_TRUE(hasName(cfg.globalNames(), "media.Player"));
    EXPECT_FALSE(hasName(cfg.globalNames(), "lower.Case"));
    EXPECT_EQ(1, static_cast<int>(cfg.globalNames().size()));
    EXPECT_TRUE(hasName(cfg.forwardNames(), "*"));

    std::vector<int> channels;
    for (std::uint16_t c : cfg.ipcChannels())
        channels.push_back(c);
    EXPECT_EQ((std::vector<int>{7, 20, 21, 22, 23}), channels);

    ASSERT_EQ(1, static_cast<int>(cfg.ipRedirects().size()));
    EXPECT_EQ(0x0A000002u, cfg.redirect(0x7F000001u));
    EXPECT_EQ(0x0A010101u, cfg.redirect(0x0A010101u));

    const ConfigFile::IdVector* ids = cfg.extendedIdsOf(5);
    ASSERT_NE(nullptr, ids);
    EXPECT_EQ((std::vector<std::uint32_t>{51, 52}), std::vector<std::uint32_t>(ids->begin(), ids->end()));
    EXPECT_EQ(nullptr, cfg.extendedIdsOf(0));
    EXPECT_EQ("mMasterExtendedIds 5: 51\nmMasterExtendedIds 5: 52\n", printed);
}

TEST_F(ConfigFileTest, LocalAndForwardTests)
{
    write("[LOCAL]\n*.Sound\nnav.Map\n[FORWARD]\nmedia.Player\n");
    ConfigFile cfg;
    cfg.load(mPath.c_str());
    struct Case
    {
        const char* name;
        bool local;
    } cases[] = {{"front.Sound", true}, {"rear.Sound", true}, {"Sound", false},
                 {"a.Sound.x", false},  {"nav.Map", true},    {"nav.Route", false}};
    for (const Case& c : cases)
        EXPECT_EQ(c.local, cfg.isLocal(c.name)) << c.name;

    EXPECT_TRUE(cfg.isForwarded("any.Thing")); // not tree mode
    cfg.setTreeMode(true);
    EXPECT_TRUE(cfg.isForwarded("media.Player"));
    EXPECT_FALSE(cfg.isForwarded("any.Thing"));
}

TEST_F(ConfigFileTest, GlobalListMakesEverythingElseLocal)
{
    write("[GLOBAL]\nmedia.Player\n[LOCAL]\nmedia.Player\n");
    ConfigFile cfg;
    cfg.load(mPath.c_str());
    EXPECT_FALSE(cfg.isLocal("media.Player"));
    EXPECT_TRUE(cfg.isLocal("nav.Map"));
}

TEST_F(ConfigFileTest, IpcChannelPoolHandsOutHighestFirst)
{
    write("[IPC_CHANNELS]\n3-5\n");
    ConfigFile cfg;
    cfg.load(mPath.c_str());
    EXPECT_EQ(5, cfg.takeIpcChannel());
    EXPECT_EQ(4, cfg.takeIpcChannel());
    cfg.giveBackIpcChannel(5);
    EXPECT_EQ(5, cfg.takeIpcChannel());
    EXPECT_EQ(3, cfg.takeIpcChannel());
    EXPECT_EQ(-1, cfg.takeIpcChannel());
}

TEST_F(ConfigFileTest, WholeIpcChannelRangeLoadsInLinearTime)
{
    // The CPU time of this thread loading the whole range against an eighth
    // of it, best of seven rounds that take turns: linear gives about 8, one
    // move of the table per channel about 64. Wall time would count the time
    // other processes of a loaded machine hold the cores; the thread's own
    // CPU time is what the load costs.
    auto threadSeconds = []
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    };
    auto loadSeconds = [this, &threadSeconds](const char* range, std::size_t want)
    {
        write(std::string("[IPC_CHANNELS]\n") + range + "\n");
        ConfigFile cfg;
        const double t0 = threadSeconds();
        cfg.load(mPath.c_str());
        const double seconds = threadSeconds() - t0;
        EXPECT_EQ(want, cfg.ipcChannels().size());
        return seconds;
    };
    double eighth = 1e9;
    double whole = 1e9;
    for (int round = 0; round < 7; ++round)
    {
        eighth = std::min(eighth, loadSeconds("0-8191", 8192));
        whole = std::min(whole, loadSeconds("0-65535", 65536));
    }
    EXPECT_LT(whole, 24 * eighth) << whole << " s against " << eighth << " s";
    ConfigFile cfg;
    cfg.load(mPath.c_str());
    EXPECT_EQ(65535, cfg.takeIpcChannel());
    EXPECT_EQ(0, cfg.ipcChannels()[0]);
}

TEST_F(ConfigFileTest, TheDefaultFileIsTheWorldsOwn)
{
    // Two file-system roots, each with its own default file.
    std::vector<std::string> roots;
    for (const char* name : {"nav.Map", "media.Player"})
    {
        char tmpl[] = "/tmp/nrrootXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        roots.push_back(tmpl);
        ASSERT_EQ(0, mkdir((roots.back() + "/etc").c_str(), 0755));
        std::ofstream(roots.back() + ConfigFile::kDefaultPath) << "[LOCAL]\n" << name << "\n";
    }
    const char* const before = std::getenv("PLAT_FS_ROOT");
    const std::string saved = before ? before : "";
    bool local[2][2];
    for (int i = 0; i < 2; ++i)
    {
        setenv("PLAT_FS_ROOT", roots[i].c_str(), 1);
        ConfigFile cfg;
        cfg.load(nullptr);
        local[i][0] = cfg.isLocal("nav.Map");
        local[i][1] = cfg.isLocal("media.Player");
    }
    if (before)
        setenv("PLAT_FS_ROOT", saved.c_str(), 1);
    else
        unsetenv("PLAT_FS_ROOT");
    for (const std::string& r : roots)
        std::filesystem::remove_all(r);
    EXPECT_TRUE(local[0][0]);
    EXPECT_FALSE(local[0][1]);
    EXPECT_FALSE(local[1][0]);
    EXPECT_TRUE(local[1][1]);
}

TEST_F(ConfigFileTest, MissingFileLeavesTablesEmpty)
{
    ConfigFile cfg;
    cfg.load("/nonexistent/nameregistry.cfg");
    EXPECT_TRUE(cfg.localNames().empty());
    EXPECT_TRUE(cfg.ipcChannels().empty());
    EXPECT_TRUE(cfg.isLocal("x.y") == false);
}
} // namespace

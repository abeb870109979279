// The slave's configuration: the node table and the key file in a helper
// process per case; modules, request kinds and flash drivers in this one.
#include "SwdlJobsTestSupport.hpp"

#include <swdl_slave/PSwdlDevCtrlConfig.hpp>

#include <swdl_common/ZySWDLJobCreatorBase.hpp>
#include <swdl_common/ZySWDLUpdateHandler.hpp>

#include <plat/test/World.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
using plat::test::Process;
using plat::test::World;
using swdljobs::fakeController;

struct SProbe
{
    std::vector<std::string> lines;
    pid_t pid = 0;
};

class ConfigProcess : public ::testing::Test
{
protected:
    void SetUp() override { world.enableSlog("local"); }
    // env: e.g. "HOSTNAME=hu-omap"; the output lines up to "done".
    SProbe probe(std::vector<std::string> env, std::vector<std::string> args = {})
    {
        std::vector<std::string> argv{World::binary("swdl_slave_cfgprobe")};
        argv.insert(argv.end(), args.begin(), args.end());
        std::unique_ptr<Process> p = world.spawn("local", argv, env);
        SProbe result;
        result.pid = p->pid();
        std::string line;
        while (p->readLine(line) && line != "done")
        {
            result.lines.push_back(line);
        }
        EXPECT_EQ("done", line);
        EXPECT_EQ(0, p->wait());
        return result;
    }
    int slog(SProbe const& p, std::string const& needle)
    {
        int n = 0;
        for (plat::test::SlogRecord const& r : world.slog("local"))
        {
            if (r.pid == p.pid && r.text.find(needle) != std::string::npos)
            {
                ++n;
            }
        }
        return n;
    }
    World world;
};

std::string hex(tZyUInt32 v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%X", v);
    return b;
}

TEST_F(ConfigProcess, EveryNodeRow)
{
    struct
    {
        char const* node;
        char const* jacinto;
        char const* intelOmap;
        tZyUInt32 offset;
        bool obsolete;
    } const rows[] = {
        {"hu-intel", "/net/hu-jacinto/", "/", 0x10000000, true},
        {"hu-omap", "/net/hu-jacinto/", "/", 0x20000000, false},
        {"hu-master", "/net/hu-slave/", "/", 0x30000000, false},
        {"rse-intel", "/net/rse-jacinto/", "/", 0x40000000, true},
        {"rse-omap", "/net/rse-jacinto/", "/", 0x50000000, false},
        {"rse-master", "/net/rse-slave/", "/", 0x60000000, false},
        {"hu-jacinto", "/", "/net/hu-omap", 0x70000000, false},
        {"hu-slave", "/", "/net/hu-master", 0x80000000, false},
        {"rse-jacinto", "/", "/net/rse-omap", 0x90000000, false},
        {"rse-slave", "/", "/net/rse-master", 0xA0000000, false},
    };
    for (auto const& r : rows)
    {
        SProbe const p = probe({std::string("HOSTNAME=") + r.node});
        ASSERT_EQ(2u, p.lines.size()) << r.node;
        EXPECT_EQ(std::string("cfg jacinto=") + r.jacinto + " intelomap=" + r.intelOmap + " offset=" + hex(r.offset),
                  p.lines[0]);
        // The first data object takes the offset + 1.
        EXPECT_EQ("oid " + hex(r.offset + 1), p.lines[1]) << r.node;
        EXPECT_EQ(r.obsolete ? 1 : 0, slog(p, std::string("[SWDL] CFG: ") + r.node + " is an obsolete HOSTNAME"));
        EXPECT_EQ(1, slog(p, std::string("[SWDL] Prj Config: env: HOSTNAME=") + r.node + ", jacinto=" + r.jacinto));
    }
}

TEST_F(ConfigProcess, ASecondConstructionChangesNothing)
{
    SProbe const p = probe({"HOSTNAME=hu-omap"}, {"--second", "hu-jacinto"});
    ASSERT_EQ(3u, p.lines.size());
    EXPECT_EQ("cfg jacinto=/net/hu-jacinto/ intelomap=/ offset=20000000", p.lines[2]);
}

TEST_F(ConfigProcess, UnknownOrMissingNodes)
{
    SProbe const unknown = probe({"HOSTNAME=hu-atom"}, {"--second", "hu-omap-x"});
    ASSERT_EQ(3u, unknown.lines.size());
    EXPECT_EQ("cfg jacinto=tbd intelomap=tbd offset=0", unknown.lines[0]);
    EXPECT_EQ("oid 1", unknown.lines[1]);
    EXPECT_EQ("cfg jacinto=tbd intelomap=tbd offset=0", unknown.lines[2]);
    EXPECT_EQ(1, slog(unknown, "[SWDL] CFG: hu-atom not a known HOSTNAME"));
    EXPECT_EQ(1, slog(unknown, "[SWDL] CFG: hu-omap-x not a known HOSTNAME"));

    // Known only after the offset was taken: the prefixes, not the offset.
    SProbe const late = probe({"HOSTNAME=nobody"}, {"--second", "hu-omap"});
    ASSERT_EQ(3u, late.lines.size());
    EXPECT_EQ("cfg jacinto=/net/hu-jacinto/ intelomap=/ offset=0", late.lines[2]);

    SProbe const missing = probe({}, {"--unset", "--second", ""});
    ASSERT_EQ(3u, missing.lines.size());
    EXPECT_EQ("cfg jacinto=tbd intelomap=tbd offset=0", missing.lines[0]);
    EXPECT_EQ(2, slog(missing, "[SWDL] CFG:  not a known HOSTNAME"));
}

TEST_F(ConfigProcess, TheKeyFile)
{
    std::string const dir = world.fsRoot("local") + "/etc/swdl";
    std::string const file = dir + "/keys";
    std::string const record2(64, 'a');
    {
        SProbe const absent = probe({"HOSTNAME=hu-omap"}, {"--keys"});
        ASSERT_EQ(3u, absent.lines.size());
        EXPECT_EQ("keys count=3 0=0 1=0 2=", absent.lines[2]);
    }
    std::filesystem::create_directories(dir);
    std::ofstream(file) << "0 " << std::string(272, '1') << "\n2 " << record2 << "\n9 00\n1 xyz\n";
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    {
        SProbe const present = probe({"HOSTNAME=hu-omap"}, {"--keys"});
        ASSERT_EQ(3u, present.lines.size());
        EXPECT_EQ("keys count=3 0=272 1=0 2=" + record2, present.lines[2]);
        EXPECT_EQ(2, slog(present, "line for record"));
        // The texts never reach the log.
        EXPECT_EQ(0, slog(present, record2));
    }
    std::filesystem::permissions(file, std::filesystem::perms::group_read, std::filesystem::perm_options::add);
    {
        SProbe const open = probe({"HOSTNAME=hu-omap"}, {"--keys"});
        ASSERT_EQ(3u, open.lines.size());
        EXPECT_EQ("keys count=3 0=0 1=0 2=", open.lines[2]);
        EXPECT_EQ(2, slog(open, "[SWDL] CFG: key file /etc/swdl/keys refused")); // trace and log line
    }
}

class Config : public swdljobs::JobsTest
{
};

TEST_F(Config, ModulesRequestKindsFlashDriversAndSettings)
{
    CPSwdlDevCtrlConfig config;
    struct
    {
        tZyUInt32 kind;
        std::vector<tZyUInt32> modules;
        char const* text;
    } const kinds[] = {
        {0, {}, "Config for: erequestStartUpdate"},
        {1, {}, "Config for: erequestStartUpdateAfterReset"},
        {2, {1, 2}, "Config for: erequestInitialize"},
        {3, {}, "Config for: erequestStartPreProcessing"},
        {7, {}, "ASSERTION \"Don't know how to configure this function\" failed"},
    };
    for (auto const& k : kinds)
    {
        TZyVector<tZyUInt32> modules;
        config.GetCfgForSwdlDevCtrlFunc(modules, k.kind);
        std::vector<tZyUInt32> got(modules.begin(), modules.end());
        EXPECT_EQ(k.modules, got) << k.kind;
        EXPECT_LT(0, slog(k.text)) << k.kind;
    }

    inService(
        [&]
        {
            std::unique_ptr<CZySWDLComponentBase> creator(config.CreateDevCtrlModule(1, fakeController()));
            EXPECT_NE(nullptr, dynamic_cast<CZySWDLJobCreatorBase*>(creator.get()));
            std::unique_ptr<CZySWDLComponentBase> handler(config.CreateDevCtrlModule(2, fakeController()));
            EXPECT_NE(nullptr, dynamic_cast<CZySWDLUpdateHandler*>(handler.get()));
            EXPECT_EQ(nullptr, config.CreateDevCtrlModule(3, fakeController()));
            EXPECT_EQ(nullptr, config.CreateDevCtrlModule(1, nullptr));
        });
    EXPECT_EQ(1, slog("SWDL_JOB_CREATOR_BASE"));
    EXPECT_EQ(1, slog("SWDL_UPDATEHANDLER"));
    EXPECT_EQ(1, slog("Unknown Module for CPSwdlDevCtrlConfig::CreateDevCtrlModule is 3"));
    EXPECT_LT(0, slog("ASSERTION \"[SWDL] Don't know how to create that module"));
    EXPECT_LT(0, slog("ASSERTION \"[SWDL] CreateDevCtrlModule without a device controller"));

    TZyVector<SFlashDriverConfig> drivers;
    config.getFlashDriverConfigs(drivers);
    ASSERT_EQ(2u, drivers.size());
    for (tZyUInt32 i = 0; i < 2; ++i)
    {
        EXPECT_EQ(i + 1, drivers[i].index);
        EXPECT_STREQ("devf-generic -r -b5 -s0x20000000,64m,,,128k,2,1", drivers[i].startCommand.getBuffer());
        EXPECT_STREQ(i == 0 ? "/dev/fs0" : "/dev/fs1", drivers[i].device.getBuffer());
        EXPECT_EQ(0x10000u, drivers[i].sectorSize);
        EXPECT_EQ(0x800000u, drivers[i].flashSize);
    }

    EXPECT_EQ(3u, CGSwdlDevCtrlConfig::getSecurityLevel());
    EXPECT_EQ(3u, CGSwdlDevCtrlConfig::getKeyCount());
    EXPECT_TRUE(CGSwdlDevCtrlConfig::isPathCheckEnabled());
    EXPECT_TRUE(CGSwdlDevCtrlConfig::isStartAppCheckDisabled());
    EXPECT_STREQ("", CGSwdlDevCtrlConfig::getKey(3).getBuffer());
    EXPECT_LT(0, slog("ASSERTION \"[SWDL] key record number out of range\""));
    // A job may switch the path check off until the next configuration.
    CGSwdlDevCtrlConfig::setPathCheckEnabled(false);
    CPSwdlDevCtrlConfig again;
    EXPECT_TRUE(CGSwdlDevCtrlConfig::isPathCheckEnabled());
}
} // namespace

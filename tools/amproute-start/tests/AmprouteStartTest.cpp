// amproute-start as a process: the library it picks from the coding that
// PageMirror writes into the settings page, and the router it becomes.
#include <cfgpage/SysetShAccObj.h>
#include <toolstest/RunTool.hpp>

#include <plat/fd.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{
using plat::test::Process;
using plat::test::World;
using toolstest::ToolRun;

const int kBound = 30000;

template <class F> bool waitUntil(F f)
{
    for (int i = 0; i < plat::test::scaledTimeout(kBound) / 5; ++i)
    {
        if (f())
            return true;
        usleep(5000);
    }
    return false;
}

class AmprouteStart : public ::testing::Test
{
protected:
    AmprouteStart()
    {
        world.enableSlog("local");
        world.enter();
    }

    // The router stand-in at the router's path in the world's file root.
    void installRouter()
    {
        const std::string bin = world.fsRoot("local") + "/opt/mm/bin";
        ASSERT_EQ(0, system(("mkdir -p '" + bin + "'").c_str()));
        ASSERT_EQ(0, symlink(World::binary("amproute_router").c_str(), (bin + "/dev-ioamp-router").c_str()));
    }

    // The registry, the settings server's stand-in and PageMirror, which
    // writes the page from the stand-in's notifications.
    void startSettings()
    {
        registry = world.spawn("local", {World::binary("nameregistry"), "-d", "-p", "/srv/nameregistry"});
        ASSERT_TRUE(waitUntil(
            []
            {
                const int fd = plat_open("/srv/nameregistry", O_RDONLY);
                if (fd >= 0)
                    plat_close(fd);
                return fd >= 0;
            }));
        standin = world.spawn("local", {World::binary("sysetsrv-standin")});
        ASSERT_TRUE(standin->expect("boot", nullptr, kBound));
        mirror = world.spawn("local", {World::binary("PageMirror")});
        ASSERT_TRUE(standin->expect("register", nullptr, kBound));
    }

    // Coding group 13 with TELEMATIC_ECU (byte 3, bits 5-7) = value, written
    // by PageMirror as change id n.
    void setCoding(unsigned n, unsigned value)
    {
        char group[16];
        std::snprintf(group, sizeof group, "D=000000%02X", (value << 5) & 0xE0);
        ASSERT_TRUE(standin->writeLine("notify " + std::to_string(n) + " 0 0 0 1 0 " + group));
        ASSERT_TRUE(standin->expect("sent", nullptr, kBound));
        ASSERT_TRUE(waitUntil(
            [n]
            {
                SysetShAccObj* obj = nullptr;
                return SysetShAccObj_attach("/sysetpage-lock", &obj) == 0 && obj && obj->changeId >= n;
            }))
            << "page of change " << n;
    }

    ToolRun run(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {World::binary("amproute-start")};
        argv.insert(argv.end(), args.begin(), args.end());
        return toolstest::runTool(world.dir(), argv);
    }

    std::string started(const std::string& library)
    {
        return "argv0 /opt/mm/bin/dev-ioamp-router\nargs -vvv -c " + world.fsRoot("local") + "/opt/mm/lib/" + library +
               "\n";
    }

    // The launcher's log texts (code 20001), and those of the page access (20000).
    std::vector<std::string> logged(int code) const
    {
        std::vector<std::string> out;
        for (auto& r : world.slog("local"))
            if (r.code == code)
            {
                // The log keeps a line end as a blank.
                std::string t = r.text;
                while (!t.empty() && t.back() == ' ')
                    t.pop_back();
                out.push_back(t);
            }
        return out;
    }

    World world;
    std::unique_ptr<Process> registry, standin, mirror;
};

TEST_F(AmprouteStart, LibraryFromCodingAndVariant)
{
    installRouter();
    startSettings();
    setCoding(1, 3);
    ToolRun r = run({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, started("libioamp-router-config-hu-atm-b1.so"));
    const std::string self = World::binary("amproute-start");
    EXPECT_EQ(logged(20001),
              (std::vector<std::string>{self + " get coding for TELEMATIC_ECU_ID result=0, telematicvalue=3",
                                        self + " final lib path /opt/mm/lib/libioamp-router-config-hu-atm-b1.so"}));

    unsigned change = 2;
    for (unsigned v : {0u, 1u, 2u, 4u, 5u, 6u, 7u})
    {
        SCOPED_TRACE(v);
        setCoding(change++, v);
        r = run({"-v", "c1"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, started("libioamp-router-config-hu-c1.so"));
        EXPECT_EQ(logged(20001).back(), self + " final lib path /opt/mm/lib/libioamp-router-config-hu-c1.so");
    }
}

TEST_F(AmprouteStart, OtherOptionsAreLoggedWithTheVariantInForce)
{
    installRouter();
    startSettings();
    setCoding(1, 0);
    const std::string self = World::binary("amproute-start");
    struct Case
    {
        std::vector<std::string> args;
        const char* variant; // in the option's message
    } cases[] = {{{"-x", "-v", "c1"}, "b1"}, {{"-v", "c1", "-x"}, "c1"}};
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.variant);
        const size_t before = logged(20001).size();
        ToolRun r = run(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, started("libioamp-router-config-hu-c1.so"));
        auto log = logged(20001);
        ASSERT_GT(log.size(), before);
        EXPECT_EQ(log[before], self + " not specifying any variant -v b1|c1 -> continue with default " + c.variant);
    }
}

TEST_F(AmprouteStart, MissingPageStartsTheDefaultLibrary)
{
    installRouter();
    ToolRun r = run({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, started("libioamp-router-config-hu-b1.so"));
    auto page = logged(20000);
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(page[0], "SysetPageGetShExt_getValue: Failed to attach to shared memory: cannot attach to shared memory "
                       "page (5)!");
    EXPECT_EQ(logged(20001)[0],
              World::binary("amproute-start") + " get coding for TELEMATIC_ECU_ID result=5, telematicvalue=0");
}

TEST_F(AmprouteStart, NoRouterOrTooLongPathEndsWith255)
{
    ToolRun r = run({"-v", "c1"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");

    installRouter();
    r = run({"-v", std::string(300, 'x')});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(logged(20001).back(), World::binary("amproute-start") + " library path too long");
    // The longest variant that fits still starts.
    const std::string fits(255 - std::string("/opt/mm/lib/libioamp-router-config-hu-.so").size(), 'y');
    r = run({"-v", fits});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, started("libioamp-router-config-hu-" + fits + ".so"));
}
} // namespace

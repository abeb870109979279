// The engineering menu between real processes: sqlstored with and without
// "--eng=" beside the menu service TechMenuHost, whose maker menu the HMI
// client techmenu-probe walks down to the view sqlstored registers.
#include "SqlstoredProcessKit.hpp"

#include <sqlite3.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using plat::test::Process;
using plat::test::World;
using sqlproc::kBound;
using sqlproc::SqlstoredProcessTest;

class SqlstoredEngineeringTest : public SqlstoredProcessTest
{
protected:
    void TearDown() override
    {
        for (std::unique_ptr<Process>* p : {&hmi, &second, &menu})
        {
            if (HasFailure() && *p)
            {
                for (std::string const& t : fwtest::slogTexts(world, (*p)->pid()))
                {
                    std::printf("%d: %s\n", static_cast<int>((*p)->pid()), t.c_str());
                }
            }
            if (*p && (*p)->running())
            {
                (*p)->kill(SIGKILL);
                (*p)->wait();
            }
        }
        SqlstoredProcessTest::TearDown();
    }

    // The menu service with its request traces in the system log.
    void startMenu()
    {
        std::string const tp = world.dir() + "/techmenu.tp";
        std::ofstream(tp) << "ZyTracePersistence 1.1.0\n"
                             "sys_data_engineering_CGEngineeringAppIf ff 04\n";
        menu = world.spawn("local", {World::binary("TechMenuHost"), "--tp=" + tp});
    }

    // A new HMI client that walks the maker menu to /sys/data/dms: the
    // view it is shown there, its lines up to "end".
    std::vector<std::string> walk()
    {
        if (hmi)
        {
            hmi->kill(SIGKILL);
            hmi->wait();
        }
        hmi = world.spawn("local", {World::binary("techmenu-probe"), "--hmi"});
        EXPECT_TRUE(hmi->expect("connected", nullptr, kBound)) << "the HMI client did not connect";
        for (char const* c : {"enter 0", "enter @sys", "enter @data", "enter @dms"})
        {
            hmi->writeLine(c);
        }
        std::string line;
        std::vector<std::string> lines;
        if (!hmi->expect("view\t101\t", &line, kBound))
        {
            return {"no view 101"};
        }
        lines.push_back(line);
        while (hmi->readLine(line, kBound) && line != "end")
        {
            lines.push_back(line);
        }
        return lines;
    }

    int registrations() { return fwtest::countSlog(world, menu->pid(), ">> registerStaticView : /sys/data/dms"); }

    static std::vector<std::string> versionView()
    {
        return {"view\t101\tdms\t1",
                std::string("entry\t6\t100\tSQLite version\tMODE_SELECTABLE\t") + sqlite3_libversion()};
    }

    std::unique_ptr<Process> hmi;
    std::unique_ptr<Process> second;
    std::unique_ptr<Process> menu;
};

TEST_F(SqlstoredEngineeringTest, TheVersionViewIsRegisteredAfterEachConnectAndOnlyWithTheOption)
{
    startMenu();
    // Role Dms without the option, up and answering before the other starts.
    startService("");
    std::unique_ptr<sqlproc::CProbe> plain = probe();
    ASSERT_TRUE(plain->barrier("up"));
    // Role Navi with it.
    char const* const libDir = std::getenv("ZY_LIB_DIR");
    ASSERT_NE(nullptr, libDir);
    second =
        world.spawn("local",
                    {World::binary("sqlstored"), std::string("--confdir=") + libDir,
                     "--mapDms.DSYSDmsSql=Navi.DSYSDmsSql", "--mapDms.DSYSDmsAdministration=Navi.DSYSDmsAdministration",
                     "--mapDms.DSYSOnOff=Navi.DSYSOnOff", "--eng=Engineering"},
                    {"SQLSTORECONFIG_FILE=" + world.dir() + "/sqlstoreconfig.ini"});
    // Its service component comes with the first request.
    std::unique_ptr<sqlproc::CProbe> navi = probe("Navi");
    ASSERT_TRUE(navi->barrier("up"));
    EXPECT_EQ(versionView(), walk());
    // The service without the option registered nothing.
    EXPECT_EQ(1, registrations());

    // A new menu service: the next connect registers the view again.
    menu->kill(SIGKILL);
    menu->wait();
    startMenu();
    EXPECT_EQ(versionView(), walk());
    EXPECT_EQ(1, registrations());
}

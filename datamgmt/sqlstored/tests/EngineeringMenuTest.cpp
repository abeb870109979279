// The engineering menu between real processes: sqlstored with and without
// "--eng=" beside eng-fake, the stand-in of the menu service, which prints
// every static view registered with it.
#include "SqlstoredProcessKit.hpp"

#include <sqlite3.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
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
        for (std::unique_ptr<Process>* p : {&second, &menu})
        {
            if (HasFailure() && *p)
            {
                for (plat::test::SlogRecord const& r : world.slog("local"))
                {
                    if (r.pid == (*p)->pid())
                    {
                        std::printf("%d %lld: %s\n", static_cast<int>(r.pid), static_cast<long long>(r.ns / 1000000),
                                    r.text.c_str());
                    }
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

    std::unique_ptr<Process> startMenu()
    {
        std::unique_ptr<Process> p = world.spawn("local", {World::binary("eng-fake"), "--role", "Eng"});
        EXPECT_TRUE(p->expect("ready", nullptr, kBound)) << "eng-fake did not get ready";
        return p;
    }

    // The clients the menu has connected.
    std::string menuClients()
    {
        std::string line;
        menu->writeLine("clients");
        return menu->expect("clients ", &line, kBound) ? line : "no answer";
    }

    // The one view sqlstored registers, as eng-fake prints it.
    static std::string versionView()
    {
        return std::string("static\t/sys/data/dms\t101\t\t1\t1\t6\t100\tSQLite version\t0\t0\t2\t") +
               sqlite3_libversion();
    }

    std::unique_ptr<Process> second;
    std::unique_ptr<Process> menu;
};

TEST_F(SqlstoredEngineeringTest, TheVersionViewIsRegisteredAfterEachConnectAndOnlyWithTheOption)
{
    menu = startMenu();
    ASSERT_TRUE(menu);
    // Role Dms without the option, up and answering before the other starts.
    startService("");
    std::unique_ptr<sqlproc::CProbe> plain = probe();
    ASSERT_TRUE(plain->barrier("up"));
    // Role Navi with it.
    char const* const libDir = std::getenv("ZY_LIB_DIR");
    ASSERT_NE(nullptr, libDir);
    second = world.spawn(
        "local",
        {World::binary("sqlstored"), std::string("--confdir=") + libDir, "--mapDms.DSYSDmsSql=Navi.DSYSDmsSql",
         "--mapDms.DSYSDmsAdministration=Navi.DSYSDmsAdministration", "--mapDms.DSYSOnOff=Navi.DSYSOnOff", "--eng=Eng"},
        {"SQLSTORECONFIG_FILE=" + world.dir() + "/sqlstoreconfig.ini"});
    // Its service component comes with the first request.
    std::unique_ptr<sqlproc::CProbe> navi = probe("Navi");
    ASSERT_TRUE(navi->barrier("up"));
    std::string line;
    ASSERT_TRUE(menu->expect("static\t", &line, kBound)) << "no view registered";
    EXPECT_EQ(versionView(), line);
    // The service without the option has no proxy: one client, the other.
    EXPECT_EQ("clients 1", menuClients());

    // A new menu service: the next connect registers the view again.
    menu->kill(SIGKILL);
    menu->wait();
    // A connected service may register before the new menu says "ready":
    // the view's line still follows "ready".
    menu = startMenu();
    ASSERT_TRUE(menu->expect("static\t", &line, kBound)) << "no view after the menu came back";
    EXPECT_EQ(versionView(), line);
    EXPECT_EQ("clients 1", menuClients());
}

// The environment data with the real Persistency: stored on a shutdown,
// given back to the next start.
#include "Fixture.hpp"

#include <sys/stat.h>

namespace
{

using namespace program_test;

class PersistenceTest : public ProgramTest
{
protected:
    void startPersistency()
    {
        const std::string base = world.fsRoot("local") + "/var/opt/sys";
        for (size_t i = 1; i <= base.size(); ++i)
            if (i == base.size() || base[i] == '/')
                ::mkdir(base.substr(0, i).c_str(), 0755);
        persistency = world.spawn("local", {World::binary("Persistency"), "--persstate=F"});
    }
    std::unique_ptr<Process> persistency;
};

TEST_F(PersistenceTest, AShutdownStoresTheDataAndTheNextStartGetsThemBack)
{
    startWorld();
    startPersistency();
    startManager({"-v", "2", "-x"});
    {
        Process& p = probe();
        p.writeLine("notify");
        ASSERT_TRUE(see(p, "DriveState 2 5"));
        ASSERT_TRUE(waitLogged("Persistency component connected..."));
        EXPECT_EQ(answer(p, "onoff Shutdown", "responseTriggerNewState"), "responseTriggerNewState 0x80000000 1");
    }
    EXPECT_EQ(exitCode(), 0);
    EXPECT_EQ(logged("Send environment data to persistency..."), 1);
    // The early scope's file of the login "diskwardd", "HDDMgr": Persistency
    // writes it on its own I/O thread, which may come to it after the manager
    // has gone.
    const std::string file = world.fsRoot("local") + "/var/opt/sys/persistence/early/pers_diskwarddHDDMgr";
    struct stat st;
    EXPECT_TRUE(plat::test::waitUntil([&] { return stat(file.c_str(), &st) == 0 && st.st_size > 16; },
                                      plat::test::scaledTimeout(kWait)));

    probes.clear();
    startManager({"-v", "2", "-x"});
    ASSERT_TRUE(waitLogged("Persistency data : debug mode"));
    EXPECT_TRUE(waitLogged("Leave startup operation mode (fg 0x200)"));
    EXPECT_EQ(logged("Persistency data wait timeout expired"), 0);
}

} // namespace

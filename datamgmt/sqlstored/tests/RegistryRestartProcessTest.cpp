// sqlstored under a name registry that is killed and started again: it
// registers its interfaces again by itself, new probes connect and are
// answered, and a probe connected before hears of the service's end.
#include "SqlstoredProcessKit.hpp"

#include <sbclient/test/RegistryRestart.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>

using sqlproc::CProbe;

TEST_F(SqlstoredProcessTest, RegistersAgainAfterEachRestart)
{
    startService("[general]\n");
    std::unique_ptr<CProbe> old = probe();
    ASSERT_TRUE(old);
    ASSERT_TRUE(old->barrier("before"));
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE("restart " + std::to_string(round));
        ASSERT_TRUE(registry->kill(SIGKILL));
        registry->wait();
        registry = fwtest::startNameregistry(world);
        ASSERT_TRUE(registry);
        EXPECT_TRUE(sbtest::listedWithin({"Dms.DSYSDmsSql", "Dms.DSYSDmsAdministration", "Dms.DSYSOnOff"}, 3000))
            << "sqlstored did not register again";
        EXPECT_EQ(1, sbtest::registered("Dms.DSYSDmsSql"));
        std::unique_ptr<CProbe> later = probe();
        ASSERT_TRUE(later);
        EXPECT_TRUE(later->barrier("after")) << "a probe started after the restart got no answer";
        EXPECT_TRUE(old->barrier("again"));
    }
    ASSERT_TRUE(sbtest::disconnectArmedWithin(old->process().pid(), 3000, 6)) << "the old probe did not re-arm";
    ASSERT_TRUE(service->kill(SIGKILL));
    service->wait();
    std::string line;
    EXPECT_TRUE(old->take("disconnected DSYSDmsSql", line)) << "the old probe was not told";
}

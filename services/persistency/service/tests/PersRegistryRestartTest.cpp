// Persistency under a name registry that is killed and started again: it
// registers its interfaces again by itself, new clients connect, and a
// client connected before hears of the program's end.
#include "PersProgramKit.hpp"

#include <sbclient/test/RegistryRestart.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>

namespace
{
class PersRegistryRestart : public persprog::PersProgramBase
{
};
} // namespace

TEST_F(PersRegistryRestart, RegistersAgainAfterEachRestart)
{
    std::unique_ptr<persprog::Process> program;
    std::unique_ptr<persprog::CLines> old = loggedIn(program, {});
    ASSERT_TRUE(old != nullptr);
    std::vector<std::string> const names = {"Persistency.DSYSPersistency", "Persistency.DSYSPersistencyAdmin",
                                            "Persistency.DSYSOnOff"};
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE("restart " + std::to_string(round));
        ASSERT_TRUE(mRegistry->kill(SIGKILL));
        mRegistry->wait();
        mRegistry = fwtest::startNameregistry(mWorld, persprog::kBound);
        ASSERT_TRUE(mRegistry != nullptr);
        EXPECT_TRUE(sbtest::listedWithin(names, 3000)) << "Persistency did not register again";
        EXPECT_EQ(1, sbtest::registered("Persistency.DSYSPersistency"));
        std::unique_ptr<persprog::CLines> later = client();
        ASSERT_TRUE(later != nullptr) << "a client started after the restart never connected";
        EXPECT_TRUE(later->see("onoff FullyOperable"));
    }
    ASSERT_TRUE(sbtest::disconnectArmedWithin(old->process->pid(), 3000, 6)) << "the old client did not re-arm";
    ASSERT_TRUE(program->kill(SIGKILL));
    program->wait();
    EXPECT_TRUE(old->see("client disconnected")) << "the old client was not told";
}

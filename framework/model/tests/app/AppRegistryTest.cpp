// The export registration of an application's start-up through the real
// sender thread to the real name registry.
#include <testkit/FrameworkTest.hpp>

#include <plat/test/World.hpp>

#include <sbclient/SBClient.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using plat::test::Process;
using plat::test::World;

int const kWait = 20000;
char const* const kExport = "App.ZyRootService";

class AppRegistry : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mWorld.enableSlog("local");
        mWorld.enter();
        mRegistry = mWorld.spawn("local", {World::binary("nameregistry"), "-d", "-p", "/srv/nameregistry"});
        // The registry's start-up takes its time on a loaded machine.
        ASSERT_TRUE(fwtest::waitUntil([this] { return (mHandle = SBOpen("/srv/nameregistry")) >= 0; }, kWait));
    }

    void TearDown() override
    {
        if (mHandle >= 0)
            SBClose(mHandle);
    }

    bool attachable()
    {
        SConnectionInfo info;
        return SBAttachInterface(mHandle, kExport, 1, 0, &info) == 0;
    }

    int slogCount(std::string const& needle)
    {
        int count = 0;
        for (plat::test::SlogRecord const& record : mWorld.slog("local"))
            count += record.text.find(needle) != std::string::npos ? 1 : 0;
        return count;
    }

    World mWorld;
    std::unique_ptr<Process> mRegistry;
    int mHandle = -1;
};

TEST_F(AppRegistry, TheBootOrTheCallRegistersTheExportsOnce)
{
    // Registration requests the sender thread took, and its registrations.
    std::string const request = "REQUEST_DSI_REGISTER";
    std::string const registered = "Registering   multiple  interfaces succeeded";
    struct SCase
    {
        std::vector<std::string> args;
        bool callRegister;
    };
    SCase const cases[] = {
        // Registered after the boot, by the root service.
        {{"--dsiwaitforboot=1"}, false},
        // Nothing until registerDSIExports.
        {{"--dsiwaitforboot=1", "--boot=suppress"}, true},
        // Without the wait the start-up registers at once.
        {{}, false},
    };
    for (SCase const& c : cases)
    {
        SCOPED_TRACE(c.args.empty() ? std::string("no wait") : c.args.back());
        int const requestsBefore = slogCount(request);
        int const registeredBefore = slogCount(registered);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), World::binary("fw_app_dsiroot"));
        std::unique_ptr<Process> p = mWorld.spawn("local", args);
        ASSERT_TRUE(p->expect("boot 0 ", nullptr, kWait));
        if (c.callRegister)
        {
            EXPECT_FALSE(attachable());
            ASSERT_TRUE(p->writeLine("register"));
            ASSERT_TRUE(p->expect("registering", nullptr, kWait));
        }
        EXPECT_TRUE(fwtest::waitUntil([this] { return attachable(); }, kWait));
        ASSERT_TRUE(p->writeLine("quit"));
        EXPECT_TRUE(p->expect("exit 0", nullptr, kWait));
        EXPECT_EQ(0, p->wait(kWait));
        // The exit withdrew the exports; a second request would have been logged.
        EXPECT_FALSE(attachable());
        EXPECT_EQ(1, slogCount(request) - requestsBefore);
        EXPECT_EQ(1, slogCount(registered) - registeredBefore);
    }
}
} // namespace

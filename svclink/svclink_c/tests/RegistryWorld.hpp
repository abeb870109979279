// A fresh world with the real name registry daemon serving /srv/nameregistry.
#pragma once

#include <plat/test/World.hpp>
#include <sbclient/SBClient.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

namespace sctest
{
class RegistryWorld : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enableSlog("local");
        world.enter();
        startRegistry();
    }

    // Up once a handle opens and answers.
    void startRegistry()
    {
        registry = world.spawn("local", {plat::test::World::binary("nameregistry"), "-d", "-p", "/srv/nameregistry"});
        for (int i = 0; i < 400; ++i)
        {
            const int h = SBOpen("/srv/nameregistry");
            if (h >= 0)
            {
                std::uint16_t channel = 0;
                const int r = SBGetIPCChannel(h, &channel);
                SBClose(h);
                if (r != -1)
                    return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        FAIL() << "nameregistry did not come up";
    }

    plat::test::World world;
    std::unique_ptr<plat::test::Process> registry;
};
} // namespace sctest

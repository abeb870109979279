// A fresh world with the real name registry daemon serving /srv/nameregistry.
#pragma once

#include <plat/fd.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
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
        registry = world.spawn("local", {plat::test::World::binary("nameregistry"), "-d", "-p", "/srv/nameregistry"});
        for (int i = 0; i < 400; ++i)
        {
            const int fd = plat_open("/srv/nameregistry", O_RDONLY);
            if (fd >= 0)
            {
                plat_close(fd);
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

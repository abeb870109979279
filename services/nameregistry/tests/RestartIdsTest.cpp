// A registry killed and started again on its node: its ids begin past the
// ones its predecessor gave, which the parties that outlived it still hold.
#include <plat/neutrino.h>
#include <plat/test/World.hpp>
#include <sbclient/test/RegistryRestart.hpp>

#include <gtest/gtest.h>

#include <cstdint>

TEST(RegistryRestartIds, ARestartedRegistryGivesIdsPastItsPredecessors)
{
    plat::test::World world;
    world.enter();
    sbtest::RestartedRegistry registry(world);
    int const chid = plat_channel_create(PLAT_NTO_CHF_PRIVATE);
    ASSERT_GE(chid, 0);
    // first start: the documented first ids; each start after: one run further
    std::uint32_t const expected[][2] = {{500001u, 100001u}, {1548577u, 1148577u}, {2597153u, 2197153u}};
    for (auto const& ids : expected)
    {
        ASSERT_TRUE(registry.start());
        int const h = SBOpen("/srv/nameregistry");
        ASSERT_GE(h, 0);
        SPartyID server;
        ASSERT_EQ(0, SBRegisterInterface(h, "main.Kept", 1, 0, chid, &server));
        EXPECT_EQ(ids[0], server.low);
        EXPECT_EQ(1000u, server.high);
        SConnectionInfo info;
        ASSERT_EQ(0, SBAttachInterface(h, "main.Kept", 1, 0, &info));
        EXPECT_EQ(ids[1], info.clientId.low);
        SBClose(h);
        registry.kill();
    }
    plat_channel_destroy(chid);
}

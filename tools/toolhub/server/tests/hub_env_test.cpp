// The environment block in shared memory.
#include "hub_fixture.hpp"

#include "toolhub_internal.h"

#include <unistd.h>

using namespace hubtest;

namespace
{
std::string block(const std::string& entries, int32_t count)
{
    std::string b = "ENYD";
    b.append(reinterpret_cast<const char*>(&count), 4);
    return b + entries + "DYNE";
}
} // namespace

TEST_F(Hub, EnvBlockLayoutAndErrors)
{
    const std::string name = "toolhub_" + std::to_string(getpid()) + ".env";
    EXPECT_EQ(ENOSYS, toolhub_sysinit_env_AddEnv("p", "k", "v"));
    EXPECT_EQ(ENOSYS, toolhub_sysinit_env_Commit());
    ASSERT_EQ(0, toolhub_sysinit_env_Initialize());
    EXPECT_EQ(std::string(12, '\0'), shmFile(name));
    ASSERT_EQ(0, toolhub_sysinit_env_AddEnv("p1", "k1", "v1"));
    ASSERT_EQ(0, toolhub_sysinit_env_AddEnv("p2", "k2", "v2"));
    EXPECT_EQ(std::string(12, '\0'), shmFile(name)); // staged only
    ASSERT_EQ(0, toolhub_sysinit_env_Commit());
    EXPECT_EQ(block(std::string("k1_p1\tv1\0k2_p2\tv2\0", 18), 2), shmFile(name));
    // The commit reset the block; the object stays until the next one.
    EXPECT_EQ(ENOSYS, toolhub_sysinit_env_AddEnv("p", "k", "v"));
    ASSERT_EQ(0, toolhub_sysinit_env_Initialize());
    EXPECT_EQ(EAGAIN, toolhub_sysinit_env_Initialize());
    EXPECT_TRUE(logged("[toolhub: toolhub_sysinit_env_Initialize] error EAGAIN"));
    EXPECT_TRUE(logged("[toolhub: toolhub_sysinit_env_AddEnv] error ENOSYS"));
    EXPECT_EQ(ENOSYS, toolhub_sysinit_env_Commit()); // the error reset it
    EXPECT_TRUE(logged("[toolhub: toolhub_sysinit_env_RemapShmem] error ENOSYS"));
}

TEST_F(Hub, EnvBlockGrowsPastItsFirstBuffer)
{
    const std::string name = "toolhub_" + std::to_string(getpid()) + ".env";
    ASSERT_EQ(0, toolhub_sysinit_env_Initialize());
    std::string want;
    const std::string value(700, 'v');
    for (int i = 0; i < 5; ++i)
    {
        const std::string k = "k" + std::to_string(i);
        ASSERT_EQ(0, toolhub_sysinit_env_AddEnv("p", k.c_str(), value.c_str()));
        want += k + "_p\t" + value + std::string(1, '\0');
    }
    ASSERT_EQ(0, toolhub_sysinit_env_Commit());
    EXPECT_EQ(block(want, 5), shmFile(name));
}

TEST_F(Hub, HubWithoutConfigurationPublishesAnEmptyBlock)
{
    auto hub = start();
    EXPECT_EQ(block("", 0), shmFile("toolhub_" + std::to_string(hub->pid()) + ".env"));
}

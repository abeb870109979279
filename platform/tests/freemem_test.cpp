// The node's free memory: the world file first, the machine's figure else.
#include <plat/freemem.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

TEST(FreeMemory, WorldFileOverridesTheMachineFigureOnEveryCall)
{
    plat::test::World w;
    const uint64_t machine = plat_free_memory();
    EXPECT_GT(machine, 0u);
    struct
    {
        const char* text;
        uint64_t value;
    } rows[] = {{"1000\n", 1000u}, {"8589934592", 8589934592ull}, {"12abc", 0u}, {"", 0u}, {"-5", 0u}};
    const std::string file = w.nodeDir("local") + "/free-memory";
    for (auto& r : rows)
    {
        std::remove(file.c_str()); // writeFile appends
        w.writeFile("local", "free-memory", r.text);
        EXPECT_EQ(plat_free_memory(), r.value) << r.text;
    }
    std::remove(file.c_str());
    EXPECT_GT(plat_free_memory(), 0u);
}

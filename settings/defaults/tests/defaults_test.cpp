// The settings defaults: the built-in table, functions and fields resolved
// inside their group or block, and a table file (read by a helper process,
// since the table is read once per process).
#include <sysetdefaults/SysetDefaults.h>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using plat::test::World;

namespace
{

struct Known
{
    uint32_t id;
    uint32_t size;
    uint16_t version;
};

} // namespace

TEST(SysetDefaults, TheBuiltInTableKnowsKeysGroupsAndTheAdjustBlock)
{
    const Known known[] = {
        {0x800007F4u, 2036, 2}, // the adjust block
        {0x820C0002u, 2, 2},    // a field of it
        {0x00000007u, 150, 0x0600}, {0x0000003Fu, 4, 0x0600}, {0x0000003Eu, 1, 0x0600},
        {0x42820808u, 1, 0x0600}, // group 5, position 65, bit field
        {0x67000005u, 5, 0x0600}, // group 14, five bytes
        {0xF0002000u, 8, 0},        {0xF000201Du, 8, 0},      {0xF0005001u, 256, 0},
        {0xF0004102u, 2, 0},        {0xE0000005u, 1, 0},      {0xEFFFFF02u, 4, 0},
        {0xFFFFFF0Bu, 3, 0},
    };
    for (const Known& k : known)
    {
        EXPECT_EQ(1, sysetDefaults_isValidId(k.id)) << std::hex << k.id;
        EXPECT_EQ(k.size, sysetDefaults_getSizeById(k.id)) << std::hex << k.id;
        EXPECT_EQ(k.version, sysetDefaults_getDataVersionById(k.id)) << std::hex << k.id;
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        ASSERT_EQ(0, sysetDefaults_getBuffer(k.id, &data, &length, 0)) << std::hex << k.id;
        EXPECT_EQ(k.size, length);
        EXPECT_EQ(std::vector<uint8_t>(length, 0), std::vector<uint8_t>(data, data + length));
    }
    const uint32_t unknown[] = {
        0x00000000u, 0x00000012u, 0xF0002020u, 0xFFFFFFFFu,
        0x67000006u, // six bytes run past group 14
        0x44832008u, // group 9, position 100: past its 100 bytes
        0x87F40001u, // offset 2036 lies past the adjust block
        0x49000008u, // group 18 does not exist
    };
    for (uint32_t id : unknown)
    {
        EXPECT_EQ(0, sysetDefaults_isValidId(id)) << std::hex << id;
        EXPECT_EQ(0u, sysetDefaults_getSizeById(id)) << std::hex << id;
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(1, sysetDefaults_getBuffer(id, &data, &length, 0)) << std::hex << id;
    }
    uint32_t length = 0;
    EXPECT_EQ(2, sysetDefaults_getBuffer(0xF0004102u, nullptr, &length, 0));
}

TEST(SysetDefaults, ATableFileReplacesTheBuiltInTable)
{
    World w;
    w.writeFile("local", "defaults.txt",
                "# id size version default valid\n"
                "0xF0004102 2 0 0102 1\n"
                "0x00000005 4 0x0301 a1a2a3a4 1   # a group\n"
                "0xF0004103 1 0 - 1\n"
                "0xF0004104 1 0 abcd 1\n"
                "0xF0004105 1 0 00 0\n"
                "0xF0004106 1 0 zz 1\n"
                "0xF0004107 70000 0 - 1\n"
                "0xF0004108 1\n");
    auto p = w.spawn("local",
                     {World::binary("sysetdefaults_query"), "0xF0004102", "0x42800808", "0x62800802", "0xF0004103",
                      "0xF0004104", "0xF0004105", "0xF0004106", "0xF0004107", "0x800007F4"},
                     {"SYSET_DEFAULTS_FILE=" + w.nodeDir("local") + "/defaults.txt"});
    const char* expected[] = {
        "0xF0004102 size=2 version=0x0000 valid=1 buffer=0 01 02",
        "0x42800808 size=1 version=0x0301 valid=1 buffer=0 a2", // position 1 of group 5
        "0x62800802 size=2 version=0x0301 valid=1 buffer=0 a2 a3",
        "0xF0004103 size=1 version=0x0000 valid=1 buffer=1",       // no default
        "0xF0004104 size=1 version=0x0000 valid=1 buffer=0 ab cd", // longer than its size: given as it is
        "0xF0004105 size=1 version=0x0000 valid=0 buffer=0 00",
        "0xF0004106 size=0 version=0x0000 valid=0 buffer=1", // bad line skipped
        "0xF0004107 size=0 version=0x0000 valid=0 buffer=1", // size beyond 65535 skipped
        "0x800007F4 size=0 version=0x0000 valid=0 buffer=1", // the built-in table is not used
    };
    for (const char* line : expected)
    {
        std::string got;
        ASSERT_TRUE(p->readLine(got));
        EXPECT_EQ(line, got);
    }
    EXPECT_EQ(0, p->wait());
}

#include "Wire.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
struct CodeCase
{
    std::uint32_t code;
    const char* name;
    int size;
};

TEST(Wire, CommandCodesNamesAndRequestSizes)
{
    const CodeCase cases[] = {
        {0xC1180500u, "DCMD_FND_REGISTER_INTERFACE", 280},
        {0xC0100501u, "DCMD_FND_UNREGISTER_INTERFACE", 16},
        {0xC1080502u, "DCMD_FND_ATTACH_INTERFACE", 264},
        {0xC0100503u, "DCMD_FND_DETACH_INTERFACE", 16},
        {0xC0200504u, "DCMD_FND_NOTIFY_SERVER_DISCONNECT", 32},
        {0xC1180505u, "DCMD_FND_NOTIFY_SERVER_AVAILABLE", 280},
        {0xC0080505u, "DCMD_FND_NOTIFY_SERVER_AVAILABLE_EX", 8},
        {0xC0200506u, "DCMD_FND_NOTIFY_CLIENT_DETACH", 32},
        {0xC0080507u, "DCMD_FND_CLEAR_NOTIFICATION", 8},
        {0xC1040508u, "DCMD_FND_GET_INTERFACELIST", 260},
        {0xC0140509u, "DCMD_FND_NOTIFY_INTERFACELIST_CHANGE", 20},
        {0xC108050Au, "DCMD_FND_MATCH_INTERFACELIST", 264},
        {0xC114050Bu, "DCMD_FND_NOTIFY_INTERFACELIST_MATCH", 276},
        {0xC018050Cu, "DCMD_FND_REGISTER_INTERFACE_EX", 24},
        {0xC120050Du, "DCMD_FND_REGISTER_INTERFACE_GROUPID", 288},
        {0xC008051Eu, "DCMD_FND_REGISTER_MASTER_INTERFACE_EX", 8},
        {0x0000051Fu, "DCMD_FND_MASTER_PING", 0},
        {0xC00C0520u, "DCMD_FND_MASTER_PING_ID", 12},
        {0xC0300521u, "DCMD_FND_NOTIFY_EXTENDED_SERVER_DISCONNECT", 48},
        {0xC0300522u, "DCMD_FND_NOTIFY_EXTENDED_CLIENT_DETACH", 48},
        {0xC1180523u, "DCMD_FND_ATTACH_INTERFACE_EXTENDED", 280},
        {0xC1280524u, "DCMD_FND_ATTACH_INTERFACE_EXTENDED_SUB", 296},
        {0xC1080525u, "DCMD_FND_GET_SERVER_INFORMATION", 264},
        {0xC1180526u, "DCMD_FND_GET_SERVER_INFORMATION_EXTENDED", 280},
        {0xC0040527u, "DCMD_FND_GET_IPC_CHANNEL", 4},
    };
    for (const CodeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.name, Wire::commandName(c.code));
        EXPECT_TRUE(Wire::isKnownCommand(c.code));
        EXPECT_EQ(c.size, Wire::requestSize(c.code));
    }
    EXPECT_STREQ("<UNKNOWN DCMD>", Wire::commandName(0xC0040528u));
    EXPECT_FALSE(Wire::isKnownCommand(0xC0040528u));
}

TEST(Wire, ResultNames)
{
    EXPECT_STREQ("FNDOK", Wire::resultName(0));
    EXPECT_STREQ("FNDBadArgument", Wire::resultName(7));
    EXPECT_STREQ("FNDInternalError", Wire::resultName(12));
    EXPECT_STREQ("FND???", Wire::resultName(13));
    EXPECT_STREQ("FND???", Wire::resultName(-1));
}

struct DescriptorCase
{
    const char* what;
    std::uint16_t major, minor;
    std::vector<std::uint8_t> name; // bytes of the name field
    int fieldBytes;
    bool valid;
    const char* parsed;
};

std::vector<std::uint8_t> text(const char* s, std::size_t field)
{
    std::vector<std::uint8_t> v(field, 0);
    std::memcpy(v.data(), s, std::min(field, std::strlen(s)));
    return v;
}

TEST(Wire, DescriptorRules)
{
    const std::string n255(255, 'a'), n256(256, 'a');
    const DescriptorCase cases[] = {
        {"plain", 1, 0, text("media.Player", 256), 256, true, "media.Player"},
        {"version 0.0", 0, 0, text("media.Player", 256), 256, false, "media.Player"},
        {"version 0.1", 0, 1, text("a.b", 256), 256, true, "a.b"},
        {"tab and newline allowed", 1, 0, text("a\tb\n", 256), 256, true, "a\tb\n"},
        {"control character", 1, 0,
         text("a\x01"
              "b",
              256),
         256, false,
         "a\x01"
         "b"},
        {"DEL", 1, 0, text("a\x7f", 256), 256, false, "a\x7f"},
        {"byte 0x80", 1, 0, text("a\x80", 256), 256, false, "a\x80"},
        {"255 characters", 1, 0, text(n255.c_str(), 256), 256, true, n255.c_str()},
        {"256 characters fill the field", 1, 0, text(n256.c_str(), 256), 256, false, n256.c_str()},
        {"256 characters, NUL after them", 1, 0, text(n256.c_str(), 264), 264, true, n256.c_str()},
        {"257 characters in a longer field", 1, 0, text((n256 + "b").c_str(), 264), 264, false, n256.c_str()},
    };
    for (const DescriptorCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> raw;
        raw.push_back(static_cast<std::uint8_t>(c.major));
        raw.push_back(static_cast<std::uint8_t>(c.major >> 8));
        raw.push_back(static_cast<std::uint8_t>(c.minor));
        raw.push_back(static_cast<std::uint8_t>(c.minor >> 8));
        raw.insert(raw.end(), c.name.begin(), c.name.end());
        const Wire::Descriptor d = Wire::getDescriptor(raw.data(), c.fieldBytes);
        EXPECT_EQ(c.valid, d.valid);
        EXPECT_EQ(c.major, d.major);
        EXPECT_EQ(c.minor, d.minor);
        EXPECT_STREQ(c.parsed, d.name);
    }
}

TEST(Wire, ListRecordOf256CharactersHasNoNul)
{
    const std::string n256(256, 'x');
    std::uint8_t rec[260];
    std::memset(rec, 0xEE, sizeof rec);
    Wire::putListRecord(rec, n256.c_str(), 0x0102, 0x0304);
    EXPECT_EQ(0x02, rec[0]);
    EXPECT_EQ(0x01, rec[1]);
    EXPECT_EQ(0x04, rec[2]);
    EXPECT_EQ(0x03, rec[3]);
    EXPECT_EQ('x', rec[259]);
    Wire::putListRecord(rec, "ab", 1, 0);
    EXPECT_EQ('a', rec[4]);
    EXPECT_EQ(0, rec[6]);
    EXPECT_EQ(0, rec[259]); // strncpy pads
}
} // namespace

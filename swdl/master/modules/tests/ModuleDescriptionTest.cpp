// Module descriptions and the objects a module header alone makes.
#include "ModulesTestSupport.hpp"

namespace
{
using namespace swdlmod;

struct SPairsCase
{
    char const* text;
    std::vector<std::pair<std::string, std::string>> pairs;
};

SPairsCase const kPairsCases[] = {
    {"A=1;B=2", {{"A", "1"}, {"B", "2"}}}, {"A=1;B", {{"A", "1"}, {"", ""}}},
    {"A=1;B=", {{"A", "1"}, {"", ""}}},    {"Name=boot;CPU=Intel;", {{"Name", "boot"}, {"CPU", "Intel"}}},
    {"k=;=v;", {{"k", ""}, {"", "v"}}},    {"", {}},
};

TEST(ModuleDescription, PairsOfTheText)
{
    for (SPairsCase const& c : kPairsCases)
    {
        TZyVector<SGSwdl::KeyValue> pairs;
        std::string const t = c.text;
        CHeaderModule::parseDescription(reinterpret_cast<tZyUInt8 const*>(t.data()), static_cast<tZyUInt32>(t.size()),
                                        pairs);
        std::vector<std::pair<std::string, std::string>> got;
        for (SGSwdl::KeyValue const& kv : pairs)
        {
            got.emplace_back(text(kv.key), text(kv.value));
        }
        EXPECT_EQ(c.pairs, got) << c.text;
    }
}

TEST(ModuleDescription, ValuesAndHexValues)
{
    CHeaderModule m(3);
    TZyVector<SGSwdl::KeyValue> pairs;
    std::string const t = "Count=1f;Empty=;Bad=zz;Count=2;";
    CHeaderModule::parseDescription(reinterpret_cast<tZyUInt8 const*>(t.data()), static_cast<tZyUInt32>(t.size()),
                                    pairs);
    m.setParameters(pairs);
    EXPECT_EQ(0x1Fu, m.getValueHex("Count")); // the first pair of a key
    EXPECT_EQ(0u, m.getValueHex("Empty"));
    EXPECT_EQ(0u, m.getValueHex("Bad"));
    EXPECT_EQ(0u, m.getValueHex("Missing"));
    EXPECT_TRUE(m.isAvailableKey("Empty"));
    EXPECT_FALSE(m.isAvailableKey("count")); // case matters
    m.setValueHex("Count", 0xAB0);
    m.setValueHex("New", 0);
    EXPECT_EQ("ab0", param(m.getParameters(), "Count"));
    EXPECT_EQ("0", param(m.getParameters(), "New"));
    EXPECT_EQ(5u, m.getParameters().size());
}

class HeaderOnly : public ModulesTest
{
};

TEST_F(HeaderOnly, TheHeaderTextIsTheObjectUnlessAnAreaIsGiven)
{
    header(1, 0, "Name=boot;CPU=Intel;");
    header(2, 0, "Name=boot;CPU=Omap;AreaSize=1000;");
    std::vector<SRequest> r = owner.intel.requests();
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ("createAndActivate", r[0].kind);
    EXPECT_EQ("boot", text(r[0].object.name));
    EXPECT_EQ(2u, r[0].object.type);
    EXPECT_EQ(20u, r[0].object.size);
    EXPECT_EQ("Name=boot;CPU=Intel;", bytesOf(r[0].object.data));
    EXPECT_EQ(1u, r[0].object.moduleId);
    EXPECT_EQ("Intel", param(r[0].object.parameters, "CPU"));

    created(owner.intel, 1, 0x10);
    r = owner.omap.requests();
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(4096u, r[0].object.size);
    EXPECT_EQ(0u, r[0].object.data.getSize());
}
} // namespace

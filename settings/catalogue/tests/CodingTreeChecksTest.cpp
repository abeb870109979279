#include <catalogue/CodingGroups.hpp>

#include "CodingTreeChecks.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace NSysetMeta;
using namespace CodingTreeChecks;

namespace
{
std::uint8_t const kCodes[] = {0x00, 0x01, 0x02, 0x03, 0x04};
std::uint32_t const kNone = CSysetMetaItemImpl::sNoId;

struct SValue
{
    char const* name;
    std::uint32_t length;
};

// A hand-built group 20 of 4 bytes: functions at byte 0 mask 0x03 and
// byte 1 mask 0x0C, each with values 0 to 3, unless a case changes it.
struct SFixture
{
    tSysetMetaItemPtr root{new CSysetMetaRoot("root", 1u)};
    tSysetMetaItemPtr group;

    void addGroup(std::uint32_t functions)
    {
        group = new CSysetMetaCb("FIXTURE", 20u, functions, SSysetMetaCbInfo{0x3020u, 4u}, kNone);
        root->addChild(group);
    }

    tSysetMetaItemPtr addFunction(char const* name, std::uint32_t id, std::uint32_t length, std::uint32_t capacity,
                                  std::uint32_t values, std::uint32_t link = kNone)
    {
        tSysetMetaItemPtr function(new CSysetMetaCbFunction(name, id, length, capacity, link));
        for (std::uint32_t v = 0; v < values; ++v)
        {
            char const* names[] = {"V0", "V1", "V2", "V3", "V4"};
            function->addChild(tSysetMetaItemPtr(new CSysetMetaCbCondParam(names[v], length, kCodes + v)));
        }
        group->addChild(function);
        return function;
    }
};

tFaults checked(SFixture& fixture)
{
    CSysetMetaItemImpl const& group = *fixture.group;
    fixture.group = nullptr; // only the tree holds it, as after a builder
    return checkCodingGroup(group);
}
} // namespace

TEST(CodingTreeChecks, PassesOnTheBuiltGroups)
{
    tSysetMetaItemPtr root(new CSysetMetaRoot("root", 2u));
    buildCodingGroupTlId(root);
    buildCodingGroupSignature(root);
    EXPECT_TRUE(checkCodingGroups(*root).empty());
    EXPECT_TRUE(checkLinks(*root).empty());
    std::vector<std::uint8_t> const used = usedBits(*root->getChildAt(0));
    EXPECT_EQ(used, std::vector<std::uint8_t>(5, 0xFF));
    EXPECT_EQ(maskWidth(*root->getChildAt(0)->getChildAt(0)), 0u);
}

TEST(CodingTreeChecks, ReportsEachFaultOfAHandBuiltGroup)
{
    struct SFunction
    {
        char const* name;
        std::uint32_t id;
        std::uint32_t length;
        std::uint32_t capacity;
        std::uint32_t values;
    };
    enum EExtra
    {
        eNone,
        eValueWithChild, // a value below A that has a child itself
        eShortValue      // a 1-byte value below the 2-byte A
    };
    struct Case
    {
        char const* what;
        std::vector<SFunction> functions;
        EExtra extra;
        char const* fault; // the first fault expected, or "" for a sound group
    };
    Case const cases[] = {
        {"sound", {{"A", 0x4A000018u, 1u, 4u, 4u}, {"B", 0x4A000860u, 1u, 4u, 4u}}, eNone, ""},
        {"id of another group",
         {{"A", 0x4A800018u, 1u, 4u, 4u}},
         eNone,
         "FIXTURE/A: item id 0x4A800018 names group 21"},
        {"id beyond the group's bytes",
         {{"A", 0x4A002018u, 1u, 4u, 4u}},
         eNone,
         "FIXTURE/A: ends at byte 4, beyond the group"},
        {"overlap",
         {{"A", 0x4A000018u, 1u, 4u, 4u}, {"B", 0x4A000010u, 1u, 2u, 2u}},
         eNone,
         "FIXTURE/B: bit 1 of byte 0 also in A"},
        {"overlap with a multi-byte run",
         {{"A", 0x4A000818u, 1u, 4u, 4u}, {"B", 0x6A000002u, 2u, 0u, 0u}},
         eNone,
         "FIXTURE/B: bit 0 of byte 1 also in A"},
        {"value wider than its mask",
         {{"A", 0x4A000008u, 1u, 3u, 3u}},
         eNone,
         "FIXTURE/A/V2: code wider than the mask"},
        {"capacity above the child count",
         {{"A", 0x4A000018u, 1u, 5u, 4u}},
         eNone,
         "FIXTURE/A: capacity 5 for 4 children"},
        {"value node with children",
         {{"A", 0x4A000008u, 1u, 1u, 0u}},
         eValueWithChild,
         "FIXTURE/A/V: a value with children"},
        {"mask not one run", {{"A", 0x4A000028u, 1u, 2u, 2u}}, eNone, "FIXTURE/A: mask is not one run of bits"},
        {"function name doubled",
         {{"A", 0x4A000008u, 1u, 2u, 2u}, {"A", 0x4A000010u, 1u, 2u, 2u}},
         eNone,
         "FIXTURE/A: name doubled in its group"},
        {"multi-byte value of the wrong length",
         {{"A", 0x6A000002u, 2u, 1u, 0u}},
         eShortValue,
         "FIXTURE/A/V: length 1 in a function of length 2"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        SFixture fixture;
        fixture.addGroup(static_cast<std::uint32_t>(c.functions.size()));
        std::vector<tSysetMetaItemPtr> added;
        for (SFunction const& f : c.functions)
        {
            added.push_back(fixture.addFunction(f.name, f.id, f.length, f.capacity, f.values));
        }
        if (c.extra != eNone)
        {
            tSysetMetaItemPtr v(new CSysetMetaCbCondParam("V", 1u, kCodes));
            added.front()->addChild(v);
            if (c.extra == eValueWithChild)
            {
                v->addChild(tSysetMetaItemPtr(new CSysetMetaCbCondParam("W", 1u, kCodes)));
            }
        }
        added.clear();
        tFaults const faults = checked(fixture);
        if (*c.fault == '\0')
        {
            EXPECT_TRUE(faults.empty()) << faults.front();
            continue;
        }
        ASSERT_FALSE(faults.empty());
        EXPECT_EQ(faults.front(), c.fault);
    }
}

TEST(CodingTreeChecks, ReportsAnExtraReference)
{
    SFixture fixture;
    fixture.addGroup(1u);
    tSysetMetaItemPtr held = fixture.addFunction("A", 0x4A000008u, 1u, 2u, 2u);
    tFaults const faults = checked(fixture);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0], "FIXTURE/A: reference count 2");
}

TEST(CodingTreeChecks, LinksMustNameEachOtherBothWays)
{
    struct Case
    {
        char const* what;
        std::uint32_t keySource;
        std::uint32_t functionLink;
        std::size_t faults;
    };
    // Function A (0x4A000008) and function B (0x4A000010); key 0xE0000009.
    Case const cases[] = {
        {"both ways", 0x4A000008u, 0xE0000009u, 0u},
        {"key names another function", 0x4A000010u, 0xE0000009u, 2u},
        {"function links, key names none", kNone, 0xE0000009u, 1u},
        {"key names a function that does not link back", 0x4A000008u, kNone, 1u},
        {"function links to a missing key", 0x4A000008u, 0xE000000Au, 2u},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        SFixture fixture;
        fixture.root = new CSysetMetaRoot("root", 2u);
        fixture.root->addChild(tSysetMetaItemPtr(new CSysetMetaKey(
            "KEY", 0xE0000009u, 1u, ESysetMetaStorageType::Mirror, ESysetMetaDataType::UInt8, 0, c.keySource, kNone)));
        fixture.addGroup(2u);
        fixture.addFunction("A", 0x4A000008u, 1u, 0u, 0u, c.functionLink);
        fixture.addFunction("B", 0x4A000010u, 1u, 0u, 0u);
        tFaults const faults = checkLinks(*fixture.root);
        std::string text;
        for (std::string const& f : faults)
        {
            text += f + "\n";
        }
        EXPECT_EQ(faults.size(), c.faults) << text;
    }
}

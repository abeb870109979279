#include "PersTestKit.hpp"

#include <persistency/IntfGate.hpp>
#include <persistency/PersClient.hpp>

#include <gtest/gtest.h>

namespace
{
typedef DSYSPersistency::PersistencyPack tRulePack;
std::uint8_t const kRuleOrigin = 4;

tRulePack rulePack(std::uint32_t id, std::uint32_t operation, std::uint32_t index, std::string const& data)
{
    return tRulePack(id, 1, 2, 3, 4, operation, index, persBuffer(data));
}

// The element of an identity in a short text: type, level or data, entries.
std::string describe(CIoSpace& space, std::uint32_t id, std::uint8_t flag)
{
    int const index = space.findIndex(id, flag);
    if (index < 0)
        return "none";
    CIoElement& e = *space.get(index);
    std::string text;
    switch (e.type())
    {
    case CIoElement::TYPE_DEFAULT:
    {
        tZyUInt32 level = 0;
        e.getLevel(level, 0x80);
        text = "default:" + std::to_string(level);
        break;
    }
    case CIoElement::TYPE_DATA:
    {
        CZyBuffer b;
        e.getData(b, 0x80);
        text = "data:" + persBytes(b);
        break;
    }
    case CIoElement::TYPE_RECORD:
        text = "record";
        for (unsigned int i = 0; i < e.entryCount(); ++i)
        {
            SIoRecordEntry entry;
            e.getEntry(i, entry, 0x80);
            text += " " + std::to_string(entry.key) + "=" + std::to_string(entry.value) + ":" + persBytes(entry.buffer);
        }
        break;
    default:
        text = "erased";
    }
    return text + " v" + std::to_string(e.version().v[0]) + "." + std::to_string(e.version().v[1]) + "." +
           std::to_string(e.version().v[2]) + " x" + std::to_string(e.extraByte());
}
} // namespace

TEST(PackRules, ApplyOnePackOfEachOperation)
{
    struct SCase
    {
        char const* name;
        std::vector<tRulePack> packs;
        std::uint8_t flag;
        std::string expected;
    } const cases[] = {
        {"data item", {rulePack(7, 0x2A000000u, 0, "ab")}, 0, "data:ab v2.3.4 x42"},
        {"level item", {rulePack(7, 0x300u, 0, "ignored")}, 0, "default:3 v2.3.4 x0"},
        {"factory-settings bit", {rulePack(7, 0x40u, 0, "fs")}, 1, "data:fs v2.3.4 x0"},
        {"entry, value bits 0 mean 5", {rulePack(7, 4, 9, "e")}, 0, "record 9=5:e v2.3.4 x0"},
        {"entry with value 2", {rulePack(7, 0x204u, 9, "")}, 0, "record 9=2: v2.3.4 x0"},
        {"record header", {rulePack(7, 5, 3, "")}, 0, "record v65535.65535.65535 x0"},
        {"clear entry",
         {rulePack(7, 4, 1, "a"), rulePack(7, 4, 2, "b"), rulePack(7, 6, 1, "")},
         0,
         "record 1=0: 2=5:b v2.3.4 x0"},
        {"clear entry of nothing", {rulePack(7, 6, 1, "")}, 0, "none"},
        {"erase whatever the data",
         {rulePack(7, 0, 0, "a"), rulePack(7, 128, 0, "junk")},
         0,
         "erased v65535.65535.65535 x0"},
        {"erase of nothing", {rulePack(7, 128, 0, "")}, 0, "none"},
        {"unknown operation", {rulePack(7, 3, 0, "a")}, 0, "none"},
    };
    for (SCase const& c : cases)
    {
        CIoSpace space;
        for (tRulePack const& p : c.packs)
            CIntfGate::applyPack(p, space, kRuleOrigin);
        EXPECT_EQ(c.expected, describe(space, 7, c.flag)) << c.name;
    }
}

TEST(PackRules, ApplyOneRecordOfEachOperationAsFactorySettings)
{
    struct SCase
    {
        char const* name;
        std::uint32_t operation;
        std::string expected;
    } const cases[] = {
        {"data", 0x05000000u, "data:d v65535.65535.9 x5"},
        {"level", 0x200u, "default:2 v65535.65535.9 x0"},
        {"entry", 0x304u, "record 6=3:d v65535.65535.65535 x0"},
        {"header", 5, "record v65535.65535.65535 x0"},
        {"clear entry makes an erased entry", 6, "record 6=0:d v65535.65535.65535 x0"},
        {"erase", 128, "erased v65535.65535.65535 x0"},
        {"unknown", 1, "none"},
    };
    for (SCase const& c : cases)
    {
        CIoSpace space;
        DSYSPersistency::PersistencyClientData r;
        r.id = 7;
        r.version = 9;
        r.operation = c.operation;
        r.index = 6;
        r.data = persBuffer("d");
        CIntfGate::applyRecord(r, space, kRuleOrigin);
        EXPECT_EQ(c.expected, describe(space, 7, 1)) << c.name;
        EXPECT_EQ("none", describe(space, 7, 0)) << c.name;
    }
}

TEST(PackRules, ExportOneElementOfEachType)
{
    CIoSpace space;
    SIoVersion v;
    v.v[0] = 1;
    v.v[1] = 2;
    v.v[2] = 3;
    space.put(1, 0, CIoElement::TYPE_DATA, 2)->setData(persBuffer("d"), 2);
    space.put(2, 1, CIoElement::TYPE_DEFAULT, 2)->setLevel(4, 2);
    CIoElement* const rec = space.put(3, 0, CIoElement::TYPE_RECORD, 2);
    rec->setEntry(10, 5, persBuffer("x"), 2);
    rec->setEntry(11, 0, CZyBuffer(), 2);
    rec->setEntry(12, 3, CZyBuffer(), 2);
    space.put(4, 0, CIoElement::TYPE_ERASED, 2);
    for (int i = 0; i < space.count(); ++i)
        space.get(i)->setMeta(v, 0x11, 0, 2);
    struct SRow
    {
        std::uint32_t id;
        std::uint32_t operation;
        std::uint32_t index;
        std::string data;
    } const expected[] = {
        {1, 0x11000000u, 0, "d"},  {2, 0x11000440u, 0, ""},  {3, 0x11000005u, 3, ""},
        {3, 0x11000004u, 10, "x"}, {3, 0x11000304u, 12, ""},
    };
    DSYSPersistency::tPacks packs;
    for (int i = 0; i < space.count(); ++i)
        CIntfGate::exportElement(*space.get(i), 16, kRuleOrigin, packs);
    ASSERT_EQ(sizeof expected / sizeof expected[0], packs.size());
    for (std::size_t i = 0; i < packs.size(); ++i)
    {
        EXPECT_EQ(expected[i].id, packs[i].id) << i;
        EXPECT_EQ(expected[i].operation, packs[i].operation) << i;
        EXPECT_EQ(expected[i].index, packs[i].index) << i;
        EXPECT_EQ(expected[i].data, persBytes(packs[i].data)) << i;
        EXPECT_EQ(16u, packs[i].scope) << i;
        EXPECT_EQ(1, packs[i].versionMajor) << i;
        EXPECT_EQ(3, packs[i].versionPatch) << i;
    }
    // The export is forced: the same elements again give the same packs,
    // and the origin has seen them all.
    DSYSPersistency::tPacks again;
    for (int i = 0; i < space.count(); ++i)
    {
        CIntfGate::exportElement(*space.get(i), 16, kRuleOrigin, again);
        EXPECT_EQ(kRuleOrigin, space.get(i)->seenBits() & kRuleOrigin) << i;
    }
    EXPECT_EQ(packs.size(), again.size());
}

TEST(PackRules, ClientSpacesExportAndApplyBySlotScope)
{
    PersWorld w;
    CIoHandlerNorGuardianHolder holder(&w.config);
    CPersClient client(persKey("Rules", "If"), 0);
    TZyVector<ZyTrackedRef> refs;
    client.collect(refs, CIoSlotMask().setSlot(2).setSlot(3).setSlot(4), &holder);
    DSYSPersistency::tPacks in;
    in.push_back(rulePack(1, 0, 0, "normal"));
    in.back().scope = 1; // slot 2 and slot 3
    in.push_back(rulePack(2, 0x40u, 0, "early fs"));
    in.back().scope = 2; // slot 4
    in.push_back(rulePack(3, 0, 0, "nowhere"));
    in.back().scope = 8;
    CIntfGate::applyPacks(in, client, CIoSlotMask().setSlot(2).setSlot(4), kRuleOrigin);
    DSYSPersistency::tPacks out;
    CIntfGate::exportPacks(out, client, CIoSlotMask().setSlot(2).setSlot(3).setSlot(4), kRuleOrigin);
    ASSERT_EQ(2u, out.size());
    // Highest slot first; the packs keep the scope bit of their slot.
    EXPECT_EQ(2u, out[0].id);
    EXPECT_EQ(2u, out[0].scope);
    EXPECT_EQ(0x40u, out[0].operation);
    EXPECT_EQ(1u, out[1].id);
    EXPECT_EQ(1u, out[1].scope);

    DSYSPersistency::tClientData records;
    CIntfGate::exportClientData({2, 99}, records, client, CIoSlotMask().setSlot(4), kRuleOrigin);
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(2u, records[0].id);
    EXPECT_EQ(255, records[0].profile);
    EXPECT_EQ("early fs", persBytes(records[0].data));
    EXPECT_EQ(99u, records[1].id);
    EXPECT_EQ(320u, records[1].operation);
    EXPECT_EQ(0u, records[1].data.getSize());
    EXPECT_EQ("Rules", std::string(records[1].applicationName.getBuffer()));
}

TEST(PackRules, SummaryListsChecksumsAndSummedEntries)
{
    DSYSPersistency::tPacks packs;
    packs.push_back(rulePack(7, 0, 0, "ab"));
    packs.push_back(rulePack(9, 4, 1, "x"));
    packs.push_back(rulePack(9, 4, 2, "y"));
    packs.push_back(rulePack(9, 5, 2, ""));
    EXPECT_EQ(std::string(" 7:9e83486d 9:2:88b73c9b"), CIntfGate::packSummary(packs).getBuffer());
    EXPECT_EQ(std::string(""), CIntfGate::packSummary(DSYSPersistency::tPacks()).getBuffer());
}

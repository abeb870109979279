/*
 * Checks the rules by which CIntfGate turns packs and client records into elements of a CIoSpace
 * and back. The first tests work on a bare space; later ones go through a CPersClient, whose
 * handlers each give access to the space of one slot. Expected results are mostly short texts:
 * describe() renders one element, and spaces(), rulePacksText() and ruleMaskText() render whole
 * spaces, packs and masks for the table of client operations. In the tables an operation word
 * holds the kind in its low byte beside 0x40, the factory-settings flag, a level or entry value
 * from bit 8 up, and the extra byte in the top eight bits.
 */
#include "PersTestKit.hpp"

#include <persistency/IntfGate.hpp>
#include <persistency/PersClient.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace
{
typedef DSYSPersistency::PersistencyPack tRulePack;
// A single bit, because the export test masks seenBits() with it. The tests write with 1 or 2 and
// describe() reads with 0x80, so those bits do not mix with this one.
std::uint8_t const kRuleOrigin = 4;

tRulePack rulePack(std::uint32_t id, std::uint32_t operation, std::uint32_t index, std::string const& data)
{
    // The 2, 3 and 4 are the version that describe() prints as v2.3.4. A test that cares about the
    // scope overwrites it after the call.
    return tRulePack(id, 1, 2, 3, 4, operation, index, persBuffer(data));
}

// The element of an identity in a short text: type, level or data, entries.
std::string describe(CIoSpace& space, std::uint32_t id, std::uint8_t flag)
{
    // The flag is part of the identity: id 7 with flag 0 and id 7 with flag 1 are separate
    // elements, so asking with the wrong flag gives "none" and not the other element.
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
        // Cleared entries are still counted and printed, with value 0: clearing entry 1 of the
        // entries 1 and 2 gives "1=0: 2=5:b".
        for (unsigned int i = 0; i < e.entryCount(); ++i)
        {
            SIoRecordEntry entry;
            e.getEntry(i, entry, 0x80);
            text += " " + std::to_string(entry.key) + "=" + std::to_string(entry.value) + ":" + persBytes(entry.buffer);
        }
        break;
    // Takes in TYPE_ERASED and whatever else has no case above.
    default:
        text = "erased";
    }
    // The extra byte is printed in decimal, so an operation of 0x2A000000 ends in x42. An element
    // whose version is not set shows 65535 in all three places, as after an erase.
    return text + " v" + std::to_string(e.version().v[0]) + "." + std::to_string(e.version().v[1]) + "." +
           std::to_string(e.version().v[2]) + " x" + std::to_string(e.extraByte());
}
} // namespace

// Each row replays its packs on an empty space and then looks at id 7. 0x204 splits into value 2
// and kind 4; value bits of 0 stand for 5, which is why a plain 4 gives 9=5. A record header
// leaves the version unset, while an entry brings its own. Clearing or erasing by pack needs an
// existing element and otherwise creates nothing.
TEST(PackRules, ApplyOnePackOfEachOperation)
{
    struct SCase
    {
        char const* name;
        // Applied in this order; the clear and erase rows rely on their first packs to make the
        // element.
        std::vector<tRulePack> packs;
        // Flag of the identity to look up, 1 only where the operation carries 0x40.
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
        // A new space for each row, so that no element left by an earlier row can satisfy this
        // one.
        CIoSpace space;
        for (tRulePack const& p : c.packs)
            CIntfGate::applyPack(p, space, kRuleOrigin);
        EXPECT_EQ(c.expected, describe(space, 7, c.flag)) << c.name;
    }
}

// Unlike a pack, a record lands under flag 1 without needing bit 0x40, and its one version number
// fills the last place: v65535.65535.9. Entries leave the version unset. Clearing an entry that
// does not exist creates it with value 0 and keeps the data, 6=0:d, and erasing leaves an erased
// element where a pack would leave none.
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
        // Becomes the key in the entry rows; in the header row it leaves no trace in the element.
        r.index = 6;
        r.data = persBuffer("d");
        CIntfGate::applyRecord(r, space, kRuleOrigin);
        EXPECT_EQ(c.expected, describe(space, 7, 1)) << c.name;
        // The same id under flag 0 must stay absent, whatever the operation.
        EXPECT_EQ("none", describe(space, 7, 0)) << c.name;
    }
}

// Four elements give five packs: one for the data, one for the level, three for the record and
// none for the erased element. The level pack adds up as 0x11 in the top byte, level 4 as 0x400
// and flag 1 as 0x40, together 0x11000440.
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
    // Value 5 travels as 0, so this entry comes out as 0x11000004, while value 3 of entry 12 comes
    // out as 0x11000304.
    rec->setEntry(10, 5, persBuffer("x"), 2);
    // An entry of value 0 yields no pack of its own, yet the header's index still counts it: the
    // header says 3, but only keys 10 and 12 follow.
    rec->setEntry(11, 0, CZyBuffer(), 2);
    rec->setEntry(12, 3, CZyBuffer(), 2);
    space.put(4, 0, CIoElement::TYPE_ERASED, 2);
    // Written with 2, so the kRuleOrigin bit checked at the end is not the one these writes pass.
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
    // Has to be fatal: the loop below indexes expected by the size of packs.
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

// Scope 1 stands for slots 2 and 3, scope 2 for slot 4. A pack has to match a slot by its scope
// and that slot has to be in the mask, so the pack with scope 8 reaches no space and is missing
// from the export.
TEST(PackRules, ClientSpacesExportAndApplyBySlotScope)
{
    PersWorld w;
    CIoHandlerNorGuardianHolder holder(&w.config);
    CPersClient client(persKey("Rules", "If"), 0);
    TZyVector<ZyTrackedRef> refs;
    // Makes the handlers of these slots; a slot that was not collected has no handler and so no
    // space to apply to or export from.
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
    // Id 99 is in no space and still gets a record: 320 is 0x140, which is level 1 with the 0x40
    // flag, and the data is empty. The caller thus finds one record for each id it asked for.
    CIntfGate::exportClientData({2, 99}, records, client, CIoSlotMask().setSlot(4), kRuleOrigin);
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(2u, records[0].id);
    EXPECT_EQ(255, records[0].profile);
    EXPECT_EQ("early fs", persBytes(records[0].data));
    EXPECT_EQ(99u, records[1].id);
    EXPECT_EQ(320u, records[1].operation);
    EXPECT_EQ(0u, records[1].data.getSize());
    // Even the record of an id that was not found carries the application name of the client's
    // key.
    EXPECT_EQ("Rules", std::string(records[1].applicationName.getBuffer()));
}

// A data item shows as id and checksum, 7:9e83486d. The entries of one record merge into a single
// item with their number in the middle, 9:2: for keys 1 and 2; the header pack of kind 5 does not
// count, or it would say 3. Each item starts with a space, and no packs give an empty text.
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

namespace
{
// A client with handlers of slots 2 (normal persistence), 3 (its factory
// settings) and 4 (early persistence); slot 5 has none.
class PackRulesClient
{
public:
    PackRulesClient() : holder(&w.config), client(persKey("Ops", "If"), 0)
    {
        // Slot 5 stays uncollected, so a mask that names it shows whether an operation copes with
        // a missing handler.
        client.collect(refs, CIoSlotMask().setSlot(2).setSlot(3).setSlot(4), &holder);
        inSpace(2,
                [](CIoSpace& s)
                {
                    s.put(1, 0, CIoElement::TYPE_DATA, 1)->setData(persBuffer("p1"), 1);
                    // Slot 3 holds the same identity with "F2"; the different data tells which
                    // copy an operation has left behind.
                    s.put(2, 1, CIoElement::TYPE_DATA, 1)->setData(persBuffer("f2"), 1);
                    CIoElement* const r = s.put(3, 1, CIoElement::TYPE_RECORD, 1);
                    r->setEntry(10, 5, persBuffer("a"), 1);
                    r->setEntry(11, 2, CZyBuffer(), 1);
                });
        inSpace(3,
                [](CIoSpace& s)
                {
                    s.put(2, 1, CIoElement::TYPE_DATA, 1)->setData(persBuffer("F2"), 1);
                    s.put(4, 1, CIoElement::TYPE_RECORD, 1)->setEntry(7, 5, persBuffer("r"), 1);
                    // Flag 0 in the factory slot: a copy of the factory settings has to leave this
                    // element out.
                    s.put(5, 0, CIoElement::TYPE_DATA, 1)->setData(persBuffer("x5"), 1);
                });
        inSpace(4, [](CIoSpace& s) { s.put(6, 1, CIoElement::TYPE_DEFAULT, 1)->setLevel(3, 1); });
    }

    // Returns void because ASSERT_NE leaves the function it stands in with a plain return; a
    // missing handler therefore skips fn and the caller carries on. The space is obtained with the
    // token of the held lock, so fn must not keep the reference beyond its call.
    template <class F> void inSpace(int slot, F fn)
    {
        CIoHandler* const h = client.handler(slot);
        ASSERT_NE(nullptr, h);
        std::uint32_t const token = h->lock();
        fn(*h->getSpace(token));
        h->unlock(token);
    }

    // "slot: id.flag=element ..." of slots 4, 3, 2, without versions.
    std::string spaces()
    {
        std::string text;
        for (int slot : {4, 3, 2})
        {
            text += (text.empty() ? "" : " | ") + std::to_string(slot) + ":";
            inSpace(slot,
                    [&](CIoSpace& s)
                    {
                        for (int i = 0; i < s.count(); ++i)
                        {
                            CIoElement const& e = *s.get(i);
                            std::string const d = describe(s, e.id(), e.flag());
                            // Cuts off version and extra byte, so "data:p1 v1.2.3 x0" becomes
                            // "data:p1". The cut is at the first " v", so test data must not
                            // contain that text.
                            text += " " + std::to_string(e.id()) + "." + std::to_string(e.flag()) + "=" +
                                    d.substr(0, d.find(" v"));
                        }
                    });
        }
        return text;
    }

    // The order of these members matters: holder takes the address of w.config, and the handlers
    // are collected through holder. Destruction runs backwards and drops refs and client before
    // the holder and the world.
    PersWorld w;
    CIoHandlerNorGuardianHolder holder;
    CPersClient client;
    TZyVector<ZyTrackedRef> refs;
};

// "id/scope/operation/index/data ..." of packs.
std::string rulePacksText(DSYSPersistency::tPacks const& packs)
{
    std::string text;
    for (std::size_t i = 0; i < packs.size(); ++i)
    {
        // The longest head has 10 + 10 + 8 + 10 characters and four slashes, 42 in all, so it
        // always fits. The data is appended outside this buffer and may have any length.
        char head[64];
        std::snprintf(head, sizeof head, "%u/%u/%x/%u/", packs[i].id, packs[i].scope, packs[i].operation,
                      packs[i].index);
        text += (text.empty() ? "" : " ") + std::string(head) + persBytes(packs[i].data);
    }
    return text;
}

std::string ruleMaskText(CIoSlotMask const& mask)
{
    std::string text = "mask";
    // Goes from the highest slot down until a negative number, so slots 3 and 4 give "mask 4 3"
    // and an empty mask gives "mask".
    for (int slot = mask.first(); slot >= 0; slot = mask.nextBelow(slot))
        text += " " + std::to_string(slot);
    return text;
}
} // namespace

// Each row runs one operation on a newly filled client and compares what it handed out as well as
// the contents of all three spaces, so a stray change in a slot that should be untouched fails
// too.
TEST(PackRules, DataOperationsOnAClientsSpaces)
{
    std::string const before = "4: 6.1=default:3 | 3: 2.1=data:F2 4.1=record 7=5:r 5.0=data:x5 | 2: 1.0=data:p1 "
                               "2.1=data:f2 3.1=record 10=5:a 11=2:";
    CIoSlotMask const s234 = CIoSlotMask().setSlot(2).setSlot(3).setSlot(4);
    // Slot 3 needs no scope text, since the expected packs come from slots 2 and 4 only.
    unsigned const n = CIoSlotMask::scopeOfSlot(2), e = CIoSlotMask::scopeOfSlot(4);
    std::string const sn = std::to_string(n), se = std::to_string(e);
    struct SCase
    {
        char const* name;
        // Runs the operation; what it handed out.
        std::function<std::string(CPersClient&)> run;
        std::string out;
        std::string spaces; // empty: unchanged
    } const cases[] = {
        {"export persistence packs: flagged elements of the even slots, highest first",
         [&](CPersClient& c)
         {
             DSYSPersistency::tPacks out;
             // Id 1 is left out for its flag 0 and all of slot 3 for being odd. Id 6 shows as 340,
             // level 3 as 0x300 plus 0x40, and the record's header 45 carries its entry count 2 as
             // index.
             CIntfGate::exportPersistencePacks(nullptr, out, c, s234, kRuleOrigin);
             return rulePacksText(out);
         },
         "6/" + se + "/340/0/ 2/" + sn + "/40/0/f2 3/" + sn + "/45/2/ 3/" + sn + "/44/10/a 3/" + sn + "/244/11/", ""},
        {"export persistence packs of the filter's ids",
         [&](CPersClient& c)
         {
             DSYSPersistency::tPacks out;
             // Id 6 exists only in slot 4, which the mask below leaves out, so just the packs of
             // id 3 remain.
             std::vector<std::uint32_t> const filter{3, 6};
             CIntfGate::exportPersistencePacks(&filter, out, c, CIoSlotMask().setSlot(2).setSlot(3), kRuleOrigin);
             return rulePacksText(out);
         },
         "3/" + sn + "/45/2/ 3/" + sn + "/44/10/a 3/" + sn + "/244/11/", ""},
        {"default level: every element of the mask's spaces",
         [&](CPersClient& c)
         {
             // Data and records alike become default:2, flagged or not, and keep their identity,
             // as 1.0 and 2.1 show. Slot 4 is outside the mask and keeps its level 3.
             CIntfGate::setDefaultLevel(c, CIoSlotMask().setSlot(2).setSlot(3).setSlot(5), 2, kRuleOrigin);
             return std::string();
         },
         "",
         "4: 6.1=default:3 | 3: 2.1=default:2 4.1=default:2 5.0=default:2 | 2: 1.0=default:2 2.1=default:2 "
         "3.1=default:2"},
        {"default level one: the listed factory items of the persistence slots",
         [&](CPersClient& c)
         {
             // Id 9 exists nowhere and is created; id 2 is created in slot 4 and replaced in slot
             // 2. Slot 3 keeps "F2" although the mask names it.
             CIntfGate::setDefaultLevelOne({2, 9}, c, s234, kRuleOrigin);
             return std::string();
         },
         "",
         "4: 6.1=default:3 2.1=default:1 9.1=default:1 | 3: 2.1=data:F2 4.1=record 7=5:r 5.0=data:x5 | 2: "
         "1.0=data:p1 2.1=default:1 3.1=record 10=5:a 11=2: 9.1=default:1"},
        {"copy factory settings: flagged items to the slot below, handlers not created",
         [&](CPersClient& c)
         {
             CIoSlotMask mask;
             std::vector<std::uint32_t> ids;
             // An empty filter means every flagged item. Slot 3 goes to slot 2: "f2" becomes "F2",
             // record 4 is added, and 3.1, which slot 3 lacks, stays. Slot 5 has no handler, so
             // slot 4 below it is neither changed nor reported in the mask.
             CIntfGate::copyFactoryToPersistence({}, mask, ids, c, CIoSlotMask().setSlot(3).setSlot(5), kRuleOrigin);
             std::string text = ruleMaskText(mask) + " ids";
             for (std::uint32_t id : ids)
                 text += " " + std::to_string(id);
             return text;
         },
         "mask 2 ids 2 4",
         "4: 6.1=default:3 | 3: 2.1=data:F2 4.1=record 7=5:r 5.0=data:x5 | 2: 1.0=data:p1 2.1=data:F2 3.1=record "
         "10=5:a 11=2: 4.1=record 7=5:r"},
        {"copy factory settings of the filter's ids",
         [&](CPersClient& c)
         {
             CIoSlotMask mask;
             std::vector<std::uint32_t> ids;
             // All three slots are in the mask, yet only slot 2 is reported as changed. Its "f2"
             // stays because id 2 is not in the filter.
             CIntfGate::copyFactoryToPersistence({4}, mask, ids, c, s234, kRuleOrigin);
             return ruleMaskText(mask) + " ids " + std::to_string(ids.size());
         },
         "mask 2 ids 1",
         "4: 6.1=default:3 | 3: 2.1=data:F2 4.1=record 7=5:r 5.0=data:x5 | 2: 1.0=data:p1 2.1=data:f2 3.1=record "
         "10=5:a 11=2: 4.1=record 7=5:r"},
        {"apply client data: every record as a factory item of each existing handler",
         [&](CPersClient& c)
         {
             DSYSPersistency::tClientData records;
             records.push_back(DSYSPersistency::PersistencyClientData("R", "If", 4, 255, 20, 0, 0, 0, persBuffer("d")));
             // clears entry 7 of the record
             records.push_back(DSYSPersistency::PersistencyClientData("R", "If", 4, 255, 4, 0, 6, 7, CZyBuffer()));
             CIoSlotMask mask;
             // The records name application "R" while the client is "Ops", and they are applied
             // all the same; the mask decides which handlers take them. Clearing entry 7 empties
             // it in slot 3 and creates it in slot 4, which had no record 4.
             CIntfGate::applyClientData(records, mask, c, CIoSlotMask().setSlot(3).setSlot(4).setSlot(5), kRuleOrigin);
             return ruleMaskText(mask);
         },
         "mask 4 3",
         "4: 6.1=default:3 20.1=data:d 4.1=record 7=0: | 3: 2.1=data:F2 4.1=record 7=0: 5.0=data:x5 20.1=data:d | "
         "2: 1.0=data:p1 2.1=data:f2 3.1=record 10=5:a 11=2:"},
    };
    for (SCase const& c : cases)
    {
        SCOPED_TRACE(c.name);
        PackRulesClient k;
        // Fatal, because a wrong starting state would make the comparisons after it meaningless.
        ASSERT_EQ(before, k.spaces());
        EXPECT_EQ(c.out, c.run(k.client));
        EXPECT_EQ(c.spaces.empty() ? before : c.spaces, k.spaces());
        // Checked after every row, so an operation whose mask names slot 5 must not have created
        // its handler.
        EXPECT_EQ(nullptr, k.client.handler(5));
    }
}

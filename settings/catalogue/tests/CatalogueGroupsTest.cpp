/*
 * Compares thirteen coding groups, as their builders create them, with expected numbers written
 * out in tables here. The Catalogue fixture builds all of them once under one shared root, and its
 * tests only read that tree, finding nodes by name, by place or by first byte; the two plain tests
 * build roots of their own. The same tree is looked at from several sides, such as totals, mask
 * widths, free bits and single values, so one changed catalogue entry can need several tables
 * adapted. Item ids are taken apart by helpers from CodingTreeChecks.
 */
#include <catalogue/CodingGroups.hpp>

#include "CodingTreeChecks.hpp"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

using namespace NSysetMeta;
using namespace CodingTreeChecks;

namespace
{
typedef void (*tBuilder)(tSysetMetaItemPtr);

// One expected group. The same rows drive the building, so their order is also the child order of
// the shared root, and WholeCatalogueInRootOrder compares by index.
struct SGroupCase
{
    char const* name;
    tBuilder build;
    std::uint32_t number;
    std::uint32_t dataId;
    std::uint16_t length;
    // Direct children of the group; the builder must also have reserved exactly this many.
    std::uint32_t functions;
    std::uint32_t values;
    // Names of the first and the last function in child order; the same where there is only one.
    char const* first;
    char const* last;
};

// Root builder order of the two catalogue parts here: EXBOX, FES, HMI, then HUD ... TOUCH_COMMAND.
SGroupCase const kGroups[] = {
    {"EXBOX", &buildCodingGroupExbox, 5, 0x3001, 150, 122, 313, "AUX3_IN_RSE", "EIN_AUSTIEGSHILFE_FA_SITZ"},
    {"FES", &buildCodingGroupFes, 6, 0x3008, 80, 45, 93, "ECO_CONF_STEERING_COMFPLUS", "FES_SPORT_BASE"},
    {"HMI", &buildCodingGroupHmi, 7, 0x3000, 150, 374, 928, "KEY_CONF_COMFORT_TAILGATE", "ENT_CHANGER_INSTALLED"},
    {"HUD", &buildCodingGroupsHud, 16, 0x300C, 80, 37, 85, "HUD_SLIDE_HOEHE", "HUD_CB_SHOWROOM_MODE"},
    {"KOMBI", &buildCodingGroupsCluster, 17, 0x300D, 79, 40, 93, "EINHEITEN_MASTER", "KI_DISP_CB_M_FAHRDYNAMIK"},
    {"LANGUAGE", &buildCodingGroupsLanguage, 8, 0x3007, 50, 30, 88, "LANGUAGE_GREEK", "LANGUAGE_THAI"},
    {"NAVIGATION", &buildCodingGroupsNavigation, 9, 0x3006, 100, 137, 314, "SLI_NAVI_DISPLAY", "NAVI_FREE_TEXT_SEARCH"},
    {"SARAH", &buildCodingGroupsSarah, 10, 0x300A, 50, 57, 260, "VMIN_SEITENKOLLISION_MPH", "INDIVIDUAL_INFO"},
    {"SIGNATURE", &buildCodingGroupSignature, 11, 0x3010, 132, 1, 1, "SIGNATURE", "SIGNATURE"},
    {"SYSTEM_EINSTELLUNGEN", &buildCodingGroupsSystemSettings, 12, 0x3004, 50, 64, 256, "CAN_ANSCHLUSS_HEADUNIT",
     "DEFAULT_DRUCK_EINHEIT"},
    {"TELEFON_TELEMATIK_ONLINE", &buildCodingGroupsTelephone, 13, 0x3003, 149, 150, 381, "VANITY_DIALING",
     "M_SECURITY_MODE_ASP"},
    {"TL_ID", &buildCodingGroupTlId, 14, 0x300E, 5, 1, 1, "TL_ID", "TL_ID"},
    {"TOUCH_COMMAND", &buildCodingGroupsTouchCommand, 15, 0x300B, 30, 35, 79, "TC_SEAT_FRONT_MASSAGE", "TC_IONISATION"},
};

// One fault per line, empty without faults, so that a failed comparison with "" prints them all.
std::string join(tFaults const& faults)
{
    std::string text;
    for (std::string const& f : faults)
    {
        text += f + "\n";
    }
    return text;
}

// All thirteen groups on one root, in the root builder's order.
class Catalogue : public ::testing::Test
{
protected:
    // Runs once before the first test of the fixture. The capacity of 13 equals the number of rows
    // in kGroups, so a new row needs it raised along with the counts in the tests.
    static void SetUpTestSuite()
    {
        sRoot = new tSysetMetaItemPtr(new CSysetMetaRoot("root", 13u));
        for (SGroupCase const& g : kGroups)
        {
            g.build(*sRoot);
        }
    }
    static void TearDownTestSuite()
    {
        delete sRoot;
        sRoot = nullptr;
    }

    // An unknown name fails the test but still returns a node, an empty one, because an EXPECT
    // does not stop the test and the callers use the reference at once. Loops over its children
    // then simply do nothing.
    static CSysetMetaItemImpl const& group(char const* name)
    {
        CSysetMetaItemImpl const* g = findChild(**sRoot, name);
        EXPECT_NE(g, nullptr) << name;
        static CSysetMetaRoot const sNone("none", 0u);
        return g != nullptr ? *g : sNone;
    }

    // Searches the groups in root order and returns the first match, or null when no group has the
    // name. A function name used in two groups would give the one in the earlier group.
    static CSysetMetaItemImpl const* function(char const* name)
    {
        for (tSysetMetaItemPtr const& g : (*sRoot)->getChildren())
        {
            if (CSysetMetaItemImpl const* f = findChild(*g, name))
            {
                return f;
            }
        }
        return nullptr;
    }

    // Strict about order, names and bytes: NICHT_AKTIV with 0 first, AKTIV with 1 second, one byte
    // long. TC_MEDIA_BROWSING, whose AKTIV is 0x00, therefore does not count. The child count is
    // tested first, so the later calls find both children.
    static bool isOffOn(CSysetMetaItemImpl const& f)
    {
        return f.getChildCount() == 2u && f.getChildAt(0)->getName() == CZyString("NICHT_AKTIV") &&
               f.getChildAt(0)->getValueBytes()[0] == 0u && f.getChildAt(1)->getName() == CZyString("AKTIV") &&
               f.getChildAt(1)->getValueBytes()[0] == 1u && f.getValueLength() == 1u;
    }

    struct SSlice
    {
        unsigned functions = 0;
        unsigned values = 0;
        unsigned offOn = 0;
    };

    // Functions of a group whose place (from 1) or first byte lies in [first, last].
    template <class Pick> static SSlice slice(char const* groupName, Pick inRange)
    {
        SSlice s;
        CSysetMetaItemImpl const& g = group(groupName);
        for (std::uint32_t i = 0; i < g.getChildCount(); ++i)
        {
            CSysetMetaItemImpl const& f = *g.getChildAt(i);
            // The predicate gets the place counted from 1, so child 0 is place 1, and the first
            // byte taken from the item id; each caller uses one of the two.
            if (!inRange(i + 1u, byteOf(f.getItemId())))
            {
                continue;
            }
            ++s.functions;
            // A function without values, such as LONGVIN, counts as a function and adds nothing
            // here.
            s.values += f.getChildCount();
            s.offOn += isOffOn(f) ? 1u : 0u;
        }
        return s;
    }
    // Both ends are included. A last place of 999 takes the whole group, since the largest, HMI,
    // has 374 functions.
    static SSlice places(char const* g, std::uint32_t first, std::uint32_t last)
    {
        return slice(g, [=](std::uint32_t place, std::uint32_t) { return place >= first && place <= last; });
    }
    // A function over several bytes counts once, at its first byte, so neighbouring ranges never
    // count it twice.
    static SSlice bytes(char const* g, std::uint32_t first, std::uint32_t last)
    {
        return slice(g, [=](std::uint32_t, std::uint32_t byte) { return byte >= first && byte <= last; });
    }

    // Held by pointer, so that the tree is released in TearDownTestSuite and not during static
    // destruction at process end.
    static tSysetMetaItemPtr* sRoot;
};

tSysetMetaItemPtr* Catalogue::sRoot = nullptr;
} // namespace

// Each group alone, on a root with room for one child, so that a wrong count points at its own
// builder.
TEST(CatalogueGroups, EachBuilderOnAFreshRoot)
{
    for (SGroupCase const& c : kGroups)
    {
        SCOPED_TRACE(c.name);
        tSysetMetaItemPtr root(new CSysetMetaRoot("root", 1u));
        c.build(root);
        ASSERT_EQ(root->getChildCount(), 1u);
        CSysetMetaItemImpl const& g = *root->getChildAt(0);
        EXPECT_STREQ(g.getName().getBuffer(), c.name);
        EXPECT_EQ(g.getItemId(), c.number);
        EXPECT_EQ(g.getCbInfo().dataId, c.dataId);
        EXPECT_EQ(g.getCbInfo().blockLength, c.length);
        EXPECT_EQ(g.getPageSize(), c.length + 2u);
        EXPECT_EQ(g.getChildCount(), c.functions);
        // The reserved space fits exactly, with no spare entries and no growth on the way.
        EXPECT_EQ(g.getChildren().capacity(), c.functions);
        STotals const t = countCoding(g);
        EXPECT_EQ(t.values, c.values);
        // Size of the whole subtree with the group node itself, for EXBOX 1 + 122 + 313 = 436.
        EXPECT_EQ(1u + t.functions + t.values, 1u + c.functions + c.values);
        // Guards the index below: with no children, 0 - 1 would wrap to the largest unsigned
        // value.
        ASSERT_GT(g.getChildCount(), 0u);
        EXPECT_STREQ(g.getChildAt(0)->getName().getBuffer(), c.first);
        EXPECT_STREQ(g.getChildAt(g.getChildCount() - 1u)->getName().getBuffer(), c.last);
        EXPECT_EQ(join(checkCodingGroup(g)), "");
    }
}

TEST_F(Catalogue, WholeCatalogueInRootOrder)
{
    CSysetMetaItemImpl const& root = **sRoot;
    ASSERT_EQ(root.getChildCount(), 13u);
    std::set<std::uint32_t> ids;
    for (std::uint32_t i = 0; i < 13u; ++i)
    {
        CSysetMetaItemImpl const& g = *root.getChildAt(i);
        EXPECT_STREQ(g.getName().getBuffer(), kGroups[i].name);
        EXPECT_EQ(g.getItemType(), ESysetMetaItemType::Cb);
        EXPECT_EQ(g.getReferenceCount(), 1u);
        // insert reports false in second for a value already present, so a doubled data identifier
        // fails here.
        EXPECT_TRUE(ids.insert(g.getCbInfo().dataId).second);
    }
    // 0x3000-0x3010 but for the four identifiers of the groups built elsewhere.
    std::set<std::uint32_t> expected;
    // 17 identifiers less the four left out give 13, one for each group.
    for (std::uint32_t id = 0x3000; id <= 0x3010; ++id)
    {
        if (id != 0x3002 && id != 0x3005 && id != 0x3009 && id != 0x300F)
        {
            expected.insert(id);
        }
    }
    EXPECT_EQ(ids, expected);
    STotals const all = countCoding(root);
    EXPECT_EQ(all.groups, 13u);
    // These totals are the column sums of kGroups, so a row and the totals must change together.
    EXPECT_EQ(all.functions, 1093u);
    EXPECT_EQ(all.values, 2892u);
    EXPECT_EQ(join(checkCodingGroups(root)), "");
}

// Ten of the thirteen groups, without EXBOX, FES and HMI. The totals follow from the whole
// catalogue: 1093 - 122 - 45 - 374 = 552 functions and 2892 - 313 - 93 - 928 = 1558 values.
TEST(CatalogueGroups, PartOneInItsBuilderTableOrder)
{
    tBuilder const order[] = {&buildCodingGroupsHud,
                              &buildCodingGroupsCluster,
                              &buildCodingGroupsLanguage,
                              &buildCodingGroupsNavigation,
                              &buildCodingGroupsSarah,
                              &buildCodingGroupSignature,
                              &buildCodingGroupsSystemSettings,
                              &buildCodingGroupsTelephone,
                              &buildCodingGroupTlId,
                              &buildCodingGroupsTouchCommand};
    char const* const names[] = {"HUD",
                                 "KOMBI",
                                 "LANGUAGE",
                                 "NAVIGATION",
                                 "SARAH",
                                 "SIGNATURE",
                                 "SYSTEM_EINSTELLUNGEN",
                                 "TELEFON_TELEMATIK_ONLINE",
                                 "TL_ID",
                                 "TOUCH_COMMAND"};
    tSysetMetaItemPtr root(new CSysetMetaRoot("root", 10u));
    for (tBuilder b : order)
    {
        b(root);
    }
    ASSERT_EQ(root->getChildCount(), 10u);
    for (std::uint32_t i = 0; i < 10u; ++i)
    {
        EXPECT_STREQ(root->getChildAt(i)->getName().getBuffer(), names[i]);
        EXPECT_EQ(root->getChildAt(i)->getStorageType(), 2u);
    }
    STotals const t = countCoding(*root);
    EXPECT_EQ(t.groups, 10u);
    EXPECT_EQ(t.functions, 552u);
    EXPECT_EQ(t.values, 1558u);
}

TEST_F(Catalogue, MaskWidthsTheGroupsState)
{
    struct Case
    {
        char const* group;
        unsigned width; // bits of the mask, 0 for a multi-byte function
        unsigned count;
    };
    // For SARAH, KOMBI, HUD, TOUCH_COMMAND and LANGUAGE the rows cover every function, as 11 + 33
    // + 2 + 10 + 1 = 57 does for SARAH. The other two groups are only sampled: the four multi-byte
    // functions of SYSTEM_EINSTELLUNGEN and the 17 full-byte ones of EXBOX.
    Case const cases[] = {
        {"SARAH", 1, 11},        {"SARAH", 2, 33},    {"SARAH", 3, 2},          {"SARAH", 4, 10},
        {"SARAH", 8, 1},         {"KOMBI", 1, 32},    {"KOMBI", 2, 4},          {"KOMBI", 3, 2},
        {"KOMBI", 6, 1},         {"KOMBI", 8, 1},     {"HUD", 1, 31},           {"HUD", 2, 1},
        {"HUD", 3, 3},           {"HUD", 4, 2},       {"TOUCH_COMMAND", 1, 30}, {"TOUCH_COMMAND", 2, 3},
        {"TOUCH_COMMAND", 3, 2}, {"LANGUAGE", 2, 28}, {"LANGUAGE", 1, 2},       {"SYSTEM_EINSTELLUNGEN", 0, 4},
        {"EXBOX", 8, 17},
    };
    for (Case const& c : cases)
    {
        unsigned n = 0;
        for (tSysetMetaItemPtr const& f : group(c.group).getChildren())
        {
            n += maskWidth(*f) == c.width ? 1u : 0u;
        }
        EXPECT_EQ(n, c.count) << c.group << " width " << c.width;
    }
    // Every SYSTEM_EINSTELLUNGEN function but the four multi-byte ones lies in one byte;
    // EXBOX has four two-byte functions.
    EXPECT_EQ(group("SYSTEM_EINSTELLUNGEN").getChildCount() - 4u, 60u);
    unsigned twoByte = 0;
    for (tSysetMetaItemPtr const& f : group("EXBOX").getChildren())
    {
        // Whether the id is multi-byte is asked before its length, so one-byte functions drop out
        // first.
        twoByte += isMultiByte(f->getItemId()) && lengthOf(f->getItemId()) == 2u ? 1u : 0u;
    }
    EXPECT_EQ(twoByte, 4u);
}

// Counts parts of groups, so that a wrong total can be narrowed down. The parts add up to the
// kGroups rows: the three TELEFON slices give 122 + 128 + 131 = 381 values, the HMI byte ranges
// 374 functions and 928 values.
TEST_F(Catalogue, SlicesTheirPartsCount)
{
    struct Case
    {
        char const* what;
        SSlice got;
        int functions; // -1: not stated
        int values;
        int offOn;
    };
    Case const cases[] = {
        {"TOUCH_COMMAND", places("TOUCH_COMMAND", 1, 999), 35, 79, 29},
        {"SYSTEM_EINSTELLUNGEN", places("SYSTEM_EINSTELLUNGEN", 1, 999), 64, 256, 28},
        {"NAVIGATION", places("NAVIGATION", 1, 999), 137, 314, 123},
        {"TELEFON places 1-50", places("TELEFON_TELEMATIK_ONLINE", 1, 50), 50, 122, 40},
        {"TELEFON places 51-100", places("TELEFON_TELEMATIK_ONLINE", 51, 100), 50, 128, 42},
        {"TELEFON places 101-150", places("TELEFON_TELEMATIK_ONLINE", 101, 150), 50, 131, -1},
        {"FES", places("FES", 1, 999), 45, 93, 39},
        {"EXBOX", places("EXBOX", 1, 999), 122, 313, 75},
        {"HMI bytes 0-7", bytes("HMI", 0, 7), 38, 84, -1},
        {"HMI bytes 8-15", bytes("HMI", 8, 15), 51, 112, 42},
        {"HMI bytes 16-23", bytes("HMI", 16, 23), 54, 128, -1},
        {"HMI bytes 24-32", bytes("HMI", 24, 32), 48, 125, -1},
        {"HMI bytes 33-58", bytes("HMI", 33, 58), 57, 148, -1},
        {"HMI bytes 59-91", bytes("HMI", 59, 91), 0, 0, 0},
        {"HMI bytes 92-106", bytes("HMI", 92, 106), 61, 165, 45},
        {"HMI bytes 107-149", bytes("HMI", 107, 149), 65, 166, -1},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(static_cast<int>(c.got.functions), c.functions);
        EXPECT_EQ(static_cast<int>(c.got.values), c.values);
        if (c.offOn >= 0)
        {
            EXPECT_EQ(static_cast<int>(c.got.offOn), c.offOn);
        }
    }
}

TEST_F(Catalogue, FreeBitsOfEveryGroup)
{
    struct Free
    {
        // First and last byte, both included; bits is the mask of free bits in each byte of the
        // range.
        std::uint32_t first;
        std::uint32_t last;
        std::uint8_t bits;
    };
    struct Case
    {
        char const* group;
        bool complete; // every byte not listed is covered whole
        std::vector<Free> free;
        std::vector<std::uint32_t> whole; // bytes covered whole (incomplete cases)
    };
    Case const cases[] = {
        {"TOUCH_COMMAND", true, {{5, 5, 0xFC}, {6, 29, 0xFF}}, {}},
        {"LANGUAGE", true, {{7, 7, 0xFC}, {8, 49, 0xFF}}, {}},
        {"KOMBI", true, {{0, 0, 0x01}, {2, 2, 0xC0}, {7, 7, 0x80}, {8, 78, 0xFF}}, {}},
        {"HUD", true, {{5, 5, 0xFC}, {6, 8, 0xFF}, {9, 9, 0x60}, {10, 10, 0xFC}, {11, 79, 0xFF}}, {}},
        {"SYSTEM_EINSTELLUNGEN",
         true,
         {{0, 0, 0x04},
          {3, 3, 0xF0},
          {10, 10, 0x38},
          {14, 14, 0x1E},
          {15, 15, 0x80},
          {16, 16, 0xF0},
          {17, 18, 0xFF},
          {19, 19, 0xC0},
          {32, 32, 0xFC}},
         {}},
        {"SARAH", true, {{9, 9, 0x80}, {15, 47, 0xFF}, {48, 48, 0x0F}}, {}},
        {"NAVIGATION",
         true,
         {{6, 6, 0x30},
          {7, 7, 0x18},
          {9, 9, 0x20},
          {11, 16, 0xFF},
          {17, 17, 0x87},
          {18, 18, 0xD0},
          {19, 21, 0xFF},
          {23, 23, 0xFF},
          {27, 27, 0xFF},
          {28, 28, 0x0F},
          {29, 29, 0x40},
          {32, 32, 0xFF},
          {33, 33, 0xF0},
          {37, 37, 0x24},
          {38, 38, 0x01},
          {39, 99, 0xFF}},
         {}},
        {"TELEFON_TELEMATIK_ONLINE",
         false,
         {{7, 7, 0xF8},
          {38, 38, 0xF8},
          {24, 24, 0xC3},
          {32, 32, 0xE0},
          {13, 13, 0xFF},
          {26, 27, 0xFF},
          {39, 148, 0xFF}},
         {14, 16, 20, 21, 35}},
        {"FES", true, {{4, 4, 0xF0}, {5, 77, 0xFF}, {78, 78, 0x0F}}, {}},
        {"EXBOX",
         true,
         {{14, 14, 0xF0},
          {20, 20, 0xE0},
          {55, 55, 0xB8},
          {56, 56, 0x07},
          {61, 61, 0xF0},
          {62, 62, 0x01},
          {64, 64, 0x07},
          {65, 65, 0x04},
          {67, 67, 0x80},
          {68, 68, 0xE0},
          {30, 51, 0xFF},
          {59, 60, 0xFF},
          {69, 149, 0xFF}},
         {}},
        {"HMI",
         true,
         {{40, 40, 0xC0},   {58, 58, 0x80},   {101, 101, 0x88}, {102, 102, 0xC0}, {103, 103, 0xE7}, {105, 105, 0xD0},
          {106, 106, 0x07}, {107, 107, 0x03}, {112, 112, 0xEF}, {113, 113, 0xE0}, {127, 127, 0x3F}, {128, 128, 0x80},
          {129, 130, 0x3F}, {133, 133, 0x03}, {134, 134, 0x27}, {135, 135, 0xF8}, {136, 136, 0xC0}, {137, 137, 0x03},
          {138, 138, 0xC0}, {146, 146, 0xE0}, {147, 147, 0x80}, {42, 56, 0xFF},   {59, 91, 0xFF},   {94, 94, 0xFF},
          {111, 111, 0xFF}, {114, 126, 0xFF}, {131, 132, 0xFF}},
         {}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.group);
        std::vector<std::uint8_t> const used = usedBits(group(c.group));
        // -1 means not checked. In a complete case an unlisted byte must have no free bit; in an
        // incomplete one, such as TELEFON_TELEMATIK_ONLINE, only the listed and the whole bytes
        // are compared.
        std::vector<int> expectedFree(used.size(), c.complete ? 0 : -1);
        for (Free const& f : c.free)
        {
            // The ranges in one case do not overlap, so their order in the table has no effect.
            // The second condition keeps a range from writing past the vector.
            for (std::uint32_t b = f.first; b <= f.last && b < used.size(); ++b)
            {
                expectedFree[b] = f.bits;
            }
        }
        for (std::uint32_t b : c.whole)
        {
            expectedFree[b] = 0;
        }
        for (std::size_t b = 0; b < used.size(); ++b)
        {
            if (expectedFree[b] >= 0)
            {
                // The complement is computed as int, so the mask cuts it back to one byte: used
                // bits 0x03 give 0xFC, the expected value for byte 5 of TOUCH_COMMAND.
                EXPECT_EQ(static_cast<int>(0xFFu & ~used[b]), expectedFree[b]) << "byte " << b;
            }
        }
    }
}

// The three places are also free in FreeBitsOfEveryGroup; here a failure names the function that
// covers one.
TEST_F(Catalogue, NoFunctionAtAFreePlace)
{
    struct Case
    {
        char const* group;
        std::uint32_t byte;
        std::uint8_t mask;
    };
    Case const cases[] = {{"FES", 4, 0x80}, {"EXBOX", 62, 0x01}, {"HMI", 103, 0x80}};
    for (Case const& c : cases)
    {
        for (tSysetMetaItemPtr const& f : group(c.group).getChildren())
        {
            std::uint32_t const id = f->getItemId();
            std::uint32_t const span = isMultiByte(id) ? lengthOf(id) : 1u;
            bool const inByte = c.byte >= byteOf(id) && c.byte < byteOf(id) + span;
            // A function over several bytes takes them whole, so it collides at any bit: one of
            // length 2 at byte 61 would cover 61 and 62 and fail the EXBOX case. For a one-byte
            // function the masks must share a bit.
            EXPECT_FALSE(inByte && (isMultiByte(id) || (maskOf(id) & c.mask) != 0u))
                << c.group << ": " << f->getName().getBuffer();
        }
    }
}

// Checks entries that are easily mixed up: the same value name stands for different bytes in
// different functions, and a name does not always suggest its byte. JAPAN is 0x05 in COUNTRY and
// 0x03 in NAVI_VARIANTE; P_10 is 0x02, 0x05 or 0x0A.
TEST_F(Catalogue, PlacesAndTraps)
{
    struct Place
    {
        char const* group;
        std::uint32_t place;
        char const* function;
    };
    Place const placesCases[] = {
        {"HMI", 2, "ZTRINFO_DRIVING_TEXT_LENGTH"},
        {"HMI", 3, "INDUCTIVECHARGING_POSYCPM"},
        {"HMI", 4, "SPEEDLOCK_FREISCHALTMENU"},
        {"EXBOX", 10, "GATEWAYTABLE"},
        {"FES", 35, "FES_ECO_PLUS"},
    };
    for (Place const& p : placesCases)
    {
        CSysetMetaItemImpl const* f = group(p.group).getChildAt(p.place - 1u);
        ASSERT_NE(f, nullptr) << p.function;
        EXPECT_STREQ(f->getName().getBuffer(), p.function);
    }

    struct Trap
    {
        char const* function;
        char const* value;
        // Left empty, only the presence of the value is checked.
        std::vector<std::uint8_t> bytes;
    };
    Trap const traps[] = {
        {"TC_MEDIA_BROWSING", "AKTIV", {0x00}},
        {"UXN_COLOR_SET", "AKTIV", {0x00}},
        {"ASD", "LS_DIAG_ON", {0x00}},
        {"COUNTRY", "JAPAN", {0x05}},
        {"NAVI_VARIANTE", "JAPAN", {0x03}},
        {"VMIN_SPURWECHSEL_KMH", "P_10", {0x02}},
        {"VOFFSET_MAX_KMH", "P_10", {0x05}},
        {"VOFFSET_MAX_MPH", "P_10", {0x0A}},
        {"NAVI_INFO_INSTANCE_ID", "WERT_1", {0x01}},
        {"ECALL_INSTANCE_ID", "WERT_1", {0xEC}},
        {"RINGTONE", "ZTR", {0x00}},
        {"API_CAR_TYPE_IPOD_LOGO", "ZTR", {0x01}},
        {"PROXIMITY_Y", "_170__150", {0x00, 0xAA, 0x80, 0x96}},
        {"PROXIMITY_X", "_180__230", {0x80, 0xB4, 0x81, 0x40}},
        {"SERVICE_HISTORY_WHO", "DEFAULT", {0x00}},
        {"BENENNUNG_COLOUR_SWITCH_ENSEMBLE", "DEFAULT", {0x01}},
        {"MAXLOCALREMOTECOMMANDS", "V20", {0x07}},
        {"MAXGLOBALREMOTECOMMANDS", "V20", {0x02}},
        {"BATTERY_CONTROL_SOC_TARGET_MIN", "50", {0x09}},
        {"BATTERY_CONTROL_SOC_TARGET_MAX", "50", {0x0A}},
        {"SPEEDLOCK_TEXT_LENGTH", "WHOLE_TEXT", {0x00}},
        {"ZTRINFO_DRIVING_TEXT_LENGTH", "WHOLE_TEXT", {0x07}},
        {"ENT_HU_DRIVE", "DVD", {0x02}},
        {"ENT_RSE_DRIVE", "DVD", {0x01}},
        {"PDC_GENERATION", "GEN1", {0x00}},
        {"MACRO_PMA_EINPARKEN", "GEN1", {0x01}},
        {"INDUCTIVECHARGING_POSYCPM", "0_CM", {0x07, 0xFF}},
        {"ENT_GEN_META_DATA", "AKTIV", {0x00, 0x01}},
        {"VEH_DIM_CAR_NET_TO_REAR_X1", "WERT_1", {0x10, 0x3B}},
        {"INDUCTIVECHARGING_POSYCPM", "M40_CM", {0x07, 0xB7}},
        {"ERFS", "ERFS", {}},
        {"NFC_SMART_ACCESS", "NOT_ACTIVE", {}},
        {"NFC_SMART_ACCESS", "ACTIVE", {}},
    };
    for (Trap const& t : traps)
    {
        SCOPED_TRACE(std::string(t.function) + "/" + t.value);
        CSysetMetaItemImpl const* f = function(t.function);
        ASSERT_NE(f, nullptr);
        CSysetMetaItemImpl const* v = findChild(*f, t.value);
        ASSERT_NE(v, nullptr);
        // A value may be named like its function, as in ERFS; the lookup must then return the
        // child and not the function itself.
        EXPECT_NE(v, f);
        if (t.bytes.empty())
        {
            continue;
        }
        // Asserted, since the next line reads as many bytes as the table lists.
        ASSERT_EQ(v->getValueLength(), t.bytes.size());
        EXPECT_EQ(std::vector<std::uint8_t>(v->getValueBytes(), v->getValueBytes() + t.bytes.size()), t.bytes);
    }

    CSysetMetaItemImpl const* sleep = function("SLEEPDELAY_CLAMP30B_MIN");
    ASSERT_NE(sleep, nullptr);
    // NICHT_AKTIV comes last here with 0xFF, not first with 0 as in an off/on function.
    CSysetMetaItemImpl const* lastValue = sleep->getChildAt(sleep->getChildCount() - 1u);
    EXPECT_STREQ(lastValue->getName().getBuffer(), "NICHT_AKTIV");
    EXPECT_EQ(lastValue->getValueBytes()[0], 0xFFu);

    CSysetMetaItemImpl const* debounce = function("DEBOUNCE_KOMBI_BASIS");
    ASSERT_NE(debounce, nullptr);
    EXPECT_EQ(debounce->getItemId(), 0x48801FF8u);
    ASSERT_EQ(debounce->getChildCount(), 1u);
    EXPECT_STREQ(debounce->getChildAt(0)->getName().getBuffer(), "DEFAULTWERT_30");
    // 0x1E is 30, the number in the value's name.
    EXPECT_EQ(debounce->getChildAt(0)->getValueBytes()[0], 0x1Eu);

    CSysetMetaItemImpl const* longVin = function("LONGVIN");
    ASSERT_NE(longVin, nullptr);
    EXPECT_EQ(longVin->getItemId(), 0x66010811u);
    EXPECT_EQ(longVin->getValueLength(), 17u);
    // A function may have no values at all; then no space is reserved either.
    EXPECT_EQ(longVin->getChildCount(), 0u);
    EXPECT_EQ(longVin->getChildren().capacity(), 0u);

    struct Run
    {
        char const* function;
        std::uint32_t count;
    };
    for (Run const& r : {Run{"BAUREIHE", 88u}, Run{"PRODUKTLINIE", 8u}})
    {
        CSysetMetaItemImpl const* f = function(r.function);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->getChildCount(), r.count) << r.function;
        for (std::uint32_t i = 1; i < r.count; ++i)
        {
            // Strictly ascending, so no two values of the function share a first byte.
            EXPECT_LT(f->getChildAt(i - 1u)->getValueBytes()[0], f->getChildAt(i)->getValueBytes()[0]);
        }
    }
    EXPECT_STREQ(function("BAUREIHE")->getChildAt(0)->getName().getBuffer(), "UNBEKANNT");
    EXPECT_STREQ(function("PRODUKTLINIE")->getChildAt(0)->getName().getBuffer(), "UNKNOWN");
}

// A few rows of the HMI block's bytes 8 to 15 written out: their place,
// item id and every value with its byte, so that a swapped row or byte fails.
TEST_F(Catalogue, HmiBytesEightToFifteenRowByRow)
{
    struct Row
    {
        // Counted from 1 through the whole HMI group. Child order is not byte order: these rows
        // lie between places 105 and 352, although only 51 functions start in bytes 8 to 15.
        std::uint32_t place;
        char const* function;
        std::uint32_t itemId;
        std::vector<std::pair<char const*, std::uint8_t>> values;
    };
    // Shared by the three rows of off/on functions at the end of the table.
    std::vector<std::pair<char const*, std::uint8_t>> const onOff = {{"NICHT_AKTIV", 0x00}, {"AKTIV", 0x01}};
    Row const rows[] = {
        {344,
         "ENT_VIDEO_BLUERAYD_AREA_CODE",
         0x438047F8u,
         {{"ALLE_ANDEREN", 0x00}, {"AREA_CODE_A", 0x01}, {"AREA_CODE_B", 0x02}, {"AREA_CODE_C", 0x03}}},
        {328, "ENT_RSE_DRIVE", 0x43804E00u, {{"DVD", 0x01}, {"BLU_RAY", 0x02}}},
        {288, "CDMM_TV_EPG_PRES_SCOPE", 0x43804840u, {{"STANDARD", 0x00}, {"ADVANCED", 0x01}}},
        {352, "RHMI_LIST_SPEEDLOCK_LEVEL", 0x43805600u, {{"LEVEL_1", 0x01}, {"LEVEL_2", 0x02}}},
        {269, "ENT_HU_DRIVE", 0x43805018u, {{"NONE", 0x00}, {"CD", 0x01}, {"DVD", 0x02}, {"BLU_RAY", 0x03}}},
        {147,
         "SCR_ANZEIGE",
         0x438058C0u,
         {{"NICHT_AKTIV", 0x00}, {"VARIANTE_1", 0x01}, {"VARIANTE_2", 0x02}, {"VARIANTE_3", 0x03}}},
        {188, "ENT_GRACENOTE_ACCESS", 0x43806600u, {{"00", 0x00}, {"01", 0x01}, {"10", 0x02}, {"11", 0x03}}},
        {144, "ENT_MC_ACTIV", 0x43806808u, onOff},
        {105, "GESTURE_CAMERA", 0x43807400u, onOff},
        {345, "X_VIEW", 0x43807808u, onOff},
    };
    CSysetMetaItemImpl const& hmi = group("HMI");
    for (Row const& r : rows)
    {
        SCOPED_TRACE(r.function);
        CSysetMetaItemImpl const* f = hmi.getChildAt(r.place - 1u);
        ASSERT_NE(f, nullptr);
        EXPECT_STREQ(f->getName().getBuffer(), r.function);
        EXPECT_EQ(f->getItemId(), r.itemId);
        // Stops the test before the loop asks for a child that is not there.
        ASSERT_EQ(f->getChildCount(), r.values.size());
        for (std::uint32_t i = 0; i < r.values.size(); ++i)
        {
            CSysetMetaItemImpl const* v = f->getChildAt(i);
            EXPECT_STREQ(v->getName().getBuffer(), r.values[i].first);
            ASSERT_EQ(v->getValueLength(), 1u);
            EXPECT_EQ(v->getValueBytes()[0], r.values[i].second) << r.values[i].first;
        }
    }
}

// Groups carry no link, and exactly four functions do. The names are compared as a list, so they
// must turn up in root and child order; the ids are compared as a set. Four names with four
// different ids mean that no two functions share a link.
TEST_F(Catalogue, FourFunctionsCarryLinks)
{
    std::set<std::uint32_t> links;
    std::vector<std::string> linked;
    for (tSysetMetaItemPtr const& g : (*sRoot)->getChildren())
    {
        EXPECT_EQ(g->getMirrorKeyId(), CSysetMetaItemImpl::sNoId) << g->getName().getBuffer();
        for (tSysetMetaItemPtr const& f : g->getChildren())
        {
            if (f->getMirrorKeyId() != CSysetMetaItemImpl::sNoId)
            {
                linked.push_back(f->getName().getBuffer());
                links.insert(f->getMirrorKeyId());
                // The two top bits are set in every link: 0xE0000001 >> 30 is 3.
                EXPECT_EQ(f->getMirrorKeyId() >> 30, 3u);
            }
        }
    }
    EXPECT_EQ(linked, (std::vector<std::string>{"GATEWAYTABLE", "EXTERNER_MOST", "TRACE", "CAN_SELECTIVE_WAKEUP"}));
    EXPECT_EQ(links, (std::set<std::uint32_t>{0xE0000001u, 0xE0000002u, 0xE0000004u, 0xE0000005u}));
    EXPECT_EQ(function("GATEWAYTABLE")->getItemId(), 0x42806878u);
    EXPECT_EQ(function("GATEWAYTABLE")->getChildCount(), 10u);
}

TEST_F(Catalogue, StorageTypesOfTheFesSubtree)
{
    unsigned coding = 0;
    unsigned all = 0;
    // Work list that grows while it is read. It is walked by index, because push_back may move the
    // storage and would invalidate iterators; the inner loop runs over a node's own children and
    // is not affected.
    std::vector<CSysetMetaItemImpl const*> work(1, &group("FES"));
    for (std::size_t i = 0; i < work.size(); ++i)
    {
        for (tSysetMetaItemPtr const& child : work[i]->getChildren())
        {
            work.push_back(child.get());
            ++all;
            // Only the bit with value 2 is tested. The 45 hits match the number of functions, and
            // the 138 nodes are 45 + 93, functions and values without the group node.
            coding += (child->getStorageType() & 2u) != 0u ? 1u : 0u;
        }
    }
    EXPECT_EQ(coding, 45u);
    EXPECT_EQ(all, 138u);
}

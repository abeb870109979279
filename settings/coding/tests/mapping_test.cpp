// The coding mapping: the generated lists, every moved id both ways, and
// mapped reads on page images built here.
#include "LayoutMap.hpp"

#include <cfgcoding/SysetPageMapping.h>
#include <cfgpage/SysetPageGet.h>

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;
const uint32_t kNone = 0xFFFFFFFFu;

// An 8192-byte page image of the given entries.
Bytes image(const std::vector<std::pair<uint32_t, Bytes>>& items)
{
    Bytes img(8192, 0);
    img[0] = 1;
    img[1] = uint8_t(items.size() * 6);
    img[2] = uint8_t((items.size() * 6) >> 8);
    size_t value = 3 + items.size() * 6;
    for (size_t i = 0; i < items.size(); ++i)
    {
        uint8_t* e = &img[3 + i * 6];
        for (int b = 0; b < 4; ++b)
            e[b] = uint8_t(items[i].first >> (8 * b));
        e[4] = uint8_t(items[i].second.size());
        e[5] = uint8_t(items[i].second.size() >> 8);
        std::copy(items[i].second.begin(), items[i].second.end(), img.begin() + long(value));
        value += items[i].second.size();
    }
    return img;
}

// Group 5 with the given data version: byte 64 holds 0x00, byte 65 0x01, so
// 0x42820808 (byte 65, mask 0x01) reads 1 and 0x42820200 (byte 64, mask 0x40) 0.
Bytes group5(uint16_t version)
{
    Bytes g(2 + 70, 0);
    g[0] = uint8_t(version);
    g[1] = uint8_t(version >> 8);
    g[2 + 65] = 0x01;
    return g;
}

} // namespace

TEST(SysetPageMapping, TheListsHaveTheirSizes)
{
    std::map<std::pair<int, int>, std::pair<int, int>> counts; // missing, moved
    for (unsigned i = 0; i < cfgcoding::kLayoutRowCount; ++i)
    {
        const cfgcoding::SLayoutRow& r = cfgcoding::kLayoutRows[i];
        auto& c = counts[{r.requested, r.stored}];
        (r.mapped == kNone ? c.first : c.second)++;
        EXPECT_EQ(1u, r.id >> 30) << std::hex << r.id;
        const uint32_t group = (r.id >> 23) & 0x3F;
        EXPECT_TRUE(group == 1 || (group >= 3 && group <= 10) || group == 12 || group == 13 ||
                    (group >= 15 && group <= 17))
            << std::hex << r.id;
    }
    const std::map<std::pair<int, int>, std::pair<int, int>> expected = {{{3, 4}, {14, 1}},  {{3, 6}, {55, 2}},
                                                                         {{4, 3}, {20, 1}},  {{4, 6}, {42, 1}},
                                                                         {{6, 3}, {421, 2}}, {{6, 4}, {402, 1}}};
    EXPECT_EQ(expected, counts);
}

TEST(SysetPageMapping, IdsMoveBothWaysAndOtherLayoutsMapNothing)
{
    struct Move
    {
        uint32_t requested, stored, from, to;
    };
    const Move moves[] = {
        {3, 4, 0x42820808, 0x42820200}, {3, 6, 0x42820808, 0x42820200}, {3, 6, 0x4382E010, 0x43808008},
        {4, 3, 0x42820200, 0x42820808}, {4, 6, 0x4382E010, 0x43808008}, {6, 3, 0x42820200, 0x42820808},
        {6, 3, 0x43808008, 0x4382E010}, {6, 4, 0x43808008, 0x4382E010},
    };
    for (const Move& m : moves)
        EXPECT_EQ(m.to, SysetPageGet_mapCbItemId(m.requested, m.stored, m.from)) << m.requested << "/" << m.stored;
    const std::pair<std::pair<uint32_t, uint32_t>, uint32_t> missing[] = {
        {{3, 4}, 0x43800040}, {{3, 4}, 0x44802008}, {{4, 3}, 0x4080F840}, {{4, 6}, 0x418219C0}};
    for (const auto& m : missing)
        EXPECT_EQ(kNone, SysetPageGet_mapCbItemId(m.first.first, m.first.second, m.second)) << std::hex << m.second;
    // an id in no list, and equal majors
    for (uint32_t req : {3u, 4u, 6u})
        for (uint32_t sto : {3u, 4u, 6u})
        {
            EXPECT_EQ(0x61000008u, SysetPageGet_mapCbItemId(req, sto, 0x61000008u));
            if (req == sto)
            {
                EXPECT_EQ(0x43800040u, SysetPageGet_mapCbItemId(req, sto, 0x43800040u));
            }
        }
    for (uint32_t other : {0u, 2u, 5u, 7u, 255u})
    {
        EXPECT_EQ(kNone, SysetPageGet_mapCbItemId(other, other, 0x61000008u)) << other;
        EXPECT_EQ(kNone, SysetPageGet_mapCbItemId(other, 6, 0x61000008u)) << other;
        EXPECT_EQ(kNone, SysetPageGet_mapCbItemId(3, other, 0x61000008u)) << other;
    }
}

TEST(SysetPageMapping, MappedReadsUseTheStoredLayoutAndVersion)
{
    const Bytes img = image({{5, group5(0x0302)}, {0x800007F4u, Bytes(2036, 0x02)}, {0xC0000010u, {0x2A}}});
    ASSERT_EQ(SYSETPAGEGET_OK, SysetPageGet_init(img.data()));
    uint32_t v = 0xFFFF;
    // layout 4 asked, layout 3 stored: 0x42820200 is read as 0x42820808 with version 0x0302
    EXPECT_EQ(SYSETPAGEGET_OK, SysetPageGet_getMappedCbValue(0x42820200u, 0x0401, &v));
    EXPECT_EQ(1u, v);
    EXPECT_EQ(SYSETPAGEGET_ITEM_VERSION_MISMATCH, SysetPageGet_getValue(0x42820200u, 0x0401, &v))
        << "the plain getter checks the version";
    uint8_t buf[4];
    uint32_t len = 0;
    EXPECT_EQ(SYSETPAGEGET_OK, SysetPageGet_getMappedCbBuffer(0x42820200u, 0x0401, buf, sizeof buf, &len));
    EXPECT_EQ(1u, len);
    EXPECT_EQ(0x01, buf[0]);
    // a function that the stored layout lacks, and a layout without a mapping
    EXPECT_EQ(SYSETPAGEGET_INCONVERTIBLE, SysetPageGet_getMappedCbValue(0x42808400u, 0x0400, &v));
    EXPECT_EQ(SYSETPAGEGET_INCONVERTIBLE, SysetPageGet_getMappedCbValue(0x42820808u, 0x0500, &v));
    // the whole group maps to itself
    EXPECT_EQ(SYSETPAGEGET_INVALID_SIZE, SysetPageGet_getMappedCbBuffer(5, 0x0600, buf, 0, &len));
    EXPECT_EQ(70u, len);
    // a group without a page entry: the requested version stands in, the read finds nothing
    EXPECT_EQ(SYSETPAGEGET_INVALID_ID, SysetPageGet_getMappedCbValue(0x4080F840u, 0x0400, &v));
    // adjust fields and keys pass as they are
    EXPECT_EQ(SYSETPAGEGET_OK, SysetPageGet_getMappedCbValue(0x820C0002u, 0x0002, &v));
    EXPECT_EQ(0x0202u, v);
    EXPECT_EQ(SYSETPAGEGET_OK, SysetPageGet_getMappedCbValue(0xC0000010u, 0x1234, &v));
    EXPECT_EQ(0x2Au, v);
    EXPECT_EQ(SYSETPAGEGET_INCONVERTIBLE, SysetPageGet_getMappedCbValue(0xFFFFFFFFu, 0, &v));

    // layout 6 asked, layout 3 stored, an id of the layout-6 list
    const Bytes old = image({{5, group5(0x0300)}});
    ASSERT_EQ(SYSETPAGEGET_OK, SysetPageGet_init(old.data()));
    EXPECT_EQ(SYSETPAGEGET_INCONVERTIBLE, SysetPageGet_getMappedCbValue(0x42800008u, 0x0600, &v));
    // the reader's locked wrappers reach the mapping of this process
    EXPECT_EQ(SYSETPAGEGET_OK, SysetPageGetSh_getMappedCbValue(0x42820200u, 0x0600, &v));
    EXPECT_EQ(1u, v);
}

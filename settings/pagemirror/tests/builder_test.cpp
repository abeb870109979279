// The page image builder against byte images written out here.
#include <pagemirror/SysetPageBld.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

struct Image
{
    explicit Image(uint32_t capacity = 8192) : bytes(capacity, 0xEE)
    {
        ctx.image = bytes.data();
        ctx.capacity = capacity;
        ctx.allocate = std::malloc;
        ctx.free = std::free;
        ctx.handle = nullptr;
    }
    ~Image() { SysetPageBld_release(&ctx); }

    Bytes used() const { return Bytes(bytes.begin(), bytes.begin() + SysetPageBld_usedSize(&ctx)); }
    int set(uint32_t id, const Bytes& v) { return SysetPageBld_setItem(&ctx, id, v.data(), uint32_t(v.size())); }

    Bytes bytes;
    SysetPageBld_Context ctx;
};

const Bytes kTwoFree = {0x01, 0x0C, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00};

} // namespace

TEST(SysetPageBld, InitWritesTheVersionAndFreeEntries)
{
    Image img;
    ASSERT_EQ(0, SysetPageBld_init(&img.ctx, 2));
    EXPECT_EQ(kTwoFree, img.used());
    EXPECT_EQ(15u, SysetPageBld_usedSize(&img.ctx));

    Image full;
    EXPECT_EQ(2, SysetPageBld_init(&full.ctx, 1170));
    EXPECT_EQ(nullptr, full.ctx.handle);
    EXPECT_EQ(0, SysetPageBld_init(&full.ctx, 1169));
    EXPECT_EQ(3u + 6u * 1169u, SysetPageBld_usedSize(&full.ctx));
}

TEST(SysetPageBld, InvalidContextsAndArguments)
{
    Image img;
    const uint8_t v[] = {1};
    EXPECT_EQ(3, SysetPageBld_setItem(&img.ctx, 1, v, 1)) << "before init";
    ASSERT_EQ(0, SysetPageBld_init(&img.ctx, 2));
    EXPECT_EQ(1, SysetPageBld_setItem(&img.ctx, 0xFFFFFFFFu, v, 1));
    EXPECT_EQ(1, SysetPageBld_setItem(&img.ctx, 1, v, 0));
    EXPECT_EQ(1, SysetPageBld_setItem(&img.ctx, 1, nullptr, 1));
    EXPECT_EQ(1, SysetPageBld_setItem(nullptr, 1, v, 1));
    EXPECT_EQ(kTwoFree, img.used());

    SysetPageBld_Context bad = img.ctx;
    bad.handle = nullptr;
    for (int field = 0; field < 4; ++field)
    {
        SysetPageBld_Context c = bad;
        if (field == 0)
            c.image = nullptr;
        if (field == 1)
            c.capacity = 2;
        if (field == 2)
            c.allocate = nullptr;
        if (field == 3)
            c.free = nullptr;
        EXPECT_EQ(1, SysetPageBld_init(&c, 1)) << field;
        EXPECT_EQ(nullptr, c.handle) << field;
    }
    SysetPageBld_Context noMemory = bad;
    noMemory.allocate = [](size_t) -> void* { return nullptr; };
    EXPECT_EQ(2, SysetPageBld_init(&noMemory, 1));

    SysetPageBld_release(&img.ctx);
    EXPECT_EQ(nullptr, img.ctx.handle);
    EXPECT_EQ(3, SysetPageBld_setItem(&img.ctx, 1, v, 1)) << "after release";
    SysetPageBld_release(&img.ctx);
}

// Each case: items set in order on a 2-entry table, then the image expected.
struct SetCase
{
    const char* name;
    std::vector<std::pair<uint32_t, Bytes>> items;
    Bytes image;
};

TEST(SysetPageBld, AddAndReplaceMoveOnlyTheLaterValues)
{
    const std::vector<SetCase> cases = {
        {"two adds",
         {{0x11, {0xA1, 0xA2}}, {0x22, {0xB1}}},
         {0x01, 0x0C, 0x00, 0x11, 0, 0, 0, 0x02, 0x00, 0x22, 0, 0, 0, 0x01, 0x00, 0xA1, 0xA2, 0xB1}},
        {"shorter first value",
         {{0x11, {0xA1, 0xA2}}, {0x22, {0xB1}}, {0x11, {0xC1}}},
         {0x01, 0x0C, 0x00, 0x11, 0, 0, 0, 0x01, 0x00, 0x22, 0, 0, 0, 0x01, 0x00, 0xC1, 0xB1}},
        {"equal length",
         {{0x11, {0xA1, 0xA2}}, {0x22, {0xB1}}, {0x11, {0xC1, 0xC2}}},
         {0x01, 0x0C, 0x00, 0x11, 0, 0, 0, 0x02, 0x00, 0x22, 0, 0, 0, 0x01, 0x00, 0xC1, 0xC2, 0xB1}},
        {"longer first value",
         {{0x11, {0xA1, 0xA2}}, {0x22, {0xB1}}, {0x11, {0xC1, 0xC2, 0xC3}}},
         {0x01, 0x0C, 0x00, 0x11, 0, 0, 0, 0x03, 0x00, 0x22, 0, 0, 0, 0x01, 0x00, 0xC1, 0xC2, 0xC3, 0xB1}},
        {"longer last value",
         {{0x11, {0xA1, 0xA2}}, {0x22, {0xB1}}, {0x22, {0xD1, 0xD2}}},
         {0x01, 0x0C, 0x00, 0x11, 0, 0, 0, 0x02, 0x00, 0x22, 0, 0, 0, 0x02, 0x00, 0xA1, 0xA2, 0xD1, 0xD2}},
        {"third item grows the table",
         {{0x11, {0xA1, 0xA2}}, {0x22, {0xB1}}, {0x80000033u, {0xE1}}},
         {0x01, 0x12, 0x00, 0x11, 0, 0,    0,    0x02, 0x00, 0x22, 0,    0,   0,
          0x01, 0x00, 0x33, 0,    0, 0x80, 0x01, 0x00, 0xA1, 0xA2, 0xB1, 0xE1}},
    };
    for (const SetCase& c : cases)
    {
        Image img;
        ASSERT_EQ(0, SysetPageBld_init(&img.ctx, 2));
        for (const auto& item : c.items)
            ASSERT_EQ(0, img.set(item.first, item.second)) << c.name;
        EXPECT_EQ(c.image, img.used()) << c.name;
    }
}

TEST(SysetPageBld, NoRoomLeavesTheImageUnchanged)
{
    // capacity 20: header 3 + one entry 6 leaves 11 value bytes
    Image img(20);
    ASSERT_EQ(0, SysetPageBld_init(&img.ctx, 1));
    ASSERT_EQ(0, img.set(1, Bytes(4, 0x44)));
    const Bytes before = img.used();
    EXPECT_EQ(2, img.set(1, Bytes(12, 0x55))) << "growth beyond the room";
    EXPECT_EQ(2, img.set(2, Bytes(2, 0x66))) << "a new entry needs 6 more bytes";
    EXPECT_EQ(before, img.used());
    EXPECT_EQ(0, img.set(1, Bytes(11, 0x77))) << "exactly the room";
    EXPECT_EQ(20u, SysetPageBld_usedSize(&img.ctx));
}

TEST(SysetPageBld, AHugeReplacementIsRefusedNotWrapped)
{
    Image img;
    ASSERT_EQ(0, SysetPageBld_init(&img.ctx, 2));
    ASSERT_EQ(0, img.set(7, {0x01}));
    ASSERT_EQ(0, img.set(8, {0x02, 0x03}));
    const Bytes before = img.used();
    const Bytes before8k = img.bytes;
    // 40000 - 1 is negative as a signed 16-bit number
    EXPECT_EQ(2, img.set(7, Bytes(40000, 0x99)));
    EXPECT_EQ(2, img.set(7, Bytes(70000, 0x99))) << "longer than a u16 entry holds";
    EXPECT_EQ(2, img.set(9, Bytes(70000, 0x99)));
    EXPECT_EQ(before, img.used());
    EXPECT_EQ(before8k, img.bytes);
}

TEST(SysetPageBld, PrependDataVersion)
{
    CZyBuffer value(2);
    value.getBuffer()[0] = 0xAA;
    value.getBuffer()[1] = 0xBB;
    prependDataVersion(0x0102, value);
    ASSERT_EQ(4u, value.getSize());
    EXPECT_EQ((Bytes{0x02, 0x01, 0xAA, 0xBB}), Bytes(value.getData(), value.getData() + 4));

    CZyBuffer empty;
    prependDataVersion(0x0600, empty);
    ASSERT_EQ(2u, empty.getSize());
    EXPECT_EQ((Bytes{0x00, 0x06}), Bytes(empty.getData(), empty.getData() + 2));
}

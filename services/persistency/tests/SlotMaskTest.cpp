#include <persistency/IoSlotMask.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace
{
std::vector<int> slotsOf(CIoSlotMask const& m)
{
    std::vector<int> out;
    for (int s = m.first(); s >= 0; s = m.nextBelow(s))
        out.push_back(s);
    return out;
}

struct ScopeCase
{
    unsigned int scope;
    unsigned int profile;
    int side;
    bool all;
    std::vector<int> slots; // highest first
};
} // namespace

TEST(SlotMask, ScopesSelectTheirSlots)
{
    CIoSlotMask::setProfileCount(5);
    ASSERT_EQ(CIoSlotMask::slotCount(), 29);
    const ScopeCase cases[] = {
        {PersScope::NormalGeneral, 0, 1, false, {2}},
        {PersScope::EarlyGeneral, 0, 0, false, {5}},
        {PersScope::Adjust, 0, 2, false, {1, 0}},
        {PersScope::NormalProfile, 2, 1, false, {14}},
        {PersScope::EarlyProfile, 4, 2, false, {25, 24}},
        {PersScope::NormalProfile | PersScope::EarlyProfile, 5, 2, false, {}}, // profile 5 out of range
        {PersScope::NormalProfile, 255, 1, false, {}},
        {PersScope::NormalProfile | PersScope::EarlyProfile, 255, 1, true, {24, 22, 20, 18, 16, 14, 12, 10, 8, 6}},
        {PersScope::AllWithAdjust, 1, 0, false, {13, 11, 5, 3, 1}},
    };
    for (const ScopeCase& c : cases)
    {
        CIoSlotMask m;
        m.fromScope(c.scope, static_cast<tZyUInt8>(c.profile), c.side, c.all);
        EXPECT_EQ(slotsOf(m), c.slots) << "scope " << c.scope << " profile " << c.profile << " side " << c.side;
    }
}

TEST(SlotMask, ScopeAndProfileOfMasks)
{
    CIoSlotMask::setProfileCount(5);
    for (unsigned int p = 0; p < 5; ++p)
    {
        EXPECT_EQ(CIoSlotMask().forRequest(12, static_cast<tZyUInt8>(p)).scopeOf(), 12u);
        EXPECT_EQ(CIoSlotMask().forRequest(31, static_cast<tZyUInt8>(p)).scopeOf(), 31u);
    }
    struct
    {
        int slot;
        unsigned int profile;
    } const profiles[] = {{4, 255}, {16, 2}, {6, 0}, {8, 0}, {10, 1}, {24, 4}, {2, 255}};
    for (auto const& c : profiles)
    {
        EXPECT_EQ(CIoSlotMask().setSlot(c.slot).profileOf(), c.profile) << "slot " << c.slot;
    }
    EXPECT_EQ(CIoSlotMask().profileOf(), 255u);
    EXPECT_EQ(CIoSlotMask::scopeOfSlot(1), 16u);
    EXPECT_EQ(CIoSlotMask::scopeOfSlot(3), 1u);
    EXPECT_EQ(CIoSlotMask::scopeOfSlot(13), 8u);
    EXPECT_EQ(CIoSlotMask::scopeOfSlot(11), 4u);
}

TEST(SlotMask, BitOperationsIterationAndAreas)
{
    CIoSlotMask::setProfileCount(13);
    ASSERT_EQ(CIoSlotMask::slotCount(), 61);
    CIoSlotMask m;
    m.setSlot(60).setSlot(33).setSlot(0).setSlot(64).setSlot(-1);
    EXPECT_EQ(slotsOf(m), (std::vector<int>{60, 33, 0}));
    EXPECT_EQ(m.high(), (1u << 28) | (1u << 1));
    CIoSlotMask other;
    other.setSlot(33);
    EXPECT_EQ(slotsOf(CIoSlotMask(m).andNot(other)), (std::vector<int>{60, 0}));
    EXPECT_EQ(slotsOf(CIoSlotMask(m).andWith(other)), (std::vector<int>{33}));
    EXPECT_EQ(CIoSlotMask(m).invert().invert(), m);
    EXPECT_EQ(CIoSlotMask().profileSlots(2), CIoSlotMask().setSlot(14).setSlot(16));
    EXPECT_EQ(CIoSlotMask().earlyProfileSlot(255, false), CIoSlotMask());
    EXPECT_EQ(slotsOf(CIoSlotMask().earlyProfileSlot(255, true)).size(), 13u);

    for (int s = 2; s < 61; ++s)
    {
        bool const early = s % 4 == 0 || s % 4 == 1;
        EXPECT_EQ(CIoSlotMask::earlyArea().isSet(s), early) << s;
        EXPECT_EQ(CIoSlotMask::normalArea().isSet(s), !early) << s;
    }
    EXPECT_FALSE(CIoSlotMask::earlyArea().isSet(0) || CIoSlotMask::earlyArea().isSet(1));
    EXPECT_FALSE(CIoSlotMask::normalArea().isSet(0) || CIoSlotMask::normalArea().isSet(1));
    CIoSlotMask::setProfileCount(5);
}

TEST(SlotMask, ScopeNames)
{
    const char* const names[32] = {"Nothing",
                                   "NormalGeneral",
                                   "EarlyGeneral",
                                   "General",
                                   "NormalProfile",
                                   "Normal",
                                   "Undefined(6)",
                                   "Undefined(7)",
                                   "EarlyProfile",
                                   "Undefined(9)",
                                   "Early",
                                   "Undefined(11)",
                                   "Profile",
                                   "Undefined(13)",
                                   "Undefined(14)",
                                   "AllWithoutAdjust",
                                   "Adjust",
                                   "NormalGeneralAdjust",
                                   "EarlyGeneralAdjust",
                                   "GeneralAdjust",
                                   "NormalProfileAdjust",
                                   "NormalAdjust",
                                   "Undefined(22)",
                                   "Undefined(23)",
                                   "EarlyProfileAdjust",
                                   "Undefined(25)",
                                   "EarlyAdjust",
                                   "Undefined(27)",
                                   "ProfileAdjust",
                                   "Undefined(29)",
                                   "Undefined(20)",
                                   "AllWithAdjust"};
    for (unsigned int i = 0; i < 32; ++i)
        EXPECT_STREQ(PersScope::name(i), names[i]) << i;
    EXPECT_STREQ(PersScope::name(32), "Undefined (scope out of range)");
}

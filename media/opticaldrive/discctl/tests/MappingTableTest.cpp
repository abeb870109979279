#include <discctl/MappingTable.hpp>

#include <gtest/gtest.h>

namespace
{
struct SReports
{
    std::uint32_t loader;
    ESlotStatus slot;
    EMedium medium;
    EMechanicalStatus mechanical;
    EDiscStatus disc;
    EDoorStatus door;
};

MappingRule query(SReports const& r)
{
    return MappingRule::query(r.loader, r.slot, r.medium, r.mechanical, r.disc, r.door);
}
} // namespace

TEST(MappingTable, TheMostSpecificMatchingRuleWins)
{
    struct SCase
    {
        char const* what;
        SReports reports;
        EMappingState want;
    } const cases[] = {
        {"closed, steady, no disc, slot empty",
         {0, SLOT_STATUS_EMPTY, MEDIUM_CD, MECHANICAL_STATUS_STEADY, DISC_STATUS_NO_DISC, DOOR_STATUS_CLOSED},
         MAPPINGSTATE_IDLE_NO_DISC},
        {"open, steady, ejected, disc in slot",
         {3, SLOT_STATUS_DISCIN, MEDIUM_DVD, MECHANICAL_STATUS_STEADY, DISC_STATUS_DISC_EJECTED, DOOR_STATUS_OPEN},
         MAPPINGSTATE_REMOVE},
        {"changing slot, whatever else",
         {9, SLOT_STATUS_UNAVAILABLE, MEDIUM_INVALID, MECHANICAL_STATUS_CHANGING_SLOT, DISC_STATUS_LOAD_EJECT_FAILURE,
          DOOR_STATUS_UNKNOWN},
         MAPPINGSTATE_CHANGING},
        {"changing slot, all unknown",
         {0, SLOT_STATUS_UNKNOWN, MEDIUM_UNKNOWN, MECHANICAL_STATUS_CHANGING_SLOT, DISC_STATUS_UNKNOWN,
          DOOR_STATUS_UNKNOWN},
         MAPPINGSTATE_CHANGING},
        {"door unknown with a disc loaded",
         {0, SLOT_STATUS_DISCIN, MEDIUM_CD, MECHANICAL_STATUS_STEADY, DISC_STATUS_DISC_LOADED, DOOR_STATUS_UNKNOWN},
         MAPPINGSTATE_UNKNOWN},
        {"loaded disc of unknown medium: rule 14 before rule 9",
         {0, SLOT_STATUS_DISCIN, MEDIUM_UNKNOWN, MECHANICAL_STATUS_STEADY, DISC_STATUS_DISC_LOADED, DOOR_STATUS_CLOSED},
         MAPPINGSTATE_DETECTION},
        {"loaded disc of a known medium",
         {0, SLOT_STATUS_DISCIN, MEDIUM_BD, MECHANICAL_STATUS_STEADY, DISC_STATUS_DISC_LOADED, DOOR_STATUS_CLOSED},
         MAPPINGSTATE_IDLE_DISC_LOADED},
        {"ejecting with a failure: rule 16 before rule 13",
         {0, SLOT_STATUS_DISCIN, MEDIUM_CD, MECHANICAL_STATUS_EJECTING, DISC_STATUS_LOAD_EJECT_FAILURE,
          DOOR_STATUS_OPEN},
         MAPPINGSTATE_LOAD_EJECT_FAILURE},
        {"ejecting",
         {0, SLOT_STATUS_DISCIN, MEDIUM_CD, MECHANICAL_STATUS_EJECTING, DISC_STATUS_DISC_LOADED, DOOR_STATUS_CLOSED},
         MAPPINGSTATE_EJECTING},
        {"loading an empty slot, door open",
         {0, SLOT_STATUS_EMPTY, MEDIUM_UNKNOWN, MECHANICAL_STATUS_LOADING, DISC_STATUS_UNKNOWN, DOOR_STATUS_OPEN},
         MAPPINGSTATE_INSERTING},
        {"a loader status of 32 or more matches no rule",
         {32, SLOT_STATUS_EMPTY, MEDIUM_CD, MECHANICAL_STATUS_STEADY, DISC_STATUS_NO_DISC, DOOR_STATUS_CLOSED},
         MAPPINGSTATE_UNKNOWN},
        {"a loader status of 31 is any loader status",
         {31, SLOT_STATUS_EMPTY, MEDIUM_CD, MECHANICAL_STATUS_STEADY, DISC_STATUS_NO_DISC, DOOR_STATUS_CLOSED},
         MAPPINGSTATE_IDLE_NO_DISC},
        {"a mechanical status of 40",
         {0, SLOT_STATUS_EMPTY, MEDIUM_CD, static_cast<EMechanicalStatus>(40), DISC_STATUS_NO_DISC, DOOR_STATUS_CLOSED},
         MAPPINGSTATE_UNKNOWN},
    };
    MappingTable const& table = MappingTable::instance();
    ASSERT_EQ(18u, table.rules().size());
    for (auto const& c : cases)
    {
        EXPECT_EQ(c.want, table.lookup(query(c.reports))) << c.what;
    }
}

TEST(MappingTable, ScoreCountsWiderMasksAndStopsAtTheFirstDisjointOne)
{
    MappingTable const& table = MappingTable::instance();
    MappingRule const loaded = query(
        {0, SLOT_STATUS_DISCIN, MEDIUM_UNKNOWN, MECHANICAL_STATUS_STEADY, DISC_STATUS_DISC_LOADED, DOOR_STATUS_CLOSED});
    EXPECT_EQ(1, MappingTable::score(loaded, table.rules()[14]));
    EXPECT_EQ(2, MappingTable::score(loaded, table.rules()[9]));
    MappingRule const failing = query({0, SLOT_STATUS_DISCIN, MEDIUM_CD, MECHANICAL_STATUS_EJECTING,
                                       DISC_STATUS_LOAD_EJECT_FAILURE, DOOR_STATUS_OPEN});
    EXPECT_EQ(4, MappingTable::score(failing, table.rules()[16]));
    EXPECT_EQ(5, MappingTable::score(failing, table.rules()[13]));

    // The query itself scores 0, a rule of all masks 6.
    EXPECT_EQ(0, MappingTable::score(loaded, loaded));
    EXPECT_EQ(6, MappingTable::score(loaded, MappingRule()));

    // A disjoint first mask ends the comparison, whatever follows.
    MappingRule empty = loaded;
    empty.loaderStatus = MappingRule::bit(32);
    EXPECT_EQ(0u, empty.loaderStatus);
    EXPECT_EQ(MappingTable::kNoMatch, MappingTable::score(empty, MappingRule()));
    MappingRule other = loaded;
    other.slotStatus = MappingRule::bit(SLOT_STATUS_EMPTY);
    EXPECT_EQ(MappingTable::kNoMatch, MappingTable::score(other, table.rules()[9]));
}

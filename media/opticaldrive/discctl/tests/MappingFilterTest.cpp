// The component's filter of a looked-up mapping state against the one in use.
#include <discctl/CGOptDriveIntImpl.hpp>

#include <gtest/gtest.h>

namespace
{
struct SFilterCase
{
    EMappingState used;
    EMappingState found;
    bool sameSlot;
    EMappingState expected;
};
} // namespace

TEST(MappingFilterTest, KeepsTheUsedStateWhereTheDriveReportsAStepBack)
{
    SFilterCase const cases[] = {
        {MAPPINGSTATE_INSERTING, MAPPINGSTATE_RETRACTING, false, MAPPINGSTATE_INSERTING},
        {MAPPINGSTATE_CHANGING, MAPPINGSTATE_RETRACTING, false, MAPPINGSTATE_CHANGING},
        {MAPPINGSTATE_IDLE_DISC_LOADED, MAPPINGSTATE_RETRACTING, false, MAPPINGSTATE_RETRACTING},
        {MAPPINGSTATE_IDLE_DISC_LOADED, MAPPINGSTATE_CHANGING, true, MAPPINGSTATE_IDLE_DISC_LOADED},
        {MAPPINGSTATE_IDLE_DISC_LOADED, MAPPINGSTATE_CHANGING, false, MAPPINGSTATE_CHANGING},
        {MAPPINGSTATE_RETRACTING, MAPPINGSTATE_REMOVE, false, MAPPINGSTATE_RETRACTING},
        {MAPPINGSTATE_EJECTING, MAPPINGSTATE_REMOVE, false, MAPPINGSTATE_REMOVE},
        {MAPPINGSTATE_EJECTING, MAPPINGSTATE_UNKNOWN, false, MAPPINGSTATE_EJECTING},
        {MAPPINGSTATE_DETECTION, MAPPINGSTATE_IDLE_DISC_LOADED, false, MAPPINGSTATE_IDLE_DISC_LOADED},
    };
    for (SFilterCase const& c : cases)
    {
        EXPECT_EQ(c.expected, CGOptDriveIntImpl::filterMappingState(c.used, c.found, c.sameSlot))
            << discctl::toString(c.used) << " + " << discctl::toString(c.found);
    }
}

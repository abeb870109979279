#include <discctl/MappingTable.hpp>

namespace
{
std::uint32_t const kAny = MappingRule::kAny;

struct SRow
{
    std::uint32_t slot; // a worker slot status, or kAny
    std::uint32_t medium;
    std::uint32_t mechanical;
    std::uint32_t disc;
    std::uint32_t door;
    EMappingState result;
};

// Every rule accepts any loader status.
SRow const kRows[] = {
    {SLOT_STATUS_EMPTY, kAny, MECHANICAL_STATUS_LOADING, DISC_STATUS_NO_DISC, DOOR_STATUS_OPEN, MAPPINGSTATE_INSERTING},
    {SLOT_STATUS_EMPTY, kAny, MECHANICAL_STATUS_LOADING, DISC_STATUS_UNKNOWN, DOOR_STATUS_OPEN, MAPPINGSTATE_INSERTING},
    {SLOT_STATUS_EMPTY, kAny, MECHANICAL_STATUS_STEADY, DISC_STATUS_NO_DISC, DOOR_STATUS_OPEN, MAPPINGSTATE_INSERT},
    {SLOT_STATUS_DISCIN, kAny, MECHANICAL_STATUS_STEADY, DISC_STATUS_DISC_EJECTED, DOOR_STATUS_OPEN,
     MAPPINGSTATE_REMOVE},
    {SLOT_STATUS_DISCIN, kAny, MECHANICAL_STATUS_LOADING, DISC_STATUS_DISC_EJECTED, DOOR_STATUS_OPEN,
     MAPPINGSTATE_RETRACTING},
    {SLOT_STATUS_DISCIN, kAny, MECHANICAL_STATUS_LOADING, DISC_STATUS_LOAD_EJECT_FAILURE, DOOR_STATUS_OPEN,
     MAPPINGSTATE_RETRACTING},
    {SLOT_STATUS_DISCIN, kAny, MECHANICAL_STATUS_LOADING, DISC_STATUS_UNKNOWN, DOOR_STATUS_OPEN,
     MAPPINGSTATE_RETRACTING},
    {SLOT_STATUS_DISCIN, kAny, MECHANICAL_STATUS_LOADING, DISC_STATUS_DISC_LOADED, DOOR_STATUS_OPEN,
     MAPPINGSTATE_RETRACTING},
    {SLOT_STATUS_DISCIN, kAny, MECHANICAL_STATUS_STEADY, DISC_STATUS_DISC_IN_A_SLOT, DOOR_STATUS_CLOSED,
     MAPPINGSTATE_IDLE_DISC_IN},
    {SLOT_STATUS_DISCIN, kAny, MECHANICAL_STATUS_STEADY, DISC_STATUS_DISC_LOADED, DOOR_STATUS_CLOSED,
     MAPPINGSTATE_IDLE_DISC_LOADED},
    {SLOT_STATUS_EMPTY, kAny, MECHANICAL_STATUS_STEADY, DISC_STATUS_NO_DISC, DOOR_STATUS_CLOSED,
     MAPPINGSTATE_IDLE_NO_DISC},
    {SLOT_STATUS_UNKNOWN, kAny, MECHANICAL_STATUS_STEADY, DISC_STATUS_NO_DISC, DOOR_STATUS_CLOSED,
     MAPPINGSTATE_IDLE_DISC_UNKNOWN},
    {kAny, kAny, MECHANICAL_STATUS_CHANGING_SLOT, kAny, kAny, MAPPINGSTATE_CHANGING},
    {kAny, kAny, MECHANICAL_STATUS_EJECTING, kAny, kAny, MAPPINGSTATE_EJECTING},
    {SLOT_STATUS_DISCIN, MEDIUM_UNKNOWN, MECHANICAL_STATUS_STEADY, DISC_STATUS_DISC_LOADED, DOOR_STATUS_CLOSED,
     MAPPINGSTATE_DETECTION},
    {kAny, kAny, MECHANICAL_STATUS_STEADY, DISC_STATUS_LOAD_EJECT_FAILURE, kAny, MAPPINGSTATE_LOAD_EJECT_FAILURE},
    {kAny, kAny, MECHANICAL_STATUS_EJECTING, DISC_STATUS_LOAD_EJECT_FAILURE, kAny, MAPPINGSTATE_LOAD_EJECT_FAILURE},
    {kAny, kAny, MECHANICAL_STATUS_UNKNOWN, DISC_STATUS_LOAD_EJECT_FAILURE, kAny, MAPPINGSTATE_LOAD_EJECT_FAILURE},
};

std::uint32_t mask(std::uint32_t value)
{
    return value == kAny ? kAny : MappingRule::bit(value);
}
} // namespace

MappingRule MappingRule::query(std::uint32_t loaderStatus, ESlotStatus slotStatus, EMedium medium,
                               EMechanicalStatus mechanicalStatus, EDiscStatus discStatus, EDoorStatus doorStatus)
{
    MappingRule q;
    q.loaderStatus = bit(loaderStatus);
    q.slotStatus = bit(slotStatus);
    q.medium = bit(medium);
    q.mechanicalStatus = bit(mechanicalStatus);
    q.discStatus = bit(discStatus);
    q.doorStatus = bit(doorStatus);
    return q;
}

MappingTable const& MappingTable::instance()
{
    static MappingTable const table;
    return table;
}

MappingTable::MappingTable()
{
    mRules.reserve(sizeof kRows / sizeof kRows[0]);
    for (SRow const& row : kRows)
    {
        MappingRule r;
        r.slotStatus = mask(row.slot);
        r.medium = mask(row.medium);
        r.mechanicalStatus = mask(row.mechanical);
        r.discStatus = mask(row.disc);
        r.doorStatus = mask(row.door);
        r.result = row.result;
        mRules.push_back(r);
    }
}

std::uint8_t MappingTable::score(MappingRule const& query, MappingRule const& rule)
{
    std::uint32_t const q[] = {query.loaderStatus,     query.slotStatus, query.medium,
                               query.mechanicalStatus, query.discStatus, query.doorStatus};
    std::uint32_t const r[] = {rule.loaderStatus,     rule.slotStatus, rule.medium,
                               rule.mechanicalStatus, rule.discStatus, rule.doorStatus};
    std::uint8_t s = 0;
    for (int i = 0; i < 6; ++i)
    {
        if (q[i] == r[i])
        {
            continue;
        }
        if ((q[i] & r[i]) == 0u)
        {
            return kNoMatch;
        }
        ++s;
    }
    return s;
}

EMappingState MappingTable::lookup(MappingRule const& query) const
{
    std::uint8_t best = kNoMatch;
    EMappingState result = MAPPINGSTATE_UNKNOWN;
    for (MappingRule const& rule : mRules)
    {
        std::uint8_t const s = score(query, rule);
        if (s < best)
        {
            best = s;
            result = static_cast<EMappingState>(rule.result);
        }
    }
    return result;
}

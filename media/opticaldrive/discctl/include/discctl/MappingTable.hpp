// The rule set that sums up the drive's reports in one mapping state. A
// rule accepts, per report, the values whose bits its mask holds; a query
// holds one bit per report. The most specific matching rule wins, the
// earlier one among equals.
#pragma once

#include <discctl/WorkerTypes.hpp>

#include <cstdint>
#include <vector>

struct MappingRule
{
    static constexpr std::uint32_t kAny = 0xFFFFFFFFu;

    std::uint32_t loaderStatus = kAny;
    std::uint32_t slotStatus = kAny;
    std::uint32_t medium = kAny;
    std::uint32_t mechanicalStatus = kAny;
    std::uint32_t discStatus = kAny;
    std::uint32_t doorStatus = kAny;
    std::uint32_t result = MAPPINGSTATE_UNKNOWN;

    // The bit of a value; 0 for a value no 32-bit mask can hold.
    static std::uint32_t bit(std::uint32_t value) { return value < 32u ? (1u << value) : 0u; }
    // The query of one set of reports.
    static MappingRule query(std::uint32_t loaderStatus, ESlotStatus slotStatus, EMedium medium,
                             EMechanicalStatus mechanicalStatus, EDiscStatus discStatus, EDoorStatus doorStatus);
};

class MappingTable
{
public:
    static constexpr std::uint8_t kNoMatch = 255;

    // The table of the program, built on first use and only read afterwards.
    static MappingTable const& instance();

    MappingTable();

    // MAPPINGSTATE_UNKNOWN when no rule matches.
    EMappingState lookup(MappingRule const& query) const;
    // The number of masks of rule wider than the query's, or kNoMatch at the
    // first mask that shares no bit with the query's.
    static std::uint8_t score(MappingRule const& query, MappingRule const& rule);

    std::vector<MappingRule> const& rules() const { return mRules; }

private:
    std::vector<MappingRule> mRules;
};

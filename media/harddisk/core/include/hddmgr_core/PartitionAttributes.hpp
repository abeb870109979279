// What the partition handler publishes on the hard-disk manager's interface:
// the Partitions attribute and the partial StateOverview. Published by the
// service-interface layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace NHddMgrGeneral
{

// The core's form of a partition's entry and of the state overview; the
// service-interface layer turns them into the interface's records.
struct SPartitionInfo
{
    std::string device;
    std::string mountPoint;
    uint32_t firstState = 0;  // availability: 0 going away, 1 pending or running, 2 ready
    uint32_t secondState = 1; // mount: 1 not mounted, 2 read-only, 3 read-write
    uint32_t thirdState = 1;  // check: 1 none, 2 running, 3 failed, 4 succeeded
    uint32_t fourthState = 1; // format, as the check
    int32_t value = 0;        // last mount error
    int32_t checkStatus = 0;
    int32_t formatStatus = 0;
    uint32_t reason = 0;

    bool sameState(const SPartitionInfo& o) const
    {
        return firstState == o.firstState && secondState == o.secondState && thirdState == o.thirdState &&
               fourthState == o.fourthState && value == o.value && checkStatus == o.checkStatus &&
               formatStatus == o.formatStatus;
    }
};

struct SStateOverview
{
    uint32_t first = 0;
    uint32_t second = 0;
    uint32_t third = 0;
    uint32_t fourth = 0;
};

class CPartitionAttributePublisher
{
public:
    static void publishPartitions(const std::vector<NHddMgrGeneral::SPartitionInfo>& partitions);
    // Only the values whose bit (n for value n) is set in mask.
    static void publishStateOverview(const NHddMgrGeneral::SStateOverview& overview, uint32_t mask);
};

} // namespace NHddMgrGeneral

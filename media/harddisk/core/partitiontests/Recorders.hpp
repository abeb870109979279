// What the partition handler publishes, reports and raises, recorded; and
// SIGCHLD forwarded to the handler as the state machine does.
#pragma once

#include <hddmgr_core/PartitionAttributes.hpp>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace NHddMgrGeneral
{
class CITCGate;
}

namespace partition_test
{

struct SRecord
{
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<std::string> calls;                         // "dtc ...", "trigger N", "overview N", "partitions"
    std::vector<NHddMgrGeneral::SPartitionInfo> partitions; // the last list published
    std::vector<std::vector<NHddMgrGeneral::SPartitionInfo>> lists;

    void reset();
    void add(const std::string& call);
    std::vector<std::string> take();
    std::vector<std::string> dtc(); // the "dtc ..." calls so far
    bool waitFor(const std::string& call, int ms = 20000);
    size_t count(const std::string& call);
};

SRecord& rec();

// SIGCHLD is blocked in every thread; one thread turns each into an
// EVENT_SIGCHLD of the gate set here (none: dropped).
void forwardSigchld(NHddMgrGeneral::CITCGate* gate);

} // namespace partition_test

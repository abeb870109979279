/*
 * Records the calls that the environment objects make, as lines of text in the one log behind
 * rec(), so that tests can compare them. Job requests succeed or fail by a switch in that log. Job
 * responses are kept in a list of their own, where sendJobResponse() wakes a test blocked in
 * waitResponses().
 */
#include <Links.hpp>

#include <hddmgr_core/EnvironmentLinks.hpp>
#include <hddmgr_core/HddMgrFsm.hpp>
#include <hddmgr_core/PartitionAttributes.hpp>

#include <hddmgr_common/HMNameTables.hpp>

#include <plat/test/World.hpp>

#include <chrono>

namespace links
{

// Built on first use, so it does not depend on the order of static initialisation between source
// files.
SLinks& rec()
{
    static SLinks s;
    return s;
}

void SLinks::reset()
{
    std::lock_guard<std::mutex> g(mutex);
    calls.clear();
    jobsRefused = false;
    responses.clear();
}

// Returns a copy taken under the lock. After a timeout it holds fewer than n entries, so callers
// check the size. With n = 0 it does not wait.
std::vector<std::pair<int, NHDDMgrDSI::SDiagResponse>> SLinks::waitResponses(size_t n)
{
    std::unique_lock<std::mutex> l(mutex);
    cond.wait_for(l, std::chrono::milliseconds(plat::test::scaledTimeout(10000)),
                  [&] { return responses.size() >= n; });
    return responses;
}

namespace
{
bool job(const char* name)
{
    bool refused;
    {
        // The scope ends the lock before add() is called. A refused job is recorded too, for
        // instance as "job fsm refused".
        std::lock_guard<std::mutex> g(rec().mutex);
        refused = rec().jobsRefused;
    }
    rec().add(std::string("job ") + name + (refused ? " refused" : ""));
    return !refused;
}
} // namespace

} // namespace links

using links::rec;

namespace NHddMgrGeneral
{

int CHddMgrFsm::raiseTrigger(EHddMgrFsmTriggers trigger)
{
    static const std::pair<EHddMgrFsmTriggers, const char*> names[] = {
        {trigTerminate, "trigTerminate"},
        {trigHddAvailable, "trigHddAvailable"},
        {trigHddUnavailable, "trigHddUnavailable"},
        {trigExplicitEnvirCondNormal, "trigExplicitEnvirCondNormal"},
        {trigExplicitEnvirCondCritical, "trigExplicitEnvirCondCritical"},
        {trigStartupModeExit, "trigStartupModeExit"},
        {trigOnOffAllowFullyOperable, "trigOnOffAllowFullyOperable"},
    };
    // A trigger missing from the table is recorded by its number.
    std::string name = "trigger " + std::to_string(int(trigger));
    for (const auto& n : names)
        if (n.first == trigger)
            name = n.second;
    rec().add(name);
    // Reports success, so the error branch in COnOffStateImpl::leave() is not taken with these
    // links.
    return 0;
}
void reportOnOffCondition(EOnOffCondition condition, bool critical)
{
    rec().add(std::string(condition == ENV_CONDITIONS ? "ENV_CONDITIONS " : "? ") + (critical ? "critical" : "normal"));
}
bool addEnvironmentJob()
{
    return links::job("environment");
}
bool addEnvironmentUpdateJob()
{
    return links::job("environment update");
}
bool addFsmJob()
{
    return links::job("fsm");
}
void publishAttribute(int attribute, int32_t value)
{
    rec().add(std::string("publish ") + NHDDMgrDSI::getAttributeName(attribute) + " " + std::to_string(value));
}
void invalidateAttribute(int attribute)
{
    rec().add(std::string("invalidate ") + NHDDMgrDSI::getAttributeName(attribute));
}
void CPartitionAttributePublisher::publishStateOverview(const NHddMgrGeneral::SStateOverview& o, uint32_t mask)
{
    const uint32_t values[4] = {o.first, o.second, o.third, o.fourth};
    std::string s = "overview";
    // A value whose mask bit is clear shows as a dash: mask 5 with the values 1, 2, 3, 4 gives
    // "overview 1 - 3 -".
    for (int i = 0; i < 4; ++i)
        s += (mask & (1u << i)) ? " " + std::to_string(values[i]) : std::string(" -");
    rec().add(s);
}
void CPartitionAttributePublisher::publishPartitions(const std::vector<NHddMgrGeneral::SPartitionInfo>&)
{
    // Records the call only, not the partitions passed.
    rec().add("partitions");
}
void triggerService(int trigger)
{
    rec().add("service " + std::to_string(trigger));
}

} // namespace NHddMgrGeneral

void NHDDMgrDSI::sendJobResponse(const SDiagJob& job, const SDiagResponse& response)
{
    // Uses the mutex that waitResponses() waits with, so a response cannot slip in between its
    // check and its sleep.
    std::lock_guard<std::mutex> g(rec().mutex);
    rec().responses.emplace_back(job.getRequestId(), response);
    rec().cond.notify_all();
}

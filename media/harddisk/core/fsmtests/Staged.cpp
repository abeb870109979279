// The service-interface layer and the publications, recorded.
#include "Staged.hpp"

#include <hddmgr_common/HMNameTables.hpp>
#include <hddmgr_core/DSIJob.hpp>
#include <hddmgr_core/EnvironmentLinks.hpp>
#include <hddmgr_core/HDDMgrDSIManager.hpp>
#include <hddmgr_core/HddMgrFsm.hpp>
#include <hddmgr_core/PartitionAttributes.hpp>

using fsm_test::rec;

namespace NHddMgrGeneral
{

// Stands in for the service-interface layer by turning calls into text lines in the shared
// recorder, which tests then read back by prefix. Arguments become part of the line, so its exact
// wording is what a test matches. The partition publication can also block its caller until the
// test releases it.
void publishAttribute(int attribute, int32_t value)
{
    rec().add(std::string("publish ") + NHDDMgrDSI::getAttributeName(attribute) + " " + std::to_string(value));
}
void invalidateAttribute(int attribute)
{
    rec().add(std::string("invalidate ") + NHDDMgrDSI::getAttributeName(attribute));
}
void triggerService(int trigger)
{
    rec().add("service " + std::to_string(trigger));
}
void publishDTCList() {}
void publishVersionList(const NHDDMgrDSI::TExtensionList&)
{
    rec().add("publish version list");
}

void CPartitionAttributePublisher::publishPartitions(const std::vector<NHddMgrGeneral::SPartitionInfo>& partitions)
{
    // Held to the end, so the line is pushed straight into the list under this lock.
    std::unique_lock<std::mutex> l(rec().mutex);
    if (rec().holdPartitions)
    {
        ++rec().heldPartitions;
        // Wakes waitHeld, which waits for the raised count.
        rec().cond.notify_all();
        // Waiting gives up the mutex, so release can clear the flag; the line is recorded only
        // afterwards.
        rec().cond.wait(l, [] { return !rec().holdPartitions; });
        --rec().heldPartitions;
    }
    // Second states 1 and 0 give "partitions 1 0"; an empty list gives just "partitions".
    std::string s = "partitions";
    for (const NHddMgrGeneral::SPartitionInfo& p : partitions)
        s += " " + std::to_string(p.secondState);
    rec().calls.push_back(s);
    rec().cond.notify_all();
}
void CPartitionAttributePublisher::publishStateOverview(const NHddMgrGeneral::SStateOverview&, uint32_t) {}

} // namespace NHddMgrGeneral

namespace NHDDMgrDSI
{
int CHDDMgrDSIManager::init(const SDSIManagerConfig& c)
{
    const SHDDMgrInitialValues& v = *c.hddMgrValues;
    const SHDDMgrDebugInitialValues& d = *c.hddMgrDebugValues;
    // The four overview values run together without blanks. " valid" needs all three flags set; a
    // temperature, height or partitions value already marked valid adds " ?". Without a valid
    // debug mode the line ends in "debug -".
    rec().add(std::string("dsi init ") + c.hddMgrRole + " " + c.hddMgrDebugRole + " " + c.hddMgrDiagRole + " " +
              c.onOffRole + " " + c.versionInfoClientRole + " " + c.usedErrorMemoryRole + " " +
              c.errorMemoryAppClientRole + " drive " + std::to_string(v.driveState) + " overview " +
              std::to_string(v.overview[0]) + std::to_string(v.overview[1]) + std::to_string(v.overview[2]) +
              std::to_string(v.overview[3]) + " dummy " + (v.dummyMode ? "1" : "0") +
              (v.driveStateValid && v.overviewValid && v.dummyModeValid ? " valid" : " ?") +
              (v.temperatureValid || v.heightValid || v.partitionsValid ? " ?" : "") + " debug " +
              (d.debugModeValid ? std::to_string(d.debugMode) : std::string("-")));
    // The result is shared with reset, which writes it under the same mutex.
    std::lock_guard<std::mutex> g(rec().mutex);
    return rec().dsiInitResult;
}
int CHDDMgrDSIManager::startDSI()
{
    rec().add("dsi start");
    return 0;
}
int CHDDMgrDSIManager::start(TDSIStartupCallback)
{
    // Returns at once, without calling the callback or recording anything.
    return 0;
}
void CHDDMgrDSIManager::stop(int) {}

void sendJobResponse(const SJobResponse& response, const CDSIJob& job)
{
    // Request 7 with result 0 and a version pair a, 1 gives "response 7 0 a=1"; errNo and fsInfo
    // are left out.
    std::string s = "response " + std::to_string(job.requestId) + " " + std::to_string(response.result);
    for (const auto& v : response.versions)
        s += " " + v.first + "=" + v.second;
    rec().add(s);
}
void sendJobResponse(const SDiagJob& job, const SDiagResponse& response)
{
    rec().add("diag response " + std::to_string(job.requestId) + " " + std::to_string(response.result));
}
void CDSIJobManager::releaseJob(CDSIJob*) {}
void CDSIJobManager::getUsageStatistics(int32_t& busy, int32_t& peak)
{
    busy = 0;
    peak = 0;
}
} // namespace NHDDMgrDSI

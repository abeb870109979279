/*
 * Turns disk, temperature, height, SMART and partition events into calls on the
 * CCommonDTCInfoProcessor behind CDTCInfoProcessor::instance, and builds lists of DTC entries for
 * callers. Each method first takes the front's CLock, which guards the DTC list, the access flag
 * and the filling of the output array. Most reports go through deliver, which drops them between
 * lockDtcAccess and unlockDtcAccess; a few go to the processor directly. The list methods refresh
 * report entries from the DTC data and return pointers to them in one shared, null-terminated
 * array.
 */
#include <hddmgr_core/DTCInfoProcessor.hpp>
#include <hddmgr_core/DtcReporter.hpp>
#include <hddmgr_core/EnvironmentLinks.hpp>

#include <hddmgr_common/DTCList.hpp>
#include <hddmgr_common/HMCommon.hpp>

using namespace HMCommon;

namespace NHddMgrGeneral
{

namespace
{
// Holds one pointer per DTC plus the closing nullptr, so list.count must not exceed DTC_COUNT. The
// list methods all fill this same array: a returned list lasts until the next list call, and
// callers must not free it.
DTCReportEntry* gOutput[DTC_COUNT + 1];
} // namespace

namespace
{
// Every report: under the front's mutex, logged, and dropped while locked.
// True when it was delivered.
template <class TCall>
bool deliver(const SDTCSetup& setup, CEnvironmentController* env, const bool& locked, const char* name, TCall call)
{
    CDTCInfoProcessor& front = CDTCInfoProcessor::instance(setup, env);
    CDTCInfoProcessor::CLock lock(front);
    // The flag comes in by reference, so it is read here, after the mutex is held. Passed by value
    // it would be read before the wait, and a report could slip through just after lockDtcAccess.
    if (locked)
    {
        HM_LOG(LOG_TRACE, "DTC: <%s> report has been blocked", name);
        return false;
    }
    HM_LOG(LOG_TRACE, "DTC: <%s> report has to be delivered", name);
    // What the processor returns is not looked at, so true means the report was handed over, not
    // that it changed a DTC.
    front.report(lock, call);
    return true;
}
} // namespace

// Works only inside CDtcReporter members, because it picks up mSetup, mEnv and mDtcAccessLocked by
// name. The lambda calls the processor's method, not the reporter's method of the same name, and
// the whole expression yields deliver's bool.
#define DTC_REPORT(name, call)                                                                                         \
    deliver(mSetup, mEnv, mDtcAccessLocked, name, [&](CCommonDTCInfoProcessor& p) { return p.call; })

// With dummy set, each DTC is marked inactive; otherwise just those whose data is not active, and
// active ones keep their result. Data and report entry are written together so that the two agree
// before anything is listed.
CDtcReporter::CDtcReporter(const SDTCSetup& setup, bool dummy, CEnvironmentController* env) : mSetup(setup), mEnv(env)
{
    CDTCInfoProcessor& front = CDTCInfoProcessor::instance(mSetup, mEnv);
    CDTCInfoProcessor::CLock lock(front);
    SDTCList& list = front.list(lock);
    for (unsigned i = 0; i < list.count; ++i)
    {
        if (dummy || !list.data[i].active)
        {
            list.data[i].testResult = DTC_RESULT_INACTIVE;
            list.entries[i].testResult = DTC_RESULT_INACTIVE;
        }
    }
}

void CDtcReporter::reportCriticalTemp()
{
    DTC_REPORT("CriticalTemp", reportCriticalTemp());
}
void CDtcReporter::reportNonCriticalTemp()
{
    DTC_REPORT("NonCriticalTemp", reportNonCriticalTemp());
}
void CDtcReporter::reportCriticalHeight()
{
    DTC_REPORT("CriticalHeight", reportCriticalHeight());
}
void CDtcReporter::reportNonCriticalHeight()
{
    DTC_REPORT("NonCriticalHeight", reportNonCriticalHeight());
}
void CDtcReporter::reportCriticalSMART()
{
    DTC_REPORT("CriticalSMART", reportCriticalSMART());
}
void CDtcReporter::reportNonCriticalSMART()
{
    DTC_REPORT("NonCriticalSMART", reportNonCriticalSMART());
}
void CDtcReporter::reportEIDEAccessOk()
{
    DTC_REPORT("EIDEAccessOk", reportEIDEAccessOk());
}
void CDtcReporter::reportEIDEAccessNotAvailable()
{
    DTC_REPORT("EIDEAccessNotAvailable", reportEIDEAccessNotAvailable());
}
void CDtcReporter::reportEIDEccessFailed()
{
    DTC_REPORT("EIDEccessFailed", reportEIDEccessFailed());
}
void CDtcReporter::reportSMARTDiagnosticStatus(int status)
{
    DTC_REPORT("SMARTDiagnosticStatus", reportSMARTDiagnosticStatus(status));
}
void CDtcReporter::reportSMARTThresholdsSector(const uint8_t* sector, size_t length)
{
    DTC_REPORT("SMARTThresholdsSector", reportSMARTThresholdsSector(sector, length));
}
void CDtcReporter::reportSMARTAttributesSector(const uint8_t* sector, size_t length)
{
    DTC_REPORT("SMARTAttributesSector", reportSMARTAttributesSector(sector, length));
}
void CDtcReporter::reportConfiguredPartitionsMountState(bool mounted)
{
    DTC_REPORT("ConfiguredPartitionsMountState", reportConfiguredPartitionsMountState(mounted));
}
void CDtcReporter::reportPartitionMounted(int id)
{
    DTC_REPORT("PartitionMounted", reportPartitionMounted(id));
}
void CDtcReporter::reportPartitionFormatSuccess(int id)
{
    DTC_REPORT("PartitionFormatSuccess", reportPartitionFormatSuccess(id));
}
void CDtcReporter::reportPartitionFormatFailure(int id)
{
    DTC_REPORT("PartitionFormatFailure", reportPartitionFormatFailure(id));
}
void CDtcReporter::reportPartitionCheckSuccess(int id)
{
    DTC_REPORT("PartitionCheckSuccess", reportPartitionCheckSuccess(id));
}
// The job is requested after deliver has returned and so released the front's mutex. A blocked
// report ends the condition early: no refresh is requested and no warning is logged.
void CDtcReporter::reportPartitionCheckFailure(int id)
{
    // Delivered, it asks for a SMART attribute refresh.
    if (DTC_REPORT("PartitionCheckFailure", reportPartitionCheckFailure(id)) && !addEnvironmentUpdateJob())
        HM_LOG(LOG_WARNING, "Failed to request SMART attribute sector data update");
}
void CDtcReporter::reportPartitionsAvailable()
{
    DTC_REPORT("PartitionsAvailable", reportPartitionsAvailable());
}
void CDtcReporter::reportPartitionsNotAvailable()
{
    DTC_REPORT("PartitionsNotAvailable", reportPartitionsNotAvailable());
}
void CDtcReporter::reportEIDEWaitTimeoutExpired()
{
    DTC_REPORT("EIDEWaitTimeoutExpired", reportEIDEWaitTimeoutExpired());
}

// Does not use deliver, so this error reaches the processor even while DTC access is locked.
void CDtcReporter::reportTempSensorError()
{
    CDTCInfoProcessor& front = CDTCInfoProcessor::instance(mSetup, mEnv);
    CDTCInfoProcessor::CLock lock(front);
    front.report(lock, [](CCommonDTCInfoProcessor& p) { return p.reportTempSensorError(); });
}

// Also passes while access is locked. The pointer is handed on as it is, with no null check here.
void CDtcReporter::reportPersistedSectorCounts(const SPersistedSectorCounts* counts)
{
    CDTCInfoProcessor& front = CDTCInfoProcessor::instance(mSetup, mEnv);
    CDTCInfoProcessor::CLock lock(front);
    front.report(lock, [&](CCommonDTCInfoProcessor& p) { return p.reportPersistedSectorCounts(counts); });
}

// Ignores the access lock: it can return true while the sector reports themselves would be
// dropped.
bool CDtcReporter::isSmartSectorsReportRequired()
{
    CDTCInfoProcessor& front = CDTCInfoProcessor::instance(mSetup, mEnv);
    CDTCInfoProcessor::CLock lock(front);
    return front.processor(lock).isThresholdsSectorRequired();
}

// The flag changes under the same mutex that deliver holds, so a report is either finished before
// the lock or blocked by it. Repeated calls log once but inform the processor each time. The
// report goes straight to the front, since deliver would drop it now that the flag is set.
void CDtcReporter::lockDtcAccess()
{
    CDTCInfoProcessor& front = CDTCInfoProcessor::instance(mSetup, mEnv);
    CDTCInfoProcessor::CLock lock(front);
    if (!mDtcAccessLocked)
        HM_LOG(LOG_NOTICE, "[SM] lock access to DTCs...");
    mDtcAccessLocked = true;
    front.report(lock, [](CCommonDTCInfoProcessor& p) { return p.reportDtcAccessLock(true); });
}

void CDtcReporter::unlockDtcAccess()
{
    CDTCInfoProcessor& front = CDTCInfoProcessor::instance(mSetup, mEnv);
    CDTCInfoProcessor::CLock lock(front);
    if (mDtcAccessLocked)
        HM_LOG(LOG_NOTICE, "[SM] unlock access to DTCs...");
    mDtcAccessLocked = false;
    front.report(lock, [](CCommonDTCInfoProcessor& p) { return p.reportDtcAccessLock(false); });
}

// A snapshot: another thread may change the flag as soon as this returns.
bool CDtcReporter::dtcAccessLocked()
{
    CDTCInfoProcessor& front = CDTCInfoProcessor::instance(mSetup, mEnv);
    CDTCInfoProcessor::CLock lock(front);
    return mDtcAccessLocked;
}

// Lists every active DTC, changed or not, because the result of the entry update is ignored.
// Inactive ones leave no gap: with 5 DTCs of which 1 and 3 are active, the array holds entries 1
// and 3, then nullptr.
DTCReportEntry** CDtcReporter::listActiveDTCs()
{
    CDTCInfoProcessor& front = CDTCInfoProcessor::instance(mSetup, mEnv);
    CDTCInfoProcessor::CLock lock(front);
    SDTCList& list = front.list(lock);
    unsigned n = 0;
    for (unsigned i = 0; i < list.count; ++i)
    {
        if (!list.data[i].active)
            continue;
        // Cleared before the update, which therefore sees the DTC as not reported.
        list.data[i].flags &= uint8_t(~DTC_FG_REPORTED);
        updateDTCInfoReportEntry(list.data[i], list.entries[i]);
        gOutput[n++] = &list.entries[i];
    }
    gOutput[n] = nullptr;
    return gOutput;
}

namespace
{
// Takes no lock itself; the caller must hold the front's CLock for the whole call. An entry is
// listed when its update returns true, and with no changes the array holds just nullptr.
DTCReportEntry** listChanged(SDTCList& list)
{
    unsigned n = 0;
    for (unsigned i = 0; i < list.count; ++i)
        if (updateDTCInfoReportEntry(list.data[i], list.entries[i]))
            gOutput[n++] = &list.entries[i];
    gOutput[n] = nullptr;
    return gOutput;
}
} // namespace

DTCReportEntry** CDtcReporter::listChangedDTCs()
{
    CDTCInfoProcessor& front = CDTCInfoProcessor::instance(mSetup, mEnv);
    CDTCInfoProcessor::CLock lock(front);
    return listChanged(front.list(lock));
}

// Clears the reported mark of the requested DTCs, then lists whatever counts as changed. The
// result may therefore hold DTCs that were not asked for. With count 0 nothing is cleared and this
// equals listChangedDTCs.
DTCReportEntry** CDtcReporter::listDTCsToTest(const uint32_t* ids, size_t count)
{
    CDTCInfoProcessor& front = CDTCInfoProcessor::instance(mSetup, mEnv);
    CDTCInfoProcessor::CLock lock(front);
    SDTCList& list = front.list(lock);
    int found = 0;
    for (size_t k = 0; k < count; ++k)
    {
        for (unsigned i = 0; i < list.count; ++i)
        {
            if (list.definitions[i].id == ids[k])
            {
                list.data[i].flags &= uint8_t(~DTC_FG_REPORTED);
                ++found;
                break;
            }
        }
    }
    // Unknown ids are only logged. A repeated id counts each time: for ids A, A, X with X unknown,
    // found is 2 and count is 3.
    if (size_t(found) != count)
        HM_LOG(LOG_TRACE, "Requested to test %i DTCs, found %i", int(count), found);
    return listChanged(list);
}

} // namespace NHddMgrGeneral

/*
 * Stands in for the reporter, the state machine trigger and the attribute publisher of the
 * partition handler: their methods are defined here and write each call as a line of text into one
 * shared SRecord. The handler's threads append through add(), which wakes tests blocked in
 * waitFor(); tests then read the lines with count(), dtc() or take(). Apart from that, a detached
 * thread collects SIGCHLD and sends a pulse to the gate that forwardSigchld() has registered. The
 * record and the gate pointer have a mutex each.
 */
#include "Recorders.hpp"

#include <hddmgr_core/DtcReporter.hpp>
#include <hddmgr_core/HddMgrFsm.hpp>
#include <hddmgr_core/ITCGate.hpp>

#include <plat/test/World.hpp>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace partition_test
{

SRecord& rec()
{
    // Built on first use, and C++ makes that first use thread-safe, so a handler thread may record
    // before the test has touched the record.
    static SRecord s;
    return s;
}

void SRecord::reset()
{
    std::lock_guard<std::mutex> g(mutex);
    calls.clear();
    partitions.clear();
    lists.clear();
}

void SRecord::add(const std::string& call)
{
    std::lock_guard<std::mutex> g(mutex);
    calls.push_back(call);
    cond.notify_all();
}

std::vector<std::string> SRecord::take()
{
    std::lock_guard<std::mutex> g(mutex);
    std::vector<std::string> out;
    // The swap empties the list under the lock, so a call recorded at the same time lands in this
    // result or the next, never in both. Taken calls are gone for waitFor(), count() and dtc() as
    // well; partitions and lists stay until reset().
    out.swap(calls);
    return out;
}

std::vector<std::string> SRecord::dtc()
{
    std::lock_guard<std::mutex> g(mutex);
    std::vector<std::string> out;
    for (const std::string& c : calls)
        if (c.compare(0, 4, "dtc ") == 0)
            out.push_back(c.substr(4));
    return out;
}

bool SRecord::waitFor(const std::string& call, int ms)
{
    std::unique_lock<std::mutex> l(mutex);
    // The predicate scans the whole list for an exact match, so a call recorded before the wait
    // also satisfies it. To wait for a repeated call, clear the list first. Returns false on
    // timeout.
    return cond.wait_for(l, std::chrono::milliseconds(plat::test::scaledTimeout(ms)),
                         [&] { return std::find(calls.begin(), calls.end(), call) != calls.end(); });
}

size_t SRecord::count(const std::string& call)
{
    std::lock_guard<std::mutex> g(mutex);
    return size_t(std::count(calls.begin(), calls.end(), call));
}

namespace
{
// Held while the pulse is sent, so once forwardSigchld(nullptr) returns, the thread no longer uses
// the old gate and it can be destroyed.
std::mutex gGateMu;
NHddMgrGeneral::CITCGate* gGate = nullptr;

// Before main, so that every later thread inherits the blocked SIGCHLD.
struct SForwarder
{
    SForwarder()
    {
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, SIGCHLD);
        pthread_sigmask(SIG_BLOCK, &s, nullptr);
        // The set is captured by value because the constructor's local is gone while the detached
        // thread still waits on it.
        std::thread(
            [s]
            {
                for (;;)
                {
                    // SIGCHLD does not queue: children that end close together may arrive as one
                    // signal, so a pulse means at least one child has ended.
                    int sig = 0;
                    if (sigwait(&s, &sig) != 0)
                        continue;
                    std::lock_guard<std::mutex> g(gGateMu);
                    if (gGate)
                        gGate->sendPartitionEventPulse(3);
                }
            })
            .detach();
    }
} gForwarder;
} // namespace

void forwardSigchld(NHddMgrGeneral::CITCGate* gate)
{
    std::lock_guard<std::mutex> g(gGateMu);
    gGate = gate;
}

} // namespace partition_test

using partition_test::rec;

namespace NHddMgrGeneral
{

void CDtcReporter::reportPartitionMounted(int id)
{
    rec().add("dtc PartitionMounted " + std::to_string(id));
}
void CDtcReporter::reportPartitionCheckSuccess(int id)
{
    rec().add("dtc PartitionCheckSuccess " + std::to_string(id));
}
void CDtcReporter::reportPartitionCheckFailure(int id)
{
    rec().add("dtc PartitionCheckFailure " + std::to_string(id));
}
void CDtcReporter::reportPartitionFormatSuccess(int id)
{
    rec().add("dtc PartitionFormatSuccess " + std::to_string(id));
}
void CDtcReporter::reportPartitionFormatFailure(int id)
{
    rec().add("dtc PartitionFormatFailure " + std::to_string(id));
}
void CDtcReporter::reportConfiguredPartitionsMountState(bool mounted)
{
    rec().add(std::string("dtc ConfiguredPartitionsMountState ") + (mounted ? "1" : "0"));
}
// The drive access's reports, unused here.
void CDtcReporter::reportEIDEAccessOk() {}
void CDtcReporter::reportEIDEAccessNotAvailable() {}
void CDtcReporter::reportEIDEccessFailed() {}
void CDtcReporter::reportSMARTDiagnosticStatus(int) {}
void CDtcReporter::reportSMARTThresholdsSector(const uint8_t*, size_t) {}
void CDtcReporter::reportSMARTAttributesSector(const uint8_t*, size_t) {}
void CDtcReporter::reportNonCriticalSMART() {}
void CDtcReporter::reportCriticalSMART() {}
bool CDtcReporter::isSmartSectorsReportRequired()
{
    return false;
}
void CDtcReporter::lockDtcAccess() {}
void CDtcReporter::unlockDtcAccess() {}

int CHddMgrFsm::raiseTrigger(EHddMgrFsmTriggers trigger)
{
    rec().add("trigger " + std::to_string(int(trigger)));
    return 0;
}

void CPartitionAttributePublisher::publishPartitions(const std::vector<NHddMgrGeneral::SPartitionInfo>& partitions)
{
    {
        // The scope must close before add(), which locks the same non-recursive mutex. Storing the
        // list first means that a test woken by "partitions" already finds it.
        std::lock_guard<std::mutex> g(rec().mutex);
        rec().partitions = partitions;
        rec().lists.push_back(partitions);
    }
    rec().add("partitions");
}

void CPartitionAttributePublisher::publishStateOverview(const NHddMgrGeneral::SStateOverview& o, uint32_t mask)
{
    rec().add("overview " + std::to_string(o.third) + " mask " + std::to_string(mask));
}

} // namespace NHddMgrGeneral

// The service-interface manager, declared with what the core calls of it:
// the loop of the DSI thread, its stop, and the DTC-list publication.
#pragma once

#include <hddmgr_core/DiagJob.hpp>

#include <cstdint>

class CDSIConnection;

namespace NHddMgrGeneral
{
class CDtcReporter;
class CEnvironmentController;
} // namespace NHddMgrGeneral

namespace NHDDMgrDSI
{

typedef void (*TDSIStartupCallback)();

struct CDSIJob;

// The DSYSHDDMgr attributes' values before the start; a value without its
// valid flag is sent as not valid.
struct SHDDMgrInitialValues
{
    int32_t driveState = 0;
    bool driveStateValid = true;
    uint32_t overview[4] = {0, 0, 1, 0};
    bool overviewValid = true;
    bool dummyMode = false;
    bool dummyModeValid = true;
    bool temperatureValid = false;
    bool heightValid = false;
    bool partitionsValid = false;
};

// The DSYSHDDMgrDebug attribute's value before the start.
struct SHDDMgrDebugInitialValues
{
    int32_t debugMode = 2;
    bool debugModeValid = false;
};

// What init takes; fields 1 to 9 are mandatory.
struct SDSIManagerConfig
{
    const char* hddMgrRole = nullptr;
    const SHDDMgrInitialValues* hddMgrValues = nullptr;
    const char* hddMgrDebugRole = nullptr;
    const SHDDMgrDebugInitialValues* hddMgrDebugValues = nullptr;
    const char* hddMgrDiagRole = nullptr;
    const char* onOffRole = nullptr;
    const char* versionInfoClientRole = nullptr;
    const char* usedErrorMemoryRole = nullptr;
    const char* errorMemoryAppClientRole = nullptr;
    void* safeModeTcb = nullptr; // the safe-mode engine's block of servers and clients, or null
    // Where the servers hand their jobs (false: not queued, the job is back
    // in the pool) and look their paths up (-1: no configured partition).
    // Without them every request is answered as failed or invalid.
    bool (*queueJob)(CDSIJob& job) = nullptr;
    int (*partitionOfPath)(const char* path, bool byDevice) = nullptr;
    // What the life-cycle, error-memory and persistence entries work with;
    // without them those entries are not created.
    NHddMgrGeneral::CDtcReporter* dtc = nullptr;
    NHddMgrGeneral::CEnvironmentController* env = nullptr;
    const char* persistencyRole = "Persistency";
    const char* programPath = nullptr; // argv[0]: the persistency login's application name
    bool reducedFunctionality = false; // -r: the safe-mode key's status is only logged
};

class CHDDMgrDSIManager
{
public:
    // Runs the connection's dispatch loop on the calling (DSI) thread, with
    // the callback once dispatching has begun; the loop's exit code.
    static int start(TDSIStartupCallback callback);
    // Ends the dispatch loop with the code.
    static void stop(int exitCode);
    // The state machine's start-up: 0 or an error number each.
    static int init(const SDSIManagerConfig& config);
    static int startDSI();
    // The connection init created (null before).
    static CDSIConnection* connection();
    // No connection, not stopping: a test's next init may run.
    static void resetForTests();
};

} // namespace NHDDMgrDSI

namespace NHddMgrGeneral
{

// Posts the DTC-list trigger (attribute 8) so that the changed report
// entries go to the error memory.
void publishDTCList();
// Posts the version list that is ready to be sent (attribute 9).
void publishVersionList(const NHDDMgrDSI::TExtensionList& versions);

} // namespace NHddMgrGeneral

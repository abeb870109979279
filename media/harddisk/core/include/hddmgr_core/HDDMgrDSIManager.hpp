// The service-interface manager, declared with what the core calls of it:
// the loop of the DSI thread, its stop, and the DTC-list publication.
#pragma once

#include <cstdint>

namespace NHDDMgrDSI
{

typedef void (*TDSIStartupCallback)();

// The start-up's initial values of the service interfaces.
struct SDSIInitValues
{
    const char* role = "HDDMgr"; // of every served interface
    const char* errorMemoryRole = "ErrorMemory";
    void* safeModeTcb = nullptr;         // the safe-mode service's thread block
    int32_t driveState = 0;              // valid
    uint32_t overview[4] = {0, 0, 1, 0}; // valid
    bool dummyMode = false;              // valid
    bool debugModeValid = false;         // in dummy mode
    int32_t debugMode = 2;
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
    static int init(const SDSIInitValues& values);
    static int startDSI();
};

} // namespace NHDDMgrDSI

namespace NHddMgrGeneral
{

// Posts the DTC-list trigger (attribute 8) so that the changed report
// entries go to the error memory.
void publishDTCList();
// Posts the version-list trigger (attribute 9).
void publishVersionList();

} // namespace NHddMgrGeneral

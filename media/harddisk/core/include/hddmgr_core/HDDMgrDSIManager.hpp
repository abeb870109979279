// The service-interface manager, declared with what the core calls of it:
// the loop of the DSI thread, its stop, and the DTC-list publication.
#pragma once

namespace NHDDMgrDSI
{

typedef void (*TDSIStartupCallback)();

class CHDDMgrDSIManager
{
public:
    // Runs the connection's dispatch loop on the calling (DSI) thread, with
    // the callback once dispatching has begun; the loop's exit code.
    static int start(TDSIStartupCallback callback);
    // Ends the dispatch loop with the code.
    static void stop(int exitCode);
};

} // namespace NHDDMgrDSI

namespace NHddMgrGeneral
{

// Posts the DTC-list trigger (attribute 8) so that the changed report
// entries go to the error memory.
void publishDTCList();

} // namespace NHddMgrGeneral

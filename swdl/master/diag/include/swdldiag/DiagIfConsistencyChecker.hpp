// The order of a programming session on the diagnosis interface: the
// diagnosis handler asks whether a request may follow the current state
// before it acts, and sets the request's state when it does.
#pragma once

#include <corekit/ZyTypes.hpp>

enum EDiagIfState
{
    DIAGIF_IDLE = 0,
    DIAGIF_PROG_SESSION = 1,
    DIAGIF_ERASE_MEMORY = 2,
    DIAGIF_DOWNLOAD = 3,
    DIAGIF_TRANSFER_DATA = 4,
    DIAGIF_TRANSFER_EXIT = 5,
    DIAGIF_CHECK_MEMORY = 6
};

class CDiagIfConsistencyChecker
{
public:
    CDiagIfConsistencyChecker() : currentState(DIAGIF_IDLE) {}
    virtual ~CDiagIfConsistencyChecker();

    // True when the current state may go to the target; a refusal traces
    // both states and leaves the state alone.
    bool checkProgSession();
    bool checkEraseMemory();
    bool checkDownload();
    bool checkTransferData();
    bool checkTransferExit();
    bool checkCheckMemory();

    void setErrorMsg(tZyUInt32 from, tZyUInt32 to);
    // Without a check; the session id is not used.
    void setCurrentState(tZyUInt8 sessionId, tZyUInt32 state);
    tZyUInt32 getCurrentState() const { return currentState; }

private:
    bool check(tZyUInt32 target);

    tZyUInt32 currentState;
};

#include <swdldiag/DiagIfConsistencyChecker.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

namespace
{
CZyTraceScopeDef sCheckerErrorMsg("SwdlControlRoot_CDiagIfConsistencyChecker", "setErrorMsg");
CZyTraceScopeDef sCheckerSetState("SwdlControlRoot_CDiagIfConsistencyChecker", "setCurrentState");

// Per target state, the states it may be entered from, as bits.
tZyUInt32 allowedFrom(tZyUInt32 target)
{
    switch (target)
    {
    case DIAGIF_PROG_SESSION:
        return 1u << DIAGIF_IDLE;
    case DIAGIF_ERASE_MEMORY:
        // also in the middle of a transfer: the download starts anew
        return (1u << DIAGIF_IDLE) | (1u << DIAGIF_PROG_SESSION) | (1u << DIAGIF_ERASE_MEMORY) |
               (1u << DIAGIF_DOWNLOAD) | (1u << DIAGIF_TRANSFER_DATA);
    case DIAGIF_DOWNLOAD:
        return 1u << DIAGIF_ERASE_MEMORY;
    case DIAGIF_TRANSFER_DATA:
        return (1u << DIAGIF_DOWNLOAD) | (1u << DIAGIF_TRANSFER_DATA);
    case DIAGIF_TRANSFER_EXIT:
        return 1u << DIAGIF_TRANSFER_DATA;
    case DIAGIF_CHECK_MEMORY:
        return 1u << DIAGIF_TRANSFER_EXIT;
    default:
        return 0u;
    }
}
} // namespace

CDiagIfConsistencyChecker::~CDiagIfConsistencyChecker() {}

bool CDiagIfConsistencyChecker::check(tZyUInt32 target)
{
    if (currentState < 32u && (allowedFrom(target) & (1u << currentState)) != 0u)
    {
        return true;
    }
    setErrorMsg(currentState, target);
    return false;
}

bool CDiagIfConsistencyChecker::checkProgSession()
{
    return check(DIAGIF_PROG_SESSION);
}

bool CDiagIfConsistencyChecker::checkEraseMemory()
{
    return check(DIAGIF_ERASE_MEMORY);
}

bool CDiagIfConsistencyChecker::checkDownload()
{
    return check(DIAGIF_DOWNLOAD);
}

bool CDiagIfConsistencyChecker::checkTransferData()
{
    return check(DIAGIF_TRANSFER_DATA);
}

bool CDiagIfConsistencyChecker::checkTransferExit()
{
    return check(DIAGIF_TRANSFER_EXIT);
}

bool CDiagIfConsistencyChecker::checkCheckMemory()
{
    return check(DIAGIF_CHECK_MEMORY);
}

void CDiagIfConsistencyChecker::setErrorMsg(tZyUInt32 from, tZyUInt32 to)
{
    CZyTraceScope(sCheckerErrorMsg)
        .sendFormattedError("Cannot go from State %d of DiagIf to State %d.", static_cast<int>(from),
                            static_cast<int>(to));
}

void CDiagIfConsistencyChecker::setCurrentState(tZyUInt8, tZyUInt32 state)
{
    currentState = state;
    CZyTraceScope(sCheckerSetState).sendFormattedMessage("Set State of DiagIF to %d", static_cast<int>(state));
}

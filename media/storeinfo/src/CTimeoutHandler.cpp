/*
 * Refuses a blocking call once too little of the run's budget is left, and otherwise arms a kernel
 * time-out of SAFETY_MARGIN_NS for it.
 */
#include <storeinfo/CTimeoutHandler.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cerrno>
#include <cstring>

namespace storeinfo
{

namespace
{
CZyTraceScopeDef sIsAllowed("sys_media_mediainfo_common_CTimeoutHandler", "isAllowed");

// Indexed by the operation number, so the order must follow the OP_ constants.
char const* const kOperationNames[] = {
    "devctl(DCMD_FSYS_MOUNTED_BY)",       "opendir", "readdir_r", "statvfs", "devctl(DCMD_CAM_DEVINFO)",
    "devctl(DCMD_CAM_DEV_SERIAL_NUMBER)", "open",    "lstat",     "dircntl",
};
} // namespace

char const* operationName(int operation)
{
    return operation >= 0 && operation < static_cast<int>(sizeof kOperationNames / sizeof kOperationNames[0])
               ? kOperationNames[operation]
               : "unknown";
}

CTimeoutHandler::CTimeoutHandler(tClock clock) : ::CTimeoutHandler(clock) {}

bool CTimeoutHandler::isAllowed(int operation)
{
    // A start time of 0 means that no run is active.
    if (startNs() == 0)
    {
        return false;
    }
    CZyTraceScope const trace(sIsAllowed);
    std::uint64_t const elapsed = nowNs() - startNs();
    // The first test keeps the unsigned subtraction from wrapping when the budget is smaller than
    // the margin. With a 5 s margin, a 12 s budget allows calls until just before 7 s.
    if (budgetNs() <= SAFETY_MARGIN_NS || elapsed >= budgetNs() - SAFETY_MARGIN_NS)
    {
        trace.sendFormattedWarning("<%s> operation : not allowed to avoid watchdog timeout", operationName(operation));
        return false;
    }
    if (armKernelTimeout(SAFETY_MARGIN_NS) == -1)
    {
        trace.sendFormattedWarning("TimerTimeout() failed with <%s>", std::strerror(errno));
    }
    return true;
}

} // namespace storeinfo

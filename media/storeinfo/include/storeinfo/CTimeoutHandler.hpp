// The time budget of one run of a media information job: a blocking call
// is refused once less than the safety margin (5 s) of the run's budget is
// left, and an allowed one gets a kernel time-out of the margin on the
// calling thread's next send or reply. Pattern of every blocking call:
// isAllowed(operation), the call, clearTimeout().
#pragma once

#include <mediacommon/CTimeoutHandler.hpp>

#include <cstdint>

namespace storeinfo
{

// The blocking calls of the jobs, by their trace names.
enum EOperation
{
    OP_DEVCTL_MOUNTED_BY = 0,
    OP_OPENDIR = 1,
    OP_READDIR = 2,
    OP_STATVFS = 3,
    OP_DEVCTL_DEVINFO = 4,
    OP_DEVCTL_SERIAL = 5,
    OP_OPEN = 6,
    OP_LSTAT = 7,
    OP_DIRCNTL = 8
};

// "devctl(DCMD_FSYS_MOUNTED_BY)", "opendir", ...; "unknown" for others.
char const* operationName(int operation);

class CTimeoutHandler : public ::CTimeoutHandler
{
public:
    static std::uint64_t const SAFETY_MARGIN_NS = 5000000000ull;

    explicit CTimeoutHandler(tClock clock = &::CTimeoutHandler::monotonicNs);

    // False before start and once less than the margin is left (always
    // for a budget of the margin or less).
    bool isAllowed(int operation);
    // The start time back to 0, the kernel time-out cleared.
    void stop() { reset(); }
};

} // namespace storeinfo

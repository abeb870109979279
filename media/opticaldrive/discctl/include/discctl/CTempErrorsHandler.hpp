// The temperature entries of the drive errors, derived from the drive's
// temperature status and error code.
#pragma once

#include <discctl/DriveErrorList.hpp>
#include <discctl/WorkerTypes.hpp>

class CTempErrorsHandler
{
public:
    explicit CTempErrorsHandler(DriveErrorList& errors) : mErrors(errors) {}

    // status: the drive handler's 0 to 4 (3 and 4 are its warnings, low and
    // high).
    void reportEnvironment(tZyUInt32 status, tZyUInt32 errorCode);

    // "unknown", "OK", "error", "warning_low", "warning_high"; "invalid" above.
    static char const* statusName(tZyUInt32 status);

private:
    DriveErrorList& mErrors;
};

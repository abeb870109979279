// Remounts a mount point read-only or read-write with the platform's mount
// (no device, the remount flag), answered by one CGRemountEvent.
#pragma once

#include <mediacommon/CJob.hpp>

#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>

class CGRemountPathJob : public CJob
{
public:
    CGRemountPathJob(CZyString const& path, bool readOnly);

    static char const* modeName(bool readOnly) { return readOnly ? "READ_ONLY" : "READ_WRITE"; }

protected:
    int doExecute(CTimeoutHandler& timeouts) override;
    void onTimeBudgetExceeded() override;

private:
    CZyString mPath;
    tZyUInt8 mReadOnly;
};

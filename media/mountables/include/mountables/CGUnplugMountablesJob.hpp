// The eject of a known device: the launcher's unplug devctl on connection 0
// of CConnectionCtrl, answered by one CGMountablesEvent entry of kind 4
// (done) or 5 (failed, with the errno).
#pragma once

#include <mountables/CConnectionCtrl.hpp>

#include <mediacommon/CJob.hpp>

#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>

struct UnplugTarget
{
    UnplugTarget() : deviceType(0), busNumber(0), deviceNumber(0), vendorId(0), deviceId(0) {}
    tZyUInt32 deviceType;
    tZyUInt8 busNumber;
    tZyUInt8 deviceNumber;
    tZyUInt32 vendorId;
    tZyUInt32 deviceId;
    CZyString mountPath;
};

class CGUnplugMountablesJob : public CJob
{
public:
    CGUnplugMountablesJob(CConnectionCtrl& connections, UnplugTarget const& target);

protected:
    int doExecute(CTimeoutHandler& timeouts) override;
    void onTimeBudgetExceeded() override;

private:
    CConnectionCtrl& mConnections;
    UnplugTarget mTarget;
};

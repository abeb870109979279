// The manager's server of DSYSOnOff (entry 3): the life-cycle control's
// state switches go to the on/off logic as jobs; the published operating
// state follows the logic's reports.
#pragma once

#include <hddmgr_dsi/DSIServer.hpp>

#include <interfaces/DSYSOnOffDSIStub.hpp>

namespace NHDDMgrDSI
{

class CSGDSYSOnOff : public TDSIService<CDSYSOnOffDSIStub>
{
public:
    explicit CSGDSYSOnOff(const char* role);

    void processInternalEvent(int type, void* data) override;
    void requestTriggerNewState(CZyString const& state) override;
};

} // namespace NHDDMgrDSI

// Entry 7 of the service table: follows the settings' safe-mode key through
// a key control of its own and hands its status to the early safe-mode
// status handling, unless the process runs with reduced functionality.
#pragma once

#include <hddmgr_dsi/DSIServiceImpl.hpp>

#include <hddmgr_safemode/HMTCB.hpp>
#include <hddmgr_safemode/SMCommSysetKeyCtl.hpp>

class CSafeModeStatusListener : public NHDDMgrDSI::IDSIServiceImpl, public ISMSysetKeyListener
{
public:
    explicit CSafeModeStatusListener(bool reducedFunctionality);

    void sendInternalEvent(int type, void* data) override;
    void postInternalEvent(int type, void* data) override;
    bool attach(CDSIConnection& connection) override;

    void onSysetKeyDataChanged() override;
    void onSysetConnection(bool connected) override;

private:
    const bool mIgnored;
    int mLastState = -1;
    HMTCB mTcb;
    CSMCommSysetKeyCtl mKeyCtl;
};

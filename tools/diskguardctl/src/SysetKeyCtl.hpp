// The safe-mode settings key: read from the settings page, changed through
// the settings server. The hard-disk manager's key control
// (CSMCommSysetKeyCtl on DSYSSysetClientGet and DSYSSysetClientStore) does
// the communication; this adapter gives the job mapped key states.
#pragma once

#include "ServiceJob.hpp"

#include <hddmgr_safemode/HMTCB.hpp>
#include <hddmgr_safemode/SMCommSysetKeyCtl.hpp>

class ISysetKeyCtlListener
{
public:
    virtual ~ISysetKeyCtlListener() {}
    // Connected when both servers are; every change of either side reports.
    virtual void onConnectionStatus(bool connected) = 0;
    virtual void onSysetKeyDataChanged(DGCTypes::ESafeModeState state) = 0;
};

class CSysetKeyCtl : public ISMSysetKeyListener
{
public:
    // On the job's thread; the roles are fixed ("PageMirror", "SysetSrv").
    CSysetKeyCtl(CJobContext& context, ISysetKeyCtlListener& listener);

    // The key as the settings page holds it now (its default when absent).
    static DGCTypes::ESafeModeState readKey();
    // One Store request; the change shows only through the page.
    void setHDDSafeModeKey(bool enabled);

    void onSysetKeyDataChanged() override;
    void onSysetConnection(bool connected) override;

private:
    ISysetKeyCtlListener& m_listener;
    HMTCB m_tcb;
    CSMCommSysetKeyCtl m_comm;
    DGCTypes::ESafeModeState m_last;
};

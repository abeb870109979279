/*
 * Watches the SafeMode key in the system settings and reports its changes to the current state
 * machine, if there is one. A new connection and a key change both lead to onSysetKeyDataChanged,
 * which drops unknown and repeated states.
 */
#include <hddmgr_dsi/SafeModeStatusListener.hpp>

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_core/EarlySafeModeStatus.hpp>
#include <hddmgr_core/HddMgrFsm.hpp>
#include <hddmgr_syset/HMSysetKeyAccess.hpp>

CSafeModeStatusListener::CSafeModeStatusListener(bool reducedFunctionality)
    : mIgnored(reducedFunctionality), mTcb(false), mKeyCtl(mTcb, *this)
{
}

void CSafeModeStatusListener::sendInternalEvent(int type, void*)
{
    HM_LOG(HMCommon::LOG_ERROR, "%s : ERROR: Unknown event %i", "CSafeModeStatusListener", type);
}

void CSafeModeStatusListener::postInternalEvent(int type, void* data)
{
    sendInternalEvent(type, data);
}

bool CSafeModeStatusListener::attach(CDSIConnection& connection)
{
    // The thread that calls attach becomes the owner before the DSI parties are attached.
    mTcb.setOwnThread();
    return mTcb.attachDSIParties(connection);
}

void CSafeModeStatusListener::onSysetConnection(bool connected)
{
    HM_LOG(HMCommon::LOG_NOTICE, "[SM] SystemSettings component %s ...", connected ? "connected" : "disconnected");
    // Reads the key on connecting, so a state set earlier is picked up without waiting for a
    // change.
    if (connected)
        onSysetKeyDataChanged();
}

void CSafeModeStatusListener::onSysetKeyDataChanged()
{
    const int state = CHMSysetKeySafeMode::instance().getSourceState();
    if (state == mLastState || state == CHMSysetKeySafeMode::SAFEMODE_STATE_UNKNOWN)
        return;
    mLastState = state;
    // Any known state other than ENABLED counts as off.
    const bool on = state == CHMSysetKeySafeMode::SAFEMODE_STATE_ENABLED;
    HM_LOG(HMCommon::LOG_NOTICE, "[SM] update: HDD SafeMode status : <%s>, ignored=%i", on ? "ON" : "OFF",
           mIgnored ? 1 : 0);
    if (mIgnored)
        return;
    NHddMgrGeneral::CHddMgrFsm* fsm = NHddMgrGeneral::CHddMgrFsm::current();
    if (fsm)
        fsm->earlySafeModeStatus().reportSafeModeStatus(on);
}

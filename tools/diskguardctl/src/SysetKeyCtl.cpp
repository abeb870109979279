/*
 * Turns the safe-mode key into the tool's three key states and tells the listener about a change
 * only when the mapped state differs from the last one held. A store request returns no result
 * here: its effect arrives later as a page notification, which makes the adapter read the key
 * again.
 */
#include "SysetKeyCtl.hpp"

#include <hddmgr_syset/HMSysetKeyAccess.hpp>

using namespace DGCTypes;

// Seeding m_last with the present key keeps a notification without a new value from reaching the
// listener.
CSysetKeyCtl::CSysetKeyCtl(CJobContext& context, ISysetKeyCtlListener& listener)
    : m_listener(listener), m_tcb(true), m_comm(m_tcb, *this), m_last(readKey())
{
    context.registerClient(m_comm.getClient());
    context.registerClient(m_comm.storeClient());
}

ESafeModeState CSysetKeyCtl::readKey()
{
    // A source state that is neither enabled nor disabled maps to unknown.
    int const state = CHMSysetKeySafeMode::instance().getSourceState();
    return state == CHMSysetKeySafeMode::SAFEMODE_STATE_ENABLED    ? SAFEMODE_STATE_ENABLED
           : state == CHMSysetKeySafeMode::SAFEMODE_STATE_DISABLED ? SAFEMODE_STATE_DISABLED
                                                                   : SAFEMODE_STATE_UNKNOWN;
}

void CSysetKeyCtl::setHDDSafeModeKey(bool enabled)
{
    m_comm.setHDDSafeModeKey(enabled);
}

void CSysetKeyCtl::onSysetKeyDataChanged()
{
    ESafeModeState const state = readKey();
    if (state == m_last)
        return;
    m_last = state;
    m_listener.onSysetKeyDataChanged(state);
}

void CSysetKeyCtl::onSysetConnection(bool connected)
{
    m_listener.onConnectionStatus(connected);
}

#include "AdminClient.hpp"

using namespace DGCTypes;

namespace
{
ESafeModeState fromWire(tZyUInt32 value, DSI::DataStateType state)
{
    if (state != DSI::DATA_STATE_VALID)
        return SAFEMODE_STATE_UNKNOWN;
    return value == 1 ? SAFEMODE_STATE_ENABLED : value == 2 ? SAFEMODE_STATE_DISABLED : SAFEMODE_STATE_UNKNOWN;
}
} // namespace

CAdminClient::CAdminClient(CJobContext& context, const char* role, IAdminClientListener& listener)
    : m_context(context), m_listener(listener), m_proxy(role ? role : "HDDMgr", *this)
{
    m_context.registerClient(m_proxy);
}

void CAdminClient::requestControlHddSafeMode(ESafeModeState state)
{
    callOnServiceThread(m_context, m_proxy, *this, state, 0);
}

void CAdminClient::onInternalEvent(uint32_t value1, uint32_t, bool)
{
    m_proxy.requestControlHddSafeMode(value1 == SAFEMODE_STATE_ENABLED ? 1u : 2u);
}

void CAdminClient::CProxy::componentConnected()
{
    setNotification(DSYSHDDSafeModeAdmin::UPD_ID_PlannedHddSafeMode);
    setNotification(DSYSHDDSafeModeAdmin::UPD_ID_CurrentHddSafeMode);
    m_owner.m_listener.onConnectionStatus(true);
}

void CAdminClient::CProxy::componentDisconnected()
{
    clearAllNotifications();
    m_owner.m_listener.onConnectionStatus(false);
}

void CAdminClient::CProxy::onPlannedHddSafeModeUpdate(tZyUInt32 value, DSI::DataStateType state)
{
    m_owner.m_listener.onPlannedHddSafeMode(fromWire(value, state));
}

void CAdminClient::CProxy::onCurrentHddSafeModeUpdate(tZyUInt32 value, DSI::DataStateType state)
{
    m_owner.m_listener.onCurrentHddSafeMode(fromWire(value, state));
}

void CAdminClient::CProxy::responseControlHddSafeMode(tZyUInt32 result)
{
    static const EControlResult results[] = {RESULT_SUCCESS, RESULT_FAILED, RESULT_FAILED_EINVAL};
    m_owner.m_listener.onControlHddSafeModeResponse(result <= 2 ? results[result] : RESULT_UNKNOWN);
}

// A failure answer to the request.
void CAdminClient::CProxy::requestControlHddSafeModeFailed(tZyUInt32)
{
    m_owner.m_listener.onControlHddSafeModeResponse(RESULT_FAILED);
}

#include "HddPowerCtl.hpp"

using namespace DGCTypes;

CHddPowerCtl::CHddPowerCtl(CJobContext& context, const char* role, IHddPowerCtlListener& listener)
    : m_context(context), m_listener(listener), m_proxy(role ? role : "EnvPeriphery", *this)
{
    m_context.registerClient(m_proxy);
}

void CHddPowerCtl::setHddPower(EHddPowerState state)
{
    callOnServiceThread(m_context, m_proxy, *this, state, 0);
}

void CHddPowerCtl::onInternalEvent(uint32_t value1, uint32_t, bool)
{
    m_proxy.requestSetHddPower(value1 == HDD_POWER_ON);
}

void CHddPowerCtl::CProxy::componentConnected()
{
    m_owner.m_listener.onConnectionStatus(true);
    setNotification(DSYSEnvPeriphery::UPD_ID_HddPowerPinState);
}

void CHddPowerCtl::CProxy::componentDisconnected()
{
    m_owner.m_listener.onConnectionStatus(false);
    clearAllNotifications();
}

void CHddPowerCtl::CProxy::onHddPowerPinStateUpdate(bool value, DSI::DataStateType state)
{
    EHddPowerState const s = state != DSI::DATA_STATE_VALID ? HDD_POWER_STATE_UNKNOWN
                             : value                        ? HDD_POWER_ON
                                                            : HDD_POWER_OFF;
    m_owner.m_listener.onPowerState(s);
}

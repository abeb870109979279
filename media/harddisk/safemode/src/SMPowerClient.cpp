#include <hddmgr_safemode/SMPowerClient.hpp>
#include <hddmgr_safemode/SMServiceImplLimited.hpp>

#include <hddmgr_common/HMCommon.hpp>

#define SMP_LOG(...) HM_DEBUG(::HMCommon::MOD_SAFEMODE, __VA_ARGS__)

CSMPowerClient::CSMPowerClient(const char* role, HMTCB& tcb, CSMServiceImplLimited& service)
    : CDSYSEnvPeripheryDSIProxy(role), mTcb(tcb), mService(service)
{
    mTcb.addDSIParty(*this, nullptr);
}

int CSMPowerClient::powerStateOf(bool value, DSI::DataStateType state)
{
    if (state != DSI::DataStateType(2))
        return CSMEngineLimited::HDD_POWER_STATE_UNKNOWN;
    return value ? CSMEngineLimited::HDD_POWER_ON : CSMEngineLimited::HDD_POWER_OFF;
}

void CSMPowerClient::componentConnected()
{
    SMP_LOG("PowerCtl: connected");
    mService.postPowerCtlConnected(true);
    setNotification(DSYSEnvPeriphery::UPD_ID_HddPowerPinState);
}

void CSMPowerClient::componentDisconnected()
{
    SMP_LOG("PowerCtl: disconnected");
    mService.postPowerCtlConnected(false);
    clearAllNotifications();
}

void CSMPowerClient::onHddPowerPinStateUpdate(bool value, DSI::DataStateType state)
{
    const int power = powerStateOf(value, state);
    SMP_LOG("PowerCtl: HddPowerPinState [value=%i, state=%i] -> %s", int(value), int(state),
            CSMEngineLimited::powerName(power));
    mService.postPowerState(power);
}

int CSMPowerClient::switchPower(bool on)
{
    if (mTcb.isOwnThread() == HMTCB::OWN_THREAD)
        return int(requestSetHddPower(on));
    SRequest r{0, on, -1};
    if (sendInternalEvent(INTERNAL_EVENT_REQUEST, &r) != 0)
    {
        HM_WARNING(::HMCommon::MOD_SAFEMODE, "WARNING: requestSetHddPower not sent: no DSI thread");
        return -1;
    }
    return r.result;
}

void CSMPowerClient::processInternalEvent(int event, void* data)
{
    if (event != INTERNAL_EVENT_REQUEST || data == nullptr)
    {
        HM_LOG(::HMCommon::LOG_ERROR, "CSMPowerClient: unknown internal event %i", event);
        return;
    }
    SRequest& r = *static_cast<SRequest*>(data);
    r.result = int(requestSetHddPower(r.on));
}

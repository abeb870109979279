// The hard-disk power pin through DSYSEnvPeriphery.
#pragma once

#include "ServiceJob.hpp"

#include <interfaces/DSYSEnvPeripheryDSIProxy.hpp>

class IHddPowerCtlListener
{
public:
    virtual ~IHddPowerCtlListener() {}
    virtual void onConnectionStatus(bool connected) = 0;
    virtual void onPowerState(DGCTypes::EHddPowerState state) = 0;
};

class CHddPowerCtl : public IInternalEventConsumer
{
public:
    // role null: "EnvPeriphery".
    CHddPowerCtl(CJobContext& context, const char* role, IHddPowerCtlListener& listener);

    // SetHddPower with on for HDD_POWER_ON, off for any other state.
    void setHddPower(DGCTypes::EHddPowerState state);

    void onInternalEvent(uint32_t value1, uint32_t value2, bool waited) override;

private:
    class CProxy : public CDSYSEnvPeripheryDSIProxy
    {
    public:
        CProxy(const char* role, CHddPowerCtl& owner) : CDSYSEnvPeripheryDSIProxy(role), m_owner(owner) {}
        void componentConnected() override;
        void componentDisconnected() override;
        void onHddPowerPinStateUpdate(bool value, DSI::DataStateType state) override;
        void processInternalEvent(int event, void* data) override { dispatchInternalEvent(event, data); }

    private:
        CHddPowerCtl& m_owner;
    };

    CJobContext& m_context;
    IHddPowerCtlListener& m_listener;
    CProxy m_proxy;
};

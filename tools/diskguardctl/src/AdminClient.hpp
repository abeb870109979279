// The hard-disk manager's safe-mode administration, DSYSHDDSafeModeAdmin.
#pragma once

#include "ServiceJob.hpp"

#include <interfaces/DSYSHDDSafeModeAdminDSIProxy.hpp>

class IAdminClientListener
{
public:
    virtual ~IAdminClientListener() {}
    virtual void onConnectionStatus(bool connected) = 0;
    virtual void onPlannedHddSafeMode(DGCTypes::ESafeModeState state) = 0;
    virtual void onCurrentHddSafeMode(DGCTypes::ESafeModeState state) = 0;
    virtual void onControlHddSafeModeResponse(DGCTypes::EControlResult result) = 0;
};

class CAdminClient : public IInternalEventConsumer
{
public:
    // role null: "HDDMgr".
    CAdminClient(CJobContext& context, const char* role, IAdminClientListener& listener);

    // Sends the wire value of state (1 enabled, 2 disabled).
    void requestControlHddSafeMode(DGCTypes::ESafeModeState state);

    void onInternalEvent(uint32_t value1, uint32_t value2, bool waited) override;

private:
    class CProxy : public CDSYSHDDSafeModeAdminDSIProxy
    {
    public:
        CProxy(const char* role, CAdminClient& owner) : CDSYSHDDSafeModeAdminDSIProxy(role), m_owner(owner) {}
        void componentConnected() override;
        void componentDisconnected() override;
        void onPlannedHddSafeModeUpdate(tZyUInt32 value, DSI::DataStateType state) override;
        void onCurrentHddSafeModeUpdate(tZyUInt32 value, DSI::DataStateType state) override;
        void responseControlHddSafeMode(tZyUInt32 result) override;
        void requestControlHddSafeModeFailed(tZyUInt32 resultType) override;
        void processInternalEvent(int event, void* data) override { dispatchInternalEvent(event, data); }

    private:
        CAdminClient& m_owner;
    };

    CJobContext& m_context;
    IAdminClientListener& m_listener;
    CProxy m_proxy;
};

// The safe mode's DSYSEnvPeriphery client: the drive's power-pin state goes
// to the safe-mode service as input events, and its power switch requests
// are sent on the DSI thread.
#pragma once

#include <hddmgr_safemode/HMTCB.hpp>

#include <interfaces/DSYSEnvPeripheryDSIProxy.hpp>

class CSMServiceImplLimited;

class CSMPowerClient : public CDSYSEnvPeripheryDSIProxy
{
public:
    enum
    {
        INTERNAL_EVENT_REQUEST = 103,
    };
    // Registers itself in tcb.
    CSMPowerClient(const char* role, HMTCB& tcb, CSMServiceImplLimited& service);

    // Any thread; blocks a caller outside the DSI thread until the DSI
    // thread has sent. -1 while not connected.
    int switchPower(bool on);

    void componentConnected() override;
    void componentDisconnected() override;
    void onHddPowerPinStateUpdate(bool value, DSI::DataStateType state) override;
    void processInternalEvent(int event, void* data) override;

    // The engine's power state of an attribute update.
    static int powerStateOf(bool value, DSI::DataStateType state);

private:
    struct SRequest
    {
        int operation;
        bool on;
        int result;
    };
    HMTCB& mTcb;
    CSMServiceImplLimited& mService;
};

#ifndef SWDLJOBS_ZYJOBENVCONTROL_HPP
#define SWDLJOBS_ZYJOBENVCONTROL_HPP

// "ENV": asks the life-cycle service (DSYSOnOff of role "EnvOnOffClient")
// for the operating state of "SetToOperationMode" and waits until the
// service reports it: 0 then, 0x1206 when the service refuses, 0x3012 when
// the state has not come within 15 s. Runs in the service thread, driven by
// the proxy's events and its timer.
#include <swdl_common/ZySWDLJobBase.hpp>

#include <interfaces/DSYSOnOffProxy.hpp>

#include <runtime/ZyTimer.hpp>

#include <corekit/ZyString.hpp>

class CZyJobEnvControl : public CZySWDLJobBase,
                         public IDSYSOnOffNotificationConsumer,
                         public IZyProxyConnectListener,
                         public IZyTimerConsumer
{
public:
    enum
    {
        SWITCH_TIMEOUT_MS = 15000
    };
    CZyJobEnvControl(IZySWDLBaseData* dataObject, tZyUInt32 handle);
    ~CZyJobEnvControl() override;
    bool startInWorkerThread() override { return false; }
    void execute() override;
    void processEvent(CDSYSOnOffNotificationEvent const& delivery) override;
    void processEvent(CZyTimerEvent const& event) override;
    void componentConnected(CZyProxyBase& proxy) override;
    void componentDisconnected(CZyProxyBase& proxy) override;

protected:
    void onFinished() override;

private:
    void switchState();
    void releaseProxy();

    bool mConnected;
    bool mPending;
    CZyString mTargetState;
    CDSYSOnOffProxy* mProxy;
    CZyTimer mTimer;
};

#endif

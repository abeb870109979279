// The drive control's debug commands: each becomes a request that the
// program sends to its own interfaces through ordinary proxies. Lives in the
// trace client's thread, where the commands are called: the proxies, their
// connect reports and the postponed command need no lock.
#pragma once

#include <interfaces/DSYSOnOffProxy.hpp>
#include <interfaces/DSYSOpticalDriveCtrlProxy.hpp>

#include <corekit/ZyString.hpp>

#include <memory>

struct SOptDriveIntCallback
{
    enum EId : tZyUInt32
    {
        CB_INSERT = 0,
        CB_EJECT = 1,
        CB_SELECT = 2,
        CB_CLOSE_DOOR = 3,
        CB_SWITCH_DIOIDE = 4,
        CB_SETDRIVESPEED = 5,
        CB_ABORT = 6,
        CB_GETLASERONTIME = 7,
        CB_STOP = 8,
        CB_INT_GET_INTERFACE_STATUS = 9,
        CB_ONOFF_TRIGGER_NEW_STATE = 10
    };

    explicit SOptDriveIntCallback(tZyUInt32 callbackId = CB_INSERT)
        : id(callbackId), slotPos(0), loadToPickup(false), allowInsert(false), diodeOn(false),
          speedMode(DSYSOpticalDriveCtrl::SPEEDMODE_STANDARD)
    {
    }

    static char const* name(tZyUInt32 id);

    tZyUInt32 id;
    tZyInt32 slotPos;
    bool loadToPickup;
    bool allowInsert;
    bool diodeOn;
    tZyUInt32 speedMode;
    CZyString state;
};

class CGOptDriveIntCallbacks : public IZyProxyConnectListener,
                               public IDSYSOpticalDriveCtrlNotificationConsumer,
                               public IDSYSOnOffNotificationConsumer
{
public:
    // Built on the first command, in the calling thread.
    static CGOptDriveIntCallbacks& instance();
    // Keeps the commands' declarations in every program that links the component.
    static void declare();

    void handIn(SOptDriveIntCallback const& callback);

    void componentConnected(CZyProxyBase& proxy) override;
    void componentDisconnected(CZyProxyBase&) override {}
    void processEvent(CDSYSOpticalDriveCtrlNotificationEvent const&) override {}
    void processEvent(CDSYSOnOffNotificationEvent const&) override {}

private:
    CGOptDriveIntCallbacks();
    ~CGOptDriveIntCallbacks() override;
    CGOptDriveIntCallbacks(CGOptDriveIntCallbacks const&) = delete;
    CGOptDriveIntCallbacks& operator=(CGOptDriveIntCallbacks const&) = delete;

    bool bothConnected() const;
    void deliver(SOptDriveIntCallback const& callback);

    CDSYSOpticalDriveCtrlProxy* mpDrive;
    CDSYSOnOffProxy* mpOnOff;
    std::unique_ptr<SOptDriveIntCallback> mPostponed;
};

/*
 * Turns trace commands into requests on the drive control service. A command function fills an
 * SOptDriveIntCallback from the command's parameters and hands it to the process-wide instance.
 * handIn delivers it when both service proxies are connected and otherwise keeps it in mPostponed,
 * from where componentConnected delivers it once both are there. There is a single such place, so
 * a newer command replaces one that still waits. The static definitions tie the command names and
 * parameters to their functions.
 */
#include <discctl/CGOptDriveIntCallbacks.hpp>

#include <discctl/CGOpticalDriveCtrlIf.hpp>

#include <tapclient/ZyTraceCallbackDef.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <corekit/ZyAssert.hpp>

namespace
{
namespace D = DSYSOpticalDriveCtrl;
using Cb = SOptDriveIntCallback;
using ZyTraceCallbackType::INTEGER;
using ZyTraceCallbackType::STRING;

CZyTraceScopeDef sCommon("sys_media_optdriveint_callbacks", "common");

// Returns 0 whether the command was delivered, postponed or dropped, because handIn gives no
// result. What happened to it can be seen in the trace.
int handIn(Cb const& callback)
{
    CGOptDriveIntCallbacks::instance().handIn(callback);
    return 0;
}

// Declared ahead because the definitions below take the addresses of these functions, while their
// bodies further down read the parameters through those same definitions.
int insertCmd(int);
int ejectCmd(int);
int selectCmd(int);
int speedCmd(int);
int diodeCmd(int);
int stateCmd(int);

int abortCmd(int)
{
    return handIn(Cb(Cb::CB_ABORT));
}
int closeDoorCmd(int)
{
    return handIn(Cb(Cb::CB_CLOSE_DOOR));
}
int laserCmd(int)
{
    return handIn(Cb(Cb::CB_GETLASERONTIME));
}
int stopCmd(int)
{
    return handIn(Cb(Cb::CB_STOP));
}
int statusCmd(int)
{
    return handIn(Cb(Cb::CB_INT_GET_INTERFACE_STATUS));
}

CZyTraceCallbackDef gInsert(&insertCmd, "sys_media_DriveDevCtrl_requestInsert",
                            "insert the disc into slot specified(Slot starts @ 0, LoadToPickup != 0 - no LoadToPickup "
                            "== 0 - yes, ");
// A parameter is constructed with a reference to its command, so it must stand after that command:
// statics of one translation unit are initialised in the order of their definition.
CZyTraceCallbackParam gInsertSlot(gInsert, "Slot", INTEGER);
CZyTraceCallbackParam gInsertLoad(gInsert, "LoadToPickup", INTEGER);
CZyTraceCallbackDef gEject(&ejectCmd, "sys_media_DriveDevCtrl_requestEject",
                           "eject the disc from slot specified and allow: load to pickup and insert(Slot starts @ 0, "
                           "LoadToPickup != 0 - no LoadToPickup == 0 - yes, AllowInsert != 0 - no AllowInsert == 0 - "
                           "yes)");
CZyTraceCallbackParam gEjectSlot(gEject, "Slot", INTEGER);
CZyTraceCallbackParam gEjectLoad(gEject, "LoadToPickup", INTEGER);
CZyTraceCallbackParam gEjectAllow(gEject, "AllowInsert", INTEGER);
CZyTraceCallbackDef gSelect(&selectCmd, "sys_media_DriveDevCtrl_requestSelect",
                            "select the disc from slot specified(Slot starts @ 0)");
CZyTraceCallbackParam gSelectSlot(gSelect, "Slot", INTEGER);
CZyTraceCallbackDef gAbort(&abortCmd, "sys_media_DriveDevCtrl_requestAbort", "aborts the current loader operation");
CZyTraceCallbackDef gCloseDoor(&closeDoorCmd, "sys_media_DriveDevCtrl_requestCloseDoor", "Closes drives door");
CZyTraceCallbackDef gSpeed(&speedCmd, "sys_media_DriveDevCtrl_requestSetDriveSpeed",
                           "use 0 for SPEEDMODE_STANDARD, 1 for SPEEDMODE_HIGH");
CZyTraceCallbackParam gSpeedMode(gSpeed, "speedModeIn", INTEGER);
CZyTraceCallbackDef gDiode(&diodeCmd, "sys_media_DriveDevCtrl_requestSwitchDiode",
                           "switch laser diode on/off: use 0 for on, 1 for off");
CZyTraceCallbackParam gDiodeOn(gDiode, "onIn", INTEGER);
CZyTraceCallbackDef gLaser(&laserCmd, "sys_media_DriveDevCtrl_requestGetLaserOnTime", "Get laser on time");
CZyTraceCallbackDef gStop(&stopCmd, "sys_media_DriveDevCtrl_requestStop", "Enter StandBy");
CZyTraceCallbackDef gState(&stateCmd, "sys_media_DriveDevCtrl_requestTriggerNewState",
                           "Switch the comopnent to the OnOff state: FullyOperable, Disconnected");
CZyTraceCallbackParam gStateText(gState, "stateIn", STRING);
CZyTraceCallbackDef gStatus(&statusCmd, "sys_media_DriveDevCtrl_getIfStatus",
                            "get the current service interface status");

// A value the reader leaves unfilled keeps its default.
int intOf(CZyTraceCallbackDef const& def, CZyTraceCallbackParam const& param, int fallback)
{
    // The return value of getInt decides as well, so a number written by a read that reports
    // failure is dropped in favour of the fallback.
    int value = fallback;
    return def.getInt(param, value) ? value : fallback;
}

// LoadToPickup is inverted: 0 means yes. A command without parameters therefore gives slot 0 with
// loadToPickup true, and entering 1 for LoadToPickup gives false.
int insertCmd(int)
{
    Cb cb(Cb::CB_INSERT);
    cb.slotPos = intOf(gInsert, gInsertSlot, 0);
    cb.loadToPickup = intOf(gInsert, gInsertLoad, 0) == 0;
    return handIn(cb);
}

// Both flags are inverted as in insertCmd. Slot 1, LoadToPickup 0 and AllowInsert 1 give slotPos
// 1, loadToPickup true and allowInsert false.
int ejectCmd(int)
{
    Cb cb(Cb::CB_EJECT);
    cb.slotPos = intOf(gEject, gEjectSlot, 0);
    cb.loadToPickup = intOf(gEject, gEjectLoad, 0) == 0;
    cb.allowInsert = intOf(gEject, gEjectAllow, 0) == 0;
    return handIn(cb);
}

int selectCmd(int)
{
    Cb cb(Cb::CB_SELECT);
    cb.slotPos = intOf(gSelect, gSelectSlot, 0);
    return handIn(cb);
}

int speedCmd(int)
{
    Cb cb(Cb::CB_SETDRIVESPEED);
    // The fallback is 1, so a command without a mode asks for high speed. Exactly 1 means high;
    // other numbers, such as 2, give standard speed.
    cb.speedMode = intOf(gSpeed, gSpeedMode, 1) == 1 ? D::SPEEDMODE_HIGH : D::SPEEDMODE_STANDARD;
    return handIn(cb);
}

int diodeCmd(int)
{
    Cb cb(Cb::CB_SWITCH_DIOIDE);
    // 0 means on and is also the fallback, so a command without the parameter switches the diode
    // on. Other values switch it off.
    cb.diodeOn = intOf(gDiode, gDiodeOn, 0) == 0;
    return handIn(cb);
}

int stateCmd(int)
{
    Cb cb(Cb::CB_ONOFF_TRIGGER_NEW_STATE);
    CZyString text;
    // A text that is missing or has a null buffer leaves cb.state as the constructor set it, and
    // the command is handed in all the same.
    if (gState.getString(gStateText, text) && text.getBuffer() != nullptr)
    {
        cb.state = text;
    }
    return handIn(cb);
}
} // namespace

// The id is the index into the table, so the names must stand in the order of the CB_ values, and
// a new id needs its name at the matching place. The table has 11 entries: id 10 gives the last
// one and id 11 the unknown text.
char const* SOptDriveIntCallback::name(tZyUInt32 id)
{
    static char const* const kNames[] = {"CB_INSERT",
                                         "CB_EJECT",
                                         "CB_SELECT",
                                         "CB_CLOSE_DOOR",
                                         "CB_SWITCH_DIOIDE",
                                         "CB_SETDRIVESPEED",
                                         "CB_ABORT",
                                         "CB_GETLASERONTIME",
                                         "CB_STOP",
                                         "CB_INT_GET_INTERFACE_STATUS",
                                         "CB_ONOFF_TRIGGER_NEW_STATE"};
    return id < sizeof kNames / sizeof kNames[0] ? kNames[id] : "CB_UNKNOWN!!!";
}

void CGOptDriveIntCallbacks::declare()
{
    // Referenced from the component so that the declarations above are linked.
}

// The first call creates the object and with it the proxies, so the first command may find them
// not yet connected and be postponed.
CGOptDriveIntCallbacks& CGOptDriveIntCallbacks::instance()
{
    // Lives as long as the process: the trace thread may call until its end.
    static CGOptDriveIntCallbacks* const sInstance = new CGOptDriveIntCallbacks;
    return *sInstance;
}

// Uses the first role found for both proxies. The lookup runs once, in this constructor: with no
// role both pointers stay null, and handIn then drops commands with an error trace.
CGOptDriveIntCallbacks::CGOptDriveIntCallbacks() : mpDrive(nullptr), mpOnOff(nullptr)
{
    CZyTraceScope const trace(sCommon);
    TZyVector<CZyString> roles;
    CDSYSOpticalDriveCtrlProxy::getAvailableRoles(roles);
    if (roles.empty())
    {
        trace.sendError("[CB] No DSYSOpticalDriveCtrl component available");
        return;
    }
    trace.sendFormattedWarning("[CB] Use <%s> DSYSOpticalDriveCtrl rolename (%i found)... ", roles[0].getBuffer(),
                               static_cast<int>(roles.size()));
    // Both proxies get this object as their client but connect independently of each other, which
    // is why componentConnected tests the pair and not the proxy it is called for.
    mpDrive = CDSYSOpticalDriveCtrlProxy::createProxy(roles[0].getBuffer(), *this);
    if (mpDrive == nullptr)
    {
        trace.sendError("[CB] OptDrive: failed to find DSYSOpticalDriveCtrl");
    }
    mpOnOff = CDSYSOnOffProxy::createProxy(roles[0].getBuffer(), *this);
    if (mpOnOff == nullptr)
    {
        trace.sendError("[CB] OptDrive: failed to find DSYSOnOff implementation");
    }
}

// Each proxy is released on its own, because the constructor can leave either of them null.
CGOptDriveIntCallbacks::~CGOptDriveIntCallbacks()
{
    if (mpDrive != nullptr)
    {
        mpDrive->freeProxy(*this);
    }
    if (mpOnOff != nullptr)
    {
        mpOnOff->freeProxy(*this);
    }
}

// The null tests come first, so isConnected is not called on a proxy that could not be created.
bool CGOptDriveIntCallbacks::bothConnected() const
{
    return mpDrive != nullptr && mpOnOff != nullptr && mpDrive->isConnected() && mpOnOff->isConnected();
}

// A command has three possible ways. With a proxy missing altogether it is dropped, with both
// connected it is delivered at once, and otherwise it waits in mPostponed. For example, an eject
// followed by a stop before the connection is up leaves just the stop to be delivered; the eject
// is named in the error trace.
void CGOptDriveIntCallbacks::handIn(SOptDriveIntCallback const& callback)
{
    CZyTraceScope const trace(sCommon);
    if (mpDrive == nullptr || mpOnOff == nullptr)
    {
        trace.sendError("[CB] No DSYSOpticalDriveCtrl component available");
        return;
    }
    if (bothConnected())
    {
        deliver(callback);
        return;
    }
    if (mPostponed)
    {
        trace.sendFormattedError("[CB] Error: another postponed callback exists! Overwrite <%s> with <%s>...",
                                 SOptDriveIntCallback::name(mPostponed->id), SOptDriveIntCallback::name(callback.id));
        *mPostponed = callback;
    }
    else
    {
        trace.sendFormattedWarning("[CB] Delivery of <%s> callback has been postponed. Should be delivered soon...",
                                   SOptDriveIntCallback::name(callback.id));
        mPostponed.reset(new SOptDriveIntCallback(callback));
    }
}

void CGOptDriveIntCallbacks::componentConnected(CZyProxyBase&)
{
    // The first of the two connections ends here, since the other proxy is still missing. The
    // second one gets past this test.
    if (!bothConnected())
    {
        return;
    }
    CZyTraceScope const trace(sCommon);
    trace.sendWarning("[CB] OptDrive connected...");
    if (mPostponed)
    {
        // Taken out of mPostponed before the delivery, so a further connect report or a newly
        // postponed command meets an empty place, and this command is not sent twice.
        std::unique_ptr<SOptDriveIntCallback> const kept(mPostponed.release());
        trace.sendFormattedWarning("[CB] Deliver <%s> postponed callback", SOptDriveIntCallback::name(kept->id));
        deliver(*kept);
    }
}

// The id decides which fields of cb are read: CB_EJECT uses slotPos, loadToPickup and allowInsert,
// while CB_ABORT uses none. The requests name this object as the client.
// CB_ONOFF_TRIGGER_NEW_STATE goes to mpOnOff and the drive requests go to mpDrive, so both proxies
// must exist before the switch.
void CGOptDriveIntCallbacks::deliver(SOptDriveIntCallback const& cb)
{
    if (mpDrive == nullptr || mpOnOff == nullptr)
    {
        doCheapAssert(967, "CGOpticalDriveCtrlIf");
        return;
    }
    CZyTraceScope const trace(sCommon);
    trace.sendFormattedWarning("[CB] Deliver <%s> callback...", SOptDriveIntCallback::name(cb.id));
    switch (cb.id)
    {
    case Cb::CB_INSERT:
        mpDrive->requestInsert(*this, cb.slotPos, cb.loadToPickup);
        break;
    case Cb::CB_EJECT:
        mpDrive->requestEject(*this, cb.slotPos, cb.loadToPickup, cb.allowInsert);
        break;
    case Cb::CB_SELECT:
        mpDrive->requestSelect(*this, cb.slotPos);
        break;
    case Cb::CB_CLOSE_DOOR:
        mpDrive->requestCloseDoor(*this);
        break;
    case Cb::CB_SWITCH_DIOIDE:
        mpDrive->requestSwitchDiode(*this, cb.diodeOn);
        break;
    case Cb::CB_SETDRIVESPEED:
        mpDrive->requestSetDriveSpeed(*this, static_cast<D::SpeedMode>(cb.speedMode));
        break;
    case Cb::CB_ABORT:
        mpDrive->requestAbort(*this);
        break;
    case Cb::CB_GETLASERONTIME:
        mpDrive->requestGetLaserOnTime(*this);
        break;
    case Cb::CB_STOP:
        mpDrive->requestStop(*this);
        break;
    case Cb::CB_ONOFF_TRIGGER_NEW_STATE:
        mpOnOff->requestTriggerNewState(*this, cb.state);
        break;
    case Cb::CB_INT_GET_INTERFACE_STATUS:
        // Printed in the component's thread, which owns the attributes.
        CGOpticalDriveCtrlIf::requestStatus();
        break;
    default:
        trace.sendFormattedError("[CB] <%i|%s> callback id is not known!", static_cast<int>(cb.id),
                                 SOptDriveIntCallback::name(cb.id));
        break;
    }
}

#include <mountables/MountablesDebug.hpp>

#include <interfaces/DSYSMountablesProxy.hpp>

#include <runtime/ZyThread.hpp>

#include <tapclient/ZyTraceCallbackDef.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <atomic>

CZyClassID const CMountablesDebugEvent::sClassID("CMountablesDebugEvent");

namespace
{
using ZyTraceCallbackType::INTEGER;
using ZyTraceCallbackType::STRING;

CZyTraceScopeDef sTrace("sys_media_mountables_debug", "command");

char const kDefaultRole[] = "Mountables";

std::atomic<unsigned short> sTarget{CZyThread::CURRENT_CONTEXT_ID};

int send(int command, int value, CZyString const& text = CZyString())
{
    unsigned short const target = sTarget.load();
    if (target == CZyThread::CURRENT_CONTEXT_ID)
    {
        return -1;
    }
    return (new CMountablesDebugEvent(command, value, text))->send(target) ? 0 : -1;
}

int construct(int);
int eject(int);
int switchPower(int);
int getPowerState(int);
int followBack(int);
int getVolumeLabel(int);
int remountPath(int);

CZyTraceCallbackDef gConstructDef(&construct, "sys_media_mountables_Constructor", "Instantiate MountablesDevCtrl");
CZyTraceCallbackDef gEjectDef(&eject, "sys_media_mountables_Eject",
                              "Trigger a safe eject with a device identifier, e.g. mount path");
CZyTraceCallbackParam gEjectIdent(gEjectDef, "devIdent", STRING);
CZyTraceCallbackDef gSwitchDef(&switchPower, "sys_media_mountables_SwitchPower",
                               "Trigger USB power switch (0=OFF, 0!=ON)");
CZyTraceCallbackParam gSwitchValue(gSwitchDef, "switchOnOff", INTEGER);
CZyTraceCallbackDef gStateDef(&getPowerState, "sys_media_mountables_GetPowerState",
                              "Ask for the current USB power state");
CZyTraceCallbackDef gFollowDef(&followBack, "sys_media_mountables_FollowBack", "Follow-back given mount path");
CZyTraceCallbackParam gFollowPath(gFollowDef, "mountPath", STRING);
CZyTraceCallbackDef gLabelDef(&getVolumeLabel, "sys_media_mountables_GetVolumeLabel",
                              "Ask for volume label of a mount path");
CZyTraceCallbackParam gLabelPath(gLabelDef, "mountPath", STRING);
CZyTraceCallbackDef gRemountDef(&remountPath, "sys_media_mountables_RemountPath",
                                "Remount given path RO (!=0) or RW (==0) ");
CZyTraceCallbackParam gRemountPath(gRemountDef, "path", STRING);
CZyTraceCallbackParam gRemountReadOnly(gRemountDef, "readOnly", INTEGER);

// A missing string parameter refuses the command.
int withText(int command, CZyTraceCallbackDef const& def, CZyTraceCallbackParam const& param, int value = 0)
{
    CZyString text;
    if (!def.getString(param, text) || text.getBuffer() == nullptr)
    {
        return -1;
    }
    return send(command, value, text);
}

int construct(int)
{
    return send(CMountablesDebugEvent::CONSTRUCT, 0);
}
int eject(int)
{
    return withText(CMountablesDebugEvent::EJECT, gEjectDef, gEjectIdent);
}
int switchPower(int)
{
    int on = 0;
    return gSwitchDef.getInt(gSwitchValue, on) ? send(CMountablesDebugEvent::SWITCH_POWER, on) : -1;
}
int getPowerState(int)
{
    return send(CMountablesDebugEvent::GET_POWER_STATE, 0);
}
int followBack(int)
{
    return withText(CMountablesDebugEvent::FOLLOW_BACK, gFollowDef, gFollowPath);
}
int getVolumeLabel(int)
{
    return withText(CMountablesDebugEvent::GET_VOLUME_LABEL, gLabelDef, gLabelPath);
}
int remountPath(int)
{
    int readOnly = 0;
    if (!gRemountDef.getInt(gRemountReadOnly, readOnly))
    {
        return -1;
    }
    return withText(CMountablesDebugEvent::REMOUNT_PATH, gRemountDef, gRemountPath, readOnly);
}
} // namespace

CMountablesDebug::CMountablesDebug() : mRoleSettled(false), mRole(kDefaultRole), mConsumer()
{
    CMountablesDebugEvent::addListener(*this);
    sTarget.store(CZyThread::currentContextID());
}

CMountablesDebug::~CMountablesDebug()
{
    sTarget.store(CZyThread::CURRENT_CONTEXT_ID);
    CMountablesDebugEvent::removeListener(*this);
}

CZyString CMountablesDebug::chooseRole(TZyVector<CZyString> const& roles)
{
    if (roles.size() == 1)
    {
        return roles[0];
    }
    for (std::size_t i = 0; i < roles.size(); ++i)
    {
        if (roles[i] == CZyString(kDefaultRole))
        {
            return roles[i];
        }
    }
    return roles.size() > 1 ? roles[0] : CZyString(kDefaultRole);
}

CZyString const& CMountablesDebug::role()
{
    if (!mRoleSettled)
    {
        TZyVector<CZyString> roles;
        CDSYSMountablesProxy::getAvailableRoles(roles);
        mRole = chooseRole(roles);
        mRoleSettled = true;
    }
    return mRole;
}

void CMountablesDebug::processEvent(CMountablesDebugEvent const& event)
{
    CZyTraceScope const trace(sTrace);
    char const* const name = role().getBuffer();
    trace.sendFormattedMessage("debug command %d for the role <%s>", event.mCommand, name);
    if (event.mCommand == CMountablesDebugEvent::CONSTRUCT)
    {
        CDSYSMountablesProxy::load(name);
        return;
    }
    CDSYSMountablesProxy* const proxy = CDSYSMountablesProxy::createProxy(name);
    if (proxy == nullptr)
    {
        trace.sendFormattedError("No DSYSMountables proxy for the role <%s>", name);
        return;
    }
    DSYSMountables::PathList paths;
    paths.push_back(event.mText);
    switch (event.mCommand)
    {
    case CMountablesDebugEvent::EJECT:
        proxy->requestEjectDevice(mConsumer, event.mText);
        break;
    case CMountablesDebugEvent::SWITCH_POWER:
        proxy->requestSwitchUSBPower(mConsumer, event.mValue != 0);
        break;
    case CMountablesDebugEvent::GET_POWER_STATE:
        proxy->requestGetUSBPowerState(mConsumer);
        break;
    case CMountablesDebugEvent::FOLLOW_BACK:
        proxy->requestFollowBackPath(mConsumer, paths);
        break;
    case CMountablesDebugEvent::GET_VOLUME_LABEL:
        proxy->requestGetVolumeLabel(mConsumer, paths);
        break;
    case CMountablesDebugEvent::REMOUNT_PATH:
        proxy->requestRemountPath(mConsumer, event.mText, event.mValue != 0);
        break;
    default:
        break;
    }
    proxy->freeProxy();
}

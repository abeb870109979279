#include <most_power/GMostPowerServer.hpp>

#include <most_power/GMostPowerComponent.hpp>

#include <most_config/GMostPowerConfig.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cstring>

namespace
{
char const kScope[] = "sys_most_pf_power_CGMostPowerServer";
tZyUInt32 const kLevels = ZyTraceLevel::ERROR | ZyTraceLevel::WARNING;
tZyUInt32 const kMedia = ZyTraceMedia::TRACE_CLIENT | ZyTraceMedia::SYSLOG;
CZyTraceScopeDef sRequestTrace(kScope, "oscarrequests", kLevels, kMedia);
CZyTraceScopeDef sResponseTrace(kScope, "oscarresponce", kLevels, kMedia);
CZyTraceScopeDef sLowLevelTrace(kScope, "responseLowLevel", kLevels, kMedia);

char const* const kStateNames[] = {"Init", "Disconnected", "Off", "On", "ForceSwitchOff", "Error", "ErrorInfo"};
tZyUInt32 const kStateCount = sizeof(kStateNames) / sizeof(kStateNames[0]);
} // namespace

tZyUInt32 CGMostPowerServer::stateNumber(char const* name)
{
    if (name == nullptr)
    {
        return STATE_UNKNOWN;
    }
    for (tZyUInt32 i = 0; i < kStateCount; ++i)
    {
        if (std::strcmp(name, kStateNames[i]) == 0)
        {
            return i + 1;
        }
    }
    return STATE_UNKNOWN;
}

char const* CGMostPowerServer::stateName(tZyUInt32 state)
{
    return state >= 1 && state <= kStateCount ? kStateNames[state - 1] : "Invalid";
}

CGMostPowerServer::CGMostPowerServer(CGMostPowerDefaultConfig const& config, CGMostPowerComponent& component)
    : mConfig(config), mComponent(component), mRequestedState(STATE_INIT), mTrackedState(STATE_INIT),
      mSynchronised(false)
{
    setManifestMajorVersion(0);
    setManifestMinorVersion(0);
    CZyTraceScope const trace(sRequestTrace);
    if (mConfig.getDeviceMode() == CGMostPowerDefaultConfig::CLIENT)
    {
        setOperatingState(STATE_INIT);
    }
    else if (isForcedPowerOn())
    {
        setOperatingState(STATE_DISCONNECTED);
        trace.sendMessage("MPWR: OnOffSrv inital value disconnected");
    }
    else
    {
        setOperatingState(STATE_INIT);
        mSynchronised = true;
        trace.sendMessage("MPWR: OnOffSrv inital value init");
    }
}

CGMostPowerServer::~CGMostPowerServer() {}

bool CGMostPowerServer::isForcedPowerOn() const
{
    return mConfig.getForcedPowerOn() == CGMostPowerDefaultConfig::FORCED_TRUE;
}

void CGMostPowerServer::requestTriggerNewState(CZyString const& state)
{
    CZyTraceScope const trace(sRequestTrace);
    char const* const name = state.getBuffer() != nullptr ? state.getBuffer() : "";
    tZyUInt32 const number = stateNumber(name);
    if (number == STATE_UNKNOWN)
    {
        trace.sendFormattedError("MPWR: Srv TriggerNewState wrong: %s", name);
        sendTriggerResponse(false);
        return;
    }
    mRequestedState = number;
    trace.sendFormattedMessage("MPWR: Srv TriggerNewState current: %d, soll: %d", static_cast<int>(mTrackedState),
                               static_cast<int>(number));
    if (mSynchronised)
    {
        sendTriggerResponse(true);
        mTrackedState = number;
    }
    else
    {
        setOperatingState(number);
        sendTriggerResponse(true);
    }
}

void CGMostPowerServer::setOperatingState(tZyUInt32 state)
{
    char const* const name = stateName(state);
    if (std::strcmp(name, "Invalid") == 0)
    {
        CZyTraceScope(sResponseTrace).sendFormattedError("MPWR: invalid response state %d", static_cast<int>(state));
        return;
    }
    setCurrentOperatingState(CZyString(name));
}

tZyUInt32 CGMostPowerServer::getOperatingState()
{
    char const* const name = mCurrentOperatingState.getBuffer() != nullptr ? mCurrentOperatingState.getBuffer() : "";
    tZyUInt32 const number = stateNumber(name);
    if (number == STATE_UNKNOWN)
    {
        CZyTraceScope(sResponseTrace).sendFormattedError("MPWR: invalid current operating state state: %s", name);
    }
    return number;
}

void CGMostPowerServer::sendTriggerResponse(bool ok)
{
    responseTriggerNewState(ok);
}

bool CGMostPowerServer::isOnRequested() const
{
    return mRequestedState == STATE_ON;
}

bool CGMostPowerServer::isTrackedStateBeyondDisconnected() const
{
    return mTrackedState > STATE_DISCONNECTED;
}

void CGMostPowerServer::onConnectNetworkResult(tZyUInt32 code)
{
    if (code != PWR_RESULT_OK)
    {
        return;
    }
    setOperatingState(STATE_OFF);
    if (!mSynchronised && isForcedPowerOn())
    {
        mComponent.getClient().triggerStartup(0);
    }
}

void CGMostPowerServer::onDisconnectNetworkResult(tZyUInt32) {}

void CGMostPowerServer::onStartNetworkResult(tZyUInt32 code)
{
    if (code == PWR_RESULT_OK)
    {
        setOperatingState(STATE_ON);
    }
}

void CGMostPowerServer::onStopNetworkResult(tZyUInt32) {}

void CGMostPowerServer::onNetworkManagementConnected()
{
    if (!isForcedPowerOn())
    {
        return;
    }
    CZyTraceScope(sLowLevelTrace)
        .sendWarning("MPWR: OnOffClient - FAKE: connect to network immediately, without OnOff request");
    setOperatingState(STATE_DISCONNECTED);
    mComponent.getClient().sendConnectNetworkRequest(mConfig.getDeviceMode());
}

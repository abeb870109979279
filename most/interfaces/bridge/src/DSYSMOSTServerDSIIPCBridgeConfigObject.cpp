// This process's configuration of the IPC bridge and its lifecycle client.
#include <most_bridge/DSYSMOSTServerDSIIPCBridgeConfigObject.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cstdlib>

namespace
{
char const* const kScope = "sys_ipc_bridge_CDSYSMOSTServerDSIIPCBridgeConfigObjectSGW";
CZyTraceScopeDef sTraceLifeCycle(kScope, "LifeCycleInfo");
// Defined with the scope; it emits nothing.
CZyTraceScopeDef sTraceChannel(kScope, "getIPCChannel");
} // namespace

char const* const CDSYSMOSTServerDSIIPCBridgeConfigObjectSGW::sDirectRegistrationVariable =
    "V850_MOSTSUBNET_OMAP_DIRECT_REGISTRATION";
char const* const CDSYSMOSTServerDSIIPCBridgeConfigObjectSGW::sChannel = "/dev/ipc/ipc25";

CDSYSMOSTServerDSIIPCBridgeConfigObjectSGW::CDSYSMOSTServerDSIIPCBridgeConfigObjectSGW()
    : CDSYSPXRLifecycleInfoClientBase("PowerStateController"), mWokenByBootLoader(false)
{
}

CDSYSMOSTServerDSIIPCBridgeConfigObjectSGW::~CDSYSMOSTServerDSIIPCBridgeConfigObjectSGW() {}

char const* CDSYSMOSTServerDSIIPCBridgeConfigObjectSGW::getIPCChannel()
{
    return std::getenv(sDirectRegistrationVariable) != nullptr ? sChannel : nullptr;
}

void CDSYSMOSTServerDSIIPCBridgeConfigObjectSGW::componentConnected(CZyProxyBase&)
{
    CZyTraceScope const trace(sTraceLifeCycle);
    trace.sendMessage("CDSYSMOSTServerDSIIPCBridgeConfigObjectSGW::componentConnected");
    notifyOn(DSYSPXRLifecycleInfo::UPD_ID_WakeupReason, true);
}

void CDSYSMOSTServerDSIIPCBridgeConfigObjectSGW::componentDisconnected(CZyProxyBase&)
{
    CZyTraceScope const trace(sTraceLifeCycle);
    trace.sendWarning("CDSYSMOSTServerDSIIPCBridgeConfigObjectSGW::componentDisconnected");
    notifyOn(DSYSPXRLifecycleInfo::UPD_ID_WakeupReason, false);
}

void CDSYSMOSTServerDSIIPCBridgeConfigObjectSGW::onWakeupReasonUpdate(DSYSPXRLifecycleInfo::eWakeupReason const& value,
                                                                      ZyServices::DataStateType const& state)
{
    CZyTraceScope const trace(sTraceLifeCycle);
    if (state == ZyServices::DATA_STATE_VALID && value == DSYSPXRLifecycleInfo::WAKEUP_REASON_BOOTLOADER)
    {
        trace.sendMessage(
            "CDSYSMOSTServerDSIIPCBridgeConfigObjectSGW: wakeup event received: WAKEUP_REASON_BOOTLOADER");
        mWokenByBootLoader = true;
        return;
    }
    trace.sendFormattedMessage("CDSYSMOSTServerDSIIPCBridgeConfigObjectSGW: wakeup event received: %d",
                               static_cast<int>(value));
    mWokenByBootLoader = false;
}

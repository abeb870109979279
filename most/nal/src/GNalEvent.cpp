#include <most/GNalTypes.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cstdio>

CZyClassID const CGNalEvent::sClassID("CGNalEvent");
CZyClassID const CGNalMessageEvent::sClassID("CGNalMessageEvent");

namespace
{
CZyTraceScopeDef sEventTrace("sys_most_nal_CGNalEventData", "trace");

char const* const sNames[] = {"EVENT_None",
                              "EVENT_Demute",
                              "EVENT_NetNotReady",
                              "EVENT_NetReady",
                              "EVENT_NetOn",
                              "EVENT_NetOff",
                              "EVENT_NetInit",
                              "EVENT_NetIfaceOff",
                              "EVENT_NetIfaceOn",
                              "EVENT_NetIfaceRBD",
                              "EVENT_NetIfaceRBDResult",
                              "EVENT_NetCommReady",
                              "EVENT_NetCommNotReady",
                              "EVENT_Unlock",
                              "EVENT_LockStable",
                              "EVENT_Mpr",
                              "EVENT_MprChanged",
                              "EVENT_RingBreakDiagResult",
                              "EVENT_RingBreakDiagInfo",
                              "EVENT_RingBreakDiagDeviceInfo",
                              "EVENT_NodeDelay",
                              "EVENT_NodePosition",
                              "EVENT_Bandwidth",
                              "EVENT_ScDemute",
                              "EVENT_MostMsgNotACK",
                              "EVENT_MostMsgACK",
                              "EVENT_NetOnTime",
                              "EVENT_XdBTestResult",
                              "EVENT_ShutdownRequest",
                              "EVENT_ShutdownResult",
                              "EVENT_AbilityToWakeChanged",
                              "EVENT_GetDeviceInfo",
                              "EVENT_FBlockKeysRequested",
                              "EVENT_InitResourceComplete",
                              "EVENT_DeinitResourceComplete",
                              "EVENT_SourceInitComplete",
                              "EVENT_SourceDeInitComplete",
                              "EVENT_SinkInitComplete",
                              "EVENT_SinkDeInitComplete",
                              "EVENT_DeallocateChannelsComplete",
                              "EVENT_SetBoundaryComplete",
                              "EVENT_RemoteGetSourceComplete",
                              "EVENT_AllocTableResult",
                              "EVENT_RegisterFBlock",
                              "EVENT_ChangeFBlock",
                              "EVENT_UnregisterFBlock",
                              "EVENT_DeviceIDChanged",
                              "EVENT_GroupAddressChanged",
                              "EVENT_Error",
                              "EVENT_NsError",
                              "EVENT_VersionInfo",
                              "EVENT_NetActivity",
                              "EVENT_StartupFailed",
                              "EVENT_StartupBusy",
                              "EVENT_StartupWrongParameter",
                              "EVENT_ShutdownFailed",
                              "EVENT_ShutdownBusy",
                              "EVENT_StopNetservices",
                              "EVENT_ShutdownReasonStatus",
                              "EVENT_ShutdownReasonError",
                              "EVENT_ET_ShutdownRequest",
                              "EVENT_ET_ShutdownSuspendMode",
                              "EVENT_ET_Reset",
                              "EVENT_ET_ResetTests",
                              "EVENT_ET_PhysicalLayerTest",
                              "EVENT_ET_AutoWakeup",
                              "EVENT_ET_ECLTrigger",
                              "EVENT_ET_ECLInitiatorState",
                              "EVENT_MostChipReset",
                              "EVENT_NsResetRequest",
                              "EVENT_MostCodingErrors",
                              "EVENT_SourceDrop",
                              "EVENT_MaxMhpRxTx",
                              "EVENT_StoreSSOResult",
                              "EVENT_NB_RequestSourceHandles"};
} // namespace

char const* GNalTypes::getEventName(tZyUInt32 type)
{
    return type < sizeof sNames / sizeof sNames[0] ? sNames[type] : nullptr;
}

int CGNalEventData::format(char const* prefix, char* text, unsigned int size) const
{
    int n = 0;
    auto add = [&](char const* f, unsigned v, char const* s)
    {
        unsigned const at = n < int(size) ? unsigned(n) : size;
        n += s ? snprintf(text + at, size - at, f, prefix, s) : snprintf(text + at, size - at, f, v);
    };
    char const* name = GNalTypes::getEventName(mType);
    if (!name)
    {
        n = snprintf(text, size, "%s - EVENT_Unknown type %u", prefix, static_cast<unsigned>(mType));
        return n;
    }
    add("%s - %s", 0, name);
    if (mType == GNalTypes::EVENT_Error)
        add(" (%u)", mStatus, nullptr);
    // The first 16 payload bytes in hex.
    for (unsigned i = 0; i < mData.getLength() && i < 16; ++i)
        add(i == 0 ? " %02X" : "%02X", mData.getData()[i], nullptr);
    return n;
}

void CGNalEventData::trace(char const* prefix) const
{
    CZyTraceScope scope(sEventTrace);
    char text[160];
    format(prefix, text, sizeof text);
    scope.sendFormattedMessage("%s", text);
}

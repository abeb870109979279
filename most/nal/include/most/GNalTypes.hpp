#ifndef MOST_GNALTYPES_HPP
#define MOST_GNALTYPES_HPP

// The NAL's event set: what the NetServices back end, the IPC decoder and the
// NAL itself report upwards, one number per kind, and the records that carry
// such an event and a batch of received messages to the MOST thread.
#include <most/GMOSTRXMessage.hpp>

#include <corekit/ZyByteStream.hpp>
#include <corekit/ZyTypes.hpp>
#include <corekit/ZyVector.hpp>
#include <runtime/ZyTypedEvent.hpp>

namespace GNalTypes
{
enum EventType : tZyUInt32
{
    EVENT_None = 0,
    EVENT_Demute = 1,
    EVENT_NetNotReady = 2,
    EVENT_NetReady = 3,
    EVENT_NetOn = 4, // MPR, NPR, SBC
    EVENT_NetOff = 5,
    EVENT_NetInit = 6,
    EVENT_NetIfaceOff = 7,
    EVENT_NetIfaceOn = 8,
    EVENT_NetIfaceRBD = 9,
    EVENT_NetIfaceRBDResult = 10,
    EVENT_NetCommReady = 11,
    EVENT_NetCommNotReady = 12,
    EVENT_Unlock = 13,
    EVENT_LockStable = 14,
    EVENT_Mpr = 15,
    EVENT_MprChanged = 16, // new, old
    EVENT_RingBreakDiagResult = 17,
    EVENT_RingBreakDiagInfo = 18,
    EVENT_RingBreakDiagDeviceInfo = 19,
    EVENT_NodeDelay = 20,
    EVENT_NodePosition = 21,
    EVENT_Bandwidth = 22, // byte 1 the new synchronous bandwidth
    EVENT_ScDemute = 23,
    EVENT_MostMsgNotACK = 24,
    EVENT_MostMsgACK = 25,
    EVENT_NetOnTime = 26,
    EVENT_XdBTestResult = 27,
    EVENT_ShutdownRequest = 28,
    EVENT_ShutdownResult = 29,
    EVENT_AbilityToWakeChanged = 30,
    EVENT_GetDeviceInfo = 31,
    EVENT_FBlockKeysRequested = 32,
    EVENT_InitResourceComplete = 33,
    EVENT_DeinitResourceComplete = 34,
    EVENT_SourceInitComplete = 35,
    EVENT_SourceDeInitComplete = 36,
    EVENT_SinkInitComplete = 37,
    EVENT_SinkDeInitComplete = 38,
    EVENT_DeallocateChannelsComplete = 39,
    EVENT_SetBoundaryComplete = 40,
    EVENT_RemoteGetSourceComplete = 41,
    EVENT_AllocTableResult = 42,
    EVENT_RegisterFBlock = 43,
    EVENT_ChangeFBlock = 44,
    EVENT_UnregisterFBlock = 45,
    EVENT_DeviceIDChanged = 46, // big-endian address
    EVENT_GroupAddressChanged = 47,
    EVENT_Error = 48, // the code in the record's status
    EVENT_NsError = 49,
    EVENT_VersionInfo = 50,
    EVENT_NetActivity = 51,
    EVENT_StartupFailed = 52,
    EVENT_StartupBusy = 53,
    EVENT_StartupWrongParameter = 54,
    EVENT_ShutdownFailed = 55,
    EVENT_ShutdownBusy = 56,
    EVENT_StopNetservices = 57,
    EVENT_ShutdownReasonStatus = 58,
    EVENT_ShutdownReasonError = 59,
    EVENT_ET_ShutdownRequest = 60,
    EVENT_ET_ShutdownSuspendMode = 61,
    EVENT_ET_Reset = 62,
    EVENT_ET_ResetTests = 63,
    EVENT_ET_PhysicalLayerTest = 64,
    EVENT_ET_AutoWakeup = 65,
    EVENT_ET_ECLTrigger = 66,
    EVENT_ET_ECLInitiatorState = 67,
    EVENT_MostChipReset = 68,
    EVENT_NsResetRequest = 69,
    EVENT_MostCodingErrors = 70, // bytes 0-1, low byte first
    EVENT_SourceDrop = 71,
    EVENT_MaxMhpRxTx = 72,
    EVENT_StoreSSOResult = 73,
    EVENT_NB_RequestSourceHandles = 74,
    EVENT_SubnetRegistered = 75
};

// The name the event trace writes ("EVENT_NetOn"); null for a type it does
// not name (EVENT_SubnetRegistered included).
char const* getEventName(tZyUInt32 type);
} // namespace GNalTypes

class CGNalEventData
{
public:
    CGNalEventData() : mType(GNalTypes::EVENT_None), mStatus(255) {}

    tZyUInt32 getType() const { return mType; }
    void setType(tZyUInt32 type) { mType = type; }
    CZyByteStream const& getData() const { return mData; }
    void setData(CZyByteStream const& data) { mData = data; }
    tZyUInt32 getStatus() const { return mStatus; }
    void setStatus(tZyUInt32 status) { mStatus = status; }

    // One trace line: "<prefix> - <name>" with the payload where the event
    // has one, "<prefix> - EVENT_Unknown type <n>" for a type without a name.
    void trace(char const* prefix) const;
    // The text trace() writes.
    int format(char const* prefix, char* text, unsigned int size) const;

private:
    tZyUInt32 mType;
    CZyByteStream mData;
    tZyUInt32 mStatus;
};

class CGNalEvent : public TZyTypedEvent<CGNalEvent>
{
public:
    CGNalEvent() {}
    CGNalEvent(CGNalEvent const& other) : mData(other.mData) {}

    CGNalEventData& getEventData() { return mData; }
    CGNalEventData const& getEventData() const { return mData; }

    static CZyClassID const sClassID;

private:
    CGNalEventData mData;
};

// A batch of received messages, owned by the event: consumers only read
// them, and a batch still queued when its thread ends frees them as well.
class CGNalMessageEvent : public TZyTypedEvent<CGNalMessageEvent>
{
public:
    CGNalMessageEvent() {}
    CGNalMessageEvent(CGNalMessageEvent const& other)
    {
        for (CGMOSTRXMessage const* m : other.mMessages)
            mMessages.push_back(m != nullptr ? new CGMOSTRXMessage(*m) : nullptr);
    }
    CGNalMessageEvent& operator=(CGNalMessageEvent const&) = delete;
    ~CGNalMessageEvent() override
    {
        for (CGMOSTRXMessage* m : mMessages)
            delete m;
    }

    TZyVector<CGMOSTRXMessage*>& getMessages() { return mMessages; }
    TZyVector<CGMOSTRXMessage*> const& getMessages() const { return mMessages; }

    static CZyClassID const sClassID;

private:
    TZyVector<CGMOSTRXMessage*> mMessages;
};

typedef IZyTypedEventConsumer<CGNalEvent> IGNalEventConsumer;
typedef IZyTypedEventConsumer<CGNalMessageEvent> IGNalMessageEventConsumer;

#endif

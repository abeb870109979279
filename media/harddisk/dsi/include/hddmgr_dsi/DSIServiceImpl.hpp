// What every entry of the service-interface manager's service table
// implements beside its library base, the internal events the core sends
// it, and the attribute slots through which the core publishes.
#pragma once

#include <hddmgr_core/DiagJob.hpp>
#include <hddmgr_core/PartitionAttributes.hpp>

#include <atomic>
#include <cstdint>
#include <vector>

class CDSIConnection;

namespace NHDDMgrDSI
{

enum EInterfaceID
{
    INTERFACE_HDDMGR = 0,
    INTERFACE_HDDMGR_DEBUG = 1,
    INTERFACE_HDDMGR_DIAG = 2,
    INTERFACE_ONOFF = 3,
    INTERFACE_VERSION_INFO = 4,
    INTERFACE_DTC_INFO = 5,
    INTERFACE_PERSISTENCE = 6,
    INTERFACE_SAFE_MODE_LISTENER = 7,
    INTERFACE_CNT = 8,
};

enum EInternalEventType
{
    EVENT_ATTRIBUTE_UPDATE = 0,
    EVENT_EXTENDED_UPDATE = 1,
    EVENT_INVALIDATE = 2,
    EVENT_RESPONSE = 3,
    EVENT_TRIGGER = 4,
    EVENT_SHUTDOWN = 5,
};

class IDSIServiceImpl
{
public:
    explicit IDSIServiceImpl(uint32_t notifyAtShutdown = 0) : mNotifyAtShutdown(notifyAtShutdown) {}
    virtual ~IDSIServiceImpl() {}
    // Waits until the DSI thread handled the event.
    virtual void sendInternalEvent(int type, void* data) = 0;
    // Returns at once.
    virtual void postInternalEvent(int type, void* data) = 0;
    virtual bool attach(CDSIConnection& connection) = 0;

    uint32_t mNotifyAtShutdown;
};

// The data of an attribute event; a record that is not pooled was allocated
// by its publisher and is freed, with its value, after use.
struct SAttributeEventData
{
    int32_t attribute;
    void* value;
    uint8_t pooled;
};

// The data of a response event; lives on the worker's stack while the
// synchronous send runs. result points to an SJobResponse, or to an
// SDiagResponse for the diagnosis requests (16 to 28).
struct SJobResponseEvent
{
    int32_t requestId;
    int32_t sessionHandle;
    const void* result;
};

// A partial StateOverview: the values whose bit is set in mask.
struct SStateOverviewPart
{
    NHddMgrGeneral::SStateOverview overview;
    uint32_t mask = 0;
};

// One storage field per attribute (ATTR_* of HMNameTables).
struct SAttributeStorage
{
    int32_t temperature = 0;
    int32_t height = 0;
    int32_t driveState = 0;
    NHddMgrGeneral::SStateOverview stateOverview;
    SStateOverviewPart stateOverviewPart;
    std::vector<NHddMgrGeneral::SPartitionInfo> partitions;
    uint8_t dummyMode = 0;
    int32_t debugMode = 0;
    int32_t operatingState = 0;
    uint8_t dtcInfoTrigger = 0;
    TExtensionList versionList;
    int32_t partitionTableState = 0;
};

class CDSIAttributes
{
public:
    // The slot's storage, or null while an earlier update is not consumed.
    static void* acquireAttributeStorage(int attribute);
    // The partial-update storage; only StateOverview has one.
    static void* acquireExtendedStorage(int attribute);
    // Posts event 0 (1 when extended) to the attribute's service.
    static void publishAttribute(int attribute, void* value, bool extended, bool pooled);
    static void invalidateAttribute(int attribute);
    // After the service applied the event's value (DSI thread).
    static void releaseEventData(int type, SAttributeEventData* data);
    // The service an attribute goes to.
    static int serviceOf(int attribute);

    // Typed heap copies of the fallback.
    static void* copyValue(int attribute, const void* value, bool extended);
    static void deleteValue(int attribute, void* value, bool extended);
};

// The service table and its generic sends and posts.
class CDSIServices
{
public:
    static void registerService(int index, IDSIServiceImpl* service);
    static IDSIServiceImpl* service(int index);
    // Dropped while stopping; logged for an empty slot.
    static void send(int index, int type, void* data);
    static void post(int index, int type, void* data);
    static void setStopping(bool stopping);
    // Raises the stopping flag; false when it was raised already.
    static bool beginStopping();
    static bool stopping();
};

} // namespace NHDDMgrDSI

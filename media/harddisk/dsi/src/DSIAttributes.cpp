/*
 * Carries attribute values and events from the core to the service entries. A publish claims the
 * attribute's static slot, or makes a heap copy while the slot is busy, and posts an event to the
 * service that kServiceOf names. The receiver hands the event back through releaseEventData, which
 * frees the slot or deletes the copy. Events sent by index, such as job responses and triggers,
 * pass the same dispatch step, which drops them during stopping or when no service is registered.
 */
#include <hddmgr_dsi/DSIServiceImpl.hpp>

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_common/HMNameTables.hpp>
#include <hddmgr_core/DSIJob.hpp>
#include <hddmgr_core/EnvironmentLinks.hpp>
#include <hddmgr_core/HDDMgrDSIManager.hpp>
#include <hddmgr_core/PartitionAttributes.hpp>

#include <atomic>

namespace NHDDMgrDSI
{

namespace
{
const char kWho[] = "CHDDMgrDSIManager";

// The service of each attribute.
const int kServiceOf[ATTR_COUNT] = {0, 0, 0, 0, 0, 0, 1, 3, 5, 4, 0};

// One reusable event record per attribute, plus a second one for partial state overviews. Both
// start with the pooled mark set to 1, which tells releaseEventData to free a flag instead of
// deleting memory.
struct SSlot
{
    // 1 from the claim until releaseEventData stores 0. It guards the event record below and the
    // attribute's place in gStorage together.
    std::atomic<int> busy{0};
    SAttributeEventData pooled{0, nullptr, 1};
    // A flag of its own lets a partial overview be on its way while a whole one still holds the
    // normal slot.
    std::atomic<int> extendedBusy{0};
    SAttributeEventData extendedPooled{0, nullptr, 1};
};

SAttributeStorage gStorage;
SSlot gSlots[ATTR_COUNT];
// What an invalidation event points to, one id per attribute.
int32_t gIds[ATTR_COUNT] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

// Atomic, so that dispatch can read an entry without a lock. A null entry means that no service is
// registered under that index.
std::atomic<IDSIServiceImpl*> gServices[INTERFACE_CNT];
std::atomic<bool> gStopping{false};

bool valid(int attribute)
{
    return attribute >= 0 && attribute < ATTR_COUNT;
}

// The object returned here must have the type that publishValue assigns through it and that
// copyValue creates for the same attribute, because the void pointer carries no type.
void* storageOf(int attribute)
{
    switch (attribute)
    {
    case ATTR_TEMPERATURE:
        return &gStorage.temperature;
    case ATTR_HEIGHT:
        return &gStorage.height;
    case ATTR_DRIVE_STATE:
        return &gStorage.driveState;
    case ATTR_STATE_OVERVIEW:
        return &gStorage.stateOverview;
    case ATTR_PARTITIONS:
        return &gStorage.partitions;
    case ATTR_DUMMY_MODE:
        return &gStorage.dummyMode;
    case ATTR_DEBUG_MODE:
        return &gStorage.debugMode;
    case ATTR_OPERATING_STATE:
        return &gStorage.operatingState;
    case ATTR_DTC_INFO_VIRTUAL:
        return &gStorage.dtcInfoTrigger;
    case ATTR_VERSION_LIST_VIRTUAL:
        return &gStorage.versionList;
    case ATTR_PARTITION_TABLE_STATE:
        return &gStorage.partitionTableState;
    default:
        return nullptr;
    }
}

bool acquire(std::atomic<int>& busy)
{
    int expected = 0;
    // Test and set are one step, so of two threads claiming the same slot only one gets true and
    // the other falls back to a heap copy.
    return busy.compare_exchange_strong(expected, 1);
}

// A result of false means that the event was not handed over, so the data still belongs to the
// caller. With wait the service's send is used, otherwise its post.
bool dispatch(bool wait, int index, int type, void* data)
{
    // Tested before the lookup, so an event dropped because of stopping leaves no error in the
    // log.
    if (gStopping.load())
        return false;
    IDSIServiceImpl* s = index >= 0 && index < INTERFACE_CNT ? gServices[index].load() : nullptr;
    if (!s)
    {
        HM_LOG(HMCommon::LOG_ERROR,
               wait ? "Unable to send %i event : %i service implementation is not available"
                    : "Unable to post %i event : %i service implementation is not available",
               type, index);
        return false;
    }
    if (wait)
        s->sendInternalEvent(type, data);
    else
        s->postInternalEvent(type, data);
    return true;
}
} // namespace

int CDSIAttributes::serviceOf(int attribute)
{
    return valid(attribute) ? kServiceOf[attribute] : -1;
}

void* CDSIAttributes::acquireAttributeStorage(int attribute)
{
    // The range check must come first, as the claim indexes gSlots. A new attribute also needs a
    // case in storageOf: without one the slot would be claimed, null returned, and nobody would
    // free it.
    if (!valid(attribute) || !acquire(gSlots[attribute].busy))
        return nullptr;
    return storageOf(attribute);
}

void* CDSIAttributes::acquireExtendedStorage(int attribute)
{
    // Only the state overview has a partial form, so other attributes are turned away before their
    // flags are touched.
    if (attribute != ATTR_STATE_OVERVIEW || !acquire(gSlots[attribute].extendedBusy))
        return nullptr;
    return &gStorage.stateOverviewPart;
}

// Takes over the value. With pooled set it must be the storage claimed just before; otherwise it
// must be a heap object from copyValue, since deleteValue will free it.
void CDSIAttributes::publishAttribute(int attribute, void* value, bool extended, bool pooled)
{
    HM_ASSERT(valid(attribute) && value);
    SSlot& slot = gSlots[attribute];
    SAttributeEventData* data;
    if (pooled)
    {
        // The record can be rewritten without a lock because the claim still holds its busy flag.
        data = extended ? &slot.extendedPooled : &slot.pooled;
        data->attribute = attribute;
        data->value = value;
    }
    else
        data = new SAttributeEventData{attribute, value, 0};
    // The event type is the only place that says whether the value is a part or a whole, so the
    // receiver has to pass the same type to releaseEventData.
    const int type = extended ? EVENT_EXTENDED_UPDATE : EVENT_ATTRIBUTE_UPDATE;
    // A dropped event frees what it holds, so a slot is never left busy.
    if (!dispatch(false, kServiceOf[attribute], type, data))
        releaseEventData(type, data);
}

void CDSIAttributes::invalidateAttribute(int attribute)
{
    HM_ASSERT(valid(attribute));
    // The data is a static id and not an SAttributeEventData. It needs no freeing when the event
    // is dropped, and it must not be given to releaseEventData.
    dispatch(false, kServiceOf[attribute], EVENT_INVALIDATE, &gIds[attribute]);
}

// The receiver must have finished with the value before this call. Once the flag is 0, the next
// publish may overwrite the storage at once.
void CDSIAttributes::releaseEventData(int type, SAttributeEventData* data)
{
    if (!data)
        return;
    const bool extended = type == EVENT_EXTENDED_UPDATE;
    if (data->pooled)
    {
        HM_ASSERT(valid(data->attribute));
        (extended ? gSlots[data->attribute].extendedBusy : gSlots[data->attribute].busy).store(0);
        return;
    }
    deleteValue(data->attribute, data->value, extended);
    delete data;
}

void* CDSIAttributes::copyValue(int attribute, const void* v, bool extended)
{
    // Checked before the switch because a partial and a whole overview share ATTR_STATE_OVERVIEW
    // but differ in type.
    if (extended)
        return new SStateOverviewPart(*static_cast<const SStateOverviewPart*>(v));
    switch (attribute)
    {
    case ATTR_STATE_OVERVIEW:
        return new NHddMgrGeneral::SStateOverview(*static_cast<const NHddMgrGeneral::SStateOverview*>(v));
    case ATTR_PARTITIONS:
        return new std::vector<NHddMgrGeneral::SPartitionInfo>(
            *static_cast<const std::vector<NHddMgrGeneral::SPartitionInfo>*>(v));
    case ATTR_DUMMY_MODE:
    case ATTR_DTC_INFO_VIRTUAL:
        return new uint8_t(*static_cast<const uint8_t*>(v));
    case ATTR_VERSION_LIST_VIRTUAL:
        return new TExtensionList(*static_cast<const TExtensionList*>(v));
    // The remaining attributes are plain int32_t values. One of any other type needs its own case
    // here, in deleteValue and in storageOf.
    default:
        return new int32_t(*static_cast<const int32_t*>(v));
    }
}

// Mirrors copyValue case by case: the pointer has to be cast back to the type it was created with,
// or the wrong destructor would run.
void CDSIAttributes::deleteValue(int attribute, void* v, bool extended)
{
    if (extended)
    {
        delete static_cast<SStateOverviewPart*>(v);
        return;
    }
    switch (attribute)
    {
    case ATTR_STATE_OVERVIEW:
        delete static_cast<NHddMgrGeneral::SStateOverview*>(v);
        break;
    case ATTR_PARTITIONS:
        delete static_cast<std::vector<NHddMgrGeneral::SPartitionInfo>*>(v);
        break;
    case ATTR_DUMMY_MODE:
    case ATTR_DTC_INFO_VIRTUAL:
        delete static_cast<uint8_t*>(v);
        break;
    case ATTR_VERSION_LIST_VIRTUAL:
        delete static_cast<TExtensionList*>(v);
        break;
    default:
        delete static_cast<int32_t*>(v);
        break;
    }
}

// Stores the pointer without taking ownership. Null removes the entry, after which events for that
// index are logged and dropped.
void CDSIServices::registerService(int index, IDSIServiceImpl* service)
{
    HM_ASSERT(index >= 0 && index < INTERFACE_CNT);
    gServices[index] = service;
}

IDSIServiceImpl* CDSIServices::service(int index)
{
    return index >= 0 && index < INTERFACE_CNT ? gServices[index].load() : nullptr;
}

void CDSIServices::send(int index, int type, void* data)
{
    dispatch(true, index, type, data);
}

void CDSIServices::post(int index, int type, void* data)
{
    dispatch(false, index, type, data);
}

void CDSIServices::setStopping(bool stopping)
{
    gStopping = stopping;
}

bool CDSIServices::beginStopping()
{
    // The exchange returns the old state, so only the first caller gets true until
    // setStopping(false) clears the flag.
    return !gStopping.exchange(true);
}

bool CDSIServices::stopping()
{
    return gStopping.load();
}

void sendJobResponse(const SJobResponse& response, const CDSIJob& job)
{
    // The event lives on the stack and merely points to the response, so it has to go through
    // send; a posted event could outlive both.
    SJobResponseEvent e{job.requestId, job.sessionHandle, &response};
    CDSIServices::send(job.interfaceId, EVENT_RESPONSE, &e);
}

void sendJobResponse(const SDiagJob& job, const SDiagResponse& response)
{
    SJobResponseEvent e{job.requestId, job.sessionHandle, &response};
    CDSIServices::send(INTERFACE_HDDMGR_DIAG, EVENT_RESPONSE, &e);
}

} // namespace NHDDMgrDSI

// ---- the core's publication ----

namespace NHddMgrGeneral
{

using NHDDMgrDSI::CDSIAttributes;

namespace
{
const char kWho[] = "CHDDMgrDSIManager";

// Into the slot's storage, or a heap copy while the slot is busy.
template <class T> void publishValue(int attribute, const T& value, bool extended = false)
{
    // With extended set, T must be SStateOverviewPart, the type of the extended storage.
    void* storage = extended ? CDSIAttributes::acquireExtendedStorage(attribute)
                             : CDSIAttributes::acquireAttributeStorage(attribute);
    // Two quick updates don't overwrite each other: if temperature 40 still occupies the slot, 41
    // travels as a heap copy and both events are posted.
    if (storage)
    {
        *static_cast<T*>(storage) = value;
        CDSIAttributes::publishAttribute(attribute, storage, extended, true);
    }
    else
        CDSIAttributes::publishAttribute(attribute, CDSIAttributes::copyValue(attribute, &value, extended), extended,
                                         false);
}
} // namespace

void publishAttribute(int attribute, int32_t value)
{
    switch (attribute)
    {
    case NHDDMgrDSI::ATTR_TEMPERATURE:
    case NHDDMgrDSI::ATTR_HEIGHT:
    case NHDDMgrDSI::ATTR_DRIVE_STATE:
    case NHDDMgrDSI::ATTR_DEBUG_MODE:
    case NHDDMgrDSI::ATTR_OPERATING_STATE:
    case NHDDMgrDSI::ATTR_PARTITION_TABLE_STATE:
        publishValue<int32_t>(attribute, value);
        break;
    case NHDDMgrDSI::ATTR_DUMMY_MODE:
        // Storage, copy and delete all treat this attribute as uint8_t, so the value is narrowed
        // first; 256 would arrive as 0.
        publishValue<uint8_t>(attribute, uint8_t(value));
        break;
    // Attributes whose values are structures or lists end here, and so do the virtual ones. They
    // have publishing functions of their own.
    default:
        HM_LOG(HMCommon::LOG_ERROR, "%s : ERROR: Attribute %s has no value of this kind", kWho,
               NHDDMgrDSI::getAttributeName(attribute));
        break;
    }
}

void invalidateAttribute(int attribute)
{
    if (attribute < 0 || attribute >= NHDDMgrDSI::ATTR_COUNT)
    {
        HM_LOG(HMCommon::LOG_ERROR, "%s : ERROR: invalid attribute id %i", kWho, attribute);
        return;
    }
    CDSIAttributes::invalidateAttribute(attribute);
}

void triggerService(int trigger)
{
    // One row: trigger 0 has the persistence holder store the environment data.
    if (trigger != 0)
    {
        HM_LOG(HMCommon::LOG_ERROR, "%s : ERROR: Unknown service trigger %i", kWho, trigger);
        return;
    }
    NHDDMgrDSI::CDSIServices::send(NHDDMgrDSI::INTERFACE_PERSISTENCE, NHDDMgrDSI::EVENT_TRIGGER, nullptr);
}

void publishDTCList()
{
    // The 1 is only a signal. The DTC provider ignores it and fetches the changed entries from its
    // reporter.
    publishValue<uint8_t>(NHDDMgrDSI::ATTR_DTC_INFO_VIRTUAL, 1);
}

void publishVersionList(const NHDDMgrDSI::TExtensionList& versions)
{
    publishValue<NHDDMgrDSI::TExtensionList>(NHDDMgrDSI::ATTR_VERSION_LIST_VIRTUAL, versions);
}

void CPartitionAttributePublisher::publishPartitions(const std::vector<NHddMgrGeneral::SPartitionInfo>& partitions)
{
    publishValue<std::vector<NHddMgrGeneral::SPartitionInfo>>(NHDDMgrDSI::ATTR_PARTITIONS, partitions);
}

void CPartitionAttributePublisher::publishStateOverview(const NHddMgrGeneral::SStateOverview& overview, uint32_t mask)
{
    // The low four bits together stand for the whole overview, and higher bits don't matter here.
    // Mask 0x1f gives 0xf and publishes everything, while 0x7 is sent as a part along with its
    // mask.
    if ((mask & 0xf) == 0xf)
    {
        publishValue<NHddMgrGeneral::SStateOverview>(NHDDMgrDSI::ATTR_STATE_OVERVIEW, overview);
        return;
    }
    NHDDMgrDSI::SStateOverviewPart part;
    part.overview = overview;
    part.mask = mask;
    publishValue<NHDDMgrDSI::SStateOverviewPart>(NHDDMgrDSI::ATTR_STATE_OVERVIEW, part, true);
}

} // namespace NHddMgrGeneral

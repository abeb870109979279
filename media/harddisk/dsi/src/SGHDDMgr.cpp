#include <hddmgr_dsi/SGHDDMgr.hpp>

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_common/HMNameTables.hpp>
#include <hddmgr_core/WALogic.hpp>

#include <memory>

namespace NHDDMgrDSI
{

namespace
{
const char kWho[] = "CSGHDDMgr";

const char* mountModeName(uint32_t mode)
{
    static const char* const names[] = {"MOUNT_STATE_UNKNOWN", "MOUNT_STATE_NOT_MOUNTED", "MOUNT_STATE_READONLY",
                                        "MOUNT_STATE_READWRITE"};
    return mode < 4 ? names[mode] : "!UNKNOWN!";
}

const char* tableStateName(uint32_t state)
{
    return state == 1 ? "PTABLE_STATE_OK" : state == 2 ? "PTABLE_STATE_CORRUPTED" : "PTABLE_STATE_UNKNOWN";
}

const char* pathKind(bool isDevicePath)
{
    return isDevicePath ? "device" : "mount";
}

// The update id of attributes 0 to 5, the ones this service invalidates.
const unsigned kUpdateIds[] = {DSYSHDDMgr::UPD_ID_Temperature, DSYSHDDMgr::UPD_ID_Height,
                               DSYSHDDMgr::UPD_ID_DriveState,  DSYSHDDMgr::UPD_ID_StateOverview,
                               DSYSHDDMgr::UPD_ID_Partitions,  DSYSHDDMgr::UPD_ID_DummyMode};
} // namespace

CSGHDDMgr::CSGHDDMgr(const char* role, const SHDDMgrInitialValues& v) : TDSIService(role, false, false, false)
{
    if (v.temperatureValid)
        setTemperature(0);
    else
        setAttributeState(DSYSHDDMgr::UPD_ID_Temperature, DSI::DataStateType(1));
    if (v.heightValid)
        setHeight(0);
    else
        setAttributeState(DSYSHDDMgr::UPD_ID_Height, DSI::DataStateType(1));
    if (v.driveStateValid)
        setDriveState(uint32_t(v.driveState));
    else
        setAttributeState(DSYSHDDMgr::UPD_ID_DriveState, DSI::DataStateType(1));
    if (v.overviewValid)
    {
        mOverview = DSYSHDDMgr::StateOverviewValue(v.overview[0], v.overview[1], v.overview[2], v.overview[3]);
        setStateOverview(mOverview);
    }
    else
        setAttributeState(DSYSHDDMgr::UPD_ID_StateOverview, DSI::DataStateType(1));
    if (v.partitionsValid)
        setPartitions(DSYSHDDMgr::PartitionInfoList());
    else
        setAttributeState(DSYSHDDMgr::UPD_ID_Partitions, DSI::DataStateType(1));
    if (v.dummyModeValid)
        setDummyMode(v.dummyMode ? 1 : 0);
    else
        setAttributeState(DSYSHDDMgr::UPD_ID_DummyMode, DSI::DataStateType(1));
}

DSYSHDDMgr::PartitionInfoList CSGHDDMgr::toWire(const std::vector<NHddMgrGeneral::SPartitionInfo>& partitions)
{
    DSYSHDDMgr::PartitionInfoList out;
    for (const NHddMgrGeneral::SPartitionInfo& p : partitions)
        out.push_back(DSYSHDDMgr::PartitionInfo(p.device.c_str(), p.mountPoint.c_str(), p.firstState, p.secondState,
                                                p.thirdState, p.fourthState, uint32_t(p.value), uint32_t(p.checkStatus),
                                                uint32_t(p.formatStatus), p.reason));
    return out;
}

DSYSHDDMgr::StateOverviewValue CSGHDDMgr::toWire(const NHddMgrGeneral::SStateOverview& o)
{
    return DSYSHDDMgr::StateOverviewValue(o.first, o.second, o.third, o.fourth);
}

void CSGHDDMgr::processInternalEvent(int type, void* data)
{
    if (!data)
    {
        HM_LOG(HMCommon::LOG_ERROR, "%s : ERROR: Event type %i : no event data provided!", kWho, type);
        return;
    }
    switch (type)
    {
    case EVENT_ATTRIBUTE_UPDATE:
        applyUpdate(*static_cast<SAttributeEventData*>(data));
        CDSIAttributes::releaseEventData(type, static_cast<SAttributeEventData*>(data));
        break;
    case EVENT_EXTENDED_UPDATE:
        applyExtendedUpdate(*static_cast<SAttributeEventData*>(data));
        CDSIAttributes::releaseEventData(type, static_cast<SAttributeEventData*>(data));
        break;
    case EVENT_INVALIDATE:
        invalidate(*static_cast<const int32_t*>(data));
        break;
    case EVENT_RESPONSE:
        respond(*static_cast<const SJobResponseEvent*>(data));
        break;
    default:
        HM_LOG(HMCommon::LOG_ERROR, "%s : ERROR: Unknown event type %i", "processInternalEvent", type);
        break;
    }
}

void CSGHDDMgr::applyUpdate(SAttributeEventData& d)
{
    HM_LOG(HMCommon::LOG_TRACE, "<%s> attribute update", getAttributeName(d.attribute));
    HM_ASSERT(d.value); // "mData.data"
    switch (d.attribute)
    {
    case ATTR_TEMPERATURE:
        setTemperature(*static_cast<const int32_t*>(d.value));
        break;
    case ATTR_HEIGHT:
        setHeight(*static_cast<const int32_t*>(d.value));
        break;
    case ATTR_DRIVE_STATE:
        setDriveState(uint32_t(*static_cast<const int32_t*>(d.value)));
        break;
    case ATTR_STATE_OVERVIEW:
        mOverview = toWire(*static_cast<const NHddMgrGeneral::SStateOverview*>(d.value));
        setStateOverview(mOverview);
        break;
    case ATTR_PARTITIONS:
        setPartitions(toWire(*static_cast<const std::vector<NHddMgrGeneral::SPartitionInfo>*>(d.value)));
        break;
    case ATTR_DUMMY_MODE:
        setDummyMode(*static_cast<const uint8_t*>(d.value));
        break;
    case ATTR_PARTITION_TABLE_STATE:
    {
        const uint32_t state = uint32_t(*static_cast<const int32_t*>(d.value));
        HM_LOG(HMCommon::LOG_NOTICE, "PartitionTableState: <%s>", tableStateName(state));
        setPartitionTableState(DSYSHDDMgr::PTableState(state));
        break;
    }
    default:
        HM_LOG(HMCommon::LOG_ERROR, "%s : ERROR: Event type %i, invalid attribute id %i", "processInternalEvent",
               int(EVENT_ATTRIBUTE_UPDATE), d.attribute);
        break;
    }
}

void CSGHDDMgr::applyExtendedUpdate(SAttributeEventData& d)
{
    HM_LOG(HMCommon::LOG_TRACE, "Extended <%s> attribute update", getAttributeName(d.attribute));
    if (d.attribute != ATTR_STATE_OVERVIEW)
    {
        HM_LOG(HMCommon::LOG_ERROR, "%s : ERROR: Event type %i, invalid attribute id %i", "processInternalEvent",
               int(EVENT_EXTENDED_UPDATE), d.attribute);
        return;
    }
    HM_ASSERT(d.value); // "mData.data"
    const SStateOverviewPart& part = *static_cast<const SStateOverviewPart*>(d.value);
    // Not valid yet: the values without their bit start from zero.
    DSYSHDDMgr::StateOverviewValue o = getAttributeState(DSYSHDDMgr::UPD_ID_StateOverview) == DSI::DataStateType(2)
                                           ? mOverview
                                           : DSYSHDDMgr::StateOverviewValue();
    if (part.mask & 1)
        o.first = part.overview.first;
    if (part.mask & 2)
        o.second = part.overview.second;
    if (part.mask & 4)
        o.third = part.overview.third;
    if (part.mask & 8)
        o.fourth = part.overview.fourth;
    mOverview = o;
    setStateOverview(mOverview);
}

void CSGHDDMgr::invalidate(int attribute)
{
    HM_LOG(HMCommon::LOG_TRACE, "Invalidate <%s> attribute...", getAttributeName(attribute));
    if (attribute < ATTR_TEMPERATURE || attribute > ATTR_DUMMY_MODE)
    {
        HM_LOG(HMCommon::LOG_ERROR, "%s : ERROR: Event type %i, invalid attribute id %i", "processInternalEvent",
               int(EVENT_INVALIDATE), attribute);
        return;
    }
    // Sets the state invalid and notifies, unless it is invalid already.
    sendError(DSYSHDDMgr::UpdateIdEnum(kUpdateIds[attribute]));
}

void CSGHDDMgr::respond(const SJobResponseEvent& e)
{
    HM_LOG(HMCommon::LOG_TRACE, "Response to request <%s>, session handle %i", getRequestName(e.requestId),
           e.sessionHandle);
    const SJobResponse& r = *static_cast<const SJobResponse*>(e.result);
    prepareResponse(e.sessionHandle);
    switch (e.requestId)
    {
    case REQUEST_REMOUNT_PARTITION:
        responseRemountPartition(r.result, uint32_t(r.errNo));
        break;
    case REQUEST_CHECK_PARTITION:
        responseCheckPartition(r.result, uint32_t(r.errNo));
        break;
    case REQUEST_FORMAT_PARTITION:
        responseFormatPartition(r.result, uint32_t(r.errNo));
        break;
    case REQUEST_SET_DRIVE_STATE:
        responseSetDriveState(r.result);
        break;
    case REQUEST_SET_HEIGHT:
        responseSetHeight(r.result);
        break;
    case REQUEST_GET_PARTITION_FS_INFO:
    {
        DSYSHDDMgr::PartitionFSInfoList list;
        for (const SPartitionFSInfo& f : r.fsInfo)
            list.push_back(DSYSHDDMgr::PartitionFSInfo(f.mountPoint.c_str(), f.type.c_str(), f.valid,
                                                       uint32_t(f.blockSize), f.blocks, f.freeBlocks));
        responseGetPartitionFSInfo(list, r.result);
        break;
    }
    case REQUEST_WRITE_ACCESS:
        responseWriteAccess(r.result, uint32_t(r.errNo));
        break;
    default:
        HM_LOG(HMCommon::LOG_ERROR, "%s : ERROR: Unknown response id %i", "processInternalEvent", e.requestId);
        break;
    }
}

void CSGHDDMgr::answerOverloaded(int requestId, int sessionHandle, const char* text)
{
    HM_LOG(HMCommon::LOG_ERROR, "%s : failed to service request, HDDMgr is overloaded!", text);
    prepareResponse(sessionHandle);
    switch (requestId)
    {
    case REQUEST_REMOUNT_PARTITION:
    case REQUEST_CHECK_PARTITION:
    case REQUEST_FORMAT_PARTITION:
        answerPartitionRequest(requestId, 2, 11);
        break;
    case REQUEST_SET_DRIVE_STATE:
        responseSetDriveState(2);
        break;
    case REQUEST_SET_HEIGHT:
        responseSetHeight(2);
        break;
    case REQUEST_GET_PARTITION_FS_INFO:
        responseGetPartitionFSInfo(DSYSHDDMgr::PartitionFSInfoList(), 2);
        break;
    case REQUEST_WRITE_ACCESS:
        responseWriteAccess(2, 0);
        break;
    default:
        break;
    }
}

void CSGHDDMgr::answerPartitionRequest(int requestId, uint32_t result, uint32_t error)
{
    if (requestId == REQUEST_REMOUNT_PARTITION)
        responseRemountPartition(result, error);
    else if (requestId == REQUEST_CHECK_PARTITION)
        responseCheckPartition(result, error);
    else
        responseFormatPartition(result, error);
}

void CSGHDDMgr::requestRemountPartition(CZyString const& path, DSYSHDDMgr::MountState mode, bool isDevicePath)
{
    HM_LOG(HMCommon::LOG_NOTICE, "requestRemountPartition : path=<%s>, mount mode=<%s>, isDevicePath='%s'",
           path.getBuffer(), mountModeName(uint32_t(mode)), isDevicePath ? "TRUE" : "FALSE");
    const int index = partitionOfPath(path.getBuffer(), isDevicePath);
    if (index < 0)
    {
        HM_LOG(HMCommon::LOG_ERROR, "requestRemountPartition : <%s> %s path is invalid!", path.getBuffer(),
               pathKind(isDevicePath));
        responseRemountPartition(5, 22);
        return;
    }
    const int handle = unblockRequest();
    if (!submitJob(INTERFACE_HDDMGR, REQUEST_REMOUNT_PARTITION, 1, handle, std::uintptr_t(index),
                   std::uintptr_t(uint32_t(mode))))
        answerOverloaded(REQUEST_REMOUNT_PARTITION, handle, "requestRemountPartition");
}

void CSGHDDMgr::requestCheckPartition(CZyString const& path, bool isDevicePath)
{
    HM_LOG(HMCommon::LOG_NOTICE, "requestCheckPartition : path=<%s>, isDevicePath='%i'", path.getBuffer(),
           int(isDevicePath));
    const int index = partitionOfPath(path.getBuffer(), isDevicePath);
    if (index < 0)
    {
        HM_LOG(HMCommon::LOG_ERROR, "requestCheckPartition : <%s> %s path is invalid!", path.getBuffer(),
               pathKind(isDevicePath));
        responseCheckPartition(5, 22);
        return;
    }
    const int handle = unblockRequest();
    if (!submitJob(INTERFACE_HDDMGR, REQUEST_CHECK_PARTITION, 0, handle, std::uintptr_t(index), 0))
        answerOverloaded(REQUEST_CHECK_PARTITION, handle, "requestCheckPartition");
}

void CSGHDDMgr::requestFormatPartition(CZyString const& path, bool isDevicePath)
{
    HM_LOG(HMCommon::LOG_NOTICE, "requestFormatPartition : path=<%s>, isDevicePath='%i'", path.getBuffer(),
           int(isDevicePath));
    const int index = partitionOfPath(path.getBuffer(), isDevicePath);
    if (index < 0)
    {
        HM_LOG(HMCommon::LOG_ERROR, "requestFormatPartition : <%s> %s path is invalid!", path.getBuffer(),
               pathKind(isDevicePath));
        responseFormatPartition(5, 22);
        return;
    }
    const int handle = unblockRequest();
    if (!submitJob(INTERFACE_HDDMGR, REQUEST_FORMAT_PARTITION, 0, handle, std::uintptr_t(index), 0))
        answerOverloaded(REQUEST_FORMAT_PARTITION, handle, "requestFormatPartition");
}

void CSGHDDMgr::requestSetDriveState(tZyUInt32 driveState)
{
    HM_LOG(HMCommon::LOG_NOTICE, "requestSetDriveState %i", int(driveState));
    const int handle = unblockRequest();
    if (!submitJob(INTERFACE_HDDMGR, REQUEST_SET_DRIVE_STATE, 2, handle, std::uintptr_t(driveState), 0))
        answerOverloaded(REQUEST_SET_DRIVE_STATE, handle, "requestSetDriveState");
}

void CSGHDDMgr::requestGetPartitionFSInfo(CZyString const& path)
{
    HM_LOG(HMCommon::LOG_NOTICE, "requestGetPartitionFSInfo : path=<%s>", path.getBuffer());
    // An empty path asks for every partition.
    int index = -1;
    if (path.getLength() != 0)
    {
        index = partitionOfPath(path.getBuffer(), false);
        if (index < 0)
        {
            HM_LOG(HMCommon::LOG_ERROR,
                   "Failed get partition FS Info : <%s> path doesn`t belong to any of the configured partitions",
                   path.getBuffer());
            responseGetPartitionFSInfo(DSYSHDDMgr::PartitionFSInfoList(), 5);
            return;
        }
    }
    const int handle = unblockRequest();
    if (!submitJob(INTERFACE_HDDMGR, REQUEST_GET_PARTITION_FS_INFO, 0, handle, std::uintptr_t(intptr_t(index)), 0))
        answerOverloaded(REQUEST_GET_PARTITION_FS_INFO, handle, "requestGetPartitionFSInfo");
}

void CSGHDDMgr::requestSetHeight(tZyInt32 height)
{
    HM_LOG(HMCommon::LOG_NOTICE, "requestSetHeight : height=%i", int(height));
    const int handle = unblockRequest();
    if (!submitJob(INTERFACE_HDDMGR, REQUEST_SET_HEIGHT, 2, handle, std::uintptr_t(intptr_t(height)), 0))
        answerOverloaded(REQUEST_SET_HEIGHT, handle, "requestSetHeight");
}

void CSGHDDMgr::requestWriteAccess(CZyString const& path, bool isDevicePath, CZyString const& requestor,
                                   tZyUInt32 seconds)
{
    HM_LOG(HMCommon::LOG_NOTICE, "requestWriteAccess : path=%s isDevicePath=%i requestor=%s seconds=%u",
           path.getBuffer(), int(isDevicePath), requestor.getBuffer(), unsigned(seconds));
    if (seconds == 0)
    {
        HM_LOG(HMCommon::LOG_ERROR,
               "requestWriteAccess : requestor=<%s>, path=<%s> : partition write access time should more than zero!",
               requestor.getBuffer(), path.getBuffer());
        responseWriteAccess(5, 0);
        return;
    }
    const int index = partitionOfPath(path.getBuffer(), isDevicePath);
    if (index < 0)
    {
        HM_LOG(HMCommon::LOG_ERROR, "requestWriteAccess : requestor=<%s> : <%s> %s path is invalid!",
               requestor.getBuffer(), path.getBuffer(), pathKind(isDevicePath));
        responseWriteAccess(5, 0);
        return;
    }
    const int handle = unblockRequest();
    std::unique_ptr<NHddMgrGeneral::requestorInfo> record(new NHddMgrGeneral::requestorInfo);
    record->seconds = seconds;
    record->name = requestor;
    // The job processor takes the record over; a job that is not queued
    // leaves it here, to be freed.
    if (submitJob(INTERFACE_HDDMGR, REQUEST_WRITE_ACCESS, 0, handle, std::uintptr_t(index),
                  reinterpret_cast<std::uintptr_t>(record.get())))
        record.release();
    else
        answerOverloaded(REQUEST_WRITE_ACCESS, handle, "requestWriteAccess");
}

} // namespace NHDDMgrDSI

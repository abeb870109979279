// The device controller: SGSwdl requests on the data objects of this core.
#include <swdl_slave/ZySWDLDeviceController.hpp>

#include <swdl_common/GSwdlDevCtrlConfig.hpp>
#include <swdl_common/GSwdlToolbox.hpp>
#include <swdl_common/ZySWDLComponentBase.hpp>
#include <swdl_common/ZySWDLFileData.hpp>
#include <swdl_common/ZySWDLJobCreatorBase.hpp>
#include <swdl_common/ZySWDLKeys.hpp>
#include <swdl_common/ZySWDLStreamData.hpp>
#include <swdl_common/ZySWDLUpdateHandler.hpp>

#include <corekit/ZyAssert.hpp>
#include <tapclient/ZyTraceCallbackDef.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <atomic>

namespace
{
#define DC_SCOPE "platform_devctrl_collect_swdl_CZySWDLDeviceController"
CZyTraceScopeDef sCtorDef(DC_SCOPE, "constructor");
CZyTraceScopeDef sDtorDef(DC_SCOPE, "destructor");
CZyTraceScopeDef sRequestDef(DC_SCOPE, "request");
CZyTraceScopeDef sCreateDef(DC_SCOPE, "createNewDataObject");
CZyTraceScopeDef sCleanUpDef(DC_SCOPE, "cleanUp");
CZyTraceScopeDef sGetDef(DC_SCOPE, "getDataObjectCollection");
CZyTraceScopeDef sDeleteDef(DC_SCOPE, "deleteDataObjectCollection");
CZyTraceScopeDef sRegisterDef(DC_SCOPE, "registerCurrentObjectStatus");
CZyTraceScopeDef sUnregisterDef(DC_SCOPE, "unregisterCurrentObjectStatus");

// Plain switches of the whole process, written by the trace client's
// command thread and read in "RootThread".
std::atomic<bool> sDumpReceivedData(false);
std::atomic<bool> sCrcReceivedData(false);

CZyTraceCallbackDef sDumpCommand(&CZySWDLDeviceController::dumpDataCommand,
                                 "platform_devctrl_collect_swdl_Core_dumpData",
                                 "Save data received by SwdlCore from SI, 1=enable, 0=disable (default)");
CZyTraceCallbackDef sCrcCommand(&CZySWDLDeviceController::crcCommand, "platform_devctrl_collect_swdl_Core_enableCRC",
                                "CRC calculation of data received by SwdlCore from SI, 1=enable, 0=disable (default)");

// The first parameter of that key; empty when there is none.
CZyString valueOf(SGSwdl::DataObject const& object, char const* key)
{
    for (SGSwdl::KeyValue const& kv : object.parameters)
    {
        if (kv.key == key)
        {
            return kv.value;
        }
    }
    return CZyString();
}

bool hasKey(SGSwdl::DataObject const& object, char const* key)
{
    for (SGSwdl::KeyValue const& kv : object.parameters)
    {
        if (kv.key == key)
        {
            return true;
        }
    }
    return false;
}
} // namespace

int CZySWDLDeviceController::dumpDataCommand(int value)
{
    sDumpReceivedData.store(value != 0);
    return value;
}

int CZySWDLDeviceController::crcCommand(int value)
{
    sCrcReceivedData.store(value != 0);
    return value;
}

CZySWDLDeviceController::CZySWDLDeviceController(CGSwdlDevCtrlConfig* config)
    : CZySWDLControllerBase(), mConfig(config), mModuleIds(), mNotFoundEntry()
{
    CZyTraceScope scope(sCtorDef);
    if (mConfig != nullptr)
    {
        mConfig->GetCfgForSwdlDevCtrlFunc(mModuleIds, CGSwdlDevCtrlConfig::erequestInitialize);
    }
    if (mModuleIds.empty())
    {
        doAssert(__LINE__, __FILE__,
                 "[SWDL DeviceController] There is no configuration available, but required -> SWDL will not work");
        return;
    }
    for (tZyUInt32 id : mModuleIds)
    {
        CZySWDLComponentBase* const module = mConfig->CreateDevCtrlModule(id, this);
        if (module == nullptr)
        {
            scope.sendWarning("[SWDL DeviceController] A requested SWDL module was not created -> OK?");
            continue;
        }
        // The job creator's statistic reads the update's module list.
        if (CZySWDLJobCreatorBase* const creator = dynamic_cast<CZySWDLJobCreatorBase*>(module))
        {
            creator->setModuleList(&mModuleList);
        }
        mComponents.push_back(module);
    }
}

CZySWDLDeviceController::~CZySWDLDeviceController()
{
    CZyTraceScope(sDtorDef).sendMessage("[SWDL DeviceController] destructor");
}

void CZySWDLDeviceController::cleanUp()
{
    CZyTraceScope(sCleanUpDef).sendMessage("[SWDL DeviceController] cleanUp()");
    CZySWDLControllerBase::cleanUp();
}

SGSwdl::DataObjectInfo CZySWDLDeviceController::createNewDataObject(SGSwdl::DataObject const& o)
{
    CZyTraceScope scope(sCreateDef);
    SGSwdl::DataObjectInfo info;
    info.objectId = -1;
    info.name = o.name;
    IZySWDLBaseData* object = nullptr;
    if (o.type == 1)
    {
        CZyString const tag = valueOf(o, ZySWDLKeys::KEY_Tag);
        CZyString const target = valueOf(o, ZySWDLKeys::KEY_TargetPath);
        CZyString const directory = valueOf(o, ZySWDLKeys::KEY_MountPoint) + target;
        scope.sendFormattedMessage("[SWDL DeviceController] createNewDataObject: Create file data object %s@%s",
                                   o.name.getBuffer(), directory.getBuffer());
        object = new CZySWDLFileData(getDataHandler(), tag, target, CZyString(), directory, o.name, 0);
    }
    else if (o.type == 2)
    {
        scope.sendMessage("[SWDL DeviceController] createNewDataObject: Create stream data object");
        if (hasKey(o, ZySWDLKeys::KEY_TargetPath))
        {
            CZyString const tag = valueOf(o, ZySWDLKeys::KEY_Tag);
            CZyString const target = valueOf(o, ZySWDLKeys::KEY_TargetPath);
            CZyString const directory = valueOf(o, ZySWDLKeys::KEY_MountPoint) + target;
            tZyUInt32 const total = CGSwdlToolbox::hexStringToUInt(valueOf(o, "TotalSize"));
            scope.sendFormattedMessage("[SWDL DeviceController] createNewDataObject: Stream object (tag=%s, target "
                                       "path=%s, path=%s, dir=%s, name=%s, size=%Xh, stream size=%Xh)",
                                       tag.getBuffer(), target.getBuffer(), "", directory.getBuffer(),
                                       o.name.getBuffer(), total, o.data.getSize());
            object =
                new CZySWDLStreamData(getDataHandler(), o.data, 0, tag, target, CZyString(), directory, o.name, 0, 0);
        }
        else
        {
            CZyString const address = valueOf(o, ZySWDLKeys::KEY_Address);
            CZyString const tag = valueOf(o, ZySWDLKeys::KEY_Tag);
            scope.sendFormattedMessage(
                "[SWDL DeviceController] createNewDataObject: Stream object (tag=%s, name=%s, addr=%s, size=%Xh)",
                tag.getBuffer(), o.name.getBuffer(), address.getBuffer(), o.size);
            object = new CZySWDLStreamData(getDataHandler(), o.name, o.data, CGSwdlToolbox::hexStringToUInt(address),
                                           tag, o.size);
        }
    }
    if (object == nullptr)
    {
        return info;
    }
    object->setParameters(o.parameters);
    info.objectId = static_cast<tZyInt32>(object->getObjectID());
    SDataObjectEntry entry;
    entry.dataObject = object;
    entry.info = info;
    mDataObjects.push_back(entry);
    return info;
}

void CZySWDLDeviceController::traceReceivedData(SGSwdl::DataObject const& o, char const* request, char const* suffix)
{
    bool const dump = sDumpReceivedData.load();
    bool const crc = sCrcReceivedData.load();
    if (!dump && !crc)
    {
        return;
    }
    CZyTraceScope scope(sRequestDef);
    tZyUInt32 const size = o.data.getSize();
    tZyUInt8 const* const bytes = static_cast<tZyUInt8 const*>(o.data.getData());
    tZyUInt32 check = 0xFFFFFFFFu;
    if (dump)
    {
        // The name comes from the master: the dump rule refuses one that
        // could leave "/var/".
        CZyString path;
        if (CGSwdlToolbox::makeDumpPath(o.name, suffix, path))
        {
            scope.sendFormattedWarning("[SWDL Core] DeviceController(%s): received data obj %s, dumping data to %s",
                                       request, o.name.getBuffer(), path.getBuffer());
            CGSwdlToolbox::writeDumpFile(path, bytes, size);
        }
    }
    if (crc && size > 0)
    {
        CGSwdlToolbox::crc32Update(size, check, bytes, false);
    }
    scope.sendFormattedWarning(
        "[SWDL Core] DeviceController(%s): data obj=%s, size(info data obj/stream)=%Xh/%Xh, type=%Xh, "
        "CRC(stream)=%08Xh%s",
        request, o.name.getBuffer(), o.size, size, o.type, check, crc ? "" : " (disabled)");
}

void CZySWDLDeviceController::createRequest(SGSwdl::DataObject const& o, bool activateIt)
{
    char const* const request = activateIt ? "requestCreateAndActivateDataObject" : "requestCreateDataObject";
    traceReceivedData(o, request, activateIt ? "_rcaado.bin" : "_rcdo.bin");
    SGSwdl::DataObjectInfo info = createNewDataObject(o);
    CZyTraceScope(sRequestDef)
        .sendFormattedMessage("[SWDL Core] DeviceController: %s(%s, ID=%Xh)", request, o.name.getBuffer(),
                              static_cast<unsigned>(info.objectId));
    if (activateIt && info.objectId != -1)
    {
        SDataObjectEntry& entry = getDataObjectCollection(static_cast<tZyUInt32>(info.objectId), true);
        if (entry.dataObject != nullptr)
        {
            activate(entry);
        }
    }
    info.moduleId = o.moduleId;
    responseDataObjectCreated(info);
}

void CZySWDLDeviceController::requestCreateDataObject(SGSwdl::DataObject const& dataObject)
{
    createRequest(dataObject, false);
}

void CZySWDLDeviceController::requestCreateAndActivateDataObject(SGSwdl::DataObject const& dataObject)
{
    createRequest(dataObject, true);
}

void CZySWDLDeviceController::activate(SDataObjectEntry& entry)
{
    // Each activation posts one more event; the object is in use until its
    // final report arrives.
    entry.inUse = true;
    CZySWDLDataObjectAddedEvent::create(entry.dataObject)->send();
}

void CZySWDLDeviceController::requestActivateDataObject(tZyUInt32 objectId)
{
    if (!hasDataObject(objectId))
    {
        responseDataObjectActivated(SGSwdl::DataObjectInfo());
        return;
    }
    SDataObjectEntry& entry = getDataObjectCollection(objectId);
    activate(entry);
    responseDataObjectActivated(entry.info);
}

void CZySWDLDeviceController::requestWriteDataBlock(SGSwdl::DataBlock const& dataBlock)
{
    tZyUInt32 const id = static_cast<tZyUInt32>(dataBlock.objectId);
    if (!hasDataObject(id))
    {
        responseDataBlockWritten(SGSwdl::DataObjectInfo());
        return;
    }
    SDataObjectEntry& entry = getDataObjectCollection(id);
    entry.dataObject->addDataToObject(dataBlock.block);
    responseDataBlockWritten(entry.info);
}

void CZySWDLDeviceController::requestDeleteDataObject(tZyUInt32 objectId)
{
    if (hasDataObject(objectId))
    {
        deleteDataObjectCollection(objectId);
    }
    SGSwdl::DataObjectInfo info;
    info.objectId = static_cast<tZyInt32>(objectId);
    info.deleted = true;
    informSessions(info, nullptr, "[SWDL DeviceController] deleteDataObject: notify client session %Xh");
}

void CZySWDLDeviceController::deleteDataObjectCollection(tZyUInt32 objectId)
{
    CZyTraceScope scope(sDeleteDef);
    for (int i = 0; i < static_cast<int>(mDataObjects.size()); ++i)
    {
        SDataObjectEntry const& entry = mDataObjects[static_cast<std::size_t>(i)];
        if (static_cast<tZyUInt32>(entry.info.objectId) != objectId)
        {
            continue;
        }
        scope.sendFormattedMessage("[SWDL DeviceController] deleteDataObjectCollection: objectID=%Xh, index=%Xh",
                                   objectId, static_cast<unsigned>(i));
        if (entry.dataObject == nullptr)
        {
            scope.sendError(
                "[SWDL DeviceController] deleteDataObjectCollection -- NULL pointer for data object. Already deleted?");
        }
        else
        {
            retire(entry);
        }
        mDataObjects.erase(i);
        return;
    }
    scope.sendError("[SWDL DeviceController] deleteDataObjectCollection -- could not delete dataobj");
}

bool CZySWDLDeviceController::hasDataObject(tZyUInt32 objectId) const
{
    for (SDataObjectEntry const& entry : mDataObjects)
    {
        if (static_cast<tZyUInt32>(entry.info.objectId) == objectId)
        {
            return true;
        }
    }
    return false;
}

CZySWDLControllerBase::SDataObjectEntry& CZySWDLDeviceController::getDataObjectCollection(tZyUInt32 objectId,
                                                                                          bool forProgress)
{
    for (SDataObjectEntry& entry : mDataObjects)
    {
        if (static_cast<tZyUInt32>(entry.info.objectId) == objectId)
        {
            return entry;
        }
    }
    CZyTraceScope(sGetDef).sendError(
        forProgress ? "[SWDL DeviceController] getDataObjectCollection -- cannot find dataOBJ for objProgress"
                    : "[SWDL DeviceController] getDataObjectCollection -- cannot find dataOBJ for objID");
    mNotFoundEntry = SDataObjectEntry();
    return mNotFoundEntry;
}

void CZySWDLDeviceController::registerCurrentObjectStatus(SGSwdl::DataObjectInfo const& info)
{
    int const session = getCurrentSession();
    CZyTraceScope(sRegisterDef)
        .sendFormattedMessage("[SWDL DeviceController] registerCurrentObjectStatus: notify client session %Xh",
                              static_cast<unsigned>(session));
    SSessionEntry entry;
    entry.description = info;
    entry.sessionId = session;
    mStatusSessions.push_back(entry);
}

void CZySWDLDeviceController::unregisterCurrentObjectStatus(int sessionId)
{
    CZyTraceScope scope(sUnregisterDef);
    for (int i = static_cast<int>(mStatusSessions.size()) - 1; i >= 0; --i)
    {
        if (mStatusSessions[static_cast<std::size_t>(i)].sessionId == sessionId)
        {
            mStatusSessions.erase(i);
            scope.sendFormattedMessage(
                "[SWDL DeviceController] UNregisterCurrentObjectStatus: notify client session %Xh",
                static_cast<unsigned>(sessionId));
            return;
        }
    }
    scope.sendError("[SWDL DeviceController] UNREGSITER UNKNOWN SESSION ID for SWDLCore Notification...");
}

void CZySWDLDeviceController::requestInitialize()
{
    CZyTraceScope scope(sRequestDef);
    scope.sendMessage("[SWDL DeviceController] requestInitialize()");
    if (!mDataObjects.empty())
    {
        scope.sendFormattedError("[SWDL DeviceController] There are DataObject or Jobs available on call off "
                                 "requestInitialize ---- DataObjects:%d",
                                 static_cast<int>(mDataObjects.size()));
    }
    CZySWDLUpdateHandler::resetErrorMode();
}

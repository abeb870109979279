// The module handler's delivery: rounds that hand ready data objects to the
// cores, the slaves' answers, closed files and execution conditions.
#include <swdl_modules/ErrorMgr.hpp>
#include <swdl_modules/FileBlockStreamer.hpp>
#include <swdl_modules/HeaderModuleHandler.hpp>
#include <swdl_modules/HeaderModuleOwner.hpp>
#include <swdl_modules/SwdlCoreConnection.hpp>

#include <swdl_common/ZySWDLKeys.hpp>

#include "ModulesTrace.hpp"

#include <cerrno>

namespace
{
#define MD_SCOPE SWDL_MODULES_SCOPE_PREFIX "CHeaderModuleHandler"
CZyTraceScopeDef sTriggerDef(MD_SCOPE, "triggerCoreDelivery");
CZyTraceScopeDef sSendDef(MD_SCOPE, "sendToRightCore");
CZyTraceScopeDef sJacintoDef(MD_SCOPE, "getCurrentlyProcessedJacintoBytes");
CZyTraceScopeDef sCreatedDef(MD_SCOPE, "responseDataObjectCreated");
CZyTraceScopeDef sDeletedDef(MD_SCOPE, "responseDataObjectDeleted");
CZyTraceScopeDef sClosedDef(MD_SCOPE, "processFileClosedEvent");
CZyTraceScopeDef sConditionDef(MD_SCOPE, "checkSetExecutionCondition");

tZyUInt32 const kDeviceCommunication = 0x3013u;
tZyUInt32 const kDeviceProgramming = 0x3019u;
tZyUInt32 const kDeviceNewSw = 0x3020u;
tZyUInt32 const kNoDiskSpace = 0x302Au;
tZyUInt32 const kMediumFailure = 0x1200u;

bool isStream(SModuleDataObject const& record)
{
    return record.dataObject.type == 2;
}

// The first SENT record of the first module of moduleId that has one.
bool findSentRecord(TZyVector<CHeaderModule*> const& modules, tZyUInt16 moduleId, CHeaderModule*& module,
                    TZyList<SModuleDataObject>::iterator& record)
{
    CZyTraceScope scope(sCreatedDef);
    scope.sendMessage("[SWDL_DIAG] addInModuleContext");
    for (std::size_t i = 0; i < modules.size(); ++i)
    {
        CHeaderModule* const m = modules[i];
        if (m == nullptr)
        {
            scope.sendFormattedError("[SWDL_DIAG] addInMopduleContext - module pointer is zero..... index %Xh of %Xh",
                                     static_cast<unsigned>(i), static_cast<unsigned>(modules.size()));
            continue;
        }
        if (m->getModuleId() != moduleId)
        {
            continue;
        }
        scope.sendMessage("        found module .....");
        TZyList<SModuleDataObject>& records = m->getDataObjects();
        for (TZyList<SModuleDataObject>::iterator it = records.begin(); it != records.end(); ++it)
        {
            if (it->state == SModuleDataObject::SENT)
            {
                module = m;
                record = it;
                return true;
            }
        }
    }
    return false;
}
} // namespace

bool CHeaderModuleHandler::otherCoresBusy() const
{
    // Intel and OMAP are answered by one slave: one creation request at a
    // time for both, though each has its own connection.
    for (CHeaderModule const* module : mModules)
    {
        if (module == nullptr)
        {
            continue;
        }
        tZyUInt32 const core = coreTypeOf(module->getValue(ZySWDLKeys::KEY_CPU));
        if (core != IHeaderModuleOwner::CORE_INTEL && core != IHeaderModuleOwner::CORE_OMAP)
        {
            continue;
        }
        for (SModuleDataObject const& record : module->getDataObjects())
        {
            if (record.state == SModuleDataObject::SENT)
            {
                return true;
            }
        }
    }
    return false;
}

void CHeaderModuleHandler::removeModule(tZyUInt32 index)
{
    delete mModules[index];
    mModules.erase(static_cast<int>(index));
}

void CHeaderModuleHandler::triggerCoreDelivery()
{
    CZyTraceScope scope(sTriggerDef);
    tZyUInt32 const limit = mConfig.getJacintoDataLimit();
    bool restart = true;
    while (restart)
    {
        restart = false;
        scope.sendMessage("[SWDL_DIAG] triggerCoreDelivery");
        tZyUInt32 jacintoBusy = 0;
        tZyUInt32 otherBusy = otherCoresBusy() ? 1 : 0;
        CZyString const condition = mRoot->getExecutionCondition();
        tZyUInt32 index = 0;
        while (index < mModules.size() && (jacintoBusy == 0 || otherBusy == 0))
        {
            CHeaderModule* const module = mModules[index];
            if (module == nullptr)
            {
                mModules.erase(static_cast<int>(index));
                continue;
            }
            CZyString const name = module->getValue(ZySWDLKeys::KEY_Name);
            CZyString const moduleCondition = module->getValue(ZySWDLKeys::KEY_ExecutionCondition);
            if (module->getSelectiveState() == CHeaderModule::SELECTIVE_AWAITING || module->getSkip() ||
                !module->matchesExecutionCondition(condition))
            {
                scope.sendFormattedMessage(
                    "Ignore module %Xh because of wrong ExecutionContition (%s) -- current is %s",
                    module->getModuleId(), moduleCondition.getBuffer(), condition.getBuffer());
            }
            else
            {
                scope.sendFormattedMessage("        found module %s with id %Xh with matching ExecutionCondition %s",
                                           name.getBuffer(), module->getModuleId(), moduleCondition.getBuffer());
                tZyUInt32 const core = coreTypeOf(module->getValue(ZySWDLKeys::KEY_CPU));
                for (SModuleDataObject& record : module->getDataObjects())
                {
                    if (record.state != SModuleDataObject::READY && record.state != SModuleDataObject::WRITING)
                    {
                        continue;
                    }
                    if (core == IHeaderModuleOwner::CORE_JACINTO && jacintoBusy == 0)
                    {
                        tZyUInt32 const size = isStream(record) ? record.dataObject.data.getSize() : 0;
                        if (size > limit)
                        {
                            scope.sendError("THIS DATAOBJECT IS TOO BIG FOR THE JACINTO ENVIROMENT.....");
                            scope.sendFormattedError("We have to block %s (%Xh) because size %d fits not to jacinto "
                                                     "enviroment - break up...",
                                                     name.getBuffer(), module->getModuleId(), static_cast<int>(size));
                            mRoot->getErrorMgr().addError(kDeviceProgramming);
                        }
                        else if (static_cast<tZyUInt64>(getCurrentlyProcessedJacintoBytes()) + size > limit)
                        {
                            jacintoBusy = 1;
                            scope.sendFormattedWarning("We have to block %s (%Xh) because size %d fits not to jacinto "
                                                       "enviroment - wait for finish of processing of other "
                                                       "dataobjects...",
                                                       name.getBuffer(), module->getModuleId(), static_cast<int>(size));
                        }
                        else
                        {
                            jacintoBusy = sendToRightCore(index, record);
                        }
                    }
                    else if ((core == IHeaderModuleOwner::CORE_INTEL || core == IHeaderModuleOwner::CORE_OMAP) &&
                             otherBusy == 0)
                    {
                        otherBusy = sendToRightCore(index, record);
                    }
                }
            }
            if ((module->isComplete() && module->getDataObjects().empty()) || module->getSkip())
            {
                scope.sendMessage("       module can be deleted because it ist fully processed......");
                mRoot->addDeliveredBytes(module->getBytesReceived());
                restart = checkSetExecutionCondition(module);
                removeModule(index);
                if (restart)
                {
                    break;
                }
                continue;
            }
            ++index;
        }
    }
}

tZyUInt32 CHeaderModuleHandler::sendToRightCore(tZyUInt32 moduleIndex, SModuleDataObject& record)
{
    CZyTraceScope scope(sSendDef);
    if (moduleIndex >= mModules.size())
    {
        scope.sendFormattedWarning(
            "[SWDL_DIAG] sendToRightCore -- ModuleIndex (%Xh) is bigger than the size of the modules (%Xh) list.... "
            "break up",
            moduleIndex, static_cast<unsigned>(mModules.size()));
        return 0;
    }
    CHeaderModule* const module = mModules[moduleIndex];
    if (module == nullptr)
    {
        scope.sendWarning("[SWDL_DIAG] sendToRightCore -- cannot find module to send to core... break up");
        return 0;
    }
    // The description as it stands now, with the object's own values
    // (its "Address") in place of the module's.
    TZyVector<SGSwdl::KeyValue> parameters = module->getParameters();
    for (SGSwdl::KeyValue const& own : record.dataObject.parameters)
    {
        if (own.key == ZySWDLKeys::KEY_Address)
        {
            CHeaderModule::setValueIn(parameters, own.key, own.value);
        }
    }
    record.dataObject.parameters = parameters;
    scope.sendFormattedMessage("[SWDL_DIAG] sendToRightCore MID=%Xh", module->getModuleId());
    if (record.state != SModuleDataObject::READY)
    {
        scope.sendMessage("[SWDL_DIAG] sendToRightCore -- we have to be wait for this module to finish writing "
                          "temporary data");
        return 1;
    }
    CZyString const cpu = module->getValue(ZySWDLKeys::KEY_CPU);
    scope.sendFormattedWarning("[SWDL_DIAG] sendToRightCore to %s", cpu.getBuffer());
    scope.sendFormattedWarning(
        "[SWDL_DIAG] Object information: name=%s, bytesize=%Xh, metadata size=%Xh, streamdata size=%Xh",
        record.dataObject.name.getBuffer(), record.dataObject.size,
        static_cast<unsigned>(record.dataObject.parameters.size()), record.dataObject.data.getSize());
    tZyUInt32 const core = coreTypeOf(cpu);
    ISwdlCoreConnection* const connection = core != 0 ? mRoot->getCoreIfHandler(core) : nullptr;
    if (core == 0 || (connection != nullptr && connection->requestPending()))
    {
        scope.sendMessage("[SWDL_DIAG] sendToRightCore -- if the core on a core is blocked with a further request we "
                          "have to wait for this is done");
        return 1;
    }
    if (connection == nullptr || !connection->connected())
    {
        CZyString const coreName = connection != nullptr ? connection->getCoreName() : CZyString(cpu);
        scope.sendFormattedError("[SWDL_DIAG] Could NOT send request to %s CPU: core not connected!",
                                 coreName.getBuffer());
        mRoot->getErrorMgr().addError(kDeviceCommunication);
        return 0;
    }
    CZyString const coreName = connection->getCoreName();
    tZyInt32 sequence = -1;
    switch (record.sendMode)
    {
    case SModuleDataObject::SEND_CREATE:
        scope.sendFormattedMessage("[SWDL_DIAG] send requestCreateDataObject for %s CPU", coreName.getBuffer());
        sequence = connection->requestCreateDataObject(record.dataObject);
        break;
    case SModuleDataObject::SEND_CREATE_AND_ACTIVATE:
        scope.sendFormattedMessage("[SWDL_DIAG] send requestCreateAndActivateDataObject for %s CPU",
                                   coreName.getBuffer());
        sequence = connection->requestCreateAndActivateDataObject(record.dataObject);
        break;
    case SModuleDataObject::SEND_ACTIVATE:
        scope.sendFormattedMessage("[SWDL_DIAG] send requestCreateAndActivate for %s CPU", coreName.getBuffer());
        connection->requestActivateDataObject(static_cast<tZyUInt32>(record.objectId));
        sequence = 0;
        break;
    default:
        break;
    }
    if (sequence == -1)
    {
        scope.sendFormattedError("[SWDL_DIAG] could NOT send requestCreateDataObject for %s CPU", coreName.getBuffer());
        mRoot->getErrorMgr().addError(kDeviceCommunication);
        return 0;
    }
    record.state = SModuleDataObject::SENT;
    scope.sendFormattedMessage("[SWDL_DIAG] sendToRightCore(%s): no need to keep data in FlashLead any longer, resize "
                               "data from %Xh to %Xh",
                               record.dataObject.name.getBuffer(), record.dataObject.size, 1u);
    // The request carries the whole data already.
    if (record.dataObject.data.getSize() > 1)
    {
        record.dataObject.data.resize(1);
    }
    return 1;
}

tZyUInt32 CHeaderModuleHandler::getCurrentlyProcessedJacintoBytes() const
{
    tZyUInt32 sum = 0;
    for (CHeaderModule const* module : mModules)
    {
        if (module == nullptr || module->getValue(ZySWDLKeys::KEY_CPU) != ZySWDLKeys::VAL_Jacinto)
        {
            continue;
        }
        for (SModuleDataObject const& record : module->getDataObjects())
        {
            if ((record.state == SModuleDataObject::SENT || record.state == SModuleDataObject::CREATED) &&
                isStream(record))
            {
                sum += record.dataObject.data.getSize();
            }
        }
    }
    CZyTraceScope(sJacintoDef)
        .sendFormattedMessage("[SWDL_DIAG] getCurrentlyProcessedJacintoBytes --> %d ", static_cast<int>(sum));
    return sum;
}

bool CHeaderModuleHandler::addInModuleContext(SGSwdl::DataObjectInfo const& info)
{
    CHeaderModule* module = nullptr;
    TZyList<SModuleDataObject>::iterator record;
    if (!findSentRecord(mModules, info.moduleId, module, record))
    {
        return false;
    }
    CZyTraceScope(sCreatedDef)
        .sendFormattedMessage("[SWDL_DIAG] created dataObject: OID=%Xh, Name=%s, MID=%Xh, pending=%d",
                              static_cast<unsigned>(info.objectId), record->dataObject.name.getBuffer(),
                              module->getModuleId(), static_cast<int>(mModules.size()));
    record->state = SModuleDataObject::CREATED;
    record->objectId = info.objectId;
    record->info = info;
    // Only the name stays: data and parameters are freed.
    SGSwdl::DataObject kept;
    kept.type = 1;
    kept.name = record->dataObject.name;
    record->dataObject = kept;
    return true;
}

void CHeaderModuleHandler::responseDataObjectCreated(SGSwdl::DataObjectInfo const& info)
{
    CZyTraceScope scope(sCreatedDef);
    if (info.objectId == -1)
    {
        // The slave created nothing: no deletion will ever end the record.
        CHeaderModule* module = nullptr;
        TZyList<SModuleDataObject>::iterator record;
        if (findSentRecord(mModules, info.moduleId, module, record))
        {
            scope.sendFormattedError("[SWDL_DIAG] responseDataObjectCreated - the slave created no object for %s, "
                                     "MID=%Xh..... set error",
                                     record->dataObject.name.getBuffer(), module->getModuleId());
            if (record->storage == SModuleDataObject::STORAGE_FILE)
            {
                deleteFileOf(*module);
            }
            module->getDataObjects().erase(record);
            mRoot->getErrorMgr().addError(kDeviceCommunication);
            mRoot->moduleHandlerErrorOccured();
            triggerCoreDelivery();
            return;
        }
    }
    else if (addInModuleContext(info))
    {
        triggerCoreDelivery();
        return;
    }
    mRoot->getErrorMgr().addError(kDeviceNewSw);
    mRoot->moduleHandlerErrorOccured();
    scope.sendError(
        "[SWDL_DIAG] responseDataObjectCreated - module for dataObjectProgress was not found..... set error");
}

void CHeaderModuleHandler::responseDataObjectDeleted(tZyUInt32 objectId)
{
    CZyTraceScope scope(sDeletedDef);
    tZyUInt32 index = 0;
    while (index < mModules.size())
    {
        CHeaderModule* const module = mModules[index];
        if (module == nullptr)
        {
            scope.sendFormattedError("[SWDL_DIAG] responseDataObjectDeleted - module pointer is zero..... index %Xh of "
                                     "%Xh",
                                     index, static_cast<unsigned>(mModules.size()));
            ++index;
            continue;
        }
        TZyList<SModuleDataObject>& records = module->getDataObjects();
        for (TZyList<SModuleDataObject>::iterator it = records.begin(); it != records.end(); ++it)
        {
            if (static_cast<tZyUInt32>(it->objectId) != objectId)
            {
                continue;
            }
            if (it->storage == SModuleDataObject::STORAGE_FILE && module->isAvailableKey(ZySWDLKeys::KEY_SourcePath))
            {
                scope.sendFormattedMessage("[SWDL-DIAG] We have to delete file %s",
                                           module->getValue(ZySWDLKeys::KEY_SourcePath).getBuffer());
                deleteFileOf(*module);
            }
            scope.sendFormattedMessage("[SWDL_DIAG] delete dataObject: OID=%Xh, Name=%s, MID=%Xh, pending=%d", objectId,
                                       it->dataObject.name.getBuffer(), module->getModuleId(),
                                       static_cast<int>(mModules.size()) - 1);
            records.erase(it);
            break;
        }
        if (module->isComplete() && records.empty())
        {
            mRoot->addDeliveredBytes(module->getBytesReceived());
            bool const restart = checkSetExecutionCondition(module);
            removeModule(index);
            if (restart)
            {
                triggerCoreDelivery();
            }
            continue;
        }
        ++index;
    }
    if (mModules.empty())
    {
        scope.sendMessage("[SWDL_DIAG] No more dataObject pending");
    }
    else if (mModules.size() <= 3)
    {
        for (CHeaderModule const* module : mModules)
        {
            for (SModuleDataObject const& record : module->getDataObjects())
            {
                scope.sendFormattedMessage("[SWDL_DIAG] Pending dataObject: MID=%Xh, OID=%Xh, name=%s",
                                           module->getModuleId(), static_cast<unsigned>(record.objectId),
                                           record.dataObject.name.getBuffer());
            }
        }
    }
    if (isConditionFinished())
    {
        mRoot->reportModuleListEmpty();
    }
}

void CHeaderModuleHandler::processFileClosedEvent(CFileClosedEvent const& event)
{
    CZyTraceScope scope(sClosedDef);
    CFileClosedEventData const& data = event.getData();
    CHeaderModule* const module = findModule(data.moduleId);
    if (module == nullptr)
    {
        scope.sendError("[SWDL_DIAG] processFileClosedEvent -- dont find the desired module to process it... break up");
        return;
    }
    if (module->getSkip())
    {
        return;
    }
    if (module->getDataObjects().empty())
    {
        scope.sendError("[SWDL_DIAG] processFileClosedEvent -- there are no dataobject in this module... break up");
        return;
    }
    if (data.failure != 0)
    {
        // The file lacks data: nothing of the module is sent, and the next
        // round removes it.
        tZyUInt32 const code = data.failure == ENOSPC || data.failure == EFBIG ? kNoDiskSpace : kMediumFailure;
        scope.sendFormattedError("[SWDL_DIAG] processFileClosedEvent -- the file %s of module %Xh could not be written "
                                 "(errno %d), error %Xh",
                                 module->getValue(ZySWDLKeys::KEY_SourcePath).getBuffer(), module->getModuleId(),
                                 data.failure, code);
        mRoot->getErrorMgr().addError(code);
        mRoot->moduleHandlerErrorOccured();
        module->setSkip(true);
        // A file the master named itself goes; a given one may be another's.
        if (module->hasTemporaryName())
        {
            deleteFileOf(*module);
        }
    }
    else
    {
        module->getDataObjects().front().state = SModuleDataObject::READY;
        scope.sendMessage("[SWDL_DIAG] processFileClosedEvent -- call CoreDelivery because a file dataobject is now "
                          "ready to send....");
    }
    triggerCoreDelivery();
}

bool CHeaderModuleHandler::checkSetExecutionCondition(CHeaderModule* module)
{
    if (module == nullptr || !module->isAvailableKey(ZySWDLKeys::KEY_SetExecutionCondition))
    {
        return false;
    }
    CZyString const condition = module->getValue(ZySWDLKeys::KEY_SetExecutionCondition);
    if (condition == ZySWDLKeys::KEY_ProcessAfterCheckMemory)
    {
        // Only a passed memory check opens that condition: the container
        // that is still being checked must not release its held modules.
        CZyTraceScope(sConditionDef)
            .sendFormattedError("[SWDL_DIAG] module %Xh may not set the execution condition %s, ignored",
                                module->getModuleId(), ZySWDLKeys::KEY_ProcessAfterCheckMemory);
        return false;
    }
    SConditionCounter* counter = nullptr;
    for (SConditionCounter& c : mConditionCounters)
    {
        if (c.condition == condition)
        {
            counter = &c;
        }
    }
    if (counter == nullptr)
    {
        if (!module->isAvailableKey(ZySWDLKeys::KEY_SetConditionCounter))
        {
            mRoot->setExecutionCondition(condition);
            return true;
        }
        mConditionCounters.push_back(
            SConditionCounter{condition, module->getValueHex(ZySWDLKeys::KEY_SetConditionCounter), 0});
        counter = &mConditionCounters.back();
    }
    counter->count += 1;
    if (counter->count < counter->target)
    {
        return false;
    }
    mRoot->setExecutionCondition(condition);
    return true;
}

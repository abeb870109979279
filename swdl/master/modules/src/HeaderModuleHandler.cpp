// The module handler's intake: modules from module headers, file data into
// temporary files, stream data into data objects.
#include <swdl_modules/ErrorMgr.hpp>
#include <swdl_modules/FileBlockStreamer.hpp>
#include <swdl_modules/HeaderModuleHandler.hpp>
#include <swdl_modules/HeaderModuleOwner.hpp>

#include <swdl_container/SwdlDataContainer.hpp>
#include <swdl_container/SwdlOffsetBuffer.hpp>

#include <swdl_common/GSwdlToolbox.hpp>
#include <swdl_common/ZySWDLKeys.hpp>

#include "ModulesTrace.hpp"

#include <plat/freemem.h>

#include <cstdio>
#include <cstring>

namespace
{
#define MH_SCOPE SWDL_MODULES_SCOPE_PREFIX "CHeaderModuleHandler"
CZyTraceScopeDef sCreateDef(MH_SCOPE, "createNewModule");
CZyTraceScopeDef sFileDef(MH_SCOPE, "addFileDataToModule");
CZyTraceScopeDef sStreamDef(MH_SCOPE, "addStreamDataToModule");
CZyTraceScopeDef sTempDef(MH_SCOPE, "getNewTempSourcePathForFile");
CZyTraceScopeDef sClearDef(MH_SCOPE, "clearModules");

unsigned char const kPriority = 127;
tZyUInt32 const kHeaderSize = 9;
tZyUInt32 const kNoCpu = 0x120Cu;
tZyUInt32 const kWrongCpu = 0x120Du;
tZyUInt32 const kAccessRights = 0x3030u;
tZyUInt32 const kOutOfMemory = 0x3029u;
tZyUInt32 const kNoDiskSpace = 0x302Au;
// What the temporary files leave of the RAM file system for the rest of the
// unit.
tZyUInt64 const kFileReserve = 16u << 20;

// The most a module's file may take: the RAM file system's free space less
// the reserve; no bound when the free space cannot be stated.
tZyUInt64 fileRoom()
{
    tZyUInt64 const free = plat_free_memory();
    if (free == 0)
    {
        return ~static_cast<tZyUInt64>(0);
    }
    return free > kFileReserve ? free - kFileReserve : 0;
}

// One counter of temporary names for the process, used in the handler's thread.
tZyUInt32 sNextTempName = 0;

tZyUInt8 const* payloadOf(CSwdlDataContainer const& container)
{
    CSwdlOffsetBuffer const* const payload = container.getPayload();
    return payload != nullptr && container.getSize() > 0 ? payload->getBuffer() : nullptr;
}

CZyBuffer copyOf(tZyUInt8 const* data, tZyUInt32 length)
{
    CZyBuffer buffer;
    if (data != nullptr && length > 0)
    {
        buffer.copyTo(data, length, 0);
    }
    return buffer;
}
// A stream object's data are the bytes, unless the module gives the size of
// an area without data ("AreaSize").
void setStreamContent(CHeaderModule const& module, tZyUInt8 const* data, tZyUInt32 length, SModuleDataObject& record)
{
    if (!module.isAvailableKey(ZySWDLKeys::KEY_AreaSize))
    {
        record.dataObject.data = copyOf(data, length);
        record.dataObject.size = length;
    }
    else
    {
        record.dataObject.size = CGSwdlToolbox::hexStringToUInt(module.getValue(ZySWDLKeys::KEY_AreaSize));
    }
}
} // namespace

char const* const CHeaderModuleHandler::sTempDir = "/dev/shmem/";

CHeaderModuleHandler::CHeaderModuleHandler(IHeaderModuleOwner* root)
    : mModules(), mFileWriter("SwdlControlFileWriter", true), mRoot(root), mConfig(), mConditionCounters()
{
    CFileClosedEvent::addListener(*this);
}

CHeaderModuleHandler::~CHeaderModuleHandler()
{
    CFileClosedEvent::removeListener(*this);
    for (CHeaderModule* module : mModules)
    {
        delete module;
    }
    mModules.clear();
}

void CHeaderModuleHandler::queue(CZyJob* job)
{
    mFileWriter.execute(job, kPriority);
}

tZyUInt32 CHeaderModuleHandler::coreTypeOf(CZyString const& cpu)
{
    if (cpu == ZySWDLKeys::VAL_Jacinto)
    {
        return IHeaderModuleOwner::CORE_JACINTO;
    }
    if (cpu == ZySWDLKeys::VAL_Intel)
    {
        return IHeaderModuleOwner::CORE_INTEL;
    }
    if (cpu == ZySWDLKeys::VAL_Omap)
    {
        return IHeaderModuleOwner::CORE_OMAP;
    }
    return 0;
}

bool CHeaderModuleHandler::isAcceptedSourcePath(CZyString const& path)
{
    char const* const text = path.getBuffer();
    std::size_t const length = std::strlen(text);
    std::size_t const prefix = std::strlen(sTempDir);
    if (length > kMaxSourcePath || length <= prefix || std::strncmp(text, sTempDir, prefix) != 0)
    {
        return false;
    }
    // Every component behind the prefix is a name: not empty, "." or "..".
    std::size_t start = prefix;
    while (start <= length)
    {
        char const* const slash = std::strchr(text + start, '/');
        std::size_t const end = slash != nullptr ? static_cast<std::size_t>(slash - text) : length;
        std::size_t const n = end - start;
        if (n == 0 || (n == 1 && text[start] == '.') || (n == 2 && text[start] == '.' && text[start + 1] == '.'))
        {
            return false;
        }
        start = end + 1;
    }
    return true;
}

SModuleDataObject CHeaderModuleHandler::makeStreamRecord(CHeaderModule& module) const
{
    SModuleDataObject record;
    record.objectId = -1;
    record.state = SModuleDataObject::READY;
    record.sendMode = SModuleDataObject::SEND_CREATE_AND_ACTIVATE;
    record.storage = SModuleDataObject::STORAGE_STREAM;
    record.dataObject.type = 2;
    record.dataObject.name = module.getValue(ZySWDLKeys::KEY_Name);
    record.dataObject.moduleId = module.getModuleId();
    // The object's own address; the module's "Address" keeps the header's.
    tZyUInt32 const address =
        CGSwdlToolbox::hexStringToUInt(module.getValue(ZySWDLKeys::KEY_Address)) + module.getStreamOffset();
    char text[16];
    std::snprintf(text, sizeof text, "%x", address);
    CHeaderModule::setValueIn(record.dataObject.parameters, ZySWDLKeys::KEY_Address, CZyString(text));
    return record;
}

void CHeaderModuleHandler::resetTempNamesForTest()
{
    sNextTempName = 0;
}

CZyString CHeaderModuleHandler::getNewTempSourcePathForFile()
{
    CZyString path;
    path.format("%s%u.file", sTempDir, sNextTempName++);
    CZyTraceScope(sTempDef).sendFormattedMessage("getNewTempSourcePathForFile: %s ", path.getBuffer());
    return path;
}

void CHeaderModuleHandler::createNewModule(CSwdlDataContainer const& container)
{
    CZyTraceScope scope(sCreateDef);
    CHeaderModule* const module = new CHeaderModule(container.getModuleId());
    module->setBlocksNeeded(container.getBlockCount());
    module->setBytesReceived(container.getSize() + kHeaderSize);
    scope.sendFormattedMessage("[SWDL_DIAG] createNewModule: module header parsed. %Xh datablocks needed ",
                               module->getBlocksNeeded());
    tZyUInt8 const* const text = payloadOf(container);
    TZyVector<SGSwdl::KeyValue> pairs;
    CHeaderModule::parseDescription(text, text != nullptr ? container.getSize() : 0, pairs);
    module->setParameters(pairs);

    // A module that no core takes would never be sent, and the download
    // could never end: its data is dropped.
    if (!module->isAvailableKey(ZySWDLKeys::KEY_CPU))
    {
        scope.sendFormattedError("[SWDL_DIAG] createNewModule: module %Xh names no CPU, its data is dropped",
                                 module->getModuleId());
        mRoot->getErrorMgr().addError(kNoCpu);
        module->setSkip(true);
    }
    else if (coreTypeOf(module->getValue(ZySWDLKeys::KEY_CPU)) == 0)
    {
        scope.sendFormattedError(
            "[SWDL_DIAG] createNewModule: module %Xh names the unknown CPU %s, its data is dropped",
            module->getModuleId(), module->getValue(ZySWDLKeys::KEY_CPU).getBuffer());
        mRoot->getErrorMgr().addError(kWrongCpu);
        module->setSkip(true);
    }

    if (module->isComplete() && !module->getSkip())
    {
        // The header alone is the content.
        SModuleDataObject record = makeStreamRecord(*module);
        setStreamContent(*module, text, container.getSize(), record);
        scope.sendFormattedMessage("           dataSize is %d", static_cast<int>(record.dataObject.size));
        module->getDataObjects().push_back(record);
    }
    mModules.push_back(module);
}

tZyUInt32 CHeaderModuleHandler::addFileDataToModule(CSwdlDataContainer const& container)
{
    CZyTraceScope scope(sFileDef);
    CHeaderModule* const module = findModule(container.getModuleId());
    if (module == nullptr || module->getSkip())
    {
        return module != nullptr ? 1 : 0;
    }
    if (!module->getDataObjects().empty() && module->isComplete())
    {
        // Its file is closed and may be with the slave already.
        scope.sendFormattedError("[SWDL_DIAG] file data for the complete module %Xh dropped", module->getModuleId());
        return 1;
    }
    CZyString path = module->getValue(ZySWDLKeys::KEY_SourcePath);
    if (module->getDataObjects().empty())
    {
        if (path.getLength() != 0 && !isAcceptedSourcePath(path))
        {
            scope.sendFormattedError("[SWDL_DIAG] module %Xh: SourcePath %s is not below %s, its data is dropped",
                                     module->getModuleId(), path.getBuffer(), sTempDir);
            mRoot->getErrorMgr().addError(kAccessRights);
            module->setSkip(true);
            return 1;
        }
        SModuleDataObject record;
        record.objectId = -1;
        record.state = SModuleDataObject::WRITING;
        record.sendMode = SModuleDataObject::SEND_CREATE_AND_ACTIVATE;
        record.storage = SModuleDataObject::STORAGE_FILE;
        record.dataObject.type = 1;
        record.dataObject.name = module->getValue(ZySWDLKeys::KEY_Name);
        record.dataObject.moduleId = module->getModuleId();
        record.dataObject.size = 0;
        CZyString const cpu = module->getValue(ZySWDLKeys::KEY_CPU);
        // The Jacinto slave reaches the master's file over the network.
        CZyString const mountPoint = cpu == ZySWDLKeys::VAL_Jacinto ? mConfig.getJacintoPrefix() : CZyString();
        module->setValue(ZySWDLKeys::KEY_MountPoint, mountPoint);
        if (path.getLength() == 0)
        {
            path = getNewTempSourcePathForFile();
            module->setTemporaryName(true);
        }
        module->setValue(ZySWDLKeys::KEY_SourcePath, path);
        module->setFileLimit(fileRoom());
        scope.sendFormattedMessage("[SWDL-DIAG] createDownloadObjectForFile: CPU=%s, mountpoint=%s", cpu.getBuffer(),
                                   mountPoint.getBuffer());
        module->getDataObjects().push_back(record);
    }
    tZyUInt64 const fileBytes = module->getFileBytes() + container.getSize();
    if (fileBytes > module->getFileLimit())
    {
        // A stream that inflates without end would fill the RAM file system.
        scope.sendFormattedError("[SWDL_DIAG] module %Xh: its file %s would pass %llu bytes, the module is dropped",
                                 module->getModuleId(), path.getBuffer(),
                                 static_cast<unsigned long long>(module->getFileLimit()));
        mRoot->getErrorMgr().addError(kNoDiskSpace);
        mRoot->moduleHandlerErrorOccured();
        module->setSkip(true);
        // The file is partial, and the first write truncated a given one.
        deleteFileOf(*module);
        return 1;
    }
    module->setFileBytes(fileBytes);
    module->setLastBlock(container.getBlockCount());
    module->setBytesReceived(module->getBytesReceived() + container.getSize() + kHeaderSize);
    scope.sendFormattedMessage("[SWDL_MODULEHANDLER] We have to write temp file for MID %Xh to %s",
                               module->getModuleId(), path.getBuffer());
    queue(new CFileBlockStreamer(path, copyOf(payloadOf(container), container.getSize())));
    if (module->isComplete())
    {
        scope.sendFormattedMessage("[SWDL-DIAG] We have to close file  %s", path.getBuffer());
        queue(new CFileBlockStreamer(module->getModuleId(), path, false));
    }
    return 1;
}

tZyUInt32 CHeaderModuleHandler::addStreamDataToModule(CSwdlDataContainer const& container)
{
    CZyTraceScope scope(sStreamDef);
    CHeaderModule* const module = findModule(container.getModuleId());
    if (module == nullptr || module->getSkip())
    {
        return module != nullptr ? 1 : 0;
    }
    scope.sendFormattedMessage("[SWDL_DIAG] addStreamDataToModule: new stream data for module %s",
                               module->getValue(ZySWDLKeys::KEY_Name).getBuffer());
    tZyUInt8 const* const payload = payloadOf(container);
    tZyUInt32 const length = payload != nullptr ? container.getSize() : 0;
    bool const areaSize = module->isAvailableKey(ZySWDLKeys::KEY_AreaSize);
    bool const collecting = module->getValue(ZySWDLKeys::KEY_CollectBeforeProcessing) == ZySWDLKeys::VAL_yes;
    if (collecting)
    {
        if (module->getDataObjects().empty())
        {
            SModuleDataObject record = makeStreamRecord(*module);
            record.state = SModuleDataObject::COLLECTING;
            record.dataObject.size =
                areaSize ? CGSwdlToolbox::hexStringToUInt(module->getValue(ZySWDLKeys::KEY_AreaSize)) : length;
            scope.sendFormattedMessage("       ----> dataSize is %d", static_cast<int>(record.dataObject.size));
            module->getDataObjects().push_back(record);
            module->setCollected(0);
        }
        SModuleDataObject& first = module->getDataObjects().front();
        CZyBuffer& data = first.dataObject.data;
        tZyUInt32 const collected = module->getCollected();
        if (length > 0 && first.state == SModuleDataObject::COLLECTING)
        {
            // The buffer grows ahead of the data, so a module of many
            // containers is not copied once per container.
            tZyUInt64 const needed = static_cast<tZyUInt64>(collected) + length;
            if (needed > 0xFFFFFFFFull)
            {
                scope.sendFormattedError("[SWDL_DIAG] addStreamDataToModule: module %Xh collects more than 4 GiB, its "
                                         "data is dropped",
                                         module->getModuleId());
                mRoot->getErrorMgr().addError(kOutOfMemory);
                module->setSkip(true);
                return 1;
            }
            if (needed > data.getSize())
            {
                tZyUInt64 const doubled = 2ull * data.getSize();
                tZyUInt64 const room = doubled > needed ? doubled : needed;
                data.resize(static_cast<tZyUInt32>(room > 0xFFFFFFFFull ? needed : room));
            }
            data.copyTo(payload, length, collected);
            module->setCollected(collected + length);
        }
    }
    else
    {
        SModuleDataObject record = makeStreamRecord(*module);
        setStreamContent(*module, payload, length, record);
        scope.sendFormattedMessage("       ----> dataSize is %d", static_cast<int>(record.dataObject.size));
        module->getDataObjects().push_back(record);
    }
    module->setLastBlock(container.getBlockCount());
    module->setStreamOffset(module->getStreamOffset() + length);
    module->setBytesReceived(module->getBytesReceived() + container.getSize() + kHeaderSize);

    if (collecting && module->isComplete())
    {
        SModuleDataObject& first = module->getDataObjects().front();
        if (first.state == SModuleDataObject::COLLECTING)
        {
            first.dataObject.data.truncate(module->getCollected());
            if (!areaSize)
            {
                first.dataObject.size = module->getCollected();
            }
            first.state = SModuleDataObject::READY;
            scope.sendFormattedMessage("[SWDL_DIAG] addStreamDataToModule: module %Xh collected %Xh bytes, ready",
                                       module->getModuleId(), module->getCollected());
        }
    }
    return 0;
}

CHeaderModule* CHeaderModuleHandler::findModule(tZyUInt16 moduleId) const
{
    for (CHeaderModule* module : mModules)
    {
        if (module != nullptr && module->getModuleId() == moduleId)
        {
            return module;
        }
    }
    return nullptr;
}

CHeaderModule* CHeaderModuleHandler::findModuleAwaitingSelection() const
{
    for (CHeaderModule* module : mModules)
    {
        if (module != nullptr && module->getSelectiveState() == CHeaderModule::SELECTIVE_AWAITING)
        {
            return module;
        }
    }
    return nullptr;
}

bool CHeaderModuleHandler::isConditionFinished() const
{
    CZyString const condition = mRoot->getExecutionCondition();
    for (CHeaderModule* module : mModules)
    {
        if (module != nullptr && module->matchesExecutionCondition(condition))
        {
            return false;
        }
    }
    return true;
}

void CHeaderModuleHandler::deleteFileOf(CHeaderModule const& module)
{
    CZyString const path = module.getValue(ZySWDLKeys::KEY_SourcePath);
    if (path.getLength() != 0)
    {
        queue(new CFileBlockStreamer(path));
    }
}

void CHeaderModuleHandler::clearModules()
{
    CZyTraceScope scope(sClearDef);
    for (CHeaderModule* module : mModules)
    {
        if (module == nullptr)
        {
            continue;
        }
        bool hasFile = false;
        for (SModuleDataObject const& record : module->getDataObjects())
        {
            hasFile = hasFile || record.storage == SModuleDataObject::STORAGE_FILE;
        }
        // The objects on the slaves stay; their next initialise logs them.
        if (hasFile && module->hasTemporaryName())
        {
            scope.sendFormattedMessage("[SWDL_DIAG] clearModules: delete %s",
                                       module->getValue(ZySWDLKeys::KEY_SourcePath).getBuffer());
            deleteFileOf(*module);
        }
        delete module;
    }
    mModules.clear();
}

// The job creator: data objects into jobs by tag.
#include <swdl_common/GSwdlJobCreator.hpp>
#include <swdl_common/ZySWDLBaseData.hpp>
#include <swdl_common/ZySWDLDevice.hpp>
#include <swdl_common/ZySWDLJobBase.hpp>
#include <swdl_common/ZySWDLJobClassTable.hpp>
#include <swdl_common/ZySWDLJobCreatorBase.hpp>
#include <swdl_common/ZySWDLModuleList.hpp>

#include "SwdlTrace.hpp"

#include <memory>
#include <string>

namespace
{
#define JC_SCOPE SWDL_SCOPE_PREFIX "CZySWDLJobCreatorBase"
CZyTraceScopeDef sCreateDef(JC_SCOPE, "create4NewDataObject");
CZyTraceScopeDef sJobDef(JC_SCOPE, "createJob");
CZyTraceScopeDef sStartDef(JC_SCOPE, "start");
CZyTraceScopeDef sFactoryDef(SWDL_SCOPE_PREFIX "CGSwdlJobCreator", "createJob");

char const* const kErrorJob = "CZyJobError";
// What an object that got no job at all reports.
tZyUInt16 const kNoJobError = 0x120E;

std::string bytesOf(CZyString const& s)
{
    return std::string(s.getBuffer(), s.getByteLength());
}

bool startsWith(std::string const& text, char const* prefix)
{
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}
} // namespace

CGSwdlJobCreator::~CGSwdlJobCreator() {}

CZySWDLJobBase* CGSwdlJobCreator::createJob(tFactory factory, CZyString const& name, IZySWDLBaseData* dataObject,
                                            CZySWDLDeviceController* controller)
{
    CZySWDLJobBase* job = nullptr;
    if (factory != nullptr)
    {
        std::unique_ptr<CGSwdlJobCreator> const config(factory());
        if (config)
        {
            job = config->createJob(name, dataObject, controller);
        }
    }
    if (job == nullptr)
    {
        CZyTraceScope(sFactoryDef).sendFormattedError("[SWDL] Could not create for %s", name.getBuffer());
        job = CZySWDLJobClassTable::create(kErrorJob, dataObject, controller, SZySWDLJobArgs());
    }
    return job;
}

CZySWDLJobCreatorBase::CZySWDLJobCreatorBase(CZySWDLDeviceController* controller, CGSwdlJobCreator::tFactory factory)
    : CZySWDLComponentBase(), mController(controller), mFactory(factory), mModuleList(nullptr)
{
}

CZySWDLJobCreatorBase::~CZySWDLJobCreatorBase() {}

void CZySWDLJobCreatorBase::start()
{
    CZyTraceScope scope(sStartDef);
    char const* const stars = "*********************************************************************";
    scope.sendMessage(stars);
    scope.sendMessage("                     Statistic of ModuleList                         ");
    scope.sendMessage("---------------------------------------------------------------------");
    TZyVector<CZyString> const ids =
        mModuleList != nullptr ? mModuleList->getDeviceIdentifierList() : TZyVector<CZyString>();
    scope.sendFormattedMessage("Updatable devices: %d ", static_cast<int>(ids.size()));
    for (unsigned i = 0; i < ids.size(); ++i)
    {
        scope.sendFormattedMessage("Name %d :  %s", static_cast<int>(i), ids[i].getBuffer());
        CZySWDLDevice const* const device = mModuleList->getDevice(ids[i]);
        if (device != nullptr)
        {
            scope.sendFormattedMessage("Type %d : %d", static_cast<int>(i),
                                       static_cast<int>(device->getHardwareType()));
        }
        scope.sendFormattedMessage("Found Modules in %d: %d", static_cast<int>(i),
                                   static_cast<int>(mModuleList->getModuleCount(ids[i])));
    }
    scope.sendMessage(stars);
    CZySWDLComponentBase::finish();
}

void CZySWDLJobCreatorBase::processEvent(CZySWDLDataObjectAddedEvent const& event)
{
    create4NewDataObject(event.getData());
}

void CZySWDLJobCreatorBase::create4NewDataObject(IZySWDLBaseData* dataObject)
{
    if (dataObject == nullptr)
    {
        return;
    }
    CZyTraceScope scope(sCreateDef);
    CZyString tag = dataObject->getTargetTag();
    scope.sendFormattedMessage("Got DataObject with name %s", tag.getBuffer());
    std::string const tagBytes = bytesOf(tag);
    if (startsWith(tagBytes, "tmp") || startsWith(tagBytes, "TMP"))
    {
        // The module's tag is the first six characters of the name, or the
        // whole of a shorter name.
        std::string const name = bytesOf(dataObject->getName());
        tag = CZyString(name.substr(0, 6).c_str());
        CZyString const targetPath = dataObject->getTargetPath();
        CZyString const targetTag = dataObject->getTargetTag();
        CZyString const path = dataObject->getPath();
        CZyString const fullPath = dataObject->getFullPath();
        scope.sendFormattedMessage(
            "Name        = %s\nTargetPath    = %s\nTag = %s\nDir    = %s\n==> Module=%s: data object@%s...",
            name.c_str(), targetPath.getBuffer(), targetTag.getBuffer(), path.getBuffer(), tag.getBuffer(),
            fullPath.getBuffer());
    }
    std::vector<CZySWDLJobBase*> jobs;
    createJob(tag, dataObject, mController, jobs);
    for (CZySWDLJobBase* job : jobs)
    {
        CZyString const fullPath = job->getDataObject()->getFullPath();
        scope.sendFormattedMessage("[SWDL Control] addJob: Following Job added to end of list: %s",
                                   fullPath.getBuffer());
        CZySWDLJobAddedEvent::create(job)->send();
    }
}

tZyUInt32 CZySWDLJobCreatorBase::getJobCount(CZyString const& tag)
{
    std::string const t = bytesOf(tag);
    if (t.size() > 3 && t.find('_') != std::string::npos)
    {
        return 1;
    }
    if (startsWith(t, "IOC") || startsWith(t, "EE") || startsWith(t, "ADR") || startsWith(t, "FDC"))
    {
        return 3;
    }
    if (startsWith(t, "DVD") || startsWith(t, "MOSTFINALMODULE") || startsWith(t, "MOSTINITMODULE"))
    {
        return 2;
    }
    return 1;
}

void CZySWDLJobCreatorBase::createJob(CZyString const& tag, IZySWDLBaseData* dataObject,
                                      CZySWDLDeviceController* controller, std::vector<CZySWDLJobBase*>& jobs)
{
    CZyTraceScope scope(sJobDef);
    tZyUInt32 const count = getJobCount(tag);
    dataObject->setJobCount(static_cast<tZyUInt8>(count));
    static char const* const kActions[] = {"ERASE", "FLASH", "VERIFY"};
    tZyUInt32 built = 0;
    for (tZyUInt32 i = 0; i < count; ++i)
    {
        CZyString name = tag;
        if (count > 1)
        {
            name = tag + "_" + kActions[i];
        }
        CZyString const objectName = dataObject->getName();
        CZyString const targetPath = dataObject->getTargetPath();
        CZyString const targetTag = dataObject->getTargetTag();
        CZyString const path = dataObject->getPath();
        CZyString const fullPath = dataObject->getFullPath();
        CZySWDLJobBase* job = CGSwdlJobCreator::createJob(mFactory, name, dataObject, controller);
        if (job != nullptr)
        {
            scope.sendFormattedMessage("[SWDL Core] JobCeator Base: Jobs created for tag %s", name.getBuffer());
            scope.sendFormattedMessage("[SWDL Core] JobCeator Base: Name=%s, TargetPath=%s, Tag=%s, Dir=%s ==> "
                                       "Module=%s: data object@%s...",
                                       objectName.getBuffer(), targetPath.getBuffer(), targetTag.getBuffer(),
                                       path.getBuffer(), name.getBuffer(), fullPath.getBuffer());
        }
        else
        {
            scope.sendFormattedError("[SWDL Core] JobCeatorBase: No jobs created for tag %s", name.getBuffer());
            scope.sendFormattedError("[SWDL Core] JobCeatorBase: Unable to create job: Name=%s, TargetPath=%s, "
                                     "Tag=%s, Dir=%s, FullPath=%s ==> Module=%s: data object@%s...",
                                     objectName.getBuffer(), targetPath.getBuffer(), targetTag.getBuffer(),
                                     path.getBuffer(), fullPath.getBuffer(), name.getBuffer(), fullPath.getBuffer());
            job = CZySWDLJobClassTable::create(kErrorJob, dataObject, controller, SZySWDLJobArgs());
            if (job != nullptr)
            {
                scope.sendFormattedError("[SWDL Core] JobCeatorBase: Use ErrorJob for tag %s", name.getBuffer());
            }
            else
            {
                scope.sendError("[SWDL Core] PANIC: JobCeatorBase could not even create ErrorJob!!!!");
            }
        }
        if (job != nullptr)
        {
            jobs.push_back(job);
            ++built;
        }
    }
    if (built < count)
    {
        // The counter promises only the jobs that exist, and the missing
        // ones are an error of the object: reported with its last job, or
        // at once when it has none.
        dataObject->setJobCount(static_cast<tZyUInt8>(built));
        dataObject->finish(kNoJobError);
    }
}

// The controller base: the update's modules, the status sessions and the
// retirement of data objects deleted while in use.
#include <swdl_slave/ZySWDLControllerBase.hpp>

#include <swdl_common/ZySWDLBaseData.hpp>
#include <swdl_common/ZySWDLComponentBase.hpp>
#include <swdl_common/ZySWDLDataHandler.hpp>

#include <corekit/ZyAssert.hpp>
#include <runtime/ZyTypedEvent.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

// Posted to the own thread after a data-handler answer: the handler has
// counted the answer by the time it arrives, whichever consumer ran first.
class CZySWDLRetireSweepEvent : public TZyTypedEvent<CZySWDLRetireSweepEvent>
{
public:
    static inline CZyClassID const sClassID{"CZySWDLRetireSweepEvent"};
};

namespace
{
#define CB_SCOPE "platform_devctrl_collect_swdl_CZySWDLControllerBase"
CZyTraceScopeDef sStartNextDef(CB_SCOPE, "startNextComponent");
CZyTraceScopeDef sFinishedDef(CB_SCOPE, "processFinishedEvent");
CZyTraceScopeDef sProgressDef("platform_devctrl_collect_swdl_CZySWDLDeviceController", "processEvent");
CZyTraceScopeDef sRetireDef(CB_SCOPE, "retire");
CZyTraceScopeDef sCleanUpDef(CB_SCOPE, "cleanUp");

char const* const kDataHandlerName = "SWDLDevCtrlDataHandler";
} // namespace

CZySWDLControllerBase::CZySWDLControllerBase()
    : CZyComponent(), CSGSwdlStub(), mComponents(), mReserved16(500), mTimer(*this, ""), mSpare(0), mModuleList(),
      mText(), mDataObjects(), mStatusSessions(), mFlagA(0), mFlagB(0), mRetired(), mSweepPosted(false), mDataHandler()
{
    CZySWDLComponentFinishedEvent::addListener(*this);
    CZySWDLDataObjectProgressEvent::addListener(*this);
    CZySWDLDataHandlerEvent::addListener(*this);
    CZySWDLRetireSweepEvent::addListener(*this);
}

CZySWDLControllerBase::~CZySWDLControllerBase()
{
    CZySWDLComponentFinishedEvent::removeListener(*this);
    CZySWDLDataObjectProgressEvent::removeListener(*this);
    CZySWDLDataHandlerEvent::removeListener(*this);
    CZySWDLRetireSweepEvent::removeListener(*this);
    mTimer.stop();
    // The modules first: their queues end the running jobs and delete the
    // pending ones, which still hand their objects a result.
    for (void* p : mComponents)
    {
        CZySWDLComponentBase* const component = static_cast<CZySWDLComponentBase*>(p);
        if (component != nullptr)
        {
            component->cleanUp();
            delete component;
        }
    }
    mComponents.clear();
    for (SDataObjectEntry& entry : mDataObjects)
    {
        delete entry.dataObject;
    }
    mDataObjects.clear();
    for (SRetired& r : mRetired)
    {
        delete r.dataObject;
    }
    mRetired.clear();
    // The objects withdrew from the handler; it goes last.
    mDataHandler.reset();
}

void CZySWDLControllerBase::startNextComponent()
{
    CZyTraceScope scope(sStartNextDef);
    if (!mComponents.empty())
    {
        CZySWDLComponentBase* const component = static_cast<CZySWDLComponentBase*>(mComponents[0]);
        if (component == nullptr)
        {
            doAssert(135, "CZySWDLControllerBase", "startNextComponent: no component");
            return;
        }
        scope.sendMessage("Starting next component");
        component->start();
        return;
    }
    scope.sendMessage("UPD done and finished");
    mTimer.stop();
    cleanUp();
}

void CZySWDLControllerBase::processFinishedEvent(CZySWDLComponentFinishedEvent const& event)
{
    CZySWDLComponentBase* const component = event.getData();
    if (component == nullptr)
    {
        return;
    }
    CZyTraceScope(sFinishedDef).sendFormattedMessage("component %u finished", component->getComponentId());
    int const index = mComponents.find(static_cast<void*>(component));
    if (index >= 0)
    {
        mComponents.erase(index);
        delete component;
    }
    startNextComponent();
}

void CZySWDLControllerBase::processDataObjectProgressEvent(CZySWDLDataObjectProgressEvent const& event)
{
    CZySWDLDataObjectProgressEventData const& data = event.getData();
    CZyTraceScope(sProgressDef)
        .sendFormattedMessage("[SWDL DeviceController] finishDataObjectCollection: objectID=%d",
                              static_cast<int>(data.objectId));
    SGSwdl::DataObjectInfo info;
    info.objectId = static_cast<tZyInt32>(data.objectId);
    info.errorCode = data.errorCode;
    info.reserved = data.reserved;
    info.progress = data.progress;
    info.finished = data.finished != 0;
    info.progressReport = data.progressReport != 0;
    informSessions(info, "[SWDL DeviceController] finishDataObject: found %d notified clients",
                   "[SWDL DeviceController] finishDataObject: notify client session 0x%x");
    if (data.finished == 0)
    {
        return;
    }
    // The final report: the object's last job is gone.
    for (SDataObjectEntry& entry : mDataObjects)
    {
        if (entry.dataObject != nullptr && entry.dataObject->getObjectID() == data.objectId)
        {
            entry.inUse = false;
        }
    }
    bool retiredOne = false;
    for (SRetired& r : mRetired)
    {
        if (r.objectId == data.objectId && r.inUse)
        {
            r.inUse = false;
            retiredOne = true;
        }
    }
    if (retiredOne)
    {
        sweepRetired();
    }
}

void CZySWDLControllerBase::informSessions(SGSwdl::DataObjectInfo const& info, char const* countTrace,
                                           char const* sessionTrace)
{
    CZyTraceScope scope(sProgressDef);
    if (countTrace != nullptr)
    {
        scope.sendFormattedMessage(countTrace, static_cast<int>(mStatusSessions.size()));
    }
    for (SSessionEntry const& session : mStatusSessions)
    {
        scope.sendFormattedMessage(sessionTrace, static_cast<unsigned>(session.sessionId));
        addActiveSession(session.sessionId);
    }
    informationCurrentObjectStatus(info);
    clearActiveSessions();
}

void CZySWDLControllerBase::processTimerEvent(CZyTimerEvent const& event)
{
    // Nothing is timed yet: the timer is only stopped.
    (void)(event.getTimer() == &mTimer);
}

void CZySWDLControllerBase::cleanUp()
{
    CZyTraceScope(sCleanUpDef).sendMessage("cleanUp");
    for (void* p : mComponents)
    {
        static_cast<CZySWDLComponentBase*>(p)->cleanUp();
    }
    while (!mComponents.empty())
    {
        CZySWDLComponentBase* const component = static_cast<CZySWDLComponentBase*>(mComponents[0]);
        mComponents.erase(0);
        delete component;
    }
    mFlagA = 0;
    mFlagB = 0;
}

CZySWDLDataHandler* CZySWDLControllerBase::getDataHandler()
{
    if (!mDataHandler)
    {
        mDataHandler.reset(new CZySWDLDataHandler(kDataHandlerName));
    }
    return mDataHandler.get();
}

bool CZySWDLControllerBase::hasPendingFileOperations(IZySWDLBaseData* object)
{
    return mDataHandler && mDataHandler->getPendingOperations(object) > 0;
}

void CZySWDLControllerBase::retire(SDataObjectEntry const& entry)
{
    if (entry.dataObject == nullptr)
    {
        return;
    }
    tZyUInt32 const id = entry.dataObject->getObjectID();
    if (!entry.inUse && !hasPendingFileOperations(entry.dataObject))
    {
        delete entry.dataObject;
        return;
    }
    CZyTraceScope(sRetireDef)
        .sendFormattedMessage("[SWDL DeviceController] data object %Xh is in use: destroyed when its jobs and file "
                              "operations are done",
                              id);
    mRetired.push_back(SRetired{entry.dataObject, id, entry.inUse});
}

void CZySWDLControllerBase::sweepRetired()
{
    for (int i = static_cast<int>(mRetired.size()) - 1; i >= 0; --i)
    {
        SRetired const r = mRetired[static_cast<std::size_t>(i)];
        if (!r.inUse && !hasPendingFileOperations(r.dataObject))
        {
            mRetired.erase(i);
            CZyTraceScope(sRetireDef)
                .sendFormattedMessage("[SWDL DeviceController] retired data object %Xh destroyed", r.objectId);
            delete r.dataObject;
        }
    }
}

void CZySWDLControllerBase::processEvent(CZySWDLDataHandlerEvent const&)
{
    if (!mRetired.empty() && !mSweepPosted)
    {
        mSweepPosted = true;
        (new CZySWDLRetireSweepEvent())->send();
    }
}

void CZySWDLControllerBase::processEvent(CZySWDLRetireSweepEvent const&)
{
    mSweepPosted = false;
    sweepRetired();
}

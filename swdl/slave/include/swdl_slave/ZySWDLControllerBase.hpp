#ifndef SWDL_SLAVE_ZYSWDLCONTROLLERBASE_HPP
#define SWDL_SLAVE_ZYSWDLCONTROLLERBASE_HPP

// The base of the device controller, the component that serves SGSwdl on a
// core: the modules of the update (job creator, update handler), started one
// after the other as each reports that it finished; the data objects the
// controller created; the master's status sessions, each told the progress
// and result of every data object.
//
// A data object that the master deletes while it is in use (activated and
// its final report not yet here, or a file operation of the data handler
// outstanding) leaves the collection at once and is retired: it is
// destroyed when its final report has arrived and its file operations are
// answered. Everything here runs in the controller's service thread; the
// reports come as events, also from job executor threads.
#include <swdl_common/ZySWDLEvents.hpp>
#include <swdl_common/ZySWDLModuleList.hpp>

#include <interfaces/SGSwdlStub.hpp>

#include <model/ZyComponent.hpp>
#include <runtime/ZyTimer.hpp>

#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>
#include <corekit/ZyVector.hpp>

#include <memory>

class CZySWDLComponentBase;
class CZySWDLDataHandler;
class IZySWDLBaseData;
class CZySWDLRetireSweepEvent;

class CZySWDLControllerBase : public CZyComponent,
                              public CSGSwdlStub,
                              public IZySWDLComponentFinishedEventConsumer,
                              public IZyTimerConsumer,
                              public IZySWDLDataObjectProgressEventConsumer,
                              public IZySWDLDataHandlerEventConsumer,
                              public IZyTypedEventConsumer<CZySWDLRetireSweepEvent>
{
public:
    struct SDataObjectEntry
    {
        IZySWDLBaseData* dataObject = nullptr; // owned
        SGSwdl::DataObjectInfo info;
        // Activated and its final report not yet arrived.
        bool inUse = false;
    };
    struct SSessionEntry
    {
        SGSwdl::DataObjectInfo description; // nothing reads it
        tZyInt32 sessionId = -1;
    };

    CZySWDLControllerBase();
    // The modules still in the list get their cleanUp and are deleted, then
    // the data objects (retired ones too), then the data handler.
    ~CZySWDLControllerBase() override;

    virtual void processFinishedEvent(CZySWDLComponentFinishedEvent const& event);
    virtual void processDataObjectProgressEvent(CZySWDLDataObjectProgressEvent const& event);
    virtual void processTimerEvent(CZyTimerEvent const& event);
    virtual void cleanUp();

    void startNextComponent();
    CZySWDLModuleList& getModuleList() { return mModuleList; }
    TZyVector<void*> const& getComponents() const { return mComponents; }
    TZyVector<SDataObjectEntry> const& getDataObjects() const { return mDataObjects; }
    TZyVector<SSessionEntry> const& getStatusSessions() const { return mStatusSessions; }
    tZyUInt32 getRetiredCount() const { return static_cast<tZyUInt32>(mRetired.size()); }

    // The event interfaces, each handing over to its handler above.
    using CSGSwdlStub::processEvent;
    void processEvent(CZySWDLComponentFinishedEvent const& event) override { processFinishedEvent(event); }
    void processEvent(CZySWDLDataObjectProgressEvent const& event) override { processDataObjectProgressEvent(event); }
    void processEvent(CZyTimerEvent const& event) override { processTimerEvent(event); }
    void processEvent(CZySWDLDataHandlerEvent const& event) override;
    void processEvent(CZySWDLRetireSweepEvent const& event) override;

protected:
    // The process's data handler "SWDLDevCtrlDataHandler", made on first use
    // in the service thread.
    CZySWDLDataHandler* getDataHandler();
    // Hands the object of a removed entry to destruction: at once when it is
    // not in use, else when it is no longer.
    void retire(SDataObjectEntry const& entry);
    // Sends informationCurrentObjectStatus with info to every status
    // session, tracing their number (countTrace, may be null) and each.
    void informSessions(SGSwdl::DataObjectInfo const& info, char const* countTrace, char const* sessionTrace);

    TZyVector<void*> mComponents; // CZySWDLComponentBase*, owned; the first runs
    tZyUInt16 mReserved16;
    CZyTimer mTimer;
    tZyUInt32 mSpare;
    CZySWDLModuleList mModuleList;
    CZyString mText;
    TZyVector<SDataObjectEntry> mDataObjects;
    TZyVector<SSessionEntry> mStatusSessions;
    tZyUInt8 mFlagA;
    tZyUInt8 mFlagB;

private:
    // Destroys the retired objects that are no longer in use.
    void sweepRetired();
    bool hasPendingFileOperations(IZySWDLBaseData* object);

    struct SRetired
    {
        IZySWDLBaseData* dataObject;
        tZyUInt32 objectId;
        bool inUse;
    };
    TZyVector<SRetired> mRetired;
    bool mSweepPosted;
    std::unique_ptr<CZySWDLDataHandler> mDataHandler;
};

#endif

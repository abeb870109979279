#ifndef SWDL_COMMON_ZYSWDLJOBCREATORBASE_HPP
#define SWDL_COMMON_ZYSWDLJOBCREATORBASE_HPP

// The job creator, a module of the device controller: every new data object
// (CZySWDLDataObjectAddedEvent) becomes one to three jobs by its tag (IOC:
// IOC_ERASE, IOC_FLASH, IOC_VERIFY), each built by the program's factory,
// and is posted in that order as CZySWDLJobAddedEvents. An object for which
// nothing can be built gets the error job. The object's job counter holds
// the number of jobs built; an object that got none at all reports 0x120E.
#include <swdl_common/GSwdlJobCreator.hpp>
#include <swdl_common/ZySWDLComponentBase.hpp>
#include <swdl_common/ZySWDLEvents.hpp>

#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>

#include <vector>

class CZySWDLModuleList;

class CZySWDLJobCreatorBase : public CZySWDLComponentBase, public IZySWDLDataObjectAddedEventConsumer
{
public:
    // factory: the program's temporary configurations.
    CZySWDLJobCreatorBase(CZySWDLDeviceController* controller, CGSwdlJobCreator::tFactory factory);
    ~CZySWDLJobCreatorBase() override;

    // Traces the module-list statistic, then finishes the component.
    void start() override;
    void processEvent(CZySWDLDataObjectAddedEvent const& event) override;

    void create4NewDataObject(IZySWDLBaseData* dataObject);
    void createJob(CZyString const& tag, IZySWDLBaseData* dataObject, CZySWDLDeviceController* controller,
                   std::vector<CZySWDLJobBase*>& jobs);
    static tZyUInt32 getJobCount(CZyString const& tag);

    // The controller's module list for the statistic (null: none).
    void setModuleList(CZySWDLModuleList const* list) { mModuleList = list; }

private:
    CZySWDLDeviceController* mController;
    CGSwdlJobCreator::tFactory mFactory;
    CZySWDLModuleList const* mModuleList;
};

#endif

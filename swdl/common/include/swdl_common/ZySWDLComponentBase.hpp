#ifndef SWDL_COMMON_ZYSWDLCOMPONENTBASE_HPP
#define SWDL_COMMON_ZYSWDLCOMPONENTBASE_HPP

// A module of the device controller (job creator, update handler). Each
// takes the next process-wide component id (the first 0); ids are never
// reused.
#include <corekit/ZyTypes.hpp>

class CZySWDLComponentBase
{
public:
    CZySWDLComponentBase();
    virtual ~CZySWDLComponentBase();
    CZySWDLComponentBase(CZySWDLComponentBase const&) = delete;
    CZySWDLComponentBase& operator=(CZySWDLComponentBase const&) = delete;

    virtual void start();
    // Sends a CZySWDLComponentFinishedEvent with this component.
    virtual void finish();
    virtual void cleanUp();

    tZyUInt16 getComponentId() const { return mComponentId; }

private:
    tZyUInt16 mComponentId;
};

#endif

#ifndef SWDL_COMMON_GSWDLJOBCREATOR_HPP
#define SWDL_COMMON_GSWDLJOBCREATOR_HPP

// The job factory's interface: one job for a job name (a tag, or tag "_"
// action). A program's configuration implements it (the slave's
// CPSwdlDevCtrlConfig); the job creator asks a temporary configuration per
// name, made by the program's factory function.
#include <corekit/ZyString.hpp>

class CZySWDLDeviceController;
class CZySWDLJobBase;
class IZySWDLBaseData;

class CGSwdlJobCreator
{
public:
    // A new temporary configuration of the program.
    typedef CGSwdlJobCreator* (*tFactory)();

    virtual ~CGSwdlJobCreator();
    // The job of name, never null unless not even the error job can be built.
    virtual CZySWDLJobBase* createJob(CZyString const& name, IZySWDLBaseData* dataObject,
                                      CZySWDLDeviceController* controller) = 0;

    // Asks a temporary configuration made by factory and destroys it; when
    // it gave no job, an error job ("CZyJobError"), or null when that
    // cannot be built either.
    static CZySWDLJobBase* createJob(tFactory factory, CZyString const& name, IZySWDLBaseData* dataObject,
                                     CZySWDLDeviceController* controller);
};

#endif

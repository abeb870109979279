// The head unit's job classes in the class table, the error job first.
#include <swdljobs/SwdlHeadUnitJobs.hpp>
#include <swdljobs/ZyDelayJob.hpp>
#include <swdljobs/ZyFlashJobErase.hpp>
#include <swdljobs/ZyFlashJobProgram.hpp>
#include <swdljobs/ZyJobDeviceControl.hpp>
#include <swdljobs/ZyJobEnvControl.hpp>
#include <swdljobs/ZyJobErase.hpp>
#include <swdljobs/ZyJobError.hpp>
#include <swdljobs/ZyJobFileCopy.hpp>
#include <swdljobs/ZyJobIOC.hpp>
#include <swdljobs/ZyJobIplUpdate.hpp>
#include <swdljobs/ZyJobNORFlashJacinto.hpp>
#include <swdljobs/ZyJobNoOperation.hpp>
#include <swdljobs/ZyJobStartApp.hpp>
#include <swdljobs/ZyJobSwdlRpmJob.hpp>
#include <swdljobs/ZyScriptJob.hpp>

#include <swdl_common/ZySWDLJobClassTable.hpp>

namespace
{
template <class J> CZySWDLJobBase* createPlain(IZySWDLBaseData* o, CZySWDLDeviceController*, SZySWDLJobArgs const&)
{
    return new J(o, 0);
}

CZySWDLJobBase* createFileCopy(IZySWDLBaseData* o, CZySWDLDeviceController*, SZySWDLJobArgs const& args)
{
    return new CZyJobFileCopy(o, 0, args.text);
}
} // namespace

void registerSwdlHeadUnitJobs()
{
    CZySWDLJobClassTable::add("CZyJobError", &createPlain<CZyJobError>);
    CZySWDLJobClassTable::add("CZyJobNoOperation", &createPlain<CZyJobNoOperation>);
    CZySWDLJobClassTable::add("CZyJobDeviceControl", &createPlain<CZyJobDeviceControl>);
    CZySWDLJobClassTable::add("CZyJobFileCopy", &createFileCopy);
    CZySWDLJobClassTable::add("CZyJobErase", &createPlain<CZyJobErase>);
    CZySWDLJobClassTable::add("CZyDelayJob", &createPlain<CZyDelayJob>);
    CZySWDLJobClassTable::add("CZyJobEnvControl", &createPlain<CZyJobEnvControl>);
    CZySWDLJobClassTable::add("CZyFlashJobErase", &createPlain<CZyFlashJobErase>);
    CZySWDLJobClassTable::add("CZyFlashJobProgram", &createPlain<CZyFlashJobProgram>);
    // The second core's NOR jobs and its loader update.
    CZySWDLJobClassTable::add("CZyJobNORFlashJacintoErase", &createPlain<CZyJobNORFlashJacintoErase>);
    CZySWDLJobClassTable::add("CZyJobNORFlashJacintoProgram", &createPlain<CZyJobNORFlashJacintoProgram>);
    CZySWDLJobClassTable::add("CZyJobIplUpdate", &createPlain<CZyJobIplUpdate>);
    // Jobs that start programs.
    CZySWDLJobClassTable::add("CZyJobSwdlRpmJob", &createPlain<CZyJobSwdlRpmJob>);
    CZySWDLJobClassTable::add("CZyScriptJob", &createPlain<CZyScriptJob>);
    CZySWDLJobClassTable::add("CZyJobStartApp", &createPlain<CZyJobStartApp>);
    CZySWDLJobClassTable::add("CZyJobIOCIdent", &createPlain<CZyJobIOCIdent>);
    CZySWDLJobClassTable::add("CZyJobIOCErase", &createPlain<CZyJobIOCErase>);
    CZySWDLJobClassTable::add("CZyJobIOCProgram", &createPlain<CZyJobIOCProgram>);
    CZySWDLJobClassTable::add("CZyJobIOCVerify", &createPlain<CZyJobIOCVerify>);
    CZySWDLJobClassTable::add("CZyJobIOCActivateDeactivate", &createPlain<CZyJobIOCActivateDeactivate>);
}

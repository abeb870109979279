// The peripheral job classes in the class table.
#include <swdlperiph/SiriusXMFileReceive.hpp>
#include <swdlperiph/SwdlPeripheralJobs.hpp>
#include <swdlperiph/ZySaturnDABFlashFile.hpp>
#include <swdlperiph/ZySaturnFileReceive.hpp>
#include <swdlperiph/ZySaturnFlashFile.hpp>
#include <swdlperiph/ZySaturnHDFlashFile.hpp>
#include <swdlperiph/ZyJobUbloxGps.hpp>

#include <swdl_common/ZySWDLJobClassTable.hpp>

namespace
{
template <class J> CZySWDLJobBase* createPlain(IZySWDLBaseData* o, CZySWDLDeviceController*, SZySWDLJobArgs const&)
{
    return new J(o, 0);
}

CZySWDLJobBase* createGps(IZySWDLBaseData* o, CZySWDLDeviceController*, SZySWDLJobArgs const& args)
{
    return new CZyJobUbloxGps(o, 0, args.device1, args.device2);
}
} // namespace

void registerSwdlPeripheralJobs()
{
    CZySWDLJobClassTable::add("CZySaturnFileReceive", &createPlain<CZySaturnFileReceive>);
    CZySWDLJobClassTable::add("CSiriusXMFileReceive", &createPlain<CSiriusXMFileReceive>);
    CZySWDLJobClassTable::add("CZySaturnFlashFile", &createPlain<CZySaturnFlashFile>);
    CZySWDLJobClassTable::add("CZySaturnHDFlashFile", &createPlain<CZySaturnHDFlashFile>);
    CZySWDLJobClassTable::add("CZySaturnDABFlashFile", &createPlain<CZySaturnDABFlashFile>);
    CZySWDLJobClassTable::add("CZyJobUbloxGps", &createGps);
}

// The peripheral job classes in the class table.
#include <swdlperiph/SiriusXMFileReceive.hpp>
#include <swdlperiph/SiriusXMFlashFile.hpp>
#include <swdlperiph/SwdlPeripheralJobs.hpp>
#include <swdlperiph/ZyJobCaymanHdDmbUpdate.hpp>
#include <swdlperiph/ZyJobDMB.hpp>
#include <swdlperiph/ZySaturnDABFlashFile.hpp>
#include <swdlperiph/ZySaturnFileReceive.hpp>
#include <swdlperiph/ZySaturnFlashFile.hpp>
#include <swdlperiph/ZySaturnHDFlashFile.hpp>
#include <swdlperiph/ZyJobDiagnosisController.hpp>
#include <swdlperiph/ZyJobFmVicsController.hpp>
#include <swdlperiph/ZyJobOnOffController.hpp>
#include <swdlperiph/ZyJobSPIEepromProgram.hpp>
#include <swdlperiph/ZyJobUbloxGps.hpp>
#include <swdlperiph/ZyJobInicUpdate.hpp>
#include <swdlperiph/ZyJobSiriusUpdate.hpp>
#include <swdlperiph/ZyJobDriveUpdate.hpp>

#include <swdl_common/ZySWDLJobClassTable.hpp>

namespace
{
template <class J> CZySWDLJobBase* createPlain(IZySWDLBaseData* o, CZySWDLDeviceController*, SZySWDLJobArgs const&)
{
    return new J(o, 0);
}

// The tuner chip: the factory's device path, variant and instance.
CZySWDLJobBase* createCayman(IZySWDLBaseData* o, CZySWDLDeviceController*, SZySWDLJobArgs const& a)
{
    return new CZyJobCaymanHdDmbUpdate(o, 0, a.device1, a.chipKind, static_cast<tZyUInt8>(a.flag));
}

// The GPS receiver: its serial port and the driver's device.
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
    CZySWDLJobClassTable::add("CZyJobCaymanHdDmbUpdate", &createCayman);
    CZySWDLJobClassTable::add("CZyJobFmVicsController", &createPlain<CZyJobFmVicsController>);
    CZySWDLJobClassTable::add("CZyJobDiagnosisController", &createPlain<CZyJobDiagnosisController>);
    CZySWDLJobClassTable::add("CZyJobOnOffController", &createPlain<CZyJobOnOffController>);
    CZySWDLJobClassTable::add("CZyJobSPIEepromProgram", &createPlain<CZyJobSPIEepromProgram>);
    CZySWDLJobClassTable::add("CZyJobUbloxGps", &createGps);
    CZySWDLJobClassTable::add("CSiriusXMFlashFile", &createPlain<CSiriusXMFlashFile>);
    CZySWDLJobClassTable::add("CZyJobDMBErase", &createPlain<CZyJobDMBErase>);
    CZySWDLJobClassTable::add("CZyJobDMBFlash", &createPlain<CZyJobDMBFlash>);
    CZySWDLJobClassTable::add("CZyJobDMBVerify", &createPlain<CZyJobDMBVerify>);
    CZySWDLJobClassTable::add("CZyJobInicUpdate", &createPlain<CZyJobInicUpdate>);
    CZySWDLJobClassTable::add("CZyJobSiriusUpdate", &createPlain<CZyJobSiriusUpdate>);
    CZySWDLJobClassTable::add("CZyJobDriveUpdate", &createPlain<CZyJobDriveUpdate>);
}

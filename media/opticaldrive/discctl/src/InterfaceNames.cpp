#include <discctl/InterfaceNames.hpp>

#include "NameTable.hpp"

namespace discctl
{
namespace
{
char const* const kDriveType[] = {"DRIVETYPE_NONE", "DRIVETYPE_INT_SINGLE", "DRIVETYPE_INT_CHANGER",
                                  "DRIVETYPE_EXT_MOST"};
char const* const kDiscType[] = {"DISCTYPE_BD", "DISCTYPE_DVD", "DISCTYPE_CD", "DISCTYPE_INVALID", "DISCTYPE_UNKNOWN"};
char const* const kLoaderStatus[] = {"LOADERSTATUS_IDLE",           "LOADERSTATUS_INSERTING",
                                     "LOADERSTATUS_EJECTING",       "LOADERSTATUS_RETRACTING",
                                     "LOADERSTATUS_TRAY_CHANGE",    "LOADERSTATUS_READY_TO_INSERT",
                                     "LOADERSTATUS_NO_INSERT",      "LOADERSTATUS_READY_TO_REMOVE",
                                     "LOADERSTATUS_DISC_DETECTION", "LOADERSTATUS_LOAD_EJECT_FAILURE"};
char const* const kSlotStatus[] = {"SLOTSTATUS_DISCIN", "SLOTSTATUS_EMPTY", "SLOTSTATUS_UNAVAILABLE",
                                   "SLOTSTATUS_UNKNOWN"};
char const* const kSpeedMode[] = {"SPEEDMODE_STANDARD", "SPEEDMODE_HIGH"};
char const* const kResult[] = {
    "RESULT_SUCCESS",          "RESULT_OPERATION_NOT_SUPPORTED", "RESULT_WRONG_STATE",
    "RESULT_DRIVE_SLOT_EMPTY", "RESULT_DRIVE_SLOT_OCCUPIED",     "RESULT_DRIVE_SLOT_INVALID"};
char const* const kError[] = {"ERROR_NONE",
                              "ERROR_TEMP_NOT_NORMAL",
                              "ERROR_TEMP_LOW",
                              "ERROR_TEMP_HIGH",
                              "ERROR_VOLTAGE_NOT_NORMAL",
                              "ERROR_VOLTAGE_LOW",
                              "ERROR_VOLTAGE_HIGH",
                              "ERROR_DISC_NON_CLAMPED",
                              "ERROR_MECHANICAL",
                              "ERROR_MECHANICAL_REINITIALIZATION",
                              "ERROR_PHYSICAL_CONNECTION",
                              "WARNING_TEMP_HIGH",
                              "WARNING_TEMP_LOW"};
char const* const kDriveClass[] = {"DRIVE_CLASS_UNKNOWN", "DRIVE_CLASS_CD_ROM", "DRIVE_CLASS_DVD_ROM",
                                   "DRIVE_CLASS_BD_ROM"};
// Requests 0 to 6 by id; the attributes from 0xC0000000.
char const* const kRequests[] = {"UPD_ID_requestInsert",   "UPD_ID_requestEject",         "UPD_ID_requestSelect",
                                 "UPD_ID_requestAbort",    "UPD_ID_requestSetDriveSpeed", "UPD_ID_requestSwitchDiode",
                                 "UPD_ID_requestCloseDoor"};
char const* const kAttributes[] = {"UPD_ID_loaderInformation", "UPD_ID_pickupInformation", "UPD_ID_driveInformation",
                                   "UPD_ID_slotInformation",   "UPD_ID_temperature",       "UPD_ID_laserDiodeOn",
                                   "UPD_ID_driveErrors",       "UPD_ID_driveSpeed"};
tZyUInt32 const kAttributeBase = 0xC0000000u;
} // namespace

char const* toString(DSYSOpticalDriveCtrl::DriveType value)
{
    return nameOf(kDriveType, value, "DRIVETYPE_??");
}
char const* toString(DSYSOpticalDriveCtrl::DiscType value)
{
    return nameOf(kDiscType, value, "DISCTYPE_??");
}
char const* toString(DSYSOpticalDriveCtrl::LoaderStatus value)
{
    return nameOf(kLoaderStatus, value, "LOADERSTATUS_??");
}
char const* toString(DSYSOpticalDriveCtrl::SlotStatus value)
{
    return nameOf(kSlotStatus, value, "SLOTSTATUS_??");
}
char const* toString(DSYSOpticalDriveCtrl::SpeedMode value)
{
    return nameOf(kSpeedMode, value, "SPEEDMODE_??");
}
char const* toString(DSYSOpticalDriveCtrl::Result value)
{
    return nameOf(kResult, value, "RESULT_??");
}
char const* toString(DSYSOpticalDriveCtrl::Error value)
{
    // The warnings share the family with the errors.
    return nameOf(kError, value, "ERROR_??");
}
char const* toString(DSYSOpticalDriveCtrl::DriveClass value)
{
    return nameOf(kDriveClass, value, "DRIVE_CLASS_??");
}

char const* updateIdName(tZyUInt32 updateId)
{
    if (updateId >= kAttributeBase)
    {
        return nameOf(kAttributes, updateId - kAttributeBase, "UPD_ID_other");
    }
    return nameOf(kRequests, updateId, "UPD_ID_other");
}
} // namespace discctl

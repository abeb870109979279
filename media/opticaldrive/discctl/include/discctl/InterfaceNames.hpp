// The trace texts of the optical drive interface's values: enumerators by
// name (out of range: the prefix and "??") and update ids.
#pragma once

#include <interfaces/DSYSOpticalDriveCtrl.hpp>

namespace discctl
{
char const* toString(DSYSOpticalDriveCtrl::DriveType value);
char const* toString(DSYSOpticalDriveCtrl::DiscType value);
char const* toString(DSYSOpticalDriveCtrl::LoaderStatus value);
char const* toString(DSYSOpticalDriveCtrl::SlotStatus value);
char const* toString(DSYSOpticalDriveCtrl::SpeedMode value);
char const* toString(DSYSOpticalDriveCtrl::Result value);
char const* toString(DSYSOpticalDriveCtrl::Error value);
char const* toString(DSYSOpticalDriveCtrl::DriveClass value);
// "UPD_ID_<name>" for the requests 0 to 6 and the attributes,
// "UPD_ID_other" for any other id.
char const* updateIdName(tZyUInt32 updateId);
} // namespace discctl

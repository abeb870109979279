#include <mountables/LauncherRecords.hpp>

namespace mountables
{
char const* messageTypeName(tZyUInt32 type)
{
    static char const* const names[] = {
        "Unknown", "Add", "Remove", "AddButIgnored", "RemoveButIgnored", "DetectionInProgress", "DetectionFinished"};
    return type < sizeof names / sizeof names[0] ? names[type] : "Unknown";
}

LauncherParseRecord::LauncherParseRecord()
    : messageType(0), deviceType(0), deviceSubType(0), deviceError(0), systemError(0), slotNumber(0), deviceNumber(0),
      busNumber(0)
{
}

void LauncherParseRecord::clear()
{
    *this = LauncherParseRecord();
}
} // namespace mountables

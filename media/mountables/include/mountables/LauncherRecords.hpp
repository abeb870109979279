// What the media launcher's notification lines parse into, and the names
// of the message types.
#pragma once

#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>

namespace mountables
{
enum MessageType : tZyUInt32
{
    MSG_ADD = 1,
    MSG_REMOVE = 2,
    MSG_ADD_BUT_IGNORED = 3,
    MSG_REMOVE_BUT_IGNORED = 4,
    MSG_DETECTION_IN_PROGRESS = 5,
    MSG_DETECTION_FINISHED = 6
};

// "Add", "Remove", ..., "Unknown" for other values.
char const* messageTypeName(tZyUInt32 type);

// One parsed line; every member starts at 0 or empty.
struct LauncherParseRecord
{
    LauncherParseRecord();
    void clear();

    tZyUInt32 messageType;
    tZyUInt32 deviceType;
    tZyUInt32 deviceSubType;
    CZyString path;
    CZyString interfaceName;
    tZyUInt32 deviceError;
    tZyInt32 systemError;
    tZyUInt8 slotNumber;
    tZyUInt8 deviceNumber;
    tZyUInt8 busNumber;
};
} // namespace mountables

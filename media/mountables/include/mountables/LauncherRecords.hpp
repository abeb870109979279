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
// The 376-byte record of the launcher's device devctls, little-endian.
struct LauncherDeviceRecord
{
    static unsigned const kSize = 376;
    static unsigned const kTextSize = 64;
    static unsigned const kFileSystemSize = 12;
    static tZyUInt32 const kWriteProtected = 0x1;
    static tZyUInt32 const kUserInsertion = 0x1000;

    LauncherDeviceRecord();

    // The wire form; unused fields are 0. A text longer than its field is
    // cut to the field less one byte and terminated.
    void encode(tZyUInt8 (&out)[kSize]) const;
    // Each text is read at most at its field width: the driver's strings
    // need not be terminated.
    void decode(tZyUInt8 const (&in)[kSize]);

    tZyUInt32 deviceType;
    tZyUInt8 busNumber;
    tZyUInt8 deviceNumber;
    tZyUInt8 upstreamPortNumber;
    tZyUInt8 upstreamDeviceNumber;
    tZyUInt32 vendorId;
    tZyUInt32 deviceId;
    tZyUInt32 deviceClass;
    tZyUInt32 deviceSubClass;
    tZyUInt32 speed;
    CZyString vendorString;
    CZyString deviceString;
    CZyString serialNumber;
    CZyString mountPath;
    CZyString partition;
    CZyString fileSystem;
    tZyUInt32 flags;
};

// One result for the device control component.
struct LauncherEventEntry
{
    enum Kind : tZyUInt32
    {
        NOTIFICATION = 0,
        SELECT_FAILED = 1,
        OPEN_FAILED = 2,
        OPENED = 3,
        UNPLUG_DONE = 4,
        UNPLUG_FAILED = 5
    };

    LauncherEventEntry();
    // Kind 0 from a parsed line and the device record (and its label).
    static LauncherEventEntry fromRecords(LauncherParseRecord const& parsed, LauncherDeviceRecord const& device,
                                          CZyString const& label);
    // Kind 0 from a parsed line alone.
    static LauncherEventEntry fromParse(LauncherParseRecord const& parsed);

    tZyUInt32 kind;
    tZyUInt32 messageType;
    tZyUInt32 deviceType;
    tZyUInt32 deviceSubType;
    tZyUInt8 busNumber;
    tZyUInt8 deviceNumber;
    tZyUInt32 vendorId;
    tZyUInt32 deviceId;
    tZyUInt32 deviceClass;
    tZyUInt32 deviceSubClass;
    CZyString vendorString;
    CZyString deviceString;
    CZyString serialNumber;
    CZyString mountedAs;
    CZyString partition;
    CZyString fileSystem;
    tZyUInt32 speed;
    tZyUInt32 deviceError;
    tZyInt32 systemError;
    tZyUInt8 slotNumber;
    tZyUInt8 upstreamPortNumber;
    tZyUInt8 upstreamDeviceNumber;
    tZyUInt8 writeProtected;
    tZyUInt8 userInsertion;
    CZyString volumeName;
    CZyString reserved; // stays empty
};
} // namespace mountables

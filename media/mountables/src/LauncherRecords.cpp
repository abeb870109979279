#include <mountables/LauncherRecords.hpp>

#include <cstring>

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
namespace
{
void put32(tZyUInt8* p, tZyUInt32 v)
{
    p[0] = tZyUInt8(v);
    p[1] = tZyUInt8(v >> 8);
    p[2] = tZyUInt8(v >> 16);
    p[3] = tZyUInt8(v >> 24);
}

tZyUInt32 get32(tZyUInt8 const* p)
{
    return tZyUInt32(p[0]) | tZyUInt32(p[1]) << 8 | tZyUInt32(p[2]) << 16 | tZyUInt32(p[3]) << 24;
}

void putText(tZyUInt8* p, unsigned width, CZyString const& s)
{
    unsigned const n = s.getLength() < width ? s.getLength() : width - 1;
    std::memcpy(p, s.getBuffer(), n);
    p[n] = 0;
}

CZyString getText(tZyUInt8 const* p, unsigned width)
{
    char const* const text = reinterpret_cast<char const*>(p);
    return CZyString(text, static_cast<unsigned int>(strnlen(text, width)));
}

// offsets of the record's members
unsigned const kVendor = 36, kDevice = 100, kSerial = 164, kMount = 228, kPartition = 292, kFs = 356, kFlags = 368;
} // namespace

LauncherDeviceRecord::LauncherDeviceRecord()
    : deviceType(0), busNumber(0), deviceNumber(0), upstreamPortNumber(0), upstreamDeviceNumber(0), vendorId(0),
      deviceId(0), deviceClass(0), deviceSubClass(0), speed(0), flags(0)
{
}

void LauncherDeviceRecord::encode(tZyUInt8 (&out)[kSize]) const
{
    std::memset(out, 0, kSize);
    put32(out, deviceType);
    out[8] = busNumber;
    out[9] = deviceNumber;
    out[10] = upstreamPortNumber;
    out[11] = upstreamDeviceNumber;
    put32(out + 12, vendorId);
    put32(out + 16, deviceId);
    put32(out + 20, deviceClass);
    put32(out + 24, deviceSubClass);
    put32(out + 32, speed);
    putText(out + kVendor, kTextSize, vendorString);
    putText(out + kDevice, kTextSize, deviceString);
    putText(out + kSerial, kTextSize, serialNumber);
    putText(out + kMount, kTextSize, mountPath);
    putText(out + kPartition, kTextSize, partition);
    putText(out + kFs, kFileSystemSize, fileSystem);
    put32(out + kFlags, flags);
}

void LauncherDeviceRecord::decode(tZyUInt8 const (&in)[kSize])
{
    deviceType = get32(in);
    busNumber = in[8];
    deviceNumber = in[9];
    upstreamPortNumber = in[10];
    upstreamDeviceNumber = in[11];
    vendorId = get32(in + 12);
    deviceId = get32(in + 16);
    deviceClass = get32(in + 20);
    deviceSubClass = get32(in + 24);
    speed = get32(in + 32);
    vendorString = getText(in + kVendor, kTextSize);
    deviceString = getText(in + kDevice, kTextSize);
    serialNumber = getText(in + kSerial, kTextSize);
    mountPath = getText(in + kMount, kTextSize);
    partition = getText(in + kPartition, kTextSize);
    fileSystem = getText(in + kFs, kFileSystemSize);
    flags = get32(in + kFlags);
}

LauncherEventEntry::LauncherEventEntry()
    : kind(NOTIFICATION), messageType(0), deviceType(0), deviceSubType(0), busNumber(0), deviceNumber(0), vendorId(0),
      deviceId(0), deviceClass(0), deviceSubClass(0), speed(0), deviceError(0), systemError(0), slotNumber(0),
      upstreamPortNumber(0), upstreamDeviceNumber(0), writeProtected(0), userInsertion(0)
{
}

LauncherEventEntry LauncherEventEntry::fromRecords(LauncherParseRecord const& parsed,
                                                   LauncherDeviceRecord const& device, CZyString const& label)
{
    LauncherEventEntry e;
    e.messageType = parsed.messageType;
    e.deviceType = parsed.deviceType;
    e.deviceSubType = parsed.deviceSubType;
    e.busNumber = device.busNumber;
    e.deviceNumber = device.deviceNumber;
    e.vendorId = device.vendorId;
    e.deviceId = device.deviceId;
    e.deviceClass = device.deviceClass;
    e.deviceSubClass = device.deviceSubClass;
    e.speed = device.speed;
    e.vendorString = device.vendorString;
    e.deviceString = device.deviceString;
    e.serialNumber = device.serialNumber;
    e.mountedAs = device.mountPath;
    e.partition = device.partition;
    e.fileSystem = device.fileSystem;
    e.upstreamPortNumber = device.upstreamPortNumber;
    e.upstreamDeviceNumber = device.upstreamDeviceNumber;
    e.deviceError = parsed.deviceError;
    e.systemError = parsed.systemError;
    e.slotNumber = parsed.slotNumber;
    e.writeProtected = (device.flags & LauncherDeviceRecord::kWriteProtected) ? 1 : 0;
    e.userInsertion = (device.flags & LauncherDeviceRecord::kUserInsertion) ? 1 : 0;
    e.volumeName = label;
    return e;
}

LauncherEventEntry LauncherEventEntry::fromParse(LauncherParseRecord const& parsed)
{
    LauncherEventEntry e;
    e.messageType = parsed.messageType;
    e.deviceType = parsed.deviceType;
    e.deviceSubType = parsed.deviceSubType;
    e.busNumber = parsed.busNumber;
    e.deviceNumber = parsed.deviceNumber;
    e.deviceError = parsed.deviceError;
    e.systemError = parsed.systemError;
    e.slotNumber = parsed.slotNumber;
    return e;
}
} // namespace mountables

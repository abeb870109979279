// The optical drive's records as the drive handler publishes them. Their
// in-memory layout is their byte form (little-endian), so they travel as raw
// blocks of their sizes; the offsets are checked below.
#ifndef ZYDRV_ZYDRV_H
#define ZYDRV_ZYDRV_H

#include <cstddef>
#include <cstdint>
#include <cstring>

enum
{
    ZYDRV_CHANGED_NONE = 0,
    ZYDRV_CHANGED_MECHANICAL = 1,
    ZYDRV_CHANGED_DOOR_STATUS = 2,
    ZYDRV_CHANGED_DISC_STATUS = 4,
    ZYDRV_CHANGED_SLOT_INFO = 8,
    ZYDRV_CHANGED_DISC_INFO = 16,
    ZYDRV_CHANGED_TEMPERATURE_INFO = 32,
    ZYDRV_CHANGED_ERROR_CODE = 64,
    ZYDRV_CURRENT_INFO = 128
};
enum
{
    ZYDRV_MECHANICAL_STATUS_UNKNOWN = 0,
    ZYDRV_MECHANICAL_STATUS_INITIALISING = 1,
    ZYDRV_MECHANICAL_STATUS_EJECTING = 2,
    ZYDRV_MECHANICAL_STATUS_LOADING = 3,
    ZYDRV_MECHANICAL_STATUS_CHANGING_SLOT = 4,
    ZYDRV_MECHANICAL_STATUS_STEADY = 5,
    ZYDRV_MECHANICAL_STATUS_CLOSING_DOOR = 6
};
enum
{
    ZYDRV_DISC_STATUS_UNKNOWN = 0,
    ZYDRV_DISC_STATUS_INITIALISING = 1,
    ZYDRV_DISC_STATUS_NO_DISC = 2,
    ZYDRV_DISC_STATUS_DISC_EJECTED = 3,
    ZYDRV_DISC_STATUS_DISC_LOADED = 4,
    ZYDRV_DISC_STATUS_DISC_IN_A_SLOT = 5,
    ZYDRV_DISC_STATUS_LOAD_EJECT_FAILURE = 6
};
enum
{
    ZYDRV_DOOR_STATUS_UNKNOWN = 0,
    ZYDRV_DOOR_STATUS_OPEN = 1,
    ZYDRV_DOOR_STATUS_CLOSED = 2
};
enum
{
    ZYDRV_SLOT_STATUS_UNKNOWN = 0,
    ZYDRV_SLOT_STATUS_DISCIN = 1,
    ZYDRV_SLOT_STATUS_EMPTY = 2,
    ZYDRV_SLOT_STATUS_UNAVAILABLE = 3
};
enum
{
    ZYDRV_MEDIUM_UNKNOWN = 0,
    ZYDRV_MEDIUM_DVD = 1,
    ZYDRV_MEDIUM_CD = 2,
    ZYDRV_MEDIUM_BD = 3,
    ZYDRV_MEDIUM_INVALID = 4
};
enum
{
    ZYDRV_ERROR_UNKNOWN = 0,
    ZYDRV_ERROR_NONE = 1,
    ZYDRV_ERROR_MECHANICAL = 2,
    ZYDRV_ERROR_NON_CLAMPED = 3,
    ZYDRV_ERROR_SW_RESET = 4,
    ZYDRV_ERROR_TEMPERATURE = 5,
    ZYDRV_ERROR_SPINDLE_SERVO = 6
};
enum
{
    ZYDRV_TEMPERATURE_UNKNOWN = 0,
    ZYDRV_TEMPERATURE_OK = 1,
    ZYDRV_TEMPERATURE_ERROR = 2,
    ZYDRV_TEMPERATURE_WARNING_LOW = 3,
    ZYDRV_TEMPERATURE_WARNING_HIGH = 4
};
enum
{
    ZYDRV_DRIVE_ACCESS_ENABLED = 0,
    ZYDRV_DRIVE_ACCESS_DISABLED = 1
};
enum
{
    ZYDRV_LASER_ON_TIME_NOT_SUPPORTED = 0,
    ZYDRV_LASER_ON_TIME_SUPPORTED = 1
};
enum
{
    ZYDRV_FLAG_NONE = 0,
    ZYDRV_FLAG_BUFFER_OVERFLOW = 1
};
enum
{
    ZYDRV_NOT_CONNECTED = 0,
    ZYDRV_CONNECTED = 1
};

struct ZyDrvLoaderInfo
{
    uint32_t mechanicalStatus;
    uint32_t discStatus;
    uint32_t doorStatus;
    uint8_t numberOfSlots;
    uint8_t currentSlot; // from 1, as the mechanism reports it
    uint8_t reserved14[2];
    uint32_t slotStatus[10];
    uint32_t discType;
    uint8_t bcaCode[188];
    uint32_t temperatureStatus;
    int32_t temperatureValue;
    uint32_t errorCode;
    uint32_t changeMask;
    uint8_t flag;
    uint8_t reserved265[3];

    ZyDrvLoaderInfo() { std::memset(this, 0, sizeof(*this)); }
    ZyDrvLoaderInfo(const ZyDrvLoaderInfo& o) { std::memcpy(this, &o, sizeof(*this)); }
    ZyDrvLoaderInfo& operator=(const ZyDrvLoaderInfo& o)
    {
        if (this != &o)
            std::memmove(this, &o, sizeof(*this));
        return *this;
    }
    // The reserved bytes are no part of the value.
    bool operator==(const ZyDrvLoaderInfo& o) const
    {
        const auto* a = reinterpret_cast<const uint8_t*>(this);
        const auto* b = reinterpret_cast<const uint8_t*>(&o);
        return this == &o || (std::memcmp(a, b, 14) == 0 && std::memcmp(a + 16, b + 16, 249) == 0);
    }
    bool operator!=(const ZyDrvLoaderInfo& o) const { return !(*this == o); }
};

struct ZyDrvDriveInfo
{
    char softwareDate[64];
    char softwareTime[64];
    char softwareVersion[64];
    uint32_t driveId;
    char vendorId[9];
    char vendorSpecific[21];
    char vendorSpecificAdd[128];
    char productId[17];
    char productVersion[5];
    uint8_t numberOfSlots;
    uint8_t reserved377[3];

    ZyDrvDriveInfo() { std::memset(this, 0, sizeof(*this)); }
    ZyDrvDriveInfo(const ZyDrvDriveInfo& o) { std::memcpy(this, &o, sizeof(*this)); }
    ZyDrvDriveInfo& operator=(const ZyDrvDriveInfo& o)
    {
        if (this != &o)
            std::memmove(this, &o, sizeof(*this));
        return *this;
    }
};

struct ZyDrvDriveInfoExtended
{
    char softwareDate[64];
    char softwareTime[64];
    char softwareVersion[64];
    uint32_t driveId;
    char vendorId[9];
    char vendorSpecific[21];
    char vendorSpecificAdd[128];
    char productId[17];
    char productVersion[5];
    uint8_t numberOfSlots;
    char serialNumber[21];
    char productionDate[9];
    uint8_t reserved407;
    uint32_t driveClass;

    ZyDrvDriveInfoExtended() { std::memset(this, 0, sizeof(*this)); }
    ZyDrvDriveInfoExtended(const ZyDrvDriveInfoExtended& o) { std::memcpy(this, &o, sizeof(*this)); }
    ZyDrvDriveInfoExtended& operator=(const ZyDrvDriveInfoExtended& o)
    {
        if (this != &o)
            std::memmove(this, &o, sizeof(*this));
        return *this;
    }
    bool operator==(const ZyDrvDriveInfoExtended& o) const
    {
        const auto* a = reinterpret_cast<const uint8_t*>(this);
        const auto* b = reinterpret_cast<const uint8_t*>(&o);
        return this == &o || (std::memcmp(a, b, 407) == 0 && driveClass == o.driveClass);
    }
    bool operator!=(const ZyDrvDriveInfoExtended& o) const { return !(*this == o); }
};

struct ZyDrvLaserOnTime
{
    uint32_t isLaserOnTimeSupported;
    uint32_t DVD_laser_on_time_in_min;
    uint32_t CD_laser_on_time_in_min;
    uint32_t BD_HP_laser_on_time_in_min;
    uint32_t BD_LP_laser_on_time_in_min;
    uint32_t cumulated_laser_on_time_in_min;

    ZyDrvLaserOnTime() { std::memset(this, 0, sizeof(*this)); }
    ZyDrvLaserOnTime(const ZyDrvLaserOnTime& o) = default;
    ZyDrvLaserOnTime& operator=(const ZyDrvLaserOnTime& o) = default;
    bool operator==(const ZyDrvLaserOnTime& o) const { return this == &o || std::memcmp(this, &o, sizeof(*this)) == 0; }
    bool operator!=(const ZyDrvLaserOnTime& o) const { return !(*this == o); }
};

struct ZyDrvDriveSpeed
{
    uint32_t medium;
    uint32_t speedMode; // 0 standard, 1 high
};

static_assert(sizeof(ZyDrvLoaderInfo) == 268, "loader info size");
static_assert(offsetof(ZyDrvLoaderInfo, numberOfSlots) == 12, "loader info layout");
static_assert(offsetof(ZyDrvLoaderInfo, slotStatus) == 16, "loader info layout");
static_assert(offsetof(ZyDrvLoaderInfo, discType) == 56, "loader info layout");
static_assert(offsetof(ZyDrvLoaderInfo, bcaCode) == 60, "loader info layout");
static_assert(offsetof(ZyDrvLoaderInfo, temperatureStatus) == 248, "loader info layout");
static_assert(offsetof(ZyDrvLoaderInfo, errorCode) == 256, "loader info layout");
static_assert(offsetof(ZyDrvLoaderInfo, changeMask) == 260, "loader info layout");
static_assert(offsetof(ZyDrvLoaderInfo, flag) == 264, "loader info layout");
static_assert(sizeof(ZyDrvDriveInfo) == 380, "drive info size");
static_assert(offsetof(ZyDrvDriveInfo, numberOfSlots) == 376, "drive info layout");
static_assert(sizeof(ZyDrvDriveInfoExtended) == 412, "extended drive info size");
static_assert(offsetof(ZyDrvDriveInfoExtended, driveId) == 192, "extended drive info layout");
static_assert(offsetof(ZyDrvDriveInfoExtended, vendorId) == 196, "extended drive info layout");
static_assert(offsetof(ZyDrvDriveInfoExtended, vendorSpecific) == 205, "extended drive info layout");
static_assert(offsetof(ZyDrvDriveInfoExtended, vendorSpecificAdd) == 226, "extended drive info layout");
static_assert(offsetof(ZyDrvDriveInfoExtended, productId) == 354, "extended drive info layout");
static_assert(offsetof(ZyDrvDriveInfoExtended, productVersion) == 371, "extended drive info layout");
static_assert(offsetof(ZyDrvDriveInfoExtended, numberOfSlots) == 376, "extended drive info layout");
static_assert(offsetof(ZyDrvDriveInfoExtended, serialNumber) == 377, "extended drive info layout");
static_assert(offsetof(ZyDrvDriveInfoExtended, productionDate) == 398, "extended drive info layout");
static_assert(offsetof(ZyDrvDriveInfoExtended, driveClass) == 408, "extended drive info layout");
static_assert(sizeof(ZyDrvLaserOnTime) == 24, "laser-on time size");
static_assert(sizeof(ZyDrvDriveSpeed) == 8, "drive speed size");

// The drive handler's devctl commands (class 5): bit 31 data to the device,
// bit 30 data back, bits 16-29 the data size, bits 0-7 the command.
constexpr int zyDrvDcmd(uint32_t code)
{
    return static_cast<int>(code);
}
constexpr int DCMD_ZYDRV_INSERT = zyDrvDcmd(0x00000500u);
constexpr int DCMD_ZYDRV_LOAD = zyDrvDcmd(0x00000501u);
constexpr int DCMD_ZYDRV_EJECT = zyDrvDcmd(0x00000502u);
constexpr int DCMD_ZYDRV_SELECTSLOT = zyDrvDcmd(0x80010503u);
constexpr int DCMD_ZYDRV_EJECTSLOT = zyDrvDcmd(0x80010504u);
constexpr int DCMD_ZYDRV_CLOSEDOOR = zyDrvDcmd(0x00000505u);
constexpr int DCMD_ZYDRV_GETLOADERINFO = zyDrvDcmd(0xC10C0506u);
constexpr int DCMD_ZYDRV_GETLOADERINFO_QUEUED = zyDrvDcmd(0xC10C0507u);
constexpr int DCMD_ZYDRV_GETDRIVEINFO = zyDrvDcmd(0x417C0508u);
constexpr int DCMD_ZYDRV_CREATE_NOTIFICATION_BUF = zyDrvDcmd(0xC0040509u);
constexpr int DCMD_ZYDRV_DESTROY_NOTIFICATION_BUF = zyDrvDcmd(0x8004050Au);
constexpr int DCMD_ZYDRV_SETDRIVEACCESS = zyDrvDcmd(0x8004050Bu);
constexpr int DCMD_ZYDRV_GETDRIVEACCESS = zyDrvDcmd(0x4004050Cu);
constexpr int DCMD_ZYDRV_SETDRIVESPEED = zyDrvDcmd(0x8008050Du);
constexpr int DCMD_ZYDRV_GETDRIVEINFO_EXTENDED = zyDrvDcmd(0x419C050Eu);
constexpr int DCMD_ZYDRV_GETLASERONTIME = zyDrvDcmd(0x4018050Fu);
constexpr int DCMD_ZYDRV_STOP = zyDrvDcmd(0x00000510u);
constexpr int DCMD_ZYDRV_START = zyDrvDcmd(0x00000511u);

// The data size a code carries.
constexpr uint32_t zyDrvDcmdSize(int code)
{
    return (static_cast<uint32_t>(code) >> 16) & 0x3FFFu;
}
static_assert(zyDrvDcmdSize(DCMD_ZYDRV_GETLOADERINFO) == sizeof(ZyDrvLoaderInfo), "loader info code");
static_assert(zyDrvDcmdSize(DCMD_ZYDRV_GETDRIVEINFO) == sizeof(ZyDrvDriveInfo), "drive info code");
static_assert(zyDrvDcmdSize(DCMD_ZYDRV_GETDRIVEINFO_EXTENDED) == sizeof(ZyDrvDriveInfoExtended), "extended code");
static_assert(zyDrvDcmdSize(DCMD_ZYDRV_GETLASERONTIME) == sizeof(ZyDrvLaserOnTime), "laser-on time code");
static_assert(zyDrvDcmdSize(DCMD_ZYDRV_SETDRIVESPEED) == sizeof(ZyDrvDriveSpeed), "drive speed code");

// The name of a command a client sends, as the traces print it (START is
// the drive handler's own); nullptr for any other code.
inline const char* zyDrvDcmdName(int code)
{
    static const struct
    {
        int code;
        const char* name;
    } kNames[] = {
        {DCMD_ZYDRV_INSERT, "DCMD_ZYDRV_INSERT"},
        {DCMD_ZYDRV_LOAD, "DCMD_ZYDRV_LOAD"},
        {DCMD_ZYDRV_EJECT, "DCMD_ZYDRV_EJECT"},
        {DCMD_ZYDRV_SELECTSLOT, "DCMD_ZYDRV_SELECTSLOT"},
        {DCMD_ZYDRV_EJECTSLOT, "DCMD_ZYDRV_EJECTSLOT"},
        {DCMD_ZYDRV_CLOSEDOOR, "DCMD_ZYDRV_CLOSEDOOR"},
        {DCMD_ZYDRV_GETLOADERINFO, "DCMD_ZYDRV_GETLOADERINFO"},
        {DCMD_ZYDRV_GETLOADERINFO_QUEUED, "DCMD_ZYDRV_GETLOADERINFO_QUEUED"},
        {DCMD_ZYDRV_GETDRIVEINFO, "DCMD_ZYDRV_GETDRIVEINFO"},
        {DCMD_ZYDRV_CREATE_NOTIFICATION_BUF, "DCMD_ZYDRV_CREATE_NOTIFICATION_BUF"},
        {DCMD_ZYDRV_DESTROY_NOTIFICATION_BUF, "DCMD_ZYDRV_DESTROY_NOTIFICATION_BUF"},
        {DCMD_ZYDRV_SETDRIVEACCESS, "DCMD_ZYDRV_SETDRIVEACCESS"},
        {DCMD_ZYDRV_GETDRIVEACCESS, "DCMD_ZYDRV_GETDRIVEACCESS"},
        {DCMD_ZYDRV_SETDRIVESPEED, "DCMD_ZYDRV_SETDRIVESPEED"},
        {DCMD_ZYDRV_GETDRIVEINFO_EXTENDED, "DCMD_ZYDRV_GETDRIVEINFO_EXTENDED"},
        {DCMD_ZYDRV_GETLASERONTIME, "DCMD_ZYDRV_GETLASERONTIME"},
        {DCMD_ZYDRV_STOP, "DCMD_ZYDRV_STOP"},
    };
    for (const auto& n : kNames)
        if (n.code == code)
            return n.name;
    return nullptr;
}

#endif

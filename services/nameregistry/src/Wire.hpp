#ifndef NAMEREGISTRY_WIRE_HPP
#define NAMEREGISTRY_WIRE_HPP

// Byte forms of the devctl command set: command codes, result codes, ids,
// notification targets and interface descriptors. Everything is
// little-endian and read field by field, never by casting a struct.
#include <cstddef>
#include <cstdint>
#include <cstring>

enum : std::uint32_t
{
    DCMD_FND_REGISTER_INTERFACE = 0xC1180500u,
    DCMD_FND_UNREGISTER_INTERFACE = 0xC0100501u,
    DCMD_FND_ATTACH_INTERFACE = 0xC1080502u,
    DCMD_FND_DETACH_INTERFACE = 0xC0100503u,
    DCMD_FND_NOTIFY_SERVER_DISCONNECT = 0xC0200504u,
    DCMD_FND_NOTIFY_SERVER_AVAILABLE = 0xC1180505u,
    DCMD_FND_NOTIFY_SERVER_AVAILABLE_EX = 0xC0080505u,
    DCMD_FND_NOTIFY_CLIENT_DETACH = 0xC0200506u,
    DCMD_FND_CLEAR_NOTIFICATION = 0xC0080507u,
    DCMD_FND_GET_INTERFACELIST = 0xC1040508u,
    DCMD_FND_NOTIFY_INTERFACELIST_CHANGE = 0xC0140509u,
    DCMD_FND_MATCH_INTERFACELIST = 0xC108050Au,
    DCMD_FND_NOTIFY_INTERFACELIST_MATCH = 0xC114050Bu,
    DCMD_FND_REGISTER_INTERFACE_EX = 0xC018050Cu,
    DCMD_FND_REGISTER_INTERFACE_GROUPID = 0xC120050Du,
    DCMD_FND_REGISTER_MASTER_INTERFACE_EX = 0xC008051Eu,
    DCMD_FND_MASTER_PING = 0x0000051Fu,
    DCMD_FND_MASTER_PING_ID = 0xC00C0520u,
    DCMD_FND_NOTIFY_EXTENDED_SERVER_DISCONNECT = 0xC0300521u,
    DCMD_FND_NOTIFY_EXTENDED_CLIENT_DETACH = 0xC0300522u,
    DCMD_FND_ATTACH_INTERFACE_EXTENDED = 0xC1180523u,
    DCMD_FND_ATTACH_INTERFACE_EXTENDED_SUB = 0xC1280524u,
    DCMD_FND_GET_SERVER_INFORMATION = 0xC1080525u,
    DCMD_FND_GET_SERVER_INFORMATION_EXTENDED = 0xC1180526u,
    DCMD_FND_GET_IPC_CHANNEL = 0xC0040527u,
};

enum FndResult : std::int32_t
{
    FNDOK = 0,
    FNDVersionMismatch = 1,
    FNDUnknownInterface = 2,
    FNDInterfaceAlreadyRegistered = 3,
    FNDInvalidServerID = 4,
    FNDInvalidClientID = 5,
    FNDInvalidNotificationID = 6,
    FNDBadArgument = 7,
    FNDBadFoundationVersion = 8,
    FNDRegularExpression = 9,
    FNDAccessDenied = 10,
    FNDUnknownCommand = 11,
    FNDInternalError = 12,
    FNDNoIpcChannel = 13,
};

namespace Wire
{
const std::uint16_t kProtocolMajor = 4;
const std::uint16_t kProtocolMinor = 0;
const int kDescriptorSize = 260;
const int kNameBytes = 256;
const int kTargetSize = 16;
const int kListRecordSize = 260;
const int kMaxRequestRead = 296;

// "<UNKNOWN DCMD>" for a code outside the table.
const char* commandName(std::uint32_t code);
bool isKnownCommand(std::uint32_t code);
// The request size carried in bits 16 to 29 of a code.
inline int requestSize(std::uint32_t code)
{
    return static_cast<int>((code >> 16) & 0x3FFFu);
}
// "FND???" beyond the table.
const char* resultName(std::int32_t result);

inline std::uint16_t getU16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t getU32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void putU16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void putU32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// Notification target: where and what to send when a notification fires.
struct Target
{
    std::uint32_t code = 0;
    std::uint32_t value = 0;
    std::uint32_t chid = 0;
    std::uint32_t pid = 0;
};
inline Target getTarget(const std::uint8_t* p)
{
    return Target{getU32(p), getU32(p + 4), getU32(p + 8), getU32(p + 12)};
}
inline void putTarget(std::uint8_t* p, const Target& t)
{
    putU32(p, t.code);
    putU32(p + 4, t.value);
    putU32(p + 8, t.chid);
    putU32(p + 12, t.pid);
}

// An interface descriptor: u16 major, u16 minor, NUL-terminated name in a
// field of fieldBytes bytes (256, or up to the end of the request).
struct Descriptor
{
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    char name[kNameBytes + 1] = {0};
    bool valid = false;
};
// Reads a descriptor whose name field has the given size. The name is
// always terminated in the result; valid tells whether the descriptor
// obeys the version and name rules (a NUL within the field and at most
// 256 name characters among them).
Descriptor getDescriptor(const std::uint8_t* p, int nameFieldBytes);
// The name rule alone: no byte of 0x80 or above, no control character
// other than tab, line feed, vertical tab, form feed and carriage return.
bool isValidName(const char* name);
// List record: u16 major, u16 minor, the name in 256 bytes (no NUL for a
// name of 256 characters).
void putListRecord(std::uint8_t* p, const char* name, std::uint32_t major, std::uint32_t minor);
} // namespace Wire

#endif

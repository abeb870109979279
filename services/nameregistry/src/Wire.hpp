#ifndef NAMEREGISTRY_WIRE_HPP
#define NAMEREGISTRY_WIRE_HPP

// Byte forms of the devctl command set: command codes, result codes, ids,
// notification targets and interface descriptors. Everything is
// little-endian and read field by field, never by casting a struct. The
// codes and sizes that the client library speaks too have their one
// definition in its header; the rest are the registry's own.
#include <sbclient/SBRecords.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

enum : std::uint32_t
{
    DCMD_FND_REGISTER_INTERFACE = SB_DCMD_REGISTER_INTERFACE,
    DCMD_FND_UNREGISTER_INTERFACE = SB_DCMD_UNREGISTER_INTERFACE,
    DCMD_FND_ATTACH_INTERFACE = SB_DCMD_ATTACH_INTERFACE,
    DCMD_FND_DETACH_INTERFACE = SB_DCMD_DETACH_INTERFACE,
    DCMD_FND_NOTIFY_SERVER_DISCONNECT = SB_DCMD_NOTIFY_SERVER_DISCONNECT,
    DCMD_FND_NOTIFY_SERVER_AVAILABLE = SB_DCMD_NOTIFY_SERVER_AVAILABLE,
    DCMD_FND_NOTIFY_SERVER_AVAILABLE_EX = 0xC0080505u,
    DCMD_FND_NOTIFY_CLIENT_DETACH = SB_DCMD_NOTIFY_CLIENT_DETACH,
    DCMD_FND_CLEAR_NOTIFICATION = SB_DCMD_CLEAR_NOTIFICATION,
    DCMD_FND_GET_INTERFACELIST = 0xC1040508u,
    DCMD_FND_NOTIFY_INTERFACELIST_CHANGE = 0xC0140509u,
    DCMD_FND_MATCH_INTERFACELIST = 0xC108050Au,
    DCMD_FND_NOTIFY_INTERFACELIST_MATCH = 0xC114050Bu,
    DCMD_FND_REGISTER_INTERFACE_EX = SB_DCMD_REGISTER_INTERFACE_EX,
    DCMD_FND_REGISTER_INTERFACE_GROUPID = SB_DCMD_REGISTER_INTERFACE_GROUPID,
    DCMD_FND_REGISTER_MASTER_INTERFACE_EX = 0xC008051Eu,
    DCMD_FND_MASTER_PING = 0x0000051Fu,
    DCMD_FND_MASTER_PING_ID = 0xC00C0520u,
    DCMD_FND_NOTIFY_EXTENDED_SERVER_DISCONNECT = 0xC0300521u,
    DCMD_FND_NOTIFY_EXTENDED_CLIENT_DETACH = 0xC0300522u,
    DCMD_FND_ATTACH_INTERFACE_EXTENDED = 0xC1180523u,
    DCMD_FND_ATTACH_INTERFACE_EXTENDED_SUB = 0xC1280524u,
    DCMD_FND_GET_SERVER_INFORMATION = 0xC1080525u,
    DCMD_FND_GET_SERVER_INFORMATION_EXTENDED = 0xC1180526u,
    DCMD_FND_GET_IPC_CHANNEL = SB_DCMD_GET_IPC_CHANNEL,
};

enum FndResult : std::int32_t
{
    FNDOK = SB_FNDOK,
    FNDVersionMismatch = 1,
    FNDUnknownInterface = SB_FNDUnknownInterface,
    FNDInterfaceAlreadyRegistered = 3,
    FNDInvalidServerID = 4,
    FNDInvalidClientID = SB_FNDInvalidClientID,
    FNDInvalidNotificationID = SB_FNDInvalidNotificationID,
    FNDBadArgument = SB_FNDBadArgument,
    FNDBadFoundationVersion = SB_FNDBadFoundationVersion,
    FNDRegularExpression = 9,
    FNDAccessDenied = SB_FNDAccessDenied,
    FNDUnknownCommand = 11,
    FNDInternalError = SB_FNDInternalError,
    FNDNoIpcChannel = SB_FNDNoIpcChannel,
};

namespace Wire
{
const std::uint16_t kProtocolMajor = SB_PROTOCOL_MAJOR;
const std::uint16_t kProtocolMinor = SB_PROTOCOL_MINOR;
const int kDescriptorSize = SB_DESCRIPTOR_SIZE;
const int kNameBytes = SB_NAME_BYTES;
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

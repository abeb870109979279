#include "Wire.hpp"

namespace Wire
{
namespace
{
struct Name
{
    std::uint32_t code;
    const char* name;
};
const Name kCommands[] = {
    {DCMD_FND_REGISTER_INTERFACE, "DCMD_FND_REGISTER_INTERFACE"},
    {DCMD_FND_UNREGISTER_INTERFACE, "DCMD_FND_UNREGISTER_INTERFACE"},
    {DCMD_FND_ATTACH_INTERFACE, "DCMD_FND_ATTACH_INTERFACE"},
    {DCMD_FND_DETACH_INTERFACE, "DCMD_FND_DETACH_INTERFACE"},
    {DCMD_FND_NOTIFY_SERVER_DISCONNECT, "DCMD_FND_NOTIFY_SERVER_DISCONNECT"},
    {DCMD_FND_NOTIFY_SERVER_AVAILABLE, "DCMD_FND_NOTIFY_SERVER_AVAILABLE"},
    {DCMD_FND_NOTIFY_SERVER_AVAILABLE_EX, "DCMD_FND_NOTIFY_SERVER_AVAILABLE_EX"},
    {DCMD_FND_NOTIFY_CLIENT_DETACH, "DCMD_FND_NOTIFY_CLIENT_DETACH"},
    {DCMD_FND_CLEAR_NOTIFICATION, "DCMD_FND_CLEAR_NOTIFICATION"},
    {DCMD_FND_GET_INTERFACELIST, "DCMD_FND_GET_INTERFACELIST"},
    {DCMD_FND_NOTIFY_INTERFACELIST_CHANGE, "DCMD_FND_NOTIFY_INTERFACELIST_CHANGE"},
    {DCMD_FND_MATCH_INTERFACELIST, "DCMD_FND_MATCH_INTERFACELIST"},
    {DCMD_FND_NOTIFY_INTERFACELIST_MATCH, "DCMD_FND_NOTIFY_INTERFACELIST_MATCH"},
    {DCMD_FND_REGISTER_INTERFACE_EX, "DCMD_FND_REGISTER_INTERFACE_EX"},
    {DCMD_FND_REGISTER_INTERFACE_GROUPID, "DCMD_FND_REGISTER_INTERFACE_GROUPID"},
    {DCMD_FND_REGISTER_MASTER_INTERFACE_EX, "DCMD_FND_REGISTER_MASTER_INTERFACE_EX"},
    {DCMD_FND_MASTER_PING, "DCMD_FND_MASTER_PING"},
    {DCMD_FND_MASTER_PING_ID, "DCMD_FND_MASTER_PING_ID"},
    {DCMD_FND_NOTIFY_EXTENDED_SERVER_DISCONNECT, "DCMD_FND_NOTIFY_EXTENDED_SERVER_DISCONNECT"},
    {DCMD_FND_NOTIFY_EXTENDED_CLIENT_DETACH, "DCMD_FND_NOTIFY_EXTENDED_CLIENT_DETACH"},
    {DCMD_FND_ATTACH_INTERFACE_EXTENDED, "DCMD_FND_ATTACH_INTERFACE_EXTENDED"},
    {DCMD_FND_ATTACH_INTERFACE_EXTENDED_SUB, "DCMD_FND_ATTACH_INTERFACE_EXTENDED_SUB"},
    {DCMD_FND_GET_SERVER_INFORMATION, "DCMD_FND_GET_SERVER_INFORMATION"},
    {DCMD_FND_GET_SERVER_INFORMATION_EXTENDED, "DCMD_FND_GET_SERVER_INFORMATION_EXTENDED"},
    {DCMD_FND_GET_IPC_CHANNEL, "DCMD_FND_GET_IPC_CHANNEL"},
};

const char* const kResults[] = {
    "FNDOK",
    "FNDVersionMismatch",
    "FNDUnknownInterface",
    "FNDInterfaceAlreadyRegistered",
    "FNDInvalidServerID",
    "FNDInvalidClientID",
    "FNDInvalidNotificationID",
    "FNDBadArgument",
    "FNDBadFoundationVersion",
    "FNDRegularExpression",
    "FNDAccessDenied",
    "FNDUnknownCommand",
    "FNDInternalError",
};
} // namespace

const char* commandName(std::uint32_t code)
{
    for (const Name& n : kCommands)
        if (n.code == code)
            return n.name;
    return "<UNKNOWN DCMD>";
}

bool isKnownCommand(std::uint32_t code)
{
    for (const Name& n : kCommands)
        if (n.code == code)
            return true;
    return false;
}

const char* resultName(std::int32_t result)
{
    if (result >= 0 && result < static_cast<std::int32_t>(sizeof kResults / sizeof kResults[0]))
        return kResults[result];
    return "FND???";
}

bool isValidName(const char* name)
{
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p)
    {
        if (*p >= 0x80 || *p == 0x7F)
            return false;
        if (*p < 0x20 && (*p < 9 || *p > 13))
            return false;
    }
    return true;
}

Descriptor getDescriptor(const std::uint8_t* p, int nameFieldBytes)
{
    Descriptor d;
    d.major = getU16(p);
    d.minor = getU16(p + 2);
    const char* field = reinterpret_cast<const char*>(p + 4);
    const std::size_t limit = nameFieldBytes > 0 ? static_cast<std::size_t>(nameFieldBytes) : 0;
    const std::size_t len = strnlen(field, limit);
    const std::size_t copy = len < static_cast<std::size_t>(kNameBytes) ? len : static_cast<std::size_t>(kNameBytes);
    std::memcpy(d.name, field, copy);
    d.name[copy] = '\0';
    d.valid = len < limit && len <= static_cast<std::size_t>(kNameBytes) && (d.major != 0 || d.minor != 0) &&
              isValidName(d.name);
    return d;
}

void putListRecord(std::uint8_t* p, const char* name, std::uint32_t major, std::uint32_t minor)
{
    putU16(p, static_cast<std::uint16_t>(major));
    putU16(p + 2, static_cast<std::uint16_t>(minor));
    std::strncpy(reinterpret_cast<char*>(p + 4), name, kNameBytes);
}
} // namespace Wire

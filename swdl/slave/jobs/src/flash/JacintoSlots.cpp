#include "JacintoSlots.hpp"

#include <swdl_common/ZySWDLBaseData.hpp>
#include <swdl_common/ZySWDLFileAccessHelper.hpp>
#include <swdl_common/ZySWDLKeys.hpp>

#include "../common/JobTrace.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

namespace jacinto
{
using namespace ZySWDLKeys;

namespace
{
// A whole hexadecimal number ("0x" allowed) that fits 32 bits; anything
// else reads as unset, so that garbage never names a slot.
bool wholeHex(char const* text, tZyUInt32& value)
{
    std::string s(text);
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
    {
        s = s.substr(2);
    }
    if (s.empty() || s.size() > 8 || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    {
        return false;
    }
    value = static_cast<tZyUInt32>(std::strtoul(s.c_str(), nullptr, 16));
    return true;
}
} // namespace

bool headerMagic(tZyUInt8 const* b)
{
    static tZyUInt8 const boot[4] = {0xEB, 0x7E, 0xFF, 0x00};
    static tZyUInt8 const appl[4] = {0x10, 0x00, 0x4C, 0xFF};
    return std::memcmp(b, boot, 4) == 0 || std::memcmp(b, appl, 4) == 0;
}

tZyUInt32 refuseUnknownSlot(CZyString const& type, SSlots const& slots, CZyTraceScope const& scope, char const* verb)
{
    if ((type != "GW" && type != "IFS") || slots.known())
    {
        return 0;
    }
    SwdlJobsTrace::errorLog(scope, "%s %s: boot address %Xh is neither %Xh nor %Xh, running slot unknown!", kPrefix,
                            verb, slots.current, slots.b1, slots.b2);
    return 0x3013;
}

tZyUInt32 readSlots(IZySWDLBaseData* object, CZyTraceScope const& scope, char const* verb, SSlots& slots)
{
    CZyString const type = object->getValue(KEY_FsImageType);
    if (!object->hasKey(KEY_BootIfsAddress1) || !object->hasKey(KEY_BootIfsAddress2) ||
        !object->hasKey(KEY_ApplEfsAddress1) || !object->hasKey(KEY_ApplEfsAddress2))
    {
        SwdlJobsTrace::errorLog(
            scope,
            "[SWDL NOR Jacinto] %s: Key-Value pair missing: when using %s=%s, %s, %s, %s and %s are "
            "mandatory!",
            verb, KEY_FsImageType, type.getBuffer(), KEY_BootIfsAddress1, KEY_BootIfsAddress2, KEY_ApplEfsAddress1,
            KEY_ApplEfsAddress2);
        return 0x3013;
    }
    slots.b1 = object->getValueHex(KEY_BootIfsAddress1);
    slots.b2 = object->getValueHex(KEY_BootIfsAddress2);
    slots.e1 = object->getValueHex(KEY_ApplEfsAddress1);
    slots.e2 = object->getValueHex(KEY_ApplEfsAddress2);
    scope.sendFormattedMessage("%s %s: doing failsafe (type=%s, boot addr=%Xh or %Xh, appl addr=%Xh or %Xh)", kPrefix,
                               verb, type.getBuffer(), slots.b1, slots.b2, slots.e1, slots.e2);
    scope.sendFormattedMessage("%s %s: check %s for bootimage info", kPrefix, verb, kBootInfo);
    slots.current = slots.b1;
    bool decided = false;
    struct stat st;
    // A missing file is no transient error: no retries for it.
    int handle =
        CZySWDLFileAccessHelper::stat(kBootInfo, &st) == 0 ? CZySWDLFileAccessHelper::open(kBootInfo, O_RDONLY, 0) : -1;
    if (handle >= 0)
    {
        tZyUInt8 byte = 0;
        if (CZySWDLFileAccessHelper::read(handle, &byte, 1) != 1)
        {
            int const e = errno;
            scope.sendFormattedError("%s Cannot read file %s, errno=%d(%s). Will continue and check %s", kPrefix,
                                     kBootInfo, e, strerror(e), kEnvBoot);
        }
        else
        {
            if (byte == 1 || byte == 2)
            {
                slots.current = byte == 1 ? slots.b1 : slots.b2;
                decided = true;
                scope.sendFormattedMessage("%s %s: Current bootimage=%d (bootaddress=%Xh)", kPrefix, verb, byte,
                                           slots.current);
            }
            else
            {
                scope.sendFormattedMessage("%s %s: Current bootimage=%d. Will continue and check %s.", kPrefix, verb,
                                           byte, kEnvBoot);
            }
            if (std::strcmp(verb, "Erase") == 0)
            {
                scope.sendFormattedMessage("%s Bootimage=%d.", kPrefix, byte);
            }
        }
        CZySWDLFileAccessHelper::close(handle);
    }
    else
    {
        scope.sendFormattedMessage("%s %s: cannot check %s for bootimage info. Will continue and check %s.", kPrefix,
                                   verb, kBootInfo, kEnvBoot);
    }
    if (!decided)
    {
        char const* const env = getenv(kEnvBoot);
        tZyUInt32 value = 0;
        if (env != nullptr && env[0] != '\0' && wholeHex(env, value))
        {
            slots.current = value;
            scope.sendFormattedMessage("%s %s: ENV var %s=%Xh, using as IFS boot address", kPrefix, verb, kEnvBoot,
                                       value);
        }
        else
        {
            scope.sendFormattedMessage("%s %s: ENV var %s not set, using default IFS boot address %Xh", kPrefix, verb,
                                       kEnvBoot, slots.b1);
        }
    }
    slots.marker = CZySWDLFileAccessHelper::stat(kMarker, &st) == 0;
    if (slots.marker)
    {
        scope.sendFormattedMessage(std::strcmp(verb, "Erase") == 0
                                       ? "[SWDL NOR Jacinto] Erase: found marker %s for swapping EFS addresses => we "
                                         "did an update of boot block before!"
                                       : "[SWDL NOR Jacinto] Program: found marker %s for swapping EFS addresses",
                                   kMarker);
    }
    return 0;
}
} // namespace jacinto

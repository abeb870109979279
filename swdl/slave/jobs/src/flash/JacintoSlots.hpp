#ifndef SWDLJOBS_SRC_FLASH_JACINTOSLOTS_HPP
#define SWDLJOBS_SRC_FLASH_JACINTOSLOTS_HPP

// What the second core's erase and program jobs share: the slot keys, the
// slot the core started from and the swap marker.
#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>

class CZyTraceScope;
class IZySWDLBaseData;

namespace jacinto
{
struct SSlots
{
    tZyUInt32 b1 = 0, b2 = 0, e1 = 0, e2 = 0;
    tZyUInt32 current = 0;
    bool marker = false;
    bool known() const { return current == b1 || current == b2; }
    tZyUInt32 otherBoot() const { return current == b1 ? b2 : b1; }
    tZyUInt32 runningBoot() const { return current == b1 ? b1 : b2; }
    tZyUInt32 runningAppl() const { return current == b1 ? e1 : e2; }
    tZyUInt32 otherAppl() const { return current == b1 ? e2 : e1; }
};

char const* const kPrefix = "[SWDL NOR Jacinto] ";
char const* const kBootInfo = "/dev/shmem/JacintoBolo.info";
char const* const kMarker = "/dev/shmem/swapEFS.info";
char const* const kEnvBoot = "ENV_BOOTIFS_ADDR";

// The four slot keys, the current boot address and the marker; verb is
// "Erase" or "Program". 0, or 0x3013 when a slot key is missing.
tZyUInt32 readSlots(IZySWDLBaseData* object, CZyTraceScope const& scope, char const* verb, SSlots& slots);
// 0x3013 (traced) for a boot image or a "GW" image while the boot address
// names neither slot: the running slot is unknown, so no slot is free.
tZyUInt32 refuseUnknownSlot(CZyString const& type, SSlots const& slots, CZyTraceScope const& scope, char const* verb);
// Whether the header bytes begin a boot image or an application image.
bool headerMagic(tZyUInt8 const* bytes);
} // namespace jacinto

#endif

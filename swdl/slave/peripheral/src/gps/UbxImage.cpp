// What the GPS update knows about data: the firmware image and its checks,
// the receiver's generation and ROM version, and the flash layout with its
// sector and packet arithmetic.
#include <swdlperiph/GSwdlUbloxLowLovel.hpp>

#include "../common/PeriphTrace.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
#define IMG_SCOPE SWDLPERIPH_SCOPE("CGSwdlUbloxLowLovel")
CZyTraceScopeDef sValidateDef(IMG_SCOPE, "ValidateImage");
CZyTraceScopeDef sCrcDef(IMG_SCOPE, "CheckUbxCrc");
CZyTraceScopeDef sRomDef(IMG_SCOPE, "CheckRomImageCompatibility");
CZyTraceScopeDef sFlashOrgDef(IMG_SCOPE, "GetFlashOrganisation");
CZyTraceScopeDef sDumpFlashDef(IMG_SCOPE, "DumpFlashInfo");
CZyTraceScopeDef sSizeDef(IMG_SCOPE, "GetSectorNrForSize");
CZyTraceScopeDef sAddressDef(IMG_SCOPE, "GetSectorNrForAddress");
CZyTraceScopeDef sPacketDef(IMG_SCOPE, "GetPacketNrForSector");

tZyUInt32 le32(tZyUInt8 const* p)
{
    return tZyUInt32(p[0]) | tZyUInt32(p[1]) << 8 | tZyUInt32(p[2]) << 16 | tZyUInt32(p[3]) << 24;
}

bool inWindow(tZyUInt32 address)
{
    return (address & 0xFF800000u) == (CGSwdlUbloxLowLovel::FLASH_BASE & 0xFF800000u);
}

struct SRomEntry
{
    tZyUInt32 checksum;
    tZyUInt32 version;
};
SRomEntry const kRomVersions[] = {
    {0x00000000, 200}, {0xE046F6C8, 300}, {0x3CB3E4FF, 400}, {0x806AF596, 500}, {0xEA00D0BD, 510}, {0xB5CD6FC1, 600},
    {0x2BA123BA, 601}, {0x288646C9, 602}, {0xB94D4114, 701}, {0x494DF1F9, 703}, {0xD5FCE753, 10},  {0xFCE598B1, 11},
    {0xED152ADE, 14},  {0x100E368D, 100}, {0xDFAA666C, 21},  {0x041D115D, 22},  {0x46538667, 200},
};

struct SHwEntry
{
    char const* text;
    tZyUInt32 generation;
};
SHwEntry const kGenerations[] = {
    {"00100000", 100}, {"00090000", 90}, {"00080000", 80}, {"00070000", 70},
    {"00040007", 60},  {"00040006", 51}, {"00040005", 50},
};

// Walks the sectors of groups from the one that begins at or after offset.
class CSectorWalk
{
public:
    CSectorWalk(tUbxFlashDef const& groups) : mGroups(groups) {}
    // Skips to offset; false when the groups end before it.
    bool skipTo(tZyUInt32 offset)
    {
        while (mPos < offset)
        {
            if (!next())
                return false;
        }
        return true;
    }
    // The next sector: its start and size; false at the end.
    bool next()
    {
        if (mGroup >= mGroups.size())
            return false;
        mStart = mPos;
        mSize = mGroups[mGroup].size;
        mPos += mSize;
        if (++mInGroup >= mGroups[mGroup].count)
        {
            ++mGroup;
            mInGroup = 0;
        }
        return true;
    }
    tZyUInt64 start() const { return mStart; }
    tZyUInt32 size() const { return mSize; }

private:
    tUbxFlashDef const& mGroups;
    size_t mGroup = 0;
    tZyUInt32 mInGroup = 0;
    tZyUInt64 mPos = 0;
    tZyUInt64 mStart = 0;
    tZyUInt32 mSize = 0;
};
} // namespace

void CGSwdlUbloxLowLovel::GetUbxCrc(tZyUInt32* crcA, tZyUInt32* crcB, tZyUInt8 const* data, tZyUInt32 size)
{
    if (crcA == nullptr || crcB == nullptr || data == nullptr)
    {
        CZyTraceScope scope(sCrcDef);
        scope.sendFormattedError("[SWDL] UbxLowLevel: CheckUbxCrc with NULL-pointer for crc_a(%p), crc_a(%p) ot "
                                 "data(%p)",
                                 static_cast<void*>(crcA), static_cast<void*>(crcB), static_cast<void const*>(data));
        return;
    }
    tZyUInt32 a = 0, b = 0;
    for (tZyUInt32 i = 0; i < size / 4; ++i)
    {
        a += le32(data + 4 * i);
        b += a;
    }
    *crcA = a;
    *crcB = b;
}

bool CGSwdlUbloxLowLovel::CheckUbxCrc(tZyUInt8 const* data, tZyUInt32 size)
{
    if (data == nullptr)
    {
        CZyTraceScope scope(sCrcDef);
        scope.sendFormattedError("[SWDL] UbxLowLevel: CheckUbxCrc with NULL-pointer for pData(%p)",
                                 static_cast<void const*>(data));
        return false;
    }
    tZyUInt32 a = 0, b = 0;
    GetUbxCrc(&a, &b, data, size);
    tZyUInt8 const* const stored = data + (size & ~3u);
    return a == le32(stored) && b == le32(stored + 4);
}

tZyUInt32 CGSwdlUbloxLowLovel::imageGeneration(tZyUInt8 const* image)
{
    static struct
    {
        char const* magic;
        tZyUInt32 generation;
    } const kMagics[] = {{"UBX5", 50}, {"UB51", 60}, {"UBX7", 70}, {"UBX8", 80}, {"UBX9", 90}};
    for (auto const& m : kMagics)
        if (std::memcmp(image, m.magic, 4) == 0)
            return m.generation;
    return 0;
}

bool CGSwdlUbloxLowLovel::ValidateImage(tZyUInt8 const* image, tZyUInt32 size, char* version, tZyUInt32 length)
{
    CZyTraceScope scope(sValidateDef);
    if (image == nullptr)
    {
        scope.sendError("[SWDL] UbxLowLevel: ValidateImage with NULL-pointer for image");
        return false;
    }
    char internal[100];
    if (version == nullptr)
    {
        version = internal;
        length = sizeof internal;
    }
    if (size < HEADER_SIZE)
    {
        scope.sendError("[SWDL] UbxLowLevel: file size, must be at least header size");
        return false;
    }
    tZyUInt32 const generation = imageGeneration(image);
    if (generation == 0)
    {
        scope.sendFormattedError("[SWDL] UbxLowLevel: Image magic word invalid: 0x%08X / '%c%c%c%c'", le32(image),
                                 image[0], image[1], image[2], image[3]);
        return false;
    }
    tZyUInt32 const start = le32(image + 12);
    tZyUInt32 const middle = le32(image + 16);
    tZyUInt32 const end = le32(image + 20);
    if (!(start <= middle && middle <= end && inWindow(start) && inWindow(middle) && inWindow(end)))
    {
        scope.sendError("[SWDL] UbxLowLevel: Image addresses invalid");
        return false;
    }
    tZyUInt32 const l = (end & ~1u) - start;
    // The checked area and its two checksum words must lie in the data, or
    // the checksum and the verify would read behind the image.
    if (l < 4 || tZyUInt64(l) + 8 > size)
    {
        scope.sendFormattedError("[SWDL] UbxLowLevel: Image end address 0x%08X behind its data (size=%Xh)", end, size);
        return false;
    }
    if (!CheckUbxCrc(image + 4, l - 4))
        return false;
    if (length > 0)
        std::memset(version, 0, length);
    tZyUInt32 const versionAddress = le32(image + 24);
    if (inWindow(versionAddress) && versionAddress >= start && versionAddress - start < size && length > 0)
    {
        tZyUInt32 const at = versionAddress - start;
        if (image[at] >= '0' && image[at] <= '9')
        {
            tZyUInt32 i = 0;
            while (i + 1 < length && at + i < size && image[at + i] != 0)
            {
                version[i] = static_cast<char>(image[at + i]);
                ++i;
            }
            version[i] = 0;
        }
    }
    tZyUInt32 const romField = (le32(image + 36) >> 24) & 0x7F;
    char romText[16];
    if (romField == 0x7F)
        snprintf(romText, sizeof romText, "unknown ROM");
    else if (romField == 0)
        snprintf(romText, sizeof romText, "MultiROM");
    else
        snprintf(romText, sizeof romText, "ROM%02d", static_cast<int>(romField));
    scope.sendFormattedWarning("[SWDL] UbxLowLevel (Info): Image for u-blox%d %s accepted.", generation / 10, romText);
    scope.sendFormattedWarning("[SWDL] UbxLowLevel (Info): Image Ver '%s'", version);
    scope.sendFormattedWarning("[SWDL] UbxLowLevel (Info): CRC= 0x%08X 0x%08X", le32(image + l), le32(image + l + 4));
    return true;
}

tZyUInt32 CGSwdlUbloxLowLovel::generationOf(char const* hwText)
{
    for (auto const& e : kGenerations)
        if (std::memcmp(hwText, e.text, 9) == 0)
            return e.generation;
    return 0;
}

bool CGSwdlUbloxLowLovel::romVersionOf(tZyUInt32 checksum, tZyUInt32* version)
{
    for (auto const& e : kRomVersions)
        if (e.checksum == checksum)
        {
            *version = e.version;
            return true;
        }
    return false;
}

void CGSwdlUbloxLowLovel::romAreaOf(tZyUInt32 generation, tZyUInt32* start, tZyUInt32* size)
{
    switch (generation)
    {
    case 50:
        *start = 0x200000, *size = 0x60000;
        return;
    case 51:
    case 60:
        *start = 0x200000, *size = 0x70000;
        return;
    case 70:
        *start = 0, *size = 0x80000;
        return;
    case 80:
        *start = 0, *size = 0x88000;
        return;
    default:
        *start = generation <= 69 ? 0x200000 : 0;
        *size = 0;
    }
}

bool CGSwdlUbloxLowLovel::CheckRomImageCompatibility(tZyUInt32 f, tZyUInt32 m, tZyUInt32 v)
{
    CZyTraceScope scope(sRomDef);
    if (f == 0x7F)
    {
        scope.sendWarning("[SWDL] UbxLowLevel: Image does not contain ROM version constraints");
        return true;
    }
    if (v == 0)
    {
        scope.sendError("[SWDL] UbxLowLevel: Hardware version unknown");
        return false;
    }
    int const major = static_cast<int>(v / 100), minor = static_cast<int>(v % 100);
    if (f == 0)
    {
        if (v >= 600 || (v / 100 < 32 && (m >> (v / 100)) & 1))
        {
            scope.sendFormattedMessage(
                "[SWDL] UbxLowLevel: ROM version check success (MultiROM binary -> ROM%d.%02d receiver)", major, minor);
            return true;
        }
        scope.sendFormattedError("[SWDL] UbxLowLevel: ROM%d.%02d-Hardware not supported by this MultiROM binary", major,
                                 minor);
        return false;
    }
    if (v == f * 100)
    {
        scope.sendFormattedMessage("[SWDL] UbxLowLevel: ROM version check success (ROM%d.%02d==ROM%02d)", major, minor,
                                   static_cast<int>(f));
        return true;
    }
    scope.sendFormattedError("[SWDL] UbxLowLevel: ROM%d.%02d-Hardware incompatible Firmware (ROM%02d)", major, minor,
                             static_cast<int>(f));
    return false;
}

bool CGSwdlUbloxLowLovel::GetFlashOrganisation(tZyUInt16 manId, tZyUInt16 devId, tUbxFlashDef* groups, tZyUInt32* total,
                                               char const*)
{
    CZyTraceScope scope(sFlashOrgDef);
    scope.sendMessage("[SWDL] UbxLowLevel: Use compiled-in Flash Description");
    if (groups == nullptr || total == nullptr)
        return false;
    std::string const text(flashDescription());
    char key[32];
    snprintf(key, sizeof key, "0x%04X-0x%04X", manId, devId);
    size_t const at = text.find(key);
    if (at == std::string::npos)
        return false;
    size_t p = text.find('=', at);
    if (p == std::string::npos)
        return false;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '='))
        ++p;
    size_t e = text.find_first_of(";\r\n", p);
    if (e == std::string::npos)
        e = text.size();
    while (e > p && (text[e - 1] == ' ' || text[e - 1] == '\t'))
        --e;
    std::string const value = text.substr(p, e - p);
    groups->clear();
    *total = 0;
    size_t i = 0;
    while (i < value.size())
    {
        char* endCount = nullptr;
        unsigned long const count = strtoul(value.c_str() + i, &endCount, 10);
        size_t j = static_cast<size_t>(endCount - value.c_str());
        if (j == i || j >= value.size() || value[j] != 'x')
            break;
        char* endSize = nullptr;
        unsigned long const kb = strtoul(value.c_str() + j + 1, &endSize, 10);
        size_t const k = static_cast<size_t>(endSize - value.c_str());
        if (k == j + 1 || count == 0 || kb == 0)
            break;
        groups->push_back({static_cast<tZyUInt32>(count), static_cast<tZyUInt32>(kb * 1024)});
        *total += static_cast<tZyUInt32>(count * kb * 1024);
        i = k;
        while (i < value.size() && (value[i] == ' ' || value[i] == ','))
            ++i;
    }
    return !groups->empty();
}

void CGSwdlUbloxLowLovel::DumpFlashInfo(tUbxFlashDef const* groups, tZyUInt32 total)
{
    CZyTraceScope scope(sDumpFlashDef);
    scope.sendFormattedMessage("[SWDL] UbxLowLevel: Flash size=%Xh", total);
    if (groups != nullptr)
        for (auto const& g : *groups)
            scope.sendFormattedMessage("[SWDL] UbxLowLevel: Flash block cnt=%d x size=%d", g.count, g.size);
}

int CGSwdlUbloxLowLovel::GetSectorNrForSize(tZyUInt32 offset, tZyUInt32 size, tUbxFlashDef const* groups)
{
    CZyTraceScope scope(sSizeDef);
    if (groups == nullptr)
    {
        scope.sendFormattedError("[SWDL] UbxLowLevel: GetSectorNrForSize with NULL-pointer for pFlashdef(%p)",
                                 static_cast<void const*>(groups));
        return -1;
    }
    CSectorWalk walk(*groups);
    if (!walk.skipTo(offset))
        return -1;
    int n = 0;
    tZyUInt64 covered = 0;
    while (covered < size)
    {
        if (!walk.next())
        {
            scope.sendError("[SWDL] UbxLowLevel: Cannot determine packet nr for size!");
            return -1;
        }
        covered += walk.size();
        ++n;
    }
    return n;
}

int CGSwdlUbloxLowLovel::GetSectorNrForAddress(tZyUInt32 address, tZyUInt32 base, tZyUInt32 offset,
                                               tUbxFlashDef const* groups)
{
    CZyTraceScope scope(sAddressDef);
    if (groups == nullptr)
    {
        scope.sendFormattedError("[SWDL] UbxLowLevel: GetSectorNrForAddress with NULL-pointer for pFlashdef(%p)",
                                 static_cast<void const*>(groups));
        return -1;
    }
    tZyUInt64 const target = tZyUInt64(address) - base + offset;
    CSectorWalk walk(*groups);
    if (!walk.skipTo(offset))
        return -1;
    for (int n = 0; walk.next(); ++n)
        if (target < walk.start() + walk.size())
            return n;
    return -1;
}

int CGSwdlUbloxLowLovel::GetPacketNrForSector(tZyUInt32 offset, tZyUInt32 sector, tUbxFlashDef const* groups,
                                              tZyUInt32 packetSize)
{
    CZyTraceScope scope(sPacketDef);
    if (groups == nullptr)
    {
        scope.sendFormattedError("[SWDL] UbxLowLevel: GetPacketNrForSector with NULL-pointer for pFlashdef(%p)",
                                 static_cast<void const*>(groups));
        return -1;
    }
    CSectorWalk walk(*groups);
    if (!walk.skipTo(offset))
    {
        scope.sendFormattedError(
            "[SWDL] UbxLowLevel: Cannot erase a section behind size of flash, offset=%Xh, sector=%Xh, packetsize=%Xh",
            offset, sector, packetSize);
        return -1;
    }
    tZyUInt64 packet = 0;
    for (tZyUInt32 s = 0; s < sector; ++s)
    {
        if (!walk.next())
        {
            scope.sendFormattedError("[SWDL] UbxLowLevel: something went wrong, offset=%Xh, sector=%Xh, packetsize=%Xh",
                                     offset, sector, packetSize);
            return -1;
        }
        packet += walk.size() / packetSize;
    }
    scope.sendFormattedMessage("[SWDL] UbxLowLevel: offset=%Xh, sector=%Xh, packetsize=%Xh, packet=%Xh", offset, sector,
                               packetSize, static_cast<tZyUInt32>(packet));
    return static_cast<int>(packet);
}

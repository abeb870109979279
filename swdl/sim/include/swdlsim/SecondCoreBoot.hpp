#ifndef SWDLSIM_SECONDCOREBOOT_HPP
#define SWDLSIM_SECONDCOREBOOT_HPP

// The second core's start on its NOR flash: the boot loader takes the
// first loader copy whose magic (offset 480) is valid and whose content is
// whole, then a boot slot whose header magic is valid and whose test image
// is whole; between two such slots it takes its preference. The test
// images: a boot image begins EB 7E FF 00, an application image
// 10 00 4C FF, both with their length (little-endian) at bytes 4-7 and the
// CRC-32 of the bytes from 12 on at bytes 8-11; a loader copy (0x40000
// bytes) is a test image of BootRom.hpp with the magic inside it.
#include <swdlsim/BootRom.hpp>

#include <string>

namespace swdlsim
{
enum : uint32_t
{
    kIplLow = 0x40000,
    kIplHigh = 0x80000,
    kIplSize = 0x40000,
    kIplMagicOffset = 480
};

struct SSecondCoreLayout
{
    uint32_t slot1 = 0;
    uint32_t slot2 = 0;
    int preferred = 1; // the boot loader's choice between two whole slots
};

struct SSecondCoreDecision
{
    int slot = 0; // 1 or 2; 0: none starts
    uint32_t address = 0;
    bool header[2] = {false, false}; // slot 1, slot 2
    bool whole[2] = {false, false};
    bool loader[2] = {false, false}; // copy at 0x40000, at 0x80000: magic and content
    bool starts() const { return slot != 0 && (loader[0] || loader[1]); }
    // "boots slot 2 (0x100000), header ok, image ok; IPL 0x40000 ok, 0x80000 ok"
    std::string line() const;
};

// A boot image (boot true) or an application image of length bytes (at least 12).
tBytes makeSlotImage(bool boot, uint32_t length, uint32_t seed);
// The length of the whole slot image at the start of bytes, 0 for none.
uint32_t wholeSlotImage(uint8_t const* bytes, size_t available);
bool slotHeader(uint8_t const* bytes);
// A loader copy with magic (8 bytes; "ipl-JAC1" when empty).
tBytes makeLoaderCopy(uint32_t seed, std::string const& magic = "");
bool validLoaderMagic(uint8_t const* magic);

// The slot and the loader copies; read reads the boot slots' partition,
// readLoader the loader's (both may be the same).
SSecondCoreDecision decideSecondCore(SSecondCoreLayout const& layout, tPartitionReader const& read,
                                     tPartitionReader const& readLoader);
} // namespace swdlsim

#endif

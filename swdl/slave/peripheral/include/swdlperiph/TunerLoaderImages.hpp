#ifndef SWDLPERIPH_TUNERLOADERIMAGES_HPP
#define SWDLPERIPH_TUNERLOADERIMAGES_HPP

// The tuner chip's boot loader: its answers and the phase-1 loader images (the vendor's binaries, placeholders
// of the exact sizes here), generated at build time from data/. The update
// job sends them and the chip model checks them against the same arrays.
#include <cstddef>
#include <cstdint>

namespace SwdlTunerImages
{
constexpr std::size_t kHdSize = 35432;
constexpr std::size_t kDmbSize = 38796;
extern std::uint8_t const hdPhase1[kHdSize];
extern std::uint8_t const dmbPhase1[kDmbSize];
constexpr char const* kHdName = "SAF3560-50001757-0D400033-C0005.001_16MB_DT_650Khz_V1103_phase1.bin";
constexpr char const* kDmbName = "NXP_Bootloader_08_fs.bin";

// The boot loader's one-byte answers.
enum : std::uint8_t
{
    START_ACK = 0x62,
    SPEED_ACK = 0x6B,
    SIZE_ACK = 0x70,
    FILE_RECEIVED_ACK = 0x68,
    FILE_RECEIVED_NACK = 0x5A,
    FILE_CRC_ACK = 0x69,
    FILE_CRC_NACK = 0x49,
    FLASH_ERASING = 0x67,
    FLASH_BLANK_ACK = 0x6F,
    FLASH_BLANK_NACK = 0x4F,
    FLASH_PROGRAMMED_ACK = 0x6D,
    FLASH_PROGRAMMED_NACK = 0x4D
};
} // namespace SwdlTunerImages

#endif

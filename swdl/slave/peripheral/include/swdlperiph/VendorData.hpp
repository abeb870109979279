#ifndef SWDLPERIPH_VENDORDATA_HPP
#define SWDLPERIPH_VENDORDATA_HPP

// Fixed bytes that chip vendors supply, in one place: the jobs send them and
// the chip models check them against the same table. The values shipped
// here are placeholders of the right sizes and first bytes; a deployment
// replaces VendorData.cpp with the vendor's bytes.
#include <cstddef>
#include <cstdint>

namespace SwdlVendorData
{
struct SBytes
{
    std::uint8_t const* data;
    std::size_t size;
};

// The reference-clock chip's two I2C start messages of the download start
// (25 bytes each, first byte E1).
constexpr std::size_t kRefClockStartMessages = 2;
SBytes refClockStartMessage(std::size_t index);

// The reference-clock chip's four I2C activation messages of its ROM start
// (5 bytes each).
constexpr std::size_t kRefClockActivationMessages = 4;
SBytes refClockActivationMessage(std::size_t index);

// The on/off controller's boot-loader instructions (four bytes each, sent
// like any programming instruction): the switch from its application to the
// boot loader, the boot loader's write-application-key and its reset to the
// application. Fixed by the controller's firmware.
enum class EOnOffInstruction
{
    switchToBootLoader,
    writeApplicationKey,
    resetToApplication
};
constexpr std::size_t kOnOffInstructionSize = 4;
SBytes onOffInstruction(EOnOffInstruction which);
} // namespace SwdlVendorData

#endif

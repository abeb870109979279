// PLACEHOLDERS: the vendor's bytes are not part of this project. Each
// message has the size and the first byte the chip expects; the rest is
// filler. Replace this file with the vendor's data for a real unit.
#include <swdlperiph/VendorData.hpp>

namespace
{
std::uint8_t const kStart[SwdlVendorData::kRefClockStartMessages][25] = {
    {0xE1, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01},
    {0xE1, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02},
};

std::uint8_t const kActivation[SwdlVendorData::kRefClockActivationMessages][5] = {
    {0xE1, 0x00, 0x00, 0x00, 0x01},
    {0xE1, 0x00, 0x00, 0x00, 0x02},
    {0xE1, 0x00, 0x00, 0x00, 0x03},
    {0xE1, 0x00, 0x00, 0x00, 0x04},
};

// The on/off controller's firmware: switch, application key (operation
// byte A1), reset to the application (operation byte A2).
std::uint8_t const kOnOff[3][4] = {
    {0x5A, 0xA5, 0x0F, 0xF0},
    {0xA1, 0x5A, 0xA5, 0x00},
    {0xA2, 0x00, 0x00, 0x00},
};
} // namespace

namespace SwdlVendorData
{
SBytes refClockStartMessage(std::size_t index)
{
    return index < kRefClockStartMessages ? SBytes{kStart[index], sizeof kStart[index]} : SBytes{nullptr, 0};
}

SBytes refClockActivationMessage(std::size_t index)
{
    return index < kRefClockActivationMessages ? SBytes{kActivation[index], sizeof kActivation[index]}
                                               : SBytes{nullptr, 0};
}

SBytes onOffInstruction(EOnOffInstruction which)
{
    return SBytes{kOnOff[static_cast<int>(which)], kOnOffInstructionSize};
}
} // namespace SwdlVendorData

#include <mountables/MountablesNames.hpp>

namespace mountables
{
namespace
{
template <std::size_t N> char const* pick(char const* const (&names)[N], tZyUInt32 value)
{
    // names[0] stands for the value 0, which no table defines
    return value >= 1 && value < N ? names[value] : "Unknown";
}
} // namespace

char const* deviceTypeName(DSYSMountables::DeviceType type)
{
    static char const* const names[] = {"", "USB", "SDC", "PCD", "ATP"};
    return pick(names, static_cast<tZyUInt32>(type));
}

char const* deviceSubTypeName(DSYSMountables::DeviceSubType subType)
{
    static char const* const names[] = {"",    "MSD", "ETH", "SER", "HUB", "MTP",        "PFS",
                                        "XXX", "DEV", "HID", "AUD", "OAP", "OAP_SWITCH", "IAP2D"};
    return pick(names, static_cast<tZyUInt32>(subType));
}

char const* powerStateName(DSYSMountables::PowerState state)
{
    static char const* const names[] = {"", "PowerOn", "PowerOff"};
    return pick(names, static_cast<tZyUInt32>(state));
}

char const* deviceErrorName(DSYSMountables::DeviceError error)
{
    static char const* const names[] = {"",
                                        "MaxDeviceLimitReached",
                                        "UnsupportedDevice",
                                        "BadDevice",
                                        "BadFileSystem",
                                        "UnsupportedFileSystem",
                                        "SystemError",
                                        "DriverNotFound",
                                        "DeviceOverHub"};
    return pick(names, static_cast<tZyUInt32>(error));
}

char const* usbClassName(tZyUInt32 deviceClass)
{
    static struct
    {
        tZyUInt32 value;
        char const* name;
    } const names[] = {{0x00, "Use class information in the Interface Descriptors"},
                       {0x01, "Audio"},
                       {0x02, "Communications and CDC Control"},
                       {0x03, "HID"},
                       {0x05, "Physical"},
                       {0x06, "Image"},
                       {0x07, "Printer"},
                       {0x08, "Mass Storage"},
                       {0x09, "Hub"},
                       {0x0A, "CDC-Data"},
                       {0x0B, "Smart Card"},
                       {0x0D, "Content Security"},
                       {0x0E, "Video"},
                       {0x0F, "Personal Healthcare"},
                       {0xDC, "Diagnostic Device"},
                       {0xE0, "Wireless Controller"},
                       {0xEF, "Miscellaneous"},
                       {0xFE, "Application Specific"},
                       {0xFF, "Vendor Specific"}};
    for (auto const& n : names)
        if (n.value == deviceClass)
            return n.name;
    return "UnknownDeviceClass";
}
} // namespace mountables

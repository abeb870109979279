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
} // namespace mountables

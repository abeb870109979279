// The names the service prints for the interface's enumerations; a value
// outside a table prints as "Unknown" (values travel unchanged).
#pragma once

#include <interfaces/DSYSMountables.hpp>

namespace mountables
{
char const* deviceTypeName(DSYSMountables::DeviceType type);
char const* deviceSubTypeName(DSYSMountables::DeviceSubType subType);
char const* powerStateName(DSYSMountables::PowerState state);
char const* deviceErrorName(DSYSMountables::DeviceError error);
// The USB device class's name; "UnknownDeviceClass" for other values.
char const* usbClassName(tZyUInt32 deviceClass);
} // namespace mountables

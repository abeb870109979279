// The USB power monitor "/dev/usbPowerMonitor": the debounced over-current
// status (devctl 0x4004050D, one int32 from the driver: 1 set, 0 cleared).
// Control: "set usbPowerMonitor oc 0|1", besides the devctl table's fields.
#pragma once

#include <mediasim/DevctlModel.hpp>

#include <cstdint>

namespace mediasim
{

class UsbPowerMonitor : public DevctlModel
{
public:
    static constexpr uint32_t kGetOcStatusDebounced = 0x4004050D;
    static constexpr const char* kPath = "/dev/usbPowerMonitor";

    UsbPowerMonitor();

    std::string set(const std::string& field, const std::string& value) override;
};

} // namespace mediasim

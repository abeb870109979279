#include <mediasim/UsbPowerMonitor.hpp>

namespace mediasim
{

UsbPowerMonitor::UsbPowerMonitor() : DevctlModel(kPath)
{
    // Cleared until a test sets it.
    answer(kGetOcStatusDebounced, devsim::Bytes(4, 0));
}

std::string UsbPowerMonitor::set(const std::string& field, const std::string& value)
{
    if (field != "oc")
        return DevctlModel::set(field, value);
    if (value != "0" && value != "1")
        return "bad oc '" + value + "' (0 or 1)";
    return DevctlModel::set("4004050D.0", int32Hex(value == "1" ? 1 : 0));
}

} // namespace mediasim

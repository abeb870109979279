// The USB power monitor "/dev/usbPowerMonitor": power on (0x80040501) and
// off (0x80040502), the power state (0x40040504: 1 on, 0 off), the
// over-current detection (0x40080503: each client is held until the next
// change, then gets the 8-byte record: the number of port entries, then
// one byte per entry, port << 4 | changed << 1 | active) and the debounced
// over-current status (0x4004050D, one int32: 1 set, 0 cleared).
// Control: "set usbPowerMonitor oc 0|1" (the debounced status alone) and
// the commands of addUsbPowerCommands.
#pragma once

#include <mediasim/DevctlModel.hpp>

#include <cstdint>
#include <map>
#include <vector>

namespace mediasim
{

class UsbPowerMonitor : public DevctlModel
{
public:
    static constexpr uint32_t kPowerOn = 0x80040501;
    static constexpr uint32_t kPowerOff = 0x80040502;
    static constexpr uint32_t kOvercurrentDetect = 0x40080503;
    static constexpr uint32_t kPowerState = 0x40040504;
    static constexpr uint32_t kGetOcStatusDebounced = 0x4004050D;
    static constexpr const char* kPath = "/dev/usbPowerMonitor";

    UsbPowerMonitor();

    std::string set(const std::string& field, const std::string& value) override;
    std::string status() override;

    // Port 1-15 enters or leaves over-current: the held detections are
    // answered. Called with the device's lock held.
    std::string overcurrent(unsigned port, bool on);
    // dcmd fails with err (0 clears). Called with the lock held.
    void failCode(uint32_t dcmd, int err);
    // A monitor that goes ends its open files: the held detections are
    // answered ENODEV, and so is every devctl until it is back.
    void hangUp(bool gone);

protected:
    int devctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, devsim::OpenFile& file) override;

private:
    void setDebounced(bool on);

    uint16_t m_active = 0; // bit p - 1: port p in over-current
    std::vector<int> m_waiters;
    std::map<uint32_t, int> m_codeFail;
    bool m_hungUp = false;
};

// The commands of the model's own host:
//   oc PORT on|off     port 1-15 enters or leaves over-current
//   fail CODE ERRNO    devctl CODE (hex) fails with ERRNO; "off" or 0 clears
//   gone | back        the path is withdrawn | served again
void addUsbPowerCommands(devsim::Board& board, UsbPowerMonitor& monitor);

} // namespace mediasim

/*
 * Adds to the polling base the devctl code of this driver and a readDevice of its own, which the
 * base calls on each event of its poll timer.
 */
#ifndef ENVIRONMENT_THERMOWATCHUSBOVERCURRENT_HPP
#define ENVIRONMENT_THERMOWATCHUSBOVERCURRENT_HPP

// The USB over-current status (service id 3) from "/dev/usbPowerMonitor":
// 1 set, 0 cleared.
#include <environment/ThermoWatchDeviceMonitor.hpp>

class CThermoWatchUsbOverCurrent : public CThermoWatchDeviceMonitor
{
public:
    static constexpr int GET_USB_OC_STATUS_DBOUNCE = 0x4004050D;

    CThermoWatchUsbOverCurrent(tZyInt32 deviceId, tZyInt32 pollPeriodMs, tZyInt32 tickMs, IThermoWatchSender* sender);
    ~CThermoWatchUsbOverCurrent() override;

    void readDevice() override;
};

#endif

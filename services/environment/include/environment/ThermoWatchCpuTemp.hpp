#ifndef ENVIRONMENT_THERMOWATCHCPUTEMP_HPP
#define ENVIRONMENT_THERMOWATCHCPUTEMP_HPP

// The CPU temperature (service id 2) from "/dev/cputemp", in tenths of a
// degree Celsius.
#include <environment/ThermoWatchDeviceMonitor.hpp>

class CThermoWatchCpuTemp : public CThermoWatchDeviceMonitor
{
public:
    static constexpr int GET_CPU_TEMPERATURE = 0x40080501;

    CThermoWatchCpuTemp(tZyInt32 deviceId, tZyInt32 pollPeriodMs, tZyInt32 tickMs, IThermoWatchSender* sender);
    ~CThermoWatchCpuTemp() override;

    void readDevice() override;
};

#endif

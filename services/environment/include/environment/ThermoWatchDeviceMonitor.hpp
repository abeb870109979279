#ifndef ENVIRONMENT_THERMOWATCHDEVICEMONITOR_HPP
#define ENVIRONMENT_THERMOWATCHDEVICEMONITOR_HPP

// A value monitor that polls a driver: a tick timer for the debounce
// countdowns, a poll timer for the reads, and the driver's device.
#include <environment/ThermoWatchIntelValueMonitor.hpp>

#include <corekit/ZyIODevice.hpp>
#include <runtime/ZyTimer.hpp>

class CThermoWatchDeviceMonitor : public CThermoWatchIntelValueMonitor, public IZyTimerConsumer
{
public:
    enum
    {
        // Each devctl's kernel time-out.
        DEVCTL_TIMEOUT_MS = 100,
        // Shorter timer periods are raised to this.
        MIN_PERIOD_MS = 10
    };

    CThermoWatchDeviceMonitor(tZyInt32 deviceId, tZyInt32 pollPeriodMs, tZyInt32 tickMs, IThermoWatchSender* sender);
    ~CThermoWatchDeviceMonitor() override;

    void processEvent(CZyTimerEvent const& event) override;

    // The period a timer runs with: 0 (stopped) for 0 or less, at least MIN_PERIOD_MS.
    static tZyInt32 timerPeriod(tZyInt32 periodMs);

protected:
    CZyTimer mTickTimer;
    CZyTimer mPollTimer;
    CZyIODevice mDevice;
};

#endif

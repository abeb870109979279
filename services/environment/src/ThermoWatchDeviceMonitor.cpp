/*
 * Drives a monitor from two continuous timers, which start in the constructor and both report to
 * processEvent. The tick event runs the debounce countdowns and the poll event calls the derived
 * class's readDevice. A period of 0 or less leaves its timer stopped.
 */
#include <environment/ThermoWatchDeviceMonitor.hpp>

CThermoWatchDeviceMonitor::CThermoWatchDeviceMonitor(tZyInt32 deviceId, tZyInt32 pollPeriodMs, tZyInt32 tickMs,
                                                     IThermoWatchSender* sender)
    : CThermoWatchIntelValueMonitor(deviceId, pollPeriodMs, tickMs, sender), mTickTimer(*this, ""),
      mPollTimer(*this, ""), mDevice()
{
    tZyInt32 const tick = timerPeriod(tickMs);
    if (tick > 0)
    {
        mTickTimer.start(static_cast<unsigned>(tick), CZyTimer::CONTINUOUSLY);
    }
    tZyInt32 const poll = timerPeriod(pollPeriodMs);
    if (poll > 0)
    {
        mPollTimer.start(static_cast<unsigned>(poll), CZyTimer::CONTINUOUSLY);
    }
}

CThermoWatchDeviceMonitor::~CThermoWatchDeviceMonitor()
{
    // Both timers stop before the device is closed, so that no poll is due on a closed device.
    mTickTimer.stop();
    mPollTimer.stop();
    mDevice.close();
}

tZyInt32 CThermoWatchDeviceMonitor::timerPeriod(tZyInt32 periodMs)
{
    if (periodMs <= 0)
    {
        return 0;
    }
    // For example, 5 becomes 10, while 1000 stays as it is.
    return periodMs < MIN_PERIOD_MS ? static_cast<tZyInt32>(MIN_PERIOD_MS) : periodMs;
}

void CThermoWatchDeviceMonitor::processEvent(CZyTimerEvent const& event)
{
    if (event.getTimer() == &mTickTimer)
    {
        countdownStep();
    }
    else if (event.getTimer() == &mPollTimer)
    {
        readDevice();
    }
}

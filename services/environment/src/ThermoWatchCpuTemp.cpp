/*
 * Reads the CPU temperature on each poll and passes it to setValue when the whole degrees differ
 * from the last reading. The device is opened by the first poll that succeeds in it, and reading
 * starts with the poll after that. A failed open or read leaves the monitor's value as it was, and
 * the next poll tries again.
 */
#include <environment/ThermoWatchCpuTemp.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>

namespace
{
CZyTraceScopeDef sTrace("ThermoWatch_CThermoWatchCpuTemp", "main");
char const kPath[] = "/dev/cputemp";

// The last reading and whether the open error was told, for the life of
// the process.
tZyInt32 sLastTemperature = CThermoWatchIntelValueMonitor::VALUE_NONE;
// Keeps a missing driver from filling the trace, since the open is tried again on every poll.
bool sOpenErrorTraced = false;

struct STemperature
{
    tZyInt32 cpu;
    tZyInt32 degrees;
};
static_assert(sizeof(STemperature) == 8, "the driver's record is two int32");

// Tenths of a degree as the interface's int32 carries them; a reading past
// its range saturates instead of wrapping.
tZyInt32 tenths(tZyInt32 degrees)
{
    // Multiplied in 64 bits: 300000000 degrees would give 3000000000, which is cut to 2147483647.
    std::int64_t const v = static_cast<std::int64_t>(degrees) * 10;
    return static_cast<tZyInt32>(
        std::clamp<std::int64_t>(v, std::numeric_limits<tZyInt32>::min(), std::numeric_limits<tZyInt32>::max()));
}
} // namespace

CThermoWatchCpuTemp::CThermoWatchCpuTemp(tZyInt32 deviceId, tZyInt32 pollPeriodMs, tZyInt32 tickMs,
                                         IThermoWatchSender* sender)
    : CThermoWatchDeviceMonitor(deviceId, pollPeriodMs, tickMs, sender)
{
}

CThermoWatchCpuTemp::~CThermoWatchCpuTemp() {}

void CThermoWatchCpuTemp::readDevice()
{
    CZyTraceScope const trace(sTrace);
    if (!mDevice.isOpened())
    {
        if (!mDevice.open(kPath, CZyIODevice::ACCESS_READ_WRITE) && !sOpenErrorTraced)
        {
            // Saved before the trace call, which could change errno.
            int const err = errno;
            sOpenErrorTraced = true;
            trace.sendFormattedError("ThermoWatch:CThermoWatchCpuTemp::%s devctl open failed with errno=%d ", kPath,
                                     err);
        }
        return;
    }
    // The record goes both ways: CPU 0 is sent and the degrees come back in it.
    STemperature t = {0, 0};
    if (!mDevice.devctl(GET_CPU_TEMPERATURE, &t, static_cast<int>(sizeof t), nullptr, DEVCTL_TIMEOUT_MS))
    {
        trace.sendFormattedError("ThermoWatch:CThermoWatchCpuTemp %s devctl -> failed (err=%d) !!", kPath, errno);
        return;
    }
    if (t.degrees == sLastTemperature)
    {
        return;
    }
    sLastTemperature = t.degrees;
    trace.sendFormattedMessage("ThermoWatch:CThermoWatchCpuTemp CPU Temperature changed CPU(0)Temp= %d Celcius",
                               t.degrees);
    // A reading of 45 is passed on as 450.
    setValue(tenths(t.degrees));
}

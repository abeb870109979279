#include <environment/ThermoWatchUsbOverCurrent.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cerrno>

namespace
{
CZyTraceScopeDef sTrace("ThermoWatch_CThermoWatchUsbOverCurrent", "main");
char const kPath[] = "/dev/usbPowerMonitor";

tZyInt32 sLastStatus = -1;
bool sOpenErrorTraced = false;
} // namespace

CThermoWatchUsbOverCurrent::CThermoWatchUsbOverCurrent(tZyInt32 deviceId, tZyInt32 pollPeriodMs, tZyInt32 tickMs,
                                                       IThermoWatchSender* sender)
    : CThermoWatchDeviceMonitor(deviceId, pollPeriodMs, tickMs, sender)
{
}

CThermoWatchUsbOverCurrent::~CThermoWatchUsbOverCurrent() {}

void CThermoWatchUsbOverCurrent::readDevice()
{
    CZyTraceScope const trace(sTrace);
    if (!mDevice.isOpened())
    {
        if (!mDevice.open(kPath, CZyIODevice::ACCESS_READ_WRITE) && !sOpenErrorTraced)
        {
            int const err = errno;
            sOpenErrorTraced = true;
            trace.sendFormattedError(
                "ThermoWatch:CThermoWatchUsbOverCurrent::/dev/usbPowerMonitor open failed with errno=%d ", err);
        }
        return;
    }
    tZyInt32 status = 0;
    if (!mDevice.devctl(GET_USB_OC_STATUS_DBOUNCE, &status, static_cast<int>(sizeof status), nullptr,
                        DEVCTL_TIMEOUT_MS))
    {
        trace.sendFormattedError(
            "ThermoWatch:CThermoWatchUsbOverCurrent /dev/usbPowerMonitor devctl -> failed (err=%d) !!", errno);
        return;
    }
    if (status == sLastStatus)
    {
        return;
    }
    sLastStatus = status;
    trace.sendFormattedMessage("ThermoWatch => GET_USB_OC_STATUS_DBOUNCE  = %d (1=OC_SET, 0=OC_CLR)", status);
    setValue(status);
}

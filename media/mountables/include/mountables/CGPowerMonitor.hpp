// USB power through the power monitor "/dev/usbPowerMonitor" (connection 1
// of CConnectionCtrl): the over-current watcher, a worker thread blocking
// on the over-current detection, and the switch and get-state jobs. Each
// outcome is sent as a CGUSBPowerEvent.
#pragma once

#include <mountables/CConnectionCtrl.hpp>
#include <mountables/CGUSBPowerEvent.hpp>
#include <mountables/CThread.hpp>

#include <mediacommon/CJob.hpp>

#include <cstdint>

namespace mountables
{
std::uint32_t const DEVCTL_USB_POWER_ON = 0x80040501u;
std::uint32_t const DEVCTL_USB_POWER_OFF = 0x80040502u;
std::uint32_t const DEVCTL_OVERCURRENT_DETECT = 0x40080503u;
std::uint32_t const DEVCTL_USB_POWER_STATE = 0x40040504u;

// The 8-byte over-current record: the number of port entries, then one
// byte per entry (at most the first 3 used): bit 0 active, bit 1 changed,
// bits 4-7 the port (1-15; 0 sets nothing). ports: the entries used.
void decodeOvercurrent(std::uint8_t const record[8], std::uint32_t& mask, std::uint32_t& changeMask,
                       std::uint32_t& ports);
} // namespace mountables

class CGPowerMonitorWorker : public CThread
{
public:
    CGPowerMonitorWorker(CConnectionCtrl& connections, std::uint32_t retryDelayMs);
    ~CGPowerMonitorWorker() override;

protected:
    int doExecute(CTimeoutHandler& timeouts) override;

private:
    CConnectionCtrl& mConnections;
    int mFd;
    std::uint32_t mRetryDelayMs;
};

class CGSwitchUSBPowerJob : public CJob
{
public:
    CGSwitchUSBPowerJob(CConnectionCtrl& connections, bool on);

protected:
    int doExecute(CTimeoutHandler& timeouts) override;
    void onTimeBudgetExceeded() override;

private:
    CConnectionCtrl& mConnections;
    bool mOn;
};

class CGGetPowerStateJob : public CJob
{
public:
    explicit CGGetPowerStateJob(CConnectionCtrl& connections);

protected:
    int doExecute(CTimeoutHandler& timeouts) override;
    void onTimeBudgetExceeded() override;

private:
    CConnectionCtrl& mConnections;
};

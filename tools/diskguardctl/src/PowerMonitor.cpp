#include "PowerMonitor.hpp"

#include "CommonHelpers.hpp"

#include <hddmgr_common/HddCommonIO.hpp>

#include <plat/fd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using CommonHelpers::EXIT_INVALID_PARAMS;
using CommonHelpers::exitTool;

namespace
{
const char* const kWho = "PowerMonitor:";
} // namespace

const char* powerSubStateName(int subState)
{
    static const char* const names[] = {"ACTIVE", "ACTIVE IDLE", "LOW POWER IDLE"};
    return subState >= 0 && subState <= 2 ? names[subState] : "UNKNOWN";
}

CZyString powerModeText(int mode, int subState)
{
    CZyString s(NHddMgrGeneral::powerModeName(mode));
    if (subState != -1)
        s.format("%s.%s", NHddMgrGeneral::powerModeName(mode), powerSubStateName(subState));
    return s;
}

CPowerMonitor::CPowerMonitor(const CLInput::SCLInput& input) : m_input(input)
{
    clock_gettime(CLOCK_MONOTONIC, &m_start);
}

bool CPowerMonitor::openDevice(bool fatal)
{
    if (m_fd >= 0)
        return true;
    m_fd = plat_open(kDevice, O_RDWR);
    if (m_fd >= 0)
        return true;
    int const e = errno;
    if (fatal)
    {
        DGC_ERROR("Error: %s '%s' open failed with <%i|%s>\n", kWho, kDevice, e, strerror(e));
        exitTool(EXIT_INVALID_PARAMS);
    }
    return false;
}

void CPowerMonitor::closeDevice()
{
    if (m_fd >= 0)
        plat_close(m_fd);
    m_fd = -1;
}

bool CPowerMonitor::readDriveInfo(SDriveInfo& info, bool fatal)
{
    std::memset(info.identSector, 0, sizeof info.identSector);
    int err = HddCommonIO::getEideIdentificationSector(m_fd, info.identSector, sizeof info.identSector);
    if (err)
    {
        if (!fatal)
            return false;
        DGC_ERROR("Error: %s Failed to read identification sector with <%i|%s>\n", kWho, err, strerror(err));
        exitTool(EXIT_INVALID_PARAMS);
    }
    int mode = -1;
    int sub = -1;
    err = HddCommonIO::getEidePowerMode(m_fd, &mode, &sub);
    info.powerMode = mode;
    info.powerSubState = sub;
    if (err)
    {
        if (!fatal)
            return false;
        DGC_ERROR("Error: %s Failed to read power mode with <%i|%s>\n", kWho, err, strerror(err));
        exitTool(EXIT_INVALID_PARAMS);
    }
    info.apmLevel = HddCommonIO::getCurrentAPMLevel(info.identSector, sizeof info.identSector);
    char model[42] = {};
    char serial[22] = {};
    char firmware[10] = {};
    HddCommonIO::getModelNumber(info.identSector, sizeof info.identSector, model, sizeof model);
    HddCommonIO::getSerialNumber(info.identSector, sizeof info.identSector, serial, sizeof serial);
    HddCommonIO::getFirmwareRevision(info.identSector, sizeof info.identSector, firmware, sizeof firmware);
    info.model = model;
    info.model.trim();
    info.serial = serial;
    info.serial.trim();
    info.firmware = firmware;
    info.firmware.trim();
    return true;
}

void CPowerMonitor::printInfo(const SDriveInfo& info)
{
    DGC_PRINT("%s    model      <%s>\n", kWho, info.model.getBuffer());
    DGC_PRINT("%s    s/n        <%s>\n", kWho, info.serial.getBuffer());
    DGC_PRINT("%s    fw         <%s>\n", kWho, info.firmware.getBuffer());
    DGC_PRINT("%s    power mode <%s>\n", kWho, powerModeText(info.powerMode, info.powerSubState).getBuffer());
    DGC_PRINT("%s    apm level  <%i>\n", kWho, int(info.apmLevel));
}

const char* CPowerMonitor::elapsed()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long const seconds = long(now.tv_sec - m_start.tv_sec) - (now.tv_nsec < m_start.tv_nsec ? 1 : 0);
    std::snprintf(m_elapsed, sizeof m_elapsed, "+%.4lis", seconds);
    return m_elapsed;
}

// fmt takes "PowerMonitor:", the event number and the elapsed time first.
void CPowerMonitor::event(const char* fmt, ...)
{
    ++m_events;
    va_list ap;
    va_start(ap, fmt);
    char line[512];
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    DGC_PRINT("%s", line);
}

void CPowerMonitor::setApmLevel()
{
    openDevice(true);
    int const err = HddCommonIO::setEideAPMLevel(m_fd, int(m_input.apmLevel));
    if (err)
    {
        DGC_ERROR("Error: Failed to set APM level to '%i' with <%i|%s>\n", int(m_input.apmLevel), err, strerror(err));
        exitTool(EXIT_INVALID_PARAMS);
    }
}

void CPowerMonitor::snapshot()
{
    openDevice(true);
    readDriveInfo(m_info, true);
    DGC_PRINT("%s Drive info snapshot (add 'loop' option argument for monitoring):\n", kWho);
    printInfo(m_info);
}

void CPowerMonitor::compare(const SDriveInfo& now)
{
    if (now.apmLevel != m_info.apmLevel)
        event("%s  [Event=%.3i,%s] APM Level [%i -> %i]\n", kWho, int(m_events + 1), elapsed(), int(m_info.apmLevel),
              int(now.apmLevel));
    if (now.powerMode != m_info.powerMode || now.powerSubState != m_info.powerSubState)
        event("%s  [Event=%.3i,%s] power mode  [%s -> %s]\n", kWho, int(m_events + 1), elapsed(),
              powerModeText(m_info.powerMode, m_info.powerSubState).getBuffer(),
              powerModeText(now.powerMode, now.powerSubState).getBuffer());
}

void CPowerMonitor::monitor()
{
    int32_t const seconds = int32_t(m_input.monitorDuration);
    DGC_PRINT("%s Start (total_time=%i[s], poll_delay=%i[ms])\n", kWho, int(seconds), int(kPollDelayMs));
    // Four passes a second, counted in 64 bits: a duration near 2^30 s and
    // more would wrap a 32-bit product and end the monitor at once.
    uint64_t const passes = seconds > 0 ? uint64_t(seconds) * (1000 / kPollDelayMs) : 0;
    for (uint64_t pass = 0; pass < passes; ++pass)
    {
        bool const open = openDevice(false);
        if (open && m_connectionLost)
        {
            event("%s  [Event=%.3i,%s] Connection established\n", kWho, int(m_events + 1), elapsed());
            m_connectionLost = false;
            m_fullDump = true;
        }
        else if (!open && !m_connectionLost)
        {
            m_connectionLost = true;
            event("%s  [Event=%.3i,%s] Connection lost (%s)\n", kWho, int(m_events + 1), elapsed(), kDevice);
        }
        if (open)
        {
            if (m_fullDump)
            {
                if (readDriveInfo(m_info, false))
                {
                    event("%s  [Event=%.3i,%s] Got drive info, dump all:\n", kWho, int(m_events + 1), elapsed());
                    printInfo(m_info);
                    m_fullDump = false;
                }
                else
                    event("%s  [Event=%.3i,%s] I/O error\n", kWho, int(m_events + 1), elapsed());
            }
            else
            {
                SDriveInfo now;
                if (readDriveInfo(now, false))
                {
                    compare(now);
                    m_info = now;
                }
                else
                    event("%s [Event=%.3i,%s] I/O error\n", kWho, int(m_events + 1), elapsed());
            }
            closeDevice();
        }
        usleep(kPollDelayMs * 1000);
    }
    DGC_PRINT("%s Done\n", kWho);
}

void CPowerMonitor::run()
{
    switch (m_input.command)
    {
    case CLInput::CMD_APMLEVEL_SET:
        setApmLevel();
        break;
    case CLInput::CMD_APMLEVEL_GET:
        snapshot();
        break;
    case CLInput::CMD_APMLEVEL_MONITOR:
        monitor();
        break;
    default:
        break;
    }
}

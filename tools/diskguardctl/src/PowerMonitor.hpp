// The drive operations of -b and -m: the APM level set, one snapshot of the
// drive's identity and power mode, and the monitor that polls them.
#pragma once

#include "CLInput.hpp"

#include <corekit/ZyString.hpp>

#include <cstdint>
#include <ctime>

struct SDriveInfo
{
    CZyString model;    // at most 40 characters, trimmed
    CZyString serial;   // at most 20
    CZyString firmware; // at most 8
    uint32_t apmLevel = 0;
    int32_t powerMode = -1;
    int32_t powerSubState = -1;
    uint8_t identSector[512] = {};
};

// "ACTIVE", "ACTIVE IDLE", "LOW POWER IDLE" or "UNKNOWN".
const char* powerSubStateName(int subState);
// The mode's name, or "<mode>.<sub-state>" when the sub-state is known.
CZyString powerModeText(int mode, int subState);

class CPowerMonitor
{
public:
    explicit CPowerMonitor(const CLInput::SCLInput& input);

    // Runs the parsed drive command; failures of -b and -m end the process with 1.
    void run();

    static constexpr const char* kDevice = "/dev/hd0";
    static constexpr unsigned kPollDelayMs = 250;

private:
    bool openDevice(bool fatal);
    void closeDevice();
    bool readDriveInfo(SDriveInfo& info, bool fatal);
    void printInfo(const SDriveInfo& info);
    const char* elapsed();
    void event(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void setApmLevel();
    void snapshot();
    void monitor();
    void compare(const SDriveInfo& now);

    CLInput::SCLInput m_input;
    SDriveInfo m_info;
    int m_fd = -1;
    bool m_connectionLost = true;
    bool m_fullDump = true;
    uint32_t m_events = 0;
    char m_elapsed[50] = {};
    timespec m_start{};
};

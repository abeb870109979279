// Binds the video watchdog server's check points to the capture units: one
// process-wide server and one lock that serialises the capture threads, the
// devctl commands and the stop of a port.
#pragma once

#include <vidin/System.hpp>
#include <vidin/VideoWatchdog.hpp>

#include <cstdint>

// Surface number of port n's check points.
constexpr uint32_t kVwdSurfaceBase = 1052;
// A check point not checked for longer than this has timed out.
constexpr uint64_t kVwdTimeoutMicros = 200000;

void vcapWatchdogServerInit();
// The process's server (created on first use).
VideoWatchdogServer* vcapWatchdogServer();
// Microseconds of the clock of the checks; null restores the monotonic clock.
void vcapWatchdogSetClock(uint64_t (*clock)());
void vcapWatchdogLock();
void vcapWatchdogUnlock();

void vcapWatchdogDetachAll(CaptureUnitHolder* h);
// 1 when a check point reported an error (the unit is blanked then), else 0.
// The strip of a check point must lie inside the width x height frame.
int vcapWatchdogCheckFrame(CaptureUnitHolder* h, const uint8_t* frame, uint32_t pitch, uint32_t width, uint32_t height);
// After a wait without a frame: blanks the unit; 1 when a check point timed
// out, else 0.
int vcapWatchdogCheckTimeout(CaptureUnitHolder* h);

int vwdWatchdogAdded(VideoWatchdogServer* s, VideoWatchdog* w);
void vwdWatchdogRemoved(VideoWatchdogServer* s, VideoWatchdog* w);

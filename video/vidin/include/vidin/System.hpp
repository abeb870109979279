// Start-up of the ports and their ordered stop.
#pragma once

#include <vidin/CaptureWrapper.hpp>
#include <vidin/Config.hpp>
#include <vidin/DisplayWindow.hpp>

#include <plat/dispatch.h>

#include <atomic>

namespace videowatchdog
{
struct VideoWatchdog;
}

enum
{
    VIDIN_MAX_WATCHDOGS = 4,
};

struct CaptureUnitHolder
{
    CaptureWrapper* capture;
    videowatchdog::VideoWatchdog* watchdogs[VIDIN_MAX_WATCHDOGS];
    // Read by the capture thread without the attachment lock.
    std::atomic<uint32_t> numberOfWatchdogs;
    std::atomic<uint32_t> runningWatchdogs;
    DisplayWindow* window;
};

// Sets up every port of the record: 0, or -1 after its messages.
int initialzeSystem(VidinConfig* cfg);
// The stop that a SIGTERM or SIGINT asks for: decoder contexts and capture wrappers, in port order.
void shutdownPorts(VidinConfig* cfg, int sig);
// Frees every port's object (capture unit holder, decoder instance).
void releasePorts(VidinConfig* cfg);
// The program: options, device node, ports, dispatch loop; the exit code.
int vidinMain(int argc, char** argv);

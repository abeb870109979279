// The launcher's results in the device control component's thread: its
// connection states, the unplug outcomes and the notifications that change
// the known-device list and the detection counters.
#pragma once

#include <mountables/LauncherRecords.hpp>

#include <interfaces/DSYSMountables.hpp>

#include <vector>

class CGMountablesDevCtrl;

class TMTEventHandler
{
public:
    explicit TMTEventHandler(CGMountablesDevCtrl& ctrl) : mCtrl(ctrl) {}

    void processEventData(std::vector<mountables::LauncherEventEntry> const& entries);

    // The three dump messages of a known-device record.
    static void dumpDeviceInfo(DSYSMountables::RemovableDeviceInfo const& info);

private:
    TMTEventHandler(TMTEventHandler const&) = delete;
    TMTEventHandler& operator=(TMTEventHandler const&) = delete;

    void connectionLost();
    void processUSBEvent(mountables::LauncherEventEntry const& entry, bool& listChanged, bool& countersChanged);
    static void dumpUSBEvent(mountables::LauncherEventEntry const& entry);

    CGMountablesDevCtrl& mCtrl;
};

// The device control component's bookkeeping of the launcher's reports: the
// record built from an entry, which known device an entry or an eject
// identifier names, and the detection counters. Plain functions over the
// lists the component owns, so they run in its thread only.
#pragma once

#include <mountables/LauncherRecords.hpp>

#include <interfaces/DSYSMountables.hpp>

namespace mountables
{
// The record of a launcher notification (mounted-as as mount path, the
// partition string as device path).
DSYSMountables::RemovableDeviceInfo deviceInfoFromEntry(LauncherEventEntry const& entry);

// Whether known names the device of a Remove or RemoveButIgnored entry:
// hubs and switches by bus and device number, an ignored USB removal too,
// else by mount path, an SD card without one by slot.
bool entryMatches(DSYSMountables::RemovableDeviceInfo const& known, LauncherEventEntry const& entry);

// The index of the first known device entry matches, or -1.
int findEntryDevice(DSYSMountables::RemovableDeviceList const& devices, LauncherEventEntry const& entry);

// Whether identifier names mountPath: the path itself (one trailing "/" of
// the mount path aside) or a path below it after a "/"; both must be longer
// than one character.
bool pathNamesMount(char const* mountPath, char const* identifier);

// The index of the first known device identifier names, or -1; the caller
// refuses it unless its type is ejectable.
int findMountDevice(DSYSMountables::RemovableDeviceList const& devices, char const* identifier);
// Types 1 to 4 have a device the launcher can unplug.
bool isEjectableType(tZyUInt32 type);

// The outcome of a detection message on the counters.
enum class CounterUpdate
{
    Changed,
    NoEntry,  // DetectionFinished before any DetectionInProgress
    AtZero,   // DetectionFinished on a zero counter
    Unchanged // any other message type
};
// Counts DetectionInProgress up and DetectionFinished down (8 bits) for
// type; previous receives the counter before the change.
CounterUpdate updateDetectionCounter(DSYSMountables::DetectionCounterList& counters, DSYSMountables::DeviceType type,
                                     tZyUInt32 messageType, int& previous);
} // namespace mountables

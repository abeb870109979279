#include <mountables/KnownDevices.hpp>

#include <cstring>

namespace mountables
{
using DSYSMountables::DetectionCounterEntry;
using DSYSMountables::RemovableDeviceInfo;

RemovableDeviceInfo deviceInfoFromEntry(LauncherEventEntry const& e)
{
    RemovableDeviceInfo r;
    r.deviceType = static_cast<DSYSMountables::DeviceType>(e.deviceType);
    r.deviceSubType = static_cast<DSYSMountables::DeviceSubType>(e.deviceSubType);
    r.busNumber = e.busNumber;
    r.deviceNumber = e.deviceNumber;
    r.vendorId = e.vendorId;
    r.deviceId = e.deviceId;
    r.deviceClass = e.deviceClass;
    r.deviceSubClass = e.deviceSubClass;
    r.vendorString = e.vendorString;
    r.deviceString = e.deviceString;
    r.serialNumber = e.serialNumber;
    r.mountPath = e.mountedAs;
    r.devicePath = e.partition;
    r.fileSystem = e.fileSystem;
    r.speed = e.speed;
    r.deviceError = static_cast<DSYSMountables::DeviceError>(e.deviceError);
    r.systemError = e.systemError;
    r.deviceSlotNumber = e.slotNumber;
    r.upstreamPortNumber = e.upstreamPortNumber;
    r.upstreamDeviceNumber = e.upstreamDeviceNumber;
    r.writeProtected = e.writeProtected != 0;
    r.userInsertion = e.userInsertion != 0;
    r.volumeName = e.volumeName;
    return r;
}

bool entryMatches(RemovableDeviceInfo const& k, LauncherEventEntry const& e)
{
    if (k.deviceType != e.deviceType || k.deviceSubType != e.deviceSubType)
        return false;
    bool const sameBus = k.busNumber == e.busNumber && k.deviceNumber == e.deviceNumber;
    if (e.deviceSubType == DSYSMountables::HUB || e.deviceSubType == DSYSMountables::OAP_SWITCH)
        return sameBus;
    if (e.messageType == MSG_REMOVE_BUT_IGNORED && e.deviceType == DSYSMountables::USB)
        return sameBus;
    if (e.mountedAs.getBuffer()[0] != '\0')
        return std::strcmp(e.mountedAs.getBuffer(), k.mountPath.getBuffer()) == 0;
    if (e.deviceType == DSYSMountables::SDC)
        return k.deviceSlotNumber == e.slotNumber;
    return false;
}

int findEntryDevice(DSYSMountables::RemovableDeviceList const& devices, LauncherEventEntry const& entry)
{
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (entryMatches(devices[i], entry))
            return static_cast<int>(i);
    return -1;
}

bool pathNamesMount(char const* mountPath, char const* identifier)
{
    std::size_t m = std::strlen(mountPath);
    if (m > 0 && mountPath[m - 1] == '/')
        --m;
    std::size_t const i = std::strlen(identifier);
    if (m <= 1 || i <= 1 || i < m || std::strncmp(identifier, mountPath, m) != 0)
        return false;
    return identifier[m] == '\0' || identifier[m] == '/';
}

int findMountDevice(DSYSMountables::RemovableDeviceList const& devices, char const* identifier)
{
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (pathNamesMount(devices[i].mountPath.getBuffer(), identifier))
            return static_cast<int>(i);
    return -1;
}

bool isEjectableType(tZyUInt32 type)
{
    return type >= DSYSMountables::USB && type <= DSYSMountables::ATP;
}

CounterUpdate updateDetectionCounter(DSYSMountables::DetectionCounterList& counters, DSYSMountables::DeviceType type,
                                     tZyUInt32 messageType, int& previous)
{
    if (messageType != MSG_DETECTION_IN_PROGRESS && messageType != MSG_DETECTION_FINISHED)
        return CounterUpdate::Unchanged;
    DetectionCounterEntry* found = nullptr;
    for (auto& c : counters)
        if (c.deviceType == type)
        {
            found = &c;
            break;
        }
    if (!found)
    {
        if (messageType == MSG_DETECTION_FINISHED)
            return CounterUpdate::NoEntry;
        counters.push_back(DetectionCounterEntry(0, type));
        found = &counters.back();
    }
    previous = found->counter;
    if (messageType == MSG_DETECTION_IN_PROGRESS)
    {
        found->counter = static_cast<tZyUInt8>(found->counter + 1u);
        return CounterUpdate::Changed;
    }
    if (found->counter == 0)
        return CounterUpdate::AtZero;
    found->counter = static_cast<tZyUInt8>(found->counter - 1u);
    return CounterUpdate::Changed;
}
} // namespace mountables

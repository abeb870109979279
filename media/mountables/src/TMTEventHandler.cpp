#include <mountables/CGMountablesDevCtrl.hpp>
#include <mountables/KnownDevices.hpp>
#include <mountables/MountablesNames.hpp>
#include <mountables/TMTEventHandler.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cstdio>
#include <cstring>
#include <string>

using mountables::LauncherEventEntry;

namespace
{
char const kScope[] = "sys_media_mountables_TMTEventHandler";
CZyTraceScopeDef sProcess(kScope, "processEventData");
CZyTraceScopeDef sDump(kScope, "dumpUSBEvent");

char const kBuildId[] = "DMBUILDID:MOUNTABLES:0";

char const* yesNo(bool b)
{
    return b ? "YES" : "NO";
}
char const* text(CZyString const& s)
{
    return s.getBuffer() != nullptr ? s.getBuffer() : "";
}

// One dump line: the indent, the label padded to 16 characters, the value
// in angle brackets.
void line(std::string& out, char const* indent, char const* label, std::string const& value)
{
    char head[64];
    std::snprintf(head, sizeof head, "\n%s%-16s", indent, label);
    out += head;
    out += "<" + value + ">";
}
std::string hex(tZyUInt32 v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}
std::string dec(long v)
{
    return std::to_string(v);
}
char const kAll[] = "         ";
char const kSdc[] = " [SDC]   ";
char const kUsb[] = " [USB]   ";
} // namespace

void TMTEventHandler::dumpDeviceInfo(DSYSMountables::RemovableDeviceInfo const& d)
{
    CZyTraceScope const trace(sDump);
    std::string first = std::string("deviceListEntry[") + kBuildId + "]:";
    line(first, kAll, "DeviceType", mountables::deviceTypeName(d.deviceType));
    line(first, kAll, "DeviceSubType", mountables::deviceSubTypeName(d.deviceSubType));
    line(first, kAll, "DeviceID", hex(d.deviceId));
    line(first, kAll, "VendorID", hex(d.vendorId));
    line(first, kAll, "DeviceString", text(d.deviceString));
    line(first, kAll, "VendorString", text(d.vendorString));
    line(first, kAll, "SerialNumber", text(d.serialNumber));
    trace.sendMessage(first.c_str());
    std::string second;
    line(second, kAll, "MountPath", text(d.mountPath));
    line(second, kAll, "DevicePath", text(d.devicePath));
    line(second, kAll, "FileSystem", text(d.fileSystem));
    line(second, kAll, "VolumeName", text(d.volumeName));
    line(second, kAll, "UserInsertion", yesNo(d.userInsertion));
    line(second, kSdc, "WriteProtected", yesNo(d.writeProtected));
    line(second, kSdc, "DeviceSlotNr", dec(d.deviceSlotNumber));
    trace.sendMessage(second.c_str());
    std::string third;
    line(third, kUsb, "DeviceClass", hex(d.deviceClass));
    line(third, kUsb, "DeviceSubClass", hex(d.deviceSubClass));
    line(third, kUsb, "DeviceNumber", dec(d.deviceNumber));
    line(third, kUsb, "BusNumber", dec(d.busNumber));
    line(third, kUsb, "UpstreamPortNr", dec(d.upstreamPortNumber));
    line(third, kUsb, "UpstreamDevNr", dec(d.upstreamDeviceNumber));
    line(third, kUsb, "Speed", std::to_string(d.speed));
    line(third, kAll, "DeviceError", mountables::deviceErrorName(d.deviceError));
    line(third, kAll, "SystemError", dec(d.systemError) + "|" + std::strerror(d.systemError));
    trace.sendMessage(third.c_str());
}

void TMTEventHandler::dumpUSBEvent(LauncherEventEntry const& e)
{
    CZyTraceScope const trace(sDump);
    trace.sendFormattedMessage("MessageType    : <%s>", mountables::messageTypeName(e.messageType));
    trace.sendFormattedMessage("DeviceType     : <%s>",
                               mountables::deviceTypeName(static_cast<DSYSMountables::DeviceType>(e.deviceType)));
    trace.sendFormattedMessage(
        "DeviceSubType  : <%s>",
        mountables::deviceSubTypeName(static_cast<DSYSMountables::DeviceSubType>(e.deviceSubType)));
    trace.sendFormattedMessage("BusNumber      : <%d>", e.busNumber);
    trace.sendFormattedMessage("DeviceNumber   : <%d>", e.deviceNumber);
    trace.sendFormattedMessage("VendorID       : <0x%X>", e.vendorId);
    trace.sendFormattedMessage("DeviceID       : <0x%X>", e.deviceId);
    trace.sendFormattedMessage("DeviceClass    : <0x%X> (%s)", e.deviceClass, mountables::usbClassName(e.deviceClass));
    trace.sendFormattedMessage("SubClass       : <0x%X>", e.deviceSubClass);
    trace.sendFormattedMessage("VendorString   : <%s>", text(e.vendorString));
    trace.sendFormattedMessage("DeviceString   : <%s>", text(e.deviceString));
    trace.sendFormattedMessage("SerialNumber   : <%s>", text(e.serialNumber));
    trace.sendFormattedMessage("MountedAs      : <%s>", text(e.mountedAs));
    trace.sendFormattedMessage("PartitionString: <%s>", text(e.partition));
    trace.sendFormattedMessage("FileSystem     : <%s>", text(e.fileSystem));
    trace.sendFormattedMessage("Speed          : <%u>", e.speed);
    trace.sendFormattedMessage("ErrorCode      : <%s>",
                               mountables::deviceErrorName(static_cast<DSYSMountables::DeviceError>(e.deviceError)));
    trace.sendFormattedMessage("SystemError    : <%d>", e.systemError);
    trace.sendFormattedMessage("SystemErrorStr : <%s>", std::strerror(e.systemError));
    trace.sendFormattedMessage("SlotNumber     : <%u>", static_cast<unsigned>(e.slotNumber));
    trace.sendFormattedMessage("UpstreamPort   : <%u>", static_cast<unsigned>(e.upstreamPortNumber));
    trace.sendFormattedMessage("UpStrPortDevNo : <%u>", static_cast<unsigned>(e.upstreamDeviceNumber));
    trace.sendFormattedMessage("WriteProtection: <%s>", yesNo(e.writeProtected != 0));
    trace.sendFormattedMessage("UserInsertion  : <%s>", yesNo(e.userInsertion != 0));
    trace.sendFormattedMessage("VolumeName     : <%s>", text(e.volumeName));
}

void TMTEventHandler::connectionLost()
{
    CGMountablesDevCtrl& c = mCtrl;
    c.mLauncherConnected = 0;
    c.mReadyFlag = 0;
    c.setReady(false);
    // No device is known until the launcher reports again.
    if (c.isValid(DSYSMountables::UPD_ID_DetectionCounters))
    {
        c.mDetectionCounters.clear();
        c.sendError(DSYSMountables::UPD_ID_DetectionCounters);
    }
    if (c.isValid(DSYSMountables::UPD_ID_DeviceList))
    {
        c.mDeviceList.clear();
        c.sendError(DSYSMountables::UPD_ID_DeviceList);
    }
}

void TMTEventHandler::processEventData(std::vector<LauncherEventEntry> const& entries)
{
    CZyTraceScope const trace(sProcess);
    CGMountablesDevCtrl& c = mCtrl;
    trace.sendFormattedMessage("eventEntryList : %i entries", static_cast<int>(entries.size()));
    bool listChanged = false;
    bool countersChanged = false;
    for (LauncherEventEntry const& e : entries)
    {
        switch (e.kind)
        {
        case LauncherEventEntry::SELECT_FAILED:
        case LauncherEventEntry::OPEN_FAILED:
            trace.sendWarning("MTEventHandler: no connection to SL resmgr!");
            connectionLost();
            break;
        case LauncherEventEntry::OPENED:
            trace.sendMessage("MTEventHandler: connection to SL resmgr has been established");
            c.mLauncherConnected = 1;
            c.mReadyFlag = c.mPowerMonitorConnected;
            c.setReady(c.mReadyFlag != 0);
            break;
        case LauncherEventEntry::UNPLUG_DONE:
            trace.sendMessage("MTEventHandler: unplugging succeeded, response...");
            c.responseEjectDevice(true);
            break;
        case LauncherEventEntry::UNPLUG_FAILED:
            trace.sendMessage("MTEventHandler: unplugging failed, response...");
            c.responseEjectDevice(false);
            break;
        default:
            trace.sendMessage("MTEventHandler: process SL notification info");
            processUSBEvent(e, listChanged, countersChanged);
            break;
        }
    }
    if (listChanged)
    {
        c.notifyAttribute(DSYSMountables::UPD_ID_DeviceList);
    }
    if (countersChanged)
    {
        c.notifyAttribute(DSYSMountables::UPD_ID_DetectionCounters);
    }
}

void TMTEventHandler::processUSBEvent(LauncherEventEntry const& e, bool& listChanged, bool& countersChanged)
{
    CZyTraceScope const trace(sProcess);
    CGMountablesDevCtrl& c = mCtrl;
    DSYSMountables::RemovableDeviceInfo info = mountables::deviceInfoFromEntry(e);
    bool const removal = e.messageType == mountables::MSG_REMOVE || e.messageType == mountables::MSG_REMOVE_BUT_IGNORED;
    int known = -1;
    if (removal)
    {
        known = mountables::findEntryDevice(c.mDeviceList, e);
        if (known >= 0)
        {
            info = c.mDeviceList[static_cast<std::size_t>(known)];
        }
    }
    dumpUSBEvent(e);
    switch (e.messageType)
    {
    case mountables::MSG_ADD:
    case mountables::MSG_ADD_BUT_IGNORED:
        trace.sendFormattedMessage("DeviceList changed: Device <%s>", "ADDED");
        dumpDeviceInfo(info);
        c.informDeviceChanged(true, info);
        trace.sendMessage("Add new device to knownDevice-list!");
        c.mDeviceList.push_back(info);
        listChanged = true;
        break;
    case mountables::MSG_REMOVE:
    case mountables::MSG_REMOVE_BUT_IGNORED:
        trace.sendFormattedMessage("DeviceList changed: Device <%s>", "REMOVED");
        dumpDeviceInfo(info);
        c.informDeviceChanged(false, info);
        trace.sendMessage("Remove device from knownDevice-list!");
        if (known >= 0)
        {
            trace.sendMessage("Device to be removed found!");
            c.mDeviceList.erase(known);
            listChanged = true;
        }
        else
        {
            trace.sendWarning("Element could not be found in the knownDevice-list!");
        }
        break;
    case mountables::MSG_DETECTION_IN_PROGRESS:
    case mountables::MSG_DETECTION_FINISHED:
    {
        int previous = 0;
        mountables::CounterUpdate const update =
            mountables::updateDetectionCounter(c.mDetectionCounters, DSYSMountables::USB, e.messageType, previous);
        if (update == mountables::CounterUpdate::NoEntry)
        {
            trace.sendWarning("detection_counter : no corresponding entry, update reason is illegal");
        }
        else if (update == mountables::CounterUpdate::AtZero)
        {
            trace.sendMessage("Detection counter value is zero, ignore DF notification");
        }
        else if (update == mountables::CounterUpdate::Changed)
        {
            if (e.messageType == mountables::MSG_DETECTION_IN_PROGRESS)
                trace.sendFormattedMessage("INCR detection counter: prev_value=%i", previous);
            else
                trace.sendFormattedMessage("[FIX] : DECR detection counter : prev_value=%i", previous);
            countersChanged = true;
        }
        break;
    }
    default:
        break;
    }
}

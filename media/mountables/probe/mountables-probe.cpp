// The removable-media service's test client: attaches to
// Mountables.DSYSMountables and runs the commands of its script (see
// mountables-probe.process.toml), printing every answer and notification
// as a line.
#include <interfaces/DSYSMountablesClientBase.hpp>
#include <mountables/MountablesNames.hpp>

#include <testkit/ScriptRoot.hpp>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace MO = DSYSMountables;

void say(std::string const& line)
{
    fwtest::sayLine(line);
}

std::string str(CZyString const& s)
{
    return s.getBuffer() != nullptr ? std::string(s.getBuffer(), s.getLength()) : std::string();
}
std::string hex(tZyUInt32 v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", v);
    return b;
}
std::string joined(MO::PathList const& list)
{
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i)
        out += (i == 0 ? "" : ",") + str(list[i]);
    return out;
}
char const* boolText(bool b)
{
    return b ? "true" : "false";
}

class CProbe : public CDSYSMountablesClientBase
{
public:
    CProbe() : CDSYSMountablesClientBase("Mountables") {}
    void componentConnected(CZyProxyBase&) override
    {
        // The answers to its own requests come to it as their sender.
        for (MO::UpdateIdEnum id : {MO::UPD_ID_informDeviceChanged, MO::UPD_ID_DetectionCounters, MO::UPD_ID_Ready,
                                    MO::UPD_ID_DeviceList, MO::UPD_ID_OvercurrentMask})
            notifyOn(id, true);
        say("connected");
    }
    void componentDisconnected(CZyProxyBase&) override { say("disconnected"); }

    void onDetectionCountersUpdate(MO::DetectionCounterList const& value, ZyServices::DataStateType const& s) override
    {
        if (s != ZyServices::DATA_STATE_VALID)
            return say("counters invalid");
        std::string out = "counters";
        for (std::size_t i = 0; i < value.size(); ++i)
            out += (i == 0 ? " " : ",") + std::string(mountables::deviceTypeName(value[i].deviceType)) + ":" +
                   std::to_string(static_cast<unsigned>(value[i].counter));
        say(out);
    }
    void onReadyUpdate(bool const& value, ZyServices::DataStateType const& s) override
    {
        say(s == ZyServices::DATA_STATE_VALID ? std::string("ready ") + boolText(value) : "ready invalid");
    }
    void onDeviceListUpdate(MO::RemovableDeviceList const& value, ZyServices::DataStateType const& s) override
    {
        if (s != ZyServices::DATA_STATE_VALID)
            return say("list invalid");
        std::string out = "list " + std::to_string(value.size());
        for (std::size_t i = 0; i < value.size(); ++i)
            out += (i == 0 ? " " : ",") + str(value[i].mountPath);
        say(out);
    }
    void onOvercurrentMaskUpdate(tZyUInt32 const& value, ZyServices::DataStateType const& s) override
    {
        say(s == ZyServices::DATA_STATE_VALID ? "overcurrent " + hex(value) : "overcurrent invalid");
    }

    void informDeviceChanged(bool added, MO::RemovableDeviceInfo const& d) override
    {
        say(std::string("device ") + (added ? "added " : "removed ") + mountables::deviceTypeName(d.deviceType) + " " +
            str(d.mountPath) + " " + str(d.volumeName) + " vendor=" + hex(d.vendorId) + " product=" + hex(d.deviceId) +
            " serial=" + str(d.serialNumber) + " devpath=" + str(d.devicePath) + " fs=" + str(d.fileSystem) +
            " wp=" + (d.writeProtected ? "1" : "0") + " error=" + mountables::deviceErrorName(d.deviceError) +
            " errno=" + std::to_string(d.systemError));
    }
    void responseEjectDevice(bool result) override { say(std::string("eject ") + boolText(result)); }
    void responseSwitchUSBPower(bool result) override { say(std::string("power ") + boolText(result)); }
    void responseGetUSBPowerState(MO::PowerState state) override
    {
        say(std::string("state ") + mountables::powerStateName(state));
    }
    void responseFollowBackPath(MO::PathList const& at, MO::PathList const& on) override
    {
        say("followback " + joined(at) + " " + joined(on));
    }
    void responseGetVolumeLabel(MO::PathList const& labels) override { say("label " + joined(labels)); }
    void responseRemountPath(CZyString const& path) override { say("remount " + str(path)); }
    void responseInvalid(MO::UpdateIdEnum id) override
    {
        if (id == MO::UPD_ID_responseGetUSBPowerState)
            say("state error");
        else if (id == MO::UPD_ID_responseRemountPath)
            say("remount error");
        else
            say("error " + hex(static_cast<tZyUInt32>(id)));
    }
    void requestEjectDeviceFailed(ZyServices::ResultType) override { say("eject failed"); }
    void requestSwitchUSBPowerFailed(ZyServices::ResultType) override { say("power failed"); }
    void requestGetUSBPowerStateFailed(ZyServices::ResultType) override { say("state error"); }
    void requestFollowBackPathFailed(ZyServices::ResultType) override { say("followback failed"); }
    void requestGetVolumeLabelFailed(ZyServices::ResultType) override { say("label failed"); }
    void requestRemountPathFailed(ZyServices::ResultType) override { say("remount error"); }

    void command(std::string const& line)
    {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        std::vector<std::string> args;
        for (std::string w; in >> w;)
            args.push_back(w);
        CDSYSMountablesProxy* const proxy = getProxy();
        if (proxy == nullptr)
        {
            say("failed not possible");
            return;
        }
        MO::PathList paths;
        for (std::string const& a : args)
            paths.push_back(CZyString(a.c_str()));
        if (verb == "eject" && args.size() == 1)
            proxy->requestEjectDevice(*this, CZyString(args[0].c_str()));
        else if (verb == "power" && args.size() == 1 && (args[0] == "on" || args[0] == "off"))
            proxy->requestSwitchUSBPower(*this, args[0] == "on");
        else if (verb == "state" && args.empty())
            proxy->requestGetUSBPowerState(*this);
        else if (verb == "followback")
            proxy->requestFollowBackPath(*this, paths);
        else if (verb == "label")
            proxy->requestGetVolumeLabel(*this, paths);
        else if (verb == "remount" && args.size() == 2 && (args[1] == "ro" || args[1] == "rw"))
            proxy->requestRemountPath(*this, CZyString(args[0].c_str()), args[1] == "ro");
        else
            say("unknown command " + line);
    }
};
} // namespace

namespace mtprobe
{
CZyComponent* createProbe()
{
    return new fwtest::TScriptRoot<CProbe>(&say);
}
} // namespace mtprobe

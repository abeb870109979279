// The optical drive control's test client: attaches to GOptDriveIntCtrl's
// two interfaces and runs the commands of its script (see
// optdrive-probe.process.toml), printing every answer and attribute as a line.
#include <discctl/InterfaceNames.hpp>

#include <interfaces/DSYSOnOffClientBase.hpp>
#include <interfaces/DSYSOpticalDriveCtrlClientBase.hpp>

#include <testkit/ScriptRoot.hpp>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace D = DSYSOpticalDriveCtrl;
// Both clients attach with this one role name, as one component serves the two interfaces.
char const* const kRole = "GOptDriveIntCtrl";

// The single outlet for output lines; it is a plain function so that createProbe can also pass its
// address to the script root.
void say(std::string const& line)
{
    fwtest::sayLine(line);
}

std::string n(long v)
{
    return std::to_string(v);
}

// Spells the value out, because std::to_string would print a bool as 1 or 0.
std::string b(bool v)
{
    return v ? "true" : "false";
}

// Every state other than DATA_STATE_VALID counts as invalid, and the callbacks then print no
// value, so a stale one cannot pass for current in the output.
bool valid(ZyServices::DataStateType const& state)
{
    return state == ZyServices::DATA_STATE_VALID;
}

// The first word of a line tells a script where it came from: "attr" for an attribute update,
// "resp" for the component's answer, "failed" for a request that got none.
class CDrive : public CDSYSOpticalDriveCtrlClientBase
{
public:
    CDrive() : CDSYSOpticalDriveCtrlClientBase(kRole) {}

    // Subscribes on every connection, not once in the constructor, so a reconnect asks for the
    // attributes again. The "connected drive" line comes after the loop, so a script that waits
    // for it knows that all eight subscriptions have been requested.
    void componentConnected(CZyProxyBase&) override
    {
        for (D::UpdateIdEnum id : {D::UPD_ID_loaderInformation, D::UPD_ID_pickupInformation, D::UPD_ID_driveInformation,
                                   D::UPD_ID_slotInformation, D::UPD_ID_temperature, D::UPD_ID_laserDiodeOn,
                                   D::UPD_ID_driveErrors, D::UPD_ID_driveSpeed})
        {
            notifyOn(id, true);
        }
        say("connected drive");
    }
    void componentDisconnected(CZyProxyBase&) override { say("disconnected drive"); }

    void onLoaderInformationUpdate(D::LoaderInformation const& v, ZyServices::DataStateType const& s) override
    {
        say(valid(s) ? "attr loader " + n(v.slotPos) + " " + discctl::toString(v.loaderStatus) : "attr loader invalid");
    }
    void onPickupInformationUpdate(D::PickupInformation const& v, ZyServices::DataStateType const& s) override
    {
        say(valid(s) ? "attr pickup " + n(v.slotPos) + " " + discctl::toString(v.discType) : "attr pickup invalid");
    }
    void onDriveInformationUpdate(D::DriveInformation const& v, ZyServices::DataStateType const& s) override
    {
        say(valid(s) ? "attr drive slots=" + n(v.numberOfSlots) + " type=" + discctl::toString(v.driveType) +
                           " class=" + discctl::toString(v.driveClass) + " laser=" + b(v.isLaserOnTimeSupported)
                     : "attr drive invalid");
    }
    void onSlotInformationUpdate(D::SlotInformation const& v, ZyServices::DataStateType const& s) override
    {
        if (!valid(s))
        {
            say("attr slots invalid");
            return;
        }
        std::string line = "attr slots";
        // One word per slot in list order, so the position in the line gives the index, counted
        // from 0. An empty list prints just "attr slots".
        for (unsigned i = 0; i < v.size(); ++i)
        {
            line += std::string(" ") + discctl::toString(v[i]);
        }
        say(line);
    }
    void onTemperatureUpdate(tZyInt32 const& v, ZyServices::DataStateType const& s) override
    {
        say(valid(s) ? "attr temperature " + n(v) : "attr temperature invalid");
    }
    void onLaserDiodeOnUpdate(bool const& v, ZyServices::DataStateType const& s) override
    {
        say(valid(s) ? "attr diode " + b(v) : "attr diode invalid");
    }
    void onDriveErrorsUpdate(D::DriveErrors const& v, ZyServices::DataStateType const& s) override
    {
        if (!valid(s))
        {
            say("attr errors invalid");
            return;
        }
        std::string line = "attr errors";
        for (unsigned i = 0; i < v.size(); ++i)
        {
            line += std::string(" ") + discctl::toString(static_cast<D::Error>(v[i]));
        }
        say(line);
    }
    void onDriveSpeedUpdate(D::SpeedMode const& v, ZyServices::DataStateType const& s) override
    {
        // The std::string is required, since both operands would otherwise be char pointers, which
        // cannot be added.
        say(valid(s) ? std::string("attr speed ") + discctl::toString(v) : "attr speed invalid");
    }

    // The names passed on are the script's verbs where the two exist, so an answer can be matched
    // to the command that caused it.
    void responseInsert(D::Result r) override { resp("insert", r); }
    void responseEject(D::Result r) override { resp("eject", r); }
    void responseSelect(D::Result r) override { resp("select", r); }
    void responseAbort(D::Result r) override { resp("abort", r); }
    void responseSetDriveSpeed(D::Result r) override { resp("speed", r); }
    void responseCloseDoor(D::Result r) override { resp("closedoor", r); }
    void responseSwitchDiode(D::Result r) override { resp("diode", r); }
    void responseStop(D::Result r) override { resp("stop", r); }
    // The four times follow the result in the fixed order DVD, CD, bd_hp, bd_lp. They are printed
    // for a failed result too, so the line has the same number of words in both cases.
    void responseGetLaserOnTime(D::Result r, D::LaserOnTime const& t) override
    {
        say(std::string("resp laser ") + discctl::toString(r) + " " + n(t.dvdOnTime) + " " + n(t.cdOnTime) + " " +
            n(t.bd_hp_OnTime) + " " + n(t.bd_lp_OnTime));
    }
    void requestInsertFailed(ZyServices::ResultType r) override { failed("insert", r); }
    void requestEjectFailed(ZyServices::ResultType r) override { failed("eject", r); }
    void requestSelectFailed(ZyServices::ResultType r) override { failed("select", r); }
    void requestAbortFailed(ZyServices::ResultType r) override { failed("abort", r); }
    void requestSetDriveSpeedFailed(ZyServices::ResultType r) override { failed("speed", r); }
    void requestSwitchDiodeFailed(ZyServices::ResultType r) override { failed("diode", r); }
    void requestCloseDoorFailed(ZyServices::ResultType r) override { failed("closedoor", r); }
    void requestGetLaserOnTimeFailed(ZyServices::ResultType r) override { failed("laser", r); }
    void requestStopFailed(ZyServices::ResultType r) override { failed("stop", r); }

private:
    static void resp(char const* name, D::Result r) { say(std::string("resp ") + name + " " + discctl::toString(r)); }
    static void failed(char const* name, ZyServices::ResultType r)
    {
        // This is the service layer's result type and not the drive's Result, so no toString fits
        // and the code is printed as a number.
        say(std::string("failed ") + name + " " + n(static_cast<long>(r)));
    }
};

// A client of its own because the on/off interface has its own proxy. Nothing here orders the two
// connections, so a script should wait for both "connected" lines before it uses both interfaces.
class COnOff : public CDSYSOnOffClientBase
{
public:
    COnOff() : CDSYSOnOffClientBase(kRole) {}

    void componentConnected(CZyProxyBase&) override
    {
        notifyOn(DSYSOnOff::UPD_ID_currentOperatingState, true);
        say("connected onoff");
    }
    void componentDisconnected(CZyProxyBase&) override { say("disconnected onoff"); }
    void onCurrentOperatingStateUpdate(CZyString const& v, ZyServices::DataStateType const& s) override
    {
        // The null check has to come before the concatenation: appending a null char pointer to a
        // std::string is undefined. A valid update without a buffer therefore prints as invalid.
        say(valid(s) && v.getBuffer() != nullptr ? std::string("attr state ") + v.getBuffer() : "attr state invalid");
    }
    void responseTriggerNewState(bool ok) override { say(ok ? "resp trigger OK" : "resp trigger NOK"); }
    void requestTriggerNewStateFailed(ZyServices::ResultType r) override
    {
        say("failed trigger " + n(static_cast<long>(r)));
    }
};

// Integers of a command line after its verb; false for anything else.
bool numbers(std::istringstream& in, std::vector<long>& out)
{
    std::string word;
    // A line without arguments skips the loop and returns true with an empty list, which is what
    // verbs such as "abort" rely on.
    while (in >> word)
    {
        char* end = nullptr;
        // Base 0 takes the base from the prefix: "16" and "0x10" both give 16, while "010" gives
        // 8.
        long const v = std::strtol(word.c_str(), &end, 0);
        // The whole word must be consumed: "12a" stops at the "a" and is rejected, as is "abc",
        // where nothing is converted. Numbers read before the bad word stay in out, so the caller
        // must not use it after false.
        if (*end != '\0')
        {
            return false;
        }
        out.push_back(v);
    }
    return true;
}

class CProbe
{
public:
    // Runs one script line. Every path either sends one request, whose answer arrives later in a
    // client callback, or prints a line at once, so no command goes by silently.
    void command(std::string const& line)
    {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        // Handled before the numbers are parsed, because its argument is text and would be refused
        // as a bad command. It also needs only the on/off proxy, so it works while the drive proxy
        // is null.
        if (verb == "trigger")
        {
            std::string state;
            in >> state;
            if (mOnOff.getProxy() == nullptr)
            {
                say("failed not possible");
                return;
            }
            // The client object goes along as the receiver of the answer, which comes back in
            // responseTriggerNewState or requestTriggerNewStateFailed.
            mOnOff.getProxy()->requestTriggerNewState(mOnOff, CZyString(state.c_str()));
            return;
        }
        std::vector<long> v;
        // Parsed before the proxy is checked, so a malformed argument gives "bad command" even
        // without a connection, whereas an unknown verb then gives "failed not possible".
        if (!numbers(in, v))
        {
            say("bad command " + line);
            return;
        }
        CDSYSOpticalDriveCtrlProxy* const p = mDrive.getProxy();
        if (p == nullptr)
        {
            say("failed not possible");
            return;
        }
        // The index is not checked here; each use below relies on the size test in its own branch.
        auto const i = [&](std::size_t k) { return static_cast<tZyInt32>(v[k]); };
        // The argument count is part of the match, so "insert 1" falls through to "unknown
        // command". "eject 0 1 0" becomes slot 0, loadToPickup true and allowInsert false.
        if (verb == "insert" && v.size() == 2)
            p->requestInsert(mDrive, i(0), v[1] != 0);
        else if (verb == "eject" && v.size() == 3)
            p->requestEject(mDrive, i(0), v[1] != 0, v[2] != 0);
        else if (verb == "select" && v.size() == 1)
            p->requestSelect(mDrive, i(0));
        else if (verb == "abort" && v.empty())
            p->requestAbort(mDrive);
        else if (verb == "closedoor" && v.empty())
            p->requestCloseDoor(mDrive);
        else if (verb == "speed" && v.size() == 1)
            p->requestSetDriveSpeed(mDrive, static_cast<D::SpeedMode>(v[0]));
        else if (verb == "diode" && v.size() == 1)
            p->requestSwitchDiode(mDrive, v[0] != 0);
        else if (verb == "laser" && v.empty())
            p->requestGetLaserOnTime(mDrive);
        else if (verb == "stop" && v.empty())
            p->requestStop(mDrive);
        else
            say("unknown command " + line);
    }

private:
    // Each client supplies the proxy and also receives the answers, so it has to exist as long as
    // a request is open.
    CDrive mDrive;
    COnOff mOnOff;
};
} // namespace

namespace optdriveprobe
{
// The only function outside the unnamed namespace, and so the program's way in. The object comes
// from new and nothing here deletes it, so it passes to the caller.
CZyComponent* createProbe()
{
    return new fwtest::TScriptRoot<CProbe>(&say);
}
} // namespace optdriveprobe

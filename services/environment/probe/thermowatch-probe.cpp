// The environment monitor's test client: attaches to ThermoWatch.ThermoWatch
// and runs the commands of its script (see thermowatch-probe.process.toml),
// printing every answer and notification as a line.
#include <interfaces/ThermoWatchClientBase.hpp>

#include <testkit/ScriptRoot.hpp>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace TW = ThermoWatch;

// Also handed to the script root in createProbe, so the probe's lines and the root's go out the
// same way.
void say(std::string const& line)
{
    fwtest::sayLine(line);
}

// Integers of a command line after its verb; false for anything else.
bool numbers(std::istringstream& in, std::vector<long>& out)
{
    std::string word;
    while (in >> word)
    {
        char* end = nullptr;
        // Base 0 lets a script write hexadecimal and octal: "0x10" gives 16, but "010" gives 8.
        long const v = std::strtol(word.c_str(), &end, 0);
        // The whole word must be a number: for "12x" end stops at the x and the line is refused.
        if (word.empty() || *end != '\0')
        {
            return false;
        }
        out.push_back(v);
    }
    // A verb with nothing after it also succeeds and leaves the list empty, which "version" and a
    // bare "unregister" rely on.
    return true;
}

class CProbe : public CThermoWatchClientBase
{
public:
    CProbe() : CThermoWatchClientBase("ThermoWatch") {}
    // Switches on the notifications that belong to no session. Those of a registration are
    // switched on per session by the register command.
    void componentConnected(CZyProxyBase&) override
    {
        notifyOn(TW::UPD_ID_responseGetThermoWatchValue, true);
        notifyOn(TW::UPD_ID_implVersion, true);
        say("connected");
    }
    void componentDisconnected(CZyProxyBase&) override { say("disconnected"); }
    void responseRegisterThermoWatchValue(tZyInt32 serviceId, tZyInt32 session, tZyInt32 result) override
    {
        say("register " + std::to_string(serviceId) + " " + std::to_string(session) + " " + std::to_string(result));
    }
    void informationThermoWatchValue(tZyInt32 serviceId, tZyInt32 value) override
    {
        say("value " + std::to_string(serviceId) + " " + std::to_string(value));
    }
    void responseGetThermoWatchValue(tZyInt32 serviceId, tZyInt32 value) override
    {
        say("get " + std::to_string(serviceId) + " " + std::to_string(value));
    }

    // Runs one script line: splits off the verb, reads the integers, then picks the request by
    // verb and argument count. A known verb with the wrong count ends as an unknown command.
    void command(std::string const& line)
    {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        std::vector<long> n;
        if (!numbers(in, n))
        {
            say("bad command " + line);
            return;
        }
        CThermoWatchProxy* const proxy = getProxy();
        // Checked before the verb is looked at, so without a proxy an unknown verb gets this line
        // too.
        if (proxy == nullptr)
        {
            say("failed not possible");
            return;
        }
        // The arguments are service id, debounce time in ms, hysteresis and an optional session.
        // "register 2 5000 10" asks for the CPU temperature in session 1, with a debounce time of
        // 5 seconds and a hysteresis of 10 tenths, which is one degree.
        if (verb == "register" && (n.size() == 3 || n.size() == 4))
        {
            int const session = n.size() == 4 ? static_cast<int>(n[3]) : 1;
            // The answer and the values come within the session.
            notifyOn(TW::UPD_ID_responseRegisterThermoWatchValue, true, session);
            notifyOn(TW::UPD_ID_informationThermoWatchValue, true, session);
            // Sent after both notifications are on, so the answer cannot come before the probe
            // listens for it.
            proxy->requestRegisterThermoWatchValue(session, static_cast<tZyInt32>(n[0]), static_cast<tZyInt32>(n[1]),
                                                   static_cast<tZyInt16>(n[2]));
        }
        else if (verb == "unregister" && n.size() <= 1)
        {
            // The default session 1 matches the default of register, so the pair works without
            // naming a session.
            proxy->requestUnregisterThermoWatchValue(n.empty() ? 1 : static_cast<int>(n[0]));
            // Printed as soon as the request is sent; it does not show that a client record was
            // removed.
            say("unregistered");
        }
        else if (verb == "get" && n.size() == 1)
        {
            proxy->requestGetThermoWatchValue(static_cast<tZyInt32>(n[0]));
        }
        else if (verb == "sleep" && n.size() == 1)
        {
            // One argument sends the plain request, two send the delayed one; both print the same
            // line.
            proxy->requestSetSleepState(static_cast<tZyInt32>(n[0]));
            say("sent sleep");
        }
        else if (verb == "sleep" && n.size() == 2)
        {
            proxy->requestSetSleepStateDelayed(static_cast<tZyInt32>(n[0]), static_cast<tZyInt32>(n[1]));
            say("sent sleep");
        }
        else if (verb == "version" && n.empty())
        {
            CZyVersion const& v = proxy->getImplVersion();
            say("version " + std::to_string(v.getMajor()) + "." + std::to_string(v.getMinor()) + "." +
                std::to_string(v.getPatch()));
        }
        else if (verb == "reserved" && n.size() == 2)
        {
            proxy->requestReserved(static_cast<tZyInt32>(n[0]), static_cast<tZyInt32>(n[1]));
            say("sent reserved");
        }
        else
        {
            say("unknown command " + line);
        }
    }
};
} // namespace

namespace twprobe
{
CZyComponent* createProbe()
{
    return new fwtest::TScriptRoot<CProbe>(&say);
}
} // namespace twprobe

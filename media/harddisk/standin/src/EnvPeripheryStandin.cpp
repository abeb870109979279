// The environment and periphery service's stand-in: serves DSYSEnvPeriphery
// under "EnvPeriphery". requestSetHddPower switches hdd-model's power pin
// through the model's control node and HddPowerPinState follows the pin;
// stdin "stuck", "invalid" and "release" play a pin that does not follow
// and a state that is not known; "contradict" answers the next
// requestSetHddPower with the pin's state left as it was. The other requests
// are only printed.
#include <interfaces/DSYSEnvPeripheryStub.hpp>

#include <model/ZyApplication.hpp>
#include <model/ZyComponent.hpp>
#include <model/ZyRootServiceStub.hpp>
#include <startup/ZyStdinCommands.hpp>

#include <corekit/ZyCommandLineOptions.hpp>

#include <plat/fd.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{
void say(std::string const& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// One command line to the model's control node; its answer, or why not.
std::string modelCommand(std::string const& path, std::string const& line)
{
    int const fd = plat_open(path.c_str(), O_RDWR);
    if (fd < 0)
        return std::string("error cannot open ") + path + ": " + std::strerror(errno);
    std::string answer;
    if (plat_write(fd, line.data(), line.size()) != ssize_t(line.size()))
        answer = std::string("error cannot write ") + path + ": " + std::strerror(errno);
    else
    {
        char buf[256];
        ssize_t const n = plat_read(fd, buf, sizeof buf - 1);
        answer = n < 0 ? std::string("error cannot read ") + path + ": " + std::strerror(errno)
                       : std::string(buf, size_t(n));
        while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r'))
            answer.pop_back();
    }
    plat_close(fd);
    return answer;
}

class CStandin : public CZyComponent,
                 public ZyApplication::CZyRootServiceStub,
                 public CDSYSEnvPeripheryStub,
                 public IZyStdinCommandConsumer
{
public:
    CStandin()
    {
        char const* const model = ZyCommandLineOptions::getOptionArg("hdd-model");
        if (model == nullptr || *model == '\0')
        {
            std::fprintf(stderr, "envperiphery-standin: --hdd-model=PATH is required\n");
            ZyApplication::shutdown(2);
        }
        else
            mModel = model;
        sTarget.store(this);
    }
    ~CStandin() override { sTarget.store(nullptr); }

    void bootApplication(CZyBootParameter const&) override
    {
        say("boot");
        // The pin's state at start: the model's drive is served while it is on.
        if (!mModel.empty())
            publishPin(modelPinOn());
    }

    void requestSetHddPower(bool on) override
    {
        say(on ? "power on" : "power off");
        if (mContradict)
        {
            // The unchanged state once more (a set of the same value sends nothing).
            mContradict = false;
            CDSYSEnvPeripheryStub::sendNotification(DSYSEnvPeriphery::UPD_ID_HddPowerPinState);
            return;
        }
        mWanted = on;
        if (mStuck)
            return;
        switchPin(on);
    }

    void requestEnableAuxInDiag(bool enable) override { say(std::string("aux-in diag ") + (enable ? "1" : "0")); }
    void requestSetPhonePower(bool on) override { say(std::string("phone power ") + (on ? "1" : "0")); }
    void requestGetAdcValue(tZyUInt32 channel) override { responseGetAdcValue(channel, 0); }
    void requestGetAdcCableRecognition(tZyUInt32 channel) override { responseGetAdcCableRecognition(channel, 0); }
    void requestDoEmergencyEject() override { say("emergency eject"); }
    void requestDoForcedEmergencyEject() override { say("forced emergency eject"); }
    void requestSetAmpPowerSync(bool on) override { say(std::string("amp power sync ") + (on ? "1" : "0")); }
    void requestSetUG2V5KLRPin(bool on) override { say(std::string("ug2v5klr pin ") + (on ? "1" : "0")); }

    void command(std::string const& line) override
    {
        if (line == "stuck")
            mStuck = true;
        else if (line == "contradict")
            mContradict = true;
        else if (line == "invalid")
        {
            mInvalid = true;
            CDSYSEnvPeripheryStub::error(DSYSEnvPeriphery::UPD_ID_HddPowerPinState);
        }
        else if (line == "release")
        {
            mStuck = false;
            mInvalid = false;
            if (mKnown)
                switchPin(mWanted);
        }
        else
        {
            say("unknown command " + line);
            return;
        }
        say(line);
    }

    static std::atomic<IZyStdinCommandConsumer*> sTarget;

private:
    bool modelPinOn()
    {
        // "/dev/hd0" is there only while the pin is on.
        int const fd = plat_open("/dev/hd0", O_RDONLY);
        if (fd < 0)
            return false;
        plat_close(fd);
        return true;
    }

    void switchPin(bool on)
    {
        std::string const answer = modelCommand(mModel, on ? "pin on" : "pin off");
        if (answer != "ok")
        {
            say("pin failed: " + answer);
            return;
        }
        say(on ? "pin on" : "pin off");
        publishPin(on);
    }

    void publishPin(bool on)
    {
        mKnown = true;
        mWanted = on;
        if (!mInvalid)
            setHddPowerPinState(on);
    }

    std::string mModel;
    bool mWanted = false;
    bool mKnown = false;
    bool mStuck = false;
    bool mContradict = false;
    bool mInvalid = false;
};
std::atomic<IZyStdinCommandConsumer*> CStandin::sTarget(nullptr);

struct SRegister
{
    SRegister() { ZyStartup::readStdinCommands(CStandin::sTarget); }
} const sRegister;
} // namespace

namespace envperiphery
{
CZyComponent* createStandin()
{
    return new CStandin;
}
} // namespace envperiphery

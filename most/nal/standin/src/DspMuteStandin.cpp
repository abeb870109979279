// The audio management's stand-in for the MOST tests: serves DSYSDspMute
// under "AudioManagement". Each request is printed; a requestSetDSPMute is
// held until stdin says "answer <result>" or "fail", so that the framework
// answers another one busy meanwhile. "muted 0|1" and "invalid" set and
// send DspIsMuted.
#include <interfaces/DSYSDspMuteStub.hpp>

#include <model/ZyApplication.hpp>
#include <model/ZyComponent.hpp>
#include <model/ZyRootServiceStub.hpp>
#include <startup/ZyStdinCommands.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
void say(std::string const& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

class CStandin : public CZyComponent,
                 public ZyApplication::CZyRootServiceStub,
                 public CDSYSDspMuteStub,
                 public IZyStdinCommandConsumer
{
public:
    // Commands read before the component exists are dropped: "ready" says
    // it is there.
    CStandin()
    {
        sTarget.store(this);
        say("ready");
    }
    ~CStandin() override { sTarget.store(nullptr); }

    void bootApplication(CZyBootParameter const&) override {}

    void requestSetDSPMute(tZyUInt32 value) override
    {
        // Held: its listener stays in the table until the answer, so the
        // stub counts as busy for it.
        mHeld = true;
        say("requestSetDSPMute " + std::to_string(value));
    }
    void requestDelegateDemute() override { say("requestDelegateDemute"); }
    void requestReserved2() override { say("requestReserved2"); }

    void firstNotificationSet(DSYSDspMute::UpdateIdEnum const&) override { say("subscribed"); }
    void lastNotificationCleared(DSYSDspMute::UpdateIdEnum const&) override { say("unsubscribed"); }

    void command(std::string const& line) override
    {
        if (line == "muted 0" || line == "muted 1")
        {
            // Sent even when the value is the current one: the test asked for it.
            mDspIsMuted = line == "muted 1";
            CDSYSDspMuteStub::mStates[0] = ZyServices::DATA_STATE_VALID;
            CDSYSDspMuteStub::sendNotification(DSYSDspMute::UPD_ID_DspIsMuted);
            say(line);
        }
        else if (line == "invalid")
        {
            CDSYSDspMuteStub::error(DSYSDspMute::UPD_ID_DspIsMuted);
            say(line);
        }
        else if (line.compare(0, 7, "answer ") == 0 || line == "fail")
        {
            if (!mHeld)
            {
                say("nothing held");
                return;
            }
            mHeld = false;
            if (line == "fail")
                CDSYSDspMuteStub::error(DSYSDspMute::UPD_ID_requestSetDSPMute);
            else
                responseSetDSPMute(static_cast<DSYSDspMute::eResult>(std::strtoul(line.c_str() + 7, nullptr, 0)));
            say(line);
        }
        else
        {
            say("unknown command " + line);
        }
    }

    static std::atomic<IZyStdinCommandConsumer*> sTarget;

private:
    bool mHeld = false;
};
std::atomic<IZyStdinCommandConsumer*> CStandin::sTarget(nullptr);

struct SRegister
{
    SRegister() { ZyStartup::readStdinCommands(CStandin::sTarget); }
} const sRegister;
} // namespace

namespace dspmutestandin
{
CZyComponent* createStandin()
{
    return new CStandin;
}
} // namespace dspmutestandin

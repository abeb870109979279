// The life-cycle service's stand-in: serves DSYSOnOff under
// "EnvOnOffClient". A requested state of --accept is answered with TriggerOk
// true and becomes the current operating state; one of --ignore is answered
// true and changes nothing; any other is refused. "notify <state>" on stdin
// sends a state. stdout says "register", "trigger <state> ok|refused" and
// "notify <state>" for the test.
#include <interfaces/DSYSOnOffStub.hpp>

#include <model/ZyApplication.hpp>
#include <model/ZyComponent.hpp>
#include <model/ZyRootServiceStub.hpp>
#include <runtime/ZyApplicationManager.hpp>
#include <startup/ZyStdinCommands.hpp>
#include <transport/ZyDSICommunicationData.hpp>

#include <corekit/ZyAutoLock.hpp>
#include <corekit/ZyCommandLineOptions.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace
{
void say(std::string const& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The comma-separated states of an option; none when it is absent.
std::vector<std::string> states(char const* option)
{
    std::vector<std::string> out;
    char const* const value = ZyCommandLineOptions::getOptionArg(option);
    if (value == nullptr)
        return out;
    std::string const text(value);
    std::size_t start = 0;
    while (start <= text.size())
    {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

bool holds(std::vector<std::string> const& list, std::string const& state)
{
    return std::find(list.begin(), list.end(), state) != list.end();
}

class CStandin : public CZyComponent,
                 public ZyApplication::CZyRootServiceStub,
                 public CDSYSOnOffStub,
                 public IZyStdinCommandConsumer
{
public:
    CStandin() : mAccept(states("accept")), mRefuse(states("refuse")), mIgnore(states("ignore"))
    {
        sTarget.store(this);
    }
    ~CStandin() override { sTarget.store(nullptr); }

    void bootApplication(CZyBootParameter const&) override {}

    void requestTriggerNewState(CZyString const& state) override
    {
        std::string const name(state.getBuffer() != nullptr ? state.getBuffer() : "");
        bool const accepted = holds(mAccept, name);
        bool const ok = (accepted || holds(mIgnore, name)) && !holds(mRefuse, name);
        responseTriggerNewState(ok);
        say("trigger " + name + (ok ? " ok" : " refused"));
        if (ok && accepted)
            notify(name);
    }

    void command(std::string const& line) override
    {
        if (line.compare(0, 7, "notify ") != 0)
        {
            say("unknown command " + line);
            return;
        }
        notify(line.substr(7));
    }

    static std::atomic<IZyStdinCommandConsumer*> sTarget;

private:
    // Sent even when the state is the current one: the test asked for it.
    void notify(std::string const& state)
    {
        mCurrentOperatingState = CZyString(state.c_str());
        CDSYSOnOffStub::sendNotification(DSYSOnOff::UPD_ID_currentOperatingState);
        say("notify " + state);
    }

    std::vector<std::string> const mAccept;
    std::vector<std::string> const mRefuse;
    std::vector<std::string> const mIgnore;
};
std::atomic<IZyStdinCommandConsumer*> CStandin::sTarget(nullptr);

// Whether the export has its server id from the name registry.
bool registered()
{
    CZyDSICommunicationData* const data = CZyDSICommunicationData::getInstance();
    bool all = false;
    {
        TZyAutoLock<CZyMutex> guard(data->mExportLock);
        all = !data->mExportEntries.empty();
        for (auto const& e : data->mExportEntries)
            all = all && !DSI::isNull(e.serverID) && e.serverID.low != 0xFFFFFFFFu;
    }
    CZyDSICommunicationData::releaseInstance();
    return all;
}

// Once the framework loop runs: "register" each time the export gets
// registered (again after a restart of the name registry).
void watchRegistration(void*)
{
    std::thread(
        []
        {
            bool was = false;
            for (;;)
            {
                bool const now = registered();
                if (now && !was)
                    say("register");
                was = now;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        })
        .detach();
}

struct SRegister
{
    SRegister()
    {
        ZyStartup::readStdinCommands(CStandin::sTarget);
        CZyApplicationManager::getInstance().registerCallback(CZyApplicationManager::ON_LOOP, &watchRegistration,
                                                              nullptr);
    }
} const sRegister;
} // namespace

namespace onoffstandin
{
CZyComponent* createStandin()
{
    return new CStandin;
}
} // namespace onoffstandin

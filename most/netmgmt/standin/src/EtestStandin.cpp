// The testability service's stand-in for the MOST tests: serves
// DSYSEnhancedTestability under "MOSTPower". Each request is printed with
// its fields; stdin sends the responses and the voltage level.
#include <interfaces/DSYSEnhancedTestabilityStub.hpp>

#include <model/ZyApplication.hpp>
#include <model/ZyComponent.hpp>
#include <model/ZyRootServiceStub.hpp>
#include <startup/ZyStdinCommands.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace
{
void say(std::string const& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string fields(char const* name, std::initializer_list<unsigned long> values)
{
    std::string line = name;
    char text[16];
    for (unsigned long v : values)
    {
        std::snprintf(text, sizeof text, " 0x%lX", v);
        line += text;
    }
    return line;
}

// The numbers after the command word; empty when one is no number.
std::vector<unsigned long> numbers(std::string const& line, std::string& word)
{
    std::istringstream in(line);
    in >> word;
    std::vector<unsigned long> out;
    std::string item;
    while (in >> item)
    {
        char* end = nullptr;
        unsigned long v = std::strtoul(item.c_str(), &end, 0);
        if (end == item.c_str() || *end != '\0')
            return {};
        out.push_back(v);
    }
    return out;
}

class CStandin : public CZyComponent,
                 public ZyApplication::CZyRootServiceStub,
                 public CDSYSEnhancedTestabilityStub,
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

    void requestReset() override { say("requestReset"); }
    void requestShutdown(tZyUInt32 value) override { say(fields("requestShutdown", {value})); }
    void requestResetTests() override { say("requestResetTests"); }
    void requestAutoWakeup(DSYSEnhancedTestability::SAutoWakeup const& r) override
    {
        say(fields("requestAutoWakeup", {r.DeviceID, r.Value2, r.Flag4, r.Flag8, r.Value12, r.Value13}));
    }
    void requestECLTrigger(DSYSEnhancedTestability::SECLTrigger const& r) override
    {
        say(fields("requestECLTrigger", {r.DeviceID, r.Value2, r.Value3, r.Value4}));
    }
    void requestECLInitiatorState(DSYSEnhancedTestability::SECLInitiatorState const& r) override
    {
        say(fields("requestECLInitiatorState", {r.DeviceID, r.Value2}));
    }
    void requestPhysicalLayerTest(DSYSEnhancedTestability::SPhysicalLayerTest const& r) override
    {
        say(fields("requestPhysicalLayerTest", {r.Enable}));
    }
    void requestShutdownSuspendMode(DSYSEnhancedTestability::SShutdownSuspendMode const& r) override
    {
        say(fields("requestShutdownSuspendMode", {r.DeviceID, r.Value2, r.Value4}));
    }

    void firstNotificationSet(DSYSEnhancedTestability::UpdateIdEnum const& id) override
    {
        say(fields("subscribed", {static_cast<unsigned long>(id)}));
    }

    void command(std::string const& line) override
    {
        std::string word;
        std::vector<unsigned long> const n = numbers(line, word);
        auto u8 = [&](size_t i) { return static_cast<tZyUInt8>(n[i]); };
        auto u16 = [&](size_t i) { return static_cast<tZyUInt16>(n[i]); };
        auto u32 = [&](size_t i) { return static_cast<tZyUInt32>(n[i]); };
        if (word == "voltage" && n.size() == 4)
        {
            mVoltageLevel.byte0 = u8(0);
            mVoltageLevel.byte1 = u8(1);
            mVoltageLevel.byte2 = u8(2);
            mVoltageLevel.byte3 = u8(3);
            CDSYSEnhancedTestabilityStub::mStates[0] = ZyServices::DATA_STATE_VALID;
            CDSYSEnhancedTestabilityStub::sendNotification(DSYSEnhancedTestability::UPD_ID_VoltageLevel);
        }
        else if (word == "physical" && n.size() == 7)
            responsePhysicalLayerResult(u16(0), u32(1), u32(2), u32(3), u8(4), u8(5), u16(6));
        else if (word == "error" && n.size() == 3)
            responseError(u16(0), u8(1), u16(2));
        else if (word == "ecl" && n.size() == 6)
            responseECLResult(u16(0), u32(1), u32(2), u32(3), u8(4), u16(5));
        else
        {
            say("unknown command " + line);
            return;
        }
        say(line);
    }

    static std::atomic<IZyStdinCommandConsumer*> sTarget;
};
std::atomic<IZyStdinCommandConsumer*> CStandin::sTarget(nullptr);

struct SRegister
{
    SRegister() { ZyStartup::readStdinCommands(CStandin::sTarget); }
} const sRegister;
} // namespace

namespace eteststandin
{
CZyComponent* createStandin()
{
    return new CStandin;
}
} // namespace eteststandin

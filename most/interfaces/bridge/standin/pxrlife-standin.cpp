// pxrlife-standin (test only): the power-state controller's stand-in,
// serving DSYSPXRLifecycleInfo under "PowerStateController". One command a
// line on stdin: "set N VALUE" makes information N (0 to 12, hexadecimal
// 0x0 to 0xC) valid with the value, "invalid N" makes it invalid. stdout says
// "set N VALUE" and "invalid N" once done.
#include <interfaces/DSYSPXRLifecycleInfoStub.hpp>

#include <model/ZyApplication.hpp>
#include <model/ZyComponent.hpp>
#include <model/ZyRootServiceStub.hpp>
#include <startup/ZyStdinCommands.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sstream>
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
                 public CDSYSPXRLifecycleInfoStub,
                 public IZyStdinCommandConsumer
{
public:
    CStandin() { sTarget.store(this); }
    ~CStandin() override { sTarget.store(nullptr); }

    void bootApplication(CZyBootParameter const&) override {}

    void command(std::string const& line) override
    {
        std::istringstream in(line);
        std::string verb, index, value;
        in >> verb >> index >> value;
        char* end = nullptr;
        unsigned long const n = std::strtoul(index.c_str(), &end, 0);
        bool const indexOk = !index.empty() && *end == '\0' && n <= 12;
        unsigned long v = 0;
        if (verb == "set" && indexOk && !value.empty())
        {
            v = std::strtoul(value.c_str(), &end, 0);
            if (*end == '\0')
            {
                set(n, static_cast<tZyUInt32>(v));
                say("set " + std::to_string(n) + " " + std::to_string(v));
                return;
            }
        }
        if (verb == "invalid" && indexOk)
        {
            CDSYSPXRLifecycleInfoStub::error(static_cast<DSYSPXRLifecycleInfo::UpdateIdEnum>(0xC0000000u + n));
            say("invalid " + std::to_string(n));
            return;
        }
        say("error usage: set N VALUE | invalid N");
    }

    static std::atomic<IZyStdinCommandConsumer*> sTarget;

private:
    void set(unsigned long n, tZyUInt32 v)
    {
        typedef DSYSPXRLifecycleInfo::eLifecycleValue E;
        switch (n)
        {
        case 0x0:
            setInformation00(static_cast<E>(v));
            break;
        case 0x1:
            setInformation01(v != 0);
            break;
        case 0x2:
            setInformation02(static_cast<E>(v));
            break;
        case 0x3:
            setInformation03(static_cast<E>(v));
            break;
        case 0x4:
            setInformation04(v != 0);
            break;
        case 0x5:
            setInformation05(static_cast<E>(v));
            break;
        case 0x6:
            setInformation06(v != 0);
            break;
        case 0x7:
            setInformation07(static_cast<E>(v));
            break;
        case 0x8:
            setInformation08(static_cast<tZyUInt8>(v));
            break;
        case 0x9:
            setInformation09(v);
            break;
        case 0xA:
            setWakeupReason(static_cast<DSYSPXRLifecycleInfo::eWakeupReason>(v));
            break;
        case 0xB:
            setInformation0B(static_cast<E>(v));
            break;
        default:
            setInformation0C(static_cast<E>(v));
            break;
        }
    }
};
std::atomic<IZyStdinCommandConsumer*> CStandin::sTarget(nullptr);

struct SRegister
{
    SRegister() { ZyStartup::readStdinCommands(CStandin::sTarget); }
} const sRegister;
} // namespace

namespace pxrlifestandin
{
CZyComponent* createStandin()
{
    return new CStandin;
}
} // namespace pxrlifestandin

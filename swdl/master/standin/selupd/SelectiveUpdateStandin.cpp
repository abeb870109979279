// selupd-standin: the selective-update service's stand-in. Serves
// DSYSSwdlSelectiveUpdate under "SelectiveUpdateHandler", prints every
// question with its pairs and answers as stdin or --answer says (see the
// usage in selupd-standin.process.toml). It decides nothing itself.
#include <interfaces/DSYSSwdlSelectiveUpdateStub.hpp>

#include <model/ZyApplication.hpp>
#include <model/ZyComponent.hpp>
#include <model/ZyRootServiceStub.hpp>
#include <swdl_standin/StandinCommands.hpp>

#include <corekit/ZyCommandLineOptions.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace
{
using swdlstandin::say;
using swdlstandin::textOf;

class CStandin : public CZyComponent,
                 public ZyApplication::CZyRootServiceStub,
                 public CDSYSSwdlSelectiveUpdateStub,
                 public swdlstandin::CStdinCommands
{
public:
    CStandin() : mAuto(false), mAnswer(0)
    {
        char const* const value = ZyCommandLineOptions::getOptionArg("answer");
        if (value != nullptr)
        {
            mAuto = true;
            mAnswer = static_cast<tZyUInt32>(std::strtoul(value, nullptr, 0));
        }
    }

    void bootApplication(CZyBootParameter const&) override { say("ready"); }

    void requestSelectiveUpdate(TZyVector<DSYSSwdlSelectiveUpdate::StringPair> const& pairs) override
    {
        std::string line = "request ";
        for (DSYSSwdlSelectiveUpdate::StringPair const& p : pairs)
            line += textOf(p.key) + "=" + textOf(p.value) + ";";
        say(line);
        if (mAuto)
            answer(mAnswer);
    }

    void command(std::string const& line) override
    {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        if (verb == "answer")
        {
            unsigned long v = 0;
            in >> v;
            answer(static_cast<tZyUInt32>(v));
        }
        else if (verb == "error")
        {
            CDSYSSwdlSelectiveUpdateStub::error(DSYSSwdlSelectiveUpdate::UPD_ID_requestSelectiveUpdate);
        }
        else
        {
            say("unknown command " + line);
            return;
        }
        say("done " + verb);
    }

private:
    void answer(tZyUInt32 value)
    {
        responseSelectiveUpdate(value);
        say("answered " + std::to_string(value));
    }

    bool mAuto;
    tZyUInt32 mAnswer;
};
} // namespace

namespace selupdstandin
{
CZyComponent* createStandin()
{
    return new CStandin;
}
} // namespace selupdstandin

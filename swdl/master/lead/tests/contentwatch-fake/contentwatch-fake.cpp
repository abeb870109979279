// contentwatch-fake: a media detector for FlashLead's tests. Serves
// ContentWatch under "ContentWatch"; every registration is a session that
// the scripted reports go to (see the usage in its process description).
#include <interfaces/ContentWatchStub.hpp>

#include <model/ZyApplication.hpp>
#include <model/ZyComponent.hpp>
#include <model/ZyRootServiceStub.hpp>
#include <swdl_standin/StandinCommands.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using swdlstandin::say;

// Base 0 lets a script give the status in decimal, hex or octal; text that is not a number becomes
// 0.
ContentWatch::McdRule rule(std::string const& status, std::string const& name, std::string const& path)
{
    return ContentWatch::McdRule(static_cast<ContentWatch::McdStatus>(std::strtoul(status.c_str(), nullptr, 0)),
                                 CZyString(name.c_str()), CZyString(path.c_str()));
}

// Joins two inputs: the service requests of ContentWatch clients, which are printed for the test,
// and command lines from the test, which become reports to the sessions remembered in mSessions.
class CFake : public CZyComponent,
              public ZyApplication::CZyRootServiceStub,
              public CContentWatchStub,
              public swdlstandin::CStdinCommands
{
public:
    void bootApplication(CZyBootParameter const&) override { say("ready"); }

    void registerMcdRules(TZyVector<CZyString> const& ruleNames) override
    {
        // Remembered because command() runs outside a client's request and has to name its
        // receivers itself.
        mSessions.push_back(getCurrentSession());
        std::string line = "request register";
        // Building a std::string from a null pointer is undefined, so a null buffer is printed as
        // empty text.
        for (CZyString const& r : ruleNames)
            line += " " + std::string(r.getBuffer() != nullptr ? r.getBuffer() : "");
        say(line + " session " + std::to_string(getCurrentSession()));
    }
    void unregisterMcdRules(int sessionId) override { say("request unregister " + std::to_string(sessionId)); }

    void command(std::string const& line) override
    {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        // The receivers must be set before a report is sent, and both ways out clear them again,
        // so that none carry over to the next command.
        for (int s : mSessions)
            addActiveSession(s);
        if (verb == "rules")
        {
            TZyVector<ContentWatch::McdRule> rules;
            std::string item;
            while (in >> item)
            {
                // "0:SW_ODX_UPD:/fs/usb0" has its colons at 1 and 12, which gives status "0", the
                // 10 characters "SW_ODX_UPD" and path "/fs/usb0". Further colons would stay in the
                // path.
                std::size_t const a = item.find(':');
                std::size_t const b = item.find(':', a + 1);
                rules.push_back(rule(item.substr(0, a), item.substr(a + 1, b - a - 1), item.substr(b + 1)));
            }
            responseMcdRules(rules);
        }
        else if (verb == "media")
        {
            std::string status, name, path;
            in >> status >> name >> path;
            informationMedia(rule(status, name, path));
        }
        else
        {
            clearActiveSessions();
            say("unknown command " + line);
            return;
        }
        clearActiveSessions();
        // Printed after the report was issued; the tests wait for this line before they go on.
        say("done " + verb);
    }

private:
    std::vector<int> mSessions;
};
} // namespace

namespace contentwatchfake
{
CZyComponent* createFake()
{
    return new CFake;
}
} // namespace contentwatchfake

// The media detector's test client: attaches to ContentWatch.ContentWatch
// and runs the commands of its script (see contentwatch-probe.process.toml),
// printing every answer and notification as a line.
#include <interfaces/ContentWatchClientBase.hpp>

#include <testkit/ScriptRoot.hpp>

#include <cstdlib>
#include <sstream>
#include <string>

namespace
{
namespace CW = ContentWatch;

void say(std::string const& line)
{
    fwtest::sayLine(line);
}

std::string textOf(CZyString const& s)
{
    return s.getBuffer() != nullptr && s.getBuffer()[0] != '\0' ? s.getBuffer() : "-";
}

std::string ruleLine(CW::McdRule const& r)
{
    return std::to_string(static_cast<int>(r.status)) + " " + textOf(r.name) + " " + textOf(r.path);
}

class CProbe : public CContentWatchClientBase
{
public:
    CProbe() : CContentWatchClientBase("ContentWatch") {}
    void componentConnected(CZyProxyBase&) override { say("connected"); }
    void componentDisconnected(CZyProxyBase&) override { say("disconnected"); }

    void processEvent(CContentWatchNotificationEvent const& delivery) override
    {
        CContentWatchNotification const& n = delivery.mNotification;
        mSession = n.mSequence;
        if (n.mResult != ZyServices::RESULT_OK)
        {
            say("error " + std::to_string(n.mSequence) + " " + std::to_string(n.mUpdateId) + " " +
                std::to_string(static_cast<int>(n.mResult)));
            return;
        }
        CContentWatchClientBase::processEvent(delivery);
    }
    void responseMcdRules(TZyVector<CW::McdRule> const& rules) override
    {
        say("rules " + std::to_string(mSession) + " " + std::to_string(rules.size()));
        for (CW::McdRule const& r : rules)
        {
            say("rule " + std::to_string(mSession) + " " + ruleLine(r));
        }
    }
    void informationMedia(CW::McdRule const& rule) override
    {
        say("media " + std::to_string(mSession) + " " + ruleLine(rule));
    }

    void command(std::string const& line)
    {
        std::istringstream in(line);
        std::string verb;
        std::string number;
        in >> verb >> number;
        char* end = nullptr;
        long const session = std::strtol(number.c_str(), &end, 10);
        CContentWatchProxy* const proxy = getProxy();
        if (number.empty() || *end != '\0' || session < 1)
        {
            say("bad command " + line);
        }
        else if (proxy == nullptr)
        {
            say("failed not possible");
        }
        else if (verb == "register")
        {
            TZyVector<CZyString> names;
            std::string name;
            while (in >> name)
            {
                names.push_back(CZyString(name.c_str()));
            }
            int const id = static_cast<int>(session);
            notifyOn(CW::UPD_ID_responseMcdRules, true, id);
            notifyOn(CW::UPD_ID_informationMedia, true, id);
            proxy->registerMcdRules(id, names);
        }
        else if (verb == "unregister")
        {
            proxy->unregisterMcdRules(static_cast<int>(session));
            say("unregistered " + number);
        }
        else
        {
            say("unknown command " + line);
        }
    }

private:
    int mSession = 0;
};
} // namespace

namespace cwprobe
{
CZyComponent* createProbe()
{
    return new fwtest::TScriptRoot<CProbe>(&say);
}
} // namespace cwprobe

// The error memory's stand-in: serves DSYSErrorMemoryApp under "ErrorMemory"
// and prints each request it gets; on "start" it becomes a client of the
// asker role's DSYSErrorMemoryAppClient, and "doTest" asks that role for
// test results.
#include <interfaces/DSYSErrorMemoryAppClientProxy.hpp>
#include <interfaces/DSYSErrorMemoryAppStub.hpp>

#include <model/ZyApplication.hpp>
#include <model/ZyComponent.hpp>
#include <model/ZyRootServiceStub.hpp>
#include <startup/ZyStdinCommands.hpp>

#include <corekit/ZyCommandLineOptions.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

namespace
{
// Flushes after each line, because stdout into a pipe is block-buffered and a reader waiting for
// the line would otherwise not get it in time.
void say(std::string const& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string hexOf(CZyBuffer const& b)
{
    std::string out;
    for (unsigned int i = 0; i < b.getSize(); ++i)
    {
        // Two hex digits and the terminator need three bytes.
        char two[4];
        std::snprintf(two, sizeof two, "%02x", b.getData()[i]);
        out += two;
    }
    return out;
}

// A template because the test and the event type share these fields. Id 0x100 with result 1,
// version 1.1, no environment data and the name Persistency gives "100/1/1.1//Persistency"; a null
// name leaves the end empty.
template <class R> std::string dtcText(R const& e)
{
    char head[64];
    std::snprintf(head, sizeof head, "%x/%u/%u.%u/", e.dtcId, e.testResult, e.versionMajor, e.versionMinor);
    return head + hexOf(e.environmentData) + "/" + (e.name.getBuffer() != nullptr ? e.name.getBuffer() : "");
}

// The roles the process description imports DSYSErrorMemoryAppClient from.
char const* const kAskers[] = {"Persistency", "HDDMgr", "GOptDriveIntCtrl"};

// The client of the asker's test interface.
class CAsker : public IZyProxyConnectListener
{
public:
    explicit CAsker(std::string const& role) : mProxy(CDSYSErrorMemoryAppClientProxy::createProxy(role.c_str(), *this))
    {
    }
    ~CAsker() override
    {
        if (mProxy != nullptr)
            mProxy->freeProxy(*this);
    }
    void componentConnected(CZyProxyBase&) override { say("asker connected"); }
    void componentDisconnected(CZyProxyBase&) override { say("asker disconnected"); }
    CDSYSErrorMemoryAppClientProxy* const mProxy;
};

class CErrorMemory : public CZyComponent,
                     public ZyApplication::CZyRootServiceStub,
                     public CDSYSErrorMemoryAppStub,
                     public IZyStdinCommandConsumer
{
public:
    CErrorMemory()
    {
        // Without the option the role stays at its default, Persistency.
        char const* const asker = ZyCommandLineOptions::getOptionArg("asker");
        if (asker != nullptr)
            mAsker = asker;
        bool known = false;
        for (char const* const role : kAskers)
            known = known || mAsker == role;
        if (!known)
        {
            std::fprintf(stderr, "errmem-standin: unknown asker role '%s' (Persistency, HDDMgr, GOptDriveIntCtrl)\n",
                         mAsker.c_str());
            // sTarget is not set on this path, so the command reader never gets a component with
            // an unknown role.
            ZyApplication::shutdown(2);
            return;
        }
        // Published last, once the role is known to be valid.
        sTarget.store(this);
    }
    ~CErrorMemory() override { sTarget.store(nullptr); }

    void bootApplication(CZyBootParameter const&) override { say("ready"); }

    void requestSetDTC(DSYSErrorMemoryApp::ErrorMemoryTest const& t) override { say("set " + dtcText(t)); }
    // The plain variants print only their name, so a request that came another way than expected
    // shows in the output.
    void requestSetDTCs(TZyVector<DSYSErrorMemoryApp::ErrorMemoryTest> const&) override { say("plain requestSetDTCs"); }
    void requestSetDTCQualified(DSYSErrorMemoryApp::ErrorMemoryEntry const&) override
    {
        say("plain requestSetDTCQualified");
    }
    void requestSetDTCsQualified(TZyVector<DSYSErrorMemoryApp::ErrorMemoryEntry> const&) override
    {
        say("plain requestSetDTCsQualified");
    }
    void requestSetDTCDelayed(DSYSErrorMemoryApp::ErrorMemoryEvent const& e) override { say("one " + dtcText(e)); }
    void requestSetDTCsDelayed(TZyVector<DSYSErrorMemoryApp::ErrorMemoryEvent> const& events) override
    {
        std::string line = "list " + std::to_string(events.size());
        for (unsigned int i = 0; i < events.size(); ++i)
            line += " " + dtcText(events[i]);
        say(line);
    }

    // Splits the line at white space; the first word picks the action. A doTest before start, or
    // without a proxy, falls through to the unknown-command answer.
    void command(std::string const& line) override
    {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        // On a second start the new client is built before reset() destroys the old one.
        if (verb == "start")
            mClient.reset(new CAsker(mAsker));
        else if (verb == "doTest" && mClient && mClient->mProxy != nullptr)
        {
            TZyVector<tZyUInt32> ids;
            std::string id;
            // Ids are hex, and one bad id drops the whole request. For "12g" strtoul stops at the
            // g, so *end is not the terminator and nothing is sent.
            while (in >> id)
            {
                char* end = nullptr;
                unsigned long const value = std::strtoul(id.c_str(), &end, 16);
                if (end == id.c_str() || *end != '\0' || value > 0xFFFFFFFFul)
                {
                    say("bad id " + id);
                    return;
                }
                ids.push_back(static_cast<tZyUInt32>(value));
            }
            // With no ids after the verb the list is empty and is still sent.
            mClient->mProxy->requestDoTest(ids);
        }
        else if (verb == "sync")
            say("synced");
        else
            say("unknown command " + verb);
    }

    // Static and atomic because it is handed to the command reader before a component exists; the
    // component sets and clears it later.
    static std::atomic<IZyStdinCommandConsumer*> sTarget;

private:
    std::string mAsker = "Persistency";
    std::unique_ptr<CAsker> mClient;
};
std::atomic<IZyStdinCommandConsumer*> CErrorMemory::sTarget(nullptr);

// Registers the reader during static initialisation. sTarget is defined above it, so it is
// initialised by then.
struct SRegister
{
    SRegister() { ZyStartup::readStdinCommands(CErrorMemory::sTarget); }
} const sRegister;
} // namespace

namespace standin
{
CZyComponent* createErrorMemory()
{
    return new CErrorMemory;
}
} // namespace standin

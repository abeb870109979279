// errmem-standin: the error memory of a test world. A framework process that
// serves "ErrorMemory.DSYSErrorMemoryApp" and asks ROLE (--asker=ROLE, default
// "Persistency") for test results through DSYSErrorMemoryAppClient. Prints
// "ready", then one line per request it gets:
//   "one DTC" for a single delayed report, "list N DTC ..." for a list,
//   "set DTC" for a single report, "plain NAME" for the other requests,
// each DTC as "id(hex)/result/major.minor/environment(hex)/name"; and
// "asker connected" / "asker disconnected" for its client of the service.
// stdin: "start" (creates the client), "doTest ID ..." (ids in hex), "sync" (answers "synced"), "quit".
#include <interfaces/DSYSErrorMemoryAppClientProxy.hpp>
#include <interfaces/DSYSErrorMemoryAppStub.hpp>

#include <model/ZyComponent.hpp>

#include "../../../tests/helpers/PersProcess.hpp"

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

namespace
{
unsigned short const kSender = 1, kService = 3;

std::string hexOf(CZyBuffer const& b)
{
    std::string out;
    for (unsigned int i = 0; i < b.getSize(); ++i)
    {
        char two[4];
        std::snprintf(two, sizeof two, "%02x", b.getData()[i]);
        out += two;
    }
    return out;
}

template <class R> std::string dtcText(R const& e)
{
    char head[64];
    std::snprintf(head, sizeof head, "%x/%u/%u.%u/", e.dtcId, e.testResult, e.versionMajor, e.versionMinor);
    return head + hexOf(e.environmentData) + "/" + (e.name.getBuffer() != nullptr ? e.name.getBuffer() : "");
}

std::string sAsker = "Persistency";

class CErrorMemory : public CDSYSErrorMemoryAppStub
{
public:
    void requestSetDTC(DSYSErrorMemoryApp::ErrorMemoryTest const& t) override { persSay("set " + dtcText(t)); }
    void requestSetDTCs(TZyVector<DSYSErrorMemoryApp::ErrorMemoryTest> const&) override
    {
        persSay("plain requestSetDTCs");
    }
    void requestSetDTCQualified(DSYSErrorMemoryApp::ErrorMemoryEntry const&) override
    {
        persSay("plain requestSetDTCQualified");
    }
    void requestSetDTCsQualified(TZyVector<DSYSErrorMemoryApp::ErrorMemoryEntry> const&) override
    {
        persSay("plain requestSetDTCsQualified");
    }
    void requestSetDTCDelayed(DSYSErrorMemoryApp::ErrorMemoryEvent const& e) override { persSay("one " + dtcText(e)); }
    void requestSetDTCsDelayed(TZyVector<DSYSErrorMemoryApp::ErrorMemoryEvent> const& events) override
    {
        std::string line = "list " + std::to_string(events.size());
        for (unsigned int i = 0; i < events.size(); ++i)
            line += " " + dtcText(events[i]);
        persSay(line);
    }
};

struct CErrorMemoryComponent : CZyComponent
{
    CErrorMemory stub;
};

CZyComponent* createErrorMemory()
{
    return new CErrorMemoryComponent;
}

// The error memory's client of the service's test interface.
class CAsker : public IZyProxyConnectListener
{
public:
    CAsker() : mProxy(CDSYSErrorMemoryAppClientProxy::createProxy(sAsker.c_str(), *this)) {}
    ~CAsker() override { mProxy->freeProxy(*this); }
    void componentConnected(CZyProxyBase&) override { persSay("asker connected"); }
    void componentDisconnected(CZyProxyBase&) override { persSay("asker disconnected"); }
    CDSYSErrorMemoryAppClientProxy* mProxy;
};

std::unique_ptr<CAsker> sAskerClient;

void command(std::string const& line)
{
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "start")
        sAskerClient.reset(new CAsker);
    else if (verb == "doTest" && sAskerClient)
    {
        TZyVector<tZyUInt32> ids;
        std::string id;
        while (in >> id)
            ids.push_back(static_cast<tZyUInt32>(std::stoul(id, nullptr, 16)));
        sAskerClient->mProxy->requestDoTest(ids);
    }
    else if (verb == "sync")
        persSay("synced");
    else
        persSay("unknown command " + verb);
}
} // namespace

int main(int argc, char** argv)
{
    int const argsDone = persFrameworkArgs(argc, argv);
    if (argsDone >= 0)
        return argsDone;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strncmp(argv[i], "--asker=", 8) == 0 && argv[i][8] != '\0')
            sAsker = argv[i] + 8;
    }
    char const* const memory = "ErrorMemory.DSYSErrorMemoryApp";
    std::string const askerName = sAsker + ".DSYSErrorMemoryAppClient";
    char const* const asker = askerName.c_str();
    CZyComponentRegistry::CZyEntry const entries[] = {
        {memory, CZyComponentAddress(kService, 1), 1, true, false, 1, 3, true, true, false, false},
        {asker, CZyComponentAddress(kSender, 1), -1, false, true, 1, 1, true, true, false, false}};
    SZyDSIExportEntry exports[] = {{memory, CZyComponentAddress(kService, 1), 1, 3,
                                    &DSYSErrorMemoryApp::deserializeRequestEventDSI,
                                    &DSYSErrorMemoryApp::serializeResponseEventDSI, memory, true}};
    SZyDSIImportEntry imports[] = {SZyDSIImportEntry(asker, 1, 1, 1,
                                                     &DSYSErrorMemoryAppClient::deserializeResponseEventDSI,
                                                     &DSYSErrorMemoryAppClient::serializeRequestEventDSI)};
    ZyApplication::SZyDSIConfig dsi = {exports, 1u, imports, 1u, kSender};
    CZyComponentMux::tCreator const creators[] = {nullptr, &createErrorMemory};

    return persRunLineProcess(
        "ErrorMemory", "ErrorMemory", kSender, kService, creators, 2, CZyComponentRegistry(entries, 2), dsi,
        [](std::string const& line) { command(line); }, [] { sAskerClient.reset(); });
}

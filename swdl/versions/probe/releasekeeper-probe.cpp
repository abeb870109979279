// The version manager's interface from the command line:
//   releasekeeper-probe [framework options]
// attaches to GReleaseKeeper.DSYSReleaseKeeper, prints "ready", then
// "connected" once attached, and takes one command a line on stdin:
//   list      prints the merged list, "NAME -> VERSION" a line, then "list end N"
//   get NAME  prints "get NAME -> VERSION"
//   watch     prints "VersionsReady N" now and on every change
//   quit      ends (as does the end of stdin)
// A request that fails prints "failed N" (the result code).
#include <interfaces/DSYSReleaseKeeperClientBase.hpp>
#include <interfaces/DSYSReleaseKeeperDSIForms.hpp>
#include <interfaces/DSYSReleaseKeeperEvents.hpp>

#include <testkit/FrameworkProcess.hpp>
#include <testkit/ReadyOutput.hpp>

#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace
{
using fwtest::say;
namespace RK = DSYSReleaseKeeper;

unsigned short const kSender = 1, kService = 3;

class CProbeClient : public CDSYSReleaseKeeperClientBase
{
public:
    CProbeClient() : CDSYSReleaseKeeperClientBase("GReleaseKeeper") {}
    void componentConnected(CZyProxyBase&) override { say("connected"); }
    void componentDisconnected(CZyProxyBase&) override { say("disconnected"); }
    void onVersionsReadyUpdate(tZyUInt8 const& value, ZyServices::DataStateType const&) override
    {
        say("VersionsReady " + std::to_string(static_cast<int>(value)));
    }
    void responseVersion(CZyString const& version) override
    {
        std::string const name = mNames.empty() ? "" : mNames.front();
        if (!mNames.empty())
            mNames.pop_front();
        say("get " + name + " -> " + version.getBuffer());
    }
    void responseVersionList(RK::tVersionPairList const& list) override
    {
        for (RK::SVersionPair const& p : list)
            say(std::string(p.mName.getBuffer()) + " -> " + p.mVersion.getBuffer());
        say("list end " + std::to_string(list.size()));
    }
    void requestVersionFailed(ZyServices::ResultType result) override
    {
        if (!mNames.empty())
            mNames.pop_front();
        say("failed " + std::to_string(result));
    }
    void requestVersionListFailed(ZyServices::ResultType result) override { say("failed " + std::to_string(result)); }

    void get(std::string const& name)
    {
        if (getProxy()->requestVersion(*this, CZyString(name.c_str())) > 0)
            mNames.push_back(name);
        else
            say("failed not possible");
    }
    void list()
    {
        if (getProxy()->requestVersionList(*this) <= 0)
            say("failed not possible");
    }

private:
    std::deque<std::string> mNames;
};

int usage(char const* program, int rc)
{
    std::fprintf(rc == 0 ? stdout : stderr,
                 "usage: %s [framework options]\n"
                 "commands on stdin: list | get NAME | watch | quit\n",
                 program);
    return rc;
}
} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
            return usage(argv[0], 0);
        if (std::strncmp(argv[i], "--", 2) != 0 || std::strchr(argv[i], '=') == nullptr)
        {
            std::fprintf(stderr, "%s: bad option %s\n", argv[0], argv[i]);
            return 2;
        }
    }
    std::string const name = std::string("GReleaseKeeper.") + RK::SERVICE_NAME;
    std::vector<CZyComponentRegistry::CZyEntry> entries = {{name.c_str(), CZyComponentAddress(kSender, 1), -1, false,
                                                            true, RK::MAJOR_VERSION, RK::MINOR_VERSION, true, true,
                                                            false, false}};
    std::vector<SZyDSIImportEntry> imports = {SZyDSIImportEntry(name.c_str(), 1, RK::MAJOR_VERSION, RK::MINOR_VERSION,
                                                                &RK::deserializeResponseEventDSI,
                                                                &RK::serializeRequestEventDSI)};
    ZyApplication::SZyDSIConfig dsi = {nullptr, 0, imports.data(), static_cast<unsigned>(imports.size()), kSender};
    CZyComponentMux::tCreator const creators[] = {nullptr};
    fwtest::SProcessSetup setup;
    setup.processName = "releasekeeper-probe";
    setup.rows = {{"MainThread", 0, fwtest::defaultParam(), ""},
                  {"DSISend", kSender, fwtest::defaultParam(), ""},
                  {"DSIReceive", 2, fwtest::defaultParam(), ""},
                  {"ProbeThread", kService, fwtest::defaultParam(), ""}};
    setup.serviceThreads = {{"ProbeThread", creators, 1}};
    setup.registry = CZyComponentRegistry(entries.data(), static_cast<int>(entries.size()));
    setup.dsi = &dsi;
    fwtest::CFrameworkProcess process(setup);
    if (!process.start())
        return process.stop() == 0 ? 1 : 255;
    std::unique_ptr<CProbeClient> client;
    fwtest::runInThread(kService, [&] { client.reset(new CProbeClient); });
    fwtest::sayReady();
    std::string line;
    while (std::getline(std::cin, line) && line != "quit")
    {
        if (line == "list")
            fwtest::runInThread(kService, [&] { client->list(); });
        else if (line.compare(0, 4, "get ") == 0)
            fwtest::runInThread(kService, [&] { client->get(line.substr(4)); });
        else if (line == "watch")
            fwtest::runInThread(kService, [&] { client->notifyOn(RK::UPD_ID_VersionsReady, true); });
        else if (!line.empty())
            say("unknown command " + line);
    }
    fwtest::runInThread(kService, [&] { client.reset(); });
    return process.stop() == 0 ? 0 : 1;
}

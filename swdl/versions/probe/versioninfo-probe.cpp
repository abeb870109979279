// The version-info provider interface from the command line:
//   versioninfo-probe serve --role=R [--script=F]
//     serves R.DSYSVersionInfoClient; prints "ready" once registered, then
//     "request N" per request, answered by line N of the script:
//     "list NAME=VERSION:TYPE ..." ("%20" in a word is a blank), "error" (a request error), "invalid"
//     (the list declared invalid) or "silent" (no answer); past the end of
//     the script an empty list. Ends with "quit" or the end of stdin.
//   versioninfo-probe ask ROLE
//     asks ROLE.DSYSVersionInfoClient once and prints its list, one
//     "NAME=VERSION:TYPE" a line, then "result N" (the result code), or
//     "result none" when no answer came within 20 s.
#include <interfaces/DSYSVersionInfoClientClientBase.hpp>
#include <interfaces/DSYSVersionInfoClientDSIForms.hpp>
#include <interfaces/DSYSVersionInfoClientEvents.hpp>
#include <interfaces/DSYSVersionInfoClientStub.hpp>

#include <testkit/FrameworkProcess.hpp>
#include <testkit/ReadyOutput.hpp>

#include <model/ZyComponent.hpp>

#include <corekit/ZyBinarySemaphore.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using fwtest::say;
using fwtest::sayReady;
namespace VI = DSYSVersionInfoClient;

unsigned short const kSender = 1, kService = 3;
std::vector<std::string> sScript;

// "%20" of a script word as the blank it stands for.
std::string blanks(std::string text)
{
    for (std::size_t at = text.find("%20"); at != std::string::npos; at = text.find("%20", at + 1))
    {
        text.replace(at, 3, " ");
    }
    return text;
}

// "NAME=VERSION:TYPE" words into entries; false on a malformed word.
bool parseList(std::string const& words, VI::tVersionInfoList& list)
{
    std::istringstream in(words);
    std::string word;
    while (in >> word)
    {
        std::size_t const eq = word.find('='), colon = word.rfind(':');
        if (eq == std::string::npos || colon == std::string::npos || colon < eq)
        {
            return false;
        }
        char* end = nullptr;
        long const type = std::strtol(word.c_str() + colon + 1, &end, 10);
        if (end == word.c_str() + colon + 1 || *end != '\0')
        {
            return false;
        }
        list.push_back(VI::SVersionInfoEntry(CZyString(blanks(word.substr(0, eq)).c_str()),
                                             CZyString(blanks(word.substr(eq + 1, colon - eq - 1)).c_str()),
                                             static_cast<VI::EVersionType>(type)));
    }
    return true;
}

class CProbeStub : public CDSYSVersionInfoClientStub
{
public:
    void requestVersionList() override
    {
        ++mRequests;
        say("request " + std::to_string(mRequests));
        std::string const line =
            mRequests <= static_cast<int>(sScript.size()) ? sScript[static_cast<std::size_t>(mRequests - 1)] : "list";
        if (line == "error")
        {
            error(VI::UPD_ID_requestVersionList);
        }
        else if (line == "invalid")
        {
            error(VI::UPD_ID_responseVersionList);
        }
        else if (line.compare(0, 4, "list") == 0)
        {
            VI::tVersionInfoList list;
            if (!parseList(line.substr(4), list))
            {
                say("bad script line " + line);
            }
            responseVersionList(list);
        }
        // "silent": the request stays pending
    }

private:
    int mRequests = 0;
};

class CProbeComponent : public CZyComponent
{
public:
    static CZyComponent* create() { return new CProbeComponent; }
    CProbeStub stub;
};

// Asks once on connect; the answer ends the wait.
class CAskClient : public CDSYSVersionInfoClientClientBase
{
public:
    CAskClient(char const* role, CZyBinarySemaphore& done) : CDSYSVersionInfoClientClientBase(role), mDone(done) {}
    void componentConnected(CZyProxyBase&) override
    {
        if (!mAsked && getProxy()->requestVersionList(*this) > 0)
        {
            mAsked = true;
        }
    }
    void componentDisconnected(CZyProxyBase&) override {}
    void responseVersionList(VI::tVersionInfoList const& list) override
    {
        for (VI::SVersionInfoEntry const& e : list)
        {
            say(std::string(e.mVersionName.getBuffer()) + "=" + e.mVersion.getBuffer() + ":" +
                std::to_string(static_cast<int>(e.mVersionType)));
        }
        finish(ZyServices::RESULT_OK);
    }
    void requestVersionListFailed(ZyServices::ResultType result) override { finish(result); }
    void responseInvalid(VI::UpdateIdEnum) override { finish(ZyServices::RESULT_INVALID); }

private:
    void finish(int result)
    {
        say("result " + std::to_string(result));
        mDone.unlock();
    }
    CZyBinarySemaphore& mDone;
    bool mAsked = false;
};

int usage(char const* program, int rc)
{
    std::fprintf(rc == 0 ? stdout : stderr,
                 "usage: %s serve --role=R [--script=F] [framework options]\n"
                 "       %s ask ROLE [framework options]\n",
                 program, program);
    return rc;
}
} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
        {
            return usage(argv[0], 0);
        }
    }
    if (argc < 2 || (std::strcmp(argv[1], "serve") != 0 && std::strcmp(argv[1], "ask") != 0))
    {
        return usage(argv[0], 2);
    }
    bool const serve = std::strcmp(argv[1], "serve") == 0;
    std::string role, script;
    int first = 2;
    if (!serve)
    {
        if (argc < 3 || argv[2][0] == '-')
        {
            std::fprintf(stderr, "%s: ask needs a role\n", argv[0]);
            return 2;
        }
        role = argv[2];
        first = 3;
    }
    for (int i = first; i < argc; ++i)
    {
        if (serve && std::strncmp(argv[i], "--role=", 7) == 0)
            role = argv[i] + 7;
        else if (serve && std::strncmp(argv[i], "--script=", 9) == 0)
            script = argv[i] + 9;
        else if (std::strncmp(argv[i], "--", 2) != 0 || std::strchr(argv[i], '=') == nullptr)
        {
            std::fprintf(stderr, "%s: bad option %s\n", argv[0], argv[i]);
            return 2;
        }
    }
    if (role.empty() || role.find('.') != std::string::npos)
    {
        std::fprintf(stderr, "%s: a role without a dot is needed\n", argv[0]);
        return 2;
    }
    if (!script.empty())
    {
        std::ifstream in(script);
        if (!in)
        {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], script.c_str());
            return 2;
        }
        for (std::string line; std::getline(in, line);)
            sScript.push_back(line);
    }

    std::string const name = role + ".DSYSVersionInfoClient";
    std::vector<CZyComponentRegistry::CZyEntry> entries;
    std::vector<SZyDSIExportEntry> exports;
    std::vector<SZyDSIImportEntry> imports;
    CZyComponentMux::tCreator const creators[] = {nullptr, &CProbeComponent::create};
    if (serve)
    {
        entries.push_back({name.c_str(), CZyComponentAddress(kService, 1), 1, true, false, VI::MAJOR_VERSION,
                           VI::MINOR_VERSION, true, true, false, false});
        exports.push_back(SZyDSIExportEntry{name.c_str(), CZyComponentAddress(kService, 1), VI::MAJOR_VERSION,
                                            VI::MINOR_VERSION, &VI::deserializeRequestEventDSI,
                                            &VI::serializeResponseEventDSI, name.c_str(), true});
    }
    else
    {
        entries.push_back({name.c_str(), CZyComponentAddress(kSender, 1), -1, false, true, VI::MAJOR_VERSION,
                           VI::MINOR_VERSION, true, true, false, false});
        imports.push_back(SZyDSIImportEntry(name.c_str(), 1, VI::MAJOR_VERSION, VI::MINOR_VERSION,
                                            &VI::deserializeResponseEventDSI, &VI::serializeRequestEventDSI));
    }
    ZyApplication::SZyDSIConfig dsi = {exports.data(), static_cast<unsigned>(exports.size()), imports.data(),
                                       static_cast<unsigned>(imports.size()), kSender};
    fwtest::SProcessSetup setup;
    setup.processName = "versioninfo-probe";
    setup.rows = {{"MainThread", 0, fwtest::defaultParam(), ""},
                  {"DSISend", kSender, fwtest::defaultParam(), ""},
                  {"DSIReceive", 2, fwtest::defaultParam(), ""},
                  {"ProbeThread", kService, fwtest::defaultParam(), ""}};
    setup.serviceThreads = {{"ProbeThread", creators, serve ? 2 : 1}};
    setup.registry = CZyComponentRegistry(entries.data(), static_cast<int>(entries.size()));
    setup.dsi = &dsi;
    fwtest::CFrameworkProcess process(setup);
    if (!process.start())
        return process.stop() == 0 ? 1 : 255;
    int rc = 0;
    if (serve)
    {
        // Ready means registered: a client that comes later finds the interface.
        fwtest::waitExportsRegistered(20000);
        sayReady();
        std::string line;
        while (std::getline(std::cin, line) && line != "quit")
        {
        }
    }
    else
    {
        sayReady();
        CZyBinarySemaphore done(false);
        std::unique_ptr<CAskClient> client;
        fwtest::runInThread(kService, [&] { client.reset(new CAskClient(role.c_str(), done)); });
        if (!done.lock(20000))
        {
            say("result none");
            rc = 1;
        }
        fwtest::runInThread(kService, [&] { client.reset(); });
    }
    return process.stop() == 0 ? rc : 1;
}

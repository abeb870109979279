// A framework process that exports the Echo interface ("<role>.Echo") from
// a stub in its service thread. Prints "ready chid <master channel> pid
// <pid>" once started (and registered when the registry runs), then serves
// until stdin says "quit" or closes. Commands: "bump" (counter + 1 from the
// stub), "clients" (connected clients), "register" and "unregister" (the
// interface's registration, with --controlled it starts unregistered),
// "switch RESULT" (the registration event of the component with another
// result), "quit". With --also ROLE a second stub exports "<ROLE>.Echo",
// registered from the start. With --tcp the interfaces are exported over
// TCP (and the IPC device, with the option --dsiuseipc=1) as well.
// With FWT_TRACE set in the environment every transport trace goes to the
// system log of the world.
#include "../fixture/EchoWire.hpp"

#include <interfaces/EchoStub.hpp>

#include <testkit/FrameworkProcess.hpp>
#include <testkit/ReadyOutput.hpp>

#include <model/ZyComponent.hpp>

#include <transport/ZyDSICommunicationData.hpp>

#include <corekit/ZyAutoLock.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>

namespace
{
unsigned short const kSender = 1, kService = 3;

// A request may come before "ready" is said: its line follows it.
using fwtest::say;

class CServerStub : public CEchoStub
{
public:
    explicit CServerStub(bool primary) : mPrimary(primary)
    {
        if (mPrimary)
            sInstance.store(this);
    }
    ~CServerStub() override
    {
        if (mPrimary)
            sInstance.store(nullptr);
    }
    void requestEcho(CZyString const& text) override
    {
        if (sVerbose)
            say("request echo " + std::to_string(text.getByteLength()));
        responseEcho(text);
    }
    // Stays pending: the next hold meanwhile is busy.
    void requestHold() override { ++mHeld; }
    void requestRelease() override
    {
        if (mHeld > 0u)
            responseHold(mHeld);
        mHeld = 0u;
    }
    void requestBump() override { setCounter(mCounter + 1u); }
    void bump() { setCounter(mCounter + 1u); }
    static std::atomic<CServerStub*> sInstance;
    static bool sVerbose;

private:
    bool mPrimary;
    tZyUInt32 mHeld = 0u;
};
std::atomic<CServerStub*> CServerStub::sInstance(nullptr);
bool CServerStub::sVerbose = false;

template <bool primary> class CServerComponent : public CZyComponent
{
public:
    CServerStub stub{primary};
};

CZyComponent* createServer()
{
    return new CServerComponent<true>;
}

CZyComponent* createOther()
{
    return new CServerComponent<false>;
}
} // namespace

int main(int argc, char** argv)
{
    std::string role = "Srv";
    std::string also;
    bool viaSender = false;
    bool controlled = false;
    bool tcp = false;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
        {
            std::printf("usage: %s [--role NAME] [--also NAME] [--via-sender] [--controlled] [--verbose] [--tcp] "
                        "[framework options]\n",
                        argv[0]);
            return 0;
        }
        if (std::strcmp(argv[i], "--role") == 0 && i + 1 < argc)
            role = argv[++i];
        else if (std::strcmp(argv[i], "--also") == 0 && i + 1 < argc)
            also = argv[++i];
        else if (std::strcmp(argv[i], "--via-sender") == 0)
            viaSender = true;
        else if (std::strcmp(argv[i], "--controlled") == 0)
            controlled = true;
        else if (std::strcmp(argv[i], "--verbose") == 0)
            CServerStub::sVerbose = true;
        else if (std::strcmp(argv[i], "--tcp") == 0)
            tcp = true;
        else if (std::strncmp(argv[i], "--", 2) != 0 || std::strchr(argv[i], '=') == nullptr)
        {
            std::fprintf(stderr, "%s: unknown option %s\n", argv[0], argv[i]);
            return 2;
        }
    }
    std::string const name = role + ".Echo";
    std::string const other = also + ".Echo";
    CZyComponentRegistry::CZyEntry const entries[] = {
        {name.c_str(), CZyComponentAddress(kService, 1), 1, true, false, 1, 0, true, !controlled, viaSender, tcp},
        {other.c_str(), CZyComponentAddress(kService, 2), 1, true, false, 1, 0, true, true, viaSender, tcp}};
    SZyDSIExportEntry exports[] = {echowire::exportRow(name.c_str(), CZyComponentAddress(kService, 1)),
                                   echowire::exportRow(other.c_str(), CZyComponentAddress(kService, 2))};
    unsigned const components = also.empty() ? 1u : 2u;
    ZyApplication::SZyDSIConfig dsi = {exports, components, nullptr, 0u, kSender};
    CZyComponentMux::tCreator const creators[] = {nullptr, &createServer, &createOther};

    fwtest::SProcessSetup setup;
    setup.processName = "fwt_server";
    setup.rows = {{"MainThread", 0, fwtest::defaultParam(), ""},
                  {"DSISend", kSender, fwtest::defaultParam(), ""},
                  {"DSIReceive", 2, fwtest::defaultParam(), ""},
                  {"EchoThread", kService, fwtest::defaultParam(), ""},
                  {"DSITCPReceive", kService + 1, fwtest::defaultParam(), ""},
                  {"DSIIPCReceive", kService + 2, fwtest::defaultParam(), ""}};
    setup.serviceThreads = {{"EchoThread", creators, static_cast<int>(components) + 1}};
    setup.registry = CZyComponentRegistry(entries, static_cast<int>(components));
    setup.dsi = &dsi;
    if (std::getenv("FWT_TRACE") != nullptr)
        fwtest::setTraceLevels("sys_orvex_comm_dsi", 0xFF);
    fwtest::CFrameworkProcess process(setup);
    if (!process.start())
        return process.stop() == 0 ? 1 : 255;
    {
        CZyDSICommunicationData* const data = CZyDSICommunicationData::getInstance();
        // With the registry there, ready means registered: clients that come
        // later find the interface at once.
        int const probe = SBOpen("/srv/nameregistry");
        if (probe >= 0)
        {
            SBClose(probe);
            if (!controlled)
                fwtest::waitExportsRegistered(10000);
        }
        fwtest::sayReady("ready chid " + std::to_string(data->mMasterChannelID.load()) + " pid " +
                         std::to_string(::getpid()));
        CZyDSICommunicationData::releaseInstance();
    }
    std::string line;
    while (std::getline(std::cin, line))
    {
        if (line == "quit")
            break;
        if (line == "bump")
        {
            fwtest::runInThread(kService,
                                []
                                {
                                    CServerStub* const stub = CServerStub::sInstance.load();
                                    if (stub != nullptr)
                                        stub->bump();
                                });
            say("bumped");
        }
        else if (line == "register" || line == "unregister")
        {
            bool const on = line == "register";
            fwtest::runInThread(kService, [on] { CZyComponentMux::setInterfaceRegistration(1u, on); });
            say(on ? "registering" : "unregistering");
        }
        else if (line.compare(0, 7, "switch ") == 0)
        {
            // What the component multiplexer sends on a switch, with any result.
            ZyServices::ResultType const result = static_cast<ZyServices::ResultType>(std::atoi(line.c_str() + 7));
            fwtest::runInThread(kService,
                                [result]
                                {
                                    CZyServiceResponseEvent* const event = new CZyServiceResponseEvent(
                                        CZyProxyAddress(kSender, 1), result, ZyServices::UPDATE_ID_REGISTRATION);
                                    event->setResponseSequenceNumber(kService);
                                    event->send();
                                });
            say("switched");
        }
        else if (line == "clients")
        {
            CZyDSICommunicationData* const data = CZyDSICommunicationData::getInstance();
            std::size_t n = 0;
            {
                TZyAutoLock<CZyMutex> guard(data->mExportLock);
                n = data->mExports.size();
            }
            CZyDSICommunicationData::releaseInstance();
            say("clients " + std::to_string(n));
        }
    }
    int const rc = process.stop();
    say("exit " + std::to_string(rc));
    return rc == 0 ? 0 : 1;
}

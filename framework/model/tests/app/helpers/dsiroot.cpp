// Test service program with the real sender thread: a root service that
// exports itself as "App.ZyRootService", started through the framework
// test start-up and then the application's start-up with its boot.
//   fw_app_dsiroot [--boot=suppress] [framework options...] [args...]
// stdin: "register" (registerDSIExports in the root thread), "quit".
// Lines printed:
//   boot <restart> <n>   bootApplication
//   registering          registerDSIExports was called
//   exit <code>          the process ends with that code
#include <model/ZyApplication.hpp>
#include <model/ZyComponent.hpp>
#include <model/ZyRootServiceStub.hpp>

#include <testkit/FrameworkProcess.hpp>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace
{
unsigned short const kSender = 1, kRoot = 3;
bool gSuppress = false;

void say(std::string const& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

class CRoot : public ZyApplication::CZyRootServiceStub
{
public:
    CRoot() { sInstance.store(this); }
    ~CRoot() override { sInstance.store(nullptr); }

    void bootApplication(CZyBootParameter const& parameter) override
    {
        if (gSuppress)
            suppressDSIExportRegistration();
        say("boot " + std::to_string(parameter.getRestartCount()) + " " + std::to_string(parameter.getArgumentCount()));
    }

    static std::atomic<CRoot*> sInstance;
};
std::atomic<CRoot*> CRoot::sInstance(nullptr);

class CRootComponent : public CZyComponent
{
public:
    CRoot root;
};

CZyComponent* createRoot()
{
    return new CRootComponent;
}

// Nothing calls the root service from outside: its rows exist to be registered.
CZyServiceRequestEvent* refuseRequest(CZyDSIIStream&)
{
    return nullptr;
}

void refuseResponse(CZyDSIOStream&, CZyIPCEvent const&) {}
} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
        {
            std::printf("usage: %s [--boot=suppress] [framework options] [args]\n", argv[0]);
            return 0;
        }
        if (std::strcmp(argv[i], "--boot=suppress") == 0)
            gSuppress = true;
    }
    char const* const name = "App.ZyRootService";
    CZyComponentAddress const rootAddress(kRoot, 1);
    CZyComponentRegistry::CZyEntry const entries[] = {
        {name, rootAddress, 1, true, false, 1, 0, false, true, false, false}};
    SZyDSIExportEntry exports[] = {{name, rootAddress, 1, 0, &refuseRequest, &refuseResponse, name, true}};
    ZyApplication::SZyDSIConfig dsi = {exports, 1u, nullptr, 0u, kSender};
    CZyComponentMux::tCreator const creators[] = {nullptr, &createRoot};

    fwtest::SProcessSetup setup;
    setup.processName = "fwapp";
    setup.rows = {{"MainThread", 0, fwtest::defaultParam(), ""},
                  {"DSISend", kSender, fwtest::defaultParam(), ""},
                  {"DSIReceive", 2, fwtest::defaultParam(), ""},
                  {"Root", kRoot, fwtest::defaultParam(), ""}};
    setup.serviceThreads = {{"Root", creators, 2}};
    setup.registry = CZyComponentRegistry(entries, 1);
    setup.dsi = &dsi;
    // The application's start-up sends the registration, not the test start-up.
    setup.registerExports = false;
    // The sender's requests and registrations go to the system log.
    fwtest::setTraceLevels("sys_orvex_comm_dsi", 0xFF);
    // The application's start-up runs before the receivers are released.
    bool const withRoot = ZyApplication::checkRoot(setup.registry, kRoot, 1);
    setup.beforeRelease = [withRoot, &rootAddress, argc, argv](unsigned short senderId)
    {
        if (ZyApplication::startup(rootAddress, 0u, argc, argv, senderId, withRoot) == nullptr)
            say("startup failed");
        return true;
    };
    fwtest::CFrameworkProcess process(setup);
    if (!process.start())
        return process.stop() == 0 ? 1 : 255;

    std::string line;
    while (std::getline(std::cin, line) && line != "quit")
    {
        if (line == "register")
        {
            fwtest::runInThread(kRoot,
                                []
                                {
                                    CRoot* const root = CRoot::sInstance.load();
                                    if (root != nullptr)
                                        root->registerDSIExports();
                                });
            say("registering");
        }
    }
    int const rc = process.stop();
    say("exit " + std::to_string(rc));
    return rc == 0 ? 0 : 1;
}

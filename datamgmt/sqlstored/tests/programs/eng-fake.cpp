// A stand-in of the engineering menu service for the sqlstored tests: a
// framework process exporting "<role>.DSYSEngineeringApp" (default role
// Eng). Prints "ready" once registered, then one tab-separated line per
// static view registered with it (those that came earlier right after
// "ready"):
//   static <path> <view id> <view name> <layout tag> <widget count>
// followed, per widget, by its tag and, for a text field, id, label,
// attr1, attr2, mode and text. Commands on stdin: "clients" (prints
// "clients N", the connected clients), "quit". With FWT_TRACE set in the
// environment every transport trace goes to the system log of the world.
#include <interfaces/DSYSEngineeringAppEvents.hpp>
#include <interfaces/DSYSEngineeringAppStub.hpp>

#include <testkit/FrameworkProcess.hpp>
#include <testkit/FrameworkTest.hpp>
#include <testkit/ReadyOutput.hpp>

#include <model/ZyComponent.hpp>
#include <transport/ZyDSICommunicationData.hpp>

#include <corekit/ZyAutoLock.hpp>

#include <sbclient/SBClient.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace
{
unsigned short const kSender = 1, kService = 3;

// A connected sqlstored registers its view as soon as the menu is
// registered, maybe before "ready": that line follows it.
using fwtest::say;

std::string text(CZyString const& s)
{
    return s.getBuffer() != nullptr ? s.getBuffer() : "";
}

class CFakeMenu : public CDSYSEngineeringAppStub
{
public:
    void requestRegisterStaticView(CZyString const& path, DSYSEngineeringTypes::View const& view) override
    {
        std::string line = "static\t" + text(path) + "\t" + std::to_string(static_cast<int>(view.id)) + "\t" +
                           text(view.name) + "\t" + std::to_string(view.layout.tag) + "\t" +
                           std::to_string(view.containers.size());
        for (std::size_t i = 0; i < view.containers.size(); ++i)
        {
            DSYSEngineeringTypes::GuiContainer const& c = view.containers[i];
            line += "\t" + std::to_string(c.tag);
            if (c.tag == 6)
            {
                DSYSEngineeringTypes::TextField const& f = c.textField;
                line += "\t" + std::to_string(f.id) + "\t" + text(f.label) + "\t" + std::to_string(f.attr1) + "\t" +
                        std::to_string(f.attr2) + "\t" + std::to_string(static_cast<int>(f.mode)) + "\t" + text(f.text);
            }
        }
        say(line);
    }
    void requestResponseEnterView(DSYSEngineeringTypes::View const&) override { say("responseEnterView"); }
    void requestRegisterDynamicView(CZyString const& path) override { say("registerDynamicView\t" + text(path)); }
    void requestUnregisterDynamicView(int) override { say("unregisterDynamicView"); }
    void requestRequestEnterView(DSYSEngineeringTypes::ViewId) override { say("requestEnterView"); }
    void requestUpdateView(DSYSEngineeringTypes::ViewId, DSYSEngineeringTypes::GuiContainerVector const&) override
    {
        say("updateView");
    }
};

class CMenuComponent : public CZyComponent
{
public:
    CFakeMenu menu;
};

CZyComponent* createMenu()
{
    return new CMenuComponent;
}
} // namespace

int main(int argc, char** argv)
{
    std::string role = "Eng";
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
        {
            std::printf("usage: %s [--role NAME] [framework options]\n", argv[0]);
            return 0;
        }
        if (std::strcmp(argv[i], "--role") == 0 && i + 1 < argc)
            role = argv[++i];
        else if (std::strncmp(argv[i], "--", 2) != 0 || std::strchr(argv[i], '=') == nullptr)
        {
            std::fprintf(stderr, "%s: unknown option %s\n", argv[0], argv[i]);
            return 2;
        }
    }
    std::string const name = role + ".DSYSEngineeringApp";
    CZyComponentRegistry::CZyEntry const entries[] = {
        {name.c_str(), CZyComponentAddress(kService, 1), 1, true, false, 3, 1, true, true, false, false}};
    SZyDSIExportEntry exports[] = {{name.c_str(), CZyComponentAddress(kService, 1), 3, 1,
                                    &DSYSEngineeringApp::deserializeRequestEventDSI,
                                    &DSYSEngineeringApp::serializeResponseEventDSI, name.c_str(), true}};
    ZyApplication::SZyDSIConfig dsi = {exports, 1u, nullptr, 0u, kSender};
    CZyComponentMux::tCreator const creators[] = {nullptr, &createMenu};

    fwtest::SProcessSetup setup;
    setup.processName = "eng-fake";
    setup.rows = {{"MainThread", 0, fwtest::defaultParam(), ""},
                  {"DSISend", kSender, fwtest::defaultParam(), ""},
                  {"DSIReceive", 2, fwtest::defaultParam(), ""},
                  {"MenuThread", kService, fwtest::defaultParam(), ""}};
    setup.serviceThreads = {{"MenuThread", creators, 2}};
    setup.registry = CZyComponentRegistry(entries, 1);
    setup.dsi = &dsi;
    if (std::getenv("FWT_TRACE") != nullptr)
        fwtest::setTraceLevels("sys_orvex_comm_dsi", 0xFF);
    fwtest::CFrameworkProcess process(setup);
    if (!process.start())
        return process.stop() == 0 ? 1 : 255;
    CZyDSICommunicationData* const data = CZyDSICommunicationData::getInstance();
    // Ready means registered: a client that comes later finds the menu at once.
    fwtest::waitExportsRegistered(20000);
    fwtest::sayReady();
    std::string line;
    while (std::getline(std::cin, line) && line != "quit")
    {
        if (line == "clients")
        {
            std::size_t n = 0;
            {
                TZyAutoLock<CZyMutex> guard(data->mExportLock);
                n = data->mExports.size();
            }
            say("clients " + std::to_string(n));
        }
        else
            say("unknown command " + line);
    }
    CZyDSICommunicationData::releaseInstance();
    return process.stop() == 0 ? 0 : 1;
}

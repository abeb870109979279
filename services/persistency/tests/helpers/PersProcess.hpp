// The framework process of the persistency test programs: main, sender and
// receiver threads and one service thread; "ready", then each input line runs
// in the service thread until "quit"; cleanup runs there before the stop.
#pragma once

#include "PersHelper.hpp"

#include <testkit/FrameworkProcess.hpp>
#include <testkit/FrameworkTest.hpp>

#include <functional>
#include <iostream>
#include <string>

inline int persRunLineProcess(char const* processName, char const* serviceThread, unsigned short sender,
                              unsigned short service, CZyComponentMux::tCreator const* creators, int creatorCount,
                              CZyComponentRegistry const& registry, ZyApplication::SZyDSIConfig& dsi,
                              std::function<void(std::string const&)> const& onLine,
                              std::function<void()> const& cleanup = {})
{
    fwtest::SProcessSetup setup;
    setup.processName = processName;
    setup.rows = {{"MainThread", 0, fwtest::defaultParam(), ""},
                  {"DSISend", sender, fwtest::defaultParam(), ""},
                  {"DSIReceive", 2, fwtest::defaultParam(), ""},
                  {serviceThread, service, fwtest::defaultParam(), ""}};
    setup.serviceThreads = {{serviceThread, creators, creatorCount}};
    setup.registry = registry;
    setup.dsi = &dsi;
    fwtest::CFrameworkProcess process(setup);
    if (!process.start())
        return process.stop() == 0 ? 1 : 255;
    persSay("ready");
    std::string line;
    while (std::getline(std::cin, line) && line != "quit")
        fwtest::runInThread(service, [&] { onLine(line); });
    if (cleanup)
        fwtest::runInThread(service, cleanup);
    int const rc = process.stop();
    persSay("exit " + std::to_string(rc));
    return rc == 0 ? 0 : 1;
}

// Service threads (component mux, proxy mux and component registry) started
// in the fixture's framework process, and a fixture that joins them, with
// their components, before the process goes down.
#pragma once

#include <model/ZyComponentMux.hpp>
#include <model/ZyServiceThread.hpp>

#include <testkit/FrameworkTest.hpp>

#include <vector>

namespace fwtest
{
struct SServiceSetup
{
    CZyComponentMux::tCreator const* creators;
    int count;
    CZyComponentAddress loadNotification;
    CZyComponentRegistry registry;
    ZyApplication::SZyDSIConfig const* config;
};

// Starts a service thread over the setup (whose tables must outlive it);
// 32767 on failure.
unsigned short startServiceThread(char const* name, SServiceSetup const& setup, ZyTimer::SZyTimerServer& server);

class ServiceThreadTest : public FrameworkTest
{
protected:
    void TearDown() override;
    // 32767 on failure; joined (components destroyed) at tear-down, the
    // last started first.
    unsigned short startServiceThread(char const* name, SServiceSetup const& setup);
    void joinServiceThread(unsigned short contextId);

private:
    std::vector<unsigned short> mServiceThreads;
};
} // namespace fwtest

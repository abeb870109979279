// Shared parts of the component-model tests: a thread-safe log, trace scope
// switches, service threads started in the fixture's process, and test
// components, stubs and proxies that write what they see into the log.
#pragma once

#include <model/ZyComponent.hpp>
#include <model/ZyComponentMux.hpp>
#include <model/ZyProxyMux.hpp>
#include <model/ZyServiceEvents.hpp>
#include <model/ZyServiceThread.hpp>

#include <testkit/FrameworkTest.hpp>
#include <testkit/LineLog.hpp>
#include <testkit/ServiceThreads.hpp>

#include <mutex>
#include <string>
#include <vector>

namespace modeltest
{
using CLog = fwtest::CLineLog;

CLog& log();

// Switches a trace point to the system log at the given level.
void enableTrace(char const* scope, char const* point, unsigned char level);

// Installs one consumer per interface name while its component is built.
class CTestStub : public IZyComponentConsumer
{
public:
    CTestStub(char const* interfaceName, CZyComponentAddress* address = nullptr);
    void processEvent(CZyComponentEvent const& event) override;

private:
    std::string mName;
};

// A component with one stub per interface; logs creation and destruction
// and hands its name to the framework as both configurations.
class CTestComponent : public CZyComponent
{
public:
    CTestComponent(char const* name, std::vector<char const*> const& interfaces);
    ~CTestComponent() override;

private:
    std::string mName;
    std::vector<CTestStub*> mStubs;
};

// Logs "<name>:<result>:<update id as hex>:<sequence>" and consumer clears.
class CTestProxy : public IZyProxyConsumer
{
public:
    explicit CTestProxy(std::string name) : mName(std::move(name)) {}
    ~CTestProxy() override;
    void processEvent(CZyProxyEvent const& event) override;
    void clearConsumer(void* consumer) override;

private:
    std::string mName;
};

using fwtest::SServiceSetup;
using fwtest::startServiceThread;

// The framework process with service threads; clears the log at the end.
class ModelTest : public fwtest::ServiceThreadTest
{
protected:
    void TearDown() override;
};

std::string hex(std::uint32_t value);
} // namespace modeltest

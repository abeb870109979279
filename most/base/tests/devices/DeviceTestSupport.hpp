// The device model in a framework test process: the MOST server (with its
// name registry and dispatcher) as the component "MOSTSubSystem" of one
// service thread, the device model as a local client of it in the same
// thread, and testers on the generated proxy in a second thread. Everything
// that is heard is a line of one log.
#pragma once

#include <most/ZyDeviceBase.hpp>
#include <most/ZyMOSTAdapter.hpp>

#include <most_config/GMostSubsystemConfig.hpp>
#include <most_netmgmt/IGMostNetworkSide.hpp>
#include <most_server/test/ServerThread.hpp>

#include <interfaces/DSYSMOSTServerClientBase.hpp>
#include <interfaces/DSYSNetworkManagementDummyImpl.hpp>

#include <testkit/LineLog.hpp>
#include <testkit/ServiceThreads.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mostdevtest
{
fwtest::CLineLog& deviceLog();
std::string hex4(unsigned value);
using mostserver::describe;

class CTestConfig : public CGMostSubsystemConfig
{
public:
    bool isServerStubHidden() const override { return false; }
    tZyUInt32 getClientListTracePeriod() const override { return 600000; }
};

class CTestNetwork : public IGMostNetworkSide, public IGMOSTMsgSink
{
public:
    void sendToNetwork(DSYSMOSTTypes::MessageType const& message) override;
    void changeFBlockRequest(tZyUInt16, tZyUInt16, tZyUInt8) override {}
    void registerSubnet(tZyUInt16, tZyUInt32, tZyUInt32) override {}
    void setNetState(tZyUInt8) override {}
    IGMOSTMsgSink* getMessageSink() override { return this; }
    tZyInt32 deliver(DSYSMOSTTypes::MessageType const&, tZyUInt16) override { return 1; }
};

// A tester on another client of the server: sends requests, logs "<tag>:msg ...".
class CTester : public CDSYSMOSTServerClientBase
{
public:
    CTester(std::string tag, int registerId);
    void componentConnected(CZyProxyBase&) override;
    void componentDisconnected(CZyProxyBase&) override {}
    void responseMOSTClient(tZyUInt32 clientID, tZyUInt16 clientAddress) override;
    void informationProcessMessage(DSYSMOSTTypes::MessageType const& message) override;
    void send(tZyUInt16 target, tZyUInt16 key, tZyUInt16 function, tZyUInt8 opType,
              std::vector<tZyUInt8> const& payload);

    tZyUInt32 id = 0;
    tZyUInt16 address = 0;

private:
    std::string mTag;
    int mRegisterId;
};

// Logs each event "<tag>:<reason> <function> <requester>" and hands it to
// the test's handler.
class CTestConsumer : public IZyDeviceInfoConsumer, public IZyLogDevInfoConsumer
{
public:
    explicit CTestConsumer(std::string tag) : mTag(std::move(tag)) {}
    void onDeviceInfoEvent(CZyDeviceInfoEvent const& event) override;
    void onLogDevInfoEvent(CZyDeviceInfoEvent const& event) override { onDeviceInfoEvent(event); }

    std::function<void(CZyDeviceInfoEvent const&)> handler;

private:
    std::string mTag;
};

// The network management as the process's devices reach it (the server
// role "MOSTSubSystem" and "NetworkManagementProvider"), in the testers'
// thread: logs "nmp:trigger" for a configuration NotOK request.
class CProviderStub : public CDSYSNetworkManagementDummyImpl
{
public:
    void requestTriggerConfigurationNotOk() override;
};

class DeviceTest : public fwtest::ServiceThreadTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs fn in the server's thread, where the device model lives.
    void onServer(std::function<void()> const& fn);
    void onAssembly(std::function<void(mostserver::CServerAssembly&)> const& fn);
    // The adapter, made in the server's thread once the server runs.
    CZyMOSTAdapter& adapter();
    CZyMOSTClientImpl& client() { return adapter().getRealMOSTClientImpl(); }
    // A registered tester.
    CTester& tester(std::string const& tag);
    void onTesters(std::function<void()> const& fn);
    // Waits until everything sent so far went through both threads.
    void settle();
    // Adds a device and waits until the registry has its key.
    void addDevice(std::unique_ptr<CZyDeviceBase> device);
    bool registered(tZyUInt16 key);
    // With mWithProvider set before SetUp: the provider's stub, made on the
    // first request that reaches it; runs fn in the testers' thread with it.
    void onProvider(std::function<void(CProviderStub&)> const& fn);

    bool mWithProvider = false;

    CTestConfig mConfig;
    CTestNetwork mNetwork;
    std::unique_ptr<CZyMOSTAdapter> mAdapter;
    std::vector<std::unique_ptr<CTester>> mTesters;
};
} // namespace mostdevtest

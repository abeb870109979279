// What the server tests share: the server (with its name registry and
// dispatcher) as the component "MOSTSubSystem" of one service thread, and
// clients on the generated proxy in another, each writing what it hears as
// lines "<tag>:<what>" to one log.
#pragma once

#include <most_server/test/ServerThread.hpp>

#include <most_config/GMostSubsystemConfig.hpp>
#include <most_netmgmt/IGMostNetworkSide.hpp>

#include <most/GNalTypes.hpp>

#include <interfaces/DSYSMOSTServerClientBase.hpp>

#include <testkit/LineLog.hpp>
#include <testkit/ServiceThreads.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mostservertest
{
fwtest::CLineLog& serverLog();

DSYSMOSTTypes::MessageType message(tZyUInt16 source, tZyUInt16 target, tZyUInt16 fblockKey, tZyUInt16 function,
                                   tZyUInt8 opType, std::vector<tZyUInt8> const& payload = {}, tZyUInt32 kind = 1);
using mostserver::describe;
using mostserver::hex;
TZyVector<tZyUInt16> keys(std::vector<tZyUInt16> const& list);
CGNalEvent nalEvent(tZyUInt32 type, std::vector<tZyUInt8> const& payload);
// Event 75: subnet, client id and handle, high bytes first.
CGNalEvent subnetRegistered(tZyUInt16 subnet, tZyUInt32 clientID, tZyUInt32 handle);

class CTestConfig : public CGMostSubsystemConfig
{
public:
    CTestConfig();
    bool isServerStubHidden() const override { return false; }
    // Long: no client-list trace within a test.
    tZyUInt32 getClientListTracePeriod() const override { return 600000; }
    void setUsePersistency(bool on) { mUsePersistency = on ? 1 : 0; }
    void setDirect(tZyUInt16 subnet, bool on);
    void setRoleName(char const* name) { mServerRoleName = CZyString(name); }
};

// The network side writes "net ..." lines.
class CTestNetwork : public IGMostNetworkSide, public IGMOSTMsgSink
{
public:
    void sendToNetwork(DSYSMOSTTypes::MessageType const& message) override;
    void changeFBlockRequest(tZyUInt16 device, tZyUInt16 key, tZyUInt8 instance) override;
    void registerSubnet(tZyUInt16 subnet, tZyUInt32 clientID, tZyUInt32 handle) override;
    void setNetState(tZyUInt8 state) override;
    IGMOSTMsgSink* getMessageSink() override { return this; }
    tZyInt32 deliver(DSYSMOSTTypes::MessageType const& message, tZyUInt16 subnet) override;
};

// One client: registers within its own register id and logs its answers.
class CTestClient : public CDSYSMOSTServerClientBase
{
public:
    explicit CTestClient(std::string tag);
    void componentConnected(CZyProxyBase&) override;
    void componentDisconnected(CZyProxyBase&) override {}
    void registerClient(char const* name = nullptr);
    void registerSubnet(tZyUInt16 subnet);
    std::string const& tag() const { return mTag; }

    void responseMOSTClient(tZyUInt32 clientID, tZyUInt16 clientAddress) override;
    void responseMOSTSubnet(tZyUInt32 clientID) override;
    void informationProcessMessage(DSYSMOSTTypes::MessageType const& message) override;
    void informationChangeInstID(tZyUInt16 key, tZyUInt8 instance) override;
    void informationConnect(DSYSMOSTServer::DeviceInfoVector const& devices) override;
    void informationDisconnect(DSYSMOSTTypes::FBlockKeyVector const& keys) override;
    void informationActivate(DSYSMOSTTypes::FBlockKeyVector const& keys) override;
    void informationDeactivate(DSYSMOSTTypes::FBlockKeyVector const& keys) override;
    void informationCleanUp(DSYSMOSTServer::CleanUpRequest type, tZyUInt16 key, tZyUInt16 device) override;
    void informationRegistry(DSYSMOSTTypes::Registry const& entries) override;
    void onRegistryUpdate(DSYSMOSTTypes::Registry const& value, ZyServices::DataStateType const& state) override;
    void onExtDeviceIDUpdate(tZyUInt16 const& value, ZyServices::DataStateType const& state) override;
    void onCommunicationCtrlUpdate(DSYSMOSTServer::CommCtrlMode const& value,
                                   ZyServices::DataStateType const& state) override;

    tZyUInt32 id = 0;
    // Every client of the thread shares one proxy: each registers with its own id.
    int registerId = 0;

private:
    void say(std::string const& what);
    void keysLine(char const* what, DSYSMOSTTypes::FBlockKeyVector const& keys);
    std::string mTag;
};

class ServerTest : public fwtest::ServiceThreadTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the threads with the server built from the settings (once a test).
    void start(mostserver::SAssemblySettings const& settings = mostserver::SAssemblySettings());
    // A registered client of the given tag; its id is in the result.
    CTestClient& client(std::string const& tag, char const* name = nullptr);
    // Runs fn in the server's thread.
    void onServer(std::function<void(mostserver::CServerAssembly&)> const& fn);
    // Runs fn in the clients' thread.
    void onClients(std::function<void()> const& fn);
    // Waits until every event the server and the clients sent so far went through.
    void settle();
    // Lines since the last take.
    std::vector<std::string> take();
    // Registers the keys as devices of the client and waits for the registry.
    void serve(CTestClient& client, std::vector<tZyUInt16> const& keys);
    // Confirms the subnet's registration with the NAL's event 75, as the NAL
    // does: the subnet's client id, 0 when none was asked for.
    unsigned confirmSubnet(tZyUInt16 subnet);
    // Registers the client as the subnet, confirms it and waits for the
    // answer: the subnet's client id, 0 when it failed.
    unsigned confirmedSubnet(CTestClient& client, tZyUInt16 subnet);

    CTestConfig mConfig;
    CTestNetwork mNetwork;
    std::vector<std::unique_ptr<CTestClient>> mClients;
    std::size_t mTaken = 0;
};
} // namespace mostservertest

// The NetBlock handler and the network master shadow in the MOST thread of a
// framework process on node "local", over the NetServices wrapper and a real
// NAL on the simulated ring (most-ringsim). The test plays the other node
// ("slave", position 1, address 0x0101) through that node's simulated INIC:
// what the parts send arrives there as frames, and what it writes reaches
// the parts as ring traffic. The clients of DSYSNetworkManagement and of the
// MOST server run in a second thread.
#include <most_netmgmt/GMOSTDiagnostics.hpp>
#include <most_netmgmt/GNetBlockInformationHandler.hpp>
#include <most_netmgmt/GNetServiceWrapper.hpp>
#include <most_netmgmt/GNetworkManagementAttributes.hpp>
#include <most_netmgmt/GNetworkMasterShadow.hpp>
#include <most_netmgmt/IGNetworkManagementOwner.hpp>

#include "RoutingIgnored.hpp"

#include <most_server/test/ServerAssembly.hpp>

#include <most_registry/GMOSTNameRegistryEvent.hpp>

#include <most_config/GMostSubsystemConfig.hpp>

#include <most/GQNXNal.hpp>
#include <most/GQNXNalJobs.hpp>
#include <most/ZyMOSTConfig.hpp>
#include <most/sim/InicFrames.hpp>

#include <interfaces/DSYSMOSTServerClientBase.hpp>
#include <interfaces/DSYSNetworkManagementClientBase.hpp>
#include <interfaces/DSYSNetworkManagementDummyImpl.hpp>
#include <interfaces/DSYSNetworkManagementInternalClientBase.hpp>
#include <interfaces/DSYSNetworkManagementInternalDummyImpl.hpp>

#include <model/ZyComponent.hpp>
#include <model/ZyComponentMux.hpp>
#include <runtime/ZyComponentReference.hpp>
#include <transport/ZyDSITables.hpp>

#include <testkit/LineLog.hpp>
#include <testkit/ServiceThreads.hpp>

#include <plat/fd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace nbring
{
fwtest::CLineLog& ringLog()
{
    static fwtest::CLineLog sLog;
    return sLog;
}

std::string hex(tZyUInt8 const* data, size_t length)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < length; ++i)
    {
        std::snprintf(b, sizeof b, "%02X", unsigned(data[i]));
        s += b;
    }
    return s;
}

std::string hex4(unsigned value)
{
    char b[8];
    std::snprintf(b, sizeof b, "%04X", value);
    return b;
}

// "TTTT FF.II.FFF.O [PAYLOAD]"
std::string describe(tZyUInt16 target, tZyUInt8 fblock, tZyUInt8 instance, tZyUInt16 function, tZyUInt8 op,
                     tZyUInt8 const* data, size_t length)
{
    char head[48];
    std::snprintf(head, sizeof head, "%04X %02X.%02X.%03X.%X [", unsigned(target), unsigned(fblock), unsigned(instance),
                  unsigned(function), unsigned(op));
    return head + hex(data, length) + "]";
}

typedef CZyComponentRegistry::CZyEntry RingEntry;
unsigned short const MOST_THREAD = 1, CLIENT_THREAD = 2;

RingEntry const kRingEntries[] = {
    {"Srv.DSYSNetworkManagement", CZyComponentAddress(MOST_THREAD, 1), 1, false, false,
     DSYSNetworkManagement::MAJOR_VERSION, DSYSNetworkManagement::MINOR_VERSION, true, true, false, false},
    {"Srv.DSYSNetworkManagementInternal", CZyComponentAddress(MOST_THREAD, 2), 2, false, false,
     DSYSNetworkManagementInternal::MAJOR_VERSION, DSYSNetworkManagementInternal::MINOR_VERSION, true, true, false,
     false},
    {"MOSTSubSystem.DSYSMOSTServer", CZyComponentAddress(MOST_THREAD, 3), 3, false, false,
     DSYSMOSTServer::MAJOR_VERSION, DSYSMOSTServer::MINOR_VERSION, true, true, false, false},
};
CZyComponentRegistry const kRingRegistry(kRingEntries, 3);
ZyApplication::SZyDSIConfig const kRingDSIConfig = {nullptr, 0, nullptr, 0, 32767};

// The program's configuration with the network master field and the
// shutdown-reason switches a test sets.
class CRingConfig : public CGMostSubsystemConfig
{
public:
    bool isServerStubHidden() const override { return false; }
    tZyUInt32 getClientListTracePeriod() const override { return 600000; }
    bool isShutdownReasonReported() const override { return reported; }
    tZyUInt32 getNetBlockValue66() const override { return broadcast ? 1 : 0; }
    void setMasterField(bool on) { mNetworkMaster = on ? 1 : 0; }
    void setReasonsByPosition(bool on) { mFlagPos3 = on ? 1 : 0; }
    bool reported = false;
    bool broadcast = false;
};

// MOST variant 0, installed in the process by the tests that need it.
class CVariant0 : public CZyMOSTConfig
{
public:
    tZyUInt32 getMOSTVariant() const override { return 0; }
};

struct SRig;
std::atomic<SRig*> sRig(nullptr);
CRingConfig* sConfig = nullptr;

// Request 0, 7 and the DeviceInfoGet registration reach the handler as
// the network management part hands them on.
class CRingNmStub : public CDSYSNetworkManagementDummyImpl
{
public:
    void requestGetDeviceInfo(DSYSNetworkManagement::SGetDeviceInfoRequest const& r) override;
    void requestSendDeviceInfo(tZyInt32, tZyUInt16 target, tZyUInt8 instance, CZyBuffer const& data) override;
    void registerDeviceInfoGetRequest() override;
    void unregisterDeviceInfoGetRequest(int) override;
    tZyUInt8 nodes() const { return mNumberOfNodes; }
};

// The internal answers, as they leave the generated senders.
class CRingNmiStub : public CDSYSNetworkManagementInternalDummyImpl
{
public:
    void responseShutdownResult(DSYSNetworkManagementInternal::SShutdownRecord const& r) override
    {
        say("shutdownResult:" + hex4(r.address) + ":" + std::to_string(r.value));
        CDSYSNetworkManagementInternalDummyImpl::responseShutdownResult(r);
    }
    void responseShutdownRequest(DSYSNetworkManagementInternal::SShutdownRecord const& r) override
    {
        say("shutdownRequest:" + hex4(r.address) + ":" + std::to_string(r.value));
        CDSYSNetworkManagementInternalDummyImpl::responseShutdownRequest(r);
    }
    void responseDiagnosisInformation(tZyUInt8 v) override
    {
        say("diagInfo:" + std::to_string(v));
        CDSYSNetworkManagementInternalDummyImpl::responseDiagnosisInformation(v);
    }
    void responseDiagnosisMainFBlock(tZyUInt8 v) override
    {
        say("diagMain:" + std::to_string(v));
        CDSYSNetworkManagementInternalDummyImpl::responseDiagnosisMainFBlock(v);
    }
    void responseNetActivity() override
    {
        say("netActivity");
        CDSYSNetworkManagementInternalDummyImpl::responseNetActivity();
    }
    void responseStartNetwork(tZyUInt32 v) override
    {
        say("start:" + std::to_string(v));
        CDSYSNetworkManagementInternalDummyImpl::responseStartNetwork(v);
    }
    void responseStopNetwork(tZyUInt32 v) override
    {
        say("stop:" + std::to_string(v));
        CDSYSNetworkManagementInternalDummyImpl::responseStopNetwork(v);
    }
    void responseDiagnosisResult(DSYSNetworkManagementInternal::SDiagnosisResult const& r) override
    {
        say("diagResult:" + std::to_string(r.DiagnosisResultType) + ":" + hex4(r.DiagnosisResultData));
        CDSYSNetworkManagementInternalDummyImpl::responseDiagnosisResult(r);
    }
    void responseStoreError(tZyUInt32 v) override
    {
        say("storeError:" + std::to_string(v));
        CDSYSNetworkManagementInternalDummyImpl::responseStoreError(v);
    }
    void responseLockState(tZyUInt32 v) override
    {
        say("lock:" + std::to_string(v));
        CDSYSNetworkManagementInternalDummyImpl::responseLockState(v);
    }
    void setAbilityToWake(tZyUInt32 v) override
    {
        say("wake:" + std::to_string(v));
        CDSYSNetworkManagementInternalDummyImpl::setAbilityToWake(v);
    }

private:
    static void say(std::string const& what) { ringLog().add("nmi:" + what); }
};

// The network side of the server: the wrapper, once it exists.
class CLateNetwork : public IGMostNetworkSide
{
public:
    void sendToNetwork(DSYSMOSTTypes::MessageType const& m) override
    {
        if (wrapper != nullptr)
            wrapper->sendToNetwork(m);
    }
    void changeFBlockRequest(tZyUInt16 device, tZyUInt16 key, tZyUInt8 instance) override
    {
        if (wrapper != nullptr)
            wrapper->changeFBlockRequest(device, key, instance);
    }
    void registerSubnet(tZyUInt16 subnet, tZyUInt32 client, tZyUInt32 handle) override
    {
        if (wrapper != nullptr)
            wrapper->registerSubnet(subnet, client, handle);
    }
    void setNetState(tZyUInt8 state) override
    {
        if (wrapper != nullptr)
            wrapper->setNetState(state);
    }
    IGMOSTMsgSink* getMessageSink() override { return wrapper; }
    CGNetServiceWrapper* wrapper = nullptr;
};

class CNmComponent : public CZyComponent
{
public:
    CRingNmStub stub;
};
class CNmiComponent : public CZyComponent
{
public:
    CRingNmiStub stub;
};
class CServerComponent : public CZyComponent
{
public:
    CServerComponent() : assembly(*sConfig, mostserver::SAssemblySettings(), network) {}
    CLateNetwork network;
    mostserver::CServerAssembly assembly;
};
std::atomic<CNmComponent*> sNm(nullptr);
std::atomic<CNmiComponent*> sNmi(nullptr);
std::atomic<CServerComponent*> sServer(nullptr);

CZyComponent* createNm()
{
    CNmComponent* const c = new CNmComponent;
    sNm.store(c);
    return c;
}
CZyComponent* createNmi()
{
    CNmiComponent* const c = new CNmiComponent;
    sNmi.store(c);
    return c;
}
CZyComponent* createServer()
{
    CServerComponent* const c = new CServerComponent;
    sServer.store(c);
    return c;
}
CZyComponentMux::tCreator const kRingCreators[] = {nullptr, &createNm, &createNmi, &createServer};
CZyComponentMux::tCreator const kRingNoCreators[] = {nullptr};

// The sub-system base's part: it owns the NAL, the wrapper and the parts,
// keeps the communication state and hands NAL events and messages on in the
// base's order.
struct SRig : CRoutingIgnored,
              IGNetworkManagementOwner,
              IGNetServicesDiagnosis,
              IGNalEventConsumer,
              IGNalMessageEventConsumer
{
    SRig(CRingConfig& config, CDSYSNetworkManagementStub& nm, CDSYSNetworkManagementInternalStub& nmi,
         CServerComponent& server)
        : mConfig(config), mServer(server)
    {
        CGQNXNalConfig nalConfig;
        nalConfig.resourceTable.clear();
        nalConfig.backEndLibrary = MOST_RINGSTACK_PATH;
        channel.reset(new CGQNXChannel(false));
        channel->create();
        connection.reset(new CGQNXConnection());
        connection->attach(*channel);
        nal.reset(new CGQNXNal(nalConfig, connection.get()));
        wrapper.reset(new CGNetServiceWrapper(*this, *nal));
        server.network.wrapper = wrapper.get();
        diagnostics.reset(new CGMOSTDiagnostics(config, *this, nm));
        handler.reset(new CGNetBlockInformationHandler(*this, config, *wrapper, nm, nmi, diagnostics.get()));
        shadow.reset(new CGNetworkMasterShadow(*this, *wrapper, server.assembly.names(), diagnostics.get()));
        CGMOSTMsgDispatcher& dispatcher = server.assembly.dispatcher();
        dispatcher.setNetBlockHandler(handler.get());
        dispatcher.setNetworkMasterShadow(shadow.get());
        CGNalEvent::addListener(*this);
        CGNalMessageEvent::addListener(*this);
    }
    ~SRig() override
    {
        CGNalEvent::removeListener(*this);
        CGNalMessageEvent::removeListener(*this);
        CGMOSTMsgDispatcher& dispatcher = mServer.assembly.dispatcher();
        dispatcher.setNetBlockHandler(nullptr);
        dispatcher.setNetworkMasterShadow(nullptr);
        shadow.reset();
        handler.reset();
        diagnostics.reset();
        mServer.network.wrapper = nullptr;
        wrapper.reset();
        nal->deinit();
        nal.reset();
        connection.reset();
        channel.reset();
    }

    // IGNalEventConsumer, in the base's order of parts.
    void processEvent(CGNalEvent const& event) override
    {
        CGNalEventData const& data = event.getEventData();
        diagnostics->processNalEvent(data);
        handler->processEvent(data);
        mServer.assembly.server().processEvent(event);
        wrapper->processEvent(data);
        shadow->processEvent(data);
        ringLog().add("ev:" + std::to_string(data.getType()));
    }
    void processEvent(CGNalMessageEvent const& event) override { mServer.assembly.server().processEvent(event); }

    // IGNetworkManagementOwner: what the parts send is logged, then sent.
    void sendTXMessage(CGMOSTTXMessage const& message) override
    {
        DSYSMOSTTypes::MessageType const& m = message.getMessage();
        ringLog().add("tx:" + describe(m.targetAddress, m.fblockID, m.instanceID, m.functionID, m.opType,
                                       m.payload.getData(), m.payload.getSize()));
        wrapper->sendToNetwork(m);
    }
    void setETVoltageLevel(tZyUInt8 const*) override {}
    CGMostSubsystemDefaultConfig const& getSubsystemConfig() const override { return mConfig; }
    tZyUInt8 getMOSTCommunicationState() const override { return commState; }

    // IGNetServiceWrapperOwner (routing ignored)
    void setMOSTCommunicationState(tZyUInt8 state) override
    {
        commState = state;
        mServer.assembly.server().onMOSTCommunicationState(static_cast<DSYSMOSTTypes::eMOSTCommunicationState>(state));
        if (state != 1)
            handler->onCommunicationStateNotOK();
    }
    void registerFBlocks(std::vector<tZyUInt16> const&) override {}
    void unregisterFBlocks(std::vector<tZyUInt16> const&) override {}
    std::vector<tZyUInt16> getLocalFBlockKeys() const override { return localKeys; }
    CGFBlockEntryTable const& getPublicRegistry() const override
    {
        return mServer.assembly.names().getPublicRegistry();
    }
    TZyVector<SDeviceControllerEntry> const& getDeviceCtrlRegistry() const override { return mCtrl; }
    void requestMostDeviceChange(tZyUInt16, tZyUInt8) override {}
    bool getNetworkMasterAddress(tZyUInt16& address) const override
    {
        address = shadow->getNetworkMasterAddress();
        return true;
    }

    // IGNetServicesDiagnosis
    void requestVersionInfo() override {}
    void resetCodingErrorCounter() override {}
    void readCodingErrorCounter() override {}
    void requestNetOnFollowUp() override {}
    void forwardNetServicesMode(tZyInt32, int) override {}

    CRingConfig& mConfig;
    CServerComponent& mServer;
    TZyVector<SDeviceControllerEntry> mCtrl;
    std::vector<tZyUInt16> localKeys;
    tZyUInt8 commState = 0;
    std::unique_ptr<CGQNXChannel> channel;
    std::unique_ptr<CGQNXConnection> connection;
    std::unique_ptr<CGQNXNal> nal;
    std::unique_ptr<CGNetServiceWrapper> wrapper;
    std::unique_ptr<CGMOSTDiagnostics> diagnostics;
    std::unique_ptr<CGNetBlockInformationHandler> handler;
    std::unique_ptr<CGNetworkMasterShadow> shadow;
};

void CRingNmStub::requestGetDeviceInfo(DSYSNetworkManagement::SGetDeviceInfoRequest const& r)
{
    sRig.load()->handler->getDeviceInfo(r.NetBlockInstance, static_cast<tZyUInt8>(r.DescriptionID));
}
void CRingNmStub::requestSendDeviceInfo(tZyInt32, tZyUInt16 target, tZyUInt8 instance, CZyBuffer const& data)
{
    sRig.load()->handler->sendDeviceInfo(target, instance, data);
}
void CRingNmStub::registerDeviceInfoGetRequest()
{
    sRig.load()->handler->setDeviceInfoGetSession(getCurrentSession());
    ringLog().add("nm:registered");
}
void CRingNmStub::unregisterDeviceInfoGetRequest(int)
{
    sRig.load()->handler->setDeviceInfoGetSession(-1);
}

class CRingNmClient : public CDSYSNetworkManagementClientBase
{
public:
    CRingNmClient() : CDSYSNetworkManagementClientBase("Srv") {}
    void componentConnected(CZyProxyBase&) override { ringLog().add("nm:connected"); }
    void componentDisconnected(CZyProxyBase&) override {}
    void responseGetDeviceInfo(tZyUInt32 status, tZyUInt16 device, tZyUInt8 instance, tZyUInt32 id,
                               CZyBuffer const& data) override
    {
        ringLog().add("dev:" + std::to_string(status) + ":" + hex4(device) + ":" + std::to_string(instance) + ":" +
                      std::to_string(id) + ":" + hex(data.getData(), data.getSize()));
    }
    void responseDevInfoGet(DSYSNetworkManagement::SDevInfoGetData const& d) override
    {
        ringLog().add("devget:" + hex4(d.requesterAddress) + ":" + std::to_string(d.instance) + ":" +
                      std::to_string(d.descriptionID));
    }
};

class CRingNmiClient : public CDSYSNetworkManagementInternalClientBase
{
public:
    CRingNmiClient() : CDSYSNetworkManagementInternalClientBase("Srv") {}
    void componentConnected(CZyProxyBase&) override { ringLog().add("nmi:connected"); }
    void componentDisconnected(CZyProxyBase&) override {}
};

class CRingMostClient : public CDSYSMOSTServerClientBase
{
public:
    CRingMostClient() : CDSYSMOSTServerClientBase("MOSTSubSystem") {}
    void componentConnected(CZyProxyBase&) override { ringLog().add("most:connected"); }
    void componentDisconnected(CZyProxyBase&) override {}
    void responseMOSTClient(tZyUInt32 id, tZyUInt16) override { ringLog().add("most:client:" + std::to_string(id)); }
    void informationConnect(DSYSMOSTServer::DeviceInfoVector const& devices) override
    {
        for (auto const& d : devices)
            ringLog().add("connect:" + hex4(d.deviceAddress) + ":" + hex4(d.fblockKey));
    }
    void informationDisconnect(DSYSMOSTTypes::FBlockKeyVector const& keys) override
    {
        for (tZyUInt16 k : keys)
            ringLog().add("disconnect:" + hex4(k));
    }
};

// The other node's INIC, driven by the test: its frames to the ring and the
// messages the ring delivers to it.
class CPeer
{
public:
    bool open()
    {
        mFd = plat_open("/net/slave/dev/most/inic0", O_RDWR | O_NONBLOCK);
        if (mFd < 0)
            return false;
        inic::RegisterAccess r{inic::REG_CONTROL, inic::CONTROL_START};
        return plat_devctl(mFd, DCMD_INIC_SET_REG, &r, sizeof r, nullptr) == 0;
    }
    ~CPeer()
    {
        if (mFd >= 0)
            plat_close(mFd);
    }
    void send(tZyUInt16 target, tZyUInt8 fblock, tZyUInt8 instance, tZyUInt16 function, tZyUInt8 op,
              std::vector<tZyUInt8> const& payload)
    {
        inic::MessageFrame f;
        f.tag = ++mTag;
        f.target = target;
        f.fblock = fblock;
        f.instance = instance;
        f.function = function;
        f.opType = op;
        f.payload = payload;
        inic::Bytes const bytes = inic::encode(f);
        ASSERT_EQ(ssize_t(bytes.size()), plat_write(mFd, bytes.data(), bytes.size()));
    }
    // Every message received so far, as "TTTT FF.II.FFF.O [PAYLOAD]"
    // (the target as the sender addressed it).
    std::vector<std::string> const& received()
    {
        inic::Bytes f(inic::kMaxFrame);
        for (;;)
        {
            ssize_t const n = plat_read(mFd, f.data(), f.size());
            if (n <= 0)
                break;
            inic::MessageFrame m;
            if (inic::decode(inic::Bytes(f.begin(), f.begin() + n), m))
                mReceived.push_back(
                    describe(m.target, m.fblock, m.instance, m.function, m.opType, m.payload.data(), m.payload.size()));
        }
        return mReceived;
    }
    size_t count(std::string const& prefix)
    {
        size_t n = 0;
        for (std::string const& s : received())
            n += s.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
    std::string last(std::string const& prefix)
    {
        std::string out;
        for (std::string const& s : received())
            if (s.compare(0, prefix.size(), prefix) == 0)
                out = s;
        return out;
    }
    bool waitFor(std::string const& prefix, size_t n = 1)
    {
        return fwtest::waitUntil([&] { return count(prefix) >= n; });
    }

private:
    int mFd = -1;
    uint16_t mTag = 0;
    std::vector<std::string> mReceived;
};

class NetBlockRing : public fwtest::ServiceThreadTest
{
protected:
    void SetUp() override
    {
        setTopology("node local 1\nnode slave 2\n");
        std::vector<fwtest::SThreadRow> rows = defaultRows();
        rows.push_back({"NalThread", 20, fwtest::defaultParam(), ""});
        bringUp(rows);
        fwtest::setTraceLevels("sys_most_mss_CGNetBlockInformationHandler",
                               ZyTraceLevel::ERROR | ZyTraceLevel::WARNING | ZyTraceLevel::MESSAGE);
        fwtest::setTraceLevels("sys_most_mss_CGNetworkMasterShadow",
                               ZyTraceLevel::ERROR | ZyTraceLevel::WARNING | ZyTraceLevel::MESSAGE);
        mSim = world().spawn("local", {plat::test::World::binary("most-ringsim"), "--ring", "local,slave"});
        ASSERT_TRUE(mSim->expect("ready"));
        setenv("MOST_INIC_DEVICE", "/dev/most/inic0", 1);
        sConfig = &mConfig;
        fwtest::SServiceSetup const stubs = {kRingCreators, 4, CZyComponentAddress::invalid, kRingRegistry,
                                             &kRingDSIConfig};
        fwtest::SServiceSetup const none = {kRingNoCreators, 1, CZyComponentAddress::invalid, kRingRegistry,
                                            &kRingDSIConfig};
        ASSERT_EQ(MOST_THREAD, startServiceThread("EvA", stubs));
        ASSERT_EQ(CLIENT_THREAD, startServiceThread("EvB", none));
        runIn(CLIENT_THREAD,
              [this]
              {
                  mNm.reset(new CRingNmClient);
                  mNmi.reset(new CRingNmiClient);
                  mMost.reset(new CRingMostClient);
              });
        ASSERT_TRUE(ringLog().waitFor("nm:connected"));
        ASSERT_TRUE(ringLog().waitFor("nmi:connected"));
        ASSERT_TRUE(ringLog().waitFor("most:connected"));
        // Components are made when the first event reaches them.
        runIn(CLIENT_THREAD,
              [this]
              {
                  mNm->getProxy()->requestReserved1();
                  mNmi->getProxy()->requestDumpClients();
                  mMost->notifyOn(DSYSMOSTServer::UPD_ID_responseMOSTClient, true, 1);
                  mMost->notifyOn(DSYSMOSTServer::UPD_ID_informationConnect, true, 1);
                  mMost->notifyOn(DSYSMOSTServer::UPD_ID_informationDisconnect, true, 1);
                  mMost->getProxy()->registerMOSTClient(1);
              });
        ASSERT_TRUE(fwtest::waitUntil(
            [] { return sNm.load() != nullptr && sNmi.load() != nullptr && sServer.load() != nullptr; }));
        ASSERT_TRUE(ringLog().waitFor("most:client:"));
        onMost(
            [this]
            {
                CZyComponentReferenceSingleton::setComponentReference((1u << 16) | MOST_THREAD);
                sRig.store(new SRig(mConfig, sNm.load()->stub, sNmi.load()->stub, *sServer.load()));
            });
        ASSERT_TRUE(mPeer.open());
    }

    void TearDown() override
    {
        // The NAL's thread ends first; the batches it raised before are
        // still taken (and freed) by the rig, then the rig goes.
        if (sRig.load() != nullptr)
        {
            onMost([] { sRig.load()->nal->deinit(); });
            for (int round = 0; round < 3; ++round)
                onMost([] {});
        }
        onMost(
            []
            {
                delete sRig.load();
                sRig.store(nullptr);
            });
        runIn(CLIENT_THREAD,
              [this]
              {
                  mNm.reset();
                  mNmi.reset();
                  mMost.reset();
              });
        joinServiceThread(CLIENT_THREAD);
        joinServiceThread(MOST_THREAD);
        sNm.store(nullptr);
        sNmi.store(nullptr);
        sServer.store(nullptr);
        ZySystemConfig::setMOSTConfig(nullptr);
        unsetenv("MOST_INIC_DEVICE");
        // Back to the two scopes' own levels; the process's other scopes keep theirs.
        for (char const* scope : {"sys_most_mss_CGNetBlockInformationHandler", "sys_most_mss_CGNetworkMasterShadow"})
        {
            fwtest::setTraceLevels(scope, ZyTraceLevel::ERROR | ZyTraceLevel::WARNING);
        }
        ServiceThreadTest::TearDown();
        mSim.reset();
        ringLog().clear();
    }

    void onMost(std::function<void()> fn) { runIn(MOST_THREAD, fn); }
    SRig& rig() { return *sRig.load(); }

    // Both nodes started: the ring locks with two nodes, the NAL's node at
    // position 0 with address 0x0100.
    void lock()
    {
        onMost([this] { rig().wrapper->connect(2); });
        ASSERT_TRUE(ringLog().waitFor("ev:" + std::to_string(GNalTypes::EVENT_NetReady)));
        onMost([this] { rig().wrapper->start(2, false); });
        ASSERT_TRUE(ringLog().waitFor("ev:" + std::to_string(GNalTypes::EVENT_MprChanged)));
        ASSERT_TRUE(fwtest::waitUntil(
            [this]
            {
                tZyUInt8 position = 0xFE;
                onMost([&] { position = rig().handler->getOwnNodePosition(); });
                return position == 0;
            }));
        onMost([this] { rig().setMOSTCommunicationState(1); });
    }
    void event(tZyUInt32 type, std::vector<tZyUInt8> const& payload = {}, tZyUInt32 status = 255)
    {
        onMost(
            [&]
            {
                CGNalEventData e;
                e.setType(type);
                e.setStatus(status);
                if (!payload.empty())
                    e.setData(CZyByteStream(payload.data(), static_cast<unsigned int>(payload.size())));
                rig().handler->processEvent(e);
                rig().shadow->processEvent(e);
            });
    }
    // A timer's expiry, as the timer manager would deliver it.
    void expire(std::function<CZyTimer&()> which, std::function<void(CZyTimerEvent const&)> deliver)
    {
        onMost(
            [&]
            {
                CZyTimer& timer = which();
                timer.stop();
                CZyTimerEvent const expiry(CZyTimerData(&timer), false);
                deliver(expiry);
            });
    }
    void expireRequest(size_t index)
    {
        expire([this, index]() -> CZyTimer& { return rig().handler->getPendingRequests().at(index)->timer; },
               [this](CZyTimerEvent const& e) { rig().handler->processEvent(e); });
    }
    size_t pending()
    {
        size_t n = 0;
        onMost([&] { n = rig().handler->getPendingRequests().size(); });
        return n;
    }
    void askDeviceInfo(tZyUInt8 instance, tZyUInt32 id)
    {
        runIn(CLIENT_THREAD,
              [&]
              {
                  DSYSNetworkManagement::SGetDeviceInfoRequest r;
                  r.NetBlockInstance = instance;
                  r.DescriptionID = id;
                  mNm->getProxy()->requestGetDeviceInfo(*mNm, r);
              });
    }
    void registerDeviceInfoClient()
    {
        runIn(CLIENT_THREAD,
              [this]
              {
                  mNm->notifyOn(DSYSNetworkManagement::UPD_ID_responseDevInfoGet, true, 7);
                  mNm->getProxy()->registerDeviceInfoGetRequest(7);
              });
        ASSERT_TRUE(ringLog().waitFor("nm:registered"));
    }
    // The messages from the shadow to the master at 0x0101, and from the
    // handler, as the owner sent them.
    std::vector<std::string> sent(std::string const& prefix = "") { return ringLog().with("tx:" + prefix); }
    void settle()
    {
        for (int round = 0; round < 3; ++round)
        {
            runIn(MOST_THREAD, [] {});
            runIn(CLIENT_THREAD, [] {});
        }
    }

    // A NetworkMaster message as the dispatcher hands it to the shadow.
    void toShadow(tZyUInt16 source, tZyUInt16 function, tZyUInt8 op, std::vector<tZyUInt8> const& payload)
    {
        onMost(
            [&]
            {
                DSYSMOSTTypes::MessageType m;
                m.targetAddress = 0x1000;
                m.sourceAddress = source;
                m.fblockID = 0x02;
                m.instanceID = 0;
                m.functionID = function;
                m.opType = op;
                if (!payload.empty())
                    m.payload.copyTo(payload.data(), static_cast<unsigned int>(payload.size()), 0);
                rig().shadow->processMessage(m);
            });
    }
    std::string shadowState()
    {
        std::string out;
        onMost(
            [&]
            {
                CGNetworkMasterShadow const& s = *rig().shadow;
                out = std::to_string(s.getState()) + " " + hex4(s.getNetworkMasterAddress());
                for (tZyUInt16 k : s.getRequestedKeys())
                    out += " " + hex4(k);
            });
        return out;
    }
    // The central-registry copies in the name registry: "DDDD:KKKK" each.
    std::vector<std::string> copies()
    {
        std::vector<std::string> out;
        onMost(
            [&]
            {
                CGFBlockEntryTable const& t = sServer.load()->assembly.names().getFullRegistry();
                for (int i = 0; i < t.size(); ++i)
                    if (t.get(i).clientID == CGNetworkMasterShadow::CENTRAL_CLIENT)
                        out.push_back(hex4(t.get(i).deviceAddress) + ":" + hex4(t.get(i).fblockKey));
            });
        return out;
    }
    // The MOST server's id of the slave's client.
    tZyUInt32 clientID()
    {
        std::string const line = ringLog().with("most:client:").front();
        return static_cast<tZyUInt32>(std::stoul(line.substr(std::string("most:client:").size())));
    }
    bool timerRunning(std::function<CZyTimer&()> which)
    {
        bool out = false;
        onMost([&] { out = which().isRunning(); });
        return out;
    }

    CRingConfig mConfig;
    CVariant0 mVariant0;
    std::unique_ptr<plat::test::Process> mSim;
    std::unique_ptr<CRingNmClient> mNm;
    std::unique_ptr<CRingMostClient> mMost;
    std::unique_ptr<CRingNmiClient> mNmi;
    CPeer mPeer;
};

tZyUInt8 const NB = 0x01, NWM = 0x02;
tZyUInt8 const GET = 0x1, STATUS = 0xC, ERROR = 0xF;

// Two requests to the other node with different description ids: each
// answer finds its own request, and a time-out is resent three times before
// the error answer; the answer carries the node's address and the bytes
// after the id. A one-byte status is an error.
TEST_F(NetBlockRing, DeviceInfoOfTheOtherNodeOverTheRing)
{
    lock();
    askDeviceInfo(1, 0x10);
    askDeviceInfo(1, 0x20);
    ASSERT_TRUE(mPeer.waitFor("0401 01.01.001.1 [10]"));
    ASSERT_TRUE(mPeer.waitFor("0401 01.01.001.1 [20]"));
    EXPECT_EQ(2u, pending());

    mPeer.send(0x0100, NB, 1, 0x001, STATUS, {0x10, 'a', 'b'});
    ASSERT_TRUE(ringLog().waitFor("dev:"));
    EXPECT_EQ(std::vector<std::string>({"dev:1:0101:1:16:6162"}), ringLog().with("dev:"));
    EXPECT_EQ(1u, pending());

    for (int resend = 1; resend <= 3; ++resend)
    {
        expireRequest(0);
        ASSERT_TRUE(mPeer.waitFor("0401 01.01.001.1 [20]", 1 + resend));
    }
    EXPECT_TRUE(ringLog().with("dev:0:").empty());
    expireRequest(0);
    ASSERT_TRUE(ringLog().waitFor("dev:0:"));
    EXPECT_EQ(std::vector<std::string>({"dev:0:FFFF:1:255:"}), ringLog().with("dev:0:"));
    EXPECT_EQ(0u, pending());
    EXPECT_EQ(4u, mPeer.count("0401 01.01.001.1 [20]"));

    askDeviceInfo(1, 0x30);
    ASSERT_TRUE(mPeer.waitFor("0401 01.01.001.1 [30]"));
    mPeer.send(0x0100, NB, 1, 0x001, STATUS, {0x30});
    ASSERT_TRUE(ringLog().waitFor("dev:0:", 2));
    EXPECT_EQ(0u, pending());
}

// Mends: the own node with description 0xA0 (or any id while no client
// answers the own node), and the requests pending when the communication
// state goes NotOK, are answered with the error answer; so are an instance
// beyond the node count and a state other than OK.
TEST_F(NetBlockRing, RequestsThatCannotBeAnsweredGetTheErrorAnswer)
{
    lock();
    askDeviceInfo(0, 0xA0);
    ASSERT_TRUE(ringLog().waitFor("dev:0:"));
    EXPECT_EQ("dev:0:FFFF:0:255:", ringLog().with("dev:0:").back());
    EXPECT_EQ(0u, pending());

    askDeviceInfo(2, 0x10);
    ASSERT_TRUE(ringLog().waitFor("dev:0:FFFF:2:", 1));
    // No client to answer another id of the own node.
    askDeviceInfo(0, 0x11);
    ASSERT_TRUE(ringLog().waitFor("dev:0:FFFF:0:", 2));
    EXPECT_EQ(0u, pending());

    askDeviceInfo(1, 0x40);
    askDeviceInfo(1, 0x41);
    ASSERT_TRUE(mPeer.waitFor("0401 01.01.001.1 [41]"));
    EXPECT_EQ(2u, pending());
    onMost([this] { rig().setMOSTCommunicationState(0); });
    ASSERT_TRUE(ringLog().waitFor("dev:0:FFFF:1:", 2));
    EXPECT_EQ(0u, pending());

    askDeviceInfo(1, 0x42);
    ASSERT_TRUE(ringLog().waitFor("dev:0:FFFF:1:", 3));
    EXPECT_EQ(0u, mPeer.count("0401 01.01.001.1 [42]"));
    EXPECT_TRUE(ringLog().with("dev:1:").empty());
}

// A DeviceInfo request of the other node: NetBlock error 0x41 without a
// client; with one, the client is asked and its answer goes to the asking
// node. A request for the own node with another id goes to the same client,
// and its answer with target 0 answers the request.
TEST_F(NetBlockRing, DeviceInfoRequestsOfOtherNodesGoToTheOneClient)
{
    lock();
    mPeer.send(0x0100, NB, 0, 0x001, GET, {0x05});
    ASSERT_TRUE(mPeer.waitFor("0101 01.00.001.F [41]"));

    registerDeviceInfoClient();
    mPeer.send(0x0100, NB, 0, 0x001, GET, {0x06});
    ASSERT_TRUE(ringLog().waitFor("devget:"));
    EXPECT_EQ("devget:0101:0:6", ringLog().with("devget:").back());
    runIn(CLIENT_THREAD,
          [this]
          {
              tZyUInt8 const answer[] = {0x06, 'x', 'y'};
              CZyBuffer data;
              data.copyTo(answer, 3, 0);
              mNm->getProxy()->requestSendDeviceInfo(0, 0x0101, 0, data);
          });
    ASSERT_TRUE(mPeer.waitFor("0101 01.00.001.C [067879]"));

    askDeviceInfo(0, 0x11);
    ASSERT_TRUE(ringLog().waitFor("devget:0000:0:17"));
    runIn(CLIENT_THREAD,
          [this]
          {
              tZyUInt8 const answer[] = {0x11, 'z'};
              CZyBuffer data;
              data.copyTo(answer, 2, 0);
              mNm->getProxy()->requestSendDeviceInfo(0, 0, 0, data);
          });
    ASSERT_TRUE(ringLog().waitFor("dev:1:"));
    EXPECT_EQ("dev:1:0000:0:17:7A", ringLog().with("dev:1:").back());
    EXPECT_EQ(1u, mPeer.count("0101 01.00.001.F"));
}

// The ring's events as internal answers; shutdown events of another length
// are only traced.
TEST_F(NetBlockRing, NalEventsBecomeInternalAnswers)
{
    struct SCase
    {
        tZyUInt32 type;
        std::vector<tZyUInt8> payload;
        tZyUInt32 status;
        char const* answer; // null: none
    };
    SCase const cases[] = {
        {GNalTypes::EVENT_Unlock, {}, 255, "nmi:lock:0"},
        {GNalTypes::EVENT_LockStable, {}, 255, "nmi:lock:1"},
        {GNalTypes::EVENT_RingBreakDiagResult, {2}, 255, "nmi:diagResult:2:FFFF"},
        {GNalTypes::EVENT_RingBreakDiagResult, {3, 0x01, 0x02}, 255, "nmi:diagResult:3:0102"},
        {GNalTypes::EVENT_RingBreakDiagInfo, {7}, 255, "nmi:diagInfo:7"},
        {GNalTypes::EVENT_RingBreakDiagDeviceInfo, {9}, 255, "nmi:diagMain:9"},
        {GNalTypes::EVENT_ShutdownRequest, {1, 0x01, 0x01}, 255, "nmi:shutdownRequest:0101:1"},
        {GNalTypes::EVENT_ShutdownRequest, {1, 0x01}, 255, nullptr},
        {GNalTypes::EVENT_ShutdownRequest, {1, 0x01, 0x01, 0}, 255, nullptr},
        {GNalTypes::EVENT_ShutdownResult, {3, 0x01, 0x02}, 255, "nmi:shutdownResult:0102:3"},
        {GNalTypes::EVENT_AbilityToWakeChanged, {1}, 255, "nmi:wake:1"},
        {GNalTypes::EVENT_Error, {}, 79, "nmi:storeError:1"},
        {GNalTypes::EVENT_Error, {}, 83, "nmi:storeError:2"},
        {GNalTypes::EVENT_Error, {}, 77, "nmi:storeError:3"},
        {GNalTypes::EVENT_Error, {}, 78, "nmi:storeError:4"},
        {GNalTypes::EVENT_Error, {}, 80, nullptr},
        {GNalTypes::EVENT_NetActivity, {}, 255, "nmi:netActivity"},
        {GNalTypes::EVENT_StartupFailed, {}, 255, "nmi:start:0"},
        {GNalTypes::EVENT_StartupBusy, {}, 255, "nmi:start:2"},
        {GNalTypes::EVENT_StartupWrongParameter, {}, 255, "nmi:start:3"},
        {GNalTypes::EVENT_ShutdownFailed, {}, 255, "nmi:stop:0"},
        {GNalTypes::EVENT_ShutdownBusy, {}, 255, "nmi:stop:2"},
    };
    for (SCase const& c : cases)
    {
        size_t const before = ringLog().with("nmi:").size();
        onMost(
            [&]
            {
                CGNalEventData e;
                e.setType(c.type);
                e.setStatus(c.status);
                if (!c.payload.empty())
                    e.setData(CZyByteStream(c.payload.data(), static_cast<unsigned int>(c.payload.size())));
                rig().handler->processEvent(e);
            });
        std::vector<std::string> const after = ringLog().with("nmi:");
        if (c.answer == nullptr)
        {
            EXPECT_EQ(before, after.size()) << "event " << c.type;
        }
        else
        {
            ASSERT_EQ(before + 1, after.size()) << "event " << c.type;
            EXPECT_EQ(c.answer, after.back()) << "event " << c.type;
        }
    }
    // The MPR is the node count.
    event(GNalTypes::EVENT_MprChanged, {3, 2});
    tZyUInt8 nodes = 0;
    onMost([&] { nodes = sNm.load()->stub.nodes(); });
    EXPECT_EQ(3, nodes);
}

// With three nodes and the network master field set: after the SSO delay
// every position is asked for its reason; the third answer sends the reset
// to the devices that gave an additional value, the own node's reason that
// another device shares becomes 1, and later answers change nothing.
TEST_F(NetBlockRing, ShutdownReasonsOfAllNodesResetOnce)
{
    mConfig.setMasterField(true);
    mConfig.setReasonsByPosition(true);
    lock();
    event(GNalTypes::EVENT_MprChanged, {3, 2});
    event(GNalTypes::EVENT_NetCommReady);
    ASSERT_TRUE(timerRunning([this]() -> CZyTimer& { return rig().handler->getSSOStartTimer(); }));
    expire([this]() -> CZyTimer& { return rig().handler->getSSOStartTimer(); },
           [this](CZyTimerEvent const& e) { rig().handler->processEvent(e); });
    EXPECT_EQ(std::vector<std::string>({"tx:0400 01.00.009.1 []", "tx:0401 01.00.009.1 []", "tx:0402 01.00.009.1 []"}),
              sent("04"));
    // The other node's INIC answers on the ring: its own position and reason.
    ASSERT_TRUE(mPeer.waitFor("0401 01.00.009.1 []"));
    EXPECT_TRUE(timerRunning([this]() -> CZyTimer& { return rig().handler->getShutdownReasonTimer(); }));

    event(GNalTypes::EVENT_ShutdownReasonStatus, {0x01, 0x00, 0, 5});
    EXPECT_EQ(std::vector<std::string>({"tx:0FF0 09.00.003.C [03FFFFFFFF000105]"}), sent("0FF0"));
    event(GNalTypes::EVENT_ShutdownReasonStatus, {0x01, 0x01, 1, 5, 0x00, 0x07});
    EXPECT_TRUE(sent("0101 01.00.009.0").empty());
    event(GNalTypes::EVENT_ShutdownReasonStatus, {0x01, 0x02, 2, 3, 0x01});
    EXPECT_EQ(std::vector<std::string>({"tx:0101 01.00.009.0 [00]", "tx:0102 01.00.009.0 [00]"}), sent("01"));
    ASSERT_TRUE(mPeer.waitFor("0101 01.00.009.0 [00]"));
    bool isSent = false;
    onMost([&] { isSent = rig().handler->isShutdownReasonSetSent(); });
    EXPECT_TRUE(isSent);
    EXPECT_FALSE(timerRunning([this]() -> CZyTimer& { return rig().handler->getShutdownReasonTimer(); }));

    event(GNalTypes::EVENT_ShutdownReasonStatus, {0x01, 0x01, 1, 5, 0x00, 0x07});
    event(GNalTypes::EVENT_ShutdownReasonError, {0x01, 0x00, 0});
    EXPECT_EQ(2u, sent("01").size());
    EXPECT_EQ(1u, sent("0FF0").size());
}

// Two answers of three: the real 400 ms timer ends the collection. Reset
// unconditionally (position 4), it sends the reset then, a reason of 0
// included; otherwise the records are dropped without a reset.
TEST_F(NetBlockRing, ShutdownReasonsMissingAnAnswerEndAtTheTimer)
{
    mConfig.setMasterField(true);
    mConfig.setReasonsByPosition(true);
    lock();
    event(GNalTypes::EVENT_MprChanged, {3, 2});
    auto collect = [this]
    {
        event(GNalTypes::EVENT_NetCommReady);
        expire([this]() -> CZyTimer& { return rig().handler->getSSOStartTimer(); },
               [this](CZyTimerEvent const& e) { rig().handler->processEvent(e); });
        event(GNalTypes::EVENT_ShutdownReasonStatus, {0x01, 0x01, 1, 0, 0x00, 0x07});
        event(GNalTypes::EVENT_ShutdownReasonError, {0x01, 0x02, 2});
    };
    mConfig.reported = true;
    collect();
    EXPECT_TRUE(sent("0101 01.00.009.0").empty());
    ASSERT_TRUE(fwtest::waitUntil([this] { return sent("0101 01.00.009.0").size() == 1; }));
    EXPECT_TRUE(sent("0102 01.00.009.0").empty()) << "an error gives no additional value";
    EXPECT_TRUE(sent("0FF0").empty()) << "no SSO report when reset unconditionally";

    mConfig.reported = false;
    event(GNalTypes::EVENT_NetCommNotReady);
    collect();
    ASSERT_TRUE(fwtest::waitUntil(
        [this]
        {
            return !timerRunning([this]() -> CZyTimer& { return rig().handler->getShutdownReasonTimer(); });
        }));
    size_t records = 99;
    onMost([&] { records = rig().handler->getShutdownReasons().size(); });
    EXPECT_EQ(0u, records);
    EXPECT_EQ(1u, sent("0101 01.00.009.0").size());
}

// The scripted master on the other node: its Configuration OK starts the
// CentralRegistry Get, its answer's entries reach the slave's MOST client
// as informationConnect (not the own device's unknown entry, nor an id of
// 0xF0 and above), and a network-off withdraws every copy.
TEST_F(NetBlockRing, TheMastersCentralRegistryReachesASlaveClient)
{
    // The slave's client controls the remote FBlocks it wants to reach.
    tZyUInt32 const id = clientID();
    runIn(CLIENT_THREAD,
          [&]
          {
              DSYSMOSTTypes::FBlockKeyVector keys;
              keys.push_back(0x5201);
              keys.push_back(0x3102);
              mMost->getProxy()->requestRegisterDevCtrls(id, keys);
          });
    lock();
    event(GNalTypes::EVENT_DeviceIDChanged, {0x01, 0x00});
    mPeer.send(0x0100, NWM, 0, 0xA00, STATUS, {0x01});
    ASSERT_TRUE(mPeer.waitFor("0101 02.00.A01.1 []"));
    EXPECT_EQ("2 0101 FFFF", shadowState());
    // The own FBlocks went to the new master first.
    EXPECT_TRUE(mPeer.waitFor("0101 01.00.000.C"));

    mPeer.send(0x0100, NWM, 0, 0xA01, STATUS,
               {0x01, 0x01, 0x52, 0x01, 0x01, 0x01, 0x31, 0x02, 0x01, 0x00, 0x22, 0x01, 0x01, 0x01, 0xF0, 0x01});
    ASSERT_TRUE(fwtest::waitUntil([this] { return copies().size() == 2; })) << ringLog().text();
    ASSERT_TRUE(ringLog().waitFor("connect:", 2));
    EXPECT_EQ(std::vector<std::string>({"connect:0101:3102", "connect:0101:5201"}), ringLog().with("connect:"));
    EXPECT_EQ(std::vector<std::string>({"0101:3102", "0101:5201"}), copies());
    EXPECT_EQ("2 0101", shadowState());

    event(GNalTypes::EVENT_NetOff);
    ASSERT_TRUE(ringLog().waitFor("disconnect:", 2));
    EXPECT_TRUE(copies().empty());
    EXPECT_EQ("0 FFFF", shadowState());
}

// The stack answers the master's FBlockIDs Get in the NAL's thread. An own
// FBlock added after that answer, but announced before the Get's event
// reaches the shadow, still goes to the master at its Configuration OK; one
// the answer held is not sent again.
TEST_F(NetBlockRing, AnOwnFBlockTheStacksAnswerMissedGoesToTheMasterAtItsConfigurationOK)
{
    lock();
    event(GNalTypes::EVENT_DeviceIDChanged, {0x01, 0x00});
    // The MOST server's order: the NAL's list first, then the shadow's notice.
    auto const own = [this](std::vector<tZyUInt16> const& keys)
    {
        rig().localKeys = keys;
        rig().wrapper->onRegistryUpdate(GMOSTNameRegistry::UPD_ID_InternalDevice);
        rig().shadow->onLocalFBlocksChanged();
    };
    struct SCase
    {
        bool afterAnswer;
        std::vector<std::string> lists; // what the master gets from the Get on
    };
    SCase const cases[] = {
        {true, {"0101 01.00.000.C []", "0101 01.00.000.C [5201]"}},
        {false, {"0101 01.00.000.C [5201]"}},
    };
    size_t round = 0;
    for (SCase const& c : cases)
    {
        SCOPED_TRACE(c.afterAnswer ? "added after the answer" : "added before the Get");
        ++round;
        size_t const from = mPeer.received().size();
        size_t const lists = mPeer.count("0101 01.00.000.C");
        size_t const gets = mPeer.count("0101 02.00.A01.1");
        if (!c.afterAnswer)
            onMost([&] { own({0x5201}); });
        mPeer.send(0x0100, NB, 0, 0x000, GET, {});
        // The MOST thread is held until the answer crossed the ring, so the
        // Get's event comes after the notice.
        onMost(
            [&]
            {
                EXPECT_TRUE(mPeer.waitFor("0101 01.00.000.C", lists + 1));
                if (c.afterAnswer)
                    own({0x5201});
            });
        ASSERT_TRUE(ringLog().waitFor("ev:" + std::to_string(GNalTypes::EVENT_FBlockKeysRequested), round));
        mPeer.send(0x0100, NWM, 0, 0xA00, STATUS, {0x01});
        ASSERT_TRUE(mPeer.waitFor("0101 02.00.A01.1", gets + 1));
        std::vector<std::string> got;
        for (size_t i = from; i < mPeer.received().size(); ++i)
            if (mPeer.received()[i].compare(0, 16, "0101 01.00.000.C") == 0)
                got.push_back(mPeer.received()[i]);
        EXPECT_EQ(c.lists, got);

        event(GNalTypes::EVENT_NetOff);
        onMost([&] { own({}); });
    }
}

// Invalid from a node that is not the known master is ignored in
// CONFIG_OK; in OFF or ON it makes that node the master.
TEST_F(NetBlockRing, ConfigurationInvalidFromAnotherNode)
{
    toShadow(0x0105, 0xA00, STATUS, {0x02, 0x52, 0x01});
    EXPECT_EQ("2 0105 FFFF", shadowState());
    EXPECT_EQ(1u, sent("0105 02.00.A01.1").size());
    toShadow(0x0106, 0xA00, STATUS, {0x02, 0x52, 0x01});
    EXPECT_EQ("2 0105 FFFF", shadowState());
    EXPECT_TRUE(sent("0106").empty());

    toShadow(0x0105, 0xA00, STATUS, {0x00});
    EXPECT_EQ("0 FFFF FFFF", shadowState());
    event(GNalTypes::EVENT_ChangeFBlock, {0x01, 0x07, 0x52, 0x01, 0x02});
    EXPECT_EQ("1 0107 FFFF", shadowState());
    toShadow(0x0108, 0xA00, STATUS, {0x02, 0x52, 0x01});
    EXPECT_EQ("2 0108 FFFF", shadowState());
    EXPECT_EQ(1u, sent("0108 02.00.A01.1").size());
    EXPECT_TRUE(sent("0107").empty());
}

// Variant 0: Configuration New adds keys that are asked one by one; error
// 0x07 for the first key's FBlock moves on, for FBlock 0xFF (the whole
// registry) the key stays and nothing is sent. NewExt is ignored.
TEST_F(NetBlockRing, CentralRegistryErrorsAndNewConfigurationsInVariant0)
{
    ZySystemConfig::setMOSTConfig(&mVariant0);
    toShadow(0x0101, 0xA00, STATUS, {0x01});
    toShadow(0x0101, 0xA01, STATUS, {});
    EXPECT_EQ("2 0101", shadowState());
    toShadow(0x0101, 0xA00, STATUS, {0x03, 0x52, 0x01, 0x31, 0x02});
    EXPECT_EQ("2 0101 5201 3102", shadowState());
    EXPECT_EQ(std::vector<std::string>({"tx:0101 02.00.A01.1 [5201]"}), sent("0101 02.00.A01.1 [5"));
    toShadow(0x0101, 0xA01, ERROR, {0x07, 0x00, 0x52});
    EXPECT_EQ("2 0101 3102", shadowState());
    EXPECT_EQ(1u, sent("0101 02.00.A01.1 [3102]").size());
    toShadow(0x0101, 0xA01, ERROR, {0x07, 0x00, 0x44});
    EXPECT_EQ("2 0101 3102", shadowState());

    toShadow(0x0101, 0xA00, STATUS, {0x04, 0x01, 0x01, 0x31, 0x02});
    EXPECT_EQ("2 0101 3102", shadowState());
    EXPECT_TRUE(copies().empty());

    toShadow(0x0101, 0xA00, STATUS, {0x00});
    toShadow(0x0101, 0xA00, STATUS, {0x01});
    size_t const gets = sent("0101 02.00.A01.1").size();
    toShadow(0x0101, 0xA01, ERROR, {0x07, 0x00, 0xFF});
    EXPECT_EQ("2 0101 FFFF", shadowState());
    EXPECT_EQ(gets, sent("0101 02.00.A01.1").size());
    EXPECT_FALSE(timerRunning([this]() -> CZyTimer& { return rig().shadow->getCentralRegistryTimer(); }));
}

// Variant 1 ignores Configuration New; NewExt adds its entries.
TEST_F(NetBlockRing, NewExtAddsEntriesAndNewIsIgnoredInVariant1)
{
    toShadow(0x0101, 0xA00, STATUS, {0x01});
    toShadow(0x0101, 0xA01, STATUS, {});
    toShadow(0x0101, 0xA00, STATUS, {0x03, 0x52, 0x01});
    EXPECT_EQ("2 0101", shadowState());
    EXPECT_EQ(1u, sent("0101").size());
    toShadow(0x0101, 0xA00, STATUS, {0x04, 0x01, 0x01, 0x52, 0x01});
    EXPECT_EQ(std::vector<std::string>({"0101:5201"}), copies());
    EXPECT_EQ(1u, sent("0101").size());
}

// Five Gets 800 ms apart without an answer: one device-no-answer report,
// the key stays requested and nothing more is sent.
TEST_F(NetBlockRing, AMasterThatDoesNotAnswerIsReportedOnce)
{
    toShadow(0x0101, 0xA00, STATUS, {0x01});
    auto reports = [this]
    {
        tZyUInt32 n = 0;
        onMost([&] { n = CGNetworkManagementAttributes::deviceNoAnswer(sNm.load()->stub).count; });
        return n;
    };
    ASSERT_TRUE(fwtest::waitUntil([&] { return reports() == 1; }, 8000));
    EXPECT_EQ(5u, sent("0101 02.00.A01.1 []").size());
    EXPECT_FALSE(timerRunning([this]() -> CZyTimer& { return rig().shadow->getCentralRegistryTimer(); }));
    EXPECT_EQ("2 0101 FFFF", shadowState());
    std::string record;
    onMost(
        [&]
        {
            DSYSNetworkManagement::SMessageRecord const& r =
                CGNetworkManagementAttributes::deviceNoAnswer(sNm.load()->stub);
            record = hex4(r.deviceAddress) + " " + std::to_string(r.fblockID) + " " + std::to_string(r.instanceID) +
                     " " + hex4(r.functionID) + " " + std::to_string(r.opType);
        });
    EXPECT_EQ("0101 2 0 0A01 1", record);
}

// The master invalidates an FBlock of a local client: the start result with
// the incremented handle and the (suspended, empty) FBlockIDs.Status go to
// the master over the ring; a result with a stale handle is ignored, the
// matching one ends the handling and asks for the registry again.
TEST_F(NetBlockRing, AnInvalidatedOwnFBlockStartsOwnConfigInvalid)
{
    lock();
    event(GNalTypes::EVENT_DeviceIDChanged, {0x01, 0x00});
    tZyUInt32 const id = clientID();
    onMost(
        [&]
        {
            TZyVector<tZyUInt16> keys;
            keys.push_back(0x5201);
            sServer.load()->assembly.server().requestRegisterDevices(id, keys);
        });
    mPeer.send(0x0100, NWM, 0, 0xA00, STATUS, {0x01});
    ASSERT_TRUE(mPeer.waitFor("0101 02.00.A01.1 []"));
    mPeer.send(0x0100, NWM, 0, 0xA01, STATUS, {});
    ASSERT_TRUE(fwtest::waitUntil([this] { return shadowState() == "2 0101"; }));
    // The own FBlocks went to the new master at its Configuration OK.
    ASSERT_TRUE(mPeer.waitFor("0101 01.00.000.C"));
    size_t const lists = mPeer.count("0101 01.00.000.C");

    mPeer.send(0x0100, NWM, 0, 0xA00, STATUS, {0x02, 0x52, 0x01});
    ASSERT_TRUE(mPeer.waitFor("0101 02.00.A03.6 [0001000100]"));
    ASSERT_TRUE(mPeer.waitFor("0101 01.00.000.C", lists + 1));
    EXPECT_EQ("0101 01.00.000.C []", mPeer.last("0101 01.00.000.C")) << "suspended: no FBlocks";
    EXPECT_TRUE(timerRunning([this]() -> CZyTimer& { return rig().shadow->getOwnConfigInvalidTimer(); }));

    toShadow(0x0101, 0xA03, 0xD, {0x00, 0x00, 0x01, 0x00, 0x00});
    EXPECT_TRUE(timerRunning([this]() -> CZyTimer& { return rig().shadow->getOwnConfigInvalidTimer(); }));
    size_t const gets = sent("0101 02.00.A01.1").size();
    mPeer.send(0x0100, NWM, 0, 0xA03, 0xD, {0x00, 0x01, 0x01, 0x00, 0x00});
    ASSERT_TRUE(fwtest::waitUntil([&] { return sent("0101 02.00.A01.1").size() == gets + 1; }));
    EXPECT_FALSE(timerRunning([this]() -> CZyTimer& { return rig().shadow->getOwnConfigInvalidTimer(); }));
    tZyUInt16 handle = 0;
    onMost([&] { handle = rig().shadow->getSenderHandle(); });
    EXPECT_EQ(1, handle);
}
} // namespace nbring

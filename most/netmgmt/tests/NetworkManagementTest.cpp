// The network management in the MOST thread of the sub-system's component,
// over the wrapper and a real NAL without a back end: NAL events come
// through the NAL's own event path. Clients of DSYSNetworkManagement,
// DSYSVersionInfoClient and DSYSNetworkManagementInternal in another thread
// see its answers and attributes.
#include <most_netmgmt/GNalFactory.hpp>
#include <most_netmgmt/GNetServiceWrapper.hpp>
#include <most_netmgmt/GNetworkManagement.hpp>
#include <most_netmgmt/IGNetBlockInformation.hpp>

#include <most_config/GMostSubsystemConfig.hpp>

#include <most/GQNXNalJobs.hpp>

#include <interfaces/DSYSNetworkManagementClientBase.hpp>
#include <interfaces/DSYSNetworkManagementInternalClientBase.hpp>
#include <interfaces/DSYSNetworkManagementInternalDummyImpl.hpp>
#include <interfaces/DSYSVersionInfoClientClientBase.hpp>

#include <model/ZyComponent.hpp>
#include <model/ZyComponentMux.hpp>

#include <runtime/ZyComponentReference.hpp>

#include <testkit/LineLog.hpp>
#include <testkit/ServiceThreads.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Both service threads and the test thread write to and read from this one log, so the order of
// lines across threads can be checked. It is made at first use and lives until the program ends,
// which is why TearDown has to empty it between tests.
fwtest::CLineLog& nwLog()
{
    static fwtest::CLineLog sLog;
    return sLog;
}

// The numbers startServiceThread has to hand out. SetUp asserts them, because the registry entries
// below already carry NW_MOST in their addresses before any thread runs.
unsigned short const NW_MOST = 1, NW_CLIENTS = 2;

// The width is a minimum and nothing is cut: hex(5, 2) gives "05", but hex(0x1A5, 2) gives "1A5".
// A value that was expected to be a byte and is not therefore shows in the log line.
std::string hex(unsigned value, int width)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%0*X", width, value);
    return text;
}

// The network management registers its interface itself once it is made;
// the other two are there as soon as their component is.
CZyComponentRegistry::CZyEntry const kNwEntries[] = {
    {"MOSTSubSystem.DSYSNetworkManagement", CZyComponentAddress(NW_MOST, 1), 1, false, false,
     DSYSNetworkManagement::MAJOR_VERSION, DSYSNetworkManagement::MINOR_VERSION, true, false, false, false},
    {"MOSTSubSystem.DSYSVersionInfoClient", CZyComponentAddress(NW_MOST, 2), 1, false, false,
     DSYSVersionInfoClient::MAJOR_VERSION, DSYSVersionInfoClient::MINOR_VERSION, true, true, false, false},
    {"MOSTSubSystem.DSYSNetworkManagementInternal", CZyComponentAddress(NW_MOST, 3), 1, false, false,
     DSYSNetworkManagementInternal::MAJOR_VERSION, DSYSNetworkManagementInternal::MINOR_VERSION, true, true, false,
     false},
};
// The count has to match the number of entries in kNwEntries. Both threads get this same registry,
// so the clients find the interfaces under the names used here.
CZyComponentRegistry const kNwRegistry(kNwEntries, 3);
ZyApplication::SZyDSIConfig const kNwConfig = {nullptr, 0, nullptr, 0, 32767};

// The wrapper's owner: nothing of routing or the MOST server is used here.
class CNwWrapperOwner : public IGNetServiceWrapperOwner
{
public:
    void responseSourceInit(tZyUInt32, tZyUInt32, SGChannelDescriptor const&, tZyUInt8,
                            std::vector<tZyUInt8> const&) override
    {
    }
    void responseSinkInit(tZyUInt32, tZyUInt32, tZyUInt32, SGChannelDescriptor const&, tZyUInt8,
                          std::vector<tZyUInt8> const&) override
    {
    }
    void responseSourceDeInit(tZyUInt32, tZyUInt32, tZyUInt8, std::vector<tZyUInt8> const&) override {}
    void responseSinkDeInit(tZyUInt32, tZyUInt32, tZyUInt8, std::vector<tZyUInt8> const&) override {}
    void responseDeallocateChannels(tZyUInt32, tZyUInt16, tZyUInt8) override {}
    void responseSetBoundary(tZyUInt8) override {}
    void responseSourceDrop(tZyUInt32, tZyUInt8) override {}
    void informNodeDelay(tZyUInt8) override {}
    void informSyncChannelsAvailable(tZyUInt8) override {}
    tZyUInt8 getMOSTCommunicationState() const override { return 0; }
    void setMOSTCommunicationState(tZyUInt8) override {}
    void registerFBlocks(std::vector<tZyUInt16> const&) override {}
    void unregisterFBlocks(std::vector<tZyUInt16> const&) override {}
    std::vector<tZyUInt16> getLocalFBlockKeys() const override { return {}; }
    CGFBlockEntryTable const& getPublicRegistry() const override { return mRegistry; }
    TZyVector<SDeviceControllerEntry> const& getDeviceCtrlRegistry() const override { return mCtrl; }
    void requestMostDeviceChange(tZyUInt16, tZyUInt8) override {}

private:
    // Members rather than temporaries, since the two getters return references. Nothing here fills
    // them.
    CGFBlockEntryTable mRegistry;
    TZyVector<SDeviceControllerEntry> mCtrl;
};

// The scanner of master mode, as far as the network management uses it.
class CNwScanner : public IGConfigurationNotOkTrigger
{
public:
    // Counts in a plain int, so the test reads it inside most(), in the thread where the network
    // management runs.
    void triggerConfignotOk() override { ++triggers; }
    int triggers = 0;
};

// What the network management hands to a NetBlock handler, as lines.
class CNwNetBlock : public IGNetBlockInformation
{
public:
    // descriptionID is a single byte here, so a client's request for 0x1A5 is logged as "A5".
    void getDeviceInfo(tZyUInt8 instance, tZyUInt8 descriptionID) override
    {
        nwLog().add("nb:get " + hex(instance, 2) + " " + hex(descriptionID, 2));
    }
    void sendDeviceInfo(tZyUInt16 target, tZyUInt8 instance, CZyBuffer const& data) override
    {
        // Of the data only the size is logged. Two bytes to target 0x0101, instance 3, give
        // "nb:send 0101 03 2".
        nwLog().add("nb:send " + hex(target, 4) + " " + hex(instance, 2) + " " + std::to_string(data.getSize()));
    }
    void sendNetBlockError(tZyUInt16 requester, tZyUInt8 instance, tZyInt32 parameter, tZyUInt8 code) override
    {
        // The requester and the instance are in hex, the parameter and the code in decimal:
        // "nb:error 0102 04 9 7".
        nwLog().add("nb:error " + hex(requester, 4) + " " + hex(instance, 2) + " " + std::to_string(parameter) + " " +
                    std::to_string(code));
    }
    // The session is -1 once the client has unregistered, otherwise the number given to the
    // registered client.
    void setDeviceInfoGetSession(int session) override { nwLog().add("nb:session " + std::to_string(session)); }
    void onCommunicationStateNotOK() override { nwLog().add("nb:notok"); }
    void processEvent(CGNalEventData const& event) override
    {
        nwLog().add("nb:event " + std::to_string(event.getType()));
    }
};

// Whether the next component has a NetBlock handler.
std::atomic<bool> sNwWithNetBlock(false);

// The sub-system's component: the internal interface's stub, the network
// management, and the wrapper over the NAL once the test made them.
class CNwComponent : public CZyComponent, public IGNetworkManagementOwner
{
public:
    // Hands nm a reference to config and to the component itself. Both references are kept valid
    // by the order of the members below.
    CNwComponent() : nm(*this, config) {}

    // The flag is read at the moment of this call, so a fixture that wants a handler has to set it
    // before the component is made. The null result is the case in which DeviceInfo requests find
    // no handler.
    IGNetBlockInformation* createNetBlockInformationHandler(CGNetworkManagement&) override
    {
        return sNwWithNetBlock.load() ? new CNwNetBlock : nullptr;
    }

    void sendTXMessage(CGMOSTTXMessage const&) override {}
    void setETVoltageLevel(tZyUInt8 const*) override {}
    CGMostSubsystemDefaultConfig const& getSubsystemConfig() const override { return config; }
    CDSYSNetworkManagementInternalStub* getNetworkManagementInternalStub() override { return &internal; }
    // Null until SetUp has made the wrapper, and null again once TearDown has reset it, while nm
    // exists in both phases.
    CGNetServiceWrapper* getNetServiceWrapper() override { return wrapper.get(); }
    // What the NetBlock handler asks of the owner.
    tZyUInt8 getMOSTCommunicationState() const { return 0; }

    // The order of these members matters. nm is declared last, so it is constructed after config,
    // internal and wrapper, which it reaches through its constructor argument and the owner's
    // getters, and it is destroyed before them.
    CGMostSubsystemConfig config;
    CDSYSNetworkManagementInternalDummyImpl internal;
    std::unique_ptr<CGNetServiceWrapper> wrapper;
    CGNetworkManagement nm;
};

// Written in the MOST thread by createNw and polled by the test thread, hence atomic. It gives the
// test access to the component and does not own it.
std::atomic<CNwComponent*> sNw(nullptr);

// Stores the pointer after the constructor has finished, so a non-null sNw always means a
// completely built component.
CZyComponent* createNw()
{
    CNwComponent* const c = new CNwComponent;
    sNw.store(c);
    return c;
}

// SetUp passes the length 4 separately, so the two have to change together. Slot 1 makes the
// component, matching the 1 in the address of DSYSNetworkManagement in the registry.
CZyComponentMux::tCreator const kNwCreators[] = {nullptr, &createNw, nullptr, nullptr};
// The client thread hosts no component; it only runs the proxies.
CZyComponentMux::tCreator const kNwNoCreators[] = {nullptr};

// Hands every NAL event to the network management and the wrapper, as the
// sub-system base does, and counts them.
class CNwFeed : public IGNalEventConsumer
{
public:
    // Keeps references to both receivers, so the feed has to be removed from the NAL's listeners
    // before the wrapper or the component goes away.
    CNwFeed(CGNetworkManagement& nm, CGNetServiceWrapper& wrapper) : mNm(nm), mWrapper(wrapper) {}
    void processEvent(CGNalEvent const& event) override
    {
        mNm.processEvent(event);
        mWrapper.processEvent(event.getEventData());
        // Counted last, so that a test which sees the number rise knows that both the network
        // management and the wrapper are done with the event.
        ++handled;
    }
    // Incremented where the event is handled and polled by event() in the test thread.
    std::atomic<int> handled{0};

private:
    CGNetworkManagement& mNm;
    CGNetServiceWrapper& mWrapper;
};

// Turns each update and answer into one line made of a name, a colon and the values. Tests can
// then wait for an exact line, or for the name alone when the value is checked separately. The
// callbacks run in the client thread, where the object is made and destroyed.
class CNwClient : public CDSYSNetworkManagementClientBase
{
public:
    CNwClient() : CDSYSNetworkManagementClientBase("MOSTSubSystem") {}
    void componentConnected(CZyProxyBase&) override { nwLog().add("nm connected"); }
    void componentDisconnected(CZyProxyBase&) override {}
    void onNumberOfNodesUpdate(tZyUInt8 const& v, ZyServices::DataStateType const&) override
    {
        nwLog().add("nodes:" + std::to_string(v));
    }
    void onNetworkStateUpdate(DSYSNetworkManagement::eNetworkState const& v, ZyServices::DataStateType const&) override
    {
        // The enumerator is logged as its number, so the expected lines in the tests depend on the
        // numeric values of the interface's enum.
        nwLog().add("state:" + std::to_string(v));
    }
    void onOwnNodePositionUpdate(tZyUInt8 const& v, ZyServices::DataStateType const&) override
    {
        nwLog().add("position:" + std::to_string(v));
    }
    void onMOSTCommunicationStateUpdate(DSYSMOSTTypes::eMOSTCommunicationState const& v,
                                        ZyServices::DataStateType const&) override
    {
        nwLog().add("comm:" + std::to_string(v));
    }
    // The data appears as its size only. The description is 32 bits wide here, unlike the byte
    // that the NetBlock handler gets.
    void responseGetDeviceInfo(tZyUInt32 status, tZyUInt16 address, tZyUInt8 instance, tZyUInt32 description,
                               CZyBuffer const& data) override
    {
        nwLog().add("deviceinfo:" + std::to_string(status) + " " + hex(address, 4) + " " + hex(instance, 2) + " " +
                    hex(description, 2) + " " + std::to_string(data.getSize()));
    }
    void responseGetINICInfo(DSYSNetworkManagement::SINICVersion const& v) override
    {
        // The fields are logged in this order, not in the order of the words in the NAL's report:
        // value6 stands fourth, before configStringVersion and value5. An expected line has to
        // follow this order.
        nwLog().add("inic:" + hex(v.value1, 2) + " " + hex(v.firmwareVersion, 8) + " " + hex(v.value3, 8) + " " +
                    hex(v.value6, 8) + " " + hex(v.configStringVersion, 8) + " " + hex(v.value5, 8) + " " +
                    hex(v.value7, 8));
    }
    void responseTriggerConfigurationNotOk(tZyUInt32 result) override
    {
        nwLog().add("trigger:" + std::to_string(result));
    }
    void responseErrorInfo(DSYSNetworkManagement::SErrorInfo const& info) override
    {
        std::string line = "nserror:" + hex(info.errorCode, 8);
        // Sized from the buffer before copying, so an error without data gives the code alone and
        // no trailing bytes.
        std::vector<std::uint8_t> bytes(info.data.getSize());
        info.data.copyFrom(bytes.data(), info.data.getSize(), 0);
        for (std::uint8_t b : bytes)
            line += " " + hex(b, 2);
        nwLog().add(line);
    }
    void responseStoreDefaultCentralRegistry(tZyUInt8 result) override
    {
        nwLog().add("store:" + std::to_string(result));
    }
    void responseReadDefaultRegistry(DSYSMOSTTypes::Registry const& registry) override
    {
        nwLog().add("registry:" + std::to_string(registry.size()));
    }
    void responseStatusMostDiagDelay(tZyUInt8 delay) override { nwLog().add("delay:" + std::to_string(delay)); }
    void responseControlRingbreakDiagnostic() override { nwLog().add("ringbreak"); }
    void responseCodingErrorCounter(DSYSNetworkManagement::SCodingErrorCounter const& c) override
    {
        // The running flag comes before the count, so "coding:0:259" is a stopped counter at 259.
        nwLog().add("coding:" + std::to_string(c.Running) + ":" + std::to_string(c.ErrorCounter));
    }
};

class CNwVersionClient : public CDSYSVersionInfoClientClientBase
{
public:
    CNwVersionClient() : CDSYSVersionInfoClientClientBase("MOSTSubSystem") {}
    void componentConnected(CZyProxyBase&) override { nwLog().add("versions connected"); }
    void componentDisconnected(CZyProxyBase&) override {}
    void responseVersionList(DSYSVersionInfoClient::tVersionInfoList const& list) override
    {
        std::string line = "versions:";
        // Each entry becomes "[name|version|type]" in the order of the list, so the order of the
        // entries is checked along with their text.
        for (DSYSVersionInfoClient::SVersionInfoEntry const& e : list)
            line += " [" + std::string(e.mVersionName.getBuffer()) + "|" + e.mVersion.getBuffer() + "|" +
                    std::to_string(e.mVersionType) + "]";
        nwLog().add(line);
    }
};

// Besides logging the internal interface, this client is the one whose first request brings the
// component into being in SetUp.
class CNwInternalClient : public CDSYSNetworkManagementInternalClientBase
{
public:
    CNwInternalClient() : CDSYSNetworkManagementInternalClientBase("MOSTSubSystem") {}
    void componentConnected(CZyProxyBase&) override { nwLog().add("internal connected"); }
    void componentDisconnected(CZyProxyBase&) override {}
    void onInterfaceStateUpdate(tZyUInt32 const& v, ZyServices::DataStateType const&) override
    {
        nwLog().add("iface:" + std::to_string(v));
    }
    void responseResetKind(tZyUInt32 kind) override { nwLog().add("reset:" + std::to_string(kind)); }
};

// Builds and takes down the whole arrangement for each test. Objects belonging to the MOST side
// are made and destroyed in the NW_MOST thread, the clients in the NW_CLIENTS thread, and the test
// thread reaches either side only through most(), client(), runIn() or the log.
class NetworkManagement : public fwtest::ServiceThreadTest
{
protected:
    // Runs in stages that depend on each other: threads, clients, the component through a first
    // request, subscriptions, and at last the NAL with its wrapper and listener.
    void SetUp() override
    {
        std::vector<fwtest::SThreadRow> rows = defaultRows();
        rows.push_back({"NalThread", 20, fwtest::defaultParam(), ""});
        // Stands in for the base class's SetUp, which is not called here because the thread table
        // needs one row more than the default. The row has to be in the table before it is handed
        // over.
        bringUp(rows);
        fwtest::SServiceSetup const stubs = {kNwCreators, 4, CZyComponentAddress::invalid, kNwRegistry, &kNwConfig};
        fwtest::SServiceSetup const none = {kNwNoCreators, 1, CZyComponentAddress::invalid, kNwRegistry, &kNwConfig};
        // The order of the two starts decides the numbers: the first thread becomes 1, the second
        // 2. Swapped, the registry's addresses would point at the client thread.
        ASSERT_EQ(NW_MOST, startServiceThread("EvA", stubs));
        ASSERT_EQ(NW_CLIENTS, startServiceThread("EvB", none));
        runIn(NW_CLIENTS,
              [this]
              {
                  mClient.reset(new CNwClient);
                  mVersions.reset(new CNwVersionClient);
                  mInternal.reset(new CNwInternalClient);
              });
        // The connection of DSYSNetworkManagement is not awaited yet. Its interface is registered
        // only when the component exists, and that takes a request over the internal interface,
        // which must be connected first.
        ASSERT_TRUE(nwLog().waitFor("versions connected"));
        ASSERT_TRUE(nwLog().waitFor("internal connected"));
        // The component is made when the first request reaches it; then the
        // network management's interface is registered.
        runIn(NW_CLIENTS, [this] { mInternal->getProxy()->requestDumpClients(); });
        ASSERT_TRUE(nwLog().waitFor("nm connected"));
        client(
            [](CNwClient& c)
            {
                // The last two ids are responses. The requests behind them do not name the client
                // as receiver, so it subscribes to them in the same way as to the attributes.
                for (DSYSNetworkManagement::UpdateIdEnum id :
                     {DSYSNetworkManagement::UPD_ID_NumberOfNodes, DSYSNetworkManagement::UPD_ID_NetworkState,
                      DSYSNetworkManagement::UPD_ID_OwnNodePosition,
                      DSYSNetworkManagement::UPD_ID_MOSTCommunicationState,
                      DSYSNetworkManagement::UPD_ID_responseErrorInfo,
                      DSYSNetworkManagement::UPD_ID_responseCodingErrorCounter})
                    c.notifyOn(id, true);
            });
        // most() dereferences sNw without a check, so the pointer has to be there before the first
        // call of most() below.
        ASSERT_TRUE(fwtest::waitUntil([] { return sNw.load() != nullptr; }));
        runIn(NW_CLIENTS,
              [this]
              {
                  mInternal->notifyOn(DSYSNetworkManagementInternal::UPD_ID_InterfaceState, true);
                  mInternal->notifyOn(DSYSNetworkManagementInternal::UPD_ID_responseResetKind, true);
              });
        most(
            [this](CNwComponent& c)
            {
                // Puts 1 in the upper and the thread's number in the lower 16 bits, 0x00010001,
                // before the NAL is made in this thread.
                CZyComponentReferenceSingleton::setComponentReference((1u << 16) | NW_MOST);
                // The configuration's NAL, without a socket IPC.
                mFactory.reset(new CGNalFactory(c.config));
                // Has to come before createNal, as the NAL is made from the factory's record.
                mFactory->getRecord().sipcSubnetTarget = 0xFFFF;
                mNal = mFactory->createNal();
                // A failure leaves only this function, not SetUp. mFeed is then still null, which
                // is why TearDown tests it.
                ASSERT_NE(nullptr, mNal);
                c.wrapper.reset(new CGNetServiceWrapper(mWrapperOwner, *mNal));
                mFeed.reset(new CNwFeed(c.nm, *c.wrapper));
                // The listener is added last, when the wrapper and the feed are complete, because
                // events may arrive from here on.
                CGNalEvent::addListener(*mFeed);
            });
        // The test has raised no event yet, so this line is the starting value of the attribute.
        // Its arrival shows that the subscription works before a test begins.
        ASSERT_TRUE(nwLog().waitFor("nodes:1"));
    }

    void TearDown() override
    {
        // If SetUp stopped before the component was made, there is nothing on the MOST side to
        // release and most() would dereference null.
        if (sNw.load() != nullptr)
            most(
                [this](CNwComponent& c)
                {
                    // Taking the listener out comes first; otherwise an event could still reach
                    // the feed while its wrapper is being destroyed.
                    if (mFeed)
                        CGNalEvent::removeListener(*mFeed);
                    // Released in the reverse direction of use: the wrapper refers to the NAL and
                    // the NAL came from the factory, so each goes before what it was built on.
                    c.wrapper.reset();
                    mFeed.reset();
                    mNal.reset();
                    mFactory.reset();
                });
        // The clients are destroyed in the thread that runs their callbacks, while that thread
        // still exists.
        runIn(NW_CLIENTS,
              [this]
              {
                  mClient.reset();
                  mVersions.reset();
                  mInternal.reset();
              });
        joinServiceThread(NW_CLIENTS);
        joinServiceThread(NW_MOST);
        // Without this the next SetUp would take the old pointer for a newly made component and go
        // on too early.
        sNw.store(nullptr);
        ServiceThreadTest::TearDown();
        // Cleared after both service threads are joined, so that no late line of theirs ends up in
        // the next test's log.
        nwLog().clear();
    }

    // Runs fn in the MOST thread with the component. The callers capture locals by reference and
    // read them right afterwards, so this relies on runIn returning only when fn has run. The same
    // holds for client().
    void most(std::function<void(CNwComponent&)> fn)
    {
        runIn(NW_MOST, [&] { fn(*sNw.load()); });
    }
    void client(std::function<void(CNwClient&)> fn)
    {
        runIn(NW_CLIENTS, [&] { fn(*mClient); });
    }
    // Raises a NAL event through the NAL and waits until it was handled.
    void event(tZyUInt32 type, std::vector<tZyUInt8> data = {})
    {
        // Read before the job is queued; read afterwards, an event handled quickly would already
        // be included and the wait below would not end.
        int const before = mFeed->handled.load();
        // The job runs later, so it carries its own copies of the type and the payload. An empty
        // payload goes out as length 0 with a null pointer.
        mNal->queueJob(new CGNalCallJob(
            [this, type, data](IGNetServices*)
            { mNal->sendEvent(type, static_cast<tZyUInt32>(data.size()), data.empty() ? nullptr : data.data()); }));
        // Any rise is enough. At this point the MOST side has handled the event, but what it sent
        // may still be on its way to the client thread, so tests go on with waitFor() or settle().
        ASSERT_TRUE(fwtest::waitUntil([&] { return mFeed->handled.load() > before; }));
    }
    // Everything the stub sent so far has reached the client thread.
    void settle()
    {
        // Each empty function waits its turn behind what the thread already has queued. Going to
        // and fro three times also covers messages that lead to another message in the other
        // thread. Tests use it mainly before checking that something did not arrive, where there
        // is no line to wait for.
        for (int round = 0; round < 3; ++round)
        {
            runIn(NW_MOST, [] {});
            runIn(NW_CLIENTS, [] {});
        }
    }

    // Held by value in the fixture, so it outlives the wrapper, which refers to it and is gone
    // after TearDown.
    CNwWrapperOwner mWrapperOwner;
    std::unique_ptr<CGNalFactory> mFactory;
    std::unique_ptr<CGQNXNal> mNal;
    std::unique_ptr<CNwFeed> mFeed;
    std::unique_ptr<CNwClient> mClient;
    std::unique_ptr<CNwVersionClient> mVersions;
    std::unique_ptr<CNwInternalClient> mInternal;
};

// Runs the same arrangement with a component whose owner supplies a NetBlock handler.
class NetworkManagementWithNetBlock : public NetworkManagement
{
protected:
    void SetUp() override
    {
        // Set first, because the component is made inside the base SetUp and asks for its handler
        // through this flag.
        sNwWithNetBlock.store(true);
        NetworkManagement::SetUp();
    }
    void TearDown() override
    {
        NetworkManagement::TearDown();
        // Put back after the component's thread has ended, so that tests of the plain fixture get
        // a component without a handler.
        sNwWithNetBlock.store(false);
    }
};

// Seven words in host order, as the NAL reports them.
std::vector<tZyUInt8> versionWords(std::vector<std::uint32_t> const& words)
{
    // Four bytes for each word: the seven words of kVersions give 28 bytes, five words give 20.
    std::vector<tZyUInt8> out(words.size() * 4);
    std::memcpy(out.data(), words.data(), out.size());
    return out;
}

// All values differ, so a mixed-up field shows in the expected line. The first is wider than a
// byte, to show that only its low byte 0x34 is passed on.
std::vector<std::uint32_t> const kVersions = {0x1234, 0x00010203, 0x33, 0x000A0B0C, 0x55, 0x66, 0x77};
} // namespace

TEST_F(NetworkManagement, NalEventsSetAttributesAndInternalState)
{
    struct SCase
    {
        tZyUInt32 type;
        std::vector<tZyUInt8> data;
        char const* line; // what a client sees next
    };
    // The order of the rows matters. NetOn comes twice so that the state runs 3, 0, 3, 0, and
    // NetNotReady and StopNetservices each have to bring it down from 3.
    SCase const cases[] = {
        {GNalTypes::EVENT_NetReady, {}, "state:1"},         {GNalTypes::EVENT_NetInit, {}, "iface:0"},
        {GNalTypes::EVENT_NetIfaceOff, {}, "iface:1"},      {GNalTypes::EVENT_NetIfaceOn, {}, "iface:2"},
        {GNalTypes::EVENT_NetIfaceRBD, {}, "iface:3"},      {GNalTypes::EVENT_NetIfaceRBDResult, {}, "iface:4"},
        {GNalTypes::EVENT_NetOn, {3, 2, 10}, "state:3"},    {GNalTypes::EVENT_NetNotReady, {}, "state:0"},
        {GNalTypes::EVENT_NodePosition, {5}, "position:5"}, {GNalTypes::EVENT_MostChipReset, {}, "reset:0"},
        {GNalTypes::EVENT_NsResetRequest, {}, "reset:1"},   {GNalTypes::EVENT_NetOn, {3, 2, 10}, "state:3"},
        {GNalTypes::EVENT_StopNetservices, {}, "state:0"},
    };
    for (SCase const& c : cases)
    {
        // The same line can be in the log already, from a starting value or an earlier row. The
        // number seen before the event is therefore taken first, and one more is awaited.
        std::size_t const seen = nwLog().with(c.line).size();
        event(c.type, c.data);
        EXPECT_TRUE(nwLog().waitFor(c.line, seen + 1)) << c.line << "\n" << nwLog().text();
    }
    // EVENT_NetInit set the state to 2 before the interface state.
    EXPECT_EQ(1u, nwLog().with("state:2").size()) << nwLog().text();
    // A node position without payload changes nothing.
    std::size_t const positions = nwLog().with("position:").size();
    event(GNalTypes::EVENT_NodePosition);
    // No line is expected, so there is nothing to wait for. The queues are run through instead,
    // and the count is compared.
    settle();
    EXPECT_EQ(positions, nwLog().with("position:").size()) << nwLog().text();
}

TEST_F(NetworkManagement, NetOffSetsTheNodeCountBeforeTheState)
{
    // Moves the count away from its starting value 1, so that the change back to 1 by NetOff
    // becomes visible.
    most([](CNwComponent& c) { c.nm.setNumberOfNodes(4); });
    ASSERT_TRUE(nwLog().waitFor("nodes:4"));
    event(GNalTypes::EVENT_NetOff);
    ASSERT_TRUE(nwLog().waitFor("state:4"));
    std::vector<std::string> const order = nwLog().after("nodes:4");
    std::vector<std::string> relevant;
    // Lines of other kinds may fall in between; only the relative order of node count and state
    // matters.
    for (std::string const& line : order)
        if (line.rfind("nodes:", 0) == 0 || line.rfind("state:", 0) == 0)
            relevant.push_back(line);
    EXPECT_EQ((std::vector<std::string>{"nodes:1", "state:4"}), relevant) << nwLog().text();
}

TEST_F(NetworkManagement, NsErrorIsAnsweredWithItsCodeAndData)
{
    // The first byte, 0x21, is the error code and the other two are its data. The client gets the
    // code widened to eight hex digits, followed by A1 and B2.
    event(GNalTypes::EVENT_NsError, {0x21, 0xA1, 0xB2});
    ASSERT_TRUE(nwLog().waitFor("nserror:"));
    EXPECT_EQ("nserror:00000021 A1 B2", nwLog().with("nserror:")[0]);
}

// A version event while nothing is pending answers nothing; with both
// pending one event answers both; a payload of the wrong length asserts and
// leaves both pending.
TEST_F(NetworkManagement, VersionInfoAnswersWhatIsPending)
{
    event(GNalTypes::EVENT_VersionInfo, versionWords(kVersions));
    runIn(NW_CLIENTS,
          [this]
          {
              mClient->getProxy()->requestGetINICInfo(*mClient);
              mVersions->getProxy()->requestVersionList(*mVersions);
          });
    // Both requests have to be with the stub before the pending flags are read, as they come from
    // the client thread.
    settle();
    bool bothPending = false;
    most([&](CNwComponent& c) { bothPending = c.nm.isINICInfoPending() && c.nm.isVersionListPending(); });
    ASSERT_TRUE(bothPending);
    EXPECT_TRUE(nwLog().with("inic:").empty());
    EXPECT_TRUE(nwLog().with("versions:").empty());

    // Five words make 20 bytes instead of the 28 of a full report.
    event(GNalTypes::EVENT_VersionInfo, versionWords({1, 2, 3, 4, 5}));
    // The search text includes the number 171, so this check depends on the exact wording of the
    // message in the system log.
    EXPECT_TRUE(
        fwtest::waitUntil([&] { return fwtest::countSlog(world(), "failed in CGNetworkManagement 171") >= 1; }));
    most([&](CNwComponent& c) { bothPending = c.nm.isINICInfoPending() && c.nm.isVersionListPending(); });
    EXPECT_TRUE(bothPending);

    event(GNalTypes::EVENT_VersionInfo, versionWords(kVersions));
    ASSERT_TRUE(nwLog().waitFor("inic:"));
    ASSERT_TRUE(nwLog().waitFor("versions:"));
    // The words of kVersions arrive as value1, firmwareVersion, value3, configStringVersion,
    // value5, value6 and value7. Hence 0x66, the sixth word, is fourth in the client's line, and
    // 0x1234 has become 34.
    EXPECT_EQ("inic:34 00010203 00000033 00000066 000A0B0C 00000055 00000077", nwLog().with("inic:")[0]);
    // The versions are formed from the lower three bytes of the second and fourth word: 0x00010203
    // becomes 01.02.03 and 0x000A0B0C becomes 0A.0B.0C.
    EXPECT_EQ("versions: [SYS: INIC|01.02.03|1] [SYS: INIC CONFIGSTRING|0A.0B.0C|1]", nwLog().with("versions:")[0]);

    // Answered once: a further event sends nothing.
    event(GNalTypes::EVENT_VersionInfo, versionWords(kVersions));
    settle();
    EXPECT_EQ(1u, nwLog().with("inic:").size());
    EXPECT_EQ(1u, nwLog().with("versions:").size());
}

TEST_F(NetworkManagement, TriggerConfigurationNotOkNeedsTheScanner)
{
    // Without a scanner the request is still answered, with result 0.
    client([](CNwClient& c) { c.getProxy()->requestTriggerConfigurationNotOk(c); });
    ASSERT_TRUE(nwLog().waitFor("trigger:0"));
    CNwScanner scanner;
    // The scanner lives on the test's stack and the network management keeps only a pointer to it,
    // so it is taken out again below before the test ends.
    most([&](CNwComponent& c) { c.nm.setDeviceScanner(&scanner); });
    client([](CNwClient& c) { c.getProxy()->requestTriggerConfigurationNotOk(c); });
    ASSERT_TRUE(nwLog().waitFor("trigger:1"));
    int triggers = 0;
    most(
        [&](CNwComponent& c)
        {
            triggers = scanner.triggers;
            c.nm.setDeviceScanner(nullptr);
        });
    // Exactly one: the request made before the scanner was set is not made up for later.
    EXPECT_EQ(1, triggers);
}

// Only values 0 (active) and 1 (inactive) reach the NAL, as on and off.
TEST_F(NetworkManagement, ExclusiveModeTakesOnlyZeroAndOne)
{
    // The word before it keeps the two texts apart: "mode ACTIVE" does not occur in "mode
    // INACTIVE", although "ACTIVE" alone would.
    char const kActive[] = "Exclusive message transmission mode ACTIVE";
    char const kInactive[] = "Exclusive message transmission mode INACTIVE";
    // The NAL's dispatcher says each change in the system log.
    ASSERT_TRUE(
        fwtest::setTraceLevel("sys_most_mss_NAL", "MsgDispatcher", ZyTraceLevel::ERROR | ZyTraceLevel::WARNING));
    // The two values out of range go first and the valid 0 last. Once the line for 0 is in the
    // log, the earlier requests have been handled too, so the counts after it also speak for them.
    client(
        [](CNwClient& c)
        {
            c.getProxy()->requestSetExclusiveMessageTransmissionMode(2);
            c.getProxy()->requestSetExclusiveMessageTransmissionMode(0xFFFFFFFFu);
            c.getProxy()->requestSetExclusiveMessageTransmissionMode(0);
        });
    ASSERT_TRUE(fwtest::waitUntil([&] { return fwtest::countSlog(world(), kActive) >= 1; }));
    EXPECT_EQ(0, fwtest::countSlog(world(), kInactive));
    client([](CNwClient& c) { c.getProxy()->requestSetExclusiveMessageTransmissionMode(1); });
    ASSERT_TRUE(fwtest::waitUntil([&] { return fwtest::countSlog(world(), kInactive) >= 1; }));
    // Still one after all four requests, so neither 2 nor 0xFFFFFFFF was taken for 0.
    EXPECT_EQ(1, fwtest::countSlog(world(), kActive));

    DSYSMOSTTypes::FBlockKeyVector keys;
    keys.push_back(0x2201);
    keys.push_back(0x52FF);
    client([&](CNwClient& c) { c.getProxy()->requestSetExclusiveMessageTransmissionModeServices(keys); });
    // Waits for the key that was pushed last; the line for 0x2201 is then already there and can be
    // counted at once.
    ASSERT_TRUE(fwtest::waitUntil([&] { return fwtest::countSlog(world(), "service register 0x52FF") >= 1; }));
    EXPECT_EQ(1, fwtest::countSlog(world(), "service register 0x2201"));
}

// One client answers remote DeviceInfo requests: a second registration is
// refused until the first unregisters.
TEST_F(NetworkManagement, OneDeviceInfoGetClient)
{
    auto session = [this]
    {
        // Starts at -2, which differs from the -1 that stands for no session, so a value that was
        // never read cannot pass for it.
        int s = -2;
        most([&](CNwComponent& c) { s = c.nm.getDeviceInfoGetSession(); });
        return s;
    };
    EXPECT_EQ(-1, session());
    // All registrations here come from the same client object. What tells the holders apart is the
    // number passed along.
    client([](CNwClient& c) { c.getProxy()->registerDeviceInfoGetRequest(1); });
    settle();
    int const first = session();
    EXPECT_GT(first, 0);
    client([](CNwClient& c) { c.getProxy()->registerDeviceInfoGetRequest(2); });
    settle();
    EXPECT_EQ(first, session());
    // Unregistering with a number that does not hold the session leaves the session alone.
    client([](CNwClient& c) { c.getProxy()->unregisterDeviceInfoGetRequest(2); });
    settle();
    EXPECT_EQ(first, session());
    client([](CNwClient& c) { c.getProxy()->unregisterDeviceInfoGetRequest(1); });
    settle();
    EXPECT_EQ(-1, session());
    client([](CNwClient& c) { c.getProxy()->registerDeviceInfoGetRequest(3); });
    settle();
    int const second = session();
    EXPECT_GT(second, 0);
    // A freed session number is not handed out again to the next client.
    EXPECT_NE(first, second);
}

// The diagnostics answer the registry, delay and ring-break requests, and
// count coding errors from the NAL's reports.
TEST_F(NetworkManagement, DiagnosisRequestsAndCodingErrors)
{
    client(
        [](CNwClient& c)
        {
            c.getProxy()->requestStoreDefaultCentralRegistry(c);
            c.getProxy()->requestReadDefaultRegistry(c);
            c.getProxy()->requestStatusMostDiagDelay(c);
            c.getProxy()->requestControlRingbreakDiagnostic(c);
        });
    ASSERT_TRUE(nwLog().waitFor("ringbreak"));
    ASSERT_TRUE(nwLog().waitFor("store:0"));
    ASSERT_TRUE(nwLog().waitFor("registry:0"));
    ASSERT_TRUE(nwLog().waitFor("delay:0"));
    bool stored = true;
    most([&](CNwComponent& c) { stored = c.nm.getNetworkMasterDiagnostics().storeDefaultRegistry(); });
    EXPECT_TRUE(stored);

    // Each request has reached the stub before the NAL's next report.
    client([](CNwClient& c) { c.getProxy()->requestStartCodingErrorCounter(60000, 0xFFFFFFFFu); });
    settle();
    event(GNalTypes::EVENT_MostCodingErrors, {0x02, 0x01});
    client([](CNwClient& c) { c.getProxy()->requestGetCodingErrorCounter(); });
    settle();
    event(GNalTypes::EVENT_MostCodingErrors, {0x01, 0x00});
    client([](CNwClient& c) { c.getProxy()->requestStopCodingErrorCounter(); });
    settle();
    event(GNalTypes::EVENT_MostCodingErrors, {0x00, 0x00});
    // Three reports are due, one for each event. The first payload is read low byte first, 0x02 +
    // 0x01 * 256 = 258. The second adds 1 and gives 259, and the last adds nothing but shows the
    // counter stopped.
    ASSERT_TRUE(nwLog().waitFor("coding:", 3));
    EXPECT_EQ((std::vector<std::string>{"coding:1:258", "coding:1:259", "coding:0:259"}), nwLog().with("coding:"));
}

// Without a NetBlock handler a DeviceInfo request is answered with the
// error at once; the communication state is published.
TEST_F(NetworkManagement, DeviceInfoWithoutHandlerAndCommunicationState)
{
    DSYSNetworkManagement::SGetDeviceInfoRequest request;
    request.NetBlockInstance = 2;
    request.DescriptionID = 0x1A5;
    client([&](CNwClient& c) { c.getProxy()->requestGetDeviceInfo(c, request); });
    ASSERT_TRUE(nwLog().waitFor("deviceinfo:"));
    // The instance 2 of the request comes back, while the address is FFFF, the description is FF
    // instead of the requested 0x1A5, and the data is empty.
    EXPECT_EQ("deviceinfo:0 FFFF 02 FF 0", nwLog().with("deviceinfo:")[0]);

    most([](CNwComponent& c) { c.nm.onCommunicationState(1); });
    ASSERT_TRUE(nwLog().waitFor("comm:1"));
    most([](CNwComponent& c) { c.nm.onCommunicationState(0); });
    ASSERT_TRUE(nwLog().waitFor("comm:0"));
}

// The DeviceInfo requests and answers, the client's session, NotOK and
// every NAL event go to the NetBlock handler that the owner made.
TEST_F(NetworkManagementWithNetBlock, HandsTheNetBlockPartsToTheHandler)
{
    DSYSNetworkManagement::SGetDeviceInfoRequest request;
    request.NetBlockInstance = 2;
    request.DescriptionID = 0x1A5;
    DSYSNetworkManagement::SDeviceInfoErrorRequest error;
    error.targetAddress = 0x0102;
    error.instance = 4;
    error.parameter = 9;
    CZyBuffer data;
    tZyUInt8 const bytes[2] = {0xAB, 0xCD};
    // Fills the CZyBuffer from bytes, two of them at offset 0. The size 2 is what the handler's
    // line shows.
    data.copyTo(bytes, 2, 0);
    client(
        [&](CNwClient& c)
        {
            c.getProxy()->requestGetDeviceInfo(c, request);
            c.getProxy()->requestSendDeviceInfo(-1, 0x0101, 3, data);
            c.getProxy()->requestSendDeviceInfoError(error);
            c.getProxy()->registerDeviceInfoGetRequest(1);
            c.getProxy()->unregisterDeviceInfoGetRequest(1);
        });
    // Caused by the last of the five requests. They are handled in the order sent, so the lines of
    // the other four are there as well.
    ASSERT_TRUE(nwLog().waitFor("nb:session -1"));
    std::vector<std::string> parts;
    // The handler also logs every NAL event it is given, and these are left out because they are
    // not answers to the requests.
    for (std::string const& line : nwLog().with("nb:"))
        if (line.rfind("nb:event", 0) != 0)
            parts.push_back(line);
    ASSERT_EQ(5u, parts.size()) << nwLog().text();
    EXPECT_EQ("nb:get 02 A5", parts[0]);
    EXPECT_EQ("nb:send 0101 03 2", parts[1]);
    // The code 7 is not part of the client's request; the network management adds it.
    EXPECT_EQ("nb:error 0102 04 9 7", parts[2]);
    // The number of a new session is not fixed, so the check is only that it is not the -1 for
    // none.
    EXPECT_NE("nb:session -1", parts[3]);
    EXPECT_EQ("nb:session -1", parts[4]);
    // The handler answers later: nothing yet.
    EXPECT_TRUE(nwLog().with("deviceinfo:").empty());

    most([](CNwComponent& c) { c.nm.onCommunicationState(1); });
    // No waiting is needed here: the handler writes its line within the call in the MOST thread,
    // and most() returns after that.
    EXPECT_TRUE(nwLog().with("nb:notok").empty());
    most([](CNwComponent& c) { c.nm.onCommunicationState(0); });
    EXPECT_EQ(1u, nwLog().with("nb:notok").size());

    // 21 is the number under which the handler logs EVENT_NodePosition. Counted beforehand, as the
    // check is for exactly one more.
    std::size_t const events = nwLog().with("nb:event 21").size();
    event(GNalTypes::EVENT_NodePosition, {5});
    EXPECT_EQ(events + 1, nwLog().with("nb:event 21").size());
}

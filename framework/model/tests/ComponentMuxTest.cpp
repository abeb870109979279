// Component muxes of two service threads: creation by the first event,
// parked notification requests, load notifications, controlled
// registrations and destruction.
#include "ModelTestSupport.hpp"

#include <model/ZyComponentLoadNotification.hpp>

#include <transport/ZyDSITables.hpp>

#include <tapclient/ZyTraceScopeDef.hpp>

#include <memory>

using modeltest::CTestComponent;
using modeltest::CTestProxy;
using modeltest::hex;
using modeltest::log;

namespace
{
typedef CZyComponentRegistry::CZyEntry Entry;
// These ids belong to the thread names EvA to EvD, not to the start order: SetUp starts EvC first
// and still asserts that it gets 3. The expected log lines below contain the numbers literally.
unsigned short const A = 1, B = 2, SENDER = 3, ROOT = 4;

// name, address, creator, exported, imported, major, minor, load on
// notification, to be registered, use sender thread, export over TCP
Entry const kEntries[] = {
    {"Alpha.IfOne", CZyComponentAddress(A, 1), 1, false, false, 1, 0, true, true, false, false},
    {"Alpha.IfTwo", CZyComponentAddress(A, 2), 1, false, false, 1, 0, true, true, false, false},
    {"Lazy.IfLazy", CZyComponentAddress(A, 3), 3, false, false, 1, 0, false, true, false, false},
    {"Ctl.IfCtl", CZyComponentAddress(A, 4), 4, true, false, 1, 0, true, false, false, false},
    {"Beta.IfBeta", CZyComponentAddress(B, 1), 1, false, false, 1, 0, true, true, false, false},
    {"Nest.IfNest", CZyComponentAddress(A, 5), 5, false, false, 1, 0, true, true, false, false},
};
// The creator number of an entry is a position in the creator table of the thread in its address.
// (A, 2) has creator 1, so Alpha.IfTwo is built by kCreatorsA[1], the same function that builds
// Alpha.IfOne. The count must follow the size of kEntries.
CZyComponentRegistry const kRegistry(kEntries, 6);

// One component serves two interfaces, so a single call covers both index 1 and index 2 of thread
// A.
CZyComponent* createAlpha()
{
    return new CTestComponent("Alpha", {"IfOne", "IfTwo"});
}
CZyComponent* createLazy()
{
    return new CTestComponent("Lazy", {"IfLazy"});
}
CZyComponent* createCtl()
{
    return new CTestComponent("Ctl", {"IfCtl"});
}
CZyComponent* createBeta()
{
    return new CTestComponent("Beta", {"IfBeta"});
}
// Tries to build another component while it is being built.
CZyComponent* createNest()
{
    // Index 3 has a valid creator, createLazy, so the refusal seen in NoLoadInsideALoad can come
    // only from the load of Nest that is still under way.
    CZyComponentMux::getMux()->loadId(3);
    return new CTestComponent("Nest", {"IfNest"});
}

// Slot 0 and slot 2 are empty because no registry entry of thread A uses them as its creator
// number. The lengths 6 and 2 are repeated by hand in SetUp and must change together with these
// tables.
CZyComponentMux::tCreator const kCreatorsA[] = {nullptr, &createAlpha, nullptr, &createLazy, &createCtl, &createNest};
CZyComponentMux::tCreator const kCreatorsB[] = {nullptr, &createBeta};
ZyApplication::SZyDSIConfig const kConfig = {nullptr, 0, nullptr, 0, SENDER};

// Records what reaches the sender thread and the root thread.
class CRecorder : public IZyProxyConsumer, public IZyComponentConsumer, public IZyComponentLoadNotificationEventConsumer
{
public:
    // The cast drops const because runtime_cast is given a non-const pointer; the event is only
    // read. The result is used directly, so the proxy events sent to this thread have to be
    // service responses.
    void processEvent(CZyProxyEvent const& event) override
    {
        CZyServiceResponseEvent const* const r =
            runtime_cast<CZyServiceResponseEvent>(const_cast<CZyProxyEvent*>(&event));
        // Fields are result type, update id in hex, sequence number and target index. The line
        // "sender:514:fffffffd:1:4" therefore reads as result 514 with sequence number 1 for index
        // 4.
        log().add("sender:" + std::to_string(r->getResultType()) + ":" + hex(r->getUpdateId()) + ":" +
                  std::to_string(r->getResponseSequenceNumber()) + ":" + std::to_string(r->getTarget().getIndex()));
    }
    void clearConsumer(void*) override {}
    void processEvent(CZyComponentEvent const& event) override
    {
        CZyServiceRequestEvent const* const r =
            runtime_cast<CZyServiceRequestEvent>(const_cast<CZyComponentEvent*>(&event));
        // Logs the request type and the thread id of the source, so "senderRequest:3:1" is request
        // type 3 coming from thread A.
        log().add("senderRequest:" + std::to_string(r->getRequestType()) + ":" +
                  std::to_string(event.getSource().getContextID()));
    }
    void processEvent(CZyComponentLoadNotificationEvent const& event) override
    {
        log().add(std::string("loaded ") + event.getInfo().getInterfaceName().getBuffer() + " by " +
                  event.getInfo().getLoadedBy().getBuffer());
    }
};

// Runs two service threads against one registry, plus two plain event threads whose recorders turn
// incoming events into log lines. Tests send events with request() or runIn(), wait until a log
// line shows that the event was handled, and then compare the collected lines.
class ComponentMuxTest : public modeltest::ModelTest
{
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        ASSERT_EQ(SENDER, startEventThread("EvC"));
        ASSERT_EQ(ROOT, startEventThread("EvD"));
        // The recorder is created and registered inside the thread whose events it is to receive,
        // and TearDown destroys it in that same thread.
        runIn(SENDER,
              [this]
              {
                  mSender.reset(new CRecorder);
                  // CRecorder implements several consumer interfaces, so the cast selects the base
                  // that belongs to the class id being registered. The wrong base would hand over
                  // a pointer to a different subobject.
                  CZyEvent::addListener(CZyProxyEvent::sClassID, static_cast<IZyProxyConsumer&>(*mSender));
                  CZyEvent::addListener(CZyComponentEvent::sClassID, static_cast<IZyComponentConsumer&>(*mSender));
              });
        runIn(ROOT,
              [this]
              {
                  mRoot.reset(new CRecorder);
                  CZyComponentLoadNotificationEvent::addListener(*mRoot);
              });
        // Both setups carry an address in thread ROOT, where mRoot listens for load notifications.
        // The recorders are installed before the service threads start, so the first events
        // already find a listener.
        modeltest::SServiceSetup const a = {kCreatorsA, 6, CZyComponentAddress(ROOT, 1), kRegistry, &kConfig};
        modeltest::SServiceSetup const b = {kCreatorsB, 2, CZyComponentAddress(ROOT, 1), kRegistry, &kConfig};
        ASSERT_EQ(A, startServiceThread("EvA", a));
        ASSERT_EQ(B, startServiceThread("EvB", b));
    }

    void TearDown() override
    {
        // The service threads end first, since they still send to the recorders while running.
        // Thread A may already have been joined by the test body, as in the destruction test.
        joinServiceThread(B);
        joinServiceThread(A);
        runIn(SENDER, [this] { mSender.reset(); });
        runIn(ROOT, [this] { mRoot.reset(); });
        ModelTest::TearDown();
    }

    // Sends a request from thread B's start-up code (no component).
    void request(ZyServices::RequestType kind, CZyComponentAddress const& target, unsigned int updateId)
    {
        // runIn has to return after the lambda has run, because many tests read captured locals on
        // the next line. The arguments are captured by value here.
        runIn(B,
              [=]
              {
                  CZyServiceProxyInfo const info(CZyProxyAddress(B, 0), target);
                  (new CZyServiceRequestEvent(info, kind, updateId, 0))->send();
              });
    }

    // The fixture owns both recorders, but they are created and reset only through runIn on their
    // own threads.
    std::unique_ptr<CRecorder> mSender;
    std::unique_ptr<CRecorder> mRoot;
};
} // namespace

// Lazy.IfLazy is the entry whose "load on notification" switch is false, so notification requests
// alone must not create its component.
TEST_F(ComponentMuxTest, NotifyRequestsParkAndGoFirst)
{
    for (unsigned int id = 1; id <= 3; ++id)
    {
        request(ZyServices::REQUEST_NOTIFY, CZyComponentAddress(A, 3), id);
    }
    // A later event of the same sender has passed the thread: nothing created.
    request(ZyServices::REQUEST, CZyComponentAddress(A, 1), 0x10);
    // Waiting for IfOne replaces a sleep: thread B sent this request after the three
    // notifications, so once it is logged they have been handled too and the check for "create
    // Lazy" means something.
    ASSERT_TRUE(log().waitFor("IfOne:"));
    EXPECT_TRUE(log().with("create Lazy").empty());
    // An ordinary request does create the component. The parked requests are then delivered in
    // arrival order ahead of it: ids 1, 2 and 3 as type 257, followed by id 20 (hex) as type 256.
    request(ZyServices::REQUEST, CZyComponentAddress(A, 3), 0x20);
    ASSERT_TRUE(log().waitFor("IfLazy:", 4));
    EXPECT_EQ(std::vector<std::string>({"IfLazy:257:1", "IfLazy:257:2", "IfLazy:257:3", "IfLazy:256:20"}),
              log().with("IfLazy:"));
    EXPECT_EQ(1u, log().with("create Lazy").size());
}

TEST_F(ComponentMuxTest, LoadNotificationsNameInterfaceAndCause)
{
    // Beta is created by thread B's own code and then sends to Alpha.
    request(ZyServices::REQUEST, CZyComponentAddress(B, 1), 0x77);
    // The request enters Beta with id 0x77 and reaches Alpha as 78, so this line proves that the
    // forwarded request arrived and not the original one.
    ASSERT_TRUE(log().waitFor("IfOne:256:78"));
    ASSERT_TRUE(log().waitFor("loaded ", 3));
    // The cause is the component whose code sent the triggering event. Alpha is loaded once but is
    // reported once for each of its two interfaces, both with Beta.IfBeta as the cause.
    EXPECT_EQ(std::vector<std::string>({"loaded Beta.IfBeta by OrvexV2", "loaded Alpha.IfOne by Beta.IfBeta",
                                        "loaded Alpha.IfTwo by Beta.IfBeta"}),
              log().with("loaded "));
    // activeComponent: the index being loaded inside a stub constructor.
    EXPECT_EQ(std::vector<std::string>({"active IfBeta 1", "active IfOne 1", "active IfTwo 1"}), log().with("active "));
    // Expected values are -1 in a thread that has a mux but no load running, and -2 in threads
    // without a mux, such as SENDER and the test's own thread.
    int outside = 0;
    runIn(A, [&] { outside = CZyComponentMux::activeComponent(); });
    EXPECT_EQ(-1, outside);
    runIn(SENDER, [&] { outside = CZyComponentMux::activeComponent(); });
    EXPECT_EQ(-2, outside);
    EXPECT_EQ(-2, CZyComponentMux::activeComponent());
}

TEST_F(ComponentMuxTest, MisroutedAndIndexZeroEventsAreDropped)
{
    // Sending this event would route it to thread B. Calling processEvent directly puts an event
    // addressed to B into the mux of A; it lives on the stack because it is not sent.
    runIn(A,
          []
          {
              CZyServiceRequestEvent e(CZyServiceProxyInfo(CZyProxyAddress(A, 0), CZyComponentAddress(B, 1)), 5);
              CZyComponentMux::getMux()->processEvent(e);
          });
    int const misrouted = fwtest::countSlog(world(), "Got CZyServiceRequestEvent with invalid destination address "
                                                     "from ??? in Thread ??? in Process ???");
    EXPECT_GE(misrouted, 1);
    request(ZyServices::REQUEST, CZyComponentAddress(A, 0), 1);
    request(ZyServices::REQUEST, CZyComponentAddress(A, 1), 2);
    // Index 1 is requested after index 0 by the same sender, so this line also shows that the
    // index-0 event has been dealt with.
    ASSERT_TRUE(log().waitFor("IfOne:256:2"));
    EXPECT_TRUE(log().with("create Beta").empty());
    // The exact list shows that neither dropped event created a component: Alpha comes from the
    // valid request alone.
    EXPECT_EQ(std::vector<std::string>({"create Alpha"}), log().with("create "));
    // The index-0 event raised no assertion of its own.
    EXPECT_EQ(1, fwtest::countSlog(world(), "failed in CZyComponentMux"));
}

TEST_F(ComponentMuxTest, NoLoadInsideALoad)
{
    request(ZyServices::REQUEST, CZyComponentAddress(A, 5), 1);
    // The refused inner load does not spoil the outer one: Nest is completed and still receives
    // the request that caused its creation.
    ASSERT_TRUE(log().waitFor("IfNest:256:1"));
    EXPECT_EQ(std::vector<std::string>({"create Nest"}), log().with("create "));
    EXPECT_EQ(1, fwtest::countSlog(world(), "loadId: load under way or no creator\" failed in CZyComponentMux"));
    unsigned short sender = 0;
    // The flags start with the opposite of the expected values, so a query that did not run would
    // be noticed.
    bool isSender = false, viaSender = true;
    runIn(A,
          [&]
          {
              sender = CZyComponentMux::getDSISenderThreadID();
              isSender = CZyComponentMux::isDSISenderThread(SENDER);
              viaSender = CZyComponentMux::useDSISenderThread(CZyComponentAddress(A, 1));
          });
    EXPECT_EQ(SENDER, sender);
    EXPECT_TRUE(isSender);
    EXPECT_FALSE(viaSender);
    // The test's own thread has no mux and so no configuration to read; it gets 32767 instead of
    // the configured SENDER.
    EXPECT_EQ(32767, CZyComponentMux::getDSISenderThreadID());
}

TEST_F(ComponentMuxTest, ControlledInterfaceReportsEachSwitchOnce)
{
    CZyProxyAddress proxy;
    // The first proxy of thread B must get index 0, since the expected address is (B, 0) and
    // connect() uses that address as the source of its requests.
    runIn(B, [&] { proxy = CZyProxyMux::registerProxy(*new CTestProxy("p"), "Ctl.IfCtl"); });
    ASSERT_TRUE(proxy == CZyProxyAddress(B, 0));
    // A connect request alone does not create a controlled interface's component.
    auto connect = [&]
    {
        runIn(B,
              [&]
              {
                  CZyServiceProxyInfo const info(proxy, CZyComponentAddress(A, 4));
                  (new CZyServiceRequestEvent(info, ZyServices::REQUEST_CONNECT, 0, 0))->send();
              });
    };
    request(ZyServices::REQUEST, CZyComponentAddress(A, 4), 1);
    ASSERT_TRUE(log().waitFor("IfCtl:256:1"));
    // Two connects check that repeated requests reach the component twice ("IfCtl:1:0") while the
    // proxy gets the "unregistered" answer, 515, just once.
    connect();
    connect();
    ASSERT_TRUE(log().waitFor("IfCtl:1:0", 2));
    ASSERT_TRUE(log().waitFor("p:"));
    bool before = true;
    runIn(A,
          [&]
          {
              // Read before the switch: the registry entry has "to be registered" false, so the
              // interface starts as unregistered.
              before = CZyComponentMux::getInterfaceRegistrationStatus(4);
              // The second call repeats the current state and must cause no further report, which
              // is why 514 appears once for the proxy and once for the sender thread.
              CZyComponentMux::setInterfaceRegistration(4, true);
              CZyComponentMux::setInterfaceRegistration(4, true);
              CZyComponentMux::startConnectSB();
          });
    EXPECT_FALSE(before);
    // The three lines are written by different threads, so each has to be awaited before the lists
    // are compared.
    ASSERT_TRUE(log().waitFor("p:", 2));
    ASSERT_TRUE(log().waitFor("sender:"));
    ASSERT_TRUE(log().waitFor("senderRequest:"));
    // Answered once as unregistered, then told once of the switch.
    EXPECT_EQ(std::vector<std::string>({"p:515:fffffffd:0", "p:514:fffffffd:0"}), log().with("p:"));
    // The sender thread: proxy index = interface index, sequence = caller.
    EXPECT_EQ(std::vector<std::string>({"sender:514:fffffffd:1:4"}), log().with("sender:"));
    EXPECT_EQ(std::vector<std::string>({"senderRequest:3:1"}), log().with("senderRequest:"));
    runIn(A, [&] { before = CZyComponentMux::getInterfaceRegistrationStatus(4); });
    EXPECT_TRUE(before);
}

TEST_F(ComponentMuxTest, DestructionInDescendingOrderWithBothConfigurationDestructors)
{
    // Creates components at indices 1, 3 and 4 in ascending order, so that descending destruction
    // differs from creation order. Waiting for the last request ensures all three exist before the
    // join.
    request(ZyServices::REQUEST, CZyComponentAddress(A, 1), 1);
    request(ZyServices::REQUEST, CZyComponentAddress(A, 3), 2);
    request(ZyServices::REQUEST, CZyComponentAddress(A, 4), 3);
    ASSERT_TRUE(log().waitFor("IfCtl:"));
    joinServiceThread(A);
    std::vector<std::string> teardown;
    // Keeps only teardown lines; the lengths 8, 7 and 6 are those of the prefixes with their
    // trailing space.
    for (std::string const& line : log().snapshot())
    {
        if (line.compare(0, 8, "destroy ") == 0 || line.compare(0, 7, "config ") == 0 ||
            line.compare(0, 6, "array ") == 0)
        {
            teardown.push_back(line);
        }
    }
    // Alpha holds indices 1 and 2 but is destroyed once. For each component the object goes first,
    // then its configuration, then the array.
    EXPECT_EQ(std::vector<std::string>({"destroy Ctl", "config Ctl", "array Ctl", "destroy Lazy", "config Lazy",
                                        "array Lazy", "destroy Alpha", "config Alpha", "array Alpha"}),
              teardown);
}

TEST_F(ComponentMuxTest, ReferenceOfAnotherThreadIsRefused)
{
    modeltest::enableTrace("sys_orvex_comm_component_CZyComponent_CZyComponentReferenceSingleton",
                           "setComponentReference", ZyTraceLevel::WARNING);
    std::uint32_t kept = 0;
    runIn(A,
          [&]
          {
              // A reference holds the component index in the upper 16 bits and the thread id in
              // the lower 16. The first value, 0x00030001, fits thread A and is stored; the
              // second, 0x00010002, names thread B and is refused, leaving the first in place.
              CZyComponentReferenceSingleton::setComponentReference((3u << 16) | A);
              CZyComponentReferenceSingleton::setComponentReference((1u << 16) | B);
              kept = CZyComponent::getCurrentComponentReference();
          });
    EXPECT_EQ((3u << 16) | A, kept);
    EXPECT_EQ(1, fwtest::countSlog(world(), "Component running in wrong thread. Component name is "
                                            "NoComponentInfoAvailable"));
    // Switches the trace scope back to 0 so that the raised level does not carry over into later
    // tests.
    modeltest::enableTrace("sys_orvex_comm_component_CZyComponent_CZyComponentReferenceSingleton",
                           "setComponentReference", 0);
}

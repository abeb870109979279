// The NAL in one framework process: its thread on a channel of its own, the
// events and message batches it raises to the thread that built it, the
// operations without a NetServices back end. Traces go to the node's system
// log, where the tests read them.
#include <most/GQNXNal.hpp>
#include <most/GQNXNalJobs.hpp>

#include <most/test/InNalThread.hpp>

#include <devsim/test/Host.hpp>

#include <plat/fd.h>
#include <plat/test/IpcLinks.hpp>

#include <testkit/FrameworkTest.hpp>

#include <runtime/ZyComponentReference.hpp>

#include <tapclient/ZyTraceScopeDef.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{
// One recorded event, with its data copied out, because the event is only lent to the handler and
// the test thread compares the bytes later.
struct SEvent
{
    tZyUInt32 type;
    std::vector<tZyUInt8> data;
    tZyUInt32 status;
};

// Recorder for both kinds of NAL event. The handlers write and the test thread polls, so mLock
// guards both lists. Nothing is ever removed: counts and indexes run on through a test, also
// across stop() and a second start(). That is why tests wait for totals such as seen + 1, not for
// 1 again.
class CNalEvents : public IGNalEventConsumer, public IGNalMessageEventConsumer
{
public:
    void processEvent(CGNalEvent const& event) override
    {
        CZyByteStream const& s = event.getEventData().getData();
        std::lock_guard<std::mutex> lock(mLock);
        // The values stand in the field order of SEvent: type, data, status. Reordering the struct
        // without this line would mix up type and status, which have the same type.
        events.push_back({event.getEventData().getType(),
                          std::vector<tZyUInt8>(s.getData(), s.getData() + s.getLength()),
                          event.getEventData().getStatus()});
    }
    void processEvent(CGNalMessageEvent const& event) override
    {
        // The messages are copied before the lock is taken, and each event keeps a vector of its
        // own. So a test can tell one batch of three messages from three batches of one.
        std::vector<DSYSMOSTTypes::MessageType> batch;
        for (CGMOSTRXMessage const* m : event.getMessages())
            batch.push_back(m->getMessage());
        std::lock_guard<std::mutex> lock(mLock);
        batches.push_back(batch);
    }
    // Returns copies and leaves the events in place, so a second call gives the same ones again.
    // Index 0 is the first event of this type since SetUp, not the latest.
    std::vector<SEvent> take(tZyUInt32 type)
    {
        std::lock_guard<std::mutex> lock(mLock);
        std::vector<SEvent> out;
        for (SEvent const& e : events)
            if (e.type == type)
                out.push_back(e);
        return out;
    }
    size_t count(tZyUInt32 type) { return take(type).size(); }
    // Copies the whole list under the lock, so the caller can index it while further batches
    // arrive. Like take(), it removes nothing.
    std::vector<std::vector<DSYSMOSTTypes::MessageType>> takeBatches()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return batches;
    }

private:
    std::mutex mLock;
    std::vector<SEvent> events;
    std::vector<std::vector<DSYSMOSTTypes::MessageType>> batches;
};

// Fixture that keeps bringing up the framework apart from building the NAL. SetUp does not call
// start(), so a test can first fill in mConfig. A test may also call stop(), change mConfig and
// call start() again; the event log stays the same object throughout.
class QnxNal : public fwtest::FrameworkTest
{
protected:
    void SetUp() override
    {
        std::vector<fwtest::SThreadRow> rows = defaultRows();
        // The row for NalThread is added before bringUp() gets the table; the NAL's thread runs
        // under this name.
        rows.push_back({"NalThread", 20, fwtest::defaultParam(), ""});
        bringUp(rows);
        mThread = startEventThread("EvA");
        ASSERT_NE(32767, mThread);
        // The tests look for NAL messages and warnings in the system log, so these levels are
        // switched on before any NAL exists. TearDown sets them back to 0 for the next test.
        fwtest::setTraceLevels("sys_most_nal_CGQNXNal",
                               ZyTraceLevel::ERROR | ZyTraceLevel::WARNING | ZyTraceLevel::MESSAGE);
        runIn(mThread,
              [&]
              {
                  // The thread id goes into the low 16 bits and 1 above it: thread 5 would give
                  // 0x10005. It is set before the listeners are added in the same thread, which is
                  // also the thread that start() builds the NAL in.
                  CZyComponentReferenceSingleton::setComponentReference((1u << 16) | mThread);
                  mEventLog.reset(new CNalEvents());
                  CGNalEvent::addListener(*mEventLog);
                  CGNalMessageEvent::addListener(*mEventLog);
              });
        // Tests start without a resource table. One that needs resources calls
        // writeResourceTable() ahead of start(), which passes mConfig to the NAL's constructor.
        mConfig.resourceTable.clear();
    }
    void TearDown() override
    {
        // The NAL goes first, while its listeners still exist, so that events raised during its
        // shutdown still find their receiver.
        stop();
        runIn(mThread,
              [&]
              {
                  // Both listeners are taken out before reset() destroys the object they refer to,
                  // and in the thread that added them. In another order the next event would reach
                  // a deleted object.
                  CGNalEvent::removeListener(*mEventLog);
                  CGNalMessageEvent::removeListener(*mEventLog);
                  mEventLog.reset();
              });
        fwtest::setTraceLevels("sys_most_nal_", 0);
        fwtest::FrameworkTest::TearDown();
    }
    // Builds the three objects in order of dependence: the connection needs a created channel to
    // attach to, and the NAL gets the connection as a plain pointer. It all happens in the event
    // thread, because the NAL raises its events to the thread that built it.
    void start()
    {
        runIn(mThread,
              [&]
              {
                  mChannel.reset(new CGQNXChannel(false));
                  mChannel->create();
                  mConnection.reset(new CGQNXConnection());
                  mConnection->attach(*mChannel);
                  mNal.reset(new CGQNXNal(mConfig, mConnection.get()));
              });
    }
    // Takes down what start() built, in reverse, as the NAL works on a connection it does not own.
    // Resetting an empty pointer does nothing, so TearDown may call this again after a test has
    // stopped the NAL itself, or when it never started one.
    void stop()
    {
        runIn(mThread,
              [&]
              {
                  mNal.reset();
                  mConnection.reset();
                  mChannel.reset();
              });
    }
    // Runs fn in NalThread, where the NAL's state lives, and waits for it.
    void inNal(std::function<void()> fn) { ASSERT_TRUE(mosttest::inNalThread(*mNal, fn)); }
    void event(tZyUInt32 type, std::vector<tZyUInt8> data)
    {
        // inNal() waits for the function, so the pointer into data stays valid for the whole call.
        // Two event() calls in a row are handled in that order, and a getter read after event()
        // sees its effect: after EVENT_NetOn, getNetworkState() gives 4.
        inNal([&] { mNal->onNsSetEvent(type, static_cast<tZyUInt32>(data.size()), data.data()); });
    }
    // The NAL's resource table on the node.
    void writeResourceTable(char const* text)
    {
        // The file is written through the test host's path of the node's root directory, while
        // mConfig gets the path as the node sees it, /etc/most/resources.conf.
        std::string const dir = world().fsRoot("local") + "/etc/most";
        ASSERT_EQ(0, system(("mkdir -p " + dir).c_str()));
        FILE* f = fopen((dir + "/resources.conf").c_str(), "w");
        ASSERT_NE(nullptr, f);
        fputs(text, f);
        fclose(f);
        mConfig.resourceTable = "/etc/most/resources.conf";
    }
    // Waits for at least count lines with the text. The log grows through the whole test, so a
    // line from an earlier step counts too. Where the exact number matters, the test calls
    // countSlog() afterwards.
    bool waitSlog(std::string const& needle, int count = 1)
    {
        return fwtest::waitUntil([&] { return fwtest::countSlog(world(), needle) >= count; });
    }

    unsigned short mThread = 32767;
    std::unique_ptr<CNalEvents> mEventLog;
    CGQNXNalConfig mConfig;
    // Declared in building order. C++ destroys members in reverse, so even without stop() the NAL
    // would go before its connection, and the connection before its channel.
    std::unique_ptr<CGQNXChannel> mChannel;
    std::unique_ptr<CGQNXConnection> mConnection;
    std::unique_ptr<CGQNXNal> mNal;
};

// A message to FBlock 0x22, instance 1, which is key 0x2201 in the route and FBlock tests. A test
// that needs another block or transmission type overwrites the field afterwards.
DSYSMOSTTypes::MessageType message(tZyUInt16 target, tZyUInt16 source, tZyUInt16 function, tZyUInt8 opType,
                                   std::vector<tZyUInt8> payload)
{
    DSYSMOSTTypes::MessageType m;
    m.targetAddress = target;
    m.sourceAddress = source;
    m.fblockID = 0x22;
    m.instanceID = 1;
    m.functionID = function;
    m.opType = opType;
    // An empty vector may return a null data pointer, so copyTo() is skipped and the payload stays
    // as it was constructed.
    if (!payload.empty())
        m.payload.copyTo(payload.data(), static_cast<unsigned>(payload.size()), 0);
    return m;
}

// Turns a buffer into a vector, which gtest can compare by content and print when it differs.
std::vector<tZyUInt8> bytes(CZyBuffer const& b)
{
    return std::vector<tZyUInt8>(b.getData(), b.getData() + b.getSize());
}

// Runs the NAL's operations with no back end configured. Starting still has to be answered with
// EVENT_NetReady, the error getters give 255, and the network calls must neither crash nor leave a
// job behind.
TEST_F(QnxNal, WithoutABackEndTheNullBranchesAreTaken)
{
    start();
    ASSERT_EQ(nullptr, mNal->getNetServices());
    EXPECT_EQ(0u, mNal->initNetServices(2));
    ASSERT_TRUE(fwtest::waitUntil([&] { return mEventLog->count(GNalTypes::EVENT_NetReady) == 1; }));
    // The 2 passed to initNetServices() is not taken over as the own subnet here. Over the
    // simulated INIC the same call leaves getOwnSubnetID() at 2.
    EXPECT_EQ(0, mNal->getOwnSubnetID());
    EXPECT_EQ(255, mNal->getSourceInitError(1, 2));
    EXPECT_EQ(255, mNal->getSourceDeInitError(1, 2));
    EXPECT_EQ(255, mNal->getSinkInitError(1, 2));
    EXPECT_EQ(255, mNal->getSinkDeInitError(1, 2));
    mNal->startNetwork(2, 0);
    mNal->shutdownNetwork();
    mNal->stopNetServices();
    mNal->readCodingErrors();
    mNal->setConfigurationStatus(1);
    // An empty function serves as a barrier: inNal() returns once NalThread has run it, so the
    // calls above have had their turn before the checks that nothing was queued or raised. Other
    // tests use it the same way before they check that something did not happen.
    inNal([] {});
    EXPECT_EQ(0u, mNal->getJobCount());
    EXPECT_EQ(0u, mEventLog->count(GNalTypes::EVENT_StopNetservices));

    CGFBlockEntryTable registry;
    registry.insert(SFBlockEntry(SFBlockEntry::NO_CLIENT, 0x2201, 0x0105, 1));
    mNal->queueDeviceRegistry(registry);
    ASSERT_TRUE(waitSlog("processDeviceRegistry:mpNsInstance is NULL!!!!"));
    // The registry reaches the packetizer even though the step for the NetServices was skipped. It
    // is read in NalThread, after the log line has shown that the job ran.
    inNal([&] { EXPECT_EQ(1, mNal->getPacketizer().getRegistry().size()); });
    // The 2 s timer fires at once and is counted in the first statistics line.
    EXPECT_TRUE(waitSlog(",NST=1,"));
}

// No NAL is started, so no thread changes the static counters between setting and printing them.
// 501 and 500 lie on either side of the limit: 501 is marked as high load and 500 is not.
TEST_F(QnxNal, StatisticsMarkHighLoadAbove500PulsesASecond)
{
    for (tZyUInt32 cnt : {501u, 500u})
    {
        CGQNXNal::sCounters[CGQNXNal::C_CNT] = cnt;
        CGQNXNal::sCounters[CGQNXNal::C_NST] = 7;
        CGQNXNal::traceStatistics();
    }
    EXPECT_EQ(1, fwtest::countSlog(world(), "[NAL] Pulse Stat (HIGH LOAD !!!): Cnt=501,"));
    EXPECT_EQ(1, fwtest::countSlog(world(), "[NAL] Pulse Stat: Cnt=500,IpcDev=0,ProcMgr=0,SrvPulse=0,NST=7,"));
    // The loop sets this counter to 7 each time, so a 0 here shows that traceStatistics() clears
    // the counters after printing them.
    EXPECT_EQ(0u, CGQNXNal::sCounters[CGQNXNal::C_NST].load());
}

TEST_F(QnxNal, EventsOfTheNetworkSide)
{
    // 255 means that no boundary is requested, so the EVENT_NetOn below must not bring an
    // EVENT_SetBoundaryComplete. The next test requests 0x30 and does get one.
    mConfig.boundary = 255;
    start();
    // Kept inside the NAL; the next forwarded one shows they went nowhere.
    event(GNalTypes::EVENT_MostMsgACK, {});
    event(GNalTypes::EVENT_SourceDrop, {1});
    event(GNalTypes::EVENT_MostMsgNotACK, {});
    ASSERT_TRUE(fwtest::waitUntil([&] { return mEventLog->count(GNalTypes::EVENT_MostMsgNotACK) == 1; }));
    EXPECT_EQ(0u, mEventLog->count(GNalTypes::EVENT_MostMsgACK));
    EXPECT_EQ(0u, mEventLog->count(GNalTypes::EVENT_SourceDrop));

    // Byte 1 is the node position and byte 2 the boundary, so {3, 2, 0x3C} gives position 2 and
    // boundary 0x3C. The first byte is not checked here.
    event(GNalTypes::EVENT_NetOn, {3, 2, 0x3C});
    ASSERT_TRUE(fwtest::waitUntil([&] { return mEventLog->count(GNalTypes::EVENT_NetOn) == 1; }));
    EXPECT_EQ(4u, mNal->getNetworkState());
    EXPECT_EQ(2, mNal->getNodePosition());
    EXPECT_EQ(0x3C, mNal->getCurrentBoundary());
    EXPECT_EQ(0u, mEventLog->count(GNalTypes::EVENT_SetBoundaryComplete)) << "requested boundary 255 is none";
    // The address comes high byte first: 0x01, 0x05 is 0x0105. The NAL and its dispatcher each
    // give out the address, so both are checked.
    event(GNalTypes::EVENT_DeviceIDChanged, {0x01, 0x05});
    EXPECT_EQ(0x0105, mNal->getOwnDeviceAddress());
    EXPECT_EQ(0x0105, mNal->getDispatcher().getOwnDeviceAddress());
    event(GNalTypes::EVENT_NetOff, {});
    EXPECT_EQ(5u, mNal->getNetworkState());

    // Setting the current boundary answers at once and queues nothing.
    runIn(mThread, [&] { mNal->setBoundary(0x3C); });
    ASSERT_TRUE(fwtest::waitUntil([&] { return mEventLog->count(GNalTypes::EVENT_SetBoundaryComplete) == 1; }));
    std::vector<SEvent> done = mEventLog->take(GNalTypes::EVENT_SetBoundaryComplete);
    EXPECT_EQ(std::vector<tZyUInt8>{0}, done[0].data);
    EXPECT_EQ(0u, mNal->getJobCount());
    // A boundary that is already set does not become a request: the requested one still reads 255,
    // as configured.
    EXPECT_EQ(255, mNal->getRequestedBoundary());
}

TEST_F(QnxNal, NetOnWithTheRequestedBoundaryAnswersIt)
{
    // The requested boundary equals the one that the network reports, so EVENT_NetOn itself
    // completes the request, with the single result byte 0.
    mConfig.boundary = 0x30;
    start();
    event(GNalTypes::EVENT_NetOn, {3, 0, 0x30});
    ASSERT_TRUE(fwtest::waitUntil([&] { return mEventLog->count(GNalTypes::EVENT_SetBoundaryComplete) == 1; }));
    EXPECT_EQ(std::vector<tZyUInt8>{0}, mEventLog->take(GNalTypes::EVENT_SetBoundaryComplete)[0].data);
}

TEST_F(QnxNal, ReceiveBatchesOfOneAndOfThree)
{
    start();
    // The message is created with new and handed over; the test does not delete it. With the
    // default batch size one message makes a batch at once, so the batch timer is not left
    // running.
    inNal([&] { mNal->processMessage(new DSYSMOSTTypes::MessageType(message(0x2001, 0x2002, 0x100, 1, {}))); });
    ASSERT_TRUE(fwtest::waitUntil([&] { return mEventLog->takeBatches().size() == 1; }));
    EXPECT_EQ(1u, mEventLog->takeBatches()[0].size());
    EXPECT_FALSE(mNal->getRxBatchTimer().isRunning());
    stop();

    // With a batch size of 3, a single message has to wait for the 20 ms timer. Its batch is the
    // second in the log, because the one from the first NAL is still there.
    mConfig.rxBatchSize = 3;
    mConfig.rxBatchTimeMs = 20;
    start();
    inNal([&] { mNal->processMessage(new DSYSMOSTTypes::MessageType(message(0x2001, 0x2002, 0x100, 1, {}))); });
    ASSERT_TRUE(fwtest::waitUntil([&] { return mEventLog->takeBatches().size() == 2; })) << "the timer flushes one";
    EXPECT_EQ(1u, mEventLog->takeBatches()[1].size());
    inNal(
        [&]
        {
            // All three are passed in within one function, so NalThread cannot handle a timer
            // pulse between them. The third fills the batch, which comes out whole and in order:
            // index 2 holds function 0x103.
            for (tZyUInt16 f : {0x101, 0x102, 0x103})
                mNal->processMessage(new DSYSMOSTTypes::MessageType(message(0x2001, 0x2002, f, 1, {})));
        });
    ASSERT_TRUE(fwtest::waitUntil([&] { return mEventLog->takeBatches().size() == 3; }));
    ASSERT_EQ(3u, mEventLog->takeBatches()[2].size());
    EXPECT_EQ(0x103, mEventLog->takeBatches()[2][2].functionID);
}

TEST_F(QnxNal, SubnetRegistration)
{
    // A configured target subnet creates the socket IPC when the NAL is built. With 0xFFFF there
    // is none at first, and registerSubnet(0xFFFF, ...) creates it later, which the log line
    // shows.
    mConfig.sipcSubnetTarget = 0x1000;
    start();
    ASSERT_TRUE(mNal->hasSocketIpc());
    stop();
    mConfig.sipcSubnetTarget = 0xFFFF;
    start();
    mNal->registerSubnet(0xFFFF, 3, 4);
    ASSERT_TRUE(waitSlog("MSS::NAL registerSubnet subnetAddress=0xFFFF, clientID=3, instanciate SIPC"));
    // Client id 0 enters the NAL itself as the sink for 0x5000 and raises no event. Had it raised
    // one, that would be element 0 below and would not match the data for 0x3000.
    mNal->registerSubnet(0x5000, 0, 9);
    mNal->registerSubnet(0x3000, 0x105, 0x01020304);
    ASSERT_TRUE(fwtest::waitUntil([&] { return mEventLog->count(GNalTypes::EVENT_SubnetRegistered) == 1; }));
    // Client ids travel in one byte.
    std::vector<tZyUInt8> const expected = {0x30, 0x00, 0x00, 0x00, 0x00, 0x05, 0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(expected, mEventLog->take(GNalTypes::EVENT_SubnetRegistered)[0].data);
    // The table holds pointers to the interface, so the NAL is cast to it before comparing. With
    // several base classes, the address of a base can differ from that of the object.
    inNal([&]
          { EXPECT_EQ(static_cast<IGNalMsgSink*>(mNal.get()), mNal->getDispatcher().getSinkTable().find(0x5000)); });
}

TEST_F(QnxNal, IpcMessagesAreFilteredAndRewritten)
{
    // One message from the IPC decoder and what should become of it. The expected source and
    // payload are looked at only when kept is true.
    struct SCase
    {
        char const* what;
        tZyUInt8 ownSubnet;
        bool rewriting;
        DSYSMOSTTypes::MessageType in;
        bool kept;
        tZyUInt16 source;
        std::vector<tZyUInt8> payload;
    };
    // The subnet is the top four bits of an address. With own subnet 2, source 0x2101 is dropped
    // as the NAL's own, 0x0101 becomes 0x2101 and 0x3101 stays. In payloads an address byte gets
    // the subnet only if its high nibble is 0: 0x01 becomes 0x21 and 0x31 stays. Address rewriting
    // turns 0x03 into 0x23 for function 0x101 with operation 2, but leaves function 0x103 and
    // operation 1 alone.
    std::vector<SCase> const cases = {
        {"own subnet dropped", 2, false, message(0x2001, 0x2101, 0x200, 0xC, {}), false, 0, {}},
        {"own subnet 0 drops nothing", 0, false, message(0x2001, 0x2101, 0x200, 0xC, {}), true, 0x2101, {}},
        {"own subnet 0 rewrites nothing", 0, true, message(0x2001, 0x0101, 0x101, 2, {0x03}), true, 0x0101, {0x03}},
        {"source gets the subnet", 2, false, message(0x2001, 0x0101, 0x200, 0xC, {}), true, 0x2101, {}},
        {"source with a subnet stays", 2, false, message(0x2001, 0x3101, 0x200, 0xC, {}), true, 0x3101, {}},
        {"source 0 stays", 2, false, message(0x2001, 0x0000, 0x200, 0xC, {}), true, 0x0000, {}},
        {"notification address",
         2,
         false,
         message(0x2001, 0x0101, 0x001, 0, {0, 0x01, 0x05}),
         true,
         0x2101,
         {0, 0x21, 0x05}},
        {"notification address with subnet",
         2,
         false,
         message(0x2001, 0x0101, 0x001, 0, {0, 0x31, 0x05}),
         true,
         0x2101,
         {0, 0x31, 0x05}},
        {"address rewriting", 2, true, message(0x2001, 0x0101, 0x101, 2, {0x03, 0x07}), true, 0x2101, {0x23, 0x07}},
        {"address rewriting off", 2, false, message(0x2001, 0x0101, 0x101, 2, {0x03}), true, 0x2101, {0x03}},
        {"high nibble set", 2, true, message(0x2001, 0x0101, 0x112, 2, {0x13}), true, 0x2101, {0x13}},
        {"other function", 2, true, message(0x2001, 0x0101, 0x103, 2, {0x03}), true, 0x2101, {0x03}},
        {"other operation", 2, true, message(0x2001, 0x0101, 0x101, 1, {0x03}), true, 0x2101, {0x03}},
    };
    // Number of batches so far. The event log outlives the NAL of each case, so the next kept
    // message is found at this index.
    size_t seen = 0;
    for (SCase const& c : cases)
    {
        SCOPED_TRACE(c.what);
        mConfig.addressRewriting = c.rewriting;
        start();
        inNal(
            [&]
            {
                // The own subnet is set in NalThread right before the message. The decoder's
                // callback is then called directly, so the test needs no IPC device.
                mNal->setOwnSubnetID(c.ownSubnet);
                mNal->onIpcDecoderMessageReceived(CGMOSTRXMessage(c.in));
            });
        if (c.kept)
        {
            ASSERT_TRUE(fwtest::waitUntil([&] { return mEventLog->takeBatches().size() == seen + 1; }));
            DSYSMOSTTypes::MessageType const m = mEventLog->takeBatches()[seen][0];
            EXPECT_EQ(c.source, m.sourceAddress);
            EXPECT_EQ(c.payload, bytes(m.payload));
            ++seen;
        }
        else
        {
            // The log line shows that the message has been handled; after that, an unchanged
            // number of batches means it was dropped. Just one case is dropped, so the line cannot
            // come from an earlier one.
            EXPECT_TRUE(waitSlog("(own subnet - msg discarded)"));
            EXPECT_EQ(seen, mEventLog->takeBatches().size());
        }
        stop();
    }
}

TEST_F(QnxNal, ResourceCompletionsOfTheOtherProcessor)
{
    start();
    inNal(
        [&]
        {
            // The other processor answers with names, while the events carry ids. These entries
            // let the NAL translate back: SINK is 0x11223344 and SRC is 0x55.
            mNal->getResManager().addResourceName(0x11223344, "SINK", 1);
            mNal->getResManager().addResourceName(0x55, "SRC", 2);
        });
    std::vector<tZyUInt8> const init = {'S', 'I', 'N', 'K', 0, 'S', 'R', 'C', 0, 0};
    // One answer may name several resources and still makes one event with all their ids, each in
    // four bytes with the low byte first: 0x11223344 becomes 44 33 22 11. The same decoder event
    // is reported as a sink's or a source's completion depending on the resources named.
    inNal([&] { mNal->onIpcDecoderSetEvent2(GNalTypes::EVENT_InitResourceComplete, init.data(), init.size()); });
    ASSERT_TRUE(fwtest::waitUntil([&] { return mEventLog->count(GNalTypes::EVENT_SinkInitComplete) == 1; }));
    // Ids, the status and three status-info bytes: the fixed part the
    // wrapper reads, also when the answer ends at its status.
    std::vector<tZyUInt8> const expected = {0x44, 0x33, 0x22, 0x11, 0x55, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(expected, mEventLog->take(GNalTypes::EVENT_SinkInitComplete)[0].data);

    // A source's init with its channel byte after the status info byte.
    std::vector<tZyUInt8> const source = {'S', 'R', 'C', 0, 0, 0, 0x07, 0x04};
    inNal([&] { mNal->onIpcDecoderSetEvent2(GNalTypes::EVENT_InitResourceComplete, source.data(), source.size()); });
    ASSERT_TRUE(fwtest::waitUntil([&] { return mEventLog->count(GNalTypes::EVENT_SourceInitComplete) == 1; }));
    std::vector<tZyUInt8> const sourceExpected = {0x55, 0, 0, 0, 0, 0, 0, 0x07, 0x04};
    EXPECT_EQ(sourceExpected, mEventLog->take(GNalTypes::EVENT_SourceInitComplete)[0].data);

    // A source's de-init with a failure status and its info byte.
    std::vector<tZyUInt8> const deinit = {'S', 'R', 'C', 0, 3, 0x20, 0x40};
    inNal([&] { mNal->onIpcDecoderSetEvent2(GNalTypes::EVENT_DeinitResourceComplete, deinit.data(), deinit.size()); });
    ASSERT_TRUE(fwtest::waitUntil([&] { return mEventLog->count(GNalTypes::EVENT_SourceDeInitComplete) == 1; }));
    std::vector<tZyUInt8> const deinitExpected = {0x55, 0, 0, 0, 3, 0x20, 0, 0x20, 0x40};
    EXPECT_EQ(deinitExpected, mEventLog->take(GNalTypes::EVENT_SourceDeInitComplete)[0].data);

    // Names are bounded by the data: without a NUL the event goes nowhere.
    std::vector<tZyUInt8> const unterminated = {'S', 'I', 'N', 'K', 0, 'S', 'R', 'C'};
    // Two ways to run out of data: unterminated ends inside its second name, and noName has no
    // terminator at all. Each must bring its own warning, so the test waits for two lines.
    std::vector<tZyUInt8> const noName = {'S', 'I', 'N', 'K'};
    inNal(
        [&]
        {
            mNal->onIpcDecoderSetEvent2(GNalTypes::EVENT_InitResourceComplete, unterminated.data(),
                                        unterminated.size());
            mNal->onIpcDecoderSetEvent2(GNalTypes::EVENT_DeinitResourceComplete, noName.data(), noName.size());
        });
    EXPECT_TRUE(waitSlog("CGQNXNal::onIpcDecoderSetEvent2-Unexpected EventType", 2));
    inNal([] {});
    EXPECT_EQ(1u, mEventLog->count(GNalTypes::EVENT_SinkInitComplete));
    // The sum covers both kinds of completion. It stays at 1, the source's de-init from above, so
    // the cut names raised neither.
    EXPECT_EQ(1u, mEventLog->count(GNalTypes::EVENT_SinkDeInitComplete) +
                      mEventLog->count(GNalTypes::EVENT_SourceDeInitComplete));
}

TEST_F(QnxNal, FBlockKeysAndChangeRequests)
{
    start();
    // Five keys are added, but blocks 0x0F and 0xF0 are not reported. That leaves 0x2201, 0x2202
    // and 0x2301, which take 6 bytes at two bytes a key.
    for (tZyUInt16 key : {0x2201, 0x0F01, 0x2202, 0xF001, 0x2301})
        mNal->addLocalFBlock(static_cast<tZyUInt8>(key >> 8), static_cast<tZyUInt8>(key));
    inNal(
        [&]
        {
            tZyUInt8 buffer[8] = {};
            tZyUInt8 busy = 7;
            // Five bytes hold two whole keys, so 4 is returned and no half key is written. busy
            // starts at 7 to show that the call really sets it to 0.
            EXPECT_EQ(4u, mNal->onNsGetFBlockKeys(5, buffer, 0, 0x0101, &busy));
            EXPECT_EQ(0, busy);
            EXPECT_EQ((std::vector<tZyUInt8>{0x22, 0x01, 0x22, 0x02}), std::vector<tZyUInt8>(buffer, buffer + 4));
            EXPECT_EQ(6u, mNal->onNsGetFBlockKeys(100, nullptr, 0, 0x0101, &busy)) << "0x0F and 0xF0 never";
            EXPECT_FALSE(mNal->isFBlockListAnswered()) << "a cut answer, then a count";
            // The 8 byte buffer holds all 6 bytes, and this complete answer is what marks the list
            // as answered. The cut answer and the pure count before it did not.
            EXPECT_EQ(6u, mNal->onNsGetFBlockKeys(sizeof buffer, buffer, 0, 0x0101, &busy));
            EXPECT_TRUE(mNal->isFBlockListAnswered());
            mNal->setFBlockKeysBusy(1);
            EXPECT_EQ(0u, mNal->onNsGetFBlockKeys(100, buffer, 0, 0x0101, &busy));
            EXPECT_EQ(1, busy);
            mNal->setFBlockKeysBusy(0);

            // Each refusal has its own code. 0xFD: the new instance is 0 or 255. 0xFE: block 0x22
            // is there, but not as instance 9. 0xFF: there is no block 0x44 at all. The last
            // request is valid, returns 0x00 and is the one that raises EVENT_ChangeFBlock, with
            // requester, key and new instance.
            EXPECT_EQ(0xFD, mNal->onNsFBlockChangeRequest(0x0101, 0x2201, 0));
            EXPECT_EQ(0xFD, mNal->onNsFBlockChangeRequest(0x0101, 0x2201, 255));
            EXPECT_EQ(0xFE, mNal->onNsFBlockChangeRequest(0x0101, 0x2209, 3));
            EXPECT_EQ(0xFF, mNal->onNsFBlockChangeRequest(0x0101, 0x4401, 3));
            EXPECT_EQ(0x00, mNal->onNsFBlockChangeRequest(0x0101, 0x2202, 3));
        });
    EXPECT_TRUE(waitSlog("CGQNXNal::onNsGetFBlockKeys - max FBlocks reached"));
    ASSERT_TRUE(fwtest::waitUntil([&] { return mEventLog->count(GNalTypes::EVENT_ChangeFBlock) == 1; }));
    EXPECT_EQ((std::vector<tZyUInt8>{0x01, 0x01, 0x22, 0x02, 0x03}),
              mEventLog->take(GNalTypes::EVENT_ChangeFBlock)[0].data);
    EXPECT_TRUE(mNal->isFBlockListAnswered());
    mNal->removeLocalFBlock(0x22, 0x01);
    EXPECT_EQ((std::vector<tZyUInt16>{0x0F01, 0x2202, 0xF001, 0x2301}), mNal->getLocalFBlocks());
    // Removing a block makes the answer given earlier out of date, so the list counts as
    // unanswered until it is fetched again.
    EXPECT_FALSE(mNal->isFBlockListAnswered());
}

TEST_F(QnxNal, StaticRoutesTakeTheReportsOfTheirKey)
{
    mConfig.ownSubnet = 0x2000;
    SDispatchStaticRoute route;
    // The key joins FBlock, instance and function: 0x2201 shifted left by 12 bits, with 0x200
    // added, is 0x2201200. A report with this key goes to 0x2005 instead of the target 0x2000 that
    // it carries.
    route.key = 0x2201u << 12 | 0x200u;
    route.addresses.push_back(0x2005);
    mConfig.staticRoutes.push_back(route);
    start();
    inNal(
        [&]
        {
            // Statuses from the ring that no local client asked for: the
            // route's function goes to its address, another function nowhere.
            mNal->onNsMessageReceived(new DSYSMOSTTypes::MessageType(message(0x2000, 0x0101, 0x201, 0xC, {2})));
            // The report without a route was passed in just before this one. If it were delivered,
            // it would show up as the first batch or as a second one after the barrier below.
            mNal->onNsMessageReceived(new DSYSMOSTTypes::MessageType(message(0x2000, 0x0101, 0x200, 0xC, {1})));
        });
    ASSERT_TRUE(fwtest::waitUntil([&] { return mEventLog->takeBatches().size() == 1; }));
    DSYSMOSTTypes::MessageType const m = mEventLog->takeBatches()[0][0];
    EXPECT_EQ(0x2005, m.targetAddress);
    EXPECT_EQ(0x200, m.functionID);
    inNal([] {});
    EXPECT_EQ(1u, mEventLog->takeBatches().size());
}

TEST_F(QnxNal, GatewayClampMessagesAreDumpedEveryThirtieth)
{
    start();
    inNal(
        [&]
        {
            for (int i = 0; i < 60; ++i)
            {
                DSYSMOSTTypes::MessageType* m = new DSYSMOSTTypes::MessageType(message(0x2001, 0x0101, 0x21F, 0xC, {}));
                m->fblockID = 0x05;
                m->instanceID = static_cast<tZyUInt8>(i);
                EXPECT_EQ(1u, mNal->messageFromGateway(m));
            }
        });
    // The count starts again at 1 after a dump: the 30th and the 59th.
    EXPECT_TRUE(waitSlog("GW-CLAMP", 2));
    // waitSlog() is content with two or more lines. All 60 messages were handled before inNal()
    // returned, so this exact count also rules out a third dump.
    EXPECT_EQ(2, fwtest::countSlog(world(), "GW-CLAMP"));
}

TEST_F(QnxNal, ReceivedPacketMessagesWithoutAConnectionAreDeleted)
{
    start();
    inNal(
        [&]
        {
            // No connection of its key: the packetizer neither keeps nor
            // passes it back; the sanitizer build's leak check sees a leak.
            DSYSMOSTTypes::MessageType* m = new DSYSMOSTTypes::MessageType(message(0x2001, 0x0101, 0x200, 0xC, {1}));
            m->transmissionType = DSYSMOSTTypes::TRANSMISSION_PACKETIZER;
            m->fblockID = 0x40;
            mNal->onNsMessageReceived(m);
            EXPECT_EQ(0, mNal->getPacketizer().getConnections().size());
        });
    EXPECT_EQ(0u, mEventLog->takeBatches().size());
}

TEST_F(QnxNal, SuspendedFBlockRequestsAreAnsweredWithAnError)
{
    start();
    mNal->setFBlockRequestSuspend(1);
    inNal(
        [&]
        {
            // A Get to FBlock 0x22: Error 0x01 back to the sender, which is local.
            mNal->onNsMessageReceived(new DSYSMOSTTypes::MessageType(message(0x1000, 0x1005, 0x200, 1, {})));
            // A Status is dropped silently.
            mNal->onNsMessageReceived(new DSYSMOSTTypes::MessageType(message(0x1000, 0x1005, 0x200, 0xC, {})));
        });
    ASSERT_TRUE(fwtest::waitUntil([&] { return mEventLog->takeBatches().size() == 1; }));
    DSYSMOSTTypes::MessageType const e = mEventLog->takeBatches()[0][0];
    // The error goes back to the Get's source, 0x1005, and keeps its FBlock and function, so that
    // the requester can match it to its request.
    EXPECT_EQ(0x1005, e.targetAddress);
    EXPECT_EQ(0x22, e.fblockID);
    EXPECT_EQ(0x200, e.functionID);
    EXPECT_EQ(15, e.opType);
    EXPECT_EQ(std::vector<tZyUInt8>{0x01}, bytes(e.payload));
    inNal([] {});
    EXPECT_EQ(1u, mEventLog->takeBatches().size());
}

TEST_F(QnxNal, SinkInitialisationKinds)
{
    writeResourceTable("resource 7 bw=4 in=most/sync out=mlb0/sync\n");
    start();
    CZyBuffer channels;
    tZyUInt8 const four[2] = {4, 0};
    channels.copyTo(four, 2, 0);
    // Kind 2 matches the table, where resource 7 comes in from most. Kind 3 for the same sink is
    // refused with 3 and a log line, and an id missing from the table gives 3 as well.
    EXPECT_EQ(0u, mNal->initSink(7, 2, channels));
    EXPECT_TRUE(waitSlog("CGQNXNal::initSink - Sink initialization MOST150 sinkID = 7, channels 4"));
    EXPECT_EQ(3u, mNal->initSink(7, 3, channels));
    EXPECT_TRUE(waitSlog("CGQNXNal::initSink - Got unexp req for internal routing sinkID = 7"));
    EXPECT_EQ(3u, mNal->initSink(8, 1, channels)) << "no such sink";
    EXPECT_EQ(3u, mNal->deinitSource(8));
    EXPECT_EQ(0u, mNal->deinitSink(7));
}

TEST_F(QnxNal, LowLevelSourcesAreFoundByCodeAndGoWithTheNal)
{
    start();
    // The NAL has sources of its own on this channel. Their number is taken first so that the
    // three created below can be counted on top.
    size_t const own = mChannel->getSourceCount();
    inNal(
        [&]
        {
            void* value = nullptr;
            int const timer = mNal->onNsCreateLLDTimer(&value);
            int const interrupt = mNal->onNsCreateLLDInterrupt(103);
            void* const pmht = mNal->onNsAddPMHTTimer(reinterpret_cast<void*>(0x42));
            ASSERT_GE(timer, 0);
            // The timer hands out its object through value as well as its code, and the code must
            // lead the channel to that same object.
            EXPECT_EQ(value, mChannel->find(timer));
            ASSERT_NE(nullptr, mChannel->find(interrupt));
            EXPECT_EQ(1, mChannel->find(interrupt)->getGroup());
            EXPECT_EQ(2, static_cast<CGQNXPulse*>(pmht)->getGroup());
            mNal->onNsUnmaskInterrupt(interrupt);
            // A refused device returns -1 and registers nothing, so the count below grows by three
            // and not by four.
            EXPECT_EQ(-1, mNal->onNsCreateLLDDevice(0, 3));
        });
    EXPECT_EQ(own + 3, mChannel->getSourceCount());
    // Just the NAL is destroyed, and the channel stays to be counted. The count must fall to 0:
    // the NAL removes its own sources as well as those created for the back end.
    runIn(mThread, [&] { mNal.reset(); });
    EXPECT_EQ(0u, mChannel->getSourceCount());
}
} // namespace

namespace
{
// The NAL of this process over its node's simulated INIC, most-ringsim in a
// process of its own.
class QnxNalBackEnd : public QnxNal
{
protected:
    void SetUp() override
    {
        // The base class brings up the world, and the simulator is started in it. Waiting for
        // "ready" makes sure that the simulator is up before a test calls start().
        QnxNal::SetUp();
        mSim = world().spawn("local", {plat::test::World::binary("most-ringsim"), "--ring", "local"});
        ASSERT_TRUE(mSim->expect("ready"));
        // The device path is handed over in the environment, which belongs to the whole process.
        // TearDown removes it so that later tests do not inherit it.
        setenv("MOST_INIC_DEVICE", "/dev/most/inic0", 1);
        mConfig.backEndLibrary = MOST_RINGSTACK_PATH;
    }
    void TearDown() override
    {
        // The base class stops the NAL first, while the simulator still runs, so the back end is
        // not shut down against a device that has gone.
        QnxNal::TearDown();
        unsetenv("MOST_INIC_DEVICE");
        mSim.reset();
    }
    std::unique_ptr<plat::test::Process> mSim;
};

TEST_F(QnxNalBackEnd, TheStandInDrivesTheNetworkThroughTheNalThread)
{
    start();
    ASSERT_NE(nullptr, mNal->getNetServices());
    // Its initialisation, interrupt, events and network-on all run in NalThread.
    EXPECT_EQ(0u, mNal->initNetServices(2));
    ASSERT_TRUE(fwtest::waitUntil([&] { return mEventLog->count(GNalTypes::EVENT_NetReady) == 1; }));
    EXPECT_EQ(1u, mEventLog->count(GNalTypes::EVENT_NetInit));
    EXPECT_EQ(2, mNal->getOwnSubnetID());
    mNal->startNetwork(2, 0);
    ASSERT_TRUE(fwtest::waitUntil([&] { return mEventLog->count(GNalTypes::EVENT_NetOn) >= 1; }));
    EXPECT_EQ(4u, mNal->getNetworkState());
    // The device address is 0xFFFF until it becomes known, which may be later than EVENT_NetOn, so
    // it needs a wait of its own.
    ASSERT_TRUE(fwtest::waitUntil([&] { return mNal->getOwnDeviceAddress() != 0xFFFF; }));
    mNal->readCodingErrors();
    ASSERT_TRUE(fwtest::waitUntil([&] { return mEventLog->count(GNalTypes::EVENT_MostCodingErrors) == 1; }));
    runIn(mThread, [&] { mNal->deinit(); });
    EXPECT_EQ(nullptr, mNal->getNetServices());
}

TEST_F(QnxNalBackEnd, AFailedLoadRunsWithoutABackEnd)
{
    // The simulator is running, but the library path leads nowhere. The NAL logs this and then
    // answers as it does with no back end configured, with EVENT_NetReady.
    mConfig.backEndLibrary = "/nonexistent/libmost_ringstack.so";
    start();
    EXPECT_EQ(nullptr, mNal->getNetServices());
    EXPECT_TRUE(waitSlog("[NAL] no NetServices back end on /dev/most/inic0"));
    EXPECT_EQ(0u, mNal->initNetServices(2));
    EXPECT_TRUE(fwtest::waitUntil([&] { return mEventLog->count(GNalTypes::EVENT_NetReady) == 1; }));
}

TEST_F(QnxNalBackEnd, AMessageTheChipRefusesForGoodIsDroppedWithAFailedStatus)
{
    // A subnet server's NAL, as the program's: statuses keep their handles.
    mConfig.ownSubnet = 0x2000;
    start();
    mNal->initNetServices(2);
    ASSERT_TRUE(fwtest::waitUntil([&] { return mEventLog->count(GNalTypes::EVENT_NetReady) == 1; }));
    mNal->startNetwork(2, 0);
    ASSERT_TRUE(fwtest::waitUntil([&] { return mEventLog->count(GNalTypes::EVENT_NetOn) >= 1; }));
    // Frames beyond the chip's sizes (4096 control, 16384 packet payload
    // bytes): EMSGSIZE, however often they were tried. Handle 9 asks for
    // no status.
    struct
    {
        DSYSMOSTTypes::eTransmissionType type;
        size_t size;
        tZyUInt32 handle;
        tZyUInt32 txControl;
    } const big[] = {{DSYSMOSTTypes::eTransmissionType(0), 4097, 7, 1},
                     {DSYSMOSTTypes::eTransmissionType(0), 4097, 9, 0},
                     {DSYSMOSTTypes::eTransmissionType(2), 16385, 8, 1}};
    for (auto const& b : big)
    {
        // Each payload is one byte over its limit: 4097 for type 0, which is control, and 16385
        // for type 2, which is packet.
        DSYSMOSTTypes::MessageType m = message(0x0555, 0x2001, 0x123, 1, std::vector<tZyUInt8>(b.size, 0xAB));
        m.transmissionType = b.type;
        m.transmissionInfo =
            DSYSMOSTTypes::TransmissionVariant(DSYSMOSTTypes::TRANSMISSION_TAG_TX_CONTROL, b.txControl);
        m.handle = b.handle;
        mNal->sendMessage(m);
    }
    DSYSMOSTTypes::MessageType small = message(0x0555, 0x2001, 0x124, 1, {0x01});
    mNal->sendMessage(small);
    // The pulse comes after all four messages have been passed in, so the small one stands behind
    // the three that are refused.
    mNal->raiseMessageJobPulse();
    // The control message behind them is not held up: it reaches the ring.
    std::string const ringLog = devsim::test::logPath(world(), "local", "most-ringsim");
    EXPECT_TRUE(devsim::test::waitForLog(ringLog, "deliver /dev/most/ringctl from=local to=0555 fb=22 func=0124"));
    // The failed statuses come back to their senders, as the chip's would.
    std::vector<DSYSMOSTTypes::MessageType> statuses;
    ASSERT_TRUE(fwtest::waitUntil(
        [&]
        {
            // takeBatches() returns everything since SetUp on each poll, so the list is rebuilt to
            // avoid counting a status twice. Function 0x123 picks out the answers to the oversized
            // messages.
            statuses.clear();
            for (auto const& batch : mEventLog->takeBatches())
                for (DSYSMOSTTypes::MessageType const& m : batch)
                    if (m.functionID == 0x123)
                        statuses.push_back(m);
            return statuses.size() >= 2;
        }));
    tZyUInt32 const handles[] = {7, 8};
    for (size_t i = 0; i < 2; ++i)
    {
        // The statuses come in sending order, 7 and then 8, with nothing for handle 9. Source and
        // target are swapped against the message sent, so each status travels back to 0x2001.
        EXPECT_EQ(handles[i], statuses[i].handle);
        EXPECT_EQ(0x2001, statuses[i].targetAddress);
        EXPECT_EQ(0x0555, statuses[i].sourceAddress);
        EXPECT_EQ(6u, DSYSMOSTTypes::getRXTransmissionInfo(statuses[i])) << "failed transmission";
        EXPECT_TRUE(statuses[i].payload.getSize() == 0);
    }
    // Three lines for two statuses: the message with handle 9 is dropped and logged too, though
    // its sender is told nothing.
    EXPECT_TRUE(waitSlog("(refused by the INIC, dropped)", 3));
    // Starts at 99 so that the checks fail if the function never runs. The zeros at the end show
    // that the refused messages are not kept for another try.
    std::size_t pendingCtrl = 99, retry = 99;
    inNal(
        [&]
        {
            pendingCtrl = mNal->getDispatcher().getPendingCtrlMessages().size();
            retry = mNal->getDispatcher().getRetryList().size();
        });
    EXPECT_EQ(0u, pendingCtrl);
    EXPECT_EQ(0u, retry);
}

TEST_F(QnxNalBackEnd, AChipWithoutPowerAtStartUpAnswersTheConnectNotReady)
{
    // Power lost at the stack's first read, and power off before it opens
    // the chip (ENXIO). Either way the connect is answered, and the next
    // connect after power is back brings the network up.
    char const* const faults[] = {"fault cut inic0 req=reg-r", "power inic0 off"};
    size_t n = 0;
    for (char const* fault : faults)
    {
        // Number of the round. The log adds up over both, so in round 2 a second EVENT_NetNotReady
        // is expected while EVENT_NetReady still stands at 1 from round 1.
        ++n;
        // The fault is set before start(), so that it already applies when the stack first opens
        // or reads the chip.
        ASSERT_EQ("ok\n", devsim::test::controlAsk("inic", fault)) << fault;
        start();
        EXPECT_EQ(0u, mNal->initNetServices(2));
        ASSERT_TRUE(fwtest::waitUntil([&] { return mEventLog->count(GNalTypes::EVENT_NetNotReady) == n; })) << fault;
        EXPECT_EQ(n - 1, mEventLog->count(GNalTypes::EVENT_NetReady)) << fault;
        EXPECT_EQ(2u, mNal->getNetworkState()) << fault;
        ASSERT_EQ("ok\n", devsim::test::controlAsk("inic", "power inic0 on"));
        // The same NAL connects again, without a restart. The last check of the round shows that
        // this second connect brought no further EVENT_NetNotReady.
        EXPECT_EQ(0u, mNal->initNetServices(2));
        ASSERT_TRUE(fwtest::waitUntil([&] { return mEventLog->count(GNalTypes::EVENT_NetReady) == n; })) << fault;
        mNal->startNetwork(2, 0);
        EXPECT_TRUE(fwtest::waitUntil([&] { return mEventLog->count(GNalTypes::EVENT_NetOn) == n; })) << fault;
        EXPECT_EQ(n, mEventLog->count(GNalTypes::EVENT_NetNotReady)) << fault;
        stop();
    }
}
} // namespace

namespace
{
TEST_F(QnxNalBackEnd, SocketJobsOncePerNetworkOn)
{
    writeResourceTable("resource 5 bw=4 in=mlb/async out=most/async\nport inic\n");
    // The marker searched for below is traced by the job's execute function, whose scope lies
    // outside the sys_most_nal_ ones that SetUp switches on.
    fwtest::setTraceLevel("sys_most_resource_CGNalResJob", "execute",
                          ZyTraceLevel::ERROR | ZyTraceLevel::WARNING | ZyTraceLevel::MESSAGE);
    start();
    ASSERT_EQ(1u, mNal->getResManager().getResources().size());
    mNal->initNetServices(2);
    ASSERT_TRUE(fwtest::waitUntil([&] { return mEventLog->count(GNalTypes::EVENT_NetReady) == 1; }));
    char const connected[] = "MARKER MOST::AsynchronChannelConnected";
    event(GNalTypes::EVENT_NetOn, {1, 0, 0x3C});
    ASSERT_TRUE(waitSlog(connected, 1));
    // The second one in a row queues no job; after a network-off the next does.
    unsigned queued = 99;
    std::vector<tZyUInt8> const on = {1, 0, 0x3C};
    inNal(
        [&]
        {
            mNal->onNsSetEvent(GNalTypes::EVENT_NetOn, 3, on.data());
            // Read in the same function as the event, before NalThread can go on to other work, so
            // a job that had been queued would still be seen.
            queued = mNal->getResManager().getExecutor().getQueuedCount();
        });
    EXPECT_EQ(0u, queued);
    event(GNalTypes::EVENT_NetOff, {});
    inNal(
        [&]
        {
            mNal->onNsSetEvent(GNalTypes::EVENT_NetOn, 3, on.data());
            queued = mNal->getResManager().getExecutor().getQueuedCount();
        });
    // EVENT_NetOff has ended the earlier network-on, so this one queues the job again. Three
    // EVENT_NetOn thus make two connections, which the exact count below confirms.
    EXPECT_GE(queued, 1u);
    ASSERT_TRUE(waitSlog(connected, 2));
    inNal([] {});
    EXPECT_EQ(2, fwtest::countSlog(world(), connected));
    // Switched off here because TearDown resets just the sys_most_nal_ scopes; otherwise the
    // setting would carry over into later tests.
    fwtest::setTraceLevel("sys_most_resource_CGNalResJob", "execute", 0);
}
} // namespace

namespace
{
TEST_F(QnxNal, ThePathSpaceNotificationFollowsTheMountPoint)
{
    mConfig.mountPoint = "/dev/nal-mount";
    start();
    EXPECT_FALSE(mNal->isMountPointPresent());
    // The server process registers the path when it starts and loses it when it ends. The flag is
    // read after the matching log line, when the NAL has noticed the change.
    auto server = world().spawn("local", {plat::test::World::binary("plat_rmserver"), "/dev/nal-mount"});
    ASSERT_TRUE(server->expect("ready"));
    ASSERT_TRUE(waitSlog("CGQNXNal::checkNetworkMountPoint - '/dev/nal-mount' added."));
    EXPECT_TRUE(mNal->isMountPointPresent());
    server->kill(SIGTERM);
    EXPECT_NE(-1, server->wait());
    ASSERT_TRUE(waitSlog("CGQNXNal::checkNetworkMountPoint - '/dev/nal-mount' removed."));
    EXPECT_FALSE(mNal->isMountPointPresent());
}
} // namespace

namespace
{
// The INIC of node local is driven by the other processor: the NAL has no
// back end and an IPC decoder on /dev/ipc/ipc2, whose far end is
// most-ringsim's INIC side for local on node slave, across plat-ipcd.
class QnxNalIpc : public QnxNal
{
protected:
    void SetUp() override
    {
        // The topology has to be set before the base class brings up the world, because node slave
        // and the link to it are part of it.
        setTopology("node local 1\nnode slave 2\nlink local slave 0-63\n");
        QnxNal::SetUp();
        // The IPC daemon comes before the simulator, whose INIC side for local talks over the link
        // that the daemon carries. TearDown goes the other way round: NAL, simulator, daemon.
        mIpcd.reset(new plat::test::IpcDaemon(world(), {"local", "slave"}));
        ASSERT_TRUE(mIpcd->ready());
        mSim = world().spawn("local", {plat::test::World::binary("most-ringsim"), "--ring", "local,slave", "--inic",
                                       "local=ipc:slave:/dev/ipc/ipc2"});
        ASSERT_TRUE(mSim->expect("ready"));
        writeResourceTable("resource 3 bw=4 in=mlb/sync out=most/sync name=src3 type=2\n");
        mConfig.ipcDecoderBase = "/dev/ipc/ipc2";
    }
    void TearDown() override
    {
        QnxNal::TearDown();
        mSim.reset();
        mIpcd.reset();
    }
    // The other processor starts the nodes' INICs.
    void startInics()
    {
        int const fd = plat_open("/dev/most/ringctl", O_WRONLY);
        ASSERT_GE(fd, 0);
        // Each command goes out in a write of its own, without a line end, and must be accepted in
        // full.
        for (std::string const line : {"start local", "start slave"})
            EXPECT_EQ(ssize_t(line.size()), plat_write(fd, line.c_str(), line.size()));
        plat_close(fd);
    }
    // Whether the ring's transaction log comes to hold the text.
    bool ringLogged(std::string const& text)
    {
        return fwtest::waitUntil(
            [&]
            {
                // The simulator goes on writing while the test waits, so each attempt opens the
                // log anew and reads it from the start.
                std::ifstream log(world().nodeDir("local") + "/devsim/most-ringsim.log");
                std::string line;
                while (std::getline(log, line))
                    if (line.find(text) != std::string::npos)
                        return true;
                return false;
            });
    }
    std::unique_ptr<plat::test::IpcDaemon> mIpcd;
    std::unique_ptr<plat::test::Process> mSim;
};

TEST_F(QnxNalIpc, TheDecoderCarriesTheRingsEventsRequestsAndMessages)
{
    start();
    EXPECT_EQ(nullptr, mNal->getNetServices());
    // Without a back end the NetServices are ready at once; the ring's
    // events come through the decoder once the other processor starts it.
    EXPECT_EQ(0u, mNal->initNetServices(2));
    ASSERT_TRUE(fwtest::waitUntil([&] { return mEventLog->count(GNalTypes::EVENT_NetReady) == 1; }));
    startInics();
    ASSERT_TRUE(fwtest::waitUntil([&] { return mEventLog->count(GNalTypes::EVENT_NetOn) >= 1; }));

    // A source's initialisation is an IPC request (class 1, command 0x0B,
    // the handle name and the channel data); the other processor's answer
    // comes back as the source's completion: its id and status 0.
    CZyBuffer channel;
    tZyUInt8 const four = 4;
    channel.copyTo(&four, 1, 0);
    EXPECT_EQ(0u, mNal->initSource(3, 1, channel, CZyBuffer()));
    // The bytes are 01 0B for class and command, 73 72 63 33 00 for the name "src3" from the
    // resource table with its terminator, and 01 04, which ends in the channel byte 4 from above.
    EXPECT_TRUE(ringLogged("data=010B73726333000104"));
    ASSERT_TRUE(fwtest::waitUntil([&] { return mEventLog->count(GNalTypes::EVENT_SourceInitComplete) == 1; }));
    // Id 3 in four bytes with the low byte first, then status 0 and three status info bytes: the
    // same fixed part as in the completion test without IPC.
    EXPECT_EQ(std::vector<tZyUInt8>({3, 0, 0, 0, 0, 0, 0, 0}),
              mEventLog->take(GNalTypes::EVENT_SourceInitComplete)[0].data);

    // A message to the other node goes to the ring through the decoder.
    DSYSMOSTTypes::MessageType const get = message(0x0101, 0x0100, 0x200, 1, {0xAB});
    mNal->sendMessage(get);
    mNal->raiseMessageJobPulse();
    EXPECT_TRUE(ringLogged("from=local to=0101 fb=22 func=0200 op=1 "));
}
} // namespace

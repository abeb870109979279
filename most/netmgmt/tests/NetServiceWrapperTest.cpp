// The wrapper in a framework thread over a real NAL without a back end: the
// NAL's events reach it through the NAL's own event path, its operations go
// to the NAL, its markers to the node's system log.
#include <most_netmgmt/GNalFactory.hpp>
#include <most_netmgmt/GNetServiceWrapper.hpp>

#include <most_config/GMostSubsystemConfig.hpp>

#include <most/GQNXNalJobs.hpp>

#include <most/test/InNalThread.hpp>

#include <testkit/FrameworkTest.hpp>

#include <runtime/ZyComponentReference.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <condition_variable>
#include <vector>

using plat::test::World;

namespace
{
// One recorded callback. Callbacks share these fields: handle also holds the label of a
// deallocation, a delay, a channel count or an FBlock key, and status holds the new instance of a
// deviceChange. What a callback does not supply is stored as zero or empty, so a requestID of 0
// marks an entry that answers no request.
struct SAnswer
{
    std::string what;
    tZyUInt32 requestID;
    tZyUInt32 handle;
    tZyUInt8 status;
    std::vector<tZyUInt8> info;
    tZyUInt8 descriptorKind;
};

// Stands in for the wrapper's owner and keeps its callbacks in the order they arrive. They come in
// the framework thread while the test body reads from its own, hence the lock around the list.
class CWrapperOwner : public IGNetServiceWrapperOwner
{
public:
    void responseSourceInit(tZyUInt32 id, tZyUInt32 handle, SGChannelDescriptor const& d, tZyUInt8 status,
                            std::vector<tZyUInt8> const& info) override
    {
        add({"sourceInit", id, handle, status, info, d.kind});
    }
    // The recorded handle is the sink's. The third argument is left out, so no test can check it
    // through the answers.
    void responseSinkInit(tZyUInt32 id, tZyUInt32 sink, tZyUInt32, SGChannelDescriptor const& d, tZyUInt8 status,
                          std::vector<tZyUInt8> const& info) override
    {
        add({"sinkInit", id, sink, status, info, d.kind});
    }
    void responseSourceDeInit(tZyUInt32 id, tZyUInt32 handle, tZyUInt8 status,
                              std::vector<tZyUInt8> const& info) override
    {
        add({"sourceDeInit", id, handle, status, info, 0});
    }
    void responseSinkDeInit(tZyUInt32 id, tZyUInt32 handle, tZyUInt8 status, std::vector<tZyUInt8> const& info) override
    {
        add({"sinkDeInit", id, handle, status, info, 0});
    }
    void responseDeallocateChannels(tZyUInt32 id, tZyUInt16 label, tZyUInt8 status) override
    {
        add({"deallocate", id, label, status, {}, 0});
    }
    void responseSetBoundary(tZyUInt8 status) override { add({"boundary", 0, 0, status, {}, 0}); }
    void responseSourceDrop(tZyUInt32 handle, tZyUInt8 status) override { add({"drop", 0, handle, status, {}, 0}); }
    void informNodeDelay(tZyUInt8 delay) override { add({"nodeDelay", 0, delay, 0, {}, 0}); }
    void informSyncChannelsAvailable(tZyUInt8 channels) override { add({"channels", 0, channels, 0, {}, 0}); }
    tZyUInt8 getMOSTCommunicationState() const override { return commState; }
    void setMOSTCommunicationState(tZyUInt8 state) override { commState = state; }
    void registerFBlocks(std::vector<tZyUInt16> const&) override {}
    void unregisterFBlocks(std::vector<tZyUInt16> const&) override {}
    std::vector<tZyUInt16> getLocalFBlockKeys() const override { return localKeys; }
    CGFBlockEntryTable const& getPublicRegistry() const override { return mRegistry; }
    TZyVector<SDeviceControllerEntry> const& getDeviceCtrlRegistry() const override { return mCtrl; }
    void requestMostDeviceChange(tZyUInt16 key, tZyUInt8 newInstance) override
    {
        add({"deviceChange", 0, key, newInstance, {}, 0});
    }
    void reportSourceAllocated(CGNalResource const& resource, std::vector<tZyUInt8> const& info) override
    {
        add({"sourceAllocated", 0, resource.getID(), 0, info, 0});
    }
    bool getNetworkMasterAddress(tZyUInt16& address) const override
    {
        address = 0x100;
        return true;
    }

    // Returns a copy made under the lock, so a caller can index it while the wrapper goes on
    // adding. Each call is a new snapshot, and a reference to one of its elements must not outlive
    // the expression that made the call.
    std::vector<SAnswer> answers()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mAnswers;
    }
    // Takes the lock through answers(), so it must not be called with mLock held: the mutex is not
    // recursive.
    size_t count(std::string const& what)
    {
        size_t n = 0;
        for (SAnswer const& a : answers())
            n += a.what == what;
        return n;
    }

    tZyUInt8 commState = 0;
    // What getLocalFBlockKeys() returns. A test sets it before it calls onRegistryUpdate(), which
    // makes the wrapper read it.
    std::vector<tZyUInt16> localKeys;

private:
    void add(SAnswer a)
    {
        std::lock_guard<std::mutex> lock(mLock);
        mAnswers.push_back(std::move(a));
    }
    std::mutex mLock;
    std::vector<SAnswer> mAnswers;
    CGFBlockEntryTable mRegistry;
    TZyVector<SDeviceControllerEntry> mCtrl;
};

// Hands every NAL event to the wrapper, as the sub-system base does.
class CWrapperFeed : public IGNalEventConsumer
{
public:
    explicit CWrapperFeed(CGNetServiceWrapper& wrapper) : mWrapper(wrapper) {}
    void processEvent(CGNalEvent const& event) override
    {
        mWrapper.processEvent(event.getEventData());
        if (event.getEventData().getType() == GNalTypes::EVENT_SinkInitComplete)
            ++sinkCompletions;
        // Raised last, so whoever sees the new count knows that the wrapper has finished with the
        // event and that sinkCompletions is up to date.
        ++handled;
    }
    std::atomic<int> handled{0};
    std::atomic<int> sinkCompletions{0};

private:
    CGNetServiceWrapper& mWrapper;
};

// A sink completion: sink and source handles little-endian, then the rest.
std::vector<tZyUInt8> sinkPayload(tZyUInt32 sink, tZyUInt32 source, std::vector<tZyUInt8> const& rest)
{
    // Sink 7, source 5 and rest {0, 0xA, 0xB, 0xC} give the twelve bytes 07 00 00 00 05 00 00 00
    // 00 0A 0B 0C: the status is at offset 8 and the status info follows it. A shorter rest makes
    // a truncated payload.
    std::vector<tZyUInt8> p = {tZyUInt8(sink),   tZyUInt8(sink >> 8),   tZyUInt8(sink >> 16),   tZyUInt8(sink >> 24),
                               tZyUInt8(source), tZyUInt8(source >> 8), tZyUInt8(source >> 16), tZyUInt8(source >> 24)};
    p.insert(p.end(), rest.begin(), rest.end());
    return p;
}

class NetServiceWrapper : public fwtest::FrameworkTest
{
protected:
    void SetUp() override
    {
        std::vector<fwtest::SThreadRow> rows = defaultRows();
        // The NAL's own thread needs its row in the thread table before bringUp() takes the table.
        rows.push_back({"NalThread", 20, fwtest::defaultParam(), ""});
        bringUp(rows);
        mThread = startEventThread("EvA");
        // 32767 is also the initial value of mThread and stands for no thread.
        ASSERT_NE(32767, mThread);
        std::string const dir = world().fsRoot("local") + "/etc/most";
        ASSERT_EQ(0, system(("mkdir -p " + dir).c_str()));
        // Written before start() builds the NAL. The handles 7, 8 and 9 used by the tests are the
        // resources defined here.
        FILE* f = fopen((dir + "/resources.conf").c_str(), "w");
        ASSERT_NE(nullptr, f);
        // Sink 7 and sources 8 (isochronous input) and 9 (asynchronous).
        fputs("resource 7 bw=4 in=most/sync out=mlb0/sync\nresource 8 bw=4 in=mlb0/iso out=most/iso\n"
              "resource 9 bw=4 in=mlb0/async out=most/async\n",
              f);
        fclose(f);
    }
    // Builds the chain from the channel up to the feed in the framework thread. It is not part of
    // SetUp() because the tests need different thresholds, and one builds its wrapper through the
    // factory and never calls this.
    void start(tZyUInt16 threshold = 1)
    {
        runIn(mThread,
              [&]
              {
                  // The high half is 1 and the low half the thread's number: thread 5 would give
                  // 0x10005.
                  CZyComponentReferenceSingleton::setComponentReference((1u << 16) | mThread);
                  mChannel.reset(new CGQNXChannel(false));
                  mChannel->create();
                  mConnection.reset(new CGQNXConnection());
                  mConnection->attach(*mChannel);
                  mNal.reset(new CGQNXNal(mConfig, mConnection.get()));
                  mWrapper.reset(new CGNetServiceWrapper(mOwner, *mNal, threshold, 50));
                  mFeed.reset(new CWrapperFeed(*mWrapper));
                  // Registered last, when the wrapper that the feed forwards to exists.
                  CGNalEvent::addListener(*mFeed);
              });
    }
    void TearDown() override
    {
        // A failed assertion can end a test with NalThread still inside the job of hold(). It has
        // to be let go before the NAL is taken down. Without a hold this changes nothing.
        release();
        // Null when start() was not called, as in the factory test; then there is nothing to take
        // down.
        if (mWrapper)
            runIn(mThread,
                  [&]
                  {
                      // The listener goes first, so that no event can reach a wrapper that is
                      // being destroyed. The rest follows in the order of use: the wrapper refers
                      // to the NAL, the NAL to the connection, and the connection is attached to
                      // the channel.
                      CGNalEvent::removeListener(*mFeed);
                      mWrapper.reset();
                      mFeed.reset();
                      mNal.reset();
                      mConnection.reset();
                      mChannel.reset();
                  });
        fwtest::FrameworkTest::TearDown();
    }
    // Raises a NAL event through the NAL and waits until the wrapper had it.
    void event(tZyUInt32 type, std::vector<tZyUInt8> data)
    {
        // Read before the job is queued; read afterwards, it could already include this event and
        // the wait would never end. The job runs in NalThread, so event() cannot be used between
        // hold() and release(); direct() is for that.
        int const before = mFeed->handled.load();
        mNal->queueJob(new CGNalCallJob([&](IGNetServices*)
                                        { mNal->sendEvent(type, static_cast<tZyUInt32>(data.size()), data.data()); }));
        ASSERT_TRUE(fwtest::waitUntil([&] { return mFeed->handled.load() > before; }));
    }
    void in(std::function<void()> fn) { runIn(mThread, fn); }
    // Runs fn in NalThread, where the resources live, and waits for it.
    void inNal(std::function<void()> fn) { ASSERT_TRUE(mosttest::inNalThread(*mNal, fn)); }
    // Hands an event to the wrapper in its thread, as the sub-system base does.
    void direct(tZyUInt32 type, std::vector<tZyUInt8> const& data)
    {
        // Does not pass through the NAL or the feed. It therefore works while NalThread is held,
        // and it raises neither handled nor sinkCompletions.
        in(
            [&]
            {
                CGNalEventData e;
                e.setType(type);
                e.setData(CZyByteStream(data.data(), static_cast<unsigned>(data.size())));
                mWrapper->processEvent(e);
            });
    }
    // Keeps NalThread in a job until release(), so that the NAL's own
    // completion of a request comes only after the test's.
    void hold()
    {
        // Set before the job is queued. Were it still false when the job ran, the wait would end
        // at once and nothing would be held.
        mHeld = true;
        mNal->queueJob(new CGNalCallJob(
            [this](IGNetServices*)
            {
                std::unique_lock<std::mutex> lock(mHoldLock);
                // The predicate is tested before sleeping, so a release() that comes before this
                // job has started is not missed.
                mHoldChanged.wait(lock, [this] { return !mHeld; });
            }));
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mHoldLock);
        mHeld = false;
        mHoldChanged.notify_all();
    }
    std::mutex mHoldLock;
    std::condition_variable mHoldChanged;
    bool mHeld = false;

    unsigned short mThread = 32767;
    CGQNXNalConfig mConfig;
    CWrapperOwner mOwner;
    // Declared in order of dependence, each object using those above it. TearDown() resets them in
    // the framework thread, where they were made.
    std::unique_ptr<CGQNXChannel> mChannel;
    std::unique_ptr<CGQNXConnection> mConnection;
    std::unique_ptr<CGQNXNal> mNal;
    std::unique_ptr<CGNetServiceWrapper> mWrapper;
    std::unique_ptr<CWrapperFeed> mFeed;
};

// Two bytes, 4 and 0: the number 4 with its low byte first, the same as the bw=4 of the configured
// resources.
CZyBuffer fourChannels()
{
    CZyBuffer b;
    tZyUInt8 const four[2] = {4, 0};
    b.copyTo(four, 2, 0);
    return b;
}

TEST_F(NetServiceWrapper, RoutingRequestsWaitForTheirCompletion)
{
    start();
    // Net state 0 refuses at once, with the NAL's error code (no back end: 0xFF).
    in([&] { mWrapper->requestSinkInit(1, 7, fourChannels(), 2); });
    // The refusal is given inside the request itself, so it is recorded by the time in() returns
    // and needs no wait.
    ASSERT_EQ(1u, mOwner.count("sinkInit"));
    EXPECT_EQ(2, mOwner.answers()[0].status);
    EXPECT_EQ((std::vector<tZyUInt8>{0xFF, 0x20, 0x20}), mOwner.answers()[0].info);

    event(GNalTypes::EVENT_NetOff, {});
    EXPECT_EQ(CGNetServiceWrapper::NET_OFF, mWrapper->getNetState());
    // Without the hold the NAL could complete sink 7 by itself, and the pending count and the
    // number of answers below would depend on timing.
    hold();
    in(
        [&]
        {
            mWrapper->requestSinkInit(2, 7, fourChannels(), 2);
            mWrapper->requestSinkInit(3, 7, fourChannels(), 2);
        });
    // The second for the same sink is refused; the first waits.
    ASSERT_EQ(2u, mOwner.count("sinkInit"));
    // Request 3 is recorded ahead of request 2: a refusal is answered at once, while request 2
    // stays pending until its completion.
    EXPECT_EQ(3u, mOwner.answers()[1].requestID);
    EXPECT_EQ((std::vector<tZyUInt8>{0xFF, 0x20, 0x20}), mOwner.answers()[1].info);
    EXPECT_EQ(1u, mWrapper->getPendingCount());

    // A completion for a handle never requested answers nothing.
    direct(GNalTypes::EVENT_SinkInitComplete, sinkPayload(9, 0, {0, 1, 2, 3}));
    EXPECT_EQ(2u, mOwner.count("sinkInit"));

    // Exactly the fixed part: the first request is answered, descriptor empty.
    direct(GNalTypes::EVENT_SinkInitComplete, sinkPayload(7, 5, {0, 0xA, 0xB, 0xC}));
    ASSERT_EQ(3u, mOwner.count("sinkInit"));
    // A copy, because answers() returns a temporary.
    SAnswer const a = mOwner.answers()[2];
    EXPECT_EQ(2u, a.requestID);
    EXPECT_EQ(7u, a.handle);
    EXPECT_EQ(0, a.status);
    EXPECT_EQ((std::vector<tZyUInt8>{0xA, 0xB, 0xC}), a.info);
    EXPECT_EQ(0, a.descriptorKind);
    EXPECT_EQ(0u, mWrapper->getPendingCount());

    // The NAL's own completion of sink 7 now finds nothing pending.
    release();
    // Only events through the feed are counted here, so the first one counted is the NAL's own
    // completion and not one of those handed over by direct(). The wrapper has already processed
    // it, so the unchanged count below is final.
    ASSERT_TRUE(fwtest::waitUntil([&] { return mFeed->sinkCompletions.load() >= 1; }));
    EXPECT_EQ(3u, mOwner.count("sinkInit"));
}

// A truncated completion must neither answer the request nor use it up: the request has to stay
// pending for the complete one that follows.
TEST_F(NetServiceWrapper, AShortCompletionPayloadIsNotHandled)
{
    start();
    event(GNalTypes::EVENT_NetOff, {});
    hold();
    in([&] { mWrapper->requestSinkInit(4, 7, fourChannels(), 2); });
    ASSERT_EQ(1u, mWrapper->getPendingCount());
    // Ten bytes: the status info would run past the payload.
    direct(GNalTypes::EVENT_SinkInitComplete, sinkPayload(7, 5, {0, 1}));
    EXPECT_EQ(0u, mOwner.count("sinkInit"));
    EXPECT_EQ(1u, mWrapper->getPendingCount());
    EXPECT_TRUE(fwtest::waitUntil([&] { return fwtest::countSlog(world(), "GNetServiceWrapper.cpp") >= 1; }));
    // Seven bytes of a source completion: likewise.
    direct(GNalTypes::EVENT_SourceInitComplete, {7, 0, 0, 0, 0, 1, 2});
    EXPECT_EQ(0u, mOwner.count("sourceInit"));
    // The NAL's own completion still answers the request.
    release();
    ASSERT_TRUE(fwtest::waitUntil([&] { return mOwner.count("sinkInit") == 1; }));
    EXPECT_EQ(4u, mOwner.answers()[0].requestID);
    EXPECT_EQ(0u, mWrapper->getPendingCount());
}

TEST_F(NetServiceWrapper, NetOnPublishesChannelsOnceAndMarksTheLog)
{
    start();
    event(GNalTypes::EVENT_NetOn, {1, 2, 10});
    // The same data again: the channel count has not changed, so it is not reported a second time.
    event(GNalTypes::EVENT_NetOn, {1, 2, 10});
    EXPECT_EQ(CGNetServiceWrapper::NET_ON, mWrapper->getNetState());
    EXPECT_EQ(2, mWrapper->getNodePosition());
    ASSERT_EQ(1u, mOwner.count("channels"));
    // The third byte of the event, 10, comes out as 40 channels, four for each unit. The second
    // byte, 2, is the node position.
    EXPECT_EQ(40u, mOwner.answers()[0].handle);
    event(GNalTypes::EVENT_NetOff, {});
    // The new value comes first and the old one second, which the log shows as 2 -> 3. Over this
    // event and the NetOff before it there is exactly one more channel report, and it is 0.
    event(GNalTypes::EVENT_MprChanged, {3, 2});
    EXPECT_EQ(2u, mOwner.count("channels"));
    EXPECT_EQ(0u, mOwner.answers()[1].handle);
    for (char const* m : {"MARKER MOST::NET_ON", "MARKER MOST::NET_OFF", "MOST::MPR_CHANGED (2 -> 3)"})
        EXPECT_TRUE(fwtest::waitUntil([&] { return fwtest::countSlog(world(), m) >= 1; })) << m;
}

TEST_F(NetServiceWrapper, ChangeFBlockAnswersAndBatching)
{
    // A threshold of 3 lets the first answers wait together, so that the timer can be seen running
    // between them.
    start(3);
    event(GNalTypes::EVENT_DeviceIDChanged, {0x01, 0x01});
    EXPECT_EQ(0x101, mWrapper->getOwnDeviceAddress());
    // The registry's local FBlocks become the NAL's.
    mOwner.localKeys = {0x2201, 0x2302};
    in([&] { mWrapper->onRegistryUpdate(0xC0000005); });
    EXPECT_EQ(2, mWrapper->getOwnFBlocks().size());
    // Dropping 0x2201 shows that an update replaces the NAL's list with the current keys and does
    // not add to it: the size goes from 2 to 1.
    mOwner.localKeys = {0x2302};
    in([&] { mWrapper->onRegistryUpdate(0xC0000005); });
    ASSERT_EQ(1, mWrapper->getOwnFBlocks().size());
    EXPECT_EQ(0x2302, mWrapper->getOwnFBlocks().get(0).fblockKey);

    // A valid change goes to the name registry; the invalid ones are answered
    // on the network, the first of a batch of three starting the timer.
    event(GNalTypes::EVENT_ChangeFBlock, {0x01, 0x00, 0x23, 0x02, 0x05});
    ASSERT_EQ(1u, mOwner.count("deviceChange"));
    event(GNalTypes::EVENT_ChangeFBlock, {0x01, 0x00, 0x23, 0x02, 0xFF});
    EXPECT_TRUE(mWrapper->isTransmitTimerRunning());
    // The instance is valid this time, but 0x2307 is not among the local keys.
    event(GNalTypes::EVENT_ChangeFBlock, {0x01, 0x00, 0x23, 0x07, 0x05});
    EXPECT_TRUE(mWrapper->isTransmitTimerRunning());
    in([&] { mWrapper->sendShutdownResult(0x100, 2); });
    EXPECT_TRUE(mWrapper->isTransmitTimerRunning());
    in([&] { mWrapper->sendShutdownResult(0x100, 1); });
    EXPECT_FALSE(mWrapper->isTransmitTimerRunning());
}

// The NAL of the configuration's factory: its socket IPC goes as a client to
// the other processor (here most-sipc-peer's server on a free port), and the
// wrapper's messages for subnet 0x1000 reach it.
TEST_F(NetServiceWrapper, TheFactorysNalReachesTheOtherProcessorOverTheSocketIpc)
{
    std::unique_ptr<plat::test::Process> peer =
        world().spawn("local", {World::binary("most-sipc-peer"), "server"}, {"IPC_IP_ADDRESS=127.0.0.1:0"});
    ASSERT_TRUE(peer->expect("ready"));
    std::string const key = "listens on 127.0.0.1:";
    int port = 0;
    ASSERT_TRUE(fwtest::waitUntil(
        [&]
        {
            // Only the peer's own log entries are searched. atoi() stops at the first character
            // that is not a digit, and port stays 0, which keeps the wait going, until the line
            // has appeared.
            for (std::string const& text : fwtest::slogTexts(world(), peer->pid()))
                if (text.find(key) != std::string::npos)
                    port = std::atoi(text.c_str() + text.find(key) + key.size());
            return port > 0;
        }));
    // Set before the configuration, the factory and the wrapper are built, so that the client side
    // finds the peer's real port.
    setenv("IPC_IP_ADDRESS", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);

    // The configuration and the factory are declared before the wrapper and so outlive it.
    CGMostSubsystemConfig config;
    CGNalFactory factory(config);
    EXPECT_EQ(0x2000, factory.getRecord().ownSubnet);
    EXPECT_EQ(0x1000, factory.getRecord().sipcSubnetTarget);
    EXPECT_EQ(CGSocketIPC::MODE_CLIENT, factory.getRecord().sipcMode);
    std::unique_ptr<CGNetServiceWrapper> wrapper;
    in(
        [&]
        {
            // start() is not used in this test, so the reference it would set is set here.
            CZyComponentReferenceSingleton::setComponentReference((1u << 16) | mThread);
            wrapper = CGNetServiceWrapper::create(mOwner, factory, config);
        });
    ASSERT_TRUE(wrapper);
    // The message is sent only once the peer has reported the connection; before that there might
    // be nobody to receive it.
    ASSERT_TRUE(peer->expect("connection pulse"));
    // The target 0x1000 is the record's sipcSubnetTarget. The arguments return in the peer's line
    // in the same order: tgt, fb, inst, func, op and payload.
    in([&] { wrapper->sendMOSTMessage(0x1000, 0x22, 0x01, 0x200, 0xC, {0xAB}); });
    std::string line;
    ASSERT_TRUE(peer->expect("rx ", &line));
    EXPECT_NE(std::string::npos, line.find("tgt=1000 src=FFFF fb=22 inst=01 func=200 op=C")) << line;
    EXPECT_NE(std::string::npos, line.find("payload=AB")) << line;
    // The wrapper ends its NAL's thread and the NAL before the factory goes.
    in([&] { wrapper.reset(); });
    // The environment belongs to the whole process, so a value left behind would be seen by the
    // tests that run after this one.
    unsetenv("IPC_IP_ADDRESS");
}

TEST_F(NetServiceWrapper, CompletionsMarkTheLogByTheDataTypeOfTheResourcesSocket)
{
    start();
    event(GNalTypes::EVENT_NetOff, {});
    // Gives source 8 a key other than 0xFFFF, so that the reset at the end can be seen. It has to
    // come before hold(), because inNal() waits for a job in NalThread.
    inNal([&] { mNal->getResManager().getResourceID(8)->fblockKey = 0x2201; });
    hold();
    // Lives as long as the steps do: their lambdas capture it by reference and run later, in the
    // loop.
    CZyBuffer const none;
    struct SStep
    {
        std::function<void()> request;
        tZyUInt32 completion;
        std::vector<tZyUInt8> payload;
        char const* marker; // null: none
    };
    // The order matters: source 8 is allocated before sink 7 is connected to it, and the sink is
    // released before the source. Request IDs count up from 1, which the loop relies on.
    std::vector<SStep> const steps = {
        // A source by its input socket, a sink by its output socket.
        {[&] { mWrapper->requestSourceInit(1, 8, SGChannelDescriptor(), fourChannels(), none, 1); },
         GNalTypes::EVENT_SourceInitComplete,
         {8, 0, 0, 0, 0, 1, 2, 3},
         "MARKER MOST::IsochronChannelAllocated "},
        {[&] { mWrapper->requestSinkInit(2, 7, fourChannels(), 1); }, GNalTypes::EVENT_SinkInitComplete,
         sinkPayload(7, 8, {0, 0, 0, 0}), "MARKER MOST::SynchronChannelConnected"},
        {[&] { mWrapper->requestSinkDeInit(3, 7); },
         GNalTypes::EVENT_SinkDeInitComplete,
         {7, 0, 0, 0, 0, 0, 0, 0},
         "MARKER MOST::SynchronChannelDisConnected"},
        {[&] { mWrapper->requestSourceDeinit(4, 8); },
         GNalTypes::EVENT_SourceDeInitComplete,
         {8, 0, 0, 0, 0, 0, 0, 0},
         "MARKER MOST::IsochronChannelDeAllocated "},
        // Asynchronous: no marker.
        {[&] { mWrapper->requestSourceInit(5, 9, SGChannelDescriptor(), fourChannels(), none, 1); },
         GNalTypes::EVENT_SourceInitComplete,
         {9, 0, 0, 0, 0, 0, 0, 0},
         nullptr},
    };
    for (size_t i = 0; i < steps.size(); ++i)
    {
        SCOPED_TRACE(i);
        // The request stays pending because NalThread is held, so the completion handed over next
        // is the one that answers it.
        in(steps[i].request);
        direct(steps[i].completion, steps[i].payload);
        // Answered at the completion, after the diagnostics.
        ASSERT_FALSE(mOwner.answers().empty());
        // A sourceAllocated entry has requestID 0. Finding i + 1 in the last entry therefore shows
        // that the answer was recorded after the diagnostics.
        EXPECT_EQ(i + 1, mOwner.answers().back().requestID);
        if (steps[i].marker != nullptr)
        {
            EXPECT_TRUE(fwtest::waitUntil([&] { return fwtest::countSlog(world(), steps[i].marker) == 1; }));
        }
    }
    EXPECT_EQ(0, fwtest::countSlog(world(), "MARKER MOST::AsynchronChannel"));
    // The diagnostics hear of both allocated sources, with the status info.
    std::vector<SAnswer> allocated;
    for (SAnswer const& a : mOwner.answers())
        if (a.what == "sourceAllocated")
            allocated.push_back(a);
    // Steps 1 and 5 are the two source initialisations. The asynchronous one is reported here as
    // well, although it leaves no marker.
    ASSERT_EQ(2u, allocated.size());
    EXPECT_EQ(8u, allocated[0].handle);
    EXPECT_EQ((std::vector<tZyUInt8>{1, 2, 3}), allocated[0].info);
    EXPECT_EQ(9u, allocated[1].handle);
    // The de-initialised source's FBlock key is none again, set in NalThread.
    release();
    // Starts at 0, so that the wait can only succeed on a value that was really read from the
    // resource. The reading goes through inNal() and works only after release().
    tZyUInt16 key = 0;
    ASSERT_TRUE(fwtest::waitUntil(
        [&]
        {
            inNal([&] { key = mNal->getResManager().getResourceID(8)->fblockKey; });
            return key == 0xFFFF;
        }));
}
} // namespace

// The NAL's message dispatcher against fixed sinks and a fixed device
// registry: one table of routing cases, then the transmission queues.
#include <most/GNalMsgDispatcher.hpp>

#include <most/DSYSMOSTTypesUtil.hpp>
#include <most/ZyMOSTConfig.hpp>

#include <plat/test/World.hpp>

#include "NalTraces.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using DSYSMOSTTypes::MessageType;
using plat::test::World;

namespace
{

// One line per message a sink got or an error handler was told.
std::vector<std::string>* gDispatchLog = nullptr;

std::string describeMsg(char const* who, MessageType const& m)
{
    char head[96];
    snprintf(head, sizeof head, "%s %04X>%04X %02X.%02X.%03X.%X h%X i%u.%u [", who, m.sourceAddress, m.targetAddress,
             m.fblockID, m.instanceID, m.functionID, m.opType, m.handle, m.transmissionInfo.tag,
             m.transmissionInfo.value);
    std::string s = head;
    for (unsigned i = 0; i < m.payload.getSize(); ++i)
    {
        char b[3];
        snprintf(b, sizeof b, "%02X", m.payload.getData()[i]);
        s += b;
    }
    return s + "]";
}

// Logs what it takes and frees it; answers from its list, then 1.
struct DispatchSink : IGNalMsgSink
{
    explicit DispatchSink(char const* n) : name(n) {}
    tZyUInt32 processMessage(MessageType* m) override
    {
        ++offers;
        tZyUInt32 answer = MSG_TAKEN;
        if (!answers.empty())
        {
            answer = answers.front();
            answers.pop_front();
        }
        if (answer == MSG_NO_BUFFER || answer == MSG_RETRY_LATER)
            return answer;
        gDispatchLog->push_back(describeMsg(name, *m));
        delete m;
        return answer;
    }
    char const* name;
    std::deque<tZyUInt32> answers;
    int offers = 0;
};

struct RecordingErrorHandler : IZyMOSTErrorHandler
{
    void error(tZyUInt16 target, tZyUInt16 key, tZyInt32 code, CZyByteStream const&) override
    {
        char b[48];
        snprintf(b, sizeof b, "err %04X %04X %d", target, key, code);
        gDispatchLog->push_back(b);
    }
};

struct SMsgSpec
{
    tZyUInt16 source, target;
    tZyUInt8 fblock, instance;
    tZyUInt16 function;
    tZyUInt8 op;
    tZyUInt32 transmissionType;
    tZyUInt32 infoTag, infoValue;
    tZyUInt32 handle;
    std::vector<tZyUInt8> payload;
};

MessageType* makeMsg(SMsgSpec const& s)
{
    MessageType* m = new MessageType();
    m->transmissionType = static_cast<DSYSMOSTTypes::eTransmissionType>(s.transmissionType);
    m->transmissionInfo = DSYSMOSTTypes::TransmissionVariant(s.infoTag, s.infoValue);
    m->sourceAddress = s.source;
    m->targetAddress = s.target;
    m->fblockID = s.fblock;
    m->instanceID = s.instance;
    m->functionID = s.function;
    m->opType = s.op;
    m->handle = s.handle;
    m->payload = CZyBuffer(static_cast<unsigned>(s.payload.size()));
    if (!s.payload.empty())
        m->payload.copyTo(s.payload.data(), static_cast<unsigned>(s.payload.size()), 0);
    return m;
}

class NalDispatcher : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enableSlog("local");
        world.enter("local");
        enableNalTraces();
        gDispatchLog = &log;
        ZySystemConfig::getMOSTConfig().addErrorHandler(&handler);
    }
    void TearDown() override
    {
        ZySystemConfig::getMOSTConfig().removeErrorHandler(&handler);
        gDispatchLog = nullptr;
    }
    // A dispatcher with the fixed sinks and registry.
    std::unique_ptr<CGNalMsgDispatcher> make(tZyUInt16 subnet)
    {
        std::unique_ptr<CGNalMsgDispatcher> d(new CGNalMsgDispatcher(subnet, 1));
        d->setCtrlMsgSink(&ctrl);
        d->setAsyncMsgSink(&async);
        d->registerMsgSink(0x1000, &s1000);
        d->registerMsgSink(0x2000, &s2000);
        d->registerMsgSink(0x3000, &s3000);
        d->registerMsgSink(0x5000, &s5000);
        d->setSubnetFilter(0x5000);
        d->setOwnDeviceAddress(0xABCD);
        CGFBlockEntryTable registry;
        registry.insert(SFBlockEntry(7, 0x2203, 0x3001, 1));
        registry.insert(SFBlockEntry(4, 0x4001, 0x5002, 1));
        registry.insert(SFBlockEntry(3, 0x5202, 0x3002, 1));
        d->setDeviceRegistry(registry);
        return d;
    }
    int slogCount(std::string const& text)
    {
        int n = 0;
        for (auto const& r : world.slog("local"))
            n += r.text.find(text) != std::string::npos ? 1 : 0;
        return n;
    }

    World world;
    std::vector<std::string> log;
    RecordingErrorHandler handler;
    DispatchSink ctrl{"ctrl"}, async{"async"}, s1000{"s1000"}, s2000{"s2000"}, s3000{"s3000"}, s5000{"s5000"};
};

struct SRoutingCase
{
    char const* name;
    tZyUInt16 subnet;
    std::vector<tZyUInt16> exclusive; // empty: the mode is off
    std::vector<SMsgSpec> setup;      // routed first; what they give is not compared
    SMsgSpec message;
    std::vector<std::string> expected;
};

TEST_F(NalDispatcher, RoutingTable)
{
    std::vector<tZyUInt8> const none;
    SRoutingCase const cases[] = {
        {"exclusive drops another instance",
         0x1000,
         {0x3101},
         {},
         {0x1000, 0x0101, 0x31, 0x02, 0x200, 1, 0, 0, 0, 0, none},
         {}},
        {"exclusive passes its key",
         0x1000,
         {0x3101},
         {},
         {0x1000, 0x0101, 0x31, 0x01, 0x200, 1, 0, 0, 0, 0, none},
         {"ctrl 1000>0101 31.01.200.1 h0 i0.0 []"}},
        {"exclusive instance FF passes all",
         0x1000,
         {0x31FF},
         {},
         {0x1000, 0x0101, 0x31, 0x02, 0x200, 1, 0, 0, 0, 0, none},
         {"ctrl 1000>0101 31.02.200.1 h0 i0.0 []"}},
        {"exclusive passes FBlocks 0 to 2",
         0x1000,
         {0x3101},
         {},
         {0x1000, 0x0101, 0x02, 0x00, 0x200, 1, 0, 0, 0, 0, none},
         {"ctrl 1000>0101 02.00.200.1 h0 i0.0 []"}},
        {"notification set carries the own address",
         0x1000,
         {},
         {},
         {0x1000, 0x0101, 0x40, 0x01, 0x001, 0, 0, 0, 0, 0, {0x00, 0xFF, 0xFF, 0x00, 0x01}},
         {"ctrl 1000>0101 40.01.001.0 h0 i0.0 [00ABCD0001]"}},
        {"TX control 2 is never sent", 0x1000, {}, {}, {0x1000, 0x0101, 0x40, 0x01, 0x200, 1, 0, 1, 2, 0, none}, {}},
        {"unknown transmission type", 0x1000, {}, {}, {0x1000, 0x0101, 0x40, 0x01, 0x200, 1, 9, 0, 0, 0, none}, {}},
        {"async type 4 goes to the async sink",
         0x1000,
         {},
         {},
         {0x1000, 0x0101, 0x40, 0x01, 0x200, 1, 4, 0, 0, 0, none},
         {"async 1000>0101 40.01.200.1 h0 i0.0 []"}},
        {"get for instance 0 finds the first local instance",
         0x1000,
         {},
         {},
         {0x0101, 0x1000, 0x22, 0x00, 0x200, 1, 0, 0, 0, 0, none},
         {"s3000 0101>3001 22.03.200.1 h7 i0.0 []"}},
        {"FBlock FF instance 0 reaches every local FBlock",
         0x1000,
         {},
         {},
         {0x0101, 0x1000, 0xFF, 0x00, 0x200, 1, 0, 0, 0, 0, none},
         {"s3000 0101>3001 22.03.200.1 h0 i2.2 []", "s5000 0101>5002 40.01.200.1 h0 i2.2 []",
          "s3000 0101>3002 52.02.200.1 h0 i2.2 []"}},
        {"instance FF reaches the instances of the FBlock",
         0x1000,
         {},
         {},
         {0x0101, 0x1000, 0x22, 0xFF, 0x200, 1, 0, 0, 0, 0, none},
         {"s3000 0101>3001 22.03.200.1 h0 i0.0 []"}},
        {"instance not available",
         0x1000,
         {},
         {},
         {0x0101, 0x1000, 0x52, 0x01, 0x200, 1, 0, 0, 0, 0, none},
         {"err 1000 5201 2", "ctrl 1000>0101 52.01.200.F h0 i0.0 [02]"}},
        {"FBlock not available",
         0x1000,
         {},
         {},
         {0x0101, 0x1000, 0x53, 0x01, 0x200, 1, 0, 0, 0, 0, none},
         {"err 1000 5301 1", "ctrl 1000>0101 53.01.200.F h0 i0.0 [01]"}},
        {"operation 7 gets an ErrorAck",
         0x1000,
         {},
         {},
         {0x0101, 0x1000, 0x52, 0x01, 0x200, 7, 0, 0, 0, 0, {0x12, 0x34, 0xAA}},
         {"err 1000 5201 2", "ctrl 1000>0101 52.01.200.9 h0 i0.0 [123402]"}},
        {"broadcast request gets no error",
         0x1000,
         {},
         {},
         {0x0101, 0x1000, 0x53, 0x01, 0x200, 1, 0, 2, 2, 0, none},
         {"err 1000 5301 1"}},
        {"diagnosis addressing answers instance 0",
         0x1000,
         {},
         {},
         {0x0101, 0x1000, 0x06, 0x00, 0x200, 1, 0, 0, 0, 0, none},
         {"ctrl 1000>0101 06.00.200.F h0 i0.0 [02]"}},
        {"diagnosis addressing, broadcast",
         0x1000,
         {},
         {},
         {0x0101, 0x1000, 0x06, 0x00, 0x200, 1, 0, 2, 2, 0, none},
         {}},
        {"local request to an instance",
         0x1000,
         {},
         {},
         {0x1004, 0x1000, 0x52, 0x02, 0x200, 1, 0, 0, 0, 0x44, none},
         {"s3000 1004>3002 52.02.200.1 h44 i0.0 []"}},
        {"local request without an FBlock gets no error message",
         0x1000,
         {},
         {},
         {0x1004, 0x1000, 0x53, 0x01, 0x200, 1, 0, 0, 0, 0, none},
         {"err 1000 5301 1"}},
        {"wrong-target status is not delivered",
         0x1000,
         {},
         {},
         {0x0101, 0x3001, 0x01, 0x00, 0x000, 1, 0, 2, 7, 0, none},
         {}},
        {"NetBlock status goes to the main server",
         0x1000,
         {},
         {},
         {0x0101, 0x3001, 0x01, 0x00, 0x000, 1, 0, 2, 4, 0, none},
         {"s1000 0101>1000 01.00.000.1 h0 i2.4 []"}},
        {"a transmit status is never answered",
         0x1000,
         {},
         {},
         {0x0101, 0x1000, 0x53, 0x00, 0x200, 12, 0, 2, 4, 0, none},
         {"err 1000 5300 1"}},
        {"main server spreads a status and serves its requesters",
         0x1000,
         {},
         {{0x1005, 0x0101, 0x40, 0x01, 0x200, 1, 0, 0, 0, 9, none},
          {0x3004, 0x0101, 0x40, 0x01, 0x200, 1, 1, 0, 0, 6, none}},
         {0x0101, 0x1000, 0x40, 0x01, 0x200, 12, 0, 0, 0, 0, {0x07}},
         {"s2000 0101>2000 40.01.200.C hF0000000 i0.0 [07]", "s3000 0101>3000 40.01.200.C hF0000000 i0.0 [07]",
          "s5000 0101>5000 40.01.200.C hF0000000 i0.0 [07]", "s1000 0101>1005 40.01.200.C h9 i0.0 [07]"}},
        {"a filtered subnet gets only FBlocks it knows",
         0x1000,
         {},
         {},
         {0x0101, 0x1000, 0x41, 0x01, 0x200, 12, 0, 0, 0, 0, none},
         {"s2000 0101>2000 41.01.200.C hF0000000 i0.0 []", "s3000 0101>3000 41.01.200.C hF0000000 i0.0 []"}},
        {"another server fans a status out to its requesters",
         0x2000,
         {},
         {{0x2001, 0x0101, 0x40, 0x01, 0x200, 1, 0, 0, 0, 5, none}},
         {0x0101, 0x2000, 0x40, 0x01, 0x200, 12, 0, 0, 0, 0, none},
         {"s2000 0101>2001 40.01.200.C h5 i0.0 []"}},
        {"a subnet without a sink goes to the main server's",
         0x2000,
         {},
         {},
         {0x2001, 0x7001, 0x40, 0x01, 0x200, 12, 0, 0, 0, 3, none},
         {"s1000 2001>7001 40.01.200.C h3 i0.0 []"}},
        {"dispatch table answered by its subnet",
         0x2000,
         {},
         {{0x2001, 0x0101, 0x40, 0x01, 0x200, 1, 0, 0, 0, 5, none}},
         {0x0101, 0x2000, 0x02, 0x00, 0xF01, 1, 0, 0, 0, 0, {0x00, 0x01, 0x02}},
         {"ctrl 2000>0101 02.00.F01.C h0 i0.0 [00010204001200012001"
          "00000005]"}},
        {"dispatch table request passed on by the main server",
         0x1000,
         {},
         {},
         {0x0101, 0x1000, 0x02, 0x00, 0xF01, 1, 0, 0, 0, 0, {0x00, 0x01, 0x02}},
         {"err 2000 0200 1", "s2000 0101>2000 02.00.F01.1 h0 i0.0 [0001]", "s3000 0101>2000 02.00.F01.1 h0 i0.0 [0001]",
          "s5000 0101>2000 02.00.F01.1 h0 i0.0 [0001]", "ctrl 1000>0101 02.00.F01.F h0 i0.0 [01]"}},
    };
    for (SRoutingCase const& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CGNalMsgDispatcher> d = make(c.subnet);
        if (!c.exclusive.empty())
        {
            d->setExclusiveMode(1);
            TZyVector<tZyUInt16> keys;
            keys.assign(c.exclusive.begin(), c.exclusive.end());
            d->registerExclusiveServices(keys);
        }
        for (SMsgSpec const& s : c.setup)
            EXPECT_EQ(1u, d->processMessage(makeMsg(s)));
        log.clear();
        EXPECT_EQ(1u, d->processMessage(makeMsg(c.message)));
        EXPECT_EQ(c.expected, log);
    }
}

TEST_F(NalDispatcher, RegisteringASubnetTwiceKeepsTheSecondSink)
{
    CGNalMsgDispatcher d(0x1000, 1);
    d.registerMsgSink(0x3000, &s2000);
    d.registerMsgSink(0x3000, &s3000);
    d.registerMsgSink(0xFFFF, &s5000);
    ASSERT_EQ(2, d.getSinkTable().size());
    EXPECT_EQ(&s3000, d.getSinkTable().find(0x3000));
    d.processMessage(makeMsg({0x1001, 0x3004, 0x40, 0x01, 0x200, 12, 0, 0, 0, 1, {}}));
    EXPECT_EQ((std::vector<std::string>{"s3000 1001>3004 40.01.200.C h1 i0.0 []"}), log);
    EXPECT_EQ(1, slogCount("[NAL-MD] Not initialized target subnetID on register msg sink"));
}

SMsgSpec ctrlMsg(tZyUInt16 function)
{
    return {0x2001, 0x0101, 0x40, 0x01, function, 1, 0, 0, 0, 0, {}};
}

TEST_F(NalDispatcher, RefusedControlMessagesWaitInOrder)
{
    std::unique_ptr<CGNalMsgDispatcher> d = make(0x2000);
    log.clear();
    ctrl.answers = {IGNalMsgSink::MSG_NO_BUFFER};
    for (tZyUInt16 f : {0x201, 0x202, 0x203})
        d->processMessage(makeMsg(ctrlMsg(f)));
    EXPECT_EQ(1, ctrl.offers) << "the later ones queue without an offer";
    EXPECT_EQ(3u, d->getPendingCtrlMessages().size());
    EXPECT_EQ(1, slogCount("[NAL-MD] Start queueing most control messages due to full NS buffers !"));

    d->retryPendingMessages();
    EXPECT_EQ(1, ctrl.offers) << "nothing before the retry flag";
    d->processMessage(makeMsg(ctrlMsg(0x204)));
    EXPECT_EQ(1, ctrl.offers);

    d->setControlRetryFlag();
    ctrl.answers = {IGNalMsgSink::MSG_TAKEN, IGNalMsgSink::MSG_NO_BUFFER};
    d->retryPendingMessages();
    EXPECT_EQ((std::vector<std::string>{"ctrl 2001>0101 40.01.201.1 h0 i0.0 []"}), log);
    EXPECT_EQ(3u, d->getPendingCtrlMessages().size());
    EXPECT_EQ(0x202, d->getPendingCtrlMessages().front()->functionID) << "the failed one stays first";
    d->retryPendingMessages();
    EXPECT_EQ(3, ctrl.offers) << "a failure clears the flag";

    d->setControlRetryFlag();
    d->retryPendingMessages();
    EXPECT_EQ(
        (std::vector<std::string>{"ctrl 2001>0101 40.01.201.1 h0 i0.0 []", "ctrl 2001>0101 40.01.202.1 h0 i0.0 []",
                                  "ctrl 2001>0101 40.01.203.1 h0 i0.0 []", "ctrl 2001>0101 40.01.204.1 h0 i0.0 []"}),
        log);
    EXPECT_TRUE(d->getPendingCtrlMessages().empty());
    EXPECT_EQ(1, slogCount("[NAL-MD] Start queueing most control messages due to full NS buffers !"));
}

SMsgSpec asyncMsg(tZyUInt16 function, tZyUInt32 handle)
{
    return {0x2005, 0x0101, 0x40, 0x01, function, 1, 1, 0, 0, handle, {static_cast<tZyUInt8>(handle)}};
}

TEST_F(NalDispatcher, AsynchronousMessagesQueuePerPacketConnection)
{
    std::unique_ptr<CGNalMsgDispatcher> d = make(0x2000);
    tZyUInt64 const key = CGNalMsgDispatcher::makeMhpKey(0x0101, 0x40, 0x01, 0x300, 1);
    EXPECT_EQ(0x010140013001ull, key);
    log.clear();

    async.answers = {IGNalMsgSink::MSG_NO_BUFFER};
    d->processMessage(makeMsg(asyncMsg(0x300, 1)));
    d->processMessage(makeMsg(asyncMsg(0x300, 2)));
    EXPECT_EQ(1, async.offers) << "the same key waits behind the first";
    d->processMessage(makeMsg(asyncMsg(0x301, 3)));
    EXPECT_EQ(2, async.offers);
    EXPECT_EQ((std::vector<std::string>{"async 2005>0101 40.01.301.1 h3 i0.0 [03]"}), log);
    ASSERT_NE(nullptr, d->getMhpQueue(key));
    EXPECT_EQ(2u, d->getMhpQueue(key)->size());

    // Kind 1: one message goes to the retry list, sent by the next retry.
    d->onMhpQueueEvent(1, 0x0101, 0x40, 0x01, 0x300, 1);
    EXPECT_EQ(1u, d->getRetryList().size());
    d->retryPendingMessages();
    EXPECT_EQ("async 2005>0101 40.01.300.1 h1 i0.0 [01]", log.back());
    d->onMhpQueueEvent(1, 0x0101, 0x40, 0x01, 0x300, 1);
    EXPECT_EQ(nullptr, d->getMhpQueue(key)) << "the empty entry is gone";
    async.answers = {IGNalMsgSink::MSG_RETRY_LATER};
    d->retryPendingMessages();
    EXPECT_EQ(1u, d->getRetryList().size()) << "a refusal puts it back";

    // Refusal 3 while the key waits in the retry list: the next of the key
    // is not offered but queued under its key.
    d->processMessage(makeMsg(asyncMsg(0x300, 4)));
    EXPECT_EQ(4, async.offers);
    ASSERT_NE(nullptr, d->getMhpQueue(key));
    d->retryPendingMessages();
    EXPECT_EQ("async 2005>0101 40.01.300.1 h2 i0.0 [02]", log.back());
    EXPECT_EQ(0, slogCount("Discard"));
    d->discardPendingMessages();
    EXPECT_EQ(nullptr, d->getMhpQueue(key));
    EXPECT_EQ(0, slogCount("[NAL-MD] Discard")) << "a queued MHP entry is dropped without a trace";
}

TEST_F(NalDispatcher, ClosedPacketConnectionReturnsItsMessages)
{
    std::unique_ptr<CGNalMsgDispatcher> d = make(0x2000);
    async.answers = {IGNalMsgSink::MSG_NO_BUFFER};
    d->processMessage(makeMsg(asyncMsg(0x300, 0x11)));
    d->processMessage(makeMsg(asyncMsg(0x300, 0x12)));
    log.clear();
    d->onMhpQueueEvent(0, 0x0101, 0x40, 0x01, 0x300, 1);
    EXPECT_EQ((std::vector<std::string>{"s2000 0101>2005 40.01.300.1 h11 i2.5 [11]",
                                        "s2000 0101>2005 40.01.300.1 h12 i2.5 [12]"}),
              log);
    EXPECT_EQ(0, d->getMhpQueueCount());
}

TEST_F(NalDispatcher, DiscardingEmptiesEveryQueue)
{
    std::unique_ptr<CGNalMsgDispatcher> d = make(0x2000);
    d->discardPendingMessages();
    EXPECT_EQ(0, slogCount("[NAL-MD] Discard"));

    ctrl.answers = {IGNalMsgSink::MSG_NO_BUFFER};
    d->processMessage(makeMsg(ctrlMsg(0x201)));
    d->processMessage(makeMsg(ctrlMsg(0x202)));
    async.answers = {IGNalMsgSink::MSG_RETRY_LATER};
    d->processMessage(makeMsg(asyncMsg(0x300, 1)));
    d->discardPendingMessages();
    EXPECT_TRUE(d->getPendingCtrlMessages().empty());
    EXPECT_TRUE(d->getRetryList().empty());
    EXPECT_EQ(1, slogCount("[NAL-MD] Discard 2 pending ctrl messages...!"));
    EXPECT_EQ(1, slogCount("[NAL-MD] Discard 1 pending async to send messages...!"));
}

// A request from the ring for an FBlock this node announced, before its
// registry entry reached the dispatcher: it waits for the registry, and is
// answered "not available" only when the entry does not come in time.
TEST_F(NalDispatcher, ARequestForAnAnnouncedFBlockWaitsForItsRegistry)
{
    std::unique_ptr<CGNalMsgDispatcher> d = make(0x1000);
    d->setAnnouncedFBlockCheck([](tZyUInt16 key) { return key == 0x2205 || key == 0x2206; });
    SMsgSpec const get = {0x0102, 0x1000, 0x22, 0x05, 0x200, 1, 0, 0, 0, 0, {}};
    log.clear();
    d->processMessage(makeMsg(get));
    d->retryPendingMessages();
    EXPECT_TRUE(log.empty()) << log.front();
    EXPECT_EQ(1u, d->getHeldRequestCount());

    CGFBlockEntryTable registry;
    registry.insert(SFBlockEntry(2, 0x2205, 0x1002, 1));
    d->setDeviceRegistry(registry);
    EXPECT_EQ((std::vector<std::string>{"s1000 0102>1002 22.05.200.1 h0 i0.0 []"}), log);
    EXPECT_EQ(0u, d->getHeldRequestCount());

    // Not announced: answered at once; announced but never listed: answered
    // once it waited its time (the FBlock is there, the instance is not: 2).
    for (tZyUInt8 instance : {0x07, 0x06})
    {
        SCOPED_TRACE(instance);
        log.clear();
        SMsgSpec other = get;
        other.instance = instance;
        d->processMessage(makeMsg(other));
        char error[64];
        snprintf(error, sizeof error, "ctrl 1000>0102 22.%02X.200.F h0 i0.0 [02]", instance);
        auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::find(log.begin(), log.end(), error) == log.end() && std::chrono::steady_clock::now() < until)
        {
            d->retryPendingMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_NE(log.end(), std::find(log.begin(), log.end(), error)) << ::testing::PrintToString(log);
        EXPECT_EQ(0u, d->getHeldRequestCount());
    }
}

} // namespace

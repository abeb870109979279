// The system availability scan of a network master: the device scanner with
// its availability scanner and the NetworkMaster controller in the MOST
// server's thread, with the server's name registry and dispatcher. A ring of
// the test answers the scanners' requests through the dispatcher, one
// message an event; the period is 1000 ms. Every result is checked as the
// controller's Status at 0x0FF0 and as the internal event.
#include "DeviceTestSupport.hpp"

#include <most_netmgmt/GDeviceNetworkMasterController.hpp>
#include <most_netmgmt/GDeviceScanner.hpp>
#include <most_netmgmt/GMOSTSystemAvailEvent.hpp>
#include <most_netmgmt/GSystemAvailScanner.hpp>

#include <most/DSYSMOSTTypesUtil.hpp>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

using DSYSMOSTTypes::MessageType;

namespace availtest
{
using namespace mostdevtest;

class CAvailConfig : public CTestConfig
{
public:
    tZyUInt8 getNetworkMasterInstanceID() const override { return 1; }
    bool isMOSTConfigModeExtended() const override { return true; }
    tZyUInt32 getAvailabilityScanPeriod() const override { return 1000; }
};

class CMasterOwner : public IGNetworkMasterControllerOwner
{
public:
    tZyUInt32 getMOSTCommunicationState() const override { return 1; }
    tZyUInt16 getOwnDeviceAddress() const override { return 0x0100; }
    bool storeDefaultRegistry() override { return false; }
};

// One received message on its way to the dispatcher.
class CRingEvent : public TZyTypedEvent<CRingEvent>
{
public:
    explicit CRingEvent(MessageType const& message) : message(message) { mCreatorComponentIndex = 0xFFFFu; }
    MessageType message;
    static CZyClassID const sClassID;
};
CZyClassID const CRingEvent::sClassID("availtest::CRingEvent");

MessageType netBlock(tZyUInt16 source, tZyUInt8 instance, tZyUInt16 function, tZyUInt8 op,
                     std::vector<tZyUInt8> const& payload, tZyUInt32 rxInfo = 0)
{
    MessageType m;
    m.sourceAddress = source;
    m.targetAddress = 0x0100;
    m.fblockID = 0x01;
    m.instanceID = instance;
    m.functionID = function;
    m.opType = op;
    if (rxInfo != 0)
    {
        m.transmissionInfo = DSYSMOSTTypes::TransmissionVariant(DSYSMOSTTypes::TRANSMISSION_TAG_RX_INFO, rxInfo);
    }
    m.payload.copyTo(payload.data(), static_cast<unsigned>(payload.size()), 0);
    return m;
}

struct SAnswer
{
    tZyUInt8 op; // 0xC Status, 0xF Error
    std::vector<tZyUInt8> payload;
};

// The nodes behind the master: the device scan's FBlockIDs (0x000) get a
// transmission status and the node's keys; the availability scan's (0x012)
// the answer given for the address. Answers are queued behind the request,
// so they are in before the scanners' timers run out.
class CRing : public IGDeviceScannerOwner,
              public IZyTypedEventConsumer<CRingEvent>,
              public IGMOSTSystemAvailEventConsumer
{
public:
    void sendToNetwork(MessageType const& m) override
    {
        deviceLog().add("ring:send " + describe(m));
        if (m.fblockID != 0x01 || m.opType != 0x1)
        {
            return;
        }
        if (m.functionID == 0x000 && silent.count(m.instanceID) == 0)
        {
            post(netBlock(0, m.instanceID, 0x000, 0x1, {}, 4));
            auto const node = nodes.find(m.instanceID);
            if (node != nodes.end())
            {
                post(netBlock(node->second.first, m.instanceID, 0x000, 0xC, node->second.second));
            }
        }
        auto const answer = answers.find(m.targetAddress);
        if (m.functionID == 0x012 && answer != answers.end())
        {
            post(netBlock(m.targetAddress, 0, 0x012, answer->second.op, answer->second.payload));
        }
    }
    tZyUInt16 getOwnDeviceAddress() const override { return 0x0100; }
    void processEvent(CRingEvent const& event) override { dispatcher->receive(CGMOSTRXMessage(event.message)); }
    void processEvent(CGMOSTSystemAvailEvent const& event) override
    {
        char line[16];
        std::snprintf(line, sizeof line, "avail:%02X", static_cast<unsigned>(event.getResult()));
        deviceLog().add(line);
    }

    // Position -> (address, FBlockIDs Status).
    std::map<tZyUInt8, std::pair<tZyUInt16, std::vector<tZyUInt8>>> nodes;
    std::map<tZyUInt16, SAnswer> answers;
    // Positions whose requests are lost.
    std::set<tZyUInt8> silent;
    CGMOSTMsgDispatcher* dispatcher = nullptr;

private:
    static void post(MessageType const& m) { (new CRingEvent(m))->send(); }
};

// One cycle on the fixture's nodes: 0x0101 with 0x5202 and 0x3101, 0x0102
// with 0x2201, as the device scan registered them.
struct SCase
{
    tZyUInt8 nodes;
    std::map<tZyUInt16, SAnswer> answers;
    // An FBlock key that the registry ignores for 0x0102; 0: none.
    tZyUInt16 ignoredKey;
    char const* status;
    char const* event;
    // Not completed (da is not 1): the scan timer runs on for the next cycle.
    bool again;
};

SAnswer const kBoth = {0xC, {0x52, 0x01, 0x31, 0x01}};
SAnswer const kSecond = {0xC, {0x22, 0x01}};
SAnswer const kTemporary = {0xF, {0x41}};

class SystemAvail : public DeviceTest
{
protected:
    void start(tZyUInt8 nodes)
    {
        CZyMOSTAdapter& a = adapter();
        onAssembly(
            [&](mostserver::CServerAssembly& s)
            {
                mController.reset(new CGDeviceNetworkMasterController(mAvail, mMasterOwner, s.names(), a));
                // Active: the system-availability function is offered.
                a.setNetworkOn(true);
                // The ring's subnet, as the sub-system base registers it.
                s.names().requestRegisterSubnet(0, INT_MAX);
                // A consumer of the thread's events is made in it.
                mRing.reset(new CRing);
                mRing->nodes = mNodes;
                mRing->answers = mAnswers;
                mRing->dispatcher = &s.dispatcher();
                mScanner.reset(new CGDeviceScanner(*mRing, mAvail, s.names(), nullptr, mController.get()));
                s.dispatcher().setDeviceScanner(mScanner.get());
                CRingEvent::addListener(*mRing);
                CGMOSTSystemAvailEvent::addListener(*mRing);
                nal(GNalTypes::EVENT_NetOn, {nodes, 0, 60});
                nal(GNalTypes::EVENT_MprChanged, {nodes, 0});
            });
        // Configuration OK starts the availability scan.
        ASSERT_TRUE(
            deviceLog().waitFor("ring:send 0000>" + std::string(nodes > 1 ? "03C8" : "0000") + " 02.01.A00.C [01]"))
            << deviceLog().text();
    }
    void TearDown() override
    {
        onServer(
            [&]
            {
                if (mRing)
                {
                    CGMOSTSystemAvailEvent::removeListener(*mRing);
                    CRingEvent::removeListener(*mRing);
                    mRing->dispatcher->setDeviceScanner(nullptr);
                }
                mScanner.reset();
                mRing.reset();
                mController.reset();
            });
        DeviceTest::TearDown();
    }
    void nal(tZyUInt32 type, std::vector<tZyUInt8> const& data)
    {
        CGNalEventData e;
        e.setType(type);
        e.setData(CZyByteStream(data.data(), static_cast<unsigned>(data.size())));
        mScanner->processNalEvent(e);
    }
    // The n-th system-availability Status at 0x0FF0, [da fa].
    std::string status(std::size_t n)
    {
        EXPECT_TRUE(fwtest::waitUntil([&] { return statuses().size() >= n; })) << deviceLog().text();
        std::vector<std::string> const all = statuses();
        return all.size() >= n ? all[n - 1] : "";
    }
    static std::vector<std::string> statuses()
    {
        std::vector<std::string> out;
        for (std::string const& line : deviceLog().with("net:send "))
        {
            std::size_t const at = line.find(">0FF0 02.01.A10.C ");
            if (at != std::string::npos)
            {
                out.push_back(line.substr(at + 18));
            }
        }
        return out;
    }
    static std::vector<std::string> requests()
    {
        std::vector<std::string> out;
        for (std::string const& line : deviceLog().with("ring:send "))
        {
            if (line.find(" 01.00.012.1 ") != std::string::npos)
            {
                out.push_back(line.substr(10));
            }
        }
        return out;
    }
    CGSystemAvailScanner& avail() { return *mScanner->getSystemAvailScanner(); }
    // Starts the ring and checks the first cycle's result (and the second's).
    void cycle(SCase const& c);
    // The first n of the lines: later cycles may have begun meanwhile.
    static std::vector<std::string> first(std::vector<std::string> lines, std::size_t n)
    {
        lines.resize(std::min(n, lines.size()));
        return lines;
    }

    CAvailConfig mAvail;
    CMasterOwner mMasterOwner;
    // Position -> (address, FBlockIDs Status) and the availability answers.
    std::map<tZyUInt8, std::pair<tZyUInt16, std::vector<tZyUInt8>>> mNodes = {{1, {0x0101, {0x52, 0x02, 0x31, 0x01}}},
                                                                              {2, {0x0102, {0x22, 0x01}}}};
    std::map<tZyUInt16, SAnswer> mAnswers;
    std::unique_ptr<CRing> mRing;
    std::unique_ptr<CGDeviceNetworkMasterController> mController;
    std::unique_ptr<CGDeviceScanner> mScanner;
};

void SystemAvail::cycle(SCase const& c)
{
    mAnswers = c.answers;
    start(c.nodes);
    if (c.ignoredKey != 0)
    {
        onServer([&] { mScanner->onIgnoredFBlockKey(0x0102, c.ignoredKey); });
    }
    EXPECT_EQ(c.status, status(1));
    ASSERT_TRUE(deviceLog().waitFor(c.event)) << deviceLog().text();
    EXPECT_EQ(std::vector<std::string>({c.event}), first(deviceLog().with("avail:"), 1));
    std::vector<std::string> const asked =
        c.nodes > 1 ? std::vector<std::string>({"0000>0101 01.00.012.1 []", "0000>0102 01.00.012.1 []"})
                    : std::vector<std::string>();
    EXPECT_EQ(asked, first(requests(), asked.size()));
    onServer(
        [&]
        {
            EXPECT_EQ(c.again ? CGSystemAvailScanner::STATE_SCANNING : CGSystemAvailScanner::STATE_COMPLETED,
                      avail().getState());
            EXPECT_EQ(c.again, avail().isScanTimerRunning());
            EXPECT_EQ(5000u, avail().getPeriod());
        });
    if (c.again)
    {
        // The next cycle asks again, on the timer's first period.
        EXPECT_EQ(c.status, status(2));
        ASSERT_TRUE(deviceLog().waitFor("avail:", 2)) << deviceLog().text();
        EXPECT_EQ(std::vector<std::string>({c.event, c.event}), first(deviceLog().with("avail:"), 2));
        std::vector<std::string> twice = asked;
        twice.insert(twice.end(), asked.begin(), asked.end());
        EXPECT_EQ(twice, first(requests(), twice.size()));
    }
    else
    {
        // Nothing more once a cycle succeeded.
        settle();
        EXPECT_EQ(1u, statuses().size());
        EXPECT_EQ(asked, requests());
    }
}

// Only the FBlock ids count: 0x5201 matches 0x5202.
TEST_F(SystemAvail, OnlyTheFBlockIdsAreCompared)
{
    cycle({3, {{0x0101, kBoth}, {0x0102, kSecond}}, 0, "[0101]", "avail:11", false});
}

// Three bytes: answered with an empty list, which differs.
TEST_F(SystemAvail, AnOddAnswerIsAnEmptyList)
{
    cycle({3, {{0x0101, {0xC, {0x52, 0x01, 0x31}}}, {0x0102, kSecond}}, 0, "[0100]", "avail:10", false});
}

TEST_F(SystemAvail, AnIgnoredKeyInTheListIsADifference)
{
    cycle({3, {{0x0101, kBoth}, {0x0102, kSecond}}, 0x2201, "[0100]", "avail:10", false});
}

// No device to ask: the answer timer ends the cycle.
TEST_F(SystemAvail, WithoutDevicesTheAnswerTimeEndsTheCycle)
{
    cycle({1, {}, 0, "[0101]", "avail:11", false});
}

TEST_F(SystemAvail, TemporaryErrorsAreNotAvailableAndScanAgain)
{
    cycle({3, {{0x0101, kTemporary}, {0x0102, {0xF, {0x41, 0x12}}}}, 0, "[0000]", "avail:00", true});
}

// Another error code, an error without data or no answer fail the cycle.
TEST_F(SystemAvail, AnotherErrorFails)
{
    cycle({3, {{0x0101, kTemporary}, {0x0102, {0xF, {0x40}}}}, 0, "[0200]", "avail:20", true});
}

TEST_F(SystemAvail, AnErrorWithoutDataIsAnotherError)
{
    cycle({3, {{0x0101, kTemporary}, {0x0102, {0xF, {}}}}, 0, "[0200]", "avail:20", true});
}

TEST_F(SystemAvail, ANodeThatDoesNotAnswerFails)
{
    cycle({3, {{0x0101, kBoth}}, 0, "[0200]", "avail:20", true});
}

// A device asked again whose answer is not in yet: the cycle ends before
// any request, with 0x00, and no timer runs until the next change.
TEST_F(SystemAvail, AQueriedDeviceWithoutItsListAbortsTheCycle)
{
    start(3);
    onServer(
        [&]
        {
            mRing->silent.insert(1);
            mScanner->restartDeviceTimer(0x0101);
        });
    EXPECT_EQ("[0000]", status(1));
    ASSERT_TRUE(deviceLog().waitFor("avail:00")) << deviceLog().text();
    EXPECT_TRUE(requests().empty()) << deviceLog().text();
    onServer(
        [&]
        {
            EXPECT_EQ(CGSystemAvailScanner::STATE_SCANNING, avail().getState());
            EXPECT_FALSE(avail().isScanTimerRunning());
            EXPECT_FALSE(avail().isAnswerTimerRunning());
        });
    // A node-count change restarts it; the network going down resets it.
    onServer(
        [&]
        {
            nal(GNalTypes::EVENT_MprChanged, {3, 0});
            EXPECT_TRUE(avail().isScanTimerRunning());
            EXPECT_EQ(1000u, avail().getPeriod());
            nal(GNalTypes::EVENT_NetNotReady, {});
            EXPECT_EQ(CGSystemAvailScanner::STATE_IDLE, avail().getState());
            EXPECT_FALSE(avail().isScanTimerRunning());
        });
    ASSERT_TRUE(deviceLog().waitFor("avail:", 2)) << deviceLog().text();
    EXPECT_EQ(std::vector<std::string>({"avail:00", "avail:00"}), deviceLog().with("avail:"));
}
} // namespace availtest

// The application monitor of a scanner whose configuration asks for it: the
// scan of a three-node ring gives it its nodes, the test delivers its
// timers' expiries (checking each interval) and hands in the nodes' answers
// as the dispatcher does.
#include <most_netmgmt/GApplicationMonitor.hpp>

#include "ScannerRig.hpp"

#include <cstdint>

namespace
{
using DSYSMOSTTypes::MessageType;
using AppMon = CGApplicationMonitor;

constexpr tZyUInt16 kNode1 = 0x0401, kNode2 = 0x0402;
constexpr tZyUInt16 kDevice1 = 0x0101, kDevice2 = 0x0102;
constexpr tZyUInt16 kNobody = 0;

// The network management's end: the diagnosis addresses it was given.
class CErrorStorage : public IGErrorStorageTrigger
{
public:
    void triggerErrorStorage(tZyUInt8 diagnosisAddress) override { stored.push_back(diagnosisAddress); }
    std::vector<tZyUInt8> stored; // MOST thread
};

// One expiry: the timer with its interval, the state after it, the request
// it sends ("" none), then the answer of a device (kNobody: none).
struct SStep
{
    AppMon::eTimer timer;
    unsigned ms;
    AppMon::eState state;
    char const* request;
    tZyUInt16 answerFrom;
};

class ApplicationMonitor : public CScannerRig
{
protected:
    void SetUp() override
    {
        CScannerRig::SetUp();
        mConfig.monitor = true;
        mOwner.commState = 1;
        mOwner.errorStorage = &mStorage;
    }
    AppMon& monitor() { return *mScanner->getApplicationMonitor(); }
    // Three nodes scanned; the device at position 2 serves the diagnosis
    // FBlock with instance 2. The registry's change hands both to the monitor.
    void watchTwo()
    {
        ring(3);
        answer(1, kDevice1, {0x52, 0x01});
        answer(2, kDevice2, {0x31, 0x01, 0x06, 0x02});
        ASSERT_TRUE(mOwner.take("03C8 02.00.A00.C 01"));
        ASSERT_TRUE(fwtest::waitUntil(
            [&]
            {
                bool watching = false;
                in(
                    [&]
                    {
                        auto const& slaves = monitor().getSlaves();
                        watching = monitor().getState() == AppMon::STATE_WAIT_FOR_MONITORING_START_DELAY &&
                                   slaves.size() == 2 && slaves[0]->getNodeAddress() == kNode1 &&
                                   slaves[1]->getNodeAddress() == kNode2;
                    });
                return watching;
            }));
        mOwner.takeAll();
    }
    // The timer runs with that interval; its expiry as the timer manager
    // delivers it.
    void expire(CZyTimer& timer, unsigned ms, IZyTimerConsumer& consumer)
    {
        ASSERT_TRUE(timer.isRunning());
        EXPECT_EQ(ms, timer.getInterval());
        timer.stop();
        CZyTimerEvent const expiry(CZyTimerData(&timer), false);
        consumer.processEvent(expiry);
    }
    void expire(AppMon::eTimer which, unsigned ms)
    {
        in([&] { expire(monitor().getTimer(which), ms, monitor()); });
    }
    void expireErrorTimer(size_t slave)
    {
        in(
            [&]
            {
                CGAppMonSlave& s = *monitor().getSlaves().at(slave);
                expire(s.getErrorTimer(), CGAppMonSlave::ERROR_DELAY_MS, s);
            });
    }
    void reply(tZyUInt16 source, tZyUInt8 op, std::vector<tZyUInt8> const& payload, tZyUInt8 fblock = 0x00,
               tZyUInt16 function = 0x300)
    {
        MessageType m;
        m.sourceAddress = source;
        m.targetAddress = 0x0100;
        m.fblockID = fblock;
        m.instanceID = static_cast<tZyUInt8>(source);
        m.functionID = function;
        m.opType = op;
        m.payload.copyTo(payload.data(), static_cast<unsigned>(payload.size()), 0);
        in([&] { monitor().onInicMsg(m); });
    }
    // The monitor's requests sent since the last call (the scanner's own
    // messages left out).
    std::vector<std::string> requests()
    {
        std::vector<std::string> out;
        for (std::string const& line : mOwner.takeAll())
        {
            if (line.compare(5, 3, "00.") == 0)
            {
                out.push_back(line);
            }
        }
        return out;
    }
    void run(std::vector<SStep> const& steps)
    {
        for (size_t i = 0; i < steps.size(); ++i)
        {
            SStep const& step = steps[i];
            SCOPED_TRACE(i);
            expire(step.timer, step.ms);
            in([&] { EXPECT_EQ(step.state, monitor().getState()); });
            std::vector<std::string> const sent = requests();
            if (*step.request == '\0')
            {
                EXPECT_TRUE(sent.empty()) << sent[0];
            }
            else
            {
                EXPECT_EQ(std::vector<std::string>{step.request}, sent);
            }
            if (step.answerFrom != kNobody)
            {
                reply(step.answerFrom, 0xC, {0x02});
            }
        }
    }
    struct SSlave
    {
        int requests;
        bool answered;
        int errorState;
        int diagnosis;
        bool timer;
    };
    SSlave slave(size_t index)
    {
        SSlave out{};
        in(
            [&]
            {
                CGAppMonSlave& s = *monitor().getSlaves().at(index);
                out = {s.getRequestCount(), s.isAnswered(), s.getErrorState(), s.getDiagnosisAddress(),
                       s.getErrorTimer().isRunning()};
            });
        return out;
    }
    void expectSlave(size_t index, SSlave const& expected)
    {
        SCOPED_TRACE(index);
        SSlave const s = slave(index);
        EXPECT_EQ(expected.requests, s.requests);
        EXPECT_EQ(expected.answered, s.answered);
        EXPECT_EQ(expected.errorState, s.errorState);
        EXPECT_EQ(expected.diagnosis, s.diagnosis);
        EXPECT_EQ(expected.timer, s.timer);
    }
    std::vector<tZyUInt8> stored()
    {
        std::vector<tZyUInt8> out;
        in([&] { out = mStorage.stored; });
        return out;
    }

    CErrorStorage mStorage;
};

char const kAsk1[] = "0401 00.01.300.1 ";
char const kAsk2[] = "0402 00.02.300.1 ";

// Neither node answers: each is asked twice, a pause before every request.
std::vector<SStep> const kSilentCycle = {
    {AppMon::TIMER_START_DELAY, 10000, AppMon::STATE_WAIT_FOR_PROPERTY, kAsk1, kNobody},
    {AppMon::TIMER_PROPERTY, 250, AppMon::STATE_WAIT_FOR_MONITORING2, "", kNobody},
    {AppMon::TIMER_WAIT, 1000, AppMon::STATE_WAIT_FOR_PROPERTY, kAsk1, kNobody},
    {AppMon::TIMER_PROPERTY, 250, AppMon::STATE_WAIT_FOR_MONITORING1, "", kNobody},
    {AppMon::TIMER_WAIT, 1000, AppMon::STATE_WAIT_FOR_PROPERTY, kAsk2, kNobody},
    {AppMon::TIMER_PROPERTY, 250, AppMon::STATE_WAIT_FOR_MONITORING2, "", kNobody},
    {AppMon::TIMER_WAIT, 1000, AppMon::STATE_WAIT_FOR_PROPERTY, kAsk2, kNobody},
    {AppMon::TIMER_PROPERTY, 250, AppMon::STATE_IDLE, "", kNobody},
};

TEST_F(ApplicationMonitor, ExistsOnlyWhenTheConfigurationAsksForIt)
{
    mConfig.monitor = false;
    start();
    in([&] { EXPECT_EQ(nullptr, mScanner->getApplicationMonitor()); });
}

TEST_F(ApplicationMonitor, AnEmptyListIdlesEveryCycle)
{
    start();
    in([&] { monitor().restartMonitoring(TZyVector<tZyUInt16>()); });
    run({
        {AppMon::TIMER_START_DELAY, 10000, AppMon::STATE_IDLE, "", kNobody},
        {AppMon::TIMER_CYCLE, 10000, AppMon::STATE_IDLE, "", kNobody},
        {AppMon::TIMER_CYCLE, 10000, AppMon::STATE_IDLE, "", kNobody},
    });
}

TEST_F(ApplicationMonitor, TwoAnsweringNodesAreAskedInOrderWithPauses)
{
    start();
    watchTwo();
    run({
        {AppMon::TIMER_START_DELAY, 10000, AppMon::STATE_WAIT_FOR_PROPERTY, kAsk1, kDevice1},
        {AppMon::TIMER_PROPERTY, 250, AppMon::STATE_WAIT_FOR_MONITORING1, "", kNobody},
        {AppMon::TIMER_WAIT, 1000, AppMon::STATE_WAIT_FOR_PROPERTY, kAsk2, kDevice2},
        {AppMon::TIMER_PROPERTY, 250, AppMon::STATE_IDLE, "", kNobody},
    });
    // Both answered: reset for the next cycle, which asks them again.
    expectSlave(0, {0, false, 0, 0, false});
    expectSlave(1, {0, false, 0, 0, false});
    run({
        {AppMon::TIMER_CYCLE, 10000, AppMon::STATE_WAIT_FOR_PROPERTY, kAsk1, kNobody},
    });
    EXPECT_TRUE(stored().empty());
}

TEST_F(ApplicationMonitor, ASilentNodeWithADiagnosisFBlockIsStoredOnce)
{
    start();
    watchTwo();
    run(kSilentCycle);
    // Only the device with FBlock 0x06 is a candidate.
    expectSlave(0, {2, false, 0, 0, false});
    expectSlave(1, {2, false, CGAppMonSlave::ERROR_PENDING, 0x02, true});
    EXPECT_TRUE(stored().empty());
    expireErrorTimer(1);
    EXPECT_EQ(std::vector<tZyUInt8>{0x02}, stored());
    expectSlave(1, {2, false, CGAppMonSlave::ERROR_STORED, 0x02, false});
    // An answer now changes nothing; the silent nodes are not asked again.
    reply(kDevice2, 0xC, {0x02});
    expectSlave(1, {2, false, CGAppMonSlave::ERROR_STORED, 0x02, false});
    run({
        {AppMon::TIMER_CYCLE, 10000, AppMon::STATE_IDLE, "", kNobody},
        {AppMon::TIMER_CYCLE, 10000, AppMon::STATE_IDLE, "", kNobody},
    });
    EXPECT_EQ(std::vector<tZyUInt8>{0x02}, stored());
}

TEST_F(ApplicationMonitor, AnAnswerCancelsAPendingStorage)
{
    start();
    watchTwo();
    run(kSilentCycle);
    reply(kDevice2, 0xF, {});
    expectSlave(1, {0, false, 0, 0, false});
    // Asked again in the next cycle; the other silent node is not.
    run({
        {AppMon::TIMER_CYCLE, 10000, AppMon::STATE_WAIT_FOR_PROPERTY, kAsk2, kNobody},
    });
    EXPECT_TRUE(stored().empty());
}

TEST_F(ApplicationMonitor, OnlyAStatusOfTwoOrAnErrorIsAnAnswer)
{
    struct SCase
    {
        char const* name;
        tZyUInt16 source;
        tZyUInt8 fblock;
        tZyUInt16 function;
        tZyUInt8 op;
        std::vector<tZyUInt8> payload;
        bool answered;
    };
    std::vector<SCase> const cases = {
        {"Status 02", kDevice1, 0x00, 0x300, 0xC, {0x02}, true},
        {"Error", kDevice1, 0x00, 0x300, 0xF, {}, true},
        {"Error with data", kDevice1, 0x00, 0x300, 0xF, {0x03, 0x01}, true},
        {"Status 01", kDevice1, 0x00, 0x300, 0xC, {0x01}, false},
        {"Status 02 00", kDevice1, 0x00, 0x300, 0xC, {0x02, 0x00}, false},
        {"Status empty", kDevice1, 0x00, 0x300, 0xC, {}, false},
        {"Get", kDevice1, 0x00, 0x300, 0x1, {0x02}, false},
        {"another FBlock", kDevice1, 0x01, 0x300, 0xC, {0x02}, false},
        {"another function", kDevice1, 0x00, 0x301, 0xC, {0x02}, false},
        {"an unknown device", 0x0133, 0x00, 0x300, 0xC, {0x02}, false},
    };
    start();
    watchTwo();
    for (SCase const& c : cases)
    {
        SCOPED_TRACE(c.name);
        in(
            [&]
            {
                TZyVector<tZyUInt16> nodes;
                nodes.push_back(kNode1);
                nodes.push_back(kNode2);
                monitor().restartMonitoring(nodes);
            });
        reply(c.source, c.op, c.payload, c.fblock, c.function);
        EXPECT_EQ(c.answered, slave(0).answered);
        EXPECT_FALSE(slave(1).answered);
    }
}

TEST_F(ApplicationMonitor, InvalidationStopsAndARestartBeginsWithTheStartDelay)
{
    start();
    watchTwo();
    run({{AppMon::TIMER_START_DELAY, 10000, AppMon::STATE_WAIT_FOR_PROPERTY, kAsk1, kNobody}});
    // The ring goes off: the scanner's configuration becomes invalid.
    nal(GNalTypes::EVENT_NetOff, {});
    in(
        [&]
        {
            EXPECT_EQ(AppMon::STATE_STOPPED, monitor().getState());
            for (int t = 0; t < AppMon::TIMER_COUNT; ++t)
            {
                EXPECT_FALSE(monitor().getTimer(AppMon::eTimer(t)).isRunning()) << t;
            }
        });
    // The next scan restarts it: first the start delay, then the requests.
    watchTwo();
    run({{AppMon::TIMER_START_DELAY, 10000, AppMon::STATE_WAIT_FOR_PROPERTY, kAsk1, kNobody}});
}
} // namespace

// The value monitor's decisions in one thread, without timers: each case
// registers clients, then feeds values and countdown steps straight in and
// compares what went to which session.
#include <environment/ThermoWatchDeviceMonitor.hpp>
#include <environment/ThermoWatchIntelValueMonitor.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// What the monitor sent, one line per message.
class CRecorder : public IThermoWatchSender
{
public:
    void sendValue(tZyInt32 session, tZyInt32 deviceId, tZyInt32 value) override
    {
        lines.push_back("value s" + std::to_string(session) + " " + std::to_string(deviceId) + " " +
                        std::to_string(value));
    }
    void sendRegisterAnswer(tZyInt32 deviceId, tZyInt32 session, tZyInt32 result) override
    {
        lines.push_back("register s" + std::to_string(session) + " " + std::to_string(deviceId) + " " +
                        std::to_string(result));
    }
    std::vector<std::string> lines;
};

class CMonitor : public CThermoWatchIntelValueMonitor
{
public:
    explicit CMonitor(IThermoWatchSender* sender) : CThermoWatchIntelValueMonitor(2, 1000, 1000, sender) {}
    void readDevice() override {}
    void processEvent(CZyTimerEvent const&) override {}
};

struct SClient
{
    tZyInt32 session;
    tZyInt16 hysteresis;
    tZyInt32 debounce;
};

// A step: a value (set) or n countdown ticks (tick).
struct SStep
{
    enum
    {
        SET,
        TICK
    } kind;
    tZyInt32 n;
};
SStep set(tZyInt32 v)
{
    return {SStep::SET, v};
}
SStep ticks(tZyInt32 n)
{
    return {SStep::TICK, n};
}

struct SCase
{
    char const* what;
    std::vector<SClient> clients;
    std::vector<SStep> steps;
    std::vector<std::string> sent; // after the registration answers
};
} // namespace

TEST(ValueMonitor, SendsByHysteresisAndDebounce)
{
    std::vector<SCase> const cases = {
        {"a change within the countdown is held until it has run out, then the countdown restarts",
         {{7, 5, 10000}},
         {set(450), set(452), ticks(9), set(451), ticks(1), set(453), set(454), ticks(9), set(455), ticks(1), set(456)},
         {"value s7 2 450", "value s7 2 453", "value s7 2 456"}},
        {"a change of at least the hysteresis goes at once and leaves the countdown running",
         {{7, 5, 10000}},
         {set(450), ticks(5), set(455), ticks(5), set(456)},
         {"value s7 2 450", "value s7 2 455", "value s7 2 456"}},
        {"the first change after registration is always sent", {{7, 32767, -1}}, {set(-1279)}, {"value s7 2 -1279"}},
        {"differences of any size are measured without overflow",
         {{7, 32767, -1}},
         {set(2147483647), set(-1279), set(2147483647)},
         {"value s7 2 2147483647", "value s7 2 -1279", "value s7 2 2147483647"}},
        {"debounce 0 sends every change",
         {{7, 100, 0}},
         {set(450), set(451), set(452), set(451)},
         {"value s7 2 450", "value s7 2 451", "value s7 2 452", "value s7 2 451"}},
        {"a negative debounce sends only changes of at least the hysteresis",
         {{7, 10, -5}},
         {set(450), ticks(100), set(455), set(459), set(460), set(451), set(450)},
         {"value s7 2 450", "value s7 2 460", "value s7 2 450"}},
        {"hysteresis 0 or negative sends every change",
         {{7, 0, 60000}, {8, -3, 60000}},
         {set(450), set(451), set(449)},
         {"value s7 2 450", "value s8 2 450", "value s7 2 451", "value s8 2 451", "value s7 2 449", "value s8 2 449"}},
        {"values below -1279 are stored and never sent",
         {{7, 0, 0}},
         {set(-1280), set(-65535), set(-1279)},
         {"value s7 2 -1279"}},
        {"the same value twice does nothing", {{7, 0, 0}}, {set(450), set(450)}, {"value s7 2 450"}},
        {"two clients keep their own rules",
         {{7, 0, 0}, {9, 50, 0x7FFFFFFF}},
         {set(450), set(460), set(499), set(500), set(449)},
         {"value s7 2 450", "value s9 2 450", "value s7 2 460", "value s7 2 499", "value s7 2 500", "value s9 2 500",
          "value s7 2 449", "value s9 2 449"}},
    };
    for (SCase const& c : cases)
    {
        SCOPED_TRACE(c.what);
        CRecorder rec;
        CMonitor m(&rec);
        std::vector<std::string> answers;
        for (SClient const& cl : c.clients)
        {
            EXPECT_EQ(1, m.addClient(cl.hysteresis, cl.debounce, cl.session));
            answers.push_back("register s" + std::to_string(cl.session) + " 2 1");
        }
        ASSERT_EQ(answers, rec.lines);
        rec.lines.clear();
        for (SStep const& s : c.steps)
        {
            if (s.kind == SStep::SET)
            {
                m.setValue(s.n);
                EXPECT_EQ(s.n, m.getValue());
            }
            for (int i = 0; s.kind == SStep::TICK && i < s.n; ++i)
            {
                m.countdownStep();
            }
        }
        EXPECT_EQ(c.sent, rec.lines);
    }
}

TEST(ValueMonitor, CountdownStopsAtZeroAndRestartsAtTheDebounceTime)
{
    CRecorder rec;
    CMonitor m(&rec);
    m.addClient(5, 2500, 4);
    m.addClient(5, 0, 5);
    m.addClient(5, -1, 6);
    CClientHysteresis const& a = *m.getClients()[0].second;
    CClientHysteresis const& zero = *m.getClients()[1].second;
    CClientHysteresis const& negative = *m.getClients()[2].second;
    EXPECT_EQ(2500, a.mCountdown);
    m.countdownStep();
    m.countdownStep();
    EXPECT_EQ(500, a.mCountdown);
    m.countdownStep();
    EXPECT_EQ(0, a.mCountdown);
    m.countdownStep();
    EXPECT_EQ(0, a.mCountdown);
    EXPECT_EQ(0, zero.mCountdown);
    EXPECT_EQ(-1, negative.mCountdown);
    m.setValue(100);
    EXPECT_EQ(2500, a.mCountdown);
    EXPECT_EQ(0, zero.mCountdown);
    EXPECT_EQ(-1, negative.mCountdown);
    EXPECT_EQ(100, a.mLastSentValue);
}

TEST(ValueMonitor, ClientsBySession)
{
    CRecorder rec;
    CMonitor m(&rec);
    EXPECT_EQ(CThermoWatchIntelValueMonitor::VALUE_NONE, m.getValue());
    EXPECT_EQ(1, m.addClient(0, 0, 3));
    // A second registration of the session keeps the first record and is answered 1.
    EXPECT_EQ(1, m.addClient(50, 10000, 3));
    ASSERT_EQ(1u, m.getClients().size());
    EXPECT_EQ(0, m.getClients()[0].second->mHysteresis);
    EXPECT_EQ(0, m.getClients()[0].second->mDebounceTime);
    EXPECT_EQ(std::vector<std::string>({"register s3 2 1", "register s3 2 1"}), rec.lines);
    // Registering sends no value; the next change does.
    m.setValue(450);
    m.setValue(451);
    EXPECT_FALSE(m.removeClient(4));
    EXPECT_TRUE(m.removeClient(3));
    EXPECT_FALSE(m.removeClient(3));
    m.setValue(452);
    EXPECT_EQ(std::vector<std::string>({"register s3 2 1", "register s3 2 1", "value s3 2 450", "value s3 2 451"}),
              rec.lines);
    // Removed: registering again starts from the unsent value.
    m.addClient(100, 10000, 3);
    m.setValue(453);
    EXPECT_EQ("value s3 2 453", rec.lines.back());
}

TEST(ValueMonitor, TimerPeriods)
{
    struct
    {
        tZyInt32 asked, used;
    } const cases[] = {{-1000, 0}, {0, 0}, {1, 10}, {10, 10}, {11, 11}, {1000, 1000}};
    for (auto const& c : cases)
    {
        EXPECT_EQ(c.used, CThermoWatchDeviceMonitor::timerPeriod(c.asked)) << c.asked;
    }
}

// ThermoWatch between real processes: the name registry, the model host of
// its drivers (thermowatch-sim), the service and thermowatch-probe clients.
// What the service did is read from its traces in the system log and from
// the models' transaction log.
#include <devsim/test/Host.hpp>

#include <testkit/FrameworkTest.hpp>
#include <testkit/TraceTool.hpp>

#include <gtest/gtest.h>

#include <plat/test/Probe.hpp>
#include <plat/test/World.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace
{
using plat::test::Process;
using plat::test::World;

char const kOpenFailed[] = "ThermoWatch:CThermoWatchCpuTemp::/dev/cputemp devctl open failed with errno=2 ";
char const kSleepWrite[] = "devctl /dev/speedstep cmd=80040504 in=03000000";

class ThermoWatchProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mWorld.enableSlog("local");
        mWorld.enter();
        mRegistry = fwtest::startNameregistry(mWorld);
        ASSERT_TRUE(mRegistry);
        mSim.reset(
            new devsim::test::HostProcess(mWorld, "local", {World::binary("thermowatch-sim"), "--usb-power-monitor"}));
        mLog = devsim::test::logPath(mWorld, "local", "thermowatch-sim");
        mTraceFile = mWorld.dir() + "/thermowatch.tp";
        std::ofstream(mTraceFile) << "ZyTracePersistence 1.1.0\nThermoWatch ff 04\n";
    }
    void TearDown() override
    {
        if (HasFailure() && mService)
        {
            for (std::string const& t : fwtest::slogTexts(mWorld, mService->pid()))
                std::printf("ThermoWatch: %s\n", t.c_str());
        }
    }

    // SIGTERM, then the exit: the abort timer (1000 ms) would end a
    // shutdown that takes longer with SIGABRT.
    void stopsCleanly()
    {
        auto const term = std::chrono::steady_clock::now();
        ASSERT_TRUE(mService->kill(SIGTERM));
        int const status = mService->wait(plat::test::scaledTimeout(10000));
        EXPECT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(0, WEXITSTATUS(status));
        auto const ended = std::chrono::steady_clock::now() - term;
        std::printf("ThermoWatch ended %lld ms after SIGTERM\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(ended).count()));
    }

    void sim(std::string const& command) { ASSERT_EQ("ok", mSim->command(command)) << command; }

    void startService() { mService = mWorld.spawn("local", {World::binary("ThermoWatch"), "--tp=" + mTraceFile}); }

    std::unique_ptr<Process> probe()
    {
        std::unique_ptr<Process> p = mWorld.spawn("local", {World::binary("thermowatch-probe")});
        EXPECT_TRUE(p->expect("ready", nullptr, 30000));
        EXPECT_TRUE(p->expect("connected", nullptr, 30000));
        return p;
    }

    // The probe's next line that is not the answer of a value request
    // (those go to every probe).
    static std::string next(Process& p, int timeoutMs = 10000)
    {
        std::string line;
        while (p.readLine(line, timeoutMs))
            if (line.compare(0, 4, "get ") != 0)
                return line;
        return "(no line)";
    }
    // The probe's next line; a value request's answer too.
    static std::string line(Process& p)
    {
        std::string l;
        return p.readLine(l) ? l : "(no line)";
    }
    static std::string ask(Process& p, std::string const& command)
    {
        EXPECT_TRUE(p.writeLine(command));
        return line(p);
    }

    // A registration answer with result 1.
    static bool registered(std::string const& answer)
    {
        return answer.compare(0, 9, "register ") == 0 && answer.size() > 11 &&
               answer.compare(answer.size() - 2, 2, " 1") == 0;
    }
    // The service has read the temperature once (45 degrees at the start).
    bool firstReading() { return waitSlog("CPU Temperature changed CPU(0)Temp= 45 Celcius"); }

    int slog(std::string const& needle) { return fwtest::countSlog(mWorld, mService->pid(), needle); }
    bool waitSlog(std::string const& needle, int count = 1)
    {
        return fwtest::waitUntil([&] { return slog(needle) >= count; }, plat::test::scaledTimeout(10000));
    }
    int logged(std::string const& prefix)
    {
        int n = 0;
        for (std::string const& t : devsim::test::logTexts(mLog))
            n += t.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        return n;
    }
    // Waits until the log holds count records that begin with prefix.
    bool waitLogged(std::string const& prefix, int count)
    {
        return fwtest::waitUntil([&] { return logged(prefix) >= count; }, plat::test::scaledTimeout(10000));
    }
    // Waits for n more polls of the USB power monitor (one a second).
    bool polls(int n) { return waitLogged("devctl /dev/usbPowerMonitor", logged("devctl /dev/usbPowerMonitor") + n); }

    World mWorld;
    std::unique_ptr<Process> mRegistry, mService;
    std::unique_ptr<devsim::test::HostProcess> mSim;
    std::string mLog, mTraceFile;
};

TEST_F(ThermoWatchProcess, RegistrationAnswersAndAnAbsentDriver)
{
    sim("gone cputemp");
    startService();
    std::unique_ptr<Process> p = probe();
    EXPECT_EQ("get 2 -65535", ask(*p, "get 2"));
    EXPECT_EQ("get 4 -65534", ask(*p, "get 4"));
    EXPECT_EQ("register 2 -128 0", ask(*p, "register 2 -1 -1"));
    EXPECT_EQ("register 5 -128 0", ask(*p, "register 5 0 0 2"));
    std::string const accepted = ask(*p, "register 2 0 -1 3");
    EXPECT_TRUE(registered(accepted)) << accepted;
    EXPECT_EQ("register 2 ", accepted.substr(0, 11));
    // The same session again: still registered, the first record kept.
    EXPECT_EQ(accepted, ask(*p, "register 2 100 100 3"));
    EXPECT_TRUE(waitSlog("---Registration FAILURE!!!!! ThermoWatchservice for service Id 2, debounceTime = -1 ms, "
                         "hysteresis = -1 ----"));
    EXPECT_EQ(1, slog("---Registration FAILURE!!!!! No Device for  for service Id 5 Available !! ----"));
    EXPECT_EQ(1, slog("requestGetThermoWatchValue Failed!!!!! for Service ID 4"));

    // Served later: the value comes at the poll after the open; the open
    // error was traced once over several failed polls.
    ASSERT_TRUE(polls(3));
    EXPECT_EQ(1, slog(kOpenFailed));
    sim("back cputemp");
    EXPECT_EQ("value 2 450", next(*p, 20000));
    EXPECT_EQ("get 2 450", ask(*p, "get 2"));
    EXPECT_EQ(1, slog(kOpenFailed));

    // One unregister ends both entries of the session: the change after
    // it reaches the new session once.
    EXPECT_EQ("unregistered", ask(*p, "unregister 3"));
    EXPECT_TRUE(registered(ask(*p, "register 2 0 0 4")));
    sim("set cputemp temp 47");
    EXPECT_EQ("value 2 470", next(*p));
    EXPECT_EQ("get 2 470", ask(*p, "get 2"));
    EXPECT_EQ(1, slog("ThermoWatch:deviceId:2 sends value 470 "));

    // Readings whose tenths pass the int32 the interface carries saturate.
    struct
    {
        char const* degrees;
        char const* served;
    } const extremes[] = {{"2147483647", "2147483647"}, {"-2147483648", "-2147483648"}, {"32767", "327670"}};
    for (auto const& e : extremes)
    {
        sim(std::string("set cputemp temp ") + e.degrees);
        ASSERT_TRUE(waitSlog(std::string("CPU(0)Temp= ") + e.degrees + " Celcius")) << e.degrees;
        ASSERT_TRUE(p->writeLine("get 2"));
        std::string answer; // past the notifications of the registered session
        while (p->readLine(answer, 10000) && answer.compare(0, 4, "get ") != 0)
        {
        }
        EXPECT_EQ(std::string("get 2 ") + e.served, answer) << e.degrees;
    }
}

TEST_F(ThermoWatchProcess, EachClientUnderItsOwnRules)
{
    sim("gone usbPowerMonitor");
    startService();
    ASSERT_TRUE(firstReading());
    std::unique_ptr<Process> a = probe();
    std::unique_ptr<Process> b = probe();
    // a: every change, of both values, in one session; b: changes of 2
    // degrees or more of the temperature, every over-current change.
    EXPECT_TRUE(registered(ask(*a, "register 2 0 0")));
    EXPECT_TRUE(registered(ask(*a, "register 3 0 0")));
    EXPECT_TRUE(registered(ask(*b, "register 2 -1 20")));
    EXPECT_TRUE(registered(ask(*b, "register 3 0 0")));
    // The version comes with the connection's notification of update id -2.
    EXPECT_TRUE(
        fwtest::waitUntil([&] { return ask(*a, "version") == "version 0.1.0"; }, plat::test::scaledTimeout(10000)));

    sim("back usbPowerMonitor");
    EXPECT_EQ("value 3 0", next(*a, 20000));
    EXPECT_EQ("value 3 0", next(*b, 20000));
    sim("set usbPowerMonitor oc 1");
    EXPECT_EQ("value 3 1", next(*a));
    EXPECT_EQ("value 3 1", next(*b));
    sim("set usbPowerMonitor oc 0");
    EXPECT_EQ("value 3 0", next(*a));
    EXPECT_EQ("value 3 0", next(*b));

    sim("set cputemp temp 48");
    EXPECT_EQ("value 2 480", next(*a));
    EXPECT_EQ("value 2 480", next(*b));
    sim("set cputemp temp 49");
    EXPECT_EQ("value 2 490", next(*a));
    // Three degrees: both; b's first notification since 480.
    sim("set cputemp temp 52");
    EXPECT_EQ("value 2 520", next(*a));
    EXPECT_EQ("value 2 520", next(*b));

    // a leaves both values; a change of both reaches b alone, and a's
    // next line is the answer it asks for after b has both.
    EXPECT_EQ("unregistered", ask(*a, "unregister"));
    // Answered after the unregister request, which came first.
    EXPECT_EQ("get 2 520", ask(*a, "get 2"));
    sim("set cputemp temp 56");
    sim("set usbPowerMonitor oc 1");
    std::vector<std::string> got = {next(*b), next(*b)};
    std::sort(got.begin(), got.end());
    EXPECT_EQ(std::vector<std::string>({"value 2 560", "value 3 1"}), got);
    EXPECT_EQ("get 3 1", ask(*a, "get 3"));

    // b is killed: its session ends and a, registered again, is served on.
    EXPECT_TRUE(registered(ask(*a, "register 2 0 0 5")));
    ASSERT_TRUE(b->kill(SIGKILL));
    b->wait();
    // Steps of 3 degrees: each reaches b's record too while it is there.
    int sends = 0;
    for (int t = 60; t < 150 && sends != 1; t += 3)
    {
        sim("set cputemp temp " + std::to_string(t));
        ASSERT_EQ("value 2 " + std::to_string(t * 10), next(*a)) << t;
        sends = slog("ThermoWatch:deviceId:2 sends value " + std::to_string(t * 10) + " ");
    }
    EXPECT_EQ(1, sends);
    EXPECT_TRUE(registered(ask(*a, "register 3 0 0 6")));
    sim("set usbPowerMonitor oc 0");
    EXPECT_EQ("value 3 0", next(*a));
}

TEST_F(ThermoWatchProcess, DriverFailuresKeepTheValue)
{
    startService();
    ASSERT_TRUE(firstReading());
    std::unique_ptr<Process> p = probe();
    EXPECT_TRUE(registered(ask(*p, "register 2 0 0")));
    sim("set cputemp temp 47");
    EXPECT_EQ("value 2 470", next(*p));
    // Polls of the same reading change nothing.
    int const reads = logged("devctl /dev/cputemp");
    ASSERT_TRUE(waitLogged("devctl /dev/cputemp", reads + 2));
    EXPECT_EQ(1, slog("ThermoWatch:CThermoWatchCpuTemp CPU Temperature changed CPU(0)Temp= 47 Celcius"));
    EXPECT_EQ(1, slog("ThermoWatch:Setting monitored value of deviceID:2 to 470"));

    sim("fail cputemp EIO");
    sim("set cputemp temp 49");
    int const fails = logged("fail /dev/cputemp");
    ASSERT_TRUE(waitLogged("fail /dev/cputemp", fails + 2));
    EXPECT_TRUE(waitSlog("ThermoWatch:CThermoWatchCpuTemp /dev/cputemp devctl -> failed (err=5) !!", 2));
    EXPECT_EQ("get 2 470", ask(*p, "get 2"));
    // A driver that does not answer: the devctl's kernel time-out.
    sim("fail cputemp off");
    sim("fault timeout cputemp req=devctl count=1");
    EXPECT_TRUE(waitSlog("ThermoWatch:CThermoWatchCpuTemp /dev/cputemp devctl -> failed (err=110) !!"));
    EXPECT_EQ("value 2 490", next(*p));
}

TEST_F(ThermoWatchProcess, SleepState)
{
    startService();
    std::unique_ptr<Process> p = probe();
    EXPECT_EQ("sent sleep", ask(*p, "sleep 3"));
    EXPECT_TRUE(waitSlog("ThermoWatch: INTEL S3 MODE not implemented !!!!"));
    EXPECT_EQ(0, logged("open /dev/speedstep"));

    EXPECT_EQ("sent sleep", ask(*p, "sleep 5"));
    ASSERT_TRUE(waitLogged(kSleepWrite, 1));
    EXPECT_TRUE(waitSlog("ThermoWatch: Setting INTEL SLEEP MODE SUCCESS !!"));

    // The second delay replaces the first.
    EXPECT_EQ("sent sleep", ask(*p, "sleep 5 60000"));
    auto const sent = std::chrono::steady_clock::now();
    EXPECT_EQ("sent sleep", ask(*p, "sleep 5 500"));
    ASSERT_TRUE(waitLogged(kSleepWrite, 2));
    auto const took = std::chrono::steady_clock::now() - sent;
    EXPECT_GE(took, std::chrono::milliseconds(450));
    EXPECT_LT(took, std::chrono::milliseconds(plat::test::scaledTimeout(10000)));
    EXPECT_TRUE(waitSlog("ThermoWatch:CThermoWatch  S3 request Currently in Timer"));

    // A negative delay is no delay (not a wait of weeks).
    EXPECT_EQ("sent sleep", ask(*p, "sleep 5 -1000"));
    ASSERT_TRUE(waitLogged(kSleepWrite, 3));

    // A failing write is traced and not repeated.
    sim("fail speedstep EIO");
    EXPECT_EQ("sent sleep", ask(*p, "sleep 5"));
    EXPECT_TRUE(waitSlog("ThermoWatch: Setting INTEL SLEEP MODE /dev/speedstep devctl -> failed (err=5) !!"));
    EXPECT_EQ("sent sleep", ask(*p, "sleep 4"));
    EXPECT_TRUE(waitSlog("ThermoWatch: INTEL S4 MODE not implemented !!!!"));
    EXPECT_EQ(1, logged("fail /dev/speedstep"));
    EXPECT_EQ(3, logged(kSleepWrite));

    stopsCleanly();
}

// With a trace server its trace thread waits in a command read: the stop
// ends that read instead of waiting out its time-out (2 s, past the abort
// timer).
TEST_F(ThermoWatchProcess, StopsWithATraceServerRunning)
{
    fwtest::CTraceTool tool(mWorld);
    ASSERT_TRUE(tool.start());
    startService();
    ASSERT_TRUE(tool.waitForProcess(mService->pid()));
    ASSERT_TRUE(firstReading());
    stopsCleanly();
}
} // namespace

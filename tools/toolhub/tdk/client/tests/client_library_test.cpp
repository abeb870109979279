// The client library against a real toolhub; the test process is the client.
#include "hub_fixture.hpp"

#include <toolhub/toolhub_client.h>

#include <chrono>
#include <csignal>
#include <pthread.h>
#include <thread>

using namespace hubtest;

namespace
{
class Client : public Hub
{
protected:
    int fd = -1;

    void TearDown() override
    {
        if (fd >= 0)
            toolhub_tool_connection_close(fd);
    }

    void open()
    {
        ASSERT_EQ(0, toolhub_tool_connection_open(&fd));
        ASSERT_GE(fd, 0);
    }
};

const std::string kLong(200, 'n');
} // namespace

TEST_F(Client, StopOfAStoppedToolGivesZeroAndStopped)
{
    auto hub = start();
    open();
    ASSERT_EQ(0, toolhub_tool_start(fd, "thtest", TOOLHUB_SINK_CONSOLE, "-x", 0));
    ASSERT_TRUE(waitStatus(fd, "thtest", "stopped"));
    EXPECT_EQ(0, toolhub_tool_stop(fd, "thtest"));
    EXPECT_TRUE(logged("[thtest] stopped"));
    // A tool that never ran cannot be stopped.
    EXPECT_EQ(1, toolhub_tool_stop(fd, "thnever"));
    EXPECT_TRUE(logged("[thnever] toolhub_tool_stop params.o.status error while stopping"));
}

TEST_F(Client, NamesOfTwoHundredCharactersAreRefusedBeforeSending)
{
    auto hub = start({"-v"});
    open();
    char text[200] = {};
    int flag = 0;
    const struct
    {
        int (*call)(int fd, const std::string& name, char* text, int* flag);
        std::string report;
    } cases[] = {
        {[](int f, const std::string& n, char*, int*) { return toolhub_tool_start(f, n.c_str(), 1, "", 0); },
         "] toolname length >= TOOLHUB_MAX_NAME_SIZE:200"},
        {[](int f, const std::string& n, char*, int*) { return toolhub_tool_stop(f, n.c_str()); },
         "] toolname length >= TOOLHUB_MAX_NAME_SIZE:200"},
        {[](int f, const std::string& n, char*, int*) { return toolhub_exec_tool_stop(f, n.c_str()); },
         "] toolname length >= TOOLHUB_MAX_NAME_SIZE:200"},
        {[](int f, const std::string& n, char*, int*) { return toolhub_tool_attach(f, n.c_str(), 1); },
         "] toolhub_tool_attach toolname length >= TOOLHUB_MAX_NAME_SIZE:200"},
        {[](int f, const std::string& n, char* t, int*) { return toolhub_tool_status(f, n.c_str(), t, 25); },
         "] toolhub_tool_status toolname length >= TOOLHUB_MAX_NAME_SIZE:200"},
        {[](int f, const std::string& n, char*, int* e) { return toolhub_tool_error_status(f, n.c_str(), e); },
         "] toolhub_tool_error_status toolname length >= TOOLHUB_MAX_NAME_SIZE:200"},
        {[](int f, const std::string& n, char*, int*) { return toolhub_lib_trigger(f, n.c_str(), "p", "c"); },
         "] toolhub_lib_trigger libname length >= TOOLHUB_MAX_NAME_SIZE:200"},
        {[](int f, const std::string& n, char* t, int*) { return toolhub_tool_connected_sinks(f, n.c_str(), t, 120); },
         "] toolhub_tool_connected_sinks toolname length >= TOOLHUB_MAX_NAME_SIZE:200"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(1, c.call(fd, kLong, text, &flag)) << c.report;
        bool found = false;
        for (const auto& r : w.slog("local"))
            found = found || (r.text == "[" + kLong + c.report);
        EXPECT_TRUE(found) << c.report;
    }
    // The sinks query reports it as information, the others as errors.
    for (const auto& r : w.slog("local"))
    {
        if (r.text.find("toolhub_tool_connected_sinks toolname") != std::string::npos)
        {
            EXPECT_EQ(4, r.severity);
        }
        else if (r.text.find("length >= TOOLHUB_MAX_NAME_SIZE") != std::string::npos)
        {
            EXPECT_EQ(2, r.severity) << r.text;
        }
    }
    // Nothing reached toolhub: the first start it reports is the next one.
    ASSERT_EQ(0, toolhub_tool_start(fd, "thtest", TOOLHUB_SINK_CONSOLE, "-x", 0));
    std::string line;
    ASSERT_TRUE(hub->expect("TOOL_START received", &line));
    EXPECT_EQ("TOOL_START received: (thtest) (-x) (1)", line);
}

TEST_F(Client, StartWhileRunningReportsTheRunningOptions)
{
    auto hub = start();
    open();
    ASSERT_EQ(0, toolhub_tool_start(fd, "thtest", TOOLHUB_SINK_CONSOLE, "-l 1", 0));
    EXPECT_EQ(2, toolhub_tool_start(fd, "thtest", TOOLHUB_SINK_CONSOLE, "-l 2", 0));
    EXPECT_TRUE(logged("[thtest] already running with different options (-l 1)"));
    EXPECT_EQ(2, toolhub_tool_start(fd, "thtest", TOOLHUB_SINK_CONSOLE, "-l 1", 0));
    EXPECT_TRUE(logged("[thtest] already running with options (-l 1)"));
    EXPECT_EQ(0, toolhub_tool_stop(fd, "thtest"));
}

TEST_F(Client, AttachAndDetachResults)
{
    auto hub = start();
    open();
    ASSERT_EQ(0, toolhub_tool_start(fd, "thtest", TOOLHUB_SINK_CONSOLE, "", 0));
    EXPECT_EQ(0, toolhub_tool_attach(fd, "thtest", TOOLHUB_SINK_SLOG));
    EXPECT_EQ(2, toolhub_tool_attach(fd, "thtest", TOOLHUB_SINK_SLOG));
    EXPECT_TRUE(logged("[thtest] toolhub_tool_attach already attached to sinkid 3"));
    char sinks[121] = {};
    ASSERT_EQ(0, toolhub_tool_connected_sinks(fd, "thtest", sinks, 120));
    EXPECT_STREQ("console slog", sinks);
    EXPECT_EQ(0, toolhub_tool_detach(fd, "thtest", TOOLHUB_SINK_SLOG));
    EXPECT_EQ(2, toolhub_tool_detach(fd, "thtest", TOOLHUB_SINK_SLOG));
    EXPECT_TRUE(logged("[thtest] already detached from sinkid 3"));
    EXPECT_EQ(0, toolhub_tool_stop(fd, "thtest"));
}

TEST_F(Client, TriggerGivesThePluginsResult)
{
    auto hub = start();
    open();
    ASSERT_EQ(0, toolhub_tool_start(fd, "thtest", TOOLHUB_SINK_CLIENT, "", 0));
    char data[TOOLHUB_TRIGGER_DATA_SIZE] = {};
    // the kit's default: 0 for command 0, 1 for any other
    EXPECT_EQ(0, toolhub_plugin_trigger(fd, "thtest", 0, 0, data));
    EXPECT_EQ(1, toolhub_plugin_trigger(fd, "thtest", 7, 0, data));
    EXPECT_TRUE(logged("[thtest] sent trigger (command_id: 7)"));
    EXPECT_EQ(0, toolhub_tool_stop(fd, "thtest"));
    ASSERT_TRUE(waitStatus(fd, "thtest", "stopped"));
    ASSERT_EQ(0, toolhub_tool_start(fd, "thtest", TOOLHUB_SINK_CLIENT, "-t -l 1", 0));
    readUntil(fd, "line 0\n"); // its options are read: it echoes triggers
    strcpy(data, "payload");
    EXPECT_EQ(0, toolhub_plugin_trigger(fd, "thtest", 7, 2, data));
    EXPECT_NE(std::string::npos, readUntil(fd, "trigger 7 2 payload").find("[thtest] trigger 7 2 payload"));
    EXPECT_EQ(0, toolhub_tool_stop(fd, "thtest"));
}

TEST_F(Client, LibraryTriggerCutsProcessAndCommand)
{
    auto hub = start();
    open();
    char name[TOOLHUB_NAME_SIZE] = "thpreload";
    ASSERT_EQ(0, plat_devctl(fd, PRELOAD_REGISTER, name, sizeof name, nullptr));
    const std::string process(250, 'p'), command(250, 'c');
    // toolhub looks the process up by name and names what it got
    EXPECT_EQ(1, toolhub_lib_trigger(fd, "thpreload", process.c_str(), "dump"));
    EXPECT_TRUE(logged("[toolhub] preload trigger - process '" + process.substr(0, 199) + "' not found"));
    // with the own pid the device is missing, and its log line has the command
    const std::string pid = std::to_string(getpid());
    EXPECT_EQ(1, toolhub_lib_trigger(fd, "thpreload", pid.c_str(), command.c_str()));
    EXPECT_TRUE(logged("/" + pid + "'-device for '" + command.substr(0, 199) + "' failed"));
    EXPECT_TRUE(logged("[thpreload] received trigger (process: " + pid + ", command: " + command + ")"));
}

TEST_F(Client, WaitForAStatusNeverReachedStopsAfterFiveSeconds)
{
    auto hub = start();
    open();
    testing::internal::CaptureStdout();
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = toolhub_tool_waitForStatus(fd, "thnever", "running", 0);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(1, rc);
    EXPECT_GE(s, 5.0);
    EXPECT_LT(s, 5.0 + plat::test::scaledTimeout(5000) / 1000.0);
    EXPECT_EQ("[toolhub_tool_waitForStatus]: thnever timed out when asking waiting for stop status\n"
              "[thnever] ERROR: toolhub_tool_stop params.o.status error while stopping\n"
              "[toolhub_tool_waitForStatus]: Couldn\xB4t stop thnever\n",
              out);
    EXPECT_TRUE(logged("[toolhub_tool_waitForStatus]: thnever timed out when asking waiting for stop status"));
    EXPECT_TRUE(logged("[toolhub_tool_waitForStatus]: Couldn\xB4t stop thnever"));
}

namespace
{
void onUsr1(int) {}
} // namespace

TEST_F(Client, ReadFromTheClientSinkResults)
{
    auto hub = start();
    open();
    ASSERT_EQ(0, toolhub_tool_start(fd, "thtest", TOOLHUB_SINK_CLIENT, "-l 1", 0));
    readUntil(fd, "line 0\n");
    char buf[1000];
    int count = -1;
    EXPECT_EQ(4, toolhub_tool_read_from_clientsink(fd, buf, sizeof buf, 50, &count));
    EXPECT_EQ(0, count);
    // a Ctrl-C that came before the read
    toolhub_tool_read_interrupt();
    EXPECT_EQ(3, toolhub_tool_read_from_clientsink(fd, buf, sizeof buf, 0, &count));
    // a signal while it waits
    struct sigaction sa = {}, old = {};
    sa.sa_handler = onUsr1;
    sigaction(SIGUSR1, &sa, &old);
    std::atomic<bool> done{false};
    const pthread_t reader = pthread_self();
    std::thread poker(
        [&]
        {
            while (!done)
            {
                pthread_kill(reader, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    // a signal that lands while the wait is armed wakes it with nothing
    // new (0, count 0), as the read loop expects; the next wait sees one
    int rc;
    while ((rc = toolhub_tool_read_from_clientsink(fd, buf, sizeof buf, 0, &count)) == 0 && count == 0)
    {
    }
    EXPECT_EQ(3, rc);
    done = true;
    poker.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(0, toolhub_tool_stop(fd, "thtest"));
    // a connection without a tool cannot be read
    int other = -1;
    ASSERT_EQ(0, toolhub_tool_connection_open(&other));
    count = -1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(1, toolhub_tool_read_from_clientsink(other, buf, sizeof buf, 1000, &count));
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStdout().find("[_read_from_clientsink]: Error reading data, errno: "));
    EXPECT_EQ(0, count);
    EXPECT_EQ(1, toolhub_tool_read_from_clientsink(-1, buf, sizeof buf, 0, &count));
    EXPECT_TRUE(logged("[_select_data_client] fd < 0: -1"));
    toolhub_tool_connection_close(other);
}

TEST_F(Client, ReadLoopPrintsAToolsLinesAndEndsAfterItStopped)
{
    auto hub = start();
    open();
    ASSERT_EQ(0, toolhub_tool_start(fd, "thtest", TOOLHUB_SINK_CLIENT, "-l 3 -x", 0));
    testing::internal::CaptureStdout();
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = toolhub_tool_clientReadLoop("thtest", fd, 0);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(0, rc);
    EXPECT_NE(std::string::npos, out.find("[thtest] line 0\n[thtest] line 1\n[thtest] line 2\n")) << out;
    EXPECT_LT(s, plat::test::scaledTimeout(3000) / 1000.0);
}

// The load generator inside a real toolhub.
#include "hub_config.hpp"

#include <chrono>
#include <dirent.h>
#include <sched.h>

using namespace hubtest;

namespace
{
int errorStatus(int fd, const std::string& name)
{
    toolhub_error_status_t r;
    memset(&r, 0, sizeof r);
    strncpy(r.name, name.c_str(), sizeof r.name - 1);
    EXPECT_EQ(0, plat_devctl(fd, TOOL_ERROR_STATUS, &r, sizeof r, nullptr));
    return r.result;
}

// The first thread of a process with that name, 0 when none.
pid_t threadNamed(pid_t pid, const std::string& name)
{
    pid_t found = 0;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d)
        return 0;
    while (dirent* e = readdir(d))
    {
        std::ifstream in(dir + "/" + e->d_name + "/comm");
        std::string comm;
        if (!found && std::getline(in, comm) && comm == name)
            found = atoi(e->d_name);
    }
    closedir(d);
    return found;
}

// CPU nanoseconds of a thread, -1 once it is gone.
long long cpuNs(pid_t pid, pid_t tid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat");
    long long ns = -1;
    if (!(in >> ns))
        return -1;
    return ns;
}

// Children started while it lives run on one CPU of the caller's set.
class OneCpu
{
public:
    OneCpu()
    {
        sched_getaffinity(0, sizeof old_, &old_);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &old_))
            {
                CPU_SET(c, &one);
                break;
            }
        sched_setaffinity(0, sizeof one, &one);
    }
    ~OneCpu() { sched_setaffinity(0, sizeof old_, &old_); }

private:
    cpu_set_t old_;
};

class Loadgen : public Config
{
protected:
    std::string runToEnd(int cmd, const std::string& options, const std::string& last)
    {
        EXPECT_EQ(0, startTool(cmd, "loadgen", options, TOOLHUB_SINK_CLIENT));
        std::string out = readUntil(cmd, last);
        EXPECT_TRUE(waitStatus(cmd, "loadgen", "stopped")) << options;
        return out;
    }
};
} // namespace

TEST_F(Loadgen, OptionErrors)
{
    auto hub = start();
    const struct
    {
        const char* options;
        const char* error;
    } cases[] = {
        {"-t prio=5 -n 1", "First argument must be the number of threads!"},
        {"-n 2 -t cpu=200",
         "Thread02: Configured cpu time (200 msec) is greater than corresponding period time (100 msec)"},
        {"-n 1 -t period=0", "Thread02: Illegal value for period time (0)"},
        {"-n 0", "Illegal value for thread count: 0"},
        {"-n 31", "Exceeded maximum thread count: 31(30)"},
        {"-n 1 -n 1", "Duplicate definition of thread count!"},
        {"-n 1 -t prio=63", "Invalid priority: 63"},
        {"-n 1 -t prio", "Missing value for 'prio'"},
        {"-n 1 -t speed=3", "Invalid Option 'speed=3'"},
        {"-n 1 -t prio=5 -t prio=6", "Number of configured threads ('-n 1') exceeds thread count!"},
        {"-n 1 -k -5", "Invalid termination time: -5"},
        {"-n -x", "Missing option argument for '-n'"},
        {"-v", "loadgen - simulate cpu load"},
        {"", "no arguments specified"},
    };
    for (const auto& c : cases)
    {
        int cmd = openCmd();
        EXPECT_EQ(0, startTool(cmd, "loadgen", c.options, TOOLHUB_SINK_CLIENT));
        EXPECT_TRUE(waitStatus(cmd, "loadgen", "stopped")) << c.options;
        EXPECT_EQ(1, errorStatus(cmd, "loadgen")) << c.options;
        EXPECT_TRUE(eventually([&] { return logged(c.error); })) << c.options << ": " << c.error;
        plat_close(cmd);
    }
}

TEST_F(Loadgen, IdleWorkersPerPartitionCountAgainstTheLimit)
{
    std::ofstream(w.nodeDir("local") + "/aps.conf") << "System\nMedia 20\n";
    auto hub = start();
    int cmd = openCmd();
    EXPECT_EQ(0, startTool(cmd, "loadgen", "-n 30 -i", TOOLHUB_SINK_CLIENT));
    EXPECT_TRUE(waitStatus(cmd, "loadgen", "stopped"));
    EXPECT_EQ(1, errorStatus(cmd, "loadgen"));
    EXPECT_TRUE(eventually([&] { return logged("Exceeded maximum thread count: 32(30)"); }));
    plat_close(cmd);
}

TEST_F(Loadgen, AWorkerGetsItsShareAndTheToolEndsByItself)
{
    auto hub = start();
    int cmd = openCmd();
    EXPECT_EQ(0, startTool(cmd, "loadgen", "-n1 -t prio=11,period=101,cpu=26 -k 2000", TOOLHUB_SINK_CLIENT));
    pid_t worker = 0;
    ASSERT_TRUE(eventually([&] { return (worker = threadNamed(hub->pid(), "loadgen_worker")) != 0; }));
    const long long c0 = cpuNs(hub->pid(), worker);
    const auto t0 = std::chrono::steady_clock::now();
    long long c1 = c0;
    // until it used 300 ms of CPU (or ended)
    eventually(
        [&]
        {
            const long long c = cpuNs(hub->pid(), worker);
            if (c < 0)
                return true;
            c1 = c;
            return c1 - c0 >= 300000000;
        });
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double share = double(c1 - c0) / 1e9 / wall;
    EXPECT_GT(share, 0.10) << share;
    EXPECT_LT(share, 0.60) << share;
    const std::string out = readUntil(cmd, "Monitor Thread terminated");
    EXPECT_NE(std::string::npos,
              out.find("Thread_01 (tid:" + std::to_string(worker) + ") terminated. Overloaded cycles:"))
        << out;
    EXPECT_TRUE(waitStatus(cmd, "loadgen", "stopped"));
    EXPECT_EQ(0, errorStatus(cmd, "loadgen"));
    plat_close(cmd);
}

TEST_F(Loadgen, FourFullWorkersOnOneCpuAreOverloaded)
{
    std::unique_ptr<Process> hub;
    {
        OneCpu pin;
        hub = start();
    }
    int cmd = openCmd();
    const std::string out =
        runToEnd(cmd, "-n 4 -t cpu=100 -t cpu=100 -t cpu=100 -t cpu=100 -k 1500", "Monitor Thread terminated");
    for (int n = 1; n <= 4; ++n)
    {
        char prefix[32];
        snprintf(prefix, sizeof prefix, "Thread_%02d (tid:", n);
        const size_t at = out.find(prefix);
        ASSERT_NE(std::string::npos, at) << out;
        const size_t cycles = out.find("Overloaded cycles:", at);
        ASSERT_NE(std::string::npos, cycles) << out;
        EXPECT_GT(atoi(out.c_str() + cycles + strlen("Overloaded cycles:")), 0) << out;
    }
    plat_close(cmd);
}

TEST_F(Loadgen, WaitingAndRunningTimeMonitorsFire)
{
    auto spec = [](int id, const char* item)
    {
        return "<MonitorSpec><ToolName>loadgen</ToolName><TriggerId>" + std::to_string(id) +
               "</TriggerId><TriggerItem>" + item +
               "</TriggerItem><TriggerOp>gt</TriggerOp><TriggerValue>0</TriggerValue>"
               "<TriggerMode>once</TriggerMode></MonitorSpec>\n";
    };
    // one light worker that sleeps, two full ones that cannot get their time
    write(cfg(tool(1, "loadgen",
                   "<SinkId>Console</SinkId><Arg>-n</Arg><Arg>3</Arg><Arg>-t</Arg><Arg>cpu=5</Arg><Arg>-t</Arg>"
                   "<Arg>cpu=100</Arg><Arg>-t</Arg><Arg>cpu=100</Arg>") +
              spec(7, "waitingtime") + spec(8, "runningtime") + ids("StartupSpec", {1})));
    std::unique_ptr<Process> hub;
    {
        OneCpu pin;
        hub = start({"-v", "-c", dir});
    }
    std::string all, line;
    while ((all.find("monitor success - loadgen - id=7") == std::string::npos ||
            all.find("monitor success - loadgen - id=8") == std::string::npos) &&
           hub->readLine(line))
        all += line + "\n";
    EXPECT_NE(std::string::npos, all.find("monitor success - loadgen - id=7")) << all;
    EXPECT_NE(std::string::npos, all.find("monitor success - loadgen - id=8")) << all;
    int cmd = openCmd();
    EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "loadgen"));
    EXPECT_TRUE(waitStatus(cmd, "loadgen", "stopped"));
    plat_close(cmd);
}

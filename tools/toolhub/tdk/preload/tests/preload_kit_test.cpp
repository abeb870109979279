// The preload registration kit: its pure parts in-process, and a host
// program started with the test library preloaded against a real toolhub.
#include "hub_fixture.hpp"

#include <toolhub/toolhub_preload.h>

#include <csignal>
#include <unistd.h>

using namespace hubtest;

extern "C" const char* get_tool_usage(void)
{
    return "preload kit test";
}

namespace
{
std::vector<std::string> arglist()
{
    std::vector<std::string> out;
    for (int i = 0; i < PRELOAD_ARGS_USED && preload_arglist[i]; ++i)
        out.push_back(preload_arglist[i]);
    for (int i = int(out.size()); i < PRELOAD_ARGS_USED; ++i)
        EXPECT_EQ(nullptr, preload_arglist[i]) << i;
    return out;
}

void parse(const std::string& text)
{
    for (int i = 0; i < PRELOAD_ARGS_USED; ++i)
    {
        free(preload_arglist[i]);
        preload_arglist[i] = nullptr;
    }
    std::string copy = text;
    preload_parse_arglist(&copy[0]);
}
} // namespace

TEST(PreloadArgs, SplitAtEveryBlank)
{
    World w;
    w.enableSlog("local");
    w.enter("local");
    std::string many;
    for (int i = 1; i <= 25; ++i)
        many += (i > 1 ? " w" : "w") + std::to_string(i);
    const struct
    {
        std::string text;
        std::vector<std::string> words;
        int logs;
    } cases[] = {
        {"a  b", {"a", "", "b"}, 0},
        {"a b ", {"a", "b"}, 0},
        {"", {}, 0},
        {"one", {"one"}, 0},
        {many,
         {"w1",  "w2",  "w3",  "w4",  "w5",  "w6",  "w7",  "w8",  "w9",  "w10",
          "w11", "w12", "w13", "w14", "w15", "w16", "w17", "w18", "w19", "w20"},
         1},
    };
    int before = 0;
    for (const auto& c : cases)
    {
        parse(c.text);
        EXPECT_EQ(c.words, arglist()) << c.text;
        int logs = 0;
        for (const auto& r : w.slog("local"))
            logs += r.text == "[toolhub] libpreload preload_parse_arglist(): too many args, max:20";
        EXPECT_EQ(c.logs, logs - before) << c.text;
        before = logs;
    }
}

TEST(PreloadArgs, ArgumentsBeatTheEnvironment)
{
    setenv("ALLOCSTACK_STACK_DEPTH", "50", 1);
    parse("ALLOCSTACK_STACK_DEPTHX=3 ALLOCSTACK_STACK_DEPTH=10 other");
    EXPECT_STREQ("10", preload_getenv("ALLOCSTACK_STACK_DEPTH", preload_arglist));
    parse("ALLOCSTACK_STACK_DEPTHX=3 other");
    EXPECT_STREQ("50", preload_getenv("ALLOCSTACK_STACK_DEPTH", preload_arglist));
    EXPECT_STREQ("3", preload_getenv("ALLOCSTACK_STACK_DEPTHX", preload_arglist));
    parse("");
    EXPECT_STREQ("50", preload_getenv("ALLOCSTACK_STACK_DEPTH", preload_arglist));
    unsetenv("ALLOCSTACK_STACK_DEPTH");
    EXPECT_EQ(nullptr, preload_getenv("ALLOCSTACK_STACK_DEPTH", nullptr));
}

namespace
{
class Preload : public Hub
{
protected:
    std::vector<std::string> hostEnv(const std::vector<std::string>& extra = {})
    {
        const char* asan = getenv("ASAN_OPTIONS");
        // the library comes before the sanitizer's runtime in the load order
        std::vector<std::string> env = {"LD_PRELOAD=" + libDir() + "/libthpreload.so", std::string("ASAN_OPTIONS=") +
                                                                                           (asan ? asan : "") +
                                                                                           ":verify_asan_link_order=0"};
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }

    std::unique_ptr<Process> host(const std::string& program = World::binary("toolhub_preload_host"),
                                  const std::vector<std::string>& extra = {})
    {
        return w.spawn("local", {program}, hostEnv(extra));
    }

    static pid_t readyPid(Process& p)
    {
        std::string line;
        EXPECT_TRUE(p.expect("ready ", &line));
        return pid_t(atoi(line.c_str() + 6));
    }

    // A host whose library registered with the toolhub behind cmd.
    std::unique_ptr<Process> registeredHost(int cmd, pid_t* pid)
    {
        auto p = host();
        EXPECT_TRUE(p->expect("active 0"));
        *pid = readyPid(*p);
        EXPECT_EQ("running", status(cmd, "thpreload"));
        return p;
    }

    static std::string device(pid_t pid)
    {
        return std::string(TOOLHUB_PRELOAD_DEVICE_DIR) + "/thpreload/" + std::to_string(pid);
    }

    // Writes a command to the library's device: the write's result or -errno.
    static long send(pid_t pid, const std::string& text)
    {
        int fd = -1;
        eventually([&] { return (fd = plat_open(device(pid).c_str(), O_WRONLY)) >= 0; });
        EXPECT_GE(fd, 0) << device(pid);
        long n = plat_write(fd, text.data(), text.size());
        long rc = n < 0 ? -errno : n;
        plat_close(fd);
        return rc;
    }
};
} // namespace

TEST_F(Preload, PassiveInToolhubsOwnPrograms)
{
    auto hub = start();
    const struct
    {
        std::string name;
        bool self_debug;
        std::string first;
    } cases[] = {
        {"toolhub", false, "passive"},
        {"toolhub_ctrl", false, "passive"},
        {"toolhub", true, "active 0"},
        {"somehost", false, "active 0"},
    };
    for (const auto& c : cases)
    {
        const std::string link = w.dir() + "/" + c.name;
        unlink(link.c_str());
        ASSERT_EQ(0, symlink(World::binary("toolhub_preload_host").c_str(), link.c_str()));
        auto p =
            host(link, c.self_debug ? std::vector<std::string>{"TOOLHUB_SELF_DEBUG="} : std::vector<std::string>{});
        std::string line;
        ASSERT_TRUE(p->readLine(line));
        EXPECT_EQ(c.first, line) << c.name << " " << c.self_debug;
        p->writeLine("exit");
        EXPECT_EQ(0, p->wait());
    }
}

TEST_F(Preload, CommandsOfTheDevice)
{
    auto hub = start();
    int cmd = openCmd();
    pid_t pid = 0;
    auto p = registeredHost(cmd, &pid);
    EXPECT_EQ(0, sinkCommand(cmd, TOOL_ATTACH, "thpreload", TOOLHUB_SINK_CLIENT));
    // help goes through toolhub to the library's sinks
    EXPECT_EQ(5, send(pid, "help\n"));
    EXPECT_NE(
        std::string::npos,
        readUntil(cmd, "show\n").find("[thpreload] thpreload - test preload library; commands: echo [words], show\n"));
    const struct
    {
        std::string text;
        long result;
        std::string printed;
    } cases[] = {
        {"echo", 4, "echo [(null)]"},
        {"echo w1 w2\n", 11, "echo [w1 w2]"},
        {"show", 4, "show id="},
        {"nosuch x", -ENOSYS, ""},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.result, send(pid, c.text)) << c.text;
        if (!c.printed.empty())
        {
            EXPECT_TRUE(p->expect(c.printed)) << c.text;
        }
    }
    EXPECT_TRUE(logged("[toolhub] preload cmd 'nosuch' unknown"));
    p->writeLine("exit");
    EXPECT_EQ(0, p->wait());
    EXPECT_TRUE(waitStatus(cmd, "thpreload", "stopped"));
    plat_close(cmd);
}

TEST_F(Preload, AHostStartedBeforeToolhubRegistersLate)
{
    auto p = host();
    ASSERT_TRUE(p->expect("active 0"));
    const pid_t pid = readyPid(*p);
    auto hub = start();
    int cmd = openCmd();
    EXPECT_TRUE(waitStatus(cmd, "thpreload", "running"));
    // the id arrives with the reply, just after toolhub counted the library
    std::string line;
    EXPECT_TRUE(eventually(
        [&] { return send(pid, "show") == 4 && p->expect("show ", &line) && line.find("id=0 ") == std::string::npos; }))
        << line;
    EXPECT_NE(std::string::npos, line.find(" args=0 ")) << line;
    plat_close(cmd);
}

TEST_F(Preload, TwoHostsServeTwoDevicesAndAreCounted)
{
    auto hub = start();
    int cmd = openCmd();
    auto a = host();
    auto b = host();
    const pid_t pa = readyPid(*a), pb = readyPid(*b);
    EXPECT_EQ(6, send(pa, "echo a"));
    EXPECT_TRUE(a->expect("echo [a]"));
    EXPECT_EQ(6, send(pb, "echo b"));
    EXPECT_TRUE(b->expect("echo [b]"));
    a->writeLine("exit");
    EXPECT_EQ(0, a->wait());
    EXPECT_EQ("running", status(cmd, "thpreload"));
    b->writeLine("exit");
    EXPECT_EQ(0, b->wait());
    EXPECT_TRUE(waitStatus(cmd, "thpreload", "stopped"));
    plat_close(cmd);
}

// The registration goes with the program that made it: after an exec the
// new program registers afresh, its device answers toolhub's trigger, and
// its end leaves no registration behind.
TEST_F(Preload, AnExecEndsTheRegistrationOfTheProgramBefore)
{
    auto hub = start();
    int cmd = openCmd();
    pid_t pid = 0;
    auto p = registeredHost(cmd, &pid);
    ASSERT_TRUE(p->writeLine("exec"));
    ASSERT_TRUE(p->expect("active 0"));
    EXPECT_EQ(pid, readyPid(*p));
    toolhub_preload_trigger_t t;
    memset(&t, 0, sizeof t);
    strcpy(t.library, "thpreload");
    snprintf(t.process, sizeof t.process, "%d", int(pid));
    strcpy(t.command, "echo again");
    ASSERT_EQ(0, plat_devctl(cmd, PRELOAD_TRIGGER, &t, sizeof t, nullptr));
    int32_t result;
    memcpy(&result, &t, sizeof result);
    EXPECT_EQ(0, result);
    EXPECT_TRUE(p->expect("echo [again]"));
    EXPECT_FALSE(logged("_tbox_resmgr_init()"));
    ASSERT_TRUE(p->writeLine("exit"));
    EXPECT_EQ(0, p->wait());
    EXPECT_TRUE(waitStatus(cmd, "thpreload", "stopped"));
    plat_close(cmd);
}

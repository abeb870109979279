// The in-process runner with the test plug-ins, in this process and in a
// program of its own.
#include <toolhub/toolhub_wrap.h>

#include "../toolhub_wrap/src/toolhub_wrap_log.hpp"

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

using plat::test::World;

namespace
{

struct Lines
{
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> out, err;
};
Lines g_lines;

void onOut(const char* text, int length)
{
    std::lock_guard<std::mutex> l(g_lines.mu);
    EXPECT_EQ(size_t(length), strlen(text) + 1);
    g_lines.out.push_back(text);
    g_lines.cv.notify_all();
}

void onErr(const char* text, int)
{
    std::lock_guard<std::mutex> l(g_lines.mu);
    g_lines.err.push_back(text);
    g_lines.cv.notify_all();
}

// Until a line that begins so has come.
bool waitLine(const std::string& prefix)
{
    std::unique_lock<std::mutex> l(g_lines.mu);
    return g_lines.cv.wait_for(l, std::chrono::seconds(20),
                               [&]
                               {
                                   for (auto& x : g_lines.out)
                                       if (x.compare(0, prefix.size(), prefix) == 0)
                                           return true;
                                   return false;
                               });
}

// A record's name may go with its tool's end: looked up under the table lock.
int slotOf(const char* name)
{
    std::lock_guard<std::recursive_mutex> l(toolhub_wrap::tableLock());
    for (int i = 1; i < TOOLHUB_WRAP_SLOTS; ++i)
        if (toolhub_tool_property* r = get_tool_property(i))
            if (strcmp(r->name, name) == 0)
                return i;
    return 0;
}

void waitEnded(const char* name)
{
    if (int slot = slotOf(name))
        wait_for_tool_termination(slot);
}

class Runner : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("LD_LIBRARY_PATH", getenv("ZY_LIB_DIR"), 1);
        toolhub_set_callback_function(1, onOut);
        toolhub_set_callback_function(2, onErr);
        std::lock_guard<std::mutex> l(g_lines.mu);
        g_lines.out.clear();
        g_lines.err.clear();
    }
    void TearDown() override
    {
        toolhub_tool_stop_all();
        for (int slot = 1; slot < TOOLHUB_WRAP_SLOTS; ++slot)
            wait_for_tool_termination(slot);
        for (int slot = 1; slot < TOOLHUB_WRAP_SLOTS; ++slot)
            if (get_tool_property(slot) && !get_tool_property(slot)->handle)
                remove_tool_property(slot); // a failed start's slot
        __atomic_store_n(&prefix_output_toolname, 0, __ATOMIC_RELAXED);
    }
};

} // namespace

TEST_F(Runner, LinesReachTheOutputFunctions)
{
    ASSERT_EQ(1, toolhub_tool_start("thtest", "-l 2 -e -x"));
    waitEnded("thtest");
    {
        std::lock_guard<std::mutex> l(g_lines.mu);
        EXPECT_EQ((std::vector<std::string>{"line 0", "line 1"}), g_lines.out);
        EXPECT_EQ((std::vector<std::string>{"error line"}), g_lines.err);
    }
    EXPECT_EQ(0, slotOf("thtest")); // slot given back
    EXPECT_EQ(0, toolhub_tool_status("thtest"));

    __atomic_store_n(&prefix_output_toolname, 1, __ATOMIC_RELAXED);
    ASSERT_EQ(1, toolhub_tool_start("thtest", "-l 1 -e -x"));
    EXPECT_TRUE(waitLine("[thtest] line 0"));
    waitEnded("thtest");
    std::lock_guard<std::mutex> l(g_lines.mu);
    EXPECT_EQ("error line", g_lines.err.back()); // errors carry no prefix
}

TEST_F(Runner, FourToolsAtOnceStatusStopAndStopAll)
{
    const char* names[] = {"thtest", "thtest2", "thtest3", "thtest4"};
    for (const char* n : names)
    {
        ASSERT_EQ(1, toolhub_tool_start(n, "-i")) << n;
        EXPECT_TRUE(waitLine("instance " + std::to_string(slotOf(n)) + " ")) << n;
    }
    // the "instance" line comes after the running report
    for (const char* n : names)
        EXPECT_EQ(2, toolhub_tool_status(n)) << n;
    EXPECT_EQ(1, tool_activated("thtest3"));
    EXPECT_EQ(4, toolhub_tool_start("thcplugin", ""));
    EXPECT_EQ(2, toolhub_tool_start("thtest2", ""));

    EXPECT_EQ(0, toolhub_tool_stop("thtest3"));
    EXPECT_TRUE(waitLine("woken"));
    waitEnded("thtest3");
    EXPECT_EQ(0, toolhub_tool_status("thtest3"));
    EXPECT_EQ(1, toolhub_tool_stop("thtest3"));
    EXPECT_EQ(2, toolhub_tool_status("thtest4"));

    EXPECT_EQ(0, toolhub_tool_stop_all());
    for (const char* n : names)
        waitEnded(n);
    for (int slot = 1; slot < TOOLHUB_WRAP_SLOTS; ++slot)
        EXPECT_EQ(nullptr, get_tool_property(slot));
    std::lock_guard<std::mutex> l(g_lines.mu);
    EXPECT_EQ(4, std::count(g_lines.out.begin(), g_lines.out.end(), "woken"));
}

TEST_F(Runner, MissingEntryPointOrLibrary)
{
    auto mapped = [](const char* file)
    {
        std::ifstream maps("/proc/self/maps");
        std::string line;
        while (std::getline(maps, line))
            if (line.find(file) != std::string::npos)
                return true;
        return false;
    };
    testing::internal::CaptureStdout();
    EXPECT_EQ(4, toolhub_tool_start("thnocb", ""));
    EXPECT_EQ(4, toolhub_tool_start("thnomain", ""));
    EXPECT_EQ(4, toolhub_tool_start("thnosuchtool", ""));
    EXPECT_EQ(4, toolhub_tool_start("../lib/thtest", ""));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, printed.find("[toolhub] thnocb->plugin_cb_set_callback_function() ("));
    EXPECT_NE(std::string::npos, printed.find("[toolhub] thnomain->plugin_cb_main() ("));
    EXPECT_FALSE(mapped("/libthnocb.so"));
    EXPECT_FALSE(mapped("/libthnomain.so"));
    EXPECT_EQ(0, toolhub_tool_status("thnocb"));
    EXPECT_EQ(1, plugin_exists("thnosuchtool"));
    EXPECT_EQ(0, plugin_exists("thtest"));
    EXPECT_EQ(1, plugin_exists("./thtest"));
}

TEST_F(Runner, ArgumentTextIntoTheBlock)
{
    World w;
    w.enableSlog("local");
    struct
    {
        const char* text;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {"  -a  b ", {"-a", "b"}},
        {"\"x y\" -f\"a b\" -g\"c\"d e", {"x y", "-fa b", "-gcd", "e"}},
        {"-p 'q r'", {"-p", "'q", "r'"}},
    };
    toolhub_plugin_args block{};
    for (auto& c : cases)
    {
        EXPECT_EQ(1, transform_arglist_to_struct(c.text, &block));
        std::vector<std::string> got;
        for (int i = 0; i < block.argc; ++i)
            got.push_back(block.argv[i]);
        EXPECT_EQ(c.words, got) << c.text;
    }
    std::string many;
    for (int i = 0; i < 25; ++i)
        many += "w" + std::to_string(i) + " ";
    EXPECT_EQ(1, transform_arglist_to_struct(many.c_str(), &block));
    ASSERT_EQ(20, block.argc);
    EXPECT_STREQ("w0", block.argv[0]);
    EXPECT_STREQ("w19", block.argv[19]);
    bool logged = false;
    for (auto& r : w.slog("local"))
        logged = logged || r.text.find("[toolhub] too many args(20 > 19)") != std::string::npos;
    EXPECT_TRUE(logged);
    EXPECT_EQ(1, transform_arglist_to_struct("", &block));
    EXPECT_EQ(0, block.argc);
    EXPECT_EQ(nullptr, block.argv[0]);
}

TEST_F(Runner, StartsAndStopsInALoop)
{
    for (int i = 0; i < 40; ++i)
    {
        // one that ends by itself, one that is stopped while it starts
        const std::string word = "w" + std::to_string(i);
        ASSERT_EQ(1, toolhub_tool_start("thcplugin", word.c_str()));
        ASSERT_EQ(1, toolhub_tool_start("thtest", "-l 1"));
        EXPECT_TRUE(waitLine("line 0"));
        EXPECT_EQ(0, toolhub_tool_stop("thtest"));
        waitEnded("thtest");
        EXPECT_TRUE(waitLine("c word 0: " + word));
        waitEnded("thcplugin");
        std::lock_guard<std::mutex> l(g_lines.mu);
        g_lines.out.clear();
    }
    for (int slot = 1; slot < TOOLHUB_WRAP_SLOTS; ++slot)
        EXPECT_EQ(nullptr, get_tool_property(slot));
}

TEST(RunnerProcess, CPluginWithTheToolNamePrefix)
{
    World w;
    const char* lib = getenv("ZY_LIB_DIR");
    auto p = w.spawn("local", {World::binary("toolhub_runwrap"), "thcplugin", "a \"b c\" -x\"d e\""},
                     {"TOOLHUB_OUTPUT_PREFIX_TOOLNAME=", std::string("LD_LIBRARY_PATH=") + (lib ? lib : ".")});
    // the tool's lines and the start's result come in either order
    std::vector<std::string> lines;
    std::string line;
    while (std::find(lines.begin(), lines.end(), "out: [thcplugin] c word 2: -xd e") == lines.end() &&
           p->readLine(line))
        lines.push_back(line);
    p->writeLine("end");
    while (p->readLine(line) && line != "done")
        lines.push_back(line);
    EXPECT_EQ("done", line);
    for (const char* want : {"start 1", "out: [thcplugin] c word 0: a", "out: [thcplugin] c word 1: b c"})
        EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), want)) << want;
    EXPECT_EQ(0, p->wait());
}

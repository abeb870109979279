// The kit inside loaded plug-ins, with this test as their host: entry points,
// handler table, the start sequence, stops and the separate state of two
// plug-ins in one process.
#include <toolhub/toolhub_plugin.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

// What the plug-ins hand their host, by tool id.
struct HostLog
{
    std::mutex mu;
    std::condition_variable cv;
    std::map<int, std::vector<std::string>> out, err;
    std::map<int, std::vector<int>> status;

    template <class P> bool waitFor(P p)
    {
        std::unique_lock<std::mutex> l(mu);
        return cv.wait_for(l, std::chrono::seconds(20), p);
    }
};
HostLog g_host;

void hostWrite(int id, const char* f, va_list ap)
{
    char buf[512];
    vsnprintf(buf, sizeof buf, f, ap);
    std::lock_guard<std::mutex> l(g_host.mu);
    g_host.out[id].push_back(buf);
    g_host.cv.notify_all();
}

void hostError(int id, const char* f, va_list ap)
{
    char buf[512];
    vsnprintf(buf, sizeof buf, f, ap);
    std::lock_guard<std::mutex> l(g_host.mu);
    g_host.err[id].push_back(buf);
    g_host.cv.notify_all();
}

void hostStatus(int id, int s)
{
    std::lock_guard<std::mutex> l(g_host.mu);
    g_host.status[id].push_back(s);
    g_host.cv.notify_all();
}

void hostAlarm(int) {}

std::string libPath(const char* name)
{
    const char* dir = getenv("ZY_LIB_DIR");
    return std::string(dir ? dir : ".") + "/lib" + name + ".so";
}

// A plug-in loaded by this host, its callbacks registered.
class Plugin
{
public:
    explicit Plugin(const char* name)
    {
        handle_ = dlopen(libPath(name).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_)
            return;
        sym<plugin_cb_set_start_delay_fn>("plugin_cb_set_start_delay")(0);
        auto set = sym<plugin_cb_set_callback_function_fn>("plugin_cb_set_callback_function");
        set(1, reinterpret_cast<toolhub_any_cb>(hostWrite));
        set(2, reinterpret_cast<toolhub_any_cb>(hostError));
        set(3, reinterpret_cast<toolhub_any_cb>(hostStatus));
        set(5, reinterpret_cast<toolhub_any_cb>(hostAlarm));
    }
    ~Plugin()
    {
        if (thread_.joinable())
            thread_.join();
        if (handle_)
            dlclose(handle_);
    }
    bool loaded() const { return handle_ != nullptr; }

    template <class F> F sym(const char* name) { return reinterpret_cast<F>(dlsym(handle_, name)); }

    // Runs plugin_cb_main on a thread of its own, as a host does.
    void start(int tool_id, std::vector<std::string> words)
    {
        args_ = toolhub_plugin_args{};
        args_.tool_id = tool_id;
        words_ = std::move(words);
        for (auto& w : words_)
            args_.argv[args_.argc++] = &w[0];
        auto main = sym<plugin_cb_main_fn>("plugin_cb_main");
        thread_ = std::thread([this, main] { main(&args_); });
    }
    void join() { thread_.join(); }

private:
    void* handle_ = nullptr;
    toolhub_plugin_args args_{};
    std::vector<std::string> words_;
    std::thread thread_;
};

void resetHost()
{
    std::lock_guard<std::mutex> l(g_host.mu);
    g_host.out.clear();
    g_host.err.clear();
    g_host.status.clear();
}

bool hasStatus(int id, int s)
{
    const auto& v = g_host.status[id];
    return std::find(v.begin(), v.end(), s) != v.end();
}

// The tool's kernel thread id from its "instance <id> <tid>" line.
int instanceTid(int id)
{
    int tid = 0;
    g_host.waitFor(
        [&]
        {
            for (auto& l : g_host.out[id])
                if (sscanf(l.c_str(), "instance %*d %d", &tid) == 1)
                    return true;
            return false;
        });
    return tid;
}

} // namespace

TEST(KitDispatch, DefaultTriggerAndHandlerTable)
{
    resetHost();
    Plugin p("thtest");
    ASSERT_TRUE(p.loaded()) << dlerror();
    auto trigger = p.sym<int (*)(void*)>("trigger_default");
    auto set = p.sym<int (*)(int, toolhub_handler_fn)>("set_tool_callback_func");
    auto entry = p.sym<plugin_cb_trigger_fn>("plugin_cb_trigger");
    ASSERT_TRUE(trigger && set && entry);

    toolhub_tool_call_trigger t{};
    t.command_id = 0;
    EXPECT_EQ(0, trigger(&t));
    t.command_id = 7;
    EXPECT_EQ(1, trigger(&t));
    EXPECT_EQ(1, trigger(nullptr));
    {
        std::lock_guard<std::mutex> l(g_host.mu);
        EXPECT_EQ((std::vector<std::string>{"trigger_default(): call '<plugin_name> --h' to get trigger help"}),
                  g_host.out[0]);
        EXPECT_EQ((std::vector<std::string>{"trigger_default(): command id (7) not supported",
                                            "trigger_default(): NULL argument"}),
                  g_host.err[0]);
    }

    // Refused kinds change nothing: the entry still reaches the default.
    EXPECT_EQ(1, set(4, trigger));
    EXPECT_EQ(1, set(0, nullptr));
    EXPECT_EQ(1, set(1, nullptr));
    t.command_id = 7;
    EXPECT_EQ(1, entry(&t));

    char* version = p.sym<plugin_cb_text_fn>("plugin_cb_version")();
    EXPECT_STREQ("Tool Version: 4.5\nBuild Date  : 14.04.2015-09:05", version);
    free(version);
    char* help = p.sym<plugin_cb_text_fn>("plugin_cb_help")();
    EXPECT_STREQ("thtest [-l N] [-e] [-x] [-t] [-m] [-f] [-i]", help);
    free(help);
}

TEST(KitDispatch, StartSequenceTriggersAndAStopThatWakesTheSleeper)
{
    resetHost();
    Plugin p("thtest");
    ASSERT_TRUE(p.loaded()) << dlerror();
    const int id = 11;
    p.start(id, {"-i", "-t", "-l", "2"});
    const int tid = instanceTid(id);
    ASSERT_GT(tid, 0);
    EXPECT_EQ(id, p.sym<int (*)(int)>("get_tool_id_by_tid")(tid));
    EXPECT_EQ(tid, p.sym<int (*)(int)>("get_tid_by_tool_id")(id));
    ASSERT_TRUE(g_host.waitFor([&] { return g_host.out[id].size() == 3; }));

    toolhub_tool_call_trigger t{3, 1, "hello"};
    EXPECT_EQ(0, p.sym<plugin_cb_trigger_fn>("plugin_cb_trigger")(&t));
    ASSERT_TRUE(g_host.waitFor([&] { return g_host.out[id].size() == 4; }));

    // The tool sleeps in the kit's delay (60 s): the stop must end it now.
    p.sym<plugin_cb_stop_fn>("plugin_cb_stop")(tid);
    ASSERT_TRUE(g_host.waitFor([&] { return hasStatus(id, 0); }));
    p.join();
    std::lock_guard<std::mutex> l(g_host.mu);
    EXPECT_EQ((std::vector<std::string>{"instance 11 " + std::to_string(tid), "line 0", "line 1", "trigger 3 1 hello",
                                        "woken"}),
              g_host.out[id]);
    EXPECT_EQ((std::vector<int>{2, 0}), g_host.status[id]);
    EXPECT_EQ(0, p.sym<int (*)(int)>("get_tool_id_by_tid")(tid));
}

TEST(KitDispatch, ErrorIsReportedBetweenRunningAndStopped)
{
    resetHost();
    Plugin p("thtest");
    ASSERT_TRUE(p.loaded()) << dlerror();
    p.start(12, {"-f", "-e"});
    p.join();
    std::lock_guard<std::mutex> l(g_host.mu);
    EXPECT_EQ((std::vector<int>{2, 4, 0}), g_host.status[12]);
    EXPECT_EQ((std::vector<std::string>{"error line"}), g_host.err[12]);
}

TEST(KitDispatch, TwoPluginsKeepTheirOwnKitState)
{
    resetHost();
    Plugin a("thtest"), b("thtest2");
    ASSERT_TRUE(a.loaded() && b.loaded()) << dlerror();
    EXPECT_NE(a.sym<void*>("instance_mapping"), b.sym<void*>("instance_mapping"));
    a.start(21, {"-i"});
    b.start(22, {"-i"});
    const int ta = instanceTid(21), tb = instanceTid(22);
    ASSERT_GT(ta, 0);
    ASSERT_GT(tb, 0);
    auto idA = a.sym<int (*)(int)>("get_tool_id_by_tid");
    auto idB = b.sym<int (*)(int)>("get_tool_id_by_tid");
    EXPECT_EQ(21, idA(ta));
    EXPECT_EQ(0, idA(tb));
    EXPECT_EQ(22, idB(tb));
    EXPECT_EQ(0, idB(ta));

    a.sym<plugin_cb_stop_fn>("plugin_cb_stop")(ta);
    ASSERT_TRUE(g_host.waitFor([&] { return hasStatus(21, 0); }));
    a.join();
    EXPECT_EQ(0, b.sym<int (*)(void)>("get_wait_for_stop")());
    {
        std::lock_guard<std::mutex> l(g_host.mu);
        EXPECT_FALSE(hasStatus(22, 0));
    }
    b.sym<plugin_cb_stop_fn>("plugin_cb_stop")(tb);
    ASSERT_TRUE(g_host.waitFor([&] { return hasStatus(22, 0); }));
}

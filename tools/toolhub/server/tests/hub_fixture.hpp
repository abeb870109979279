// A toolhub process in a fresh world, and the test process as its client.
#pragma once

#include <plat/fd.h>
#include <plat/test/World.hpp>
#include <toolhub/toolhub_commands.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace hubtest
{
using plat::test::Process;
using plat::test::World;

inline std::string libDir()
{
    const char* d = getenv("ZY_LIB_DIR");
    return d ? d : ".";
}

inline std::vector<std::string> hubEnv(const std::vector<std::string>& extra = {})
{
    std::vector<std::string> env = {"TOOLHUB_FOREGROUND=1"};
    bool path = false;
    for (const std::string& e : extra)
        path = path || e.rfind("LD_LIBRARY_PATH=", 0) == 0;
    if (!path)
        env.push_back("LD_LIBRARY_PATH=" + libDir());
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerOwnsMalloc = true;
#else
constexpr bool kSanitizerOwnsMalloc = false;
#endif

// For tests of libraries that replace the host's allocator: a sanitizer's
// run time owns the host's malloc, so they run in the release tree.
#define SKIP_IN_SANITIZED_TREES()                                                                                      \
    if (::hubtest::kSanitizerOwnsMalloc)                                                                               \
    GTEST_SKIP() << "the sanitizer's allocator takes the host's malloc: the library runs in the release tree"

// Polls a condition that another process changes; bounded.
template <class F> bool eventually(F f, int ms = 10000)
{
    for (int i = 0; i < plat::test::scaledTimeout(ms); ++i)
    {
        if (f())
            return true;
        usleep(1000);
    }
    return f();
}

class Hub : public ::testing::Test
{
protected:
    World w;
    std::vector<std::string> early_;
    size_t earlyPos_ = 0;

    void SetUp() override
    {
        w.enableSlog("local");
        w.enableKtrace("local");
        w.enter("local");
    }

    std::unique_ptr<Process> start(std::vector<std::string> args = {}, const std::vector<std::string>& env = {})
    {
        args.insert(args.begin(), World::binary("toolhub"));
        auto p = w.spawn("local", args, hubEnv(env));
        // A configuration's tools may write before "ready": kept for console().
        early_.clear();
        earlyPos_ = 0;
        std::string line;
        bool ready = false;
        while (!ready && p->readLine(line))
        {
            ready = line.compare(0, 5, "ready") == 0;
            if (!ready)
                early_.push_back(line);
        }
        EXPECT_TRUE(ready);
        return p;
    }

    // The next console line of the last started toolhub that begins with
    // prefix, in order, those written before "ready" first.
    bool console(Process& p, const std::string& prefix)
    {
        while (earlyPos_ < early_.size())
            if (early_[earlyPos_++].compare(0, prefix.size(), prefix) == 0)
                return true;
        return p.expect(prefix);
    }

    // Runs toolhub to its end: exit code and its output.
    int run(std::vector<std::string> args, std::string* out = nullptr, const std::vector<std::string>& env = {})
    {
        args.insert(args.begin(), World::binary("toolhub"));
        auto p = w.spawn("local", args, hubEnv(env));
        std::string line, all;
        while (p->readLine(line))
            all += line + "\n";
        if (out)
            *out = all;
        int st = p->wait();
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

    bool logged(const std::string& text)
    {
        for (const auto& r : w.slog("local"))
            if (r.text.find(text) != std::string::npos)
                return true;
        return false;
    }

    // Whether a record after the first from ones carries text.
    bool loggedSince(size_t from, const std::string& text)
    {
        const auto recs = w.slog("local");
        for (size_t i = from; i < recs.size(); ++i)
            if (recs[i].text.find(text) != std::string::npos)
                return true;
        return false;
    }

    static int openCmd()
    {
        int fd = plat_open(TOOLHUB_CMD_DEVICE, O_RDWR);
        EXPECT_GE(fd, 0) << strerror(errno);
        return fd;
    }

    static int startTool(int fd, const std::string& name, const std::string& options, int sink,
                         std::string* echo = nullptr)
    {
        toolhub_start_t r;
        memset(&r, 0, sizeof r);
        strncpy(r.name, name.c_str(), sizeof r.name - 1);
        strncpy(r.options, options.c_str(), sizeof r.options - 1);
        r.sink_id = sink;
        EXPECT_EQ(0, plat_devctl(fd, TOOL_START, &r, sizeof r, nullptr));
        if (echo)
            *echo = r.options;
        return r.sink_id;
    }

    static int nameCommand(int fd, int code, const std::string& name)
    {
        char buf[TOOLHUB_NAME_SIZE] = {};
        strncpy(buf, name.c_str(), sizeof buf - 1);
        EXPECT_EQ(0, plat_devctl(fd, code, buf, sizeof buf, nullptr));
        int32_t v;
        memcpy(&v, buf, sizeof v);
        return v;
    }

    static int sinkCommand(int fd, int code, const std::string& name, int sink)
    {
        toolhub_sink_t r;
        memset(&r, 0, sizeof r);
        strncpy(r.name, name.c_str(), sizeof r.name - 1);
        r.sink_id = sink;
        EXPECT_EQ(0, plat_devctl(fd, code, &r, sizeof r, nullptr));
        int32_t v;
        memcpy(&v, &r, sizeof v);
        return v;
    }

    static std::string status(int fd, const std::string& name)
    {
        toolhub_status_t r;
        memset(&r, 0, sizeof r);
        strncpy(r.name, name.c_str(), sizeof r.name - 1);
        EXPECT_EQ(0, plat_devctl(fd, TOOL_STATUS, &r, sizeof r, nullptr));
        return r.text;
    }

    static std::string sinks(int fd, const std::string& name)
    {
        toolhub_active_sinks_t r;
        memset(&r, 0, sizeof r);
        strncpy(r.name, name.c_str(), sizeof r.name - 1);
        EXPECT_EQ(0, plat_devctl(fd, TOOL_ACTIVE_SINKS, &r, sizeof r, nullptr));
        return r.text;
    }

    bool waitStatus(int fd, const std::string& name, const std::string& want)
    {
        return eventually([&] { return status(fd, name) == want; });
    }

    // Reads the client sink until want is seen (or the bound passes).
    static std::string readUntil(int fd, const std::string& want)
    {
        std::string got;
        eventually(
            [&]
            {
                char buf[999];
                ssize_t n;
                while ((n = plat_read(fd, buf, sizeof buf)) > 0)
                    got.append(buf, size_t(n));
                return got.find(want) != std::string::npos;
            });
        return got;
    }

    std::string shmFile(const std::string& rel) const
    {
        std::ifstream in(w.nodeDir("local") + "/shm/" + rel);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};
} // namespace hubtest

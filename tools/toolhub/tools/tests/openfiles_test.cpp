// openfiles inside a real toolhub against helper processes with known
// descriptors; the test process is the client.
#include "hub_fixture.hpp"

#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>

using namespace hubtest;

namespace
{
class Openfiles : public Hub
{
protected:
    struct Held
    {
        std::unique_ptr<Process> p;
        int pid = 0, child = 0, port = 0, file = -1, pipe = -1, pair = -1, listener = -1;
    };

    std::string path;

    void SetUp() override
    {
        Hub::SetUp();
        path = w.nodeDir("local") + "/held.txt";
        std::ofstream(path) << "x";
    }

    Held hold()
    {
        Held h;
        h.p = w.spawn("local", {World::binary("toolhub_tools_fdholder"), "hold", path});
        std::string line;
        EXPECT_TRUE(h.p->expect("ready ", &line));
        sscanf(line.c_str(), "ready %d %d %d %d %d %d %d", &h.pid, &h.child, &h.port, &h.file, &h.pipe, &h.pair,
               &h.listener);
        return h;
    }

    // The tool's output on the client sink up to its end, and its error status.
    std::string runTool(int cmd, const std::string& options, int* error)
    {
        startTool(cmd, "openfiles", options, TOOLHUB_SINK_CLIENT);
        std::string got;
        bool stopped = false;
        eventually(
            [&]
            {
                stopped = status(cmd, "openfiles") == "stopped";
                char buf[999];
                ssize_t n;
                while ((n = plat_read(cmd, buf, sizeof buf)) > 0)
                    got.append(buf, size_t(n));
                return stopped;
            });
        EXPECT_TRUE(stopped) << got;
        toolhub_error_status_t r;
        memset(&r, 0, sizeof r);
        strncpy(r.name, "openfiles", sizeof r.name - 1);
        EXPECT_EQ(0, plat_devctl(cmd, TOOL_ERROR_STATUS, &r, sizeof r, nullptr));
        *error = r.result;
        return got;
    }

    static std::string fdLine(int fd, int server, const std::string& text)
    {
        char buf[700];
        snprintf(buf, sizeof buf, "[openfiles] fd:%10d  connected to %10d (%s)\n", fd, server, text.c_str());
        return buf;
    }

    static std::string exe(int pid)
    {
        char buf[4096];
        const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf - 1);
        return n > 0 ? std::string(buf, size_t(n)) : "";
    }

    static int fdCount(int pid)
    {
        int n = 0;
        DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
        while (dirent* e = d ? readdir(d) : nullptr)
            n += e->d_name[0] != '.';
        if (d)
            closedir(d);
        return n;
    }
};
} // namespace

TEST_F(Openfiles, DescribesFilePipeSocketPairAndListener)
{
    auto hub = start();
    Held h = hold();
    ASSERT_GT(h.pid, 0);
    int cmd = openCmd();
    int error = -1;
    const std::string out = runTool(cmd, "-p " + std::to_string(h.pid), &error);
    EXPECT_EQ(0, error);
    char real[4096];
    ASSERT_NE(nullptr, realpath(path.c_str(), real));
    struct stat st;
    ASSERT_EQ(0, stat(("/proc/" + std::to_string(h.pid) + "/fd/" + std::to_string(h.pipe)).c_str(), &st));
    const std::string pipeText = "pipe:[" + std::to_string(st.st_ino) + "]";
    EXPECT_NE(std::string::npos,
              out.find("[openfiles] " + exe(h.pid) + " is PID " + std::to_string(h.pid) + " connections\n"))
        << out;
    for (const std::string& want :
         {fdLine(h.file, 0, real), fdLine(h.pipe, h.child, pipeText), fdLine(h.pair, h.pid, "self"),
          fdLine(h.listener, 0, "tcp 127.0.0.1:" + std::to_string(h.port) + " 0.0.0.0:0")})
        EXPECT_NE(std::string::npos, out.find(want)) << want << out;

    // -a: no peer search, the pair is the socket it is
    const std::string plain = runTool(cmd, "-a -p " + std::to_string(h.pid), &error);
    EXPECT_EQ(0, error);
    for (const std::string& want : {fdLine(h.pipe, 0, pipeText), fdLine(h.pair, 0, "unix")})
        EXPECT_NE(std::string::npos, plain.find(want)) << want << plain;
    plat_close(cmd);
}

TEST_F(Openfiles, SummaryLine)
{
    auto hub = start();
    Held h = hold();
    int cmd = openCmd();
    int error = -1;
    const std::string out = runTool(cmd, "-s -p " + std::to_string(h.pid), &error);
    EXPECT_EQ(0, error);
    char want[5000];
    snprintf(want, sizeof want, "[openfiles] %8d %-20s  fd/side - %d/0\n", h.pid, exe(h.pid).c_str(), fdCount(h.pid));
    EXPECT_NE(std::string::npos, out.find(want)) << want << out;
    EXPECT_EQ(std::string::npos, out.find("fd:")) << out;
    plat_close(cmd);
}

TEST_F(Openfiles, UnknownProcessesEndWithError)
{
    auto hub = start();
    int cmd = openCmd();
    for (const std::string& word : {"no-such-process-" + std::to_string(getpid()), std::string("2147483646")})
    {
        int error = 0;
        runTool(cmd, "-p " + word, &error);
        EXPECT_NE(0, error) << word;
        EXPECT_TRUE(eventually([&] { return logged("[openfiles] " + word + " - process not found"); })) << word;
    }
    // without -p: the usage, and error
    int error = 0;
    const std::string out = runTool(cmd, "-s", &error);
    EXPECT_NE(0, error);
    EXPECT_NE(std::string::npos, out.find("openfiles - list filedescriptors of single PID")) << out;
    EXPECT_TRUE(logged("[openfiles] no '-p' option specified"));
    plat_close(cmd);
}

TEST_F(Openfiles, ProcessesWithEveryDescriptorClosedByPidAndByName)
{
    // a name of its own: other tests run the same helper at the same time
    const std::string name = "fdclosed" + std::to_string(getpid());
    const std::string copy = w.nodeDir("local") + "/" + name;
    {
        std::ifstream in(World::binary("toolhub_tools_fdholder"), std::ios::binary);
        std::ofstream o(copy, std::ios::binary);
        o << in.rdbuf();
    }
    ASSERT_EQ(0, chmod(copy.c_str(), 0755));
    auto byPid = w.spawn("local", {World::binary("toolhub_tools_fdholder"), "closed"});
    auto byName = w.spawn("local", {copy, "closed"});
    for (Process* p : {byPid.get(), byName.get()})
        ASSERT_TRUE(eventually([&] { return fdCount(p->pid()) == 0; }));
    auto hub = start();
    int cmd = openCmd();
    int error = -1;
    const std::string out = runTool(cmd, "-p " + std::to_string(byPid->pid()) + "," + name, &error);
    EXPECT_EQ(0, error);
    for (Process* p : {byPid.get(), byName.get()})
    {
        char want[5000];
        const std::string n = exe(p->pid());
        snprintf(want, sizeof want, "[openfiles] %8d %s has no fds\n[openfiles] %s is PID %d connections\n", p->pid(),
                 n.c_str(), n.c_str(), p->pid());
        EXPECT_NE(std::string::npos, out.find(want)) << want << out;
    }
    plat_close(cmd);
}

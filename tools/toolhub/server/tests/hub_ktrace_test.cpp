// The kernel-trace tool with the platform's trace logger.
#include "hub_config.hpp"

#include <toolhub_builtin.h>

#include <csignal>
#include <dirent.h>
#include <plat/slog.h>
#include <plat/trace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace hubtest;

namespace
{

std::string procText(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class Ktrace : public Config
{
protected:
    std::vector<std::string> env()
    {
        const char* bin = getenv("ZY_BIN_DIR");
        return {"PATH=" + std::string(bin ? bin : ".") + ":/usr/bin:/bin"};
    }

    // The argument vector of this world's trace logger, "" while none runs.
    std::string loggerArgs()
    {
        DIR* d = opendir("/proc");
        std::string found;
        while (dirent* e = d ? readdir(d) : nullptr)
        {
            const std::string dir = std::string("/proc/") + e->d_name;
            if (e->d_name[0] < '1' || e->d_name[0] > '9' || procText(dir + "/comm") != "tracelogger\n")
                continue;
            const std::string environ = procText(dir + "/environ");
            if (environ.find("PLAT_RUNTIME_DIR=" + w.dir() + std::string("\0", 1)) == std::string::npos)
                continue;
            found = procText(dir + "/cmdline");
            for (char& c : found)
                if (c == '\0')
                    c = ' ';
        }
        if (d)
            closedir(d);
        return found;
    }

    std::unique_ptr<Process> startSink(const std::string& filesink)
    {
        write(cfg("<BaseSpec><FileSinkPath>" + filesink + "</FileSinkPath></BaseSpec>\n"));
        return start({"-c", dir}, env());
    }

    // Starts ktrace, waits for its trace logger and records a marker.
    void record(Process& hub, int cmd, const std::string& options, const std::string& args)
    {
        ASSERT_EQ(0, startTool(cmd, "ktrace", options, TOOLHUB_SINK_CLIENT));
        // The logger's console line: it takes SIGTERM from now on.
        ASSERT_TRUE(console(hub, "tracelogger: recording"));
        ASSERT_TRUE(eventually([&] { return loggerArgs() == args; })) << loggerArgs();
        ASSERT_TRUE(eventually([&] { return plat_trace_state() & PLAT_TRACE_STATE_RECORDING; }));
        ASSERT_TRUE(waitStatus(cmd, "ktrace", "running"));
    }

    void stop(int cmd)
    {
        EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "ktrace"));
        EXPECT_TRUE(waitStatus(cmd, "ktrace", "stopped"));
        EXPECT_TRUE(eventually([&] { return loggerArgs().empty(); }));
    }

    std::string shmPath(const std::string& rel) const { return w.nodeDir("local") + "/shm/" + rel; }

    static bool exists(const std::string& p)
    {
        struct stat st;
        return stat(p.c_str(), &st) == 0;
    }
};

TEST(KtraceSize, ReserveReducesTheTraceSize)
{
    const long long M = 1024 * 1024;
    struct Case
    {
        const char* size;
        const char* reserve;
        long long free_bytes;
        int result;
        const char* arg;
    };
    const Case cases[] = {
        {"100M", "30M", 40 * M, 1, "-S10M"},      {"100M", "30M", 200 * M, 0, ""},
        {"3G", "1m", 2049 * M, 1, "-S2G"},        {"2G", "100m", 2100 * M, 1, "-S1G"},
        {"2000M", "24M", 1024 * M, 1, "-S1000M"}, // longer than 6 characters: kept whole
        {"1G", "512K", 1412 * 1024, 1, "-S900K"}, {"1G", "10M", 10 * M + 500 * 1024, -1, ""},
    };
    for (const Case& c : cases)
    {
        std::string arg;
        EXPECT_EQ(c.result,
                  ktrace_reserve_size(ktrace_parse_size(c.size), ktrace_parse_size(c.reserve), c.free_bytes, arg))
            << c.size << " " << c.reserve;
        EXPECT_EQ(c.arg, arg) << c.size << " " << c.reserve;
    }
    EXPECT_EQ(5 * M, ktrace_parse_size("5M"));
    EXPECT_EQ(3 * 1024, ktrace_parse_size("3k"));
    EXPECT_EQ(1024LL * M, ktrace_parse_size("1g"));
    for (const char* bad : {"", "M", "-5M", "5X", "5MM"})
        EXPECT_EQ(-1, ktrace_parse_size(bad)) << bad;
}

TEST_F(Ktrace, DefaultPathsLeaveTheTraceFile)
{
    auto hub = start({}, env());
    const int cmd = openCmd();
    record(*hub, cmd, "-S5M -n0", "tracelogger -S5M -n0 ");
    // A second start answers already running.
    toolhub_start_t r;
    memset(&r, 0, sizeof r);
    strcpy(r.name, "ktrace");
    strcpy(r.options, "-S1M");
    r.sink_id = TOOLHUB_SINK_CLIENT;
    ASSERT_EQ(0, plat_devctl(cmd, TOOL_START, &r, sizeof r, nullptr));
    EXPECT_EQ(2, r.sink_id);
    EXPECT_STREQ("-S5M -n0", r.options);
    plat_trace_event(PLAT_NTO_TRACE_INSERTUSRSTREVENT, 110, "recorded marker");
    stop(cmd);
    const std::string trace = procText(shmPath("tracebuffer.kev"));
    EXPECT_EQ(0u, trace.find(std::string("TRACE_HEADER_BEGIN::\0", 21)));
    EXPECT_NE(std::string::npos, trace.find("recorded marker"));
    EXPECT_FALSE(exists(shmPath("toolhub/filelog/tracebuffer_1.kev.gz")));
    const std::string got = readUntil(cmd, "terminating tracelogger");
    EXPECT_NE(std::string::npos, got.find("[ktrace] terminating tracelogger\n")) << got;
    plat_close(cmd);
}

TEST_F(Ktrace, StopSavesNumberedCompressedTraces)
{
    auto hub = startSink("/dev/shmem/kt");
    const int cmd = openCmd();
    for (int n = 1; n <= 2; ++n)
    {
        record(*hub, cmd, "-S1M -n0", "tracelogger -S1M -n0 ");
        plat_trace_event(PLAT_NTO_TRACE_INSERTUSRSTREVENT, 110, ("run " + std::to_string(n)).c_str());
        stop(cmd);
        const std::string gz = shmPath("kt/tracebuffer_" + std::to_string(n) + ".kev.gz");
        ASSERT_TRUE(exists(gz)) << gz;
        EXPECT_EQ(0, system(("gzip -t '" + gz + "'").c_str())) << gz;
        const std::string text = procText(gz);
        EXPECT_EQ(0x1f, (unsigned char)text[0]);
        EXPECT_EQ(0x8b, (unsigned char)text[1]);
        EXPECT_FALSE(exists(shmPath("tracebuffer.kev"))); // moved into the file sink's directory
        const std::string got = readUntil(cmd, "successful copied");
        EXPECT_NE(std::string::npos, got.find("tracebuffer.kev successful copied to /dev/shmem/kt/")) << got;
    }
    // The events came along.
    const std::string out = w.dir() + "/second.kev";
    ASSERT_EQ(0, system(("gzip -dc '" + shmPath("kt/tracebuffer_2.kev.gz") + "' > '" + out + "'").c_str()));
    EXPECT_NE(std::string::npos, procText(out).find(" T 110 run 2\n"));
    plat_close(cmd);
}

TEST_F(Ktrace, EraseAndSaveTheSystemLog)
{
    auto hub = startSink("/dev/shmem/kt");
    plat_slogf(PLAT_SLOG_SETCODE(1, 1), PLAT_SLOG_INFO, "before the trace");
    ASSERT_TRUE(logged("before the trace"));
    const int cmd = openCmd();
    record(*hub, cmd, "-e -l -S1M", "tracelogger -S1M ");
    EXPECT_FALSE(logged("before the trace"));
    plat_slogf(PLAT_SLOG_SETCODE(1, 1), PLAT_SLOG_INFO, "during the trace");
    ASSERT_TRUE(eventually(
        [&] { return procText(shmPath("sloginfo_toolhub.txt")).find("during the trace") != std::string::npos; }));
    stop(cmd);
    const std::string saved = procText(shmPath("kt/sloginfo_1.txt"));
    EXPECT_NE(std::string::npos, saved.find("during the trace")) << saved;
    EXPECT_TRUE(exists(shmPath("kt/tracebuffer_1.kev.gz")));
    const std::string got = readUntil(cmd, "sloginfo_toolhub.txt successful copied to /dev/shmem/kt/sloginfo_1.txt");
    EXPECT_NE(std::string::npos, got.find("sloginfo_toolhub.txt successful copied")) << got;
    plat_close(cmd);
}

TEST_F(Ktrace, EnrichedTraceNamesTheNodesProcesses)
{
    auto helper = w.spawn("local", {"/bin/sleep", "60"});
    auto hub = startSink("/dev/shmem/kt");
    const int cmd = openCmd();
    record(*hub, cmd, "-a -S1M -n0 -f/dev/shmem/mytrace.kev", "tracelogger -S1M -n0 -f/dev/shmem/mytrace.kev ");
    plat_trace_event(PLAT_NTO_TRACE_INSERTUSRSTREVENT, 110, "enriched marker");
    stop(cmd);
    const std::string file = procText(shmPath("mytrace.kev_ktrace"));
    auto entry = [](const std::string& s) { return s + std::string("\0", 1); };
    ASSERT_EQ(0u, file.find(entry("TRACE_HEADER_BEGIN::")));
    EXPECT_NE(std::string::npos, file.find(entry("TRACE_FILE_NAME::mytrace.kev_ktrace")));
    EXPECT_NE(std::string::npos, file.find(entry("TRACE_NODE::local")));
    const std::string pid = std::to_string(helper->pid());
    EXPECT_NE(std::string::npos, file.find(entry("TRACE_PROCESS_ARGS_" + pid + "::/bin/sleep 60")));
    const size_t libs = file.find("TRACE_MAPPED_LIBS_" + pid + "::");
    ASSERT_NE(std::string::npos, libs);
    const std::string value = file.substr(libs, file.find('\0', libs) - libs);
    EXPECT_NE(std::string::npos, value.find("libc.so")) << value;
    EXPECT_EQ(std::string::npos, value.find('\n')) << value;
    const size_t end = file.find(entry("TRACE_HEADER_END::"));
    ASSERT_NE(std::string::npos, end);
    EXPECT_NE(std::string::npos, file.find(" T 110 enriched marker\n", end));
    EXPECT_FALSE(exists(shmPath("mytrace.kev")));
    plat_close(cmd);
}

TEST_F(Ktrace, WithoutArgumentsOrProgram)
{
    auto hub = start({}, {"PATH=/nonexistent"});
    const int cmd = openCmd();
    EXPECT_EQ(0, startTool(cmd, "ktrace", "", TOOLHUB_SINK_CLIENT));
    EXPECT_TRUE(waitStatus(cmd, "ktrace", "stopped"));
    EXPECT_TRUE(logged("[ktrace] started without arguments --> exit"));
    EXPECT_EQ(0, startTool(cmd, "ktrace", "-S1M", TOOLHUB_SINK_CLIENT));
    EXPECT_TRUE(waitStatus(cmd, "ktrace", "stopped"));
    EXPECT_TRUE(logged("'tracelogger' not found"));
    plat_close(cmd);
}

} // namespace

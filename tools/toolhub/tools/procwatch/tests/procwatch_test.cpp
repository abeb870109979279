// The active-thread tracker: its formatter in-process, the tool inside a
// real toolhub writing to the serial port model served at "/dev/ser1".
#include "tool_run.hpp"

#include <devsim/Board.hpp>
#include <devsim/SerialPort.hpp>

extern "C"
{
#include "kprintf.h"
#include "procwatch_scan.h"
}

#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>

using namespace hubtest;

namespace
{
std::string format(const char* fmt, ...)
{
    char buf[KSPRINTF_MAX + 1];
    va_list ap;
    va_start(ap, fmt);
    kvsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

class Procwatch : public Config
{
protected:
    std::mutex mu;
    std::string text;
    // after what its port's thread writes to: it goes first
    std::unique_ptr<devsim::Board> board;

    void serveConsole()
    {
        board.reset(new devsim::Board("console"));
        auto& port = board->emplace<devsim::SerialPort>("/dev/ser1");
        port.setReceiver(
            [this](const devsim::Bytes& b)
            {
                std::lock_guard<std::mutex> lock(mu);
                text.append(b.begin(), b.end());
            });
        ASSERT_EQ(board->start(), 0);
    }

    std::string console()
    {
        std::lock_guard<std::mutex> lock(mu);
        return text;
    }

    // The report lines on the console once there are n, each with its CR LF.
    std::vector<std::smatch> reports(const std::regex& line, size_t n, std::string* all)
    {
        std::vector<std::smatch> found;
        eventually(
            [&]
            {
                *all = console();
                found.clear();
                for (std::sregex_iterator i(all->begin(), all->end(), line), e; i != e; ++i)
                    found.push_back(*i);
                return found.size() >= n;
            },
            20000);
        return found;
    }

    int run(const std::string& options, std::string* out = nullptr)
    {
        int cmd = openCmd();
        startTool(cmd, "procwatch", options, TOOLHUB_SINK_CLIENT);
        const std::string got = collect(*this, cmd, "procwatch");
        if (out)
            *out = got;
        const int e = toolError(cmd, "procwatch");
        plat_close(cmd);
        return e;
    }
};
} // namespace

TEST(Kprintf, Conversions)
{
    EXPECT_EQ("42 -7 4294967295 ff FF 17 101", format("%d %d %u %x %X %o %b", 42, -7, 4294967295u, 255, 255, 15, 5));
    EXPECT_EQ("[   5][5   ][00005][  -5][-0005]", format("[%4d][%-4d][%05d][%*d][%05d]", 5, 5, 5, 4, -5, -5));
    EXPECT_EQ("[ab   ][   ab][(NULL)]", format("[%-5s][%*s][%s]", "ab", 5, "ab", (const char*)nullptr));
    EXPECT_EQ("[ab   ]", format("[%*s]", -5, "ab"));
    EXPECT_EQ("c x 100%", format("%c %c %d%%", 'c', 'x', 100));
    EXPECT_EQ("00000000000000ab   1f ab", format("%P %4P %p", uintptr_t(0xab), uintptr_t(0x1f), (void*)0xab));
    EXPECT_EQ("7fffdeadbeef -9000000000", format("%lx %ld", 0x7fffdeadbeefUL, -9000000000L));
    // a line is cut at its 100 characters
    char wide[KSPRINTF_MAX + 1];
    EXPECT_EQ(1000, ksprintf(wide, "%1200d", 1));
    EXPECT_EQ(1000u, strlen(wide));
}

TEST(ProcwatchScan, StatFields)
{
    // the name may hold blanks and parentheses
    const char* line = "4242 (a (b) c) R 1 4242 4242 0 -1 4194304 100 0 0 0 5 6 0 0 -2 0 3 0 77 1000 50 "
                       "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n";
    const struct
    {
        int n;
        long long v;
    } cases[] = {{1, 4242}, {4, 1}, {18, -2}, {19, 0}, {20, 3}, {37, 17}, {39, 0}, {30, 0}, {53, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(c.v, procwatch_stat_field(line, c.n)) << c.n;
    EXPECT_EQ('R', procwatch_stat_state(line));
    EXPECT_EQ(-1, procwatch_stat_field("12 (x", 4));
    EXPECT_EQ(0, procwatch_stat_state("12 (x"));
}

TEST(ProcwatchScan, AThreadRunningOnTheFirstProcessorIsFound)
{
    World w;
    w.enter("local");
    // runs 20 ms of every 100 on the first processor
    auto helper = w.spawn("local", {World::binary("pcsample_burner"), "-d", "20", "-c", "0"});
    std::string line;
    ASSERT_TRUE(helper->expect("pid ", &line));
    const int pid = atoi(line.c_str() + 4);
    ASSERT_TRUE(helper->expect("ready"));
    // The main thread, pinned there too, may still be on its way to its
    // sleep after "ready": the burning thread is the one found in the end.
    procwatch_running r = {0, 0, 0};
    EXPECT_TRUE(eventually([&] { return procwatch_scan_process(pid, 0, &r) == 0 && r.tid != pid; }))
        << "the burning thread, not the main one";
    EXPECT_EQ(pid, r.pid);
    // a thread that sleeps is not running
    auto sleeper = w.spawn("local", {World::binary("pcsample_burner"), "-z", "-c", "0"});
    ASSERT_TRUE(sleeper->expect("pid ", &line));
    const int quiet = atoi(line.c_str() + 4);
    ASSERT_TRUE(sleeper->expect("ready"));
    // "ready" comes just before its first sleep: it may still be running
    ASSERT_TRUE(eventually(
        [&]
        {
            std::ifstream in("/proc/" + std::to_string(quiet) + "/stat");
            std::string const stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            return procwatch_stat_state(stat.c_str()) == 'S';
        }));
    EXPECT_EQ(-1, procwatch_scan_process(quiet, 0, &r));
    EXPECT_EQ(-1, procwatch_scan_process(99999999, 0, &r));
}

TEST_F(Procwatch, Options)
{
    auto hub = start();
    const struct
    {
        const char* options;
        const char* message; // nullptr: accepted and stopped
    } cases[] = {
        {"-n 5", "num_ticks value '5', is not valid"},    {"-n 10x", "num_ticks value '10x', is not valid"},
        {"-i 50", "usecond value '50', is out of range"}, {"-i 10001", "usecond value '10001', is out of range"},
        {"-s", "procwatch - track the active thread"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(1, run(c.options)) << c.options;
        EXPECT_TRUE(eventually([&] { return logged(c.message); })) << c.options;
    }
    std::string out;
    EXPECT_EQ(0, run("-x", &out));
    const std::string table = "[procwatch] ------------------------------------------\n"
                              "[procwatch] [procwatch_run_test] - struct offset comparision\n"
                              "[procwatch]                      intern -   kdebug\n"
                              "[procwatch]    th_tid_off             1 -        1\n"
                              "[procwatch]    th_process_off         2 -        2\n"
                              "[procwatch]    th_pri_off            18 -       18\n"
                              "[procwatch]    pr_pid_off             1 -        1\n"
                              "[procwatch] ------------------------------------------\n";
    EXPECT_NE(std::string::npos, out.find(table)) << out;
}

TEST_F(Procwatch, ReportLinesOnTheSerialConsole)
{
    const std::string refused = perfRefusal(-1, 0, "the first processor");
    if (!refused.empty())
        GTEST_SKIP() << refused;
    serveConsole();
    auto hub = start();
    // something of its own to watch there, whatever else the machine runs
    auto helper = w.spawn("local", {World::binary("pcsample_burner"), "-d", "20", "-c", "0"});
    ASSERT_TRUE(helper->expect("ready"));
    int cmd = openCmd();
    startTool(cmd, "procwatch", "-n 10 -n oidle -z", TOOLHUB_SINK_CLIENT);
    std::string all;
    // a name may hold blanks ("memfd:x (deleted)"): any thread of the machine can be running there
    const std::regex prc(
        R"(\[track\(prc\) ([^\r\n]+?) (\d+) (\d+) (-?\d+) ([0-9a-f]+)\]\r\n\[track\(old\) (\d+) (\d+) (-?\d+) ([0-9a-f]+)\]\r\n)");
    const auto lines = reports(prc, 3, &all);
    ASSERT_GE(lines.size(), 3u) << all;
    for (const auto& m : lines)
    {
        EXPECT_NE("0", m[2].str()) << "the idle thread is silenced: " << m[0];
        EXPECT_EQ(m[2].str() + m[3].str() + m[4].str() + m[5].str(), m[6].str() + m[7].str() + m[8].str() + m[9].str());
    }
    // nothing of it on the sinks
    EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "procwatch"));
    const std::string out = collect(*this, cmd, "procwatch");
    EXPECT_EQ(std::string::npos, out.find("track(")) << out;
    EXPECT_EQ(0, toolError(cmd, "procwatch"));
    plat_close(cmd);
}

TEST_F(Procwatch, WithoutNamesAndForOneProcess)
{
    const std::string refused = perfRefusal(-1, 0, "the first processor");
    if (!refused.empty())
        GTEST_SKIP() << refused;
    serveConsole();
    auto hub = start();
    // runs 20 ms of every 100 on the first processor
    auto helper = w.spawn("local", {World::binary("pcsample_burner"), "-d", "20", "-c", "0"});
    std::string line;
    ASSERT_TRUE(helper->expect("pid ", &line));
    const std::string pid = line.substr(4);
    ASSERT_TRUE(helper->expect("ready"));
    int cmd = openCmd();
    startTool(cmd, "procwatch", "-nonames -n 10 -p " + pid, TOOLHUB_SINK_CLIENT);
    std::string all;
    const auto lines = reports(std::regex(R"(\[track\(prc\) (\d+) (\d+) (-?\d+) ([0-9a-f]+)\]\r\n)"), 3, &all);
    ASSERT_GE(lines.size(), 3u) << all;
    for (const auto& m : lines)
        EXPECT_EQ(pid, m[1].str()) << m[0];
    EXPECT_EQ(std::string::npos, all.find("[track(prc) pcsample")) << all;
    EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "procwatch"));
    collect(*this, cmd, "procwatch");
    EXPECT_EQ(0, toolError(cmd, "procwatch"));
    plat_close(cmd);
}

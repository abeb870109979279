// The text watchers inside a real toolhub: texts come from a helper process
// through the node's log, or from a file.
#include "hub_config.hpp"

extern "C"
{
#include "../../logsniff/src/SlogEvents.h"
}

#include <plat/slog.h>

using namespace hubtest;

namespace
{
// Builds one event as it lies in a read: three header words, then the text with its terminator,
// rounded up to whole words. "two" needs (3+1+3)/4 = 1 word, "abcd" needs (4+1+3)/4 = 2. The zero
// fill of the vector supplies the terminator, since memcpy copies only the characters.
std::vector<uint32_t> event(int major, const std::string& text, bool is_text = true)
{
    const size_t words = (text.size() + 1 + 3) / 4;
    std::vector<uint32_t> ev(3 + words, 0);
    ev[0] = PLAT_SLOG_EVENT_HEADER(words, PLAT_SLOG_INFO, is_text, 7);
    // The 3 above bit 20 is the minor code, which is why the expected strings read "20002:3:one
    // 12".
    ev[1] = uint32_t(major) | 3u << 20; // major code in bits 0 to 19
    ev[2] = 100;
    memcpy(&ev[3], text.data(), text.size());
    return ev;
}

int collect(const slog_event* e, void* context)
{
    auto* seen = static_cast<std::vector<std::string>*>(context);
    seen->push_back(e->text ? std::to_string(e->major) + ":" + std::to_string(e->minor) + ":" + e->text : "binary");
    return 0;
}

std::vector<uint32_t> operator+(std::vector<uint32_t> a, const std::vector<uint32_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Values go into the XML unescaped, so a pattern passed here must not contain characters such as <
// or &.
std::string monitor(const std::string& tool, int id, const std::string& item, const std::string& op,
                    const std::string& value, const std::string& mode)
{
    return "<MonitorSpec><ToolName>" + tool + "</ToolName><TriggerId>" + std::to_string(id) +
           "</TriggerId><TriggerItem>" + item + "</TriggerItem><TriggerOp>" + op + "</TriggerOp><TriggerValue>" +
           value + "</TriggerValue><TriggerMode>" + mode + "</TriggerMode></MonitorSpec>\n";
}

std::string args(std::initializer_list<std::string> words)
{
    std::string s = "<SinkId>Console</SinkId>";
    for (const auto& a : words)
        s += "<Arg>" + a + "</Arg>";
    return s;
}

class Sniff : public Config
{
protected:
    // Waits for the helper to print and exit, so that the texts are in the log before a test goes
    // on to start the hub or a tool. A text must not begin with a digit, or the helper takes it
    // for a major code.
    void slog(std::vector<std::string> texts)
    {
        texts.insert(texts.begin(), World::binary("sniff_slogger"));
        auto p = w.spawn("local", texts, hubEnv());
        EXPECT_TRUE(p->expect("logged"));
        EXPECT_EQ(0, p->wait());
    }

    std::unique_ptr<Process> startHub() { return start(); }

    // Runs a tool on the client sink to its end (or stops it): its output.
    std::string runTool(int cmd, const std::string& name, const std::string& options, const std::string& last,
                        bool stop = false)
    {
        // Output is gathered in two parts: up to last while the tool runs, then whatever is still
        // readable once it has stopped. Only a tool that does not end by itself needs stop.
        EXPECT_EQ(0, startTool(cmd, name, options, TOOLHUB_SINK_CLIENT));
        std::string out = readUntil(cmd, last);
        if (stop)
        {
            EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, name));
        }
        EXPECT_TRUE(waitStatus(cmd, name, "stopped")) << options;
        char buf[999];
        ssize_t n;
        while ((n = plat_read(cmd, buf, sizeof buf)) > 0)
            out.append(buf, size_t(n));
        return out;
    }

    // The console lines of the last started toolhub up to the first with want.
    std::string consoleUntil(Process& p, const std::string& want)
    {
        std::string all;
        // The lines kept in early_ are searched first, so a wanted text among them ends the call
        // without another read. If readLine fails, what was gathered is returned and the caller's
        // checks show it.
        for (const auto& l : early_)
            all += l + "\n";
        std::string line;
        while (all.find(want) == std::string::npos && p.readLine(line))
            all += line + "\n";
        return all;
    }

    std::string file(const std::string& name, const std::string& text)
    {
        const std::string path = w.nodeDir("local") + "/" + name;
        // The temporary stream is destroyed at the end of the statement, so the text is written
        // and the file closed before the path is handed to a tool.
        std::ofstream(path) << text;
        return path;
    }
};
} // namespace

TEST(SlogEvents, TheWalkStaysWithinTheRead)
{
    // "cut short" takes 3 words; with the last one removed the header still claims 3 while 2
    // follow.
    auto truncated = event(20002, "cut short");
    truncated.pop_back();
    auto no_nul = event(5, "abcd");
    no_nul[3 + 1] = 0x41414141; // the padding word holds no zero either
    no_nul[3] = 0x41414141;
    auto oversized = event(5, "x");
    // The header claims 200 words where the text "x" occupies 1.
    oversized[0] = PLAT_SLOG_EVENT_HEADER(200, 5, 1, 0);
    const struct
    {
        const char* name;
        std::vector<uint32_t> words;
        int result;
        std::vector<std::string> seen;
    } cases[] = {
        {"two events", event(20002, "one 12") + event(7, "two"), 0, {"20002:3:one 12", "7:3:two"}},
        {"binary event", event(9, "abc", false) + event(9, "t"), 0, {"binary", "9:3:t"}},
        {"truncated last", event(1, "first") + truncated, -1, {"1:3:first"}},
        {"text without end", no_nul + event(1, "after"), -1, {}},
        {"more words claimed", event(1, "a") + oversized, -1, {"1:3:a"}},
        {"short header", {PLAT_SLOG_EVENT_HEADER(0, 5, 1, 0), 1}, -1, {}},
        {"empty", {}, 0, {}},
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> seen;
        // a copy of exactly the words read: a read past them is caught
        std::vector<uint32_t> words(c.words);
        // An event before a broken one is still delivered, but none after it: "text without end"
        // expects an empty list although a well-formed event follows.
        EXPECT_EQ(c.result, slog_walk_events(words.data(), words.size(), collect, &seen)) << c.name;
        EXPECT_EQ(c.seen, seen) << c.name;
    }
}

TEST_F(Sniff, LogsniffPrintsTheMatchingTexts)
{
    // The number words switch the major code: beta is logged under 20003, the rest under 20002.
    // "last 99" comes last, so that waiting for it means the earlier texts have been handled.
    slog({"20002", "[toolhub] alpha 42", "no digits here", "20003", "[toolhub] beta 123", "20002", "[toolhubx] 77",
          "[toolhub] gamma", "last 99"});
    auto hub = startHub();
    int cmd = openCmd();
    std::string out = runTool(cmd, "logsniff", "-t 1 \"[0-9]{2,3}\"", "last 99", true);
    for (const char* want : {"alpha 42", "beta 123", "[toolhubx] 77", "last 99"})
        EXPECT_NE(std::string::npos, out.find(want)) << out;
    EXPECT_EQ(std::string::npos, out.find("no digits")) << out;
    EXPECT_EQ(std::string::npos, out.find("gamma")) << out;

    // only major code 20002, only texts beginning with "[toolhub] "
    out = runTool(cmd, "logsniff", "-t 1 -m 20002 \"^\\[toolhub\\] \"", "gamma", true);
    EXPECT_NE(std::string::npos, out.find(" (major code 20002)")) << out;
    EXPECT_NE(std::string::npos, out.find("[toolhub] alpha 42")) << out;
    EXPECT_NE(std::string::npos, out.find("[toolhub] gamma")) << out;
    // beta fits the pattern but has major code 20003; "[toolhubx] 77" has the right code but lacks
    // the "] " straight after toolhub.
    EXPECT_EQ(std::string::npos, out.find("beta")) << out;
    EXPECT_EQ(std::string::npos, out.find("[toolhubx]")) << out;

    // a fourth pattern is refused; the tool runs on
    out = runTool(cmd, "logsniff", "-t 1 a b c d", "too many arguments", true);
    EXPECT_NE(std::string::npos, out.find("too many arguments")) << out;
    plat_close(cmd);
}

TEST_F(Sniff, StartAndEndPatternsBoundWhatIsPrinted)
{
    slog({"x1 before", "open here", "x2 inside", "other", "close x3", "x4 after"});
    auto hub = startHub();
    int cmd = openCmd();
    // the end pattern ends the tool by itself
    const std::string out = runTool(cmd, "logsniff", "-t 1 ^x open close", "close x3");
    // "x1 before" matches the search but comes before the start pattern has matched. "open here"
    // and "close x3" are printed although neither begins with x, because the start and end texts
    // skip the search pattern; "other" lies between them and fails it.
    EXPECT_EQ(std::string::npos, out.find("x1 before")) << out;
    EXPECT_NE(std::string::npos, out.find("open here")) << out;
    EXPECT_NE(std::string::npos, out.find("x2 inside")) << out;
    EXPECT_EQ(std::string::npos, out.find("other")) << out;
    EXPECT_NE(std::string::npos, out.find("close x3")) << out;
    EXPECT_EQ(std::string::npos, out.find("x4 after")) << out;
    plat_close(cmd);
}

TEST_F(Sniff, AStopEndsABlockedReadWithinItsTimeOut)
{
    auto hub = startHub();
    int cmd = openCmd();
    EXPECT_EQ(0, startTool(cmd, "logsniff", "-t 1 nothing-like-this", TOOLHUB_SINK_CLIENT));
    // A stop sent before the tool runs would not test the blocked read.
    ASSERT_TRUE(waitStatus(cmd, "logsniff", "running"));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "logsniff"));
    EXPECT_TRUE(waitStatus(cmd, "logsniff", "stopped"));
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The limit is 1 s plus a scaled allowance of 3000 ms, divided by 1000 to give seconds.
    EXPECT_LT(s, 1.0 + plat::test::scaledTimeout(3000) / 1000.0);
    plat_close(cmd);
}

TEST_F(Sniff, EraseEmptiesTheLog)
{
    slog({"erase me 1"});
    auto hub = startHub();
    int cmd = openCmd();
    // Shows that the text was there beforehand; otherwise the check after the erase would pass on
    // an empty log.
    EXPECT_TRUE(logged("erase me 1"));
    runTool(cmd, "logsniff", "-e -t 1 zzz", "", true);
    EXPECT_FALSE(logged("erase me 1"));
    plat_close(cmd);
}

TEST_F(Sniff, LogsniffMonitors)
{
    slog({"20002", "watch 1 here", "plain", "20005", "watch 5 other code", "20002", "watch 9 final"});
    // no pattern: nothing printed, but every text of the code offered
    write(cfg(tool(1, "logsniff", args({"-m", "20002", "-t", "1"})) +
              monitor("logsniff", 7, "regex", "eq", "watch [0-9]", "continued") +
              monitor("logsniff", 8, "regex", "ne", "watch|toolhub", "once") +
              monitor("logsniff", 9, "regex", "eq", "other code", "continued") + ids("StartupSpec", {1})));
    auto hub = start({"-v", "-c", dir});
    // The awaited text is the last one logged, so the checks for missing lines below cover the
    // earlier texts too.
    const std::string out = consoleUntil(*hub, "found matching pattern \"watch 9 final\"");
    for (const char* want :
         {"[logsniff] monitor: found matching pattern \"watch 1 here\"", "[toolhub] monitor success - logsniff - id=7",
          "[logsniff] monitor: not found matching pattern (== ok for ne operation) \"plain\"",
          "[toolhub] monitor success - logsniff - id=8"})
        EXPECT_NE(std::string::npos, out.find(want)) << want << "\n" << out;
    // Monitor 9 waits for "other code", a text logged under 20005, which -m 20002 keeps away from
    // the monitors.
    EXPECT_EQ(std::string::npos, out.find("id=9")) << out;
    EXPECT_EQ(std::string::npos, out.find("watch 5")) << out;
    EXPECT_EQ(std::string::npos, out.find("[logsniff] plain")) << out;
    int cmd = openCmd();
    // With no end pattern given, the tool runs on until it is stopped.
    EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "logsniff"));
    EXPECT_TRUE(waitStatus(cmd, "logsniff", "stopped"));
    plat_close(cmd);
}

TEST_F(Sniff, FilesniffReadsTheFileOnce)
{
    const std::string plain = file("plain.txt", "one\ntwo\nthree\n");
    const std::string longer = file("long.txt", std::string(600, 'a') + "\nend\n");
    auto hub = startHub();
    int cmd = openCmd();
    // no match: the end of the file ends the tool
    std::string out = runTool(cmd, "filesniff", "-n " + plain + " zzz", "");
    EXPECT_EQ(std::string::npos, out.find("one")) << out;
    // a line longer than a read comes in two pieces
    out = runTool(cmd, "filesniff", "-n " + longer + " a", "");
    // The 600 letters arrive as 511 and 89, so no run of 512 may appear, and the newline follows
    // the second piece.
    EXPECT_NE(std::string::npos, out.find(std::string(511, 'a'))) << out;
    EXPECT_EQ(std::string::npos, out.find(std::string(512, 'a'))) << out;
    EXPECT_NE(std::string::npos, out.find(std::string(89, 'a') + "\n")) << out;
    // without -n: the error on both outputs
    out = runTool(cmd, "filesniff", "x", "error: no node given");
    EXPECT_NE(std::string::npos, out.find("error: no node given, use argument -n ")) << out;
    EXPECT_TRUE(logged("error: no node given, use argument -n "));
    plat_close(cmd);
}

TEST_F(Sniff, OptionErrors)
{
    auto hub = startHub();
    const struct
    {
        const char* tool;
        const char* options;
    } cases[] = {
        {"logsniff", "-x"},
        {"filesniff", "-f -n x"},
        {"filesniff", "-e -n x"},
        {"filesniff", "-m 2 -n x"},
    };
    for (const auto& c : cases)
    {
        // a client's sink carries the tools it started: one client a case
        int cmd = openCmd();
        const std::string out = runTool(cmd, c.tool, c.options, "optional param does not match");
        EXPECT_NE(std::string::npos, out.find("Unknown option")) << c.options << out;
        toolhub_error_status_t r;
        // Cleared first, so with at most sizeof r.name - 1 bytes copied the name stays terminated.
        memset(&r, 0, sizeof r);
        strncpy(r.name, c.tool, sizeof r.name - 1);
        EXPECT_EQ(0, plat_devctl(cmd, TOOL_ERROR_STATUS, &r, sizeof r, nullptr));
        // A refused option has to show in the tool's result as well as in its output.
        EXPECT_EQ(1, r.result) << c.options;
        plat_close(cmd);
    }
}

TEST_F(Sniff, FilesniffToolexitFiresAtTheEnd)
{
    const std::string plain = file("plain.txt", "one\ntwo\n");
    write(cfg(tool(1, "filesniff", args({"-n", plain, "zzz"})) +
              monitor("filesniff", 4, "toolexit", "eq", "0", "once") +
              monitor("filesniff", 5, "regex", "eq", "x", "once") + ids("StartupSpec", {1})));
    // The pattern zzz matches neither line, so the tool ends at the end of the file with exit
    // value 0, which monitor 4 compares as equal to "0". Monitor 5 wants an x, and neither line
    // contains one.
    auto hub = start({"-v", "-c", dir});
    EXPECT_TRUE(console(*hub, "[toolhub] monitor success - filesniff - id=4"));
    int cmd = openCmd();
    EXPECT_TRUE(waitStatus(cmd, "filesniff", "stopped"));
    plat_close(cmd);
}

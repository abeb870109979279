/*
 * Tests the parsing of command line options by running a helper program with chosen arguments. The
 * queries travel in the environment variable ZY_PROBE, separated by semicolons, and the helper
 * prints its answers one to a line for comparison. Most tests start it directly over a pipe with
 * runProbe, while those that also look at the system log spawn it in a test world. Option files
 * are written to temporary files and removed at the end of the test.
 */
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
// Runs the options helper with the given arguments and queries and
// returns its output lines; bounded to a few seconds.
std::vector<std::string> runProbe(const std::vector<std::string>& args, const std::string& queries)
{
    const char* dir = std::getenv("ZY_BIN_DIR");
    const std::string program = std::string(dir != nullptr ? dir : ".") + "/corekit_options";
    int out[2];
    if (pipe(out) != 0)
    {
        return {"pipe failed"};
    }
    pid_t pid = fork();
    if (pid == 0)
    {
        // Standard output becomes the pipe. Both original descriptors are closed so that no spare
        // copy of the write end stays open in the helper.
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args)
        {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        // Set in the child only, so the environment of the test process stays as it was.
        setenv("ZY_PROBE", queries.c_str(), 1);
        execv(program.c_str(), argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and buffers copied from the
        // test process.
        _exit(127);
    }
    // The parent must give up its write end, or read would never see the end of the output.
    close(out[1]);
    std::string text;
    char buf[512];
    for (;;)
    {
        pollfd p = {out[0], POLLIN, 0};
        // The five seconds apply to each wait for output, not to the whole run. A silent helper is
        // killed so that waitpid below can return.
        if (poll(&p, 1, 5000) <= 0)
        {
            kill(pid, SIGKILL);
            break;
        }
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
        {
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Only text closed by a newline becomes a line; an unfinished rest is dropped.
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    {
        lines.push_back(text.substr(start, nl - start));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
        // A failure becomes an extra line, so the caller's comparison fails and shows it. The
        // number is the raw wait status: exit code 127 appears as 32512.
        lines.push_back("exit status " + std::to_string(status));
    }
    return lines;
}

std::string tempFile(const std::string& text)
{
    // mkstemp writes the final name into this array, so it has to be writable. The caller removes
    // the file.
    char pattern[] = "/tmp/zy_optXXXXXX";
    int fd = mkstemp(pattern);
    if (fd >= 0)
    {
        ssize_t w = write(fd, text.data(), text.size());
        (void)w;
        close(fd);
    }
    return pattern;
}
} // namespace

TEST(CommandLineOptionsTest, PrefixesValuesAndNextArgument)
{
    struct SCase
    {
        std::vector<std::string> args;
        std::string queries;
        std::vector<std::string> expected;
    };
    // Options may start with a dash, two dashes or a slash, and a value follows "=" or is the next
    // argument. A next argument that looks like an option is no value, so "-dir /tmp" gives null
    // at first. After disable the slash no longer marks an option: /tmp becomes the value and /y
    // is not found. The first match wins, names must match in full, and argc includes the program.
    const SCase cases[] = {
        {{"-x=5", "/y", "7"}, "get:x;get:y;get:--x;disable;get:y;set:y", {"5", "7", "5", "disabled", "(null)", "0"}},
        {{"--map", "a", "--map=b"}, "get:map;set:map", {"a", "1"}},
        {{"-v", "-w"}, "get:v;set:v;set:w;set:x", {"(null)", "1", "1", "0"}},
        {{"-verbose"}, "set:ver;get:ver;set:verbose", {"0", "(null)", "1"}},
        {{"-dir", "/tmp"}, "get:dir;disable;get:dir", {"(null)", "disabled", "/tmp"}},
        {{"-dir=/tmp"}, "get:dir", {"/tmp"}},
        {{"plain", "x=1"},
         "set:plain;set:x;get:x;argc;arg:1;arg:3;arg:-1",
         {"0", "0", "(null)", "3", "plain", "(null)", "(null)"}},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.expected, runProbe(c.args, c.queries)) << c.queries;
    }
}

TEST(CommandLineOptionsTest, OptionFilesAppendTheirSectionRecursively)
{
    const std::string inner = tempFile("[COMMANDLINE]\n-deep=1\n");
    // Only lines below [COMMANDLINE] count, up to the next section, so -ignored and -c=3 are left
    // out. Text after # is cut off, and the @ line pulls in the inner file.
    const std::string outer = tempFile("-ignored\n[COMMANDLINE]\n-a=1\n-b  # comment\n@" + inner + "\n[OTHER]\n-c=3\n");
    const auto lines = runProbe({"-first", "@" + outer, "@/nonexistent/options"},
                                "argc;arg:1;arg:2;arg:3;arg:4;arg:5;arg:6;arg:7;get:deep;set:c;get:a");
    // File contents go behind all the original arguments, which keep their indexes 0 to 3, and the
    // @ entries stay in the table. With -a=1, -b, the inner @ entry and -deep=1 that makes 8. The
    // file that cannot be opened adds nothing and stops nothing.
    EXPECT_EQ((std::vector<std::string>{"8", "-first", "@" + outer, "@/nonexistent/options", "-a=1", "-b", "@" + inner,
                                        "-deep=1", "1", "0", "1"}),
              lines);
    unlink(inner.c_str());
    unlink(outer.c_str());
}

TEST(CommandLineOptionsTest, TableStopsAt128Arguments)
{
    // An option file that names itself would loop; the cap ends it.
    char pattern[] = "/tmp/zy_optXXXXXX";
    int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    // The text can be put together only now, because mkstemp has just filled in the name the file
    // refers to.
    const std::string self = std::string("[COMMANDLINE]\n-x\n@") + pattern + "\n";
    ASSERT_EQ(static_cast<ssize_t>(self.size()), write(fd, self.data(), self.size()));
    close(fd);
    const auto lines = runProbe({std::string("@") + pattern}, "argc;arg:127;arg:128");
    ASSERT_EQ(3u, lines.size());
    // The program and the @ argument make 2, and each pass over the file adds 2 more until the
    // table is full at 128. Index 127 is then the last one in use.
    EXPECT_EQ("128", lines[0]);
    EXPECT_NE("(null)", lines[1]);
    EXPECT_EQ("(null)", lines[2]);
    unlink(pattern);
}

TEST(CommandLineOptionsTest, MissingOptionFileIsLoggedAndSkipped)
{
    plat::test::World world;
    // Switched on before the helper starts, so that messages from its start are recorded too.
    world.enableSlog("local");
    auto probe =
        world.spawn("local", {"corekit_options", "-a=1", "@/nonexistent/options", "-b=2"}, {"ZY_PROBE=argc;get:b"});
    std::string line;
    ASSERT_TRUE(probe->readLine(line));
    // The program and three arguments: the @ entry counts although its file is missing, and -b=2
    // behind it is still found.
    EXPECT_EQ("4", line);
    ASSERT_TRUE(probe->readLine(line));
    EXPECT_EQ("2", line);
    EXPECT_EQ(0, probe->wait());
    bool logged = false;
    for (const auto& record : world.slog("local"))
    {
        if (record.text.find("Error opening command line option file /nonexistent/options") != std::string::npos)
        {
            logged = true;
            EXPECT_EQ(2, record.severity);
        }
    }
    EXPECT_TRUE(logged);
}

TEST(CommandLineOptionsTest, ImplausibleArgumentCountLeavesTheTableEmpty)
{
    plat::test::World world;
    world.enableSlog("local");
    std::vector<std::string> argv = {"corekit_options"};
    // With the program name this makes 101 arguments. They would fit into 128 places, but the
    // count is taken as implausible and none are stored, not even the program name.
    for (int i = 0; i < 100; ++i)
    {
        argv.push_back("-o" + std::to_string(i));
    }
    auto probe = world.spawn("local", argv, {"ZY_PROBE=argc;arg:0;set:o1"});
    std::string line;
    ASSERT_TRUE(probe->readLine(line));
    // The answers are those of an empty table: count 0, no argument 0, and option o1 not set
    // although it was passed.
    EXPECT_EQ("0", line);
    ASSERT_TRUE(probe->readLine(line));
    EXPECT_EQ("(null)", line);
    ASSERT_TRUE(probe->readLine(line));
    EXPECT_EQ("0", line);
    EXPECT_EQ(0, probe->wait());
    int notices = 0;
    for (const auto& record : world.slog("local"))
    {
        if (record.text.find("command line arguments will NOT be evaluated") != std::string::npos)
        {
            ++notices;
            EXPECT_EQ(4, record.severity);
        }
    }
    EXPECT_EQ(3, notices); // checked again by every query
}
